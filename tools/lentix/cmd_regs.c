/*
 * lentix regs: reads one register of the sensor, or writes it, in the
 * register widths the sensor uses (i2c_mode: 8 or 16 address bits, 8 or 16
 * value bits, or 16 and 32). A read prints the value alone on stdout, in hex
 * with as many digits as the value width has, so that scripts can take it.
 *
 * Reads of 8-bit registers on USB 3 boards and reads of 32-bit values give
 * the board's I2C status byte when the sensor did not answer; it is reported
 * under the name of its code (USB_CAMERA_I2C_NACK_ERROR for status 7). Reads
 * at the other widths cannot tell an unanswered sensor, which reads as 0,
 * from a register that holds 0: a 0 read there is printed with a warning on
 * stderr that it is not confirmed.
 */
#include <stdio.h>
#include <string.h>

#include "LentixLib.h"
#include "board.h"
#include "commands.h"
#include "options.h"
#include "vocabulary.h"

static const char usage_text[] =
    "usage: lentix regs [options] ADDR [VALUE]\n"
    "Reads sensor register ADDR and prints its value, or writes VALUE to it.\n"
    "Numbers are decimal, or hex with 0x.\n"
    "  -i, --board N        the board at index N, as lentix list shows it (default 0)\n"
    "  -a, --addr-bits A    register address width: 8 or 16 (default 16)\n"
    "  -d, --data-bits D    register value width: 8, 16, or 32 with 16-bit addresses\n"
    "                       (default 8)\n"
    "  -m, --i2c-mode M     both widths at once, address_value bits: 8_8, 8_16, 16_8,\n"
    "                       16_16 or 16_32\n"
    "  -S, --sensor ADDR    the sensor's I2C device address, 0..0xFF (default 0x30);\n"
    "                       also --i2c-address\n";

static const struct option options[] = {{"board", required_argument, NULL, 'i'},
                                        {"index", required_argument, NULL, 'i'},
                                        {"addr-bits", required_argument, NULL, 'a'},
                                        {"data-bits", required_argument, NULL, 'd'},
                                        {"i2c-mode", required_argument, NULL, 'm'},
                                        {"sensor", required_argument, NULL, 'S'},
                                        {"i2c-address", required_argument, NULL, 'S'},
                                        {"help", no_argument, NULL, 'h'},
                                        {NULL, 0, NULL, 0}};

typedef Uint32 (*reg_read_fn)(LentixHandle, Uint32, Uint32, Uint32*);
typedef Uint32 (*reg_write_fn)(LentixHandle, Uint32, Uint32, Uint32);

/* The register widths the library has, each with its pair of functions, by
 * their i2c_mode value. */
static const struct {
    unsigned addr_bits, data_bits;
    reg_read_fn read;
    reg_write_fn write;
} widths[] = {
    [I2C_MODE_8_8] = {8, 8, Lentix_readReg_8_8, Lentix_writeReg_8_8},
    [I2C_MODE_8_16] = {8, 16, Lentix_readReg_8_16, Lentix_writeReg_8_16},
    [I2C_MODE_16_8] = {16, 8, Lentix_readReg_16_8, Lentix_writeReg_16_8},
    [I2C_MODE_16_16] = {16, 16, Lentix_readReg_16_16, Lentix_writeReg_16_16},
    [I2C_MODE_16_32] = {16, 32, Lentix_readReg_16_32, Lentix_writeReg_16_32},
};
#define WIDTH_COUNT (sizeof widths / sizeof widths[0])

/* Whether a read at these widths reports a sensor that did not answer. */
static int read_reports_status(LentixHandle h, unsigned long addr_bits, unsigned long data_bits) {
    if (data_bits == 32) return 1;
    if (addr_bits != 8 || data_bits != 8) return 0;
    Uint8 generation = 0, link = 0;
    return Lentix_getUsbType(h, &generation, &link) == 0 && generation == 3;
}

static unsigned long max_of(unsigned bits) {
    return bits >= 32 ? 0xFFFFFFFFul : (1ul << bits) - 1;
}

int cmd_regs(int argc, char** argv) {
    Uint32 index = 0;
    unsigned long addr_bits = 16, data_bits = 8, sensor = 0x30;
    int c;
    /* -s: the letter --sensor had before -S; in every other command -s is --save. */
    while ((c = getopt_long(argc, argv, ":i:a:d:m:S:s:h", options, NULL)) != -1) {
        int ok = 1;
        int mode = 0;
        switch (c) {
            case 'h':
                return command_help(usage_text);
            case 'i':
                ok = parse_board_index(optarg, &index);
                break;
            case 'a':
                ok = parse_number(optarg, 8, 16, &addr_bits) && (addr_bits == 8 || addr_bits == 16);
                break;
            case 'd':
                ok = parse_number(optarg, 8, 32, &data_bits) &&
                     (data_bits == 8 || data_bits == 16 || data_bits == 32);
                break;
            case 'm':
                ok = lentix_word_value(LENTIX_WORDS_I2C_MODE, optarg, &mode);
                if (ok) {
                    addr_bits = widths[mode].addr_bits;
                    data_bits = widths[mode].data_bits;
                }
                break;
            case 's':
            case 'S':
                ok = parse_number(optarg, 0, 0xFF, &sensor);
                c = 'S';
                break;
            default:
                return command_bad_option("regs", usage_text, c, argv);
        }
        if (!ok) return command_bad_value("regs", usage_text, options, c, optarg);
    }
    size_t w = 0;
    while (w < WIDTH_COUNT &&
           (widths[w].addr_bits != addr_bits || widths[w].data_bits != data_bits))
        ++w;
    if (w == WIDTH_COUNT)
        return command_usage_error("regs", usage_text, "32-bit values need 16-bit addresses");
    const int args = argc - optind;
    if (args < 1 || args > 2)
        return command_usage_error("regs", usage_text, "needs ADDR and at most one VALUE");
    unsigned long reg = 0, value = 0;
    if (!parse_number(argv[optind], 0, max_of(addr_bits), &reg)) {
        char problem[96];
        snprintf(problem, sizeof problem, "ADDR '%s' is not a number of %lu bits", argv[optind],
                 addr_bits);
        return command_usage_error("regs", usage_text, problem);
    }
    const int write = args == 2;
    if (write && !parse_number(argv[optind + 1], 0, max_of(data_bits), &value)) {
        char problem[96];
        snprintf(problem, sizeof problem, "VALUE '%s' is not a number of %lu bits",
                 argv[optind + 1], data_bits);
        return command_usage_error("regs", usage_text, problem);
    }

    LentixCfg cfg;
    default_config(&cfg);
    cfg.u32I2cAddr = (Uint32)sensor;
    struct lentix_board board;
    int status = board_open(&board, index, &cfg);
    if (status != 0) return status;

    const int addr_digits = (int)addr_bits / 4, data_digits = (int)data_bits / 4;
    if (write) {
        const Uint32 rc = widths[w].write(board.handle, (Uint32)sensor, (Uint32)reg, (Uint32)value);
        if (rc != 0) {
            board_fail(&board, rc, "write of 0x%0*lX to register 0x%0*lX failed", data_digits,
                       value, addr_digits, reg);
            status = LENTIX_EXIT_FAILED;
        }
    } else {
        Uint32 v = 0;
        const Uint32 rc = widths[w].read(board.handle, (Uint32)sensor, (Uint32)reg, &v);
        if (rc != 0) {
            board_fail(&board, rc, "read of register 0x%0*lX failed", addr_digits, reg);
            status = LENTIX_EXIT_FAILED;
        } else {
            printf("0x%0*X\n", data_digits, (unsigned)v);
            if (v == 0 && !read_reports_status(board.handle, addr_bits, data_bits)) {
                fflush(stdout);
                board_note(&board,
                           "warning: reads of %lu-bit registers at %lu-bit addresses on this "
                           "board do not report a sensor that did not answer, which reads as 0: "
                           "0x%0*X is not confirmed",
                           data_bits, addr_bits, data_digits, (unsigned)v);
            }
        }
    }
    board_close(&board);
    return status;
}
