/* The table of supported boards, searched in table order. */
#ifndef LENTIX_USB_IDS_H
#define LENTIX_USB_IDS_H

#include "common.h"

#define lentix_usb_ids_num 4
extern const USB_ID_T lentix_usb_ids[lentix_usb_ids_num];

/* True if (vid, pid) is one of the supported boards. */
bool lentix_is_supported_board(Uint16 vid, Uint16 pid);

#endif
