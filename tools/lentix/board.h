/*
 * One board opened for a command, and the messages that name it.
 *
 * A command opens the board at an index of the board listing (lentix list).
 * The listing comes first: it tells a board index that is not there (exit
 * status 3) from a board that is there but fails, and it gives the serial
 * number that messages about the board carry.
 *
 * Every failure is one line on stderr:
 *   lentix: board 0 (serial 4c58...): read of register 0x3000 failed: USB_CAMERA_I2C_NACK_ERROR
 * (0xFF0C)
 */
#ifndef LENTIX_TOOL_BOARD_H
#define LENTIX_TOOL_BOARD_H

#include "LentixLib.h"

struct lentix_board {
    LentixHandle handle; /* NULL until board_open has made the camera object */
    Uint32 index;
    char serial[33]; /* 32 hex digits, or "" when the listing could not read it */
    LentixCfg cfg;   /* as the open left it: vendor id and USB type filled in */
};

/* Writes the 16 serial bytes as 32 lower-case hex digits. */
void format_serial(const Uint8* serial, char out[33]);

/* The board listing in a new array (the caller frees it) of *count entries.
 * Returns 0, or the exit status after its message: 3 when no board is
 * attached, 1 when the USB device list could not be read. */
int list_boards(LentixIndexinfo** out, Uint32* count);

/* Opens the board at `index` with the configuration `cfg`. Returns 0 with the
 * board open, or the command's exit status (after its message): 3 when there
 * is no board at the index, 1 when the listing or the open failed. A board
 * whose device node refuses the user gets lentix list's advice after the
 * message (explain_denied_node). */
int board_open(struct lentix_board* board, Uint32 index, const LentixCfg* cfg);

/* Closes the board; a board whose open failed is released all the same. */
void board_close(struct lentix_board* board);

/* Reports a failed camera operation: "lentix: board N (serial S): " and the
 * printf-formatted description, then ": " and the code's name and value. */
void board_fail(const struct lentix_board* board, Uint32 code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

/* Reports a failure about the board that has no code: the same line without
 * the code. */
void board_note(const struct lentix_board* board, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

#endif
