// The C functions of lentix_frame_time.h: frame times on the host clocks and
// the state of the clock fit, over the camera handle of LentixLib.h.
#include "lentix_frame_time.h"

#include "VxUsbCameraLib.h"

extern "C" {

Uint32 Lentix_getFrameTime(LentixHandle useHandle, const LentixOutData* pstFrameData,
                           LentixFrameTime* pstTime) {
    if (useHandle == nullptr) {
        if (pstTime != nullptr) *pstTime = LentixFrameTime{};
        return USB_CAMERA_READ_EMPTY_ERROR;
    }
    return static_cast<VxUsbCameraLib*>(useHandle)->getFrameTime(pstFrameData, pstTime);
}

Uint32 Lentix_getClockState(LentixHandle useHandle, LentixClockState* pstState) {
    if (useHandle == nullptr) {
        if (pstState != nullptr) *pstState = LentixClockState{};
        return USB_CAMERA_READ_EMPTY_ERROR;
    }
    return static_cast<VxUsbCameraLib*>(useHandle)->getClockState(pstState);
}

}  // extern "C"
