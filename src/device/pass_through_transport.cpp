/*
 * Reaches the sensor through SCSI pass-through requests on disk devices. Enumerate walks the disk
 * interfaces and keeps those whose INQUIRY identity matches. Open and Close manage one handle.
 * Write and Read carry vendor packets out and replies or images in, with 1 ms sleeps and retries.
 * Each exchange is zeroed and given the same header by prepareExchange, and vendor commands use a
 * 10-byte block that holds the transfer length.
 */
#include "device/pass_through_transport.h"

#include "platform/scsi_pass_through.h"

#include <cstddef>
#include <cstring>

namespace kv {

namespace {

using platform::DirectExchange;
using platform::InquiryExchange;

constexpr uint8_t kTargetId = 1;
constexpr uint32_t kInquiryTimeoutSeconds = 10;
constexpr uint32_t kDirectTimeoutSeconds = 20;
constexpr uint32_t kInquiryDataBytes = 36;
constexpr size_t kComparedIdentityChars = sizeof(ExpectedInquiry) - 2;  // 27: the length less one
// Write tries a packet this many times, but retries only while the failure is kDataError.
constexpr int32_t kWriteAttempts = 100;

// Zeroes an exchange and fills the header fields both kinds share; bytes the
// exchange does not name stay zero.
template <typename Exchange>
void prepareExchange(Exchange& exchange, uint8_t cdbLength, uint8_t dataIn, uint32_t length,
                     uint32_t timeoutSeconds) {
    // Zeroing leaves the header fields not named here, and the sense area, empty; with
    // SenseInfoLength 0 no sense bytes are asked for.
    std::memset(&exchange, 0, sizeof exchange);
    exchange.header.Length = sizeof(exchange.header);
    exchange.header.PathId = 0;
    exchange.header.TargetId = kTargetId;
    exchange.header.Lun = 0;
    exchange.header.CdbLength = cdbLength;
    exchange.header.SenseInfoLength = 0;
    exchange.header.DataIn = dataIn;
    exchange.header.DataTransferLength = length;
    exchange.header.TimeOutValue = timeoutSeconds;
    exchange.header.SenseInfoOffset = offsetof(Exchange, sense);
}

// The exchange of a vendor command block.
void prepareDirectExchange(DirectExchange& exchange, uint8_t dataIn, uint8_t operation, void* data,
                           uint32_t length) {
    prepareExchange(exchange, 10, dataIn, length, kDirectTimeoutSeconds);
    exchange.header.DataBuffer = data;
    exchange.header.Cdb[0] = operation;
    // The length stands low byte first, the reverse of the usual SCSI order.
    exchange.header.Cdb[7] = static_cast<uint8_t>(length & 0xFF);
    // For a length of 0x1234, byte 7 is 0x34 and byte 8 is 0x12; there are only two length bytes,
    // which is why Write and Read refuse lengths above 0xFFFF.
    exchange.header.Cdb[8] = static_cast<uint8_t>((length >> 8) & 0xFF);
}

bool exchangeDirect(platform::DeviceHandle handle, DirectExchange& exchange) {
    return platform::deviceIoControl(handle, platform::kIoctlScsiPassThroughDirect, &exchange, sizeof exchange,
                                     sizeof exchange);
}

// One packet out, a single attempt.
bool transferOut(platform::DeviceHandle handle, const uint8_t* packet, uint32_t length) {
    DirectExchange exchange;
    prepareDirectExchange(exchange, platform::kScsiDataOut, kOpPacketOut, const_cast<uint8_t*>(packet), length);
    return exchangeDirect(handle, exchange);
}

// One reply or image in, a single attempt: it succeeds only when at least 2
// bytes arrive; *length becomes the bytes received, or 0.
bool transferIn(platform::DeviceHandle handle, uint8_t operation, uint8_t* buffer, uint32_t* length) {
    DirectExchange exchange;
    // Any operation other than kOpImageIn is sent as a reply read.
    const uint8_t block = operation == kOpImageIn ? kOpImageIn : kOpReplyIn;
    prepareDirectExchange(exchange, platform::kScsiDataIn, block, buffer, *length);
    // DataTransferLength goes in as the requested size and is read back as the bytes actually
    // moved; fewer than 2 counts as a failure.
    if (exchangeDirect(handle, exchange) && exchange.header.DataTransferLength >= 2) {
        *length = exchange.header.DataTransferLength;
        return true;
    }
    *length = 0;
    return false;
}

}  // namespace

int32_t checkIdentity(platform::DeviceHandle handle, const char* identity) {
    InquiryExchange exchange;
    prepareExchange(exchange, 6, platform::kScsiDataIn, kInquiryDataBytes, kInquiryTimeoutSeconds);
    exchange.header.DataBufferOffset = offsetof(InquiryExchange, data);
    // The standard INQUIRY command: operation 0x12, with the allocation length of 36 in byte 4.
    const uint8_t inquiry[6] = {0x12, 0x00, 0x00, 0x00, kInquiryDataBytes, 0x00};  // standard data, 36 bytes
    std::memcpy(exchange.header.Cdb, inquiry, sizeof inquiry);

    if (!platform::deviceIoControl(handle, platform::kIoctlScsiPassThrough, &exchange, sizeof(exchange.header),
                                   offsetof(InquiryExchange, data) + kInquiryDataBytes))
        return -1;
    // Standard INQUIRY data begins its vendor field at byte 8, so the 27 characters cover bytes 8
    // to 34: vendor, product and the start of the revision.
    return std::memcmp(exchange.data + 8, identity, kComparedIdentityChars) == 0 ? 0 : -1;
}

int32_t PassThroughTransport::Enumerate(const char* identity, int32_t* count, char (*paths)[kDevicePathBytes]) {
    int32_t found = 0;
    platform::DiskInterfaceSet* set = platform::openDiskInterfaces();
    if (set) {
        char path[kDevicePathBytes];
        for (uint32_t member = 0;; ++member) {
            const platform::DiskMember listed = platform::diskInterfacePath(set, member, path, sizeof path);
            if (listed == platform::DiskMember::End) break;
            if (listed == platform::DiskMember::PathTooLong) continue;
            // A member whose details cannot be read discards every sensor already found and ends
            // the search.
            if (listed == platform::DiskMember::DetailFailed) {
                found = 0;
                break;
            }
            const platform::DeviceHandle handle = platform::openDevice(path);
            if (handle == platform::invalidDeviceHandle()) {
                // A present disk that cannot be opened ends the search: no
                // sensor is reported, wherever it stands in the list. Only
                // where the platform passes over disks denied to this user
                // does the search go on.
                if (!platform::openFailureEndsEnumeration(platform::lastError())) continue;
                found = 0;
                break;
            }
            // Matches beyond kMaxDevices are dropped, though each handle is still closed below.
            if (checkIdentity(handle, identity) == 0 && found < kMaxDevices) {
                std::memcpy(paths[found], path, sizeof path);
                ++found;
            }
            platform::closeDevice(handle);
        }
        platform::closeDiskInterfaces(set);
    }
    *count = found;
    // The count is given both through count and as the return value; it is 0 when no interface set
    // could be opened.
    return found;
}

int32_t PassThroughTransport::Open(const char* path, platform::DeviceHandle* handle) {
    // The caller's handle is written only when the open succeeds and is otherwise left as it was.
    const platform::DeviceHandle opened = platform::openDevice(path);
    if (opened == platform::invalidDeviceHandle()) return -1;
    *handle = opened;
    return 0;
}

int32_t PassThroughTransport::Write(platform::DeviceHandle handle, uint8_t, const uint8_t* packet, uint32_t length,
                                    uint32_t) {
    // A length of 0, or one above 0xFFFF that the two length bytes cannot hold, fails at once with
    // -1.
    if (length == 0 || length > 0xFFFF) return -1;
    for (int32_t attempt = 0; attempt < kWriteAttempts; ++attempt) {
        platform::sleepMilliseconds(1);
        if (transferOut(handle, packet, length)) {
            platform::sleepMilliseconds(1);
            return 0;
        }
        const uint32_t error = platform::lastError();
        platform::sleepMilliseconds(1);
        // Any error other than kDataError ends the write with -2 at once; 100 data errors in a row
        // give -3.
        if (error != kDataError) return -2;
    }
    return -3;
}

int32_t PassThroughTransport::Read(platform::DeviceHandle handle, uint8_t operation, uint8_t* buffer,
                                   uint32_t* length, uint32_t windowMs) {
    const uint32_t asked = *length;
    const int64_t start = platform::elapsedMilliseconds();
    // Attempts repeat, with a 1 ms sleep on each side, until windowMs has passed; with windowMs 0,
    // one attempt runs when the first check still sees 0 ms elapsed.
    while (platform::elapsedMilliseconds() - start <= windowMs) {
        platform::sleepMilliseconds(1);
        uint32_t received = asked;
        // A requested length of 0 or above 0xFFFF never transfers, so such a read waits out the
        // whole window and returns -2.
        const bool succeeded = asked > 0 && asked <= 0xFFFF && transferIn(handle, operation, buffer, &received);
        platform::sleepMilliseconds(1);
        if (succeeded && received != 0) {
            *length = received;
            return 0;
        }
    }
    *length = 0;
    return -2;
}

int32_t PassThroughTransport::Close(platform::DeviceHandle handle) {
    platform::closeDevice(handle);
    return 0;
}

}  // namespace kv
