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

#include <condition_variable>
#include <cstring>
#include <future>
#include <sstream>

namespace {

using Bytes = std::vector<uint8_t>;

// Two sensors. A capture on index 0 finds a finger at once; one on index 1
// waits until it is cancelled. Index 5 has no sensor.
class ScriptedDevices : public kvservice::DeviceAccess {
public:
    int32_t count(int32_t& sensors) override {
        sensors = 2;
        return 0;
    }
    int32_t capture(int32_t index, uint8_t* image, int32_t, int32_t) override {
        if (index == 0) {
            for (uint32_t i = 0; i < KV_IMAGE_BYTES; ++i) image[i] = static_cast<uint8_t>(i % 251);
            return 0;
        }
        if (index != 1) return -1;
        std::unique_lock lock(mutex_);
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return cancelled_; });
        waiting_ = cancelled_ = false;
        changed_.notify_all();
        return KV_ERR_CANCELLED;
    }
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
    static int32_t fill(int32_t index, uint8_t* out, size_t length, char letter) {
        if (index > 1) return -1;
        std::memset(out, letter + index, length);
        return 0;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool waiting_ = false;
    bool cancelled_ = false;
};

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
    void TearDown() override {
        if (server_) {
            server_->stop();
            if (serving_.valid()) serving_.get();
        }
        if (logFile_) std::fclose(logFile_);
    }

    std::string logText() {
        std::fflush(logFile_);
        std::rewind(logFile_);
        std::string text;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, logFile_)) text += buffer;
        return text;
    }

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
    Bytes image(KV_IMAGE_BYTES + 8, 0xFF);
    EXPECT_EQ(kv::ForwardGetImage(0, image.data(), KV_IMAGE_BYTES, 0, 0), 0);
    EXPECT_EQ(image[250], 250);
    EXPECT_EQ(image[251], 0);
    EXPECT_EQ(image[KV_IMAGE_BYTES], 0xFF);
    uint8_t version[21] = {}, serial[9] = {}, logo[25] = {};
    EXPECT_EQ(kv::ForwardGetDeviceVersion(1, version), 0);
    EXPECT_EQ(kv::ForwardGetDeviceSerial(1, serial), 0);
    EXPECT_EQ(kv::ForwardGetDeviceLogo(1, logo), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(version)), std::string(20, 'W'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(serial)), std::string(8, 'T'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(logo)), std::string(24, 'M'));
    EXPECT_EQ(kv::ForwardGetDeviceLogo(5, logo), -1);

    const std::string log = logText();
    EXPECT_NE(log.find("GetDeviceNum index 0 result 0 "), std::string::npos) << log;
    EXPECT_NE(log.find("GetImage index 0 result 0 "), std::string::npos) << log;
    EXPECT_NE(log.find("GetDeviceLogo index 5 result -1 "), std::string::npos) << log;
}

TEST_F(CaptureServiceServer, CancelFromAnotherClientReachesAWaitingCapture) {
    Bytes image(KV_IMAGE_BYTES, 0x33);
    auto capture = std::async(std::launch::async,
                              [&] { return kv::ForwardGetImage(1, image.data(), KV_IMAGE_BYTES, 0, 0); });
    devices_.waitUntilCapturing();
    EXPECT_EQ(kv::ForwardCancelGetImage(1), 0);
    EXPECT_EQ(capture.get(), KV_ERR_CANCELLED);
    EXPECT_EQ(image, Bytes(KV_IMAGE_BYTES, 0x33));
}

TEST_F(CaptureServiceServer, ClientThatGoesAwayMidCaptureLeavesTheServiceServing) {
    {
        kv::CNamedPipe pipe;
        pipe.Open(".", kv::kServicePipeName, 0xC0000003, 0, nullptr, 0);
        const Bytes request = requestBytes(kv::kServiceGetImage, 1, KV_IMAGE_BYTES);
        pipe.Write(request.data(), static_cast<uint32_t>(request.size()));
        devices_.waitUntilCapturing();
    }  // closed without reading the reply
    for (int i = 0; i < 200 && devices_.capturing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(devices_.capturing()) << "the capture of the client that went away still waits";
    uint8_t serial[8];
    EXPECT_EQ(kv::ForwardGetDeviceSerial(0, serial), 0);
}

TEST_F(CaptureServiceServer, MalformedMessagesAreAnsweredWithBadRequest) {
    for (const size_t length : {size_t{10}, size_t{kv::kServiceMessageBytes + 1}}) {
        SCOPED_TRACE(length);
        auto reply = std::make_unique<kv::ServiceMessage>();
        try {
            kv::CNamedPipe pipe;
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
    server_->stop();
    EXPECT_EQ(capture.get(), KV_ERR_CANCELLED);
    EXPECT_EQ(serving_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(logText().find("cancelling the capture on index 1"), std::string::npos);
    uint8_t version[20];
    EXPECT_EQ(kv::ForwardGetDeviceVersion(0, version), kv::kServiceUnreachable);
}

TEST_F(CaptureServiceServer, SecondServiceOnTheSamePipeIsRefused) {
    kvservice::RequestLog log(logFile_);
    kvservice::ServiceServer second(devices_, log, kvservice::ServerOptions{});
    std::string error;
    EXPECT_FALSE(second.listen(error));
    EXPECT_NE(error.find("another capture service"), std::string::npos) << error;
}

}  // namespace
