// Two and four boards streaming at once into one program, a capture thread
// and a reader thread per camera: every frame of every board whole, of its
// board's geometry, none lost.
#include <thread>

#include "several_boards.hpp"

using namespace capture_test;
using vboard::BoardConfig;
using vboard::Format;
using vboard::Speed;

namespace {

struct Case {
    const char* name;
    BoardConfig board;
    int boards;
    Uint32 transLvl;  // four cameras at the default size pass the usbfs limit
};

class SeveralBoards : public vboard::BoardTest, public ::testing::WithParamInterface<Case> {};

TEST_P(SeveralBoards, StreamAtOnceEachFrameWholeAndNoneLost) {
    const Case& c = GetParam();
    const vboard::StreamConfig s = stream(640, 480, 2, Format::Raw, 100);
    Rig rig;
    ASSERT_TRUE(openAll(addBoards(testbed(), c.board, s, c.boards), rig, c.transLvl));
    for (auto& cam : rig.cams) ASSERT_EQ(cam->beginCapture(), 0u);

    std::vector<StreamRun> runs(rig.cams.size());
    std::vector<std::thread> readers;
    for (size_t i = 0; i < rig.cams.size(); ++i)
        readers.emplace_back([&, i] { runs[i] = runStream(*rig.cams[i], 20, 30s); });
    for (auto& t : readers) t.join();
    for (auto& cam : rig.cams) EXPECT_EQ(cam->endCapture(), 0u);

    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE("camera " + std::to_string(i));
        EXPECT_TRUE(allFramesWhole(runs[i], rig.boards[i]->stream()));
        EXPECT_EQ(runs[i].results.count(USB_CAMERA_USB_TASK_ERROR), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, SeveralBoards,
    ::testing::Values(Case{"TwoUsb2", BoardConfig::usb2(), 2, 0},
                      Case{"TwoUsb3", BoardConfig::usb3(Speed::Super), 2, 0},
                      Case{"FourUsb3AtLevel32", BoardConfig::usb3(Speed::Super), 4, 32},
                      Case{"FourUsb2AtLevel32", BoardConfig::usb2(), 4, 32}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
