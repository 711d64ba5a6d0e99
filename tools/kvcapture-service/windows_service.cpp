/*
 * Runs the capture service under the Windows service control manager, and installs or removes its
 * registration. runAsService stores the settings in globals and starts the dispatcher, which calls
 * serviceMain; serviceMain registers onControl, reports start-pending and runs the service. The
 * started callback publishes the server and reports running. A stop or shutdown control calls
 * stop() on that server from the handler's thread. When runService returns, the status becomes
 * stopped with its result.
 */
#ifdef _WIN32

#include "windows_service.h"

#include "command_line.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace kvservice {

namespace {

// Shared through globals because the dispatcher's entry point takes no context; set before the
// dispatcher starts.
ServiceSettings g_settings;
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
// Null until the server listens and again after runService returns, so a control arriving outside
// that span stops nothing.
ServiceServer* g_server = nullptr;
int g_result = 0;

void reportStatus(DWORD state, DWORD exitCode = NO_ERROR) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    // Only a running service accepts stop and shutdown; pending states get a 3000 ms wait hint,
    // running and stopped none.
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = exitCode;
    status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 3000;
    SetServiceStatus(g_statusHandle, &status);
}

DWORD WINAPI onControl(DWORD control, DWORD, void*, void*) {
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        reportStatus(SERVICE_STOP_PENDING);
        if (g_server) g_server->stop();
        return NO_ERROR;
    }
    // Interrogate succeeds so the manager can query the status; every other control is reported
    // not implemented.
    return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI serviceMain(DWORD, char**) {
    g_statusHandle = RegisterServiceCtrlHandlerExA(kWindowsServiceName, onControl, nullptr);
    if (!g_statusHandle) return;
    reportStatus(SERVICE_START_PENDING);
    g_result = runService(g_settings, [](ServiceServer& server) {
        g_server = &server;
        reportStatus(SERVICE_RUNNING);
    });
    g_server = nullptr;
    // A nonzero result from runService, such as 1 when it could not start, is reported as a
    // service-specific error.
    reportStatus(SERVICE_STOPPED, g_result == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR);
}

std::string programPath() {
    char program[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
    // A path cut short at MAX_PATH counts as not found; the empty result makes installService
    // refuse.
    if (length == 0 || length >= sizeof program) return {};
    return program;
}

}  // namespace

std::string simulatingSiblingPath() {
    std::string path = programPath();
    const size_t slash = path.find_last_of("\\/");
    // Keeps the directory with its last separator, so "C:\tools\kvcapture-service.exe" becomes
    // "C:\tools\" before the sibling's name is appended; with no separator only the bare name
    // remains.
    path.resize(slash == std::string::npos ? 0 : slash + 1);
    return path + "kvcapture-service-sim.exe";
}

namespace {

struct ServiceManager {
    SC_HANDLE handle;
    explicit ServiceManager(DWORD access) : handle(OpenSCManagerA(nullptr, nullptr, access)) {}
    ~ServiceManager() {
        if (handle) CloseServiceHandle(handle);
    }
};

int failure(const char* what) {
    std::fprintf(stderr, "kvcapture-service: %s (error %lu)\n", what, static_cast<unsigned long>(GetLastError()));
    return 1;
}

}  // namespace

int installService(int argc, char** argv, bool simulatingSibling) {
    const std::string program = simulatingSibling ? simulatingSiblingPath() : programPath();
    if (program.empty()) return failure("cannot find this program's path");
    std::string command = quoteCommandLineArgument(program) + " run";
    bool afterInstall = false;
    // Only arguments after the first "install" are copied, each quoted; that word and everything
    // before it are left out. For example, "--log x install --sim" gives "<program> run --sim".
    for (int i = 1; i < argc; ++i) {
        if (afterInstall) (command += ' ') += quoteCommandLineArgument(argv[i]);
        if (std::strcmp(argv[i], "install") == 0) afterInstall = true;
    }
    ServiceManager manager(SC_MANAGER_CREATE_SERVICE);
    if (!manager.handle) return failure("cannot open the service control manager");
    SC_HANDLE service = CreateServiceA(manager.handle, kWindowsServiceName, "kvoptical capture service",
                                       SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                       SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr, nullptr,
                                       nullptr);
    if (!service) return failure("cannot install the service");
    CloseServiceHandle(service);
    std::printf("installed %s: %s\n", kWindowsServiceName, command.c_str());
    return 0;
}

int uninstallService() {
    ServiceManager manager(SC_MANAGER_CONNECT);
    if (!manager.handle) return failure("cannot open the service control manager");
    SC_HANDLE service = OpenServiceA(manager.handle, kWindowsServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (!service) return failure("cannot open the service");
    SERVICE_STATUS status{};
    if (ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        // Waits at most 100 polls of 100 ms, about ten seconds, for the stop before deleting; a
        // refused stop or a failed query skips the wait.
        for (int waited = 0; waited < 100 && status.dwCurrentState != SERVICE_STOPPED; ++waited) {
            Sleep(100);
            if (!QueryServiceStatus(service, &status)) break;
        }
    }
    const BOOL deleted = DeleteService(service);
    CloseServiceHandle(service);
    if (!deleted) return failure("cannot remove the service");
    std::printf("removed %s\n", kWindowsServiceName);
    return 0;
}

int runAsService(const ServiceSettings& settings) {
    g_settings = settings;
    // Copied into a writable array because SERVICE_TABLE_ENTRYA takes a non-const name.
    char name[sizeof kWindowsServiceName];
    std::memcpy(name, kWindowsServiceName, sizeof name);
    SERVICE_TABLE_ENTRYA table[] = {{name, serviceMain}, {nullptr, nullptr}};
    // Fails when the process was not started by the service control manager. It returns only after
    // serviceMain has ended, so g_result is final here.
    if (!StartServiceCtrlDispatcherA(table)) return failure("run is for the service control manager");
    return g_result;
}

}  // namespace kvservice

#endif  // _WIN32
