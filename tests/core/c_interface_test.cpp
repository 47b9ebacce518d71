// The flat C interface over virtual boards: handles, listings, forwarding and
// the board-configuration requests.
#include "LentixLib.h"
#include "core_support.hpp"

using coretest::BoardTest;
using coretest::smallCfg;
using vboard::BoardConfig;
using vboard::Speed;

// Calls the Lentix functions on virtual boards and checks both what they return and what the
// boards recorded. A handle comes out of an open, passes through the other calls and ends in
// Lentix_close, which is needed after a failed open too. The fixture gives every test its own
// testbed without boards, so a test adds what it needs first. Where requests are counted, the
// board's log is cleared just before the calls in question.
class CInterface : public BoardTest {};

TEST_F(CInterface, ListingsWithNothingAttached) {
    LentixIndexinfo entries[2];
    // The filler bytes, like the sevens below, show that an empty listing leaves the caller's
    // array untouched.
    std::memset(entries, 0xEE, sizeof entries);
    EXPECT_EQ(Lentix_scan(entries), 0u);
    EXPECT_EQ(Lentix_scan(nullptr), 0u);
    for (const LentixIndexinfo& e : entries) {
        EXPECT_EQ(e.u8UsbIndex, 0xEE);
        EXPECT_EQ(e.u8SerialNum[15], 0xEE);
    }
    Uint32 positions[2] = {7, 7};
    EXPECT_EQ(Lentix_scan_old(positions, 0x04B4), 0u);
    EXPECT_EQ(positions[0], 7u);
}

TEST_F(CInterface, ListingsThroughTheInterface) {
    add(BoardConfig::usb2().withSerial("0102"));
    // This device shares vendor id 0x04B4 with some camera boards but is none itself. Lentix_scan
    // therefore leaves it out, while Lentix_scan_old goes by the vendor id alone and counts it.
    add(BoardConfig::foreign_cypress());
    LentixIndexinfo entries[2];
    std::memset(entries, 0, sizeof entries);
    EXPECT_EQ(Lentix_scan(entries), 1u);
    EXPECT_EQ(entries[0].u8UsbIndex, 0);
    // The serial text is read as pairs of hex digits, so "0102" becomes the bytes 0x01 and 0x02.
    EXPECT_EQ(entries[0].u8SerialNum[0], 0x01);
    EXPECT_EQ(entries[0].u8SerialNum[1], 0x02);
    Uint32 positions[2] = {};
    EXPECT_EQ(Lentix_scan_old(positions, 0x04B4), 1u);
    EXPECT_EQ(Lentix_scan_old(positions, 0x52CB), 1u);
}

TEST_F(CInterface, FailedOpensStillHandOutAHandle) {
    struct Case {
        const char* name;
        bool automatic;
        Uint32 index;
        // Widths 0 and 70000 lie outside the accepted 1 to 65535, so they fail the configuration
        // check and not the search for a board.
        Uint32 width;
        Uint32 result;
        bool boardOpen; /* the handle's camera holds the board */
    };
    const Case cases[] = {
        {"index beyond the boards", false, 1, 64, USB_CAMERA_USB_CREATE_ERROR, false},
        // The indexed open keeps a board whose configuration failed open.
        {"configuration out of range", false, 0, 0, USB_CAMERA_SIZE_EXCEED_ERROR, true},
        {"automatic, out of range", true, 0, 70000, USB_CAMERA_SIZE_EXCEED_ERROR, false},
        {"automatic", true, 0, 64, 0, true},
        {"indexed", false, 0, 64, 0, true},
    };
    add(BoardConfig::usb2());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LentixHandle handle = nullptr;
        LentixCfg cfg = smallCfg();
        cfg.u32Width = c.width;
        const Uint32 rc =
            c.automatic ? Lentix_autoopen(handle, &cfg) : Lentix_open(handle, &cfg, c.index);
        EXPECT_EQ(rc, c.result);
        ASSERT_NE(handle, nullptr);
        Uint8 buf[2];
        // Reading user data tells whether the camera behind the handle holds a board: 0 if it
        // does, the create error if not. After a failed configuration the automatic open has let
        // go of the board, unlike the indexed one.
        EXPECT_EQ(Lentix_readUserData(handle, 0, 2, buf),
                  c.boardOpen ? 0u : Uint32{USB_CAMERA_USB_CREATE_ERROR});
        // Needed in the failing rows as well: it ends the handle, and a board kept open here would
        // still be held when the next row opens it.
        EXPECT_EQ(Lentix_close(handle), 0u);
    }
}

TEST_F(CInterface, CloseAfterUnplugReturnsZero) {
    auto& board = add(BoardConfig::usb3(Speed::Super));
    LentixHandle handle = nullptr;
    LentixCfg cfg = smallCfg();
    ASSERT_EQ(Lentix_open(handle, &cfg, 0), 0u);
    board.unplug();
    // The board can no longer answer, but the close still reports success.
    EXPECT_EQ(Lentix_close(handle), 0u);
}

TEST_F(CInterface, BoardConfigurationRequests) {
    auto& board = add(BoardConfig::usb2());
    LentixHandle h = nullptr;
    LentixCfg cfg = smallCfg();
    ASSERT_EQ(Lentix_open(h, &cfg, 0), 0u);

    Uint8 data[3] = {0x11, 0x22, 0x33};
    Uint32 count = 0;
    board.clearControls();
    EXPECT_EQ(Lentix_setboardConfig(h, 0x55, 0x0102, 0x0304, 3, data), 0u);
    // With direction 0x00 this must send the same transfer as Lentix_setboardConfig above, which
    // is why one loop checks both records.
    EXPECT_EQ(Lentix_VRCMD(h, 0x55, 0x00, 0x0102, 0x0304, 3, data, &count), 0u);
    EXPECT_EQ(count, 3u);
    auto records = board.vendorControls();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& r : records) {
        // 0x40 marks a vendor request from host to device; the read further down carries 0xC0, the
        // same with the direction bit set.
        EXPECT_EQ(r.bmRequestType, 0x40);
        EXPECT_EQ(r.bRequest, 0x55);
        EXPECT_EQ(r.wValue, 0x0102);
        EXPECT_EQ(r.wIndex, 0x0304);
        EXPECT_EQ(r.dataOut, coretest::bytes({0x11, 0x22, 0x33}));
    }

    // The firmware version, as the lentix tool asks for it.
    Uint8 fw[2] = {};
    board.clearControls();
    EXPECT_EQ(Lentix_getboardConfig(h, 0x80, 0, 0, 2, fw), 0u);
    // The version arrives high byte first: 0x03 and 0x14 stand for 0x0314.
    EXPECT_EQ(fw[0], 0x03);
    EXPECT_EQ(fw[1], 0x14);
    records = board.vendorControls();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].bmRequestType, 0xC0);

    // The same request succeeded above, so the error now can come only from the board's refusal.
    board.stallRequest(0x55);
    EXPECT_EQ(Lentix_setboardConfig(h, 0x55, 0, 0, 3, data), Uint32{USB_CAMERA_VR_COMMAND_ERROR});
    EXPECT_EQ(Lentix_close(h), 0u);
}

TEST_F(CInterface, ForwardingReachesTheCameraOperations) {
    auto& board = add(BoardConfig::usb3(Speed::High));
    LentixHandle h = nullptr;
    LentixCfg cfg = smallCfg(I2C_MODE_16_16);
    ASSERT_EQ(Lentix_autoopen(h, &cfg), 0u);
    // Code 4 stands for a USB 3 board on a high-speed link, which Lentix_getUsbType reports as
    // device 3 and interface 2.
    EXPECT_EQ(cfg.usbType, 4);

    Uint8 dev = 0, inf = 0;
    EXPECT_EQ(Lentix_getUsbType(h, &dev, &inf), 0u);
    EXPECT_EQ(dev, 3);
    EXPECT_EQ(inf, 2);

    EXPECT_EQ(Lentix_writeSensorReg(h, 0x3012, 0x0456), 0u);
    EXPECT_EQ(board.sensorReg(0x3012), 0x0456u);
    Uint32 value = 0;
    // The address 0x30 is the one smallCfg sets, so this explicit read reaches the register that
    // Lentix_writeSensorReg wrote through the configuration.
    EXPECT_EQ(Lentix_readReg_16_16(h, 0x30, 0x3012, &value), 0u);
    EXPECT_EQ(value, 0x0456u);
    // Device address 0x46 selects the CPLD instead of the sensor.
    EXPECT_EQ(Lentix_writeReg_8_8(h, 0x46, 4, 0x5A), 0u);
    EXPECT_EQ(board.cpldReg(4), 0x5A);

    Uint8 user[4] = {9, 8, 7, 6};
    EXPECT_EQ(Lentix_writeUserData(h, 100, 4, user), 0u);
    Uint8 back[4] = {};
    EXPECT_EQ(Lentix_readUserData(h, 100, 4, back), 0u);
    EXPECT_EQ(std::memcmp(user, back, 4), 0);
    // Eight bytes from 1020 would end at 1028, past the end of the user data, so the request is
    // refused.
    EXPECT_EQ(Lentix_readUserData(h, 1020, 8, back), Uint32{USB_USERDATA_ADDR_ERROR});

    LentixCfg next = smallCfg();
    next.u32Width = 128;
    EXPECT_EQ(Lentix_setCamCfg(h, &next), 0u);
    LentixCfg report = smallCfg();
    EXPECT_EQ(Lentix_getSensorCfg(h, &report), 0u);
    EXPECT_EQ(report.u32Width, 128u);
    // The type found at the open survives the new configuration, whose own usbType is 0.
    EXPECT_EQ(report.usbType, 4);
    EXPECT_EQ(Lentix_close(h), 0u);
}

TEST_F(CInterface, OpenCloseLoopHoldsOneCameraAtATime) {
    // One board serves all three rounds, so its write log adds up across them.
    auto& board = add(BoardConfig::usb2());
    for (int i = 0; i < 3; ++i) {
        LentixHandle h = nullptr;
        LentixCfg cfg = smallCfg();
        ASSERT_EQ(Lentix_open(h, &cfg, 0), 0u);
        EXPECT_TRUE(board.plugged());
        EXPECT_EQ(Lentix_close(h), 0u);
    }
    // Each close wrote the CPLD's register 1 once: every handle was really closed.
    EXPECT_EQ(board.cpldWrites(1), coretest::bytes({0x0F, 0x0F, 0x0F}));
}
