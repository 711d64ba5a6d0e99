// The Windows host backend: GDI drawing into the caller's window, the capture
// flags in a data section that every process loading the module shares, and
// Sleep and the C runtime's clock.
#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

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

// The section lives as long as any process has the module loaded, and every
// process of the library decides by its busy flag alone.
CaptureHold holdCaptureIndex(int32_t) { return CaptureHold::Untracked; }

void releaseCaptureIndex(int32_t) {}

void hostSleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

int64_t hostElapsedMilliseconds() { return static_cast<int64_t>(clock()) * 1000 / CLOCKS_PER_SEC; }

}  // namespace kv::platform
