// The flat C interface: a LentixHandle is a VxUsbCameraLib used through
// UsbCameraLib. The two opens create the object and hand out its handle
// before the board is tried; Lentix_close closes and destroys it; the
// listings run on a temporary object. Every other function forwards to one
// camera operation and returns its result unchanged.
#include "LentixLib.h"

#include <new>

#include "VxUsbCameraLib.h"
#include "lentix_frame_peek.h"

namespace {

/* The handle holds the address of the VxUsbCameraLib object itself. */
UsbCameraLib* camera(LentixHandle useHandle) {
    // The cast goes back to the exact type the opens stored in the handle, and only then does the
    // pointer convert to its base UsbCameraLib, so the compiler can apply any offset between the
    // two. The handle must come from one of the opens and must not be null, since the callers use
    // the result unchecked.
    return static_cast<VxUsbCameraLib*>(useHandle);
}

/* A new camera object, or null when it cannot be allocated. */
VxUsbCameraLib* newCamera() {
    // The nothrow form turns a failed allocation into null, which every caller tests before using
    // the object.
    return new (std::nothrow) VxUsbCameraLib();
}

}  // namespace

extern "C" {

Uint32 Lentix_scan(LentixIndexinfo* pstUsbIdxArray) {
    VxUsbCameraLib* cam = newCamera();
    if (cam == nullptr) return USB_CAMERA_USB_CREATE_ERROR;
    // The result is kept in a local so that the temporary camera can be deleted before returning.
    const Uint32 result = cam->scan(pstUsbIdxArray);
    delete cam;
    return result;
}

Uint32 Lentix_autoopen(LentixHandle& useHandle, LentixCfg* useCfg) {
    VxUsbCameraLib* cam = newCamera();
    // Set before the null test, so a failed allocation leaves the caller with a null handle, which
    // Lentix_close accepts. When open() itself fails, the handle still owns a live object, and the
    // caller has to pass it to Lentix_close or the object leaks.
    useHandle = cam;
    if (cam == nullptr) return USB_CAMERA_USB_CREATE_ERROR;
    return cam->open(useCfg);
}

Uint32 Lentix_open(LentixHandle& useHandle, LentixCfg* useCfg, Uint32 usbIdx) {
    VxUsbCameraLib* cam = newCamera();
    // Whatever the handle held before is overwritten, not closed. A caller that reuses a handle
    // variable must close the old camera first.
    useHandle = cam;
    if (cam == nullptr) return USB_CAMERA_USB_CREATE_ERROR;
    return cam->open(useCfg, usbIdx);
}

// The handle comes by value, so the caller's copy keeps the old address afterwards; using it or
// closing it again would touch a deleted object.
Uint32 Lentix_close(LentixHandle useHandle) {
    if (useHandle == nullptr) return USB_CAMERA_NO_ERROR;
    UsbCameraLib* cam = camera(useHandle);
    cam->close();
    // Deleted through the base pointer, which relies on UsbCameraLib having a virtual destructor
    // so that the derived part is destroyed too.
    delete cam;
    return USB_CAMERA_NO_ERROR;
}

Uint32 Lentix_setCamCfg(LentixHandle useHandle, LentixCfg* pstUseCfg) {
    return camera(useHandle)->setCamCfg(pstUseCfg);
}

Uint32 Lentix_getSensorCfg(LentixHandle useHandle, LentixCfg* useCfg) {
    return camera(useHandle)->getSensorCfg(useCfg);
}

Uint32 Lentix_getUsbType(LentixHandle useHandle, Uint8* pu8DevUsbType, Uint8* pu8InfUsbType) {
    return camera(useHandle)->getUsbType(pu8DevUsbType, pu8InfUsbType);
}

Uint32 Lentix_beginCaptureImage(LentixHandle useHandle) {
    return camera(useHandle)->beginCapture();
}

Uint32 Lentix_endCaptureImage(LentixHandle useHandle) {
    return camera(useHandle)->endCapture();
}

// Meant to be called again and again between begin and end: the streaming benchmark loops on
// capture() in one thread while another reads frames, counts results above 0xFF as errors, and
// joins the capture thread before it ends the capture.
Uint32 Lentix_captureImage(LentixHandle useHandle) {
    return camera(useHandle)->capture();
}

// The pointer is taken by reference, so read() can set the caller's own variable. A reader that
// gets 0 uses the frame and then releases it with del().
Uint32 Lentix_readImage(LentixHandle useHandle, LentixOutData*& pstFrameData) {
    return camera(useHandle)->read(pstFrameData);
}

Uint32 Lentix_peekImage(LentixHandle useHandle, Uint32 u32Position, LentixOutData** ppstFrameData) {
    // Goes to VxUsbCameraLib directly instead of through camera(). ppstFrameData is dereferenced
    // here, so it must point to a valid pointer variable.
    return static_cast<VxUsbCameraLib*>(useHandle)->peek(u32Position, *ppstFrameData);
}

Uint32 Lentix_del(LentixHandle useHandle) {
    return camera(useHandle)->del();
}

Uint32 Lentix_flush(LentixHandle useHandle) {
    return camera(useHandle)->flush();
}

Uint32 Lentix_availableImage(LentixHandle useHandle) {
    return camera(useHandle)->available();
}

Uint32 Lentix_writeSensorReg(LentixHandle useHandle, Uint32 regAddr, Uint32 val) {
    return camera(useHandle)->writeSensorReg(regAddr, val);
}

Uint32 Lentix_readSensorReg(LentixHandle useHandle, Uint32 regAddr, Uint32* pval) {
    return camera(useHandle)->readSensorReg(regAddr, pval);
}

// Address and value are Uint32 in all the register calls, whatever widths the name gives, and are
// passed on unmasked.
Uint32 Lentix_writeReg_8_8(LentixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val) {
    return camera(useHandle)->writeReg_8_8(shipAddr, regAddr, val);
}

Uint32 Lentix_readReg_8_8(LentixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32* pval) {
    return camera(useHandle)->readReg_8_8(shipAddr, regAddr, pval);
}

Uint32 Lentix_writeReg_8_16(LentixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val) {
    return camera(useHandle)->writeReg_8_16(shipAddr, regAddr, val);
}

Uint32 Lentix_readReg_8_16(LentixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32* pval) {
    return camera(useHandle)->readReg_8_16(shipAddr, regAddr, pval);
}

Uint32 Lentix_writeReg_16_8(LentixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val) {
    return camera(useHandle)->writeReg_16_8(shipAddr, regAddr, val);
}

Uint32 Lentix_readReg_16_8(LentixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32* pval) {
    return camera(useHandle)->readReg_16_8(shipAddr, regAddr, pval);
}

Uint32 Lentix_writeReg_16_16(LentixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val) {
    return camera(useHandle)->writeReg_16_16(shipAddr, regAddr, val);
}

Uint32 Lentix_readReg_16_16(LentixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32* pval) {
    return camera(useHandle)->readReg_16_16(shipAddr, regAddr, pval);
}

Uint32 Lentix_writeReg_16_32(LentixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val) {
    return camera(useHandle)->writeReg_16_32(shipAddr, regAddr, val);
}

Uint32 Lentix_readReg_16_32(LentixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32* pval) {
    return camera(useHandle)->readReg_16_32(shipAddr, regAddr, pval);
}

void Lentix_enableForceRead(LentixHandle useHandle) {
    camera(useHandle)->enableForceRead();
}

void Lentix_disableForceRead(LentixHandle useHandle) {
    camera(useHandle)->disableForceRead();
}

Uint32 Lentix_setboardConfig(LentixHandle useHandle, Uint8 u8Command, Uint16 u16Value,
                             Uint16 u16Index, Uint32 u32BufSize, Uint8* pu8Buf) {
    Uint32 count = 0;
    // Direction 0x00 is host to device in USB request types. The transferred count stays in the
    // local; a caller that needs it uses Lentix_VRCMD.
    return camera(useHandle)->SendVRCommand(u8Command, 0x00, u16Value, u16Index, u32BufSize, pu8Buf,
                                            &count);
}

Uint32 Lentix_getboardConfig(LentixHandle useHandle, Uint8 u8Command, Uint16 u16Value,
                             Uint16 u16Index, Uint32 u32BufSize, Uint8* pu8Buf) {
    Uint32 count = 0;
    // Direction 0x80 sets the top bit, device to host, so pu8Buf is filled here and needs room for
    // u32BufSize bytes.
    return camera(useHandle)->SendVRCommand(u8Command, 0x80, u16Value, u16Index, u32BufSize, pu8Buf,
                                            &count);
}

// The Uint8 length limits one call to 255 bytes; 600 bytes take at least three calls.
Uint32 Lentix_readUserData(LentixHandle useHandle, Uint16 u16Addr, Uint8 u8Len, Uint8* pu8Data) {
    return camera(useHandle)->readUserData(u16Addr, u8Len, pu8Data);
}

Uint32 Lentix_writeUserData(LentixHandle useHandle, Uint16 u16Addr, Uint8 u8Len, Uint8* pu8Data) {
    return camera(useHandle)->writeUserData(u16Addr, u8Len, pu8Data);
}

Uint32 Lentix_getSingleFrame(LentixHandle useHandle, LentixOutData*& pstFrameData, int time_out) {
    return camera(useHandle)->getSingleFrame(pstFrameData, time_out);
}

Uint32 Lentix_softTrigger(LentixHandle useHandle) {
    return camera(useHandle)->softTrigger();
}

Uint32 Lentix_setMode(LentixHandle useHandle, int mode) {
    return camera(useHandle)->setMode(mode);
}

Uint32 Lentix_isFrameReady(LentixHandle useHandle) {
    return camera(useHandle)->isFrameReady();
}

Int32 Lentix_registerCtrls(LentixHandle useHandle, Control* controls, Uint32 controls_length) {
    return camera(useHandle)->registerCtrls(controls, controls_length);
}

Int32 Lentix_setCtrl(LentixHandle useHandle, const char* func_name, Int64 val) {
    // The handle travels with the set, so the control's script reaches the
    // board of this handle.
    return camera(useHandle)->setCtrl(func_name, val, useHandle);
}

}  // extern "C"

// Defined after the extern "C" block, so this function and those below have C linkage only if an
// earlier declaration gives it to them.
Uint32 Lentix_shot(LentixHandle useHandle) {
    return camera(useHandle)->shot();
}

Uint32 Lentix_VRCMD(LentixHandle useHandle, Uint8 u8Command, Uint8 u8Direction, Uint16 u16Vvalue,
                    Uint16 u16Index, Uint32 u32BufSize, Uint8* pu8Buf, Uint32* pu32DataNum) {
    return camera(useHandle)->SendVRCommand(u8Command, u8Direction, u16Vvalue, u16Index, u32BufSize,
                                            pu8Buf, pu32DataNum);
}

Uint32 Lentix_scan_old(Uint32* pUsbIdxArray, Uint16 useVID) {
    VxUsbCameraLib* cam = newCamera();
    if (cam == nullptr) return USB_CAMERA_USB_CREATE_ERROR;
    // The two-argument overload of scan(), chosen by the Uint32 array and the vendor ID.
    const Uint32 result = cam->scan(pUsbIdxArray, useVID);
    delete cam;
    return result;
}
