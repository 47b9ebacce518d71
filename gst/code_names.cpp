// lentixsrc: the library's result codes in messages, from its own table.
#include "code_names.h"

#include <cstdio>

#include "lentix_codes.h"

std::string lentix_code_described(Uint32 code) {
    char text[96];
    // Values from 1 to 0xFF are first mapped through Lentix_i2cStatusCode, and a known name is
    // printed with the mapped value. The unknown branch prints the code as it was passed in.
    const Uint32 named = code > 0 && code <= 0xFF ? Lentix_i2cStatusCode(code) : code;
    const char* name = Lentix_codeName(named);
    if (name != nullptr) {
        snprintf(text, sizeof text, "%s (0x%04X)", name, (unsigned)named);
    } else {
        snprintf(text, sizeof text, "unknown code 0x%04X", (unsigned)code);
    }
    return text;
}

const char* lentix_code_remedy(Uint32 code) {
    return Lentix_codeRemedy(code);
}
