/*
 * C interface of the virtual board, for callers that cannot use C++ (the
 * Python tests drive it through ctypes). Same model as vboard.hpp: one testbed
 * per process at a time, owning its boards; the calling process runs under
 * umockdev's preload.
 *
 * Boards are addressed by their index in the order they were added, from 0.
 * Functions returning int give 0 on success and -1 on a bad argument (unknown
 * testbed or board index, malformed description); the message of the last
 * failure is available from vboard_last_error().
 */
#ifndef VBOARD_VBOARD_C_H
#define VBOARD_VBOARD_C_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vboard_testbed vboard_testbed;

/* One control transfer, as vboard::ControlRecord; times in microseconds of
 * CLOCK_MONOTONIC. data_in/data_out point into the testbed and stay valid
 * until the next vboard_controls_* call on the same board. */
typedef struct {
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
    int32_t status;
    int32_t pending;
    const uint8_t* data_out;
    uint32_t data_out_len;
    const uint8_t* data_in;
    uint32_t data_in_len;
    int64_t submitted_us;
    int64_t completed_us;
} vboard_control;

/* One frame's end, as vboard::FrameEnd: the board's stamp and the true host
 * time at which the frame's last packet left the board. frame is the image
 * frame number, UINT64_MAX for a statistics frame. */
typedef struct {
    uint64_t frame;
    uint64_t stamp;
    int64_t realtime_ns;  /* CLOCK_REALTIME */
    int64_t monotonic_ns; /* CLOCK_MONOTONIC */
} vboard_frame_end;

/* Stream faults, the values of vboard::StreamFault in order. */
enum {
    VBOARD_FAULT_SHORT_FRAME = 0,
    VBOARD_FAULT_LONG_FRAME,
    VBOARD_FAULT_OVERSIZE_FRAME,
    VBOARD_FAULT_SKIP_COUNTER,
    VBOARD_FAULT_ZERO_LENGTH,
    VBOARD_FAULT_PAUSE,
    VBOARD_FAULT_NO_JPEG_END,
    VBOARD_FAULT_NO_END_OF_FRAME,
    VBOARD_FAULT_STATISTICS,
    VBOARD_FAULT_UNPLUG,
    VBOARD_FAULT_FAIL_TRANSFER,
    VBOARD_FAULT_STAMP_JUMP /* param: ms ahead, 50 if 0 */
};

const char* vboard_last_error(void);

vboard_testbed* vboard_testbed_new(void);
void vboard_testbed_free(vboard_testbed* tb);
const char* vboard_testbed_root(vboard_testbed* tb);
/* Adds a board described in the launcher's syntax ("kind=usb2,serial=..."); returns its index or
 * -1. */
int vboard_add(vboard_testbed* tb, const char* description);
int vboard_count(vboard_testbed* tb);

/* Board state. Getters return the value, or -1 for a bad board index. */
int vboard_cpld_reg(vboard_testbed* tb, int board, uint8_t reg);
int vboard_set_cpld_reg(vboard_testbed* tb, int board, uint8_t reg, uint8_t value);
/* Copies up to cap values written to a CPLD register into out; returns how many were written in
 * all. */
int vboard_cpld_writes(vboard_testbed* tb, int board, uint8_t reg, uint8_t* out, int cap);
int vboard_clear_cpld_writes(vboard_testbed* tb, int board);
int64_t vboard_sensor_reg(vboard_testbed* tb, int board, uint16_t reg);
int vboard_set_sensor_reg(vboard_testbed* tb, int board, uint16_t reg, uint32_t value);
int vboard_set_i2c_status(vboard_testbed* tb, int board, uint8_t status);
int vboard_user_data(vboard_testbed* tb, int board, uint16_t addr, uint8_t* out, uint16_t len);
int vboard_set_user_data(vboard_testbed* tb, int board, uint16_t addr, const uint8_t* bytes,
                         uint16_t len);
int vboard_firmware(vboard_testbed* tb, int board);
int vboard_set_firmware(vboard_testbed* tb, int board, uint16_t version);
const char* vboard_devnode(vboard_testbed* tb, int board);

/* Control record: vboard_controls_count takes a snapshot (vendor_only: only
 * vendor requests) and returns its length; vboard_control_at reads entry i of it. */
int vboard_controls_count(vboard_testbed* tb, int board, int vendor_only);
int vboard_control_at(vboard_testbed* tb, int board, int i, vboard_control* out);
int vboard_clear_controls(vboard_testbed* tb, int board);

/* Misbehaviour. */
int vboard_stall_request(vboard_testbed* tb, int board, uint8_t bRequest);
int vboard_hang_request(vboard_testbed* tb, int board, uint8_t bRequest);
int vboard_clear_faults(vboard_testbed* tb, int board);
int vboard_set_access_denied(vboard_testbed* tb, int board, int denied);
int vboard_unplug(vboard_testbed* tb, int board);
/* Plugs an unplugged board in again: the next device number of its bus (a new
 * devnode), the add event, its state kept. */
int vboard_plug(vboard_testbed* tb, int board);
int vboard_plugged(vboard_testbed* tb, int board);

/* Stream. format: the values of vboard::Format (0 raw .. 6 mon_d). */
int vboard_set_stream(vboard_testbed* tb, int board, uint32_t width, uint32_t height, uint8_t bpp,
                      int format, double fps);
int vboard_external_trigger(vboard_testbed* tb, int board);
int vboard_inject_fault(vboard_testbed* tb, int board, int fault, uint32_t param);
int64_t vboard_frames_sent(vboard_testbed* tb, int board);
int64_t vboard_bytes_sent(vboard_testbed* tb, int board);
int vboard_streaming(vboard_testbed* tb, int board);
/* 1 when framesSent reached n within limit_ms, 0 when not, -1 on a bad index. */
int vboard_wait_frames_sent(vboard_testbed* tb, int board, uint64_t n, uint32_t limit_ms);
/* Of the bulk bytes sent, those written straight into the client's buffers. */
int64_t vboard_direct_bytes_sent(vboard_testbed* tb, int board);

/* The usbfs memory limit of the testbed in bytes (16 MiB by default, 0 for
 * none) and the memory its boards' submitted URBs hold now. */
int vboard_set_usbfs_memory_limit(vboard_testbed* tb, uint64_t bytes);
int64_t vboard_usbfs_memory_used(vboard_testbed* tb);
/* Bulk data straight into a client's buffers where the client allows it (1,
 * the default), or every byte through umockdev's socket (0). Applies to
 * clients that open a board from then on. */
int vboard_set_direct_bulk(vboard_testbed* tb, int enabled);

/* Clock. The board's clock is set by its description (clock=step|free,
 * clock-unit, clock-origin, clock-offset, clock-drift, clock-jitter).
 * Copies the newest up to cap frame ends (oldest first) into out; returns how
 * many the board keeps in all, or -1. out may be null with cap 0 to count. */
int vboard_frame_ends(vboard_testbed* tb, int board, vboard_frame_end* out, int cap);

#ifdef __cplusplus
}
#endif

#endif
