/*
 * Keeps the process's simulated machine: an ordered list of disk interfaces, the handles opened on
 * them, open and close counters, a switchable clock and recorded drawings, all behind one mutex.
 * The platform operations walk the list by position, open a disk by its path, and pass each
 * control call either to the disk's sensor or to a throwaway sensor that carries an ordinary
 * disk's identity. Each open handle holds its own copy of the disk, so later changes to the list
 * do not reach it. now and sleep use the simulated time only while it is chosen, and otherwise
 * defer to the host.
 */
#include "platform/sim/simulated_machine.h"

#include "platform/platform.h"
#include "platform/scsi_pass_through.h"

#include <algorithm>

namespace kv::sim {

namespace {

// Paths as the platform lists disk interfaces.
std::string madeUpPath(const char* model, uint32_t serial) {
    // The serial counter keeps made-up paths distinct: serial 3 with model disk gives a path
    // ending in prod_disk#3&0# followed by the fixed braced suffix.
    return std::string("\\\\?\\usbstor#disk&ven_sim&prod_") + model + "#" + std::to_string(serial) +
           "&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}

}  // namespace

// diskSerial_ and nextHandle_ survive the reset, so later paths and handle values never repeat
// earlier ones, and handles opened before it now fail as invalid.
void SimulatedMachine::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    disks_.clear();
    handles_.clear();
    openedPaths_.clear();
    opens_ = closes_ = 0;
    simulatedClock_ = false;
    simulatedNow_ = 0;
    drawings_.clear();
}

std::shared_ptr<SimulatedSensor> SimulatedMachine::addSensor(const std::string& revision) {
    DiskInterface disk;
    disk.kind = DiskKind::Sensor;
    disk.sensor = std::make_shared<SimulatedSensor>();
    disk.sensor->setRevision(revision);
    // The pointer is kept before disk is moved into the list, so the caller still gets the sensor
    // back.
    auto sensor = disk.sensor;
    addDisk(std::move(disk));
    return sensor;
}

size_t SimulatedMachine::addDisk(DiskInterface disk) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The serial is pre-incremented, so the first made-up path gets 1, and this happens under the
    // lock so two threads cannot take the same serial.
    if (disk.path.empty())
        disk.path = madeUpPath(disk.kind == DiskKind::Sensor ? "finger_flashdisk" : "disk", ++diskSerial_);
    disks_.push_back(std::move(disk));
    return disks_.size() - 1;
}

size_t SimulatedMachine::addOrdinaryDisk(const std::string& identity) {
    DiskInterface disk;
    disk.kind = DiskKind::Ordinary;
    disk.identity = identity;
    // Padded with spaces or cut to the 28 characters of an INQUIRY identity.
    disk.identity.resize(28, ' ');
    return addDisk(std::move(disk));
}

size_t SimulatedMachine::addUnopenableDisk() {
    DiskInterface disk;
    disk.kind = DiskKind::Unopenable;
    return addDisk(std::move(disk));
}

void SimulatedMachine::insertDisk(size_t position, DiskInterface disk) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (disk.path.empty())
        disk.path = madeUpPath(disk.kind == DiskKind::Sensor ? "finger_flashdisk" : "disk", ++diskSerial_);
    // A position past the end is clamped, so the disk is appended instead.
    disks_.insert(disks_.begin() + static_cast<long>(std::min(position, disks_.size())), std::move(disk));
}

void SimulatedMachine::removeDisk(size_t position) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (position < disks_.size()) disks_.erase(disks_.begin() + static_cast<long>(position));
}

std::vector<DiskInterface> SimulatedMachine::disks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return disks_;
}

std::shared_ptr<SimulatedSensor> SimulatedMachine::sensorAt(size_t position) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return position < disks_.size() ? disks_[position].sensor : nullptr;
}

void SimulatedMachine::setDiskPath(size_t position, const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (position < disks_.size()) disks_[position].path = path;
}

uint32_t SimulatedMachine::opens() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
}

uint32_t SimulatedMachine::closes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closes_;
}

uint32_t SimulatedMachine::openHandles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<uint32_t>(handles_.size());
}

std::vector<std::string> SimulatedMachine::openedPaths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return openedPaths_;
}

void SimulatedMachine::useSimulatedClock(bool simulated) {
    std::lock_guard<std::mutex> lock(mutex_);
    simulatedClock_ = simulated;
}

bool SimulatedMachine::simulatedClock() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return simulatedClock_;
}

void SimulatedMachine::advanceClock(uint64_t milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    simulatedNow_ += milliseconds;
}

uint64_t SimulatedMachine::now() const {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (simulatedClock_) return simulatedNow_;
    }
    return static_cast<uint64_t>(platform::hostElapsedMilliseconds());
}

void SimulatedMachine::sleep(uint32_t milliseconds) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (simulatedClock_) {
            // On the simulated clock a sleep returns at once after moving time forward: sleep(250)
            // at 1000 leaves now() at 1250.
            simulatedNow_ += milliseconds;
            return;
        }
    }
    platform::hostSleepMilliseconds(milliseconds);
}

std::vector<Drawing> SimulatedMachine::drawings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return drawings_;
}

void SimulatedMachine::recordDrawing(Drawing drawing) {
    std::lock_guard<std::mutex> lock(mutex_);
    drawings_.push_back(std::move(drawing));
}

uint32_t SimulatedMachine::diskCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<uint32_t>(disks_.size());
}

bool SimulatedMachine::diskPath(uint32_t position, std::string& path, bool& detailFails) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (position >= disks_.size()) return false;
    path = disks_[position].path;
    // Only a NoDetail disk reports that its detail cannot be read, though its path is still
    // returned.
    detailFails = disks_[position].kind == DiskKind::NoDetail;
    return true;
}

void* SimulatedMachine::open(const std::string& path, uint32_t& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first disk with an equal path is the one opened, so disks given the same path by
    // setDiskPath all open as the first.
    auto disk = std::find_if(disks_.begin(), disks_.end(), [&](const DiskInterface& d) { return d.path == path; });
    if (disk == disks_.end()) {
        error = kErrorFileNotFound;
        return nullptr;
    }
    if (disk->kind == DiskKind::Unopenable || disk->kind == DiskKind::NoDetail) {
        error = kErrorAccessDenied;
        return nullptr;
    }
    // Handle values start at 0x1000 and step by 4 (0x1000, 0x1004, ...), so none is null and none
    // is reused within the process.
    const uintptr_t value = nextHandle_;
    nextHandle_ += 4;
    // The handle keeps a copy of the disk, sensor pointer included, so it keeps working after
    // removeDisk.
    handles_.push_back({value, *disk});
    openedPaths_.push_back(path);
    ++opens_;
    return reinterpret_cast<void*>(value);
}

bool SimulatedMachine::control(void* handle, uint32_t controlCode, void* buffer, uint32_t inputLength,
                               uint32_t outputLength, uint32_t& error) {
    DiskInterface disk;
    uint64_t nowMs = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto open = std::find_if(handles_.begin(), handles_.end(), [&](const OpenHandle& h) {
            return h.value == reinterpret_cast<uintptr_t>(handle);
        });
        if (open == handles_.end()) {
            error = kErrorInvalidHandle;
            return false;
        }
        // Copying the disk lets the lock go before answering, so a sensor's frame observer never
        // runs under the machine's mutex.
        disk = open->disk;
    }
    // now() takes mutex_ itself, so it must run after the block above releases it, because
    // std::mutex is not recursive.
    nowMs = now();
    if (disk.sensor)
        return disk.sensor->answer(controlCode, static_cast<uint8_t*>(buffer), inputLength, outputLength, nowMs,
                                   error);

    // An ordinary disk answers the INQUIRY with its own identity and knows no
    // vendor commands: it is a sensor of another product.
    if (controlCode != platform::kIoctlScsiPassThrough) {
        error = kErrorInvalidFunction;
        return false;
    }
    // A fresh sensor on each call answers the INQUIRY with the disk's identity, and its record of
    // the exchange goes with it.
    SimulatedSensor stranger;
    stranger.setIdentity(disk.identity);
    return stranger.answer(controlCode, static_cast<uint8_t*>(buffer), inputLength, outputLength, nowMs, error);
}

bool SimulatedMachine::close(void* handle, uint32_t& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto open = std::find_if(handles_.begin(), handles_.end(),
                             [&](const OpenHandle& h) { return h.value == reinterpret_cast<uintptr_t>(handle); });
    if (open == handles_.end()) {
        error = kErrorInvalidHandle;
        return false;
    }
    // Closing the same value a second time finds nothing and fails as an invalid handle.
    handles_.erase(open);
    ++closes_;
    return true;
}

SimulatedMachine& simulatedMachine() {
    // A function-local static, built on first use with thread-safe initialisation and shared by
    // every caller in the process.
    static SimulatedMachine machine;
    return machine;
}

}  // namespace kv::sim
