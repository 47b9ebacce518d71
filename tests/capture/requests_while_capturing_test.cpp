// Vendor requests from the user's thread while the capture thread handles
// libusb's events: every request completes with the board's answer, frames
// keep coming, and the request's completion is handed between the two threads
// safely (the threaded build checks that).
#include "capture_support.hpp"

using namespace capture_test;
using vboard::BoardConfig;
using vboard::Format;

namespace {

using RequestsWhileCapturing = vboard::BoardTest;

TEST_F(RequestsWhileCapturing, SensorRegistersRoundTripWhileFramesArrive) {
    const vboard::StreamConfig s = stream(320, 240, 1, Format::Raw);
    vboard::Board& board = addBoard(withStream(BoardConfig::usb2(), s));
    VxUsbCameraLib cam;
    LentixCfg cfg = configFor(s);
    ASSERT_EQ(cam.open(&cfg), 0u);
    ASSERT_EQ(cam.beginCapture(), 0u);

    std::atomic<bool> stop{false};
    std::atomic<int> halted{0};
    std::atomic<int> frames{0};
    std::thread capturer([&] {
        while (!stop.load()) {
            if (cam.capture() == USB_CAMERA_USB_TASK_ERROR) ++halted;
            for (LentixOutData* f = nullptr; cam.read(f) == 0; cam.del()) ++frames;
        }
    });

    constexpr int kRounds = 1000;
    int mismatches = 0;
    int failures = 0;
    for (int i = 0; i < kRounds; ++i) {
        const Uint32 reg = 0x3000 + static_cast<Uint32>(i % 16);
        const Uint32 value = static_cast<Uint32>((i * 37) & 0xFF);
        if (cam.writeReg_16_8(cfg.u32I2cAddr, reg, value) != 0) ++failures;
        Uint32 got = 0xFFFF;
        if (cam.readReg_16_8(cfg.u32I2cAddr, reg, &got) != 0) ++failures;
        if (got != value) ++mismatches;
    }
    // Frames still flow after the requests.
    const int before = frames.load();
    const auto end = std::chrono::steady_clock::now() + test_support::scaled(10s);
    while (frames.load() < before + 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);

    stop.store(true);
    capturer.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(mismatches, 0);
    EXPECT_GE(frames.load(), before + 2);
    EXPECT_EQ(halted.load(), 0);
    EXPECT_EQ(board.sensorReg(0x3000 + (kRounds - 1) % 16), static_cast<Uint32>(((kRounds - 1) * 37) & 0xFF));
    EXPECT_EQ(cam.endCapture(), 0u);
}

}  // namespace
