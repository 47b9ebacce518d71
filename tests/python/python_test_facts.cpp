// Prints, as JSON, the C facts that the Python tests mirror: the layout of
// the Control record and samples of the virtual board's pixel pattern.
#include <cstddef>
#include <cstdio>

#include "lentix_controller/inc/lentix_config_parser.h"
#include "vboard/pattern.h"

int main() {
    std::printf("{\"control\": {\"size\": %zu, \"align\": %zu, \"offsets\": {", sizeof(Control),
                alignof(Control));
    std::printf("\"min\": %zu, \"max\": %zu, \"step\": %zu, \"def\": %zu, \"flags\": %zu, ",
                offsetof(Control, min), offsetof(Control, max), offsetof(Control, step),
                offsetof(Control, def), offsetof(Control, flags));
    std::printf("\"name\": %zu, \"func\": %zu, \"code\": %zu}}, ", offsetof(Control, name),
                offsetof(Control, func), offsetof(Control, code));
    std::printf("\"pattern\": [");
    const unsigned frames[] = {0, 1, 77, 65536, 4294967295u};
    const unsigned offsets[] = {0, 1, 3, 4, 5, 1000, 307199};
    const char* separator = "";
    for (unsigned n : frames) {
        for (unsigned offset : offsets) {
            std::printf("%s[%u, %u, %u]", separator, n, offset, vboard_pattern_byte(n, offset));
            separator = ", ";
        }
    }
    std::printf("]}\n");
    return 0;
}
