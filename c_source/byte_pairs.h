/*
 * The decoders' searches for a two-byte marker (FF D8 and FF D9 of a JPEG
 * frame) in a run of bytes: memchr or memrchr finds each candidate first
 * byte (or second), and only those are compared further, rather than a
 * comparison at every byte.
 */
#ifndef LENTIX_BYTE_PAIRS_H
#define LENTIX_BYTE_PAIRS_H

#include <cstring>

#include "common.h"

namespace lentix {

/* The lowest k below u32Starts with pu8Bytes[k] == u8First and
 * pu8Bytes[k + 1] == u8Second, or -1. Reads pu8Bytes[0 .. u32Starts]. */
inline Int64 firstBytePair(const Uint8* pu8Bytes, Uint32 u32Starts, Uint8 u8First, Uint8 u8Second) {
    Uint32 u32From = 0;
    while (u32From < u32Starts) {
        const void* pHit = std::memchr(pu8Bytes + u32From, u8First, u32Starts - u32From);
        if (pHit == nullptr) return -1;
        const Uint32 u32At = static_cast<Uint32>(static_cast<const Uint8*>(pHit) - pu8Bytes);
        if (pu8Bytes[u32At + 1] == u8Second) return u32At;
        u32From = u32At + 1;
    }
    return -1;
}

/* The highest k below u32Starts with pu8Bytes[k] == u8First and
 * pu8Bytes[k + 1] == u8Second, or -1. Reads pu8Bytes[0 .. u32Starts]. */
inline Int64 lastBytePair(const Uint8* pu8Bytes, Uint32 u32Starts, Uint8 u8First, Uint8 u8Second) {
    // The second bytes sit at 1 .. u32Starts: found from the end, each then
    // checked for its first byte before it.
    Uint32 u32End = u32Starts + 1; /* past the last place of a second byte */
    while (u32End > 1) {
        const void* pHit = memrchr(pu8Bytes + 1, u8Second, u32End - 1);
        if (pHit == nullptr) return -1;
        const Uint32 u32At = static_cast<Uint32>(static_cast<const Uint8*>(pHit) - pu8Bytes);
        if (pu8Bytes[u32At - 1] == u8First) return u32At - 1;
        u32End = u32At;
    }
    return -1;
}

}  // namespace lentix

#endif
