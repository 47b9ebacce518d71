/*
 * Hand-built board streams for decoder tests and benchmarks: the marker-framed
 * stream (512-byte packets, a marker packet after each frame) and the
 * header-framed stream (chunks of at most 16384 bytes with a 16-byte header),
 * split into bulk transfers as a board would deliver them.
 */
#ifndef LENTIX_TESTS_STREAM_BUILDER_H
#define LENTIX_TESTS_STREAM_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vboard/pattern.h"

namespace streams {

using Bytes = std::vector<uint8_t>;

constexpr size_t kPacket = 512;
constexpr size_t kChunk = 16384;
constexpr size_t kChunkHeader = 16;
constexpr size_t kChunkPayload = kChunk - kChunkHeader;

/* Bytes [0, len) of pattern frame n. */
inline Bytes patternFrame(uint32_t n, size_t len) {
    Bytes out(len);
    vboard_pattern_fill(n, 0, out.data(), len);
    return out;
}

/* A JPEG-shaped frame: FF D8, filler, FF D9, then `padding` bytes of 0. */
inline Bytes jpegFrame(size_t bodyLen, size_t padding, uint32_t n = 0) {
    Bytes out = patternFrame(n, bodyLen + 4);
    for (uint8_t& b : out) {
        if (b == 0xFF) b = 0xFE; /* no stray markers in the body */
    }
    out[0] = 0xFF;
    out[1] = 0xD8;
    out[bodyLen + 2] = 0xFF;
    out[bodyLen + 3] = 0xD9;
    out.insert(out.end(), padding, 0x00);
    return out;
}

struct Marker {
    uint8_t kind = 0;     /* 0 image frame, else statistics frame */
    uint16_t counter = 0; /* big-endian at offset 14 */
    uint64_t stamp = 0;   /* little-endian at offset 16 */
};

/* A marker packet whose last data packet holds `valid` bytes (0: full). */
inline Bytes markerPacket(const Marker& m, uint16_t valid) {
    Bytes p(kPacket, 0x00);
    static const uint8_t kMagic[10] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0xAA};
    for (size_t i = 0; i < 10; ++i) p[i] = kMagic[i];
    p[11] = m.kind;
    p[14] = static_cast<uint8_t>(m.counter >> 8);
    p[15] = static_cast<uint8_t>(m.counter);
    for (size_t i = 0; i < 8; ++i) p[16 + i] = static_cast<uint8_t>(m.stamp >> (8 * i));
    p[510] = static_cast<uint8_t>(valid >> 8);
    p[511] = static_cast<uint8_t>(valid);
    return p;
}

/* Appends one marker-framed frame: its bytes in 512-byte packets (the last
 * padded with `pad`), then its marker packet. */
inline void appendMarkerFrame(Bytes& stream, const Bytes& payload, const Marker& m,
                              uint8_t pad = 0xEE) {
    stream.insert(stream.end(), payload.begin(), payload.end());
    const size_t tail = payload.size() % kPacket;
    if (tail != 0) stream.insert(stream.end(), kPacket - tail, pad);
    const Bytes marker = markerPacket(m, static_cast<uint16_t>(tail));
    stream.insert(stream.end(), marker.begin(), marker.end());
}

/* Cuts a stream into transfers of `size` bytes (the last one shorter). */
inline std::vector<Bytes> splitTransfers(const Bytes& stream, size_t size) {
    std::vector<Bytes> out;
    for (size_t at = 0; at < stream.size(); at += size) {
        const size_t n = stream.size() - at < size ? stream.size() - at : size;
        out.emplace_back(stream.begin() + at, stream.begin() + at + n);
    }
    return out;
}

/* One header-framed frame as chunks: a 16-byte header (12, flags) and up to
 * 16368 payload bytes each; the last chunk carries the end-of-frame bit
 * unless `endOfFrame` is false. */
inline std::vector<Bytes> headerChunks(const Bytes& payload, uint8_t frameId,
                                       bool endOfFrame = true) {
    std::vector<Bytes> chunks;
    size_t at = 0;
    do {
        const size_t n = payload.size() - at < kChunkPayload ? payload.size() - at : kChunkPayload;
        Bytes chunk(kChunkHeader, 0x00);
        chunk[0] = 12;
        chunk[1] = static_cast<uint8_t>(frameId & 1);
        const bool last = at + n == payload.size();
        if (last && endOfFrame) chunk[1] |= 0x02;
        chunk.insert(chunk.end(), payload.begin() + at, payload.begin() + at + n);
        chunks.push_back(std::move(chunk));
        at += n;
    } while (at < payload.size());
    return chunks;
}

/* Packs chunks into transfers as a board does: full chunks back to back up
 * to `size` bytes; a shorter chunk ends its transfer. */
inline std::vector<Bytes> packChunks(const std::vector<Bytes>& chunks, size_t size) {
    std::vector<Bytes> out;
    Bytes current;
    for (const Bytes& chunk : chunks) {
        if (!current.empty() && current.size() + chunk.size() > size) {
            out.push_back(std::move(current));
            current.clear();
        }
        current.insert(current.end(), chunk.begin(), chunk.end());
        if (chunk.size() < kChunk) {
            out.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

}  // namespace streams

#endif
