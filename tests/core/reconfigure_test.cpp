// setCamCfg while another thread runs the capture loop: the loop holds off
// decoding while the frame buffers are rebuilt, and the frames after the
// change have the new configuration.
#include <atomic>
#include <thread>

#include "core_support.hpp"
#include "time_scale.hpp"

using coretest::BoardTest;
using coretest::smallCfg;
using P = VxUsbCameraLibProbe;
using vboard::BoardConfig;

namespace {

/* The first frame of the given geometry that the store delivers, releasing
 * the others; false if none came within the bound. */
bool awaitFrameOfSize(VxUsbCameraLib& cam, Uint32 width, Uint32 height) {
    const auto limit = std::chrono::steady_clock::now() + test_support::scaled(std::chrono::seconds(10));
    while (std::chrono::steady_clock::now() < limit) {
        LentixOutData* frame = nullptr;
        if (cam.read(frame) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const bool match = frame->stImagePara.u32Width == width &&
                           frame->stImagePara.u32Height == height &&
                           frame->stImagePara.u32Size == width * height;
        cam.del();
        if (match) return true;
    }
    return false;
}

}  // namespace

class Reconfigure : public BoardTest {};

TEST_F(Reconfigure, SetCamCfgWhileTheCaptureLoopRuns) {
    BoardConfig boardCfg = BoardConfig::usb2();
    boardCfg.stream.width = 64;
    boardCfg.stream.height = 48;
    boardCfg.stream.fps = 200;
    auto& board = add(boardCfg);
    auto cam = openCamera();
    ASSERT_EQ(cam->beginCapture(), 0u);

    std::atomic<bool> stop{false};
    std::thread capturer([&] {
        while (!stop.load()) cam->capture();
    });
    ASSERT_TRUE(awaitFrameOfSize(*cam, 64, 48));

    const std::pair<Uint32, Uint32> sizes[] = {{32, 24}, {64, 48}, {48, 40}, {64, 48}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.first << "x" << size.second);
        vboard::StreamConfig stream = board.stream();
        stream.width = size.first;
        stream.height = size.second;
        board.setStream(stream);
        LentixCfg cfg = smallCfg();
        cfg.u32Width = size.first;
        cfg.u32Height = size.second;
        EXPECT_EQ(cam->setCamCfg(&cfg), 0u);
        EXPECT_FALSE(P::dropData(*cam));
        EXPECT_EQ(P::bufferSize(*cam), (size.first * size.second + 1023) / 1024 * 1024);
        EXPECT_TRUE(awaitFrameOfSize(*cam, size.first, size.second));
    }

    stop.store(true);
    capturer.join();
    EXPECT_EQ(cam->endCapture(), 0u);
}
