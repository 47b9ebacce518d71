/*
 * Writes C text as a quoted JSON string byte by byte; bytes from 0x80 up pass unchanged, so UTF-8
 * text stays UTF-8.
 */
#include "json_out.h"

void json_string(FILE* out, const char* text) {
    if (text == NULL) {
        fputs("null", out);
        return;
    }
    fputc('"', out);
    for (const unsigned char* p = (const unsigned char*)text; *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\') {
            fprintf(out, "\\%c", *p);
        } else if (*p < 0x20) {
            fprintf(out, "\\u%04x", *p);
        } else {
            fputc(*p, out);
        }
    }
    fputc('"', out);
}
