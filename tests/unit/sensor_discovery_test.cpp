// Finding sensors among the disks: the INQUIRY and its identity check, the
// enumeration order, the bounds of the path table, and opening by index.
#include "device/device_context.h"
#include "kvoptical.h"
#include "platform/scsi_pass_through.h"
#include "support/simulated_sensors.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

using kv::sim::DiskInterface;
using kv::sim::DiskKind;

class SensorDiscovery : public kvtest::SimulatedSensorTest {
protected:
    int32_t count() {
        int32_t found = -99;
        EXPECT_EQ(context.transport.Enumerate(kv::ExpectedInquiry, &found, context.devicePaths), found);
        return found;
    }

    kv::DeviceContext context;
};

// Adding one sensor must make exactly one IOCTL exchange, so the INQUIRY is the only traffic and
// the disk is not probed a second time.
TEST_F(SensorDiscovery, InquiryExchangeHasExactlyTheNamedBytes) {
    auto sensor = addSensor();
    EXPECT_EQ(count(), 1);
    const auto exchanges = sensor->exchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    const kv::sim::Exchange& inquiry = exchanges[0];
    // The input length covers only the pass-through header, while the output length adds the 36
    // data bytes to the offset of the data field.
    EXPECT_EQ(inquiry.controlCode, 0x4D004u);
    EXPECT_EQ(inquiry.inputLength, sizeof(kv::platform::ScsiPassThrough));
    EXPECT_EQ(inquiry.outputLength, offsetof(kv::platform::InquiryExchange, data) + 36);

    // The header as the library filled it; every byte it does not name is 0.
    kv::platform::InquiryExchange expected;
    // Zeroing the whole exchange first means the comparison below also checks padding and every
    // field the library leaves unset.
    std::memset(&expected, 0, sizeof expected);
    expected.header.Length = sizeof(kv::platform::ScsiPassThrough);
    expected.header.TargetId = 1;
    expected.header.CdbLength = 6;
    expected.header.DataIn = 1;
    expected.header.DataTransferLength = 36;
    expected.header.TimeOutValue = 10;
    expected.header.DataBufferOffset = offsetof(kv::platform::InquiryExchange, data);
    expected.header.SenseInfoOffset = offsetof(kv::platform::InquiryExchange, sense);
    // Byte 4 of the six-byte command block is 0x24, which is 36, the same length as
    // DataTransferLength.
    const uint8_t cdb[6] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
    std::memcpy(expected.header.Cdb, cdb, sizeof cdb);
    ASSERT_EQ(inquiry.buffer.size(), inquiry.outputLength);
    EXPECT_EQ(std::memcmp(inquiry.buffer.data(), &expected, inquiry.buffer.size()), 0);
    // With 4-byte pointers the header is 44 bytes and the data starts at offset 80, so the output
    // is 80 + 36 = 116.
    if (sizeof(void*) == 4) {
        EXPECT_EQ(inquiry.inputLength, 44u);
        EXPECT_EQ(inquiry.outputLength, 116u);
    }
}

TEST_F(SensorDiscovery, IdentityComparesAllButTheLastCharacter) {
    struct Case {
        const char* identity;
        bool sensor;
    };
    const Case cases[] = {
        {"      . Finger FlashDisk0100", true},
        {"      . Finger FlashDisk0101", true},   // the revision's last character is not compared
        {"      . Finger FlashDisk010Z", true},
        {"      . Finger FlashDisk0110", false},
        {"      . Finger FlashDisk1100", false},
        {"      . Finger FlashDisK0100", false},  // last product character
        {"      . finger FlashDisk0100", false},  // first product character
        {"      , Finger FlashDisk0100", false},  // vendor
        {"ATA     SIMULATED DISK  1.0 ", false},
    };
    // Each identity runs on a freshly reset machine with one sensor, so the count can only be 0 or
    // 1. The cases show that the comparison is case-sensitive and covers vendor, product and
    // revision up to the last character.
    for (const Case& c : cases) {
        machine().reset();
        machine().addSensor()->setIdentity(c.identity);
        EXPECT_EQ(count(), c.sensor ? 1 : 0) << c.identity;
    }
}

TEST_F(SensorDiscovery, SensorsKeepTheOrderOfTheDiskList) {
    // Ordinary disks sit at positions 0 and 2 and sensors at 1 and 3. The path table must hold
    // only the sensors, in disk-list order.
    machine().addOrdinaryDisk();
    auto first = addSensor();
    machine().addOrdinaryDisk();
    auto second = addSensor();
    const auto disks = machine().disks();
    ASSERT_EQ(count(), 2);
    EXPECT_STREQ(context.devicePaths[0], disks[1].path.c_str());
    EXPECT_STREQ(context.devicePaths[1], disks[3].path.c_str());
    EXPECT_EQ(machine().openHandles(), 0u);  // every disk closed again

    // The copy of the disk list taken before the removal still holds disk 3's path, which now has
    // to move into slot 0.
    machine().removeDisk(1);  // the first sensor unplugged
    ASSERT_EQ(count(), 1);
    EXPECT_STREQ(context.devicePaths[0], disks[3].path.c_str());
}

TEST_F(SensorDiscovery, ADiskThatFailsToOpenAnywhereMeansNoSensor) {
    // An unopenable disk before, between or after the two sensors makes the whole count 0, so
    // enumeration does not skip it.
    for (size_t position : {0u, 1u, 2u}) {
        machine().reset();
        addSensor();
        addSensor();
        DiskInterface locked;
        locked.kind = DiskKind::Unopenable;
        machine().insertDisk(position, locked);
        EXPECT_EQ(count(), 0) << position;
    }
    machine().reset();
    addSensor();
    // A disk whose detail cannot be read has the same effect as one that cannot be opened.
    DiskInterface unreadable;
    unreadable.kind = DiskKind::NoDetail;
    machine().addDisk(unreadable);
    EXPECT_EQ(count(), 0);
}

TEST_F(SensorDiscovery, AtMostSixteenSensorsAreRecorded) {
    for (int i = 0; i < 18; ++i) addSensor();
    // The guard buffer is the table plus 260 extra bytes of 0x5A. Enumerating eighteen sensors
    // into it must fill only the first sixteen slots and leave every extra byte as it was.
    char guard[sizeof context.devicePaths + 260];
    std::memset(guard, 0x5A, sizeof guard);
    char(*paths)[kv::kDevicePathBytes] = reinterpret_cast<char(*)[kv::kDevicePathBytes]>(guard);
    int32_t found = 0;
    EXPECT_EQ(context.transport.Enumerate(kv::ExpectedInquiry, &found, paths), 16);
    EXPECT_EQ(found, 16);
    for (size_t i = sizeof context.devicePaths; i < sizeof guard; ++i) ASSERT_EQ(guard[i], 0x5A) << i;
    // All eighteen were looked at: an unopenable disk after them still counts.
    machine().addUnopenableDisk();
    EXPECT_EQ(count(), 0);
}

TEST_F(SensorDiscovery, APathMustFitItsSlotWithTheTerminator) {
    const std::string prefix = "\\\\?\\usbstor#long#";
    addSensor();
    // Disk 0 gets a 259-character path and disk 1 a 260-character one. Disk 2 is unopenable, but
    // its path is too long, so it is skipped before any open and does not zero the count.
    machine().setDiskPath(0, prefix + std::string(259 - prefix.size(), 'a'));
    addSensor();
    machine().setDiskPath(1, prefix + std::string(260 - prefix.size(), 'b'));
    DiskInterface unopenableButTooLong;
    unopenableButTooLong.kind = DiskKind::Unopenable;
    unopenableButTooLong.path = prefix + std::string(400, 'c');
    machine().addDisk(unopenableButTooLong);
    addSensor();

    ASSERT_EQ(count(), 2);  // the 260-character paths are skipped, neither opened nor counted
    EXPECT_EQ(std::strlen(context.devicePaths[0]), 259u);
    EXPECT_EQ(std::string(context.devicePaths[1]), machine().disks()[3].path);
    for (const std::string& opened : machine().openedPaths()) EXPECT_LT(opened.size(), 260u);
}

TEST_F(SensorDiscovery, OpenSensorByIndex) {
    // With no sensor present, index 0 gives -1.
    EXPECT_EQ(context.openSensor(0), -1);  // no sensor at all

    addSensor();
    addSensor();
    const uint32_t opensByEnumeration = 2;
    // Index 3 is past the two sensors and gives -2. The only opens are the two from enumeration,
    // and no handle stays open.
    EXPECT_EQ(context.openSensor(3), -2);
    EXPECT_EQ(machine().opens(), opensByEnumeration);  // nothing opened beyond the enumeration
    EXPECT_EQ(machine().openHandles(), 0u);

    // A valid index keeps one handle on that sensor's disk until closeSensor releases it.
    ASSERT_EQ(context.openSensor(1), 0);
    EXPECT_EQ(machine().openHandles(), 1u);
    EXPECT_EQ(machine().openedPaths().back(), machine().disks()[1].path);
    EXPECT_EQ(context.closeSensor(1), 0);
    EXPECT_EQ(machine().openHandles(), 0u);
}

TEST_F(SensorDiscovery, DeviceNumExport) {
    int count = -7;
    // With no sensor, the export answers with the service error and leaves the caller's count
    // untouched.
    EXPECT_EQ(kvGetDeviceNum(&count), KV_ERR_SERVICE_UNREACHABLE);  // asked the service, which is not there
    EXPECT_EQ(count, -7);
    addSensor();
    EXPECT_EQ(kvGetDeviceNum(&count), 0);
    EXPECT_EQ(count, 1);
    machine().addOrdinaryDisk();
    // The ordinary disk added between the sensors is not counted, and every enumeration handle is
    // closed afterwards.
    addSensor();
    EXPECT_EQ(kvGetDeviceNum(&count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(machine().openHandles(), 0u);
}

}  // namespace
