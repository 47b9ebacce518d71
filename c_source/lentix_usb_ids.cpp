#include "lentix_usb_ids.h"

const USB_ID_T lentix_usb_ids[lentix_usb_ids_num] = {
    {0x52CB, 0x52CB},
    {0x52CB, 0x02F1},
    {0x04B4, 0x03F1},
    {0x04B4, 0x03F2},
};

bool lentix_is_supported_board(Uint16 vid, Uint16 pid) {
    for (const USB_ID_T& id : lentix_usb_ids) {
        if (id.idVendor == vid && id.idProduct == pid) return true;
    }
    return false;
}
