// The subcommands of kvfp. Each adds itself to the application; its callback
// sets the exit status (ToolError escapes for bad input).
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kvfp {

void addAnalyseCommand(CLI::App& app, int& exitStatus);
void addExtractCommand(CLI::App& app, int& exitStatus);
void addShowCommand(CLI::App& app, int& exitStatus);
void addMatchCommand(CLI::App& app, int& exitStatus);
void addIdentifyCommand(CLI::App& app, int& exitStatus);
void addEnrolCommand(CLI::App& app, int& exitStatus);
void addEvalCommand(CLI::App& app, int& exitStatus);
void addStatsCommand(CLI::App& app, int& exitStatus);
void addSynthCommand(CLI::App& app, int& exitStatus);
void addCaptureCommand(CLI::App& app, int& exitStatus);
void addDevicesCommand(CLI::App& app, int& exitStatus);
void addDemoCommand(CLI::App& app, int& exitStatus);

// The tables of kvfp eval --identification over the folders (and its CSV,
// unless empty).
void printVerificationAccuracy(const std::vector<std::string>& folders, const std::string& csv);

// The command line as started, which kvfp hands to kvfp-sim for --simulate.
void rememberCommandLine(int argc, char** argv);

#ifndef KVFP_SIMULATED
// kvfp on the sensors: runs kvfp-sim, the same program on simulated sensors,
// from kvfp's own folder with the command line as started; returns only by
// throwing when it cannot.
[[noreturn]] void handOverToSimulation();
#endif

}  // namespace kvfp
