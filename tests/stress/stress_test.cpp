// Long runs of the device exports under load: many captures with cancels
// coming from everywhere, the capture service with many clients at once, and
// the service going away while clients keep asking. Each ends with every call
// returning one of its documented codes, nothing left waiting, and the
// capture flags clear.
#include "kvoptical.h"
#include "kvoptical_sim.h"
#include "support/child_process.h"
#include "support/fake_service.h"
#include "support/shared_library.h"
#include "support/simulated_sensors.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include "platform/posix/shared_capture_flags.h"

#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using GetImageFn = int(KV_STDCALL*)(int, unsigned char*, int, int);
using CancelFn = void(KV_STDCALL*)(int);
using InfoFn = int(KV_STDCALL*)(int, unsigned char*);

// Counts of each result code, for the failure messages.
class ResultTally {
public:
    void add(int code) {
        std::lock_guard lock(mutex_);
        ++counts_[code];
    }
    std::string text() const {
        std::lock_guard lock(mutex_);
        std::string out;
        for (auto [code, count] : counts_) out += std::to_string(code) + ": " + std::to_string(count) + "  ";
        return out;
    }
    int total() const {
        std::lock_guard lock(mutex_);
        int sum = 0;
        for (auto [code, count] : counts_) sum += count;
        return sum;
    }
    int count(int code) const {
        std::lock_guard lock(mutex_);
        auto found = counts_.find(code);
        return found == counts_.end() ? 0 : found->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<int, int> counts_;
};

// 1 000 captures on four simulated sensors whose fingers come and go, while
// a thread of this process and another process cancel at random.
TEST(CaptureStress, ThousandCapturesUnderRandomCancelsEndWithTheirCodesAndClearFlags) {
    kvtest::ServiceEndpointSandbox noService;  // the cancels also ask a service: none answers
    kvtest::SharedLibrary library(KV_SIM_LIBRARY_PATH);
    ASSERT_TRUE(library.loaded()) << KV_SIM_LIBRARY_PATH;
    auto getImage = library.function<GetImageFn>("kvGetImage");
    auto cancel = library.function<CancelFn>("kvCancelGetImage");
    auto readFlags = library.function<void(KV_STDCALL*)(unsigned char*)>("kvSimReadCaptureFlags");
    auto reset = library.function<void(KV_STDCALL*)(void)>("kvSimReset");
    auto useSimulatedClock = library.function<void(KV_STDCALL*)(int)>("kvSimUseSimulatedClock");
    auto addSensor = library.function<int(KV_STDCALL*)(const char*)>("kvSimAddSensor");
    auto addNoFinger = library.function<int(KV_STDCALL*)(int, unsigned)>("kvSimAddNoFinger");
    auto addFinger = library.function<int(KV_STDCALL*)(int, const unsigned char*, unsigned)>("kvSimAddFinger");
    auto repeat = library.function<int(KV_STDCALL*)(int, int)>("kvSimRepeatTimeline");
    ASSERT_TRUE(getImage && cancel && readFlags && reset && useSimulatedClock && addSensor && addNoFinger &&
                addFinger && repeat);
    std::string flagsName = "-";
#ifndef _WIN32
    flagsName = "/kvoptical-test-stress-" + std::to_string(getpid());
    auto useCaptureFlags = library.function<int(KV_STDCALL*)(const char*)>("kvSimUseCaptureFlags");
    ASSERT_TRUE(useCaptureFlags);
    ASSERT_EQ(useCaptureFlags(flagsName.c_str()), 0);
#endif
    reset();
    useSimulatedClock(0);
    constexpr int kSensors = 4;
    for (int position = 0; position < kSensors; ++position) {
        ASSERT_EQ(addSensor(nullptr), position);
        // No finger, then a finger for a while, over and over, out of step.
        addNoFinger(position, 15 + 10 * position);
        addFinger(position, kvtest::fingerImage().data(), 40 + 15 * position);
        repeat(position, 1);
    }

    constexpr int kCaptures = 1000;
    constexpr int kCapturesPerSensor = kCaptures / kSensors;
    std::atomic<int> running{kSensors};
    ResultTally results;
    std::atomic<int> wrongImages{0};
    std::vector<std::thread> capturers;
    for (int index = 0; index < kSensors; ++index) {
        capturers.emplace_back([&, index] {
            std::mt19937 random(static_cast<unsigned>(index) + 1);
            Bytes image(KV_IMAGE_BYTES);
            for (int i = 0; i < kCapturesPerSensor; ++i) {
                const int timeoutMs = static_cast<int>(random() % 120);
                const int waitRemoval = static_cast<int>(random() % 4 == 0);
                const int result = getImage(index, image.data(), timeoutMs, waitRemoval);
                results.add(result);
                if (result == 0 && !kvtest::capturedFinger(image, kvtest::fingerImage())) ++wrongImages;
            }
            --running;
        });
    }
    // Another process cancels for about as long as the captures take.
    kvtest::ChildProcess canceller(kvtest::testChildProgram(),
                                   {"cancel-loop", KV_SIM_LIBRARY_PATH, flagsName, std::to_string(kSensors),
                                    "20000", "7"});
    ASSERT_TRUE(canceller.started());
    std::mt19937 random(99);
    int cancels = 0;
    while (running > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
        cancel(static_cast<int>(random() % kSensors));
        ++cancels;
    }
    for (std::thread& thread : capturers) thread.join();
    EXPECT_EQ(canceller.wait(60000), 0);

    const int documented = results.count(KV_OK) + results.count(KV_ERR_CANCELLED) + results.count(KV_ERR_TIMEOUT);
    EXPECT_EQ(documented, kCaptures) << results.text();
    EXPECT_EQ(results.total(), kCaptures);
    EXPECT_GT(results.count(KV_OK), 0) << results.text();
    EXPECT_GT(results.count(KV_ERR_CANCELLED), 0) << results.text();
    EXPECT_EQ(wrongImages, 0);
    std::vector<unsigned char> flags(32, 0xFF);
    readFlags(flags.data());
    EXPECT_EQ(flags, std::vector<unsigned char>(32, 0)) << "both flags of every index are clear at the end";
    RecordProperty("results", results.text());
    std::printf("%d captures: %s(%d cancels from this process)\n", kCaptures, results.text().c_str(), cancels);
#ifndef _WIN32
    kv::platform::removeCaptureFlagsObject(flagsName.c_str());
#endif
}

// The capture service of this build on simulated sensors, with a finger
// that comes at once, and the real library as an application loads it.
class ServiceStress : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library_.loaded()) << KV_SHARED_LIBRARY_PATH;
        getImage = library_.function<GetImageFn>("kvGetImage");
        version = library_.function<InfoFn>("kvGetDeviceVersion");
        serial = library_.function<InfoFn>("kvGetDeviceSerial");
        ASSERT_TRUE(getImage && version && serial);
        finger_ = directory_.file("finger.raw");
        log_ = directory_.file("service.log");
        kvtest::writeFileBytes(finger_, kvtest::fingerImage());
    }

    void startService() {
        service_.reset();
        service_.emplace(KV_CAPTURE_SERVICE_PATH,
                         std::vector<std::string>{"--simulate", finger_, "--sensors", "12", "--instances", "4",
                                                  "--finger-arrives-ms", "20", "--finger-stays-ms", "2000", "--log",
                                                  log_});
        ASSERT_TRUE(service_->started()) << KV_CAPTURE_SERVICE_PATH;
        Bytes bytes(20);
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (version(0, bytes.data()) == 0) return;
            ASSERT_TRUE(service_->running()) << "the service ended: " << kvtest::readFileText(log_);
        }
        FAIL() << "the service does not answer: " << kvtest::readFileText(log_);
    }

    kvtest::ServiceEndpointSandbox sandbox_;
    kvtest::TempDir directory_;
    kvtest::SharedLibrary library_{KV_SHARED_LIBRARY_PATH};
    std::string finger_, log_;
    std::optional<kvtest::ChildProcess> service_;
    GetImageFn getImage = nullptr;
    InfoFn version = nullptr;
    InfoFn serial = nullptr;
};

// Eight applications at once, each capturing on a sensor of its own and
// asking for the version between captures, and a ninth that dies in the
// middle of its capture: every request ends with its documented code, every
// image and version arrives whole, and the service goes on serving.
TEST_F(ServiceStress, EightClientsAtOnceAndOneThatDiesGetWholeReplies) {
    startService();
    Bytes expectedVersion(20);
    ASSERT_EQ(version(0, expectedVersion.data()), 0);

    kvtest::ChildProcess dying(KV_SERVICE_CLIENT_PATH, {"image", "11", "0"});
    ASSERT_TRUE(dying.started());
    ResultTally results;
    std::atomic<int> brokenReplies{0};
    std::vector<std::thread> clients;
    for (int client = 0; client < 8; ++client) {
        clients.emplace_back([&, client] {
            Bytes image(KV_IMAGE_BYTES), info(20);
            for (int i = 0; i < 15; ++i) {
                std::fill(image.begin(), image.end(), 0);
                const int captured = getImage(client, image.data(), 5000, 0);
                results.add(captured);
                if (captured == 0 && !kvtest::capturedFinger(image, kvtest::fingerImage())) ++brokenReplies;
                const int asked = version(client, info.data());
                results.add(asked);
                if (asked == 0 && info != expectedVersion) ++brokenReplies;
                if (client == 0 && i == 3) dying.wait(0);  // ended while its capture waits or runs
            }
        });
    }
    for (std::thread& thread : clients) thread.join();
    // Four pipe instances for eight clients: a client finding them all busy
    // gives up after its four attempts with the unreachable code.
    EXPECT_EQ(results.count(KV_OK) + results.count(KV_ERR_SERVICE_UNREACHABLE), 8 * 15 * 2) << results.text();
    EXPECT_GT(results.count(KV_OK), 8 * 15) << results.text();
    EXPECT_EQ(brokenReplies, 0);
    EXPECT_TRUE(service_->running()) << kvtest::readFileText(log_);
    Bytes image(KV_IMAGE_BYTES);
    EXPECT_EQ(getImage(11, image.data(), 5000, 0), 0) << "the dead client's sensor serves again: " << kvtest::readFileText(log_);
    std::printf("%s\n", results.text().c_str());
}

// The service killed twice while four applications keep asking for the
// sensors' versions and serial numbers: while it is gone they get -12 (or -13
// for a request it took and never answered), and once it is back every
// request succeeds again; no request hangs. (A capture the killed service
// was running would leave its index marked busy in the machine's capture
// flags, as any process killed in a capture does.)
TEST_F(ServiceStress, ServiceKilledAndRestartedWhileClientsRetry) {
    startService();
    std::atomic<bool> stop{false};
    ResultTally results;
    std::atomic<int> slowest{0};
    std::vector<std::thread> clients;
    for (int client = 0; client < 4; ++client) {
        clients.emplace_back([&, client] {
            Bytes info(20);
            for (int i = 0; !stop; ++i) {
                const auto start = std::chrono::steady_clock::now();
                const int result = i % 2 == 0 ? serial(client, info.data()) : version(client, info.data());
                const int ms = static_cast<int>((std::chrono::steady_clock::now() - start) / 1ms);
                if (ms > slowest) slowest = ms;
                results.add(result);
            }
        });
    }
    for (int round = 0; round < 2; ++round) {
        std::this_thread::sleep_for(1500ms);
        service_->wait(0);  // killed
        std::this_thread::sleep_for(700ms);
        startService();
        if (HasFatalFailure()) break;
    }
    std::this_thread::sleep_for(1000ms);
    // After the last restart every request succeeds.
    Bytes info(20);
    for (int client = 0; client < 4; ++client) EXPECT_EQ(version(client, info.data()), 0);
    stop = true;
    for (std::thread& thread : clients) thread.join();

    const int documented = results.count(KV_OK) + results.count(KV_ERR_SERVICE_UNREACHABLE) +
                           results.count(KV_ERR_SERVICE_NO_REPLY);
    EXPECT_EQ(documented, results.total()) << results.text() << "\n" << kvtest::readFileText(log_);
    EXPECT_GT(results.count(KV_OK), 0) << results.text();
    EXPECT_GT(results.count(KV_ERR_SERVICE_UNREACHABLE), 0) << results.text();
    EXPECT_LT(slowest.load(), 10000) << "a request waited " << slowest.load() << " ms";
    std::printf("%s slowest %d ms\n", results.text().c_str(), slowest.load());
}

}  // namespace
