// Frame times through the real libusb and virtual boards: a capture thread
// and a reader thread that takes each frame's time with Lentix_getFrameTime,
// matched afterwards with the board's record of the frame's true end.
#ifndef LENTIX_TESTS_CLOCK_SUPPORT_HPP
#define LENTIX_TESTS_CLOCK_SUPPORT_HPP

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "VxUsbCameraLib.h"
#include "lentix_frame_time.h"
#include "time_scale.hpp"
#include "vboard/fixture.hpp"
#include "vboard/pattern.h"

namespace clock_test {

using namespace std::chrono_literals;

/* How far a recovered time may be from the board's record of the frame's
 * end. The fit follows the floor of the transport's latency, and the virtual
 * board's floor (umockdev's reaping round trip, thread wake-ups) rises under
 * the sanitizers and under qemu (the armhf and arm64 builds); the 1 ms goal holds for
 * the plain build, where it is measured. */
#if defined(__SANITIZE_THREAD__)
constexpr double kErrorLimitMs = 4.0;
#elif defined(__SANITIZE_ADDRESS__)
constexpr double kErrorLimitMs = 2.0;
#elif defined(__arm__) || defined(__aarch64__)
constexpr double kErrorLimitMs = 10.0;
#else
constexpr double kErrorLimitMs = 1.0;
#endif

/* How far the learnt drift may be from the board's, in ppm, and how far the
 * learnt unit of a clock set to the host's time every second may be from the
 * board's (a fraction). A stream of a few seconds gives the slope of the
 * latency floor to about its height over the run's length: some 100 ppm
 * here, several hundred under the sanitizers. Under qemu on two loaded cores
 * the floor wanders by a few milliseconds over the run, and the fit takes
 * some of that for steps, which shortens its stretches: a few thousand ppm. */
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kDriftLimitPpm = 500;
constexpr double kSteppedUnitLimit = 1e-3;
#elif defined(__arm__) || defined(__aarch64__)
constexpr double kDriftLimitPpm = 4000;
constexpr double kSteppedUnitLimit = 5e-3;
#else
constexpr double kDriftLimitPpm = 100;
constexpr double kSteppedUnitLimit = 1e-3;
#endif

/* A small frame at a steady rate: the reader never falls behind, so no frame
 * waits in the store longer than it takes to read it. */
inline vboard::StreamConfig smallStream(double fps = 50) {
    vboard::StreamConfig s;
    s.width = 320;
    s.height = 240;
    s.bytesPerPixel = 1;
    s.format = vboard::Format::Raw;
    s.fps = fps;
    return s;
}

inline LentixCfg configFor(const vboard::StreamConfig& s) {
    LentixCfg cfg{};
    cfg.u32Width = s.width;
    cfg.u32Height = s.height;
    cfg.u8PixelBytes = s.bytesPerPixel;
    cfg.u8PixelBits = static_cast<Uint8>(8 * s.bytesPerPixel);
    cfg.u32I2cAddr = 0x30;
    cfg.emI2cMode = I2C_MODE_16_8;
    cfg.emImageFmtMode = static_cast<format_mode>(s.format);
    return cfg;
}

/* One frame as the reader saw it. */
struct TimedFrame {
    uint32_t number = 0; /* pattern frame number */
    LentixFrameTime time{};
    LentixFrameTime oldest{}; /* the same asked with a null frame */
    Uint32 timeResult = 0;
    Uint64 rawTime = 0;
    int64_t readRealtimeNs = 0;
};

inline int64_t realtimeNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/* Streams for `duration` with a capture thread and this thread reading;
 * `during(elapsed)` runs in the reading thread between frames. */
inline std::vector<TimedFrame> streamTimes(
    VxUsbCameraLib& cam, std::chrono::milliseconds duration,
    const std::function<void(std::chrono::milliseconds)>& during = {}) {
    std::vector<TimedFrame> frames;
    frames.reserve(1024);
    std::atomic<bool> stop{false};
    std::thread capturer([&] {
        while (!stop.load()) {
            if (cam.capture() == USB_CAMERA_USB_TASK_ERROR) break;
        }
    });
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        if (elapsed >= duration) break;
        if (during) during(elapsed);
        LentixOutData* f = nullptr;
        if (cam.read(f) != 0) {
            std::this_thread::sleep_for(200us);
            continue;
        }
        TimedFrame t;
        t.number = vboard_pattern_frame_number(f->pu8ImageData);
        t.timeResult = Lentix_getFrameTime(&cam, f, &t.time);
        Lentix_getFrameTime(&cam, nullptr, &t.oldest);
        t.rawTime = f->u64Time;
        t.readRealtimeNs = realtimeNowNs();
        frames.push_back(t);
        cam.del();
    }
    stop.store(true);
    capturer.join();
    return frames;
}

/* The frames' times against the board's record of their ends. */
struct Verdict {
    size_t frames = 0;
    size_t settledFrames = 0; /* frames after the settling time */
    size_t boardSettled = 0;  /* ... of them with a board time */
    size_t hostFirst = 0;     /* host times before the first board time */
    double worstBoardErrorMs = 0;
    double meanAbsBoardErrorMs = 0;
    bool monotonic = true;
    bool hostNotBeforeEnd = true; /* host times at arrival: never before the end */
    bool allMatched = true;
};

inline Verdict judge(const std::vector<TimedFrame>& frames, const vboard::Board& board,
                     double settleMs, bool hostAtArrival) {
    Verdict v;
    v.frames = frames.size();
    if (frames.empty()) return v;
    int64_t lastReal = INT64_MIN, lastMono = INT64_MIN;
    bool seenBoard = false;
    double sum = 0;
    const std::vector<vboard::FrameEnd> ends = board.frameEnds();
    auto endOf = [&](uint64_t n) -> const vboard::FrameEnd* {
        for (const auto& e : ends)
            if (e.frame == n) return &e;
        return nullptr;
    };
    const vboard::FrameEnd* first = endOf(frames.front().number);
    for (const TimedFrame& f : frames) {
        const vboard::FrameEnd* e = endOf(f.number);
        if (e == nullptr || first == nullptr) {
            v.allMatched = false;
            continue;
        }
        if (f.time.s64RealtimeNs <= lastReal || f.time.s64MonotonicNs <= lastMono)
            v.monotonic = false;
        lastReal = f.time.s64RealtimeNs;
        lastMono = f.time.s64MonotonicNs;
        const double errorMs = static_cast<double>(f.time.s64RealtimeNs - e->realtimeNs) / 1e6;
        const bool settled =
            static_cast<double>(e->monotonicNs - first->monotonicNs) / 1e6 >= settleMs;
        if (f.time.u32Source == LENTIX_TIME_BOARD) {
            seenBoard = true;
            if (settled) {
                v.worstBoardErrorMs = std::max(v.worstBoardErrorMs, std::fabs(errorMs));
                sum += std::fabs(errorMs);
            }
        } else if (!seenBoard) {
            ++v.hostFirst;
        }
        // The arrival follows the end; the board's estimate of when its last
        // packet leaves may be a little late.
        if (f.time.u32Source == LENTIX_TIME_HOST && hostAtArrival && errorMs < -0.5)
            v.hostNotBeforeEnd = false;
        if (settled) {
            ++v.settledFrames;
            if (f.time.u32Source == LENTIX_TIME_BOARD) ++v.boardSettled;
        }
    }
    if (v.boardSettled > 0) v.meanAbsBoardErrorMs = sum / static_cast<double>(v.boardSettled);
    return v;
}

}  // namespace clock_test

#endif
