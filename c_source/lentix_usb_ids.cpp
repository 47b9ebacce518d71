/*
 * Matches a board by vendor and product id against a fixed table, while generation and type code
 * follow from the product id alone.
 */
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

Uint8 lentix_board_generation(Uint32 pid) {
    switch (pid) {
        case 0x02F1:
        case 0x52CB:
            return 2;
        case 0x03F1:
        case 0x03F2:
            return 3;
        default:
            return 1;
    }
}

Uint8 lentix_usb_type_code(Uint32 pid, bool superSpeedOrFaster) {
    const Uint8 generation = lentix_board_generation(pid);
    // Link speed counts only for generation 3: 0x03F1 below SuperSpeed gives LENTIX_USB_TYPE_3_2,
    // but 0x02F1 gives LENTIX_USB_TYPE_2 at either speed.
    if (generation == 3) return superSpeedOrFaster ? LENTIX_USB_TYPE_3 : LENTIX_USB_TYPE_3_2;
    return generation == 2 ? LENTIX_USB_TYPE_2 : LENTIX_USB_TYPE_1;
}
