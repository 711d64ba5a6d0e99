// The Windows host backend: GDI drawing into the caller's window, the capture
// flags in a data section that every process loading the module shares, and
// Sleep and the C runtime's clock.
#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <ctime>

namespace kv::platform {

namespace {

// The section is marked shared, so the system maps one copy of it for all
// processes that load this module; its bytes are zero when first mapped.
__attribute__((section(".kvshare"), shared)) CaptureFlags sharedCaptureFlags = {};

}  // namespace

void drawBitmap(void* window, int32_t width, int32_t height, const void* bitmapInfo, const void* bits) {
    HWND handle = static_cast<HWND>(window);
    HDC dc = GetDC(handle);
    StretchDIBits(dc, 0, 0, width, height, 0, 0, width, height, bits, static_cast<const BITMAPINFO*>(bitmapInfo),
                  DIB_RGB_COLORS, SRCCOPY);
    ReleaseDC(handle, dc);
}

CaptureFlags& captureFlags() { return sharedCaptureFlags; }

// The builds of the library share, in the user's session, a named mapping
// of the 32 flag bytes and one named mutex per index, which the capturing
// thread owns while its capture has the sensor open. The mapping's bytes
// are zero when it is first made; it lives while any process has it open.
// A mutex whose owner died is abandoned, and the next capture takes it, so
// a process that ends in a capture leaves no index blocked. Both are made
// on the first capture or cancel and kept for the life of the process.
// Without them (objects of another user under these names, no memory) each
// build keeps to its own flags.
namespace {

struct CrossBuild {
    CaptureFlags* flags = nullptr;
    HANDLE holds[16] = {};
};

const CrossBuild& crossBuild() {
    static const CrossBuild shared = [] {
        CrossBuild made;
        HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(CaptureFlags),
                                            "Local\\kvoptical-capture-flags");
        if (!mapping) return made;
        void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(CaptureFlags));
        if (!view) {
            CloseHandle(mapping);
            return made;
        }
        for (int index = 0; index < 16; ++index) {
            char name[48];
            std::snprintf(name, sizeof name, "Local\\kvoptical-capture-index-%d", index);
            made.holds[index] = CreateMutexA(nullptr, FALSE, name);
            if (!made.holds[index]) {
                for (int earlier = 0; earlier < index; ++earlier) CloseHandle(made.holds[earlier]);
                UnmapViewOfFile(view);
                CloseHandle(mapping);
                return CrossBuild{};
            }
        }
        made.flags = static_cast<CaptureFlags*>(view);
        return made;
    }();
    return shared;
}

bool validCrossIndex(int32_t index) { return index >= 0 && index < 16; }

// Takes the index's mutex if nobody holds it (an abandoned one too).
bool takeHold(HANDLE hold) {
    const DWORD waited = WaitForSingleObject(hold, 0);
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

}  // namespace

bool holdAcrossBuilds(int32_t index) {
    const CrossBuild& cross = crossBuild();
    if (!cross.flags || !validCrossIndex(index)) return true;
    if (!takeHold(cross.holds[index])) return false;
    std::atomic_ref<uint8_t>(cross.flags->m_IsCancelGetImage[index]).store(0);
    std::atomic_ref<uint8_t>(cross.flags->m_IsGetFingerImage[index]).store(1);
    return true;
}

void releaseAcrossBuilds(int32_t index) {
    const CrossBuild& cross = crossBuild();
    if (!cross.flags || !validCrossIndex(index)) return;
    std::atomic_ref<uint8_t>(cross.flags->m_IsCancelGetImage[index]).store(0);
    std::atomic_ref<uint8_t>(cross.flags->m_IsGetFingerImage[index]).store(0);
    ReleaseMutex(cross.holds[index]);
}

bool heldAcrossBuilds(int32_t index) {
    const CrossBuild& cross = crossBuild();
    if (!cross.flags || !validCrossIndex(index)) return false;
    // The byte says whether a capture took the index; the mutex whether it
    // still runs (it is taken here for a moment only when the byte is set).
    if (std::atomic_ref<uint8_t>(cross.flags->m_IsGetFingerImage[index]).load() == 0) return false;
    if (!takeHold(cross.holds[index])) return true;
    ReleaseMutex(cross.holds[index]);
    return false;
}

uint8_t* crossBuildCancelFlag(int32_t index) {
    const CrossBuild& cross = crossBuild();
    if (!cross.flags || !validCrossIndex(index)) return nullptr;
    return &cross.flags->m_IsCancelGetImage[index];
}

// The section lives as long as any process has the module loaded, and every
// process of the library decides by its busy flag alone.
CaptureHold holdCaptureIndex(int32_t) { return CaptureHold::Untracked; }

void releaseCaptureIndex(int32_t) {}

void hostSleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

int64_t hostElapsedMilliseconds() { return static_cast<int64_t>(clock()) * 1000 / CLOCKS_PER_SEC; }

}  // namespace kv::platform
