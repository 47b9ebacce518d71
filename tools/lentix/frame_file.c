/*
 * Writes one frame to disk in a layout chosen by its format: a PGM header and samples for raw and
 * monochrome frames, the received bytes for the others. frame_file_write owns the file from open
 * to close and turns a failed write into a removed file and a set errno, while write_pgm only
 * reports its result.
 */
#include "frame_file.h"

#include <errno.h>
#include <stdio.h>

static int is_pgm(format_mode mode) {
    return mode == FORMAT_MODE_RAW || mode == FORMAT_MODE_MON || mode == FORMAT_MODE_RAW_D ||
           mode == FORMAT_MODE_MON_D;
}

const char* frame_file_extension(format_mode mode) {
    if (is_pgm(mode)) return "pgm";
    return mode == FORMAT_MODE_JPG ? "jpg" : "raw";
}

/* Frames of the doubled formats hold twice the rows of their geometry. */
static int write_pgm(FILE* out, const LentixOutData* f) {
    const LentixCfg* c = &f->stImagePara;
    const int doubled =
        c->emImageFmtMode == FORMAT_MODE_RAW_D || c->emImageFmtMode == FORMAT_MODE_MON_D;
    /* A 640x480 frame of a doubled format has 960 rows, at one byte per sample 614400 bytes. */
    const Uint32 rows = doubled ? 2 * c->u32Height : c->u32Height;
    const size_t bytes = (size_t)c->u32Width * rows * c->u8PixelBytes;
    if (bytes > c->u32Size) {
        errno = EINVAL;
        return 0;
    }
    fprintf(out, "P5\n%u %u\n%u\n", (unsigned)c->u32Width, (unsigned)rows,
            c->u8PixelBytes == 1 ? 255u : 65535u);
    if (c->u8PixelBytes == 1) return fwrite(f->pu8ImageData, 1, bytes, out) == bytes;
    unsigned char be[65536];
    /* The buffer size is even, so no 16-bit sample is split between two chunks. */
    for (size_t at = 0; at < bytes; at += sizeof be) {
        const size_t n = bytes - at < sizeof be ? bytes - at : sizeof be;
        for (size_t i = 0; i + 1 < n; i += 2) {
            be[i] = f->pu8ImageData[at + i + 1];
            be[i + 1] = f->pu8ImageData[at + i];
        }
        if (fwrite(be, 1, n, out) != n) return 0;
    }
    return 1;
}

int frame_file_write(const char* path, const LentixOutData* frame) {
    FILE* out = fopen(path, "wb");
    if (out == NULL) return 0;
    const Uint32 size = frame->stImagePara.u32Size;
    int ok = is_pgm(frame->stImagePara.emImageFmtMode)
                 ? write_pgm(out, frame)
                 : fwrite(frame->pu8ImageData, 1, size, out) == size;
    /* Saved here because fclose and remove may change errno. */
    int err = ok ? 0 : errno;
    /* Buffered bytes may reach the disk only now, so a failing close counts as a failed write; an
       earlier error keeps precedence. */
    if (fclose(out) != 0 && ok) {
        ok = 0;
        err = errno;
    }
    if (!ok) {
        remove(path);
        errno = err != 0 ? err : EIO;
    }
    return ok;
}
