// The few operating-system services the device code uses. Each comes from one
// of two backends chosen when a program is linked:
//
// - the device backend: disk interface enumeration, opening a device path,
//   the SCSI pass-through exchange, closing, the last error, sleeping and the
//   elapsed-time clock. win32/ drives real sensors through SetupAPI,
//   CreateFileA and DeviceIoControl; linux/ through the SCSI generic driver
//   (sysfs, open and the SG_IO ioctl), answering the same exchanges with the
//   same error codes; sim/ answers with simulated disks and sensors and may
//   run on a simulated clock.
// - the host backend: drawing into a window, the 32 bytes of capture flags
//   shared by every process, and the host's own clock. win32/ uses GDI and a
//   data section shared by all processes that load the module; posix/ keeps
//   the flags in a named shared-memory object (there are no windows there:
//   the simulated device backend records what would be drawn, the Linux one
//   draws nothing).
#pragma once

#include <cstdint>

namespace kv::platform {

// ---- Device backend ---------------------------------------------------------

using DeviceHandle = void*;

// The invalid handle value: all bits set.
inline DeviceHandle invalidDeviceHandle() { return reinterpret_cast<DeviceHandle>(~uintptr_t{0}); }

// The set of present devices that expose the disk interface class.
struct DiskInterfaceSet;

// Null when the set cannot be had.
DiskInterfaceSet* openDiskInterfaces();

enum class DiskMember {
    Path,         // path holds the member's device path, zero-terminated
    PathTooLong,  // the path and its terminator do not fit the capacity; path is unchanged
    DetailFailed, // the member exists but its device path could not be read
    End,          // no member at this index
};

// The device path of member memberIndex (0, 1, 2, ...).
DiskMember diskInterfacePath(DiskInterfaceSet* set, uint32_t memberIndex, char* path, uint32_t capacity);

void closeDiskInterfaces(DiskInterfaceSet* set);

// Opens a device path for reading and writing, shared for both;
// invalidDeviceHandle() on failure, with lastError() set.
DeviceHandle openDevice(const char* path);

// Whether a disk that failed to open during the enumeration, with this last
// error, ends the search with no sensor found (true), or is passed over
// (false). Windows ends it for every failure. Linux passes over a SCSI
// generic node this user is not permitted to open: those of ordinary disks
// belong to root, and only the sensor's node is granted to its users.
bool openFailureEndsEnumeration(uint32_t error);

// One synchronous DeviceIoControl with buffer as input (inputLength bytes)
// and output (outputLength bytes). false on failure, with lastError() set.
bool deviceIoControl(DeviceHandle handle, uint32_t controlCode, void* buffer, uint32_t inputLength,
                     uint32_t outputLength);

void closeDevice(DeviceHandle handle);

// The calling thread's last system error, in the codes of Windows on every
// backend (23 is the data error, CRC; 5 access denied).
uint32_t lastError();

void sleepMilliseconds(uint32_t milliseconds);

// The elapsed-time clock in milliseconds (1000 ticks per second) from an
// arbitrary start; only differences are meaningful.
int64_t elapsedMilliseconds();

// ---- Host backend -----------------------------------------------------------

// Draws a device-independent bitmap (bitmapInfo in the BITMAPINFO layout,
// bits as it describes them) at the top-left corner of the window's client
// area, width x height pixels, unstretched. Failures are not reported.
void drawBitmap(void* window, int32_t width, int32_t height, const void* bitmapInfo, const void* bits);

// The capture flags: one byte per device index in each table, zero when the
// memory is first mapped, shared by every process that uses the library.
struct CaptureFlags {
    uint8_t m_IsCancelGetImage[16];  // 1: a cancel is requested for the capture on the index
    uint8_t m_IsGetFingerImage[16];  // 1: a capture runs on the index
};
static_assert(sizeof(CaptureFlags) == 32);

CaptureFlags& captureFlags();

// Where builds of the library for different processors run side by side (a
// 32-bit and a 64-bit one on Windows), each keeps its own flags above. A
// capture that has its sensor open also holds its index across the builds,
// and a cancel reaches it through a flag they share. The system lets go of a
// hold when its process ends, however it ends. With a single build there is
// nothing to hold: holdAcrossBuilds always succeeds, heldAcrossBuilds is
// always false and crossBuildCancelFlag is null.

// false when a capture of another build (or another copy of the library)
// holds the index. Clears the index's shared cancel flag when it succeeds.
bool holdAcrossBuilds(int32_t index);

// Lets go of a hold, on the thread that took it, clearing the cancel flag.
void releaseAcrossBuilds(int32_t index);

// Whether a running capture of some build holds the index.
bool heldAcrossBuilds(int32_t index);

// The index's cancel flag shared by every build; null where there is none.
uint8_t* crossBuildCancelFlag(int32_t index);

// A capture's mark on its index beside the busy flag, which the system drops
// when the process holding it ends, however it ends: a busy flag whose index
// nobody holds was left by a process that died in a capture.
enum class CaptureHold {
    Exclusive,      // this capture now holds the index: no other capture runs on it
    HeldElsewhere,  // another capture, of this or another process, holds it
    Untracked,      // no marks are kept here: the busy flag alone decides
};

// Takes the mark of index (0..15) for a capture about to claim it.
CaptureHold holdCaptureIndex(int32_t index);

// Gives up the mark an Exclusive hold took, once the flags are cleared.
void releaseCaptureIndex(int32_t index);

// The host's own clock and sleep, whatever the device backend.
void hostSleepMilliseconds(uint32_t milliseconds);
int64_t hostElapsedMilliseconds();

}  // namespace kv::platform
