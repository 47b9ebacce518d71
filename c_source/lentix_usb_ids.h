/* The table of supported boards, searched in table order, and the USB type
 * codes and generations that follow from a board's product id. */
#ifndef LENTIX_USB_IDS_H
#define LENTIX_USB_IDS_H

#include "common.h"

#define lentix_usb_ids_num 4
extern const USB_ID_T lentix_usb_ids[lentix_usb_ids_num];

/* True if (vid, pid) is one of the supported boards. */
bool lentix_is_supported_board(Uint16 vid, Uint16 pid);

/* Board generation from the product id: 2 for the USB 2.0 boards (0x02F1,
 * 0x52CB), 3 for the USB 3 boards (0x03F1, 0x03F2), 1 for anything else. */
Uint8 lentix_board_generation(Uint32 pid);

/* USB type code (LENTIX_USB_TYPE_*): the board generation, where a USB 3 board
 * linked below SuperSpeed gets its own code, LENTIX_USB_TYPE_3_2. */
Uint8 lentix_usb_type_code(Uint32 pid, bool superSpeedOrFaster);

#endif
