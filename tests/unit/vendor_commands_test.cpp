// The vendor command channel: the bytes of every exchange, the retry rules of
// Write and Read, the replies a command accepts, and the version, serial and
// logo exports.
#include "device/direct_route.h"
#include "device/vendor_commands.h"
#include "kvoptical.h"
#include "platform/scsi_pass_through.h"
#include "support/simulated_sensors.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

using kv::sim::Exchange;
using kv::sim::FrameFault;
using kv::sim::ReplyFault;
using Bytes = std::vector<uint8_t>;

// Each test starts with one simulated sensor opened as index 0 and its log cleared, so the
// exchanges from opening are not counted. TearDown closes the sensor before the base class ends
// the simulation.
class VendorCommands : public kvtest::SimulatedSensorTest {
protected:
    void SetUp() override {
        SimulatedSensorTest::SetUp();
        sensor = addSensor();
        ASSERT_EQ(context.openSensor(0), 0);
        sensor->clearExchanges();
    }
    void TearDown() override {
        context.closeSensor(0);
        SimulatedSensorTest::TearDown();
    }

    // Only the first cdbLength bytes of the recorded CDB are meaningful.
    static Bytes cdbOf(const Exchange& exchange) {
        return Bytes(exchange.cdb.begin(), exchange.cdb.begin() + exchange.cdbLength);
    }

    kv::DeviceContext context;
    std::shared_ptr<kv::sim::SimulatedSensor> sensor;
};

TEST_F(VendorCommands, SetOutputPacketAndBlocks) {
    EXPECT_EQ(kv::SetOutput(context, 0, 2, 1), 0);
    const auto exchanges = sensor->exchanges();
    // A command is a write of its packet followed by a read of the reply.
    ASSERT_EQ(exchanges.size(), 2u);

    const Exchange& out = exchanges[0];
    EXPECT_EQ(out.controlCode, 0x4D014u);
    EXPECT_EQ(out.dataIn, 0);
    // Byte 0 is the operation (0x71 writes a packet), and bytes 7 and 8 hold the transfer length
    // low byte first: 8.
    EXPECT_EQ(cdbOf(out), (Bytes{0x71, 0, 0, 0, 0, 0, 0, 0x08, 0x00, 0x00}));
    EXPECT_EQ(out.dataOut, (Bytes{0x08, 0x00, 0x04, 0x00, 0x02, 0x00, 0x01, 0x00}));

    const Exchange& in = exchanges[1];
    EXPECT_EQ(in.dataIn, 1);
    // 0x72 fetches the reply, 6 bytes for a command with no payload; output(2) confirms the sensor
    // applied the packet.
    EXPECT_EQ(cdbOf(in), (Bytes{0x72, 0, 0, 0, 0, 0, 0, 0x06, 0x00, 0x00}));
    EXPECT_EQ(sensor->output(2), 1);
}

TEST_F(VendorCommands, DirectExchangeHasExactlyTheNamedBytes) {
    uint8_t version[20];
    ASSERT_EQ(kv::GetVersion(context, 0, version), 0);
    for (const Exchange& exchange : sensor->exchanges()) {
        // Both buffers are exactly one DirectExchange; the 80-byte size is checked only on 32-bit
        // builds.
        ASSERT_EQ(exchange.inputLength, sizeof(kv::platform::DirectExchange));
        ASSERT_EQ(exchange.outputLength, sizeof(kv::platform::DirectExchange));
        if (sizeof(void*) == 4) {
            EXPECT_EQ(exchange.inputLength, 80u);
        }
        kv::platform::DirectExchange sent;
        std::memcpy(&sent, exchange.buffer.data(), sizeof sent);
        kv::platform::DirectExchange expected;
        std::memset(&expected, 0, sizeof expected);
        expected.header.Length = sizeof(kv::platform::ScsiPassThroughDirect);
        expected.header.TargetId = 1;
        expected.header.CdbLength = 10;
        expected.header.DataIn = exchange.dataIn;
        expected.header.DataTransferLength = exchange.transferLength;
        expected.header.TimeOutValue = 20;
        // DataBuffer is a pointer that varies per exchange, so it is copied from what was sent and
        // only required to be non-null.
        expected.header.DataBuffer = sent.header.DataBuffer;
        expected.header.SenseInfoOffset = offsetof(kv::platform::DirectExchange, sense);
        std::memcpy(expected.header.Cdb, exchange.cdb.data(), 10);
        EXPECT_NE(sent.header.DataBuffer, nullptr);
        // The whole struct is compared, so padding and every unnamed byte must be zero.
        EXPECT_EQ(std::memcmp(&sent, &expected, sizeof sent), 0);
    }
}

TEST_F(VendorCommands, RepliesAndFramesAreAskedForWithTheirExactLengths) {
    uint8_t version[20];
    std::vector<uint8_t> block(8192);
    std::vector<uint8_t> frame(77824);
    ASSERT_EQ(kv::GetVersion(context, 0, version), 0);
    ASSERT_EQ(kv::ReadInfoBlock(context, 0, block.data()), 0);
    ASSERT_EQ(kv::SetOutput(context, 0, 1, 0), 0);
    ASSERT_EQ(kv::readImage(context, 0, frame.data()), 0);
    std::vector<Bytes> reads;
    for (const Exchange& exchange : sensor->exchanges())
        if (exchange.dataIn) reads.push_back(cdbOf(exchange));
    // Four commands give four data-in exchanges: three reply fetches and one frame read.
    ASSERT_EQ(reads.size(), 4u);
    // A reply length is payload plus 6: 26 = 20 + 6 for the version, 8198 = 0x2006 for the block,
    // 6 for SetOutput. The frame read 0x70 asks for 58368 = 0xE400 = 256 x 228 bytes.
    EXPECT_EQ(reads[0], (Bytes{0x72, 0, 0, 0, 0, 0, 0, 26, 0, 0}));
    EXPECT_EQ(reads[1], (Bytes{0x72, 0, 0, 0, 0, 0, 0, 0x06, 0x20, 0}));  // 8198
    EXPECT_EQ(reads[2], (Bytes{0x72, 0, 0, 0, 0, 0, 0, 6, 0, 0}));
    EXPECT_EQ(reads[3], (Bytes{0x70, 0, 0, 0, 0, 0, 0, 0x00, 0xE4, 0}));  // 58368
    const auto exchanges = sensor->exchanges();
    // Request packets of GetVersion and ReadInfoBlock, the first and third exchanges.
    EXPECT_EQ(exchanges[0].dataOut, (Bytes{0x07, 0, 0, 0}));
    EXPECT_EQ(exchanges[2].dataOut, (Bytes{0x0B, 0, 0, 0}));
}

TEST_F(VendorCommands, WriteRetriesOnlyTheDataError) {
    const uint8_t packet[4] = {7, 0, 0, 0};
    struct Case {
        uint32_t failures;
        uint32_t error;
        int32_t result;
        size_t attempts;
    };
    // Error 23 is retried for up to 100 attempts in all; any other error returns -2 after the
    // first attempt.
    const Case cases[] = {
        {0, 0, 0, 1},
        {99, 23, 0, 100},       // the hundredth attempt goes through
        {100, 23, -3, 100},     // a hundred data errors
        {kv::sim::kAlways, 23, -3, 100},
        {1, 1117, -2, 1},       // any other error at once
        {1, 5, -2, 1},
    };
    for (const Case& c : cases) {
        sensor->clearExchanges();
        sensor->failWrites(c.failures, c.error);
        const uint64_t start = machine().now();
        EXPECT_EQ(context.transport.Write(context.handles[0], 0x71, packet, 4, 0), c.result) << c.failures;
        EXPECT_EQ(sensor->exchanges().size(), c.attempts) << c.failures;
        EXPECT_EQ(machine().now() - start, 2 * c.attempts) << "a millisecond before and after each attempt";
        sensor->clearFaults();
    }
    // A zero length is refused with -1.
    EXPECT_EQ(context.transport.Write(context.handles[0], 0x71, packet, 0, 0), -1);
}

TEST_F(VendorCommands, ReadTriesUntilItsWindowHasPassed) {
    std::vector<uint8_t> frame(131072);
    uint32_t length = 58368;
    sensor->failFrames(3, FrameFault::ShortFrame);  // fewer than 2 bytes count as failures
    EXPECT_EQ(context.transport.Read(context.handles[0], 0x70, frame.data(), &length, 20), 0);
    EXPECT_EQ(length, 58368u);
    // Three short frames, then a good one: four exchanges and the full length reported.
    EXPECT_EQ(sensor->exchanges().size(), 4u);

    sensor->clearExchanges();
    sensor->failFrames(kv::sim::kAlways, FrameFault::NoFrame);
    const uint64_t start = machine().now();
    length = 58368;
    EXPECT_EQ(context.transport.Read(context.handles[0], 0x70, frame.data(), &length, 20), -2);
    // A failed read reports length 0 as well as -2.
    EXPECT_EQ(length, 0u);
    // Attempts 2 ms apart while no more than 20 ms have passed: 0, 2, ... 20.
    EXPECT_EQ(sensor->exchanges().size(), 11u);
    EXPECT_EQ(machine().now() - start, 22u);

    // Any operation but 0x70 fetches a reply packet.
    sensor->clearFaults();
    sensor->clearExchanges();
    length = 6;
    EXPECT_EQ(context.transport.Read(context.handles[0], 0x33, frame.data(), &length, 10), -2);  // nothing pending
    // Operation 0x33 is sent as a 0x72 reply fetch.
    EXPECT_EQ(sensor->exchanges()[0].cdb[0], 0x72);
}

TEST_F(VendorCommands, ReplyChecks) {
    struct Case {
        ReplyFault fault;
        int32_t result;
    };
    // Each case also requires the caller's buffer to keep its 0xEE fill.
    const Case cases[] = {
        {ReplyFault::NoReply, -2},
        {ReplyFault::ShortReply, -2},
        {ReplyFault::OtherCommand, -3},
        {ReplyFault::FailureStatus, -4},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 20> version;
        version.fill(0xEE);
        sensor->failReplies(kv::sim::kAlways, c.fault);
        EXPECT_EQ(kv::GetVersion(context, 0, version.data()), c.result) << static_cast<int>(c.fault);
        for (uint8_t byte : version) EXPECT_EQ(byte, 0xEE);
    }
    sensor->clearFaults();
    // A write that fails at once makes the command return -1, not Write's own -2.
    sensor->failWrites(1, 1117);
    uint8_t version[20];
    EXPECT_EQ(kv::GetVersion(context, 0, version), -1);
}

TEST_F(VendorCommands, ReadImageResamplesTheRawFrame) {
    // Every pixel of source row r has the value r.
    std::vector<uint8_t> raw(58368);
    for (int r = 0; r < 228; ++r) std::memset(&raw[static_cast<size_t>(r) * 256], r, 256);
    sensor->setTimeline(kv::sim::FingerTimeline().rawFrame(raw));
    std::vector<uint8_t> frame(77824, 0xEE);
    ASSERT_EQ(kv::readImage(context, 0, frame.data()), 0);
    // 228 source rows become 304 output rows of 256 bytes (77824). The checks tie output rows 0,
    // 1, 2 and 4 to source rows 0, 0, 1 and 3, and the last output row to 227, all read at column
    // 17.
    const auto row = [&](int r) { return frame[static_cast<size_t>(r) * 256 + 17]; };
    EXPECT_EQ(row(0), 0);
    EXPECT_EQ(row(1), 0);
    EXPECT_EQ(row(2), 1);
    EXPECT_EQ(row(4), 3);
    EXPECT_EQ(row(303), 227);

    sensor->failFrames(kv::sim::kAlways, FrameFault::NoFrame);
    std::vector<uint8_t> untouched(77824, 0xEE);
    // A frame that never arrives gives -1 and leaves every output byte as it was.
    EXPECT_EQ(kv::readImage(context, 0, untouched.data()), -1);
    EXPECT_EQ(untouched, std::vector<uint8_t>(77824, 0xEE));
}

// No SetUp opens anything; the exports open and close the sensor themselves.
class DeviceInfoExports : public kvtest::SimulatedSensorTest {};

TEST_F(DeviceInfoExports, VersionSerialAndLogo) {
    auto sensor = addSensor();
    std::array<uint8_t, 20> version;
    for (size_t i = 0; i < version.size(); ++i) version[i] = static_cast<uint8_t>(0xA0 + i);
    sensor->setVersion(version);
    sensor->setLogo({'L', 'O', 'G', 'O', '-', 'O', 'F', '-', 'T', 'H', 'E', '-', 'S', 'E', 'N', 'S', 'O', 'R', '-',
                     '2', '4', 'B', 'Y', 'T'});
    sensor->setSerial({'S', 'E', 'R', 'I', 'A', 'L', '0', '8'});

    unsigned char buffer[40];
    std::memset(buffer, 0xEE, sizeof buffer);
    // Version is 20 bytes, serial 8 and logo 24; the 0xEE byte after each shows nothing more was
    // written.
    ASSERT_EQ(kvGetDeviceVersion(0, buffer), 0);
    EXPECT_EQ(std::memcmp(buffer, version.data(), 20), 0);
    EXPECT_EQ(buffer[20], 0xEE);

    std::memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(kvGetDeviceSerial(0, buffer), 0);
    EXPECT_EQ(std::memcmp(buffer, "SERIAL08", 8), 0);
    EXPECT_EQ(buffer[8], 0xEE);

    std::memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(kvGetDeviceLogo(0, buffer), 0);
    EXPECT_EQ(std::memcmp(buffer, "LOGO-OF-THE-SENSOR-24BYT", 24), 0);
    EXPECT_EQ(buffer[24], 0xEE);
    // The exports leave no handle open.
    EXPECT_EQ(machine().openHandles(), 0u);
}

TEST_F(DeviceInfoExports, FailuresLeaveTheBufferAlone) {
    unsigned char buffer[24];
    std::memset(buffer, 0xEE, sizeof buffer);
    addSensor();
    // Indexes 16, -1 and 1000 are refused with KV_ERR_DEVICE before anything is opened.
    for (int index : {16, -1, 1000}) {
        EXPECT_EQ(kvGetDeviceSerial(index, buffer), KV_ERR_DEVICE);
        EXPECT_EQ(kvGetDeviceVersion(index, buffer), KV_ERR_DEVICE);
        EXPECT_EQ(kvGetDeviceLogo(index, buffer), KV_ERR_DEVICE);
    }
    EXPECT_EQ(machine().opens(), 0u);  // no enumeration for a bad index

    // A failing direct route asks the capture service, which is not there.
    EXPECT_EQ(kvGetDeviceSerial(1, buffer), KV_ERR_SERVICE_UNREACHABLE);  // no sensor at index 1
    // The direct route on its own gives KV_ERR_DEVICE. Here, and for the failure status below, the
    // export then turns to the service and reports it unreachable.
    EXPECT_EQ(kv::direct::getDeviceSerial(1, buffer), KV_ERR_DEVICE);
    machine().sensorAt(0)->failReplies(kv::sim::kAlways, ReplyFault::FailureStatus);
    EXPECT_EQ(kv::direct::getDeviceLogo(0, buffer), -4);
    EXPECT_EQ(kvGetDeviceLogo(0, buffer), KV_ERR_SERVICE_UNREACHABLE);
    machine().sensorAt(0)->failReplies(kv::sim::kAlways, ReplyFault::NoReply);
    EXPECT_EQ(kv::direct::getDeviceVersion(0, buffer), -2);
    // After every failure the buffer still holds only 0xEE.
    for (unsigned char byte : buffer) EXPECT_EQ(byte, 0xEE);
    EXPECT_EQ(machine().openHandles(), 0u);
}

}  // namespace
