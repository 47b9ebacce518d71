// Decoder throughput against a plain memcpy of the same bytes, for both
// stream decoders and three frame sizes, each frame split into 131072-byte
// transfers. The memcpy side copies the frame's image bytes from the same
// transfers into the same slot, one memcpy per transfer (marker stream) or
// per chunk (header stream). Throughput counts the transfers' bytes for both.
// The paired benchmarks time the two in turns, frame by frame, and give the
// ratio that run-benchmarks reports: warm, one frame's transfers decoded into
// one slot again and again (all in the caches), and cold, a stream of distinct
// frames larger than the caches, decoded into the six slots in turn.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "camera_probe.h"
#include "stream_builder.h"

namespace {

using streams::Bytes;

constexpr size_t kTransferSize = 131072;
/* The cold stream's size: well past the last-level cache of the machines
 * this runs on, so that a frame's bytes are gone from every cache by the
 * time it comes round again. */
constexpr size_t kColdStreamBytes = size_t{128} << 20;
constexpr Uint32 kSlots = 6;

struct FrameSize {
    Uint32 width, height;
    Uint8 pixelBytes;
    std::string name() const {
        return std::to_string(width) + "x" + std::to_string(height) + "x" +
               std::to_string(pixelBytes);
    }
    size_t bytes() const { return size_t{width} * height * pixelBytes; }
};

const FrameSize kSizes[] = {{640, 480, 1}, {1920, 1080, 2}, {4208, 3120, 1}};

enum class Decoder { Marker, Header };

const char* decoderName(Decoder d) {
    return d == Decoder::Marker ? "marker" : "header";
}

std::vector<Bytes> frameBytes(Decoder d, const FrameSize& size) {
    const Bytes payload = streams::patternFrame(1, size.bytes());
    if (d == Decoder::Header) {
        return streams::packChunks(streams::headerChunks(payload, 1), kTransferSize);
    }
    Bytes stream;
    streams::appendMarkerFrame(stream, payload, streams::Marker{0, 0});
    return streams::splitTransfers(stream, kTransferSize);
}

/* A transfer as the library's transfer ring holds it: in its own buffer that
 * begins on a page boundary, as the library's frame buffers do. How far apart
 * source and destination sit within a page changes memcpy's speed by up to 20
 * times; placed by the heap (as std::vector would), the copies of the
 * transfers would sit wherever the allocation history put them, and the
 * copy and the decoder would be timed at a placement the library never
 * has, different from one run to the next. */
struct Transfer {
    explicit Transfer(const Bytes& bytes) : length(bytes.size()) {
        void* block = nullptr;
        if (posix_memalign(&block, 4096, length == 0 ? 1 : length) != 0) throw std::bad_alloc();
        buffer.reset(static_cast<Uint8*>(block));
        std::memcpy(buffer.get(), bytes.data(), length);
    }
    Uint8* data() const { return buffer.get(); }
    size_t size() const { return length; }
    struct Free {
        void operator()(Uint8* p) const { std::free(p); }
    };
    std::unique_ptr<Uint8, Free> buffer;
    size_t length;
};

std::vector<Transfer> placeTransfers(const std::vector<Bytes>& transfers) {
    std::vector<Transfer> placed;
    for (const Bytes& t : transfers) placed.emplace_back(t);
    return placed;
}

std::vector<Transfer> frameTransfers(Decoder d, const FrameSize& size) {
    return placeTransfers(frameBytes(d, size));
}

size_t totalBytes(const std::vector<Transfer>& transfers) {
    size_t n = 0;
    for (const Transfer& t : transfers) n += t.size();
    return n;
}

/* A piece of image bytes: where it is in a transfer and where in the frame. */
struct Piece {
    const Uint8* source;
    size_t length;
    size_t offset;
};

/* The image bytes of a frame's transfers, in the pieces that a plain copy
 * would take: whole runs of data packets (marker stream) or chunk payloads
 * (header stream), each to its place in the frame. */
std::vector<Piece> imagePieces(Decoder d, const std::vector<Transfer>& transfers,
                               size_t frameBytes) {
    std::vector<Piece> pieces;
    size_t offset = 0;
    for (const Transfer& t : transfers) {
        if (d == Decoder::Marker) {
            const size_t n = std::min(t.size(), frameBytes - std::min(frameBytes, offset));
            if (n > 0) pieces.push_back({t.data(), n, offset});
            offset += n;
            continue;
        }
        for (size_t at = 0; at < t.size(); at += streams::kChunk) {
            const size_t chunk = std::min(streams::kChunk, t.size() - at);
            const size_t n = chunk - streams::kChunkHeader;
            pieces.push_back({t.data() + at + streams::kChunkHeader, n, offset});
            offset += n;
        }
    }
    return pieces;
}

/* Configures a probe's camera for the decoder's board kind and the frame
 * size; whether its frame buffers were built. */
bool configureProbe(VxUsbCameraLibProbe& probe, Decoder d, const FrameSize& size) {
    const ProbeBoard board = d == Decoder::Marker ? ProbeBoard{LENTIX_USB_TYPE_2, 0x02F1}
                                                  : ProbeBoard{LENTIX_USB_TYPE_3, 0x03F1};
    const ProbeImage image{size.width, size.height, size.pixelBytes, FORMAT_MODE_RAW};
    return probe.configure(image, board) == 0;
}

/* A marker stream's frames carry the board's counter, one more each frame,
 * as a board streams them: the frame's marker, the last packet of its last
 * transfer, gets the next counter before the frame is decoded. */
void setFrameCounter(Decoder d, std::vector<Transfer>& transfers, Uint16 counter) {
    if (d != Decoder::Marker || transfers.empty() || transfers.back().size() < 512) return;
    Uint8* marker = transfers.back().data() + transfers.back().size() - 512;
    marker[14] = static_cast<Uint8>(counter >> 8);
    marker[15] = static_cast<Uint8>(counter);
}

/* The decoder over one frame's transfers, into the slot the probe's indices
 * name; the frames it delivered (1 when the frame came whole). */
Uint32 decodeInto(VxUsbCameraLibProbe& probe, Decoder d, std::vector<Transfer>& transfers) {
    probe.framePolarity() = 0;
    Uint32 frames = 0;
    for (Transfer& t : transfers) {
        Uint8 ends = 0;
        const Int32 len = static_cast<Int32>(t.size());
        frames += d == Decoder::Marker ? probe.decodeMarker(t.data(), len, ends)
                                       : probe.decodeHeader(t.data(), len, ends);
    }
    benchmark::ClobberMemory();
    return frames;
}

/* One bench of each kind per decoder and frame size, built when first used. */
template <typename B>
B& benchFor(Decoder d, const FrameSize& size) {
    static std::map<std::string, std::unique_ptr<B>> benches;
    std::unique_ptr<B>& b = benches[std::string(decoderName(d)) + size.name()];
    if (!b) b = std::make_unique<B>(d, size);
    return *b;
}

/* One frame's transfers and a camera to decode them into. The copy and the
 * decoder read the same transfers and write the same slot, at the same
 * places: how far apart source and destination sit within a page changes
 * memcpy's speed by a large factor, so both must see the same. */
struct Bench {
    Bench(Decoder d, const FrameSize& size) : decoder(d), transfers(frameTransfers(d, size)) {
        total = totalBytes(transfers);
        pieces = imagePieces(d, transfers, size.bytes());
        ready = configureProbe(probe, d, size);
        if (ready) std::memset(probe.slot(0).pu8ImageData, 0, probe.capacity());
    }

    /* The plain copy of the frame's image bytes into slot 0. */
    void copyFrame() {
        Uint8* destination = probe.slot(0).pu8ImageData;
        for (const Piece& p : pieces) std::memcpy(destination + p.offset, p.source, p.length);
        benchmark::DoNotOptimize(destination);
        benchmark::ClobberMemory();
    }
    /* The decoder over the frame's transfers, into slot 0; the frames it
     * delivered (1 when the frame came whole). */
    Uint32 decodeFrame() {
        probe.setIndices(0, 0); /* always the same slot, as the copy */
        return decodeInto(probe, decoder, transfers);
    }
    /* The same frame and slot every turn, with the next counter. */
    void next() { setFrameCounter(decoder, transfers, ++counter); }

    Decoder decoder;
    std::vector<Transfer> transfers;
    std::vector<Piece> pieces;
    size_t total = 0;
    Uint16 counter = 0;
    VxUsbCameraLib cam;
    VxUsbCameraLibProbe probe{cam};
    bool ready = false;
};

void copyTransfers(benchmark::State& state, Decoder d, FrameSize size) {
    Bench& b = benchFor<Bench>(d, size);
    if (!b.ready) {
        state.SkipWithError("frame buffers");
        return;
    }
    for (auto _ : state) b.copyFrame();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.total));
}

void decodeTransfers(benchmark::State& state, Decoder d, FrameSize size) {
    Bench& b = benchFor<Bench>(d, size);
    if (!b.ready) {
        state.SkipWithError("frame buffers");
        return;
    }
    Uint32 frames = 0;
    for (auto _ : state) {
        frames += b.decodeFrame();
        b.next();
    }
    if (frames != state.iterations()) state.SkipWithError("a frame was not delivered");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.total));
}

/* How many turns the decoder runs ahead of the copy in a cold stream of
 * `frames` frames: the value nearest half the stream that is 3 more than a
 * multiple of the six slots. Half the stream apart, neither finds in the
 * caches a frame the other read; 3 slots apart, they never write one slot in
 * one turn. */
size_t leadTurns(size_t frames) {
    const long k = std::lround((static_cast<double>(frames) / 2 - 3) / kSlots);
    return static_cast<size_t>(std::max(0L, k)) * kSlots + kSlots / 2;
}

/* The cold variant: distinct copies of a frame's transfers, more bytes than
 * the caches hold, each decoded (or copied) into the next of the six slots.
 * Copy and decoder take the frame and the slot of the same turn count, the
 * decoder leadTurns on: both pair the same frames with the same slots (where
 * source and destination sit in memory changes memcpy's speed), far enough
 * apart in time that neither finds in the caches what the other has just
 * read or written. */
struct ColdBench {
    ColdBench(Decoder d, const FrameSize& size) : decoder(d) {
        const std::vector<Bytes> one = frameBytes(d, size);
        size_t frameTotal = 0;
        for (const Bytes& t : one) frameTotal += t.size();
        const size_t frames = std::max<size_t>(4, kColdStreamBytes / frameTotal + 1);
        lead = leadTurns(frames);
        for (size_t i = 0; i < frames; ++i) stream.push_back(placeTransfers(one));
        for (const std::vector<Transfer>& f : stream)
            pieces.push_back(imagePieces(d, f, size.bytes()));
        ready = configureProbe(probe, d, size);
        if (ready) {
            for (Uint32 i = 0; i < kSlots; ++i)
                std::memset(probe.slot(i).pu8ImageData, 0, probe.capacity());
        }
    }

    void copyFrame() {
        const size_t frame = turn % stream.size();
        Uint8* destination = probe.slot(static_cast<Uint32>(turn % kSlots)).pu8ImageData;
        for (const Piece& p : pieces[frame])
            std::memcpy(destination + p.offset, p.source, p.length);
        benchmark::DoNotOptimize(destination);
        benchmark::ClobberMemory();
    }
    Uint32 decodeFrame() {
        const size_t ahead = turn + lead;
        const Uint32 slot = static_cast<Uint32>(ahead % kSlots);
        probe.setIndices(slot, slot);
        return decodeInto(probe, decoder, stream[ahead % stream.size()]);
    }
    /* The next turn's frame gets the next counter. */
    void next() {
        ++turn;
        setFrameCounter(decoder, stream[(turn + lead) % stream.size()], static_cast<Uint16>(turn));
    }

    Decoder decoder;
    std::vector<std::vector<Transfer>> stream;
    std::vector<std::vector<Piece>> pieces;
    size_t lead = 0;
    size_t turn = 0;
    VxUsbCameraLib cam;
    VxUsbCameraLibProbe probe{cam};
    bool ready = false;
};

/* The copy and the decoder, one frame each, back to back in every
 * iteration, in alternating order, each timed on its own. The ratio is the
 * fastest copy over the fastest decode: both are sampled within the same
 * milliseconds, so load on the machine that comes and goes hits both alike,
 * and neither always runs with the cache the other left behind. */
template <typename B>
void pairedTurns(benchmark::State& state, B& b) {
    if (!b.ready) {
        state.SkipWithError("frame buffers");
        return;
    }
    using Clock = std::chrono::steady_clock;
    Uint32 frames = 0;
    double bestCopy = 1e30, bestDecode = 1e30;
    bool copyFirst = true;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (copyFirst)
            b.copyFrame();
        else
            frames += b.decodeFrame();
        const auto t1 = Clock::now();
        if (copyFirst)
            frames += b.decodeFrame();
        else
            b.copyFrame();
        const auto t2 = Clock::now();
        const double first = std::chrono::duration<double>(t1 - t0).count();
        const double second = std::chrono::duration<double>(t2 - t1).count();
        bestCopy = std::min(bestCopy, copyFirst ? first : second);
        bestDecode = std::min(bestDecode, copyFirst ? second : first);
        copyFirst = !copyFirst;
        b.next();
    }
    if (frames != state.iterations()) {
        state.SkipWithError("a frame was not delivered");
        return;
    }
    state.counters["ratio"] = bestCopy / bestDecode;
    // Each side's fastest frame, for reading the ratio.
    state.counters["copy_us"] = bestCopy * 1e6;
    state.counters["decode_us"] = bestDecode * 1e6;
}

/* Warm: one frame's transfers into one slot, again and again. */
void pairedRatio(benchmark::State& state, Decoder d, FrameSize size) {
    pairedTurns(state, benchFor<Bench>(d, size));
}

/* Cold: the stream of distinct frames into the six slots in turn. */
void pairedColdRatio(benchmark::State& state, Decoder d, FrameSize size) {
    pairedTurns(state, benchFor<ColdBench>(d, size));
}

}  // namespace

int main(int argc, char** argv) {
    for (Decoder d : {Decoder::Marker, Decoder::Header}) {
        for (const FrameSize& size : kSizes) {
            const std::string suffix = std::string(decoderName(d)) + "/" + size.name();
            benchmark::RegisterBenchmark(("memcpy/" + suffix).c_str(), copyTransfers, d, size);
            benchmark::RegisterBenchmark(("decoder/" + suffix).c_str(), decodeTransfers, d, size);
            benchmark::RegisterBenchmark(("paired/" + suffix).c_str(), pairedRatio, d, size);
            benchmark::RegisterBenchmark(("cold/" + suffix).c_str(), pairedColdRatio, d, size);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
