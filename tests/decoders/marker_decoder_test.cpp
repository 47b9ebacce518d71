// The marker-framed decoder, fed hand-built transfers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "camera_probe.h"
#include "stream_builder.h"

namespace {

using streams::Bytes;
using streams::Marker;

// Fills the zone past the narrowed capacity; guardIntact() looks for it there after decoding.
constexpr Uint8 kGuard = 0x5A;
constexpr Uint32 kNoLimit = 0xFFFFFFFF; /* capacity as allocated */

// Drives the marker decoder through a probe. The tests call setUp() by hand, so a test can rebuild
// the buffers for each case or, as in RefusesToDecodeWithoutFrameBuffers, have none at all.
class MarkerDecoder : public ::testing::Test {
protected:
    /* Builds buffers for `room` (larger than the image when a test wants a
     * guard zone past the capacity), then takes over `image`. */
    void setUp(const ProbeImage& image, const ProbeImage& room, Uint32 capacity) {
        // The buffers are sized by room; setting the image afterwards changes the length expected
        // of a frame and leaves the buffers as they are.
        ASSERT_EQ(probe.configure(room), 0u);
        probe.limitCapacity(capacity, kGuard);
        probe.setImage(image);
    }
    void setUp(const ProbeImage& image) { ASSERT_EQ(probe.configure(image), 0u); }

    // Returns the number of frames delivered or a 0xFFxx error code. frameEnds counts every end
    // seen, including frames that are then dropped.
    Uint32 feed(Bytes& transfer, Uint8& frameEnds) {
        return probe.decodeMarker(transfer.data(), static_cast<Int32>(transfer.size()), frameEnds);
    }
    /* Feeds every transfer; returns each call's result. */
    std::vector<Uint32> feedAll(std::vector<Bytes>& transfers) {
        // One result is kept per transfer, in order, because the tests check in which transfer a
        // frame or an error shows up.
        std::vector<Uint32> results;
        for (Bytes& t : transfers) {
            Uint8 ends = 0;
            results.push_back(feed(t, ends));
        }
        return results;
    }
    /* The oldest frame of the store, or null. */
    LentixOutData* oldest() {
        // Stays null when the store is empty, which ends the reading loops. Reading does not
        // remove the frame; cam.del() does.
        LentixOutData* frame = nullptr;
        cam.read(frame);
        return frame;
    }

    // Must come before the probe, which is built from a reference to it.
    VxUsbCameraLib cam;
    VxUsbCameraLibProbe probe{cam};
};

// Bytes 4 to 9 of a packet decide: 5, 6, 7, 8, 9, 0xAA. The four bytes before them may hold
// anything, while the same run moved by one byte is no marker.
TEST(MarkerTest, RecognisesTheSixMarkerBytesOnly) {
    struct Case {
        const char* name;
        Bytes head;
        BOOL marker;
    };
    // clang-format off
    const Case cases[] = {
        {"full marker", {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xAA}, TRUE},
        {"first four bytes are not compared", {0, 0, 0, 0, 5, 6, 7, 8, 9, 0xAA}, TRUE},
        {"last byte differs", {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xAB}, FALSE},
        {"first compared byte differs", {1, 2, 3, 4, 4, 6, 7, 8, 9, 0xAA}, FALSE},
        {"shifted by one", {1, 2, 3, 4, 4, 5, 6, 7, 8, 9}, FALSE},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The heads are ten bytes long, so each is laid over a zeroed packet of full size before
        // the call.
        Bytes packet(512, 0);
        std::copy(c.head.begin(), c.head.end(), packet.begin());
        EXPECT_EQ(VxUsbCameraLib::IsMarker(packet.data()), c.marker) << c.name;
    }
}

// The result is the index of the end marker's second byte, or 0xFFFFFFFF when either marker is
// missing. In FF D8 1 2 FF D9 0 0 0 that is 5. Bytes at or past the given length do not count:
// with length 5, the D9 at index 5 is not seen.
TEST(CheckJpegTest, FindsTheLastEndMarkerAfterAStartMarker) {
    struct Case {
        const char* name;
        Bytes data;
        Uint32 length;
        Uint32 position;
    };
    const Uint32 none = 0xFFFFFFFF;
    // clang-format off
    const Case cases[] = {
        {"end marker followed by padding", {0xFF, 0xD8, 1, 2, 0xFF, 0xD9, 0, 0, 0}, 9, 5},
        {"end marker at the last byte", {0xFF, 0xD8, 1, 0xFF, 0xD9}, 5, 4},
        {"the last of two end markers", {0xFF, 0xD8, 0xFF, 0xD9, 7, 0xFF, 0xD9, 0}, 8, 6},
        {"end marker past the length is not seen", {0xFF, 0xD8, 1, 2, 0xFF, 0xD9}, 5, none},
        {"no start marker", {0x00, 0xD8, 1, 0xFF, 0xD9}, 5, none},
        {"start marker reversed", {0xD8, 0xFF, 1, 0xFF, 0xD9}, 5, none},
        {"no end marker", {0xFF, 0xD8, 1, 2, 3, 4}, 6, none},
        {"start marker only, length 2", {0xFF, 0xD8}, 2, none},
        {"the start marker's D8 is not an end", {0xFF, 0xD8, 0xD9, 0}, 4, none},
        {"length 1", {0xFF, 0xD8, 0xFF, 0xD9}, 1, none},
        {"length 0", {0xFF, 0xD8, 0xFF, 0xD9}, 0, none},
    };
    // clang-format on
    for (const Case& c : cases) {
        // A copy, because the case is const and the call is given a writable pointer.
        Bytes data = c.data;
        EXPECT_EQ(VxUsbCameraLib::checkJPG(c.length, data.data()), c.position) << c.name;
    }
}

// The expected length is width * height * bytes per pixel, with YUV and RGB counted as 2 bytes
// whatever the image says. The doubled formats take twice that: 16 * 8 * 2 * 2 = 512 for raw.
// Formats without an image length fail at any size.
TEST_F(MarkerDecoder, ChecksTheFrameLengthAgainstTheImageFormat) {
    struct Case {
        const char* name;
        ProbeImage image;
        size_t sent;  // image bytes before the marker packet
        bool force;
        Uint32 result;
        Uint32 delivered;  // u32Size of the frame in the store, 0 for none
        std::string printed;
    };
    // The exact line printed when a frame of a wrong length is dropped; with force read nothing is
    // printed.
    const auto err = [](int n) {
        return "USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:" + std::to_string(n) + "\n";
    };
    // clang-format off
    const Case cases[] = {
        {"640x480 raw, 600 full packets", {640, 480, 1, FORMAT_MODE_RAW}, 307200, false, 1,
         307200, ""},
        {"1000x1 raw, last packet 488 bytes", {1000, 1, 1, FORMAT_MODE_RAW}, 1000, false, 1, 1000,
         ""},
        {"raw, 2 bytes per pixel", {10, 10, 2, FORMAT_MODE_RAW}, 200, false, 1, 200, ""},
        {"monochrome", {10, 10, 2, FORMAT_MODE_MON}, 200, false, 1, 200, ""},
        {"YUV is 2 bytes per pixel whatever u8PixelBytes", {16, 16, 1, FORMAT_MODE_YUV}, 512,
         false, 1, 512, ""},
        {"RGB", {10, 10, 1, FORMAT_MODE_RGB}, 200, false, 1, 200, ""},
        {"doubled raw", {16, 8, 2, FORMAT_MODE_RAW_D}, 512, false, 1, 512, ""},
        {"doubled monochrome", {16, 8, 1, FORMAT_MODE_MON_D}, 256, false, 1, 256, ""},
        {"one byte short", {1000, 1, 1, FORMAT_MODE_RAW}, 999, false, 0xFF24, 0, err(999)},
        {"one byte long", {1000, 1, 1, FORMAT_MODE_RAW}, 1001, false, 0xFF24, 0, err(1001)},
        {"one byte short, force read", {1000, 1, 1, FORMAT_MODE_RAW}, 999, true, 0xFF24, 999, ""},
        {"one byte long, force read", {1000, 1, 1, FORMAT_MODE_RAW}, 1001, true, 0xFF24, 1001, ""},
        {"raw frame of YUV length", {16, 16, 1, FORMAT_MODE_RAW}, 512, false, 0xFF24, 0,
         err(512)},
        {"statistics format has no image length", {10, 10, 1, FORMAT_MODE_STATS}, 100, false,
         0xFF24, 0, err(100)},
        {"unknown format has no image length", {10, 10, 1, static_cast<format_mode>(7)}, 100,
         false, 0xFF24, 0, err(100)},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A slot with room for the long frames.
        ProbeImage room = c.image;
        // Without the extra rows a frame one byte too long could run into the capacity, and the
        // case would test that limit instead of the length.
        room.height += 4;
        setUp(c.image, room, kNoLimit);
        // Has to follow setUp(), which clears the setting; the cases after the force read ones
        // expect their frames to be dropped.
        if (c.force) cam.enableForceRead();
        const Bytes payload = streams::patternFrame(7, c.sent);
        Bytes stream;
        // The counter 0 raises no error in any of the cases, because setUp() has just started the
        // camera's counting afresh.
        streams::appendMarkerFrame(stream, payload, Marker{0, 0, 0});

        Uint8 ends = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(feed(stream, ends), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        // The end is counted for each frame, whether it is delivered or dropped.
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(probe.accumulated(), 0u);
        ASSERT_EQ(cam.available(), c.delivered ? 1u : 0u);
        if (c.delivered) {
            LentixOutData* frame = oldest();
            EXPECT_EQ(frame->stImagePara.u32Size, c.delivered);
            EXPECT_EQ(frame->stImagePara.emImageFmtMode, c.image.format);
            EXPECT_EQ(vboard_pattern_check(7, frame->pu8ImageData, c.delivered), -1);
        }
    }
}

TEST_F(MarkerDecoder, FramesSpanTransfersAndTransfersHoldSeveralFrameEnds) {
    const ProbeImage image{100, 10, 1, FORMAT_MODE_RAW};  // 1000 bytes, 3 packets with marker
    setUp(image);
    Bytes stream;
    // Each frame takes three packets of 512 bytes: 512 bytes of image, the remaining 488, and the
    // marker. The six frames make 18 packets.
    for (Uint16 n = 0; n < 6; ++n) {
        streams::appendMarkerFrame(stream, streams::patternFrame(n, 1000), Marker{0, n, 0});
    }
    struct Case {
        // The results follow from where each third packet falls. Transfers of 4096 bytes hold
        // eight packets: the first has the markers 3 and 6, the second 9, 12 and 15, and the rest
        // holds 18, which gives 2, 3, 1.
        size_t transferSize;
        std::vector<Uint32> results;
    };
    // clang-format off
    const Case cases[] = {
        {512, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}},
        {1024, {0, 1, 1, 0, 1, 1, 0, 1, 1}},  // markers at transfer starts
        {1536, {1, 1, 1, 1, 1, 1}},
        {4096, {2, 3, 1}},
        {7680, {5, 1}},  // five frames fill the store
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transferSize);
        // All cases share one configuration, so frames left over are dropped and the counter is
        // set to 0xFFFF, after which the first frame's 0 is the next in turn.
        cam.flush();
        probe.frameCounter() = 0xFFFF;
        std::vector<Bytes> transfers = streams::splitTransfers(stream, c.transferSize);
        std::vector<Uint32> results;
        // Runs on across the transfers. It names the pattern expected of the next frame, so a lost
        // or repeated frame shows as wrong content.
        Uint32 frame = 0;
        for (Bytes& t : transfers) {
            Uint8 ends = 0;
            results.push_back(feed(t, ends));
            EXPECT_EQ(ends, results.back());
            // Read as we go: the store holds at most five.
            for (LentixOutData* f = oldest(); f != nullptr; f = oldest(), ++frame) {
                EXPECT_EQ(f->stImagePara.u32Size, 1000u);
                EXPECT_EQ(vboard_pattern_check(frame, f->pu8ImageData, 1000), -1);
                // Makes room at once; with the smaller transfers all six frames would otherwise
                // pile up in a store that holds five.
                cam.del();
            }
        }
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(frame, 6u);
    }
}

// The decoder copies a frame's packets in pieces before it looks at them, as
// far as a frame of the expected length goes: a marker anywhere among them,
// at a piece's first or last packet, at a transfer's start, or past the
// expected end, ends the frame right there, and the frame after it in the
// same stream arrives whole.
TEST_F(MarkerDecoder, AFrameOfAnyLengthEndsAtItsMarkerAndTheNextArrivesWhole) {
    const ProbeImage image{640, 100, 1, FORMAT_MODE_RAW};  // 64000 bytes, 125 packets
    // Four times the image's height, so that even 100000 bytes fit the slot and the length check
    // decides, not the capacity.
    const ProbeImage room{640, 400, 1, FORMAT_MODE_RAW};
    const size_t lengths[] = {
        0,       // the marker alone
        512,     // one packet
        32256,   // 63 packets: a piece but its last packet
        32768,   // 64 packets: one whole piece
        33280,   // 65 packets: one packet into the second piece
        40000,   // a partial last packet inside the second piece
        63488,   // one packet short
        63999,   // one byte short
        64001,   // one byte long
        100000,  // past the expected end by 70 packets
    };
    // 256, 32 and 10 packets: the first can take both frames in one call, while the others cut
    // them inside a piece of 64 packets.
    const size_t transferSizes[] = {131072, 16384, 5120};
    for (size_t length : lengths) {
        for (bool force : {false, true}) {
            for (size_t transferSize : transferSizes) {
                SCOPED_TRACE(testing::Message() << length << " bytes, force read " << force
                                                << ", transfers of " << transferSize);
                setUp(image, room, kNoLimit);
                if (force) cam.enableForceRead();
                // The two frames have different patterns, so bytes of the wrong frame that leak
                // into the next one would be noticed.
                const Bytes wrong = streams::patternFrame(3, length);
                const Bytes right = streams::patternFrame(4, 64000);
                Bytes stream;
                streams::appendMarkerFrame(stream, wrong, Marker{0, 0});
                streams::appendMarkerFrame(stream, right, Marker{0, 1});
                std::vector<Bytes> transfers = streams::splitTransfers(stream, transferSize);
                testing::internal::CaptureStdout();
                const std::vector<Uint32> results = feedAll(transfers);
                EXPECT_EQ(testing::internal::GetCapturedStdout(),
                          force ? ""
                                : "USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:" +
                                      std::to_string(length) + "\n");
                // One error and no more: the frame of the right length must not report one. When
                // both end in the same transfer, the error is the result of that call.
                EXPECT_EQ(std::count(results.begin(), results.end(), 0xFF24u), 1);
                EXPECT_EQ(probe.accumulated(), 0u);
                ASSERT_EQ(cam.available(), force ? 2u : 1u);
                if (force) {
                    // With force read the odd frame comes first, at the length it was sent, even
                    // if that is 0 bytes.
                    LentixOutData* first = oldest();
                    EXPECT_EQ(first->stImagePara.u32Size, length);
                    EXPECT_EQ(Bytes(first->pu8ImageData, first->pu8ImageData + length), wrong);
                    cam.del();
                }
                LentixOutData* next = oldest();
                EXPECT_EQ(next->stImagePara.u32Size, 64000u);
                EXPECT_EQ(Bytes(next->pu8ImageData, next->pu8ImageData + 64000), right);
                // The second frame's marker carries 1, so its counter was taken last.
                EXPECT_EQ(probe.frameCounter(), 1);
            }
        }
    }
}

TEST_F(MarkerDecoder, MarkerBytesOffAPacketBoundaryAreImageData) {
    const Bytes marker = streams::markerPacket(Marker{}, 0);
    // Inside data packets, at offsets that are not packet boundaries.
    setUp({1000, 2, 1, FORMAT_MODE_RAW});
    Bytes payload = streams::patternFrame(3, 2000);
    // None of these is a multiple of 512: they lie 100 bytes into the first packet, 100 into the
    // second and 6 into the third. The ten copied bytes include all six that are compared.
    for (size_t at : {100, 612, 1030}) {
        std::copy(marker.begin(), marker.begin() + 10, payload.begin() + at);
    }
    Bytes stream;
    streams::appendMarkerFrame(stream, payload, Marker{0, 0});
    Uint8 ends = 0;
    EXPECT_EQ(feed(stream, ends), 1u);
    LentixOutData* frame = oldest();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->stImagePara.u32Size, 2000u);
    EXPECT_EQ(Bytes(frame->pu8ImageData, frame->pu8ImageData + 2000), payload);

    // In the partial packet that ends a transfer.
    setUp({812, 1, 1, FORMAT_MODE_RAW});
    Bytes first = streams::patternFrame(4, 812);
    // Here the marker bytes do start on a packet boundary, at 512. They remain image data because
    // the packet is cut short: 812 - 512 leaves 300 bytes, less than a full packet.
    std::copy(marker.begin(), marker.end() - 300, first.begin() + 512);
    // No marker has been seen yet, so the 812 bytes wait in the work slot for the next transfer.
    EXPECT_EQ(feed(first, ends), 0u);
    EXPECT_EQ(probe.accumulated(), 812u);
    EXPECT_EQ(cam.available(), 0u);
    // The real marker comes alone in a transfer of its own and closes the frame begun in the one
    // before.
    Bytes closing = streams::markerPacket(Marker{0, 0}, 0);
    EXPECT_EQ(feed(closing, ends), 1u);
    frame = oldest();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->stImagePara.u32Size, 812u);
    EXPECT_EQ(Bytes(frame->pu8ImageData, frame->pu8ImageData + 812), first);
}

// A frame's counter must be one more than the last, modulo 65536, so 0 follows 0xFFFF. A gap or a
// repeat gives 0xFF25, but with the shot flag set the counter is not compared.
TEST_F(MarkerDecoder, ChecksTheFrameCounterOutsideTriggerMode) {
    struct Case {
        Uint16 previous;
        Uint16 received;
        Uint32 shot;
        Uint32 result;
    };
    // clang-format off
    const Case cases[] = {
        {3, 4, 0, 1},          {0xFFFF, 0, 0, 1},    {0xFFFE, 0xFFFF, 0, 1},
        {3, 5, 0, 0xFF25},     {3, 3, 0, 0xFF25},    {0xFFFF, 1, 0, 0xFF25},
        {3, 5, 1, 1},          {0xFFFF, 7, 1, 1},
    };
    // clang-format on
    setUp({100, 1, 1, FORMAT_MODE_RAW});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.previous << " then " << c.received << " shot " << c.shot);
        cam.flush();
        // Set anew in each case, because the frame before has left its own counter behind.
        probe.frameCounter() = c.previous;
        probe.setShotFlag(c.shot);
        Bytes stream;
        streams::appendMarkerFrame(stream, streams::patternFrame(0, 100), Marker{0, c.received});
        Uint8 ends = 0;
        EXPECT_EQ(feed(stream, ends), c.result);
        EXPECT_EQ(cam.available(), 1u) << "delivered either way";
        // The received value is taken over even after a mismatch, so one gap causes one error and
        // not an error for each later frame.
        EXPECT_EQ(probe.frameCounter(), c.received);
    }
}

TEST_F(MarkerDecoder, TheCounterIsTakenFromFramesOfAWrongLengthToo) {
    setUp({100, 1, 1, FORMAT_MODE_RAW});
    probe.frameCounter() = 10;
    Bytes stream;
    streams::appendMarkerFrame(stream, streams::patternFrame(0, 99), Marker{0, 20});
    // Had the short frame not set the counter, 21 would be compared with 10.
    streams::appendMarkerFrame(stream, streams::patternFrame(1, 100), Marker{0, 21});
    Uint8 ends = 0;
    // Keeps the length message of the short frame out of the test's output; its text is checked
    // elsewhere.
    testing::internal::CaptureStdout();
    // The short frame sets the counter to 20 unchecked; 21 then follows it.
    EXPECT_EQ(feed(stream, ends), 0xFF24u);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(probe.frameCounter(), 21);
    EXPECT_EQ(cam.available(), 1u);
}

// A marker of kind 1 ends a statistics frame. Its 700 bytes are not held against the image's 1000,
// and its counter 99 is ignored, so that 42 still follows 41.
TEST_F(MarkerDecoder, StatisticsFramesHaveAnyLengthAndLeaveTheCounter) {
    setUp({100, 10, 1, FORMAT_MODE_RAW});
    probe.frameCounter() = 41;
    Bytes stream;
    const Bytes stats = streams::patternFrame(9, 700);
    streams::appendMarkerFrame(stream, stats, Marker{1, 99});
    streams::appendMarkerFrame(stream, streams::patternFrame(1, 1000), Marker{0, 42});
    Uint8 ends = 0;
    EXPECT_EQ(feed(stream, ends), 2u);

    LentixOutData* frame = oldest();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->stImagePara.emImageFmtMode, FORMAT_MODE_STATS);
    EXPECT_EQ(frame->stImagePara.u32Size, 700u);
    // The width is that of the configured image, although the statistics data does not have that
    // shape.
    EXPECT_EQ(frame->stImagePara.u32Width, 100u);
    EXPECT_EQ(Bytes(frame->pu8ImageData, frame->pu8ImageData + 700), stats);
    cam.del();
    frame = oldest();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->stImagePara.emImageFmtMode, FORMAT_MODE_RAW);
    EXPECT_EQ(probe.frameCounter(), 42);
}

TEST_F(MarkerDecoder, JpegFramesAreCutAfterTheirLastEndMarker) {
    struct Case {
        const char* name;
        Bytes frame;
        Uint32 size;
    };
    Bytes noStart = streams::jpegFrame(600, 40);
    // Spoils the first byte of the start marker.
    noStart[0] = 0x00;
    Bytes noEnd = streams::jpegFrame(600, 40);
    // The body of 600 bytes lies between two-byte markers, so index 603 is the second byte of the
    // end marker.
    noEnd[603] = 0x00;
    // clang-format off
    const Case cases[] = {
        {"end marker and padding", streams::jpegFrame(600, 40), 604},
        {"end marker at the frame's last byte", streams::jpegFrame(1020, 0), 1024},
        {"no start marker", noStart, 0},
        {"no end marker", noEnd, 0},
    };
    // clang-format on
    setUp({32, 32, 1, FORMAT_MODE_JPG});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the frame of the case before, or oldest() would return that one again.
        cam.flush();
        Bytes stream;
        streams::appendMarkerFrame(stream, c.frame, Marker{0, 0});
        Uint8 ends = 0;
        probe.setShotFlag(1);  // counters are not the point here
        // A JPEG frame without a usable marker is no error here: it counts as delivered, with a
        // size of 0. Nor is its length compared with 32 * 32.
        EXPECT_EQ(feed(stream, ends), 1u);
        LentixOutData* frame = oldest();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->stImagePara.u32Size, c.size);
        EXPECT_EQ(Bytes(frame->pu8ImageData, frame->pu8ImageData + c.size),
                  Bytes(c.frame.begin(), c.frame.begin() + c.size));
    }
}

TEST_F(MarkerDecoder, NoCopyPassesTheSlotCapacity) {
    struct Case {
        const char* name;
        ProbeImage image;
        Uint8 kind;
        Bytes frame;
        // Decides which bytes are left when the slot overflows. In one large transfer with force
        // read the last 1024 of 3000 bytes remain, from 1976 on. In transfers of 2048 the first
        // call delivers bytes 1024 to 2047, and the rest becomes a second frame.
        size_t transferSize;
        bool force;
        // In transfers of 512 bytes two packets fill the slot, the third overflows it and gives
        // the first 0xFF24, and the marker then ends a remainder of a wrong length, which gives
        // the second.
        std::vector<Uint32> results;
        Uint32 delivered;    // u32Size of the first frame in the store
        size_t contentFrom;  // the frame's byte that the slot starts with
        Uint32 frames;       // frames in the store
    };
    const ProbeImage raw{1000, 1, 1, FORMAT_MODE_RAW};
    const Bytes long3000 = streams::patternFrame(0, 3000);
    const Bytes exact1536 = streams::patternFrame(0, 1536);
    const Bytes jpeg = streams::jpegFrame(1500, 30);
    // clang-format off
    const Case cases[] = {
        {"wrong length past the capacity", raw, 0, long3000, 131072, false, {0xFF24}, 0, 0, 0},
        {"the same with force read keeps the newest bytes", raw, 0, long3000, 131072, true,
         {0xFF24}, 1024, 3000 - 1024, 1},
        {"passes the capacity at a transfer's end", raw, 0, exact1536, 512, false,
         {0, 0, 0xFF24, 0xFF24}, 0, 0, 0},
        {"the same with force read is cut there", raw, 0, exact1536, 512, true,
         {0, 0, 0xFF24, 0xFF24}, 1024, 0, 2},
        {"force read cut takes the newest whole packets", raw, 0, long3000, 2048, true,
         {0xFF24, 0xFF24}, 1024, 1024, 2},
        {"JPEG past the capacity", {32, 32, 1, FORMAT_MODE_JPG}, 0, jpeg, 131072, false,
         {0xFF24}, 0, 0, 0},
        {"the same with force read has lost its end marker", {32, 32, 1, FORMAT_MODE_JPG}, 0,
         jpeg, 131072, true, {0xFF24}, 0, 0, 1},
        {"statistics frame past the capacity", raw, 1, long3000, 131072, false, {0xFF24}, 0, 0,
         0},
        {"the same with force read is cut", raw, 1, long3000, 131072, true, {0xFF24}, 1024, 0,
         1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeImage room = c.image;
        // The buffer is allocated far larger than the 1024 bytes allowed, so the guard zone past
        // the capacity is memory of its own that can be checked.
        room.width = 4096;
        setUp(c.image, room, 1024);
        if (c.force) cam.enableForceRead();
        // Turns the counter check off, so that each error in the results comes from the length or
        // the capacity.
        probe.setShotFlag(1);
        Bytes stream;
        streams::appendMarkerFrame(stream, c.frame, Marker{c.kind, 0});
        std::vector<Bytes> transfers = streams::splitTransfers(stream, c.transferSize);
        testing::internal::CaptureStdout();
        EXPECT_EQ(feedAll(transfers), c.results);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(probe.guardIntact(kGuard));
        EXPECT_LE(probe.accumulated(), probe.capacity());
        ASSERT_EQ(cam.available(), c.frames);
        // The store is empty, so oldest() would return null.
        if (c.frames == 0) continue;
        LentixOutData* frame = oldest();
        EXPECT_EQ(frame->stImagePara.u32Size, c.delivered);
        EXPECT_EQ(
            Bytes(frame->pu8ImageData, frame->pu8ImageData + c.delivered),
            Bytes(c.frame.begin() + c.contentFrom, c.frame.begin() + c.contentFrom + c.delivered));
    }
}

TEST_F(MarkerDecoder, FrameTimeComesFromTheMarkerWhenTheGateIsOpen) {
    setUp({100, 1, 1, FORMAT_MODE_RAW});
    struct Case {
        bool gate;
        // The first stamp has its highest and its lowest bit set, which shows a loss of either
        // half. The second has eight different bytes, which shows a wrong byte order.
        Uint64 stamp;
        Uint64 time;
    };
    // clang-format off
    const Case cases[] = {
        {true, 0x8000000000000001ull, 0x8000000000000001ull},
        {true, 0x0102030405060708ull, 0x0102030405060708ull},
        {false, 0x0102030405060708ull, 0},
    };
    // clang-format on
    Uint16 counter = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gate);
        cam.flush();
        // With the gate closed the time of a frame that ends with a marker is 0, not the host
        // clock's.
        probe.setTimestampGate(c.gate);
        Bytes stream;
        // The counter rises with each case, since flush() leaves the camera's counter alone and a
        // repeated 0 would give 0xFF25 instead of 1.
        streams::appendMarkerFrame(stream, streams::patternFrame(0, 100),
                                   Marker{0, counter++, c.stamp});
        Uint8 ends = 0;
        ASSERT_EQ(feed(stream, ends), 1u);
        EXPECT_EQ(oldest()->u64Time, c.time);
    }
}

TEST_F(MarkerDecoder, AFrameCutWithoutMarkerKeepsTheHostClockTime) {
    setUp({1000, 1, 1, FORMAT_MODE_RAW});
    // Without force read the overflow would drop the data and leave no frame whose time could be
    // checked.
    cam.enableForceRead();
    Bytes transfer = streams::patternFrame(0, 2048);  // no marker at all
    // Taken before and after the call, the two readings enclose the time that the decoder stamps
    // on the frame.
    const Int64 before = VxUsbCameraLib::gettimestamp();
    Uint8 ends = 0;
    EXPECT_EQ(feed(transfer, ends), 0xFF24u);
    const Int64 after = VxUsbCameraLib::gettimestamp();
    LentixOutData* frame = oldest();
    ASSERT_NE(frame, nullptr);
    EXPECT_GE(static_cast<Int64>(frame->u64Time), before);
    EXPECT_LE(static_cast<Int64>(frame->u64Time), after);
}

TEST_F(MarkerDecoder, FrameRecordCarriesTheCameraConfiguration) {
    setUp({100, 1, 1, FORMAT_MODE_RAW});
    Bytes stream;
    streams::appendMarkerFrame(stream, streams::patternFrame(0, 100), Marker{0, 0});
    Uint8 ends = 0;
    ASSERT_EQ(feed(stream, ends), 1u);
    // The record is the camera's configuration with the frame's own format and size filled in,
    // here raw and 100 bytes.
    const LentixCfg& cfg = oldest()->stImagePara;
    EXPECT_EQ(cfg.u32CameraType, 0x1234u);
    EXPECT_EQ(cfg.u16Vid, 0x52CB);
    EXPECT_EQ(cfg.u32Width, 100u);
    EXPECT_EQ(cfg.u32Height, 1u);
    EXPECT_EQ(cfg.u8PixelBytes, 1);
    EXPECT_EQ(cfg.u8PixelBits, 8);
    EXPECT_EQ(cfg.u32I2cAddr, 0x30u);
    // setUp() names no board, so this is the type that the probe configures by default.
    EXPECT_EQ(cfg.usbType, LENTIX_USB_TYPE_2);
    EXPECT_EQ(cfg.emI2cMode, I2C_MODE_16_8);
    EXPECT_EQ(cfg.emImageFmtMode, FORMAT_MODE_RAW);
    EXPECT_EQ(cfg.u32TransLvl, 0u);
    EXPECT_EQ(cfg.u32Size, 100u);
}

TEST_F(MarkerDecoder, RefusesToDecodeWithoutFrameBuffers) {
    // Never configured: no buffers.
    Bytes stream;
    // A complete and correct frame, so that the refusal can come from nothing but the lack of
    // buffers.
    streams::appendMarkerFrame(stream, streams::patternFrame(0, 100), Marker{0, 0});
    // Not 0 beforehand, which shows that a refused call clears the count as well.
    Uint8 ends = 9;
    EXPECT_EQ(feed(stream, ends), 0xFF20u);
    EXPECT_EQ(ends, 0);
}

}  // namespace
