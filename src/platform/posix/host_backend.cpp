// The POSIX host backend: the capture flags in a named shared-memory object
// and the monotonic clock. Drawing has no window system here; the simulated
// device backend records what would be drawn, the Linux one draws nothing.
#include "platform/platform.h"
#include "platform/posix/shared_capture_flags.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>

namespace kv::platform {

namespace {

// The flags of this process alone, used only when no shared object can be
// mapped, so that captures in one process still keep apart.
CaptureFlags processCaptureFlags = {};

std::atomic<CaptureFlags*> mappedFlags{nullptr};
std::mutex mappingMutex;

// Opens or creates the object and maps it; null when that fails or when the
// object is not ours.
CaptureFlags* mapCaptureFlags(const char* name) {
    const int fd = shm_open(name, O_RDWR | O_CREAT, S_IRUSR | S_IWUSR);
    if (fd < 0) return nullptr;
    CaptureFlags* flags = nullptr;
    struct stat status {};
    // A new object is empty and grows to 32 zero bytes; an existing one of
    // ours keeps its contents. One of another user is not trusted.
    if (fstat(fd, &status) == 0 && status.st_uid == geteuid() &&
        (status.st_size == sizeof(CaptureFlags) ||
         (status.st_size == 0 && ftruncate(fd, sizeof(CaptureFlags)) == 0))) {
        void* memory = mmap(nullptr, sizeof(CaptureFlags), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory != MAP_FAILED) flags = static_cast<CaptureFlags*>(memory);
    }
    close(fd);
    return flags;
}

}  // namespace

const char* defaultCaptureFlagsName() {
    static const std::string name = "/kvoptical-capture-flags-" + std::to_string(geteuid());
    return name.c_str();
}

CaptureFlags& captureFlags() {
    CaptureFlags* flags = mappedFlags.load(std::memory_order_acquire);
    if (flags) return *flags;
    std::lock_guard<std::mutex> lock(mappingMutex);
    flags = mappedFlags.load(std::memory_order_relaxed);
    if (!flags) {
        flags = mapCaptureFlags(defaultCaptureFlagsName());
        if (!flags) flags = &processCaptureFlags;
        mappedFlags.store(flags, std::memory_order_release);
    }
    return *flags;
}

bool useCaptureFlagsObject(const char* name) {
    CaptureFlags* flags = mapCaptureFlags(name);
    if (!flags) return false;
    std::lock_guard<std::mutex> lock(mappingMutex);
    // The previous mapping stays: a capture running on another thread may
    // still hold a reference to it.
    mappedFlags.store(flags, std::memory_order_release);
    return true;
}

void removeCaptureFlagsObject(const char* name) { shm_unlink(name); }

void hostSleepMilliseconds(uint32_t milliseconds) {
    timespec rest{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

int64_t hostElapsedMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace kv::platform
