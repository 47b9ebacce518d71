// Prints the library's table of supported boards, one "vendor product" pair
// of lower-case hex per line, for comparison with the installed udev rule.
#include <cstdio>

#include "lentix_usb_ids.h"

int main() {
    for (const USB_ID_T& id : lentix_usb_ids) std::printf("%04x %04x\n", id.idVendor, id.idProduct);
    return 0;
}
