/* A C program built against an installed LentixSDK (through pkg-config or
 * the CMake package): it names the library file it runs with, lists the
 * boards, opens the first one, takes one frame and closes it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>

#include <LentixLib.h>

#define MAX_BOARDS 16

static void print_serial(const Uint8* serial) {
    for (int i = 0; i < 16; ++i) printf("%02x", serial[i]);
}

int main(void) {
    Dl_info where;
    if (!dladdr((void*)Lentix_open, &where) || !where.dli_fname) {
        printf("cannot tell where Lentix_open comes from\n");
        return 1;
    }
    printf("library %s\n", where.dli_fname);

    LentixIndexinfo boards[MAX_BOARDS];
    Uint32 count = Lentix_scan(boards);
    printf("boards %u\n", count);
    if (count == 0 || count > MAX_BOARDS) return 1;
    for (Uint32 i = 0; i < count; ++i) {
        printf("board %u serial ", boards[i].u8UsbIndex);
        print_serial(boards[i].u8SerialNum);
        printf("\n");
    }

    LentixCfg cfg = {0};
    cfg.u32Width = 160;
    cfg.u32Height = 120;
    cfg.u8PixelBytes = 1;
    cfg.u8PixelBits = 8;
    cfg.u32I2cAddr = 0x30;
    cfg.emI2cMode = I2C_MODE_16_16;
    cfg.emImageFmtMode = FORMAT_MODE_RAW;
    LentixHandle handle = NULL;
    Uint32 code = Lentix_open(&handle, &cfg, boards[0].u8UsbIndex);
    printf("open 0x%04x vid 0x%04x usbType %u\n", code, cfg.u16Vid, cfg.usbType);
    if (code == USB_CAMERA_NO_ERROR) {
        LentixOutData* frame = NULL;
        code = Lentix_getSingleFrame(handle, &frame, 1500);
        if (code == USB_CAMERA_NO_ERROR)
            printf("frame %ux%u %u bytes\n", frame->stImagePara.u32Width, frame->stImagePara.u32Height,
                   frame->stImagePara.u32Size);
        else
            printf("frame error 0x%04x\n", code);
    }
    printf("close 0x%04x\n", Lentix_close(handle));
    return code == USB_CAMERA_NO_ERROR ? 0 : 1;
}
