// The simulated device backend: the platform operations answered by the
// simulated machine of this process. Where the host has no window system,
// drawings are recorded by the machine instead of shown.
#include "platform/platform.h"
#include "platform/sim/simulated_machine.h"

#include <cstring>
#include <string>

namespace kv::platform {

namespace {

thread_local uint32_t threadLastError = 0;

sim::SimulatedMachine& machine() { return sim::simulatedMachine(); }

}  // namespace

// The set stands for the machine itself: members are looked up as listed at
// the moment of each call.
DiskInterfaceSet* openDiskInterfaces() { return reinterpret_cast<DiskInterfaceSet*>(&machine()); }

DiskMember diskInterfacePath(DiskInterfaceSet*, uint32_t memberIndex, char* path, uint32_t capacity) {
    std::string devicePath;
    bool detailFails = false;
    if (!machine().diskPath(memberIndex, devicePath, detailFails)) return DiskMember::End;
    if (detailFails) return DiskMember::DetailFailed;
    if (devicePath.size() + 1 > capacity) return DiskMember::PathTooLong;
    std::memcpy(path, devicePath.c_str(), devicePath.size() + 1);
    return DiskMember::Path;
}

void closeDiskInterfaces(DiskInterfaceSet*) {}

DeviceHandle openDevice(const char* path) {
    uint32_t error = 0;
    void* handle = machine().open(path, error);
    if (handle) return handle;
    threadLastError = error;
    return invalidDeviceHandle();
}

// The simulated computer follows the Windows rule: every disk that fails to
// open ends the search.
bool openFailureEndsEnumeration(uint32_t) { return true; }

bool deviceIoControl(DeviceHandle handle, uint32_t controlCode, void* buffer, uint32_t inputLength,
                     uint32_t outputLength) {
    uint32_t error = 0;
    if (machine().control(handle, controlCode, buffer, inputLength, outputLength, error)) return true;
    threadLastError = error;
    return false;
}

void closeDevice(DeviceHandle handle) {
    uint32_t error = 0;
    if (!machine().close(handle, error)) threadLastError = error;
}

uint32_t lastError() { return threadLastError; }

void sleepMilliseconds(uint32_t milliseconds) { machine().sleep(milliseconds); }

int64_t elapsedMilliseconds() { return static_cast<int64_t>(machine().now()); }

#ifndef _WIN32
void drawBitmap(void* window, int32_t width, int32_t height, const void* bitmapInfo, const void* bits) {
    constexpr size_t kBitmapInfoBytes = 40 + 256 * 4;
    sim::Drawing drawing;
    drawing.window = window;
    drawing.width = width;
    drawing.height = height;
    const auto* info = static_cast<const uint8_t*>(bitmapInfo);
    drawing.bitmapInfo.assign(info, info + kBitmapInfoBytes);
    if (width > 0 && height > 0) {
        const auto* pixels = static_cast<const uint8_t*>(bits);
        drawing.bits.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height));
    }
    machine().recordDrawing(std::move(drawing));
}
#endif

}  // namespace kv::platform
