// The board listing and the vendor listing against sets of virtual devices.
#include <array>

#include "core_support.hpp"

using coretest::BoardTest;
using coretest::smallCfg;
using P = VxUsbCameraLibProbe;
using vboard::BoardConfig;
using vboard::Speed;

namespace {

// Fill byte put into the entries before a scan. A byte that still holds it afterwards counts as
// not written by the listing.
constexpr Uint8 kUntouched = 0xEE;

std::array<LentixIndexinfo, 8> untouchedEntries() {
    std::array<LentixIndexinfo, 8> entries;
    std::memset(entries.data(), kUntouched, sizeof(LentixIndexinfo) * entries.size());
    return entries;
}

// Compares the whole object byte by byte, padding included, so a write to any part of an entry
// past the end of the list shows up.
bool entryUntouched(const LentixIndexinfo& e) {
    const Uint8* p = reinterpret_cast<const Uint8*>(&e);
    return std::all_of(p, p + sizeof e, [](Uint8 b) { return b == kUntouched; });
}

// The listing is expected to count a device only when vendor and product id both match: 0x04B4
// with 0x03F1 is a board, 0x04B4 with another product id is foreign. The rule is spelled out here
// so that the expected list does not depend on the library's own table.
bool isCameraBoard(const BoardConfig& s) {
    return (s.vid == 0x52CB && (s.pid == 0x52CB || s.pid == 0x02F1)) ||
           (s.vid == 0x04B4 && (s.pid == 0x03F1 || s.pid == 0x03F2));
}

}  // namespace

// Holds the check shared by the listing cases. A test adds its devices first, then calls
// expectBoardListing, which works out the expected result from the testbed and compares a scan
// with it.
class Enumeration : public BoardTest {
protected:
    /* Every listing case: what is attached, and which boards deny access. */
    void expectBoardListing() {
        std::vector<vboard::Board*> boards;
        // Filtering keeps the list order, so boards[i] is the board expected in entries[i]. The
        // foreign devices in between take up no index.
        for (const auto& entry : boardsInListOrder())
            if (isCameraBoard(entry.first->config())) boards.push_back(entry.first);
        // Drops the requests made so far, so that the records checked below can only come from the
        // scan.
        for (vboard::Board* b : testbed().boards()) b->clearControls();

        VxUsbCameraLib cam;
        auto entries = untouchedEntries();
        // Stops the test on a wrong count, because the loop below pairs entries with boards by
        // that count. The array has room for eight boards.
        ASSERT_EQ(cam.scan(entries.data()), boards.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "entry " << i);
            if (i >= boards.size()) {
                EXPECT_TRUE(entryUntouched(entries[i]));
                continue;
            }
            EXPECT_EQ(entries[i].u8UsbIndex, i);
            const auto serial = boards[i]->config().serial;
            if (boards[i]->config().accessDenied) {
                // Listed with its index; its serial bytes keep what they held.
                EXPECT_TRUE(std::all_of(entries[i].u8SerialNum, entries[i].u8SerialNum + 16,
                                        [](Uint8 b) { return b == kUntouched; }));
                // A board that denies access receives no request but still counts and keeps its
                // index. With one denied board among three the scan returns 3, and the indices run
                // 0, 1, 2 without a gap.
                EXPECT_TRUE(boards[i]->controls().empty());
                continue;
            }
            EXPECT_TRUE(std::equal(serial.begin(), serial.end(), entries[i].u8SerialNum));
            // One request each: 16 bytes of user data from 1008.
            const auto records = boards[i]->vendorControls();
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].bRequest, 0xF7);
            EXPECT_EQ(records[0].bmRequestType, 0xC0);
            // The address is added to a base, 0x1C00 + 0x03F0 = 0x1FF0, and the length goes in the
            // high byte of wIndex, 16 * 256 = 0x1000, as well as in wLength.
            EXPECT_EQ(records[0].wValue, 0x1C00 + 1008);
            EXPECT_EQ(records[0].wIndex, 16 * 256);
            EXPECT_EQ(records[0].wLength, 16);
        }
        // The listing leaves the camera as it found it: not open.
        EXPECT_FALSE(P::openFlag(cam));
        EXPECT_FALSE(P::holdsDevice(cam));
        // A register read on this camera has to fail with the create error, which shows from
        // outside that the scan kept no device.
        Uint32 value = 0;
        EXPECT_EQ(cam.readReg_8_8(0x46, 0, &value), Uint32{USB_CAMERA_USB_CREATE_ERROR});
    }
};

TEST_F(Enumeration, BoardListing) {
    struct Case {
        const char* name;
        std::vector<BoardConfig> boardCfgs;
    };
    BoardConfig denied = BoardConfig::usb3(Speed::High).withSerial("dd");
    denied.accessDenied = true;
    const Case cases[] = {
        {"nothing attached", {}},
        {"two boards",
         {BoardConfig::usb2().withSerial("4c58323032363030a1a2a3a4a5a6a7a8"),
          BoardConfig::usb3(Speed::Super).withSerial("4c58333032363031b1b2b3b4b5b6b7b8")}},
        {"every supported kind among foreign devices",
         {BoardConfig::foreign_vendor(), BoardConfig::usb2_52cb().withSerial("01"),
          BoardConfig::foreign_cypress(), BoardConfig::usb3_03f2(Speed::High).withSerial("02"),
          BoardConfig::usb2().withSerial("03"), BoardConfig::usb3(Speed::Super).withSerial("04")}},
        {"a board that may not be opened",
         {BoardConfig::usb2().withSerial("aa"), denied, BoardConfig::usb2().withSerial("bb")}},
        {"only foreign devices", {BoardConfig::foreign_cypress(), BoardConfig::foreign_vendor()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts over with renew() before adding its own boards, and the scan in
        // expectBoardListing uses a new camera object.
        renew();
        for (const BoardConfig& s : c.boardCfgs) add(s);
        expectBoardListing();
    }
}

TEST_F(Enumeration, NullArrayOnlyCounts) {
    add(BoardConfig::usb2());
    add(BoardConfig::foreign_cypress());
    add(BoardConfig::usb3(Speed::Super));
    for (vboard::Board* b : testbed().boards()) b->clearControls();
    VxUsbCameraLib cam;
    // The cast gives the null pointer the type of the board listing, since scan also has a form
    // that takes Uint32 positions. The foreign device is left out, hence 2. With no array to fill,
    // no serial number is requested from the boards.
    EXPECT_EQ(cam.scan(static_cast<LentixIndexinfo*>(nullptr)), 2u);
    for (vboard::Board* b : testbed().boards()) EXPECT_TRUE(b->controls().empty());
}

// This form of scan filters by vendor id alone and reports where a device stands in the full
// device list. Supported and foreign devices of one vendor are therefore both included, and the
// positions may have gaps, unlike u8UsbIndex in the board listing.
TEST_F(Enumeration, VendorListingReportsListPositions) {
    add(BoardConfig::usb2());
    add(BoardConfig::foreign_cypress());
    add(BoardConfig::foreign_vendor());
    add(BoardConfig::usb3(Speed::Super));
    add(BoardConfig::usb3_03f2(Speed::High));
    const auto order = boardsInListOrder();
    ASSERT_EQ(order.size(), 5u);
    for (Uint16 vid : {Uint16{0x04B4}, Uint16{0x52CB}, Uint16{0x046D}, Uint16{0x1234}}) {
        SCOPED_TRACE(testing::Message() << "vendor 0x" << std::hex << vid);
        std::vector<Uint32> expected;
        for (const auto& entry : order)
            if (entry.first->config().vid == vid) expected.push_back(entry.second);
        // Eight slots for five devices, so the slot after the last match exists even if all five
        // match. It must keep its fill value; for a vendor without devices that is slot 0.
        std::vector<Uint32> positions(8, 0xEEEEEEEE);
        VxUsbCameraLib cam;
        ASSERT_EQ(cam.scan(positions.data(), vid), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(positions[i], expected[i]);
        EXPECT_EQ(positions[expected.size()], 0xEEEEEEEEu);
    }
    for (vboard::Board* b : testbed().boards()) EXPECT_TRUE(b->controls().empty());
}

// Scanning must not disturb a board that the same object already holds open. The open flag alone
// would not prove that, so the test also reads from the board afterwards.
TEST_F(Enumeration, ListingOnAnOpenCameraLeavesItOpen) {
    add(BoardConfig::usb2().withSerial("77"));
    auto cam = openCamera();
    auto entries = untouchedEntries();
    EXPECT_EQ(cam->scan(entries.data()), 1u);
    EXPECT_EQ(entries[0].u8SerialNum[0], 0x77);
    EXPECT_TRUE(P::openFlag(*cam));
    Uint8 serial[16] = {};
    // Reads the same 16 bytes at 1008 that the listing takes the serial number from, so the first
    // byte is again 0x77.
    EXPECT_EQ(cam->readUserData(1008, 16, serial), 0u);
    EXPECT_EQ(serial[0], 0x77);
}
