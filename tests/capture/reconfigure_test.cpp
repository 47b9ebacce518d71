// setCamCfg while a capture thread runs capture() in a loop: the capture side
// holds off decoding while the frame buffers are rebuilt, and frames of the
// new configuration follow.
#include "capture_support.hpp"

using namespace capture_test;
using vboard::BoardConfig;
using vboard::Format;

namespace {

using Reconfigure = vboard::BoardTest;

TEST_F(Reconfigure, NewFramesFollowANewConfigurationWhileCapturing) {
    const vboard::StreamConfig sizes[] = {stream(320, 240, 1, Format::Raw),
                                        stream(160, 100, 2, Format::Yuv),
                                        stream(640, 480, 1, Format::Mon)};
    vboard::Board& board = addBoard(withStream(BoardConfig::usb2(), sizes[0]));
    VxUsbCameraLib cam;
    LentixCfg cfg = configFor(sizes[0]);
    ASSERT_EQ(cam.open(&cfg), 0u);
    ASSERT_EQ(cam.beginCapture(), 0u);

    std::atomic<bool> stop{false};
    std::atomic<int> halted{0};
    std::thread capturer([&] {
        while (!stop.load()) {
            if (cam.capture() == USB_CAMERA_USB_TASK_ERROR) ++halted;
        }
    });
    // Reads until `count` whole frames of `s` have come (frames of the old
    // configuration still in flight are passed over).
    auto readWhole = [&](const vboard::StreamConfig& s, int count) {
        int whole = 0;
        const auto end = std::chrono::steady_clock::now() + test_support::scaled(10s);
        while (whole < count && std::chrono::steady_clock::now() < end) {
            LentixOutData* f = nullptr;
            if (cam.read(f) != 0) {
                std::this_thread::sleep_for(200us);
                continue;
            }
            const SeenFrame seen = inspect(*f);
            if (seen.cfg.u32Width == s.width && seen.size == s.frameBytes() &&
                seen.damagedAt == -1) {
                ++whole;
            }
            cam.del();
        }
        return whole;
    };

    for (int round = 0; round < 4; ++round) {
        const vboard::StreamConfig& s = sizes[round % 3];
        SCOPED_TRACE(round);
        board.setStream(s);
        cfg = configFor(s);
        testing::internal::CaptureStdout();  // frames caught between the two
        EXPECT_EQ(cam.setCamCfg(&cfg), 0u);
        EXPECT_EQ(readWhole(s, 4), 4);
        testing::internal::GetCapturedStdout();
    }
    stop.store(true);
    capturer.join();
    EXPECT_EQ(halted.load(), 0);
    EXPECT_EQ(cam.endCapture(), 0u);
}

}  // namespace
