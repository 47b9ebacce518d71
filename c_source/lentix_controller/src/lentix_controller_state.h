/*
 * The layout of one controller: internal to the bridge and its tests. Callers
 * hold it only as an opaque CONTROLLER_HANDLE.
 */
#ifndef LENTIX_CONTROLLER_STATE_H
#define LENTIX_CONTROLLER_STATE_H

#include <stdint.h>

#include "lentix_controller.h"

#ifdef __cplusplus
extern "C" {
#endif

struct controller_state {
    struct lua_State* lua_state; /* owned: created at init, closed at deinit */
    Control* controls;           /* the last registered array; the caller's, not copied */
    uint32_t controls_length;
    lentix_write_reg_cb write_reg;
    lentix_read_reg_cb read_reg;
    lentix_vr_cb get_vr;
    lentix_vr_cb send_vr;
    lentix_print_error_cb print_error;
    void* userdata; /* of the last set; handed to the four board callbacks */
};

#ifdef __cplusplus
}
#endif

#endif /* LENTIX_CONTROLLER_STATE_H */
