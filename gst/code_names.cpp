// lentixsrc: names of the library's result codes, from the lentix tool's
// table.
#include "code_names.h"

#include <cstdio>

extern "C" {
#include "error_names.h"
}

std::string lentix_code_described(Uint32 code) {
    char text[96];
    lentix_describe_code(code, text, sizeof text);
    return text;
}

const char* lentix_code_remedy(Uint32) { return nullptr; }
