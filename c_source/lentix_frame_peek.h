/*
 * A look past the oldest frame of the frame store.
 *
 * Lentix_readImage hands out the oldest frame held; a reader that keeps
 * several frames at once (a GStreamer element whose buffers wrap the frame
 * store's slots, released by downstream in its own time) needs the ones
 * behind it too. Frames are still released oldest first, one Lentix_del each:
 * the frame at position k stays valid, its bytes unchanged, until k + 1
 * Lentix_del calls (or a Lentix_flush) have released it and those before it.
 *
 * An addition beside the C interface of LentixLib.h; it changes none of its
 * functions or records. Same threading as Lentix_readImage: the reading side.
 */
#ifndef LENTIX_FRAME_PEEK_H
#define LENTIX_FRAME_PEEK_H

#include "LentixLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The frame u32Position places behind the oldest held one (0: the frame that
 * Lentix_readImage hands out). USB_CAMERA_NO_ERROR, or
 * USB_CAMERA_READ_EMPTY_ERROR with a null pointer when fewer than
 * u32Position + 1 frames are held. */
LENTIX_API Uint32 Lentix_peekImage(LentixHandle useHandle, Uint32 u32Position,
                                   LentixOutData** ppstFrameData);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LENTIX_FRAME_PEEK_H */
