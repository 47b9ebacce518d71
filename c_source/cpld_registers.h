/*
 * The board's CPLD: an I2C device at address 0x46 with 8-bit registers and
 * 8-bit values, reached with writeReg_8_8/readReg_8_8.
 */
#ifndef LENTIX_CPLD_REGISTERS_H
#define LENTIX_CPLD_REGISTERS_H

#include "common.h"

namespace cpld {

constexpr Uint32 kAddr = 0x46;

constexpr Uint32 kRegVersion = 0;
constexpr Uint32 kRegPower = 1;   /* 0x0F at close */
constexpr Uint32 kRegControl = 3; /* capture control */
constexpr Uint32 kRegScratch = 4; /* reads back what was written */
constexpr Uint32 kRegYear = 5;    /* build date */
constexpr Uint32 kRegMonth = 6;
constexpr Uint32 kRegDay = 7;
constexpr Uint32 kRegTrigger = 8;
constexpr Uint32 kRegFrameReady = 9;

}  // namespace cpld

#endif
