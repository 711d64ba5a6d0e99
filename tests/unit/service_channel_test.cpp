// The client end of the capture service channel against real pipes (Windows)
// or sockets (elsewhere) and small fake services.
#include "service/named_pipe.h"
#include "service/service_channel.h"
#include "service/service_message.h"
#include "support/fake_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// A pipe name of this test's own, so that no real service can answer it.
std::string testPipeName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A name built from the current test's name keeps each test's endpoint apart from the others
    // and from the real service name.
    return std::string("kvoptical-test-") + info->name();
}

void fillPattern(kv::ServiceMessage& message) {
    auto* bytes = reinterpret_cast<uint8_t*>(&message);
    // Byte i holds (i * 7 + 3) mod 256, so a partial or shifted overwrite of the message shows as
    // a byte difference.
    for (uint32_t i = 0; i < kv::kServiceMessageBytes; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
}

Bytes bytesOf(const kv::ServiceMessage& message) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&message);
    return Bytes(bytes, bytes + sizeof message);
}

TEST(NamedPipe, ClosingTwiceOrNeverOpenedDoesNothing) {
    kv::CNamedPipe never;
    EXPECT_FALSE(never.IsOpen());
    // Close on a pipe that was never opened, called twice, leaves it closed and does nothing else.
    never.Close();
    never.Close();
    EXPECT_FALSE(never.IsOpen());
}

TEST(NamedPipe, PathIsBuiltFromServerAndPipeName) {
    EXPECT_EQ(kv::CNamedPipe::FormatPipePath(".", kv::kServicePipeName),
              "\\\\.\\PIPE\\__KV_OPTICAL_Attendance_DRIVER_NAMEDPIPE__");
}

uint32_t thrownCode(uint32_t code) {
    // The exception is thrown as a pointer and the catcher frees it with Delete. 0xFFFFFFFF means
    // nothing was thrown.
    try {
        kv::ThrowNamedPipeException(code);
    } catch (kv::CNamedPipeException* exception) {
        const uint32_t stored = exception->errorCode();
        exception->Delete();
        return stored;
    }
    return 0xFFFFFFFF;
}

TEST(NamedPipeException, CodeZeroStoresTheThreadsLastSystemError) {
#ifdef _WIN32
    const uint32_t notFound = ERROR_FILE_NOT_FOUND;
    SetLastError(ERROR_PIPE_BUSY);
    EXPECT_EQ(thrownCode(0), uint32_t{ERROR_PIPE_BUSY});
#else
    const uint32_t notFound = ENOENT;
    errno = ECONNREFUSED;
    EXPECT_EQ(thrownCode(0), uint32_t{ECONNREFUSED});
#endif
    EXPECT_EQ(thrownCode(notFound), notFound);
}

TEST(NamedPipeException, MessageIsTheSystemTextCutToCapacity) {
#ifdef _WIN32
    const kv::CNamedPipeException known(ERROR_FILE_NOT_FOUND);
#else
    const kv::CNamedPipeException known(ENOENT);
#endif
    char text[256];
    uint32_t helpContext = 77;
    ASSERT_TRUE(known.GetErrorMessage(text, sizeof text, &helpContext));
    // A successful lookup resets the help context to 0.
    EXPECT_EQ(helpContext, 0u);
    const std::string full = text;
    ASSERT_GT(full.size(), 5u);

    char shortText[6];
    std::memset(shortText, 'x', sizeof shortText);
    // A 6-byte buffer receives the first 5 characters plus the terminator.
    EXPECT_TRUE(known.GetErrorMessage(shortText, sizeof shortText));
    EXPECT_EQ(std::string(shortText), full.substr(0, 5));

    char untouched = 'x';
    // Capacity 0 writes nothing, yet the call still reports success.
    EXPECT_TRUE(known.GetErrorMessage(&untouched, 0));
    EXPECT_EQ(untouched, 'x');
}

#ifdef _WIN32
TEST(NamedPipeException, CodeWithoutSystemTextGivesEmptyTextAndFalse) {
    // A code with no system text clears the buffer to an empty string and returns false.
    const kv::CNamedPipeException unknown(0x2FFFFFFF);
    char text[16] = "previous";
    EXPECT_FALSE(unknown.GetErrorMessage(text, sizeof text));
    EXPECT_EQ(text[0], '\0');
}
#endif

class ServiceChannel : public ::testing::Test {
protected:
    kvtest::ServiceEndpointSandbox sandbox;
};

TEST_F(ServiceChannel, NoServiceGivesMinus12AfterFourAttemptsAndThreePauses) {
    kv::ServiceMessage message;
    fillPattern(message);
    const Bytes before = bytesOf(message);
    // A name with no server behind it gives kServicePipeBusy on a single transaction.
    EXPECT_EQ(kv::TransactServicePipe(message, testPipeName().c_str()), kv::kServicePipeBusy);

    const auto start = Clock::now();
    // CallCaptureService makes four attempts with three 100 ms pauses, so it takes at least 300
    // ms. The 295 bound leaves timer slack, and the request bytes stay unchanged on failure.
    EXPECT_EQ(kv::CallCaptureService(message), kv::kServiceUnreachable);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Three pauses of 100 ms; the wait fails at once when there is no pipe.
    EXPECT_GE(elapsed, 295);
    EXPECT_LT(elapsed, 2000);
    EXPECT_EQ(bytesOf(message), before);
}

TEST_F(ServiceChannel, ServiceStartingDuringThePausesIsReached) {
    std::optional<kvtest::FakeService> service;
    // The service appears about 150 ms in, during the pauses, so a later attempt reaches it and
    // its status 0 overwrites the 99.
    std::thread starter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        service.emplace(kv::kServicePipeName, [](const Bytes&) { return kvtest::serviceReply(0, 0); });
    });
    kv::ServiceMessage message{};
    message.status = 99;
    const int32_t result = kv::CallCaptureService(message);
    starter.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(message.status, 0);
}

TEST_F(ServiceChannel, ServiceThatClosesWithoutReplyGivesMinus13) {
    kvtest::FakeService service(kv::kServicePipeName, [](const Bytes&) { return std::nullopt; });
    kv::ServiceMessage message;
    fillPattern(message);
    const Bytes before = bytesOf(message);
    // The service read the whole request and then closed without replying.
    EXPECT_EQ(kv::CallCaptureService(message), kv::kServiceNoReply);
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0], before);  // the whole message went out
}

TEST_F(ServiceChannel, ShortReplyKeepsTheRestOfTheRequest) {
    kvtest::FakeService service(testPipeName(), [](const Bytes&) { return Bytes(100, 0xEE); });
    kv::ServiceMessage message;
    fillPattern(message);
    Bytes expected = bytesOf(message);
    // Only the first 100 bytes take the short reply. The request's own bytes stay in the rest of
    // the message.
    std::fill(expected.begin(), expected.begin() + 100, 0xEE);
    EXPECT_EQ(kv::TransactServicePipe(message, testPipeName().c_str()), 0);
    EXPECT_EQ(bytesOf(message), expected);
}

TEST_F(ServiceChannel, WholeReplyReplacesTheMessage) {
    const Bytes reply = kvtest::serviceReply(-3, 5, {1, 2, 3, 4, 5});
    kvtest::FakeService service(testPipeName(), [&](const Bytes&) { return reply; });
    kv::ServiceMessage message;
    fillPattern(message);
    EXPECT_EQ(kv::TransactServicePipe(message, testPipeName().c_str()), 0);
    // A reply of full message size replaces every byte.
    EXPECT_EQ(bytesOf(message), reply);
}

}  // namespace
