// Image format and register widths outside their enumerations, as any 32-bit
// value can arrive through the C interface: taken over as plain integers and
// reported back as given; frames of an unknown format have no length to match
// and sensor registers at unknown widths are refused.
#include <cstring>

#include "LentixLib.h"
#include "core_support.hpp"

using coretest::BoardTest;
using coretest::smallCfg;
using vboard::BoardConfig;

namespace {

struct Modes {
    Uint32 format;
    Uint32 i2c;
};

/* The configuration's two enumeration fields, set and read as integers so
 * that the test itself never loads a value outside an enumeration. */
LentixCfg cfgWith(Modes modes) {
    LentixCfg cfg = smallCfg();
    std::memcpy(&cfg.emImageFmtMode, &modes.format, sizeof modes.format);
    std::memcpy(&cfg.emI2cMode, &modes.i2c, sizeof modes.i2c);
    return cfg;
}

Modes modesOf(const LentixCfg& cfg) {
    Modes modes;
    std::memcpy(&modes.format, &cfg.emImageFmtMode, sizeof modes.format);
    std::memcpy(&modes.i2c, &cfg.emI2cMode, sizeof modes.i2c);
    return modes;
}

}  // namespace

class ConfigModes : public BoardTest {};

TEST_F(ConfigModes, ValuesOutsideTheEnumerationsAreKeptAsGiven) {
    struct Case {
        const char* name;
        Modes modes;
        bool sensorReached; /* the register widths are known */
    };
    const Case cases[] = {
        {"format 100", {100, I2C_MODE_8_8}, true},
        {"format 7, between the defined ones", {7, I2C_MODE_8_8}, true},
        {"format 0xFFFFFFFF", {0xFFFFFFFFu, I2C_MODE_8_8}, true},
        {"register widths 5", {FORMAT_MODE_RAW, 5}, false},
        {"register widths 100", {FORMAT_MODE_RAW, 100}, false},
        {"both 0x80000000", {0x80000000u, 0x80000000u}, false},
    };
    auto& board = add(BoardConfig::usb2());
    board.setSensorReg(0x12, 0x34);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool throughSetCamCfg : {false, true}) {
            SCOPED_TRACE(throughSetCamCfg ? "setCamCfg" : "open");
            LentixHandle h = nullptr;
            LentixCfg cfg = throughSetCamCfg ? smallCfg() : cfgWith(c.modes);
            ASSERT_EQ(Lentix_open(h, &cfg, 0), 0u);
            if (throughSetCamCfg) {
                cfg = cfgWith(c.modes);
                ASSERT_EQ(Lentix_setCamCfg(h, &cfg), 0u);
            }

            LentixCfg reported;
            std::memset(&reported, 0, sizeof reported);
            EXPECT_EQ(Lentix_getSensorCfg(h, &reported), 0u);
            EXPECT_EQ(modesOf(reported).format, c.modes.format);
            EXPECT_EQ(modesOf(reported).i2c, c.modes.i2c);

            Uint32 value = 0;
            EXPECT_EQ(Lentix_readSensorReg(h, 0x12, &value),
                      c.sensorReached ? 0u : Uint32{USB_CAMERA_VR_COMMAND_ERROR});
            if (c.sensorReached) {
                EXPECT_EQ(value, 0x34u);
            }
            EXPECT_EQ(Lentix_close(h), 0u);
        }
    }
}

TEST_F(ConfigModes, FramesOfAnUnknownFormatHaveNoLengthToMatch) {
    BoardConfig boardCfg = BoardConfig::usb2();
    boardCfg.stream.width = 64;
    boardCfg.stream.height = 48;
    boardCfg.stream.fps = 100;
    add(boardCfg);
    LentixHandle h = nullptr;
    LentixCfg cfg = cfgWith({100, I2C_MODE_8_8});
    ASSERT_EQ(Lentix_open(h, &cfg, 0), 0u);

    // Each frame is a length error and is dropped...
    ASSERT_EQ(Lentix_beginCaptureImage(h), 0u);
    Uint32 rc = 0;
    for (int i = 0; i < 1000 && rc == 0; ++i) rc = Lentix_captureImage(h);
    EXPECT_EQ(rc, Uint32{USB_CAMERA_DATA_LEN_ERROR});
    EXPECT_EQ(Lentix_availableImage(h), 0u);
    EXPECT_EQ(Lentix_endCaptureImage(h), 0u);

    // ...unless force read delivers it, sized as a raw frame.
    Lentix_enableForceRead(h);
    LentixOutData* frame = nullptr;
    ASSERT_EQ(Lentix_getSingleFrame(h, frame, 3000), 0u);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->stImagePara.u32Size, 64u * 48u);
    EXPECT_EQ(modesOf(frame->stImagePara).format, 100u);
    EXPECT_EQ(Lentix_close(h), 0u);
}
