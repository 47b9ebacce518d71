// VxUsbCameraLib: the marker-framed stream decoder (boards of USB type code 1
// and 2, and product 0x03F2).
//
// The stream is a run of 512-byte packets; a frame is its data packets (the
// last one padded) followed by one marker packet that carries the frame kind,
// the frame counter, the board timestamp and the number of valid bytes in the
// last data packet. Markers are looked for only at packet boundaries counted
// from the start of each transfer. Image bytes are copied once, straight from
// the transfer buffer into the work slot: where the processor has vector
// registers, packet by packet with inline vector moves as the walk looks at
// each packet's header (so the test costs no read of its own), 32 bytes a
// move on x86-64 processors with AVX2; elsewhere with memcpy in blocks of
// several packets, each block just before the walk looks at its packets.
//
// Copying whole runs of packets with memcpy after a walk over their headers
// alone measured slower on x86-64, warm or cold: the walk's loads, one cache
// line in eight, are then paid for apart from the copy's.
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
#include "stream_engine.h"
#include "config_modes.h"
#include "frame_clock.h"

namespace {

constexpr Uint32 kPacketSize = 512;
constexpr Uint32 kValidCountOffset = 510;
constexpr Uint32 kKindOffset = 11;
constexpr Uint32 kCounterOffset = 14;
constexpr Uint32 kNoJpegEnd = 0xFFFFFFFF;
#if defined(__SSE2__) || defined(__ARM_NEON)
/* With vector registers the walk copies each packet itself, with the
 * packet's header in the first register it loads: the marker test then reads
 * nothing that the copy does not read anyway. */
#define LENTIX_COPY_BY_PACKET 1
/* 32 bytes a move: where the processor has 32-byte registers (x86-64 with
 * AVX2, in the build of the walk below) one register, elsewhere the compiler splits it in
 * two 16-byte ones. */
typedef Uint8 Bytes32 __attribute__((vector_size(32)));

inline void copyPacket(Uint8* pu8Dst, const Uint8* pu8Src) {
    for (Uint32 i = 0; i < kPacketSize; i += 128) {
        Bytes32 a, b, c, d;
        std::memcpy(&a, pu8Src + i, 32);
        std::memcpy(&b, pu8Src + i + 32, 32);
        std::memcpy(&c, pu8Src + i + 64, 32);
        std::memcpy(&d, pu8Src + i + 96, 32);
        std::memcpy(pu8Dst + i, &a, 32);
        std::memcpy(pu8Dst + i + 32, &b, 32);
        std::memcpy(pu8Dst + i + 64, &c, 32);
        std::memcpy(pu8Dst + i + 96, &d, 32);
    }
}

/* On x86-64 the packet walk comes in two builds, one with AVX2 and one for
 * any x86-64, and the first decode picks the one the processor runs. With
 * 16-byte moves the copy reads a stream that is not in the nearest caches
 * about a tenth slower than glibc's memcpy, which uses the 32-byte registers
 * where the processor has them; with 32-byte moves it keeps up. (Picked in
 * the code rather than by the dynamic loader's ifunc, whose resolver runs
 * before ThreadSanitizer's runtime is up and crashes there.) */
#if defined(__x86_64__) && defined(__GNUC__)
#define LENTIX_AVX2_WALK 1
#else
#define LENTIX_AVX2_WALK 0
#endif
#else
#define LENTIX_COPY_BY_PACKET 0
/* Elsewhere the walk copies a frame's bytes with memcpy in blocks of this
 * size, each just before it looks at the block's packets. */
constexpr Uint32 kCopyBlock = 8192;
#endif

/* The marker test on the decoder's walk: bytes 4 to 9 of a packet are
 * 05 06 07 08 09 AA. Kept out of the exported IsMarker so that the walk
 * compiles to one 8-byte load of bytes 2 to 9, a mask and one compare per
 * packet instead of a call through the library's symbol table. */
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

#if LENTIX_COPY_BY_PACKET
/* Walks the whole packets from pu8Src on, u32Packets of them at most, to the
 * first marker among them, and copies the first u32CopyPackets of those it
 * passes to pu8Dst (null when u32CopyPackets is 0). Returns the number of
 * packets before the marker, u32Packets when there is none. Inlined into each
 * build below, so that it is compiled for that build's registers. */
__attribute__((always_inline)) inline Uint32 walkPackets(Uint8* pu8Dst, const Uint8* pu8Src,
                                                         Uint32 u32Packets, Uint32 u32CopyPackets) {
    Uint32 n = 0;
    for (; n < u32Packets && n < u32CopyPackets; ++n) {
        if (markerAt(pu8Src + n * kPacketSize)) return n;
        copyPacket(pu8Dst + n * kPacketSize, pu8Src + n * kPacketSize);
    }
    for (; n < u32Packets; ++n) {
        if (markerAt(pu8Src + n * kPacketSize)) return n;
    }
    return n;
}

typedef Uint32 (*WalkPackets)(Uint8*, const Uint8*, Uint32, Uint32);

Uint32 walkPacketsBase(Uint8* pu8Dst, const Uint8* pu8Src, Uint32 u32Packets,
                       Uint32 u32CopyPackets) {
    return walkPackets(pu8Dst, pu8Src, u32Packets, u32CopyPackets);
}

#if LENTIX_AVX2_WALK
__attribute__((target("avx2"))) Uint32 walkPacketsAvx2(Uint8* pu8Dst, const Uint8* pu8Src,
                                                       Uint32 u32Packets, Uint32 u32CopyPackets) {
    return walkPackets(pu8Dst, pu8Src, u32Packets, u32CopyPackets);
}
#endif

WalkPackets pickWalkPackets() {
#if LENTIX_AVX2_WALK
    if (__builtin_cpu_supports("avx2")) return walkPacketsAvx2;
#endif
    return walkPacketsBase;
}

/* walkPackets in the build for this processor. */
Uint32 copyToMarker(Uint8* pu8Dst, const Uint8* pu8Src, Uint32 u32Packets, Uint32 u32CopyPackets) {
    static const WalkPackets walk = pickWalkPackets();
    return walk(pu8Dst, pu8Src, u32Packets, u32CopyPackets);
}
#else
/* Whether any of four packets in a row is a marker: four tests, one branch. */
inline bool markerInFour(const Uint8* pu8Packet) {
    return markerAt(pu8Packet) | markerAt(pu8Packet + kPacketSize) |
           markerAt(pu8Packet + 2 * kPacketSize) | markerAt(pu8Packet + 3 * kPacketSize);
}
#endif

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
    for (Uint32 i = length - 1; i >= 1; --i) {
        if (data[i] == 0xD9 && data[i - 1] == 0xFF) return i;
    }
    return kNoJpegEnd;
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
            commitFrame();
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
        std::memcpy(slot.pu8ImageData + u32Acc, pu8Data + u32End - u32Count, u32Count);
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

Uint32 VxUsbCameraLib::DecodeFrameUseMarker(Uint8* pu8Data, Int32 s32DataLen, Uint32& u32Lenbase,
                                            Uint8& u8FrameFinishFlag) {
    u8FrameFinishFlag = 0;
    if (!frameBuffersReady()) return USB_CAMERA_USB_TASK_ERROR;
    if (pu8Data == nullptr || s32DataLen <= 0) return 0;
    const Uint32 u32Capacity = m_u32BufferSize;
    // Only this decoder and a rebuild of the buffers set the accumulated
    // length, and it never passes the capacity; anything else starts afresh.
    if (u32Lenbase > u32Capacity) u32Lenbase = 0;
    if (u32Lenbase == 0) workSlot().u64Time = static_cast<Uint64>(gettimestamp());

    const Uint32 u32Len = static_cast<Uint32>(s32DataLen);
    Uint32 u32Error = 0;
    Uint32 u32Pos = 0;
    Uint32 u32RunStart = 0;  /* where the bytes of the frame in progress begin */
    Uint32 u32RunCopied = 0; /* bytes from there already in the slot */
    Uint8* pu8Slot = workSlot().pu8ImageData;
    const Uint32 u32WholeEnd = u32Len - u32Len % kPacketSize; /* end of the whole packets */
    while (u32Pos < u32WholeEnd) {
#if LENTIX_COPY_BY_PACKET
        // Each packet up to the marker is copied as it is looked at, while
        // the frame's bytes fit the slot whole and all before it are there.
        const Uint32 u32Room = u32Capacity - u32Lenbase;
        const Uint32 u32Offset = u32Pos - u32RunStart;
        const Uint32 u32Fit = u32RunCopied == u32Offset && u32Offset <= u32Room
                                  ? (u32Room - u32Offset) / kPacketSize
                                  : 0;
        const Uint32 u32Passed =
            copyToMarker(u32Fit != 0 ? pu8Slot + u32Lenbase + u32Offset : nullptr, pu8Data + u32Pos,
                         (u32WholeEnd - u32Pos) / kPacketSize, u32Fit);
        if (u32Fit != 0)
            u32RunCopied = u32Offset + (u32Passed < u32Fit ? u32Passed : u32Fit) * kPacketSize;
        u32Pos += u32Passed * kPacketSize;
        if (u32Pos >= u32WholeEnd) break;
#else
        // Copy the next block before looking at its packets, while it fits
        // the slot: the walk then reads from the cache, and the copy streams
        // as a plain copy does. Bytes copied past a marker packet land beyond
        // the frame's end and are copied again for the next frame.
        if (u32RunCopied <= u32Pos - u32RunStart) {
            const Uint32 u32BlockEnd = u32Len - u32Pos > kCopyBlock ? u32Pos + kCopyBlock : u32Len;
            const Uint32 u32UpTo = u32BlockEnd - u32RunStart;
            if (u32UpTo <= u32Capacity - u32Lenbase) {
                std::memcpy(pu8Slot + u32Lenbase + u32RunCopied,
                            pu8Data + u32RunStart + u32RunCopied, u32UpTo - u32RunCopied);
                u32RunCopied = u32UpTo;
            }
        }
        // Walk the packets copied so far (at least the one at u32Pos), four
        // at a time while four remain.
        Uint32 u32Limit = u32RunStart + u32RunCopied;
        if (u32Limit < u32Pos + kPacketSize) u32Limit = u32Pos + kPacketSize;
        if (u32Limit > u32WholeEnd) u32Limit = u32WholeEnd;
        while (u32Limit - u32Pos >= 4 * kPacketSize && !markerInFour(pu8Data + u32Pos))
            u32Pos += 4 * kPacketSize;
        while (u32Pos < u32Limit && !markerAt(pu8Data + u32Pos)) u32Pos += kPacketSize;
        if (u32Pos >= u32Limit) continue;
#endif

        const Uint32 u32Run = u32Pos - u32RunStart;
        const Uint32 u32Code =
            endMarkerFrame(pu8Data, u32Pos, u32Run, u32RunCopied < u32Run ? u32RunCopied : u32Run,
                           u32Lenbase, u8FrameFinishFlag);
        if (u32Code != 0) u32Error = u32Code;
        u32Lenbase = 0;
        u32Pos += kPacketSize;
        u32RunStart = u32Pos;
        u32RunCopied = 0;
        pu8Slot = workSlot().pu8ImageData;
    }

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
        std::memcpy(slot.pu8ImageData + u32Acc, pu8Src, u32Room);
        slot.stImagePara.u32Size = u32Capacity;
        FillImagePara(&slot.stImagePara);
        commitFrame();
    }
    return USB_CAMERA_DATA_LEN_ERROR;
}
