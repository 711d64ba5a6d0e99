// Captures of two processes that share the capture flags of the test variant
// of the library: a capture running in another process refuses a second one
// on its index, and a cancel from this process ends it.
#include "kvoptical_sim.h"
#include "support/child_process.h"
#include "support/shared_library.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/platform.h"

#include <windows.h>
#else
#include "platform/posix/shared_capture_flags.h"

#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;

class CrossProcessCapture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library.loaded()) << KV_SIM_LIBRARY_PATH;
        getImage = library.function<decltype(getImage)>("kvGetImage");
        cancelGetImage = library.function<decltype(cancelGetImage)>("kvCancelGetImage");
        readCaptureFlags = library.function<decltype(readCaptureFlags)>("kvSimReadCaptureFlags");
        ASSERT_TRUE(getImage && cancelGetImage && readCaptureFlags);
#ifndef _WIN32
        flagsName = "/kvoptical-test-cross-" + std::to_string(getpid());
        auto useCaptureFlags = library.function<int(KV_STDCALL*)(const char*)>("kvSimUseCaptureFlags");
        ASSERT_TRUE(useCaptureFlags);
        ASSERT_EQ(useCaptureFlags(flagsName.c_str()), 0);
#endif
        library.function<void(KV_STDCALL*)(void)>("kvSimReset")();
    }

    void TearDown() override {
#ifndef _WIN32
        if (!flagsName.empty()) kv::platform::removeCaptureFlagsObject(flagsName.c_str());
#endif
    }

    std::vector<unsigned char> flags() {
        std::vector<unsigned char> bytes(32);
        readCaptureFlags(bytes.data());
        return bytes;
    }

    // Waits until a capture runs on index.
    bool waitUntilBusy(int index) {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline && peer->running()) {
            if (flags()[16 + index] == 1) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    kvtest::SharedLibrary library{KV_SIM_LIBRARY_PATH};
    int(KV_STDCALL* getImage)(int, unsigned char*, int, int) = nullptr;
    void(KV_STDCALL* cancelGetImage)(int) = nullptr;
    void(KV_STDCALL* readCaptureFlags)(unsigned char*) = nullptr;
    // Another process captures on index 3 (no finger, no time limit) and
    // writes its result to peerResult; returns once its capture runs.
    void startCaptureInAnotherProcess() {
        peer.emplace(kvtest::testChildProgram(), std::vector<std::string>{"simulated-capture", KV_SIM_LIBRARY_PATH,
                                                                          flagsName, peerResult, "3", "0"});
        ASSERT_TRUE(peer->started()) << kvtest::testChildProgram();
        ASSERT_TRUE(waitUntilBusy(3)) << "the other process did not start its capture";
    }

    std::string flagsName = "-";
    kvtest::TempDir directory;
    const std::string peerResult = directory.file("peer-result.txt");
    std::optional<kvtest::ChildProcess> peer;
};

TEST_F(CrossProcessCapture, ASecondCaptureIsRefusedAndACancelEndsTheFirst) {
    ASSERT_NO_FATAL_FAILURE(startCaptureInAnotherProcess());

    std::vector<unsigned char> image(KV_IMAGE_BYTES);
    const auto refusedAt = std::chrono::steady_clock::now();
    EXPECT_EQ(getImage(3, image.data(), 0, 0), KV_ERR_BUSY);
    EXPECT_LT(std::chrono::steady_clock::now() - refusedAt, 1s) << "refused at once";
    EXPECT_TRUE(peer->running()) << "the first capture goes on";
    EXPECT_EQ(flags()[16 + 3], 1);

    cancelGetImage(3);  // returns once the other process's capture has ended
    EXPECT_EQ(peer->wait(30000), 0);
    std::ifstream result(peerResult);
    int code = 0;
    ASSERT_TRUE(result >> code);
    EXPECT_EQ(code, KV_ERR_CANCELLED);
    EXPECT_EQ(flags(), std::vector<unsigned char>(32, 0));
}

#ifdef _WIN32
// A copy of the library under another name has a section of its own, as the
// library of the other bitness has: the flags that every build shares still
// refuse a second capture on the index and carry the cancel over.
TEST_F(CrossProcessCapture, ACaptureOfAnotherBuildIsRefusedAndCancelledAlike) {
    const std::string otherBuild = directory.file("kvoptical_sim_other.dll");
    ASSERT_TRUE(CopyFileA(KV_SIM_LIBRARY_PATH, otherBuild.c_str(), FALSE)) << GetLastError();
    peer.emplace(kvtest::testChildProgram(),
                 std::vector<std::string>{"simulated-capture", otherBuild, flagsName, peerResult, "3", "0"});
    ASSERT_TRUE(peer->started()) << kvtest::testChildProgram();

    // This build's flags do not show the other's capture; the hold that
    // every build sees does.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline && peer->running() && !kv::platform::heldAcrossBuilds(3))
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(kv::platform::heldAcrossBuilds(3)) << "the other build's capture did not start";
    EXPECT_EQ(flags()[16 + 3], 0) << "this build's own flags show no capture";

    auto addSensor = library.function<int(KV_STDCALL*)(const char*)>("kvSimAddSensor");
    for (int index = 0; index <= 3; ++index) ASSERT_EQ(addSensor(nullptr), index);
    std::vector<unsigned char> image(KV_IMAGE_BYTES);
    EXPECT_EQ(getImage(3, image.data(), 100, 0), KV_ERR_BUSY) << "the other build's capture did not refuse this one";
    EXPECT_TRUE(peer->running()) << "the other build's capture goes on";

    cancelGetImage(3);  // returns once the other build's capture has ended
    EXPECT_EQ(peer->wait(30000), 0);
    std::ifstream peerOutcome(peerResult);
    int code = 0;
    ASSERT_TRUE(peerOutcome >> code);
    EXPECT_EQ(code, KV_ERR_CANCELLED);
    EXPECT_EQ(getImage(3, image.data(), 100, 0), KV_ERR_TIMEOUT) << "the index is free again";
}
#endif

#ifndef _WIN32
// Natively the flags outlive every process; the capturing process's mark
// (which the kernel drops when it dies) tells a left-over busy flag from a
// capture that runs. On Windows the section goes with the last process that
// has the library loaded.
TEST_F(CrossProcessCapture, AFlagLeftByAProcessKilledInItsCaptureIsTakenOver) {
    ASSERT_NO_FATAL_FAILURE(startCaptureInAnotherProcess());
    std::vector<unsigned char> image(KV_IMAGE_BYTES);
    EXPECT_EQ(getImage(3, image.data(), 0, 0), KV_ERR_BUSY) << "refused while the other capture runs";

    EXPECT_EQ(peer->wait(0), -1);  // killed in its capture
    EXPECT_EQ(flags()[16 + 3], 1) << "the dead capture's flag is still set";

    auto addSensor = library.function<int(KV_STDCALL*)(const char*)>("kvSimAddSensor");
    for (int index = 0; index <= 3; ++index) ASSERT_EQ(addSensor(nullptr), index);
    EXPECT_EQ(getImage(3, image.data(), 200, 0), KV_ERR_TIMEOUT) << "the index is usable again (no finger shown)";
    EXPECT_EQ(flags(), std::vector<unsigned char>(32, 0));
}
#endif

}  // namespace
