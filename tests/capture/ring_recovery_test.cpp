// The transfer ring after bulk transfers that end with a bus error: the
// capture halts (the waiting capture() returns 0, later calls 0xFF20), every
// transfer stays in the ring, and shot() goes on from where the ring stands:
// more frames than the ring has entries, each whole, none lost.
#include "capture_support.hpp"

using namespace capture_test;
using vboard::BoardConfig;
using vboard::Format;
using vboard::Speed;
using vboard::StreamFault;

namespace {

struct Case {
    const char* name;
    BoardConfig board;
    Uint32 failures;  // transfers in a row that end with the error
};

class RingRecovery : public vboard::BoardTest, public ::testing::WithParamInterface<Case> {};

TEST_P(RingRecovery, ShotGoesOnInStepAfterFailedTransfers) {
    const Case& c = GetParam();
    const vboard::StreamConfig s = stream(640, 480, 1, Format::Raw, 100);
    vboard::Board& board = addBoard(withStream(c.board, s));
    VxUsbCameraLib cam;
    LentixCfg cfg = configFor(s);
    ASSERT_EQ(cam.open(&cfg), 0u);
    ASSERT_EQ(cam.beginCapture(), 0u);

    StreamRun run;
    ASSERT_TRUE(captureUntil(cam, run, [](const StreamRun& r) { return r.frames.size() >= 2; }));
    board.injectStreamFault(StreamFault::FailTransfer, c.failures);
    // The capture halts at the error.
    EXPECT_TRUE(captureUntil(cam, run, [](const StreamRun& r) {
        return r.results.count(USB_CAMERA_USB_TASK_ERROR) > 0;
    }));
    EXPECT_EQ(cam.capture(), USB_CAMERA_USB_TASK_ERROR);

    // shot() goes on over every ring entry more than once.
    const auto end = std::chrono::steady_clock::now() + test_support::scaled(20s);
    int zeros = 0;
    while (run.frames.size() < 80 && std::chrono::steady_clock::now() < end) {
        const Uint32 rc = cam.shot();
        ASSERT_LE(rc, 0xFFu) << "shot failed";
        if (rc == 0) ++zeros;
        for (LentixOutData* f = nullptr; cam.read(f) == 0; cam.del()) run.frames.push_back(inspect(*f));
    }
    EXPECT_EQ(cam.endCapture(), 0u);
    ASSERT_GE(run.frames.size(), 80u) << "shot stalled; it returned 0 " << zeros << " times";
    for (size_t i = 0; i < run.frames.size(); ++i) {
        const SeenFrame& f = run.frames[i];
        EXPECT_EQ(f.size, s.frameBytes()) << "frame " << f.number;
        EXPECT_EQ(f.damagedAt, -1) << "frame " << f.number;
        if (i > 0) {
            EXPECT_EQ(f.number, run.frames[i - 1].number + 1) << "a frame was lost";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RingRecovery,
    ::testing::Values(Case{"OneMarkerStream", BoardConfig::usb2(), 1},
                      Case{"OneHeaderStream", BoardConfig::usb3(Speed::Super), 1},
                      Case{"ThirtyTwoMarkerStream", BoardConfig::usb2(), 32},
                      Case{"ThirtyTwoHeaderStream", BoardConfig::usb3(Speed::Super), 32}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
