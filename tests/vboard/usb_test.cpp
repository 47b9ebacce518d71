// The virtual board as raw libusb sees it: enumeration, descriptors, link
// speed, vendor requests, the control record and misbehaviour on demand.
#include <cstring>
#include <functional>
#include <thread>

#include "time_scale.hpp"
#include "usb_support.hpp"
#include "vboard/fixture.hpp"

using namespace vboard;
using namespace vboard_test;
using namespace std::chrono_literals;

namespace {

// Two digits per byte, the high half first: 'L' is 0x4C and gives "4C". The digits are upper case
// because the serial string descriptor is compared with the result as a whole.
std::string hexOf(const std::array<uint8_t, 16>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

const std::array<uint8_t, 16> kSerialA = {'L', 'X', '2', '0', '2', '6', '0', '0',
                                          1,   2,   3,   4,   5,   6,   7,   8};
const std::array<uint8_t, 16> kSerialB = {'L', 'X', '3', '0', '2', '6', '0', '1',
                                          9,   9,   9,   9,   0,   0,   0,   1};

// One board kind and what libusb must report for it. The ids pick the device out of the list,
// speed is a LIBUSB_SPEED_ value, and bulkPacket is the packet size of the single bulk endpoint.
struct KindCase {
    const char* name;
    BoardConfig boardCfg;
    uint16_t vid, pid;
    int speed;
    uint16_t bcdUsb;
    // At SuperSpeed this descriptor field is a power of two, so 9 there means 2^9 = 512 bytes; the
    // high-speed rows give 64 as the size itself.
    uint8_t maxPacket0;
    uint16_t bulkPacket;
};

class KindTest : public BoardTest, public ::testing::WithParamInterface<KindCase> {};

}  // namespace

// Checks each kind in two steps: first from its entry in the device list, then through an open
// handle for the configuration, the endpoint and the serial string.
TEST_P(KindTest, EnumeratesWithItsDescriptorsAndSpeed) {
    const KindCase& c = GetParam();
    BoardConfig boardCfg = c.boardCfg;
    boardCfg.serial = kSerialA;
    Board& board = addBoard(boardCfg);
    Usb usb;

    bool found = false;
    for (const auto& d : usb.list()) {
        // The list also holds the root hub, so entries are matched by both ids.
        if (d.desc.idVendor != c.vid || d.desc.idProduct != c.pid) continue;
        found = true;
        EXPECT_EQ(d.speed, c.speed);
        EXPECT_EQ(d.bus, board.busnum());
        EXPECT_EQ(d.address, board.devnum());
        EXPECT_EQ(d.desc.bcdUSB, c.bcdUsb);
        EXPECT_EQ(d.desc.bMaxPacketSize0, c.maxPacket0);
        EXPECT_EQ(d.desc.bNumConfigurations, 1);
    }
    ASSERT_TRUE(found);

    Handle h(usb, board);
    ASSERT_EQ(h.openResult(), 0);
    int config = -1;
    EXPECT_EQ(libusb_get_configuration(h.get(), &config), 0);
    EXPECT_EQ(config, 1);

    libusb_config_descriptor* cfg = nullptr;
    ASSERT_EQ(libusb_get_active_config_descriptor(libusb_get_device(h.get()), &cfg), 0);
    ASSERT_EQ(cfg->bNumInterfaces, 1);
    const libusb_interface_descriptor& alt = cfg->interface[0].altsetting[0];
    EXPECT_EQ(alt.bInterfaceNumber, 0);
    ASSERT_EQ(alt.bNumEndpoints, 1);
    const libusb_endpoint_descriptor& ep = alt.endpoint[0];
    EXPECT_EQ(ep.bEndpointAddress, 0x82);
    EXPECT_EQ(ep.bmAttributes & 3, LIBUSB_TRANSFER_TYPE_BULK);
    EXPECT_EQ(ep.wMaxPacketSize, c.bulkPacket);
    libusb_ss_endpoint_companion_descriptor* comp = nullptr;
    const int compResult = libusb_get_ss_endpoint_companion_descriptor(usb.ctx(), &ep, &comp);
    // The companion descriptor must be there for the SuperSpeed rows and missing for the rest,
    // including the usb3 board run at high speed. comp stays null when it is missing, so only a
    // found one is freed.
    EXPECT_EQ(compResult == 0, c.speed == LIBUSB_SPEED_SUPER);
    if (comp) libusb_free_ss_endpoint_companion_descriptor(comp);
    libusb_free_config_descriptor(cfg);

    libusb_device_descriptor desc;
    libusb_get_device_descriptor(libusb_get_device(h.get()), &desc);
    unsigned char text[64] = {};
    ASSERT_GT(libusb_get_string_descriptor_ascii(h.get(), desc.iSerialNumber, text, sizeof text),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), hexOf(kSerialA));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, KindTest,
    ::testing::Values(KindCase{"usb2", BoardConfig::usb2(), 0x52CB, 0x02F1, LIBUSB_SPEED_HIGH, 0x0200,
                               64, 512},
                      KindCase{"usb2_52cb", BoardConfig::usb2_52cb(), 0x52CB, 0x52CB,
                               LIBUSB_SPEED_HIGH, 0x0200, 64, 512},
                      KindCase{"usb3_super", BoardConfig::usb3(Speed::Super), 0x04B4, 0x03F1,
                               LIBUSB_SPEED_SUPER, 0x0300, 9, 1024},
                      KindCase{"usb3_high", BoardConfig::usb3(Speed::High), 0x04B4, 0x03F1,
                               LIBUSB_SPEED_HIGH, 0x0210, 64, 512},
                      KindCase{"usb3_03f2_super", BoardConfig::usb3_03f2(Speed::Super), 0x04B4,
                               0x03F2, LIBUSB_SPEED_SUPER, 0x0300, 9, 1024},
                      KindCase{"foreign_cypress", BoardConfig::foreign_cypress(), 0x04B4, 0x00F3,
                               LIBUSB_SPEED_HIGH, 0x0200, 64, 512},
                      KindCase{"foreign_vendor", BoardConfig::foreign_vendor(), 0x046D, 0x0825,
                               LIBUSB_SPEED_HIGH, 0x0200, 64, 512}),
    [](const ::testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

class UsbTest : public BoardTest {};

TEST_F(UsbTest, TwoBoardsAtOnceAnswerEachWithItsOwnSerial) {
    BoardConfig a = BoardConfig::usb2();
    a.serial = kSerialA;
    BoardConfig b = BoardConfig::usb3(Speed::Super);
    b.serial = kSerialB;
    Board& boardA = addBoard(a);
    Board& boardB = addBoard(b);
    Usb usb;

    // Two boards and the root hub of each bus.
    EXPECT_EQ(usb.list().size(), 4u);
    Handle ha(usb, boardA), hb(usb, boardB);
    ASSERT_EQ(ha.openResult(), 0);
    ASSERT_EQ(hb.openResult(), 0);
    std::vector<uint8_t> serial;
    // 0xF7 reads user data: the address is added to 0x1C00 in wValue, and the length goes in the
    // high byte of wIndex, so 16 bytes give 16 * 256 = 0x1000. The serial sits at address 1008.
    ASSERT_EQ(ha.vendorIn(0xF7, 0x1C00 + 1008, 16 * 256, 16, serial), 16);
    EXPECT_EQ(serial, std::vector<uint8_t>(kSerialA.begin(), kSerialA.end()));
    ASSERT_EQ(hb.vendorIn(0xF7, 0x1C00 + 1008, 16 * 256, 16, serial), 16);
    EXPECT_EQ(serial, std::vector<uint8_t>(kSerialB.begin(), kSerialB.end()));
    EXPECT_EQ(boardA.vendorControls(0xF7).size(), 1u);
    EXPECT_EQ(boardB.vendorControls(0xF7).size(), 1u);
}

namespace {

struct ReadCase {
    const char* what;
    uint8_t request;
    uint16_t value, index, length;
    std::vector<uint8_t> reply;
};

}  // namespace

TEST_F(UsbTest, VendorReadsAnswerFromTheBoardState) {
    BoardConfig boardCfg = BoardConfig::usb2();
    boardCfg.serial = kSerialA;
    boardCfg.firmware = 0x0314;
    boardCfg.cpldVersion = 0x28;
    boardCfg.cpldYear = 21;
    boardCfg.cpldMonth = 6;
    boardCfg.cpldDay = 7;
    Board& board = addBoard(boardCfg);
    // This one value serves the sensor reads of every width: a reply carries its low bytes,
    // highest first, then a status byte of 0. A 16-bit read gives C3 D4 00, a 32-bit read A1 B2 C3
    // D4 00.
    board.setSensorReg(0x12, 0xA1B2C3D4);
    board.setCpldReg(4, 0x5C);
    board.setUserData(100, {7, 8, 9});

    // The sensor 8/x requests take the register in the high byte of wIndex (0x1200 is register
    // 0x12), the 16/x ones use all of wIndex (0x0012). 0xD6 also reaches the CPLD when wValue is
    // 0x4600, and the absent device gives 0xFF and status 7. The unknown request is answered with
    // zeros of the length asked for, not with a stall.
    const std::vector<ReadCase> cases = {
        {"firmware", 0x80, 0, 0, 2, {0x03, 0x14}},
        {"sensor 8/8", 0xD6, 0x3000, 0x1200, 2, {0xD4, 0}},
        {"sensor 8/16", 0xD4, 0x3000, 0x1200, 3, {0xC3, 0xD4, 0}},
        {"sensor 16/8", 0xDF, 0x3000, 0x0012, 2, {0xD4, 0}},
        {"sensor 16/16", 0xE2, 0x3000, 0x0012, 3, {0xC3, 0xD4, 0}},
        {"sensor 16/32", 0xE6, 0x3000, 0x0012, 5, {0xA1, 0xB2, 0xC3, 0xD4, 0}},
        {"sensor unwritten", 0xE2, 0x3000, 0x0345, 3, {0, 0, 0}},
        {"cpld version", 0xD6, 0x4600, 0x0000, 2, {0x28, 0}},
        {"cpld year", 0xD6, 0x4600, 0x0500, 2, {21, 0}},
        {"cpld month", 0xD6, 0x4600, 0x0600, 2, {6, 0}},
        {"cpld day", 0xD6, 0x4600, 0x0700, 2, {7, 0}},
        {"cpld scratch", 0xD6, 0x4600, 0x0400, 2, {0x5C, 0}},
        {"absent device", 0xD6, 0x5000, 0x0100, 2, {0xFF, 7}},
        {"user data", 0xF7, 0x1C00 + 100, 3 * 256, 3, {7, 8, 9}},
        {"serial", 0xF7, 0x1C00 + 1008, 16 * 256, 16,
         std::vector<uint8_t>(kSerialA.begin(), kSerialA.end())},
        {"unknown request", 0xC7, 1, 2, 4, {0, 0, 0, 0}},
    };
    Usb usb;
    Handle h(usb, board);
    ASSERT_EQ(h.openResult(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        board.clearControls();
        std::vector<uint8_t> got;
        EXPECT_EQ(h.vendorIn(c.request, c.value, c.index, c.length, got),
                  static_cast<int>(c.reply.size()));
        EXPECT_EQ(got, c.reply);
        const auto rec = board.vendorControls();
        ASSERT_EQ(rec.size(), 1u);
        EXPECT_EQ(rec[0].bmRequestType, 0xC0);
        EXPECT_EQ(rec[0].bRequest, c.request);
        EXPECT_EQ(rec[0].wValue, c.value);
        EXPECT_EQ(rec[0].wIndex, c.index);
        EXPECT_EQ(rec[0].wLength, c.length);
        EXPECT_EQ(rec[0].dataIn, c.reply);
        EXPECT_TRUE(rec[0].dataOut.empty());
        EXPECT_EQ(rec[0].status, 0);
        EXPECT_FALSE(rec[0].pending);
    }
}

// Sets a nonzero I2C status and reads one register through each sensor request; the status must
// show in the last byte and leave the value alone.
TEST_F(UsbTest, I2cStatusByteEndsEverySensorReply) {
    Board& board = addBoard();
    board.setSensorReg(0x20, 0x11223344);
    board.setI2cStatus(10);
    Usb usb;
    Handle h(usb, board);
    ASSERT_EQ(h.openResult(), 0);
    for (const auto& [request, length] : std::vector<std::pair<uint8_t, uint16_t>>{
             {0xD6, 2}, {0xD4, 3}, {0xDF, 2}, {0xE2, 3}, {0xE6, 5}}) {
        SCOPED_TRACE(request);
        std::vector<uint8_t> got;
        // The requests from 0xDF up address registers with 16 bits, so register 0x20 is the whole
        // index; 0xD6 and 0xD4 want it in the high byte.
        const uint16_t index = request >= 0xDF ? 0x0020 : 0x2000;
        ASSERT_EQ(h.vendorIn(request, 0x3000, index, length, got), length);
        EXPECT_EQ(got.back(), 10);
        // The byte before the status is the lowest of the value: the five-byte reply is 0x11 0x22
        // 0x33 0x44, then the status 10.
        EXPECT_EQ(got[length - 2], 0x44);
    }
    // The CPLD's replies are not affected.
    std::vector<uint8_t> cpld;
    ASSERT_EQ(h.vendorIn(0xD6, 0x4600, 0, 2, cpld), 2);
    EXPECT_EQ(cpld[1], 0);
}

namespace {

// One vendor write and a check of the board, which is run after the transfer has returned.
struct WriteCase {
    const char* what;
    uint8_t request;
    uint16_t value, index;
    std::vector<uint8_t> data;
    std::function<bool(const Board&)> effect;
};

}  // namespace

// The cases run in order on one board, so earlier writes stay in place: the last case looks at
// CPLD register 4, which the scratch case has set to 0x99, and requires that 0x42 did not get
// there.
TEST_F(UsbTest, VendorWritesChangeTheBoardState) {
    Board& board = addBoard();
    // Declared before the cases because the timer check keeps a reference to it and runs in the
    // loop below.
    const std::vector<uint8_t> timer = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::vector<WriteCase> cases = {
        {"sensor 8/8",
         0xD7,
         0x3000,
         0x1200,
         {0x5A},
         [](const Board& b) { return b.sensorReg(0x12) == 0x5A; }},
        {"sensor 8/16",
         0xD5,
         0x3000,
         0x1300,
         {0x12, 0x34},
         [](const Board& b) { return b.sensorReg(0x13) == 0x1234; }},
        {"sensor 16/8",
         0xE0,
         0x3000,
         0x0102,
         {0x77},
         [](const Board& b) { return b.sensorReg(0x0102) == 0x77; }},
        {"sensor 16/16",
         0xE1,
         0x3000,
         0x0103,
         {0x12, 0x34},
         [](const Board& b) { return b.sensorReg(0x0103) == 0x1234; }},
        {"sensor 16/32",
         0xE5,
         0x3000,
         0x0104,
         {1, 2, 3, 4},
         [](const Board& b) { return b.sensorReg(0x0104) == 0x01020304; }},
        {"cpld scratch",
         0xD7,
         0x4600,
         0x0400,
         {0x99},
         [](const Board& b) { return b.cpldReg(4) == 0x99; }},
        {"cpld version is read-only",
         0xD7,
         0x4600,
         0x0000,
         {0x01},
         [](const Board& b) {
             // The write is recorded, yet the register keeps the version from the configuration.
             return b.cpldReg(0) == b.config().cpldVersion &&
                    b.cpldWrites(0) == std::vector<uint8_t>{1};
         }},
        {"cpld close register",
         0xD7,
         0x4600,
         0x0100,
         {0x0F},
         [](const Board& b) { return b.cpldWrites(1) == std::vector<uint8_t>{0x0F}; }},
        {"user data",
         0xF8,
         0x1C00 + 10,
         3 * 256,
         {1, 2, 3},
         [](const Board& b) {
             return b.userData(10, 3) == std::vector<uint8_t>{1, 2, 3};
         }},
        {"timer", 0xB1, 0, 0, timer,
         [&](const Board& b) {
             // The size is compared first because writes[0] needs an entry to exist.
             const auto writes = b.timerWrites();
             return writes.size() == 1 &&
                    std::vector<uint8_t>(writes[0].begin(), writes[0].end()) == timer;
         }},
        {"absent device is ignored",
         0xD7,
         0x5000,
         0x0400,
         {0x42},
         [](const Board& b) { return b.cpldReg(4) != 0x42 && b.sensorReg(4) != 0x42; }},
    };
    Usb usb;
    Handle h(usb, board);
    ASSERT_EQ(h.openResult(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        board.clearControls();
        EXPECT_EQ(h.vendorOut(c.request, c.value, c.index, c.data),
                  static_cast<int>(c.data.size()));
        EXPECT_TRUE(c.effect(board));
        const auto rec = board.vendorControls();
        ASSERT_EQ(rec.size(), 1u);
        EXPECT_EQ(rec[0].bmRequestType, 0x40);
        EXPECT_EQ(rec[0].bRequest, c.request);
        EXPECT_EQ(rec[0].wValue, c.value);
        EXPECT_EQ(rec[0].wIndex, c.index);
        EXPECT_EQ(rec[0].wLength, c.data.size());
        EXPECT_EQ(rec[0].dataOut, c.data);
        EXPECT_EQ(rec[0].status, 0);
    }
}

TEST_F(UsbTest, TimerReadGivesTheBoardCounter) {
    Board& board = addBoard();
    Usb usb;
    Handle h(usb, board);
    ASSERT_EQ(h.openResult(), 0);
    std::vector<uint8_t> first, second;
    ASSERT_EQ(h.vendorIn(0xB0, 0, 0, 24, first), 24);
    std::this_thread::sleep_for(2ms);
    ASSERT_EQ(h.vendorIn(0xB0, 0, 0, 24, second), 24);
    // The counter is the first 8 of the 24 reply bytes, taken in host byte order; memcpy avoids a
    // misaligned read.
    auto counter = [](const std::vector<uint8_t>& d) {
        int64_t v = 0;
        std::memcpy(&v, d.data(), 8);
        return v;
    };
    EXPECT_GT(counter(second), counter(first));
}

// Covers two ways a request can fail: a stall ends with a pipe error, while a hang gives no answer
// and lasts until libusb's time-out. The board's record must show the matching kernel status for
// each.
TEST_F(UsbTest, StalledAndHungRequestsFailAsOnTheBus) {
    Board& board = addBoard();
    Usb usb;
    Handle h(usb, board);
    ASSERT_EQ(h.openResult(), 0);
    std::vector<uint8_t> got;

    board.stallRequest(0xD6);
    EXPECT_EQ(h.vendorIn(0xD6, 0x4600, 0, 2, got), LIBUSB_ERROR_PIPE);
    EXPECT_EQ(h.vendorIn(0x80, 0, 0, 2, got), 2);  // other requests still answer
    auto rec = board.vendorControls(0xD6);
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].status, -EPIPE);

    board.hangRequest(0x80);
    EXPECT_EQ(h.vendorIn(0x80, 0, 0, 2, got, 300), LIBUSB_ERROR_TIMEOUT);
    rec = board.vendorControls(0x80);
    // The first entry is the read that succeeded while 0xD6 was stalled, so the hung one is
    // rec[1].
    ASSERT_EQ(rec.size(), 2u);
    // Linux ends a URB that its submitter discarded with -ENOENT, which tells this case apart from
    // the -EPIPE of a stall.
    EXPECT_EQ(rec[1].status, -ENOENT);
    EXPECT_FALSE(rec[1].pending);
    // libusb discards the request when its time-out has passed.
    const auto waited = rec[1].completed - rec[1].submitted;
    EXPECT_GE(waited, 280ms);  // the board sees the request a little after libusb armed its timer
    EXPECT_LT(waited, test_support::scaled(900ms));

    board.clearFaults();
    EXPECT_EQ(h.vendorIn(0xD6, 0x4600, 0, 2, got), 2);
    EXPECT_EQ(h.vendorIn(0x80, 0, 0, 2, got), 2);
}

TEST_F(UsbTest, AccessDeniedBoardCannotBeOpenedOthersCan) {
    BoardConfig denied = BoardConfig::usb2();
    denied.accessDenied = true;
    Board& a = addBoard(denied);
    Board& b = addBoard(BoardConfig::usb2());
    Usb usb;
    // Two boards and one root hub: these two run at the same speed and share a bus, unlike a usb2
    // board next to a SuperSpeed one.
    EXPECT_EQ(usb.list().size(), 3u);  // listed all the same
    {
        // The inner scope ends both handles before the access changes, so the later open starts
        // afresh.
        Handle ha(usb, a), hb(usb, b);
        EXPECT_EQ(ha.openResult(), LIBUSB_ERROR_ACCESS);
        EXPECT_EQ(hb.openResult(), 0);
    }
    a.setAccessDenied(false);
    Handle again(usb, a);
    EXPECT_EQ(again.openResult(), 0);
}

// Unplugging is checked from several sides: a request already waiting, new calls on the old
// handle, the other board, and the device lists of the old context and a new one.
TEST_F(UsbTest, UnpluggedBoardFailsItsHandleAndLeavesTheList) {
    Board& gone = addBoard(BoardConfig::usb2());
    Board& stays = addBoard(BoardConfig::usb3(Speed::Super));
    // The hang keeps the 0xD6 request waiting, so that the unplug and not an answer ends it.
    gone.hangRequest(0xD6);
    Usb usb;
    Handle hg(usb, gone), hs(usb, stays);
    ASSERT_EQ(hg.openResult(), 0);
    ASSERT_EQ(hs.openResult(), 0);

    // A request that is waiting when the cable is pulled ends with "no device".
    int waitingResult = 0;
    // The read blocks, so it gets its own thread, with a time-out of 5000 ms to outlast the
    // unplug. waitingResult is written there and read only after the join, so it needs no lock.
    std::thread waiting([&] {
        std::vector<uint8_t> got;
        waitingResult = hg.vendorIn(0xD6, 0x4600, 0, 2, got, 5000);
    });
    while (gone.vendorControls(0xD6).empty()) std::this_thread::sleep_for(1ms);
    // Pulled only once the board has recorded the request. Any earlier, the read could start on a
    // board already gone and the waiting case would go untested.
    gone.unplug();
    waiting.join();
    EXPECT_EQ(waitingResult, LIBUSB_ERROR_NO_DEVICE);
    EXPECT_FALSE(gone.plugged());

    std::vector<uint8_t> got;
    EXPECT_EQ(hg.vendorIn(0x80, 0, 0, 2, got), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(libusb_claim_interface(hg.get(), 0), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(hs.vendorIn(0x80, 0, 0, 2, got), 2);
    for (const auto& d : usb.list())
        EXPECT_FALSE(d.desc.idVendor == 0x52CB) << "unplugged board still listed";
    Usb fresh;
    for (const auto& d : fresh.list())
        EXPECT_FALSE(d.desc.idVendor == 0x52CB) << "unplugged board listed by a new context";
}

// Two handles on one board compete for interface 0, and board.claimed() must follow the claim and
// the release. The second handle gets the interface only after the first has let it go.
TEST_F(UsbTest, InterfaceZeroIsClaimedByOneHandleAtATime) {
    Board& board = addBoard();
    Usb usb;
    Handle first(usb, board), second(usb, board);
    ASSERT_EQ(first.openResult(), 0);
    ASSERT_EQ(second.openResult(), 0);
    EXPECT_FALSE(board.claimed());
    EXPECT_EQ(libusb_claim_interface(first.get(), 0), 0);
    EXPECT_TRUE(board.claimed());
    EXPECT_EQ(libusb_claim_interface(second.get(), 0), LIBUSB_ERROR_BUSY);
    // An interface that does not exist is reported differently from one that another handle holds.
    EXPECT_EQ(libusb_claim_interface(first.get(), 1), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(libusb_release_interface(first.get(), 0), 0);
    EXPECT_FALSE(board.claimed());
    EXPECT_EQ(libusb_claim_interface(second.get(), 0), 0);
    EXPECT_EQ(libusb_clear_halt(second.get(), 0x82), 0);
}

TEST_F(UsbTest, SuperSpeedBoardsHaveABosDescriptor) {
    Board& usb2 = addBoard(BoardConfig::usb2());
    Board& usb3 = addBoard(BoardConfig::usb3(Speed::Super));
    Usb usb;
    Handle h2(usb, usb2), h3(usb, usb3);
    ASSERT_EQ(h3.openResult(), 0);
    libusb_bos_descriptor* bos = nullptr;
    ASSERT_EQ(libusb_get_bos_descriptor(h3.get(), &bos), 0);
    // A BOS descriptor can list several capabilities; one of the SuperSpeed type is enough.
    bool superSpeedCap = false;
    for (int i = 0; i < bos->bNumDeviceCaps; ++i)
        superSpeedCap = superSpeedCap || bos->dev_capability[i]->bDevCapabilityType ==
                                             LIBUSB_BT_SS_USB_DEVICE_CAPABILITY;
    EXPECT_TRUE(superSpeedCap);
    libusb_free_bos_descriptor(bos);
    ASSERT_EQ(h2.openResult(), 0);
    // The usb2 board reports bcdUSB 0x0200 and has no such descriptor, so the request for it
    // stalls.
    EXPECT_EQ(libusb_get_bos_descriptor(h2.get(), &bos), LIBUSB_ERROR_PIPE);
}
