// Control scripts through the C interface against virtual boards: what the
// scripts' register and vendor-request functions put on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "LentixLib.h"
#include "VxUsbCameraLib.h"
#include "controls_support.hpp"
#include "vboard/fixture.hpp"
#include "vboard/vboard.hpp"

namespace {

using controlstest::ControlKeeper;
using controlstest::scriptFloat;
using controlstest::scriptNumbers;

// Runs short Lua control scripts against simulated USB boards and checks the vendor control
// requests that arrive, along with the values the scripts keep in globals. A typical test opens a
// camera through the fixture, registers one control whose code comes along as text, clears the
// board's record and then sets the control. The set calls the script function of that name, whose
// register or vendor-request calls become the traffic under test. Clearing comes after opening and
// registering, so that exact request counts cover the set alone. Statuses and read values go to
// script globals because the set itself returns 0 even when a request inside the script failed.
constexpr uint8_t kSensorAddr = 0x30;

// Everything not assigned here stays zero from the memset, so the tests differ only in the I2C
// mode, which fixes the register address and data widths.
LentixCfg smallCfg(i2c_mode mode) {
    LentixCfg cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.u32Width = 64;
    cfg.u32Height = 48;
    cfg.u8PixelBytes = 1;
    cfg.u8PixelBits = 8;
    cfg.u32I2cAddr = kSensorAddr;
    cfg.emI2cMode = mode;
    cfg.emImageFmtMode = FORMAT_MODE_RAW;
    return cfg;
}

// Relies on the C handle being the camera object's own pointer, so the reference is good only
// until that handle is closed.
const VxUsbCameraLib& cameraOf(LentixHandle handle) {
    return *static_cast<VxUsbCameraLib*>(handle);
}

// Tracks the handles a test opens. The destructor body runs before the members and the base
// fixture are destroyed, so leftover cameras are closed while both still exist, even after an
// ASSERT has left the test early.
class ControlsOnBoard : public vboard::BoardTest {
protected:
    ~ControlsOnBoard() override {
        for (LentixHandle handle : handles_) Lentix_close(handle);
    }

    // A camera open on the board at index, closed with the fixture. An open
    // that refuses the configuration still leaves the board open.
    LentixHandle open(i2c_mode mode = I2C_MODE_8_8, Uint32 index = 0, Uint32 expected = 0) {
        // The status is checked with EXPECT because ASSERT needs a function returning void. The
        // handle is recorded whatever the status was, so a refused configuration is still closed
        // later.
        LentixHandle handle = nullptr;
        LentixCfg cfg = smallCfg(mode);
        EXPECT_EQ(expected, Lentix_open(handle, &cfg, index));
        handles_.push_back(handle);
        return handle;
    }

    void close(LentixHandle handle) {
        Lentix_close(handle);
        // Forgetting the handle keeps the destructor from closing it a second time. It must have
        // come from open(), since erasing the end iterator is undefined.
        handles_.erase(std::find(handles_.begin(), handles_.end(), handle));
    }

    int registerOne(LentixHandle handle, const char* func, Int64 min, Int64 max,
                    const std::string& code) {
        keeper_.add(func, min, max, code);
        // Takes the whole pending list but registers one record, so nothing else may be waiting in
        // the keeper when this is called.
        std::vector<Control>& controls = keeper_.take();
        return Lentix_registerCtrls(handle, controls.data(), 1);
    }

    ControlKeeper keeper_;

private:
    std::vector<LentixHandle> handles_;
};

// One I2C mode with the request codes, the register index and the bytes expected for it. val is
// script text, so that it can be pasted into the code.
struct WidthCase {
    i2c_mode mode;
    const char* val;
    uint8_t writeRequest;
    uint16_t wIndex;
    std::vector<uint8_t> written;
    uint8_t readRequest;
    double readBack;
};

TEST_F(ControlsOnBoard, SensorRegistersInTheConfiguredWidth) {
    vboard::Board& board = addBoard();
    // Both 8_8 and 8_16 keep only the low byte of address 0x1234 and send it in the high half of
    // wIndex, giving 0x3400. Data is cut to the register width and goes out high byte first:
    // 0xABCD becomes CD in an 8-bit mode and AB CD in a 16-bit one.
    const WidthCase cases[] = {
        {I2C_MODE_8_8, "0xABCD", 0xD7, 0x3400, {0xCD}, 0xD6, 0xCD},
        {I2C_MODE_8_16, "0xABCD", 0xD5, 0x3400, {0xAB, 0xCD}, 0xD4, 0xABCD},
        {I2C_MODE_16_8, "0xABCD", 0xE0, 0x1234, {0xCD}, 0xDF, 0xCD},
        {I2C_MODE_16_16, "0xABCD", 0xE1, 0x1234, {0xAB, 0xCD}, 0xE2, 0xABCD},
        {I2C_MODE_16_32, "0x89ABCDEF", 0xE5, 0x1234, {0x89, 0xAB, 0xCD, 0xEF}, 0xE6, 0x89ABCDEF},
    };
    for (const WidthCase& c : cases) {
        SCOPED_TRACE(c.mode);
        LentixHandle camera = open(c.mode);
        // The address is given once as a string and once as a number, and both forms must produce
        // the same wIndex.
        ASSERT_EQ(0, registerOne(camera, "probe", 0, 1,
                                 std::string("function probe() ws = writeReg('0x1234', ") + c.val +
                                     ") rs, rv = readReg(0x1234) end"));
        board.clearControls();
        ASSERT_EQ(0, Lentix_setCtrl(camera, "probe", 0));

        const std::vector<vboard::ControlRecord> wire = board.vendorControls();
        // Fatal on a mismatch, because the checks below index both records.
        ASSERT_EQ(2u, wire.size());
        EXPECT_EQ(0x40, wire[0].bmRequestType);
        EXPECT_EQ(c.writeRequest, wire[0].bRequest);
        EXPECT_EQ(kSensorAddr << 8, wire[0].wValue);
        EXPECT_EQ(c.wIndex, wire[0].wIndex);
        EXPECT_EQ(c.written, wire[0].dataOut);
        EXPECT_EQ(0xC0, wire[1].bmRequestType);
        EXPECT_EQ(c.readRequest, wire[1].bRequest);
        EXPECT_EQ(kSensorAddr << 8, wire[1].wValue);
        EXPECT_EQ(c.wIndex, wire[1].wIndex);

        EXPECT_EQ(0.0, scriptFloat(cameraOf(camera), "ws"));
        EXPECT_EQ(0.0, scriptFloat(cameraOf(camera), "rs"));
        // The read returns what the write left on the board. In the 32-bit case 0x89ABCDEF must
        // come back as the positive 2309737967, not as a negative number from its top bit.
        EXPECT_EQ(c.readBack, scriptFloat(cameraOf(camera), "rv"));
        close(camera);
    }
}

// Each case causes one kind of failure and expects it in ws or rs, while the set still succeeds.
// An I2C status of 7 shows up only in the read; the write before it reports 0.
TEST_F(ControlsOnBoard, CameraFailuresAreTheScriptsStatus) {
    vboard::Board& board = addBoard();
    const char* code = "function probe() ws = writeReg(1, 1) rs, rv = readReg(1) end";
    const struct {
        const char* what;
        uint16_t firmware;
        uint8_t i2cStatus;
        uint8_t stalled;  // 0: none
        double writeStatus;
        double readStatus;
    } cases[] = {
        {"firmware without 32-bit registers", 0x0313, 0, 0, 0xFF71, 0xFF71},
        {"I2C status of the read", 0x0314, 7, 0, 0, 7},
        {"stalled write", 0x0314, 0, 0xE5, 0xFF03, 0},
        {"stalled read", 0x0314, 0, 0xE6, 0, 0xFF03},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The board is shared by all the cases, so a stall from the previous one has to be removed
        // first.
        board.clearFaults();
        board.setFirmware(c.firmware);
        board.setI2cStatus(c.i2cStatus);
        // The firmware case is recognised by its write status: there the open already reports
        // 0xFF71, and the script calls then give the same code.
        LentixHandle camera = open(I2C_MODE_16_32, 0, c.writeStatus == 0xFF71 ? 0xFF71 : 0);
        // Set only after the open, so that the stall cannot affect the open's own requests.
        if (c.stalled) board.stallRequest(c.stalled);
        ASSERT_EQ(0, registerOne(camera, "probe", 0, 1, code));
        ASSERT_EQ(0, Lentix_setCtrl(camera, "probe", 0));
        EXPECT_EQ(c.writeStatus, scriptFloat(cameraOf(camera), "ws"));
        EXPECT_EQ(c.readStatus, scriptFloat(cameraOf(camera), "rs"));
        close(camera);
    }
}

TEST_F(ControlsOnBoard, VendorRequestsRoundTrip) {
    vboard::Board& board = addBoard();
    LentixHandle camera = open();
    // Oversized arguments are cut to their USB fields: '0x1F8' goes out as request 0xF8, and
    // 0x11C00 + 100 as wValue 0x1C64. In these user data requests wIndex carries the length in its
    // high byte, so 32 bytes give 32 * 256.
    ASSERT_EQ(0, registerOne(camera, "probe", 0, 1,
                             "function probe() "
                             "  sent = {} for i = 1, 32 do sent[i] = 200 + i end "
                             "  ss = SendVR('0x1F8', 0x11C00 + 100, 32 * 256, 32, sent) "
                             "  got = {} for i = 1, 32 do got[i] = 0 end "
                             "  gs = GetVR(0xF7, 0x1C00 + 100, 32 * 256, 32, got) "
                             "  version = {0, 0} vs = GetVR(0x80, 0, 0, 2, version) "
                             "end"));
    board.clearControls();
    ASSERT_EQ(0, Lentix_setCtrl(camera, "probe", 0));

    std::vector<uint8_t> bytes;
    std::vector<double> numbers;
    for (int i = 1; i <= 32; i++) {
        bytes.push_back(static_cast<uint8_t>(200 + i));
        numbers.push_back(static_cast<uint8_t>(200 + i));
    }
    // The offset into user data is wValue less 0x1C00, here 100. The values run from 201 to 232,
    // so none of them wraps as a byte.
    EXPECT_EQ(bytes, board.userData(100, 32));
    EXPECT_EQ(numbers, scriptNumbers(cameraOf(camera), "got"));
    EXPECT_EQ((std::vector<double>{0x03, 0x14}), scriptNumbers(cameraOf(camera), "version"));
    for (const char* status : {"ss", "gs", "vs"}) {
        EXPECT_EQ(0.0, scriptFloat(cameraOf(camera), status)) << status;
    }

    const std::vector<vboard::ControlRecord> wire = board.vendorControls();
    ASSERT_EQ(3u, wire.size());
    EXPECT_EQ(0x40, wire[0].bmRequestType);
    EXPECT_EQ(0xF8, wire[0].bRequest);
    EXPECT_EQ(0x1C00 + 100, wire[0].wValue);
    EXPECT_EQ(32 * 256, wire[0].wIndex);
    EXPECT_EQ(32, wire[0].wLength);
    EXPECT_EQ(bytes, wire[0].dataOut);
    EXPECT_EQ(0xC0, wire[1].bmRequestType);
    EXPECT_EQ(0xF7, wire[1].bRequest);
    EXPECT_EQ(32, wire[1].wLength);
    EXPECT_EQ(0xC0, wire[2].bmRequestType);
    EXPECT_EQ(0x80, wire[2].bRequest);

    // A stalled request: the status is the camera's, the table keeps its bytes.
    board.stallRequest(0xF7);
    ASSERT_EQ(0, registerOne(camera, "stalled", 0, 1,
                             "function stalled() t = {1, 2, 300} s = GetVR(0xF7, 0x1C00, 768, "
                             "3, t) end"));
    ASSERT_EQ(0, Lentix_setCtrl(camera, "stalled", 0));
    EXPECT_EQ(static_cast<double>(USB_CAMERA_VR_COMMAND_ERROR), scriptFloat(cameraOf(camera), "s"));
    // The table passes through a byte buffer even when the request fails, so 300 comes back as 300
    // - 256 = 44.
    EXPECT_EQ((std::vector<double>{1, 2, 44}), scriptNumbers(cameraOf(camera), "t"));
}

// The cases run in order on one camera, and a null registered means that the previous records
// still apply.
TEST_F(ControlsOnBoard, SetsClampToTheRecordsOnTheWire) {
    vboard::Board& board = addBoard();
    LentixHandle camera = open(I2C_MODE_8_16);
    const char* code = "function gain(v) writeReg(1, v) end function expo(v) writeReg(2, v) end";
    keeper_.add("gain", 0, 255, code);
    // A second record for the same name, which must not win: 300 is still limited to 255 by the
    // first one.
    keeper_.add("gain", 1000, 2000, "");
    // With the bounds reversed, the lower one is applied first and the upper one last: 7 rises to
    // 100 and then drops to 50, and 4000 drops straight to 50.
    keeper_.add("expo", 100, 50, "");
    std::vector<Control>& first = keeper_.take();
    // A later registration replaces the records but keeps the functions.
    keeper_.add("expo", 0, 10, "");
    std::vector<Control>& second = keeper_.take();
    const struct {
        std::vector<Control>* registered;  // registered before this set, if any
        const char* func;
        Int64 val;
        std::vector<uint8_t> written;
    } cases[] = {
        {&first, "gain", 300, {0x00, 0xFF}}, {nullptr, "gain", -5, {0x00, 0x00}},
        {nullptr, "gain", 17, {0x00, 0x11}}, {nullptr, "expo", 7, {0x00, 50}},
        {nullptr, "expo", 4000, {0x00, 50}}, {&second, "gain", 300, {0x01, 0x2C}},
        {nullptr, "gain", -5, {0x00, 0x00}}, {nullptr, "expo", 4000, {0x00, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.func) + " " + std::to_string(c.val));
        if (c.registered) {
            ASSERT_EQ(0, Lentix_registerCtrls(camera, c.registered->data(),
                                              static_cast<Uint32>(c.registered->size())));
        }
        board.clearControls();
        ASSERT_EQ(0, Lentix_setCtrl(camera, c.func, c.val));
        const std::vector<vboard::ControlRecord> wire = board.vendorControls();
        ASSERT_EQ(1u, wire.size());
        EXPECT_EQ(0xD5, wire[0].bRequest);
        EXPECT_EQ(c.written, wire[0].dataOut);
    }
}

TEST_F(ControlsOnBoard, ScriptsWithoutASetOrWithSpoiledCtrlStateLeaveTheBoardAlone) {
    vboard::Board& board = addBoard();
    LentixHandle camera = open();
    // Calls all four camera functions and keeps their results in globals, so one snippet shows
    // both the traffic and the returned values.
    const std::string touch_all =
        "w = writeReg(1, 2) r, v = readReg(1) "
        "s = SendVR(0xF8, 0x1C00, 256, 1, {7}) g = GetVR(0x80, 0, 0, 2, {})";
    board.clearControls();
    // Top-level code of the first registration runs before any set.
    ASSERT_EQ(0, registerOne(camera, "", 0, 1, touch_all));
    EXPECT_TRUE(board.vendorControls().empty());

    // spoil replaces ctrl_state with a userdata of another kind before making the calls. They must
    // then return zeros and send nothing.
    ASSERT_EQ(0, registerOne(camera, "", 0, 1,
                             "function spoil() ctrl_state = io.stdout " + touch_all +
                                 " end function touch() " + touch_all + " end"));
    ASSERT_EQ(0, Lentix_setCtrl(camera, "spoil", 0));
    EXPECT_TRUE(board.vendorControls().empty());
    for (const char* result : {"w", "r", "v", "s", "g"}) {
        EXPECT_EQ(0.0, scriptFloat(cameraOf(camera), result)) << result;
    }

    // Setting another control works again after the spoiled one, so each set has to supply
    // ctrl_state anew. The four calls make one request each.
    ASSERT_EQ(0, Lentix_setCtrl(camera, "touch", 0));
    EXPECT_EQ(4u, board.vendorControls().size());
}

TEST_F(ControlsOnBoard, TwoCamerasReachOnlyTheirOwnBoard) {
    vboard::Board& first = addBoard(vboard::BoardConfig::usb2().withSerial("11"));
    vboard::Board& second = addBoard(vboard::BoardConfig::usb2().withSerial("22"));
    LentixHandle cameras[] = {open(I2C_MODE_8_8, 0), open(I2C_MODE_8_8, 1)};
    // Which board each camera holds, by the serial number in its user data.
    vboard::Board* boards[2] = {};
    for (int i = 0; i < 2; i++) {
        Uint8 serial[16] = {};
        // The open index need not follow the order in which the boards were added, so the pairing
        // is read from the hardware.
        ASSERT_EQ(0u, Lentix_readUserData(cameras[i], 1008, 16, serial));
        boards[i] = serial[0] == 0x11 ? &first : &second;
        ASSERT_EQ(0, registerOne(cameras[i], "gain", 0, 255,
                                 "function gain(v) writeReg(0x10, v) SendVR(0xF8, 0x1C00, 256, "
                                 "1, {v}) end"));
    }
    // Both cameras must hold different boards, or boards[1 - i] below would not be the other one.
    ASSERT_NE(boards[0], boards[1]);
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        first.clearControls();
        second.clearControls();
        // Both scripts define a function named gain. The values 0x40 and 0x41 differ, so a set
        // that reached the wrong camera would show.
        ASSERT_EQ(0, Lentix_setCtrl(cameras[i], "gain", 0x40 + i));
        EXPECT_EQ(2u, boards[i]->vendorControls().size());
        EXPECT_TRUE(boards[1 - i]->vendorControls().empty());
        EXPECT_EQ(0x40 + i, boards[i]->userData(0, 1)[0]);
    }
}

TEST_F(ControlsOnBoard, CameraLifetimesWithControlsLeaveNothingBehind) {
    // Under the address build's LeakSanitizer.
    vboard::Board& board = addBoard();
    for (int i = 0; i < 8; i++) {
        LentixHandle camera = open();
        // Registering three times on one open camera makes it replace its earlier records and
        // code, as well as free the last set at close.
        for (int j = 0; j < 3; j++) {
            // The read asks for 40 bytes with a table of only two entries, so the length comes
            // from the argument and not from the table.
            ASSERT_EQ(0, registerOne(camera, "gain", 0, 255,
                                     "function gain(v) writeReg(0x10, v) "
                                     "GetVR(0x80, 0, 0, 40, {0, 0}) end"));
            ASSERT_EQ(0, Lentix_setCtrl(camera, "gain", i));
        }
        close(camera);
        // The sensor's writes, not the CPLD's at close.
        std::vector<uint8_t> written;
        // The record is not cleared between rounds, so the loop keeps the last matching write,
        // which is this round's. If none matched, written would stay empty and fail even for i =
        // 0.
        for (const vboard::ControlRecord& r : board.vendorControls(0xD7)) {
            if (r.wValue == kSensorAddr << 8) written = r.dataOut;
        }
        EXPECT_EQ(std::vector<uint8_t>{static_cast<uint8_t>(i)}, written);
    }
}

}  // namespace
