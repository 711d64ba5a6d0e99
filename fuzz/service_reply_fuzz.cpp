// Any reply of the capture service, up to a whole message, to each of the
// six forwarded requests: a service of the test's own on a socket in a
// private directory answers every request with the input. Each request ends
// with 0, -12, -13 or the reply's status; the caller's output (a heap buffer
// of exactly its documented size) is left untouched unless the result is 0,
// and never receives more than its room.
#include "fuzz_support.h"
#include "service/forwarded_requests.h"
#include "service/service_channel.h"
#include "service/service_message.h"
#include "support/fake_service.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr uint8_t kUntouched = 0xA5;

// The status the request ends with when the channel works: a reply replaces
// the request's bytes as far as it goes, so a short one may leave part or
// all of the request's status (0) in place.
int32_t replyStatus(const uint8_t* data, size_t size) {
    uint8_t bytes[sizeof(int32_t)] = {};
    const size_t offset = offsetof(kv::ServiceMessage, status);
    for (size_t i = 0; i < sizeof bytes && offset + i < size; ++i) bytes[i] = data[offset + i];
    int32_t status;
    std::memcpy(&status, bytes, sizeof status);
    return status;
}

void checkResult(int32_t result, int32_t status) {
    FUZZ_CHECK(result == 0 || result == kv::kServiceUnreachable || result == kv::kServiceNoReply || result == status);
}

bool untouched(const std::vector<uint8_t>& buffer) {
    return std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == kUntouched; });
}

template <typename Forward>
void checkDataRequest(Forward forward, uint32_t room, int32_t status) {
    std::vector<uint8_t> output(room, kUntouched);
    const int32_t result = forward(output.data());
    checkResult(result, status);
    if (result != 0) FUZZ_CHECK(untouched(output));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The sandbox points the service's socket directory at a directory of
    // this process's own for the whole run.
    static kvtest::ServiceEndpointSandbox sandbox;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kv::kServiceMessageBytes) return -1;
    const std::vector<uint8_t> reply(data, data + size);
    const int32_t status = replyStatus(data, size);
    kvtest::FakeService service(kv::kServicePipeName, [&](const std::vector<uint8_t>&) { return reply; }, 6);

    int32_t count = -7;
    const int32_t countResult = kv::ForwardGetDeviceNum(&count);
    checkResult(countResult, status);
    if (countResult != 0) FUZZ_CHECK(count == -7);

    checkDataRequest([](uint8_t* image) { return kv::ForwardGetImage(0, image, kv::kForwardedImageBytes, 100, 0); },
                     kv::kForwardedImageBytes, status);
    checkResult(kv::ForwardCancelGetImage(1), status);
    checkDataRequest([](uint8_t* out) { return kv::ForwardGetDeviceVersion(2, out); }, kv::kForwardedVersionBytes,
                     status);
    checkDataRequest([](uint8_t* out) { return kv::ForwardGetDeviceSerial(3, out); }, kv::kForwardedSerialBytes,
                     status);
    checkDataRequest([](uint8_t* out) { return kv::ForwardGetDeviceLogo(15, out); }, kv::kForwardedLogoBytes,
                     status);
    return 0;
}
