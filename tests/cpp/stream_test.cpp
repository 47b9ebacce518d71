// lentix::Stream on virtual boards: frames in order and byte for byte as the
// board sent them, with their geometry and times; the wait's time-out; an
// unplug that ends the stream; streams and cameras destroyed while frames
// flow; moves and the release of frames.
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "cpp_support.hpp"

using namespace cpp_test;
using vboard::BoardConfig;
using vboard::Format;
using vboard::Speed;

namespace {

const auto kWait = test_support::scaled(10s);  // a frame that takes longer is lost

class StreamTest : public vboard::BoardTest {};

// One parameter set of the suite. The name becomes part of the test's name, so it must be unique
// and hold nothing but letters, digits and underscores.
struct Case {
    const char* name;
    BoardConfig board;
    vboard::StreamConfig stream;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Streaming : public StreamTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Streaming, EveryFrameArrivesInOrderByteForByteWithItsGeometryAndTimes) {
    const Case& c = GetParam();
    addBoard(withStream(c.board, c.stream));
    lentix::Camera cam = lentix::Camera::open(0, configFor(c.stream));
    lentix::Stream stream = cam.stream();
    EXPECT_TRUE(stream.running());

    // The number of the first frame taken is the base for the rest, so the board's numbering may
    // start anywhere: if the first is 7, the twelfth must be 18.
    std::optional<uint32_t> first;
    // Holds the last frame across the following next() call, so that the test can see that call
    // release it.
    std::optional<lentix::Frame> previous;
    for (uint32_t i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        std::optional<lentix::Frame> f = stream.next(kWait);
        // The assertions from here on dereference the optional, so an empty one must end the test
        // instead of adding a failure.
        ASSERT_TRUE(f.has_value());
        ASSERT_TRUE(f->valid());
        if (!first) first = frameNumber(*f);
        EXPECT_EQ(frameNumber(*f), *first + i);
        EXPECT_EQ(f->bytes().size(), c.stream.frameBytes());
        EXPECT_EQ(f->size(), c.stream.frameBytes());
        EXPECT_EQ(damagedAt(*f), -1);
        EXPECT_EQ(f->width(), c.stream.width);
        EXPECT_EQ(f->height(), c.stream.height);
        EXPECT_EQ(f->pixelBytes(), c.stream.bytesPerPixel);
        // The board and the library each have their own Format enum. The cast compares them by
        // number, so their values have to stay in step.
        EXPECT_EQ(f->format(), static_cast<lentix::Format>(c.stream.format));

        // Times on both host clocks, near now, rising from frame to frame.
        EXPECT_NE(f->timeSource(), lentix::TimeSource::None);
        // The system clock can be set back between the stamp and this reading, which makes the age
        // negative, so its absolute value is checked. The steady clock cannot run backwards, hence
        // the lower bound of 0 for the monotonic age.
        const auto realAge = std::chrono::system_clock::now() - f->realtime();
        EXPECT_LT(std::chrono::abs(realAge), test_support::scaled(10s));
        const auto monoAge = std::chrono::steady_clock::now() - f->monotonic();
        EXPECT_GE(monoAge, 0s);
        EXPECT_LT(monoAge, test_support::scaled(10s));
        EXPECT_EQ(f->lost(), 0u);
        // Has to run before previous is overwritten below. At this point the next() at the top of
        // the round has already taken that frame back, though the object still lives and keeps its
        // sequence and times.
        if (previous) {
            EXPECT_EQ(f->sequence(), previous->sequence() + 1);
            EXPECT_GT(f->monotonic(), previous->monotonic());
            EXPECT_FALSE(previous->valid()) << "next() released the frame before";
            EXPECT_TRUE(previous->bytes().empty());
        }
        previous = std::move(f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, Streaming,
    ::testing::Values(Case{"usb2_raw", BoardConfig::usb2(), stream(640, 480, 1, Format::Raw)},
                      Case{"usb3_super_header_framed", BoardConfig::usb3(Speed::Super),
                           stream(1280, 720, 2, Format::Yuv)},
                      Case{"usb3_03f2_high_marker_framed", BoardConfig::usb3_03f2(Speed::High),
                           stream(320, 240, 2, Format::Raw)}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_F(StreamTest, TheWaitEndsEmptyAtItsTimeOutAndTheStreamGoesOn) {
    // The reference to the board is kept because the fault is injected into it later, while the
    // stream runs.
    vboard::Board& board = addBoard(withStream(BoardConfig::usb2(), stream(320, 240, 1, Format::Raw)));
    lentix::Camera cam = lentix::Camera::open(0, configFor(board.stream()));
    lentix::Stream stream = cam.stream();
    std::optional<lentix::Frame> f = stream.next(kWait);
    ASSERT_TRUE(f.has_value());
    const uint32_t before = frameNumber(*f);
    f.reset();

    // Frames sent before the pause are taken first; then a wait runs out.
    board.injectStreamFault(vboard::StreamFault::Pause, 3000);
    bool timedOut = false;
    // Frames sent before the pause come back at once and use up a round each, so several tries are
    // allowed until one wait comes back empty.
    for (int i = 0; i < 10 && !timedOut; ++i) {
        const auto start = std::chrono::steady_clock::now();
        timedOut = !stream.next(300ms).has_value();
        // Just the lower bound is checked: the wait must not give up early, while a late wake-up
        // on a busy machine passes.
        if (timedOut) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
        }
    }
    ASSERT_TRUE(timedOut);
    EXPECT_TRUE(stream.running());

    f = stream.next(kWait);
    ASSERT_TRUE(f.has_value()) << "the stream goes on after the pause";
    // Greater, not exactly one more, because the loop above may have taken and dropped frames in
    // between.
    EXPECT_GT(frameNumber(*f), before);
    EXPECT_EQ(damagedAt(*f), -1);
}

// Builds a test bed of its own in each round, since the board is gone after the unplug. The bed is
// declared before the camera and the stream and is therefore destroyed after them.
TEST(StreamUnplug, AnUnplugEndsTheStreamTheWaitThrowsAndTheCaptureThreadIsGone) {
    for (const BoardConfig& boardCfg : {BoardConfig::usb2(), BoardConfig::usb3(Speed::Super)}) {
        SCOPED_TRACE(boardCfg.pid);
        vboard::Testbed bed;
        vboard::Board& board = bed.add(withStream(boardCfg, stream(320, 240, 2, Format::Yuv)));
        lentix::Camera cam = lentix::Camera::open(0, configFor(board.stream()));
        lentix::Stream stream = cam.stream();
        EXPECT_EQ(captureThreads(), 1);
        ASSERT_TRUE(stream.next(kWait).has_value());
        board.injectStreamFault(vboard::StreamFault::Unplug);

        // Whole frames still in the store come first; then the wait throws.
        int frames = 0;
        bool thrown = false;
        for (int i = 0; i < 20 && !thrown; ++i) {
            try {
                std::optional<lentix::Frame> f = stream.next(kWait);
                // Tells the two endings apart: an empty result would mean a time-out, whereas the
                // unplug has to show as an exception.
                ASSERT_TRUE(f.has_value()) << "the wait must not run into its time-out";
                EXPECT_EQ(damagedAt(*f), -1);
                ++frames;
            } catch (const lentix::Error& e) {
                EXPECT_EQ(e.code(), USB_CAMERA_USB_TASK_ERROR) << e.what();
                thrown = true;
            }
        }
        ASSERT_TRUE(thrown) << frames << " frames, no exception";
        EXPECT_FALSE(board.plugged());
        EXPECT_FALSE(stream.running());
        // Polled, because here the thread ends by itself and may still be running for a moment
        // after the wait has thrown. Where a stream is destroyed or stopped, the count is checked
        // at once, as the thread has been joined.
        EXPECT_TRUE(eventually([] { return captureThreads() == 0; })) << "the thread ended itself";
        EXPECT_THROW(stream.next(0ms), lentix::Error) << "and stays ended";
        // Stopping and closing after the unplug must go through quietly; an exception from either
        // would fail the test.
        stream.stop();
        cam.close();
    }
}

TEST_F(StreamTest, DestroyingTheStreamJoinsItsThreadEndsTheCaptureAndKeepsTheCamera) {
    vboard::Board& board = addBoard(withStream(BoardConfig::usb2(), stream(320, 240, 1, Format::Raw)));
    lentix::Camera cam = lentix::Camera::open(0, configFor(board.stream()));
    // The second round shows that the first left the camera open and ready for another stream.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Declared outside the inner block so that it outlives the stream and can be checked after
        // the stream's end.
        std::optional<lentix::Frame> held;
        {
            lentix::Stream stream = cam.stream();
            EXPECT_THROW(cam.stream(), std::logic_error) << "one stream at a time";
            // The camera is given its own current configuration, so the refusal can come from the
            // running stream alone and not from the values.
            EXPECT_THROW(cam.configure(cam.config()), std::logic_error);
            held = stream.next(kWait);
            ASSERT_TRUE(held.has_value());
            EXPECT_EQ(captureThreads(), 1);
        }
        EXPECT_EQ(captureThreads(), 0);
        EXPECT_FALSE(held->valid()) << "the stream's end released its frame";
        EXPECT_TRUE(held->bytes().empty());
        EXPECT_TRUE(eventually([&] { return !board.streaming(); }));
        EXPECT_TRUE(cam.isOpen());
    }
}

TEST_F(StreamTest, DestroyingTheCameraWhileItStreamsStopsEverythingAndClosesTheBoard) {
    vboard::Board& board = addBoard(withStream(BoardConfig::usb2(), stream(320, 240, 1, Format::Raw)));
    // Held in an optional so that the camera can be destroyed by hand while the stream and a frame
    // of it still exist.
    std::optional<lentix::Camera> cam = lentix::Camera::open(0, configFor(board.stream()));
    lentix::Stream stream = cam->stream();
    std::optional<lentix::Frame> held = stream.next(kWait);
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(board.claimed());

    cam.reset();
    EXPECT_EQ(captureThreads(), 0);
    EXPECT_FALSE(board.claimed());
    EXPECT_FALSE(held->valid());
    EXPECT_TRUE(held->bytes().empty());
    EXPECT_EQ(held->width(), 320u) << "what was learnt of the frame stays";
    // The code is checked too, which EXPECT_THROW cannot do: a destroyed camera gives a create
    // error, unlike the task error after an unplug.
    try {
        stream.next(0ms);
        ADD_FAILURE() << "no exception";
    } catch (const lentix::Error& e) {
        EXPECT_EQ(e.code(), USB_CAMERA_USB_CREATE_ERROR);
    }
    EXPECT_FALSE(stream.running());
    held.reset();  // after the camera: nothing left to release
}

TEST_F(StreamTest, FramesAndStreamsMoveAndAFrameIsReleasedOnce) {
    vboard::Board& board = addBoard(withStream(BoardConfig::usb2(), stream(320, 240, 1, Format::Raw)));
    lentix::Camera cam = lentix::Camera::open(0, configFor(board.stream()));
    lentix::Stream a = cam.stream();
    lentix::Stream b = std::move(a);
    EXPECT_FALSE(a.running());  // NOLINT(bugprone-use-after-move): moved-from is stopped
    try {
        a.next(0ms);
        ADD_FAILURE() << "no exception";
    } catch (const lentix::Error& e) {
        EXPECT_EQ(e.code(), USB_CAMERA_USB_TASK_ERROR);
    }
    EXPECT_TRUE(b.running());

    std::optional<lentix::Frame> f = b.next(kWait);
    ASSERT_TRUE(f.has_value());
    const uint32_t n = frameNumber(*f);
    const uint8_t* bytes = f->bytes().data();
    // Moves the frame out of the optional, which still has a value afterwards, so f->valid() may
    // be called and must be false.
    lentix::Frame moved = std::move(*f);
    EXPECT_FALSE(f->valid());  // NOLINT(bugprone-use-after-move)
    ASSERT_TRUE(moved.valid());
    EXPECT_EQ(moved.bytes().data(), bytes) << "a move copies no bytes";
    moved.release();
    EXPECT_FALSE(moved.valid());
    moved.release();  // once only: the next frame stays in the store

    std::optional<lentix::Frame> g = b.next(kWait);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(frameNumber(*g), n + 1);
    EXPECT_EQ(damagedAt(*g), -1);

    // Assignment of a new frame: next() took the old one back first.
    g = b.next(kWait);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(frameNumber(*g), n + 2);

    b.stop();
    EXPECT_FALSE(g->valid());
    EXPECT_EQ(captureThreads(), 0);
    EXPECT_THROW(b.next(0ms), lentix::Error);

    // A stream stopped by hand leaves room for another.
    lentix::Stream c = cam.stream();
    std::optional<lentix::Frame> h = c.next(kWait);
    ASSERT_TRUE(h.has_value());
    // The board's numbering goes on across the restart, so the new stream's first frame lies past
    // the last one taken.
    EXPECT_GT(frameNumber(*h), n + 2);
    b = std::move(c);  // b was stopped: taking c's stream over stops nothing
    EXPECT_TRUE(b.running());
    // The frame came from c, and its validity follows the stream into b.
    EXPECT_TRUE(h->valid());
}

TEST_F(StreamTest, AnotherConfigurationStreamsFramesOfItsSize) {
    vboard::Board& board = addBoard(withStream(BoardConfig::usb2(), stream(320, 240, 1, Format::Raw)));
    lentix::Camera cam = lentix::Camera::open(0, configFor(board.stream()));
    const vboard::StreamConfig smaller = stream(160, 120, 2, Format::Raw);
    // The board and the camera must agree on the frame size, and both are changed before
    // cam.stream(), because configure() throws while a stream runs.
    board.setStream(smaller);
    cam.configure(configFor(smaller));
    EXPECT_EQ(cam.config().width, 160u);
    lentix::Stream s = cam.stream();
    for (int i = 0; i < 3; ++i) {
        std::optional<lentix::Frame> f = s.next(kWait);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->width(), 160u);
        EXPECT_EQ(f->bytes().size(), smaller.frameBytes());
        EXPECT_EQ(damagedAt(*f), -1);
    }
}

}  // namespace
