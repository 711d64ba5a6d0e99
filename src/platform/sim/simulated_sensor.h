// A simulated fingerprint sensor behind the SCSI pass-through: it answers the
// INQUIRY with its identity, takes command packets (block 0x71), hands out
// reply packets (0x72) and raw 256 x 228 frames (0x70) from its finger
// timeline. Faults can be injected on the next transfers, and every exchange
// is recorded byte for byte.
#pragma once

#include "platform/sim/finger_timeline.h"

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv::sim {

// Windows error codes the simulation reports.
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorCrc = 23;  // the data error that the library retries
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorIoDevice = 1117;

// The identity a sensor answers at INQUIRY data byte 8: vendor (8
// characters), product (16) and revision (4).
constexpr char kSensorVendorProduct[] = "      . Finger FlashDisk";  // 24 characters
constexpr char kSensorRevision[] = "0100";
// What an ordinary disk answers instead.
constexpr char kOrdinaryDiskIdentity[] = "ATA     SIMULATED DISK  1.0 ";

// Faults of a reply packet read (block 0x72).
enum class ReplyFault {
    NoReply,        // the transfer fails
    ShortReply,     // one byte arrives
    OtherCommand,   // the reply echoes another command code
    FailureStatus,  // the status is 0x0030 (bytes 30 00) instead of 0x3000
};

// Faults of a frame read (block 0x70).
enum class FrameFault {
    NoFrame,     // the transfer fails
    ShortFrame,  // one byte arrives
};

constexpr uint32_t kAlways = UINT32_MAX;  // a fault count that never runs out

// One DeviceIoControl as the sensor saw it.
struct Exchange {
    uint32_t controlCode = 0;
    uint32_t inputLength = 0;
    uint32_t outputLength = 0;
    std::vector<uint8_t> buffer;  // the exchange buffer as sent, max(inputLength, outputLength) bytes
    std::array<uint8_t, 16> cdb{};
    uint8_t cdbLength = 0;
    uint8_t dataIn = 0;
    uint32_t transferLength = 0;  // bytes asked for or sent
    std::vector<uint8_t> dataOut; // the packet of a 0x71 transfer
    bool succeeded = false;
    uint32_t transferred = 0;     // DataTransferLength as returned
};

// What a frame event tells an observer (kvfp's progress line, for example).
struct FrameEvent {
    uint32_t frameNumber = 0;  // frames sent since the timeline was set, from 0
    uint64_t timelineMs = 0;
    bool finger = false;
    bool delivered = true;     // false when a fault kept the frame back
};

class SimulatedSensor {
public:
    SimulatedSensor();

    // The last four characters of the identity ("0100" unless set).
    void setRevision(const std::string& revision);
    // The whole 28-character identity, for a sensor that answers like
    // another product.
    void setIdentity(const std::string& identity);
    std::string identity() const;

    void setVersion(const std::array<uint8_t, 20>& version);
    void setLogo(const std::array<uint8_t, 24>& logo);       // information block bytes 0..23
    void setSerial(const std::array<uint8_t, 8>& serial);     // information block bytes 24..31
    std::array<uint8_t, 20> version() const;
    std::vector<uint8_t> infoBlock() const;  // 8192 bytes

    // A new timeline starts with the next frame.
    void setTimeline(FingerTimeline timeline);
    FingerTimeline timeline() const;
    // Called on every frame read, under the sensor's lock: it must not call
    // back into the sensor.
    void setFrameObserver(std::function<void(const FrameEvent&)> observer);

    // The next count packet writes fail with the given error.
    void failWrites(uint32_t count, uint32_t error);
    // The next count reply reads fail so.
    void failReplies(uint32_t count, ReplyFault fault);
    // The next count frame reads fail so (kAlways: no frame ever comes).
    void failFrames(uint32_t count, FrameFault fault);
    void clearFaults();

    std::vector<Exchange> exchanges() const;
    void clearExchanges();
    uint32_t framesSent() const;
    // The state last set by SetOutput for selector 1 or 2 (0 before any).
    uint16_t output(uint16_t selector) const;
    // Every SetOutput as (selector, state), in order.
    std::vector<std::pair<uint16_t, uint16_t>> outputChanges() const;

    // Answers one DeviceIoControl on an open handle at time nowMs of the
    // platform clock. false with error set when the exchange fails.
    bool answer(uint32_t controlCode, uint8_t* buffer, uint32_t inputLength, uint32_t outputLength, uint64_t nowMs,
                uint32_t& error);

private:
    bool answerInquiry(uint8_t* buffer, uint32_t inputLength, uint32_t outputLength, Exchange& record,
                       uint32_t& error);
    bool answerDirect(uint8_t* buffer, uint32_t inputLength, uint32_t outputLength, uint64_t nowMs,
                      Exchange& record, uint32_t& error);
    bool takePacket(const uint8_t* packet, uint32_t length, uint32_t& error);
    bool sendReply(uint8_t* data, uint32_t asked, uint32_t& sent, uint32_t& error);
    bool sendFrame(uint8_t* data, uint32_t asked, uint64_t nowMs, uint32_t& sent, uint32_t& error);

    mutable std::mutex mutex_;
    std::string identity_;
    std::array<uint8_t, 20> version_{};
    std::vector<uint8_t> infoBlock_;
    FingerTimeline timeline_;
    std::optional<uint64_t> timelineStart_;
    std::function<void(const FrameEvent&)> frameObserver_;
    uint32_t framesSent_ = 0;
    std::optional<std::vector<uint8_t>> pendingReply_;
    std::array<uint16_t, 3> outputs_{};
    std::vector<std::pair<uint16_t, uint16_t>> outputChanges_;
    uint32_t writeFaults_ = 0;
    uint32_t writeError_ = 0;
    uint32_t replyFaults_ = 0;
    ReplyFault replyFault_ = ReplyFault::NoReply;
    uint32_t frameFaults_ = 0;
    FrameFault frameFault_ = FrameFault::NoFrame;
    std::vector<Exchange> exchanges_;
};

}  // namespace kv::sim
