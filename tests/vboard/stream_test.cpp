// The virtual board's stream through raw libusb: both wire formats, every
// frame's bytes, frame counters and ends, JPEG frames, stream faults, start
// and stop rules and trigger mode.
#include <algorithm>
#include <thread>

#include "stream_support.hpp"
#include "vboard/fixture.hpp"
#include "vboard/pattern.h"

using namespace vboard;
using namespace vboard_test;
using namespace std::chrono_literals;

namespace {

// The default of 500 frames per second means one frame every 2 ms, so waiting for a few frames
// stays short.
StreamConfig geometry(uint32_t w, uint32_t h, uint8_t bpp, Format f, double fps = 500) {
    StreamConfig s;
    s.width = w;
    s.height = h;
    s.bytesPerPixel = bpp;
    s.format = f;
    s.fps = fps;
    return s;
}

// Checks that frames hold consecutive pattern frames of the expected size.
void expectPatternFrames(const std::vector<WireFrame>& frames, uint32_t bytes) {
    // The fatal check protects the access to frames[0] below. It leaves just this helper; the
    // calling test carries on.
    ASSERT_FALSE(frames.empty());
    // The starting number is read from the data, so a stream may begin anywhere but must then
    // count up by one: if the first frame is 7, the frame at index 2 must be 9.
    const uint32_t first = vboard_pattern_frame_number(frames[0].data.data());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        // The size has to be right before the pattern check reads that many bytes, hence the fatal
        // assertion.
        ASSERT_EQ(frames[i].data.size(), bytes);
        EXPECT_EQ(
            vboard_pattern_check(first + static_cast<uint32_t>(i), frames[i].data.data(), bytes),
            -1);
        // No frame may share its final transfer with the start of the next one. The end-of-frame
        // flag below can fail for the header stream alone, as the marker parser leaves it at its
        // default of true.
        EXPECT_TRUE(frames[i].endsTransfer);
        EXPECT_TRUE(frames[i].endOfFrame);
    }
}

// The name becomes the suffix of the test's name, so it must be unique and hold only letters,
// digits and underscores. The transfer size is in bytes and is independent of the frame size.
struct StreamCase {
    const char* name;
    BoardConfig board;
    StreamConfig stream;
    int transferSize;
};

// The board is taken by value, so the caller's description keeps its own stream settings.
BoardConfig withStream(BoardConfig b, const StreamConfig& s) {
    b.stream = s;
    return b;
}

BoardConfig noCpld(BoardConfig b) {
    b.hasCpld = false;
    return b;
}

class StreamFormatTest : public BoardTest, public ::testing::WithParamInterface<StreamCase> {};

}  // namespace

TEST_P(StreamFormatTest, EveryFrameArrivesWholeAndInOrder) {
    const StreamCase& c = GetParam();
    const BoardConfig boardCfg = withStream(c.board, c.stream);
    Board& board = addBoard(boardCfg);
    Usb usb;
    Handle h(usb, board);
    ASSERT_EQ(h.openResult(), 0);
    ASSERT_EQ(libusb_claim_interface(h.get(), 0), 0);
    // The transfers are in flight before the stream starts, so the first frame finds a buffer
    // waiting. Declaring the reader after the handle matters too: it is destroyed first and
    // cancels its transfers while the handle is still open.
    BulkReader reader(usb.ctx(), h.get(), 8, c.transferSize);
    startLikeTheLibrary(h, boardCfg);
    // Each call parses all completed transfers again, so a frame counts once its marker or
    // end-of-frame bit has arrived, not when its first bytes do.
    ASSERT_TRUE(reader.runUntil([&](const auto& t) { return imageFrameCount(boardCfg, t) >= 4; }));

    const auto frames = parse(boardCfg, reader.completed);
    // This covers everything received, which may be more than the four frames waited for.
    expectPatternFrames(frames, c.stream.frameBytes());
    if (boardCfg.wireFormat() == WireFormat::Marker) {
        for (size_t i = 1; i < frames.size(); ++i) {
            // The cast keeps the comparison in 16 bits, so a counter of 65535 may be followed by
            // 0.
            EXPECT_EQ(frames[i].counter, static_cast<uint16_t>(frames[i - 1].counter + 1));
            EXPECT_GT(frames[i].timestamp, frames[i - 1].timestamp);
        }
        // The marker's counter is the frame number plus one.
        EXPECT_EQ(frames[0].counter,
                  static_cast<uint16_t>(vboard_pattern_frame_number(frames[0].data.data()) + 1));
    } else {
        // The header stream is parsed without a counter; its one-bit frame id must flip from each
        // frame to the next, which is also how the parser notices a frame that lacks its end bit.
        for (size_t i = 1; i < frames.size(); ++i)
            EXPECT_NE(frames[i].frameId, frames[i - 1].frameId);
    }
    for (const auto& t : reader.completed) EXPECT_EQ(t.status, LIBUSB_TRANSFER_COMPLETED);
    // The board may already have sent frames that the reader has not collected, so the counts need
    // not be equal.
    EXPECT_GE(board.framesSent(), frames.size());
}

// The sizes reach different edges of the formats. A 640x480 raw frame has 307200 bytes and needs
// more than two 131072-byte transfers. The 1000-byte and 999-byte frames do not fill their last
// 512-byte packet, so the marker's valid-byte count has to cut them. The 20000-byte header frame
// exceeds one chunk: 16384 - 16 = 16368 bytes fit in the first and 3632 go into the second.
INSTANTIATE_TEST_SUITE_P(
    Formats, StreamFormatTest,
    ::testing::Values(
        StreamCase{"usb2_raw", BoardConfig::usb2(), geometry(640, 480, 1, Format::Raw), 131072},
        StreamCase{"usb2_raw_short_last_packet", BoardConfig::usb2(),
                   geometry(1000, 1, 1, Format::Raw), 16384},
        StreamCase{"usb2_yuv", BoardConfig::usb2_52cb(), geometry(320, 240, 1, Format::Yuv), 65536},
        StreamCase{"usb2_raw_d", BoardConfig::usb2(), geometry(100, 60, 2, Format::RawD), 2048},
        StreamCase{"usb2_without_cpld", noCpld(BoardConfig::usb2()), geometry(64, 64, 1, Format::Mon),
                   131072},
        StreamCase{"usb3_super_header", BoardConfig::usb3(Speed::Super),
                   geometry(640, 480, 2, Format::Yuv), 131072},
        StreamCase{"usb3_high_header", BoardConfig::usb3(Speed::High),
                   geometry(200, 100, 1, Format::Raw), 131072},
        StreamCase{"usb3_header_without_cpld", noCpld(BoardConfig::usb3(Speed::Super)),
                   geometry(100, 100, 1, Format::Mon), 131072},
        StreamCase{"usb3_03f2_super_marker", BoardConfig::usb3_03f2(Speed::Super),
                   geometry(333, 3, 1, Format::Raw), 131072},
        StreamCase{"usb3_03f2_high_marker", BoardConfig::usb3_03f2(Speed::High),
                   geometry(256, 2, 2, Format::Rgb), 131072}),
    [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

class StreamTest : public BoardTest {};

TEST_F(StreamTest, JpegFramesCarryAnImageThenPadding) {
    // One board of each wire format is used, since padding and frame ends must survive both
    // parsers.
    for (const BoardConfig& kind : {BoardConfig::usb2(), BoardConfig::usb3(Speed::Super)}) {
        const BoardConfig boardCfg = withStream(kind, geometry(160, 120, 1, Format::Jpg));
        SCOPED_TRACE(boardCfg.pid);
        Board& board = addBoard(boardCfg);
        Usb usb;
        Handle h(usb, board);
        ASSERT_EQ(h.openResult(), 0);
        ASSERT_EQ(libusb_claim_interface(h.get(), 0), 0);
        BulkReader reader(usb.ctx(), h.get(), 4, 131072);
        startLikeTheLibrary(h, boardCfg);
        ASSERT_TRUE(reader.runUntil([&](const auto& t) { return imageFrameCount(boardCfg, t) >= 3; }));
        const auto frames = parse(boardCfg, reader.completed);
        int64_t previous = -1;
        for (const auto& f : frames) {
            const int64_t n = vboard_jpeg_frame_number(f.data.data(), f.data.size());
            ASSERT_GE(n, 0);
            // The -1 stands for no frame seen yet, so the first image may have any number and just
            // the later ones must follow on.
            if (previous >= 0) {
                EXPECT_EQ(n, previous + 1);
            }
            previous = n;
            // The last FF D9 is followed by padding only, fewer than 1024 bytes.
            size_t end = 0;
            // Searching backwards finds the last end marker even if the same two bytes occur
            // earlier. With FF D9 at offsets 998 and 999, end becomes 1000, the first padding
            // byte; if nothing is found it stays 0 and the assertion below fails.
            for (size_t i = f.data.size() - 1; i > 0; --i)
                if (f.data[i - 1] == 0xFF && f.data[i] == 0xD9) {
                    end = i + 1;
                    break;
                }
            ASSERT_GT(end, 0u);
            // At least one padding byte is required, so an image that ends exactly with its frame
            // would fail here.
            EXPECT_GT(f.data.size() - end, 0u);
            EXPECT_LT(f.data.size() - end, 1024u);
            EXPECT_TRUE(std::all_of(f.data.begin() + static_cast<long>(end), f.data.end(),
                                    [](uint8_t b) { return b == 0; }));
        }
    }
}

namespace {

// What param means depends on the fault: milliseconds for a stamp jump, a number of transfers for
// zero-length ones, the kind byte for a statistics frame. Cases that need no value pass 0, and for
// a stamp jump 0 selects the default length.
struct FaultCase {
    const char* name;
    BoardConfig board;
    StreamFault fault;
    uint32_t param;
    // Checks the frames (and transfers) that arrived after the fault was injected.
    std::function<void(const std::vector<WireFrame>&, const std::vector<Transfer>&, const Board&)>
        check;
};

class StreamFaultTest : public BoardTest, public ::testing::WithParamInterface<FaultCase> {};

constexpr uint32_t kW = 100, kH = 20;  // 2000-byte raw frames
// A frame of 2000 bytes takes four 512-byte packets with 464 bytes in the last, or a single header
// chunk, and fits into one 16384-byte transfer.
constexpr uint32_t kBytes = kW * kH;

/* The first frames' marker stamps against the board clock at their ends (the
 * board's record): ahead by these many ticks. */
void expectStampsAhead(const std::vector<WireFrame>& f, const Board& b,
                       const std::vector<uint64_t>& ahead) {
    ASSERT_GE(f.size(), ahead.size());
    for (size_t i = 0; i < ahead.size(); ++i) {
        SCOPED_TRACE(i);
        // The number in the image is the key into the board's record. It must equal the index,
        // because ahead is counted from the board's first frame.
        const uint32_t n = vboard_pattern_frame_number(f[i].data.data());
        EXPECT_EQ(n, i);
        const auto end = b.frameEnd(n);
        ASSERT_TRUE(end.has_value());
        // The difference is unsigned, so a stamp behind the board clock turns into a huge value
        // and fails instead of passing as a small lag.
        EXPECT_EQ(f[i].timestamp - end->stamp, ahead[i]);
        if (i > 0) {
            // A jump in the stamp must leave the frame counter running on by one.
            EXPECT_EQ(f[i].counter, static_cast<uint16_t>(f[i - 1].counter + 1));
        }
    }
}

}  // namespace

TEST_P(StreamFaultTest, FaultShowsOnTheWireOnce) {
    const FaultCase& c = GetParam();
    const bool jpeg = c.fault == StreamFault::NoJpegEnd;
    const BoardConfig boardCfg =
        withStream(c.board, geometry(kW, kH, 1, jpeg ? Format::Jpg : Format::Raw, 200));
    Board& board = addBoard(boardCfg);
    // The fault is set before the stream starts so that it hits the very first frame; the checks
    // rely on that when they look at f[0] and expect f[1] to be normal again.
    board.injectStreamFault(c.fault, c.param);
    Usb usb;
    Handle h(usb, board);
    ASSERT_EQ(h.openResult(), 0);
    ASSERT_EQ(libusb_claim_interface(h.get(), 0), 0);
    // The pause case needs a timeout shorter than its pause, 100 ms against 600; the other cases
    // keep 5000 ms so that no transfer times out in normal running.
    BulkReader reader(usb.ctx(), h.get(), 4, 16384, c.fault == StreamFault::Pause ? 100 : 5000);
    startLikeTheLibrary(h, boardCfg);
    // The result is not asserted because an unplugged board never delivers three frames. There the
    // wait ends early, once no transfer is in flight, and each check tests for the frames it
    // needs.
    reader.runUntil([&](const auto& t) { return imageFrameCount(boardCfg, t) >= 3; }, 5s);
    c.check(parse(boardCfg, reader.completed), reader.completed, board);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StreamFaultTest,
    ::testing::Values(
        FaultCase{"short_frame", BoardConfig::usb2(), StreamFault::ShortFrame, 0,
                  [](const auto& f, const auto&, const Board&) {
                      ASSERT_GE(f.size(), 2u);
                      // One byte is missing, so 1999 arrive, and the pattern must be intact up to
                      // the cut.
                      EXPECT_EQ(f[0].data.size(), kBytes - 1);
                      EXPECT_EQ(vboard_pattern_check(0, f[0].data.data(), kBytes - 1), -1);
                      EXPECT_EQ(f[1].data.size(), kBytes);
                  }},
        FaultCase{"long_frame_header", BoardConfig::usb3(Speed::Super), StreamFault::LongFrame, 0,
                  [](const auto& f, const auto&, const Board&) {
                      ASSERT_GE(f.size(), 2u);
                      EXPECT_EQ(f[0].data.size(), kBytes + 1);
                      // The extra byte is checked as well: it has to continue the pattern of frame
                      // 0.
                      EXPECT_EQ(vboard_pattern_check(0, f[0].data.data(), kBytes + 1), -1);
                      EXPECT_EQ(f[1].data.size(), kBytes);
                  }},
        FaultCase{"oversize_frame", BoardConfig::usb2(), StreamFault::OversizeFrame, 0,
                  [](const auto& f, const auto&, const Board&) {
                      // For 2000 bytes the limit below is 3023 / 1024 * 1024 = 2048, so the first
                      // frame must have at least 2049.
                      ASSERT_GE(f.size(), 2u);
                      // Longer than the library's frame slot (the size rounded up to 1 KiB).
                      EXPECT_GT(f[0].data.size(), (kBytes + 1023) / 1024 * 1024);
                      EXPECT_EQ(f[1].data.size(), kBytes);
                  }},
        FaultCase{"skip_counter", BoardConfig::usb2(), StreamFault::SkipCounter, 0,
                  [](const auto& f, const auto&, const Board&) {
                      ASSERT_GE(f.size(), 3u);
                      EXPECT_EQ(f[0].counter, 2);  // frame 0 would carry 1
                      EXPECT_EQ(f[1].counter, 3);
                      // Only the counter skips; the image is still frame 0, so no picture is lost.
                      EXPECT_EQ(vboard_pattern_frame_number(f[0].data.data()), 0u);
                  }},
        // The board clock runs in 100 ns ticks: 30 ms are 300000 of them.
        FaultCase{"stamp_jump", BoardConfig::usb2(), StreamFault::StampJump, 30,
                  [](const auto& f, const auto&, const Board& b) {
                      // Just the first stamp is ahead. The zeros require the following stamps to
                      // match the board clock again.
                      expectStampsAhead(f, b, {300000, 0, 0});
                  }},
        FaultCase{"stamp_jump_by_default", BoardConfig::usb2(), StreamFault::StampJump, 0,
                  [](const auto& f, const auto&, const Board& b) {
                      // A millisecond is 10000 ticks of 100 ns, which converts the default length
                      // into stamp units.
                      expectStampsAhead(f, b, {kStampJumpMs * 10000ull, 0, 0});
                  }},
        FaultCase{"zero_length_transfers", BoardConfig::usb3(Speed::Super), StreamFault::ZeroLength,
                  3,
                  [](const auto& f, const auto& t, const Board&) {
                      // Four completions are needed before t[3] may be read: three empty ones,
                      // then the first with data.
                      ASSERT_GE(t.size(), 4u);
                      for (int i = 0; i < 3; ++i) EXPECT_TRUE(t[i].data.empty());
                      EXPECT_FALSE(t[3].data.empty());
                      EXPECT_GE(f.size(), 3u);
                  }},
        FaultCase{"statistics_frame", BoardConfig::usb2(), StreamFault::Statistics, 5,
                  [](const auto& f, const auto&, const Board& b) {
                      ASSERT_GE(f.size(), 2u);
                      // The statistics frame comes ahead of the images and uses up no image
                      // number, so the frame after it is still number 0.
                      EXPECT_EQ(f[0].kind, 5);
                      EXPECT_EQ(f[1].kind, 0);
                      EXPECT_EQ(vboard_pattern_frame_number(f[1].data.data()), 0u);
                      EXPECT_GE(b.framesSent(), 2u);
                  }},
        FaultCase{"no_jpeg_end", BoardConfig::usb2(), StreamFault::NoJpegEnd, 0,
                  [](const auto& f, const auto&, const Board&) {
                      ASSERT_GE(f.size(), 2u);
                      auto hasEnd = [](const std::vector<uint8_t>& d) {
                          for (size_t i = 1; i < d.size(); ++i)
                              if (d[i - 1] == 0xFF && d[i] == 0xD9) return true;
                          return false;
                      };
                      // The image must still be recognised as frame 0 although its end marker is
                      // absent, and the next frame has its marker again.
                      EXPECT_EQ(vboard_jpeg_frame_number(f[0].data.data(), f[0].data.size()), 0);
                      EXPECT_FALSE(hasEnd(f[0].data));
                      EXPECT_TRUE(hasEnd(f[1].data));
                  }},
        FaultCase{"no_end_of_frame", BoardConfig::usb3(Speed::High), StreamFault::NoEndOfFrame, 0,
                  [](const auto& f, const auto&, const Board&) {
                      ASSERT_GE(f.size(), 2u);
                      // Without the end bit the parser closes the frame when the id flips in the
                      // next chunk. The frame is therefore complete, with all 2000 bytes, and
                      // differs only in how it ended.
                      EXPECT_FALSE(f[0].endOfFrame);
                      EXPECT_EQ(f[0].data.size(), kBytes);
                      EXPECT_TRUE(f[1].endOfFrame);
                      EXPECT_NE(f[0].frameId, f[1].frameId);
                  }},
        FaultCase{"pause_longer_than_the_timeout", BoardConfig::usb2(), StreamFault::Pause, 600,
                  [](const auto& f, const auto& t, const Board&) {
                      ASSERT_FALSE(t.empty());
                      // The transfer that expires during the pause is reported and then submitted
                      // again by the reader, which is why three frames can still arrive
                      // afterwards.
                      EXPECT_EQ(t[0].status, LIBUSB_TRANSFER_TIMED_OUT);
                      EXPECT_GE(f.size(), 3u);
                  }},
        FaultCase{"unplug_mid_frame", BoardConfig::usb2(), StreamFault::Unplug, 0,
                  [](const auto& f, const auto& t, const Board& b) {
                      // The board disappears before the marker is sent, so the bytes that did
                      // arrive never form a frame.
                      EXPECT_TRUE(f.empty());
                      EXPECT_FALSE(b.plugged());
                      ASSERT_FALSE(t.empty());
                      EXPECT_EQ(t.back().status, LIBUSB_TRANSFER_NO_DEVICE);
                      // The 2000 bytes round up to 2048; half of that is 1024, and 256 more make
                      // 1280, which is two and a half packets.
                      EXPECT_EQ(b.bytesSent(), (kBytes + 511) / 512 * 512 / 2 + 256);
                  }}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

namespace {

// The flag is the state expected right after act. Steps build on each other, so moving or removing
// one changes what the later ones start from.
struct RunStep {
    const char* what;
    std::function<void(const Handle&)> act;
    bool streaming;
};

void expectRunSequence(Board& board, const std::vector<RunStep>& steps) {
    Usb usb;
    // The handle is created after the USB context and so is destroyed before it. One handle serves
    // all steps, which lets a claim last until a step releases it.
    auto h = std::make_unique<Handle>(usb, board);
    ASSERT_EQ(h->openResult(), 0);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act(*h);
        // The state is read without waiting, so the board has to switch before the request
        // returns. A mismatch does not stop the sequence.
        EXPECT_EQ(board.streaming(), s.streaming);
    }
}

auto claim = [](const Handle& h) { libusb_claim_interface(h.get(), 0); };
auto release = [](const Handle& h) { libusb_release_interface(h.get(), 0); };
// The lambda keeps the initializer_list, which does not own its values. Build the steps inside the
// call that runs them, as the tests below do, and do not store them for later.
auto control = [](std::initializer_list<uint8_t> v) {
    return [v](const Handle& h) { writeCpld(h, 3, v); };
};
auto trigger = [](std::initializer_list<uint8_t> v) {
    return [v](const Handle& h) { writeCpld(h, 8, v); };
};
// The request goes out with value and index 0 and no data, unlike the register writes above.
auto vendor = [](uint8_t r) { return [r](const Handle& h) { h.vendorOut(r, 0, 0, {}); }; };

}  // namespace

TEST_F(StreamTest, Usb2BoardStreamsBetweenTheCapturePulses) {
    Board& board = addBoard(BoardConfig::usb2());
    // The trailing 0x00 makes the difference: 0xC0, 0x40, 0x00 starts the stream, while 0xC0, 0x40
    // alone ends it. Trigger mode only suspends it, so writing 0x00 to the trigger register
    // resumes without a new pulse. After the release the same begin pulse has no effect.
    expectRunSequence(board, {
                                 {"claimed only", claim, false},
                                 {"begin pulse", control({0xC0, 0x40, 0x00}), true},
                                 {"a configuration change", control({0x40}), true},
                                 {"end pulse", control({0xC0, 0x40}), false},
                                 {"begin again", control({0xC0, 0x40, 0x00}), true},
                                 {"trigger mode", trigger({0x81, 0x80}), false},
                                 {"continuous mode", trigger({0x00}), true},
                                 {"release", release, false},
                                 {"pulse without a claim", control({0xC0, 0x40, 0x00}), false},
                             });
}

TEST_F(StreamTest, Usb3BoardStreamsFromA1ToA2) {
    Board& board = addBoard(BoardConfig::usb3(Speed::Super));
    // Both 0xA1 and the begin pulse are needed. 0xA2 stops the stream but the pulse stays in
    // force, so a second 0xA1 is enough to resume; the end pulse stops it without any 0xA2.
    expectRunSequence(board,
                      {
                          {"claimed", claim, false},
                          {"0xA1 before the pulse", vendor(0xA1), false},
                          {"begin pulse", control({0xC0, 0x40, 0x00}), true},
                          {"0xA2", vendor(0xA2), false},
                          {"0xA1 again", vendor(0xA1), true},
                          {"end pulse (no 0xA2 at high speed)", control({0xC0, 0x40}), false},
                      });
}

TEST_F(StreamTest, BoardsWithoutCpldStreamOnClaimOrA1) {
    Board& usb2 = addBoard(noCpld(BoardConfig::usb2()));
    // With no capture control to wait for, the claim itself starts this board; the USB 3 board
    // below still waits for 0xA1.
    expectRunSequence(usb2, {{"claim", claim, true}, {"release", release, false}});
    Board& usb3 = addBoard(noCpld(BoardConfig::usb3(Speed::High)));
    expectRunSequence(
        usb3,
        {{"claim", claim, false}, {"0xA1", vendor(0xA1), true}, {"0xA2", vendor(0xA2), false}});
}

TEST_F(StreamTest, TriggerModeSendsOneFramePerTrigger) {
    const BoardConfig boardCfg = withStream(BoardConfig::usb2(), geometry(kW, kH, 1, Format::Raw, 1000));
    Board& board = addBoard(boardCfg);
    Usb usb;
    Handle h(usb, board);
    ASSERT_EQ(h.openResult(), 0);
    ASSERT_EQ(libusb_claim_interface(h.get(), 0), 0);
    // Trigger mode as the library sets it: capture reset, then 0x81, 0x80.
    writeCpld(h, 3, {0xC0, 0x40});
    // Trigger mode is set before the transfers are submitted and the usual start sequence is left
    // out, so no continuous frame can slip in ahead of the first trigger.
    writeCpld(h, 8, {0x81, 0x80});
    BulkReader reader(usb.ctx(), h.get(), 4, 16384);
    std::vector<uint8_t> ready;

    // The first of the two bytes read is the image flag: 0 before a trigger, 1 once a frame has
    // been sent, 0 again after the clearing sequence.
    h.vendorIn(0xD6, 0x4600, 0x0900, 2, ready);
    EXPECT_EQ(ready[0], 0);
    writeCpld(h, 3, {0x40, 0x60, 0x40});  // software trigger
    ASSERT_TRUE(reader.runUntil([&](const auto& t) { return imageFrameCount(boardCfg, t) >= 1; }));
    h.vendorIn(0xD6, 0x4600, 0x0900, 2, ready);
    EXPECT_EQ(ready[0], 1);

    // At 1000 fps a running stream would have sent many frames by now.
    std::this_thread::sleep_for(50ms);
    // An exact count is right here, unlike in the continuous tests: 50 ms at 1000 fps would be
    // about 50 frames, and one trigger allows one.
    EXPECT_EQ(board.framesSent(), 1u);
    // This trigger is raised on the board object, not by a USB request, and must have the same
    // effect as the software trigger.
    board.externalTrigger();
    ASSERT_TRUE(reader.runUntil([&](const auto& t) { return imageFrameCount(boardCfg, t) >= 2; }));
    EXPECT_EQ(board.framesSent(), 2u);
    const auto frames = parse(boardCfg, reader.completed);
    // The two images must be consecutive, so waiting between triggers uses up no frame numbers.
    expectPatternFrames(frames, kBytes);

    // Clearing the image flag: 0x81, 0x80 to the trigger register, then the reset pulse.
    writeCpld(h, 8, {0x81, 0x80});
    writeCpld(h, 3, {0xC0, 0x40});
    h.vendorIn(0xD6, 0x4600, 0x0900, 2, ready);
    EXPECT_EQ(ready[0], 0);
    // The record is kept per register and in order, so it shows the two trigger-mode writes and
    // none of the pulses sent to register 3.
    EXPECT_EQ(board.cpldWrites(8), (std::vector<uint8_t>{0x81, 0x80, 0x81, 0x80}));
}

TEST_F(StreamTest, FrameTimestampFollowsTheTimerSynchronisation) {
    const BoardConfig boardCfg = withStream(BoardConfig::usb2(), geometry(kW, kH, 1, Format::Raw));
    Board& board = addBoard(boardCfg);
    Usb usb;
    Handle h(usb, board);
    ASSERT_EQ(h.openResult(), 0);
    std::vector<uint8_t> out;
    // The synchronisation takes two steps: read 24 bytes from the board, then return the first 8
    // of them together with the new time. It is done before the stream starts so that the first
    // frame already carries the new time.
    ASSERT_EQ(h.vendorIn(0xB0, 0, 0, 24, out), 24);
    // Hand the board a UTC time of 2026-01-01 (100 ns units since 1601).
    const uint64_t utc = 134115840000000000ull;
    std::vector<uint8_t> in(out.begin(), out.begin() + 8);
    // The time is appended with its lowest byte first, the same byte order the marker's timestamp
    // is read in, giving 16 bytes in all.
    for (int i = 0; i < 8; ++i) in.push_back(static_cast<uint8_t>(utc >> (8 * i)));
    ASSERT_EQ(h.vendorOut(0xB1, 0, 0, in), 16);

    ASSERT_EQ(libusb_claim_interface(h.get(), 0), 0);
    BulkReader reader(usb.ctx(), h.get(), 4, 16384);
    startLikeTheLibrary(h, boardCfg);
    ASSERT_TRUE(reader.runUntil([&](const auto& t) { return imageFrameCount(boardCfg, t) >= 1; }));
    // A USB 2 board sends the marker stream, the only format whose parser fills in a timestamp.
    const uint64_t ts = parseMarker(reader.completed).at(0).timestamp;
    // The board clock runs on from the time it was given, so a frame sent later cannot be stamped
    // earlier.
    EXPECT_GE(ts, utc);
    EXPECT_LT(ts, utc + 600000000ull);  // within a minute
}

TEST_F(StreamTest, StreamSettingsChangeAtTheNextFrame) {
    const BoardConfig boardCfg =
        withStream(BoardConfig::usb3(Speed::Super), geometry(kW, kH, 1, Format::Raw));
    Board& board = addBoard(boardCfg);
    Usb usb;
    Handle h(usb, board);
    ASSERT_EQ(h.openResult(), 0);
    ASSERT_EQ(libusb_claim_interface(h.get(), 0), 0);
    BulkReader reader(usb.ctx(), h.get(), 4, 131072);
    startLikeTheLibrary(h, boardCfg);
    ASSERT_TRUE(reader.runUntil([&](const auto& t) { return imageFrameCount(boardCfg, t) >= 1; }));
    // The change comes while the stream is running. New frames have 50 * 10 * 2 = 1000 bytes, half
    // of the old 2000, so the size alone tells which settings a frame was sent with.
    board.setStream(geometry(50, 10, 2, Format::Mon));
    // Frames with the old settings may still be in the transfers, so the wait goes on until the
    // latest complete frame has the new size.
    ASSERT_TRUE(reader.runUntil([&](const auto& t) {
        const auto f = parse(boardCfg, t);
        return !f.empty() && f.back().data.size() == 1000u;
    }));
    // Any other size would mean that a frame was cut or mixed by the change in the middle of it.
    for (const auto& f : parse(boardCfg, reader.completed))
        EXPECT_TRUE(f.data.size() == kBytes || f.data.size() == 1000u);
}
