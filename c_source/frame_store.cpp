// VxUsbCameraLib: the six-slot frame store.
//
// One producer (the decoders, inside capture()) fills the work slot at the
// write index and publishes it by advancing the write index; one consumer (the
// reading thread) hands out the slot at the read index and gives it back by
// advancing the read index. Each index has one writer, which publishes it with
// release ordering; the other side reads it with acquire ordering, so that the
// reader sees a committed slot's contents before it sees the slot counted, and
// the writer sees the reader's del() before it fills that slot again.
#include "VxUsbCameraLib.h"
#include "frame_clock.h"
#include "stream_engine.h"

namespace {

Uint32 nextSlot(Uint32 u32Index) {
    Uint32 u32Next = u32Index + 1;
    return u32Next > LENTIX_FRAME_SLOTS - 1 ? 0 : u32Next;
}

Uint32 framesBetween(Uint32 u32Read, Uint32 u32Write) {
    return u32Write >= u32Read ? u32Write - u32Read : u32Write + LENTIX_FRAME_SLOTS - u32Read;
}

}  // namespace

Uint32 VxUsbCameraLib::read(LentixOutData*& pstFrameData) {
    const Uint32 u32Read = m_u32ReadIndex.load(std::memory_order_relaxed);
    const Uint32 u32Write = m_u32WriteIndex.load(std::memory_order_acquire);
    if (u32Read == u32Write) {
        pstFrameData = nullptr;
        return USB_CAMERA_READ_EMPTY_ERROR;
    }
    pstFrameData = &m_pu8VideoDataFifo[u32Read];
    return USB_CAMERA_NO_ERROR;
}

Uint32 VxUsbCameraLib::peek(Uint32 u32Position, LentixOutData*& pstFrameData) {
    const Uint32 u32Read = m_u32ReadIndex.load(std::memory_order_relaxed);
    const Uint32 u32Write = m_u32WriteIndex.load(std::memory_order_acquire);
    if (u32Position >= framesBetween(u32Read, u32Write)) {
        pstFrameData = nullptr;
        return USB_CAMERA_READ_EMPTY_ERROR;
    }
    pstFrameData = &m_pu8VideoDataFifo[(u32Read + u32Position) % LENTIX_FRAME_SLOTS];
    return USB_CAMERA_NO_ERROR;
}

Uint32 VxUsbCameraLib::del() {
    const Uint32 u32Read = m_u32ReadIndex.load(std::memory_order_relaxed);
    const Uint32 u32Write = m_u32WriteIndex.load(std::memory_order_acquire);
    if (u32Read == u32Write) return USB_CAMERA_DEL_EMPTY_ERROR;
    m_u32ReadIndex.store(nextSlot(u32Read), std::memory_order_release);
    return USB_CAMERA_NO_ERROR;
}

Uint32 VxUsbCameraLib::flush() {
    m_u32ReadIndex.store(m_u32WriteIndex.load(std::memory_order_acquire),
                         std::memory_order_release);
    return USB_CAMERA_NO_ERROR;
}

Uint32 VxUsbCameraLib::available() {
    return framesBetween(m_u32ReadIndex.load(std::memory_order_relaxed),
                         m_u32WriteIndex.load(std::memory_order_acquire));
}

LentixOutData& VxUsbCameraLib::workSlot() {
    return m_pu8VideoDataFifo[m_u32WriteIndex.load(std::memory_order_relaxed)];
}

bool VxUsbCameraLib::storeFull() const {
    const Uint32 u32Write = m_u32WriteIndex.load(std::memory_order_relaxed);
    return nextSlot(u32Write) == m_u32ReadIndex.load(std::memory_order_acquire);
}

void VxUsbCameraLib::commitFrame() {
    // A full store keeps the frame in the work slot, where the next frame
    // overwrites it: the reader's oldest frame is never touched. The frame's
    // time goes beside its slot before the write index publishes both.
    const bool bFull = storeFull();
    const Uint32 u32Write = m_u32WriteIndex.load(std::memory_order_relaxed);
    if (m_pFrameClock != nullptr) m_pFrameClock->commit(u32Write, !bFull);
    if (bFull) {
        if (m_pStream != nullptr) m_pStream->noteOverwritten();
        return;
    }
    m_u32WriteIndex.store(nextSlot(u32Write), std::memory_order_release);
}

Uint32 VxUsbCameraLib::getFrameTime(const LentixOutData* pstFrameData, LentixFrameTime* pstTime) {
    if (pstTime == nullptr) return USB_CAMERA_READ_EMPTY_ERROR;
    *pstTime = LentixFrameTime{};
    pstTime->u32Source = LENTIX_TIME_NONE;
    if (m_pFrameClock == nullptr) return USB_CAMERA_READ_EMPTY_ERROR;
    const Uint32 u32Read = m_u32ReadIndex.load(std::memory_order_acquire);
    const Uint32 u32Write = m_u32WriteIndex.load(std::memory_order_acquire);
    Uint32 u32Slot = u32Read;
    if (pstFrameData != nullptr) {
        // Only a finished slot that has not been released is a held frame.
        u32Slot = LENTIX_FRAME_SLOTS;
        for (Uint32 i = 0; i < LENTIX_FRAME_SLOTS; ++i) {
            if (&m_pu8VideoDataFifo[i] == pstFrameData) u32Slot = i;
        }
        if (u32Slot == LENTIX_FRAME_SLOTS) return USB_CAMERA_READ_EMPTY_ERROR;
    }
    if (framesBetween(u32Read, u32Slot) >= framesBetween(u32Read, u32Write)) {
        return USB_CAMERA_READ_EMPTY_ERROR;
    }
    *pstTime = m_pFrameClock->slot(u32Slot);
    return USB_CAMERA_NO_ERROR;
}

Uint32 VxUsbCameraLib::getClockState(LentixClockState* pstState) {
    if (pstState == nullptr) return USB_CAMERA_READ_EMPTY_ERROR;
    *pstState = LentixClockState{};
    if (m_pFrameClock != nullptr) m_pFrameClock->clockState(pstState);
    return USB_CAMERA_NO_ERROR;
}

bool VxUsbCameraLib::frameBuffersReady() const {
    if (m_u32BufferSize == 0) return false;
    for (const LentixOutData& slot : m_pu8VideoDataFifo) {
        if (slot.pu8ImageData == nullptr) return false;
    }
    return true;
}
