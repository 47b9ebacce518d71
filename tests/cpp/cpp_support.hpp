// The C++ layer against virtual boards: boards with serials and streams, the
// Config that matches a board's stream, and the capture threads alive.
#ifndef LENTIX_TESTS_CPP_SUPPORT_HPP
#define LENTIX_TESTS_CPP_SUPPORT_HPP

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "board_streams.hpp"
#include "lentix/camera.hpp"
#include "vboard/fixture.hpp"
#include "vboard/pattern.h"

namespace cpp_test {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::stream;
using test_support::withStream;

inline lentix::Config configFor(const vboard::StreamConfig& s) {
    lentix::Config c;
    c.width = s.width;
    c.height = s.height;
    c.pixelBytes = s.bytesPerPixel;
    c.pixelBits = static_cast<uint8_t>(8 * s.bytesPerPixel);
    c.format = static_cast<lentix::Format>(s.format);
    return c;
}

/* Threads of this process named as the capture thread names itself. */
inline int captureThreads() {
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "lentix-capture") ++n;
    }
    closedir(dir);
    return n;
}

/* The pattern frame number a frame carries, and the first byte off the
 * pattern (-1 for none). */
inline uint32_t frameNumber(const lentix::Frame& f) {
    return vboard_pattern_frame_number(f.bytes().data());
}
inline long damagedAt(const lentix::Frame& f) {
    return vboard_pattern_check(frameNumber(f), f.bytes().data(), f.bytes().size());
}

}  // namespace cpp_test

#endif
