// VxUsbCameraLib: the control-script side of the camera.
//
// The camera owns one controller of the control-script bridge, created as the
// last step of construction and released at destruction. The callbacks below
// are what the scripts' readReg, writeReg, SendVR and GetVR reach; the bridge
// hands them the user data of the set that runs the script, which the C
// interface makes the camera handle itself.
#include <cstdio>

#include "VxUsbCameraLib.h"
#include "lentix_controller/src/lentix_controller.h"

namespace {

// The camera behind a set's user data: the C interface's handle, which is
// the camera object itself. A set made without user data reaches no camera;
// the board functions then report USB_CAMERA_USB_CREATE_ERROR.
VxUsbCameraLib* cameraOf(void* userdata) {
    return static_cast<VxUsbCameraLib*>(userdata);
}

int vendorRequest(Uint8 u8Direction, Uint8 u8Command, Uint16 u16Value, Uint16 u16Index,
                  Uint32 u32BufSize, Uint8* pu8Buf, void* userdata) {
    VxUsbCameraLib* camera = cameraOf(userdata);
    if (!camera) return USB_CAMERA_USB_CREATE_ERROR;
    Uint32 count = 0;
    return static_cast<int>(camera->SendVRCommand(u8Command, u8Direction, u16Value, u16Index,
                                                  u32BufSize, pu8Buf, &count));
}

}  // namespace

Uint32 VxUsbCameraLib::InitController() {
    init_controller(&m_controllerHandle, readRegStub, writeRegStub, getVRStub, sendVRStub,
                    printError);
    return 0;
}

Int32 VxUsbCameraLib::registerCtrls(Control* controls, Uint32 controls_length) {
    return register_ctrls(m_controllerHandle, controls, controls_length);
}

Int32 VxUsbCameraLib::setCtrl(const char* func_name, Int64 val, void* userdata) {
    return set_ctrl(m_controllerHandle, func_name, val, userdata);
}

int VxUsbCameraLib::writeRegStub(Uint32 reg, Uint32 val, void* userdata) {
    VxUsbCameraLib* camera = cameraOf(userdata);
    if (!camera) return USB_CAMERA_USB_CREATE_ERROR;
    return static_cast<int>(camera->writeSensorReg(reg, val));
}

int VxUsbCameraLib::readRegStub(Uint32 reg, Uint32* val, void* userdata) {
    VxUsbCameraLib* camera = cameraOf(userdata);
    if (!camera) return USB_CAMERA_USB_CREATE_ERROR;
    return static_cast<int>(camera->readSensorReg(reg, val));
}

int VxUsbCameraLib::sendVRStub(Uint8 u8Command, Uint16 u16Value, Uint16 u16Index, Uint32 u32BufSize,
                               Uint8* pu8Buf, void* userdata) {
    return vendorRequest(0x00, u8Command, u16Value, u16Index, u32BufSize, pu8Buf, userdata);
}

int VxUsbCameraLib::getVRStub(Uint8 u8Command, Uint16 u16Value, Uint16 u16Index, Uint32 u32BufSize,
                              Uint8* pu8Buf, void* userdata) {
    return vendorRequest(0x80, u8Command, u16Value, u16Index, u32BufSize, pu8Buf, userdata);
}

void VxUsbCameraLib::printError(const char* msg) {
    std::printf("%s\n", msg);
}
