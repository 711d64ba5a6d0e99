// Any request to the capture service: the handler that turns one received
// message into one reply, over sensors that answer at once (index 0 to 15
// succeeds and fills exactly the bytes the sensor gives, any other index is
// refused). The reply is whole and consistent: a known result code, data only
// with success and of exactly the request's size, and the input (a heap copy
// of exactly its length) is never read past.
#include "fuzz_support.h"
#include "kvoptical.h"
#include "request_handler.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

class InstantSensors : public kvservice::DeviceAccess {
public:
    int32_t count(int32_t& sensors) override {
        sensors = 3;
        return 0;
    }
    int32_t capture(int32_t index, uint8_t* image, int32_t, int32_t) override {
        return fill(index, image, KV_IMAGE_BYTES);
    }
    int32_t cancel(int32_t index) override { return valid(index) ? 0 : KV_ERR_BAD_INDEX; }
    int32_t version(int32_t index, uint8_t* out) override { return fill(index, out, 20); }
    int32_t serial(int32_t index, uint8_t* out) override { return fill(index, out, 8); }
    int32_t logo(int32_t index, uint8_t* out) override { return fill(index, out, 24); }

private:
    static bool valid(int32_t index) { return index >= 0 && index < 16; }
    static int32_t fill(int32_t index, uint8_t* out, size_t bytes) {
        if (!valid(index)) return KV_ERR_BAD_INDEX;
        std::memset(out, 0x5A, bytes);
        return 0;
    }
};

uint32_t expectedDataLength(uint32_t command) {
    switch (command) {
        case kv::kServiceGetImage: return KV_IMAGE_BYTES;
        case kv::kServiceGetDeviceVersion: return 20;
        case kv::kServiceGetDeviceSerial: return 8;
        case kv::kServiceGetDeviceLogo: return 24;
        default: return 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The fuzzer's inputs are mostly short; a whole message is the input
    // laid over a zero message when the first byte asks for it.
    std::vector<uint8_t> request(data, data + size);
    if (size > 0 && (data[0] & 1) && size < kv::kServiceMessageBytes) {
        request.assign(kv::kServiceMessageBytes, 0);
        std::copy(data + 1, data + size, request.begin());
    }
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[request.size() + (request.empty() ? 1 : 0)]);
    std::copy(request.begin(), request.end(), exact.get());

    InstantSensors sensors;
    auto reply = std::make_unique<kv::ServiceMessage>();
    std::memset(reply.get(), 0xEE, sizeof *reply);
    const kvservice::HandledRequest handled = kvservice::answerRequest(exact.get(), request.size(), *reply, sensors);

    FUZZ_CHECK(handled.status == reply->status);
    FUZZ_CHECK(reply->status == 0 || reply->status == KV_ERR_BAD_INDEX || reply->status == KV_ERR_SERVICE_BAD_REQUEST);
    if (request.size() != kv::kServiceMessageBytes) FUZZ_CHECK(reply->status == KV_ERR_SERVICE_BAD_REQUEST);
    if (reply->status == 0) {
        FUZZ_CHECK(reply->dataLength == expectedDataLength(reply->command));
        FUZZ_CHECK(std::all_of(reply->data, reply->data + reply->dataLength, [](uint8_t b) { return b == 0x5A; }));
        if (reply->command == kv::kServiceGetDeviceNum) FUZZ_CHECK(reply->deviceCount == 3);
    } else {
        FUZZ_CHECK(reply->dataLength == 0);
        FUZZ_CHECK(std::all_of(reply->data, reply->data + kv::kServiceDataBytes, [](uint8_t b) { return b == 0; }));
    }
    // Nothing of the reply is left from before: what the reply does not fill is zero.
    FUZZ_CHECK(std::all_of(reply->data + reply->dataLength, reply->data + kv::kServiceDataBytes,
                           [](uint8_t b) { return b == 0; }));
    FUZZ_CHECK(std::all_of(reply->reserved2, reply->reserved2 + sizeof reply->reserved2, [](uint8_t b) { return b == 0; }));
    return 0;
}
