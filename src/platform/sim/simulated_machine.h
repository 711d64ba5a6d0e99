// The simulated computer behind the platform layer of kvoptical_sim: the disk
// interfaces it lists, in order (ordinary disks, disks that refuse to open,
// and fingerprint sensors), the device handles opened on them, its clock and,
// where there is no window system, the drawings made into windows.
//
// The clock is the host's real clock unless the simulated clock is chosen:
// then every sleep of the library advances it by exactly its length and
// nothing else does, so time limits are exact and instant.
#pragma once

#include "platform/sim/simulated_sensor.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kv::sim {

enum class DiskKind {
    Sensor,       // answers as SimulatedSensor
    Ordinary,     // answers the INQUIRY with another identity, nothing else
    Unopenable,   // listed, but opening it for reading and writing fails
    NoDetail,     // listed, but its device path cannot be read
};

struct DiskInterface {
    DiskKind kind = DiskKind::Ordinary;
    std::string path;
    std::string identity = kOrdinaryDiskIdentity;  // INQUIRY identity of an ordinary disk
    std::shared_ptr<SimulatedSensor> sensor;       // of a sensor
};

// A drawing into a window (where the host has no window system).
struct Drawing {
    void* window = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bitmapInfo;  // 40-byte header and 256 colour entries
    std::vector<uint8_t> bits;        // width x height bytes, as handed over
};

class SimulatedMachine {
public:
    // Back to a machine without disks, on the real clock, with nothing recorded.
    void reset();

    // Adds a disk interface at the end of the list (or at position) and
    // returns its position. Paths are made up unless given.
    std::shared_ptr<SimulatedSensor> addSensor(const std::string& revision = kSensorRevision);
    size_t addDisk(DiskInterface disk);
    size_t addOrdinaryDisk(const std::string& identity = kOrdinaryDiskIdentity);
    size_t addUnopenableDisk();
    void insertDisk(size_t position, DiskInterface disk);
    void removeDisk(size_t position);  // unplugged
    std::vector<DiskInterface> disks() const;
    std::shared_ptr<SimulatedSensor> sensorAt(size_t position) const;  // null when none there
    void setDiskPath(size_t position, const std::string& path);

    // Handles opened and closed so far, and those still open.
    uint32_t opens() const;
    uint32_t closes() const;
    uint32_t openHandles() const;
    std::vector<std::string> openedPaths() const;  // every successful open, in order

    void useSimulatedClock(bool simulated);
    bool simulatedClock() const;
    void advanceClock(uint64_t milliseconds);
    uint64_t now() const;  // ms of the clock in use
    void sleep(uint32_t milliseconds);

    std::vector<Drawing> drawings() const;
    void recordDrawing(Drawing drawing);

    // The platform operations (see platform/platform.h).
    uint32_t diskCount() const;
    bool diskPath(uint32_t position, std::string& path, bool& detailFails) const;
    void* open(const std::string& path, uint32_t& error);
    bool control(void* handle, uint32_t controlCode, void* buffer, uint32_t inputLength, uint32_t outputLength,
                 uint32_t& error);
    bool close(void* handle, uint32_t& error);

private:
    struct OpenHandle {
        uintptr_t value;
        DiskInterface disk;
    };

    mutable std::mutex mutex_;
    std::vector<DiskInterface> disks_;
    std::vector<OpenHandle> handles_;
    std::vector<std::string> openedPaths_;
    uintptr_t nextHandle_ = 0x1000;
    uint32_t diskSerial_ = 0;
    uint32_t opens_ = 0;
    uint32_t closes_ = 0;
    bool simulatedClock_ = false;
    uint64_t simulatedNow_ = 0;
    std::vector<Drawing> drawings_;
};

// The machine of this process.
SimulatedMachine& simulatedMachine();

}  // namespace kv::sim
