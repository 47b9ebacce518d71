/*
 * Buffers for the library's USB transfers and frames, all beginning on a
 * page boundary.
 *
 * The decoders copy image bytes from a transfer buffer into a frame buffer
 * with memcpy. How far apart the two sit within a page changes memcpy's speed
 * a great deal on some processors: with glibc on AMD Zen, a destination 16
 * bytes past the source's place in its page copies 20 times slower than one
 * at the same place. With both kinds of buffer on a page boundary, and
 * packets of 512 bytes, source and destination always sit a multiple of 512
 * bytes apart, where memcpy runs at full speed; left to malloc they sit
 * wherever its bookkeeping puts them, which varies with the allocation
 * history of the process.
 */
#ifndef LENTIX_TRANSFER_BUFFER_H
#define LENTIX_TRANSFER_BUFFER_H

#include <cstddef>

#include "common.h"

constexpr size_t kBufferAlignment = 4096;

/* A new transfer buffer of size bytes, page-aligned, or null. */
Uint8* transfer_buffer_alloc(Uint32 size);
/* Frees a buffer from transfer_buffer_alloc. Null is ignored. */
void transfer_buffer_free(Uint8* data);

#endif
