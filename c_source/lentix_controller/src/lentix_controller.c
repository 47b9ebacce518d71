/*
 * The control-script bridge.
 *
 * Each controller owns one Lua interpreter. Registering runs the caller's
 * control scripts in it once, so that they define global functions; setting a
 * control clamps the value to the control's range and calls the global
 * function of that name. While a script runs, readReg, writeReg, SendVR and
 * GetVR reach the board through the controller's callbacks, with the user
 * data of the last set.
 *
 * Which controller a script acts on is named by the global ctrl_state, which
 * every set assigns. A script may overwrite it; the board functions then
 * leave the board alone until the next set. Only the light userdata of the
 * interpreter's own controller counts: any other value, a full userdata such
 * as a file handle included, is taken as "no controller" rather than
 * dereferenced.
 *
 * The bridge is C on purpose: Lua reports errors with longjmp, which may cross
 * every frame of this file. Each step that can raise outside a script (they
 * all allocate) runs in a protected call, so running out of memory turns into
 * a failed registration or set instead of Lua's panic handler.
 */
#include "lentix_controller.h"

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lentix_controller_state.h"
#include "script_interrupt.h"

#define VR_INLINE_BYTES 16
#define VR_MAX_REQUEST_BYTES 65535u
#define NOT_A_FUNCTION_BUFFER 256

static const char not_a_table_message[] = "SensorVR: The fifth parameter is not a table.\n";

/* Its address keys the registry entry that names the interpreter's owner. */
static const char owner_key = 0;

/* ---- Values from scripts --------------------------------------------- */

/* Numbers and numeric strings (hexadecimal included) truncated toward zero;
 * anything else, negatives and NaN give 0; the top saturates. */
static uint32_t script_u32(lua_State* L, int idx) {
    int is_number = 0;
    lua_Number n = lua_tonumberx(L, idx, &is_number);
    if (!is_number || !(n > 0)) return 0;
    if (n >= 4294967295.0) return UINT32_MAX;
    return (uint32_t)n;
}

/* The controller that ctrl_state names, or NULL. */
static struct controller_state* script_controller(lua_State* L) {
    struct controller_state* state = NULL;
    lua_getglobal(L, "ctrl_state");
    if (lua_type(L, -1) == LUA_TLIGHTUSERDATA) {
        lua_rawgetp(L, LUA_REGISTRYINDEX, &owner_key);
        if (lua_touserdata(L, -1) == lua_touserdata(L, -2)) state = lua_touserdata(L, -2);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return state;
}

/* ---- The board functions of the scripts ------------------------------- */

/* readReg(reg) -> status, value */
static int script_read_reg(lua_State* L) {
    struct controller_state* state = script_controller(L);
    uint32_t reg = script_u32(L, 1);
    uint32_t value = 0;
    int status = 0;
    if (state && state->read_reg) status = state->read_reg(reg, &value, state->userdata);
    lua_pushnumber(L, (lua_Number)(int32_t)status);
    lua_pushnumber(L, (lua_Number)value);
    return 2;
}

/* writeReg(reg, val) -> status */
static int script_write_reg(lua_State* L) {
    struct controller_state* state = script_controller(L);
    uint32_t reg = script_u32(L, 1);
    uint32_t val = script_u32(L, 2);
    int status = 0;
    if (state && state->write_reg) status = state->write_reg(reg, val, state->userdata);
    lua_pushnumber(L, (lua_Number)(int32_t)status);
    return 1;
}

/* The data buffer covers the whole data stage and the whole table, so that
 * neither a long table nor a long request reads or writes past it. */
static size_t vr_buffer_size(size_t entries, uint32_t length) {
    size_t size = VR_INLINE_BYTES;
    size_t request = length < VR_MAX_REQUEST_BYTES ? length : VR_MAX_REQUEST_BYTES;
    if (request > size) size = request;
    if (entries > size) size = entries;
    return size;
}

/* SendVR and GetVR: command, value, index, length, data table -> status */
static int script_vendor_request(lua_State* L, int receive) {
    struct controller_state* state = script_controller(L);
    uint8_t command = (uint8_t)script_u32(L, 1);
    uint16_t value = (uint16_t)script_u32(L, 2);
    uint16_t index = (uint16_t)script_u32(L, 3);
    uint32_t length = script_u32(L, 4);
    if (lua_type(L, 5) != LUA_TTABLE) {
        fwrite(not_a_table_message, 1, sizeof not_a_table_message - 1, stderr);
        lua_pushnumber(L, -1);
        return 1;
    }

    lua_Unsigned raw_entries = lua_rawlen(L, 5);
    if (raw_entries > (lua_Unsigned)(SIZE_MAX / 2))
        return luaL_error(L, "%s: data table too long", receive ? "GetVR" : "SendVR");
    size_t entries = (size_t)raw_entries;
    size_t size = vr_buffer_size(entries, length);
    uint8_t inline_buffer[VR_INLINE_BYTES];
    uint8_t* buffer = inline_buffer;
    if (size > VR_INLINE_BYTES)
        buffer = lua_newuserdatauv(L, size, 0); /* collected with the call's stack */
    memset(buffer, 0, size);
    for (size_t i = 0; i < entries; i++) {
        lua_rawgeti(L, 5, (lua_Integer)i + 1);
        buffer[i] = (uint8_t)script_u32(L, -1);
        lua_pop(L, 1);
    }

    lentix_vr_cb request = NULL;
    if (state) request = receive ? state->get_vr : state->send_vr;
    int status = request ? request(command, value, index, length, buffer, state->userdata) : 0;

    if (receive) {
        for (size_t i = 0; i < entries; i++) {
            lua_pushnumber(L, (lua_Number)buffer[i]);
            lua_rawseti(L, 5, (lua_Integer)i + 1);
        }
    }
    lua_pushnumber(L, (lua_Number)(uint32_t)status);
    return 1;
}

static int script_send_vr(lua_State* L) {
    return script_vendor_request(L, 0);
}

static int script_get_vr(lua_State* L) {
    return script_vendor_request(L, 1);
}

/* ---- Messages ---------------------------------------------------------- */

/* Numbers written the way Lua's tostring writes them, without allocating. */
static void format_number(lua_State* L, int idx, char* text, size_t size) {
    if (lua_isinteger(L, idx)) {
        snprintf(text, size, LUA_INTEGER_FMT, (LUAI_UACINT)lua_tointeger(L, idx));
        return;
    }
    int len = snprintf(text, size, LUA_NUMBER_FMT, (LUAI_UACNUMBER)lua_tonumber(L, idx));
    if (len > 0 && (size_t)len + 2 < size && text[strspn(text, "-0123456789")] == '\0')
        strcpy(text + len, ".0");
}

/* Hands the error value on top of the stack to print_error and pops it. */
static void report_error(struct controller_state* state) {
    lua_State* L = state->lua_state;
    char text[64];
    const char* message = text;
    int type = lua_type(L, -1);
    if (type == LUA_TSTRING)
        message = lua_tolstring(L, -1, NULL);
    else if (type == LUA_TNUMBER)
        format_number(L, -1, text, sizeof text);
    else
        snprintf(text, sizeof text, "(error object is a %s value)", lua_typename(L, type));
    if (state->print_error) state->print_error(message);
    lua_pop(L, 1);
}

/* ---- The interpreter --------------------------------------------------- */

static int open_interpreter(lua_State* L) {
    luaL_openlibs(L);
    lua_pushcfunction(L, script_send_vr);
    lua_setglobal(L, "SendVR");
    lua_pushcfunction(L, script_get_vr);
    lua_setglobal(L, "GetVR");
    lua_pushcfunction(L, script_write_reg);
    lua_setglobal(L, "writeReg");
    lua_pushcfunction(L, script_read_reg);
    lua_setglobal(L, "readReg");
    return 0;
}

lua_State* init_lua(void) {
    lua_State* L = luaL_newstate();
    if (!L) return NULL;
    lua_pushcfunction(L, open_interpreter);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
        lua_close(L);
        return NULL;
    }
    return L;
}

/* Argument 1: the controller that owns the interpreter. */
static int claim_interpreter(lua_State* L) {
    lua_pushvalue(L, 1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &owner_key);
    return 0;
}

/* ---- Bridge functions -------------------------------------------------- */

int init_controller(CONTROLLER_HANDLE* handle, lentix_read_reg_cb read_reg,
                    lentix_write_reg_cb write_reg, lentix_vr_cb get_vr, lentix_vr_cb send_vr,
                    lentix_print_error_cb print_error) {
    if (!handle) return -1;
    *handle = NULL;
    struct controller_state* state = calloc(1, sizeof *state);
    if (!state) return -1;
    state->lua_state = init_lua();
    if (!state->lua_state) {
        free(state);
        return -1;
    }
    lua_pushcfunction(state->lua_state, claim_interpreter);
    lua_pushlightuserdata(state->lua_state, state);
    if (lua_pcall(state->lua_state, 1, 0, 0) != LUA_OK) {
        lua_close(state->lua_state);
        free(state);
        return -1;
    }
    state->read_reg = read_reg;
    state->write_reg = write_reg;
    state->get_vr = get_vr;
    state->send_vr = send_vr;
    state->print_error = print_error;
    *handle = state;
    return 0;
}

int register_ctrls(CONTROLLER_HANDLE handle, Control* controls, uint32_t controls_length) {
    struct controller_state* state = handle;
    if (!state) return -1;
    if (!controls) controls_length = 0;
    state->controls = controls;
    state->controls_length = controls_length;

    lua_State* L = state->lua_state;
    int top = lua_gettop(L);
    uint32_t failed = 0;
    lentix_arm_script_interrupt(L);
    for (uint32_t i = 0; i < controls_length; i++) {
        const char* code = controls[i].code ? controls[i].code : "";
        int rc = luaL_loadstring(L, code);
        if (rc == LUA_OK) rc = lua_pcall(L, 0, 0, 0);
        if (rc != LUA_OK) {
            report_error(state);
            failed++;
        }
        lua_settop(L, top);
    }
    lentix_disarm_script_interrupt(L);
    return failed > (uint32_t)INT32_MAX ? INT32_MIN : -(int)failed;
}

/* Exact comparison with a func field, which may fill all its bytes. */
static int func_matches(const char* func, const char* name) {
    size_t len = strnlen(func, LENTIX_CONTROL_TEXT_LEN);
    return strncmp(func, name, len) == 0 && name[len] == '\0';
}

/* Clamped by the first record of that name; min above max gives max. */
static int64_t clamp_value(const struct controller_state* state, const char* name, int64_t val) {
    for (uint32_t i = 0; i < state->controls_length; i++) {
        const Control* control = &state->controls[i];
        if (!func_matches(control->func, name)) continue;
        if (val < control->min) val = control->min;
        if (val > control->max) val = control->max;
        break;
    }
    return val;
}

/* Arguments: the controller and the function name, as light userdata.
 * Assigns ctrl_state and returns the global of that name. */
static int prepare_set(lua_State* L) {
    const char* name = lua_touserdata(L, 2);
    lua_pushvalue(L, 1);
    lua_setglobal(L, "ctrl_state");
    lua_getglobal(L, name);
    return 1;
}

int set_ctrl(CONTROLLER_HANDLE handle, const char* func_name, int64_t val, void* userdata) {
    struct controller_state* state = handle;
    if (!state || !func_name) return -1;
    lua_State* L = state->lua_state;
    int top = lua_gettop(L);
    int result = -1;

    state->userdata = userdata;
    val = clamp_value(state, func_name, val);

    lua_pushcfunction(L, prepare_set);
    lua_pushlightuserdata(L, state);
    lua_pushlightuserdata(L, (void*)func_name);
    if (lua_pcall(L, 2, 1, 0) != LUA_OK) {
        report_error(state);
    } else if (lua_type(L, -1) != LUA_TFUNCTION) {
        char message[NOT_A_FUNCTION_BUFFER];
        snprintf(message, sizeof message, "%s not a function\n", func_name);
        if (state->print_error) state->print_error(message);
    } else {
        lua_pushnumber(L, (lua_Number)val);
        lentix_arm_script_interrupt(L);
        const int rc = lua_pcall(L, 1, 0, 0);
        lentix_disarm_script_interrupt(L);
        if (rc == LUA_OK)
            result = 0;
        else
            report_error(state);
    }
    lua_settop(L, top);
    return result;
}

void deinit_controller(CONTROLLER_HANDLE handle) {
    struct controller_state* state = handle;
    if (!state) return;
    lua_close(state->lua_state);
    free(state);
}
