// VxUsbCameraLib: the marker-framed stream decoder (boards of USB type code 1
// and 2, and product 0x03F2).
//
// The stream is a run of 512-byte packets; a frame is its data packets (the
// last one padded) followed by one marker packet that carries the frame kind,
// the frame counter, the board timestamp and the number of valid bytes in the
// last data packet. Markers are looked for only at packet boundaries counted
// from the start of each transfer. Image bytes are copied once, straight from
// the transfer buffer into the work slot, with memcpy over runs of whole
// packets: the packets before the one where the marker of a frame of the
// expected length is due are copied 32 KiB at a time, each piece before its
// packets are looked at, so that the marker test reads lines the copy has
// just brought into the caches; past that point, and for frames without an
// expected length (JPEG), the packets are looked at first and those before
// the marker copied after. The marker test reads four bytes a packet, four
// packets a branch.
//
// Against a plain memcpy of the same bytes (benchmarks/decoder_bench.cpp),
// from a stream larger than the caches, this order keeps up with the copy:
// looking at a transfer's packets before copying them cost 15 to 20 % (the
// test's loads, one cache line in eight, wait for memory ahead of the copy),
// and a copy by vector moves interleaved with the test 13 to 20 % (its stores
// read each destination line first, which memcpy's string copy does not).
// With transfers and slot in the core's own cache the test's loads cost about
// 5 % of the copy, and 32 KiB pieces keep that lower than whole transfers do.
//
// Boards end a transfer at each frame's end, so that a marker is the last
// packet of its transfer. Once eight frames in a row came so (and the stream
// checks frame counters: not in trigger mode, not the first frame of a
// stream, no force read), the packets before a frame's due marker are copied
// without the marker test, in one memcpy as far as the transfer goes, and
// only the last packet of each transfer and the due packet are looked at. A
// due packet that is not the marker of the next frame counted, or any marker
// at a transfer's end before it, has the frame's bytes in the slot looked at
// after all: each marker found there ends its frame as it would have in the
// transfer, the bytes after it move to the front of the next frame's slot,
// and the copy goes back to the test on every packet until eight frames in a
// row end their transfers again. A marker inside a transfer that the test
// skipped is so found whenever it changes what is delivered: the frame it
// ended was short, so the next marker is not at the due place or does not
// carry the next counter (a statistics frame has no counter to check, but on
// these boards its marker ends its transfer and is seen there; and once a
// board has sent one, its frames are looked at packet by packet for good).
//
// A marker among the packets copied first (a frame shorter than expected)
// leaves the bytes copied past it in the slot beyond that frame's end, where
// the next frame in that slot overwrites them. The frames delivered are the
// same as when nothing is copied past a marker, except one whose marker
// claims more than 512 valid bytes in its last packet: its bytes past its own
// packets are the slot's leftovers either way, perhaps other leftovers.
//
// Capacity: no copy into a slot passes m_u32BufferSize. A frame whose bytes
// pass the capacity is dropped with 0xFF24, or with force read delivered cut
// at the capacity with 0xFF24 all the same. A frame of the wrong length keeps
// its newest bytes; a JPEG or statistics frame (no length check) keeps its
// first bytes, where its start marker and header are, and a JPEG frame cut so
// has lost its end marker: its u32Size is then 0. A frame that passes the
// capacity at a transfer's end is cut with the newest whole packets of that
// transfer that belong to it, or its first bytes in that transfer when fewer
// of them precede the transfer's partial last packet.
#include <cstdio>
#include <cstring>

#include "VxUsbCameraLib.h"
#include "byte_pairs.h"
#include "stream_engine.h"
#include "config_modes.h"
#include "frame_clock.h"

namespace {

constexpr Uint32 kPacketSize = 512;
constexpr Uint32 kValidCountOffset = 510;
constexpr Uint32 kKindOffset = 11;
constexpr Uint32 kCounterOffset = 14;
constexpr Uint32 kNoJpegEnd = 0xFFFFFFFF;
/* The packets copied in one memcpy before they are looked at: 32 KiB, so
 * that the test after the copy finds their first lines still in the nearest
 * caches. */
constexpr Uint32 kCopyAheadPackets = 64;
/* Frames in a row that ended their transfers before the marker test skips
 * the packets before a due marker. */
constexpr Uint32 kFramesBeforeSkip = 8;

/* A marker packet's bytes 4 to 9 are 05 06 07 08 09 AA. The test loads bytes
 * 2 to 9 as one word and masks bytes 2 and 3 off. */
constexpr Uint8 kMarkerTail[6] = {0x05, 0x06, 0x07, 0x08, 0x09, 0xAA};

/* Bytes 2 to 9 as a little- or big-endian word, bytes 2 and 3 masked off. */
constexpr Uint64 markerWord(const Uint8 (&tail)[6]) {
    Uint64 word = 0;
    for (int i = 0; i < 6; ++i) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        word |= Uint64{tail[i]} << (8 * (i + 2));
#else
        word |= Uint64{tail[i]} << (8 * (5 - i));
#endif
    }
    return word;
}
constexpr Uint64 kMarkerWord = markerWord(kMarkerTail);
constexpr Uint8 kAllOnes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr Uint64 kMarkerMask = markerWord(kAllOnes);

inline bool markerAt(const Uint8* pu8Packet) {
    Uint64 word;
    std::memcpy(&word, pu8Packet + 2, sizeof word);
    return (word & kMarkerMask) == kMarkerWord;
}

/* Bytes 6 to 9 of a marker (07 08 09 AA) as the 32-bit word they load as:
 * the walk's first test, one compare with the packet's bytes in memory. */
constexpr Uint32 kMarkerEnd =
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    0xAA090807u;
#else
    0x070809AAu;
#endif

inline bool markerEndAt(const Uint8* pu8Packet) {
    Uint32 word;
    std::memcpy(&word, pu8Packet + 6, sizeof word);
    return word == kMarkerEnd;
}

/* Index of the first marker among the u32Packets whole packets at pu8Src,
 * u32Packets when there is none. Four packets a branch on bytes 6 to 9;
 * the whole test only for a group where one of them matched. */
inline Uint32 findMarker(const Uint8* pu8Src, Uint32 u32Packets) {
    Uint32 n = 0;
    for (;;) {
        for (; n + 4 <= u32Packets; n += 4) {
            const Uint8* p = pu8Src + n * kPacketSize;
            if (markerEndAt(p) | markerEndAt(p + kPacketSize) | markerEndAt(p + 2 * kPacketSize) |
                markerEndAt(p + 3 * kPacketSize))
                break;
        }
        const Uint32 u32GroupEnd = n + 4 <= u32Packets ? n + 4 : u32Packets;
        for (; n < u32GroupEnd; ++n) {
            if (markerAt(pu8Src + n * kPacketSize)) return n;
        }
        if (n == u32Packets) return n;
    }
}

/* Whole packets of a frame of u32Expected bytes (padding included): its
 * marker is due that many bytes after the frame's start. */
Uint64 dueRun(bool bHasExpected, Uint32 u32Expected) {
    if (!bHasExpected) return 0;
    return (Uint64{u32Expected} + kPacketSize - 1) / kPacketSize * kPacketSize;
}

Uint32 readBe16(const Uint8* pu8Bytes) {
    return (Uint32{pu8Bytes[0]} << 8) | pu8Bytes[1];
}

/* The frame-end count is a byte; a transfer cannot end more than 255 frames
 * that anyone would count. */
void countFrameEnd(Uint8& u8FrameFinishFlag) {
    if (u8FrameFinishFlag < 0xFF) ++u8FrameFinishFlag;
}

/* Copies u32Count bytes into a slot of u32Capacity bytes at u32Offset,
 * stopping at the capacity. */
void copyIntoSlot(Uint8* pu8Slot, Uint32 u32Capacity, Uint32 u32Offset, const Uint8* pu8Src,
                  Uint32 u32Count) {
    if (u32Offset >= u32Capacity) return;
    if (u32Count > u32Capacity - u32Offset) u32Count = u32Capacity - u32Offset;
    std::memcpy(pu8Slot + u32Offset, pu8Src, u32Count);
}

}  // namespace

BOOL VxUsbCameraLib::IsMarker(Uint8* pu8Data) {
    return markerAt(pu8Data) ? TRUE : FALSE;
}

Uint32 VxUsbCameraLib::checkJPG(const Uint32& length, Uint8* data) {
    if (length < 2) return kNoJpegEnd;
    if (data[0] != 0xFF || data[1] != 0xD8) return kNoJpegEnd;
    if (static_cast<Int32>(length - 1) <= 0) return kNoJpegEnd;
    // The last FF D9: its D9 at 1 .. length - 1.
    const Int64 s64Pair = lentix::lastBytePair(data, length - 1, 0xFF, 0xD9);
    return s64Pair < 0 ? kNoJpegEnd : static_cast<Uint32>(s64Pair) + 1;
}

void VxUsbCameraLib::FillImagePara(LentixCfg* pstUseCfg, Uint8* /*pu8UseMarker*/) {
    pstUseCfg->u32CameraType = m_u32CameraType;
    pstUseCfg->u16Vid = m_u16Vid;
    pstUseCfg->u32Width = m_u32Width;
    pstUseCfg->u32Height = m_u32Height;
    pstUseCfg->u8PixelBytes = m_u8PixelBytes;
    pstUseCfg->u8PixelBits = m_u8PixelBits;
    pstUseCfg->u32I2cAddr = m_u32SensorShipAddr;
    pstUseCfg->usbType = m_u8DevUsbType;
    lentix_cfg_set_i2c_mode(*pstUseCfg, m_emI2cMode);
    lentix_cfg_set_format_mode(*pstUseCfg, m_emImageFmtMode);
    pstUseCfg->u32TransLvl = m_u32TransLvl;
}

/* The line that programs written against the library read for a frame of a
 * wrong length, unless the handle turned it off; the stream counts it. */
void VxUsbCameraLib::reportWrongLength(Uint32 u32Received, Uint64 u64Length) {
    if (m_pStream != nullptr) {
        m_pStream->noteWrongLength(u64Length);
        if (!m_pStream->lengthReports()) return;
    }
    std::printf("USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:%d\n", static_cast<Int32>(u32Received));
}

void VxUsbCameraLib::noteWrongLength(Uint64 u64Length) {
    if (m_pStream != nullptr) m_pStream->noteWrongLength(u64Length);
}

Uint32 VxUsbCameraLib::expectedFrameLength(bool& bHasExpected) const {
    const Uint64 u64Pixels = Uint64{m_u32Width} * m_u32Height;
    Uint64 u64Length;
    switch (m_emImageFmtMode) {
        case FORMAT_MODE_RAW:
        case FORMAT_MODE_MON:
            u64Length = u64Pixels * m_u8PixelBytes;
            break;
        case FORMAT_MODE_RGB:
        case FORMAT_MODE_YUV:
            u64Length = u64Pixels * 2;
            break;
        case FORMAT_MODE_RAW_D:
        case FORMAT_MODE_MON_D:
            u64Length = u64Pixels * m_u8PixelBytes * 2;
            break;
        default:
            // JPEG frames have no fixed length; unknown formats have none at all.
            bHasExpected = false;
            return 0;
    }
    // A frame of 4 GiB or more has no length that a received frame (at most
    // one slot, a Uint32) could match; cut to 32 bits it would match some
    // short frame instead.
    bHasExpected = u64Length <= 0xFFFFFFFFu;
    return bHasExpected ? static_cast<Uint32>(u64Length) : 0;
}

bool VxUsbCameraLib::usesMarkerStream() const {
    return m_u8DevUsbType == LENTIX_USB_TYPE_1 || m_u8DevUsbType == LENTIX_USB_TYPE_2 ||
           m_u32ProductID == 0x03F2;
}

/* Ends the frame closed by the marker packet at u32MarkerPos; u32Run bytes of
 * whole data packets of this transfer precede it, the first u32RunCopied of
 * them already in the slot, and u32Acc bytes of the frame came in earlier
 * transfers. Returns the error met, or 0. */
Uint32 VxUsbCameraLib::endMarkerFrame(Uint8* pu8Data, Uint32 u32MarkerPos, Uint32 u32Run,
                                      Uint32 u32RunCopied, Uint32 u32Acc,
                                      Uint8& u8FrameFinishFlag) {
    Uint8* pu8Marker = pu8Data + u32MarkerPos;
    const Uint8* pu8RunStart = pu8Marker - u32Run;
    const Uint32 u32Capacity = m_u32BufferSize;
    const bool bForce = m_u32ForceReadFlag.load(std::memory_order_relaxed) == 1;

    AssignTimeStamp(pu8Marker);
    const Uint32 u32Valid = readBe16(pu8Marker + kValidCountOffset);
    // The bytes of earlier transfers and this one's can pass 2^32 in a slot of
    // nearly 4 GiB: the length is counted in 64 bits, so that such a frame is
    // too long rather than a few hundred bytes short.
    const Uint64 u64Length =
        u32Valid == 0 ? Uint64{u32Acc} + u32Run : Uint64{u32Acc} + u32Run - kPacketSize + u32Valid;
    // Bytes of this frame that passed the slot at earlier transfers' ends:
    // the frame's whole length, for the stream's account.
    const Uint64 u64Dropped = m_pStream != nullptr ? m_pStream->takeOverflow() : 0;
    const bool bStats = pu8Marker[kKindOffset] != 0;
    const Uint16 u16Counter = static_cast<Uint16>(readBe16(pu8Marker + kCounterOffset));
    const bool bJpeg = m_emImageFmtMode == FORMAT_MODE_JPG;
    bool bHasExpected = false;
    const Uint32 u32Expected = expectedFrameLength(bHasExpected);
    LentixOutData& slot = workSlot();
    Uint32 u32Error = 0;
    if (m_pFrameClock != nullptr && !bStats) m_pFrameClock->noteCounter(u16Counter);
    if (bStats) m_bStatisticsFrames = true;

    if (bStats || bJpeg || (bHasExpected && u64Length == u32Expected)) {
        if (!bStats) {
            const Uint16 u16Next = m_u16FrameCnt == 0xFFFF ? 0 : m_u16FrameCnt + 1;
            if (!m_bStreamStart && u16Counter != u16Next &&
                m_u32ShotFlag.load(std::memory_order_relaxed) != 1) {
                u32Error = USB_CAMERA_FRAME_INDEX_ERROR;
            }
        }
        countFrameEnd(u8FrameFinishFlag);
        const bool bTooLong = u64Length > u32Capacity;
        if (!bTooLong || bForce) {
            copyIntoSlot(slot.pu8ImageData, u32Capacity, u32Acc + u32RunCopied,
                         pu8RunStart + u32RunCopied, u32Run - u32RunCopied);
            const Uint32 u32Stored = bTooLong ? u32Capacity : static_cast<Uint32>(u64Length);
            slot.stImagePara.u32Size =
                bJpeg && !bStats ? checkJPG(u32Stored, slot.pu8ImageData) + 1 : u32Stored;
            FillImagePara(&slot.stImagePara);
            if (bStats) slot.stImagePara.emImageFmtMode = FORMAT_MODE_STATS;
            if (bJpeg && !bStats && slot.stImagePara.u32Size == 0 && m_pStream != nullptr &&
                m_pStream->streaming()) {
                // No JPEG picture in it: a library stream hands out no such
                // frame (readImage's callers get it with u32Size 0).
                if (m_pFrameClock != nullptr) m_pFrameClock->dropFrame();
                m_pStream->noteNoPicture(u32Stored);
                u32Error = USB_CAMERA_DATA_LACK_ERROR;
            } else {
                commitFrame();
            }
        } else if (m_pFrameClock != nullptr) {
            m_pFrameClock->dropFrame();
        }
        if (bTooLong) u32Error = USB_CAMERA_DATA_LEN_ERROR;
    } else if (bForce) {
        // Keep the frame's newest valid bytes: those that end where the last
        // data packet's padding begins, placed so that the frame ends at its
        // (capacity-cut) length.
        const Uint32 u32Cut =
            u64Length < u32Capacity ? static_cast<Uint32>(u64Length) : u32Capacity;
        const Uint32 u32Padding =
            u32Valid != 0 && u32Valid < kPacketSize ? kPacketSize - u32Valid : 0;
        const Uint32 u32End = u32MarkerPos >= u32Padding ? u32MarkerPos - u32Padding : 0;
        Uint32 u32Count = u32Cut > u32Acc ? u32Cut - u32Acc : 0;
        if (u32Count > u32End) u32Count = u32End;
        // memmove: a frame looked at in the slot has its bytes there already.
        std::memmove(slot.pu8ImageData + u32Acc, pu8Data + u32End - u32Count, u32Count);
        slot.stImagePara.u32Size = u32Cut;
        FillImagePara(&slot.stImagePara);
        countFrameEnd(u8FrameFinishFlag);
        commitFrame();
        noteWrongLength(u64Length + u64Dropped);
        u32Error = USB_CAMERA_DATA_LEN_ERROR;
    } else {
        countFrameEnd(u8FrameFinishFlag);
        if (m_pFrameClock != nullptr) m_pFrameClock->dropFrame();
        reportWrongLength(static_cast<Uint32>(u64Length), u64Length + u64Dropped);
        u32Error = USB_CAMERA_DATA_LEN_ERROR;
    }

    if (!bStats) {
        m_u16FrameCnt = u16Counter;
        m_bStreamStart = false;
    }
    return u32Error;
}

/* Whether the packets before this frame's due marker may be copied without
 * the marker test (see the top of the file). */
bool VxUsbCameraLib::markerTestMaySkip(bool bHasExpected) const {
    return bHasExpected && m_u32MarkersAtTransferEnd >= kFramesBeforeSkip && !m_bStreamStart &&
           !m_bStatisticsFrames &&
           m_u32ForceReadFlag.load(std::memory_order_relaxed) != 1 &&
           m_u32ShotFlag.load(std::memory_order_relaxed) != 1;
}

/* Looks at the u32InSlot bytes (whole packets from its start) of the frame in
 * progress that the work slot holds, copied without the marker test: each
 * marker there ends its frame, and the bytes after it move to the front of
 * the next work slot. Returns the bytes of the frame in progress then in the
 * work slot, all looked at. */
Uint32 VxUsbCameraLib::lookAtCopiedFrame(Uint32 u32InSlot, Uint8& u8FrameFinishFlag,
                                         Uint32& u32Error) {
    m_bFrameUnlooked = false;
    Uint32 u32Have = u32InSlot;
    for (;;) {
        Uint8* pu8Frame = workSlot().pu8ImageData;
        const Uint32 u32Packets = u32Have / kPacketSize;
        const Uint32 u32Marker = findMarker(pu8Frame, u32Packets);
        if (u32Marker == u32Packets) return u32Have;
        // Not at a transfer's end: the test goes back to every packet.
        m_u32MarkersAtTransferEnd = 0;
        const Uint32 u32At = u32Marker * kPacketSize;
        const Uint32 u32Code =
            endMarkerFrame(pu8Frame, u32At, u32At, u32At, 0, u8FrameFinishFlag);
        if (u32Code != 0) u32Error = u32Code;
        const Uint32 u32After = u32At + kPacketSize;
        // The same slot when the frame was not committed.
        std::memmove(workSlot().pu8ImageData, pu8Frame + u32After, u32Have - u32After);
        u32Have -= u32After;
    }
}

Uint32 VxUsbCameraLib::DecodeFrameUseMarker(Uint8* pu8Data, Int32 s32DataLen, Uint32& u32Lenbase,
                                            Uint8& u8FrameFinishFlag) {
    u8FrameFinishFlag = 0;
    if (!frameBuffersReady()) return USB_CAMERA_USB_TASK_ERROR;
    if (pu8Data == nullptr || s32DataLen <= 0) return 0;
    const Uint32 u32Capacity = m_u32BufferSize;
    // Only this decoder and a rebuild of the buffers set the accumulated
    // length, and it never passes the capacity; anything else starts afresh.
    if (u32Lenbase > u32Capacity) u32Lenbase = 0;
    if (u32Lenbase == 0) m_bFrameUnlooked = false;

    bool bHasExpected = false;
    const Uint32 u32Expected = expectedFrameLength(bHasExpected);
    const Uint64 u64DueRun = dueRun(bHasExpected, u32Expected);

    const Uint32 u32Len = static_cast<Uint32>(s32DataLen);
    Uint32 u32Error = 0;
    Uint32 u32Pos = 0;
    Uint32 u32RunStart = 0;  /* where the bytes of the frame in progress begin */
    Uint32 u32RunCopied = 0; /* bytes from there already in the slot */
    Uint8* pu8Slot = workSlot().pu8ImageData;
    const Uint32 u32WholeEnd = u32Len - u32Len % kPacketSize; /* end of the whole packets */
    // A transfer that ends inside a packet does not end at a frame's end as
    // the boards send them: the test goes back to every packet.
    if (u32WholeEnd != u32Len) m_u32MarkersAtTransferEnd = 0;
    // The frame in progress, all copied into the slot up to u32Pos, looked
    // at there (see lookAtCopiedFrame); the bytes after its markers become
    // the frame in progress, as if from earlier transfers.
    auto lookBack = [&]() {
        u32Lenbase = lookAtCopiedFrame(u32Lenbase + u32RunCopied, u8FrameFinishFlag, u32Error);
        u32RunStart = u32Pos;
        u32RunCopied = 0;
        pu8Slot = workSlot().pu8ImageData;
    };
    while (u32Pos < u32WholeEnd) {
        const Uint32 u32Offset = u32Pos - u32RunStart;
        const Uint32 u32Room = u32Capacity - u32Lenbase;
        const Uint32 u32Left = (u32WholeEnd - u32Pos) / kPacketSize;
        /* Whole packets from u32Pos on that fit the slot, while all the
         * frame's bytes before them are there. */
        const Uint32 u32Fit = u32RunCopied == u32Offset && u32Offset <= u32Room
                                  ? (u32Room - u32Offset) / kPacketSize
                                  : 0;
        const bool bSkipTest = markerTestMaySkip(bHasExpected);
        // Copied first and looked at after (see the top of the file): the
        // packets before the due marker, as far as the slot and one 32 KiB
        // piece go (the whole transfer where the test is skipped). A frame
        // whose first packet is a marker has no packet of its own and its
        // length is the marker's alone: that packet is looked at before
        // anything is copied.
        const Uint64 u64Done = Uint64{u32Lenbase} + u32Offset;
        Uint64 u64Ahead = u64Done < u64DueRun ? (u64DueRun - u64Done) / kPacketSize : 0;
        if (u64Ahead > u32Left) u64Ahead = u32Left;
        if (u64Ahead > u32Fit) u64Ahead = u32Fit;
        if (u64Ahead > kCopyAheadPackets && !bSkipTest) u64Ahead = kCopyAheadPackets;
        if (u64Ahead != 0 && u64Done < kPacketSize && markerAt(pu8Data + u32Pos)) u64Ahead = 0;
        const Uint32 u32Ahead = static_cast<Uint32>(u64Ahead);
        Uint32 u32Looked; /* packets from u32Pos on looked at */
        Uint32 u32Passed; /* of those, the ones before a marker */
        if (u32Ahead != 0) {
            std::memcpy(pu8Slot + u32Lenbase + u32Offset, pu8Data + u32Pos, u32Ahead * kPacketSize);
            u32RunCopied = u32Offset + u32Ahead * kPacketSize;
            u32Looked = u32Ahead;
            if (bSkipTest) {
                u32Passed = u32Ahead;
                m_bFrameUnlooked = true;
                u32Pos += u32Ahead * kPacketSize;
                // A marker at the transfer's end ended a frame early.
                if (u32Pos == u32WholeEnd && markerAt(pu8Data + u32Pos - kPacketSize)) lookBack();
                continue;
            }
            u32Passed = findMarker(pu8Data + u32Pos, u32Looked);
        } else {
            if (m_bFrameUnlooked) {
                // The frame's packets before here were not looked at: they
                // are right when the due packet is the marker of the next
                // frame and ends its transfer.
                const Uint8* pu8Due = pu8Data + u32Pos;
                const Uint16 u16Next = m_u16FrameCnt == 0xFFFF ? 0 : m_u16FrameCnt + 1;
                const bool bDueMarker = u64Done == u64DueRun && u32Pos + kPacketSize == u32Len &&
                                        markerAt(pu8Due) && pu8Due[kKindOffset] == 0 &&
                                        readBe16(pu8Due + kCounterOffset) == u16Next;
                m_bFrameUnlooked = false;
                if (!bDueMarker) {
                    lookBack();
                    continue;
                }
            }
            // Past the due marker, without an expected length, or at a
            // frame's first packet that is a marker: the rest of the
            // transfer is looked at first, and the packets before a marker
            // copied in one memcpy, as far as they fit.
            u32Looked = u32Left;
            u32Passed = findMarker(pu8Data + u32Pos, u32Looked);
            const Uint32 u32Copy = u32Passed < u32Fit ? u32Passed : u32Fit;
            if (u32Copy != 0) {
                std::memcpy(pu8Slot + u32Lenbase + u32Offset, pu8Data + u32Pos,
                            u32Copy * kPacketSize);
                u32RunCopied = u32Offset + u32Copy * kPacketSize;
            }
        }
        u32Pos += u32Passed * kPacketSize;
        if (u32Passed == u32Looked) continue;

        const Uint32 u32Run = u32Pos - u32RunStart;
        const Uint32 u32Code =
            endMarkerFrame(pu8Data, u32Pos, u32Run, u32RunCopied < u32Run ? u32RunCopied : u32Run,
                           u32Lenbase, u8FrameFinishFlag);
        if (u32Code != 0) u32Error = u32Code;
        if (u32Pos + kPacketSize == u32Len) {
            if (m_u32MarkersAtTransferEnd < kFramesBeforeSkip) ++m_u32MarkersAtTransferEnd;
        } else {
            m_u32MarkersAtTransferEnd = 0;
        }
        u32Lenbase = 0;
        u32Pos += kPacketSize;
        u32RunStart = u32Pos;
        u32RunCopied = 0;
        pu8Slot = workSlot().pu8ImageData;
    }
    // A transfer that ends inside a packet: the frame's packets copied
    // without the test are looked at before its last bytes are added.
    if (m_bFrameUnlooked && u32WholeEnd != u32Len) lookBack();

    // The rest of the transfer belongs to the frame in progress.
    const Uint32 u32Run = u32Pos - u32RunStart; /* its whole packets */
    const Uint8* pu8Rest = pu8Data + u32RunStart;
    const Uint32 u32RestLen = u32Len - u32RunStart;
    const Uint32 u32Room = u32Capacity - u32Lenbase;
    if (u32RestLen <= u32Room) {
        std::memcpy(pu8Slot + u32Lenbase + u32RunCopied, pu8Rest + u32RunCopied,
                    u32RestLen - u32RunCopied);
        u32Lenbase += u32RestLen;
        return u32Error > 0xFF ? u32Error : u8FrameFinishFlag;
    }

    countFrameEnd(u8FrameFinishFlag);
    const Uint32 u32Acc = u32Lenbase;
    u32Lenbase = 0;
    if (m_pStream != nullptr) m_pStream->noteOverflow(Uint64{u32Acc} + u32RestLen);
    if (m_u32ForceReadFlag.load(std::memory_order_relaxed) == 1) {
        // Cut at the capacity, filled with the newest whole-packet bytes where
        // the run holds enough of them, else with the run's first bytes.
        const Uint8* pu8Src = u32Run >= u32Room ? pu8Data + u32Pos - u32Room : pu8Rest;
        LentixOutData& slot = workSlot();
        // No marker, so no board stamp: the host clock when it was cut.
        slot.u64Time = static_cast<Uint64>(gettimestamp());
        std::memcpy(slot.pu8ImageData + u32Acc, pu8Src, u32Room);
        slot.stImagePara.u32Size = u32Capacity;
        FillImagePara(&slot.stImagePara);
        commitFrame();
    }
    return USB_CAMERA_DATA_LEN_ERROR;
}
