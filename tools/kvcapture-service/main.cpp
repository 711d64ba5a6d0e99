// kvcapture-service: owns the fingerprint sensors of this computer and serves
// the device requests that applications' libraries forward to it over the
// service pipe, until Ctrl+C (or, on Windows, a stop from the service control
// manager).
#include "command_line.h"
#include "direct_route_devices.h"
#include "http_api.h"
#include "request_log.h"
#include "service_server.h"
#include "service_settings.h"
#include "windows_service.h"

#ifdef KV_SERVICE_SIMULATED
#include "simulated_finger.h"
#elif !defined(_WIN32)
#include "sibling_program.h"
#endif

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

namespace kvservice {

namespace {

#ifdef _WIN32
// Set by runService's started callback once the pipe server listens; until then a console Ctrl+C
// finds it null and is only swallowed.
ServiceServer* g_foregroundServer = nullptr;

// Returning TRUE marks the event handled, so the default handler does not end the process and
// runService can finish its shutdown after serve returns.
BOOL WINAPI onConsoleControl(DWORD) {
    if (g_foregroundServer) g_foregroundServer->stop();
    return TRUE;
}
#endif

#if defined(_WIN32) && !defined(KV_SERVICE_SIMULATED)
// This program drives the sensors through the platform's own device calls;
// the simulated sensors live in its sibling, the same program built on the
// simulated backend, which takes over the whole command line.
int runSimulatingSibling(int argc, char** argv) {
    const std::string sibling = simulatingSiblingPath();
    // Each argument is quoted on its own and the results are joined with spaces, so the sibling
    // gets the same arguments, with its own path first.
    std::string command = quoteCommandLineArgument(sibling);
    for (int i = 1; i < argc; ++i) command += " " + quoteCommandLineArgument(argv[i]);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessA may write into the command-line buffer, hence the string's writable data
    // rather than c_str; with no creation flags the child shares this console, and inheritable
    // handles are passed on.
    if (!CreateProcessA(sibling.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::fprintf(stderr, "kvcapture-service: cannot start %s for the simulation (error %lu)\n", sibling.c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    // Ctrl+C reaches both programs; this one waits for its sibling to end.
    SetConsoleCtrlHandler(nullptr, TRUE);
    // This process only waits while the sibling serves.
    WaitForSingleObject(process.hProcess, INFINITE);
    // Stays 1 when the exit code cannot be read.
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(exitCode);
}
#elif !defined(KV_SERVICE_SIMULATED)
// The same natively: the sibling replaces this program (same process, so a
// signal meant for the service reaches it). Returns only when it cannot.
int runSimulatingSibling(char** argv) {
    // On success this call does not return; what it returns is the reason it failed.
    const std::string failure = kvtools::replaceWithSibling("kvcapture-service-sim", argv);
    std::fprintf(stderr, "kvcapture-service --simulate: %s\n", failure.c_str());
    return 1;
}
#endif

}  // namespace

int runService(const ServiceSettings& settings, const std::function<void(ServiceServer&)>& started) {
    // Opened for appending, so earlier lines stay; a log that cannot be opened ends the run before
    // any sensor or listener is set up.
    std::FILE* logFile = stderr;
    if (!settings.logPath.empty()) {
        logFile = std::fopen(settings.logPath.c_str(), "a");
        if (!logFile) {
            std::fprintf(stderr, "kvcapture-service: cannot open the log %s\n", settings.logPath.c_str());
            return 1;
        }
    }
    RequestLog log(logFile);
    // Declared before the web API and the pipe server, so the devices are destroyed after both.
    std::unique_ptr<DirectRouteDevices> devices;
#ifdef KV_SERVICE_SIMULATED
    if (settings.simulate) {
        auto simulated = std::make_unique<SimulatedFinger>();
        std::string error;
        // Bad simulation settings end the run, with the reason in the log.
        if (!simulated->setUp(settings.finger, error)) {
            log.note("kvcapture-service: " + error);
            return 1;
        }
        devices = std::move(simulated);
    }
#endif
    // Without simulation, or in a build without the simulated backend, the real sensors are used.
    if (!devices) devices = std::make_unique<DirectRouteDevices>();
    std::string error;
    // The web capture API, when asked for, beside the pipe; it stops after it.
    std::unique_ptr<HttpApi> web;
    if (!settings.http.listen.empty()) {
        // Started before the pipe server, so a web address that cannot be bound ends the run
        // before the pipe opens; both share the same devices and log.
        web = std::make_unique<HttpApi>(*devices, log, settings.http);
        if (!web->start(error)) {
            log.note("kvcapture-service: " + error);
            return 1;
        }
    }
    ServiceServer server(*devices, log, settings.server);
    // When the pipe cannot listen, the run ends and the web API already started is left to its
    // destructor.
    if (!server.listen(error)) {
        log.note("kvcapture-service: " + error);
        return 1;
    }
    log.note("serving " + server.endpoint() + " with " + std::to_string(settings.server.instances) + " instances" +
             (settings.simulate ? ", simulated sensors" : ""));
    // Called after listen and before serve, so a stop handler can only ever reach a listening
    // server.
    started(server);
    // Blocks until server.stop() is called.
    server.serve();
    // The web API is stopped only after the pipe server has finished serving.
    if (web) web->stop();
    log.note("stopped");
    // Standard error itself is never closed.
    if (logFile != stderr) std::fclose(logFile);
    return 0;
}

int runInForeground(const ServiceSettings& settings) {
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    return runService(settings, [](ServiceServer& server) { g_foregroundServer = &server; });
#else
    // Ctrl+C and SIGTERM are taken by a thread of their own, so that the
    // stop runs as ordinary code; SIGUSR1 ends that thread afterwards.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    // Blocked before runService starts any thread, so every thread started later inherits the mask
    // and these signals reach only the sigwait below.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread signalWaiter;
    const int result = runService(settings, [&](ServiceServer& server) {
        // The signal set is copied into the thread; the server is taken by reference, since it
        // lives in runService's frame.
        signalWaiter = std::thread([&server, signals] {
            int received = 0;
            // Each SIGINT or SIGTERM asks the server to stop again; only SIGUSR1 ends the loop.
            while (sigwait(&signals, &received) == 0) {
                if (received == SIGUSR1) return;
                server.stop();
            }
        });
    });
    // Not joinable when runService failed before the server listened; otherwise SIGUSR1 goes to
    // that thread alone, ending it after serving has returned.
    if (signalWaiter.joinable()) {
        pthread_kill(signalWaiter.native_handle(), SIGUSR1);
        signalWaiter.join();
    }
    return result;
#endif
}

}  // namespace kvservice

int main(int argc, char** argv) {
    using namespace kvservice;
    CLI::App app{"kvcapture-service: serves the fingerprint sensors of this computer to the kvoptical library of "
                 "every application, over the service pipe, until Ctrl+C."};
    ServiceSettings settings;
    std::vector<CLI::Option*> simulateOptions;
    // The same options go to the top level and, on Windows, to install and run, all filling the
    // one settings object.
    auto addServiceOptions = [&settings, &simulateOptions](CLI::App& command) {
        // Each --simulate option is kept, because only its count tells whether it was given: it
        // takes zero or more images.
        simulateOptions.push_back(
            command.add_option("--simulate", settings.finger.images,
                               "run on simulated sensors: each capture finds the next finger of --fingers, by "
                               "default the next of these images (256 x 304 PGM or 77824 raw bytes, used in turn), "
                               "or without images synthetic person 1")
                ->expected(0, -1));
        command.add_option("--fingers", settings.finger.fingers,
                           "the fingers that come to the captures, in turn, starting over after the last: a synthetic "
                           "person P (their next impression), P.I (impression I), #N (the Nth image of --simulate) "
                           "or none, separated by commas, e.g. 1,1,1,2,#1,none");
        command.add_option("--finger-seed", settings.finger.seed, "seed of the synthetic people")
            ->capture_default_str();
        // Sensors are limited to 1 to 16, the pipe's instances to 2 to 64.
        command.add_option("--sensors", settings.finger.sensors, "number of simulated sensors")
            ->capture_default_str()->check(CLI::Range(1, 16));
        command.add_option("--finger-arrives-ms", settings.finger.arrivalMs,
                           "how long a simulated capture waits for the finger")->capture_default_str();
        command.add_option("--finger-stays-ms", settings.finger.stayMs,
                           "how long the simulated finger stays before it is lifted")->capture_default_str();
        command.add_option("--instances", settings.server.instances, "requests served at once")
            ->capture_default_str()->check(CLI::Range(2, 64));
#ifndef _WIN32
        command.add_option("--socket-dir", settings.server.socketDirectory,
                           "directory of the service socket (default $KVOPTICAL_SOCKET_DIR, else $XDG_RUNTIME_DIR, else "
                           "/tmp/kvoptical-UID); the applications find it through KVOPTICAL_SOCKET_DIR");
#endif
        command.add_option("--log", settings.logPath, "append the log to this file instead of standard error");
        command.add_option("--http", settings.http.listen,
                           "also serve the web capture API on [ADDRESS:]PORT, ADDRESS 127.0.0.1 (the default) or "
                           "[::1]; port 0 takes any free port (the log names it)");
        // take_all keeps the values of every occurrence, so the option can be repeated.
        command.add_option("--http-allow-origin", settings.http.allowedOrigins,
                           "pages of this origin (scheme://host[:port]) may use the web API; repeatable. Without "
                           "it only pages served from the loopback may")
            ->take_all();
        command.add_flag("--http-allow-matching", settings.http.allowMatching,
                         "the web API also verifies and identifies (POST /v1/verify, /v1/identify)");
    };
    addServiceOptions(app);
#ifdef _WIN32
    CLI::App* install = app.add_subcommand("install", "install as a Windows service (started on demand) with these options");
    addServiceOptions(*install);
    CLI::App* uninstall = app.add_subcommand("uninstall", "stop and remove the Windows service");
    CLI::App* run = app.add_subcommand("run", "run as the Windows service (the service control manager's command)");
    addServiceOptions(*run);
    // With no command, the service runs in the foreground; more than one command is an error.
    app.require_subcommand(0, 1);
#endif
    CLI11_PARSE(app, argc, argv);
    // --simulate without images leaves one empty value behind.
    std::erase(settings.finger.images, std::string());
    // True when --simulate appeared at the top level or on any command, even without images.
    settings.simulate = std::any_of(simulateOptions.begin(), simulateOptions.end(),
                                    [](const CLI::Option* option) { return option->count() > 0; });
#ifdef _WIN32
#ifndef KV_SERVICE_SIMULATED
    // In a build on the real device calls, --simulate sends install to installService with true as
    // its last argument, and every other command except uninstall, run included, to the simulating
    // sibling.
    if (settings.simulate && !*uninstall) return *install ? installService(argc, argv, true) : runSimulatingSibling(argc, argv);
#endif
    if (*install) return installService(argc, argv, false);
    if (*uninstall) return uninstallService();
    if (*run) return runAsService(settings);
#elif !defined(KV_SERVICE_SIMULATED)
    // Elsewhere the sibling replaces this process; control comes back here only on failure.
    if (settings.simulate) return runSimulatingSibling(argv);
#endif
    // With no command, the service runs in this console or terminal until it is stopped.
    return runInForeground(settings);
}
