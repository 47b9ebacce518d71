// lentix::Camera on virtual boards: listing, opening by index and by serial,
// the configuration's defaults, wrong configurations refused before any board
// is touched, a closed camera, moves, and the messages of lentix::Error.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cpp_support.hpp"
// The build tree gives the C interface by its installed name too.
#include <lentix/LentixLib.h>

using namespace cpp_test;
using vboard::BoardConfig;

namespace {

// Drives lentix::Camera from the outside and checks both what the wrapper reports and what reached
// the virtual board. A test adds its boards with addBoard, opens a camera by index or serial, then
// reads back the wrapper's Config, the C interface's own copy, or the board's record of control
// transfers and register writes. The order matters: boards must be added before the listing or
// opening that should find them. Failures are checked by the code of lentix::Error and by parts of
// its text, because several different faults share one code. One table of bad configurations
// serves both the opening and the reconfiguring tests. The last tests build lentix::Error directly
// and need no board.
class CameraTest : public vboard::BoardTest {};

std::string hex(const std::array<uint8_t, 16>& s) { return lentix::serialHex(s); }

/* The board was closed: close writes 0x0F to CPLD register 1. */
bool closedByLibrary(const vboard::Board& b) {
    // One 0x0F anywhere among the recorded writes is enough, so other values written to the
    // register do not matter. A board with no such write gives false, which the move test uses to
    // show that a board is still open.
    for (uint8_t v : b.cpldWrites(1)) {
        if (v == 0x0F) return true;
    }
    return false;
}

TEST_F(CameraTest, ListGivesEveryBoardWithItsIndexAndSerial) {
    addBoard(BoardConfig::usb2().withSerial("4c58323000000000000000000000a1a2"));
    addBoard(BoardConfig::usb3().withSerial("4c583330ffffffffffffffffffffb1b2"));
    // Three boards are added but two are expected: the board of another vendor must be left out
    // and must not take up an index.
    addBoard(BoardConfig::foreign_vendor());
    const std::vector<lentix::BoardInfo> boards = lentix::Camera::list();
    ASSERT_EQ(boards.size(), 2u);
    std::vector<std::string> serials;
    for (size_t i = 0; i < boards.size(); ++i) {
        EXPECT_EQ(boards[i].index, i);
        serials.push_back(hex(boards[i].serial));
    }
    // Sorting makes the comparison independent of the order in which the boards were listed. The
    // indices were already checked in listing order, so nothing is lost by it.
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(serials, (std::vector<std::string>{"4c58323000000000000000000000a1a2",
                                                 "4c583330ffffffffffffffffffffb1b2"}));
}

TEST_F(CameraTest, ListOfNoBoardsIsEmpty) {
    // A board is present here, so an empty list shows that it was filtered out, not merely that
    // there was nothing to find.
    addBoard(BoardConfig::foreign_cypress());
    EXPECT_TRUE(lentix::Camera::list().empty());
}

TEST_F(CameraTest, OpensByIndexWithTheDefaults) {
    vboard::Board& board = addBoard(BoardConfig::usb2());
    lentix::Camera cam = lentix::Camera::open(0);
    ASSERT_TRUE(cam.isOpen());
    EXPECT_NE(cam.handle(), nullptr);
    const lentix::Config cfg = cam.config();
    EXPECT_EQ(cfg.width, 640u);
    EXPECT_EQ(cfg.height, 480u);
    EXPECT_EQ(cfg.pixelBytes, 1u);
    EXPECT_EQ(cfg.pixelBits, 8u);
    EXPECT_EQ(cfg.format, lentix::Format::Raw);
    EXPECT_EQ(cfg.i2cAddress, 0x30u);
    EXPECT_EQ(cfg.i2cMode, lentix::I2cMode::Addr16Data16);
    EXPECT_EQ(cfg.transferLevel, 0u);
    // Unlike the fields above, this one is filled in by opening the board, so it tells which
    // vendor id matched.
    EXPECT_EQ(cfg.vendorId, 0x52CBu) << "the vendor id that the open found";
    EXPECT_EQ(cam.usbType(), LENTIX_USB_TYPE_2);

    // The camera's own configuration, as the library holds it.
    LentixCfg held{};
    // Reads the configuration back through the C interface, since cam.config() alone would not
    // show that the defaults reached the library.
    ASSERT_EQ(Lentix_getSensorCfg(cam.handle(), &held), 0u);
    EXPECT_EQ(held.u32Width, 640u);
    EXPECT_EQ(held.u32I2cAddr, 0x30u);
    EXPECT_EQ(held.emI2cMode, I2C_MODE_16_16);

    cam.close();
    EXPECT_FALSE(cam.isOpen());
    EXPECT_EQ(cam.handle(), nullptr);
    EXPECT_TRUE(closedByLibrary(board));
    cam.close();  // twice is harmless
}

TEST_F(CameraTest, OpensTheBoardWithTheSerialGivenAmongSeveral) {
    // The last serial ends in upper-case AB, so the loop also covers a serial typed in another
    // case.
    const char* serials[] = {"4c583230000000000000000000000001", "4c583330000000000000000000000002",
                             "4c5832300000000000000000000000AB"};
    addBoard(BoardConfig::usb2().withSerial(serials[0]));
    addBoard(BoardConfig::usb3().withSerial(serials[1]));
    addBoard(BoardConfig::usb2_52cb().withSerial(serials[2]));
    for (const char* serial : serials) {
        SCOPED_TRACE(serial);
        lentix::Config cfg;
        // A width other than the default 640 shows that openSerial passes the caller's Config on.
        cfg.width = 320;
        // The camera lives for one turn of the loop, so its board is closed before the next serial
        // is opened.
        lentix::Camera cam = lentix::Camera::openSerial(serial, cfg);
        std::array<uint8_t, 16> opened{};
        // Asks the opened board itself for its serial, the 16 bytes at 1008 to 1023 of its user
        // data. A camera opened on the wrong board of the three would show here.
        ASSERT_EQ(Lentix_readUserData(cam.handle(), 1008, 16, opened.data()), 0u);
        EXPECT_EQ(lentix::detail::parseSerial(serial), opened) << "upper and lower case alike";
        EXPECT_EQ(cam.config().width, 320u);
    }
}

TEST_F(CameraTest, SerialsThatNoBoardHasOrThatAreNotSerialsThrow) {
    vboard::Board& board = addBoard(BoardConfig::usb2().withSerial("4c583230000000000000000000000001"));
    // The first text is the board's real serial with two digits added, so a parser that ignored
    // the surplus would open the board. The others include one a digit short and one with a g in
    // the last place.
    for (const char* text : {"4c583230000000000000000000000001ff", "4c58323000000000000000000000000",
                             "4c58323000000000000000000000000g", ""}) {
        SCOPED_TRACE(text);
        try {
            lentix::Camera::openSerial(text);
            // Reached when nothing was thrown. ADD_FAILURE records the failure without leaving the
            // test, so the remaining texts are still tried.
            ADD_FAILURE() << "no exception";
        } catch (const lentix::Error& e) {
            EXPECT_EQ(e.code(), USB_CAMERA_USB_CREATE_ERROR);
            EXPECT_NE(std::string(e.what()).find("32 hex digits"), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(board.controls().empty()) << "a malformed serial touches no board";

    try {
        // Well formed, but one digit away from the board's serial. The code is the same as for
        // malformed text, so the message has to tell the two apart.
        lentix::Camera::openSerial("4c583230000000000000000000000002");
        ADD_FAILURE() << "no exception";
    } catch (const lentix::Error& e) {
        EXPECT_EQ(e.code(), USB_CAMERA_USB_CREATE_ERROR);
        EXPECT_NE(std::string(e.what()).find("no board has serial 4c583230000000000000000000000002"),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(CameraTest, AnIndexWithoutABoardOrABoardThatRefusesThrowsTheLibrarysCode) {
    BoardConfig denied = BoardConfig::usb2();
    denied.accessDenied = true;
    addBoard(denied);
    // Index 0 is the board that refuses access; 1 and 200 have no board. All three must give the
    // same code and name the index asked for.
    for (uint32_t index : {0u, 1u, 200u}) {
        SCOPED_TRACE(index);
        try {
            lentix::Camera::open(index);
            ADD_FAILURE() << "no exception";
        } catch (const lentix::Error& e) {
            EXPECT_EQ(e.code(), USB_CAMERA_USB_CREATE_ERROR);
            EXPECT_STREQ(e.name(), "USB_CAMERA_USB_CREATE_ERROR");
            EXPECT_NE(std::string(e.what()).find("board " + std::to_string(index)), std::string::npos);
        }
    }
}

TEST_F(CameraTest, ARefusedBoardAndAMissingOneAreToldApart) {
    BoardConfig denied = BoardConfig::usb2();
    denied.accessDenied = true;
    addBoard(denied);
    // Ties an index to the wording expected for it. The code is equal in all the rows, so the text
    // carries the whole difference.
    struct Case {
        uint32_t index;
        bool refused;      // the board is listed but refuses this user
        const char* says;  // part of what()
    };
    const Case cases[] = {
        {0, true, "board 0 is listed, but its device node refuses this user"},
        {1, false, "no board at index 1 (1 board listed)"},
        {200, false, "no board at index 200 (1 board listed)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        try {
            lentix::Camera::open(c.index);
            ADD_FAILURE() << "no exception";
        } catch (const lentix::Error& e) {
            const std::string what = e.what();
            EXPECT_EQ(e.code(), USB_CAMERA_USB_CREATE_ERROR);
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
            EXPECT_NE(what.find("USB_CAMERA_USB_CREATE_ERROR (0xFF01)"), std::string::npos) << what;
            // The permission fix in the lentix tool's words, for the refused board only.
            EXPECT_EQ(what.find(LENTIX_ACCESS_FIX_RULE) != std::string::npos, c.refused) << what;
            // Comparing the search result with c.refused checks both directions: the advice must
            // be there for index 0 and must be missing for 1 and 200.
            EXPECT_EQ(what.find(LENTIX_ACCESS_FIX_GROUP) != std::string::npos, c.refused) << what;
            // Neither carries the code's catch-all text, which names both faults.
            EXPECT_EQ(what.find(Lentix_codeCause(USB_CAMERA_USB_CREATE_ERROR)), std::string::npos)
                << what;
        }
    }
}

TEST_F(CameraTest, WithoutAnyBoardOpenSaysTheListingIsEmpty) {
    try {
        lentix::Camera::open(0);
        ADD_FAILURE() << "no exception";
    } catch (const lentix::Error& e) {
        const std::string what = e.what();
        EXPECT_EQ(e.code(), USB_CAMERA_USB_CREATE_ERROR);
        EXPECT_NE(what.find("no board at index 0 (0 boards listed)"), std::string::npos) << what;
        // Advice about group membership belongs to a listed board that refuses the user, so it
        // must not appear when there is no board.
        EXPECT_EQ(what.find("plugdev"), std::string::npos) << what;
    }
}

// A configuration with one fault, and the field that the error must name.
struct BadConfig {
    const char* name;
    lentix::Config config;
    const char* field;  // named in the message
};

// Starts from the default Config, so a row states just what it changes. A plain function pointer
// is enough because the lambdas capture nothing.
lentix::Config with(void (*change)(lentix::Config&)) {
    lentix::Config c;
    change(c);
    return c;
}

// Several rows sit one step past a limit: 65536 where 65535 is accepted, transferLevel 129 where
// 128 is. The limit of pixelBits follows pixelBytes at 8 bits a byte, so 9 is too many for 1 byte
// and 17 for 2.
const BadConfig kBadConfigs[] = {
    {"width 0", with([](lentix::Config& c) { c.width = 0; }), "width"},
    {"width 65536", with([](lentix::Config& c) { c.width = 65536; }), "width"},
    {"height 0", with([](lentix::Config& c) { c.height = 0; }), "height"},
    {"height 70000", with([](lentix::Config& c) { c.height = 70000; }), "height"},
    {"pixelBytes 0", with([](lentix::Config& c) { c.pixelBytes = 0; }), "pixelBytes"},
    {"pixelBytes 3", with([](lentix::Config& c) { c.pixelBytes = 3; }), "pixelBytes"},
    {"pixelBits 0", with([](lentix::Config& c) { c.pixelBits = 0; }), "pixelBits"},
    {"pixelBits 9 of 1 byte", with([](lentix::Config& c) { c.pixelBits = 9; }), "pixelBits"},
    {"pixelBits 17 of 2 bytes",
     with([](lentix::Config& c) {
         // Must be set as well: with the default of 1 byte, 17 bits would only repeat the 8-bit
         // limit of the row before.
         c.pixelBytes = 2;
         c.pixelBits = 17;
     }),
     "pixelBits"},
    {"format 7", with([](lentix::Config& c) { c.format = static_cast<lentix::Format>(7); }), "format"},
    {"format 9", with([](lentix::Config& c) { c.format = static_cast<lentix::Format>(9); }), "format"},
    {"i2cMode 5", with([](lentix::Config& c) { c.i2cMode = static_cast<lentix::I2cMode>(5); }),
     "i2cMode"},
    {"transferLevel 129", with([](lentix::Config& c) { c.transferLevel = 129; }), "transferLevel"},
};

// Runs one way of opening with a bad configuration. All the rows share one code, so the field's
// name in the message is what proves that the right check fired. An exception of another type is
// not caught here and fails the test.
void expectRefused(const BadConfig& bad, void (*attempt)(const lentix::Config&)) {
    try {
        attempt(bad.config);
        ADD_FAILURE() << "no exception";
    } catch (const lentix::Error& e) {
        EXPECT_EQ(e.code(), USB_CAMERA_SIZE_EXCEED_ERROR);
        EXPECT_NE(std::string(e.what()).find(bad.field), std::string::npos) << e.what();
    }
}

TEST_F(CameraTest, AWrongConfigurationThrowsBeforeAnyBoardIsTouched) {
    vboard::Board& board = addBoard(BoardConfig::usb2().withSerial("4c583230000000000000000000000001"));
    for (const BadConfig& bad : kBadConfigs) {
        SCOPED_TRACE(bad.name);
        // Index 0 and the serial below both belong to a real board, so the configuration is the
        // only reason left to refuse.
        expectRefused(bad, [](const lentix::Config& c) { lentix::Camera::open(0, c); });
        expectRefused(bad, [](const lentix::Config& c) {
            lentix::Camera::openSerial("4c583230000000000000000000000001", c);
        });
    }
    // Looked at once after 13 rows with two openings each, so a single transfer in any of the 26
    // attempts would fail it.
    EXPECT_TRUE(board.controls().empty()) << board.controls().size() << " control transfers";
    EXPECT_FALSE(board.claimed());
}

TEST_F(CameraTest, AWrongConfigurationLeavesAnOpenCameraAsItWas) {
    vboard::Board& board = addBoard(BoardConfig::usb2());
    lentix::Camera cam = lentix::Camera::open(0);
    // Opening the camera makes control transfers of its own. Clearing them leaves the record to
    // configure alone.
    board.clearControls();
    for (const BadConfig& bad : kBadConfigs) {
        SCOPED_TRACE(bad.name);
        EXPECT_THROW(cam.configure(bad.config), lentix::Error);
    }
    EXPECT_TRUE(board.controls().empty());
    // The wrapper's copy and, below, the library's copy must both still hold 640, so a refused
    // configuration may not be stored in either, even in part.
    EXPECT_EQ(cam.config().width, 640u);
    LentixCfg held{};
    ASSERT_EQ(Lentix_getSensorCfg(cam.handle(), &held), 0u);
    EXPECT_EQ(held.u32Width, 640u);
}

TEST_F(CameraTest, TheEdgesOfTheRangesAreTaken) {
    addBoard(BoardConfig::usb2());
    lentix::Config c;
    // These are the last accepted values, next to the refused ones in kBadConfigs: 65535 before
    // 65536, 16 bits in 2 bytes before 17, and level 128 before 129.
    c.width = 65535;
    c.height = 1;
    c.pixelBytes = 2;
    c.pixelBits = 16;
    c.transferLevel = 128;
    c.format = lentix::Format::Stats;
    c.i2cMode = lentix::I2cMode::Addr16Data32;
    lentix::Camera cam = lentix::Camera::open(0, c);
    const lentix::Config got = cam.config();
    EXPECT_EQ(got.width, 65535u);
    EXPECT_EQ(got.height, 1u);
    EXPECT_EQ(got.pixelBits, 16u);
    EXPECT_EQ(got.transferLevel, 128u);
    EXPECT_EQ(got.format, lentix::Format::Stats);
    EXPECT_EQ(got.i2cMode, lentix::I2cMode::Addr16Data32);

    // The opposite ends go through configure on the open camera, so both ways of setting a Config
    // are tried at the limits.
    c.width = 1;
    c.height = 65535;
    c.pixelBytes = 1;
    c.pixelBits = 1;
    c.transferLevel = 0;
    c.format = lentix::Format::MonD;
    c.i2cMode = lentix::I2cMode::Addr8Data8;
    cam.configure(c);
    EXPECT_EQ(cam.config().height, 65535u);
    EXPECT_EQ(cam.config().format, lentix::Format::MonD);
}

TEST_F(CameraTest, AClosedCameraThrows) {
    addBoard(BoardConfig::usb2());
    lentix::Camera opened = lentix::Camera::open(0);
    opened.close();
    // Has had no board at all. It must behave just like a camera that was opened and then closed.
    lentix::Camera never;
    for (lentix::Camera* cam : {&opened, &never}) {
        EXPECT_FALSE(cam->isOpen());
        EXPECT_EQ(cam->handle(), nullptr);
        // Naming the element type turns the lambdas, each of a type of its own, into one kind of
        // function pointer. These calls must throw on a closed camera, whereas isOpen and handle
        // above answer without throwing.
        for (auto call : std::vector<void (*)(lentix::Camera&)>{
                 [](lentix::Camera& c) { c.config(); },
                 [](lentix::Camera& c) { c.usbType(); },
                 [](lentix::Camera& c) { c.configure(lentix::Config{}); },
                 [](lentix::Camera& c) { c.stream(); },
             }) {
            try {
                call(*cam);
                ADD_FAILURE() << "no exception";
            } catch (const lentix::Error& e) {
                EXPECT_EQ(e.code(), USB_CAMERA_USB_CREATE_ERROR);
                EXPECT_NE(std::string(e.what()).find("the camera is closed"), std::string::npos);
            }
        }
    }
}

TEST_F(CameraTest, MovesHandTheOneBoardOverAndAssignmentClosesTheBoardItReplaces) {
    vboard::Board& first = addBoard(BoardConfig::usb2().withSerial("4c583230000000000000000000000001"));
    vboard::Board& second = addBoard(BoardConfig::usb2().withSerial("4c583230000000000000000000000002"));
    lentix::Camera a = lentix::Camera::openSerial("4c583230000000000000000000000001");
    // Kept before the move, because a is closed afterwards and can no longer give it.
    const LentixHandle handle = a.handle();

    lentix::Camera b(std::move(a));
    EXPECT_FALSE(a.isOpen());  // NOLINT(bugprone-use-after-move): moved-from is closed
    EXPECT_THROW(a.config(), lentix::Error);
    EXPECT_EQ(b.handle(), handle);
    EXPECT_FALSE(closedByLibrary(first));

    b = lentix::Camera::openSerial("4c583230000000000000000000000002");
    EXPECT_TRUE(closedByLibrary(first)) << "the camera replaced is closed";
    // The temporary camera is destroyed at the end of the assignment. Having been moved from, it
    // must not close the board that b now holds.
    EXPECT_FALSE(closedByLibrary(second));
    EXPECT_NE(b.handle(), nullptr);

    {
        lentix::Camera c = std::move(b);
        lentix::Camera& same = c;
        // Source and target are one object. An assignment that closed its target before taking
        // over the source would lose the board here.
        c = std::move(same);  // self-move leaves it open
        EXPECT_TRUE(c.isOpen());
    }
    // Checked after the inner block, where c has gone out of scope; b gave its board away and
    // closes nothing.
    EXPECT_TRUE(closedByLibrary(second)) << "destroying the camera closes its board";
}

TEST(CameraError, CarriesTheCodeItsNameCauseAndRemedy) {
    const lentix::Error e(USB_CAMERA_USB_TASK_ERROR, "doing it");
    EXPECT_EQ(e.code(), USB_CAMERA_USB_TASK_ERROR);
    EXPECT_STREQ(e.name(), "USB_CAMERA_USB_TASK_ERROR");
    const std::string what = e.what();
    // Searching backwards from position 0 can match only at the start, so this is a test of the
    // prefix.
    EXPECT_EQ(what.rfind("doing it: USB_CAMERA_USB_TASK_ERROR (0xFF20): ", 0), 0u) << what;
    EXPECT_NE(what.find(Lentix_codeCause(USB_CAMERA_USB_TASK_ERROR)), std::string::npos) << what;
    EXPECT_NE(what.find(Lentix_codeRemedy(USB_CAMERA_USB_TASK_ERROR)), std::string::npos) << what;

    // A code that the library has no name for: the message falls back to the bare number, with no
    // cause or remedy.
    const lentix::Error unknown(0x1234, "doing it");
    EXPECT_STREQ(unknown.name(), "");
    EXPECT_STREQ(unknown.what(), "doing it: result 0x1234");

    // Seen through the base class, the error must give the same full text, so a handler for
    // std::runtime_error loses nothing.
    const std::runtime_error& base = e;  // catchable as the standard kind
    EXPECT_STREQ(base.what(), what.c_str());
}

TEST(CameraError, CanCarryItsOwnCauseAndRemedyInPlaceOfTheCodes) {
    const lentix::Error e(USB_CAMERA_USB_CREATE_ERROR, "doing it", "the cause", "the remedy");
    EXPECT_EQ(e.code(), USB_CAMERA_USB_CREATE_ERROR);
    EXPECT_STREQ(e.name(), "USB_CAMERA_USB_CREATE_ERROR");
    // Compared as a whole, so the code's usual cause and remedy cannot have been added to the
    // given ones. A "; " joins the two parts.
    EXPECT_STREQ(e.what(), "doing it: USB_CAMERA_USB_CREATE_ERROR (0xFF01): the cause; the remedy");
    const lentix::Error bare(USB_CAMERA_USB_CREATE_ERROR, "doing it", "the cause", "");
    // Here the text ends with the cause, and no separator is left hanging after it.
    EXPECT_STREQ(bare.what(), "doing it: USB_CAMERA_USB_CREATE_ERROR (0xFF01): the cause");
}

}  // namespace
