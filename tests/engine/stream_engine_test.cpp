// The library's stream (lentix_stream.h) on virtual boards: several readers,
// releases in any order from any thread, interrupts, unplugs, a stop on an
// idle board, the account of wrong lengths and the statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LentixLib.h"
#include "VxUsbCameraLib.h"
#include "board_streams.hpp"
#include "lentix_board_facts.h"
#include "lentix_stream.h"
#include "time_scale.hpp"
#include "vboard/fixture.hpp"
#include "vboard/pattern.h"

namespace {

using namespace std::chrono_literals;
using test_support::scaled;
using test_support::stream;
using test_support::withStream;
using vboard::BoardConfig;
using vboard::Format;

// Bits per pixel follow from the bytes, so 2 bytes give 16 bits. The format is cast straight from
// the virtual board's enum to the library's, which holds only while both give a format the same
// number; a value added to one has to be added to the other.
LentixCfg configFor(uint32_t width, uint32_t height, uint8_t bytes, Format format = Format::Raw) {
    LentixCfg cfg{};
    cfg.u32Width = width;
    cfg.u32Height = height;
    cfg.u8PixelBytes = bytes;
    cfg.u8PixelBits = static_cast<Uint8>(8 * bytes);
    cfg.u32I2cAddr = 0x30;
    cfg.emI2cMode = I2C_MODE_16_8;
    cfg.emImageFmtMode = static_cast<format_mode>(format);
    return cfg;
}

/* An open camera on the first board; closed at the end. */
struct Open {
    // A constructor cannot return the code of the open, so it is kept in `rc`, and a test has to
    // check it before it uses `h`. The destructor closes the handle on every way out, including
    // the early return of a failed ASSERT, and it runs before the fixture takes the boards down.
    // It also runs when the open failed.
    LentixHandle h = nullptr;
    Uint32 rc = 0;
    explicit Open(LentixCfg cfg) { rc = Lentix_open(h, &cfg, 0); }
    ~Open() { Lentix_close(h); }
};

// The number is read from the image bytes themselves, not from a field of the frame, so it also
// shows whether the buffer still holds the same picture. Call it only while the frame is held.
int64_t frameNumber(const LentixStreamFrame& f) {
    return vboard_pattern_frame_number(f.pstFrame->pu8ImageData);
}

// EXPECT is used because ASSERT returns without a value and does not compile in a function that
// returns one. The struct starts zeroed, so a failed call leaves zeros for the checks that follow.
LentixStreamStats statsOf(LentixHandle h) {
    LentixStreamStats st{};
    EXPECT_EQ(Lentix_streamStats(h, &st), 0u);
    return st;
}

std::string reasonOf(LentixHandle h) {
    char text[512];
    Lentix_streamReason(h, text, sizeof text);
    return text;
}

// One row of a parameterised suite. The name becomes the end of the test's name, so it may hold
// only letters, digits and underscores and must be unique within the suite.
struct BoardCase {
    const char* name;
    BoardConfig board;
};

class EngineBoards : public vboard::BoardTest, public ::testing::WithParamInterface<BoardCase> {};

// Three readers wait at once and hand their frames to a fourth thread, which
// releases them in a shuffled order: every frame comes out exactly once, in
// the board's order, each with its bytes intact while it is held.
TEST_P(EngineBoards, SeveralReadersGetEveryFrameOnceInOrderWhateverTheReleaseOrder) {
    // The board has to be there before the camera is opened, because `Open` takes the board at
    // index 0 in its constructor.
    addBoard(withStream(GetParam().board, stream(320, 240, 1, Format::Raw, 200)));
    Open cam(configFor(320, 240, 1));
    ASSERT_EQ(cam.rc, 0u);
    ASSERT_EQ(Lentix_streamStart(cam.h, nullptr), 0u);

    // A reader looks at `done` only between waits. When the 60th frame sets it, the other two
    // readers may each be on their way to one more frame, so 60 to 62 frames are seen in the end.
    // The later checks therefore use the size of `seen`, not this constant.
    constexpr size_t kFrames = 60;
    std::mutex mu;
    std::vector<std::pair<Uint64, int64_t>> seen;  // ticket, frame number
    // The frame struct is copied, but the image it points to stays in the library's store. The
    // number noted here is compared again just before the release, which shows a buffer that was
    // filled anew while it was held.
    std::vector<std::pair<LentixStreamFrame, int64_t>> toRelease;  // frame, number at hand-out
    std::atomic<bool> done{false};
    std::atomic<int> damaged{0};

    auto reader = [&] {
        // The wait is limited so that a reader comes back to look at `done` even if no frame
        // arrives. A wait that times out simply starts the next round.
        while (!done.load()) {
            LentixStreamFrame f;
            const Uint32 r = Lentix_streamWait(cam.h, static_cast<Int32>(scaled(2s).count()), &f);
            if (r != LENTIX_WAIT_FRAME) continue;
            // The pattern is checked before the lock is taken, so the readers can do it side by
            // side, each on the frame it holds. A result of -1 means that no byte differs;
            // anything else counts as damage. The counter is atomic because three threads raise
            // it.
            if (vboard_pattern_check(static_cast<uint32_t>(frameNumber(f)), f.pstFrame->pu8ImageData,
                                     f.pstFrame->stImagePara.u32Size) != -1)
                ++damaged;
            // Between the return of a wait and this lock another reader may get ahead, so `seen`
            // fills in an order that need not be that of the tickets. That is why it is sorted
            // before the checks.
            std::lock_guard<std::mutex> l(mu);
            seen.emplace_back(f.u64Ticket, frameNumber(f));
            toRelease.emplace_back(f, frameNumber(f));
            if (seen.size() >= kFrames) done.store(true);
        }
    };
    std::atomic<bool> readersDone{false};
    std::thread releaser([&] {
        // The fixed seed repeats the same random sequence in every run, though the batches it is
        // applied to still depend on how the threads are scheduled.
        std::mt19937 rng(7);
        for (;;) {
            // The flag has to be read before the batch is taken. Once it is true no reader can add
            // a frame, so the swap below gets all that is left. Read after the swap, it could turn
            // true just after a last frame was added, and that frame would never be released.
            const bool last = readersDone.load();
            std::vector<std::pair<LentixStreamFrame, int64_t>> batch;
            {
                // Only the swap happens under the lock. Checking and releasing work on the local
                // batch, so the readers are not held up by them.
                std::lock_guard<std::mutex> l(mu);
                // Keeps up to two frames back, so that releases come out of order.
                if (toRelease.size() >= 3 || last) batch.swap(toRelease);
            }
            std::shuffle(batch.begin(), batch.end(), rng);
            for (const auto& [f, number] : batch) {
                // The bytes are still the frame's own until it is released.
                EXPECT_EQ(frameNumber(f), number);
                EXPECT_EQ(Lentix_streamRelease(cam.h, f.u64Ticket), 0u);
                // A ticket is good for one release. The second one must be refused, and must not
                // give back a buffer that may by then belong to another frame.
                EXPECT_EQ(Lentix_streamRelease(cam.h, f.u64Ticket), Uint32{USB_CAMERA_DEL_EMPTY_ERROR});
            }
            if (last) return;
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) readers.emplace_back(reader);
    for (auto& t : readers) t.join();
    // The order matters: the readers are joined first, then the flag is set, then the releaser is
    // joined. Set any earlier, the flag could let the releaser leave while a reader still adds
    // frames.
    readersDone.store(true);
    releaser.join();
    // Taken after the releaser has ended, so no frame is held any more, and before the stop. The
    // checks below on held frames and on the frames handed out rest on this.
    const LentixStreamStats st = statsOf(cam.h);
    Lentix_streamStop(cam.h);

    ASSERT_GE(seen.size(), kFrames);
    // Pairs are compared by their first member, so this sorts by ticket. From then on the frame
    // numbers must rise by themselves.
    std::sort(seen.begin(), seen.end());
    for (size_t i = 1; i < seen.size(); ++i) {
        // Tickets must follow each other exactly, while frame numbers need only rise, because a
        // frame that was lost leaves a gap in the numbers but takes no ticket.
        EXPECT_EQ(seen[i].first, seen[i - 1].first + 1) << "tickets run on without a gap";
        EXPECT_GT(seen[i].second, seen[i - 1].second) << "frame " << i << " once and in order";
    }
    // Frames the board sent that nobody saw are counted, never silently gone.
    const int64_t span = seen.back().second - seen.front().second + 1;
    // For example, if the first frame seen is number 5 and the last is 66, the span is 62; with 60
    // frames seen, the library must have counted 2 as lost.
    EXPECT_EQ(static_cast<Uint64>(span), seen.size() + st.u64Lost);
    EXPECT_LE(st.u64Overwritten, st.u64Lost) << "frames overwritten in a full store are lost too";
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_EQ(st.u64Frames, seen.size());
    EXPECT_EQ(st.u64Bytes, seen.size() * 320u * 240u);
    EXPECT_EQ(st.u32Held, 0u);
}

// An unplugged board: the frames committed before it are still handed out,
// then every waiter learns that the stream ended and why.
TEST_P(EngineBoards, AnUnplugEndsEveryWaitAndSaysSo) {
    vboard::Board& board = addBoard(withStream(GetParam().board, stream(160, 120, 1, Format::Raw, 100)));
    Open cam(configFor(160, 120, 1));
    ASSERT_EQ(cam.rc, 0u);
    ASSERT_EQ(Lentix_streamStart(cam.h, nullptr), 0u);
    LentixStreamFrame f;
    // One frame is fetched first, so that the unplug hits a stream that is known to run and not
    // one that is still starting.
    ASSERT_EQ(Lentix_streamWait(cam.h, static_cast<Int32>(scaled(3s).count()), &f), Uint32{LENTIX_WAIT_FRAME});
    Lentix_streamRelease(cam.h, f.u64Ticket);

    // The value 99 remains if a waiter never stores its result. Each thread writes only its own
    // element and the vector keeps its size, so no lock is needed.
    std::vector<Uint32> ends(3, 99);
    std::vector<std::thread> waiters;
    for (size_t i = 0; i < ends.size(); ++i) {
        waiters.emplace_back([&, i] {
            for (;;) {
                LentixStreamFrame g;
                // With -1 the wait has no limit of its own, so the loop ends only when the library
                // reports something other than a frame. If the unplug failed to wake a waiter, the
                // join below would hang.
                const Uint32 r = Lentix_streamWait(cam.h, -1, &g);
                if (r != LENTIX_WAIT_FRAME) {
                    ends[i] = r;
                    return;
                }
                // Frames committed before the unplug may still come out here. Each is given back,
                // so that the waiters do not use up the store.
                Lentix_streamRelease(cam.h, g.u64Ticket);
            }
        });
    }
    board.unplug();
    for (auto& t : waiters) t.join();
    for (Uint32 r : ends) EXPECT_EQ(r, Uint32{LENTIX_WAIT_ENDED});
    EXPECT_EQ(statsOf(cam.h).u32State, Uint32{LENTIX_STREAM_UNPLUGGED});
    EXPECT_NE(reasonOf(cam.h).find("unplugged"), std::string::npos) << reasonOf(cam.h);
    EXPECT_EQ(Lentix_streamStop(cam.h), 0u);
    EXPECT_EQ(statsOf(cam.h).u32State, Uint32{LENTIX_STREAM_UNPLUGGED}) << "the stop keeps the cause";
    EXPECT_NE(Lentix_streamStart(cam.h, nullptr), 0u);
    EXPECT_EQ(statsOf(cam.h).u32State, Uint32{LENTIX_STREAM_UNPLUGGED}) << "a new start says why it failed";
}

INSTANTIATE_TEST_SUITE_P(Boards, EngineBoards,
                         ::testing::Values(BoardCase{"usb2", BoardConfig::usb2()},
                                           BoardCase{"usb3", BoardConfig::usb3()}),
                         [](const auto& i) { return std::string(i.param.name); });

// For tests that pick their board themselves and run once, not once per board.
class Engine : public vboard::BoardTest {};

// An interrupt wakes a wait without limit at once, and every wait while it is
// on; once it is off, frames come again.
TEST_F(Engine, AnInterruptWakesEveryWaitUntilItIsTurnedOff) {
    vboard::Board& board = addBoard(withStream(BoardConfig::usb2(), stream(160, 120, 1, Format::Raw, 100)));
    Open cam(configFor(160, 120, 1));
    ASSERT_EQ(cam.rc, 0u);
    ASSERT_EQ(Lentix_streamStart(cam.h, nullptr), 0u);
    LentixStreamFrame f;
    ASSERT_EQ(Lentix_streamWait(cam.h, static_cast<Int32>(scaled(3s).count()), &f), Uint32{LENTIX_WAIT_FRAME});
    Lentix_streamRelease(cam.h, f.u64Ticket);
    // Four seconds without a frame, from the next one on.
    board.injectStreamFault(vboard::StreamFault::Pause, 4000);
    while (Lentix_streamWait(cam.h, 300, &f) == LENTIX_WAIT_FRAME) Lentix_streamRelease(cam.h, f.u64Ticket);

    // The loop above ended with 300 ms without a frame; with these 1100 ms the stream has been
    // silent for about 1.4 of the 4 seconds. The board is thus still paused when the interrupt
    // comes, and no frame can be what wakes the waiter.
    std::this_thread::sleep_for(1100ms);
    EXPECT_NE(reasonOf(cam.h).find("nothing arrived from the board"), std::string::npos)
        << "a running stream without frames says so: " << reasonOf(cam.h);

    std::atomic<Uint32> woken{99};
    std::thread waiter([&] {
        LentixStreamFrame g;
        woken.store(Lentix_streamWait(cam.h, -1, &g));
    });
    // Gives the waiter time to get into its wait. Should it be late, the result is the same,
    // because the interrupt stays on until it is turned off.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Lentix_streamInterrupt(cam.h, 1), 0u);
    waiter.join();
    EXPECT_EQ(woken.load(), Uint32{LENTIX_WAIT_INTERRUPTED});
    // A second wait, on another thread, shows that the first one did not use the interrupt up.
    EXPECT_EQ(Lentix_streamWait(cam.h, -1, &f), Uint32{LENTIX_WAIT_INTERRUPTED});

    EXPECT_EQ(Lentix_streamInterrupt(cam.h, 0), 0u);
    // The limit has to outlast what is left of the four-second pause.
    EXPECT_EQ(Lentix_streamWait(cam.h, static_cast<Int32>(scaled(10s).count()), &f), Uint32{LENTIX_WAIT_FRAME});
    Lentix_streamRelease(cam.h, f.u64Ticket);
}

// A board that sends nothing: the stop does not wait out the transfers'
// five-second time-out, and a later stream starts afresh.
TEST_F(Engine, AStopOnAnIdleBoardDoesNotWaitOutTheTransferTimeout) {
    vboard::Board& board = addBoard(withStream(BoardConfig::usb2(), stream(160, 120, 1, Format::Raw, 100)));
    Open cam(configFor(160, 120, 1));
    ASSERT_EQ(cam.rc, 0u);
    ASSERT_EQ(Lentix_streamStart(cam.h, nullptr), 0u);
    LentixStreamFrame f;
    // This frame is deliberately not released: it is held across the stop and checked at the end
    // of the test.
    ASSERT_EQ(Lentix_streamWait(cam.h, static_cast<Int32>(scaled(3s).count()), &f), Uint32{LENTIX_WAIT_FRAME});
    board.injectStreamFault(vboard::StreamFault::Pause, 60000);
    std::this_thread::sleep_for(100ms);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Lentix_streamStop(cam.h), 0u);
    // The bound lies below the five-second time-out of the transfers, so a stop that waited for
    // them to run out would fail here. It is not scaled, since raising it past five seconds would
    // make the check worthless.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 4s) << "less than the transfer time-out";
    EXPECT_EQ(statsOf(cam.h).u32State, Uint32{LENTIX_STREAM_STOPPED});
    LentixStreamFrame g;
    while (Lentix_streamWait(cam.h, 0, &g) == LENTIX_WAIT_FRAME) Lentix_streamRelease(cam.h, g.u64Ticket);
    // A stop does not throw away frames already committed, so they are drained first. Only an
    // empty store gives the end of the stream.
    EXPECT_EQ(Lentix_streamWait(cam.h, 0, &g), Uint32{LENTIX_WAIT_ENDED});
    EXPECT_EQ(frameNumber(f), 0) << "the frame held over the stop keeps its bytes";
    EXPECT_EQ(Lentix_streamRelease(cam.h, f.u64Ticket), 0u);
}

// `sent` is what the board streams and `opened` what the handle is configured for. `expected` is
// the frame length in bytes that follows from `opened`, and `fits` is a piece of text that must
// appear in the reason.
struct WrongCase {
    const char* name;
    BoardConfig board;
    vboard::StreamConfig sent;
    LentixCfg opened;
    Uint32 expected;
    const char* fits;
};

class WrongLength : public vboard::BoardTest, public ::testing::WithParamInterface<WrongCase> {};

/* Starts a stream with an idle time of 300 ms, expects its wait to end
 * without a frame, and gives the stream's statistics then. */
LentixStreamStats streamUntilItEnds(LentixHandle h) {
    LentixStreamOptions options{300, 0};
    EXPECT_EQ(Lentix_streamStart(h, &options), 0u);
    LentixStreamFrame f;
    // Ten seconds is far more than the idle time of 300 ms, so the wait returns because the stream
    // ended and not because its own limit ran out. The stream is not stopped before the statistics
    // are read, so the state in them is the one the library set itself.
    EXPECT_EQ(Lentix_streamWait(h, static_cast<Int32>(scaled(10s).count()), &f), Uint32{LENTIX_WAIT_ENDED});
    return statsOf(h);
}

// The board's frames do not match the configuration: after the idle time the
// stream ends and says what arrived, what was expected and what fits.
TEST_P(WrongLength, EndsTheStreamAfterTheIdleTimeNamingTheGeometryThatFits) {
    const WrongCase& c = GetParam();
    addBoard(withStream(c.board, c.sent));
    LentixCfg cfg = c.opened;
    Open cam(cfg);
    ASSERT_EQ(cam.rc, 0u);
    // Keeps the decoders' length lines out of the test's output. The wrong lengths are counted all
    // the same, as the checks below require.
    Lentix_setLengthReports(cam.h, 0);
    const LentixStreamStats st = streamUntilItEnds(cam.h);
    EXPECT_EQ(st.u32State, Uint32{LENTIX_STREAM_WRONG_LENGTH});
    EXPECT_EQ(st.u32HaltCode, Uint32{USB_CAMERA_DATA_LEN_ERROR});
    EXPECT_EQ(st.u64Frames, 0u);
    // How many wrong frames arrive within the idle time depends on timing, so only a lower bound
    // is checked.
    EXPECT_GE(st.u64WrongLengths, 1u);
    EXPECT_EQ(st.u32LastWrongLength, c.sent.frameBytes());
    EXPECT_EQ(st.u32ExpectedLength, c.expected);
    const std::string reason = reasonOf(cam.h);
    EXPECT_NE(reason.find(std::to_string(c.sent.frameBytes()) + " bytes arrived"), std::string::npos) << reason;
    EXPECT_NE(reason.find(c.fits), std::string::npos) << reason;
}

// The expected lengths are width x height x bytes a pixel: 1920 x 1080 x 2 = 4147200 and 640 x 480
// x 1 = 307200. YUV counts two bytes a pixel although the configuration says 1, and RawD counts
// two images, so both expect 614400 at 640x480. In the odd-height case 64000 bytes arrive, which
// at the configured width of 640 make 100 rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongLength,
    ::testing::Values(
        WrongCase{"vga_mono_seen_at_full_hd_16_bit", BoardConfig::usb3(), stream(640, 480, 1, Format::Raw, 60),
                  configFor(1920, 1080, 2), 4147200, "640x480 at 1 byte a pixel fits"},
        WrongCase{"full_hd_16_bit_seen_at_the_default_vga", BoardConfig::usb2(),
                  stream(1920, 1080, 2, Format::Raw, 5), configFor(640, 480, 1), 307200,
                  "1920x1080 at 2 bytes a pixel fits"},
        WrongCase{"odd_height_keeps_the_width", BoardConfig::usb2(), stream(640, 100, 1, Format::Raw, 60),
                  configFor(640, 480, 1), 307200, "640x100 at 1 byte a pixel fits"},
        WrongCase{"yuv_takes_two_bytes_a_pixel", BoardConfig::usb2(), stream(160, 120, 1, Format::Yuv, 60),
                  configFor(640, 480, 1, Format::Yuv), 614400,
                  "640x480 at 2 bytes a pixel expects 614400; 160x120 at 2 bytes a pixel fits"},
        WrongCase{"two_images_are_fitted_one_at_a_time", BoardConfig::usb2(),
                  stream(320, 240, 1, Format::RawD, 60), configFor(640, 480, 1, Format::RawD), 614400,
                  "320x240 at 1 byte a pixel in two images fits"}),
    [](const auto& i) { return std::string(i.param.name); });

struct NoPictureCase {
    const char* name;
    BoardConfig board;
    const char* fits; /* "" where the frame's length is not known */
};

class NoPicture : public vboard::BoardTest, public ::testing::WithParamInterface<NoPictureCase> {};

// A handle configured for JPEG on a board that sends raw frames: no frame
// without a picture is handed out, and after the idle time the stream ends
// saying so (and, where the frames' length is known, which raw geometry fits).
TEST_P(NoPicture, FramesWithoutAJpegPictureEndTheStreamAfterTheIdleTime) {
    const NoPictureCase& c = GetParam();
    addBoard(withStream(c.board, stream(640, 480, 1, Format::Raw, 60)));
    Open cam(configFor(640, 480, 1, Format::Jpg));
    ASSERT_EQ(cam.rc, 0u);
    const LentixStreamStats st = streamUntilItEnds(cam.h);
    EXPECT_EQ(st.u32State, Uint32{LENTIX_STREAM_WRONG_LENGTH});
    EXPECT_EQ(st.u64Frames, 0u);
    EXPECT_GE(st.u64WrongLengths, 1u);
    // The fit in the statistics stays 0 even where the reason names a raw geometry, so the two
    // must not be taken for one another.
    EXPECT_EQ(st.u32FitPixelBytes, 0u) << "no geometry of a JPEG configuration fits";
    const std::string reason = reasonOf(cam.h);
    EXPECT_NE(reason.find("frames arrived with no JPEG picture in them"), std::string::npos) << reason;
    EXPECT_NE(reason.find(c.fits), std::string::npos) << reason;
}

INSTANTIATE_TEST_SUITE_P(
    Boards, NoPicture,
    ::testing::Values(NoPictureCase{"usb2", BoardConfig::usb2(), "their 307200 bytes fit 640x480 at 1 byte a pixel"},
                      NoPictureCase{"usb3", BoardConfig::usb3(), ""}),
    [](const auto& i) { return std::string(i.param.name); });

// The decoders' RECEIVE_LENGTH lines stay on standard output unless the
// handle turns them off.
TEST_F(Engine, LengthReportsGoToStandardOutputUntilTurnedOff) {
    // The board sends 320 x 240 = 76800 bytes a frame while the handles below expect 307200, so
    // every full frame has a wrong length.
    addBoard(withStream(BoardConfig::usb2(), stream(320, 240, 1, Format::Raw, 100)));
    for (const Uint32 on : {1u, 0u}) {
        SCOPED_TRACE(on);
        // Opened anew in each pass and closed at its end, so the setting of one pass cannot carry
        // over to the next.
        Open cam(configFor(640, 480, 1));
        ASSERT_EQ(cam.rc, 0u);
        Lentix_setLengthReports(cam.h, on);
        LentixStreamOptions options{200, 0};
        // Capturing begins before the start, so that a line printed for the very first frame is
        // not missed, and ends after the stop.
        testing::internal::CaptureStdout();
        ASSERT_EQ(Lentix_streamStart(cam.h, &options), 0u);
        LentixStreamFrame f;
        Lentix_streamWait(cam.h, static_cast<Int32>(scaled(10s).count()), &f);
        Lentix_streamStop(cam.h);
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("RECEIVE_LENGTH:76800") != std::string::npos, on == 1) << out;
        // Holds in both passes: turning the reports off silences the lines but not the count.
        EXPECT_GE(statsOf(cam.h).u64WrongLengths, 1u);
    }
}

// Frames lost on the way are counted; statistics frames stay out unless asked
// for.
TEST_F(Engine, CountsLostFramesAndKeepsStatisticsFramesOutUnlessAskedFor) {
    vboard::Board& board = addBoard(withStream(BoardConfig::usb2(), stream(160, 120, 1, Format::Raw, 100)));
    for (const Uint32 flags : {0u, Uint32{LENTIX_STREAM_STATISTICS_FRAMES}}) {
        SCOPED_TRACE(flags);
        Open cam(configFor(160, 120, 1));
        ASSERT_EQ(cam.rc, 0u);
        LentixStreamOptions options{0, flags};
        ASSERT_EQ(Lentix_streamStart(cam.h, &options), 0u);
        LentixStreamFrame f;
        ASSERT_EQ(Lentix_streamWait(cam.h, static_cast<Int32>(scaled(3s).count()), &f), Uint32{LENTIX_WAIT_FRAME});
        Lentix_streamRelease(cam.h, f.u64Ticket);
        // Injected only after a first frame has come out, so that the library already has a frame
        // to count from when the gap appears.
        board.injectStreamFault(vboard::StreamFault::Statistics, 3);
        board.injectStreamFault(vboard::StreamFault::SkipCounter);
        int statistics = 0;
        // Twelve frames leave room for both faults to pass through the stream before the
        // statistics are read.
        for (int i = 0; i < 12; ++i) {
            ASSERT_EQ(Lentix_streamWait(cam.h, static_cast<Int32>(scaled(3s).count()), &f), Uint32{LENTIX_WAIT_FRAME});
            statistics += f.pstFrame->stImagePara.emImageFmtMode == FORMAT_MODE_STATS;
            Lentix_streamRelease(cam.h, f.u64Ticket);
        }
        const LentixStreamStats st = statsOf(cam.h);
        // The one statistics frame shows up in exactly one place: handed out when the flag asks
        // for it, otherwise counted as skipped. It never counts as lost; the single lost frame
        // comes from the skipped counter.
        EXPECT_EQ(statistics, flags != 0 ? 1 : 0);
        EXPECT_EQ(st.u64Skipped, flags != 0 ? 0u : 1u);
        EXPECT_EQ(st.u64Lost, 1u);
        Lentix_streamStop(cam.h);
    }
}

// The kernel refuses the transfers' memory: the start fails and says so.
TEST_F(Engine, AStartPastTheUsbfsMemoryLimitSaysSo) {
    // The limit of 1 MiB is in place before the stream starts. The open still succeeds under it;
    // only the start needs the memory for the transfers.
    testbed().setUsbfsMemoryLimit(1024 * 1024);
    addBoard(withStream(BoardConfig::usb2(), stream(160, 120, 1, Format::Raw, 100)));
    Open cam(configFor(160, 120, 1));
    ASSERT_EQ(cam.rc, 0u);
    EXPECT_NE(Lentix_streamStart(cam.h, nullptr), 0u);
    EXPECT_EQ(statsOf(cam.h).u32State, Uint32{LENTIX_STREAM_USB_MEMORY});
    EXPECT_NE(reasonOf(cam.h).find("usbfs_memory_mb"), std::string::npos) << reasonOf(cam.h);
    LentixStreamFrame f;
    // After a start that failed, a wait reports an ended stream. On a handle that never tried to
    // start one it reports an invalid call instead.
    EXPECT_EQ(Lentix_streamWait(cam.h, 0, &f), Uint32{LENTIX_WAIT_ENDED});
}

// A new configuration while frames are held: they are gone with the old
// store, and the stream goes on at the new size.
TEST_F(Engine, AReconfigurationDropsTheHeldFramesAndTheStreamGoesOn) {
    vboard::Board& board = addBoard(withStream(BoardConfig::usb2(), stream(160, 120, 1, Format::Raw, 100)));
    Open cam(configFor(160, 120, 1));
    ASSERT_EQ(cam.rc, 0u);
    ASSERT_EQ(Lentix_streamStart(cam.h, nullptr), 0u);
    LentixStreamFrame held;
    ASSERT_EQ(Lentix_streamWait(cam.h, static_cast<Int32>(scaled(3s).count()), &held), Uint32{LENTIX_WAIT_FRAME});
    // The board changes its size before the handle does, so frames of either size may be under way
    // when the new configuration is set.
    board.setStream(stream(320, 240, 1, Format::Raw, 100));
    LentixCfg bigger = configFor(320, 240, 1);
    ASSERT_EQ(Lentix_setCamCfg(cam.h, &bigger), 0u);
    // The ticket is refused because its store is gone. From the reconfiguration on, the image
    // behind `held` must not be read either.
    EXPECT_EQ(Lentix_streamRelease(cam.h, held.u64Ticket), Uint32{USB_CAMERA_DEL_EMPTY_ERROR});
    LentixStreamFrame f;
    // The counter rises only for frames of the new size, 76800 bytes. One of another size is
    // released but not counted, so the loop may take more than five rounds.
    for (int i = 0; i < 5;) {
        ASSERT_EQ(Lentix_streamWait(cam.h, static_cast<Int32>(scaled(3s).count()), &f), Uint32{LENTIX_WAIT_FRAME});
        if (f.pstFrame->stImagePara.u32Size == 320u * 240u) ++i;
        EXPECT_EQ(Lentix_streamRelease(cam.h, f.u64Ticket), 0u);
    }
    Lentix_streamStop(cam.h);
}

// Without a stream the calls fail cleanly.
TEST_F(Engine, CallsWithoutAStreamOrHandleFailCleanly) {
    LentixStreamFrame f;
    // A stream that is absent shows differently in each call: a wait is invalid, a release finds
    // nothing to delete, and a stop succeeds because there is nothing to do.
    EXPECT_EQ(Lentix_streamWait(nullptr, 0, &f), Uint32{LENTIX_WAIT_INVALID});
    EXPECT_EQ(Lentix_streamRelease(nullptr, 1), Uint32{USB_CAMERA_DEL_EMPTY_ERROR});
    EXPECT_EQ(Lentix_streamStop(nullptr), 0u);
    addBoard(withStream(BoardConfig::usb2(), stream(160, 120, 1, Format::Raw, 100)));
    Open cam(configFor(160, 120, 1));
    ASSERT_EQ(cam.rc, 0u);
    EXPECT_EQ(Lentix_streamWait(cam.h, 0, &f), Uint32{LENTIX_WAIT_INVALID});
    EXPECT_EQ(Lentix_streamWait(cam.h, 0, nullptr), Uint32{LENTIX_WAIT_INVALID});
    EXPECT_EQ(Lentix_streamRelease(cam.h, 0), Uint32{USB_CAMERA_DEL_EMPTY_ERROR});
    // The refused calls above must leave no trace: the handle still counts as one whose stream was
    // never started.
    EXPECT_EQ(statsOf(cam.h).u32State, Uint32{LENTIX_STREAM_IDLE});
}

// A `cpld` of 0 stands for a board without one, and a `year` of 0 for a version that carries no
// date.
struct FactsCase {
    const char* name;
    BoardConfig board;
    Uint32 firmware, cpld, year, trigger, deviceType;
};

class Facts : public vboard::BoardTest, public ::testing::WithParamInterface<FactsCase> {};

// What open learnt, handed out without writing to the board.
TEST_P(Facts, AreWhatOpenReadAndNothingIsWrittenToTheBoard) {
    const FactsCase& c = GetParam();
    vboard::Board& board = addBoard(c.board);
    Open cam(configFor(640, 480, 1));
    ASSERT_EQ(cam.rc, 0u);
    // The open itself talks to the board, so its records are cleared here. What is found below was
    // then caused by reading the facts.
    board.clearCpldWrites();
    board.clearControls();
    LentixBoardFacts facts{};
    ASSERT_EQ(Lentix_getBoardFacts(cam.h, &facts), 0u);
    EXPECT_EQ(facts.u32FirmwareVersion, c.firmware);
    EXPECT_EQ(facts.u32HasCpld, c.cpld != 0 ? 1u : 0u);
    EXPECT_EQ(facts.u32CpldVersion, c.cpld);
    EXPECT_EQ(facts.u32CpldYear, c.year);
    EXPECT_EQ(facts.u32TriggerSupported, c.trigger);
    EXPECT_EQ(facts.u32DeviceUsbType, c.deviceType);
    EXPECT_EQ(facts.u32VendorId, c.board.vid);
    EXPECT_EQ(facts.u32ProductId, c.board.pid);
    EXPECT_GT(facts.u32MaxPacketSize, 0u);
    // Requests that read are allowed; one that goes out to the board fails the test and is named
    // by its number.
    for (const vboard::ControlRecord& r : board.controls()) {
        EXPECT_TRUE(r.isIn()) << "request 0x" << std::hex << int(r.bRequest) << " writes to the board";
    }
    EXPECT_TRUE(board.cpldWrites(4).empty());
    EXPECT_EQ(Lentix_getBoardFacts(nullptr, &facts), Uint32{USB_CAMERA_USB_CREATE_ERROR});
}

// The configuration is taken by value, so the change stays in the copy that is returned. The same
// goes for the function below.
BoardConfig noCpld(BoardConfig b) {
    b.hasCpld = false;
    return b;
}

BoardConfig cpldBeforeTriggers(BoardConfig b) {
    b.cpldVersion = 20;  // neither dated nor with triggers
    return b;
}

// The first two rows differ only in the CPLD version: 40 gives the year 2021 and triggers, 20
// gives neither. In the third the CPLD is missing, so its version, year and triggers must all be
// 0.
INSTANTIATE_TEST_SUITE_P(Boards, Facts,
                         ::testing::Values(FactsCase{"usb2", BoardConfig::usb2(), 0x0314, 40, 2021, 1, 2},
                                           FactsCase{"usb2_old_cpld", cpldBeforeTriggers(BoardConfig::usb2()),
                                                     0x0314, 20, 0, 0, 2},
                                           FactsCase{"usb3_no_cpld", noCpld(BoardConfig::usb3()), 0x0314, 0, 0, 0,
                                                     3}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
