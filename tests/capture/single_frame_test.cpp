// Single frames from virtual boards: the trigger gate, setMode, soft and
// external triggers, single frames in continuous mode within and after the
// time-out, shot, and force read on a single frame.
#include <libusb.h>

#include "capture_support.hpp"

using namespace capture_test;
using vboard::BoardConfig;
using vboard::Format;
using vboard::Speed;

namespace {

// The tests open a camera object on a virtual board and judge it from several sides: the codes and
// frames it returns, the register writes and frame counts the board keeps, and the flags and
// transfers a probe exposes. The mode decides the path of getSingleFrame: mode 1 waits for a frame
// that a trigger releases, while continuous mode begins a capture, takes a frame and ends the
// capture. A mode lasts from call to call, so the order of steps within a test matters.
const vboard::StreamConfig kSmall = stream(320, 240, 1, Format::Raw, 50);
constexpr Uint32 kNotSupported = USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;

// Takes the board by value and returns the changed copy, so calls can nest inside the case table.
BoardConfig cpld(BoardConfig b, uint8_t version, uint8_t year, uint8_t month, uint8_t day) {
    b.cpldVersion = version;
    b.cpldYear = year;
    b.cpldMonth = month;
    b.cpldDay = day;
    return b;
}

// Clears the presence flag alone. The version and date stay filled in, so a gate that passed here
// would have relied on values the board cannot report.
BoardConfig withoutCpld(BoardConfig b) {
    b.hasCpld = false;
    return b;
}

using SingleFrame = vboard::BoardTest;

// The cases stand on both sides of the gate: with version 23 the date 18-08-17 passes and the day
// before does not, and version 22 fails even with a later date.
TEST_F(SingleFrame, TriggerFeaturesNeedAUsb2BoardWithARecentCpld) {
    struct Case {
        const char* name;
        BoardConfig board;
        // True where the trigger calls must succeed, false where they must return kNotSupported.
        bool gate;
    };
    // clang-format off
    const Case cases[] = {
        {"usb2, CPLD 40 of 21-06-06", BoardConfig::usb2(), true},
        {"usb2, CPLD 23 of 18-08-17", cpld(BoardConfig::usb2(), 23, 18, 8, 17), true},
        {"usb2, CPLD 23 of 18-08-16", cpld(BoardConfig::usb2(), 23, 18, 8, 16), false},
        {"usb2, CPLD 22 of 21-06-06", cpld(BoardConfig::usb2(), 22, 21, 6, 6), false},
        {"usb2 0x52CB", BoardConfig::usb2_52cb(), true},
        // Unanswered CPLD reads come back as 0xFF, which is no version.
        {"usb2 without a CPLD", withoutCpld(BoardConfig::usb2()), false},
        {"usb3 at SuperSpeed", BoardConfig::usb3(Speed::Super), false},
        {"usb3 at high speed", BoardConfig::usb3(Speed::High), false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the camera, so the camera is destroyed first, while its board still
        // exists. A new testbed per case also keeps registers and flags from carrying over.
        vboard::Testbed bed;
        vboard::Board& board = bed.add(c.board);
        VxUsbCameraLib cam;
        VxUsbCameraLibProbe probe(cam);
        LentixCfg cfg = configFor(c.board.stream);
        ASSERT_EQ(cam.open(&cfg), 0u);
        // Drops what was recorded up to here, so the lists compared below hold only the writes of
        // the call under test.
        board.clearCpldWrites();

        EXPECT_EQ(cam.softTrigger(), c.gate ? 0u : kNotSupported);
        // A soft trigger is a pulse: 0x60 is 0x40 with bit 0x20 added, raised and then lowered
        // again. A refused call must write nothing.
        EXPECT_EQ(controlWrites(board),
                  c.gate ? (std::vector<uint8_t>{0x40, 0x60, 0x40}) : std::vector<uint8_t>{});
        // The board reports the triggered frame ready.
        EXPECT_EQ(cam.isFrameReady(), c.gate ? 1u : kNotSupported);

        board.clearCpldWrites();
        EXPECT_EQ(cam.setMode(1), c.gate ? 0u : kNotSupported);
        EXPECT_EQ(probe.shotFlag(), 1u) << "trigger mode is set all the same";
        // A board without a CPLD keeps no record of the writes sent to it.
        const std::vector<uint8_t> none;
        // Bit 0x80 is raised and dropped while 0x40 stays set. These two writes are expected for
        // every mode, even when setMode(1) is refused.
        const std::vector<uint8_t> modeWrites{0xC0, 0x40};
        // This differs from gate: the usb2 board with CPLD 22 is refused trigger mode yet still
        // records the control writes. Only the writes to register 8 are withheld from it.
        const bool recorded = c.board.hasCpld;
        EXPECT_EQ(controlWrites(board), recorded ? modeWrites : none);
        EXPECT_EQ(board.cpldWrites(8),
                  c.gate ? (std::vector<uint8_t>{0x81, 0x80}) : std::vector<uint8_t>{});

        // Leaving trigger mode is not gated, so both modes succeed on every board. Mode 2 comes
        // right after mode 1, which shows the shot flag really falling from 1 to 0.
        for (int mode : {2, 0}) {
            board.clearCpldWrites();
            EXPECT_EQ(cam.setMode(mode), 0u);
            EXPECT_EQ(probe.shotFlag(), 0u);
            EXPECT_EQ(controlWrites(board), recorded ? modeWrites : none);
            // The parentheses mean one element of value 0x00. Braces would make a list of two
            // elements, 1 and 0.
            EXPECT_EQ(board.cpldWrites(8), recorded ? std::vector<uint8_t>(1, 0x00) : none);
        }
    }
}

// The single frame must be newer than any already waiting, and the call must also end a capture
// that the caller began itself.
TEST_F(SingleFrame, ContinuousModeTakesTheFirstFrameAfterItsBeginAndEndsTheCapture) {
    addBoard(withStream(BoardConfig::usb2(), kSmall));
    VxUsbCameraLib cam;
    VxUsbCameraLibProbe probe(cam);
    LentixCfg cfg = configFor(kSmall);
    ASSERT_EQ(cam.open(&cfg), 0u);

    // First with no capture running, then while one runs with frames waiting.
    LentixOutData* frame = nullptr;
    ASSERT_EQ(cam.getSingleFrame(frame, 1500), 0u);
    ASSERT_NE(frame, nullptr);
    const SeenFrame first = inspect(*frame);
    EXPECT_EQ(first.damagedAt, -1);
    EXPECT_EQ(first.size, kSmall.frameBytes());

    ASSERT_EQ(cam.beginCapture(), 0u);
    // The board streams on between the single frame's end and this begin, so
    // the first frame may come with a counter skip (0xFF25, the frame is
    // delivered all the same): under emulation it often does.
    while (cam.available() < 3) {
        // Results up to 0xFF are not errors. A 0 passes too, and the loop just calls again until
        // three frames wait.
        const Uint32 rc = cam.capture();
        ASSERT_TRUE(rc <= 0xFFu || rc == USB_CAMERA_FRAME_INDEX_ERROR) << rc;
    }
    LentixOutData* waiting = nullptr;
    ASSERT_EQ(cam.read(waiting), 0u);
    // Counts on read giving the oldest frame: if 10, 11 and 12 wait, read gives 10 and lastBefore
    // is 12, so handing back a waiting frame would fail the check below.
    const int64_t lastBefore = inspect(*waiting).number + 2;

    ASSERT_EQ(cam.getSingleFrame(frame, 1500), 0u);
    ASSERT_NE(frame, nullptr);
    const SeenFrame second = inspect(*frame);
    EXPECT_EQ(second.damagedAt, -1);
    EXPECT_GT(second.number, lastBefore);
    EXPECT_FALSE(probe.beginCaptureFlag());
    EXPECT_FALSE(probe.transfersHeld());
    EXPECT_EQ(probe.shotFlag(), 0u);
    EXPECT_EQ(cam.capture(), USB_CAMERA_USB_TASK_ERROR);
    // The frame returned stays in the store.
    LentixOutData* again = nullptr;
    ASSERT_EQ(cam.read(again), 0u);
    EXPECT_EQ(again, frame);
}

// Writing register 8 directly, with the values setMode(1) uses, leaves the camera's shot flag at
// 0. The call therefore takes the continuous path and ends in READ_EMPTY, not in the USB time-out
// of trigger mode.
TEST_F(SingleFrame, ContinuousModeGivesUpAfterTheTimeOut) {
    vboard::Board& board = addBoard(withStream(BoardConfig::usb2(), kSmall));
    VxUsbCameraLib cam;
    VxUsbCameraLibProbe probe(cam);
    LentixCfg cfg = configFor(kSmall);
    ASSERT_EQ(cam.open(&cfg), 0u);
    // Armed for triggers behind the camera's back: the board sends nothing.
    ASSERT_EQ(cam.writeReg_8_8(0x46, 8, 0x81), 0u);
    ASSERT_EQ(cam.writeReg_8_8(0x46, 8, 0x80), 0u);
    const uint64_t sent = board.framesSent();

    // A non-null filler that is never dereferenced: the null check below then proves that the call
    // cleared the pointer.
    LentixOutData* frame = reinterpret_cast<LentixOutData*>(&cam);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cam.getSingleFrame(frame, 300), USB_CAMERA_READ_EMPTY_ERROR);
    // Only a lower bound, so a slow machine cannot fail it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(board.framesSent(), sent);
    EXPECT_FALSE(probe.beginCaptureFlag());
    EXPECT_FALSE(probe.transfersHeld());
    EXPECT_EQ(probe.shotFlag(), 0u);
}

// All steps share one camera and one board, so the last soft trigger also shows that two timed-out
// waits leave both usable.
TEST_F(SingleFrame, TriggerModeSendsOneFramePerTrigger) {
    vboard::Board& board = addBoard(withStream(BoardConfig::usb2(), kSmall));
    VxUsbCameraLib cam;
    VxUsbCameraLibProbe probe(cam);
    LentixCfg cfg = configFor(kSmall);
    ASSERT_EQ(cam.open(&cfg), 0u);
    ASSERT_EQ(cam.setMode(1), 0u);

    struct Step {
        const char* name;
        // A plain function pointer, which lambdas without captures convert to. A failed ASSERT
        // inside one returns from the lambda only, and the step goes on.
        void (*fire)(VxUsbCameraLib&, vboard::Board&);
        int timeOut;
        Uint32 result;
    };
    // clang-format off
    const Step steps[] = {
        {"soft trigger", [](VxUsbCameraLib& c, vboard::Board&) { ASSERT_EQ(c.softTrigger(), 0u); }, 1000, 0},
        {"external trigger", [](VxUsbCameraLib&, vboard::Board& b) { b.externalTrigger(); }, 3000, 0},
        {"no trigger", [](VxUsbCameraLib&, vboard::Board&) {}, 3000, USB_CAMERA_USB_TIMEOUT_ERROR},
        {"no trigger, a shorter wait", [](VxUsbCameraLib&, vboard::Board&) {}, 300, USB_CAMERA_USB_TIMEOUT_ERROR},
        {"soft trigger again", [](VxUsbCameraLib& c, vboard::Board&) { ASSERT_EQ(c.softTrigger(), 0u); }, 1000, 0},
    };
    // clang-format on
    int64_t last = -1;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.fire(cam, board);
        LentixOutData* frame = reinterpret_cast<LentixOutData*>(&cam);
        EXPECT_EQ(cam.getSingleFrame(frame, s.timeOut), s.result);
        // The set made by the first call stays; each call queues it with its
        // own time-out.
        EXPECT_TRUE(probe.oneShotSetHeld());
        EXPECT_EQ(probe.transfersInFlight(), 0);
        for (int i = 0; i < LENTIX_TRANSFER_COUNT; ++i) {
            ASSERT_NE(probe.transferAt(i), nullptr) << i;
            // The time-out is checked on each transfer because the set is reused: a value of 3000
            // left from the step before would show at the step that asks for 300.
            EXPECT_EQ(probe.transferAt(i)->timeout, static_cast<unsigned>(s.timeOut)) << i;
        }
        EXPECT_EQ(board.cpldReg(9), 0) << "frame-ready cleared";
        if (s.result != 0) {
            EXPECT_EQ(frame, nullptr);
            continue;
        }
        ASSERT_NE(frame, nullptr);
        const SeenFrame f = inspect(*frame);
        EXPECT_EQ(f.damagedAt, -1);
        EXPECT_EQ(f.size, kSmall.frameBytes());
        // The first frame may have any number. Later ones must follow without a gap, across the
        // timed-out steps too: 5, 6, then 7.
        if (last >= 0) {
            EXPECT_EQ(f.number, last + 1);
        }
        last = f.number;
        // Nothing here calls del, so a count of 1 at every delivery means that each call drops the
        // frame before it.
        EXPECT_EQ(cam.available(), 1u);
    }
    // Back to continuous mode: the set is released by the next capture.
    ASSERT_EQ(cam.setMode(2), 0u);
    LentixOutData* frame = nullptr;
    EXPECT_EQ(cam.getSingleFrame(frame, 1500), 0u);
    EXPECT_FALSE(probe.oneShotSetHeld());
    EXPECT_FALSE(probe.transfersHeld());
}

// Both rounds return the length error and a null frame. Force read changes only whether the short
// frame reaches the store.
TEST_F(SingleFrame, ForceReadDeliversAWrongFrameButReportsIt) {
    vboard::Board& board = addBoard(withStream(BoardConfig::usb2(), kSmall));
    VxUsbCameraLib cam;
    LentixCfg cfg = configFor(kSmall);
    ASSERT_EQ(cam.open(&cfg), 0u);
    ASSERT_EQ(cam.setMode(1), 0u);
    for (bool force : {false, true}) {
        SCOPED_TRACE(force);
        force ? cam.enableForceRead() : cam.disableForceRead();
        // Set before the trigger, so that the frame it releases is the damaged one.
        board.injectStreamFault(vboard::StreamFault::ShortFrame);
        board.externalTrigger();
        LentixOutData* frame = reinterpret_cast<LentixOutData*>(&cam);
        // Swallows whatever the call prints about the bad frame. Each capture must be closed by
        // GetCapturedStdout before the next one starts.
        testing::internal::CaptureStdout();
        EXPECT_EQ(cam.getSingleFrame(frame, 1000), USB_CAMERA_DATA_LEN_ERROR);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(frame, nullptr);
        // The frame delivered by force read waits in the store.
        ASSERT_EQ(cam.available(), force ? 1u : 0u);
        if (force) {
            LentixOutData* f = nullptr;
            ASSERT_EQ(cam.read(f), 0u);
            EXPECT_EQ(f->stImagePara.u32Size, kSmall.frameBytes() - 1);
        }
    }
}

// After each shot both the begin and end flags are set and capture is refused, yet the next shot
// works without a beginCapture.
TEST_F(SingleFrame, ShotRunsOneCaptureAroundABegunCapture) {
    addBoard(withStream(BoardConfig::usb2(), kSmall));
    VxUsbCameraLib cam;
    VxUsbCameraLibProbe probe(cam);
    LentixCfg cfg = configFor(kSmall);
    ASSERT_EQ(cam.open(&cfg), 0u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Uint32 rc = cam.shot();
        EXPECT_GE(rc, 1u);
        EXPECT_LE(rc, 0xFFu);
        EXPECT_TRUE(probe.beginCaptureFlag());
        EXPECT_TRUE(probe.endCaptureFlag());
        EXPECT_EQ(cam.capture(), USB_CAMERA_USB_TASK_ERROR);
    }
    // Unlike getSingleFrame, a shot keeps the frames of earlier shots.
    EXPECT_EQ(cam.available(), 3u);
    // read leaves its frame in the store, so without del the loop would see the same one forever.
    // It ends when read fails on the empty store.
    for (LentixOutData* f = nullptr; cam.read(f) == 0; cam.del()) {
        EXPECT_EQ(inspect(*f).damagedAt, -1);
    }
    EXPECT_EQ(cam.endCapture(), 0u);
}

}  // namespace
