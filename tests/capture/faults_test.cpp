// Stream faults from virtual boards, through capture(): frames of a wrong
// length or too long for the slot, skipped counters, zero-length transfers,
// statistics frames, missing JPEG end markers and end-of-frame bits, with
// force read off and on; a pause longer than the transfer time-out; an
// unplug in mid-stream.
#include <set>
#include <string>
#include <utility>

#include "capture_support.hpp"

using namespace capture_test;
using vboard::BoardConfig;
using vboard::Format;
using vboard::Speed;
using vboard::StreamFault;

namespace {

/* What the faulty frame becomes. */
enum class Outcome {
    Missing,    // not delivered: one frame number is missing
    Delivered,  // delivered with `size` bytes, its leading bytes the pattern's
    Cut,        // delivered with `size` bytes (the slot's capacity)
    Intact,     // every frame delivered whole
};

struct Case {
    const char* name;
    BoardConfig board;
    vboard::StreamConfig stream;
    StreamFault fault;
    Uint32 param;
    bool force;
    std::set<Uint32> errors;  // the error codes capture() gives
    Outcome outcome;
    Uint32 size;
};

constexpr Uint32 kLen = USB_CAMERA_DATA_LEN_ERROR;

class Faults : public vboard::BoardTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Faults, AreReportedAndHandledAsTheBoardKindAndForceReadSay) {
    const Case& c = GetParam();
    vboard::Board& board = addBoard(withStream(c.board, c.stream));
    VxUsbCameraLib cam;
    LentixCfg cfg = configFor(c.stream);
    ASSERT_EQ(cam.open(&cfg), 0u);
    if (c.force) cam.enableForceRead();
    ASSERT_EQ(cam.beginCapture(), 0u);

    StreamRun run;
    ASSERT_TRUE(captureUntil(cam, run, [](const StreamRun& r) { return r.frames.size() >= 2; }));
    board.injectStreamFault(c.fault, c.param);
    const size_t before = imageFrames(run).size();
    testing::internal::CaptureStdout();
    const bool ran = captureUntil(
        cam, run, [&](const StreamRun& r) { return imageFrames(r).size() >= before + 5; });
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(cam.endCapture(), 0u);
    ASSERT_TRUE(ran);

    std::set<Uint32> errors;
    for (const auto& [result, count] : run.results) {
        if (result > 0xFF) errors.insert(result);
    }
    EXPECT_EQ(errors, c.errors);
    // The message goes with a frame of the wrong length dropped.
    const bool dropped = c.outcome == Outcome::Missing && c.errors.count(kLen) != 0 &&
                         c.fault != StreamFault::NoEndOfFrame && c.fault != StreamFault::NoJpegEnd;
    EXPECT_EQ(printed.find("USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:") != std::string::npos,
              dropped)
        << printed;

    // The whole frames come in order; the faulty one leaves a gap, or fills
    // it with what was delivered of it.
    const bool jpeg = c.stream.format == Format::Jpg;
    const Uint32 normal = c.stream.frameBytes();
    std::vector<SeenFrame> whole;
    std::vector<SeenFrame> odd;
    for (const SeenFrame& f : imageFrames(run)) {
        const bool ok = jpeg ? f.jpegEnds : f.size == normal && f.damagedAt == -1;
        (ok ? whole : odd).push_back(f);
    }
    int gaps = 0;
    for (size_t i = 1; i < whole.size(); ++i) {
        const int64_t step = whole[i].number - whole[i - 1].number;
        EXPECT_TRUE(step == 1 || step == 2) << i << ": " << step;
        gaps += static_cast<int>(step - 1);
    }
    EXPECT_EQ(gaps, c.outcome == Outcome::Intact ? 0 : 1);
    ASSERT_EQ(odd.size(), c.outcome == Outcome::Delivered || c.outcome == Outcome::Cut ? 1u : 0u);
    if (!odd.empty()) {
        EXPECT_EQ(odd[0].size, c.size);
        if (c.outcome == Outcome::Delivered && !jpeg) {
            EXPECT_EQ(odd[0].damagedAt, -1);
        }
    }
    if (c.fault == StreamFault::Statistics) {
        EXPECT_EQ(run.frames.size(), imageFrames(run).size() + 1);
    }
}

BoardConfig usb2() {
    return BoardConfig::usb2();
}
BoardConfig usb3() {
    return BoardConfig::usb3(Speed::Super);
}
const vboard::StreamConfig kRaw = stream(1000, 3, 1, Format::Raw);  // 3000 bytes, slot 3072
const vboard::StreamConfig kYuv = stream(100, 50, 1, Format::Yuv);  // 10000 bytes, slot 10240
const vboard::StreamConfig kJpeg = stream(64, 48, 1, Format::Jpg);

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Streams, Faults,
    ::testing::Values(
        Case{"marker_short", usb2(), kRaw, StreamFault::ShortFrame, 0, false, {kLen}, Outcome::Missing, 0},
        Case{"marker_short_force", usb2(), kRaw, StreamFault::ShortFrame, 0, true, {kLen}, Outcome::Delivered, 2999},
        Case{"marker_long", usb2(), kRaw, StreamFault::LongFrame, 0, false, {kLen}, Outcome::Missing, 0},
        Case{"marker_long_force", usb2(), kRaw, StreamFault::LongFrame, 0, true, {kLen}, Outcome::Delivered, 3001},
        Case{"marker_oversize", usb2(), kRaw, StreamFault::OversizeFrame, 0, false, {kLen}, Outcome::Missing, 0},
        Case{"marker_oversize_force", usb2(), kRaw, StreamFault::OversizeFrame, 0, true, {kLen}, Outcome::Cut, 3072},
        Case{"marker_skipped_counter", usb2(), kRaw, StreamFault::SkipCounter, 0, false, {USB_CAMERA_FRAME_INDEX_ERROR}, Outcome::Intact, 0},
        Case{"marker_zero_length_transfers", usb2(), kRaw, StreamFault::ZeroLength, 40, false, {}, Outcome::Intact, 0},
        Case{"marker_statistics_frame", usb2(), kRaw, StreamFault::Statistics, 1, false, {}, Outcome::Intact, 0},
        Case{"marker_jpeg_without_end", usb2(), kJpeg, StreamFault::NoJpegEnd, 0, false, {}, Outcome::Delivered, 0},
        Case{"header_short", usb3(), kYuv, StreamFault::ShortFrame, 0, false, {kLen}, Outcome::Missing, 0},
        Case{"header_short_force", usb3(), kYuv, StreamFault::ShortFrame, 0, true, {kLen}, Outcome::Delivered, 9999},
        Case{"header_long_force", usb3(), kYuv, StreamFault::LongFrame, 0, true, {kLen}, Outcome::Delivered, 10001},
        Case{"header_oversize", usb3(), kYuv, StreamFault::OversizeFrame, 0, false, {kLen}, Outcome::Missing, 0},
        Case{"header_no_end_of_frame", usb3(), kYuv, StreamFault::NoEndOfFrame, 0, false, {kLen}, Outcome::Missing, 0},
        Case{"header_no_end_of_frame_force", usb3(), kYuv, StreamFault::NoEndOfFrame, 0, true, {kLen}, Outcome::Intact, 0},
        Case{"header_zero_length_transfers", usb3(), kYuv, StreamFault::ZeroLength, 40, false, {}, Outcome::Intact, 0},
        Case{"header_jpeg_without_end", usb3(), kJpeg, StreamFault::NoJpegEnd, 0, false, {USB_CAMERA_DATA_LACK_ERROR, kLen}, Outcome::Missing, 0}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });
// clang-format on

using Interruptions = vboard::BoardTest;

TEST_F(Interruptions, ABoardAsFastAsItsLinkLosesNothing) {
    // libusb reaps every finished transfer in one go; a transfer queued again
    // too early would be refilled over bytes not yet decoded.
    const vboard::StreamConfig fast = stream(1920, 1080, 2, Format::Raw, 10000);
    addBoard(withStream(BoardConfig::usb3(Speed::Super), fast));
    VxUsbCameraLib cam;
    LentixCfg cfg = configFor(fast);
    ASSERT_EQ(cam.open(&cfg), 0u);
    ASSERT_EQ(cam.beginCapture(), 0u);
    StreamRun run;
    EXPECT_TRUE(captureUntil(cam, run, [](const StreamRun& r) { return r.frames.size() >= 30; }));
    EXPECT_EQ(cam.endCapture(), 0u);
    for (const auto& [result, count] : run.results) {
        EXPECT_LE(result, 0xFFu) << count << " x " << std::hex << result;
    }
    for (size_t i = 1; i < run.frames.size(); ++i) {
        EXPECT_EQ(run.frames[i].number, run.frames[i - 1].number + 1) << i;
        EXPECT_EQ(run.frames[i].damagedAt, -1) << i;
    }
}

TEST_F(Interruptions, APauseLongerThanTheTransferTimeOutGivesTimeOutsThenFramesGoOn) {
    vboard::Board& board = addBoard(withStream(BoardConfig::usb2(), kRaw));
    VxUsbCameraLib cam;
    LentixCfg cfg = configFor(kRaw);
    ASSERT_EQ(cam.open(&cfg), 0u);
    ASSERT_EQ(cam.beginCapture(), 0u);
    StreamRun run;
    ASSERT_TRUE(captureUntil(cam, run, [](const StreamRun& r) { return r.frames.size() >= 2; }));
    board.injectStreamFault(StreamFault::Pause, 5600);
    ASSERT_TRUE(captureUntil(
        cam, run, [](const StreamRun& r) { return r.results.count(USB_CAMERA_USB_TIMEOUT_ERROR); },
        8s));
    const size_t before = run.frames.size();
    ASSERT_TRUE(
        captureUntil(cam, run, [&](const StreamRun& r) { return r.frames.size() >= before + 3; }));
    EXPECT_EQ(cam.endCapture(), 0u);
    for (size_t i = 1; i < run.frames.size(); ++i) {
        EXPECT_EQ(run.frames[i].number, run.frames[i - 1].number + 1) << i;
        EXPECT_EQ(run.frames[i].damagedAt, -1) << i;
    }
}

// On either bulk path: the unplug completes the URBs in flight whether the
// board writes into the library's buffers itself or through umockdev's socket.
TEST_F(Interruptions, AnUnplugHaltsTheCaptureUntilItIsEndedAndBegunAgain) {
    const std::pair<BoardConfig, bool> cases[] = {{BoardConfig::usb2(), true},
                                                  {BoardConfig::usb3(Speed::Super), true},
                                                  {BoardConfig::usb2(), false},
                                                  {BoardConfig::usb3(Speed::Super), false}};
    for (const auto& [boardCfg, direct] : cases) {
        SCOPED_TRACE(std::to_string(boardCfg.pid) + (direct ? " direct" : " socket"));
        vboard::Testbed bed;
        bed.setDirectBulk(direct);
        vboard::Board& board = bed.add(withStream(boardCfg, kYuv));
        VxUsbCameraLib cam;
        VxUsbCameraLibProbe probe(cam);
        LentixCfg cfg = configFor(kYuv);
        ASSERT_EQ(cam.open(&cfg), 0u);
        ASSERT_EQ(cam.beginCapture(), 0u);
        StreamRun run;
        ASSERT_TRUE(
            captureUntil(cam, run, [](const StreamRun& r) { return r.frames.size() >= 2; }));
        board.injectStreamFault(StreamFault::Unplug);

        // The capture waiting when the transfers fail returns 0. When one
        // event pass reaps a last whole frame together with the failures,
        // that call returns the frame and the next one already sees the halt.
        Uint32 rc = 1;
        const auto end = std::chrono::steady_clock::now() + test_support::scaled(5s);
        while (rc > 0 && rc <= 0xFF && std::chrono::steady_clock::now() < end) rc = cam.capture();
        EXPECT_TRUE(rc == 0u || rc == USB_CAMERA_USB_TASK_ERROR) << rc;
        EXPECT_FALSE(board.plugged());
        EXPECT_GT(board.bytesSent(), 0u);
        EXPECT_EQ(board.directBytesSent(),
                  direct && vboard::directBulkAvailable() ? board.bytesSent() : 0u);
        EXPECT_EQ(cam.capture(), USB_CAMERA_USB_TASK_ERROR);
        EXPECT_EQ(cam.beginCapture(), 0u) << "still begun: does nothing";
        EXPECT_EQ(cam.capture(), USB_CAMERA_USB_TASK_ERROR);
        EXPECT_EQ(cam.endCapture(), 0u);
        EXPECT_EQ(probe.transfersInFlight(), 0);
        EXPECT_FALSE(probe.transfersHeld());
        EXPECT_EQ(cam.beginCapture(), USB_CAMERA_USB_TASK_ERROR);
        EXPECT_EQ(cam.capture(), USB_CAMERA_USB_TASK_ERROR);
        EXPECT_EQ(cam.endCapture(), 0u);
        EXPECT_EQ(cam.close(), 0u);
    }
}

}  // namespace
