// The six forwarded requests against a fake capture service: the bytes each
// request sends, what each takes from the reply, and what a failure leaves.
#include "service/forwarded_requests.h"
#include "service/service_channel.h"
#include "service/service_message.h"
#include "support/fake_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using Bytes = std::vector<uint8_t>;

// One request: how to send it, and the room it has for data (0 for none).
struct Request {
    const char* name;
    uint32_t command;
    uint32_t room;
    // Calls the forwarded function with the test's buffer as its output. The cancel request
    // ignores the buffer.
    std::function<int32_t(uint8_t* output)> send;
};

const std::vector<Request>& allRequests() {
    // Built once. Every request except the count uses device index 5. The image request also
    // passes its room, a timeout of 3000 and 1 for waiting for removal.
    static const std::vector<Request> requests = {
        {"count", kv::kServiceGetDeviceNum, 0,
         [](uint8_t* out) { return kv::ForwardGetDeviceNum(reinterpret_cast<int32_t*>(out)); }},
        {"image", kv::kServiceGetImage, kv::kForwardedImageBytes,
         [](uint8_t* out) { return kv::ForwardGetImage(5, out, kv::kForwardedImageBytes, 3000, 1); }},
        {"cancel", kv::kServiceCancelGetImage, 0, [](uint8_t*) { return kv::ForwardCancelGetImage(5); }},
        {"version", kv::kServiceGetDeviceVersion, kv::kForwardedVersionBytes,
         [](uint8_t* out) { return kv::ForwardGetDeviceVersion(5, out); }},
        {"serial", kv::kServiceGetDeviceSerial, kv::kForwardedSerialBytes,
         [](uint8_t* out) { return kv::ForwardGetDeviceSerial(5, out); }},
        {"logo", kv::kServiceGetDeviceLogo, kv::kForwardedLogoBytes,
         [](uint8_t* out) { return kv::ForwardGetDeviceLogo(5, out); }},
    };
    return requests;
}

// The caller's buffer, larger than any room, with a pattern to see what changed.
Bytes untouchedOutput() {
    Bytes output(kv::kServiceMessageBytes);
    // The pattern repeats only every 31 bytes, so copied data and any stray write both show.
    for (size_t i = 0; i < output.size(); ++i) output[i] = static_cast<uint8_t>(0xA0 + i % 31);
    return output;
}

Bytes payload(size_t length) {
    Bytes data(length);
    // Byte i is the low byte of i * 13 + 1.
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
    return data;
}

class ForwardedRequests : public ::testing::Test {
protected:
    // Constructed before, and destroyed after, each test of the fixture.
    kvtest::ServiceEndpointSandbox sandbox;
};

TEST_F(ForwardedRequests, EachRequestSendsItsFieldsAndZerosElsewhere) {
    for (const Request& request : allRequests()) {
        SCOPED_TRACE(request.name);
        // The reply is status 0 with no data. Each request must send exactly one message of
        // kServiceMessageBytes, equal byte for byte to a value-initialized ServiceMessage with
        // only that request's fields set.
        kvtest::FakeService service(kv::kServicePipeName, [](const Bytes&) { return kvtest::serviceReply(0, 0); });
        Bytes output = untouchedOutput();
        EXPECT_EQ(request.send(output.data()), 0);
        ASSERT_EQ(service.requests().size(), 1u);
        const Bytes sent = service.requests()[0];
        ASSERT_EQ(sent.size(), kv::kServiceMessageBytes);

        kv::ServiceMessage expected{};
        expected.command = request.command;
        // The count request names no device, so its device index stays 0.
        if (request.command != kv::kServiceGetDeviceNum) expected.deviceIndex = 5;
        // Only the image request carries a data length, a timeout and the wait flag.
        if (request.command == kv::kServiceGetImage) {
            expected.dataLength = 77824;
            expected.timeout = 3000;
            expected.waitRemoval = 1;
        }
        EXPECT_EQ(std::memcmp(sent.data(), &expected, sizeof expected), 0);
    }
}

TEST_F(ForwardedRequests, SuccessCopiesTheAnnouncedDataOnly) {
    for (const Request& request : allRequests()) {
        if (request.room == 0) continue;
        SCOPED_TRACE(request.name);
        // The reply announces 3 bytes less than the room but carries 40 bytes more than it
        // announces. Only the announced bytes reach the front of the output; the rest keeps its
        // pattern.
        const uint32_t length = request.room - 3;
        kvtest::FakeService service(kv::kServicePipeName,
                                    [&](const Bytes&) { return kvtest::serviceReply(0, length, payload(length + 40)); });
        Bytes output = untouchedOutput();
        Bytes expected = output;
        const Bytes data = payload(length);
        std::copy(data.begin(), data.end(), expected.begin());
        EXPECT_EQ(request.send(output.data()), 0);
        EXPECT_EQ(output, expected);
    }
}

TEST_F(ForwardedRequests, OversizedDataLengthCopiesExactlyTheRoom) {
    // One length past the message's data part, the largest 32-bit value, and one with only the top
    // bit set. Each request copies exactly its room and still reports 0.
    for (const uint32_t announced : {kv::kServiceDataBytes + 1, 0xFFFFFFFFu, 0x80000000u}) {
        for (const Request& request : allRequests()) {
            if (request.room == 0) continue;
            SCOPED_TRACE(std::string(request.name) + " announcing " + std::to_string(announced));
            kvtest::FakeService service(kv::kServicePipeName, [&](const Bytes&) {
                return kvtest::serviceReply(0, announced, payload(kv::kServiceDataBytes));
            });
            Bytes output = untouchedOutput();
            Bytes expected = output;
            const Bytes data = payload(request.room);
            std::copy(data.begin(), data.end(), expected.begin());
            EXPECT_EQ(request.send(output.data()), 0);
            EXPECT_EQ(output, expected);
        }
    }
}

TEST_F(ForwardedRequests, ImageReplyWithoutDataLeavesTheBuffer) {
    // An image reply of status 0 and length 0 copies nothing.
    kvtest::FakeService service(kv::kServicePipeName, [](const Bytes&) { return kvtest::serviceReply(0, 0); });
    Bytes output = untouchedOutput();
    const Bytes before = output;
    EXPECT_EQ(kv::ForwardGetImage(0, output.data(), kv::kForwardedImageBytes, 0, 0), 0);
    EXPECT_EQ(output, before);
}

TEST_F(ForwardedRequests, NonzeroStatusIsPassedThroughWithNothingCopied) {
    for (const Request& request : allRequests()) {
        SCOPED_TRACE(request.name);
        kvtest::FakeService service(kv::kServicePipeName, [](const Bytes&) {
            // The reply has status -3, 64 bytes of data and a count of 9. That status comes back,
            // and the output, the count included, stays as it was.
            return kvtest::serviceReply(-3, 64, payload(64), 9);
        });
        Bytes output = untouchedOutput();
        const Bytes before = output;
        EXPECT_EQ(request.send(output.data()), -3);
        EXPECT_EQ(output, before);
    }
}

TEST_F(ForwardedRequests, DeviceCountIsWrittenOnSuccessOnly) {
    // The count comes from the reply's last field, here 3, and replaces the caller's -7.
    kvtest::FakeService service(kv::kServicePipeName, [](const Bytes&) { return kvtest::serviceReply(0, 0, {}, 3); });
    int32_t count = -7;
    EXPECT_EQ(kv::ForwardGetDeviceNum(&count), 0);
    EXPECT_EQ(count, 3);
}

TEST_F(ForwardedRequests, WithoutServiceEveryRequestGivesMinus12AndLeavesItsOutput) {
    for (const Request& request : allRequests()) {
        SCOPED_TRACE(request.name);
        Bytes output = untouchedOutput();
        const Bytes before = output;
        // No fake service is running, so each call gives kServiceUnreachable.
        EXPECT_EQ(request.send(output.data()), kv::kServiceUnreachable);
        EXPECT_EQ(output, before);
    }
}

}  // namespace
