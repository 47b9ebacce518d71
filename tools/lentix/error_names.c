/*
 * The table of the library's result codes and their names. A code added to
 * common.h gets its line here; the CLI tests compare this table with
 * common.h.
 */
#include "error_names.h"

#include <stdio.h>

#define CODE(name) \
    { name, #name }

static const struct {
    Uint32 code;
    const char* name;
} codes[] = {
    CODE(USB_CAMERA_NO_ERROR),
    CODE(USB_CAMERA_USB_CREATE_ERROR),
    CODE(USB_CAMERA_USB_SET_CONTEXT_ERROR),
    CODE(USB_CAMERA_VR_COMMAND_ERROR),
    CODE(USB_CAMERA_USB_VERSION_ERROR),
    CODE(USB_CAMERA_BUFFER_ERROR),
    CODE(USB_CAMERA_NOT_FOUND_DEVICE_ERROR),
    CODE(USB_CAMERA_I2C_BIT_ERROR),
    CODE(USB_CAMERA_I2C_NACK_ERROR),
    CODE(USB_CAMERA_I2C_TIMEOUT),
    CODE(USB_CAMERA_USB_TASK_ERROR),
    CODE(USB_CAMERA_DATA_OVERFLOW_ERROR),
    CODE(USB_CAMERA_DATA_LACK_ERROR),
    CODE(USB_CAMERA_FIFO_FULL_ERROR),
    CODE(USB_CAMERA_DATA_LEN_ERROR),
    CODE(USB_CAMERA_FRAME_INDEX_ERROR),
    CODE(USB_CAMERA_USB_TIMEOUT_ERROR),
    CODE(USB_CAMERA_READ_EMPTY_ERROR),
    CODE(USB_CAMERA_DEL_EMPTY_ERROR),
    CODE(USB_CAMERA_SIZE_EXCEED_ERROR),
    CODE(USB_USERDATA_ADDR_ERROR),
    CODE(USB_USERDATA_LEN_ERROR),
    CODE(USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR),
};

const char* lentix_error_name(Uint32 code) {
    for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
        if (codes[i].code == code) return codes[i].name;
    }
    return NULL;
}

/* The board's I2C status byte: 6 a bit error, 7 no acknowledge, 10 a
 * time-out on the I2C bus. */
Uint32 lentix_i2c_status_code(Uint32 status) {
    switch (status) {
        case 6:
            return USB_CAMERA_I2C_BIT_ERROR;
        case 7:
            return USB_CAMERA_I2C_NACK_ERROR;
        case 10:
            return USB_CAMERA_I2C_TIMEOUT;
        default:
            return 0;
    }
}

void lentix_describe_code(Uint32 code, char* out, size_t size) {
    if (code > 0 && code <= 0xFF) {
        const Uint32 named = lentix_i2c_status_code(code);
        if (named != 0) {
            snprintf(out, size, "%s (0x%04X)", lentix_error_name(named), (unsigned)named);
        } else {
            snprintf(out, size, "I2C status %u", (unsigned)code);
        }
        return;
    }
    const char* name = lentix_error_name(code);
    if (name != NULL) {
        snprintf(out, size, "%s (0x%04X)", name, (unsigned)code);
    } else {
        snprintf(out, size, "unknown code 0x%04X", (unsigned)code);
    }
}
