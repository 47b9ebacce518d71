// Pulling the cable and putting it back, through the C interface: a program
// that lost its board sees the capture end, closes, finds the board again
// under a new device number, opens it and streams whole frames; a board
// plugged in while the program runs is found by the next scan.
#include <algorithm>
#include <array>

#include "LentixLib.h"
#include "capture_support.hpp"

using namespace capture_test;
using vboard::BoardConfig;
using vboard::Format;
using vboard::Speed;

namespace {

Uint32 scanCount() {
    LentixIndexinfo found[16];
    return Lentix_scan(found);
}

// The library's index of the board with this serial, or -1.
int indexOf(const std::array<uint8_t, 16>& serial) {
    LentixIndexinfo found[16];
    const Uint32 n = Lentix_scan(found);
    for (Uint32 i = 0; i < n && i < 16; ++i)
        if (std::equal(serial.begin(), serial.end(), found[i].u8SerialNum)) return found[i].u8UsbIndex;
    return -1;
}

// Captures in this thread and reads after each call, until `frames` frames
// came or the capture ended (the last result is returned in *last).
std::vector<SeenFrame> captureFrames(LentixHandle h, size_t frames, Uint32* last = nullptr) {
    std::vector<SeenFrame> seen;
    const auto end = std::chrono::steady_clock::now() + test_support::scaled(10s);
    Uint32 rc = 0;
    while (seen.size() < frames && std::chrono::steady_clock::now() < end) {
        rc = Lentix_captureImage(h);
        for (LentixOutData* f = nullptr; Lentix_readImage(h, f) == 0; Lentix_del(h))
            seen.push_back(inspect(*f));
        if (rc == USB_CAMERA_USB_TASK_ERROR) break;
    }
    if (last) *last = rc;
    return seen;
}

bool wholeAndInOrder(const std::vector<SeenFrame>& frames, Uint32 bytes) {
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].size != bytes || frames[i].damagedAt >= 0) return false;
        if (i > 0 && frames[i].number != frames[i - 1].number + 1) return false;
    }
    return !frames.empty();
}

class Replug : public vboard::BoardTest, public ::testing::WithParamInterface<BoardConfig> {};

TEST_P(Replug, AProgramThatLostItsBoardFindsOpensAndStreamsItAgain) {
    const vboard::StreamConfig s = stream(640, 480, 1, Format::Raw, 100);
    vboard::Board& board = addBoard(withStream(GetParam(), s));
    LentixCfg cfg = configFor(s);
    LentixHandle h = nullptr;
    ASSERT_EQ(Lentix_open(h, &cfg, 0), 0u);
    ASSERT_EQ(Lentix_beginCaptureImage(h), 0u);
    EXPECT_TRUE(wholeAndInOrder(captureFrames(h, 3), s.frameBytes()));

    const uint8_t before = board.devnum();
    board.unplug();
    Uint32 last = 0;
    captureFrames(h, 1000, &last);
    EXPECT_EQ(last, USB_CAMERA_USB_TASK_ERROR) << "the capture goes on without its board";
    EXPECT_EQ(Lentix_endCaptureImage(h), 0u);
    EXPECT_EQ(Lentix_close(h), 0u);
    EXPECT_TRUE(eventually([] { return scanCount() == 0; }, 5s));

    board.plug();
    EXPECT_NE(board.devnum(), before);
    ASSERT_TRUE(eventually([] { return scanCount() == 1; }, 5s)) << "the board does not come back";
    h = nullptr;
    ASSERT_EQ(Lentix_open(h, &cfg, 0), 0u);
    ASSERT_EQ(Lentix_beginCaptureImage(h), 0u);
    EXPECT_TRUE(wholeAndInOrder(captureFrames(h, 5), s.frameBytes()));
    EXPECT_EQ(Lentix_endCaptureImage(h), 0u);
    EXPECT_EQ(Lentix_close(h), 0u);
}

INSTANTIATE_TEST_SUITE_P(Boards, Replug,
                         ::testing::Values(BoardConfig::usb2(), BoardConfig::usb3(Speed::Super)),
                         [](const auto& info) { return info.index == 0 ? "Usb2" : "Usb3"; });

class HotPlug : public vboard::BoardTest {};

TEST_F(HotPlug, ABoardPluggedInWhileTheProgramRunsIsFoundAndStreams) {
    const vboard::StreamConfig s = stream(320, 240, 1, Format::Raw, 100);
    addBoard(withStream(BoardConfig::usb2().withSerial("4c5800000000000000000000000000a1"), s));
    ASSERT_EQ(scanCount(), 1u);
    LentixCfg cfg = configFor(s);
    LentixHandle first = nullptr;
    ASSERT_EQ(Lentix_open(first, &cfg, 0), 0u);

    vboard::Board& added =
        addBoard(withStream(BoardConfig::usb3(Speed::Super).withSerial("4c5800000000000000000000000000a2"), s));
    ASSERT_TRUE(eventually([] { return scanCount() == 2; }, 5s));
    const int index = indexOf(added.serial());
    ASSERT_GE(index, 0);
    LentixHandle second = nullptr;
    ASSERT_EQ(Lentix_open(second, &cfg, static_cast<Uint32>(index)), 0u);
    ASSERT_EQ(Lentix_beginCaptureImage(second), 0u);
    EXPECT_TRUE(wholeAndInOrder(captureFrames(second, 3), s.frameBytes()));
    EXPECT_EQ(Lentix_endCaptureImage(second), 0u);
    Lentix_close(second);
    Lentix_close(first);
}

}  // namespace
