// The turn of each device export to the capture service when its direct
// route does not succeed, against a fake service in this process.
#include "api/module_settings.h"
#include "kvoptical.h"
#include "service/service_message.h"
#include "support/fake_service.h"
#include "support/simulated_sensors.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Bytes = std::vector<uint8_t>;

// A no-op display callback; the tests check whether an export clears it from the module settings.
void KV_STDCALL ignoreMessage(const char*) {}

// A pattern that shows whether and how the buffer was turned.
Bytes pattern(uint8_t seed) {
    // The value rises by one every 256 bytes and cycles with period 7 inside each, so a reversed
    // buffer cannot equal the original.
    Bytes image(KV_IMAGE_BYTES);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i / 256 + i % 7 + seed);
    return image;
}

// Reversing all the bytes turns the image half round: rows and columns are both reversed.
Bytes turned(const Bytes& image) { return Bytes(image.rbegin(), image.rend()); }

// Copies at most sizeof(ServiceMessage) leading bytes into a zeroed message; fields past the end
// of a short request read as zero.
kv::ServiceMessage parsed(const Bytes& request) {
    kv::ServiceMessage message{};
    std::memcpy(&message, request.data(), std::min(request.size(), sizeof message));
    return message;
}

// The service answers every request with status and data.
kvtest::FakeService::Answer answering(int32_t status, const Bytes& data, int32_t deviceCount = 0) {
    // Status and data are captured by value, and the request itself is ignored, so every request
    // gets the same reply.
    return [=](const Bytes&) {
        return kvtest::serviceReply(status, static_cast<uint32_t>(data.size()), data, deviceCount);
    };
}

class DeviceExportFallback : public kvtest::SimulatedSensorTest {};

TEST_F(DeviceExportFallback, ImageFromTheServiceIsTurnedDrawnAndTheCallbackLetGo) {
    const Bytes sent = pattern(3);
    // No local sensor exists, so the image export turns to this service, which answers with
    // success and the sent pattern.
    kvtest::FakeService service(kv::kServicePipeName, answering(0, sent));
    [[maybe_unused]] int window = 0;
#ifndef _WIN32
    // The window handle is the address of a local int; the drawings are recorded against it and
    // compared below.
    kvSetImageWnd(&window);  // drawings are recorded here, not shown
#endif
    kvSetDisplayFunc(&ignoreMessage);
    Bytes image = pattern(9);
    // Index, timeout and wait-for-removal flag are passed on unchanged in the request checked
    // below.
    EXPECT_EQ(kvGetImage(2, image.data(), 2500, 1), 0);
    // The caller gets the service's bytes in reverse order, not as sent.
    EXPECT_EQ(image, turned(sent));
    // After the service route the display callback is cleared.
    EXPECT_EQ(kv::moduleSettings().displayFunc.load(), nullptr);

    ASSERT_EQ(service.requests().size(), 1u);
    const kv::ServiceMessage request = parsed(service.requests()[0]);
    EXPECT_EQ(request.command, kv::kServiceGetImage);
    EXPECT_EQ(request.deviceIndex, 2);
    // 77824 is 256 x 304, the 304 rows of 256 bytes compared in the drawing below.
    EXPECT_EQ(request.dataLength, 77824u);
    EXPECT_EQ(request.timeout, 2500);
    EXPECT_EQ(request.waitRemoval, 1);

#ifndef _WIN32
    // The window shows the buffer exactly as the caller has it (row 0 at the
    // top of the bottom-up bitmap).
    const auto drawings = machine().drawings();
    ASSERT_EQ(drawings.size(), 1u);
    EXPECT_EQ(drawings[0].window, &window);
    // Row r of the bitmap bits matches row 303 - r of the caller's buffer, because the bitmap is
    // stored bottom-up.
    for (size_t row = 0; row < 304; ++row)
        ASSERT_EQ(std::memcmp(&drawings[0].bits[row * 256], &image[(303 - row) * 256], 256), 0) << row;
#endif
}

TEST_F(DeviceExportFallback, ServiceFailureLeavesTheBufferAsItWasAndStillDraws) {
    // The service fails with a timeout but still sends data, which must not reach the caller.
    kvtest::FakeService service(kv::kServicePipeName, answering(KV_ERR_TIMEOUT, pattern(1)));
    [[maybe_unused]] int window = 0;
#ifndef _WIN32
    kvSetImageWnd(&window);
#endif
    kvSetDisplayFunc(&ignoreMessage);
    Bytes image = pattern(5);
    EXPECT_EQ(kvGetImage(0, image.data(), 0, 0), KV_ERR_TIMEOUT);
    EXPECT_EQ(image, pattern(5));  // turned on each route
    EXPECT_EQ(kv::moduleSettings().displayFunc.load(), nullptr);
#ifndef _WIN32
    // One drawing is made even though the capture failed.
    EXPECT_EQ(machine().drawings().size(), 1u);
#endif
}

// No fake service runs here; the display callback staying set shows these calls ended without
// taking the service route.
TEST_F(DeviceExportFallback, CaptureResultsOtherThanNoSensorDoNotAskTheService) {
    kvSetDisplayFunc(&ignoreMessage);
    Bytes image = pattern(0);
    // Index 16 and index -1 are both refused as bad indexes.
    EXPECT_EQ(kvGetImage(16, image.data(), 0, 0), KV_ERR_BAD_INDEX);
    EXPECT_EQ(kvGetImage(-1, image.data(), 0, 0), KV_ERR_BAD_INDEX);
    addSensor();
    EXPECT_EQ(kvGetImage(0, image.data(), 200, 0), KV_ERR_TIMEOUT);  // bare glass on the sensor
    EXPECT_EQ(kv::moduleSettings().displayFunc.load(), &ignoreMessage);
}

TEST_F(DeviceExportFallback, CancelAlwaysAsksTheServiceButNotForABadIndex) {
    // One connection: the bad indexes would have taken it first.
    kvtest::FakeService service(kv::kServicePipeName, answering(KV_ERR_BUSY, {}));
    kvCancelGetImage(16);
    kvCancelGetImage(-1);
    kvCancelGetImage(4);  // no capture runs anywhere
    ASSERT_EQ(service.requests().size(), 1u);
    const kv::ServiceMessage request = parsed(service.requests()[0]);
    EXPECT_EQ(request.command, kv::kServiceCancelGetImage);
    EXPECT_EQ(request.deviceIndex, 4);
}

TEST_F(DeviceExportFallback, CountComesFromTheServiceOnlyWithoutSensorsHere) {
    {
        // With no local sensor, the count comes from the service's device count of 3.
        kvtest::FakeService service(kv::kServicePipeName, answering(0, {}, 3));
        int count = -7;
        EXPECT_EQ(kvGetDeviceNum(&count), 0);
        EXPECT_EQ(count, 3);
        // The count request carries device index 0.
        EXPECT_EQ(parsed(service.requests().at(0)).deviceIndex, 0);
    }
    {
        // A failing service status is returned as it is, and the count is left untouched.
        kvtest::FakeService service(kv::kServicePipeName, answering(KV_ERR_DEVICE, {}, 3));
        int count = -7;
        EXPECT_EQ(kvGetDeviceNum(&count), KV_ERR_DEVICE);
        EXPECT_EQ(count, -7);
    }
    addSensor();
    int count = -7;
    // One local sensor is found, so the result is 1 and not the service's count.
    EXPECT_EQ(kvGetDeviceNum(&count), 0);  // found here: no service is asked (none runs)
    EXPECT_EQ(count, 1);
}

TEST_F(DeviceExportFallback, InformationComesFromTheServiceWhenTheSensorCannotGiveIt) {
    using InfoExport = int(KV_STDCALL*)(int, unsigned char*);
    // Each export is paired with its service command and the number of bytes it writes.
    const struct {
        InfoExport function;
        uint32_t command;
        size_t length;
    } exports[] = {{kvGetDeviceVersion, kv::kServiceGetDeviceVersion, 20},
                   {kvGetDeviceSerial, kv::kServiceGetDeviceSerial, 8},
                   {kvGetDeviceLogo, kv::kServiceGetDeviceLogo, 24}};
    for (const auto& info : exports) {
        SCOPED_TRACE(info.command);
        const Bytes data = Bytes(info.length, 0x41);
        // One connection: index 16 is refused without asking.
        kvtest::FakeService service(kv::kServicePipeName, answering(0, data));
        // The 0xEE fill shows that exactly length bytes are written and the byte after them is
        // left alone.
        Bytes buffer(32, 0xEE);
        // Index 16 fails with KV_ERR_DEVICE and sends no request; only index 7 reaches the
        // service.
        EXPECT_EQ(info.function(16, buffer.data()), KV_ERR_DEVICE);
        EXPECT_EQ(info.function(7, buffer.data()), 0);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + info.length), data);
        EXPECT_EQ(buffer[info.length], 0xEE);
        ASSERT_EQ(service.requests().size(), 1u);
        EXPECT_EQ(parsed(service.requests()[0]).command, info.command);
        EXPECT_EQ(parsed(service.requests()[0]).deviceIndex, 7);
    }
}

TEST_F(DeviceExportFallback, RecordCapturesThroughTheServiceRoute) {
    const Bytes sent = pattern(2);
    kvtest::FakeService service(kv::kServicePipeName, answering(0, sent));
    Bytes record(KV_ISO_RECORD_BYTES, 0xEE);
    EXPECT_EQ(kvGetISOImage(0, record.data(), 0, 0), 0);
    // Four bytes are compared, so the terminating null after "FIR" is checked too.
    EXPECT_EQ(std::memcmp(record.data(), "FIR", 4), 0);
    // The image sits at byte 46 of the record, turned like a plain image capture.
    EXPECT_EQ(Bytes(record.begin() + 46, record.begin() + 46 + KV_IMAGE_BYTES), turned(sent));
}

}  // namespace
