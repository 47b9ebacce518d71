// Streams frames from a camera board through lentix/camera.hpp: opens the
// board (by index or serial), starts a stream, whose frames the library's
// capture thread brings, and prints one line per frame: its number in the
// stream, geometry, size, time on the host's clock and the frames lost before
// it. On a board that sends another geometry it says which options fit.
//
//     stream [--index N | --serial HEX] [--frames N] [--width W] [--height H] [--bytes 1|2]
#include <lentix/camera.hpp>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

namespace {

// The defaults apply to options not given. An empty serial means the board is opened by index; a
// non-empty one wins even if --index was given too.
struct Options {
    std::uint32_t index = 0;
    std::string serial;
    long frames = 10;
    lentix::Config config;
};

const char kUsage[] =
    "usage: stream [--index N | --serial HEX] [--frames N] [--width W] [--height H] [--bytes 1|2]\n";

// Base 0 lets strtol take decimal, 0x hex and leading-zero octal, so "010" is 8. Empty text and
// trailing characters such as "10x" are refused, and out is written only on success.
bool number(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 0);
    if (end == text || *end != '\0' || v < low || v > high) return false;
    out = v;
    return true;
}

// Options come strictly in name and value pairs, and a repeated one overrides the earlier. On
// false, o may already hold the options before the bad one.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const char* opt = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        long v = 0;
        if (std::strcmp(opt, "--serial") == 0) {
            o.serial = value;
        } else if (std::strcmp(opt, "--index") == 0 && number(value, 0, 255, v)) {
            o.index = static_cast<std::uint32_t>(v);
        } else if (std::strcmp(opt, "--frames") == 0 && number(value, 1, 1000000, v)) {
            o.frames = v;
        } else if (std::strcmp(opt, "--width") == 0 && number(value, 1, 65535, v)) {
            o.config.width = static_cast<std::uint32_t>(v);
        } else if (std::strcmp(opt, "--height") == 0 && number(value, 1, 65535, v)) {
            o.config.height = static_cast<std::uint32_t>(v);
        } else if (std::strcmp(opt, "--bytes") == 0 && number(value, 1, 2, v)) {
            // The bit depth follows the byte count: 1 gives 8 bits, 2 gives 16.
            o.config.pixelBytes = static_cast<std::uint8_t>(v);
            o.config.pixelBits = static_cast<std::uint8_t>(8 * v);
        } else {
            // Catches unknown names and also known ones whose value failed number(), since that
            // failure falls through the whole chain.
            return false;
        }
    }
    return true;
}

/* UTC with microseconds, e.g. 2026-12-18T21:04:05.123456Z. */
std::string utc(std::chrono::system_clock::time_point t) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    // Splits the count into whole seconds and a remainder: 1500000 us gives second 1 and
    // ".500000".
    const std::time_t seconds = static_cast<std::time_t>(us / 1000000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    // strftime returns the length without the terminator, so the fraction overwrites that
    // terminator and continues the same string.
    std::snprintf(text + n, sizeof text - n, ".%06lldZ", static_cast<long long>(us % 1000000));
    return text;
}

const char* sourceName(lentix::TimeSource s) {
    switch (s) {
        case lentix::TimeSource::Board: return "board clock";
        case lentix::TimeSource::Host: return "host clock";
        default: return "no time";
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parse(argc, argv, opt)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        lentix::Camera camera = opt.serial.empty() ? lentix::Camera::open(opt.index, opt.config)
                                                   : lentix::Camera::openSerial(opt.serial, opt.config);
        lentix::Stream stream = camera.stream();
        long received = 0;
        std::uint64_t lost = 0;
        while (received < opt.frames) {
            std::optional<lentix::Frame> frame = stream.next(std::chrono::seconds(5));
            if (!frame) {
                std::fprintf(stderr, "stream: no frame within 5 s\n");
                return 1;
            }
            lost += frame->lost();
            std::printf("frame %ld: %" PRIu32 "x%" PRIu32 ", %zu bytes, %s (%s), lost %" PRIu32 "\n",
                        received, frame->width(), frame->height(), frame->bytes().size(),
                        utc(frame->realtime()).c_str(), sourceName(frame->timeSource()), frame->lost());
            ++received;
        }
        std::printf("received %ld frames, lost %" PRIu64 "\n", received, lost);
        return 0;
    } catch (const lentix::FrameLengthError& e) {
        // The board sends another geometry: the options that ask for it.
        std::fprintf(stderr, "stream: %s\n", e.what());
        if (const std::optional<lentix::FrameGeometry>& fits = e.fits()) {
            std::fprintf(stderr, "stream: run with --width %" PRIu32 " --height %" PRIu32 " --bytes %u\n",
                         fits->width, fits->height, static_cast<unsigned>(fits->pixelBytes));
        }
        return 1;
    } catch (const lentix::Error& e) {
        std::fprintf(stderr, "stream: %s\n", e.what());
        return 1;
    }
}
