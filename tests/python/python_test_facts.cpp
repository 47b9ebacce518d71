// Prints, as JSON, the C facts that the Python tests mirror: the layout of
// the Control record, samples of the virtual board's pixel pattern, and the
// stream engine's constants (lentix_stream.h, lentix_frame_time.h).
#include <cstddef>
#include <cstdio>

#include "lentix_controller/inc/lentix_config_parser.h"
#include "lentix_frame_time.h"
#include "lentix_stream.h"
#include "vboard/pattern.h"

namespace {

// The value is unsigned long long so that constants of differing integer types share one table and
// one %llu; a negative constant would be a narrowing error in the braces below.
struct EngineConstant {
    const char* name;
    unsigned long long value;
};

// The # operator takes the argument unexpanded, so the text stays the identifier even where the
// constant is itself a macro, while the second use yields its value.
#define LENTIX_FACT(name) \
    { #name, name }

const EngineConstant kEngineConstants[] = {
    LENTIX_FACT(LENTIX_STREAM_IDLE),         LENTIX_FACT(LENTIX_STREAM_RUNNING),
    LENTIX_FACT(LENTIX_STREAM_STOPPED),      LENTIX_FACT(LENTIX_STREAM_UNPLUGGED),
    LENTIX_FACT(LENTIX_STREAM_USB_MEMORY),   LENTIX_FACT(LENTIX_STREAM_FAILED),
    LENTIX_FACT(LENTIX_STREAM_WRONG_LENGTH), LENTIX_FACT(LENTIX_STREAM_NOT_STARTED),
    LENTIX_FACT(LENTIX_WAIT_FRAME),          LENTIX_FACT(LENTIX_WAIT_TIMEOUT),
    LENTIX_FACT(LENTIX_WAIT_INTERRUPTED),    LENTIX_FACT(LENTIX_WAIT_ENDED),
    LENTIX_FACT(LENTIX_WAIT_INVALID),        LENTIX_FACT(LENTIX_STREAM_DEFAULT_IDLE_MS),
    LENTIX_FACT(LENTIX_STREAM_NO_IDLE),      LENTIX_FACT(LENTIX_STREAM_STATISTICS_FRAMES),
    LENTIX_FACT(LENTIX_TIME_NONE),           LENTIX_FACT(LENTIX_TIME_HOST),
    LENTIX_FACT(LENTIX_TIME_BOARD),          LENTIX_FACT(FORMAT_MODE_STATS),
};

#undef LENTIX_FACT

}  // namespace

int main() {
    std::printf("{\"control\": {\"size\": %zu, \"align\": %zu, \"offsets\": {", sizeof(Control),
                alignof(Control));
    std::printf("\"min\": %zu, \"max\": %zu, \"step\": %zu, \"def\": %zu, \"flags\": %zu, ",
                offsetof(Control, min), offsetof(Control, max), offsetof(Control, step),
                offsetof(Control, def), offsetof(Control, flags));
    // The two closing braces end "offsets" and "control"; the outermost object stays open for
    // "pattern" and "engine".
    std::printf("\"name\": %zu, \"func\": %zu, \"code\": %zu}}, ", offsetof(Control, name),
                offsetof(Control, func), offsetof(Control, code));
    std::printf("\"pattern\": [");
    const unsigned frames[] = {0, 1, 77, 65536, 4294967295u};
    const unsigned offsets[] = {0, 1, 3, 4, 5, 1000, 307199};
    // Empty before the first element and a comma after it, since JSON allows no trailing comma:
    // the output runs [0, 0, byte], [0, 1, byte] and so on, 5 x 7 = 35 triples.
    const char* separator = "";
    for (unsigned n : frames) {
        for (unsigned offset : offsets) {
            std::printf("%s[%u, %u, %u]", separator, n, offset, vboard_pattern_byte(n, offset));
            separator = ", ";
        }
    }
    std::printf("], \"engine\": {");
    // Reset, or the "engine" object would open with a comma left over from the pattern loop.
    separator = "";
    for (const EngineConstant& constant : kEngineConstants) {
        // The names are C identifiers, so they need no JSON escaping.
        std::printf("%s\"%s\": %llu", separator, constant.name, constant.value);
        separator = ", ";
    }
    std::printf("}}\n");
    return 0;
}
