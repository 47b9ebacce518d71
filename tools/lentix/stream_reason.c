/*
 * Takes a snapshot of a stream's statistics and sentence, then words it for the user, adding
 * geometry options where they could help. It also converts the idle time between the option's
 * seconds and the stream's milliseconds.
 */
#include "stream_reason.h"

#include <stdio.h>

void stream_account_take(LentixHandle handle, struct stream_account* account) {
    Lentix_streamStats(handle, &account->stats);
    Lentix_streamReason(handle, account->reason, sizeof account->reason);
}

int stream_fit_options(const LentixStreamStats* stats, char* out, size_t size) {
    /* Zero bytes per pixel marks that there is no fit; out is then left unwritten. */
    if (stats->u32FitPixelBytes == 0) return 0;
    snprintf(out, size, "-W %u -H %u -b %u", (unsigned)stats->u32FitWidth,
             (unsigned)stats->u32FitHeight, (unsigned)stats->u32FitPixelBytes);
    return 1;
}

int stream_tell_reason(const struct lentix_board* board, const struct stream_account* account) {
    if (account->reason[0] == '\0') return 0;
    const Uint32 state = account->stats.u32State;
    /* In other states, such as unplugged, a fit in the statistics is not offered, as another
       geometry would not help. */
    const int lengths = state == LENTIX_STREAM_WRONG_LENGTH || state == LENTIX_STREAM_RUNNING;
    char options[64];
    if (lengths && stream_fit_options(&account->stats, options, sizeof options)) {
        board_note(board, "%s; try: %s", account->reason, options);
    } else {
        board_note(board, "%s", account->reason);
    }
    return 1;
}

int stream_halted(const LentixStreamStats* stats) {
    return stats->u32State == LENTIX_STREAM_UNPLUGGED || stats->u32State == LENTIX_STREAM_FAILED;
}

Uint32 stream_idle_ms(double seconds) {
    if (!(seconds > 0)) return 0;
    /* Whole milliseconds, at least one; LENTIX_STREAM_NO_IDLE is "never", so
     * a longer time stops just short of it. */
    const double ms = seconds * 1000.0;
    /* Compared as a double, before the cast, because converting a value too large for Uint32 is
       undefined. */
    if (ms >= (double)(LENTIX_STREAM_NO_IDLE - 1)) return LENTIX_STREAM_NO_IDLE - 1;
    const Uint32 whole = (Uint32)ms;
    /* Rounds up: 0.0005 s is 0.5 ms and becomes 1, not the 0 that selects the default; 2.5 s stays
       2500. */
    return whole + (ms > (double)whole || whole == 0 ? 1 : 0);
}

double stream_idle_seconds(double seconds) {
    return seconds > 0 ? seconds : LENTIX_STREAM_DEFAULT_IDLE_MS / 1000.0;
}
