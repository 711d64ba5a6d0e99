// The subcommands of kvfp. Each adds itself to the application; its callback
// sets the exit status (ToolError escapes for bad input).
#pragma once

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

}  // namespace kvfp
