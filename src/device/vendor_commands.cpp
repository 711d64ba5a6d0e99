/*
 * The vendor commands share one exchange. sendCommand builds a little-endian packet in a zeroed
 * buffer, writes it through the context's transport, reads the reply into another zeroed buffer,
 * and checks the echo and the status before it copies the payload out. GetVersion, SetOutput and
 * ReadInfoBlock differ only in the command, the parameters and the reply lengths below. readImage
 * reads a raw frame directly and resamples it.
 */
#include "device/vendor_commands.h"

#include "device/resample.h"

#include <cstring>
#include <memory>
#include <new>

namespace kv {

namespace {

// The command and reply buffers of one exchange.
constexpr uint32_t kExchangeBufferBytes = 131072;
constexpr uint32_t kReplyWindowMs = 10;
constexpr uint32_t kImageWindowMs = 20;
constexpr uint32_t kReplyPayloadOffset = 6;
// Each reply length is the 6-byte reply header plus the payload that the caller expects.
constexpr uint32_t kVersionReplyBytes = kReplyPayloadOffset + kVersionBytes;      // 26
constexpr uint32_t kSetOutputReplyBytes = kReplyPayloadOffset;                    // 6
constexpr uint32_t kInfoBlockReplyBytes = kReplyPayloadOffset + kInfoBlockBytes;  // 8198

// The buffer is value-initialized, so any byte a reply does not fill reads as 0; the pointer is
// null when the allocation fails.
std::unique_ptr<uint8_t[]> zeroedBuffer() {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kExchangeBufferBytes]());
}

void putWord(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value & 0xFF);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

uint16_t word(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

}  // namespace

int32_t sendCommand(DeviceContext& context, int32_t index, uint16_t command, const uint16_t* parameters,
                    uint16_t parameterCount, uint32_t replyLength, uint8_t* payload, uint32_t payloadBytes) {
    std::unique_ptr<uint8_t[]> packet = zeroedBuffer();
    std::unique_ptr<uint8_t[]> reply = zeroedBuffer();
    if (!packet || !reply) return -1;

    const uint32_t parameterBytes = 2u * parameterCount;
    // The packet holds the command word, then the byte count of the parameters, then the
    // parameters themselves; SetOutput(1, 1) sends 08 00 04 00 01 00 01 00, which is 8 bytes.
    putWord(&packet[0], command);
    putWord(&packet[2], static_cast<uint16_t>(parameterBytes));
    for (uint16_t i = 0; i < parameterCount; ++i) putWord(&packet[4 + 2 * i], parameters[i]);
    const platform::DeviceHandle handle = context.handles[index];
    if (context.transport.Write(handle, kOpPacketOut, packet.get(), 4 + parameterBytes, 0) != 0) return -1;

    // The count actually received is not consulted. A reply cut short leaves zeros, so its echo
    // reads 0, which matches none of the command codes here, and the result is -3.
    uint32_t received = replyLength;
    if (context.transport.Read(handle, kOpReplyIn, reply.get(), &received, kReplyWindowMs) != 0) return -2;
    if (word(&reply[4]) != command) return -3;
    if (word(&reply[0]) != kReplyStatusSuccess) return -4;
    // payload is written only after both checks have passed.
    if (payloadBytes) std::memcpy(payload, &reply[kReplyPayloadOffset], payloadBytes);
    return 0;
}

int32_t GetVersion(DeviceContext& context, int32_t index, uint8_t* version) {
    return sendCommand(context, index, kCommandGetVersion, nullptr, 0, kVersionReplyBytes, version, kVersionBytes);
}

int32_t SetOutput(DeviceContext& context, int32_t index, uint16_t selector, uint16_t state) {
    // Each parameter goes as a 16-bit word whose high byte is 0.
    const uint16_t parameters[2] = {static_cast<uint16_t>(selector & 0xFF), static_cast<uint16_t>(state & 0xFF)};
    return sendCommand(context, index, kCommandSetOutput, parameters, 2, kSetOutputReplyBytes, nullptr, 0);
}

int32_t ReadInfoBlock(DeviceContext& context, int32_t index, uint8_t* infoBlock) {
    return sendCommand(context, index, kCommandReadInfoBlock, nullptr, 0, kInfoBlockReplyBytes, infoBlock,
                       kInfoBlockBytes);
}

int32_t readImage(DeviceContext& context, int32_t index, uint8_t* frame) {
    std::unique_ptr<uint8_t[]> raw = zeroedBuffer();
    if (!raw) return -1;
    uint32_t received = kRawImageBytes;
    // Bytes the sensor did not send stay 0.
    if (context.transport.Read(context.handles[index], kOpImageIn, raw.get(), &received, kImageWindowMs) != 0)
        return -1;
    // The origin is (0, 0), which is inside the raw frame, so Resample writes the whole frame here
    // and its result needs no check.
    Resample(raw.get(), 0, 0, kRawImageWidth, kRawImageHeight, kRawImageWidth, kRawImageHeight, frame, kFrameWidth,
             kFrameHeight);
    return 0;
}

}  // namespace kv
