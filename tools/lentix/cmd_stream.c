/*
 * lentix stream: opens a board and streams from it with a capture thread and
 * a reader thread, as an application does, for a number of frames or seconds.
 * Once a second it shows the frames received, the frame rate, the data rate
 * and the errors seen by code (on a terminal the progress line is rewritten
 * in place); chosen frames are written to files (frame_file.h).
 *
 * The board is configured from the command line (geometry, bytes per pixel,
 * format, transfer level); the stream it sends must match. When no frame has
 * come for a while (--idle) the stream stops; when frames came but all of the
 * wrong length, the message says what length came, what was expected and,
 * where one is obvious, which geometry fits (library_output.h, geometry_hint.h).
 *
 * With --wait the tool waits for its board: at the start until it is
 * attached, and when the board is lost in mid-stream (the capture halts) until
 * it is back, then opens it again and streams on, counting on.
 */
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "LentixLib.h"
#include "board.h"
#include "commands.h"
#include "error_names.h"
#include "frame_file.h"
#include "geometry_hint.h"
#include "library_output.h"
#include "options.h"

#define MAX_SAVED 64
#define ERROR_SLOTS 8

static const char usage_text[] =
    "usage: lentix stream [options]\n"
    "Streams from a board, shows the progress once a second and writes chosen frames.\n"
    "  -i, --board N        the board at index N, as lentix list shows it (default 0)\n"
    "  -n, --frames N       stop after N frames (default 100)\n"
    "  -D, --seconds S      stop after S seconds (instead of a frame count)\n"
    "      --idle S         stop when no frame has come for S seconds (default 5)\n" GEOMETRY_USAGE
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
    double idle; /* seconds without a frame after which the stream stops */
    Uint32 index;
    LentixCfg cfg;
    long save[MAX_SAVED];
    int save_count;
    const char* out_dir;
    int quiet;
    double wait; /* seconds to wait for the board, 0: not at all */
};

/* The capture thread alone adds codes; a slot's count is set before its code
 * is published, so a reader that sees the code sees a count. */
struct error_slot {
    atomic_uint code;
    atomic_long count;
};

struct stream_state {
    struct lentix_board* board;
    const struct stream_options* opt;
    atomic_bool stop;         /* asked to stop: enough frames, time up, or halted */
    atomic_bool capture_done; /* the capture thread has left its loop */
    atomic_bool halted;       /* the capture ended with USB_CAMERA_USB_TASK_ERROR */
    atomic_long frames;
    atomic_llong bytes;
    struct error_slot errors[ERROR_SLOTS];
    atomic_long other_errors; /* codes beyond the slots */
    atomic_int saved;
    atomic_int save_failures;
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

static int parse_seconds(const char* text, double* out) {
    char* end = NULL;
    errno = 0;
    const double v = strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(v > 0) || v > 1e9) return 0;
    *out = v;
    return 1;
}

/* Returns -1 to go on, else the exit status (help or a usage error). */
static int parse_options(int argc, char** argv, struct stream_options* opt) {
    memset(opt, 0, sizeof *opt);
    opt->frames = 100;
    opt->idle = 5;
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

static void count_error(struct stream_state* st, Uint32 code) {
    for (size_t k = 0; k < ERROR_SLOTS; ++k) {
        const unsigned seen = atomic_load_explicit(&st->errors[k].code, memory_order_relaxed);
        if (seen == code) {
            atomic_fetch_add_explicit(&st->errors[k].count, 1, memory_order_relaxed);
            return;
        }
        if (seen == 0) {
            atomic_store_explicit(&st->errors[k].count, 1, memory_order_relaxed);
            atomic_store_explicit(&st->errors[k].code, code, memory_order_release);
            return;
        }
    }
    atomic_fetch_add_explicit(&st->other_errors, 1, memory_order_relaxed);
}

static long error_count(struct stream_state* st, Uint32 code) {
    for (size_t k = 0; k < ERROR_SLOTS; ++k) {
        if (atomic_load_explicit(&st->errors[k].code, memory_order_acquire) == code)
            return atomic_load_explicit(&st->errors[k].count, memory_order_relaxed);
    }
    return 0;
}

static void* capture_thread(void* arg) {
    struct stream_state* st = arg;
    while (!atomic_load(&st->stop)) {
        const Uint32 rc = Lentix_captureImage(st->board->handle);
        if (rc <= 0xFF) continue;
        count_error(st, rc);
        if (rc == USB_CAMERA_USB_TASK_ERROR) { /* halted: unplugged or failed */
            atomic_store(&st->halted, 1);
            break;
        }
    }
    atomic_store(&st->capture_done, 1);
    return NULL;
}

static int wanted(const struct stream_options* opt, long n) {
    for (int i = 0; i < opt->save_count; ++i) {
        if (opt->save[i] == n) return 1;
    }
    return 0;
}

static void save_frame(struct stream_state* st, long n, const LentixOutData* f) {
    char path[4096];
    snprintf(path, sizeof path, "%s/frame-%06ld.%s", st->opt->out_dir, n,
             frame_file_extension(f->stImagePara.emImageFmtMode));
    if (frame_file_write(path, f)) {
        atomic_fetch_add(&st->saved, 1);
        return;
    }
    fprintf(stderr, "lentix: cannot write %s: %s\n", path, strerror(errno));
    atomic_fetch_add(&st->save_failures, 1);
}

static void* reader_thread(void* arg) {
    struct stream_state* st = arg;
    const struct stream_options* opt = st->opt;
    LentixHandle h = st->board->handle;
    for (;;) {
        if (opt->seconds == 0 && atomic_load(&st->frames) >= opt->frames) break;
        LentixOutData* f = NULL;
        if (Lentix_readImage(h, &f) != 0) {
            if (atomic_load(&st->capture_done) && Lentix_availableImage(h) == 0) break;
            usleep(200);
            continue;
        }
        const long n = atomic_load(&st->frames);
        if (wanted(opt, n)) save_frame(st, n, f);
        atomic_fetch_add(&st->bytes, (long long)f->stImagePara.u32Size);
        Lentix_del(h);
        if (atomic_fetch_add(&st->frames, 1) + 1 >= opt->frames && opt->seconds == 0) {
            atomic_store(&st->stop, 1);
        }
    }
    return NULL;
}

static void print_progress(FILE* out, struct stream_state* st, double elapsed, const char* lead,
                           const char* end) {
    const long frames = atomic_load(&st->frames);
    const double mb = (double)atomic_load(&st->bytes) / 1e6;
    fprintf(out, "%sframes %ld  fps %.1f  MB/s %.1f  errors:", lead, frames,
            elapsed > 0 ? frames / elapsed : 0.0, elapsed > 0 ? mb / elapsed : 0.0);
    long total = 0;
    for (size_t k = 0; k < ERROR_SLOTS; ++k) {
        const unsigned code = atomic_load_explicit(&st->errors[k].code, memory_order_acquire);
        if (code == 0) break;
        const long n = atomic_load_explicit(&st->errors[k].count, memory_order_relaxed);
        const char* name = lentix_error_name(code);
        if (name != NULL) {
            fprintf(out, " %s=%ld", name, n);
        } else {
            fprintf(out, " 0x%04X=%ld", code, n);
        }
        total += n;
    }
    const long other = atomic_load_explicit(&st->other_errors, memory_order_relaxed);
    if (other > 0) fprintf(out, " other=%ld", other);
    fprintf(out, "%s%s", total + other == 0 ? " none" : "", end);
    fflush(out);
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

/* The slots of the probe below hold this many bytes at most: frames of any
 * sensor the boards carry, and little enough memory for a small host. */
#define PROBE_FRAME_BYTES (16ul << 20)
#define PROBE_SECONDS 3.0

/* The length of the frames a board sends that are longer than the configured
 * geometry holds: a frame that passes its slot is dropped without a word of
 * its length, so the board is given taller slots for a moment and the length
 * of the next frame is taken from the library's line. 0 when none came. */
static long probe_frame_length(struct lentix_board* board, const LentixCfg* cfg) {
    LentixCfg probe = *cfg;
    const unsigned long long row = expected_frame_length(cfg) / cfg->u32Height;
    if (row == 0) return 0;
    unsigned long long height = PROBE_FRAME_BYTES / row;
    if (height > 65535) height = 65535;
    if (height <= cfg->u32Height) return 0;
    probe.u32Height = (Uint32)height;
    if (Lentix_setCamCfg(board->handle, &probe) != 0) return 0;
    struct library_output* watch = library_output_watch();
    struct length_report seen = {0, 0};
    if (watch != NULL && Lentix_beginCaptureImage(board->handle) == 0) {
        const double start = now_seconds();
        while (seen.errors == 0 && now_seconds() - start < PROBE_SECONDS) {
            if (Lentix_captureImage(board->handle) == USB_CAMERA_USB_TASK_ERROR) break;
            library_output_lengths(watch, &seen);
        }
        Lentix_endCaptureImage(board->handle);
    }
    library_output_stop(watch, &seen);
    return seen.errors > 0 ? seen.last_length : 0;
}

/* Why the stream ended without its frames: nothing came for the idle time,
 * or no frame came at all. When frames came but all of the wrong length, the
 * line names the length that arrived, the one expected and a geometry that
 * fits. */
static void report_missing_frames(struct lentix_board* board, const struct stream_options* opt,
                                  int idle, long frames, long length_errors,
                                  const struct length_report* lengths) {
    if (frames > 0) {
        board_note(board, "no frame for %g s after %ld frame%s: stopped", opt->idle, frames,
                   frames == 1 ? "" : "s");
        return;
    }
    char when[48] = "";
    if (idle) snprintf(when, sizeof when, " in %g s", opt->idle);
    if (length_errors == 0) {
        board_note(board, "no frame arrived%s", when);
        return;
    }
    const LentixCfg* cfg = &opt->cfg;
    // Each frame shorter than its slot has its line; those that passed the
    // slot had none, and their length is asked for.
    long arrived = lengths->last_length;
    if (lengths->errors == 0 || length_errors > lengths->errors)
        arrived = probe_frame_length(board, cfg);
    char what[96];
    if (arrived > 0) {
        snprintf(what, sizeof what, "%ld bytes arrived", arrived);
    } else {
        snprintf(what, sizeof what, "longer frames arrived");
    }
    char geometry[64];
    const int fits = arrived > 0 &&
                     fitting_geometry(cfg, (unsigned long long)arrived, geometry, sizeof geometry);
    board_note(board,
               "no frame arrived%s: %ld length errors (USB_CAMERA_DATA_LEN_ERROR): %s, %ux%ux%u "
               "%s frames are %llu bytes%s%s",
               when, length_errors, what, (unsigned)cfg->u32Width, (unsigned)cfg->u32Height,
               (unsigned)cfg->u8PixelBytes, format_name(cfg->emImageFmtMode),
               expected_frame_length(cfg), fits ? "; this geometry fits: " : "",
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

/* One capture on the open board, until enough frames, the time is up, no
 * frame has come for the idle time (*idle set), or the capture halts. Returns
 * 0, or the exit status after its message. */
static int stream_once(struct stream_state* st, double start, int* reported, int* idle) {
    const struct stream_options* opt = st->opt;
    struct lentix_board* board = st->board;
    atomic_store(&st->stop, 0);
    atomic_store(&st->capture_done, 0);
    atomic_store(&st->halted, 0);
    Uint32 rc = Lentix_beginCaptureImage(board->handle);
    if (rc != 0) {
        board_fail(board, rc, "the capture could not begin");
        return LENTIX_EXIT_FAILED;
    }

    pthread_t capturer, reader;
    if (pthread_create(&capturer, NULL, capture_thread, st) != 0) {
        fprintf(stderr, "lentix: cannot start the capture thread\n");
        Lentix_endCaptureImage(board->handle);
        return LENTIX_EXIT_FAILED;
    }
    if (pthread_create(&reader, NULL, reader_thread, st) != 0) {
        fprintf(stderr, "lentix: cannot start the reader thread\n");
        atomic_store(&st->stop, 1);
        pthread_join(capturer, NULL);
        Lentix_endCaptureImage(board->handle);
        return LENTIX_EXIT_FAILED;
    }

    /* On a terminal the progress line is rewritten in place. */
    const int in_place = isatty(fileno(stderr));
    double next_report = now_seconds() + 1.0;
    long frames_seen = atomic_load(&st->frames);
    double last_frame = now_seconds();
    while (!atomic_load(&st->stop) && !atomic_load(&st->capture_done)) {
        usleep(10000);
        const double now = now_seconds();
        if (opt->seconds > 0 && now - start >= opt->seconds) atomic_store(&st->stop, 1);
        const long frames_now = atomic_load(&st->frames);
        if (frames_now != frames_seen) {
            frames_seen = frames_now;
            last_frame = now;
        } else if (now - last_frame >= opt->idle) {
            *idle = 1;
            atomic_store(&st->stop, 1);
        }
        if (!opt->quiet && now >= next_report) {
            print_progress(stderr, st, now - start, in_place ? "\r" : "",
                           in_place ? "\033[K" : "\n");
            *reported = 1;
            next_report += 1.0;
        }
    }
    atomic_store(&st->stop, 1);
    pthread_join(capturer, NULL);
    pthread_join(reader, NULL);
    if (in_place && *reported) fputc('\n', stderr);
    Lentix_endCaptureImage(board->handle);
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

    struct stream_state st;
    memset(&st, 0, sizeof st);
    st.board = &board;
    st.opt = &opt;

    struct library_output* watch = library_output_watch();
    const double start = now_seconds();
    int reported = 0;
    int idle = 0;
    for (;;) {
        status = stream_once(&st, start, &reported, &idle);
        /* With a wait, a board lost between the open and the begin is waited
         * for like one lost in mid-stream. */
        const int lost = atomic_load(&st.halted) || (status != 0 && opt.wait > 0);
        const int enough = opt.seconds > 0 ? now_seconds() - start >= opt.seconds
                                           : atomic_load(&st.frames) >= opt.frames;
        if (!lost || enough || idle || opt.wait <= 0) break;
        status = 0;
        /* The board is lost: wait for it to come back, then stream on. */
        board_note(&board, "lost; waiting up to %g s for it to come back", opt.wait);
        board_close(&board);
        status = open_board(&board, &opt);
        if (status != 0) break;
    }
    const double elapsed = now_seconds() - start;
    struct length_report lengths;
    library_output_stop(watch, &lengths);
    if (status != 0) {
        board_close(&board);
        return status;
    }

    print_progress(stdout, &st, elapsed, "done: ", "\n");
    if (opt.save_count > 0) {
        printf("written: %d of %d frames to %s\n", atomic_load(&st.saved), opt.save_count,
               opt.out_dir);
    }
    const int halted = atomic_load(&st.halted);
    const long frames = atomic_load(&st.frames);
    if (halted) {
        board_fail(&board, USB_CAMERA_USB_TASK_ERROR, "the capture halted");
    } else if (idle || frames == 0) {
        report_missing_frames(&board, &opt, idle, frames,
                              error_count(&st, USB_CAMERA_DATA_LEN_ERROR), &lengths);
    }
    board_close(&board);
    const int enough = frames > 0 && !idle && (opt.seconds > 0 || frames >= opt.frames);
    return !halted && enough && atomic_load(&st.save_failures) == 0 ? LENTIX_EXIT_OK
                                                                    : LENTIX_EXIT_FAILED;
}
