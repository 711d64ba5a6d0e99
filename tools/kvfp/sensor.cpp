// kvfp capture and kvfp devices: the device exports of the library driven as
// an application drives them.
//
// kvfp runs on the library's own device backend (on Linux the sensors behind
// the SCSI generic driver); with --simulate it hands its command line to
// kvfp-sim beside it, the same program on simulated sensors, so that a person
// can watch a capture happen without a sensor.
//   kvfp capture [--out FILE]                 one image from the sensor
//   kvfp capture --simulate IMAGE --out FILE  one image from a simulated finger
//   kvfp capture --simulate --person 3        a synthetic person's finger
//   kvfp capture --simulate --script S        what lies on the glass over time
//   kvfp devices [--simulate [N]]             count, paths, version, serial, logo
#include "commands.h"
#include "image_io.h"

#include "device/pass_through_transport.h"
#include "kvoptical.h"
#ifdef KVFP_SIMULATED
#include "finger_source.h"
#include "platform/sim/simulated_machine.h"
#include "private_capture_flags.h"
#else
#include "sibling_program.h"
#endif

#include <CLI/CLI.hpp>


#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace kvfp {

namespace {

struct CaptureOptions {
    bool simulated = false;  // --simulate given
    std::string simulate;    // its image file, or empty
    std::vector<std::string> images;
    uint64_t fingerSeed = 1;
    int32_t person = 0;
    int32_t impression = 0;
    std::string script;
    std::string out;
    int index = 0;
    int timeLimitMs = 10000;
    bool waitForLift = false;
    unsigned fingerAfterMs = 2000;
    unsigned fingerForMs = 1500;
};

struct DevicesOptions {
    int simulate = 0;
};

// The command line kvfp was started with, handed to kvfp-sim unchanged.
std::vector<char*> commandLine;

#ifdef KVFP_SIMULATED
constexpr bool kSimulatedBuild = true;
#else
constexpr bool kSimulatedBuild = false;

}  // namespace

// Runs kvfp-sim from kvfp's own folder with kvfp's arguments; returns only
// when it cannot.
[[noreturn]] void handOverToSimulation() {
    std::vector<char*> arguments = commandLine;
    throw ToolError("--simulate: " + kvtools::replaceWithSibling("kvfp-sim", arguments.data()));
}

namespace {
#endif

// Ctrl+C during a capture: the watch cancels the capture as another program
// would, with kvCancelGetImage, so the capture ends cleanly (-2) and leaves
// the shared capture flags of its index free.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void onInterrupt(int) { interrupted = 1; }

// Watches a running capture from a thread of its own: cancels it on Ctrl+C
// and, when asked to, rewrites a progress line every tenth of a second.
class CaptureWatch {
public:
    CaptureWatch(int index, bool showProgress) : index_(index), showProgress_(showProgress) {
        interrupted = 0;
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous_);
        thread_ = std::thread([this] { watch(); });
    }
    ~CaptureWatch() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
        sigaction(SIGINT, &previous_, nullptr);
    }
    CaptureWatch(const CaptureWatch&) = delete;
    CaptureWatch& operator=(const CaptureWatch&) = delete;

private:
    void watch() {
        const auto start = std::chrono::steady_clock::now();
        bool cancelled = false;
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; })) {
            if (interrupted && !cancelled) {
                cancelled = true;
                std::cerr << "\ncancelling the capture\n";
                kvCancelGetImage(index_);
            }
            if (showProgress_ && !cancelled) {
                const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
                std::cerr << "\rsensor " << index_ << ": waiting for a finger on the glass, " << std::fixed
                          << std::setprecision(1) << elapsed.count() << " s  " << std::flush;
            }
        }
    }

    const int index_;
    const bool showProgress_;
    struct sigaction previous_ {};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// What to check when the library finds no sensor.
std::string noSensorHint() {
    return "no sensor found, or it did not answer: is it plugged in, and may this user open its SCSI generic\n"
           "node (/dev/sgN)? Disks this user may not open are passed over; install\n"
           "packaging/udev/60-kvoptical-sensor.rules and join its group. A program that is not root also needs\n"
           "CAP_SYS_RAWIO to send the sensor its commands (README, \"The sensor on Linux\").\n"
           "Without a sensor: --simulate.\n";
}

std::string deviceResultText(int result) {
    switch (result) {
    case KV_OK: return "success";
    case KV_ERR_DEVICE: return "no sensor found, or it did not open";
    case KV_ERR_CANCELLED: return "cancelled";
    case KV_ERR_TIMEOUT: return "time limit reached";
    case -4: return "the sensor reported a failure";
    case KV_ERR_LIFT_READ: return "image read failed while waiting for the lift";
    case KV_ERR_BAD_INDEX: return "device index outside 0 to 15";
    case KV_ERR_BUSY: return "a capture already runs on this index";
    case KV_ERR_SERVICE_UNREACHABLE: return "no sensor attached here, and no capture service answered";
    case KV_ERR_SERVICE_NO_REPLY: return "no sensor attached here, and the capture service did not reply";
    case KV_ERR_SERVICE_BAD_REQUEST: return "the capture service did not understand the request";
    default: return "failure";
    }
}

// The prompts of the capture, shown as the library hands them over (the
// Chinese one is GBK text, shown by its meaning).
void KV_STDCALL showMessage(const char* text) {
    if (*text == '\0') return;  // the end of the capture
    const bool chinese = static_cast<unsigned char>(*text) >= 0x80;
    std::cerr << "\nsensor: " << (chinese ? "please remove finger... (Chinese prompt)" : text) << "\n";
}

#ifdef KVFP_SIMULATED
// The progress line while the sensor is read: one line, rewritten.
void showFrame(const kv::sim::FrameEvent& event) {
    std::ostringstream line;
    line << (event.finger ? "\rfinger on the sensor: " : "\rwaiting for a finger: ") << std::fixed
         << std::setprecision(1) << event.timelineMs / 1000.0 << " s, " << event.frameNumber + 1 << " frames read  ";
    std::cerr << line.str() << std::flush;
}
#endif

void writeImage(const std::string& path, const std::vector<uint8_t>& image) {
    GreyImage grey{KV_IMAGE_WIDTH, KV_IMAGE_HEIGHT, image};
    const std::string lower = [&] {
        std::string text = path;
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }();
    auto endsWith = [&](const char* suffix) {
        const std::string s(suffix);
        return lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0;
    };
    if (endsWith(".png")) {
        writePng(path, grey);
    } else if (endsWith(".bmp")) {
        if (kvSaveBMP(path.c_str(), image.data(), KV_IMAGE_WIDTH, KV_IMAGE_HEIGHT) != 0)
            throw ToolError("cannot write " + path);
    } else {
        writePgm(path, grey);
    }
}

#ifdef KVFP_SIMULATED
// What lies on the simulated sensor: the script, or the one finger given
// (an image file or a person), arriving after a while and staying a while.
std::vector<kvfinger::ScriptStep> captureScript(const CaptureOptions& options) {
    if (!options.script.empty()) return kvfinger::parseScript(options.script);
    kvfinger::Finger finger;
    if (options.person > 0) {
        finger.person = options.person;
        finger.impression = options.impression;
    } else if (!options.simulate.empty() || !options.images.empty()) {
        finger.kind = kvfinger::Finger::Kind::ImageFile;
    } else {
        throw ToolError("nothing on the simulated sensor: give an image (--simulate IMAGE or --images), a person "
                        "(--person N) or a script (--script)");
    }
    return {kvfinger::ScriptStep{std::nullopt, options.fingerAfterMs},
            kvfinger::ScriptStep{finger, options.fingerForMs}, kvfinger::ScriptStep{}};
}

// The simulated sensor of the index shows what the options put on it; the
// sensors before it show nothing.
void attachSimulatedFinger(const CaptureOptions& options) {
    std::vector<std::string> imageFiles;
    if (!options.simulate.empty()) imageFiles.push_back(options.simulate);
    imageFiles.insert(imageFiles.end(), options.images.begin(), options.images.end());
    kvfinger::FingerSource source(options.fingerSeed, imageFiles);
    kv::sim::FingerTimeline timeline;
    try {
        timeline = source.timeline(captureScript(options));
    } catch (const kvfinger::FingerSourceError& error) {
        throw ToolError(error.what());
    }
    kv::sim::SimulatedMachine& machine = kv::sim::simulatedMachine();
    machine.reset();
    for (int i = 0; i <= options.index && i < 16; ++i) {
        auto sensor = machine.addSensor();
        if (i != options.index) continue;
        sensor->setTimeline(timeline);
        sensor->setFrameObserver(showFrame);
    }
    std::cerr << "simulated sensor " << options.index << ": ";
    if (!options.script.empty())
        std::cerr << "script " << options.script << " (people of seed " << options.fingerSeed << ")\n";
    else if (options.person > 0)
        std::cerr << "person " << options.person << " of seed " << options.fingerSeed << " after "
                  << options.fingerAfterMs << " ms, lifted after " << options.fingerForMs << " ms more\n";
    else
        std::cerr << "a finger from " << imageFiles.front() << " after " << options.fingerAfterMs
                  << " ms, lifted after " << options.fingerForMs << " ms more\n";
}
#endif

void runCapture(const CaptureOptions& options, int& exitStatus) {
#ifdef KVFP_SIMULATED
    // The simulated sensors belong to this process: so do its capture flags.
    const PrivateCaptureFlags flags;
    attachSimulatedFinger(options);
#else
    if (options.simulated) handOverToSimulation();
    std::cerr << "capturing from sensor " << options.index << ": place a finger on the glass (Ctrl+C cancels)\n";
#endif

    kvSetDisplayFunc(&showMessage);
    std::vector<uint8_t> image(KV_IMAGE_BYTES, 0xFF);
    int result = 0;
    {
        // The simulated sensor draws its own progress line, frame by frame.
        CaptureWatch watch(options.index, !kSimulatedBuild);
        result = kvGetImage(options.index, image.data(), options.timeLimitMs, options.waitForLift ? 1 : 0);
    }
    kvSetDisplayFunc(nullptr);
    std::cerr << "\n";
    std::cout << "result " << result << " (" << deviceResultText(result) << ")\n";
    if (result == KV_ERR_DEVICE && !kSimulatedBuild) std::cerr << noSensorHint();
    if (result == 0 && !options.out.empty()) {
        writeImage(options.out, image);
        std::cout << "image written to " << options.out << "\n";
    }
    exitStatus = result == 0 ? 0 : 1;
}

std::string hex(const unsigned char* bytes, size_t count) {
    std::ostringstream text;
    for (size_t i = 0; i < count; ++i) text << std::hex << std::setw(2) << std::setfill('0') << int{bytes[i]};
    return text.str();
}

// Printable characters as they are, others as dots.
std::string printable(const unsigned char* bytes, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += std::isprint(bytes[i]) ? static_cast<char>(bytes[i]) : '.';
    return text;
}

void runDevices(const DevicesOptions& options, int& exitStatus) {
#ifdef KVFP_SIMULATED
    if (options.simulate > 0) {
        kv::sim::SimulatedMachine& machine = kv::sim::simulatedMachine();
        machine.reset();
        for (int i = 0; i < options.simulate; ++i) {
            auto sensor = machine.addSensor();
            // Serial numbers SN000001, SN000002, ...
            std::ostringstream text;
            text << "SN" << std::setw(6) << std::setfill('0') << i + 1;
            std::array<uint8_t, 8> serial{};
            const std::string digits = text.str();
            std::copy(digits.begin(), digits.begin() + 8, serial.begin());
            sensor->setSerial(serial);
        }
    }
#else
    if (options.simulate > 0) handOverToSimulation();
#endif
    int count = 0;
    const int found = kvGetDeviceNum(&count);
    if (found != 0) {
        std::cout << "sensors: 0 (result " << found << ", " << deviceResultText(found) << ")\n";
        if (!kSimulatedBuild) std::cerr << noSensorHint();
        if (found == KV_ERR_SERVICE_UNREACHABLE || found == KV_ERR_SERVICE_NO_REPLY)
            std::cerr << "Without an attached sensor the library asks the capture service, which owns the sensor\n"
                         "when another program does: start kvcapture-service (kvcapture-service --simulate for\n"
                         "simulated sensors) and run this again.\n";
        exitStatus = 1;
        return;
    }
    std::cout << "sensors: " << count << "\n";
    // The paths as the library's enumeration lists them, index by index.
    int32_t listed = 0;
    char paths[kv::kMaxDevices][kv::kDevicePathBytes] = {};
    kv::PassThroughTransport().Enumerate(kv::ExpectedInquiry, &listed, paths);
    exitStatus = 0;
    for (int index = 0; index < count; ++index) {
        unsigned char version[20] = {};
        unsigned char serial[8] = {};
        unsigned char logo[24] = {};
        const int results[3] = {kvGetDeviceVersion(index, version), kvGetDeviceSerial(index, serial),
                                kvGetDeviceLogo(index, logo)};
        std::cout << "sensor " << index;
        if (index < listed) std::cout << "  " << paths[index];
        std::cout << "\n";
        const char* names[3] = {"version", "serial", "logo"};
        const unsigned char* buffers[3] = {version, serial, logo};
        const size_t sizes[3] = {sizeof version, sizeof serial, sizeof logo};
        for (int i = 0; i < 3; ++i) {
            std::cout << "  " << std::left << std::setw(8) << names[i];
            if (results[i] == 0)
                std::cout << hex(buffers[i], sizes[i]) << "  \"" << printable(buffers[i], sizes[i]) << "\"\n";
            else
                std::cout << "result " << results[i] << " (" << deviceResultText(results[i]) << ")\n";
            if (results[i] != 0) exitStatus = 1;
        }
    }
    if (exitStatus != 0 && !kSimulatedBuild)
        std::cerr << "the sensor was found but its commands failed; a program that is not root needs "
                     "CAP_SYS_RAWIO to send them (README, \"The sensor on Linux\")\n";
}

}  // namespace

void rememberCommandLine(int argc, char** argv) {
    commandLine.assign(argv, argv + argc);
    commandLine.push_back(nullptr);
}

void addCaptureCommand(CLI::App& app, int& exitStatus) {
    auto options = std::make_shared<CaptureOptions>();
    CLI::App* command = app.add_subcommand(
        "capture", "Capture one image with kvGetImage from the sensor, or with --simulate from a simulated sensor "
                   "that shows a finger (an image file or a synthetic person) after a while, or follows a script; "
                   "shows a progress line while it waits, Ctrl+C cancels (exit status 1 when the result is not 0)");
    CLI::Option* simulate =
        command
            ->add_option("--simulate", options->simulate,
                         "capture from a simulated sensor; with IMAGE, it shows that finger (256 x 304 PGM (P5) or "
                         "77824 raw bytes)")
            ->expected(0, 1);
    command->add_option("--images", options->images, "with --simulate: finger images for the script (#1, #2, ...)")
        ->expected(1, -1);
    command->add_option("--person", options->person, "with --simulate: show synthetic person N (master finger N)")
        ->check(CLI::PositiveNumber);
    command->add_option("--impression", options->impression, "the person's impression (default: their first)")
        ->check(CLI::PositiveNumber);
    command->add_option("--finger-seed", options->fingerSeed, "seed of the synthetic people")->capture_default_str();
    command->add_option("--script", options->script,
                        "with --simulate: what lies on the glass over time, e.g. none@2000,3@1500,lifted@500,4.2@1500,"
                        "#1: steps WHAT[@MS], WHAT none/lifted, person P (next impression), P.I or image #N");
    command->add_option("--out", options->out, "write the captured image here (.png, .bmp, otherwise PGM)");
    command->add_option("--index", options->index, "device index to capture from")->capture_default_str();
    command->add_option("--time-limit", options->timeLimitMs, "time limit in milliseconds (0: none)")
        ->capture_default_str();
    command->add_flag("--wait-lift", options->waitForLift, "wait until the finger is lifted after the image");
    command
        ->add_option("--finger-after", options->fingerAfterMs,
                     "with --simulate: the finger arrives after this many milliseconds")
        ->capture_default_str();
    command->add_option("--finger-for", options->fingerForMs, "with --simulate: and stays this many milliseconds")
        ->capture_default_str();
    command->callback([options, simulate, &exitStatus] {
        options->simulated = simulate->count() > 0;
        runCapture(*options, exitStatus);
    });
}

void addDevicesCommand(CLI::App& app, int& exitStatus) {
    auto options = std::make_shared<DevicesOptions>();
    CLI::App* command = app.add_subcommand(
        "devices", "List the sensors with kvGetDeviceNum and show the path, version, serial number and logo of each");
    command->add_option("--simulate", options->simulate, "list this many simulated sensors instead")
        ->expected(0, 1)
        ->default_str("1");
    command->callback([options, &exitStatus] { runDevices(*options, exitStatus); });
}

}  // namespace kvfp
