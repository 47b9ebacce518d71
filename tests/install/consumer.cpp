// A C++ program built against an installed LentixSDK through pkg-config: it
// drives the exported camera class through its interface, lists the boards,
// opens the first, reads its serial from user data and its configuration
// back, and closes it. The C interface's Lentix_open tells which library
// file the program runs with.
#include <LentixLib.h>
#include <VxUsbCameraLib.h>
#include <dlfcn.h>

#include <cstdio>
#include <memory>

namespace {

void printSerial(const Uint8* serial) {
    for (int i = 0; i < 16; ++i) std::printf("%02x", serial[i]);
}

}  // namespace

int main() {
    Dl_info where{};
    if (!dladdr(reinterpret_cast<void*>(&Lentix_open), &where) || !where.dli_fname) {
        std::printf("cannot tell where Lentix_open comes from\n");
        return 1;
    }
    std::printf("library %s\n", where.dli_fname);

    std::unique_ptr<UsbCameraLib> camera = std::make_unique<VxUsbCameraLib>();
    LentixIndexinfo boards[16];
    const Uint32 count = camera->scan(boards);
    std::printf("boards %u\n", count);
    if (count == 0 || count > 16) return 1;

    LentixCfg cfg{};
    cfg.u32Width = 160;
    cfg.u32Height = 120;
    cfg.u8PixelBytes = 1;
    cfg.u8PixelBits = 8;
    cfg.u32I2cAddr = 0x30;
    cfg.emI2cMode = I2C_MODE_16_16;
    cfg.emImageFmtMode = FORMAT_MODE_RAW;
    Uint32 code = camera->open(&cfg, boards[0].u8UsbIndex);
    std::printf("open 0x%04x vid 0x%04x usbType %u\n", code, cfg.u16Vid, cfg.usbType);
    if (code == USB_CAMERA_NO_ERROR) {
        Uint8 serial[16] = {};
        code = camera->readUserData(1008, sizeof serial, serial);
        std::printf("user data 0x%04x serial ", code);
        printSerial(serial);
        std::printf("\n");
        LentixCfg current{};
        if (code == USB_CAMERA_NO_ERROR) code = camera->getSensorCfg(&current);
        std::printf("config 0x%04x %ux%u\n", code, current.u32Width, current.u32Height);
    }
    std::printf("close 0x%04x\n", camera->close());
    return code == USB_CAMERA_NO_ERROR ? 0 : 1;
}
