// The Linux device backend under the device code: the SCSI generic nodes it
// lists from sysfs, the SG_IO requests it builds for the INQUIRY and the
// vendor command blocks, and how every outcome the kernel reports becomes
// done, the data error or another failure, through a stand-in kernel.
#include "device/device_context.h"
#include "device/direct_route.h"
#include "device/pass_through_transport.h"
#include "device/vendor_commands.h"
#include "kvoptical.h"
#include "linux/fake_scsi_generic.h"
#include "platform/linux/scsi_generic_devices.h"
#include "platform/platform.h"
#include "platform/scsi_pass_through.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace sg = kv::platform::scsi_generic;
using kvtest::SgAnswer;
using Bytes = std::vector<uint8_t>;

class ScsiGenericBackend : public ::testing::Test {
protected:
    // Every backend call in the fixture's tests goes to this fake kernel and lists nodes from the
    // temporary sysfs folder.
    void SetUp() override {
        sg::useSystemCalls(&kernel);
        sg::useSysfsRoot(sysfs.root());
    }
    // Resetting both leaves later tests, such as ScsiGenericKernel, with the kernel itself; the
    // check catches a path that opened a node without closing it.
    void TearDown() override {
        sg::useSystemCalls(nullptr);
        sg::useSysfsRoot("");
        EXPECT_EQ(kernel.openDescriptors(), 0) << "a node was left open";
    }

    // Node sgN of a disk answering with identity; openErrno makes it refuse to open.
    kvtest::FakeNode& addDisk(int number, const std::string& identity, int openErrno = 0) {
        // The node appears twice: in sysfs with type 0, a disk, where the listing finds it, and in
        // kernel nodes under /dev/sgN, where open finds it.
        const std::string name = "sg" + std::to_string(number);
        sysfs.addNode(name);
        kvtest::FakeNode& node = kernel.nodes["/dev/" + name];
        node.inquiry = kvtest::inquiryData(identity);
        node.openErrno = openErrno;
        return node;
    }
    kvtest::FakeNode& addSensor(int number) { return addDisk(number, kvtest::kSensorIdentity); }

    std::vector<std::string> enumerate() {
        // The -99 start exposes a call that never writes count. The return must equal count, and a
        // negative count yields an empty list.
        int32_t count = -99;
        EXPECT_EQ(context.transport.Enumerate(kv::ExpectedInquiry, &count, context.devicePaths), count);
        return {context.devicePaths, context.devicePaths + std::max(count, 0)};
    }

    // The requests made since the last call.
    std::vector<kvtest::SgRequest> takeRequests() {
        // Swapping leaves kernel.requests empty, so the next call returns only later requests.
        std::vector<kvtest::SgRequest> taken;
        taken.swap(kernel.requests);
        return taken;
    }

    kvtest::FakeKernel kernel;
    kvtest::FakeSysfs sysfs;
    kv::DeviceContext context;
};

// A reply packet: status 0x3000, the echoed command, the payload.
Bytes reply(uint16_t command, const Bytes& payload, uint16_t status = 0x3000) {
    // Status and command are little-endian in bytes 0-1 and 4-5, and bytes 2-3 stay zero: reply(8,
    // {}) is the 6 bytes 00 30 00 00 08 00.
    Bytes packet(6 + payload.size(), 0);
    packet[0] = static_cast<uint8_t>(status);
    packet[1] = static_cast<uint8_t>(status >> 8);
    packet[4] = static_cast<uint8_t>(command);
    packet[5] = static_cast<uint8_t>(command >> 8);
    std::copy(payload.begin(), payload.end(), packet.begin() + 6);
    return packet;
}

// The exchange of one packet out with block 0x71, as the device code fills it.
kv::platform::DirectExchange packetOut(uint8_t* packet, uint32_t length) {
    kv::platform::DirectExchange exchange{};
    // Header length, a 10-byte block, direction out and a 20-second timeout, which
    // expectVendorRequest then expects as 20000 ms.
    exchange.header.Length = sizeof exchange.header;
    exchange.header.CdbLength = 10;
    exchange.header.DataIn = kv::platform::kScsiDataOut;
    exchange.header.DataTransferLength = length;
    exchange.header.TimeOutValue = 20;
    exchange.header.DataBuffer = packet;
    exchange.header.Cdb[0] = 0x71;
    return exchange;
}

bool send(kv::platform::DeviceHandle handle, kv::platform::DirectExchange& exchange) {
    // The same exchange is passed as input and output, each at its full size.
    return kv::platform::deviceIoControl(handle, kv::platform::kIoctlScsiPassThroughDirect, &exchange,
                                         sizeof exchange, sizeof exchange);
}

Bytes vendorBlock(uint8_t operation, uint32_t length) {
    // Ten bytes with the length little-endian in bytes 7 and 8: 8198 is 0x2006, giving 06 20, and
    // 58368 is 0xE400, giving 00 E4.
    return {operation, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), 0};
}

void expectVendorRequest(const kvtest::SgRequest& request, uint8_t operation, int direction, uint32_t length) {
    // The fields every vendor request shares, besides its operation, direction and length.
    EXPECT_EQ(request.header.interface_id, 'S');
    EXPECT_EQ(request.header.dxfer_direction, direction);
    EXPECT_EQ(request.header.cmd_len, 10);
    EXPECT_EQ(request.cdb, vendorBlock(operation, length));
    EXPECT_EQ(request.header.dxfer_len, length);
    EXPECT_EQ(request.header.timeout, 20000u);  // 20 seconds
    EXPECT_EQ(request.header.iovec_count, 0);
    EXPECT_EQ(request.header.flags, 0u);
    EXPECT_NE(request.header.sbp, nullptr);
    // Room for at least the 18 bytes of fixed-format sense data.
    EXPECT_GE(request.header.mx_sb_len, 18);
}

TEST_F(ScsiGenericBackend, ListsTheDiskNodesInNumberOrder) {
    // Before any node is added, the scsi_generic folder does not exist yet.
    EXPECT_TRUE(sg::listDiskDevices(sysfs.root()).empty()) << "no scsi_generic folder: no disks";
    for (const char* name : {"sg10", "sg2", "sg0"}) sysfs.addNode(name, 0);
    sysfs.addNode("sg1", 5);     // a CD-ROM drive
    sysfs.addNode("sg3", 0x0E);  // reduced block commands: a disk
    sysfs.addNode("sg4", 0x0D);  // an enclosure
    sysfs.addNode("sg5", 0x07);  // optical memory: a disk
    sysfs.addNode("sg6", 0x14);  // zoned: a disk
    sysfs.addNodeWithoutType("sg7");
    sysfs.addNode("sgx", 0);
    sysfs.addNode("sg", 0);
    sysfs.addNode("sg1x", 0);
    sysfs.addNode("sda", 0);
    // Kept are names made of sg followed only by digits whose type file holds 0, 7, 0x0E or 0x14,
    // sorted by number so sg10 comes last. Type 5, type 0x0D, a missing type file and names such
    // as sgx, sg1x or sda are dropped.
    const std::vector<std::string> expected = {"/dev/sg0", "/dev/sg2", "/dev/sg3", "/dev/sg5", "/dev/sg6", "/dev/sg10"};
    EXPECT_EQ(sg::listDiskDevices(sysfs.root()), expected);
}

TEST_F(ScsiGenericBackend, InquiryRequestOfTheIdentityCheck) {
    addSensor(0);
    EXPECT_EQ(enumerate(), std::vector<std::string>{"/dev/sg0"});
    // The identity check opens the node once: read-write, non-blocking and close-on-exec.
    ASSERT_EQ(kernel.openFlags.size(), 1u);
    EXPECT_EQ(kernel.openFlags[0], O_RDWR | O_NONBLOCK | O_CLOEXEC);
    const auto requests = takeRequests();
    ASSERT_EQ(requests.size(), 1u);
    const sg_io_hdr_t& header = requests[0].header;
    EXPECT_EQ(requests[0].path, "/dev/sg0");
    EXPECT_EQ(header.interface_id, 'S');
    EXPECT_EQ(header.dxfer_direction, SG_DXFER_FROM_DEV);
    // A 6-byte INQUIRY block whose allocation length 0x24 asks for the 36 bytes of standard data.
    EXPECT_EQ(requests[0].cdb, (Bytes{0x12, 0x00, 0x00, 0x00, 0x24, 0x00}));
    EXPECT_EQ(header.dxfer_len, 36u);
    EXPECT_EQ(header.timeout, 10000u);  // 10 seconds
    EXPECT_EQ(header.iovec_count, 0);
    EXPECT_EQ(header.flags, 0u);
    EXPECT_GE(header.mx_sb_len, 18);
}

TEST_F(ScsiGenericBackend, NodesDeniedToThisUserArePassedOverOtherOpenFailuresEndTheSearch) {
    struct Disk {
        const char* identity;
        int openErrno;
    };
    const Disk sensor{kvtest::kSensorIdentity, 0};
    const Disk disk{kvtest::kDiskIdentity, 0};
    const Disk denied{kvtest::kDiskIdentity, EACCES};
    const Disk deniedSensor{kvtest::kSensorIdentity, EACCES};
    const Disk notPermitted{kvtest::kDiskIdentity, EPERM};
    const Disk busy{kvtest::kDiskIdentity, EBUSY};
    const Disk vanished{kvtest::kDiskIdentity, ENOENT};
    const Disk failing{kvtest::kDiskIdentity, EIO};
    struct Case {
        std::vector<Disk> disks;
        std::vector<std::string> sensors;
    };
    // EACCES and EPERM only skip their node, so sensors after it still count. EBUSY, ENOENT and
    // EIO end the search with no sensors at all, even when one was found before.
    const Case cases[] = {
        {{disk, sensor, disk}, {"/dev/sg1"}},
        {{denied, sensor, notPermitted, sensor, denied}, {"/dev/sg1", "/dev/sg3"}},
        {{deniedSensor, sensor}, {"/dev/sg1"}},  // a sensor this user may not open is not counted
        {{disk, denied}, {}},
        {{sensor, busy}, {}},  // another program holds a disk exclusively
        {{busy, sensor}, {}},
        {{vanished, sensor}, {}},
        {{sensor, failing}, {}},
    };
    int row = 0;
    for (const Case& c : cases) {
        // Each case starts from an empty kernel and its own sysfs tree numbered from sg0, so the
        // nodes of earlier cases are gone.
        kernel.nodes.clear();
        kvtest::FakeSysfs tree;
        sg::useSysfsRoot(tree.root());
        for (size_t i = 0; i < c.disks.size(); ++i) {
            tree.addNode("sg" + std::to_string(i));
            kvtest::FakeNode& node = kernel.nodes["/dev/sg" + std::to_string(i)];
            node.inquiry = kvtest::inquiryData(c.disks[i].identity);
            node.openErrno = c.disks[i].openErrno;
        }
        EXPECT_EQ(enumerate(), c.sensors) << "case " << row;
        // Failed searches still close every node they opened.
        EXPECT_EQ(kernel.openDescriptors(), 0) << "case " << row;
        ++row;
    }
}

TEST_F(ScsiGenericBackend, AtMostSixteenSensorsAndTheSearchGoesOnAfterThem) {
    for (int i = 0; i < 20; ++i) addSensor(i);
    std::vector<std::string> first16;
    for (int i = 0; i < 16; ++i) first16.push_back("/dev/sg" + std::to_string(i));
    EXPECT_EQ(enumerate(), first16);
    // All 20 nodes get an INQUIRY, although only 16 are kept.
    EXPECT_EQ(takeRequests().size(), 20u) << "every disk is asked";

    int32_t count = 0;
    // The public export goes through the same backend and reports the 16.
    EXPECT_EQ(kvGetDeviceNum(&count), 0);
    EXPECT_EQ(count, 16);

    // sg20 refuses with EBUSY. The search still looks at it after sixteen sensors, and then
    // reports none.
    addDisk(20, kvtest::kDiskIdentity, EBUSY);  // after the sixteen: still ends the search
    EXPECT_TRUE(enumerate().empty());
}

TEST_F(ScsiGenericBackend, VendorCommandBlocksAndTheirData) {
    addDisk(0, kvtest::kDiskIdentity);
    kvtest::FakeNode& sensor = addSensor(1);
    // Sensor 0 is /dev/sg1, the first sensor listed, because sg0 is a disk; the INQUIRY requests
    // of that search are then discarded.
    ASSERT_EQ(context.openSensor(0), 0);
    takeRequests();

    // SetOutput selector 2, state 1: the packet out with 0x71, the reply in with 0x72.
    sensor.script = {SgAnswer::good(), SgAnswer::good(reply(8, {}))};
    // The first scripted answer takes the packet out, and the second supplies the reply read back.
    EXPECT_EQ(kv::SetOutput(context, 0, 2, 1), 0);
    auto requests = takeRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/dev/sg1");
    expectVendorRequest(requests[0], 0x71, SG_DXFER_TO_DEV, 8);
    EXPECT_EQ(requests[0].cdb, (Bytes{0x71, 0, 0, 0, 0, 0, 0, 0x08, 0, 0}));
    // Command 8, then three little-endian 16-bit words ending in selector 2 and state 1: 8 bytes,
    // matching the length in the block.
    EXPECT_EQ(requests[0].dataOut, (Bytes{0x08, 0x00, 0x04, 0x00, 0x02, 0x00, 0x01, 0x00}));
    // The reply read asks for 6 bytes, a reply with no payload.
    expectVendorRequest(requests[1], 0x72, SG_DXFER_FROM_DEV, 6);

    // ReadInfoBlock: the reply length 8198 stands as 06 20.
    Bytes info(8192);
    // A pattern of i*7, so a shifted or misplaced byte shows in the comparison.
    for (size_t i = 0; i < info.size(); ++i) info[i] = static_cast<uint8_t>(i * 7);
    sensor.script = {SgAnswer::good(), SgAnswer::good(reply(11, info))};
    Bytes block(8192);
    EXPECT_EQ(kv::ReadInfoBlock(context, 0, block.data()), 0);
    EXPECT_EQ(block, info);
    requests = takeRequests();
    ASSERT_EQ(requests.size(), 2u);
    // Command 11 followed by a zero word.
    EXPECT_EQ(requests[0].dataOut, (Bytes{0x0B, 0x00, 0x00, 0x00}));
    // 8198 is the 6-byte reply header plus the 8192 bytes of the block.
    expectVendorRequest(requests[1], 0x72, SG_DXFER_FROM_DEV, 8198);
    EXPECT_EQ(requests[1].cdb[7], 0x06);
    EXPECT_EQ(requests[1].cdb[8], 0x20);

    // The raw image: 58368 bytes with 0x70.
    Bytes raw(58368, 0x80);
    // The image comes in one request, with no packet sent before it.
    sensor.script = {SgAnswer::good(raw)};
    Bytes image(KV_IMAGE_BYTES);
    EXPECT_EQ(kv::readImage(context, 0, image.data()), 0);
    EXPECT_EQ(image, Bytes(KV_IMAGE_BYTES, 0x80));
    requests = takeRequests();
    ASSERT_EQ(requests.size(), 1u);
    expectVendorRequest(requests[0], 0x70, SG_DXFER_FROM_DEV, 58368);
    // 58368 is 0xE400, so bytes 7 and 8 hold 00 E4.
    EXPECT_EQ(requests[0].cdb, (Bytes{0x70, 0, 0, 0, 0, 0, 0, 0x00, 0xE4, 0}));

    // Closing leaves no descriptor open for TearDown's check.
    context.closeSensor(0);
}

TEST_F(ScsiGenericBackend, DeviceExportsThroughTheBackend) {
    // sg0 refuses with EACCES and is passed over, leaving one sensor.
    addDisk(0, kvtest::kDiskIdentity, EACCES);
    kvtest::FakeNode& sensor = addSensor(1);
    const Bytes version = {'V', '1', '.', '2', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    sensor.script = {SgAnswer::good(), SgAnswer::good(reply(7, version))};
    int32_t count = 0;
    // The version request is answered by the reply to command 7, whose 20-byte payload is copied
    // out.
    EXPECT_EQ(kvGetDeviceNum(&count), 0);
    EXPECT_EQ(count, 1);
    Bytes received(20);
    EXPECT_EQ(kvGetDeviceVersion(0, received.data()), 0);
    EXPECT_EQ(received, version);

    // The sensor reports failure (status bytes 30 00): -4 on the direct route
    // (the export would then ask the capture service).
    sensor.script = {SgAnswer::good(), SgAnswer::good(reply(7, version, 0x0030))};
    EXPECT_EQ(kv::direct::getDeviceVersion(0, received.data()), -4);
}

// The outcome of one vendor transfer for every kind of report the kernel gives.
TEST_F(ScsiGenericBackend, OutcomesOfTheKernelReport) {
    // SCSI status CHECK CONDITION, which the cases below send with or without sense data.
    constexpr uint8_t kCheckCondition = 0x02;
    auto host = [](uint16_t status) {
        SgAnswer a;
        a.hostStatus = status;
        return a;
    };
    auto driver = [](uint16_t status) {
        SgAnswer a;
        a.driverStatus = status;
        return a;
    };
    auto scsi = [](uint8_t status, Bytes sense = {}) {
        SgAnswer a;
        a.status = status;
        a.sense = std::move(sense);
        // The kernel marks returned sense with DRIVER_SENSE in the driver status, so scsi() does
        // the same whenever sense is given.
        if (!a.sense.empty()) a.driverStatus = 0x08;  // DRIVER_SENSE
        return a;
    };
    auto failedIoctl = [](int error) {
        SgAnswer a;
        a.ioctlErrno = error;
        return a;
    };
    // Fixed format 0x70 keeps the sense key in byte 2 and 10 more bytes from byte 8; descriptor
    // format 0x72 keeps it in byte 1. Both carry additional sense code 0x11.
    auto fixedSense = [](uint8_t key) { return Bytes{0x70, 0, key, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0, 0, 0, 0, 0}; };
    auto descriptorSense = [](uint8_t key) { return Bytes{0x72, key, 0x11, 0, 0, 0, 0, 0}; };
    struct Case {
        const char* what;
        SgAnswer answer;
        uint32_t error;  // 0: done
    };
    // A recovered error counts as done. Medium errors in either sense format give 23, as do
    // parity, error and soft error from the host. A check condition without readable sense, even
    // with two bytes of it, gives 1117.
    const Case cases[] = {
        {"good", SgAnswer::good(), 0},
        {"DID_PARITY", host(0x06), 23},
        {"DID_ERROR", host(0x07), 23},
        {"DID_SOFT_ERROR", host(0x0B), 23},
        {"DID_TIME_OUT", host(0x03), 121},
        {"DID_NO_CONNECT", host(0x01), 1167},
        {"DID_BAD_TARGET", host(0x04), 1167},
        {"DID_BUS_BUSY", host(0x02), 1117},
        {"DID_ABORT", host(0x05), 1117},
        {"DID_RESET", host(0x08), 1117},
        {"DRIVER_TIMEOUT", driver(0x06), 121},
        {"DRIVER_ERROR", driver(0x04), 1117},
        {"medium error, fixed sense", scsi(kCheckCondition, fixedSense(0x03)), 23},
        {"medium error, descriptor sense", scsi(kCheckCondition, descriptorSense(0x03)), 23},
        {"recovered error", scsi(kCheckCondition, fixedSense(0x01)), 0},
        {"illegal request", scsi(kCheckCondition, fixedSense(0x05)), 1117},
        {"hardware error", scsi(kCheckCondition, fixedSense(0x04)), 1117},
        {"check condition without sense", scsi(kCheckCondition), 1117},
        {"short sense", scsi(kCheckCondition, {0x70, 0}), 1117},
        {"BUSY", scsi(0x08), 1117},
        {"RESERVATION CONFLICT", scsi(0x18), 1117},
        {"ioctl EPERM, a vendor block without CAP_SYS_RAWIO", failedIoctl(EPERM), 5},
        {"ioctl ENODEV", failedIoctl(ENODEV), 1167},
        {"ioctl EIO", failedIoctl(EIO), 1117},
        {"ioctl ENOMEM", failedIoctl(ENOMEM), 8},
        {"ioctl EINVAL", failedIoctl(EINVAL), 87},
        {"ioctl ENFILE, errno 23", failedIoctl(ENFILE), 4},
        {"ioctl EDOM", failedIoctl(EDOM), 31},
    };
    kvtest::FakeNode& sensor = addSensor(0);
    // One handle serves every case; each case replaces the script, so only its own answer is used.
    const kv::platform::DeviceHandle handle = kv::platform::openDevice("/dev/sg0");
    ASSERT_NE(handle, kv::platform::invalidDeviceHandle());
    for (const Case& c : cases) {
        sensor.script = {c.answer};
        // A 4-byte packet with command 7, sent with block 0x71.
        uint8_t packet[4] = {7, 0, 0, 0};
        kv::platform::DirectExchange exchange = packetOut(packet, sizeof packet);
        const bool done = send(handle, exchange);
        // lastError is checked only when the call fails.
        EXPECT_EQ(done, c.error == 0) << c.what;
        if (!done) {
            EXPECT_EQ(kv::platform::lastError(), c.error) << c.what;
        }
        // When the ioctl itself returned, the SCSI status reaches the exchange even if the call
        // fails, as it does for BUSY.
        if (c.answer.ioctlErrno == 0) {
            EXPECT_EQ(exchange.header.ScsiStatus, c.answer.status) << c.what;
        }
    }
    kv::platform::closeDevice(handle);
}

TEST_F(ScsiGenericBackend, WriteTriesAgainOnlyAfterTheDataError) {
    kvtest::FakeNode& sensor = addSensor(0);
    SgAnswer transportError;
    transportError.hostStatus = 0x07;  // DID_ERROR: usb-storage's failed transfer
    SgAnswer mediumError;
    // CHECK CONDITION with fixed sense holding key 3 in byte 2; illegalRequest changes only the
    // key, to 5.
    mediumError.status = 0x02;
    mediumError.sense = {0x70, 0, 0x03, 0, 0, 0, 0, 10};
    SgAnswer illegalRequest = mediumError;
    illegalRequest.sense[2] = 0x05;

    const kv::platform::DeviceHandle handle = kv::platform::openDevice("/dev/sg0");
    const uint8_t packet[4] = {7, 0, 0, 0};
    kv::PassThroughTransport transport;

    // Both DID_ERROR and the medium error are tried again: four requests, the fourth good, and
    // Write returns 0.
    sensor.script = {transportError, mediumError, transportError, SgAnswer::good()};
    EXPECT_EQ(transport.Write(handle, 0x71, packet, 4, 0), 0);
    EXPECT_EQ(takeRequests().size(), 4u);

    // The illegal request ends the write at once with -2, leaving the good answer unused.
    sensor.script = {transportError, illegalRequest, SgAnswer::good()};
    EXPECT_EQ(transport.Write(handle, 0x71, packet, 4, 0), -2);
    EXPECT_EQ(takeRequests().size(), 2u);

    // A hundred transport errors use up the tries: Write returns -3 after exactly 100 requests and
    // never reaches the good answer.
    sensor.script.assign(100, transportError);
    sensor.script.push_back(SgAnswer::good());
    EXPECT_EQ(transport.Write(handle, 0x71, packet, 4, 0), -3);
    EXPECT_EQ(takeRequests().size(), 100u);
    kv::platform::closeDevice(handle);
}

TEST_F(ScsiGenericBackend, ReceivedLengthIsWhatArrived) {
    kvtest::FakeNode& sensor = addSensor(0);
    const kv::platform::DeviceHandle handle = kv::platform::openDevice("/dev/sg0");
    kv::PassThroughTransport transport;
    uint8_t buffer[26] = {};

    struct Case {
        SgAnswer answer;
        int32_t result;
        uint32_t length;
    };
    SgAnswer residLarger = SgAnswer::good(Bytes(26, 1));
    residLarger.residGiven = true;
    residLarger.resid = 40;  // more than was asked: nothing arrived
    SgAnswer residNegative = SgAnswer::good(Bytes(26, 1));
    residNegative.residGiven = true;
    residNegative.resid = -3;  // taken as nothing missing
    // The length is what was asked minus resid, so 10 bytes of data give 10. A resid of 40 exceeds
    // the 26 asked, so 0 arrived and Read fails with -2, as it does for one byte or none; a resid
    // of -3 counts as the full 26.
    const Case cases[] = {
        {SgAnswer::good(Bytes(26, 1)), 0, 26},
        {SgAnswer::good(Bytes(10, 1)), 0, 10},
        {SgAnswer::good(Bytes(2, 1)), 0, 2},
        {SgAnswer::good(Bytes(1, 1)), -2, 0},  // fewer than 2 bytes is no reply
        {SgAnswer::good(), -2, 0},
        {residLarger, -2, 0},
        {residNegative, 0, 26},
    };
    for (const Case& c : cases) {
        sensor.script = {c.answer};  // then good answers without data: nothing more arrives
        // length carries the buffer size in and the received count out, so it is reset for each
        // case.
        uint32_t length = sizeof buffer;
        EXPECT_EQ(transport.Read(handle, 0x72, buffer, &length, 10), c.result);
        EXPECT_EQ(length, c.length);
        // Discarding the requests keeps each case's record apart.
        takeRequests();
    }
    kv::platform::closeDevice(handle);
}

TEST_F(ScsiGenericBackend, ExchangesOutsideTheirBuffersAreRefusedUnsent) {
    addSensor(0);
    const kv::platform::DeviceHandle handle = kv::platform::openDevice("/dev/sg0");
    // An INQUIRY exchange whose data lies inside the same structure, at DataBufferOffset.
    kv::platform::InquiryExchange inquiry{};
    inquiry.header.Length = sizeof inquiry.header;
    inquiry.header.CdbLength = 6;
    inquiry.header.DataIn = kv::platform::kScsiDataIn;
    inquiry.header.DataTransferLength = 36;
    inquiry.header.DataBufferOffset = offsetof(kv::platform::InquiryExchange, data);
    inquiry.header.Cdb[0] = 0x12;
    // fits holds exactly the header part and the 36 data bytes; one byte less leaves no room for
    // the reply.
    const uint32_t fits = offsetof(kv::platform::InquiryExchange, data) + 36;
    const auto call = [&](uint32_t code, uint32_t input, uint32_t output) {
        return kv::platform::deviceIoControl(handle, code, &inquiry, input, output);
    };

    EXPECT_FALSE(call(kv::platform::kIoctlScsiPassThrough, sizeof inquiry.header, fits - 1));  // reply past the room
    EXPECT_EQ(kv::platform::lastError(), 87u);
    EXPECT_FALSE(call(kv::platform::kIoctlScsiPassThrough, sizeof inquiry.header - 1, fits));  // header cut short
    EXPECT_EQ(kv::platform::lastError(), 87u);
    // An unknown control code fails with 1 rather than 87.
    EXPECT_FALSE(call(0x2D1400, sizeof inquiry.header, fits));  // another control code
    EXPECT_EQ(kv::platform::lastError(), 1u);
    // A block length of 17 is refused, just as the short buffers are.
    inquiry.header.CdbLength = 17;
    EXPECT_FALSE(call(kv::platform::kIoctlScsiPassThrough, sizeof inquiry.header, fits));
    EXPECT_EQ(kv::platform::lastError(), 87u);
    inquiry.header.CdbLength = 6;
    inquiry.header.DataBufferOffset = 8;  // data over the header
    EXPECT_FALSE(call(kv::platform::kIoctlScsiPassThrough, sizeof inquiry.header, fits));
    EXPECT_EQ(kv::platform::lastError(), 87u);

    kv::platform::DirectExchange direct{};
    direct.header.Length = sizeof direct.header;
    direct.header.CdbLength = 10;
    direct.header.DataIn = kv::platform::kScsiDataIn;
    direct.header.DataTransferLength = 26;  // and no buffer
    EXPECT_FALSE(send(handle, direct));
    EXPECT_EQ(kv::platform::lastError(), 87u);
    // None of the refused exchanges reached SG_IO: they are checked before anything is sent.
    EXPECT_TRUE(kernel.requests.empty());

    // With the offset restored, the same call succeeds and the identity lands at byte 8 of the
    // data.
    inquiry.header.DataBufferOffset = offsetof(kv::platform::InquiryExchange, data);
    EXPECT_TRUE(call(kv::platform::kIoctlScsiPassThrough, sizeof inquiry.header, fits));
    EXPECT_EQ(inquiry.header.DataTransferLength, 36u);
    EXPECT_EQ(std::memcmp(inquiry.data + 8, kvtest::kSensorIdentity, 28), 0);
    kv::platform::closeDevice(handle);
}

// Without a stand-in the backend calls the kernel itself.
TEST(ScsiGenericKernel, OpenAndSgIoReachTheKernel) {
    // A plain TEST has no fixture, so no fake kernel is installed and the path really fails to
    // open.
    EXPECT_EQ(kv::platform::openDevice("/nonexistent/sg0"), kv::platform::invalidDeviceHandle());
    EXPECT_EQ(kv::platform::lastError(), 2u);  // file not found

    // A regular file opens but knows no SG_IO.
    kvtest::TempDir folder;
    const std::string file = folder.file("not-a-node");
    { std::ofstream(file) << "x"; }
    const kv::platform::DeviceHandle handle = kv::platform::openDevice(file.c_str());
    ASSERT_NE(handle, kv::platform::invalidDeviceHandle());
    uint8_t packet[4] = {7, 0, 0, 0};
    kv::platform::DirectExchange exchange = packetOut(packet, sizeof packet);
    EXPECT_FALSE(send(handle, exchange));
    EXPECT_EQ(kv::platform::lastError(), 31u);  // ENOTTY: a general failure, never the data error
    kv::platform::closeDevice(handle);
}

}  // namespace
