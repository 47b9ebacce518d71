// The one table of result codes: name, likely cause and remedy of each code
// of common.h, for the messages that the lentix tool, the Python package and
// C and C++ callers show a person.
#include "lentix_codes.h"

#include <cstddef>

namespace {

// The lookups turn a numeric result code into text for a person by searching one constant table,
// so name, cause and remedy of a code come from the same row. Each of the three text functions
// runs its own search through find() and picks one field, passing on null when there is no row.
// Nothing writes to the table after it is set up, so the lookups share no changing state and can
// be called in any order. The I2C status function stands apart from the table: it yields a result
// code that can then be given to the text functions.
struct CodeText {
    Uint32 code;
    // Each row fills its three texts with string literals, so a null result from a lookup can only
    // mean that the code has no row.
    const char* name;
    const char* cause;
    const char* remedy;
};

// The # operator takes the argument as it is spelled, before any macro expansion, so the name
// stays the identifier even if the code is itself a macro for a number. Wrapping this in a second
// macro could lose that. The order in the braces must follow the fields of CodeText, because the
// initialiser is positional.
#define LENTIX_CODE(code, cause, remedy) {code, #code, cause, remedy}

// Neighbouring literals in a row are joined without a separator, so a piece that continues on the
// next line has to end with its own space. Commas inside the quotes do not split the macro's
// arguments, while one outside them would. Rows may stand in any order as long as no two share a
// code value.
const CodeText kCodes[] = {
    LENTIX_CODE(USB_CAMERA_NO_ERROR, "success", ""),
    LENTIX_CODE(USB_CAMERA_USB_CREATE_ERROR,
                "no matching board at that index, or the board could not be opened (no access "
                "rights to its device node); or a device descriptor could not be read; or a "
                "register, user-data or vendor request went to a camera that is not open",
                "list the boards and open by an index the listing gave; check the access rights "
                "(install the udev rule 60-lentix.rules, be in the plugdev group, replug the "
                "board); open before other calls, and close and reopen after a failed open"),
    LENTIX_CODE(USB_CAMERA_USB_SET_CONTEXT_ERROR, "defined, never returned", ""),
    LENTIX_CODE(USB_CAMERA_VR_COMMAND_ERROR,
                "a vendor request failed on the bus (stall, no answer within 1000 ms, board "
                "gone), or a sensor register was accessed with an emI2cMode outside 0 to 4",
                "check the cable and the board; set emI2cMode to the sensor's register widths"),
    LENTIX_CODE(USB_CAMERA_USB_VERSION_ERROR, "defined, never returned", ""),
    LENTIX_CODE(USB_CAMERA_BUFFER_ERROR,
                "a frame buffer could not be allocated at open or setCamCfg",
                "free memory or use a smaller image; do not capture until a later setCamCfg "
                "succeeds"),
    LENTIX_CODE(USB_CAMERA_NOT_FOUND_DEVICE_ERROR,
                "open could not get the list of USB devices",
                "usbfs (/dev/bus/usb) and sysfs (/sys/bus/usb) must be reachable: in a container "
                "pass --device /dev/bus/usb, or run on the host"),
    LENTIX_CODE(USB_CAMERA_I2C_BIT_ERROR,
                "the board's I2C status 6 (bit error) on a register access",
                "check the sensor's wiring and I2C address"),
    LENTIX_CODE(USB_CAMERA_I2C_NACK_ERROR,
                "the board's I2C status 7 (no acknowledge): the device did not answer at "
                "u32I2cAddr",
                "check the I2C address and the register width"),
    LENTIX_CODE(USB_CAMERA_I2C_TIMEOUT,
                "the board's I2C status 10 (I2C time-out) on a register access",
                "check the sensor's power and wiring"),
    LENTIX_CODE(USB_CAMERA_USB_TASK_ERROR,
                "capture is not running (never begun, ended, or halted by a transfer error such "
                "as an unplugged board), or the bulk transfers could not be started (the usbfs "
                "memory limit)",
                "call beginCaptureImage before captureImage; after a halt, endCaptureImage then "
                "beginCaptureImage; with several cameras, raise "
                "/sys/module/usbcore/parameters/usbfs_memory_mb"),
    LENTIX_CODE(USB_CAMERA_DATA_OVERFLOW_ERROR, "defined, never returned", ""),
    LENTIX_CODE(USB_CAMERA_DATA_LACK_ERROR,
                "a JPEG frame without its start-of-image marker in the first 256 bytes or without "
                "its end-of-image marker in the last 1024 (USB 3 header-framed stream)",
                "check that the board sends JPEG (emImageFmtMode); the next frames decode "
                "normally"),
    LENTIX_CODE(USB_CAMERA_FIFO_FULL_ERROR, "defined, never returned", ""),
    LENTIX_CODE(USB_CAMERA_DATA_LEN_ERROR,
                "a frame arrived with another length than the configured size and format give; "
                "the frame is dropped unless force read is on",
                "make u32Width, u32Height, u8PixelBytes and emImageFmtMode match the sensor's "
                "output; occasional ones under load: lost USB data (cable, hub, usbfs limit)"),
    LENTIX_CODE(USB_CAMERA_FRAME_INDEX_ERROR,
                "the board's frame counter skipped, so frames were lost (USB 2.0 marker-framed "
                "stream); the frame itself is delivered",
                "read frames faster (a reader thread beside the capture thread), free the bus"),
    LENTIX_CODE(USB_CAMERA_USB_TIMEOUT_ERROR,
                "a bulk transfer waited 5000 ms without data: the board sends nothing (in trigger "
                "mode: no trigger came)",
                "check the sensor set-up and the trigger; captureImage may simply be called "
                "again"),
    LENTIX_CODE(USB_CAMERA_READ_EMPTY_ERROR,
                "no frame is ready: readImage on an empty store, or getSingleFrame with no frame "
                "within its time-out",
                "call again later, or wait with availableImage; raise the time-out"),
    LENTIX_CODE(USB_CAMERA_DEL_EMPTY_ERROR, "del with no frame held",
                "release each frame once, after reading it"),
    LENTIX_CODE(USB_CAMERA_SIZE_EXCEED_ERROR,
                "configuration out of range: width or height 0 or above 65535, u8PixelBytes not "
                "1 or 2, u32TransLvl above 128; nothing was changed",
                "fix the configuration"),
    LENTIX_CODE(USB_USERDATA_ADDR_ERROR, "user data: address plus length beyond 1024",
                "stay within addresses 0 to 1023"),
    LENTIX_CODE(USB_USERDATA_LEN_ERROR, "user data: more than 32 bytes in one call",
                "split the access into pieces of at most 32 bytes"),
    LENTIX_CODE(USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR,
                "the board cannot do what was asked: 32-bit register values (I2C_MODE_16_32) "
                "need firmware 3.20 or later; soft trigger, frame-ready and external-trigger mode "
                "need a USB 2.0 board with a CPLD of version 23 or later built after 2018-08-16",
                "update the board's firmware, or use another register width or continuous mode"),
};

#undef LENTIX_CODE

// A linear scan, which the short table and its use for messages allow; the returned pointer refers
// to the static table and stays valid while the library is loaded.
const CodeText* find(Uint32 code) {
    for (const CodeText& entry : kCodes) {
        // The first match wins, so a second row with the same value would never be reached.
        if (entry.code == code) return &entry;
    }
    return nullptr;
}

}  // namespace

extern "C" {

// The text is a literal owned by the library: callers must not free or change it, and have to test
// for null before printing a code of unknown origin.
const char* Lentix_codeName(Uint32 u32Code) {
    const CodeText* entry = find(u32Code);
    return entry != nullptr ? entry->name : nullptr;
}

const char* Lentix_codeCause(Uint32 u32Code) {
    const CodeText* entry = find(u32Code);
    return entry != nullptr ? entry->cause : nullptr;
}

// An empty remedy is still a non-null pointer, so testing the pointer tells a known code without
// advice from an unknown one.
const char* Lentix_codeRemedy(Uint32 u32Code) {
    const CodeText* entry = find(u32Code);
    return entry != nullptr ? entry->remedy : nullptr;
}

// The board's I2C status byte: 6 a bit error, 7 no acknowledge, 10 a time-out
// on the I2C bus.
Uint32 Lentix_i2cStatusCode(Uint32 u32Status) {
    // The whole 32-bit value is compared, so the caller must pass the status byte alone: 7 gives
    // USB_CAMERA_I2C_NACK_ERROR, but 0x107 (263) falls to the default. The cause texts in kCodes
    // quote the same three numbers and have to change along with these cases.
    switch (u32Status) {
        case 6:
            return USB_CAMERA_I2C_BIT_ERROR;
        case 7:
            return USB_CAMERA_I2C_NACK_ERROR;
        case 10:
            return USB_CAMERA_I2C_TIMEOUT;
        default:
            // Here 0 means that the value is none of the three statuses; it does not report that
            // the register access succeeded.
            return 0;
    }
}

}  // extern "C"
