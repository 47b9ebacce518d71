/*
 * The control-script bridge: one Lua interpreter per camera, in which the
 * caller's control scripts run. The bridge knows nothing of the camera class;
 * it reaches the board only through the five callbacks given at creation and
 * the user data given with each set.
 */
#ifndef LENTIX_CONTROLLER_H
#define LENTIX_CONTROLLER_H

#include <stdint.h>

#include "../inc/lentix_config_parser.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* CONTROLLER_HANDLE;

typedef int (*lentix_write_reg_cb)(uint32_t reg, uint32_t val, void* userdata);
typedef int (*lentix_read_reg_cb)(uint32_t reg, uint32_t* val, void* userdata);
/* pu8Buf holds at least 16 bytes, at least min(u32BufSize, 65535) bytes (so
 * always the request's wLength, the low 16 bits of u32BufSize) and at least
 * one byte per entry of the script's data table. */
typedef int (*lentix_vr_cb)(uint8_t u8Command, uint16_t u16Value, uint16_t u16Index,
                            uint32_t u32BufSize, uint8_t* pu8Buf, void* userdata);
typedef void (*lentix_print_error_cb)(const char* msg);

#define LENTIX_CONTROLLER_API __attribute__((visibility("default")))

/* Creates a controller and stores it through handle: 0. When memory for the
 * controller or its Lua state runs out, stores a null handle and returns -1;
 * every bridge function given a null handle does nothing (and returns -1). */
LENTIX_CONTROLLER_API int init_controller(CONTROLLER_HANDLE* handle, lentix_read_reg_cb read_reg,
                                          lentix_write_reg_cb write_reg, lentix_vr_cb get_vr,
                                          lentix_vr_cb send_vr, lentix_print_error_cb print_error);

/* A new Lua state with the standard libraries and the four board functions
 * readReg, writeReg, SendVR and GetVR. */
struct lua_State;
LENTIX_CONTROLLER_API struct lua_State* init_lua(void);

/* Runs every record's code once; 0, or minus the number of records that failed.
 * The array is referenced, not copied, until the next registration. A null
 * array registers nothing, whatever controls_length says; a record whose code
 * is null runs as an empty text. */
LENTIX_CONTROLLER_API int register_ctrls(CONTROLLER_HANDLE handle, Control* controls,
                                         uint32_t controls_length);

/* Clamps val to the first record whose func matches and calls the global
 * function func_name with it; 0 on success, -1 on failure (also for a null
 * func_name). */
LENTIX_CONTROLLER_API int set_ctrl(CONTROLLER_HANDLE handle, const char* func_name, int64_t val,
                                   void* userdata);

LENTIX_CONTROLLER_API void deinit_controller(CONTROLLER_HANDLE handle);

#ifdef __cplusplus
}
#endif

#endif /* LENTIX_CONTROLLER_H */
