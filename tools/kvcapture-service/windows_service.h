// The capture service as a Windows service, through the service control
// manager: installed to start on demand, stopped and removed, and run by the
// manager with "run".
#pragma once

#ifdef _WIN32

#include "service_settings.h"

#include <string>

namespace kvservice {

inline constexpr char kWindowsServiceName[] = "kvcapture-service";

// Installs this program (or, for the simulation, its simulating sibling) with
// "run" and the options that followed "install".
int installService(int argc, char** argv, bool simulatingSibling);
int uninstallService();

// The same program built on the simulated sensors, beside this one.
std::string simulatingSiblingPath();
// Hands the process to the service control manager until the service stops.
int runAsService(const ServiceSettings& settings);

}  // namespace kvservice

#endif
