// The header-framed decoder, fed hand-built transfers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera_probe.h"
#include "stream_builder.h"

namespace {

using streams::Bytes;

// Given to limitCapacity() and later to guardIntact(), which tells whether the bytes past the
// capacity still hold it.
constexpr Uint8 kGuard = 0xA5;
constexpr Uint32 kNoLimit = 0xFFFFFFFF; /* capacity as allocated */
// Room for eight full chunks of 16384 bytes, each a 16-byte header and 16368 bytes of payload.
constexpr size_t kTransfer = 131072;
const ProbeBoard kUsb3{LENTIX_USB_TYPE_3, 0x03F1};

// The exact line the decoder prints for a frame of a wrong length, tab and newline included, since
// tests compare it with the captured output.
std::string lengthError(int n) {
    return "USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:" + std::to_string(n) + "\n";
}

// Couples a camera with a probe that reaches its decoder state. The tests call setUp() by hand,
// often once per case, so it is not GoogleTest's SetUp() hook, and
// RefusesToDecodeWithoutFrameBuffers leaves it out.
class HeaderDecoder : public ::testing::Test {
protected:
    void setUp(const ProbeImage& image) { ASSERT_EQ(probe.configure(image, kUsb3), 0u); }
    void setUp(const ProbeImage& image, const ProbeImage& room, Uint32 capacity) {
        // Allocates for the larger room first, then narrows the capacity and last swaps in the
        // image whose length is expected. This leaves allocated memory past the capacity where a
        // stray write can be noticed.
        ASSERT_EQ(probe.configure(room, kUsb3), 0u);
        probe.limitCapacity(capacity, kGuard);
        probe.setImage(image);
    }

    // Returns the decoder's result, which is the number of frames delivered or a 0xFFxx error
    // code, and sets frameEnds to the number of frame ends seen.
    Uint32 feed(Bytes& transfer, Uint8& frameEnds) {
        return probe.decodeHeader(transfer.data(), static_cast<Int32>(transfer.size()), frameEnds);
    }
    // Takes the transfers by value, because decoding needs writable bytes and callers pass the
    // temporaries that frame() returns.
    std::vector<Uint32> feedAll(std::vector<Bytes> transfers) {
        std::vector<Uint32> results;
        for (Bytes& t : transfers) {
            Uint8 ends = 0;
            results.push_back(feed(t, ends));
        }
        return results;
    }
    /* One frame's chunks packed into transfers. */
    static std::vector<Bytes> frame(const Bytes& payload, Uint8 id, bool end = true) {
        return streams::packChunks(streams::headerChunks(payload, id, end), kTransfer);
    }
    // Reads without removing: repeated calls give the same frame until cam.del() drops it. The
    // result stays null when the store is empty.
    LentixOutData* oldest() {
        LentixOutData* f = nullptr;
        cam.read(f);
        return f;
    }

    // Must be declared before the probe, which is built from a reference to it.
    VxUsbCameraLib cam;
    VxUsbCameraLibProbe probe{cam};
};

TEST_F(HeaderDecoder, AFrameSpansTransfersOfWholeChunks) {
    setUp({640, 480, 2, FORMAT_MODE_YUV});
    const Bytes payload = streams::patternFrame(5, 640 * 480 * 2);
    std::vector<Bytes> transfers = frame(payload, 1);
    ASSERT_EQ(transfers.size(), 5u);
    // 614400 bytes are 37 full payloads of 16368 and 8784 bytes more. Four transfers take 32
    // chunks, so the fifth holds five full ones and a last one of 8784 + 16 = 8800 bytes.
    EXPECT_EQ(transfers.back().size(), 5 * streams::kChunk + 8800);

    // Each full transfer adds 8 * 16368 = 130944 bytes; the end of the frame sets the count back
    // to 0.
    const Uint32 accumulated[] = {130944, 261888, 392832, 523776, 0};
    for (size_t i = 0; i < transfers.size(); ++i) {
        Uint8 ends = 0;
        EXPECT_EQ(feed(transfers[i], ends), i + 1 == transfers.size() ? 1u : 0u) << i;
        EXPECT_EQ(probe.accumulated(), accumulated[i]) << i;
    }
    LentixOutData* f = oldest();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->stImagePara.u32Size, 614400u);
    EXPECT_EQ(f->stImagePara.usbType, LENTIX_USB_TYPE_3);
    EXPECT_EQ(vboard_pattern_check(5, f->pu8ImageData, 614400), -1);
}

TEST_F(HeaderDecoder, IgnoresTransfersWithoutAChunkHeader) {
    struct Case {
        const char* name;
        Bytes transfer;
    };
    Bytes header16(16, 0);
    header16[0] = 12;
    header16[1] = 0x03;
    Bytes wrongLength = streams::headerChunks(streams::patternFrame(0, 100), 1)[0];
    wrongLength[0] = 0x0D;
    // clang-format off
    const Case cases[] = {
        {"header only", header16},
        {"header length 13", wrongLength},
        {"shorter than a header", Bytes{12, 3, 0, 0}},
    };
    // clang-format on
    setUp({10, 10, 1, FORMAT_MODE_RAW});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pretends that a frame is in progress, so that a transfer wrongly taken as data or as a
        // frame's end would change the count.
        probe.accumulated() = 500;
        Bytes t = c.transfer;
        // A value other than 0 shows that the decoder itself clears the count of frame ends, even
        // for a transfer it ignores.
        Uint8 ends = 7;
        EXPECT_EQ(feed(t, ends), 0u);
        EXPECT_EQ(ends, 0);
        EXPECT_EQ(probe.accumulated(), 500u);
        EXPECT_EQ(probe.framePolarity(), 0);
        EXPECT_EQ(cam.available(), 0u);
    }
}

TEST_F(HeaderDecoder, TheWalkStopsWhereNoFurtherChunkCanStart) {
    struct Case {
        const char* name;
        // A further chunk needs more than its 16 header bytes: 16 left over add nothing, 17 add
        // one byte of payload, and 1000 add 984.
        size_t trailing;  // bytes after one full chunk
        Uint8 nextHeader;
        Uint32 accumulated;
    };
    // clang-format off
    const Case cases[] = {
        {"16 bytes left", 16, 12, 16368},
        {"next chunk not a header", 1000, 13, 16368},
        {"17 bytes left form a chunk of one byte", 17, 12, 16369},
        {"next chunk of 1000 bytes", 1000, 12, 16368 + 984},
    };
    // clang-format on
    setUp({100000, 1, 1, FORMAT_MODE_RAW});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        probe.accumulated() = 0;
        // Matches the frame id of both chunks, so they continue the frame in progress; another id
        // would count as a frame change and spoil the expected sums.
        probe.framePolarity() = 1;
        Bytes t =
            streams::headerChunks(streams::patternFrame(0, streams::kChunkPayload), 1, false)[0];
        Bytes next(c.trailing, 0);
        next[0] = c.nextHeader;
        next[1] = 0x01;
        t.insert(t.end(), next.begin(), next.end());
        Uint8 ends = 0;
        EXPECT_EQ(feed(t, ends), 0u);
        EXPECT_EQ(probe.accumulated(), c.accumulated);
    }
}

TEST_F(HeaderDecoder, SeveralFramesEndInOneTransfer) {
    setUp({streams::kChunkPayload, 1, 1, FORMAT_MODE_RAW});
    std::vector<Bytes> chunks;
    for (Uint8 n = 0; n < 3; ++n) {
        // Each frame is exactly one chunk with its own end of frame, so one call has to finish a
        // frame and start the next twice over.
        auto c = streams::headerChunks(streams::patternFrame(n, streams::kChunkPayload), n + 1);
        chunks.insert(chunks.end(), c.begin(), c.end());
    }
    std::vector<Bytes> transfers = streams::packChunks(chunks, kTransfer);
    ASSERT_EQ(transfers.size(), 1u);
    Uint8 ends = 0;
    EXPECT_EQ(feed(transfers[0], ends), 3u);
    EXPECT_EQ(ends, 3);
    for (Uint32 n = 0; n < 3; ++n) {
        LentixOutData* f = oldest();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(vboard_pattern_check(n, f->pu8ImageData, streams::kChunkPayload), -1);
        // Drops the frame just checked, so that the next oldest() gives the one after it.
        cam.del();
    }
}

TEST_F(HeaderDecoder, AFrameIdChangeEndsAnUnfinishedFrame) {
    struct Case {
        const char* name;
        bool force;
        // The call reports 0xFF24 for the unfinished frame in both cases; force read changes
        // whether the frame is delivered, not the result.
        Uint32 result;
        Uint32 frames;
    };
    // clang-format off
    const Case cases[] = {
        {"dropped without force read", false, 0xFF24, 0},
        {"delivered with force read", true, 0xFF24, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setUp({640, 480, 2, FORMAT_MODE_YUV});
        if (c.force) cam.enableForceRead();
        const Bytes unfinished = streams::patternFrame(1, 100000);
        EXPECT_EQ(feedAll(frame(unfinished, 1, false)), (std::vector<Uint32>{0}));
        ASSERT_EQ(probe.accumulated(), 100000u);

        const Int64 before = VxUsbCameraLib::gettimestamp();
        const Bytes next = streams::patternFrame(2, 1000);
        // The chunk with the other id first closes the 100000 bytes and then starts a new frame
        // with its own payload. The count is therefore 1000 and not 101000.
        EXPECT_EQ(feedAll(frame(next, 0, false)), (std::vector<Uint32>{c.result}));
        EXPECT_EQ(probe.accumulated(), 1000u);
        // The work slot was stamped anew when the second frame began.
        EXPECT_GE(static_cast<Int64>(probe.workSlot().u64Time), before);
        ASSERT_EQ(cam.available(), c.frames);
        if (c.frames) {
            LentixOutData* f = oldest();
            EXPECT_EQ(f->stImagePara.u32Size, 100000u);
            EXPECT_EQ(vboard_pattern_check(1, f->pu8ImageData, 100000), -1);
        }
    }
}

TEST_F(HeaderDecoder, AChunkWithTheSameFrameIdContinuesTheFrame) {
    setUp({streams::kChunkPayload * 2, 1, 1, FORMAT_MODE_RAW});
    const Bytes payload = streams::patternFrame(3, streams::kChunkPayload * 2);
    const Bytes firstHalf(payload.begin(), payload.begin() + streams::kChunkPayload);
    const Bytes secondHalf(payload.begin() + streams::kChunkPayload, payload.end());
    EXPECT_EQ(feedAll(frame(firstHalf, 1, false)), (std::vector<Uint32>{0}));
    // The time is taken when a frame starts. The second transfer continues the same frame and must
    // leave it as it is.
    const Uint64 started = probe.workSlot().u64Time;
    EXPECT_EQ(feedAll(frame(secondHalf, 1, true)), (std::vector<Uint32>{1}));
    LentixOutData* f = oldest();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->u64Time, started);
    EXPECT_EQ(f->stImagePara.u32Size, payload.size());
    EXPECT_EQ(vboard_pattern_check(3, f->pu8ImageData, payload.size()), -1);
}

TEST_F(HeaderDecoder, ChecksTheLengthAtTheEndOfFrame) {
    struct Case {
        const char* name;
        ProbeImage image;
        size_t sent;
        bool force;
        Uint32 result;
        Uint32 delivered;
        // Force read delivers a frame of a wrong length and prints nothing, though the result is
        // still 0xFF24.
        std::string printed;
    };
    const ProbeImage yuv{640, 480, 2, FORMAT_MODE_YUV};
    // clang-format off
    const Case cases[] = {
        {"exact", yuv, 614400, false, 1, 614400, ""},
        {"one byte short", yuv, 614399, false, 0xFF24, 0, lengthError(614399)},
        {"one byte long", yuv, 614401, false, 0xFF24, 0, lengthError(614401)},
        {"one byte short, force read", yuv, 614399, true, 0xFF24, 614399, ""},
        {"doubled monochrome", {100, 10, 2, FORMAT_MODE_MON_D}, 4000, false, 1, 4000, ""},
        {"unknown format", {100, 10, 1, static_cast<format_mode>(7)}, 1000, false, 0xFF24, 0,
         lengthError(1000)},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeImage room = c.image;
        // One more row of room lets the frame that is a byte too long fit the slot, so it fails on
        // its length and not on the capacity.
        room.height += 1;
        setUp(c.image, room, kNoLimit);
        // Comes after setUp(), which turns force read off again; the unknown format case, which
        // follows one with force read, relies on that.
        if (c.force) cam.enableForceRead();
        std::vector<Bytes> transfers = frame(streams::patternFrame(4, c.sent), 1);
        testing::internal::CaptureStdout();
        const std::vector<Uint32> results = feedAll(transfers);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        // A long frame takes several transfers, and the length is judged in the one that ends it,
        // so the last result counts.
        EXPECT_EQ(results.back(), c.result);
        EXPECT_EQ(probe.accumulated(), 0u);
        ASSERT_EQ(cam.available(), c.delivered ? 1u : 0u);
        if (c.delivered) {
            EXPECT_EQ(oldest()->stImagePara.u32Size, c.delivered);
            EXPECT_EQ(vboard_pattern_check(4, oldest()->pu8ImageData, c.delivered), -1);
        }
    }
}

TEST_F(HeaderDecoder, JpegFramesAreStoredFromTheirStartMarker) {
    struct Case {
        const char* name;
        // The start marker is searched at offsets 0 to 255 of the payload. The bytes before it are
        // not stored: with 3 in front, the frame still has the JPEG's own 624 bytes.
        size_t before;  // payload bytes before FF D8
        Uint32 result;
    };
    // clang-format off
    const Case cases[] = {
        {"at the payload's start", 0, 1},
        {"3 bytes in", 3, 1},
        {"last place searched", 255, 1},
        {"past the search", 256, 0xFF22},
    };
    // clang-format on
    const Bytes jpeg = streams::jpegFrame(600, 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setUp({64, 64, 1, FORMAT_MODE_JPG});
        Bytes payload(c.before, 0x11);
        payload.insert(payload.end(), jpeg.begin(), jpeg.end());
        EXPECT_EQ(feedAll(frame(payload, 1)), (std::vector<Uint32>{c.result}));
        if (c.result != 1) {
            EXPECT_EQ(cam.available(), 0u);
            continue;
        }
        LentixOutData* f = oldest();
        ASSERT_NE(f, nullptr);
        // Below 1026 bytes no end search is made: the padding stays.
        EXPECT_EQ(f->stImagePara.u32Size, jpeg.size());
        EXPECT_EQ(Bytes(f->pu8ImageData, f->pu8ImageData + jpeg.size()), jpeg);
    }
}

TEST_F(HeaderDecoder, JpegFramesEndAtTheirLastEndMarker) {
    // The end marker may start at most 1024 positions before the last byte. With 1023 bytes of
    // padding a frame has 4027 bytes and the marker starts at 3002, which is 4026 - 1024; one more
    // byte of padding puts it out of reach.
    struct Case {
        const char* name;
        Bytes jpeg;
        Uint32 result;
        Uint32 size;
    };
    // clang-format off
    const Case cases[] = {
        {"20 bytes of padding", streams::jpegFrame(3000, 20), 1, 3004},
        {"end marker at the last byte", streams::jpegFrame(3000, 0), 1, 3004},
        {"end marker 1024 positions back", streams::jpegFrame(3000, 1023), 1, 3004},
        {"1000 bytes: no search", streams::jpegFrame(990, 6), 1, 1000},
        {"end marker too far back", streams::jpegFrame(3000, 1024), 0xFF22, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setUp({100, 100, 1, FORMAT_MODE_JPG});
        EXPECT_EQ(feedAll(frame(c.jpeg, 1)), (std::vector<Uint32>{c.result}));
        if (c.result != 1) {
            EXPECT_EQ(cam.available(), 0u);
            // Unlike a wrong length, which sets the count to 0, a missing end marker leaves the
            // frame's bytes in the work slot.
            EXPECT_EQ(probe.accumulated(), c.jpeg.size()) << "still in progress";
            continue;
        }
        LentixOutData* f = oldest();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->stImagePara.u32Size, c.size);
        EXPECT_EQ(Bytes(f->pu8ImageData, f->pu8ImageData + c.size),
                  Bytes(c.jpeg.begin(), c.jpeg.begin() + c.size));
    }
}

TEST_F(HeaderDecoder, AStuckJpegFrameEndsAtTheNextFrameIdChange) {
    struct Case {
        bool force;
        Uint32 frames;
    };
    for (const Case c : {Case{false, 1}, Case{true, 2}}) {
        SCOPED_TRACE(c.force);
        setUp({100, 100, 1, FORMAT_MODE_JPG});
        if (c.force) cam.enableForceRead();
        // 2000 bytes of padding put the end marker out of the search's reach, so the frame stays
        // in progress after its own end of frame.
        const Bytes stuck = streams::jpegFrame(3000, 2000);
        EXPECT_EQ(feedAll(frame(stuck, 1)), (std::vector<Uint32>{0xFF22}));
        const Bytes next = streams::jpegFrame(500, 0);
        // The new id closes the stuck frame, and that error remains the call's result even though
        // the second frame is complete and delivered.
        EXPECT_EQ(feedAll(frame(next, 0)), (std::vector<Uint32>{0xFF24}));
        ASSERT_EQ(cam.available(), c.frames);
        if (c.force) {
            // Force read hands the stuck frame over uncut, with all 5004 bytes, padding included.
            EXPECT_EQ(oldest()->stImagePara.u32Size, stuck.size());
            cam.del();
        }
        EXPECT_EQ(oldest()->stImagePara.u32Size, next.size());
    }
}

TEST_F(HeaderDecoder, APayloadPastTheCapacityIsDropped) {
    struct Case {
        bool force;
        Uint32 frames;
        std::string printed;
    };
    const size_t full = streams::kChunkPayload;
    for (const Case& c : {Case{false, 0, lengthError(16368)}, Case{true, 1, ""}}) {
        SCOPED_TRACE(c.force);
        // The frame would need two chunks' payload; the slot holds 20000 bytes.
        setUp({static_cast<Uint32>(full), 2, 1, FORMAT_MODE_RAW},
              {static_cast<Uint32>(full), 4, 1, FORMAT_MODE_RAW}, 20000);
        if (c.force) cam.enableForceRead();
        const Bytes payload = streams::patternFrame(6, 2 * full);
        testing::internal::CaptureStdout();
        EXPECT_EQ(feedAll(frame(payload, 1)), (std::vector<Uint32>{0xFF24}));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        // The room is allocated for four payloads, so the guard bytes past 20000 lie inside the
        // buffer and would show a copy that went too far.
        EXPECT_TRUE(probe.guardIntact(kGuard));
        ASSERT_EQ(cam.available(), c.frames);
        if (c.frames) {
            EXPECT_EQ(oldest()->stImagePara.u32Size, full);
            EXPECT_EQ(vboard_pattern_check(6, oldest()->pu8ImageData, full), -1);
        }
    }
}

TEST_F(HeaderDecoder, RefusesToDecodeWithoutFrameBuffers) {
    Bytes t = streams::headerChunks(streams::patternFrame(0, 100), 1)[0];
    // Starts at a value other than 0 to show that the count is cleared even when decoding is
    // refused.
    Uint8 ends = 9;
    EXPECT_EQ(feed(t, ends), 0xFF20u);
    EXPECT_EQ(ends, 0);
}

}  // namespace
