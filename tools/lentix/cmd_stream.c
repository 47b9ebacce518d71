/*
 * lentix stream: opens a board and streams from it through the library's
 * stream (lentix_stream.h: its capture thread, the tool's thread waiting for
 * each committed frame), for a number of frames or seconds. Once a second it
 * shows the frames received, the frame rate, the data rate and the errors
 * seen by code, from the stream's statistics (stream_counts.h; on a terminal
 * the progress line is rewritten in place); chosen frames are written to
 * files (frame_file.h).
 *
 * The board is configured from the command line (geometry, bytes per pixel,
 * format, transfer level); the stream it sends must match. When only frames
 * of the wrong length have come for the idle time (--idle), the library ends
 * the stream and the tool says why in the library's words, with the options
 * of the geometry that fits what arrived (stream_reason.h); when no frame at
 * all has come for the idle time, the tool stops.
 *
 * With --wait the tool waits for its board: at the start until it is
 * attached, and when the board is lost in mid-stream (the capture halts) until
 * it is back, then opens it again and streams on, counting on.
 */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "LentixLib.h"
#include "board.h"
#include "commands.h"
#include "frame_file.h"
#include "lentix_stream.h"
#include "options.h"
#include "stream_counts.h"
#include "stream_reason.h"

#define MAX_SAVED 64

static const char usage_text[] =
    "usage: lentix stream [options]\n"
    "Streams from a board, shows the progress once a second and writes chosen frames.\n"
    "  -i, --board N        the board at index N, as lentix list shows it (default 0)\n"
    "  -n, --frames N       stop after N frames (default 100)\n"
    "  -D, --seconds S      stop after S seconds (instead of a frame count)\n"
    "      --idle S         stop when no frame has come for S seconds, and say why\n"
    "                       (default 3)\n" GEOMETRY_USAGE
    "  -s, --save LIST      frames to write, by number from 0: e.g. 0,10,99\n"
    "  -o, --out DIR        directory for written frames (default .; made when\n"
    "                       missing), named frame-NNNNNN.pgm, .jpg or .raw by format\n"
    "  -w, --wait S         wait up to S seconds for the board: at the start, and\n"
    "                       when it is lost, for it to come back (then stream on)\n"
    "  -q, --quiet          no progress lines\n";

static const struct option options[] = {{"board", required_argument, NULL, 'i'},
                                        {"index", required_argument, NULL, 'i'},
                                        {"frames", required_argument, NULL, 'n'},
                                        {"seconds", required_argument, NULL, 'D'},
                                        {"idle", required_argument, NULL, 'I'},
                                        GEOMETRY_LONG_OPTIONS,
                                        {"save", required_argument, NULL, 's'},
                                        {"out", required_argument, NULL, 'o'},
                                        {"wait", required_argument, NULL, 'w'},
                                        {"quiet", no_argument, NULL, 'q'},
                                        {"help", no_argument, NULL, 'h'},
                                        {NULL, 0, NULL, 0}};

struct stream_options {
    long frames;
    double seconds;
    double idle; /* --idle; 0: the library's default */
    Uint32 index;
    LentixCfg cfg;
    long save[MAX_SAVED];
    int save_count;
    const char* out_dir;
    int quiet;
    double wait; /* seconds to wait for the board, 0: not at all */
};

/* Why one stream on an open board ended. */
enum stream_end {
    END_ENOUGH,  /* the frames asked for */
    END_TIME,    /* --seconds are up */
    END_SILENT,  /* no frame and no wrong length for the idle time */
    END_LIBRARY  /* the library ended it: wrong lengths for the idle time, or a halt */
};

struct stream_run {
    struct lentix_board* board;
    const struct stream_options* opt;
    double start;
    struct stream_counts before; /* of the streams on earlier opens of the board */
    long received;               /* frames handed out, over every open */
    int saved;
    int save_failures;
    int reported;                /* a progress line was shown */
    struct stream_account last;  /* what the last stream said just before it stopped */
};

static double now_seconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static int parse_save_list(const char* text, struct stream_options* opt) {
    char buf[512];
    if (snprintf(buf, sizeof buf, "%s", text) >= (int)sizeof buf) return 0;
    char* rest = buf;
    for (char* item = strsep(&rest, ","); item != NULL; item = strsep(&rest, ",")) {
        unsigned long n = 0;
        if (opt->save_count == MAX_SAVED || !parse_number(item, 0, LONG_MAX, &n)) return 0;
        opt->save[opt->save_count++] = (long)n;
    }
    return 1;
}

/* Returns -1 to go on, else the exit status (help or a usage error). */
static int parse_options(int argc, char** argv, struct stream_options* opt) {
    memset(opt, 0, sizeof *opt);
    opt->frames = 100;
    opt->out_dir = ".";
    default_stream_config(&opt->cfg);
    int c;
    /* -t: the letter --seconds had before -D (elsewhere -t is --timeout). */
    while ((c = getopt_long(argc, argv, ":i:n:D:t:" GEOMETRY_SHORT_OPTIONS "s:o:w:qh", options,
                            NULL)) != -1) {
        unsigned long n = 0;
        int ok = 1;
        switch (c) {
            case 'h':
                return command_help(usage_text);
            case 'q':
                opt->quiet = 1;
                break;
            case 'i':
                ok = parse_board_index(optarg, &opt->index);
                break;
            case 'n':
                ok = parse_number(optarg, 1, LONG_MAX, &n);
                opt->frames = (long)n;
                opt->seconds = 0;
                break;
            case 't':
            case 'D':
                ok = parse_seconds(optarg, &opt->seconds);
                c = 'D';
                break;
            case 'I':
                ok = parse_seconds(optarg, &opt->idle);
                break;
            case 's':
                ok = parse_save_list(optarg, opt);
                break;
            case 'o':
                opt->out_dir = optarg;
                break;
            case 'w':
                ok = parse_seconds(optarg, &opt->wait);
                break;
            case '?':
            case ':':
                return command_bad_option("stream", usage_text, c, argv);
            default:
                ok = geometry_option(c, optarg, &opt->cfg) == 1;
                break;
        }
        if (!ok) return command_bad_value("stream", usage_text, options, c, optarg);
    }
    if (optind < argc) return command_usage_error("stream", usage_text, "takes no arguments");
    return -1;
}

static int wanted(const struct stream_options* opt, long n) {
    for (int i = 0; i < opt->save_count; ++i) {
        if (opt->save[i] == n) return 1;
    }
    return 0;
}

static void save_frame(struct stream_run* run, long n, const LentixOutData* f) {
    char path[4096];
    snprintf(path, sizeof path, "%s/frame-%06ld.%s", run->opt->out_dir, n,
             frame_file_extension(f->stImagePara.emImageFmtMode));
    if (frame_file_write(path, f)) {
        ++run->saved;
        return;
    }
    fprintf(stderr, "lentix: cannot write %s: %s\n", path, strerror(errno));
    ++run->save_failures;
}

/* The counts of the earlier streams and those of the one running now. */
static void print_progress(FILE* out, const struct stream_run* run, const LentixStreamStats* now,
                           double elapsed, const char* lead, const char* end) {
    struct stream_counts counts = run->before;
    if (now != NULL) stream_counts_add(&counts, now);
    stream_counts_print(out, &counts, elapsed, lead, end);
}

/* Makes the directory and those above it that are missing: 1, or 0 with
 * errno set. */
static int make_directories(const char* dir) {
    char path[4096];
    if (snprintf(path, sizeof path, "%s", dir) >= (int)sizeof path) {
        errno = ENAMETOOLONG;
        return 0;
    }
    for (char* p = path + 1;; ++p) {
        const char c = *p;
        if (c != '/' && c != '\0') continue;
        *p = '\0';
        if (mkdir(path, 0777) != 0 && errno != EEXIST) return 0;
        *p = c;
        if (c == '\0') break;
    }
    struct stat st;
    if (stat(path, &st) != 0) return 0;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return 0;
    }
    return 1;
}

/* Why the stream ended without its frames, in the tool's counts: nothing came
 * for the idle time, or no frame came at all. When frames came but all of
 * the wrong length, the line names the length that arrived, the one expected
 * and a geometry that fits (the library's fit). */
static void report_missing_frames(const struct stream_run* run, int idle) {
    const struct stream_options* opt = run->opt;
    const double idle_seconds = stream_idle_seconds(opt->idle);
    if (run->received > 0) {
        board_note(run->board, "no frame for %g s after %ld frame%s: stopped", idle_seconds,
                   run->received, run->received == 1 ? "" : "s");
        return;
    }
    char when[48] = "";
    if (idle) snprintf(when, sizeof when, " in %g s", idle_seconds);
    /* The failed capture steps of the code, as the summary counts them (a
     * frame past its slot fails several); else the frames refused. */
    unsigned long long length_errors =
        stream_counts_errors(&run->before, USB_CAMERA_DATA_LEN_ERROR);
    if (length_errors == 0) length_errors = run->before.wrong_lengths;
    if (length_errors == 0) {
        board_note(run->board, "no frame arrived%s", when);
        return;
    }
    const LentixStreamStats* stats = &run->last.stats;
    const LentixCfg* cfg = &opt->cfg;
    char what[96];
    if (stats->u32LastWrongLength > 0) {
        snprintf(what, sizeof what, "%u bytes arrived", (unsigned)stats->u32LastWrongLength);
    } else {
        snprintf(what, sizeof what, "frames of another length arrived");
    }
    char geometry[64];
    const int fits = stream_fit_options(stats, geometry, sizeof geometry);
    board_note(run->board,
               "no frame arrived%s: %llu length errors (USB_CAMERA_DATA_LEN_ERROR): %s, %ux%ux%u "
               "%s frames are %u bytes%s%s",
               when, length_errors, what, (unsigned)cfg->u32Width, (unsigned)cfg->u32Height,
               (unsigned)cfg->u8PixelBytes, format_name(cfg->emImageFmtMode),
               (unsigned)stats->u32ExpectedLength, fits ? "; this geometry fits: " : "",
               fits ? geometry : "");
}

/* Opens the board at the index; with a wait, first waits (quietly) up to
 * opt->wait seconds until it is listed and opens: a board that was just
 * lost may still be listed for a moment, and fails to open. */
static int open_board(struct lentix_board* board, const struct stream_options* opt) {
    const double end = now_seconds() + opt->wait;
    while (opt->wait > 0 && now_seconds() < end) {
        LentixIndexinfo found[16];
        if (Lentix_scan(found) > opt->index) {
            LentixHandle probe = NULL;
            LentixCfg cfg = opt->cfg;
            const Uint32 rc = Lentix_open(&probe, &cfg, opt->index);
            Lentix_close(probe);
            if (rc == USB_CAMERA_NO_ERROR) break;
        }
        usleep(50000);
    }
    return board_open(board, opt->index, &opt->cfg);
}

/* Milliseconds from now to the earliest of the deadlines, at least 1. */
static Int32 wait_ms(double now, double until) {
    const double ms = (until - now) * 1000.0;
    if (ms < 1) return 1;
    return ms > 1e9 ? 1000000000 : (Int32)ms + 1;
}

static double earlier(double a, double b) {
    return a < b ? a : b;
}

/* Waits for the frames of the running stream and handles each, until enough
 * frames, the time is up, the board is silent for the idle time, or the
 * library ends the stream. */
static enum stream_end take_frames(struct stream_run* run) {
    const struct stream_options* opt = run->opt;
    LentixHandle h = run->board->handle;
    const double idle = stream_idle_seconds(opt->idle);
    /* On a terminal the progress line is rewritten in place. */
    const int in_place = isatty(fileno(stderr));
    double next_report = now_seconds() + 1.0;
    double last_frame = now_seconds();
    unsigned long long wrong_at_last_frame = 0;
    for (;;) {
        double until = last_frame + idle;
        if (!opt->quiet) until = earlier(until, next_report);
        if (opt->seconds > 0) until = earlier(until, run->start + opt->seconds);
        LentixStreamFrame frame;
        const Uint32 got = Lentix_streamWait(h, wait_ms(now_seconds(), until), &frame);
        const double now = now_seconds();
        if (got == LENTIX_WAIT_FRAME) {
            const long n = run->received++;
            if (wanted(opt, n)) save_frame(run, n, frame.pstFrame);
            Lentix_streamRelease(h, frame.u64Ticket);
            last_frame = now;
            if (opt->seconds == 0 && run->received >= opt->frames) return END_ENOUGH;
        } else if (got != LENTIX_WAIT_TIMEOUT) {
            return END_LIBRARY;
        }
        if (opt->seconds > 0 && now - run->start >= opt->seconds) return END_TIME;
        LentixStreamStats stats;
        Lentix_streamStats(h, &stats);
        if (got == LENTIX_WAIT_FRAME) wrong_at_last_frame = stats.u64WrongLengths;
        /* Frames of a wrong length: the library ends the stream after the
         * idle time, and says why. */
        if (now - last_frame >= idle && stats.u64WrongLengths == wrong_at_last_frame)
            return END_SILENT;
        if (!opt->quiet && now >= next_report) {
            print_progress(stderr, run, &stats, now - run->start, in_place ? "\r" : "",
                           in_place ? "\033[K" : "\n");
            run->reported = 1;
            next_report += 1.0;
        }
    }
}

/* One stream on the open board. Returns 0 with *end saying why it ended, or
 * the exit status after its message when it could not start. */
static int stream_once(struct stream_run* run, enum stream_end* end) {
    LentixHandle h = run->board->handle;
    /* The tool counts the frames of a wrong length itself, from the stream's
     * statistics. */
    Lentix_setLengthReports(h, 0);
    LentixStreamOptions stream_options = {stream_idle_ms(run->opt->idle), 0};
    const Uint32 rc = Lentix_streamStart(h, &stream_options);
    if (rc != 0) {
        stream_account_take(h, &run->last);
        if (run->last.stats.u32State != LENTIX_STREAM_NOT_STARTED)
            stream_tell_reason(run->board, &run->last);
        board_fail(run->board, rc, "the capture could not begin");
        return LENTIX_EXIT_FAILED;
    }
    *end = take_frames(run);
    stream_account_take(h, &run->last);
    Lentix_streamStop(h);
    /* The counts of the stopped stream; the account stays the one from
     * before the stop. */
    LentixStreamStats stopped;
    Lentix_streamStats(h, &stopped);
    stream_counts_add(&run->before, &stopped);
    if (isatty(fileno(stderr)) && run->reported) fputc('\n', stderr);
    return 0;
}

int cmd_stream(int argc, char** argv) {
    struct stream_options opt;
    const int parsed = parse_options(argc, argv, &opt);
    if (parsed >= 0) return parsed;

    if (opt.save_count > 0 && !make_directories(opt.out_dir)) {
        fprintf(stderr, "lentix: cannot make the directory %s: %s\n", opt.out_dir, strerror(errno));
        return LENTIX_EXIT_FAILED;
    }

    struct lentix_board board;
    int status = open_board(&board, &opt);
    if (status != 0) {
        board_close(&board);
        return status;
    }

    struct stream_run run;
    memset(&run, 0, sizeof run);
    run.board = &board;
    run.opt = &opt;
    run.start = now_seconds();
    enum stream_end end = END_LIBRARY;
    int halted = 0;
    for (;;) {
        status = stream_once(&run, &end);
        halted = status == 0 && stream_halted(&run.last.stats);
        /* With a wait, a board lost between the open and the start is waited
         * for like one lost in mid-stream. */
        const int lost = halted || (status != 0 && opt.wait > 0);
        const int enough = opt.seconds > 0 ? now_seconds() - run.start >= opt.seconds
                                           : run.received >= opt.frames;
        if (!lost || enough || opt.wait <= 0) break;
        status = 0;
        /* The board is lost: wait for it to come back, then stream on. */
        stream_tell_reason(&board, &run.last);
        board_note(&board, "lost; waiting up to %g s for it to come back", opt.wait);
        board_close(&board);
        status = open_board(&board, &opt);
        if (status != 0) break;
    }
    const double elapsed = now_seconds() - run.start;
    if (status != 0) {
        board_close(&board);
        return status;
    }

    print_progress(stdout, &run, NULL, elapsed, "done: ", "\n");
    if (opt.save_count > 0) printf("written: %d of %d frames to %s\n", run.saved, opt.save_count,
                                   opt.out_dir);
    fflush(stdout);
    const int wrong_lengths = end == END_LIBRARY && !halted;
    if (halted) {
        stream_tell_reason(&board, &run.last);
        const Uint32 code = run.last.stats.u32HaltCode;
        board_fail(&board, code != 0 ? code : USB_CAMERA_USB_TASK_ERROR, "the capture halted");
    } else if (wrong_lengths || end == END_SILENT || run.received == 0) {
        stream_tell_reason(&board, &run.last);
        report_missing_frames(&run, wrong_lengths || end == END_SILENT);
    }
    board_close(&board);
    const int enough = run.received > 0 && end != END_SILENT && !wrong_lengths &&
                       (opt.seconds > 0 || run.received >= opt.frames);
    return !halted && enough && run.save_failures == 0 ? LENTIX_EXIT_OK : LENTIX_EXIT_FAILED;
}
