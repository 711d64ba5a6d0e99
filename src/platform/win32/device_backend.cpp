// The Windows device backend: disks found through SetupAPI, opened with
// CreateFileA and driven with DeviceIoControl; Sleep and the C runtime's
// clock for timing. Every call goes through the module's import table.
#include "platform/platform.h"
#include "platform/scsi_pass_through.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winioctl.h>
#include <setupapi.h>
#include <ntddscsi.h>

#include <cstddef>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

namespace kv::platform {

// The mirrors of the exchange headers are the platform's own layouts.
#define KV_SAME_FIELD(Mirror, Native, field)                                           \
    static_assert(offsetof(Mirror, field) == offsetof(Native, field) &&                \
                  sizeof(Mirror::field) == sizeof(Native::field), #field " differs");
// Each use asserts that a mirror header has the native header's size and, field by field, the same
// offset and width. A buffer built from the mirror can then be handed to DeviceIoControl
// unchanged. dataField names the one field whose name differs between the buffered and direct
// forms.
#define KV_SAME_HEADER(Mirror, Native, dataField)                                      \
    static_assert(sizeof(Mirror) == sizeof(Native));                                   \
    KV_SAME_FIELD(Mirror, Native, Length)                                              \
    KV_SAME_FIELD(Mirror, Native, ScsiStatus)                                          \
    KV_SAME_FIELD(Mirror, Native, PathId)                                              \
    KV_SAME_FIELD(Mirror, Native, TargetId)                                            \
    KV_SAME_FIELD(Mirror, Native, Lun)                                                 \
    KV_SAME_FIELD(Mirror, Native, CdbLength)                                           \
    KV_SAME_FIELD(Mirror, Native, SenseInfoLength)                                     \
    KV_SAME_FIELD(Mirror, Native, DataIn)                                              \
    KV_SAME_FIELD(Mirror, Native, DataTransferLength)                                  \
    KV_SAME_FIELD(Mirror, Native, TimeOutValue)                                        \
    KV_SAME_FIELD(Mirror, Native, dataField)                                           \
    KV_SAME_FIELD(Mirror, Native, SenseInfoOffset)                                     \
    KV_SAME_FIELD(Mirror, Native, Cdb)
KV_SAME_HEADER(ScsiPassThrough, SCSI_PASS_THROUGH, DataBufferOffset)
KV_SAME_HEADER(ScsiPassThroughDirect, SCSI_PASS_THROUGH_DIRECT, DataBuffer)
#undef KV_SAME_HEADER
#undef KV_SAME_FIELD
static_assert(IOCTL_SCSI_PASS_THROUGH == kIoctlScsiPassThrough);
// The control codes and direction values used by shared code pass straight into deviceIoControl,
// so they must equal the SDK's.
static_assert(IOCTL_SCSI_PASS_THROUGH_DIRECT == kIoctlScsiPassThroughDirect);
static_assert(SCSI_IOCTL_DATA_OUT == kScsiDataOut && SCSI_IOCTL_DATA_IN == kScsiDataIn);

#if !defined(_WIN64)
// The sizes the enumeration sets in the size fields.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 5);
#endif
// hostElapsedMilliseconds computes clock() times 1000 divided by CLOCKS_PER_SEC; with the rate
// fixed at 1000 that is exact, so 2500 ticks give 2500 ms.
static_assert(CLOCKS_PER_SEC == 1000);

namespace {

// The disk device interface class, GUID_DEVINTERFACE_DISK.
constexpr GUID kDiskInterfaceClass = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// The opaque set pointer is the HDEVINFO itself, reinterpreted in both directions; no allocation
// stands behind it.
HDEVINFO deviceInfoSet(DiskInterfaceSet* set) { return reinterpret_cast<HDEVINFO>(set); }

}  // namespace

DiskInterfaceSet* openDiskInterfaces() {
    // Lists only interfaces of present disks; the failure value INVALID_HANDLE_VALUE becomes
    // nullptr, so callers test the set against null alone.
    HDEVINFO set = SetupDiGetClassDevsA(&kDiskInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    return set == INVALID_HANDLE_VALUE ? nullptr : reinterpret_cast<DiskInterfaceSet*>(set);
}

// Writes path only when returning Path. It returns End once enumeration runs out of members,
// DetailFailed when the detail cannot be read or is unterminated, and PathTooLong when capacity is
// too small.
DiskMember diskInterfacePath(DiskInterfaceSet* set, uint32_t memberIndex, char* path, uint32_t capacity) {
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    // SetupAPI checks cbSize against the structure size it expects, so it must be set before the
    // call.
    interfaceData.cbSize = sizeof(interfaceData);
    if (!SetupDiEnumDeviceInterfaces(deviceInfoSet(set), nullptr, &kDiskInterfaceClass, memberIndex, &interfaceData))
        return DiskMember::End;

    // First the size the detail needs, then the detail itself.
    DWORD required = 0;
    // This sizing call is expected to fail; only required is used, and a value below the fixed
    // header size means there is no usable detail.
    SetupDiGetDeviceInterfaceDetailA(deviceInfoSet(set), &interfaceData, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return DiskMember::DetailFailed;
    // Zero-filled, so bytes SetupAPI does not write stay zero; nothrow turns an allocation failure
    // into DetailFailed rather than an exception.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[required]());
    if (!buffer) return DiskMember::DetailFailed;
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.get());
    // cbSize is the fixed header size, not the buffer size, as the 32-bit asserts above pin down.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(deviceInfoSet(set), &interfaceData, detail, required, nullptr, nullptr))
        return DiskMember::DetailFailed;

    // room counts the bytes from DevicePath to the buffer's end: required 100 with DevicePath at
    // offset 4 gives 96, allowing at most 95 characters plus the zero.
    const size_t room = required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    const size_t length = strnlen(detail->DevicePath, room);
    if (length >= room) return DiskMember::DetailFailed;  // not terminated within the detail
    // length + 1 includes the terminator, so a 95-character path needs a capacity of 96.
    if (length + 1 > capacity) return DiskMember::PathTooLong;
    std::memcpy(path, detail->DevicePath, length + 1);
    return DiskMember::Path;
}

void closeDiskInterfaces(DiskInterfaceSet* set) { SetupDiDestroyDeviceInfoList(deviceInfoSet(set)); }

DeviceHandle openDevice(const char* path) {
    // Read-write access with read and write sharing lets other handles to the same disk stay open;
    // OPEN_EXISTING never creates anything at path.
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    return handle == INVALID_HANDLE_VALUE ? invalidDeviceHandle() : static_cast<DeviceHandle>(handle);
}

// Every disk that fails to open ends the search, whatever the reason.
bool openFailureEndsEnumeration(uint32_t) { return true; }

// One buffer serves as both input and output, so it must hold the larger of inputLength and
// outputLength. The returned byte count is dropped and only success is reported, leaving the
// reason to lastError.
bool deviceIoControl(DeviceHandle handle, uint32_t controlCode, void* buffer, uint32_t inputLength,
                     uint32_t outputLength) {
    DWORD returned = 0;
    return DeviceIoControl(static_cast<HANDLE>(handle), controlCode, buffer, inputLength, buffer, outputLength,
                           &returned, nullptr) != FALSE;
}

void closeDevice(DeviceHandle handle) { CloseHandle(static_cast<HANDLE>(handle)); }

// Reads the calling thread's last error, so it must follow the failing call with no other system
// call in between.
uint32_t lastError() { return GetLastError(); }

// Both timing calls pass through to the host backend's Sleep and clock wrappers.
void sleepMilliseconds(uint32_t milliseconds) { hostSleepMilliseconds(milliseconds); }

int64_t elapsedMilliseconds() { return hostElapsedMilliseconds(); }

}  // namespace kv::platform
