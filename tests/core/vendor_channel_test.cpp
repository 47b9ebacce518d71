// The vendor-request channel as the board sees it: request codes, request
// types, values, indexes, data and lengths of every register and user-data
// operation, the replies they decode, and their failures.
#include <chrono>

#include "core_support.hpp"
#include "time_scale.hpp"

using coretest::BoardTest;
using coretest::smallCfg;
using vboard::BoardConfig;
using vboard::ControlRecord;

namespace {

// Names a register access by the bits of its address, then the bits of its value, so that a table
// row can pick a library method through writeReg and readReg. W16_8 is a 16-bit address with an
// 8-bit value.
enum class Width { W8_8, W8_16, W16_8, W16_16, W16_32 };

// Turns a Width into the matching write method and hands its result back unchanged, so tests can
// compare the library's own return code.
Uint32 writeReg(VxUsbCameraLib& cam, Width w, Uint32 chip, Uint32 reg, Uint32 val) {
    switch (w) {
        case Width::W8_8:
            return cam.writeReg_8_8(chip, reg, val);
        case Width::W8_16:
            return cam.writeReg_8_16(chip, reg, val);
        case Width::W16_8:
            return cam.writeReg_16_8(chip, reg, val);
        case Width::W16_16:
            return cam.writeReg_16_16(chip, reg, val);
        case Width::W16_32:
            return cam.writeReg_16_32(chip, reg, val);
    }
    // Reached only when w holds none of the enumerators. The result is not 0, so a caller that
    // expects success fails instead of passing without a request.
    return 0xDEAD;
}

// The read counterpart of writeReg. The value arrives through val, while the return code may be 0,
// an error or, for some widths, the board's I2C status.
Uint32 readReg(VxUsbCameraLib& cam, Width w, Uint32 chip, Uint32 reg, Uint32* val) {
    switch (w) {
        case Width::W8_8:
            return cam.readReg_8_8(chip, reg, val);
        case Width::W8_16:
            return cam.readReg_8_16(chip, reg, val);
        case Width::W16_8:
            return cam.readReg_16_8(chip, reg, val);
        case Width::W16_16:
            return cam.readReg_16_16(chip, reg, val);
        case Width::W16_32:
            return cam.readReg_16_32(chip, reg, val);
    }
    return 0xDEAD;
}

/* The only vendor request the board saw since the last clear. */
ControlRecord onlyVendorRequest(const vboard::Board& board) {
    // Callers clear the board's records first, or earlier requests would be counted too. The size
    // check does not end the test, so an empty list must yield a blank record here: front() on an
    // empty vector is undefined.
    const auto records = board.vendorControls();
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? ControlRecord{} : records.front();
}

}  // namespace

// Adds nothing to BoardTest; it gives these tests their suite name and inherits the helpers that
// add boards and open cameras.
class VendorChannel : public BoardTest {};

// Each row pairs the arguments of a write with the setup packet and data it must produce. The chip
// address fills the high byte of wValue. An 8-bit register goes in the high byte of wIndex, so
// 0x12 becomes 0x1200, while a 16-bit one takes all of wIndex. Values travel high byte first:
// 0xABCD is sent as 0xAB, 0xCD.
TEST_F(VendorChannel, RegisterWritesOnTheWire) {
    struct Case {
        Width width;
        Uint32 chip, reg, val;
        uint8_t bRequest;
        uint16_t wValue, wIndex;
        std::vector<uint8_t> data;
    };
    // The oversized rows show the truncation. Chip 0x1AB keeps 0xAB and gives wValue 0xAB00,
    // register 0x1234 keeps 0x34 and gives wIndex 0x3400, and value 0x1FF is sent as 0xFF. With
    // 16-bit fields, register 0x123456 becomes 0x3456 and value 0xFFFF1234 becomes 0x12, 0x34.
    const Case cases[] = {
        {Width::W8_8, 0x46, 3, 0x40, 0xD7, 0x4600, 0x0300, {0x40}},
        // Only the low bytes of an 8-bit address and value, and of the chip address, are sent.
        {Width::W8_8, 0x1AB, 0x1234, 0x1FF, 0xD7, 0xAB00, 0x3400, {0xFF}},
        {Width::W8_16, 0x30, 0x12, 0xABCD, 0xD5, 0x3000, 0x1200, {0xAB, 0xCD}},
        {Width::W16_8, 0x30, 0x0102, 0x77, 0xE0, 0x3000, 0x0102, {0x77}},
        {Width::W16_16, 0x30, 0x0102, 0x1234, 0xE1, 0x3000, 0x0102, {0x12, 0x34}},
        {Width::W16_16, 0x30, 0x123456, 0xFFFF1234, 0xE1, 0x3000, 0x3456, {0x12, 0x34}},
        {Width::W16_32, 0x30, 0x0102, 0x01020304, 0xE5, 0x3000, 0x0102, {1, 2, 3, 4}},
    };
    auto& board = add(BoardConfig::usb2());
    auto cam = openCamera();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "request 0x" << std::hex << int(c.bRequest));
        board.clearControls();
        EXPECT_EQ(writeReg(*cam, c.width, c.chip, c.reg, c.val), 0u);
        const ControlRecord r = onlyVendorRequest(board);
        // 0x40 is a vendor request to the device with a data stage from host to board; reads set
        // bit 7 as well, giving 0xC0.
        EXPECT_EQ(r.bmRequestType, 0x40);
        EXPECT_EQ(r.bRequest, c.bRequest);
        EXPECT_EQ(r.wValue, c.wValue);
        EXPECT_EQ(r.wIndex, c.wIndex);
        EXPECT_EQ(r.wLength, c.data.size());
        EXPECT_EQ(r.dataOut, c.data);
    }
}

// Puts a value in the board's register, reads it through the library and checks both the decoded
// number and the request that fetched it.
TEST_F(VendorChannel, RegisterReadsOnTheWireAndTheirValues) {
    struct Case {
        Width width;
        Uint32 chip, reg;
        uint16_t boardReg;   /* the sensor register the request reaches */
        uint32_t boardValue; /* what it holds */
        uint8_t bRequest;
        // wLength is one byte more than the value itself: 2 for 8-bit, 3 for 16-bit and 5 for
        // 32-bit values.
        uint16_t wIndex, wLength;
        Uint32 expected;
    };
    const Case cases[] = {
        {Width::W8_8, 0x30, 0x12, 0x12, 0x55, 0xD6, 0x1200, 2, 0x55},
        // Only the low byte of an 8-bit register address and of the chip address is sent.
        {Width::W8_8, 0x130, 0x1234, 0x34, 0x66, 0xD6, 0x3400, 2, 0x66},
        {Width::W8_16, 0x30, 0x13, 0x13, 0xABCD, 0xD4, 0x1300, 3, 0xABCD},
        {Width::W16_8, 0x30, 0x0102, 0x0102, 0x77, 0xDF, 0x0102, 2, 0x77},
        {Width::W16_16, 0x30, 0x0103, 0x0103, 0x1234, 0xE2, 0x0103, 3, 0x1234},
        {Width::W16_32, 0x30, 0x0104, 0x0104, 0x01020304, 0xE6, 0x0104, 5, 0x01020304},
    };
    auto& board = add(BoardConfig::usb2());
    auto cam = openCamera();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "request 0x" << std::hex << int(c.bRequest) << " reg 0x" << c.reg);
        board.setSensorReg(c.boardReg, c.boardValue);
        board.clearControls();
        // Matches no expected value in the table, so a read that returned 0 without storing
        // anything would still fail.
        Uint32 value = 0xDEADBEEF;
        EXPECT_EQ(readReg(*cam, c.width, c.chip, c.reg, &value), 0u);
        EXPECT_EQ(value, c.expected);
        const ControlRecord r = onlyVendorRequest(board);
        EXPECT_EQ(r.bmRequestType, 0xC0);
        EXPECT_EQ(r.bRequest, c.bRequest);
        // One constant serves every row, since chips 0x30 and 0x130 share the low byte 0x30.
        EXPECT_EQ(r.wValue, 0x3000);
        EXPECT_EQ(r.wIndex, c.wIndex);
        EXPECT_EQ(r.wLength, c.wLength);
    }
}

// A read can return the board's I2C status as its result. Which reads do so depends on both the
// width and the board: 8_8 returns it on the USB 3 board but not on the USB 2 one, 16_32 returns
// it on both, and the 16_16 and 8_16 rows return 0 despite the status.
TEST_F(VendorChannel, I2cStatusByteIsReturnedOnlyWhereTheReplyCarriesIt) {
    struct Case {
        const char* name;
        BoardConfig boardCfg;
        Width width;
        Uint32 expected; /* with the board's I2C status 7 */
    };
    const Case cases[] = {
        {"8_8 on a USB 3 board", BoardConfig::usb3(vboard::Speed::Super), Width::W8_8, 7},
        {"8_8 on a USB 2 board", BoardConfig::usb2(), Width::W8_8, 0},
        {"16_32 on a USB 2 board", BoardConfig::usb2(), Width::W16_32, 7},
        {"16_32 on a USB 3 board", BoardConfig::usb3(vboard::Speed::High), Width::W16_32, 7},
        {"16_16 on a USB 3 board", BoardConfig::usb3(vboard::Speed::Super), Width::W16_16, 0},
        {"8_16 on a USB 3 board", BoardConfig::usb3(vboard::Speed::Super), Width::W8_16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renew();
        auto& board = add(c.boardCfg);
        // Local to the loop body, so this camera is destroyed before the next row calls renew()
        // and adds a different board.
        VxUsbCameraLib cam;
        LentixCfg cfg = smallCfg();
        ASSERT_EQ(cam.open(&cfg, 0), 0u);
        board.setSensorReg(0x21, 0x55);
        // Set only after open() has succeeded, so opening does not run with a failing status.
        board.setI2cStatus(7);
        Uint32 value = 0;
        // Register 0x21 and value 0x55 both fit in 8 bits, so the same numbers work for every
        // width in the table.
        EXPECT_EQ(readReg(cam, c.width, 0x30, 0x21, &value), c.expected);
        // The value is delivered whatever the status says.
        EXPECT_EQ(value, 0x55u);
    }
}

// The high byte of the version must be 3 and the low byte at least 0x14, which is 20. 0x0313 is
// 3.19 and too old. 0x0400 is refused although it is a larger number, and 0x0214 although its low
// byte is 20, so a plain "at least 0x0314" test would be wrong.
TEST_F(VendorChannel, ThirtyTwoBitRegistersNeedFirmwareThreeTwenty) {
    struct Case {
        uint16_t firmware;
        bool supported;
    };
    const Case cases[] = {
        {0x0313, false}, {0x0314, true}, {0x03FF, true}, {0x0400, false}, {0x0214, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "firmware 0x" << std::hex << c.firmware);
        renew();
        BoardConfig boardCfg = BoardConfig::usb2();
        boardCfg.firmware = c.firmware;
        auto& board = add(boardCfg);
        VxUsbCameraLib cam;
        LentixCfg cfg = smallCfg();
        ASSERT_EQ(cam.open(&cfg, 0), 0u);
        board.setSensorReg(0x0100, 0xCAFEF00D);
        // Drops whatever opening the camera sent, so the count at the end covers just the read and
        // the write below.
        board.clearControls();

        // A refused read must leave this in place, which the check after the read relies on.
        Uint32 value = 0x11111111;
        const Uint32 expected = c.supported ? 0u : Uint32{USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR};
        EXPECT_EQ(cam.readReg_16_32(0x30, 0x0100, &value), expected);
        EXPECT_EQ(value, c.supported ? 0xCAFEF00Du : 0x11111111u);
        EXPECT_EQ(cam.writeReg_16_32(0x30, 0x0100, 0x01020304), expected);
        // One request for the read and one for the write; a refusal comes before anything is sent.
        EXPECT_EQ(board.vendorControls().size(), c.supported ? 2u : 0u);
    }
}

// writeSensorReg and readSensorReg take neither a chip nor a width. Both come from the
// configuration last given to setCamCfg, so each row changes the mode on the same open camera and
// looks at which request codes follow.
TEST_F(VendorChannel, SensorRegistersFollowTheConfiguredWidth) {
    struct Case {
        // An int rather than i2c_mode, so that the table can also hold 7, a mode for which no
        // request exists.
        int mode;
        uint8_t writeRequest, readRequest; /* 0: nothing sent */
        Uint32 result;
    };
    const Case cases[] = {
        {I2C_MODE_8_8, 0xD7, 0xD6, 0},   {I2C_MODE_8_16, 0xD5, 0xD4, 0},
        {I2C_MODE_16_8, 0xE0, 0xDF, 0},  {I2C_MODE_16_16, 0xE1, 0xE2, 0},
        {I2C_MODE_16_32, 0xE5, 0xE6, 0}, {7, 0, 0, USB_CAMERA_VR_COMMAND_ERROR},
    };
    BoardConfig boardCfg = BoardConfig::usb2();
    boardCfg.sensorAddr = 0x36;
    auto& board = add(boardCfg);
    auto cam = openCamera();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "i2c mode " << c.mode);
        LentixCfg cfg = smallCfg(static_cast<i2c_mode>(c.mode));
        cfg.u32I2cAddr = 0x136;  // only the low byte addresses the chip
        // Succeeds for mode 7 too: the unknown mode is reported by the register calls, not when
        // the configuration is set.
        ASSERT_EQ(cam->setCamCfg(&cfg), 0u);
        board.clearControls();
        Uint32 value = 0;
        EXPECT_EQ(cam->writeSensorReg(0x0A, 0x5A), c.result);
        EXPECT_EQ(cam->readSensorReg(0x0A, &value), c.result);
        const auto records = board.vendorControls();
        // A zero request code marks the row that must send nothing. Skipping the rest matters,
        // because there are no records to index.
        if (c.writeRequest == 0) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        // Fatal, unlike the checks around it, because the next lines index both records.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].bRequest, c.writeRequest);
        EXPECT_EQ(records[1].bRequest, c.readRequest);
        EXPECT_EQ(records[0].wValue, 0x3600);
        EXPECT_EQ(records[1].wValue, 0x3600);
        // The read returns what the write stored. 0x5A fits in 8 bits, so it survives the round
        // trip at every width.
        EXPECT_EQ(value, 0x5Au);
    }
}

// Address plus length may reach 1024 but not pass it, and one transfer carries at most 32 bytes.
// 1000 + 24 = 1024 is accepted and 1001 + 24 = 1025 is not; 1024 with length 0 still fits. 0xFFFF
// + 1 must be refused as well, although a sum kept in 16 bits would wrap to 0 and look valid.
TEST_F(VendorChannel, UserDataRangesAndRequests) {
    struct Case {
        Uint16 addr;
        Uint8 len;
        Uint32 result;
    };
    const Case cases[] = {
        {1000, 24, 0},
        {0, 32, 0},
        {1001, 24, USB_USERDATA_ADDR_ERROR},
        {0, 33, USB_USERDATA_LEN_ERROR},
        {1000, 40, USB_USERDATA_ADDR_ERROR},  // the address check comes first
        {1024, 0, 0},                         // no data stage
        {0xFFFF, 1, USB_USERDATA_ADDR_ERROR},
    };
    auto& board = add(BoardConfig::usb2());
    auto cam = openCamera();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "addr " << c.addr << " len " << int(c.len));
        std::vector<uint8_t> written(c.len);
        // Consecutive bytes from 0xA0 make a shifted or reordered transfer visible.
        for (size_t i = 0; i < written.size(); ++i) written[i] = static_cast<uint8_t>(0xA0 + i);
        board.clearControls();
        EXPECT_EQ(cam->writeUserData(c.addr, c.len, written.data()), c.result);
        // One byte longer than the request, to catch a read that overruns. The longest accepted
        // transfer ends at 0xA0 + 31 = 0xBF, so the data never equals the 0xEE filler.
        std::vector<uint8_t> read(c.len + 1, 0xEE);
        EXPECT_EQ(cam->readUserData(c.addr, c.len, read.data()), c.result);

        const auto records = board.vendorControls();
        if (c.result != 0) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        // Holds for the zero-length row too: both requests are sent, just without data.
        ASSERT_EQ(records.size(), 2u);
        // Index 0 is the write and index 1 the read, in the order of the calls above.
        const uint8_t requests[2] = {0xF8, 0xF7};
        const uint8_t types[2] = {0x40, 0xC0};
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(records[i].bRequest, requests[i]);
            EXPECT_EQ(records[i].bmRequestType, types[i]);
            // Address 1000 gives 0x1C00 + 0x3E8 = 0x1FE8. The length is sent twice, in the high
            // byte of wIndex and in wLength: 24 gives 0x1800 and 24.
            EXPECT_EQ(records[i].wValue, 0x1C00 + c.addr);
            EXPECT_EQ(records[i].wIndex, c.len * 256);
            EXPECT_EQ(records[i].wLength, c.len);
        }
        EXPECT_EQ(board.userData(c.addr, c.len), written);
        EXPECT_TRUE(std::equal(written.begin(), written.end(), read.begin()));
        EXPECT_EQ(read[c.len], 0xEE);  // nothing beyond the asked length
    }
}

// SendVRCommand passes request code, value and index through untouched; the rows vary the
// direction and size, which do change on the way. The direction is combined with the vendor type
// 0x40, so 0x80 becomes 0xC0 and 0x01 becomes 0x41.
TEST_F(VendorChannel, RawRequestsOnTheWire) {
    struct Case {
        Uint8 direction;
        Uint32 bufSize;
        uint8_t bmRequestType;
        uint16_t wLength;
    };
    const Case cases[] = {
        // Only the low 16 bits of the size reach the wire; the count is the size asked.
        {0x00, 65536 + 10, 0x40, 10},
        {0x80, 10, 0xC0, 10},
        // Other bits of the direction pass into the request type as they are.
        {0x01, 3, 0x41, 3},
    };
    auto& board = add(BoardConfig::usb2());
    auto cam = openCamera();
    const std::vector<uint8_t> reply = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9};
    board.setVendorReply(0x42, reply);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "direction 0x" << std::hex << int(c.direction));
        board.clearControls();
        // Ten bytes are enough even for the row that asks for 65546, because 65546 modulo 65536
        // leaves 10 to transfer. A row with a larger wLength needs a larger buffer.
        Uint8 buf[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        // Copied before the call, since an IN request overwrites buf.
        const std::vector<uint8_t> sent(buf, buf + c.wLength);
        Uint32 count = 0;
        EXPECT_EQ(cam->SendVRCommand(0x42, c.direction, 0x1234, 0x5678, c.bufSize, buf, &count),
                  0u);
        EXPECT_EQ(count, c.bufSize);
        const ControlRecord r = onlyVendorRequest(board);
        EXPECT_EQ(r.bmRequestType, c.bmRequestType);
        EXPECT_EQ(r.bRequest, 0x42);
        EXPECT_EQ(r.wValue, 0x1234);
        EXPECT_EQ(r.wIndex, 0x5678);
        EXPECT_EQ(r.wLength, c.wLength);
        if (r.isIn()) {
            EXPECT_TRUE(std::equal(reply.begin(), reply.end(), buf));
        } else {
            EXPECT_EQ(r.dataOut, sent);
        }
    }
}

// Each step puts its fault on a different request code, so the earlier faults, which stay set
// until clearFaults(), do not disturb the later steps.
TEST_F(VendorChannel, BusFailuresReturnVrCommandError) {
    auto& board = add(BoardConfig::usb2());
    auto cam = openCamera();

    board.stallRequest(0xF8);
    Uint8 data[4] = {1, 2, 3, 4};
    EXPECT_EQ(cam->writeUserData(0, 4, data), Uint32{USB_CAMERA_VR_COMMAND_ERROR});

    // A failed 32-bit read leaves the caller's value alone.
    board.stallRequest(0xE6);
    Uint32 wide = 0x11223344;
    EXPECT_EQ(cam->readReg_16_32(0x30, 1, &wide), Uint32{USB_CAMERA_VR_COMMAND_ERROR});
    EXPECT_EQ(wide, 0x11223344u);

    // A request the board never answers comes back after libusb's 1000 ms.
    board.hangRequest(0xD6);
    // Removes the records of the stalled requests, so that onlyVendorRequest finds just the one
    // that hangs.
    board.clearControls();
    Uint32 value = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cam->readReg_8_8(0x30, 1, &value), Uint32{USB_CAMERA_VR_COMMAND_ERROR});
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound shows the call waited for the timeout instead of failing at once, with 50 ms
    // of slack for timer precision. Only the upper bound is scaled, as a slow machine can lengthen
    // the wait but not shorten it.
    EXPECT_GE(waited, std::chrono::milliseconds(950));
    EXPECT_LT(waited, test_support::scaled(std::chrono::milliseconds(3000)));
    const ControlRecord r = onlyVendorRequest(board);
    EXPECT_EQ(r.bRequest, 0xD6);
    // The request must be finished on the board's side when the call returns, not left
    // outstanding; the board's own timestamps confirm how long it was held.
    EXPECT_FALSE(r.pending);
    EXPECT_GE(r.completed - r.submitted, std::chrono::milliseconds(950));

    // A failed request leaves nothing behind: once the board answers, so does the channel.
    board.clearFaults();
    board.setSensorReg(1, 0x42);
    // Uses the same request code that hung above, so it shows that the timeout did not block later
    // reads of that kind.
    EXPECT_EQ(cam->readReg_8_8(0x30, 1, &value), 0u);
    EXPECT_EQ(value, 0x42u);
}

// A board is attached but open() is never called, so the refusals come from the camera's state and
// not from a missing device. Output arguments start with marker values where the test checks that
// a refused call leaves them alone.
TEST_F(VendorChannel, CameraThatIsNotOpenRefusesEveryRequest) {
    auto& board = add(BoardConfig::usb2());
    VxUsbCameraLib cam;
    board.clearControls();
    const Uint32 E = USB_CAMERA_USB_CREATE_ERROR;
    Uint32 value = 0x77;
    Uint32 count = 0x99;
    Uint8 buf[4] = {};
    EXPECT_EQ(cam.SendVRCommand(0x80, 0x80, 0, 0, 2, buf, &count), E);
    EXPECT_EQ(count, 0x99u);  // not written
    EXPECT_EQ(cam.writeReg_8_8(0x46, 3, 0x40), E);
    EXPECT_EQ(cam.readReg_8_8(0x46, 0, &value), E);
    EXPECT_EQ(cam.writeReg_8_16(0x30, 1, 1), E);
    EXPECT_EQ(cam.readReg_8_16(0x30, 1, &value), E);
    EXPECT_EQ(cam.writeReg_16_8(0x30, 1, 1), E);
    EXPECT_EQ(cam.readReg_16_8(0x30, 1, &value), E);
    EXPECT_EQ(cam.writeReg_16_16(0x30, 1, 1), E);
    EXPECT_EQ(cam.readReg_16_16(0x30, 1, &value), E);
    EXPECT_EQ(cam.writeSensorReg(1, 1), E);
    EXPECT_EQ(cam.readSensorReg(1, &value), E);
    EXPECT_EQ(cam.readUserData(0, 4, buf), E);
    EXPECT_EQ(cam.writeUserData(0, 4, buf), E);
    // Without a firmware version read, 32-bit registers are refused before any request.
    EXPECT_EQ(cam.readReg_16_32(0x30, 1, &value), Uint32{USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR});
    Uint8 dev = 0xAB, inf = 0xCD;
    // Both outputs must keep their markers, so a caller cannot take them for a real answer without
    // checking the result.
    EXPECT_EQ(cam.getUsbType(&dev, &inf), E);
    EXPECT_EQ(dev, 0xAB);
    EXPECT_EQ(inf, 0xCD);
    // Checks the whole record after all the calls: each was refused before reaching the board,
    // rather than sent and then failed.
    EXPECT_TRUE(board.controls().empty());
}
