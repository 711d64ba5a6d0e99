// kvfp demo: the sample attendance application's whole scenario without
// Windows or a sensor: the application's own code (samples/attendance) runs
// against this build of the library, on a simulated sensor that synthetic
// people come to in the order the scenario expects (on the simulated clock,
// so nobody waits). Then the pictures: the minutiae of the exported capture,
// a contact sheet of the people's fingers as they were presented, and, when
// the real captures of ../shared/data are there, the accuracy over them.
#include "commands.h"
#include "drawing.h"
#include "image_io.h"

#include "algorithm/features/feature_template.h"
#include "attendance.h"
#include "finger_source.h"
#include "kvoptical.h"
#ifdef KVFP_SIMULATED
#include "platform/sim/simulated_machine.h"
#include "private_capture_flags.h"
#endif

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

namespace kvfp {

namespace {

namespace fs = std::filesystem;

// The seed of the demo's people: five people whose impressions the library
// enrols, verifies and tells apart, and a stranger it refuses.
constexpr uint64_t kDemoSeed = 21;
struct DemoOptions {
    std::string out = "demo-output";
    int32_t people = 5;
    uint64_t seed = kDemoSeed;
    std::string data = "../shared/data";
    bool printServiceOptions = false;
    bool accuracy = true;
};

#ifdef KVFP_SIMULATED
// A person comes to the sensor this long after the glass is clear, and
// lifts the finger this long after touching it.
constexpr uint32_t kArrivalMs = 600;
constexpr uint32_t kStayMs = 800;
// Captures shown per person on the contact sheet: three enrolment captures,
// the verification and the identification.
constexpr int32_t kCapturesPerPerson = 5;

int runAttendance(const DemoOptions& options) {
    std::vector<std::string> arguments = {"attendance",       "--db",     (fs::path(options.out) / "attendance.db").string(),
                                          "demo",             "--people", std::to_string(options.people),
                                          options.out};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::cout.flush();
    const int status = attendance_main(static_cast<int>(arguments.size()), argv.data());
    std::fflush(stdout);
    return status;
}

void writeMinutiaePicture(const std::string& bmpPath, const std::string& pngPath) {
    std::vector<uint8_t> image(KV_IMAGE_BYTES);
    int width = 0;
    int height = 0;
    if (kvReadBMP(bmpPath.c_str(), image.data(), &width, &height) != 0 || width != KV_IMAGE_WIDTH ||
        height != KV_IMAGE_HEIGHT) {
        std::cout << "no capture to draw (" << bmpPath << ")\n";
        return;
    }
    uint8_t bytes[KV_TEMPLATE_BYTES] = {};
    kv::MinutiaSet set{};
    if (kvGetTz256(image.data(), bytes) != 0 || !kv::decodeTemplate(bytes, set)) set.count = 0;
    writePng(pngPath, drawMinutiae(image.data(), set, 2));
    std::cout << "minutiae of the exported capture (" << set.count << "): " << pngPath << "\n";
}

void writeContactSheet(const DemoOptions& options, const std::string& path) {
    kvfinger::FingerSource source(options.seed);
    const int32_t rows = std::min(options.people + 1, 8);
    ContactSheet sheet(rows, kCapturesPerPerson);
    for (int32_t person = 1; person <= rows; ++person) {
        const int32_t captures = person > options.people ? 1 : kCapturesPerPerson;
        for (int32_t impression = 1; impression <= captures; ++impression)
            sheet.place(person - 1, impression - 1, source.image(kvfinger::Finger{kvfinger::Finger::Kind::Person,
                                                                                   person, impression, 0}));
    }
    writePng(path, sheet.image());
    std::cout << "contact sheet (a row per person, the stranger last; their captures from the left, half size): "
              << path << "\n";
}

#endif

void runDemo(const DemoOptions& options, int& exitStatus) {
    const auto fingers = kvfinger::attendanceDemoFingers(options.people);
    if (options.printServiceOptions) {
        std::cout << "--finger-seed " << options.seed << " --fingers " << kvfinger::fingerListText(fingers) << "\n";
        exitStatus = 0;
        return;
    }
#ifndef KVFP_SIMULATED
    // The scenario runs on a simulated sensor: kvfp-sim's.
    handOverToSimulation();
#else
    std::error_code ec;
    fs::create_directories(options.out, ec);
    if (ec || !fs::is_directory(options.out)) throw ToolError("cannot create the folder " + options.out);

    kvfinger::FingerSource source(options.seed);
    kvfinger::CaptureSequence sequence(source, fingers, kArrivalMs, kStayMs);
    const PrivateCaptureFlags flags;
    kv::sim::SimulatedMachine& machine = kv::sim::simulatedMachine();
    machine.reset();
    machine.useSimulatedClock(true);
    machine.addSensor()->setTimeline(sequence.wholeList());
    std::cout << "== a simulated sensor; synthetic people of seed " << options.seed << " come to it in this order: "
              << kvfinger::fingerListText(fingers) << " (" << options.people + 1 << " is the stranger)\n";

    const int status = runAttendance(options);
    machine.reset();

    std::cout << "== pictures\n";
    writeMinutiaePicture((fs::path(options.out) / "capture.bmp").string(),
                         (fs::path(options.out) / "minutiae.png").string());
    writeContactSheet(options, (fs::path(options.out) / "contact-sheet.png").string());

    if (options.accuracy) {
        std::vector<std::string> sets;
        if (fs::is_directory(options.data, ec))
            for (const auto& entry : fs::directory_iterator(options.data, ec))
                if (fs::is_directory(entry.path() / "256x304")) sets.push_back((entry.path() / "256x304").string());
        std::sort(sets.begin(), sets.end());
        if (sets.empty()) {
            std::cout << "== no real captures at " << options.data << ": no accuracy table\n";
        } else {
            std::cout << "== verification and identification accuracy over the real captures of " << options.data << "\n";
            printVerificationAccuracy(sets, (fs::path(options.out) / "eval.csv").string());
        }
    }
    exitStatus = status;
#endif
}

}  // namespace

void addDemoCommand(CLI::App& app, int& exitStatus) {
    auto options = std::make_shared<DemoOptions>();
    CLI::App* command = app.add_subcommand(
        "demo", "The sample attendance application's scenario on a simulated sensor (enrol people, verify and "
                "identify each, refuse a stranger, export a record), its pictures, and the accuracy over the real "
                "captures when they are there (exit status 1 when the scenario did not go as it should)");
    command->add_option("--out", options->out, "folder for the database, the capture, the record and the pictures")
        ->capture_default_str();
    command->add_option("--people", options->people, "people to enrol")->capture_default_str()->check(CLI::Range(1, 50));
    command->add_option("--finger-seed", options->seed, "seed of the synthetic people")->capture_default_str();
    command->add_option("--data", options->data, "folder of the real sets (<set>/256x304/<finger>_<impression>.pgm)")
        ->capture_default_str();
    command->add_flag("!--no-accuracy", options->accuracy, "leave out the accuracy over the real captures");
    command->add_flag("--service-options", options->printServiceOptions,
                      "print the options that make kvcapture-service --simulate show the scenario's fingers in its "
                      "order (--finger-seed S --fingers LIST) and stop");
    command->callback([options, &exitStatus] { runDemo(*options, exitStatus); });
}

}  // namespace kvfp
