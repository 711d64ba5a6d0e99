/*
 * Answers the pass-through calls that reach a simulated sensor. answer records each call as an
 * Exchange and then dispatches it. The buffered pass-through must be an INQUIRY and gets the
 * 28-character identity; on the direct pass-through, vendor blocks are routed by operation code. A
 * 0x71 packet write is parsed into a pending reply, which the next 0x72 read hands out once. 0x70
 * reads play the finger timeline, timed from the first frame read after it was set. Each injected
 * fault counter is used up by the transfers it hits, and answer holds the sensor's mutex
 * throughout.
 */
#include "platform/sim/simulated_sensor.h"

#include "platform/scsi_pass_through.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace kv::sim {

namespace {

using platform::DirectExchange;
using platform::InquiryExchange;
using platform::ScsiPassThrough;
using platform::ScsiPassThroughDirect;

// Operation codes in Cdb[0]: INQUIRY on the buffered pass-through, the three vendor blocks on the
// direct one.
constexpr uint8_t kOpInquiry = 0x12;
constexpr uint8_t kOpPacketOut = 0x71;
constexpr uint8_t kOpReplyIn = 0x72;
constexpr uint8_t kOpImageIn = 0x70;

// Command codes in the first word of a packet. Status words go out low byte first, so
// kStatusSuccess is sent as bytes 00 30.
constexpr uint16_t kCommandGetVersion = 7;
constexpr uint16_t kCommandSetOutput = 8;
constexpr uint16_t kCommandReadInfoBlock = 11;
constexpr uint16_t kStatusSuccess = 0x3000;
constexpr uint16_t kStatusFailure = 0x0030;

constexpr uint32_t kInfoBlockBytes = 8192;
constexpr size_t kInquiryDataBytes = 36;
// The oldest half of the record goes when it reaches this many exchanges, so
// a sensor that runs for days keeps its memory bounded.
constexpr size_t kMaxRecordedExchanges = 200000;

// Reads a little-endian 16-bit word: bytes 34 12 give 0x1234.
uint16_t word(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

void putWord(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value & 0xFF);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

std::vector<uint8_t> replyPacket(uint16_t status, uint16_t command, const uint8_t* payload, size_t payloadBytes) {
    // Status goes in bytes 0-1, bytes 2-3 stay zero, the command goes in 4-5 and the payload
    // starts at 6, so a GetVersion reply is 6 + 20 = 26 bytes.
    std::vector<uint8_t> reply(6 + payloadBytes, 0);
    putWord(&reply[0], status);
    putWord(&reply[4], command);
    if (payloadBytes) std::memcpy(&reply[6], payload, payloadBytes);
    return reply;
}

// A sensor made in this simulation: a version text and a logo and serial
// number that tests can recognise.
std::array<uint8_t, 20> defaultVersion() {
    // The 16 text characters fill the start, and the last four bytes stay zero from value
    // initialisation.
    std::array<uint8_t, 20> version{};
    std::memcpy(version.data(), "SIM-OPTICAL 1.00", 16);
    return version;
}

}  // namespace

// identity_ is the 24 vendor and product characters plus the 4-character revision, 28 in all,
// which is the length answerInquiry copies.
SimulatedSensor::SimulatedSensor()
    : identity_(std::string(kSensorVendorProduct) + kSensorRevision),
      version_(defaultVersion()),
      infoBlock_(kInfoBlockBytes, 0) {
    std::memcpy(infoBlock_.data(), "SIMULATED OPTICAL SENSOR", 24);
    std::memcpy(infoBlock_.data() + 24, "SN000001", 8);
}

void SimulatedSensor::setRevision(const std::string& revision) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string padded = revision;
    // The revision is padded with spaces or cut to 4 characters and replaces the last four of the
    // identity, so "2" becomes "2   ".
    padded.resize(4, ' ');
    identity_ = identity_.substr(0, 24) + padded;
}

void SimulatedSensor::setIdentity(const std::string& identity) {
    std::lock_guard<std::mutex> lock(mutex_);
    identity_ = identity;
    identity_.resize(28, ' ');
}

std::string SimulatedSensor::identity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return identity_;
}

void SimulatedSensor::setVersion(const std::array<uint8_t, 20>& version) {
    std::lock_guard<std::mutex> lock(mutex_);
    version_ = version;
}

void SimulatedSensor::setLogo(const std::array<uint8_t, 24>& logo) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::copy(logo.begin(), logo.end(), infoBlock_.begin());
}

void SimulatedSensor::setSerial(const std::array<uint8_t, 8>& serial) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::copy(serial.begin(), serial.end(), infoBlock_.begin() + 24);
}

std::array<uint8_t, 20> SimulatedSensor::version() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return version_;
}

std::vector<uint8_t> SimulatedSensor::infoBlock() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return infoBlock_;
}

void SimulatedSensor::setTimeline(FingerTimeline timeline) {
    std::lock_guard<std::mutex> lock(mutex_);
    timeline_ = std::move(timeline);
    // Clearing the start makes the next frame read time 0 of the new timeline, and frame numbering
    // restarts from 0.
    timelineStart_.reset();
    framesSent_ = 0;
}

FingerTimeline SimulatedSensor::timeline() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_;
}

void SimulatedSensor::setFrameObserver(std::function<void(const FrameEvent&)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    frameObserver_ = std::move(observer);
}

void SimulatedSensor::failWrites(uint32_t count, uint32_t error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A new count replaces any that is left over. kAlways is never counted down, so it lasts until
    // cleared.
    writeFaults_ = count;
    writeError_ = error;
}

void SimulatedSensor::failReplies(uint32_t count, ReplyFault fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    replyFaults_ = count;
    replyFault_ = fault;
}

void SimulatedSensor::failFrames(uint32_t count, FrameFault fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    frameFaults_ = count;
    frameFault_ = fault;
}

void SimulatedSensor::clearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    writeFaults_ = replyFaults_ = frameFaults_ = 0;
}

std::vector<Exchange> SimulatedSensor::exchanges() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return exchanges_;
}

void SimulatedSensor::clearExchanges() {
    std::lock_guard<std::mutex> lock(mutex_);
    exchanges_.clear();
    outputChanges_.clear();
}

uint32_t SimulatedSensor::framesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return framesSent_;
}

uint16_t SimulatedSensor::output(uint16_t selector) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // outputs_ has three slots, so selector 0 reads its own slot and selector 3 or more reads 0.
    return selector < outputs_.size() ? outputs_[selector] : 0;
}

std::vector<std::pair<uint16_t, uint16_t>> SimulatedSensor::outputChanges() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputChanges_;
}

bool SimulatedSensor::answer(uint32_t controlCode, uint8_t* buffer, uint32_t inputLength, uint32_t outputLength,
                             uint64_t nowMs, uint32_t& error) {
    // The lock is held through the private helpers, which take none themselves, and through the
    // frame observer.
    std::lock_guard<std::mutex> lock(mutex_);
    Exchange record;
    record.controlCode = controlCode;
    record.inputLength = inputLength;
    record.outputLength = outputLength;
    // The buffer is copied before dispatch, so the record shows it as sent, not as answered.
    if (buffer) record.buffer.assign(buffer, buffer + std::max(inputLength, outputLength));

    bool succeeded = false;
    if (!buffer) {
        error = kErrorInvalidParameter;
    } else if (controlCode == platform::kIoctlScsiPassThrough) {
        succeeded = answerInquiry(buffer, inputLength, outputLength, record, error);
    } else if (controlCode == platform::kIoctlScsiPassThroughDirect) {
        succeeded = answerDirect(buffer, inputLength, outputLength, nowMs, record, error);
    } else {
        error = kErrorInvalidFunction;
    }
    record.succeeded = succeeded;
    // At the limit the oldest 100000 exchanges are dropped, leaving 100000 before this one is
    // added.
    if (exchanges_.size() >= kMaxRecordedExchanges)
        exchanges_.erase(exchanges_.begin(), exchanges_.begin() + kMaxRecordedExchanges / 2);
    exchanges_.push_back(std::move(record));
    return succeeded;
}

bool SimulatedSensor::answerInquiry(uint8_t* buffer, uint32_t inputLength, uint32_t outputLength, Exchange& record,
                                    uint32_t& error) {
    auto* header = reinterpret_cast<ScsiPassThrough*>(buffer);
    // The input must hold a whole header whose Length field names that size, and CdbLength must
    // fit in Cdb.
    if (inputLength < sizeof(ScsiPassThrough) || header->Length != sizeof(ScsiPassThrough) ||
        header->CdbLength > sizeof(header->Cdb)) {
        error = kErrorInvalidParameter;
        return false;
    }
    std::copy(std::begin(header->Cdb), std::end(header->Cdb), record.cdb.begin());
    record.cdbLength = header->CdbLength;
    record.dataIn = header->DataIn;
    record.transferLength = header->DataTransferLength;
    // The data area must lie within the output the caller gave.
    const uint64_t dataEnd = static_cast<uint64_t>(header->DataBufferOffset) + header->DataTransferLength;
    // dataEnd is summed in 64 bits so that a large offset plus length cannot wrap below
    // outputLength. The request must also be an INQUIRY that reads data in.
    if (header->DataIn != platform::kScsiDataIn || header->Cdb[0] != kOpInquiry ||
        header->DataBufferOffset < sizeof(ScsiPassThrough) || dataEnd > outputLength) {
        error = kErrorInvalidParameter;
        return false;
    }
    uint8_t data[kInquiryDataBytes] = {};
    data[0] = 0x00;  // direct-access block device
    data[1] = 0x80;  // removable medium
    data[2] = 0x02;
    data[3] = 0x02;
    // Additional length: 36 - 5 = 31 bytes follow byte 4.
    data[4] = kInquiryDataBytes - 5;
    std::memcpy(data + 8, identity_.data(), 28);
    // The smallest of the transfer length, the allocation length in Cdb[4] and 36 is sent, so a
    // request for 96 with Cdb[4] = 36 gets 36.
    const uint32_t sent = std::min<uint32_t>({header->DataTransferLength, header->Cdb[4],
                                              static_cast<uint32_t>(kInquiryDataBytes)});
    std::memcpy(buffer + header->DataBufferOffset, data, sent);
    header->DataTransferLength = sent;
    record.transferred = sent;
    return true;
}

bool SimulatedSensor::answerDirect(uint8_t* buffer, uint32_t inputLength, uint32_t outputLength, uint64_t nowMs,
                                   Exchange& record, uint32_t& error) {
    auto* header = reinterpret_cast<ScsiPassThroughDirect*>(buffer);
    // The output must hold a whole header as well, because DataTransferLength is written back into
    // it.
    if (inputLength < sizeof(ScsiPassThroughDirect) || outputLength < sizeof(ScsiPassThroughDirect) ||
        header->Length != sizeof(ScsiPassThroughDirect) || header->CdbLength > sizeof(header->Cdb)) {
        error = kErrorInvalidParameter;
        return false;
    }
    std::copy(std::begin(header->Cdb), std::end(header->Cdb), record.cdb.begin());
    record.cdbLength = header->CdbLength;
    record.dataIn = header->DataIn;
    record.transferLength = header->DataTransferLength;
    // DataBuffer points at caller memory outside the exchange buffer, so the record keeps its
    // bytes only for packet writes.
    auto* data = static_cast<uint8_t*>(header->DataBuffer);
    const uint32_t length = header->DataTransferLength;
    // The vendor blocks carry the transfer length in bytes 7 and 8, low byte
    // first; a block that disagrees with the header is refused.
    const bool wellFormed = header->CdbLength == 10 && data && length > 0 && length <= 0xFFFF &&
                            word(&header->Cdb[7]) == length;
    // A 26-byte transfer, for example, needs CdbLength 10, Cdb[7] = 26 and Cdb[8] = 0; a zero
    // length or null data is refused.
    if (!wellFormed) {
        error = kErrorInvalidParameter;
        return false;
    }

    const uint8_t op = header->Cdb[0];
    uint32_t sent = 0;
    bool succeeded = false;
    // The operation must match the transfer direction, so a read block sent as a write falls
    // through to invalid function.
    if (op == kOpPacketOut && header->DataIn == platform::kScsiDataOut) {
        record.dataOut.assign(data, data + length);
        succeeded = takePacket(data, length, error);
        sent = succeeded ? length : 0;
    } else if (op == kOpReplyIn && header->DataIn == platform::kScsiDataIn) {
        succeeded = sendReply(data, length, sent, error);
    } else if (op == kOpImageIn && header->DataIn == platform::kScsiDataIn) {
        succeeded = sendFrame(data, length, nowMs, sent, error);
    } else {
        error = kErrorInvalidFunction;
    }
    // On failure the transfer length is zeroed, so the caller sees no bytes moved.
    header->DataTransferLength = succeeded ? sent : 0;
    record.transferred = header->DataTransferLength;
    return succeeded;
}

bool SimulatedSensor::takePacket(const uint8_t* packet, uint32_t length, uint32_t& error) {
    // Write faults are taken before the packet is parsed, so a failed write leaves any pending
    // reply as it was.
    if (writeFaults_ > 0) {
        if (writeFaults_ != kAlways) --writeFaults_;
        error = writeError_;
        return false;
    }
    if (length < 4) {
        error = kErrorIoDevice;
        return false;
    }
    const uint16_t command = word(packet);
    const uint16_t parameterBytes = word(packet + 2);
    // The declared parameter bytes must fit after the 4-byte header, so a 6-byte packet that
    // declares 4 is refused.
    if (parameterBytes > length - 4) {
        error = kErrorIoDevice;
        return false;
    }
    // Every accepted packet replaces the pending reply, and an unknown command still gets one,
    // with failure status.
    switch (command) {
    case kCommandGetVersion:
        pendingReply_ = replyPacket(kStatusSuccess, command, version_.data(), version_.size());
        break;
    case kCommandSetOutput: {
        // SetOutput needs a selector word and a state word. Fewer parameter bytes give a failure
        // reply, not a failed write.
        if (parameterBytes < 4) {
            pendingReply_ = replyPacket(kStatusFailure, command, nullptr, 0);
            break;
        }
        const uint16_t selector = word(packet + 4);
        const uint16_t state = word(packet + 6);
        // A selector above 2 is not stored, but it is still logged in outputChanges_ and answered
        // with success.
        if (selector < outputs_.size()) outputs_[selector] = state;
        outputChanges_.emplace_back(selector, state);
        pendingReply_ = replyPacket(kStatusSuccess, command, nullptr, 0);
        break;
    }
    case kCommandReadInfoBlock:
        pendingReply_ = replyPacket(kStatusSuccess, command, infoBlock_.data(), infoBlock_.size());
        break;
    default:
        pendingReply_ = replyPacket(kStatusFailure, command, nullptr, 0);
        break;
    }
    return true;
}

bool SimulatedSensor::sendReply(uint8_t* data, uint32_t asked, uint32_t& sent, uint32_t& error) {
    // A reply can be read only once: a second read with no new packet in between fails.
    if (!pendingReply_) {
        error = kErrorIoDevice;
        return false;
    }
    // Faults damage this copy. NoReply returns before the reset below, so the pending reply
    // survives for the next read.
    std::vector<uint8_t> reply = *pendingReply_;
    if (replyFaults_ > 0) {
        if (replyFaults_ != kAlways) --replyFaults_;
        switch (replyFault_) {
        case ReplyFault::NoReply:
            error = kErrorIoDevice;
            return false;
        case ReplyFault::ShortReply:
            reply.resize(1);
            break;
        case ReplyFault::OtherCommand:
            // The echoed command is off by one, so 7 comes back as 8.
            putWord(&reply[4], static_cast<uint16_t>(word(&reply[4]) + 1));
            break;
        case ReplyFault::FailureStatus:
            putWord(&reply[0], kStatusFailure);
            break;
        }
    }
    // Asking for fewer bytes than the reply holds truncates it, and the rest is lost because the
    // reply is then cleared.
    sent = std::min<uint32_t>(asked, static_cast<uint32_t>(reply.size()));
    std::memcpy(data, reply.data(), sent);
    pendingReply_.reset();
    return true;
}

bool SimulatedSensor::sendFrame(uint8_t* data, uint32_t asked, uint64_t nowMs, uint32_t& sent, uint32_t& error) {
    // The first frame read after setTimeline fixes the start: if it comes at clock 5000 and the
    // next at 5120, the second plays timeline time 120.
    if (!timelineStart_) timelineStart_ = nowMs;
    FrameEvent event;
    event.frameNumber = framesSent_;
    event.timelineMs = nowMs - *timelineStart_;
    std::vector<uint8_t> frame(kRawFrameBytes);
    // The frame is drawn even when a fault will withhold it, so the observer still learns whether
    // a finger was on.
    event.finger = timeline_.frameAt(event.timelineMs, frame.data());

    bool succeeded = true;
    sent = std::min<uint32_t>(asked, kRawFrameBytes);
    if (frameFaults_ > 0) {
        if (frameFaults_ != kAlways) --frameFaults_;
        if (frameFault_ == FrameFault::NoFrame) {
            error = kErrorIoDevice;
            succeeded = false;
            sent = 0;
        } else {
            sent = 1;
        }
        event.delivered = false;
    }
    if (sent) std::memcpy(data, frame.data(), sent);
    // Only delivered frames are counted, so after a faulted read the next event carries the same
    // frame number.
    if (event.delivered) ++framesSent_;
    // The observer runs under the sensor's lock, for delivered and withheld frames alike.
    if (frameObserver_) frameObserver_(event);
    return succeeded;
}

}  // namespace kv::sim
