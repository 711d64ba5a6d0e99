// The Linux device backend: the disks are the SCSI generic nodes sysfs lists
// (the sensor presents itself as a disk), opened for reading and writing, and
// every pass-through exchange of the device code is an SG_IO request on the
// node. Last errors are the codes of Windows the device code knows; sleeping
// and the clock are the host's own. There is no window system to draw into.
#include "platform/platform.h"

#include "platform/linux/scsi_generic_devices.h"
#include "platform/linux/scsi_generic_system.h"
#include "platform/linux/sg_io_exchange.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace kv::platform {

// The nodes listed when the enumeration starts, like the Windows device
// information set.
struct DiskInterfaceSet {
    std::vector<std::string> paths;
};

namespace {

thread_local uint32_t threadLastError = 0;

int descriptorOf(DeviceHandle handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }

}  // namespace

DiskInterfaceSet* openDiskInterfaces() {
    auto* set = new (std::nothrow) DiskInterfaceSet;
    if (!set) return nullptr;
    try {
        set->paths = scsi_generic::listDiskDevices(scsi_generic::sysfsRoot());
    } catch (const std::bad_alloc&) {
        delete set;
        return nullptr;
    }
    return set;
}

DiskMember diskInterfacePath(DiskInterfaceSet* set, uint32_t memberIndex, char* path, uint32_t capacity) {
    if (memberIndex >= set->paths.size()) return DiskMember::End;
    const std::string& devicePath = set->paths[memberIndex];
    if (devicePath.size() + 1 > capacity) return DiskMember::PathTooLong;
    std::memcpy(path, devicePath.c_str(), devicePath.size() + 1);
    return DiskMember::Path;
}

void closeDiskInterfaces(DiskInterfaceSet* set) { delete set; }

// Shared with other openers (no O_EXCL); O_NONBLOCK so that a node another
// program holds exclusively fails at once instead of waiting for it. SG_IO
// itself always waits for its answer.
DeviceHandle openDevice(const char* path) {
    const int fd = scsi_generic::systemCalls().open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        threadLastError = scsi_generic::errorOfErrno(errno);
        return invalidDeviceHandle();
    }
    return reinterpret_cast<DeviceHandle>(static_cast<intptr_t>(fd));
}

// SCSI generic nodes of ordinary disks belong to root (and the disk group):
// a user who may not open them is no sign that a sensor is missing, so they
// are passed over. Any other failure ends the search as on Windows.
bool openFailureEndsEnumeration(uint32_t error) { return error != scsi_generic::kErrorAccessDenied; }

bool deviceIoControl(DeviceHandle handle, uint32_t controlCode, void* buffer, uint32_t inputLength,
                     uint32_t outputLength) {
    uint32_t error = 0;
    if (scsi_generic::exchange(scsi_generic::systemCalls(), descriptorOf(handle), controlCode, buffer, inputLength,
                               outputLength, &error))
        return true;
    threadLastError = error;
    return false;
}

void closeDevice(DeviceHandle handle) {
    if (scsi_generic::systemCalls().close(descriptorOf(handle)) != 0)
        threadLastError = scsi_generic::errorOfErrno(errno);
}

uint32_t lastError() { return threadLastError; }

void sleepMilliseconds(uint32_t milliseconds) { hostSleepMilliseconds(milliseconds); }

int64_t elapsedMilliseconds() { return hostElapsedMilliseconds(); }

// No window system: nothing is drawn.
void drawBitmap(void*, int32_t, int32_t, const void*, const void*) {}

}  // namespace kv::platform
