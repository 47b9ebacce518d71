/* A C test of a user's, built against an installed virtual board through
 * pkg-config (lentix-vboard and LentixSDK): it makes a testbed in its own
 * process, adds a board, and finds it with the library. Runs under the
 * installed preload and umockdev's. */
#include <stdio.h>

#include "LentixLib.h"
#include "vboard/vboard_c.h"

int main(void) {
    vboard_testbed* tb = vboard_testbed_new();
    const int board = vboard_add(tb, "kind=usb2,serial=4c583230494e5336,width=160,height=120");
    if (board < 0) {
        printf("add failed: %s\n", vboard_last_error());
        return 1;
    }
    printf("vboard boards %d\n", vboard_count(tb));
    LentixIndexinfo found[16]; /* the library lists up to 16 */
    printf("library boards %u\n", (unsigned)Lentix_scan(found));
    vboard_testbed_free(tb);
    return 0;
}
