// Frame buffer sizes at the edges of 32-bit arithmetic and of the 32-bit
// address space, through the camera probe: sizes just below, at and above
// 2^32 must never wrap into a small buffer, and an allocation that a 32-bit
// process cannot make must fail with USB_CAMERA_BUFFER_ERROR and leave the
// store without buffers, so that the decoders refuse to write into it. The
// frame lengths that the decoders compare against the configuration are
// checked at the same edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "camera_probe.h"
#include "stream_builder.h"

namespace {

using streams::Bytes;
using streams::Marker;

constexpr bool kAddressSpace32 = sizeof(void*) == 4;
constexpr Uint64 k4GiB = Uint64{1} << 32;

/* The sanitizers write shadow memory for every allocated byte at allocation:
 * six slots of 2 GiB and more take them tens of seconds, so they check such
 * slots where they are refused and the plain build where they are made. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr Uint64 kLargestSlotMade = Uint64{1} << 30;
#else
constexpr Uint64 kLargestSlotMade = k4GiB;
#endif

/* What building the six buffers must give: a code and, on success, the
 * capacity of each slot. */
struct Built {
    Uint32 code;
    Uint32 capacity;
};
const Built kRefused = {USB_CAMERA_BUFFER_ERROR, 0};

struct SizeCase {
    const char* name;
    ProbeImage image;
    Uint64 payload; /* the slot's payload in exact arithmetic */
    Built on32;     /* in a 32-bit address space */
    Built on64;     /* in a 64-bit one */
};

// clang-format off
const SizeCase kSizeCases[] = {
    {"640x480 raw, one byte",
     {640, 480, 1, FORMAT_MODE_RAW}, 307200, {0, 307200}, {0, 307200}},
    {"100x100 raw, rounded up to whole packets",
     {100, 100, 1, FORMAT_MODE_RAW}, 10000, {0, 10240}, {0, 10240}},
    // Six slots of 1 GiB do not fit a 32-bit address space: the slots made
    // before the one that fails are given back.
    {"2^30: 32768x32768 raw, one byte",
     {32768, 32768, 1, FORMAT_MODE_RAW}, k4GiB / 4, kRefused, {0, 0x40000000u}},
    // Six slots of 2 GiB do not fit a 32-bit address space (and the C
    // library refuses any one allocation past 2 GiB there).
    {"2^31: 32768x32768 RGB",
     {32768, 32768, 1, FORMAT_MODE_RGB}, k4GiB / 2, kRefused, {0, 0x80000000u}},
    // The largest frames open accepts: just below 2^32, nearly 4 GiB.
    {"just below 2^32: 65535x65535 raw, one byte",
     {65535, 65535, 1, FORMAT_MODE_RAW}, 4294836225u, kRefused, {0, 4294837248u}},
    {"just below 2^32: 32768x32767 RAW_D, two bytes",
     {32768, 32767, 2, FORMAT_MODE_RAW_D}, k4GiB - 131072, kRefused, {0, 4294836224u}},
    // From here on the size does not fit a Uint32: in 32-bit arithmetic it
    // would wrap to 0, 128 KiB or some other small buffer.
    {"at 2^32: 32768x32768 RAW_D, two bytes",
     {32768, 32768, 2, FORMAT_MODE_RAW_D}, k4GiB, kRefused, kRefused},
    {"just above 2^32: 32768x32769 RAW_D, two bytes",
     {32768, 32769, 2, FORMAT_MODE_RAW_D}, k4GiB + 131072, kRefused, kRefused},
    {"65535x65535 YUV",
     {65535, 65535, 1, FORMAT_MODE_YUV}, 8589672450u, kRefused, kRefused},
    {"65535x65535 MON_D, two bytes",
     {65535, 65535, 2, FORMAT_MODE_MON_D}, 17179344900u, kRefused, kRefused},
    // Rounding up to whole packets passes 2^32 (2^32 - 1023 bytes); only the
    // probe, which skips the range check of open, reaches these widths.
    {"rounded up to 2^32",
     {4294966273u, 1, 1, FORMAT_MODE_RAW}, k4GiB - 1023, kRefused, kRefused},
};
// clang-format on

TEST(AbiBufferSizes, SlotsNeverWrapAndHugeOnesFailCleanly) {
    for (const SizeCase& c : kSizeCases) {
        SCOPED_TRACE(c.name);
        const Built expected = kAddressSpace32 ? c.on32 : c.on64;
        if (expected.code == USB_CAMERA_NO_ERROR && expected.capacity > kLargestSlotMade) continue;
        VxUsbCameraLib cam;
        VxUsbCameraLibProbe probe(cam);
        ASSERT_EQ(probe.configure(c.image), expected.code);
        if (expected.code != USB_CAMERA_NO_ERROR) {
            for (Uint32 i = 0; i < LENTIX_FRAME_SLOTS; ++i) {
                EXPECT_EQ(probe.slot(i).pu8ImageData, nullptr) << "slot " << i;
            }
            // Nothing is decoded into a store without buffers.
            Bytes stream;
            streams::appendMarkerFrame(stream, streams::patternFrame(0, 1024), Marker{});
            Uint8 ends = 0;
            EXPECT_EQ(probe.decodeMarker(stream.data(), static_cast<Int32>(stream.size()), ends),
                      USB_CAMERA_USB_TASK_ERROR);
            EXPECT_EQ(cam.available(), 0u);
            continue;
        }
        EXPECT_EQ(probe.capacity(), expected.capacity);
        EXPECT_GE(Uint64{probe.capacity()}, c.payload);
        EXPECT_LT(Uint64{probe.capacity()} - c.payload, 1024u);
        // Every slot holds its whole capacity: its first and last byte can be
        // written (AddressSanitizer reports a slot that is shorter).
        for (Uint32 i = 0; i < LENTIX_FRAME_SLOTS; ++i) {
            Uint8* data = probe.slot(i).pu8ImageData;
            ASSERT_NE(data, nullptr) << "slot " << i;
            data[0] = 0xA5;
            data[probe.capacity() - 1] = 0x5A;
        }
    }
}

/* The buffers of a small image, then a configuration whose frame length does
 * not fit a Uint32, as setCamCfg leaves the camera when it takes over a
 * configuration but refuses to rebuild the buffers
 * (USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR). */
class HugeConfiguration : public ::testing::Test {
protected:
    /* 128 KiB slots: enough for the frame below. */
    void takeOver(const ProbeImage& huge, const ProbeBoard& board) {
        ASSERT_EQ(probe.configure({512, 256, 1, FORMAT_MODE_RAW}, board), 0u);
        probe.setImage(huge);
    }

    VxUsbCameraLib cam;
    VxUsbCameraLibProbe probe{cam};
};

struct LengthCase {
    const char* name;
    ProbeImage image;
};

/* Configurations that open accepts whose frame length, 2^32 + 128 KiB, wraps
 * in 32-bit arithmetic to exactly 128 KiB, the length of the frame sent. */
const LengthCase kWrappingLengths[] = {
    {"32768x32769 RAW_D, two bytes", {32768, 32769, 2, FORMAT_MODE_RAW_D}},
    {"49152x43692 YUV", {49152, 43692, 1, FORMAT_MODE_YUV}},
    {"43692x49152 MON, two bytes", {43692, 49152, 2, FORMAT_MODE_MON}},
};

std::string lengthError(Uint32 n) {
    return "USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:" + std::to_string(n) + "\n";
}

TEST_F(HugeConfiguration, MarkerFrameOfTheWrappedLengthIsAWrongLength) {
    for (const LengthCase& c : kWrappingLengths) {
        SCOPED_TRACE(c.name);
        takeOver(c.image, ProbeBoard{});
        Bytes stream;
        streams::appendMarkerFrame(stream, streams::patternFrame(0, 131072), Marker{});
        Uint8 ends = 0;
        testing::internal::CaptureStdout();
        const Uint32 result =
            probe.decodeMarker(stream.data(), static_cast<Int32>(stream.size()), ends);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), lengthError(131072));
        EXPECT_EQ(result, USB_CAMERA_DATA_LEN_ERROR);
        EXPECT_EQ(ends, 1u);
        EXPECT_EQ(cam.available(), 0u);
    }
}

TEST_F(HugeConfiguration, HeaderFrameOfTheWrappedLengthIsAWrongLength) {
    for (const LengthCase& c : kWrappingLengths) {
        SCOPED_TRACE(c.name);
        takeOver(c.image, ProbeBoard{LENTIX_USB_TYPE_3, 0x03F1});
        const Uint8 frameId = probe.framePolarity() ^ 1;
        std::vector<Bytes> transfers = streams::packChunks(
            streams::headerChunks(streams::patternFrame(0, 131072), frameId), 131072);
        std::vector<Uint32> results;
        testing::internal::CaptureStdout();
        for (Bytes& t : transfers) {
            Uint8 ends = 0;
            results.push_back(probe.decodeHeader(t.data(), static_cast<Int32>(t.size()), ends));
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), lengthError(131072));
        ASSERT_FALSE(results.empty());
        EXPECT_EQ(results.back(), USB_CAMERA_DATA_LEN_ERROR);
        EXPECT_EQ(cam.available(), 0u);
    }
}

/* A frame that runs past a slot of nearly 4 GiB: the bytes received before
 * the marker packet add up to more than 2^32, which in 32-bit arithmetic is a
 * length of a few hundred bytes. */
TEST(AbiBufferSizes, MarkerFramePastANearly4GiBSlotIsCutAtTheCapacity) {
    if (kAddressSpace32) {
        GTEST_SKIP() << "needs slots of nearly 4 GiB, which a 32-bit address space cannot hold "
                        "(the allocation failing is checked above)";
    }
    VxUsbCameraLib cam;
    VxUsbCameraLibProbe probe(cam);
    ASSERT_EQ(probe.configure({65535, 65535, 1, FORMAT_MODE_RAW}), 0u);
    const Uint32 capacity = probe.capacity();
    // The frame so far fills all but the last 1024 bytes of the slot; this
    // transfer brings 257 more packets before the marker: 2^32 + 512 bytes.
    probe.accumulated() = capacity - 1024;
    const Bytes data = streams::patternFrame(7, 257 * 512);
    Bytes transfer = data;
    const Bytes marker = streams::markerPacket(Marker{}, 0);
    transfer.insert(transfer.end(), marker.begin(), marker.end());
    ASSERT_EQ(Uint64{capacity} - 1024 + data.size(), k4GiB + 512);

    cam.enableForceRead();
    Uint8 ends = 0;
    EXPECT_EQ(probe.decodeMarker(transfer.data(), static_cast<Int32>(transfer.size()), ends),
              USB_CAMERA_DATA_LEN_ERROR);
    EXPECT_EQ(ends, 1u);
    LentixOutData* frame = nullptr;
    ASSERT_EQ(cam.read(frame), 0u);
    // Cut at the capacity, ending with the newest 1024 bytes received.
    EXPECT_EQ(frame->stImagePara.u32Size, capacity);
    EXPECT_EQ(Bytes(frame->pu8ImageData + capacity - 1024, frame->pu8ImageData + capacity),
              Bytes(data.end() - 1024, data.end()));
}

}  // namespace
