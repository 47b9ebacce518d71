/*
 * lentix stream: opens a board and streams from it with a capture thread and
 * a reader thread, as an application does, for a number of frames or seconds.
 * Once a second it shows the frames received, the frame rate, the data rate
 * and the errors seen by code; chosen frames are written to files a person can
 * open: PGM for raw and monochrome frames, JPEG frames as received, the bytes
 * as they are (.bin) for other formats.
 *
 * The board is configured from the command line (geometry, bytes per pixel,
 * format, transfer level); the stream it sends must match.
 */
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "LentixLib.h"
#include "commands.h"

#define MAX_SAVED 64

static const char* const usage_text =
    "usage: lentix stream [options]\n"
    "  -n, --frames N       stop after N frames (default 100)\n"
    "  -t, --seconds S      stop after S seconds (instead of a frame count)\n"
    "  -i, --index I        open the board at index I (default: the first board)\n"
    "  -W, --width W        image width (default 640)\n"
    "  -H, --height H       image height (default 480)\n"
    "  -b, --bytes B        bytes per pixel, 1 or 2 (default 1)\n"
    "  -f, --format F       raw, rgb, yuv, jpg, mon, raw_d, mon_d (default raw)\n"
    "  -l, --level L        USB transfer level 0..128 (default 0)\n"
    "  -s, --save LIST      frames to write, by number from 0: e.g. 0,10,99\n"
    "  -o, --out DIR        directory for written frames (default .)\n"
    "  -q, --quiet          no progress lines\n";

/* Error codes counted by name; anything else is counted as "other". */
static const struct {
    Uint32 code;
    const char* name;
} known_errors[] = {
    {USB_CAMERA_USB_TASK_ERROR, "0xFF20 capture halted"},
    {USB_CAMERA_DATA_LACK_ERROR, "0xFF22 JPEG marker missing"},
    {USB_CAMERA_DATA_LEN_ERROR, "0xFF24 frame length"},
    {USB_CAMERA_FRAME_INDEX_ERROR, "0xFF25 frame counter"},
    {USB_CAMERA_USB_TIMEOUT_ERROR, "0xFF26 transfer time-out"},
};
#define KNOWN_ERRORS (sizeof known_errors / sizeof known_errors[0])

struct options {
    long frames;
    double seconds;
    long index; /* -1: the first board */
    LentixCfg cfg;
    long save[MAX_SAVED];
    int save_count;
    const char* out_dir;
    int quiet;
};

struct stream_state {
    LentixHandle handle;
    const struct options* opt;
    atomic_bool stop;         /* asked to stop: enough frames, time up, or halted */
    atomic_bool capture_done; /* the capture thread has left its loop */
    atomic_long frames;
    atomic_llong bytes;
    atomic_long errors[KNOWN_ERRORS + 1];
    atomic_int saved;
    atomic_int save_failures;
};

static double now_seconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static int parse_long(const char* text, long lo, long hi, long* out) {
    char* end = NULL;
    errno = 0;
    const long v = strtol(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return 0;
    *out = v;
    return 1;
}

static int parse_format(const char* text, format_mode* out) {
    static const struct {
        const char* name;
        format_mode mode;
    } formats[] = {{"raw", FORMAT_MODE_RAW},    {"rgb", FORMAT_MODE_RGB},
                   {"yuv", FORMAT_MODE_YUV},    {"jpg", FORMAT_MODE_JPG},
                   {"mon", FORMAT_MODE_MON},    {"raw_d", FORMAT_MODE_RAW_D},
                   {"mon_d", FORMAT_MODE_MON_D}};
    for (size_t i = 0; i < sizeof formats / sizeof formats[0]; ++i) {
        if (strcmp(text, formats[i].name) == 0) {
            *out = formats[i].mode;
            return 1;
        }
    }
    return 0;
}

static int parse_save_list(const char* text, struct options* opt) {
    char buf[512];
    snprintf(buf, sizeof buf, "%s", text);
    for (char* item = strtok(buf, ","); item != NULL; item = strtok(NULL, ",")) {
        long n = 0;
        if (opt->save_count == MAX_SAVED || !parse_long(item, 0, LONG_MAX, &n)) return 0;
        opt->save[opt->save_count++] = n;
    }
    return 1;
}

static int parse_options(int argc, char** argv, struct options* opt) {
    memset(opt, 0, sizeof *opt);
    opt->frames = 100;
    opt->index = -1;
    opt->out_dir = ".";
    opt->cfg.u32Width = 640;
    opt->cfg.u32Height = 480;
    opt->cfg.u8PixelBytes = 1;
    opt->cfg.u8PixelBits = 8;
    opt->cfg.emI2cMode = I2C_MODE_16_8;
    opt->cfg.emImageFmtMode = FORMAT_MODE_RAW;
    opt->cfg.u32I2cAddr = 0x30;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : NULL;
        long n = 0;
        int ok = v != NULL;
        if (strcmp(a, "-q") == 0 || strcmp(a, "--quiet") == 0) {
            opt->quiet = 1;
            continue;
        }
        if (strcmp(a, "-n") == 0 || strcmp(a, "--frames") == 0) {
            ok = ok && parse_long(v, 1, LONG_MAX, &opt->frames);
            opt->seconds = 0;
        } else if (strcmp(a, "-t") == 0 || strcmp(a, "--seconds") == 0) {
            char* end = NULL;
            opt->seconds = ok ? strtod(v, &end) : 0;
            ok = ok && end != v && *end == '\0' && opt->seconds > 0;
        } else if (strcmp(a, "-i") == 0 || strcmp(a, "--index") == 0) {
            ok = ok && parse_long(v, 0, 255, &opt->index);
        } else if (strcmp(a, "-W") == 0 || strcmp(a, "--width") == 0) {
            ok = ok && parse_long(v, 1, 65535, &n);
            opt->cfg.u32Width = (Uint32)n;
        } else if (strcmp(a, "-H") == 0 || strcmp(a, "--height") == 0) {
            ok = ok && parse_long(v, 1, 65535, &n);
            opt->cfg.u32Height = (Uint32)n;
        } else if (strcmp(a, "-b") == 0 || strcmp(a, "--bytes") == 0) {
            ok = ok && parse_long(v, 1, 2, &n);
            opt->cfg.u8PixelBytes = (Uint8)n;
            opt->cfg.u8PixelBits = (Uint8)(8 * n);
        } else if (strcmp(a, "-f") == 0 || strcmp(a, "--format") == 0) {
            ok = ok && parse_format(v, &opt->cfg.emImageFmtMode);
        } else if (strcmp(a, "-l") == 0 || strcmp(a, "--level") == 0) {
            ok = ok && parse_long(v, 0, 128, &n);
            opt->cfg.u32TransLvl = (Uint32)n;
        } else if (strcmp(a, "-s") == 0 || strcmp(a, "--save") == 0) {
            ok = ok && parse_save_list(v, opt);
        } else if (strcmp(a, "-o") == 0 || strcmp(a, "--out") == 0) {
            opt->out_dir = v;
        } else {
            fprintf(stderr, "lentix stream: unknown option '%s'\n%s", a, usage_text);
            return 0;
        }
        if (!ok) {
            fprintf(stderr, "lentix stream: bad value for %s\n%s", a, usage_text);
            return 0;
        }
        ++i;
    }
    return 1;
}

static void count_error(struct stream_state* st, Uint32 code) {
    size_t k = 0;
    while (k < KNOWN_ERRORS && known_errors[k].code != code) ++k;
    atomic_fetch_add(&st->errors[k], 1);
}

static void* capture_thread(void* arg) {
    struct stream_state* st = arg;
    while (!atomic_load(&st->stop)) {
        const Uint32 rc = Lentix_captureImage(st->handle);
        if (rc <= 0xFF) continue;
        count_error(st, rc);
        if (rc == USB_CAMERA_USB_TASK_ERROR) break; /* halted: unplugged or failed */
    }
    atomic_store(&st->capture_done, 1);
    return NULL;
}

static int wanted(const struct options* opt, long n) {
    for (int i = 0; i < opt->save_count; ++i) {
        if (opt->save[i] == n) return 1;
    }
    return 0;
}

/* Writes one frame: PGM for raw and monochrome (16-bit samples big-endian, as
 * PGM has them), the JPEG bytes as received, the bytes as they are else. */
static int save_frame(const struct options* opt, long n, const LentixOutData* f) {
    const LentixCfg* c = &f->stImagePara;
    const format_mode fmt = c->emImageFmtMode;
    const int pgm = fmt == FORMAT_MODE_RAW || fmt == FORMAT_MODE_MON || fmt == FORMAT_MODE_RAW_D ||
                    fmt == FORMAT_MODE_MON_D;
    const char* ext = pgm ? "pgm" : fmt == FORMAT_MODE_JPG ? "jpg" : "bin";
    char path[4096];
    snprintf(path, sizeof path, "%s/frame-%06ld.%s", opt->out_dir, n, ext);
    FILE* out = fopen(path, "wb");
    if (out == NULL) return 0;
    int ok = 1;
    if (pgm) {
        const Uint32 rows =
            fmt == FORMAT_MODE_RAW_D || fmt == FORMAT_MODE_MON_D ? 2 * c->u32Height : c->u32Height;
        const size_t bytes = (size_t)c->u32Width * rows * c->u8PixelBytes;
        const unsigned maxval = c->u8PixelBytes == 1 ? 255u : 65535u;
        fprintf(out, "P5\n%u %u\n%u\n", c->u32Width, rows, maxval);
        if (bytes > c->u32Size) {
            ok = 0; /* a short frame: not an image of this geometry */
        } else if (c->u8PixelBytes == 1) {
            ok = fwrite(f->pu8ImageData, 1, bytes, out) == bytes;
        } else {
            unsigned char be[65536];
            for (size_t at = 0; ok && at < bytes; at += sizeof be) {
                const size_t n = bytes - at < sizeof be ? bytes - at : sizeof be;
                for (size_t i = 0; i + 1 < n; i += 2) {
                    be[i] = f->pu8ImageData[at + i + 1];
                    be[i + 1] = f->pu8ImageData[at + i];
                }
                ok = fwrite(be, 1, n, out) == n;
            }
        }
    } else {
        ok = fwrite(f->pu8ImageData, 1, c->u32Size, out) == c->u32Size;
    }
    if (fclose(out) != 0) ok = 0;
    if (!ok) remove(path);
    return ok;
}

static void* reader_thread(void* arg) {
    struct stream_state* st = arg;
    const struct options* opt = st->opt;
    for (;;) {
        if (opt->seconds == 0 && atomic_load(&st->frames) >= opt->frames) break;
        LentixOutData* f = NULL;
        if (Lentix_readImage(st->handle, &f) != 0) {
            if (atomic_load(&st->capture_done) && Lentix_availableImage(st->handle) == 0) break;
            usleep(200);
            continue;
        }
        const long n = atomic_load(&st->frames);
        if (wanted(opt, n)) {
            if (save_frame(opt, n, f)) {
                atomic_fetch_add(&st->saved, 1);
            } else {
                atomic_fetch_add(&st->save_failures, 1);
            }
        }
        atomic_fetch_add(&st->bytes, (long long)f->stImagePara.u32Size);
        Lentix_del(st->handle);
        if (atomic_fetch_add(&st->frames, 1) + 1 >= opt->frames && opt->seconds == 0) {
            atomic_store(&st->stop, 1);
        }
    }
    return NULL;
}

static void print_progress(FILE* out, struct stream_state* st, double elapsed, const char* lead) {
    const long frames = atomic_load(&st->frames);
    const double mb = (double)atomic_load(&st->bytes) / 1e6;
    fprintf(out, "%sframes %ld  fps %.1f  MB/s %.1f  errors:", lead, frames,
            elapsed > 0 ? frames / elapsed : 0.0, elapsed > 0 ? mb / elapsed : 0.0);
    long total = 0;
    for (size_t k = 0; k <= KNOWN_ERRORS; ++k) {
        const long n = atomic_load(&st->errors[k]);
        total += n;
        if (n > 0) fprintf(out, " %s=%ld", k < KNOWN_ERRORS ? known_errors[k].name : "other", n);
    }
    fprintf(out, "%s\n", total == 0 ? " none" : "");
    fflush(out);
}

static Uint32 open_board(const struct options* opt, LentixHandle* handle) {
    LentixCfg cfg = opt->cfg;
    if (opt->index < 0) return Lentix_autoopen(handle, &cfg);
    return Lentix_open(handle, &cfg, (Uint32)opt->index);
}

int cmd_stream(int argc, char** argv) {
    struct options opt;
    if (!parse_options(argc, argv, &opt)) return 2;

    struct stream_state st;
    memset(&st, 0, sizeof st);
    st.opt = &opt;
    atomic_init(&st.stop, 0);
    atomic_init(&st.capture_done, 0);

    Uint32 rc = open_board(&opt, &st.handle);
    if (rc != 0) {
        fprintf(stderr, "lentix stream: cannot open the board (0x%04X)\n", rc);
        Lentix_close(st.handle);
        return 1;
    }
    rc = Lentix_beginCaptureImage(st.handle);
    if (rc != 0) {
        fprintf(stderr, "lentix stream: cannot begin the capture (0x%04X)\n", rc);
        Lentix_close(st.handle);
        return 1;
    }

    pthread_t capturer, reader;
    pthread_create(&capturer, NULL, capture_thread, &st);
    pthread_create(&reader, NULL, reader_thread, &st);

    const double start = now_seconds();
    double next_report = start + 1.0;
    while (!atomic_load(&st.stop) && !atomic_load(&st.capture_done)) {
        usleep(10000);
        const double now = now_seconds();
        if (opt.seconds > 0 && now - start >= opt.seconds) atomic_store(&st.stop, 1);
        if (!opt.quiet && now >= next_report) {
            print_progress(stderr, &st, now - start, "");
            next_report += 1.0;
        }
    }
    atomic_store(&st.stop, 1);
    pthread_join(capturer, NULL);
    pthread_join(reader, NULL);
    const double elapsed = now_seconds() - start;
    Lentix_endCaptureImage(st.handle);
    Lentix_close(st.handle);

    print_progress(stdout, &st, elapsed, "done: ");
    if (opt.save_count > 0) {
        printf("written: %d of %d frames to %s\n", atomic_load(&st.saved), opt.save_count,
               opt.out_dir);
    }
    const long halted = atomic_load(&st.errors[0]);
    const int enough = opt.seconds > 0 || atomic_load(&st.frames) >= opt.frames;
    return halted == 0 && enough && atomic_load(&st.save_failures) == 0 ? 0 : 1;
}
