// The usbfs memory limit shared by every board of a testbed, as the kernel's
// usbfs_memory_mb: a begin whose transfers do not all fit fails with
// USB_CAMERA_USB_TASK_ERROR and leaves nothing in flight, the cameras that
// began stream on, and the same begin succeeds once the limit is raised.
#include "several_boards.hpp"

using namespace capture_test;
using vboard::BoardConfig;
using vboard::Format;
using vboard::Speed;

namespace {

constexpr uint64_t kMiB = 1u << 20;

struct Case {
    const char* name;
    int boards;
    Uint32 transLvl;
    uint64_t limit;  // bytes, 0 for none
    int fit;         // cameras whose begin succeeds, in order
};

class UsbfsLimit : public vboard::BoardTest, public ::testing::WithParamInterface<Case> {};

TEST_P(UsbfsLimit, ABeginPastItFailsCleanlyAndTheOthersStream) {
    const Case& c = GetParam();
    testbed().setUsbfsMemoryLimit(c.limit);
    const vboard::StreamConfig s = stream(640, 480, 1, Format::Raw, 100);
    Rig rig;
    ASSERT_TRUE(openAll(addBoards(testbed(), BoardConfig::usb2(), s, c.boards), rig, c.transLvl));
    // The boards send nothing while the cameras begin: a transfer that a board
    // filled is reaped and holds no usbfs memory any more, which would make
    // room for the next camera by chance.
    for (vboard::Board* b : rig.boards) b->injectStreamFault(vboard::StreamFault::Pause, 2500);
    const uint64_t perCamera = 32 * (static_cast<uint64_t>(c.transLvl ? c.transLvl * 2048 : 131072) + 384);

    for (int i = 0; i < c.boards; ++i) {
        SCOPED_TRACE("camera " + std::to_string(i));
        const Uint32 rc = rig.cams[static_cast<size_t>(i)]->beginCapture();
        if (i < c.fit) {
            EXPECT_EQ(rc, 0u);
        } else {
            EXPECT_EQ(rc, USB_CAMERA_USB_TASK_ERROR);
            // Nothing of it in flight, and its board never started.
            EXPECT_LE(testbed().usbfsMemoryUsed(), static_cast<uint64_t>(c.fit) * perCamera);
            EXPECT_FALSE(rig.boards[static_cast<size_t>(i)]->streaming());
            EXPECT_EQ(rig.cams[static_cast<size_t>(i)]->capture(), USB_CAMERA_USB_TASK_ERROR);
        }
    }
    // The cameras that began stream whole frames.
    for (int i = 0; i < c.fit; ++i) {
        SCOPED_TRACE("camera " + std::to_string(i));
        EXPECT_TRUE(allFramesWhole(runStream(*rig.cams[static_cast<size_t>(i)], 5),
                                   rig.boards[static_cast<size_t>(i)]->stream()));
    }
    if (c.fit < c.boards) {
        // With room made, the camera that was refused begins and streams.
        testbed().setUsbfsMemoryLimit(static_cast<uint64_t>(c.boards) * perCamera + kMiB);
        VxUsbCameraLib& last = *rig.cams.back();
        ASSERT_EQ(last.beginCapture(), 0u);
        EXPECT_TRUE(allFramesWhole(runStream(last, 5), rig.boards.back()->stream()));
    }
    for (auto& cam : rig.cams) EXPECT_EQ(cam->endCapture(), 0u);
    EXPECT_EQ(testbed().usbfsMemoryUsed(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, UsbfsLimit,
    ::testing::Values(Case{"TwoAtLevel128Under16MiB", 2, 128, vboard::kDefaultUsbfsLimit, 1},
                      Case{"FourAtDefaultSizeUnder16MiB", 4, 0, vboard::kDefaultUsbfsLimit, 3},
                      Case{"TwoAtLevel128Under20MiB", 2, 128, 20 * kMiB, 2},
                      Case{"FourAtDefaultSizeUnder20MiB", 4, 0, 20 * kMiB, 4},
                      Case{"FourAtLevel128NoLimit", 4, 128, 0, 4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
