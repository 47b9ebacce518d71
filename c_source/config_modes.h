// The two enumeration fields of a LentixCfg read and written as plain integers.
//
// Through the C interface and the Python module any 32-bit value can arrive
// in emI2cMode and emImageFmtMode. Loading a value outside an enumeration's
// range as that enumeration is undefined in C++, so the library copies the
// field's bytes instead and keeps the value as a Uint32.
#ifndef LENTIX_CONFIG_MODES_H
#define LENTIX_CONFIG_MODES_H

#include <cstring>

#include "common.h"

static_assert(sizeof(i2c_mode) == sizeof(Uint32), "i2c_mode is held as a Uint32");
static_assert(sizeof(format_mode) == sizeof(Uint32), "format_mode is held as a Uint32");

inline Uint32 lentix_cfg_i2c_mode(const LentixCfg& cfg) {
    Uint32 value;
    std::memcpy(&value, &cfg.emI2cMode, sizeof value);
    return value;
}

inline Uint32 lentix_cfg_format_mode(const LentixCfg& cfg) {
    Uint32 value;
    std::memcpy(&value, &cfg.emImageFmtMode, sizeof value);
    return value;
}

inline void lentix_cfg_set_i2c_mode(LentixCfg& cfg, Uint32 value) {
    std::memcpy(&cfg.emI2cMode, &value, sizeof value);
}

inline void lentix_cfg_set_format_mode(LentixCfg& cfg, Uint32 value) {
    std::memcpy(&cfg.emImageFmtMode, &value, sizeof value);
}

#endif
