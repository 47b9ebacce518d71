/*
 * Interrupting a control script: a Lua count hook that asks the calling
 * thread's check every few thousand instructions.
 *
 * The check belongs to a thread, not to a controller: it says whether the
 * caller that is waiting in this thread wants to stop, which holds for
 * whichever camera's script that thread runs.
 */
#include "script_interrupt.h"

#include <lauxlib.h>
#include <lua.h>

/* Often enough to stop within a fraction of a millisecond of script time,
 * rarely enough to cost nothing that can be measured. */
#define INTERRUPT_CHECK_INSTRUCTIONS 4096

static _Thread_local lentix_script_interrupt_check thread_check;

void lentix_set_script_interrupt_check(lentix_script_interrupt_check check) {
    thread_check = check;
}

static void interrupt_hook(lua_State* L, lua_Debug* ar) {
    (void)ar;
    /* The check keeps answering non-zero once it has, so that a script that
     * catches the error with pcall is stopped again at its next count. */
    if (thread_check && thread_check()) luaL_error(L, "control script interrupted");
}

void lentix_arm_script_interrupt(lua_State* L) {
    if (thread_check) lua_sethook(L, interrupt_hook, LUA_MASKCOUNT, INTERRUPT_CHECK_INSTRUCTIONS);
}

void lentix_disarm_script_interrupt(lua_State* L) {
    lua_sethook(L, NULL, 0, 0);
}
