/*
 * What the library learnt of a board when it opened it.
 *
 * Open reads the firmware version, probes for the CPLD and reads its version
 * and date, and looks at the USB link; Lentix_getBoardFacts hands those
 * facts out, so that nobody writes the CPLD's scratch register again to learn
 * them. Nothing is written to the board: whether it takes triggers is read
 * from the CPLD's version and date registers, as trigger mode reads it.
 *
 * An addition beside the C interface of LentixLib.h.
 */
#ifndef LENTIX_BOARD_FACTS_H
#define LENTIX_BOARD_FACTS_H

#include "LentixLib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    Uint32 u32FirmwareVersion; /* high byte major, low byte minor; 0: the board did not say */
    Uint32 u32HasCpld;         /* 1 when the CPLD answered the probe */
    Uint32 u32CpldVersion;     /* its version register; 0 without a CPLD */
    Uint32 u32CpldYear;        /* its date (year as 2021), zeros when it carries none */
    Uint32 u32CpldMonth;
    Uint32 u32CpldDay;
    Uint32 u32TriggerSupported; /* 1: trigger mode, soft and external triggers work */
    Uint32 u32DeviceUsbType;    /* LENTIX_USB_TYPE_* of the board */
    Uint32 u32LinkUsbType;      /* LENTIX_USB_TYPE_* of the link it runs at */
    Uint32 u32LinkSpeed;        /* libusb's speed code of the link (3 high, 4 super, ...) */
    Uint32 u32VendorId;
    Uint32 u32ProductId;
    Uint32 u32MaxPacketSize; /* of the bulk endpoint that carries the frames */
    Uint32 u32Reserved;
} LentixBoardFacts;

/* USB_CAMERA_NO_ERROR, or USB_CAMERA_USB_CREATE_ERROR when the handle has no
 * open board (*pstFacts is then zeroed). */
LENTIX_API Uint32 Lentix_getBoardFacts(LentixHandle useHandle, LentixBoardFacts* pstFacts);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LENTIX_BOARD_FACTS_H */
