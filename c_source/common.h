/*
 * Integer types and the records shared by every layer of the camera library:
 * the camera configuration, one frame of the frame store, one entry of the
 * board list, the format and register-width enumerations, the error codes and
 * the table of supported boards.
 *
 * All records are plain C structures in host byte order, laid out with the
 * platform's natural alignment so that callers in other languages can mirror
 * them field by field.
 */
#ifndef LENTIX_COMMON_H
#define LENTIX_COMMON_H

#include <stdint.h>

typedef uint8_t Uint8;
typedef uint16_t Uint16;
typedef uint32_t Uint32;
typedef uint64_t Uint64;
typedef int32_t Int32;
typedef int64_t Int64;
typedef int32_t BOOL; /* 0 false, anything else true */

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Export marker for the symbols that form the library's public surface;
 * everything else is built with hidden visibility. */
#define LENTIX_API __attribute__((visibility("default")))

/* Widths of a sensor register's address and value (address bits, value bits). */
typedef enum {
    I2C_MODE_8_8 = 0,
    I2C_MODE_8_16 = 1,
    I2C_MODE_16_8 = 2,
    I2C_MODE_16_16 = 3,
    I2C_MODE_16_32 = 4
} i2c_mode;

/* Image format that the board delivers. There is no value 7. */
typedef enum {
    FORMAT_MODE_RAW = 0,   /* u8PixelBytes bytes per pixel */
    FORMAT_MODE_RGB = 1,   /* 2 bytes per pixel */
    FORMAT_MODE_YUV = 2,   /* 2 bytes per pixel */
    FORMAT_MODE_JPG = 3,   /* JPEG frames of variable length */
    FORMAT_MODE_MON = 4,   /* u8PixelBytes bytes per pixel */
    FORMAT_MODE_RAW_D = 5, /* twice the raw size */
    FORMAT_MODE_MON_D = 6, /* twice the monochrome size */
    FORMAT_MODE_STATS = 8  /* statistics frames; buffers sized as for raw */
} format_mode;

/* USB type codes, decided at open and reported in LentixCfg::usbType. */
enum {
    LENTIX_USB_TYPE_1 = 1,   /* any other product id */
    LENTIX_USB_TYPE_2 = 2,   /* USB 2.0 board (0x02F1, 0x52CB) */
    LENTIX_USB_TYPE_3 = 3,   /* USB 3 board (0x03F1, 0x03F2) at SuperSpeed or faster */
    LENTIX_USB_TYPE_3_2 = 4  /* USB 3 board (0x03F1, 0x03F2) at high speed or slower */
};

/* Camera configuration. */
typedef struct {
    Uint32 u32CameraType;  /* caller's sensor type code, never interpreted */
    Uint16 u16Vid;         /* open: 0 = built-in id table, else a vendor id; out: vendor id opened */
    Uint32 u32Width;       /* 1 to 65535 */
    Uint32 u32Height;      /* 1 to 65535 */
    Uint8 u8PixelBytes;    /* 1 or 2 */
    Uint8 u8PixelBits;     /* stored and reported back */
    Uint32 u32I2cAddr;     /* sensor I2C device address (low 8 bits used) */
    Uint32 u32Size;        /* in a frame record: the frame's data length */
    Uint8 usbType;         /* out: the USB type code */
    i2c_mode emI2cMode;
    format_mode emImageFmtMode;
    Uint32 u32TransLvl;    /* 0 = 131072-byte transfers, N = N x 2048 bytes (0 to 128) */
} LentixCfg;

/* One frame as the frame store holds it. pu8ImageData is owned by the camera. */
typedef struct {
    LentixCfg stImagePara;
    Uint64 u64Time;
    Uint8* pu8ImageData;
} LentixOutData;

/* One entry of the board list. */
typedef struct {
    Uint8 u8UsbIndex;
    Uint8 u8SerialNum[16]; /* raw bytes, not terminated */
} LentixIndexinfo;

/* Device record of an open board. */
typedef struct {
    void* USB_handle;  /* libusb_device_handle* of the open device, or null */
    Uint8 u8DeviceNum; /* board index given to open; 0xFF while listing */
    int iHWnd;         /* 0 at open, -1 while listing */
} USB2DriverInfo;

typedef struct {
    Uint32 version;
    Uint32 year;
    Uint32 mouth; /* the month */
    Uint32 day;
} cpld_info_t;

typedef struct {
    Uint32 usb_fw_version; /* high byte major, low byte minor */
    Uint32 device_type;    /* board generation: 1, 2 or 3 */
    Uint32 interface_type; /* link generation: 2 or 3 */
    Uint32 vendor_id;
    Uint32 product_id;
} usb_info_t;

#ifdef __cplusplus
typedef bool lentix_bool_t;
#else
typedef _Bool lentix_bool_t;
#endif

typedef struct {
    lentix_bool_t hasCpld;
    cpld_info_t cpld_info;
    usb_info_t usb_info;
} device_info_t;

/* One (vendor id, product id) pair of the supported-board table. */
typedef struct {
    Uint16 idVendor;
    Uint16 idProduct;
} USB_ID_T;

/* Error codes. */
#define USB_CAMERA_NO_ERROR 0x0000
#define USB_CAMERA_USB_CREATE_ERROR 0xFF01
#define USB_CAMERA_USB_SET_CONTEXT_ERROR 0xFF02
#define USB_CAMERA_VR_COMMAND_ERROR 0xFF03
#define USB_CAMERA_USB_VERSION_ERROR 0xFF04
#define USB_CAMERA_BUFFER_ERROR 0xFF05
#define USB_CAMERA_NOT_FOUND_DEVICE_ERROR 0xFF06
#define USB_CAMERA_I2C_BIT_ERROR 0xFF0B
#define USB_CAMERA_I2C_NACK_ERROR 0xFF0C
#define USB_CAMERA_I2C_TIMEOUT 0xFF0D
#define USB_CAMERA_USB_TASK_ERROR 0xFF20
#define USB_CAMERA_DATA_OVERFLOW_ERROR 0xFF21
#define USB_CAMERA_DATA_LACK_ERROR 0xFF22
#define USB_CAMERA_FIFO_FULL_ERROR 0xFF23
#define USB_CAMERA_DATA_LEN_ERROR 0xFF24
#define USB_CAMERA_FRAME_INDEX_ERROR 0xFF25
#define USB_CAMERA_USB_TIMEOUT_ERROR 0xFF26
#define USB_CAMERA_READ_EMPTY_ERROR 0xFF30
#define USB_CAMERA_DEL_EMPTY_ERROR 0xFF31
#define USB_CAMERA_SIZE_EXCEED_ERROR 0xFF51
#define USB_USERDATA_ADDR_ERROR 0xFF61
#define USB_USERDATA_LEN_ERROR 0xFF62
#define USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR 0xFF71

#endif /* LENTIX_COMMON_H */
