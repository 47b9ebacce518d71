// The transport's two bulk paths (straight into the client's memory, and
// through umockdev's socket), the board's own writes into a client in its
// process, a transfer that ends with a bus error, the usbfs memory limit, and
// the link-rate keys of a board description.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "client_memory.hpp"

#include "stream_support.hpp"
#include "vboard/fixture.hpp"
#include "vboard/pattern.h"

using namespace vboard;
using namespace vboard_test;

namespace {

BoardConfig boardWith(BoardConfig b, uint32_t w, uint32_t h) {
    b.stream.width = w;
    b.stream.height = h;
    b.stream.fps = 200;
    return b;
}

// Whole frames of the pattern, numbered one after another.
void expectWholeFrames(const BoardConfig& cfg, const std::vector<Transfer>& transfers) {
    std::vector<WireFrame> frames;
    for (auto& f : parse(cfg, transfers))
        if (f.kind == 0) frames.push_back(std::move(f));
    ASSERT_FALSE(frames.empty());
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& d = frames[i].data;
        ASSERT_EQ(d.size(), cfg.stream.frameBytes()) << "frame " << i;
        const uint32_t n = vboard_pattern_frame_number(d.data());
        EXPECT_EQ(vboard_pattern_check(n, d.data(), d.size()), -1) << "frame " << n;
        if (i > 0) {
            EXPECT_EQ(n, vboard_pattern_frame_number(frames[i - 1].data.data()) + 1);
        }
    }
}

struct PathCase {
    const char* name;
    BoardConfig board;
    bool direct;
};

class BulkPaths : public BoardTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(BulkPaths, CarryTheSameWholeFrames) {
    const PathCase& c = GetParam();
    testbed().setDirectBulk(c.direct);
    const BoardConfig cfg = boardWith(c.board, 640, 480);
    Board& board = addBoard(cfg);
    Usb usb;
    Handle h(usb, board);
    ASSERT_EQ(h.openResult(), 0);
    ASSERT_EQ(libusb_claim_interface(h.get(), 0), 0);
    BulkReader reader(usb.ctx(), h.get(), 8, 65536);
    startLikeTheLibrary(h, cfg);
    ASSERT_TRUE(reader.runUntil([&](const auto& t) { return imageFrameCount(cfg, t) >= 4; }));
    expectWholeFrames(cfg, reader.completed);
    for (const auto& t : reader.completed) EXPECT_EQ(t.status, LIBUSB_TRANSFER_COMPLETED);
    if (c.direct && directBulkAvailable()) {
        // Every byte straight into the client, which submits and reaps over
        // the board's own channel.
        EXPECT_EQ(board.directBytesSent(), board.bytesSent());
        EXPECT_GT(board.channelRequests(), 0u);
    } else {
        // Turned off, or the client's memory cannot be reached (an
        // emulator): every byte through umockdev's socket.
        EXPECT_EQ(board.directBytesSent(), 0u);
        EXPECT_EQ(board.channelRequests(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BulkPaths,
    ::testing::Values(PathCase{"DirectMarker", BoardConfig::usb2(), true},
                      PathCase{"SocketMarker", BoardConfig::usb2(), false},
                      PathCase{"DirectHeader", BoardConfig::usb3(Speed::Super), true},
                      PathCase{"SocketHeader", BoardConfig::usb3(Speed::Super), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The bytes land exactly where they are due, whatever the alignment and
// length: the streaming part, the unaligned head and the short tail.
TEST(OwnWrites, CopyEveryByteAndNothingElse) {
    struct Case {
        size_t offset, len;  // offset: from a 16-byte boundary
    };
    const Case cases[] = {{0, 0},  {0, 1},   {3, 1},    {0, 15},  {1, 16},   {0, 64},
                          {7, 63}, {15, 65}, {16, 128}, {9, 200}, {0, 4096}, {5, 4099}};
    for (const Case& c : cases) {
        std::vector<uint8_t> src(c.len);
        for (size_t i = 0; i < c.len; ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
        std::vector<uint8_t> dst(c.len + 64, 0xEE);
        const uintptr_t base = reinterpret_cast<uintptr_t>(dst.data());
        const size_t at = (16 - base % 16) % 16 + c.offset;
        vboard::detail::writeOwn(base + at, src.data(), c.len);
        for (size_t i = 0; i < dst.size(); ++i) {
            const bool inside = i >= at && i < at + c.len;
            ASSERT_EQ(dst[i], inside ? src[i - at] : 0xEE)
                << "offset " << c.offset << " length " << c.len << " byte " << i;
        }
    }
}

class Transport : public BoardTest {};

TEST_F(Transport, FailedTransfersEndWithABusErrorAndTheNextFrameIsWhole) {
    const BoardConfig cfg = boardWith(BoardConfig::usb2(), 320, 240);
    Board& board = addBoard(cfg);
    Usb usb;
    Handle h(usb, board);
    ASSERT_EQ(h.openResult(), 0);
    ASSERT_EQ(libusb_claim_interface(h.get(), 0), 0);
    BulkReader reader(usb.ctx(), h.get(), 8, 65536);
    reader.resubmit = true;
    board.injectStreamFault(StreamFault::FailTransfer, 3);
    startLikeTheLibrary(h, cfg);
    // The reader does not queue a failed transfer again: 5 of 8 go on.
    ASSERT_TRUE(reader.runUntil([&](const auto& t) { return imageFrameCount(cfg, t) >= 3; }));
    size_t failed = 0;
    std::vector<Transfer> good;
    for (const auto& t : reader.completed) {
        if (t.status == LIBUSB_TRANSFER_ERROR) {
            ++failed;
            EXPECT_TRUE(t.data.empty());
        } else {
            good.push_back(t);
        }
    }
    EXPECT_EQ(failed, 3u);
    EXPECT_EQ(reader.completed.front().status, LIBUSB_TRANSFER_ERROR);
    expectWholeFrames(cfg, good);
}

TEST_F(Transport, UsbfsLimitRefusesTheUrbPastItUntilMemoryIsGiven) {
    constexpr int kSize = 65536;
    constexpr uint64_t kUrb = kSize + 384;
    testbed().setUsbfsMemoryLimit(3 * kUrb + 100);
    EXPECT_EQ(testbed().usbfsMemoryLimit(), 3 * kUrb + 100);
    Board& board = addBoard(BoardConfig::usb2());
    Usb usb;
    Handle h(usb, board);
    ASSERT_EQ(h.openResult(), 0);
    ASSERT_EQ(libusb_claim_interface(h.get(), 0), 0);
    {
        // Nothing streams: the URBs stay queued and hold their memory.
        BulkReader reader(usb.ctx(), h.get(), 4, kSize);
        EXPECT_EQ(reader.inFlight(), 3);
        EXPECT_EQ(testbed().usbfsMemoryUsed(), 3 * kUrb);
        // A control transfer does not fit either (libusb reports the
        // refused control URB as an I/O error).
        std::vector<uint8_t> data;
        EXPECT_EQ(h.vendorIn(0x80, 0, 0, 2, data), LIBUSB_ERROR_IO);
    }
    EXPECT_EQ(testbed().usbfsMemoryUsed(), 0u);
    testbed().setUsbfsMemoryLimit(0);
    BulkReader reader(usb.ctx(), h.get(), 4, kSize);
    EXPECT_EQ(reader.inFlight(), 4);
}

struct RateCase {
    const char* description;
    double rate;  // bytes per second; negative: the description is refused
};

class LinkRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(LinkRate, FollowsTheDescription) {
    std::string error;
    const auto cfg = BoardConfig::parse(GetParam().description, &error);
    if (GetParam().rate < 0) {
        EXPECT_FALSE(cfg);
        EXPECT_FALSE(error.empty());
        return;
    }
    ASSERT_TRUE(cfg) << error;
    EXPECT_DOUBLE_EQ(cfg->effectiveLinkRate(), GetParam().rate);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, LinkRate,
    ::testing::Values(RateCase{"kind=usb2", kHighSpeedRate},
                      RateCase{"kind=usb3,speed=high", kHighSpeedRate},
                      RateCase{"kind=usb3", kSuperSpeedRate},
                      RateCase{"kind=usb3,speed=unpaced", 0},
                      RateCase{"kind=usb3,speed=super,link-rate=0", 0},
                      RateCase{"kind=usb3,link-rate=200", 200e6},
                      RateCase{"kind=usb2,link-rate=10.5", 10.5e6},
                      RateCase{"kind=usb3,link-rate=-1", -1},
                      RateCase{"kind=usb3,link-rate=fast", -1},
                      RateCase{"kind=usb3,speed=warp", -1}));

}  // namespace
