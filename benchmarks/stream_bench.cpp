// End to end through virtual boards at 1920 x 1080 x 2.
//
// raw:     a plain libusb program (32 bulk transfers of 128 KiB, each queued
//          again from its callback, the bytes counted and nothing else) on an
//          unpaced SuperSpeed board: what the transport delivers.
// library: the library as an application runs it, a capture thread calling
//          capture() in a loop while a reader thread takes and releases every
//          frame, on the same unpaced board, counted for as long as raw counts
//          (from its first frame on); and on the default link rate.
//          Reports the frames per second delivered, the frames lost (gaps in
//          the boards' frame numbers) and the capture thread's CPU time per
//          frame: libusb's event handling and the decoder.
// boards:  1, 2 and 4 unpaced boards at once, one camera with a capture and a
//          reader thread each: the aggregate rate, and the CPU cores the
//          whole process used meanwhile (boards and library), against the
//          cores it may run on.
#include <benchmark/benchmark.h>
#include <libusb.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "VxUsbCameraLib.h"
#include "vboard/pattern.h"
#include "vboard/vboard.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 1920, kHeight = 1080, kBpp = 2;
constexpr int kFrames = 150;
constexpr auto kRawTime = std::chrono::milliseconds(1500);
constexpr auto kBoardsTime = std::chrono::milliseconds(2000);

double threadCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double processCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return CPU_COUNT(&set);
}

vboard::BoardConfig board(vboard::BoardConfig b, bool paced) {
    b.stream.width = kWidth;
    b.stream.height = kHeight;
    b.stream.bytesPerPixel = kBpp;
    b.stream.format = vboard::Format::Raw;
    b.stream.fps = 1000; /* as fast as the link goes */
    if (!paced) b.linkRate = 0;
    return b;
}

LentixCfg cameraCfg() {
    LentixCfg cfg{};
    cfg.u32Width = kWidth;
    cfg.u32Height = kHeight;
    cfg.u8PixelBytes = kBpp;
    cfg.u8PixelBits = 16;
    cfg.emImageFmtMode = FORMAT_MODE_RAW;
    return cfg;
}

// ------------------------------------------------------------------ raw

struct RawRing {
    std::atomic<uint64_t> bytes{0};
    std::atomic<bool> stop{false};
    std::atomic<int> inFlight{0};
};

void LIBUSB_CALL rawDone(libusb_transfer* t) {
    auto* ring = static_cast<RawRing*>(t->user_data);
    if (t->status == LIBUSB_TRANSFER_COMPLETED)
        ring->bytes.fetch_add(static_cast<uint64_t>(t->actual_length), std::memory_order_relaxed);
    if (ring->stop.load(std::memory_order_relaxed) || t->status == LIBUSB_TRANSFER_CANCELLED ||
        libusb_submit_transfer(t) != 0)
        ring->inFlight.fetch_sub(1, std::memory_order_relaxed);
}

void rawLibusb(benchmark::State& state) {
    for (auto _ : state) {
        vboard::Testbed bed;
        vboard::BoardConfig cfg = board(vboard::BoardConfig::usb3(vboard::Speed::Super), false);
        cfg.hasCpld = false;  // streams from request 0xA1 on
        bed.add(cfg);
        libusb_context* ctx = nullptr;
        libusb_device_handle* h = nullptr;
        if (libusb_init(&ctx) != 0 ||
            (h = libusb_open_device_with_vid_pid(ctx, cfg.vid, cfg.pid)) == nullptr ||
            libusb_claim_interface(h, 0) != 0) {
            state.SkipWithError("no board");
            if (ctx) libusb_exit(ctx);
            return;
        }
        RawRing ring;
        std::vector<std::unique_ptr<uint8_t[]>> buffers;
        std::vector<libusb_transfer*> transfers;
        for (int i = 0; i < 32; ++i) {
            buffers.emplace_back(new uint8_t[131072]);
            libusb_transfer* t = libusb_alloc_transfer(0);
            libusb_fill_bulk_transfer(t, h, 0x82, buffers.back().get(), 131072, rawDone, &ring, 5000);
            transfers.push_back(t);
            ring.inFlight.fetch_add(1);
            if (libusb_submit_transfer(t) != 0) ring.inFlight.fetch_sub(1);
        }
        libusb_control_transfer(h, 0x40, 0xA1, 0, 0, nullptr, 0, 1000);
        // Counted from the first completions on.
        while (ring.bytes.load() == 0) libusb_handle_events(ctx);
        const uint64_t from = ring.bytes.load();
        const auto start = Clock::now();
        while (Clock::now() - start < kRawTime) libusb_handle_events(ctx);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const uint64_t got = ring.bytes.load() - from;
        ring.stop.store(true);
        for (libusb_transfer* t : transfers) libusb_cancel_transfer(t);
        while (ring.inFlight.load() > 0) libusb_handle_events(ctx);
        for (libusb_transfer* t : transfers) libusb_free_transfer(t);
        libusb_release_interface(h, 0);
        libusb_close(h);
        libusb_exit(ctx);
        state.SetIterationTime(seconds);
        state.counters["mb_s"] = static_cast<double>(got) / seconds / 1e6;
    }
}

// -------------------------------------------------------------- library

struct CameraRun {
    int frames = 0;
    long lost = 0;
    long errors = 0;
    double cpu = 0;
};

// A capture thread and a reader thread on cam until `frames` frames came,
// `span` passed since the first frame or `until` passed; counted from the
// first frame to the last one. Returns the seconds between them.
double streamCamera(VxUsbCameraLib& cam, int frames, Clock::duration span, Clock::time_point until,
                    CameraRun& run) {
    std::atomic<bool> stop{false};
    std::thread capturer([&] {
        const double start = threadCpuSeconds();
        while (!stop.load()) {
            if (cam.capture() > 0xFF) ++run.errors;
        }
        run.cpu = threadCpuSeconds() - start;
    });
    long first = -1, last = -1;
    auto started = Clock::now();
    auto lastAt = started;
    for (;;) {
        const auto now = Clock::now();
        if (run.frames >= frames || now >= until || (first >= 0 && now - started >= span)) break;
        LentixOutData* f = nullptr;
        if (cam.read(f) != 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        const long n = static_cast<long>(vboard_pattern_frame_number(f->pu8ImageData));
        if (first < 0) {
            first = n;
            started = lastAt = Clock::now();
        } else {
            run.lost += n - last - 1;
            ++run.frames;
            lastAt = Clock::now();
        }
        last = n;
        cam.del();
    }
    const double seconds = std::chrono::duration<double>(lastAt - started).count();
    stop.store(true);
    capturer.join();
    return seconds;
}

// frames: how many to count; 0: as many as come in kRawTime.
void streamThrough(benchmark::State& state, vboard::BoardConfig boardCfg, int frames) {
    for (auto _ : state) {
        vboard::Testbed bed;
        bed.add(boardCfg);
        VxUsbCameraLib cam;
        LentixCfg cfg = cameraCfg();
        if (cam.open(&cfg) != 0 || cam.beginCapture() != 0) {
            state.SkipWithError("no board");
            return;
        }
        CameraRun run;
        const double seconds = streamCamera(cam, frames > 0 ? frames : 1 << 30,
                                            frames > 0 ? Clock::duration::max() : kRawTime,
                                            Clock::now() + std::chrono::seconds(20), run);
        cam.endCapture();
        if (run.frames == 0) {
            state.SkipWithError("no frames");
            return;
        }
        const double bytes = static_cast<double>(run.frames) * kWidth * kHeight * kBpp;
        state.SetIterationTime(seconds);
        state.counters["fps"] = run.frames / seconds;
        state.counters["mb_s"] = bytes / seconds / 1e6;
        state.counters["lost"] = static_cast<double>(run.lost);
        state.counters["errors"] = static_cast<double>(run.errors);
        state.counters["cpu_ms_per_frame"] = 1e3 * run.cpu / (run.frames + 1);
    }
}

// --------------------------------------------------------------- boards

void severalBoards(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        vboard::Testbed bed;
        bed.setUsbfsMemoryLimit(0);  // four cameras at the default size pass 16 MiB
        std::vector<std::unique_ptr<VxUsbCameraLib>> cams;
        for (int i = 0; i < n; ++i) {
            vboard::BoardConfig b = board(vboard::BoardConfig::usb3(vboard::Speed::Super), false);
            b.withSerial("4c5800000000000000000000000000b" + std::to_string(i));
            bed.add(b);
        }
        for (int i = 0; i < n; ++i) {
            cams.push_back(std::make_unique<VxUsbCameraLib>());
            LentixCfg cfg = cameraCfg();
            if (cams.back()->open(&cfg, static_cast<Uint32>(i)) != 0 ||
                cams.back()->beginCapture() != 0) {
                state.SkipWithError("no board");
                return;
            }
        }
        std::vector<CameraRun> runs(static_cast<size_t>(n));
        std::vector<double> seconds(static_cast<size_t>(n));
        const double cpu0 = processCpuSeconds();
        const auto wall0 = Clock::now();
        const auto until = wall0 + kBoardsTime;
        std::vector<std::thread> readers;
        for (int i = 0; i < n; ++i)
            readers.emplace_back([&, i] {
                seconds[static_cast<size_t>(i)] =
                    streamCamera(*cams[static_cast<size_t>(i)], 1 << 30,
                                 Clock::duration::max(), until, runs[static_cast<size_t>(i)]);
            });
        for (auto& t : readers) t.join();
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        const double cpu = processCpuSeconds() - cpu0;
        for (auto& cam : cams) cam->endCapture();
        double rate = 0;
        long lost = 0;
        for (size_t i = 0; i < runs.size(); ++i) {
            if (runs[i].frames == 0) continue;
            rate += static_cast<double>(runs[i].frames) * kWidth * kHeight * kBpp / seconds[i];
            lost += runs[i].lost;
        }
        state.SetIterationTime(wall);
        state.counters["mb_s"] = rate / 1e6;
        state.counters["lost"] = static_cast<double>(lost);
        state.counters["cores_used"] = cpu / wall;
        state.counters["cores"] = usableCores();
    }
}

}  // namespace

BENCHMARK(rawLibusb)->Name("raw/header/1920x1080x2")->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK_CAPTURE(streamThrough, header / 1920x1080x2,
                  board(vboard::BoardConfig::usb3(vboard::Speed::Super), false), 0)
    ->Name("library/header/1920x1080x2")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(streamThrough, marker / 1920x1080x2,
                  board(vboard::BoardConfig::usb3_03f2(vboard::Speed::Super), false), 0)
    ->Name("library/marker/1920x1080x2")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(streamThrough, paced,
                  board(vboard::BoardConfig::usb3(vboard::Speed::Super), true), kFrames)
    ->Name("paced/header/1920x1080x2")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(severalBoards)
    ->Name("boards/header/1920x1080x2")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
