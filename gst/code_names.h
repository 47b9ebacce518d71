/* lentixsrc: the library's result codes in messages. */
#ifndef GST_LENTIX_CODE_NAMES_H
#define GST_LENTIX_CODE_NAMES_H

#include <string>

#include "common.h"

/* "USB_CAMERA_USB_CREATE_ERROR (0xFF01)", or the value in hex for a value
 * that is not a code. */
std::string lentix_code_described(Uint32 code);
/* What to do about the code, one sentence; null where nothing is known. */
const char* lentix_code_remedy(Uint32 code);

#endif
