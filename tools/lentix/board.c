/*
 * Lists the attached boards, opens the one at a given index and writes the stderr messages that
 * name it. An open goes through the listing first, which tells a missing index from a board that
 * fails to open and supplies the serial for later messages. The message functions and board_close
 * rely on board_open having zeroed the struct, since an empty serial and a NULL handle decide what
 * they do.
 */
#include "board.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "commands.h"
#include "device_node.h"
#include "error_names.h"

/* Each snprintf writes two digits and a zero that the next one overwrites; the last zero lands in
   out[32], which is why out needs 33 bytes. */
void format_serial(const Uint8* serial, char out[33]) {
    for (int i = 0; i < 16; ++i) snprintf(out + 2 * i, 3, "%02x", serial[i]);
}

/* A board the listing could not open keeps the zeros its entry was given. */
static int serial_known(const Uint8* serial) {
    for (int i = 0; i < 16; ++i) {
        if (serial[i] != 0) return 1;
    }
    return 0;
}

static void print_board_prefix(const struct lentix_board* board) {
    if (board->serial[0] != '\0') {
        fprintf(stderr, "lentix: board %u (serial %s): ", (unsigned)board->index, board->serial);
    } else {
        fprintf(stderr, "lentix: board %u: ", (unsigned)board->index);
    }
}

void board_fail(const struct lentix_board* board, Uint32 code, const char* format, ...) {
    char described[96];
    lentix_describe_code(code, described, sizeof described);
    print_board_prefix(board);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fprintf(stderr, ": %s\n", described);
}

void board_note(const struct lentix_board* board, const char* format, ...) {
    print_board_prefix(board);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
}

/* The listing writes one entry per board and takes no length: it is asked for
 * the count first, and the array has room for boards plugged in meanwhile. */
#define LISTING_SPARE 64

int list_boards(LentixIndexinfo** out, Uint32* count) {
    *out = NULL;
    *count = 0;
    Uint32 n = Lentix_scan(NULL);
    size_t room = 0;
    if (n != USB_CAMERA_USB_CREATE_ERROR && n > 0) {
        room = (size_t)n + LISTING_SPARE;
        *out = calloc(room, sizeof **out);
        if (*out == NULL) {
            fprintf(stderr, "lentix: out of memory\n");
            return LENTIX_EXIT_FAILED;
        }
        /* The second scan replaces n, so the checks below judge the newer result: if the boards
           have gone meanwhile, the array is freed and the call reports no board. */
        n = Lentix_scan(*out);
    }
    if (n == USB_CAMERA_USB_CREATE_ERROR) {
        fprintf(stderr, "lentix: the USB device list could not be read: %s (0x%04X)\n",
                lentix_error_name(n), (unsigned)n);
    } else if (n == 0) {
        fprintf(stderr, "lentix: no camera board found\n");
    } else {
        *count = n < room ? n : (Uint32)room;
        return 0;
    }
    /* Does nothing when the first scan already failed or found no board, as *out is still NULL
       then. */
    free(*out);
    *out = NULL;
    return n == 0 ? LENTIX_EXIT_NO_BOARD : LENTIX_EXIT_FAILED;
}

/* A board that is listed but whose device node refuses the user gets the
 * same advice as lentix list gives. */
static void explain_if_denied(Uint32 index, Uint32 open_code) {
    struct device_node node;
    if (open_code != USB_CAMERA_USB_CREATE_ERROR) return;
    if (find_device_node(index, &node) && node.denied) explain_denied_node(index, &node);
}

static int find_board(struct lentix_board* board, Uint32 index) {
    LentixIndexinfo* boards = NULL;
    Uint32 count = 0;
    const int status = list_boards(&boards, &count);
    if (status != 0) return status;
    if (index >= count) {
        fprintf(stderr, "lentix: no board at index %u (%u board%s found)\n", (unsigned)index,
                (unsigned)count, count == 1 ? "" : "s");
        free(boards);
        return LENTIX_EXIT_NO_BOARD;
    }
    if (serial_known(boards[index].u8SerialNum))
        format_serial(boards[index].u8SerialNum, board->serial);
    free(boards);
    return 0;
}

int board_open(struct lentix_board* board, Uint32 index, const LentixCfg* cfg) {
    memset(board, 0, sizeof *board);
    board->index = index;
    /* The open works on this copy, so what it fills in does not reach the caller's configuration. */
    board->cfg = *cfg;
    const int status = find_board(board, index);
    if (status != 0) return status;
    const Uint32 rc = Lentix_open(&board->handle, &board->cfg, index);
    if (rc != USB_CAMERA_NO_ERROR) {
        board_fail(board, rc, "open failed");
        /* The handle can be set even though the open failed, so it is released here; callers need
           not close after a failure. */
        board_close(board);
        explain_if_denied(index, rc);
        return LENTIX_EXIT_FAILED;
    }
    return 0;
}

void board_close(struct lentix_board* board) {
    if (board->handle != NULL) Lentix_close(board->handle);
    /* Makes a second close do nothing. */
    board->handle = NULL;
}
