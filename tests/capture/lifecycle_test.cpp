// The transfer ring's life on virtual boards: what begin and end send, the
// transfer size by level, a second begin, close during a capture, and every
// capture operation on a camera that is not open or has no frame buffers.
#include <libusb.h>

#include "capture_support.hpp"

using namespace capture_test;
using vboard::BoardConfig;
using vboard::Format;
using vboard::Speed;

namespace {

// Board and camera both take their settings from this one stream, through withStream and
// configFor, so the frame size sent and the size expected agree.
const vboard::StreamConfig kSmall = stream(320, 240, 1, Format::Raw);

using Lifecycle = vboard::BoardTest;

TEST_F(Lifecycle, BeginAndEndTellTheBoardAsItsTypeWants) {
    // The stop count depends on the link speed as well as the board type: a usb3 board at high
    // speed gets 0xA1 at begin but no 0xA2 at end.
    struct Case {
        const char* name;
        BoardConfig board;
        size_t startRequests;  // 0xA1 at begin
        size_t stopRequests;   // 0xA2 at end
    };
    // clang-format off
    const Case cases[] = {
        {"usb2", BoardConfig::usb2(), 0, 0},
        {"usb3 at SuperSpeed", BoardConfig::usb3(Speed::Super), 1, 1},
        {"usb3 at high speed", BoardConfig::usb3(Speed::High), 1, 0},
        {"03f2 at SuperSpeed", BoardConfig::usb3_03f2(Speed::Super), 1, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the camera, so the camera is destroyed first, while its board still
        // exists.
        vboard::Testbed bed;
        vboard::Board& board = bed.add(withStream(c.board, kSmall));
        VxUsbCameraLib cam;
        LentixCfg cfg = configFor(kSmall);
        ASSERT_EQ(cam.open(&cfg), 0u);
        // Drops whatever open() sent, so that the counts below belong to the capture alone.
        board.clearControls();
        board.clearCpldWrites();

        ASSERT_EQ(cam.beginCapture(), 0u);
        EXPECT_EQ(board.vendorControls(0xA1).size(), c.startRequests);
        EXPECT_EQ(controlWrites(board), (std::vector<uint8_t>{0xC0, 0x40, 0x00}));
        StreamRun run;
        EXPECT_TRUE(captureUntil(cam, run, [](const StreamRun& r) { return !r.frames.empty(); }));

        // Only the CPLD log is emptied here. The control log still runs from before begin, so a
        // 0xA2 sent too early would also be counted below.
        board.clearCpldWrites();
        EXPECT_EQ(cam.endCapture(), 0u);
        EXPECT_EQ(board.vendorControls(0xA2).size(), c.stopRequests);
        EXPECT_EQ(controlWrites(board), (std::vector<uint8_t>{0xC0, 0x40}));
        EXPECT_EQ(cam.capture(), USB_CAMERA_USB_TASK_ERROR);
    }
}

// Ending a capture that never began still sends the stop request and the two control writes, but
// must neither allocate transfers nor leave the board claimed.
TEST_F(Lifecycle, EndWithoutBeginTouchesNoTransfer) {
    for (const BoardConfig& boardCfg : {BoardConfig::usb2(), BoardConfig::usb3(Speed::Super)}) {
        vboard::Testbed bed;
        vboard::Board& board = bed.add(boardCfg);
        VxUsbCameraLib cam;
        VxUsbCameraLibProbe probe(cam);
        LentixCfg cfg = configFor(boardCfg.stream);
        ASSERT_EQ(cam.open(&cfg), 0u);
        board.clearControls();
        board.clearCpldWrites();
        EXPECT_EQ(cam.capture(), USB_CAMERA_USB_TASK_ERROR) << "never begun";
        EXPECT_EQ(cam.endCapture(), 0u);
        // Being usb3 is enough to expect one request because the usb3 board here runs at
        // SuperSpeed; at high speed the count would be 0.
        EXPECT_EQ(board.vendorControls(0xA2).size(), boardCfg.isUsb3() ? 1u : 0u);
        EXPECT_EQ(controlWrites(board), (std::vector<uint8_t>{0xC0, 0x40}));
        EXPECT_FALSE(probe.transfersHeld());
        EXPECT_FALSE(board.claimed());
    }
}

TEST_F(Lifecycle, TheTransferLevelSetsTheTransferSizeAndStays) {
    vboard::Board& board = addBoard(withStream(BoardConfig::usb2(), kSmall));
    (void)board;
    VxUsbCameraLib cam;
    VxUsbCameraLibProbe probe(cam);
    // The order of the steps matters. Nonzero levels give 2048 bytes each, so 32 gives 65536; the
    // final level 0 expects 65536 only because level 32 ran just before it, while the first level
    // 0 finds no earlier begin and expects 131072.
    struct Step {
        Uint32 level;
        Uint32 size;
    };
    // Level 0 keeps what an earlier begin set.
    const Step steps[] = {{0, 131072}, {1, 2048}, {128, 262144}, {32, 65536}, {0, 65536}};
    LentixCfg cfg = configFor(kSmall, steps[0].level);
    ASSERT_EQ(cam.open(&cfg), 0u);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.level);
        cfg.u32TransLvl = s.level;
        // Called between an end and the next begin, while no transfers are held; the new size is
        // checked only after begin.
        ASSERT_EQ(cam.setCamCfg(&cfg), 0u);
        ASSERT_EQ(cam.beginCapture(), 0u);
        EXPECT_EQ(probe.transferSize(), s.size);
        // Each one queued, or finished and waiting in the ring.
        EXPECT_EQ(probe.transfersInFlight() + probe.transfersWaiting(), LENTIX_TRANSFER_COUNT);
        for (int i = 0; i < LENTIX_TRANSFER_COUNT; ++i) {
            // Stops the test on an empty ring entry, since the checks below dereference it.
            ASSERT_NE(probe.transferAt(i), nullptr);
            EXPECT_EQ(probe.transferAt(i)->length, static_cast<int>(s.size));
            EXPECT_EQ(probe.transferAt(i)->endpoint, 0x82);
            EXPECT_EQ(probe.transferAt(i)->timeout, 5000u);
        }
        StreamRun run;
        EXPECT_TRUE(
            captureUntil(cam, run, [](const StreamRun& r) { return r.frames.size() >= 2; }));
        EXPECT_EQ(run.frames.back().damagedAt, -1);
        EXPECT_EQ(cam.endCapture(), 0u);
        // libusb does not allow a transfer to be freed while it is in flight, so the count must
        // reach zero before the ring is released.
        EXPECT_EQ(probe.transfersInFlight(), 0);
        EXPECT_FALSE(probe.transfersHeld());
    }
}

TEST_F(Lifecycle, ASecondBeginDoesNothing) {
    addBoard(withStream(BoardConfig::usb2(), kSmall));
    VxUsbCameraLib cam;
    VxUsbCameraLibProbe probe(cam);
    LentixCfg cfg = configFor(kSmall);
    ASSERT_EQ(cam.open(&cfg), 0u);
    ASSERT_EQ(cam.beginCapture(), 0u);
    std::vector<libusb_transfer*> first;
    // The addresses are kept only for comparison: a second begin that built a new ring would show
    // up as changed pointers, and one that dropped entries as a wrong sum below.
    for (int i = 0; i < LENTIX_TRANSFER_COUNT; ++i) first.push_back(probe.transferAt(i));
    EXPECT_EQ(cam.beginCapture(), 0u);
    for (int i = 0; i < LENTIX_TRANSFER_COUNT; ++i) EXPECT_EQ(probe.transferAt(i), first[i]);
    EXPECT_EQ(probe.transfersInFlight() + probe.transfersWaiting(), LENTIX_TRANSFER_COUNT);
    EXPECT_EQ(cam.endCapture(), 0u);
}

TEST_F(Lifecycle, CloseDuringACaptureEndsItFirst) {
    for (const BoardConfig& boardCfg : {BoardConfig::usb2(), BoardConfig::usb3(Speed::Super)}) {
        vboard::Testbed bed;
        vboard::Board& board = bed.add(withStream(boardCfg, kSmall));
        auto cam = std::make_unique<VxUsbCameraLib>();
        VxUsbCameraLibProbe probe(*cam);
        LentixCfg cfg = configFor(kSmall);
        ASSERT_EQ(cam->open(&cfg), 0u);
        ASSERT_EQ(cam->beginCapture(), 0u);
        StreamRun run;
        ASSERT_TRUE(
            captureUntil(*cam, run, [](const StreamRun& r) { return r.frames.size() >= 3; }));
        // Transfers are in flight, and the board keeps filling them.
        ASSERT_TRUE(board.waitFramesSent(board.framesSent() + 2, test_support::scaled(2s)));
        EXPECT_GT(probe.transfersInFlight(), 0);
        board.clearCpldWrites();
        EXPECT_EQ(cam->close(), 0u);
        EXPECT_EQ(probe.transfersInFlight(), 0);
        EXPECT_FALSE(probe.transfersHeld());
        EXPECT_FALSE(board.claimed());
        EXPECT_EQ(controlWrites(board), (std::vector<uint8_t>{0xC0, 0x40}));
        EXPECT_EQ(board.cpldWrites(1), (std::vector<uint8_t>{0x0F}));
        // And a camera destroyed while capturing gives everything back too.
        ASSERT_EQ(cam->open(&cfg), 0u);
        ASSERT_EQ(cam->beginCapture(), 0u);
        ASSERT_TRUE(
            captureUntil(*cam, run, [](const StreamRun& r) { return r.frames.size() >= 4; }));
        cam.reset();
        EXPECT_FALSE(board.claimed());
    }
}

TEST_F(Lifecycle, FramesFinishedBeforeTheEndCanStillBeRead) {
    addBoard(withStream(BoardConfig::usb2(), kSmall));
    VxUsbCameraLib cam;
    LentixCfg cfg = configFor(kSmall);
    ASSERT_EQ(cam.open(&cfg), 0u);
    ASSERT_EQ(cam.beginCapture(), 0u);
    while (cam.available() < 3) ASSERT_LE(cam.capture(), 0xFFu);
    EXPECT_EQ(cam.endCapture(), 0u);
    // Nothing was read in the loop, so exactly three means that ending the capture neither
    // discarded finished frames nor added one.
    EXPECT_EQ(cam.available(), 3u);
    LentixOutData* f = nullptr;
    ASSERT_EQ(cam.read(f), 0u);
    EXPECT_EQ(inspect(*f).damagedAt, -1);
}

/* Every capture operation of a camera that cannot capture. */
void expectNoCapture(VxUsbCameraLib& cam) {
    VxUsbCameraLibProbe probe(cam);
    // A non-null pointer that is no frame and must never be dereferenced; it lets the check below
    // see that a failed getSingleFrame() sets it to null.
    LentixOutData* frame = reinterpret_cast<LentixOutData*>(&cam);
    EXPECT_EQ(cam.beginCapture(), USB_CAMERA_USB_TASK_ERROR);
    EXPECT_EQ(cam.capture(), USB_CAMERA_USB_TASK_ERROR);
    EXPECT_EQ(cam.shot(), USB_CAMERA_USB_TASK_ERROR);
    EXPECT_EQ(cam.getSingleFrame(frame, 100), USB_CAMERA_USB_TASK_ERROR);
    EXPECT_EQ(frame, nullptr);
    // The single-frame call is repeated in another mode, so the refusal is checked in both.
    cam.setMode(1);
    EXPECT_EQ(cam.getSingleFrame(frame, 100), USB_CAMERA_USB_TASK_ERROR);
    EXPECT_EQ(probe.beginOneShot(100), USB_CAMERA_USB_TASK_ERROR);
    // Leaves the camera in mode 2, in which the frame buffer test goes on to stream with it.
    cam.setMode(2);
    EXPECT_EQ(cam.endCapture(), 0u);
    EXPECT_FALSE(probe.transfersHeld());
    EXPECT_EQ(probe.transfersInFlight(), 0);
}

TEST_F(Lifecycle, CaptureOperationsRefuseACameraThatIsNotOpen) {
    // Checked before this test adds a board, so the refusal cannot depend on one being present.
    VxUsbCameraLib never;
    expectNoCapture(never);

    addBoard(withStream(BoardConfig::usb2(), kSmall));
    VxUsbCameraLib closed;
    LentixCfg cfg = configFor(kSmall);
    ASSERT_EQ(closed.open(&cfg), 0u);
    // The configuration was accepted by open(), so the refusals that follow come from the closed
    // device and not from missing settings.
    EXPECT_EQ(closed.close(), 0u);
    expectNoCapture(closed);
}

TEST_F(Lifecycle, CaptureOperationsRefuseACameraWithoutFrameBuffers) {
    addBoard(withStream(BoardConfig::usb2(), kSmall));
    VxUsbCameraLib cam;
    // Frames of 65535 x 65535 x 2 x 2 bytes: no buffer of that size exists.
    LentixCfg cfg = configFor(kSmall);
    // 65535 x 65535 is 4294836225, which still fits in 32 bits; times 4 it is 17179344900, which
    // does not, so the size must be computed in a wider type to be refused for what it is.
    cfg.u32Width = cfg.u32Height = 65535;
    cfg.u8PixelBytes = 2;
    cfg.emImageFmtMode = FORMAT_MODE_RAW_D;
    // The call reports the buffer error but leaves the device open, which is why setCamCfg() below
    // can succeed without a second open().
    ASSERT_EQ(cam.open(&cfg, 0), USB_CAMERA_BUFFER_ERROR);
    expectNoCapture(cam);
    // A later configuration that succeeds makes it capture again.
    LentixCfg good = configFor(kSmall);
    ASSERT_EQ(cam.setCamCfg(&good), 0u);
    ASSERT_EQ(cam.beginCapture(), 0u);
    StreamRun run;
    // A zero result from begin does not prove that the new buffers work, so one frame has to
    // arrive.
    EXPECT_TRUE(captureUntil(cam, run, [](const StreamRun& r) { return !r.frames.empty(); }));
    EXPECT_EQ(cam.endCapture(), 0u);
}

}  // namespace
