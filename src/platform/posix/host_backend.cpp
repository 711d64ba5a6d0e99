// The POSIX host backend: the capture flags in a named shared-memory object,
// the capture marks as locks on its bytes, and the monotonic clock. Drawing has no window system here; the simulated
// device backend records what would be drawn, the Linux one draws nothing.
#include "platform/platform.h"
#include "platform/posix/shared_capture_flags.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <ctime>
#include <mutex>
#include <string>

namespace kv::platform {

namespace {

// The flags of this process alone, used only when no shared object can be
// mapped, so that captures in one process still keep apart.
CaptureFlags processCaptureFlags = {};

std::atomic<CaptureFlags*> mappedFlags{nullptr};
// The descriptor of the mapped object (-1 for the process's own flags), kept
// open for the capture marks; stored before mappedFlags.
std::atomic<int> mappedDescriptor{-1};
std::mutex mappingMutex;

// The descriptors of the marks this process holds, plus one: 0 where none.
std::array<std::atomic<int>, 16> heldMarks{};

// Opens or creates the object and maps it; null when that fails or when the
// object is not ours. The descriptor stays open in `descriptor` on success.
CaptureFlags* mapCaptureFlags(const char* name, int& descriptor) {
    const int fd = shm_open(name, O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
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
    if (flags) {
        descriptor = fd;
    } else {
        close(fd);
    }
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
        int descriptor = -1;
        flags = mapCaptureFlags(defaultCaptureFlagsName(), descriptor);
        if (!flags) flags = &processCaptureFlags;
        mappedDescriptor.store(descriptor, std::memory_order_release);
        mappedFlags.store(flags, std::memory_order_release);
    }
    return *flags;
}

// One build per machine here: the named object is already every process's.
bool holdAcrossBuilds(int32_t) { return true; }
void releaseAcrossBuilds(int32_t) {}
bool heldAcrossBuilds(int32_t) { return false; }
uint8_t* crossBuildCancelFlag(int32_t) { return nullptr; }

bool useCaptureFlagsObject(const char* name) {
    int descriptor = -1;
    CaptureFlags* flags = mapCaptureFlags(name, descriptor);
    if (!flags) return false;
    std::lock_guard<std::mutex> lock(mappingMutex);
    // The previous mapping and its descriptor stay: a capture running on
    // another thread may still hold a reference to it or its mark.
    mappedDescriptor.store(descriptor, std::memory_order_release);
    mappedFlags.store(flags, std::memory_order_release);
    return true;
}

// The mark of an index is a write lock on its busy byte, taken through an
// open file description of its own (Linux's open-file-description locks):
// two captures of one process then exclude each other as two processes do,
// and the kernel drops the lock with the last descriptor of the description,
// at the latest when the process ends. The description is opened anew from
// the mapped object's descriptor, so it names the very object mapped even
// when its name was removed or reused since.
CaptureHold holdCaptureIndex(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(heldMarks.size())) return CaptureHold::Untracked;
    captureFlags();  // maps the default object when nothing is mapped yet
    const int mapped = mappedDescriptor.load(std::memory_order_acquire);
    if (mapped < 0) return CaptureHold::Untracked;
#if defined(F_OFD_SETLK)
    const std::string path = "/proc/self/fd/" + std::to_string(mapped);
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return CaptureHold::Untracked;
    struct flock mark {};
    mark.l_type = F_WRLCK;
    mark.l_whence = SEEK_SET;
    mark.l_start = static_cast<off_t>(offsetof(CaptureFlags, m_IsGetFingerImage) + static_cast<std::size_t>(index));
    mark.l_len = 1;
    if (fcntl(fd, F_OFD_SETLK, &mark) != 0) {
        const int error = errno;
        close(fd);
        return error == EAGAIN || error == EACCES ? CaptureHold::HeldElsewhere : CaptureHold::Untracked;
    }
    heldMarks[static_cast<std::size_t>(index)].store(fd + 1);
    return CaptureHold::Exclusive;
#else
    return CaptureHold::Untracked;
#endif
}

void releaseCaptureIndex(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(heldMarks.size())) return;
    const int fd = heldMarks[static_cast<std::size_t>(index)].exchange(0) - 1;
    if (fd >= 0) close(fd);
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
