/*
 * lentix snap: one frame from a board, written to a file (frame_file.h).
 *
 * Continuous (the default): the library's stream (lentix_stream.h) is
 * started, the first frame it hands out is written, and the stream is
 * stopped again. When only frames of the wrong length come for the idle time
 * (--idle), the library ends the stream and the tool says why in the
 * library's words, with the options of the geometry that fits what arrived
 * (stream_reason.h).
 * Triggered: the board is put into trigger mode (Lentix_setMode 1), and
 * Lentix_getSingleFrame waits for the one frame the board sends when it is
 * triggered: by a software trigger sent just before (--trigger soft; the
 * board keeps the frame until the transfers are there to take it) or by its
 * trigger input (--trigger external). Afterwards the board is put back into
 * continuous mode, so that the next program that streams from it gets frames.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "LentixLib.h"
#include "board.h"
#include "commands.h"
#include "frame_file.h"
#include "lentix_stream.h"
#include "options.h"
#include "stream_reason.h"
#include "vocabulary.h"

#define DEFAULT_TIMEOUT_MS 1500
#define MODE_TRIGGER 1
#define MODE_CONTINUOUS 2

static const char usage_text[] =
    "usage: lentix snap [options]\n"
    "Takes one frame from a board and writes it to a file: PGM for raw and monochrome\n"
    "frames (8 or 16 bits per sample), JPEG frames as received, the bytes as they are\n"
    "for the other formats.\n"
    "  -i, --board N        the board at index N, as lentix list shows it (default "
    "0)\n" GEOMETRY_USAGE
    "  -T, --trigger HOW    a triggered frame: soft (a software trigger) or external\n"
    "                       (the board's trigger input); default none: the next frame\n"
    "                       of a continuous stream\n"
    "  -t, --timeout MS     how long to wait for the frame (default 1500; 0: no limit)\n"
    "      --idle S         continuous: stop when only frames of a wrong length have\n"
    "                       come for S seconds, and say why (default 3)\n"
    "  -o, --out FILE       the file to write (default snap.pgm, snap.jpg or snap.raw)\n";

static const struct option options[] = {{"board", required_argument, NULL, 'i'},
                                        {"index", required_argument, NULL, 'i'},
                                        GEOMETRY_LONG_OPTIONS,
                                        {"trigger", required_argument, NULL, 'T'},
                                        {"timeout", required_argument, NULL, 't'},
                                        {"idle", required_argument, NULL, 'I'},
                                        {"out", required_argument, NULL, 'o'},
                                        {"help", no_argument, NULL, 'h'},
                                        {NULL, 0, NULL, 0}};

struct snap_options {
    Uint32 index;
    LentixCfg cfg;
    enum lentix_trigger_word trigger;
    int timeout_ms;
    double idle; /* --idle; 0: the library's default */
    const char* out;
};

/* soft, external, or none (the next frame of a continuous stream), in the
 * words of vocabulary.h. */
static int parse_trigger(const char* text, enum lentix_trigger_word* out) {
    int value = 0;
    if (!lentix_word_value(LENTIX_WORDS_TRIGGER, text, &value)) return 0;
    *out = (enum lentix_trigger_word)value;
    return 1;
}

/* Returns -1 to go on, else the exit status (help or a usage error). */
static int parse_options(int argc, char** argv, struct snap_options* opt) {
    memset(opt, 0, sizeof *opt);
    default_stream_config(&opt->cfg);
    opt->timeout_ms = DEFAULT_TIMEOUT_MS;
    int c;
    while ((c = getopt_long(argc, argv, ":i:" GEOMETRY_SHORT_OPTIONS "T:t:o:h", options, NULL)) !=
           -1) {
        unsigned long n = 0;
        int ok = 1;
        switch (c) {
            case 'h':
                return command_help(usage_text);
            case 'i':
                ok = parse_board_index(optarg, &opt->index);
                break;
            case 'T':
                ok = parse_trigger(optarg, &opt->trigger);
                break;
            case 't':
                ok = parse_number(optarg, 0, 3600000, &n);
                opt->timeout_ms = (int)n;
                break;
            case 'I':
                ok = parse_seconds(optarg, &opt->idle);
                break;
            case 'o':
                ok = optarg[0] != '\0';
                opt->out = optarg;
                break;
            case '?':
            case ':':
                return command_bad_option("snap", usage_text, c, argv);
            default:
                ok = geometry_option(c, optarg, &opt->cfg) == 1;
                break;
        }
        if (!ok) return command_bad_value("snap", usage_text, options, c, optarg);
    }
    if (optind < argc) return command_usage_error("snap", usage_text, "takes no arguments");
    return -1;
}

static void fail_wait(const struct lentix_board* board, Uint32 rc, int timeout_ms) {
    if (rc == USB_CAMERA_READ_EMPTY_ERROR || rc == USB_CAMERA_USB_TIMEOUT_ERROR) {
        board_fail(board, rc, "no frame within %d ms", timeout_ms);
    } else {
        board_fail(board, rc, "the frame could not be taken");
    }
}

/* Trigger mode, one frame, and continuous mode again whatever happened: the
 * library sets trigger mode even when it refuses it. */
static Uint32 take_triggered(const struct lentix_board* board, const struct snap_options* opt,
                             LentixOutData** frame) {
    Uint32 rc = Lentix_setMode(board->handle, MODE_TRIGGER);
    if (rc != 0) {
        board_fail(board, rc, "trigger mode could not be set");
    } else if (opt->trigger == LENTIX_TRIGGERED_SOFT && (rc = Lentix_softTrigger(board->handle)) != 0) {
        board_fail(board, rc, "the software trigger failed");
    } else if ((rc = Lentix_getSingleFrame(board->handle, frame, opt->timeout_ms)) != 0) {
        fail_wait(board, rc, opt->timeout_ms);
    }
    return rc;
}

static int write_frame(const struct lentix_board* board, const struct snap_options* opt,
                       const LentixOutData* frame) {
    char path[4096];
    if (opt->out != NULL) {
        snprintf(path, sizeof path, "%s", opt->out);
    } else {
        snprintf(path, sizeof path, "snap.%s",
                 frame_file_extension(frame->stImagePara.emImageFmtMode));
    }
    if (!frame_file_write(path, frame)) {
        if (errno == EINVAL) {
            board_note(board, "the frame has %u bytes, too few for its geometry",
                       (unsigned)frame->stImagePara.u32Size);
        } else {
            fprintf(stderr, "lentix: cannot write %s: %s\n", path, strerror(errno));
        }
        return LENTIX_EXIT_FAILED;
    }
    printf("written: %s (%ux%u %s, %u bytes)\n", path, (unsigned)frame->stImagePara.u32Width,
           (unsigned)frame->stImagePara.u32Height, format_name(frame->stImagePara.emImageFmtMode),
           (unsigned)frame->stImagePara.u32Size);
    return LENTIX_EXIT_OK;
}

/* The first frame of the library's stream, written; the stream is stopped
 * again afterwards. Returns the exit status after any message. */
static int take_continuous(const struct lentix_board* board, const struct snap_options* opt) {
    LentixHandle h = board->handle;
    /* What arrived is told from the stream's statistics instead. */
    Lentix_setLengthReports(h, 0);
    const LentixStreamOptions stream_options = {stream_idle_ms(opt->idle), 0};
    const Uint32 rc = Lentix_streamStart(h, &stream_options);
    struct stream_account account;
    if (rc != 0) {
        stream_account_take(h, &account);
        if (account.stats.u32State != LENTIX_STREAM_NOT_STARTED)
            stream_tell_reason(board, &account);
        board_fail(board, rc, "the capture could not begin");
        return LENTIX_EXIT_FAILED;
    }
    LentixStreamFrame frame;
    const Uint32 got = Lentix_streamWait(h, opt->timeout_ms > 0 ? opt->timeout_ms : -1, &frame);
    int status = LENTIX_EXIT_FAILED;
    if (got == LENTIX_WAIT_FRAME) {
        status = write_frame(board, opt, frame.pstFrame);
        Lentix_streamRelease(h, frame.u64Ticket);
    } else {
        stream_account_take(h, &account);
        const int told = stream_tell_reason(board, &account);
        if (stream_halted(&account.stats)) {
            const Uint32 code = account.stats.u32HaltCode;
            board_fail(board, code != 0 ? code : USB_CAMERA_USB_TASK_ERROR, "the capture halted");
        } else if (got == LENTIX_WAIT_TIMEOUT) {
            board_note(board, "no frame within %d ms", opt->timeout_ms);
        } else if (!told) {
            board_note(board, "the stream ended before a frame came");
        }
    }
    Lentix_streamStop(h);
    return status;
}

int cmd_snap(int argc, char** argv) {
    struct snap_options opt;
    const int parsed = parse_options(argc, argv, &opt);
    if (parsed >= 0) return parsed;

    struct lentix_board board;
    int status = board_open(&board, opt.index, &opt.cfg);
    if (status != 0) return status;

    if (opt.trigger == LENTIX_TRIGGERED_NONE) {
        status = take_continuous(&board, &opt);
        board_close(&board);
        return status;
    }
    LentixOutData* frame = NULL;
    const Uint32 rc = take_triggered(&board, &opt, &frame);
    /* The frame stays in the frame store until the board is closed. */
    status = rc == 0 ? write_frame(&board, &opt, frame) : LENTIX_EXIT_FAILED;
    const Uint32 back = Lentix_setMode(board.handle, MODE_CONTINUOUS);
    if (back != 0) {
        board_fail(&board, back, "continuous mode could not be set again");
        status = LENTIX_EXIT_FAILED;
    }
    board_close(&board);
    return status;
}
