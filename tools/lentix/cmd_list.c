/*
 * lentix list: every attached board with its index, serial number, USB type,
 * firmware version and CPLD version and build date.
 *
 * The listing gives index and serial. The other facts need the board open, so
 * each board is opened by its index with a small configuration and closed
 * again. The C interface has no call for them; they are asked for directly:
 *   firmware: vendor request 0x80 (board to host, value 0, index 0, 2 bytes:
 *             major, minor), through Lentix_getboardConfig;
 *   CPLD:     8-bit registers of I2C device 0x46 through Lentix_readReg_8_8:
 *             register 0 the version, 5, 6 and 7 the build year, month and day
 *             (CPLDs of version 35 and later). Register 4 is a scratch
 *             register that reads back what was written: a board whose
 *             register 4 does not is taken to have no CPLD.
 */
#include <stdio.h>
#include <string.h>

#include "LentixLib.h"
#include "commands.h"

#define MAX_BOARDS 256
#define CPLD_ADDR 0x46
#define CPLD_REG_VERSION 0
#define CPLD_REG_SCRATCH 4
#define CPLD_REG_YEAR 5
#define CPLD_REG_MONTH 6
#define CPLD_REG_DAY 7
#define CPLD_FIRST_DATED_VERSION 35
#define REQ_FIRMWARE_VERSION 0x80

static const char* usb_type_name(Uint8 type) {
    switch (type) {
        case 1:
            return "USB_1";
        case 2:
            return "USB_2";
        case 3:
            return "USB_3";
        case 4:
            return "USB_3_2";
        default:
            return "?";
    }
}

static void format_serial(const Uint8* serial, char* out) {
    for (int i = 0; i < 16; ++i) sprintf(out + 2 * i, "%02x", serial[i]);
}

/* Register 4 reads back a value written to it only on a board with a CPLD;
 * its old value is put back. */
static int has_cpld(LentixHandle h) {
    Uint32 saved = 0;
    Uint32 back = 0;
    if (Lentix_readReg_8_8(h, CPLD_ADDR, CPLD_REG_SCRATCH, &saved) != 0) return 0;
    const Uint32 probe = (saved ^ 0x5A) & 0xFF;
    if (Lentix_writeReg_8_8(h, CPLD_ADDR, CPLD_REG_SCRATCH, probe) != 0) return 0;
    if (Lentix_readReg_8_8(h, CPLD_ADDR, CPLD_REG_SCRATCH, &back) != 0) return 0;
    if (back != probe) return 0;
    Lentix_writeReg_8_8(h, CPLD_ADDR, CPLD_REG_SCRATCH, saved);
    return 1;
}

static void describe_firmware(LentixHandle h, char* out, size_t size) {
    Uint8 fw[2] = {0, 0};
    if (Lentix_getboardConfig(h, REQ_FIRMWARE_VERSION, 0, 0, sizeof fw, fw) != 0) {
        snprintf(out, size, "?");
        return;
    }
    snprintf(out, size, "%u.%02u", fw[0], fw[1]);
}

static void describe_cpld(LentixHandle h, char* version, size_t vsize, char* date, size_t dsize) {
    snprintf(version, vsize, "none");
    snprintf(date, dsize, "-");
    if (!has_cpld(h)) return;
    Uint32 v = 0;
    if (Lentix_readReg_8_8(h, CPLD_ADDR, CPLD_REG_VERSION, &v) != 0) {
        snprintf(version, vsize, "?");
        return;
    }
    snprintf(version, vsize, "%u", v);
    if (v < CPLD_FIRST_DATED_VERSION) return;
    Uint32 year = 0, month = 0, day = 0;
    if (Lentix_readReg_8_8(h, CPLD_ADDR, CPLD_REG_YEAR, &year) != 0 ||
        Lentix_readReg_8_8(h, CPLD_ADDR, CPLD_REG_MONTH, &month) != 0 ||
        Lentix_readReg_8_8(h, CPLD_ADDR, CPLD_REG_DAY, &day) != 0)
        return;
    snprintf(date, dsize, "%04u-%02u-%02u", year < 100 ? 2000 + year : year, month, day);
}

static void print_board(const LentixIndexinfo* board) {
    char serial[33];
    format_serial(board->u8SerialNum, serial);

    LentixCfg cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.u32Width = 64;
    cfg.u32Height = 64;
    cfg.u8PixelBytes = 1;
    cfg.u8PixelBits = 8;
    cfg.emI2cMode = I2C_MODE_8_8;
    cfg.emImageFmtMode = FORMAT_MODE_RAW;

    LentixHandle h = NULL;
    const Uint32 rc = Lentix_open(&h, &cfg, board->u8UsbIndex);
    if (rc != USB_CAMERA_NO_ERROR) {
        /* The listing could not read its serial either. */
        printf("%-5u  %-32s  cannot be opened (error 0x%04X)\n", board->u8UsbIndex, "?", rc);
        Lentix_close(h);
        return;
    }
    char type[32], firmware[32], cpld[32], date[48];
    snprintf(type, sizeof type, "%u %s", cfg.usbType, usb_type_name(cfg.usbType));
    describe_firmware(h, firmware, sizeof firmware);
    describe_cpld(h, cpld, sizeof cpld, date, sizeof date);
    Lentix_close(h);
    printf("%-5u  %s  %-9s  %-8s  %-4s  %s\n", board->u8UsbIndex, serial, type, firmware, cpld,
           date);
}

int cmd_list(int argc, char** argv) {
    (void)argv;
    if (argc > 1) {
        fprintf(stderr, "usage: lentix list\n");
        return 2;
    }
    static LentixIndexinfo boards[MAX_BOARDS];
    memset(boards, 0, sizeof boards);
    const Uint32 count = Lentix_scan(boards);
    if (count == USB_CAMERA_USB_CREATE_ERROR) {
        fprintf(stderr, "lentix: the USB device list could not be read (error 0x%04X)\n", count);
        return 1;
    }
    if (count == 0) {
        fprintf(stderr, "lentix: no camera boards found\n");
        return 1;
    }
    printf("index  serial                            usb type   firmware  cpld  cpld date\n");
    for (Uint32 i = 0; i < count && i < MAX_BOARDS; ++i) print_board(&boards[i]);
    return 0;
}
