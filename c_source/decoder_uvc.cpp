// VxUsbCameraLib: the header-framed stream decoder (USB 3 boards other than
// product 0x03F2).
//
// A transfer holds chunks of at most 16384 bytes, each a 16-byte header (its
// first byte the header length 12, its second the flags: bit 0 frame id, bit 1
// end of frame) and a payload. A change of the frame-id bit starts a frame; the
// end-of-frame bit ends it. Each chunk's payload is copied once, straight from
// the transfer buffer into the work slot; a payload that would pass the slot's
// capacity is dropped (the frame goes on, and the end-of-frame length check or
// force read decides its fate).
#include <cstdio>
#include <cstring>

#include "VxUsbCameraLib.h"
#include "byte_pairs.h"
#include "stream_engine.h"
#include "frame_clock.h"

namespace {

constexpr Uint32 kChunkSize = 16384;
constexpr Uint32 kHeaderSize = 16;
constexpr Uint8 kHeaderLength = 12;
constexpr Uint8 kFrameIdBit = 0x01;
constexpr Uint8 kEndOfFrameBit = 0x02;
constexpr Uint32 kJpegStartWindow = 256; /* payload bytes searched for FF D8 */
constexpr Uint32 kJpegEndWindow = 1024;  /* positions searched for FF D9 */
constexpr Int64 kNsPerTick = 100;        /* u64Time counts 100 ns ticks */

void countFrameEnd(Uint8& u8FrameFinishFlag) {
    if (u8FrameFinishFlag < 0xFF) ++u8FrameFinishFlag;
}

/* Offset of FF D8 within the first payload bytes of a chunk, or -1. */
Int32 findJpegStart(const Uint8* pu8Chunk, Uint32 u32ChunkLen) {
    // Starts at 16 .. 271, each with its second byte inside the chunk.
    if (u32ChunkLen < kHeaderSize + 2) return -1;
    Uint32 u32Starts = u32ChunkLen - 1 - kHeaderSize;
    if (u32Starts > kJpegStartWindow) u32Starts = kJpegStartWindow;
    const Int64 s64At = lentix::firstBytePair(pu8Chunk + kHeaderSize, u32Starts, 0xFF, 0xD8);
    return s64At < 0 ? -1 : static_cast<Int32>(s64At) + static_cast<Int32>(kHeaderSize);
}

/* Highest i with FF D9 at i, i + 1 among the last 1024 positions of a frame of
 * u32Len bytes (u32Len at least 1026), or -1. */
Int64 findJpegEnd(const Uint8* pu8Frame, Uint32 u32Len) {
    const Uint32 u32From = u32Len - kJpegEndWindow - 1;
    const Int64 s64At = lentix::lastBytePair(pu8Frame + u32From, kJpegEndWindow, 0xFF, 0xD9);
    return s64At < 0 ? -1 : u32From + s64At;
}

}  // namespace

Uint32 VxUsbCameraLib::DecodeFrameUseUVC(Uint8* pu8Data, Int32 s32DataLen, Uint32& u32Lenbase,
                                         Uint8& u8FrameFinishFlag) {
    u8FrameFinishFlag = 0;
    if (!frameBuffersReady()) return USB_CAMERA_USB_TASK_ERROR;
    if (pu8Data == nullptr || s32DataLen <= static_cast<Int32>(kHeaderSize) ||
        pu8Data[0] != kHeaderLength) {
        return 0;
    }
    const Uint32 u32Capacity = m_u32BufferSize;
    if (u32Lenbase > u32Capacity) u32Lenbase = 0;
    const bool bJpeg = m_emImageFmtMode == FORMAT_MODE_JPG;
    const bool bForce = m_u32ForceReadFlag.load(std::memory_order_relaxed) == 1;
    bool bHasExpected = false;
    const Uint32 u32Expected = expectedFrameLength(bHasExpected);

    // Bytes of the frame in progress that passed the slot, for the stream's
    // account of the frame's whole length; told once, at the frame's end.
    auto takeOverflow = [this]() -> Uint64 {
        return m_pStream != nullptr ? m_pStream->takeOverflow() : 0;
    };

    const Uint32 u32Len = static_cast<Uint32>(s32DataLen);
    Uint32 u32Error = 0;
    Uint32 u32JpegStart = 0;
    Uint32 u32Pos = 0;
    LentixOutData* pstSlot = &workSlot(); /* moves on at each commit */
    for (;;) {
        const Uint32 u32Rest = u32Len - u32Pos;
        const Uint32 u32ChunkLen = u32Rest < kChunkSize ? u32Rest : kChunkSize;
        const Uint8* pu8Chunk = pu8Data + u32Pos;
        const Uint8 u8Flags = pu8Chunk[1];

        if ((u8Flags & kFrameIdBit) != m_u8FramePolar) {
            m_u8FramePolar = u8Flags & kFrameIdBit;
            // A frame without a JPEG picture was counted as such already.
            const bool bCounted = m_bJpegStartMissing;
            m_bJpegStartMissing = false;
            if (u32Lenbase != 0) {
                // The previous frame never got its end-of-frame bit.
                if (bForce) {
                    pstSlot->stImagePara.u32Size = u32Lenbase;
                    FillImagePara(&pstSlot->stImagePara);
                    countFrameEnd(u8FrameFinishFlag);
                    commitFrame();
                    pstSlot = &workSlot();
                }
                const Uint64 u64Dropped = takeOverflow();
                if (!bCounted) noteWrongLength(u32Lenbase + u64Dropped);
                u32Lenbase = 0;
                u32Error = USB_CAMERA_DATA_LEN_ERROR;
            }
            takeOverflow();
            // One reading of the clocks times the frame both ways: u64Time
            // is the same CLOCK_REALTIME reading in 100 ns units.
            pstSlot->u64Time =
                m_pFrameClock != nullptr
                    ? static_cast<Uint64>(m_pFrameClock->noteFrameBegin() / kNsPerTick)
                    : static_cast<Uint64>(gettimestamp());
            if (bJpeg) {
                const Int32 s32Start = findJpegStart(pu8Chunk, u32ChunkLen);
                if (s32Start < 0) {
                    // Told once: the frame's later chunks hold no picture either.
                    if (m_pStream != nullptr) m_pStream->noteNoPicture(0);
                    m_bJpegStartMissing = true;
                    return USB_CAMERA_DATA_LACK_ERROR;
                }
                u32JpegStart = static_cast<Uint32>(s32Start) - kHeaderSize;
            }
        }

        const Uint32 u32Payload = u32ChunkLen - kHeaderSize;
        Uint8* pu8Slot = pstSlot->pu8ImageData;
        if (u32Payload > u32Capacity - u32Lenbase) {
            if (m_pStream != nullptr) m_pStream->noteOverflow(u32Payload);
            u32Error = USB_CAMERA_DATA_LEN_ERROR;
        } else if (bJpeg && u32Lenbase == 0) {
            const Uint32 u32Count = u32Payload - u32JpegStart;
            std::memcpy(pu8Slot, pu8Chunk + kHeaderSize + u32JpegStart, u32Count);
            u32Lenbase = u32Count;
        } else {
            std::memcpy(pu8Slot + u32Lenbase, pu8Chunk + kHeaderSize, u32Payload);
            u32Lenbase += u32Payload;
        }
        // The start offset belongs to the frame's first chunk only.
        u32JpegStart = 0;

        if (u8Flags & kEndOfFrameBit) {
            bool bDeliver = false;
            if (bJpeg) {
                if (u32Lenbase >= kJpegEndWindow + 2) {
                    const Int64 s64End = findJpegEnd(pu8Slot, u32Lenbase);
                    if (s64End < 0) {
                        if (m_pStream != nullptr && !m_bJpegStartMissing)
                            m_pStream->noteNoPicture(u32Lenbase);
                        m_bJpegStartMissing = false;
                        return USB_CAMERA_DATA_LACK_ERROR;
                    }
                    u32Lenbase = static_cast<Uint32>(s64End) + 2;
                }
                bDeliver = true;
            } else {
                bDeliver = bHasExpected && u32Lenbase == u32Expected;
            }
            if (bDeliver || bForce) {
                countFrameEnd(u8FrameFinishFlag);
                FillImagePara(&pstSlot->stImagePara);
                pstSlot->stImagePara.u32Size = u32Lenbase;
                commitFrame();
                pstSlot = &workSlot();
                if (!bDeliver) noteWrongLength(u32Lenbase + takeOverflow());
            } else {
                reportWrongLength(u32Lenbase, u32Lenbase + takeOverflow());
            }
            if (!bDeliver) u32Error = USB_CAMERA_DATA_LEN_ERROR;
            u32Lenbase = 0;
        }

        // A transfer shorter than one full chunk holds only that chunk.
        if (u32Len < kChunkSize || u32Rest <= kChunkSize + kHeaderSize) break;
        u32Pos += kChunkSize;
        if (pu8Data[u32Pos] != kHeaderLength) break;
    }
    return u32Error > 0xFF ? u32Error : u8FrameFinishFlag;
}
