// Capture through the real libusb and a virtual board: a camera opened on the
// board with the configuration of its stream, a capture thread calling
// capture() in a loop and a reader thread that checks every frame.
#ifndef LENTIX_TESTS_CAPTURE_SUPPORT_HPP
#define LENTIX_TESTS_CAPTURE_SUPPORT_HPP

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "VxUsbCameraLib.h"
#include "board_streams.hpp"
#include "camera_probe.h"
#include "vboard/fixture.hpp"
#include "vboard/pattern.h"

namespace capture_test {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::stream;
using test_support::withStream;

/* The camera configuration that matches a board's stream. */
inline LentixCfg configFor(const vboard::StreamConfig& s, Uint32 transLvl = 0) {
    LentixCfg cfg{};
    cfg.u32CameraType = 0x0C0FFEE;
    cfg.u32Width = s.width;
    cfg.u32Height = s.height;
    cfg.u8PixelBytes = s.bytesPerPixel;
    cfg.u8PixelBits = static_cast<Uint8>(8 * s.bytesPerPixel);
    cfg.u32I2cAddr = 0x30;
    cfg.emI2cMode = I2C_MODE_16_8;
    cfg.emImageFmtMode = static_cast<format_mode>(s.format);
    cfg.u32TransLvl = transLvl;
    return cfg;
}

/* What the reader learnt of one frame. */
struct SeenFrame {
    int64_t number = -1;  // pattern or JPEG frame number, -1 if unreadable
    long damagedAt = -1;  // first byte off the pattern, -1 if none
    Uint32 size = 0;
    LentixCfg cfg{};
    Uint64 time = 0;
    Int64 readAt = 0;  // host clock when read
    bool jpegEnds = false;
};

inline SeenFrame inspect(const LentixOutData& f) {
    SeenFrame s;
    s.size = f.stImagePara.u32Size;
    s.cfg = f.stImagePara;
    s.time = f.u64Time;
    s.readAt = VxUsbCameraLib::gettimestamp();
    if (f.stImagePara.emImageFmtMode == FORMAT_MODE_JPG) {
        s.number = vboard_jpeg_frame_number(f.pu8ImageData, s.size);
        s.jpegEnds =
            s.size >= 2 && f.pu8ImageData[s.size - 2] == 0xFF && f.pu8ImageData[s.size - 1] == 0xD9;
    } else if (s.size >= 4) {
        s.number = vboard_pattern_frame_number(f.pu8ImageData);
        s.damagedAt = vboard_pattern_check(static_cast<uint32_t>(s.number), f.pu8ImageData, s.size);
    }
    return s;
}

/* A capture thread and a reader thread on one camera, until the reader has
 * `frames` frames or `limit` has passed. capture()'s results are counted by
 * value. */
struct StreamRun {
    std::vector<SeenFrame> frames;
    std::map<Uint32, int> results;
    bool completed = false;
};

inline StreamRun runStream(VxUsbCameraLib& cam, size_t frames,
                           std::chrono::milliseconds limit = 10s) {
    StreamRun run;
    std::atomic<bool> stop{false};
    std::thread capturer([&] {
        while (!stop.load()) {
            const Uint32 rc = cam.capture();
            ++run.results[rc];
            if (rc == USB_CAMERA_USB_TASK_ERROR) break;
        }
    });
    const auto end = std::chrono::steady_clock::now() + test_support::scaled(limit);
    while (run.frames.size() < frames && std::chrono::steady_clock::now() < end) {
        LentixOutData* f = nullptr;
        if (cam.read(f) != 0) {
            std::this_thread::sleep_for(200us);
            continue;
        }
        run.frames.push_back(inspect(*f));
        cam.del();
    }
    run.completed = run.frames.size() >= frames;
    stop.store(true);
    capturer.join();
    return run;
}

/* capture() and the reading in one thread: calls capture() and drains the
 * store after each call, until `pred(run)` holds or `limit` has passed. */
template <typename Pred>
bool captureUntil(VxUsbCameraLib& cam, StreamRun& run, Pred pred,
                  std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + test_support::scaled(limit);
    while (!pred(run)) {
        if (std::chrono::steady_clock::now() > end) return false;
        const Uint32 rc = cam.capture();
        ++run.results[rc];
        for (LentixOutData* f = nullptr; cam.read(f) == 0; cam.del()) {
            run.frames.push_back(inspect(*f));
        }
        if (rc == USB_CAMERA_USB_TASK_ERROR) return pred(run);
    }
    return true;
}

/* Image frames among those seen (statistics frames left out). */
inline std::vector<SeenFrame> imageFrames(const StreamRun& run) {
    std::vector<SeenFrame> out;
    for (const SeenFrame& f : run.frames) {
        if (f.cfg.emImageFmtMode != FORMAT_MODE_STATS) out.push_back(f);
    }
    return out;
}

/* Values written to the CPLD's control register (3). */
inline std::vector<uint8_t> controlWrites(const vboard::Board& b) {
    return b.cpldWrites(3);
}

}  // namespace capture_test

#endif
