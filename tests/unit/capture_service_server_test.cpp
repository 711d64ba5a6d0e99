// The capture service's protocol and pipe server, in this process, on
// scripted sensors, reached by the library's own client.
#include "kvoptical.h"
#include "request_handler.h"
#include "service/forwarded_requests.h"
#include "service/named_pipe.h"
#include "service/service_channel.h"
#include "service_server.h"
#include "support/fake_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include "service/service_endpoint.h"
#include "support/temp_dir.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Two sensors. A capture on index 0 finds a finger at once; one on index 1
// waits until it is cancelled. Index 5 has no sensor.
class ScriptedDevices : public kvservice::DeviceAccess {
public:
    // Reports two sensors, so device indexes 0 and 1 are the valid ones.
    int32_t count(int32_t& sensors) override {
        sensors = 2;
        return 0;
    }
    // Capture on index 0 fills the image with i % 251 and returns at once, so byte 250 is 250 and
    // byte 251 wraps to 0. Index 1 blocks until it is cancelled. Any other index returns -1.
    int32_t capture(int32_t index, uint8_t* image, int32_t, int32_t) override {
        if (index == 0) {
            for (uint32_t i = 0; i < KV_IMAGE_BYTES; ++i) image[i] = static_cast<uint8_t>(i % 251);
            return 0;
        }
        if (index != 1) return -1;
        // waiting_ is set under the lock and announced, which wakes waitUntilCapturing. The
        // capture then sleeps until cancel sets cancelled_.
        std::unique_lock lock(mutex_);
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return cancelled_; });
        // Both flags are reset so that a later capture on index 1 waits again and a later cancel
        // with nothing waiting is refused.
        waiting_ = cancelled_ = false;
        changed_.notify_all();
        return KV_ERR_CANCELLED;
    }
    // Cancelling succeeds only while a capture on index 1 waits. Anything else, including a cancel
    // that arrives before the capture has begun, gets KV_ERR_BUSY.
    int32_t cancel(int32_t index) override {
        std::lock_guard lock(mutex_);
        if (index != 1 || !waiting_) return KV_ERR_BUSY;
        cancelled_ = true;
        changed_.notify_all();
        return 0;
    }
    int32_t version(int32_t index, uint8_t* out) override { return fill(index, out, 20, 'V'); }
    int32_t serial(int32_t index, uint8_t* out) override { return fill(index, out, 8, 'S'); }
    int32_t logo(int32_t index, uint8_t* out) override { return fill(index, out, 24, 'L'); }

    void waitUntilCapturing() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_; });
    }
    bool capturing() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    // Index 0 gets the plain letter and index 1 gets the next letter, so version, serial and logo
    // on index 1 read 'W', 'T' and 'M'. An index above 1, such as 5, returns -1 and writes
    // nothing.
    static int32_t fill(int32_t index, uint8_t* out, size_t length, char letter) {
        if (index > 1) return -1;
        std::memset(out, letter + index, length);
        return 0;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    // Both flags are read and written only under mutex_.
    bool waiting_ = false;
    bool cancelled_ = false;
};

// Returns the raw bytes of a whole value-initialised message, which has sizeof message bytes.
// dataLength is the room for reply data that the request claims.
Bytes requestBytes(uint32_t command, int32_t index, uint32_t dataLength = 0) {
    kv::ServiceMessage message{};
    message.command = command;
    message.deviceIndex = index;
    message.dataLength = dataLength;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&message);
    return Bytes(bytes, bytes + sizeof message);
}

TEST(ServiceRequests, AnswersEachCommandWithTheDevicesResultAndData) {
    ScriptedDevices devices;
    auto reply = std::make_unique<kv::ServiceMessage>();
    struct Case {
        uint32_t command;
        int32_t index;
        int32_t status;
        uint32_t dataLength;
        uint8_t firstByte;
    };
    // Every case claims KV_IMAGE_BYTES of room. The reply is reused from case to case, so the zero
    // checks on data[0] and on the byte just past the answer expect answerRequest to clear data
    // that an earlier case left there.
    const Case cases[] = {
        {kv::kServiceGetImage, 0, 0, KV_IMAGE_BYTES, 0},
        {kv::kServiceGetImage, 5, -1, 0, 0},
        {kv::kServiceGetDeviceVersion, 1, 0, 20, 'W'},
        {kv::kServiceGetDeviceSerial, 0, 0, 8, 'S'},
        {kv::kServiceGetDeviceLogo, 0, 0, 24, 'L'},
        {kv::kServiceGetDeviceLogo, 5, -1, 0, 0},
        {kv::kServiceCancelGetImage, 1, KV_ERR_BUSY, 0, 0},
        {0x1116, 0, KV_ERR_SERVICE_BAD_REQUEST, 0, 0},
        {0, 0, KV_ERR_SERVICE_BAD_REQUEST, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Bytes request = requestBytes(c.command, c.index, KV_IMAGE_BYTES);
        const auto handled = kvservice::answerRequest(request.data(), request.size(), *reply, devices);
        EXPECT_EQ(handled.status, c.status);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->dataLength, c.dataLength);
        EXPECT_EQ(reply->data[0], c.firstByte);
        if (c.dataLength) {
            EXPECT_EQ(reply->data[c.dataLength], 0);
        }
    }
    // The count request answers in deviceCount rather than in the data bytes.
    const Bytes count = requestBytes(kv::kServiceGetDeviceNum, 0);
    EXPECT_EQ(kvservice::answerRequest(count.data(), count.size(), *reply, devices).status, 0);
    EXPECT_EQ(reply->deviceCount, 2);
}

TEST(ServiceRequests, MalformedRequestsAreRefusedWithoutBeingRead) {
    ScriptedDevices devices;
    auto reply = std::make_unique<kv::ServiceMessage>();
    // Exactly as long as each request claims, so that a read past it shows
    // under the address sanitizer.
    for (const size_t length : {size_t{0}, size_t{3}, size_t{32}, size_t{kv::kServiceMessageBytes - 1}}) {
        SCOPED_TRACE(length);
        const Bytes whole = requestBytes(kv::kServiceGetDeviceVersion, 0);
        const auto partial = std::make_unique<uint8_t[]>(length + 1);
        std::memcpy(partial.get(), whole.data(), length);
        EXPECT_EQ(kvservice::answerRequest(partial.get(), length, *reply, devices).status,
                  KV_ERR_SERVICE_BAD_REQUEST);
        EXPECT_EQ(reply->dataLength, 0u);
    }
    // An image request without room for a whole image.
    const Bytes cramped = requestBytes(kv::kServiceGetImage, 0, KV_IMAGE_BYTES - 1);
    EXPECT_EQ(kvservice::answerRequest(cramped.data(), cramped.size(), *reply, devices).status,
              KV_ERR_SERVICE_BAD_REQUEST);
}

// The server on its own threads, with the log kept in a file.
class CaptureServiceServer : public ::testing::Test {
protected:
    // The log goes to an anonymous temporary file. The server gets three instances and must be
    // listening before serve runs on its own thread, so that the tests' clients find the pipe.
    void SetUp() override {
        logFile_ = std::tmpfile();
        ASSERT_NE(logFile_, nullptr);
        log_ = std::make_unique<kvservice::RequestLog>(logFile_);
        kvservice::ServerOptions options;
        options.instances = 3;
        server_ = std::make_unique<kvservice::ServiceServer>(devices_, *log_, options);
        std::string error;
        ASSERT_TRUE(server_->listen(error)) << error;
        serving_ = std::async(std::launch::async, [this] { server_->serve(); });
    }
    // stop must come before waiting on serving_, because serve returns only after stop. The log
    // file is closed last, once no server thread can write to it.
    void TearDown() override {
        if (server_) {
            server_->stop();
            if (serving_.valid()) serving_.get();
        }
        if (logFile_) std::fclose(logFile_);
    }

    // The log is flushed and rewound so that the whole file is read from its start.
    std::string logText() {
        std::fflush(logFile_);
        std::rewind(logFile_);
        std::string text;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, logFile_)) text += buffer;
        return text;
    }

    // The members are destroyed in reverse order, so server_ goes before log_ and devices_, which
    // it uses, and the sandbox outlives everything.
    kvtest::ServiceEndpointSandbox sandbox_;
    ScriptedDevices devices_;
    std::FILE* logFile_ = nullptr;
    std::unique_ptr<kvservice::RequestLog> log_;
    std::unique_ptr<kvservice::ServiceServer> server_;
    std::future<void> serving_;
};

TEST_F(CaptureServiceServer, ServesEveryRequestOfTheLibrary) {
    int32_t count = 0;
    EXPECT_EQ(kv::ForwardGetDeviceNum(&count), 0);
    EXPECT_EQ(count, 2);
    // Eight extra bytes of 0xFF show that the forwarded image writes no more than KV_IMAGE_BYTES.
    Bytes image(KV_IMAGE_BYTES + 8, 0xFF);
    EXPECT_EQ(kv::ForwardGetImage(0, image.data(), KV_IMAGE_BYTES, 0, 0), 0);
    EXPECT_EQ(image[250], 250);
    EXPECT_EQ(image[251], 0);
    EXPECT_EQ(image[KV_IMAGE_BYTES], 0xFF);
    // Each array has one byte more than its answer. That byte stays zero and ends the strings
    // compared below.
    uint8_t version[21] = {}, serial[9] = {}, logo[25] = {};
    EXPECT_EQ(kv::ForwardGetDeviceVersion(1, version), 0);
    EXPECT_EQ(kv::ForwardGetDeviceSerial(1, serial), 0);
    EXPECT_EQ(kv::ForwardGetDeviceLogo(1, logo), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(version)), std::string(20, 'W'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(serial)), std::string(8, 'T'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(logo)), std::string(24, 'M'));
    EXPECT_EQ(kv::ForwardGetDeviceLogo(5, logo), -1);

    const std::string log = logText();
    // Each request leaves a log line of the form "<request> index <n> result <status> ".
    EXPECT_NE(log.find("GetDeviceNum index 0 result 0 "), std::string::npos) << log;
    EXPECT_NE(log.find("GetImage index 0 result 0 "), std::string::npos) << log;
    EXPECT_NE(log.find("GetDeviceLogo index 5 result -1 "), std::string::npos) << log;
}

TEST_F(CaptureServiceServer, CancelFromAnotherClientReachesAWaitingCapture) {
    Bytes image(KV_IMAGE_BYTES, 0x33);
    auto capture = std::async(std::launch::async,
                              [&] { return kv::ForwardGetImage(1, image.data(), KV_IMAGE_BYTES, 0, 0); });
    // The cancel is sent only once the capture is known to wait; sent earlier, it would find
    // nothing and get KV_ERR_BUSY.
    devices_.waitUntilCapturing();
    EXPECT_EQ(kv::ForwardCancelGetImage(1), 0);
    EXPECT_EQ(capture.get(), KV_ERR_CANCELLED);
    // The cancelled capture copies nothing back, so the buffer keeps its 0x33 bytes.
    EXPECT_EQ(image, Bytes(KV_IMAGE_BYTES, 0x33));
}

TEST_F(CaptureServiceServer, ClientThatGoesAwayMidCaptureLeavesTheServiceServing) {
    {
        kv::CNamedPipe pipe;
        // The client opens the pipe itself and sends a bare image request for index 1, so that it
        // can close without ever reading the reply.
        pipe.Open(".", kv::kServicePipeName, 0xC0000003, 0, nullptr, 0);
        const Bytes request = requestBytes(kv::kServiceGetImage, 1, KV_IMAGE_BYTES);
        pipe.Write(request.data(), static_cast<uint32_t>(request.size()));
        devices_.waitUntilCapturing();
    }  // closed without reading the reply
    // The capture on index 1 ends only through a cancel. If capturing() turns false within about 2
    // seconds, the service cancelled the capture itself once the client was gone.
    for (int i = 0; i < 200 && devices_.capturing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(devices_.capturing()) << "the capture of the client that went away still waits";
    uint8_t serial[8];
    EXPECT_EQ(kv::ForwardGetDeviceSerial(0, serial), 0);
}

TEST_F(CaptureServiceServer, MalformedMessagesAreAnsweredWithBadRequest) {
    // One message is too short and the other is one byte longer than a message. Each must still be
    // answered with one whole message carrying KV_ERR_SERVICE_BAD_REQUEST, after which a normal
    // request still succeeds.
    for (const size_t length : {size_t{10}, size_t{kv::kServiceMessageBytes + 1}}) {
        SCOPED_TRACE(length);
        auto reply = std::make_unique<kv::ServiceMessage>();
        try {
            kv::CNamedPipe pipe;
            // The client waits up to 5 seconds for a free instance before opening the pipe.
            kv::CNamedPipe::Wait(".", kv::kServicePipeName, 5000);
            pipe.Open(".", kv::kServicePipeName, 0xC0000003, 0, nullptr, 0);
            Bytes request = requestBytes(kv::kServiceGetDeviceVersion, 0);
            request.resize(length);
            pipe.Write(request.data(), static_cast<uint32_t>(request.size()));
            EXPECT_EQ(pipe.Read(reply.get(), kv::kServiceMessageBytes), kv::kServiceMessageBytes);
        } catch (kv::CNamedPipeException* exception) {
            ADD_FAILURE() << "pipe error " << exception->errorCode();
            exception->Delete();
        }
        EXPECT_EQ(reply->status, KV_ERR_SERVICE_BAD_REQUEST);
    }
    uint8_t version[20];
    EXPECT_EQ(kv::ForwardGetDeviceVersion(0, version), 0);
}

TEST_F(CaptureServiceServer, StopCancelsAWaitingCaptureAndEndsServing) {
    Bytes image(KV_IMAGE_BYTES);
    auto capture = std::async(std::launch::async,
                              [&] { return kv::ForwardGetImage(1, image.data(), KV_IMAGE_BYTES, 0, 0); });
    devices_.waitUntilCapturing();
    // stop must cancel the waiting capture itself; otherwise capture.get() would block for ever.
    server_->stop();
    EXPECT_EQ(capture.get(), KV_ERR_CANCELLED);
    EXPECT_EQ(serving_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(logText().find("cancelling the capture on index 1"), std::string::npos);
    uint8_t version[20];
    // Once the server has stopped, a forwarded request reports kServiceUnreachable instead of
    // waiting.
    EXPECT_EQ(kv::ForwardGetDeviceVersion(0, version), kv::kServiceUnreachable);
}

#ifdef _WIN32
// Clients that keep sending a byte now and then after their reply hold their
// instances no longer than a quiet client would.
TEST_F(CaptureServiceServer, ClientsTricklingBytesAfterTheirReplyFreeTheirInstances) {
    const std::string path = std::string("\\\\.\\PIPE\\") + kv::kServicePipeName;
    std::atomic<bool> done{false};
    std::atomic<int> replied{0};
    std::vector<std::thread> tricklers;
    // Three clients hold all three of the fixture's instances. The version request further down
    // can be answered only if the service lets these clients go even though they keep writing.
    for (int client = 0; client < 3; ++client) {  // the fixture's instances
        tricklers.emplace_back([&] {
            HANDLE pipe = INVALID_HANDLE_VALUE;
            for (int attempt = 0; attempt < 100 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
                WaitNamedPipeA(path.c_str(), 5000);
                pipe = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            }
            if (pipe == INVALID_HANDLE_VALUE) return;
            // In message read mode, the reply is read as one whole message.
            DWORD mode = PIPE_READMODE_MESSAGE;
            SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
            const uint8_t byte = 1;
            DWORD moved = 0;
            auto reply = std::make_unique<kv::ServiceMessage>();
            // A single byte is a malformed request; it counts as replied once a whole reply has
            // been read.
            if (WriteFile(pipe, &byte, 1, &moved, nullptr) &&
                ReadFile(pipe, reply.get(), sizeof *reply, &moved, nullptr))
                ++replied;
            // One byte every 200 ms until the service hangs up.
            while (!done && WriteFile(pipe, &byte, 1, &moved, nullptr)) Sleep(200);
            CloseHandle(pipe);
        });
    }
    // The main thread waits up to 10 seconds (500 × 20 ms) for all three replies.
    for (int i = 0; i < 500 && replied < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(replied.load(), 3);
    const auto start = std::chrono::steady_clock::now();
    uint8_t version[20];
    EXPECT_EQ(kv::ForwardGetDeviceVersion(0, version), 0);
    std::printf("answered behind three trickling clients after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
    // done stops any trickler that the service has not already cut off, and the joins close each
    // handle.
    done = true;
    for (std::thread& trickler : tricklers) trickler.join();
}
#else
// A service whose workers are all busy leaves new connections waiting in the
// socket's queue: the client gives up after the wait for a free instance,
// as it does for a busy pipe, instead of waiting for a reply for ever.
TEST(CaptureServiceEndpoint, ConnectionNoWorkerTakesCountsAsABusyInstance) {
    kvtest::ServiceEndpointSandbox sandbox;
    const std::string path = kv::serviceSocketPath(kv::serviceSocketDirectory(), kv::kServicePipeName);
    // The socket listens but never accepts. The client's connection therefore sits in the backlog
    // of 4, and no worker ever reads it.
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy includes the terminating zero. The path comes from the sandbox and is assumed to
    // fit in sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    std::promise<int32_t> result;
    auto outcome = result.get_future();
    std::thread client([&] {
        auto message = std::make_unique<kv::ServiceMessage>();
        message->command = kv::kServiceGetDeviceNum;
        // The reply count is set through a promise so that the main thread can give up after 30
        // seconds instead of joining a client that hangs.
        result.set_value(kv::TransactServicePipe(*message, kv::kServicePipeName));
    });
    const bool ended = outcome.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    close(listener);  // resets the waiting connection if the client still waits
    client.join();
    ASSERT_TRUE(ended) << "the client still waited after 30 s";
    EXPECT_EQ(outcome.get(), kv::kServicePipeBusy);
}

// The service and its applications agree on another directory through
// --socket-dir and KVOPTICAL_SOCKET_DIR.
TEST_F(CaptureServiceServer, ApplicationsFindAServiceInTheDirectoryTheyAreGiven) {
    // mkdtemp replaces the Xs in place with a fresh directory name.
    char pattern[] = "/tmp/kvsd-XXXXXX";  // short: a socket path has at most 107 characters
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string elsewhere = pattern;
    kvservice::ServerOptions options;
    options.pipeName = "kvtest-elsewhere";
    options.socketDirectory = elsewhere;
    kvservice::ServiceServer server(devices_, *log_, options);
    std::string error;
    ASSERT_TRUE(server.listen(error)) << error;
    auto serving = std::async(std::launch::async, [&] { server.serve(); });
    auto message = std::make_unique<kv::ServiceMessage>();
    message->command = kv::kServiceGetDeviceNum;
    // Without the variable, the client looks in the default directory, finds no service there and
    // reports kServicePipeBusy.
    EXPECT_EQ(kv::TransactServicePipe(*message, "kvtest-elsewhere"), kv::kServicePipeBusy);  // not in the default place
    setenv(kv::kServiceSocketDirVariable, elsewhere.c_str(), 1);
    *message = kv::ServiceMessage{};
    message->command = kv::kServiceGetDeviceNum;
    EXPECT_EQ(kv::TransactServicePipe(*message, "kvtest-elsewhere"), 0);
    EXPECT_EQ(message->deviceCount, 2);
    // The variable is removed before the server stops, so later tests find the service in the
    // default directory again.
    unsetenv(kv::kServiceSocketDirVariable);
    server.stop();
    serving.get();
    rmdir(elsewhere.c_str());
}

// Another user can make the default directory first: the service then says
// how to move both ends elsewhere.
TEST_F(CaptureServiceServer, DirectoryOfAnotherUserIsRefusedWithTheWayOut) {
    // Only root can hand the directory to a different user id with chown.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a directory of another user";
    kvtest::TempDir parent;
    const std::string taken = parent.file("taken");
    // The directory is world-writable but owned by another user. listen must refuse it, and the
    // error names both --socket-dir and KVOPTICAL_SOCKET_DIR=DIR.
    ASSERT_EQ(mkdir(taken.c_str(), 0777), 0);
    ASSERT_EQ(chown(taken.c_str(), 65534, 65534), 0);
    kvservice::ServerOptions options;
    options.pipeName = "kvtest-taken";
    options.socketDirectory = taken;
    kvservice::ServiceServer server(devices_, *log_, options);
    std::string error;
    EXPECT_FALSE(server.listen(error));
    EXPECT_NE(error.find("not a directory of this user"), std::string::npos) << error;
    EXPECT_NE(error.find("--socket-dir"), std::string::npos) << error;
    EXPECT_NE(error.find("KVOPTICAL_SOCKET_DIR=DIR"), std::string::npos) << error;
}
#endif

// Sensors whose captures all wait until cancelled.
class WaitingDevices : public kvservice::DeviceAccess {
public:
    // Sixteen sensors, where every capture on any index blocks until a cancel for that same index
    // arrives.
    int32_t count(int32_t& sensors) override {
        sensors = 16;
        return 0;
    }
    // The index is added to waiting_ and announced. After the cancel, it is removed from both sets
    // so that the same index can capture again and a repeated cancel gets KV_ERR_BUSY.
    int32_t capture(int32_t index, uint8_t*, int32_t, int32_t) override {
        std::unique_lock lock(mutex_);
        waiting_.insert(index);
        changed_.notify_all();
        changed_.wait(lock, [&] { return cancelled_.count(index) > 0; });
        waiting_.erase(index);
        cancelled_.erase(index);
        return KV_ERR_CANCELLED;
    }
    int32_t cancel(int32_t index) override {
        std::lock_guard lock(mutex_);
        if (!waiting_.count(index)) return KV_ERR_BUSY;
        cancelled_.insert(index);
        changed_.notify_all();
        return 0;
    }
    // The comma expression fills the answer and then returns 0, for any index.
    int32_t version(int32_t, uint8_t* out) override { return std::memset(out, 'V', 20), 0; }
    int32_t serial(int32_t, uint8_t* out) override { return std::memset(out, 'S', 8), 0; }
    int32_t logo(int32_t, uint8_t* out) override { return std::memset(out, 'L', 24), 0; }

    // Returns true if at least the given number of indexes wait before the limit runs out, and
    // false on timeout.
    bool waitUntilWaiting(size_t captures, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return waiting_.size() >= captures; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<int32_t> waiting_, cancelled_;
};

// Each capture waits on a connection of its own: with more captures waiting
// than the service has usual instances, other requests are still answered
// and the cancels arrive.
TEST(CaptureServiceCaptures, LeaveTheUsualInstancesFree) {
    kvtest::ServiceEndpointSandbox sandbox;
    WaitingDevices devices;
    std::FILE* logFile = std::tmpfile();
    ASSERT_NE(logFile, nullptr);
    kvservice::RequestLog log(logFile);
    kvservice::ServerOptions options;
    // Two instances against five captures with no time limit: all five can wait at once only if
    // the service gives each capture a connection beyond the usual two.
    options.instances = 2;
    kvservice::ServiceServer server(devices, log, options);
    std::string error;
    ASSERT_TRUE(server.listen(error)) << error;
    auto serving = std::async(std::launch::async, [&] { server.serve(); });

    constexpr int kCaptures = 5;
    std::vector<Bytes> images(kCaptures, Bytes(KV_IMAGE_BYTES));
    std::vector<std::future<int32_t>> captures;
    for (int index = 0; index < kCaptures; ++index) {
        captures.push_back(std::async(std::launch::async, [&, index] {
            return kv::ForwardGetImage(index, images[static_cast<size_t>(index)].data(), KV_IMAGE_BYTES, 0, 0);
        }));
    }
    EXPECT_TRUE(devices.waitUntilWaiting(kCaptures, std::chrono::seconds(30)));
    uint8_t serial[8];
    // The serial request is answered while all five captures still wait.
    EXPECT_EQ(kv::ForwardGetDeviceSerial(0, serial), 0);
    for (int index = 0; index < kCaptures; ++index) {
        // Each cancel goes out on its own request and must end exactly the capture on its index.
        EXPECT_EQ(kv::ForwardCancelGetImage(index), 0) << index;
        EXPECT_EQ(captures[static_cast<size_t>(index)].get(), KV_ERR_CANCELLED) << index;
    }
    // The spares have gone again: as many captures as before wait once more.
    captures.clear();
    for (int index = 0; index < kCaptures; ++index) {
        captures.push_back(std::async(std::launch::async, [&, index] {
            return kv::ForwardGetImage(index, images[static_cast<size_t>(index)].data(), KV_IMAGE_BYTES, 0, 0);
        }));
    }
    EXPECT_TRUE(devices.waitUntilWaiting(kCaptures, std::chrono::seconds(30)));
    // stop must cancel all five captures of the second round, which lets each get() return.
    server.stop();
    for (auto& capture : captures) EXPECT_EQ(capture.get(), KV_ERR_CANCELLED);
    serving.get();
    std::fclose(logFile);
}

TEST_F(CaptureServiceServer, SecondServiceOnTheSamePipeIsRefused) {
    kvservice::RequestLog log(logFile_);
    // A second server with default options tries the same pipe name while the fixture's server
    // listens. listen must fail and say so. It writes to the fixture's log file through a
    // RequestLog of its own.
    kvservice::ServiceServer second(devices_, log, kvservice::ServerOptions{});
    std::string error;
    EXPECT_FALSE(second.listen(error));
    EXPECT_NE(error.find("another capture service"), std::string::npos) << error;
}

}  // namespace
