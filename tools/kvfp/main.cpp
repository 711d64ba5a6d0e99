// kvfp: the library on the command line: the fingerprint algorithm, for
// looking at what each stage does and for measuring how well it verifies,
// and the sensor exports, driven through the sensors attached (kvfp) or
// through simulated ones (kvfp-sim, the same program on the simulated
// device backend, which kvfp runs for --simulate).
#include "commands.h"
#include "image_io.h"

#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char** argv) {
    CLI::App app{"kvfp: feature extraction, matching and enrolment of the fingerprint library, "
                 "with the intermediate images and verification statistics"};
    app.require_subcommand(1);
    int exitStatus = 0;
    kvfp::rememberCommandLine(argc, argv);
    kvfp::addAnalyseCommand(app, exitStatus);
    kvfp::addExtractCommand(app, exitStatus);
    kvfp::addShowCommand(app, exitStatus);
    kvfp::addMatchCommand(app, exitStatus);
    kvfp::addIdentifyCommand(app, exitStatus);
    kvfp::addEnrolCommand(app, exitStatus);
    kvfp::addEvalCommand(app, exitStatus);
    kvfp::addStatsCommand(app, exitStatus);
    kvfp::addSynthCommand(app, exitStatus);
    kvfp::addCaptureCommand(app, exitStatus);
    kvfp::addDevicesCommand(app, exitStatus);
    kvfp::addDemoCommand(app, exitStatus);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    } catch (const kvfp::ToolError& e) {
        std::cerr << "kvfp: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "kvfp: " << e.what() << "\n";
        return 2;
    }
    return exitStatus;
}
