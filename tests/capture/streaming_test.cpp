// Streaming from virtual boards of every kind: a capture thread calls
// capture() in a loop while the test's thread reads, checks and releases
// every frame: its bytes, size, configuration and time.
#include <cstdlib>

#include "capture_support.hpp"

using namespace capture_test;
using vboard::BoardConfig;
using vboard::Format;
using vboard::Speed;

namespace {

constexpr size_t kFrames = 15;

// Which clock a frame's time comes from, and so which check applies: close to the host's UTC time,
// between the begin and the read, or exactly 0.
enum class Time { Board, Host, Zero };

struct Case {
    const char* name;
    BoardConfig board;
    vboard::StreamConfig stream;
    // Transfer size in units of 2048 bytes: 1 gives 2048 and 128 gives 262144. 0 leaves the size
    // to the library's default.
    Uint32 transLvl;
    // The link type expected in each frame's configuration: 2 for a USB 2 board, 3 for a USB 3
    // board at SuperSpeed, 4 for a USB 3 board at high speed.
    Uint8 usbType;
    Time time;
};

BoardConfig oldCpld(BoardConfig b) {
    b.cpldVersion = 30;  // no build date: frames carry no board time
    return b;
}

class Streaming : public vboard::BoardTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Streaming, EveryFrameArrivesWholeInOrderWithItsConfigurationAndTime) {
    const Case& c = GetParam();
    vboard::Board& board = addBoard(withStream(c.board, c.stream));
    VxUsbCameraLib cam;
    LentixCfg cfg = configFor(c.stream, c.transLvl);
    ASSERT_EQ(cam.open(&cfg), 0u);
    // Taken before the begin, so that it is a lower bound for the time of every frame stamped by
    // the host.
    const Int64 started = VxUsbCameraLib::gettimestamp();
    ASSERT_EQ(cam.beginCapture(), 0u);

    const StreamRun run = runStream(cam, kFrames);
    EXPECT_EQ(cam.endCapture(), 0u);
    // Must stop the test on failure, as the code below reads the first frame without checking that
    // there is one. The capture has been ended by then in either case.
    ASSERT_TRUE(run.completed) << run.frames.size() << " frames";
    // The results are grouped by value with their counts, so a code above 0xFF is reported once
    // with how often it came.
    for (const auto& [result, count] : run.results) {
        EXPECT_LE(result, 0xFFu) << count << " x " << std::hex << result;
    }

    // The run need not start at frame 0, so numbers are checked relative to the first one seen:
    // each must be exactly one higher, with no gap or repeat.
    const int64_t first = run.frames[0].number;
    for (size_t i = 0; i < run.frames.size(); ++i) {
        const SeenFrame& f = run.frames[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(f.number, first + static_cast<int64_t>(i));
        // The length of a JPEG depends on its content, so the check is on its ends and not on a
        // fixed size.
        if (c.stream.format == Format::Jpg) {
            EXPECT_TRUE(f.jpegEnds);
        } else {
            EXPECT_EQ(f.size, c.stream.frameBytes());
            EXPECT_EQ(f.damagedAt, -1);
        }
        EXPECT_EQ(f.cfg.u32CameraType, cfg.u32CameraType);
        EXPECT_EQ(f.cfg.u32Width, c.stream.width);
        EXPECT_EQ(f.cfg.u32Height, c.stream.height);
        EXPECT_EQ(f.cfg.u8PixelBytes, c.stream.bytesPerPixel);
        EXPECT_EQ(f.cfg.emImageFmtMode, cfg.emImageFmtMode);
        EXPECT_EQ(f.cfg.usbType, c.usbType);
        EXPECT_EQ(f.cfg.u16Vid, c.board.vid);
        EXPECT_EQ(f.cfg.u32TransLvl, c.transLvl);
        switch (c.time) {
            case Time::Board: {
                // The board's clock runs on the host's UTC time (100 ns units
                // since 1601) from the synchronisation at open: a frame's time
                // lies close to the host time at which it was read.
                constexpr Int64 k1601To1970 = 116444736000000000LL;
                // The read time counts 100 ns units from 1970 and the board's from 1601. The
                // constant is the 11644473600 seconds between them times 10000000.
                const Int64 readUtc = f.readAt + k1601To1970;
                // 20000000 units of 100 ns allow 2 seconds either way. The cast to a signed type
                // lets the difference go negative when the stamp is the earlier one.
                EXPECT_LT(std::llabs(static_cast<Int64>(f.time) - readUtc), 20000000) << f.time;
                if (i > 0) {
                    EXPECT_GT(f.time, run.frames[i - 1].time);
                }
                break;
            }
            case Time::Host:
                // Host times already count from 1970, like the begin and read times, so they are
                // compared without a shift.
                EXPECT_GE(static_cast<Int64>(f.time), started);
                EXPECT_LE(static_cast<Int64>(f.time), f.readAt);
                if (i > 0) {
                    EXPECT_GT(f.time, run.frames[i - 1].time);
                }
                break;
            case Time::Zero:
                EXPECT_EQ(f.time, 0u);
                break;
        }
    }
    // Numbers count from 0: if the first frame seen is 2, the fifteenth is 16, and the board must
    // have sent at least 17.
    EXPECT_GE(board.framesSent(), static_cast<uint64_t>(first) + kFrames);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Boards, Streaming,
    ::testing::Values(
        Case{"usb2_raw", BoardConfig::usb2(), stream(320, 240, 1, Format::Raw), 0, 2, Time::Board},
        Case{"usb2_52cb_yuv", BoardConfig::usb2_52cb(), stream(160, 120, 1, Format::Yuv), 0, 2, Time::Board},
        Case{"usb2_mon_d_2_bytes", BoardConfig::usb2(), stream(100, 60, 2, Format::MonD), 0, 2, Time::Board},
        Case{"usb2_short_last_packet", BoardConfig::usb2(), stream(1000, 3, 1, Format::Raw), 0, 2, Time::Board},
        Case{"usb2_2048_byte_transfers", BoardConfig::usb2(), stream(320, 240, 1, Format::Raw), 1, 2, Time::Board},
        Case{"usb2_old_cpld", oldCpld(BoardConfig::usb2()), stream(320, 240, 1, Format::Raw), 0, 2, Time::Zero},
        Case{"usb2_jpeg", BoardConfig::usb2(), stream(320, 240, 1, Format::Jpg), 0, 2, Time::Board},
        Case{"usb3_super_yuv", BoardConfig::usb3(Speed::Super), stream(640, 480, 2, Format::Yuv, 200), 0, 3, Time::Host},
        Case{"usb3_high_raw", BoardConfig::usb3(Speed::High), stream(320, 240, 1, Format::Raw), 0, 4, Time::Host},
        Case{"usb3_jpeg", BoardConfig::usb3(Speed::Super), stream(320, 240, 1, Format::Jpg), 0, 3, Time::Host},
        Case{"usb3_262144_byte_transfers", BoardConfig::usb3(Speed::Super), stream(640, 480, 1, Format::Raw), 128, 3, Time::Host},
        Case{"usb3_03f2_marker", BoardConfig::usb3_03f2(Speed::Super), stream(333, 3, 1, Format::Raw), 0, 3, Time::Board}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });
// clang-format on

}  // namespace
