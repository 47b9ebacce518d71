/*
 * The C interface's side of the per-interface CPU benchmark: streams N frames
 * of the first board and reports the process's CPU time and the bytes it
 * took, as "cpu_s <s> bytes <n> frames <n>".
 *
 *   lentix-bench-c-stream engine|classic WIDTH HEIGHT BYTES FRAMES
 *
 * engine: the library's stream (lentix_stream.h), one wait per frame.
 * classic: the program's own capture thread calling Lentix_captureImage and a
 * reader that polls Lentix_readImage, as programs written before the stream
 * do it.
 */
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include "LentixLib.h"
#include "lentix_stream.h"

static double cpuSeconds(void) {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + (double)ru.ru_stime.tv_sec +
           ru.ru_stime.tv_usec / 1e6;
}

/* Reads one byte of every cache line, as a program that looks at the frame. */
static unsigned touch(const Uint8* data, Uint32 size) {
    unsigned sum = 0;
    for (Uint32 i = 0; i < size; i += 64) sum += data[i];
    return sum;
}

static atomic_bool stopCapture;

static void* captureLoop(void* handle) {
    while (!atomic_load(&stopCapture)) {
        if (Lentix_captureImage(handle) == USB_CAMERA_USB_TASK_ERROR) break;
    }
    return NULL;
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s engine|classic WIDTH HEIGHT BYTES FRAMES\n", argv[0]);
        return 2;
    }
    const int engine = strcmp(argv[1], "engine") == 0;
    LentixCfg cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.u32Width = (Uint32)atoi(argv[2]);
    cfg.u32Height = (Uint32)atoi(argv[3]);
    cfg.u8PixelBytes = (Uint8)atoi(argv[4]);
    cfg.u8PixelBits = (Uint8)(8 * cfg.u8PixelBytes);
    cfg.u32I2cAddr = 0x30;
    cfg.emI2cMode = I2C_MODE_16_8;
    cfg.emImageFmtMode = FORMAT_MODE_RAW;
    const long frames = atol(argv[5]);
    LentixHandle h = NULL;
    if (Lentix_open(&h, &cfg, 0) != USB_CAMERA_NO_ERROR) {
        fprintf(stderr, "cannot open the board\n");
        return 1;
    }
    unsigned long long bytes = 0;
    long taken = 0;
    unsigned sum = 0;
    const double start = cpuSeconds();
    if (engine) {
        Lentix_setLengthReports(h, 0);
        if (Lentix_streamStart(h, NULL) != USB_CAMERA_NO_ERROR) return 1;
        LentixStreamFrame f;
        while (taken < frames && Lentix_streamWait(h, 5000, &f) == LENTIX_WAIT_FRAME) {
            sum += touch(f.pstFrame->pu8ImageData, f.pstFrame->stImagePara.u32Size);
            bytes += f.pstFrame->stImagePara.u32Size;
            ++taken;
            Lentix_streamRelease(h, f.u64Ticket);
        }
        Lentix_streamStop(h);
    } else {
        if (Lentix_beginCaptureImage(h) != USB_CAMERA_NO_ERROR) return 1;
        pthread_t t;
        pthread_create(&t, NULL, captureLoop, h);
        const struct timespec pause = {0, 200000};
        while (taken < frames) {
            LentixOutData* f = NULL;
            if (Lentix_readImage(h, &f) != USB_CAMERA_NO_ERROR) {
                nanosleep(&pause, NULL);
                continue;
            }
            sum += touch(f->pu8ImageData, f->stImagePara.u32Size);
            bytes += f->stImagePara.u32Size;
            ++taken;
            Lentix_del(h);
        }
        atomic_store(&stopCapture, 1);
        pthread_join(t, NULL);
        Lentix_endCaptureImage(h);
    }
    const double used = cpuSeconds() - start;
    Lentix_close(h);
    printf("cpu_s %.4f bytes %llu frames %ld check %u\n", used, bytes, taken, sum & 1u);
    return taken == frames ? 0 : 1;
}
