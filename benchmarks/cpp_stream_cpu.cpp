// camera.hpp's side of the per-interface CPU benchmark: streams N frames of
// the first board and reports the process's CPU time and the bytes it took,
// as "cpu_s <s> bytes <n> frames <n>".
//
//   lentix-bench-cpp-stream WIDTH HEIGHT BYTES FRAMES
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "camera.hpp"

namespace {

double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec / 1e6 +
           static_cast<double>(ru.ru_stime.tv_sec) + ru.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT BYTES FRAMES\n", argv[0]);
        return 2;
    }
    lentix::Config config;
    config.width = static_cast<std::uint32_t>(std::atoi(argv[1]));
    config.height = static_cast<std::uint32_t>(std::atoi(argv[2]));
    config.pixelBytes = static_cast<std::uint8_t>(std::atoi(argv[3]));
    config.pixelBits = static_cast<std::uint8_t>(8 * config.pixelBytes);
    const long frames = std::atol(argv[4]);
    try {
        lentix::Camera camera = lentix::Camera::open(0, config);
        unsigned long long bytes = 0;
        unsigned sum = 0;
        long taken = 0;
        const double start = cpuSeconds();
        {
            lentix::Stream stream = camera.stream();
            while (taken < frames) {
                std::optional<lentix::Frame> frame = stream.next(std::chrono::seconds(5));
                if (!frame) break;
                const lentix::ByteView view = frame->bytes();
                // One byte of every cache line, as a program that looks at the frame.
                for (std::size_t i = 0; i < view.size(); i += 64) sum += view.data()[i];
                bytes += view.size();
                ++taken;
            }
        }
        std::printf("cpu_s %.4f bytes %llu frames %ld check %u\n", cpuSeconds() - start, bytes,
                    taken, sum & 1u);
        return taken == frames ? 0 : 1;
    } catch (const lentix::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
