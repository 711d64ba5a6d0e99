// kvfp capture and kvfp devices: the device exports of the library driven as
// an application drives them. This build has no sensor of its own: --simulate
// attaches simulated sensors to the library first, so a person can watch a
// capture happen.
//   kvfp capture --simulate IMAGE --out FILE  one image from a simulated finger
//   kvfp capture --simulate --person 3        a synthetic person's finger
//   kvfp capture --simulate --script S        what lies on the glass over time
//   kvfp devices --simulate [N]               count, version, serial and logo
#include "commands.h"
#include "image_io.h"

#include "finger_source.h"
#include "private_capture_flags.h"

#include "kvoptical.h"
#include "platform/sim/simulated_machine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

namespace kvfp {

namespace {

struct CaptureOptions {
    std::string simulate;  // an image file, or empty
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

// The progress line while the sensor is read: one line, rewritten.
void showFrame(const kv::sim::FrameEvent& event) {
    std::ostringstream line;
    line << (event.finger ? "\rfinger on the sensor: " : "\rwaiting for a finger: ") << std::fixed
         << std::setprecision(1) << event.timelineMs / 1000.0 << " s, " << event.frameNumber + 1 << " frames read  ";
    std::cerr << line.str() << std::flush;
}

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

void runCapture(const CaptureOptions& options, int& exitStatus) {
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

    const PrivateCaptureFlags flags;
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

    kvSetDisplayFunc(&showMessage);
    std::vector<uint8_t> image(KV_IMAGE_BYTES, 0xFF);
    const int result = kvGetImage(options.index, image.data(), options.timeLimitMs, options.waitForLift ? 1 : 0);
    kvSetDisplayFunc(nullptr);
    std::cerr << "\n";
    std::cout << "result " << result << " (" << deviceResultText(result) << ")\n";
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
    int count = 0;
    const int found = kvGetDeviceNum(&count);
    if (found != 0) {
        std::cout << "sensors: none (result " << found << ", " << deviceResultText(found) << ")\n";
        exitStatus = 1;
        return;
    }
    std::cout << "sensors: " << count << "\n";
    exitStatus = 0;
    for (int index = 0; index < count; ++index) {
        unsigned char version[20] = {};
        unsigned char serial[8] = {};
        unsigned char logo[24] = {};
        const int results[3] = {kvGetDeviceVersion(index, version), kvGetDeviceSerial(index, serial),
                                kvGetDeviceLogo(index, logo)};
        std::cout << "sensor " << index << "\n";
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
}

}  // namespace

void addCaptureCommand(CLI::App& app, int& exitStatus) {
    auto options = std::make_shared<CaptureOptions>();
    CLI::App* command = app.add_subcommand(
        "capture", "Capture one image with kvGetImage from a simulated sensor that shows a finger (an image file or "
                   "a synthetic person) after a while, or follows a script; shows the frames read while it waits "
                   "(exit status 1 when the result is not 0)");
    command
        ->add_option("--simulate", options->simulate,
                     "attach a simulated sensor; with IMAGE, it shows that finger (256 x 304 PGM (P5) or 77824 "
                     "raw bytes)")
        ->expected(0, 1)
        ->required();
    command->add_option("--images", options->images, "finger images for the script (#1, #2, ... in it)")
        ->expected(1, -1);
    command->add_option("--person", options->person, "show synthetic person N (master finger N of the seed)")
        ->check(CLI::PositiveNumber);
    command->add_option("--impression", options->impression, "the person's impression (default: their first)")
        ->check(CLI::PositiveNumber);
    command->add_option("--finger-seed", options->fingerSeed, "seed of the synthetic people")->capture_default_str();
    command->add_option("--script", options->script,
                        "what lies on the glass over time, e.g. none@2000,3@1500,lifted@500,4.2@1500,#1: steps "
                        "WHAT[@MS], WHAT none/lifted, person P (next impression), P.I or image #N");
    command->add_option("--out", options->out, "write the captured image here (.png, .bmp, otherwise PGM)");
    command->add_option("--index", options->index, "device index to capture from")->capture_default_str();
    command->add_option("--time-limit", options->timeLimitMs, "time limit in milliseconds (0: none)")
        ->capture_default_str();
    command->add_flag("--wait-lift", options->waitForLift, "wait until the finger is lifted after the image");
    command->add_option("--finger-after", options->fingerAfterMs, "the finger arrives after this many milliseconds")
        ->capture_default_str();
    command->add_option("--finger-for", options->fingerForMs, "and stays this many milliseconds")
        ->capture_default_str();
    command->callback([options, &exitStatus] { runCapture(*options, exitStatus); });
}

void addDevicesCommand(CLI::App& app, int& exitStatus) {
    auto options = std::make_shared<DevicesOptions>();
    CLI::App* command = app.add_subcommand(
        "devices", "List the sensors with kvGetDeviceNum and show the version, serial number and logo of each");
    command->add_option("--simulate", options->simulate, "attach this many simulated sensors first")
        ->expected(0, 1)
        ->default_str("1");
    command->callback([options, &exitStatus] { runDevices(*options, exitStatus); });
}

}  // namespace kvfp
