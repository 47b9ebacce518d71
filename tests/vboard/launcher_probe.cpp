// Run by the launcher test under lentix-vboard: prints every USB device that
// libusb sees (vid:pid speed serial-string), then the exit code asked for.
#include <libusb.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0) return 100;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d;
        libusb_get_device_descriptor(list[i], &d);
        if (d.bDeviceClass == LIBUSB_CLASS_HUB) continue;
        unsigned char serial[64] = "-";
        libusb_device_handle* h = nullptr;
        const int r = libusb_open(list[i], &h);
        if (r == 0) {
            libusb_get_string_descriptor_ascii(h, d.iSerialNumber, serial, sizeof serial);
            libusb_close(h);
        } else {
            std::snprintf(reinterpret_cast<char*>(serial), sizeof serial, "open:%d", r);
        }
        std::printf("%04x:%04x %d %s\n", d.idVendor, d.idProduct, libusb_get_device_speed(list[i]),
                    reinterpret_cast<char*>(serial));
    }
    if (n >= 0) libusb_free_device_list(list, 1);
    libusb_exit(ctx);
    return argc > 1 ? std::atoi(argv[1]) : 0;
}
