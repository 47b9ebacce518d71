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
    // overwrites it: the reader's oldest frame is never touched.
    if (storeFull()) return;
    const Uint32 u32Write = m_u32WriteIndex.load(std::memory_order_relaxed);
    m_u32WriteIndex.store(nextSlot(u32Write), std::memory_order_release);
}

bool VxUsbCameraLib::frameBuffersReady() const {
    if (m_u32BufferSize == 0) return false;
    for (const LentixOutData& slot : m_pu8VideoDataFifo) {
        if (slot.pu8ImageData == nullptr) return false;
    }
    return true;
}
