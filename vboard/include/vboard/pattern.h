/*
 * Pixel content of the virtual board's frames.
 *
 * Byte `offset` of frame number `n` is a pure function of both, so a test can
 * check every byte it receives: a shifted, dropped or repeated byte changes
 * the bytes after it, and a dropped or repeated frame changes the frame
 * number. The first four bytes of every frame carry `n` itself (little-endian),
 * so a receiver learns which frame it holds from the frame alone.
 *
 * `n` counts the image frames a board has sent since it was created, from 0;
 * it does not wrap at 16 bits like the marker packet's frame counter.
 *
 * JPEG frames do not use this pattern: they carry `n` in a comment segment
 * right after the start-of-image marker (see vboard_jpeg_frame_number).
 */
#ifndef VBOARD_PATTERN_H
#define VBOARD_PATTERN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

static inline uint8_t vboard_pattern_byte(uint32_t n, uint32_t offset) {
    if (offset < 4) return (uint8_t)(n >> (8 * offset));
    uint32_t x = (offset + 1u) * 0x9E3779B1u + n * 0x7FEB352Du;
    return (uint8_t)((x >> 24) ^ (x >> 13));
}

/* Writes bytes [offset, offset + len) of frame n into dst. */
static inline void vboard_pattern_fill(uint32_t n, uint32_t offset, uint8_t* dst, size_t len) {
    size_t i = 0;
    for (; i < len && offset + i < 4; ++i) dst[i] = vboard_pattern_byte(n, offset + (uint32_t)i);
    /* The same sum as vboard_pattern_byte, stepped: the loop vectorises. */
    uint32_t x = (offset + (uint32_t)i + 1u) * 0x9E3779B1u + n * 0x7FEB352Du;
    for (; i < len; ++i) {
        dst[i] = (uint8_t)((x >> 24) ^ (x >> 13));
        x += 0x9E3779B1u;
    }
}

/* The frame number that a pattern frame of at least 4 bytes carries. */
static inline uint32_t vboard_pattern_frame_number(const uint8_t* frame) {
    return (uint32_t)frame[0] | ((uint32_t)frame[1] << 8) | ((uint32_t)frame[2] << 16) |
           ((uint32_t)frame[3] << 24);
}

/* Checks len bytes of frame n starting at offset 0. Returns the index of the
 * first byte that differs from the pattern, or -1 if all match. */
static inline long vboard_pattern_check(uint32_t n, const uint8_t* data, size_t len) {
    size_t i = 0;
    for (; i < len && i < 4; ++i)
        if (data[i] != vboard_pattern_byte(n, (uint32_t)i)) return (long)i;
    uint32_t x = ((uint32_t)i + 1u) * 0x9E3779B1u + n * 0x7FEB352Du;
    for (; i < len; ++i) {
        if (data[i] != (uint8_t)((x >> 24) ^ (x >> 13))) return (long)i;
        x += 0x9E3779B1u;
    }
    return -1;
}

/* JPEG frames begin FF D8, then a comment segment FF FE 00 08 'v' 'b' followed
 * by the frame number as 4 bytes little-endian. Returns the frame number, or
 * -1 when the frame does not start that way. */
static inline int64_t vboard_jpeg_frame_number(const uint8_t* frame, size_t len) {
    if (len < 12 || frame[0] != 0xFF || frame[1] != 0xD8 || frame[2] != 0xFF || frame[3] != 0xFE ||
        frame[4] != 0x00 || frame[5] != 0x08 || frame[6] != 'v' || frame[7] != 'b')
        return -1;
    return (int64_t)vboard_pattern_frame_number(frame + 8);
}

#ifdef __cplusplus
}
#endif

#endif
