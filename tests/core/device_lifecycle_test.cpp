// A camera object's life against virtual boards: both opens, the USB type
// code, configuration checks, the firmware gate, device information with the
// CPLD detection, timer synchronisation at open, frame buffer sizes,
// setCamCfg, getUsbType and close.
#include <chrono>

#include "core_support.hpp"
#include "time_scale.hpp"

using coretest::BoardTest;
using coretest::smallCfg;
using P = VxUsbCameraLibProbe;
using vboard::BoardConfig;
using vboard::Speed;

// Cases are checked from three sides: the return codes and the configuration the caller gets back,
// the camera's own members through P, and the requests that the virtual board has logged.
// BoardTest makes the testbed before the test body runs and drops it afterwards, so a camera that
// is local to a test is destroyed while its board still exists. Tests that call renew() keep their
// cameras inside the loop body for the same reason.
class DeviceLifecycle : public BoardTest {};

TEST_F(DeviceLifecycle, ConstructionLeavesTheCameraStoppedAndUnopened) {
    VxUsbCameraLib cam;
    EXPECT_FALSE(P::openFlag(cam));
    EXPECT_FALSE(P::holdsDevice(cam));
    EXPECT_FALSE(P::contextHeld(cam));
    EXPECT_TRUE(P::endCaptureFlag(cam));
    EXPECT_FALSE(P::dropData(cam));
    // Only these ten leading bytes are compared; the marker's length is not part of this check.
    const Uint8 marker[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xAA};
    EXPECT_EQ(std::memcmp(P::marker(cam), marker, sizeof marker), 0);
    // A null slot means that no frame buffers are built, and later tests rely on that to tell a
    // refused configuration from an accepted one.
    for (int i = 0; i < LENTIX_FRAME_SLOTS; ++i) EXPECT_EQ(P::slotData(cam, i), nullptr);
}

TEST_F(DeviceLifecycle, OpenDecidesTheUsbTypeAndWritesItBack) {
    struct Case {
        const char* name;
        BoardConfig boardCfg;
        // The code that open writes back: 2 for the USB 2 boards, 3 for a USB 3 board on a
        // SuperSpeed link and 4 for the same board on a high-speed link. getUsbType splits this
        // into board and link, so code 4 is reported as device 3 on interface 2.
        Uint8 usbType;
        Uint16 vid;
        Uint8 devType, infType; /* getUsbType */
    };
    const Case cases[] = {
        {"0x02F1", BoardConfig::usb2(), 2, 0x52CB, 2, 2},
        {"0x52CB", BoardConfig::usb2_52cb(), 2, 0x52CB, 2, 2},
        {"0x03F1 SuperSpeed", BoardConfig::usb3(Speed::Super), 3, 0x04B4, 3, 3},
        {"0x03F1 high speed", BoardConfig::usb3(Speed::High), 4, 0x04B4, 3, 2},
        {"0x03F2 SuperSpeed", BoardConfig::usb3_03f2(Speed::Super), 3, 0x04B4, 3, 3},
        {"0x03F2 high speed", BoardConfig::usb3_03f2(Speed::High), 4, 0x04B4, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With a single board on the testbed, index 0 and the search without an index must both
        // arrive at this case's board.
        renew();
        add(c.boardCfg);
        // The camera lives inside this loop, so its destructor gives the board back before the
        // other form of open tries it.
        for (bool indexed : {true, false}) {
            VxUsbCameraLib cam;
            LentixCfg cfg = smallCfg();
            // 0xEE is none of the expected codes, so a match below proves that open wrote the
            // field.
            cfg.usbType = 0xEE;
            ASSERT_EQ(indexed ? cam.open(&cfg, 0) : cam.open(&cfg), 0u);
            EXPECT_EQ(cfg.usbType, c.usbType);
            EXPECT_EQ(cfg.u16Vid, c.vid);
            Uint8 dev = 0, inf = 0;
            EXPECT_EQ(cam.getUsbType(&dev, &inf), 0u);
            EXPECT_EQ(dev, c.devType);
            EXPECT_EQ(inf, c.infType);
            // The vendor id and USB type are zero in a fresh smallCfg, so what is compared next
            // comes from the camera and not from the caller.
            LentixCfg report = smallCfg();
            EXPECT_EQ(cam.getSensorCfg(&report), 0u);
            EXPECT_EQ(report.usbType, c.usbType);
            EXPECT_EQ(report.u16Vid, c.vid);
            EXPECT_EQ(P::deviceInfo(cam).usb_info.device_type, c.devType);
            EXPECT_EQ(P::deviceInfo(cam).usb_info.interface_type, c.infType);
        }
    }
}

TEST_F(DeviceLifecycle, OpenByVendorIdTakesAnyProductOfThatVendor) {
    add(BoardConfig::foreign_vendor());
    add(BoardConfig::foreign_cypress());
    VxUsbCameraLib cam;
    LentixCfg cfg = smallCfg();
    // A vendor id other than 0 selects the board by that id alone. With the id left at 0, as in
    // byTable below, the camera's own table of products decides.
    cfg.u16Vid = 0x04B4;
    ASSERT_EQ(cam.open(&cfg, 0), 0u);
    EXPECT_EQ(cfg.u16Vid, 0x04B4);
    EXPECT_EQ(cfg.usbType, 1);  // not one of the camera boards' products

    // The built-in table knows neither device.
    VxUsbCameraLib other;
    LentixCfg byTable = smallCfg();
    EXPECT_EQ(other.open(&byTable), Uint32{USB_CAMERA_USB_CREATE_ERROR});
}

TEST_F(DeviceLifecycle, OutOfRangeConfigurationsAreRefused) {
    struct Case {
        Uint32 width, height;
        Uint8 pixelBytes;
        Uint32 transLvl;
        Uint32 result;
    };
    // Each refused row breaks one limit and keeps the other values valid. The last two rows sit on
    // the limits: sides of 1 and 65535, 1 and 2 bytes per pixel, and transfer levels 0 and 128.
    const Case cases[] = {
        {0, 48, 1, 0, USB_CAMERA_SIZE_EXCEED_ERROR},
        {64, 65536, 1, 0, USB_CAMERA_SIZE_EXCEED_ERROR},
        {65536, 48, 1, 0, USB_CAMERA_SIZE_EXCEED_ERROR},
        {64, 0, 1, 0, USB_CAMERA_SIZE_EXCEED_ERROR},
        {64, 48, 3, 0, USB_CAMERA_SIZE_EXCEED_ERROR},
        {64, 48, 0, 0, USB_CAMERA_SIZE_EXCEED_ERROR},
        {64, 48, 1, 129, USB_CAMERA_SIZE_EXCEED_ERROR},
        {65535, 1, 2, 128, 0},
        {1, 65535, 1, 0, 0},
    };
    add(BoardConfig::usb2());
    for (const Case& c : cases) {
        // The cast to int prints pixelBytes as a number; streamed as a Uint8 it would come out as
        // a character.
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << int(c.pixelBytes)
                                        << " level " << c.transLvl);
        LentixCfg cfg = smallCfg();
        cfg.u32Width = c.width;
        cfg.u32Height = c.height;
        cfg.u8PixelBytes = c.pixelBytes;
        cfg.u32TransLvl = c.transLvl;
        VxUsbCameraLib cam;
        EXPECT_EQ(cam.open(&cfg, 0), c.result);
        // The indexed open keeps the board open either way; close releases it.
        EXPECT_TRUE(P::openFlag(cam));
        EXPECT_EQ(cam.close(), 0u);
        EXPECT_FALSE(P::holdsDevice(cam));
    }
}

TEST_F(DeviceLifecycle, IndexedOpenCountsMatchingBoardsOnly) {
    add(BoardConfig::foreign_cypress());
    add(BoardConfig::usb2().withSerial("aa01"));
    add(BoardConfig::foreign_vendor());
    add(BoardConfig::usb3(Speed::Super).withSerial("bb02"));
    // The index follows libusb's device list, which need not be the order in which the boards were
    // added, so the expected serials are collected from that list.
    std::vector<Uint8> serialsInOrder;
    for (const auto& entry : boardsInListOrder()) {
        const BoardConfig& boardCfg = entry.first->config();
        // The vendor id matches the USB 2 board and the product id matches the USB 3 board. The
        // size check below confirms that neither foreign device slipped in.
        if (boardCfg.vid == 0x52CB || boardCfg.pid == 0x03F1) serialsInOrder.push_back(boardCfg.serial[0]);
    }
    ASSERT_EQ(serialsInOrder.size(), 2u);
    struct Case {
        Uint32 index;
        Uint32 result;
    };
    // Four devices are attached but only two are camera boards, so index 2 must fail; if the
    // foreign devices were counted, it would find one.
    const Case cases[] = {
        {0, 0}, {1, 0}, {2, USB_CAMERA_USB_CREATE_ERROR}, {255, USB_CAMERA_USB_CREATE_ERROR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index);
        VxUsbCameraLib cam;
        LentixCfg cfg = smallCfg();
        EXPECT_EQ(cam.open(&cfg, c.index), c.result);
        if (c.result != 0) {
            EXPECT_FALSE(P::openFlag(cam));
            EXPECT_EQ(cfg.u16Vid, 0);  // nothing written back
            continue;
        }
        // The serial is read from the opened board itself at user data address 1008, so it shows
        // which of the two boards the index really chose.
        Uint8 serial[16] = {};
        ASSERT_EQ(cam.readUserData(1008, 16, serial), 0u);
        EXPECT_EQ(serial[0], serialsInOrder[c.index]);
    }
}

TEST_F(DeviceLifecycle, AutomaticOpenSkipsBoardsItCannotOpen) {
    add(BoardConfig::usb2().withSerial("01"));
    add(BoardConfig::usb3(Speed::Super).withSerial("02"));
    const auto order = boardsInListOrder();
    ASSERT_EQ(order.size(), 2u);
    // Denying access to the board that is listed first forces the search to go on to the second
    // one, whichever of the two models that is.
    order[0].first->setAccessDenied(true);

    VxUsbCameraLib cam;
    LentixCfg cfg = smallCfg();
    ASSERT_EQ(cam.open(&cfg), 0u);
    // The two boards have different vendor ids, so the id written back already tells them apart;
    // the serial confirms it over the open connection.
    EXPECT_EQ(cfg.u16Vid, order[1].first->config().vid);
    Uint8 serial[16] = {};
    ASSERT_EQ(cam.readUserData(1008, 16, serial), 0u);
    EXPECT_EQ(serial[0], order[1].first->config().serial[0]);

    // Every board that opens fails this configuration: the last failure is the
    // result, and the camera holds no board.
    order[0].first->setAccessDenied(false);
    // A width of 0 is refused only after a board has been opened, so both boards are tried and
    // both fail. In contrast to the indexed open, which stays open after such a refusal, the
    // search must let go of the board.
    VxUsbCameraLib none;
    LentixCfg bad = smallCfg();
    bad.u32Width = 0;
    EXPECT_EQ(none.open(&bad), Uint32{USB_CAMERA_SIZE_EXCEED_ERROR});
    EXPECT_FALSE(P::openFlag(none));
    EXPECT_FALSE(P::holdsDevice(none));
}

TEST_F(DeviceLifecycle, AutomaticOpenAfterAFailedBoardMatchesByItsVendorId) {
    // The camera board's firmware fails the 32-bit register check; the Cypress
    // devices around it are no camera boards, but share its vendor id.
    add(BoardConfig::foreign_cypress());
    BoardConfig old = BoardConfig::usb3(Speed::Super);
    old.firmware = 0x0313;
    add(old);
    add(BoardConfig::foreign_cypress());
    // The test cannot choose the order in which libusb lists the devices, so it works out which of
    // two outcomes to expect: whether a Cypress device still follows the camera board or not.
    bool cypressAfterBoard = false;
    bool boardSeen = false;
    for (const auto& entry : boardsInListOrder()) {
        // boardSeen is updated first, so only a 0x00F3 device behind the board counts. For the
        // order 0x00F3, 0x03F1, 0x00F3 the second flag goes false, false, true.
        boardSeen |= entry.first->config().pid == 0x03F1;
        cypressAfterBoard |= boardSeen && entry.first->config().pid == 0x00F3;
    }
    ASSERT_TRUE(boardSeen);

    VxUsbCameraLib cam;
    // This register mode is what brings the firmware check into play; 0x0313 is just below the
    // accepted 0x0314.
    LentixCfg cfg = smallCfg(I2C_MODE_16_32);
    // Nothing is left to try behind the board, so its firmware error is the result of the whole
    // search.
    if (!cypressAfterBoard) {
        EXPECT_EQ(cam.open(&cfg), Uint32{USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR});
        EXPECT_FALSE(P::holdsDevice(cam));
        return;
    }
    // After the failure the search goes on with the failed board's vendor id, 0x04B4. It therefore
    // accepts the Cypress device that the product table alone would not find, and reports it with
    // type code 1.
    ASSERT_EQ(cam.open(&cfg), 0u);
    EXPECT_EQ(cfg.u16Vid, 0x04B4);
    EXPECT_EQ(cfg.usbType, 1);
    EXPECT_EQ(P::deviceInfo(cam).usb_info.product_id, 0x00F3u);
}

TEST_F(DeviceLifecycle, BoardThatAnswersNoSetUpRequestStillOpens) {
    auto& board = add(BoardConfig::usb2());
    // These are the timer read and write (0xB0, 0xB1), the firmware version (0x80) and the CPLD
    // register read and write (0xD6, 0xD7). Open must treat a failure of each as missing
    // information and not as an error.
    for (uint8_t request : {0xB0, 0xB1, 0x80, 0xD6, 0xD7}) board.stallRequest(request);
    VxUsbCameraLib cam;
    LentixCfg cfg = smallCfg();
    EXPECT_EQ(cam.open(&cfg, 0), 0u);
    EXPECT_EQ(cfg.usbType, 2);
    EXPECT_FALSE(P::deviceInfo(cam).hasCpld);
    EXPECT_EQ(P::deviceInfo(cam).usb_info.usb_fw_version, 0u);
    // A failed timer read does not end the synchronisation early: the three rounds are still
    // attempted.
    EXPECT_EQ(board.vendorControls(0xB0).size(), 3u);
    for (int i = 0; i < LENTIX_FRAME_SLOTS; ++i) EXPECT_NE(P::slotData(cam, i), nullptr);
}

TEST_F(DeviceLifecycle, NoBoardAttached) {
    VxUsbCameraLib cam;
    LentixCfg cfg = smallCfg();
    EXPECT_EQ(cam.open(&cfg), Uint32{USB_CAMERA_USB_CREATE_ERROR});
    VxUsbCameraLib indexed;
    EXPECT_EQ(indexed.open(&cfg, 0), Uint32{USB_CAMERA_USB_CREATE_ERROR});
    // Both opens were given this same configuration, so the zero shows that neither of them wrote
    // to it.
    EXPECT_EQ(cfg.u16Vid, 0);
    EXPECT_EQ(cam.close(), 0u);
    EXPECT_EQ(indexed.close(), 0u);
}

TEST_F(DeviceLifecycle, SixteenThirtyTwoModeNeedsFirmwareThreeTwenty) {
    struct Case {
        uint16_t firmware;
        bool stallFirmwareRequest;
        Uint32 result;
        Uint32 recordedVersion;
    };
    // The high byte is the major and the low byte the minor number: 0x0314 is 3.20 and 0x0313 is
    // 3.19. 0x0400 is larger as a plain number and is still refused, so the whole 16-bit value is
    // not simply compared with 0x0314.
    const Case cases[] = {
        {0x0313, false, USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR, 0x0313},
        {0x0314, false, 0, 0x0314},
        {0x0400, false, USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR, 0x0400},
        // No answer to the version request: version 0.
        {0x0314, true, USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "firmware 0x" << std::hex << c.firmware
                                        << (c.stallFirmwareRequest ? " stalled" : ""));
        renew();
        BoardConfig boardCfg = BoardConfig::usb2();
        boardCfg.firmware = c.firmware;
        auto& board = add(boardCfg);
        if (c.stallFirmwareRequest) board.stallRequest(0x80);
        VxUsbCameraLib cam;
        LentixCfg cfg = smallCfg(I2C_MODE_16_32);
        EXPECT_EQ(cam.open(&cfg, 0), c.result);
        EXPECT_EQ(P::deviceInfo(cam).usb_info.usb_fw_version, c.recordedVersion);
        const auto fw = board.vendorControls(0x80);
        // One request per open: a stalled answer is not retried, and the recorded version stays 0.
        ASSERT_EQ(fw.size(), 1u);
        // 0xC0 marks a vendor request to the device with data coming back; the two bytes asked for
        // are the version.
        EXPECT_EQ(fw[0].bmRequestType, 0xC0);
        EXPECT_EQ(fw[0].wValue, 0);
        EXPECT_EQ(fw[0].wIndex, 0);
        EXPECT_EQ(fw[0].wLength, 2);
        // The configuration is taken over all the same; the buffers are not built.
        LentixCfg report = smallCfg();
        cam.getSensorCfg(&report);
        EXPECT_EQ(report.emI2cMode, I2C_MODE_16_32);
        EXPECT_EQ(P::slotData(cam, 0) != nullptr, c.result == 0);
    }
}

TEST_F(DeviceLifecycle, CpldDetectionAndDeviceInformation) {
    struct Case {
        const char* name;
        bool hasCpld;
        uint8_t version, year, month, day;
        bool dateRead;
    };
    // The build date is read from CPLD version 35 on. The row with version 34 gives the board a
    // date as well, and the row without a CPLD gives it a version and a date, so the zeros
    // expected there show that the camera did not take them over.
    const Case cases[] = {
        {"dated CPLD", true, 40, 21, 6, 6, true},
        {"CPLD version 35", true, 35, 22, 1, 2, true},
        {"CPLD version 34", true, 34, 21, 6, 6, false},
        {"no CPLD", false, 40, 21, 6, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renew();
        BoardConfig boardCfg = BoardConfig::usb2();
        boardCfg.hasCpld = c.hasCpld;
        boardCfg.cpldVersion = c.version;
        boardCfg.cpldYear = c.year;
        boardCfg.cpldMonth = c.month;
        boardCfg.cpldDay = c.day;
        auto& board = add(boardCfg);
        // Detection writes to register 4, so the register gets a recognisable value first; the
        // checks below can then see that it was put back.
        if (c.hasCpld) board.setCpldReg(4, 0x33);

        VxUsbCameraLib cam;
        LentixCfg cfg = smallCfg();
        ASSERT_EQ(cam.open(&cfg, 0), 0u);
        const device_info_t& info = P::deviceInfo(cam);
        EXPECT_EQ(info.hasCpld, c.hasCpld);
        EXPECT_EQ(info.cpld_info.version, c.hasCpld ? c.version : 0u);
        EXPECT_EQ(info.cpld_info.year, c.dateRead ? c.year : 0u);
        EXPECT_EQ(info.cpld_info.mouth, c.dateRead ? c.month : 0u);
        EXPECT_EQ(info.cpld_info.day, c.dateRead ? c.day : 0u);
        EXPECT_EQ(info.usb_info.usb_fw_version, 0x0314u);
        EXPECT_EQ(info.usb_info.vendor_id, 0x52CBu);
        EXPECT_EQ(info.usb_info.product_id, 0x02F1u);
        if (!c.hasCpld) continue;

        // Register 4 got one probe value different from its own, then its own back.
        EXPECT_EQ(board.cpldReg(4), 0x33);
        const auto writes = board.cpldWrites(4);
        ASSERT_EQ(writes.size(), 2u);
        // A probe equal to the old content could not show whether a write took effect.
        EXPECT_NE(writes[0], 0x33);
        EXPECT_LT(writes[0], 255);
        EXPECT_EQ(writes[1], 0x33);
        // The register number is in the high byte of wIndex, so 0x0500 asks for register 5. An
        // older CPLD must not even be asked for its date, which the zeros in the device
        // information alone would not prove.
        bool askedForDate = false;
        for (const auto& r : board.vendorControls(0xD6))
            askedForDate |= r.wValue == 0x4600 && r.wIndex == 0x0500;
        EXPECT_EQ(askedForDate, c.dateRead);
    }
}

TEST_F(DeviceLifecycle, OpenSynchronisesTheBoardTimerThreeTimes) {
    auto& board = add(BoardConfig::usb2());
    // The clock readings before and after open enclose the moment of each timer write, so the host
    // times sent to the board must lie between them.
    const Int64 before = VxUsbCameraLib::func_Filetime();
    auto cam = openCamera();
    const Int64 after = VxUsbCameraLib::func_Filetime();

    const auto reads = board.vendorControls(0xB0);
    const auto writes = board.vendorControls(0xB1);
    ASSERT_EQ(reads.size(), 3u);
    ASSERT_EQ(writes.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reads[i].bmRequestType, 0xC0);
        EXPECT_EQ(reads[i].wLength, 24);
        EXPECT_EQ(writes[i].bmRequestType, 0x40);
        EXPECT_EQ(writes[i].wLength, 16);
        // The four fields are joined with OR, so the result is 0 only if every one of them is 0.
        EXPECT_EQ(reads[i].wValue | reads[i].wIndex | writes[i].wValue | writes[i].wIndex, 0);
        // The write returns the counter that the read delivered, so the read has to be complete
        // before the write is submitted.
        EXPECT_LE(reads[i].completed, writes[i].submitted);
        ASSERT_EQ(reads[i].dataIn.size(), 24u);
        ASSERT_EQ(writes[i].dataOut.size(), 16u);
        // The board's counter goes back unchanged, with the host's time since 1601.
        EXPECT_TRUE(std::equal(reads[i].dataIn.begin(), reads[i].dataIn.begin() + 8,
                               writes[i].dataOut.begin()));
        Int64 hostTime = 0;
        // The host time fills the last 8 of the 16 bytes, lowest byte first, so the loop starts at
        // the highest. Bytes 01 02 followed by zeros give 0x0201.
        for (int b = 7; b >= 0; --b) hostTime = (hostTime << 8) | writes[i].dataOut[8 + b];
        EXPECT_GE(hostTime, before);
        EXPECT_LE(hostTime, after);
        if (i > 0) {
            // The rounds are at least 100 ms apart. Only the upper limit goes through scaled();
            // the lower one is a fixed property of the sequence.
            const auto gap = writes[i].submitted - writes[i - 1].submitted;
            EXPECT_GE(gap, std::chrono::milliseconds(100));
            EXPECT_LT(gap, test_support::scaled(std::chrono::milliseconds(1000)));
        }
    }
}

TEST_F(DeviceLifecycle, FrameBufferSizes) {
    struct Case {
        Uint32 width, height;
        Uint8 pixelBytes;
        format_mode format;
        Uint32 bufferSize;
    };
    // The size is width x height x bytes per pixel, rounded up to a multiple of 1024. 100 x 100 x
    // 1 is 10000 and becomes 10240, while 640 x 480 is exactly 300 x 1024 and stays. YUV takes two
    // bytes per pixel even when the configuration says 1, and the formats ending in _D double the
    // size: 33 x 31 x 2 x 2 is 4092 and becomes 4096.
    const Case cases[] = {
        {640, 480, 1, FORMAT_MODE_RAW, 307200},
        {100, 100, 1, FORMAT_MODE_RAW, 10240},
        {100, 100, 2, FORMAT_MODE_MON, 20480},
        {640, 480, 1, FORMAT_MODE_YUV, 640 * 480 * 2},
        {640, 480, 2, FORMAT_MODE_RGB, 640 * 480 * 2},
        {640, 480, 2, FORMAT_MODE_RAW_D, 640 * 480 * 4},
        {33, 31, 1, FORMAT_MODE_MON_D, 2048},  // 2046 bytes rounded up
        {33, 31, 2, FORMAT_MODE_MON_D, 4096},
        {640, 480, 1, FORMAT_MODE_JPG, 307200},
        {1, 1, 2, FORMAT_MODE_STATS, 1024},
    };
    add(BoardConfig::usb2());
    auto cam = openCamera();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << int(c.pixelBytes)
                                        << " format " << c.format);
        LentixCfg cfg = smallCfg();
        cfg.u32Width = c.width;
        cfg.u32Height = c.height;
        cfg.u8PixelBytes = c.pixelBytes;
        cfg.emImageFmtMode = c.format;
        ASSERT_EQ(cam->setCamCfg(&cfg), 0u);
        EXPECT_EQ(P::bufferSize(*cam), c.bufferSize);
        // The frame size has neither the doubling nor the rounding: for 640 x 480 x 2 in RAW_D it
        // is 614400, while the buffer has 1228800 bytes.
        EXPECT_EQ(P::frameSize(*cam), c.width * c.height * c.pixelBytes);
        for (int i = 0; i < LENTIX_FRAME_SLOTS; ++i) {
            ASSERT_NE(P::slotData(*cam, i), nullptr);
            // Each slot holds its whole size (ASan checks the ends).
            P::slotData(*cam, i)[0] = 1;
            P::slotData(*cam, i)[c.bufferSize - 1] = 1;
        }
    }
}

TEST_F(DeviceLifecycle, FrameBuffersBeyondThirtyTwoBitsAreRefused) {
    add(BoardConfig::usb2());
    auto cam = openCamera();
    LentixCfg cfg = smallCfg();
    // Each value is within its own limit, so the configuration check passes and the buffer size is
    // what fails. 65535 x 65535 x 2 x 2 is 17179344900, well above the 32-bit limit of 4294967295.
    cfg.u32Width = 65535;
    cfg.u32Height = 65535;
    cfg.u8PixelBytes = 2;
    cfg.emImageFmtMode = FORMAT_MODE_RAW_D;  // 16 GiB per frame
    EXPECT_EQ(cam->setCamCfg(&cfg), Uint32{USB_CAMERA_BUFFER_ERROR});
    // openCamera had built buffers for the small configuration; they are given up as well, so no
    // slot keeps a size that no longer fits the settings.
    for (int i = 0; i < LENTIX_FRAME_SLOTS; ++i) EXPECT_EQ(P::slotData(*cam, i), nullptr);
    // A later configuration that fits builds them again.
    LentixCfg small = smallCfg();
    EXPECT_EQ(cam->setCamCfg(&small), 0u);
    EXPECT_NE(P::slotData(*cam, 0), nullptr);
}

TEST_F(DeviceLifecycle, SetCamCfgTakesOverAConfigurationOrKeepsTheOldOne) {
    auto& board = add(BoardConfig::usb2());
    auto cam = openCamera();
    // The address is remembered to show that a refused configuration leaves the existing buffers
    // in place instead of building them anew.
    Uint8* const oldBuffer = P::slotData(*cam, 0);
    // Open has already run the CPLD detection; clearing its writes leaves only those of the two
    // setCamCfg calls to count.
    board.clearCpldWrites();

    LentixCfg bad = smallCfg();
    bad.u32TransLvl = 129;
    EXPECT_EQ(cam->setCamCfg(&bad), Uint32{USB_CAMERA_SIZE_EXCEED_ERROR});
    EXPECT_FALSE(P::dropData(*cam));
    EXPECT_EQ(P::slotData(*cam, 0), oldBuffer);
    LentixCfg report;
    std::memset(&report, 0, sizeof report);
    cam->getSensorCfg(&report);
    EXPECT_EQ(report.u32Width, 64u);
    EXPECT_EQ(report.u32TransLvl, 0u);

    LentixCfg next = smallCfg(I2C_MODE_16_16);
    next.u32CameraType = 9;
    next.u16Vid = 0x1234;
    next.u32Width = 320;
    next.u32Height = 200;
    next.u8PixelBytes = 2;
    next.u8PixelBits = 10;
    next.u32I2cAddr = 0x1C;
    next.emImageFmtMode = FORMAT_MODE_MON;
    next.u32TransLvl = 32;
    const LentixCfg given = next;
    EXPECT_EQ(cam->setCamCfg(&next), 0u);
    EXPECT_EQ(std::memcmp(&next, &given, sizeof next), 0);  // nothing written back
    EXPECT_FALSE(P::dropData(*cam));
    // 320 x 200 x 2 is 128000, exactly 125 x 1024, so no rounding shows here.
    EXPECT_EQ(P::bufferSize(*cam), 320u * 200 * 2);
    // Both calls wrote the capture-control value 0x40 to register 3 before
    // anything else; only the accepted one ran the CPLD detection on register 4.
    EXPECT_EQ(board.cpldWrites(3), coretest::bytes({0x40, 0x40}));
    // One detection is two writes, the probe and the restored value; a detection in the refused
    // call as well would make four.
    EXPECT_EQ(board.cpldWrites(4).size(), 2u);

    // These two marks are put in fields that getSensorCfg does not fill, so they must survive the
    // call.
    report.u32CameraType = 77;
    report.u32Size = 88;
    EXPECT_EQ(cam->getSensorCfg(&report), 0u);
    EXPECT_EQ(report.u32CameraType, 77u);  // left as the caller had them
    EXPECT_EQ(report.u32Size, 88u);
    // The vendor id reported is the one from the new configuration, not the board's 0x52CB. The
    // USB type below still comes from open, since next left it at 0.
    EXPECT_EQ(report.u16Vid, 0x1234);
    EXPECT_EQ(report.u32Width, 320u);
    EXPECT_EQ(report.u32Height, 200u);
    EXPECT_EQ(report.u8PixelBytes, 2);
    EXPECT_EQ(report.u8PixelBits, 10);
    EXPECT_EQ(report.u32I2cAddr, 0x1Cu);
    EXPECT_EQ(report.usbType, 2);
    EXPECT_EQ(report.emI2cMode, I2C_MODE_16_16);
    EXPECT_EQ(report.emImageFmtMode, FORMAT_MODE_MON);
    EXPECT_EQ(report.u32TransLvl, 32u);
}

TEST_F(DeviceLifecycle, CloseReleasesTheBoard) {
    auto& board = add(BoardConfig::usb2());
    // Closing must work without a board in hand: once on an untouched camera and once after index
    // 5 failed on a testbed with one board.
    for (bool triedToOpen : {false, true}) {
        SCOPED_TRACE(triedToOpen ? "open found no board" : "never opened");
        VxUsbCameraLib cam;
        LentixCfg cfg = smallCfg();
        if (triedToOpen) {
            EXPECT_EQ(cam.open(&cfg, 5), Uint32{USB_CAMERA_USB_CREATE_ERROR});
        }
        // The log is emptied just before close, so an empty log afterwards proves that close sent
        // nothing to a board it does not hold.
        board.clearControls();
        EXPECT_EQ(cam.close(), 0u);
        EXPECT_TRUE(board.controls().empty());
        EXPECT_FALSE(P::contextHeld(cam));
    }
    auto cam = openCamera();
    board.clearCpldWrites();
    board.clearControls();
    EXPECT_EQ(cam->close(), 0u);
    EXPECT_EQ(board.cpldWrites(1), coretest::bytes({0x0F}));
    // The write of 0x0F to register 1 is the only vendor request of a close when no capture is
    // running.
    EXPECT_EQ(board.vendorControls().size(), 1u);
    EXPECT_FALSE(P::openFlag(*cam));
    EXPECT_FALSE(P::holdsDevice(*cam));
    EXPECT_FALSE(P::contextHeld(*cam));
    EXPECT_EQ(P::slotData(*cam, 0), nullptr);
    EXPECT_FALSE(board.claimed());
    Uint8 buf[2];
    EXPECT_EQ(cam->readUserData(0, 2, buf), Uint32{USB_CAMERA_USB_CREATE_ERROR});

    // A closed camera opens again.
    LentixCfg cfg = smallCfg();
    EXPECT_EQ(cam->open(&cfg, 0), 0u);
    EXPECT_EQ(cam->readUserData(0, 2, buf), 0u);
}

TEST_F(DeviceLifecycle, CloseAfterUnplugReturnsZero) {
    auto& board = add(BoardConfig::usb2());
    auto cam = openCamera();
    board.unplug();
    Uint32 value = 0;
    // The failing register read shows that the camera can no longer reach the board, so the close
    // below really meets a missing device.
    EXPECT_EQ(cam->readReg_8_8(0x30, 0, &value), Uint32{USB_CAMERA_VR_COMMAND_ERROR});
    EXPECT_EQ(cam->close(), 0u);
    EXPECT_FALSE(P::holdsDevice(*cam));
}

TEST_F(DeviceLifecycle, ReopeningAnOpenCameraReleasesTheFirstBoard) {
    add(BoardConfig::usb2().withSerial("01"));
    add(BoardConfig::usb2().withSerial("02"));
    const auto order = boardsInListOrder();
    ASSERT_EQ(order.size(), 2u);
    auto cam = openCamera(0);
    LentixCfg cfg = smallCfg();
    // There is no close in between: open itself has to drop the board at index 0. Both boards are
    // the same model, so only the serial can tell which one answers afterwards.
    ASSERT_EQ(cam->open(&cfg, 1), 0u);
    Uint8 serial[16] = {};
    ASSERT_EQ(cam->readUserData(1008, 16, serial), 0u);
    EXPECT_EQ(serial[0], order[1].first->config().serial[0]);
    EXPECT_TRUE(P::contextHeld(*cam));
}

TEST_F(DeviceLifecycle, CloseEndsARunningCaptureFirst) {
    // Both models are run because ending a capture on the USB 3 board takes one more request,
    // 0xA2.
    for (BoardConfig boardCfg : {BoardConfig::usb2(), BoardConfig::usb3(Speed::Super)}) {
        SCOPED_TRACE(testing::Message() << "product 0x" << std::hex << boardCfg.pid);
        renew();
        auto& board = add(boardCfg);
        auto cam = openCamera();
        ASSERT_EQ(cam->beginCapture(), 0u);
        ASSERT_TRUE(board.claimed());
        // Cleared after beginCapture, so the log holds only what close causes.
        board.clearControls();
        EXPECT_EQ(cam->close(), 0u);
        EXPECT_FALSE(board.claimed());
        EXPECT_FALSE(board.streaming());

        // The capture's end (its control-register writes) comes before the
        // close's own write to register 1.
        std::vector<uint16_t> cpldRegistersWritten;
        // 0xD7 with wValue 0x4600 is a CPLD register write, and the high byte of wIndex is the
        // register: 0x0300 >> 8 gives 3. Keeping just the register numbers makes the order easy to
        // compare.
        for (const auto& r : board.vendorControls(0xD7))
            if (r.wValue == 0x4600) cpldRegistersWritten.push_back(r.wIndex >> 8);
        EXPECT_EQ(cpldRegistersWritten, (std::vector<uint16_t>{3, 3, 1}));
        EXPECT_EQ(board.vendorControls(0xA2).size(), boardCfg.pid == 0x03F1 ? 1u : 0u);
    }
}

TEST_F(DeviceLifecycle, DestroyingAnOpenCameraReleasesTheBoard) {
    auto& board = add(BoardConfig::usb2());
    // The pointer has the interface's type, so the release depends on its destructor being
    // virtual; otherwise the camera's own clean-up would not run.
    std::unique_ptr<UsbCameraLib> cam = openCamera();
    // With a capture running, the destructor has to end the stream as well as let go of the board.
    ASSERT_EQ(cam->beginCapture(), 0u);
    board.clearCpldWrites();
    cam.reset();  // through the interface, without close
    EXPECT_FALSE(board.claimed());
    // The same last write as an explicit close, so destruction leaves the board in the state that
    // close does.
    EXPECT_EQ(board.cpldWrites(1), coretest::bytes({0x0F}));
}
