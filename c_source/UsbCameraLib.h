/*
 * UsbCameraLib: the abstract camera interface. One implementation exists,
 * VxUsbCameraLib. The order of the operations below is part of the binary
 * interface (programs built against this header call through the vtable), so
 * new operations are only ever appended.
 *
 * Results are Uint32 error codes (0 for success) unless noted otherwise.
 */
#ifndef LENTIX_USB_CAMERA_LIB_H
#define LENTIX_USB_CAMERA_LIB_H

#include "common.h"
#include "lentix_controller/inc/lentix_config_parser.h"

class LENTIX_API UsbCameraLib {
public:
    virtual ~UsbCameraLib() {}

    /* 0 */ virtual Uint32 open(LentixCfg* pstUseCfg) = 0;  // first matching board
    /* 1 */ virtual Uint32 close() = 0;                      // always 0
    /* 2 */ virtual Uint32 capture() = 0;  // frames ended in the last transfer, a code, or 0
    /* 3 */ virtual Uint32 read(LentixOutData*& pstFrameData) = 0;  // oldest frame, not removed
    /* 4 */ virtual Uint32 del() = 0;                                // release the oldest frame
    /* 5 */ virtual Uint32 flush() = 0;                              // drop every finished frame
    /* 6 */ virtual Uint32 available() = 0;                          // number of frames held
    /* 7 */ virtual Uint32 writeSensorReg(Uint32 u32RegAddr, Uint32 u32Val) = 0;
    /* 8 */ virtual Uint32 readSensorReg(Uint32 u32RegAddr, Uint32* pu32Val) = 0;
    /* 9 */ virtual Uint32 getSensorCfg(LentixCfg* pstUseCfg) = 0;
    /* 10 */ virtual Uint32 scan(Uint32* pu32UsbIdxArray, Uint16 u16UseVID) = 0;  // device count
    /* 11 */ virtual Uint32 scan(LentixIndexinfo* pstUsbIdxArray) = 0;            // board count
    /* 12 */ virtual Uint32 open(LentixCfg* pstUseCfg, Uint32 u32UsbIndex) = 0;
    /* 13 */ virtual Uint32 beginCapture() = 0;
    /* 14 */ virtual Uint32 endCapture() = 0;
    /* 15 */ virtual Uint32 shot() = 0;
    /* 16 */ virtual Uint32 writeReg_8_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) = 0;
    /* 17 */ virtual Uint32 readReg_8_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32* pu32Val) = 0;
    /* 18 */ virtual Uint32 writeReg_8_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) = 0;
    /* 19 */ virtual Uint32 readReg_8_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32* pu32Val) = 0;
    /* 20 */ virtual Uint32 writeReg_16_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) = 0;
    /* 21 */ virtual Uint32 readReg_16_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32* pu32Val) = 0;
    /* 22 */ virtual Uint32 writeReg_16_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) = 0;
    /* 23 */ virtual Uint32 readReg_16_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32* pu32Val) = 0;
    /* 24 */ virtual Uint32 writeReg_16_32(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) = 0;
    /* 25 */ virtual Uint32 readReg_16_32(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32* pu32Val) = 0;
    /* 26 */ virtual Uint32 SendVRCommand(Uint8 u8Command, Uint8 u8Direction, Uint16 u16Value,
                                          Uint16 u16Index, Uint32 u32BufSize, Uint8* pu8Buf,
                                          Uint32* pu32DataNum) = 0;
    /* 27 */ virtual void enableForceRead() = 0;
    /* 28 */ virtual void disableForceRead() = 0;
    /* 29 */ virtual Uint32 readUserData(Uint16 u16Addr, Uint8 u8Len, Uint8* pu8Data) = 0;
    /* 30 */ virtual Uint32 writeUserData(Uint16 u16Addr, Uint8 u8Len, Uint8* pu8Data) = 0;
    /* 31 */ virtual Uint32 softTrigger() = 0;
    /* 32 */ virtual Uint32 isFrameReady() = 0;  // frame-ready value, or a code
    /* 33 */ virtual Uint32 getSingleFrame(LentixOutData*& pstFrameData, int time_out) = 0;
    /* 34 */ virtual Uint32 setMode(int mode) = 0;
    /* 35 */ virtual Uint32 getUsbType(Uint8* pu8DevUsbType, Uint8* pu8InfUsbType) = 0;
    /* 36 */ virtual Int32 registerCtrls(Control* controls, Uint32 controls_length) = 0;
    /* 37 */ virtual Int32 setCtrl(const char* func_name, Int64 val, void* userdata) = 0;
    /* 38 */ virtual Uint32 setCamCfg(LentixCfg* pstUseCfg) = 0;
};

#endif /* LENTIX_USB_CAMERA_LIB_H */
