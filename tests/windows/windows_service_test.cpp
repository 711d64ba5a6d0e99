// The capture service as a Windows service: installed, started and stopped
// through the service control manager, serving the real library meanwhile.
#include "kvoptical.h"
#include "service/named_pipe.h"
#include "service/service_message.h"
#include "support/child_process.h"
#include "support/shared_library.h"
#include "support/simulated_sensors.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <thread>

namespace {

// Installs the capture service in its simulating mode, fed by one raw finger image, then starts it
// through the service control manager and waits until both its named pipe answers and the manager
// reports it running. While it runs, kvGetDeviceSerial, loaded from the shared library, succeeds.
// After a stop control, the same call reports the service unreachable, and the service is then
// uninstalled. The name here must be the one the install command registers, or OpenServiceA finds
// nothing.
constexpr char kServiceName[] = "kvcapture-service";

// The service's state, or 0 when it cannot be asked.
DWORD serviceState(SC_HANDLE service) {
    SERVICE_STATUS status{};
    // A failed query gives 0, which is no SERVICE_* state, so the polling loops below keep waiting
    // and the checks after them fail.
    return QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

bool pipeAppears() {
    // Each round is a wait of up to 100 ms plus a 50 ms sleep, so the pipe gets about 45 s at
    // most.
    for (int attempt = 0; attempt < 300; ++attempt) {
        try {
            kv::CNamedPipe::Wait(".", kv::kServicePipeName, 100);
            return true;
        } catch (kv::CNamedPipeException* exception) {
            // The exception is caught as a pointer and released through its own Delete.
            exception->Delete();
        }
        Sleep(50);
    }
    return false;
}

TEST(WindowsService, ServesWhileStartedAndStopsThroughTheServiceControlManager) {
    kvtest::TempDir directory;
    const std::string finger = directory.file("finger.raw");
    {
        std::ofstream out(finger, std::ios::binary);
        // The inner scope closes the stream, so the file is complete before the installer is
        // handed its path.
        out.write(reinterpret_cast<const char*>(kvtest::fingerImage().data()), KV_IMAGE_BYTES);
    }
    // The program that drives real sensors installs its simulating sibling.
    kvtest::ChildProcess install("kvcapture-service.exe", {"install", "--simulate", finger, "--log",
                                                           directory.file("service.log")});
    ASSERT_TRUE(install.started());
    ASSERT_EQ(install.wait(60000), 0);

    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
    EXPECT_NE(service, nullptr);
    if (service) {
        EXPECT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
        EXPECT_TRUE(pipeAppears());
        // The pipe can answer before the manager reports SERVICE_RUNNING, so the state is polled
        // for up to 100 × 50 ms = 5 s.
        for (int i = 0; i < 100 && serviceState(service) != SERVICE_RUNNING; ++i) Sleep(50);
        EXPECT_EQ(serviceState(service), DWORD{SERVICE_RUNNING});

        kvtest::SharedLibrary library;
        auto getSerial = library.function<int(KV_STDCALL*)(int, unsigned char*)>("kvGetDeviceSerial");
        ASSERT_NE(getSerial, nullptr);
        unsigned char serial[8];
        EXPECT_EQ(getSerial(0, serial), 0);

        SERVICE_STATUS status{};
        EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
        // The stop is given up to 200 × 50 ms = 10 s.
        for (int i = 0; i < 200 && serviceState(service) != SERVICE_STOPPED; ++i) Sleep(50);
        EXPECT_EQ(serviceState(service), DWORD{SERVICE_STOPPED});
        EXPECT_EQ(getSerial(0, serial), KV_ERR_SERVICE_UNREACHABLE);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);

    kvtest::ChildProcess uninstall("kvcapture-service.exe", {"uninstall"});
    ASSERT_TRUE(uninstall.started());
    EXPECT_EQ(uninstall.wait(60000), 0);
}

}  // namespace
