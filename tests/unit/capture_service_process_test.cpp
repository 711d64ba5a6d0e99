// The service route end to end: the real kvoptical library of this build,
// loaded as an application loads it, on a computer without sensors of its
// own, and the capture service program running as another process on
// simulated sensors.
#include "device/direct_route.h"
#include "kvoptical.h"
#include "platform/sim/simulated_machine.h"
#include "service/named_pipe.h"
#include "service/service_message.h"
#include "support/child_process.h"
#include "support/fake_service.h"
#include "support/shared_library.h"
#include "support/simulated_sensors.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;
using GetImageFn = int(KV_STDCALL*)(int, unsigned char*, int, int);
using CancelFn = void(KV_STDCALL*)(int);
using InfoFn = int(KV_STDCALL*)(int, unsigned char*);
using CountFn = int(KV_STDCALL*)(int*);

// The sensor's answers, as a simulated sensor like the service's gives them.
Bytes expectedInfo(const std::string& name, size_t length) {
    kv::sim::SimulatedMachine& machine = kv::sim::simulatedMachine();
    machine.reset();
    machine.addSensor();
    Bytes answer(length);
    const int result = name == "version"  ? kv::direct::getDeviceVersion(0, answer.data())
                       : name == "serial" ? kv::direct::getDeviceSerial(0, answer.data())
                                          : kv::direct::getDeviceLogo(0, answer.data());
    machine.reset();
    EXPECT_EQ(result, 0) << name;
    return answer;
}

// Natively the capture flags are shared by every process of the machine, and
// test programs run side by side: each test captures on an index of its own.
class CaptureServiceProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library_.loaded()) << KV_SHARED_LIBRARY_PATH;
        getImage = library_.function<GetImageFn>("kvGetImage");
        cancel = library_.function<CancelFn>("kvCancelGetImage");
        count = library_.function<CountFn>("kvGetDeviceNum");
        version = library_.function<InfoFn>("kvGetDeviceVersion");
        serial = library_.function<InfoFn>("kvGetDeviceSerial");
        logo = library_.function<InfoFn>("kvGetDeviceLogo");
        first_ = directory_.file("first.raw");
        second_ = directory_.file("second.raw");
        log_ = directory_.file("service.log");
        kvtest::writeFileBytes(first_, kvtest::fingerImage());
        kvtest::writeFileBytes(second_, kvtest::otherFingerImage());
    }

    // Starts the service with the two finger images and waits until its
    // pipe is there.
    void startService(unsigned arrivalMs, int sensors = 4) {
        service_.emplace(KV_CAPTURE_SERVICE_PATH,
                         std::vector<std::string>{"--simulate", first_, second_, "--sensors", std::to_string(sensors),
                                                  "--finger-arrives-ms",
                                                  std::to_string(arrivalMs), "--finger-stays-ms", "400", "--log",
                                                  log_});
        ASSERT_TRUE(service_->started()) << KV_CAPTURE_SERVICE_PATH;
        for (int attempt = 0; attempt < 300; ++attempt) {
            try {
                kv::CNamedPipe::Wait(".", kv::kServicePipeName, 100);
                return;
            } catch (kv::CNamedPipeException* exception) {
                exception->Delete();
            }
            ASSERT_TRUE(service_->running()) << "the service ended: " << kvtest::readFileText(log_);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "the service's pipe did not appear: " << kvtest::readFileText(log_);
    }

    // A capture that waits in the service (its finger never comes soon).
    std::future<int> waitingCapture(int index, Bytes& image) {
        auto capture = std::async(std::launch::async, [&, index] { return getImage(index, image.data(), 0, 0); });
        waitForCaptureInService(index);
        return capture;
    }

    // Until the service has taken a capture request for index 0, and a little
    // longer, so that the capture runs.
    void waitForCaptureInService(int index) {
        const std::string line = "GetImage index " + std::to_string(index) + " waiting";
        for (int i = 0; i < 250 && kvtest::readFileText(log_).find(line) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    kvtest::ServiceEndpointSandbox sandbox_;
    kvtest::TempDir directory_;
    kvtest::SharedLibrary library_;
    std::string first_, second_, log_;
    std::optional<kvtest::ChildProcess> service_;
    GetImageFn getImage = nullptr;
    CancelFn cancel = nullptr;
    CountFn count = nullptr;
    InfoFn version = nullptr, serial = nullptr, logo = nullptr;
};

TEST_F(CaptureServiceProcess, ImagesVersionSerialLogoAndCountComeFromTheService) {
    startService(100);
    int sensors = -1;
    EXPECT_EQ(count(&sensors), 0);
    EXPECT_EQ(sensors, 4);

    // The images of the finger files in turn, as kvGetImage returns them.
    Bytes image(KV_IMAGE_BYTES);
    for (const Bytes* expected : {&kvtest::fingerImage(), &kvtest::otherFingerImage(), &kvtest::fingerImage()}) {
        ASSERT_EQ(getImage(0, image.data(), 5000, 0), 0) << kvtest::readFileText(log_);
        EXPECT_TRUE(kvtest::capturedFinger(image, *expected));
    }

    Bytes bytes(32, 0xEE);
    EXPECT_EQ(version(0, bytes.data()), 0);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 20), expectedInfo("version", 20));
    EXPECT_EQ(bytes[20], 0xEE);
    EXPECT_EQ(serial(0, bytes.data()), 0);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), expectedInfo("serial", 8));
    EXPECT_EQ(logo(0, bytes.data()), 0);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 24), expectedInfo("logo", 24));

    // The service's own codes come through: no sensor at index 7.
    EXPECT_EQ(version(7, bytes.data()), KV_ERR_DEVICE);
    EXPECT_EQ(getImage(7, image.data(), 1000, 0), KV_ERR_DEVICE);

    const std::string log = kvtest::readFileText(log_);
    EXPECT_NE(log.find("GetImage index 0 result 0 "), std::string::npos) << log;
    EXPECT_NE(log.find("GetDeviceVersion index 7 result -1 "), std::string::npos) << log;
}

TEST_F(CaptureServiceProcess, CancelFromTheApplicationReachesTheCaptureWaitingInTheService) {
    startService(600000);
    Bytes image(KV_IMAGE_BYTES);
    auto capture = waitingCapture(1, image);
    // Another client is served while the capture waits; the capturing
    // sensor itself answers nothing else until the capture ends.
    Bytes bytes(20);
    EXPECT_EQ(version(0, bytes.data()), 0);
    EXPECT_EQ(version(1, bytes.data()), KV_ERR_BUSY);
    EXPECT_EQ(capture.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // A cancel before the service's capture has begun finds nothing to
    // cancel; the application then cancels again.
    for (int attempt = 0; attempt < 20 && capture.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready;
         ++attempt) {
        cancel(1);
        capture.wait_for(std::chrono::milliseconds(500));
    }
    ASSERT_EQ(capture.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(capture.get(), KV_ERR_CANCELLED);
}

// Captures without a time limit wait on as many connections as the service
// has usual instances: other applications are still answered, and the
// cancels of another application reach each capture.
TEST_F(CaptureServiceProcess, CancelsReachCapturesWaitingOnEveryUsualInstance) {
    // Indexes 4 to 7, which the other tests leave alone.
    startService(600000, 8);
    constexpr int kFirst = 4, kCaptures = 4;  // as many as the service's instances
    std::vector<Bytes> images(kCaptures, Bytes(KV_IMAGE_BYTES));
    std::vector<std::future<int>> captures;
    for (int i = 0; i < kCaptures; ++i) captures.push_back(waitingCapture(kFirst + i, images[i]));
    int sensors = 0;
    EXPECT_EQ(count(&sensors), 0);
    EXPECT_EQ(sensors, 8);

    const auto start = std::chrono::steady_clock::now();
    kvtest::ChildProcess canceller(KV_SERVICE_CLIENT_PATH, {"cancel", "4", "5", "6", "7"});
    ASSERT_TRUE(canceller.started());
    for (int i = 0; i < kCaptures; ++i) {
        const int index = kFirst + i;
        // Without its cancel a capture waits for ever.
        ASSERT_EQ(captures[i].wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "the capture on index " << index << " was not cancelled: " << kvtest::readFileText(log_);
        EXPECT_EQ(captures[i].get(), KV_ERR_CANCELLED);
        std::printf("capture on index %d ended %lld ms after the cancels began\n", index,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count()));
    }
    EXPECT_EQ(canceller.wait(30000), 0);
}

// A sensor answers one exchange at a time: requests of several clients for
// one sensor take turns and each gets its own answer.
TEST_F(CaptureServiceProcess, ClientsAskingOneSensorAtOnceEachGetItsAnswer) {
    startService(600000);
    const Bytes expectedVersion = expectedInfo("version", 20);
    const Bytes expectedSerial = expectedInfo("serial", 8);
    std::vector<std::future<int>> clients;
    for (int client = 0; client < 4; ++client) {
        clients.push_back(std::async(std::launch::async, [&, client] {
            int wrong = 0;
            for (int i = 0; i < 10; ++i) {
                Bytes bytes(client % 2 ? 20 : 8);
                const int result = client % 2 ? version(3, bytes.data()) : serial(3, bytes.data());
                if (result != 0 || bytes != (client % 2 ? expectedVersion : expectedSerial)) ++wrong;
            }
            return wrong;
        }));
    }
    for (auto& client : clients) EXPECT_EQ(client.get(), 0) << kvtest::readFileText(log_);
}

TEST_F(CaptureServiceProcess, ClientThatDiesMidCaptureLeavesTheServiceServing) {
    startService(600000);
    {
        kvtest::ChildProcess client(KV_SERVICE_CLIENT_PATH, {"image", "2", "0"});
        ASSERT_TRUE(client.started());
        waitForCaptureInService(2);
        ASSERT_TRUE(client.running());
    }  // killed while its capture waits
    for (int i = 0; i < 100 && kvtest::readFileText(log_).find("GetImage index 2 result -2") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The index is free again, and the service answers.
    Bytes image(KV_IMAGE_BYTES);
    EXPECT_EQ(getImage(2, image.data(), 300, 0), KV_ERR_TIMEOUT) << kvtest::readFileText(log_);
    Bytes bytes(8);
    EXPECT_EQ(serial(2, bytes.data()), 0);
}

#ifndef _WIN32
TEST_F(CaptureServiceProcess, InterruptStopsTheServiceCancellingTheWaitingCapture) {
    startService(600000);
    Bytes image(KV_IMAGE_BYTES);
    auto capture = waitingCapture(3, image);
    service_->interrupt();
    ASSERT_EQ(capture.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(capture.get(), KV_ERR_CANCELLED);
    EXPECT_EQ(service_->wait(5000), 0);
    EXPECT_NE(kvtest::readFileText(log_).find("stopped"), std::string::npos);
    Bytes bytes(20);
    EXPECT_EQ(version(0, bytes.data()), KV_ERR_SERVICE_UNREACHABLE);
}
#endif

}  // namespace
