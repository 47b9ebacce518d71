/*
 * The flat C interface of the camera library.
 *
 * A LentixHandle addresses one camera object. Lentix_open and Lentix_autoopen
 * create it (and hand it out even when the open fails); Lentix_close closes
 * and destroys it. Every other function forwards to one camera operation and
 * returns that operation's result unchanged: 0 for success, otherwise one of
 * the error codes of common.h, or a count, flag or board status byte where
 * noted.
 *
 * C callers: the reference parameters of the C++ declarations (the handle of
 * the two opens, the frame pointer of Lentix_readImage and
 * Lentix_getSingleFrame) are the address of the caller's variable.
 *
 * Lentix_shot, Lentix_VRCMD and Lentix_scan_old are C++ functions (their
 * symbols are type-encoded) and are declared for C++ callers only.
 */
#ifndef LENTIX_LIB_H
#define LENTIX_LIB_H

#include "common.h"
#include "lentix_controller/inc/lentix_config_parser.h"

typedef void* LentixHandle;

#ifdef __cplusplus
#define LENTIX_REF(type) type&
extern "C" {
#else
#define LENTIX_REF(type) type*
#endif

/* Board listing: the number of boards found, each with its index and serial
 * number; USB_CAMERA_USB_CREATE_ERROR when a device descriptor cannot be read.
 * A null array only counts. The array needs one entry per board attached. */
LENTIX_API Uint32 Lentix_scan(LentixIndexinfo* pstUsbIdxArray);

/* Opens the first matching board / the matching board at usbIdx. The handle
 * is stored before the board is tried; release it with Lentix_close whatever
 * the result. */
LENTIX_API Uint32 Lentix_autoopen(LENTIX_REF(LentixHandle) useHandle, LentixCfg* useCfg);
LENTIX_API Uint32 Lentix_open(LENTIX_REF(LentixHandle) useHandle, LentixCfg* useCfg, Uint32 usbIdx);
/* Closes the board and destroys the camera object; always 0. */
LENTIX_API Uint32 Lentix_close(LentixHandle useHandle);
LENTIX_API Uint32 Lentix_setCamCfg(LentixHandle useHandle, LentixCfg* pstUseCfg);
LENTIX_API Uint32 Lentix_getSensorCfg(LentixHandle useHandle, LentixCfg* useCfg);
LENTIX_API Uint32 Lentix_getUsbType(LentixHandle useHandle, Uint8* pu8DevUsbType, Uint8* pu8InfUsbType);

/* Streaming: begin, call Lentix_captureImage in a loop in one thread, read and
 * release frames in another, end. */
LENTIX_API Uint32 Lentix_beginCaptureImage(LentixHandle useHandle);
LENTIX_API Uint32 Lentix_endCaptureImage(LentixHandle useHandle);
LENTIX_API Uint32 Lentix_captureImage(LentixHandle useHandle);
/* The oldest frame, as a pointer into the frame store; it stays there until
 * Lentix_del or Lentix_flush. */
LENTIX_API Uint32 Lentix_readImage(LentixHandle useHandle, LENTIX_REF(LentixOutData*) pstFrameData);
LENTIX_API Uint32 Lentix_del(LentixHandle useHandle);
LENTIX_API Uint32 Lentix_flush(LentixHandle useHandle);
/* The number of frames held (a count, never an error code). */
LENTIX_API Uint32 Lentix_availableImage(LentixHandle useHandle);

/* Registers: the sensor at the configured address and width, or any I2C
 * device in an explicit width. */
LENTIX_API Uint32 Lentix_writeSensorReg(LentixHandle useHandle, Uint32 regAddr, Uint32 val);
LENTIX_API Uint32 Lentix_readSensorReg(LentixHandle useHandle, Uint32 regAddr, Uint32* pval);
LENTIX_API Uint32 Lentix_writeReg_8_8(LentixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val);
LENTIX_API Uint32 Lentix_readReg_8_8(LentixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32* pval);
LENTIX_API Uint32 Lentix_writeReg_8_16(LentixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val);
LENTIX_API Uint32 Lentix_readReg_8_16(LentixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32* pval);
LENTIX_API Uint32 Lentix_writeReg_16_8(LentixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val);
LENTIX_API Uint32 Lentix_readReg_16_8(LentixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32* pval);
LENTIX_API Uint32 Lentix_writeReg_16_16(LentixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val);
LENTIX_API Uint32 Lentix_readReg_16_16(LentixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32* pval);
LENTIX_API Uint32 Lentix_writeReg_16_32(LentixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val);
LENTIX_API Uint32 Lentix_readReg_16_32(LentixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32* pval);

LENTIX_API void Lentix_enableForceRead(LentixHandle useHandle);
LENTIX_API void Lentix_disableForceRead(LentixHandle useHandle);

/* Board configuration: one vendor request, host to board / board to host. */
LENTIX_API Uint32 Lentix_setboardConfig(LentixHandle useHandle, Uint8 u8Command, Uint16 u16Value,
                                        Uint16 u16Index, Uint32 u32BufSize, Uint8* pu8Buf);
LENTIX_API Uint32 Lentix_getboardConfig(LentixHandle useHandle, Uint8 u8Command, Uint16 u16Value,
                                        Uint16 u16Index, Uint32 u32BufSize, Uint8* pu8Buf);

/* User data: at most 32 bytes, ending within the first 1024. */
LENTIX_API Uint32 Lentix_readUserData(LentixHandle useHandle, Uint16 u16Addr, Uint8 u8Len, Uint8* pu8Data);
LENTIX_API Uint32 Lentix_writeUserData(LentixHandle useHandle, Uint16 u16Addr, Uint8 u8Len, Uint8* pu8Data);

/* Trigger and single-frame modes. */
LENTIX_API Uint32 Lentix_getSingleFrame(LentixHandle useHandle, LENTIX_REF(LentixOutData*) pstFrameData,
                                        int time_out);
LENTIX_API Uint32 Lentix_softTrigger(LentixHandle useHandle);
LENTIX_API Uint32 Lentix_setMode(LentixHandle useHandle, int mode);
LENTIX_API Uint32 Lentix_isFrameReady(LentixHandle useHandle);

/* Controls written in Lua. The array is referenced, not copied. */
LENTIX_API Int32 Lentix_registerCtrls(LentixHandle useHandle, Control* controls, Uint32 controls_length);
LENTIX_API Int32 Lentix_setCtrl(LentixHandle useHandle, const char* func_name, Int64 val);

#ifdef __cplusplus
} /* extern "C" */

/* One capture call around a begun capture. */
LENTIX_API Uint32 Lentix_shot(LentixHandle useHandle);
/* A raw vendor request; *pu32DataNum receives u32BufSize. */
LENTIX_API Uint32 Lentix_VRCMD(LentixHandle useHandle, Uint8 u8Command, Uint8 u8Direction,
                               Uint16 u16Vvalue, Uint16 u16Index, Uint32 u32BufSize, Uint8* pu8Buf,
                               Uint32* pu32DataNum);
/* Vendor listing: the number of devices of vendor useVID; entry i receives
 * the position (from 1) of the i-th such device in the system's list. */
LENTIX_API Uint32 Lentix_scan_old(Uint32* pUsbIdxArray, Uint16 useVID);
#endif

#undef LENTIX_REF

#endif /* LENTIX_LIB_H */
