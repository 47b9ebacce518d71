// End to end through a virtual board at 1920 x 1080 x 2: a capture thread
// calls capture() in a loop while a reader thread takes and releases every
// frame, as an application does. Reports the frames per second delivered,
// the frames lost (gaps in the boards' frame numbers) and the capture
// thread's CPU time per frame: libusb's event handling, the decoder, and
// (unlike on hardware, where the kernel fills the transfers) the emulated
// transport's copy of each transfer into its buffer.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "VxUsbCameraLib.h"
#include "vboard/pattern.h"
#include "vboard/vboard.hpp"

namespace {

constexpr int kFrames = 150;

double threadCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void streamThrough(benchmark::State& state, vboard::BoardConfig boardCfg) {
    boardCfg.stream.width = 1920;
    boardCfg.stream.height = 1080;
    boardCfg.stream.bytesPerPixel = 2;
    boardCfg.stream.format = vboard::Format::Raw;
    boardCfg.stream.fps = 1000; /* as fast as the link goes */
    for (auto _ : state) {
        vboard::Testbed bed;
        bed.add(boardCfg);
        VxUsbCameraLib cam;
        LentixCfg cfg{};
        cfg.u32Width = 1920;
        cfg.u32Height = 1080;
        cfg.u8PixelBytes = 2;
        cfg.u8PixelBits = 16;
        cfg.emImageFmtMode = FORMAT_MODE_RAW;
        if (cam.open(&cfg) != 0 || cam.beginCapture() != 0) {
            state.SkipWithError("no board");
            return;
        }
        std::atomic<bool> stop{false};
        std::atomic<long> errors{0};
        double cpu = 0;
        std::thread capturer([&] {
            const double start = threadCpuSeconds();
            while (!stop.load()) {
                if (cam.capture() > 0xFF) errors.fetch_add(1);
            }
            cpu = threadCpuSeconds() - start;
        });
        int frames = 0;
        long lost = 0;
        long first = -1;
        long last = -1;
        auto started = std::chrono::steady_clock::now();
        const auto limit = started + std::chrono::seconds(20);
        while (frames < kFrames && std::chrono::steady_clock::now() < limit) {
            LentixOutData* f = nullptr;
            if (cam.read(f) != 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            const long n = static_cast<long>(vboard_pattern_frame_number(f->pu8ImageData));
            if (first < 0) {
                first = n;
                started = std::chrono::steady_clock::now();
            } else {
                lost += n - last - 1;
                ++frames;
            }
            last = n;
            cam.del();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        stop.store(true);
        capturer.join();
        cam.endCapture();
        state.SetIterationTime(seconds);
        state.counters["fps"] = frames / seconds;
        state.counters["lost"] = static_cast<double>(lost);
        state.counters["errors"] = static_cast<double>(errors.load());
        state.counters["cpu_ms_per_frame"] = 1e3 * cpu / (frames + 1);
        state.SetBytesProcessed(static_cast<int64_t>(frames) * 1920 * 1080 * 2);
    }
}

}  // namespace

BENCHMARK_CAPTURE(streamThrough, header / 1920x1080x2,
                  vboard::BoardConfig::usb3(vboard::Speed::Super))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(streamThrough, marker / 1920x1080x2,
                  vboard::BoardConfig::usb3_03f2(vboard::Speed::Super))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
