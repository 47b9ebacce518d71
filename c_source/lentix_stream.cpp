// The C functions of lentix_stream.h, over the camera handle of LentixLib.h.
#include "lentix_stream.h"

#include "VxUsbCameraLib.h"
#include "stream_engine.h"

namespace {

// Returns null for a null handle; the callers below test the result before using it, and each
// picks its own answer for that case.
StreamEngine* engine(LentixHandle useHandle) {
    if (useHandle == nullptr) return nullptr;
    return static_cast<VxUsbCameraLib*>(useHandle)->streamEngine();
}

}  // namespace

extern "C" {

Uint32 Lentix_streamStart(LentixHandle useHandle, const LentixStreamOptions* pstOptions) {
    StreamEngine* e = engine(useHandle);
    return e != nullptr ? e->start(pstOptions) : USB_CAMERA_USB_TASK_ERROR;
}

Uint32 Lentix_streamWait(LentixHandle useHandle, Int32 s32TimeoutMs, LentixStreamFrame* pstFrame) {
    StreamEngine* e = engine(useHandle);
    if (e == nullptr) {
        // Zeroed so that a caller that ignores the result finds a null pstFrame, not the frame of
        // an earlier wait.
        if (pstFrame != nullptr) *pstFrame = LentixStreamFrame{};
        return LENTIX_WAIT_INVALID;
    }
    return e->wait(s32TimeoutMs, pstFrame);
}

Uint32 Lentix_streamRelease(LentixHandle useHandle, Uint64 u64Ticket) {
    StreamEngine* e = engine(useHandle);
    // Without an engine no ticket can be held, so the answer is the one for an unknown ticket.
    return e != nullptr ? e->release(u64Ticket) : USB_CAMERA_DEL_EMPTY_ERROR;
}

Uint32 Lentix_streamInterrupt(LentixHandle useHandle, Uint32 u32On) {
    StreamEngine* e = engine(useHandle);
    if (e == nullptr) return USB_CAMERA_USB_TASK_ERROR;
    e->interrupt(u32On != 0);
    return USB_CAMERA_NO_ERROR;
}

Uint32 Lentix_streamStop(LentixHandle useHandle) {
    StreamEngine* e = engine(useHandle);
    // A null handle still gives USB_CAMERA_NO_ERROR, so cleanup code can call this
    // unconditionally.
    if (e != nullptr) e->stop();
    return USB_CAMERA_NO_ERROR;
}

Uint32 Lentix_streamStats(LentixHandle useHandle, LentixStreamStats* pstStats) {
    StreamEngine* e = engine(useHandle);
    // Tested before the engine, because both paths below write through pstStats; with handle and
    // record both null, this code wins.
    if (pstStats == nullptr) return USB_CAMERA_READ_EMPTY_ERROR;
    if (e == nullptr) {
        *pstStats = LentixStreamStats{};
        return USB_CAMERA_USB_TASK_ERROR;
    }
    e->stats(pstStats);
    return USB_CAMERA_NO_ERROR;
}

Uint32 Lentix_streamReason(LentixHandle useHandle, char* pszText, Uint32 u32Size) {
    StreamEngine* e = engine(useHandle);
    if (e == nullptr) {
        // With u32Size 0 there is no room even for the terminator, so nothing is written.
        if (pszText != nullptr && u32Size != 0) pszText[0] = '\0';
        return 0;
    }
    return e->reason(pszText, u32Size);
}

Uint32 Lentix_setLengthReports(LentixHandle useHandle, Uint32 u32On) {
    StreamEngine* e = engine(useHandle);
    if (e == nullptr) return USB_CAMERA_USB_TASK_ERROR;
    // Any non-zero u32On turns the reports on, not just 1.
    e->setLengthReports(u32On != 0);
    return USB_CAMERA_NO_ERROR;
}

}  // extern "C"
