/*
 * Interrupting a control script that runs too long.
 *
 * A caller that can be interrupted (the Python module, on Ctrl-C) names a
 * check for the calls its own thread makes. While a check is named, the
 * scripts that the thread's registrations and sets run count their
 * instructions, ask the check now and then, and stop with a Lua error once it
 * returns non-zero; the registration or set then fails as for any script
 * error. Internal to the library.
 */
#ifndef LENTIX_SCRIPT_INTERRUPT_H
#define LENTIX_SCRIPT_INTERRUPT_H

#ifdef __cplusplus
extern "C" {
#endif

struct lua_State;

/* Non-zero: stop the running script. Called in the thread that runs it. */
typedef int (*lentix_script_interrupt_check)(void);

/* Names the check for this thread's calls (NULL: none, as at start). */
void lentix_set_script_interrupt_check(lentix_script_interrupt_check check);

/* Around each run of script code: asks this thread's check, if any, while
 * the script runs, and stops asking afterwards. */
void lentix_arm_script_interrupt(struct lua_State* L);
void lentix_disarm_script_interrupt(struct lua_State* L);

#ifdef __cplusplus
}
#endif

#endif /* LENTIX_SCRIPT_INTERRUPT_H */
