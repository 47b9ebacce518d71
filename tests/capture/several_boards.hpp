// Several virtual boards and one camera on each, matched by serial: the
// camera opened at index i is on whichever board carries the serial it reads.
#ifndef LENTIX_TESTS_SEVERAL_BOARDS_HPP
#define LENTIX_TESTS_SEVERAL_BOARDS_HPP

#include <array>
#include <memory>
#include <vector>

#include "capture_support.hpp"

namespace capture_test {

struct Rig {
    std::vector<std::unique_ptr<VxUsbCameraLib>> cams;
    std::vector<vboard::Board*> boards;  // boards[i] is the board of cams[i]
};

/* Board i gets serial 4c58...0i and the stream s with `height + 8 * i` lines,
 * so a camera on the wrong board shows in every frame's length. */
inline std::vector<vboard::Board*> addBoards(vboard::Testbed& bed, vboard::BoardConfig base,
                                             const vboard::StreamConfig& s, int n) {
    std::vector<vboard::Board*> out;
    for (int i = 0; i < n; ++i) {
        vboard::BoardConfig b = base;
        b.stream = s;
        b.stream.height = s.height + 8 * static_cast<uint32_t>(i);
        b.withSerial("4c58000000000000000000000000000" + std::to_string(i));
        out.push_back(&bed.add(b));
    }
    return out;
}

/* Opens a camera on every board, each configured for its board's stream. */
inline ::testing::AssertionResult openAll(const std::vector<vboard::Board*>& boards, Rig& rig,
                                          Uint32 transLvl = 0) {
    for (size_t i = 0; i < boards.size(); ++i) {
        auto cam = std::make_unique<VxUsbCameraLib>();
        LentixCfg probe = configFor(boards[0]->stream(), transLvl);
        if (cam->open(&probe, static_cast<Uint32>(i)) != 0)
            return ::testing::AssertionFailure() << "camera " << i << " does not open";
        std::array<uint8_t, 16> serial{};
        if (cam->readUserData(1008, 16, serial.data()) != 0)
            return ::testing::AssertionFailure() << "camera " << i << ": no serial";
        vboard::Board* mine = nullptr;
        for (vboard::Board* b : boards)
            if (b->serial() == serial) mine = b;
        if (!mine) return ::testing::AssertionFailure() << "camera " << i << ": unknown serial";
        LentixCfg cfg = configFor(mine->stream(), transLvl);
        if (cam->setCamCfg(&cfg) != 0)
            return ::testing::AssertionFailure() << "camera " << i << ": setCamCfg failed";
        rig.cams.push_back(std::move(cam));
        rig.boards.push_back(mine);
    }
    return ::testing::AssertionSuccess();
}

/* Every frame whole, of the board's size, numbered one after the other. */
inline ::testing::AssertionResult allFramesWhole(const StreamRun& run,
                                                 const vboard::StreamConfig& s) {
    if (!run.completed) return ::testing::AssertionFailure() << "too few frames";
    for (size_t i = 0; i < run.frames.size(); ++i) {
        const SeenFrame& f = run.frames[i];
        if (f.size != s.frameBytes() || f.damagedAt >= 0)
            return ::testing::AssertionFailure()
                   << "frame " << f.number << ": " << f.size << " bytes, damaged at " << f.damagedAt;
        if (i > 0 && f.number != run.frames[i - 1].number + 1)
            return ::testing::AssertionFailure()
                   << "frame " << run.frames[i - 1].number << " followed by " << f.number;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace capture_test

#endif
