// Live display into a real window, read back pixel by pixel: the image
// appears at the top-left corner, row 0 at the top, and a capture shows the
// frame as the sensor sent it while the caller's buffer holds it turned.
#include "device/draw_image.h"
#include "kvoptical.h"
#include "support/simulated_sensors.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <vector>

namespace {

class WindowDrawing : public kvtest::SimulatedSensorTest {
protected:
    void SetUp() override {
        SimulatedSensorTest::SetUp();
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "kvoptical test window";
        windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
        RegisterClassA(&windowClass);
        window = CreateWindowExA(WS_EX_TOPMOST, windowClass.lpszClassName, "kvoptical", WS_POPUP | WS_VISIBLE, 0, 0,
                                 320, 360, nullptr, nullptr, windowClass.hInstance, nullptr);
        if (!window) GTEST_SKIP() << "no window could be made (this test needs a display, e.g. Xvfb)";
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
        pumpMessages();
    }

    void TearDown() override {
        if (window) DestroyWindow(window);
        SimulatedSensorTest::TearDown();
    }

    static void pumpMessages() {
        MSG message;
        for (int round = 0; round < 20; ++round) {
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
            Sleep(10);
        }
    }

    // The grey shown at (x, y) of the client area, or -1 for a colour.
    int greyAt(int x, int y) {
        HDC dc = GetDC(window);
        const COLORREF colour = GetPixel(dc, x, y);
        ReleaseDC(window, dc);
        if (GetRValue(colour) != GetGValue(colour) || GetGValue(colour) != GetBValue(colour)) return -1;
        return GetRValue(colour);
    }

    HWND window = nullptr;
};

// Row r has the grey r * 255 / 303: black at the top, white at the bottom,
// and the left half a little darker, so that a mirror shows.
std::vector<uint8_t> gradient() {
    std::vector<uint8_t> image(KV_IMAGE_BYTES);
    for (int y = 0; y < 304; ++y)
        for (int x = 0; x < 256; ++x)
            image[static_cast<size_t>(y) * 256 + x] = static_cast<uint8_t>(y * 255 / 303 - (x < 128 && y > 20 ? 20 : 0));
    return image;
}

TEST_F(WindowDrawing, RowZeroShowsAtTheTop) {
    const std::vector<uint8_t> image = gradient();
    kv::DrawImage(window, image.data(), 256, 304);
    for (int y : {0, 1, 100, 302, 303})
        for (int x : {0, 127, 128, 255})
            EXPECT_EQ(greyAt(x, y), image[static_cast<size_t>(y) * 256 + x]) << x << "," << y;
}

TEST_F(WindowDrawing, CaptureShowsTheFrameBeforeItsTurn) {
    addSensor(kv::sim::FingerTimeline().finger(kvtest::fingerImage()));
    kvSetImageWnd(window);
    std::vector<uint8_t> image(KV_IMAGE_BYTES);
    ASSERT_EQ(kvGetImage(0, image.data(), 0, 0), 0);
    // The caller's row r, column x is the sensor frame's row 303 - r, column
    // 255 - x, which the window shows at (255 - x, 303 - r).
    for (int r : {3, 51, 151, 299})
        for (int x : {10, 64, 128, 200})
            EXPECT_EQ(greyAt(255 - x, 303 - r), image[static_cast<size_t>(r) * 256 + x]) << x << "," << r;
}

}  // namespace
