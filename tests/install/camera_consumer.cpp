// A C++ program built against an installed LentixSDK (through pkg-config or
// the CMake package) that uses lentix/camera.hpp: it lists the boards, opens
// the one with the serial given, streams three frames, stops, and shows that
// a closed camera throws. It also has a common.h of its own, which the
// library's headers must neither shadow nor be confused by.
#include <lentix/LentixLib.h>
#include <lentix/camera.hpp>

#include <chrono>
#include <cstdio>
#include <optional>

#include "common.h"
#ifndef USER_COMMON_H
#error "the library's common.h shadows the program's own"
#endif

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    try {
        std::printf("boards %zu\n", lentix::Camera::list().size());
        lentix::Config cfg;
        cfg.width = 160;
        cfg.height = 120;
        lentix::Camera camera = lentix::Camera::openSerial(argv[1], cfg);
        std::printf("open usbType %u\n", static_cast<unsigned>(camera.usbType()));
        lentix::Stream stream = camera.stream();
        std::uint32_t first = 0;
        bool inOrder = true;
        for (std::uint32_t i = 0; i < 3; ++i) {
            std::optional<lentix::Frame> frame = stream.next(std::chrono::seconds(5));
            if (!frame) {
                std::printf("no frame\n");
                return 1;
            }
            // The virtual board's frames carry their number in the first bytes.
            const lentix::ByteView b = frame->bytes();
            const std::uint32_t n = b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
            if (i == 0) first = n;
            inOrder = inOrder && n == first + i;
            std::printf("frame %ux%u %zu bytes\n", frame->width(), frame->height(), b.size());
        }
        std::printf("in order %s\n", inOrder ? "yes" : "no");
        stream.stop();
        camera.close();
        try {
            camera.config();
        } catch (const lentix::Error& e) {
            std::printf("closed %s\n", e.name());
        }
        return inOrder ? 0 : 1;
    } catch (const lentix::Error& e) {
        std::printf("error %s\n", e.what());
        return 1;
    }
}
