// Board descriptions: the kinds of board, their defaults and the launcher's
// description syntax.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "vboard/vboard.hpp"

namespace vboard {

// Size of one uncompressed frame; the _D formats take twice their plain counterparts. For example,
// 640 x 480 raw_d at 1 byte per pixel is 307200 * 1 * 2 = 614400 bytes. Jpg gives 0, as its size
// does not follow from the dimensions.
uint32_t StreamConfig::frameBytes() const {
    const uint32_t pixels = width * height;
    switch (format) {
        case Format::Raw:
        case Format::Mon:
            return pixels * bytesPerPixel;
        case Format::Rgb:
        case Format::Yuv:
            return pixels * 2;
        case Format::RawD:
        case Format::MonD:
            return pixels * bytesPerPixel * 2;
        case Format::Jpg:
            return 0;
    }
    return 0;
}

namespace {

BoardConfig make(uint16_t vid, uint16_t pid, Speed speed) {
    BoardConfig s;
    s.vid = vid;
    s.pid = pid;
    s.speed = speed;
    return s;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes two digits per byte in either case, so "0a1F" sets the first two bytes to 0x0A and 0x1F
// and the rest to zero. The length is checked before out is touched, but a bad digit is found only
// after out has been cleared and perhaps partly filled.
bool parseHexBytes(const std::string& hex, std::array<uint8_t, 16>& out) {
    if (hex.size() > 32 || hex.size() % 2 != 0) return false;
    out.fill(0);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

// Accepts the text only if strtod consumes it whole and the value lies within lo to hi, both
// included. NaN fails the comparisons. out is written even when the result is false, so it is
// meaningful only on success.
bool parseNumber(const std::string& text, double lo, double hi, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && out >= lo && out <= hi;
}

/* clock-origin: 1601-01-01, 1970-01-01 or @SECONDS since 1970 (may be negative). */
bool parseOrigin(const std::string& text, int64_t& out) {
    if (text == "1601-01-01") {
        out = -11644473600LL;
        return true;
    }
    if (text == "1970-01-01") {
        out = 0;
        return true;
    }
    // At least one character must follow the @: strtoll on an empty string would stop at the
    // terminator and pass for 0.
    if (text.size() < 2 || text[0] != '@') return false;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str() + 1, &end, 10);
    // strtoll clamps an overflowing number to the limits of long long, which this range check then
    // rejects.
    if (!end || *end != '\0' || v < -100000000000LL || v > 100000000000LL) return false;
    out = v;
    return true;
}

// Base 0 lets the text choose its radix: "0x10" is 16, "010" is 8 and "10" is 10. A number too
// large for unsigned long comes back as its maximum and fails the check against max, provided max
// is smaller. out is written on failure too.
bool parseUnsigned(const std::string& text, unsigned long max, unsigned long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtoul(text.c_str(), &end, 0);
    return end && *end == '\0' && out <= max;
}

}  // namespace

BoardConfig BoardConfig::usb2() {
    return make(0x52CB, 0x02F1, Speed::High);
}
BoardConfig BoardConfig::usb2_52cb() {
    return make(0x52CB, 0x52CB, Speed::High);
}
BoardConfig BoardConfig::usb3(Speed s) {
    return make(0x04B4, 0x03F1, s);
}
BoardConfig BoardConfig::usb3_03f2(Speed s) {
    return make(0x04B4, 0x03F2, s);
}
BoardConfig BoardConfig::foreign_cypress() {
    return make(0x04B4, 0x00F3, Speed::High);
}
BoardConfig BoardConfig::foreign_vendor() {
    return make(0x046D, 0x0825, Speed::High);
}

double BoardConfig::effectiveLinkRate() const {
    // A negative linkRate means unset. Zero counts as set and is returned as it is, which is how
    // an unpaced board avoids the default for its speed.
    if (linkRate >= 0) return linkRate;
    return speed == Speed::Super ? kSuperSpeedRate : kHighSpeedRate;
}

// Judged by product id alone, so a usb3 board described with speed=high still counts as USB 3.
bool BoardConfig::isUsb3() const {
    return pid == 0x03F1 || pid == 0x03F2;
}

WireFormat BoardConfig::wireFormat() const {
    // Only product id 0x03F1 uses Header; usb3-03f2, the usb2 kinds and the foreign boards all get
    // Marker.
    return pid == 0x03F1 ? WireFormat::Header : WireFormat::Marker;
}

BoardConfig& BoardConfig::withSerial(const std::string& hex) {
    parseHexBytes(hex, serial);
    return *this;
}

// Works in two passes over the split items, so the position of kind does not matter:
// "width=640,kind=usb3" and the reverse give the same board. Among repeated keys the last one
// wins. The first bad item ends the parse with nullopt and, if error is non-null, a message there;
// on success error is left untouched.
std::optional<BoardConfig> BoardConfig::parse(const std::string& description, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<BoardConfig> {
        if (error) *error = why;
        return std::nullopt;
    };
    // With no kind key, and so also for an empty description, the board is a usb2 one.
    BoardConfig boardCfg = usb2();
    std::optional<Speed> speed;
    std::vector<std::pair<std::string, std::string>> items;
    std::stringstream in(description);
    std::string item;
    while (std::getline(in, item, ',')) {
        // Empty items are skipped, so doubled or trailing commas do no harm.
        if (item.empty()) continue;
        // Splits at the first '=', so any later one belongs to the value.
        const auto eq = item.find('=');
        if (eq == std::string::npos) return fail("expected key=value: '" + item + "'");
        items.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    }
    // The kind sets the defaults that the other keys then change.
    for (const auto& [key, value] : items) {
        // Each kind replaces the whole configuration, which is why this pass must finish before
        // any other key is applied.
        if (key != "kind") continue;
        if (value == "usb2")
            boardCfg = usb2();
        else if (value == "usb2-52cb")
            boardCfg = usb2_52cb();
        else if (value == "usb3")
            boardCfg = usb3();
        else if (value == "usb3-03f2")
            boardCfg = usb3_03f2();
        else if (value == "foreign-cypress")
            boardCfg = foreign_cypress();
        else if (value == "foreign-vendor")
            boardCfg = foreign_vendor();
        else
            return fail("unknown kind '" + value + "'");
    }
    for (const auto& [key, value] : items) {
        unsigned long n = 0;
        if (key == "kind") {
            continue;
        } else if (key == "speed") {
            if (value == "high")
                speed = Speed::High;
            else if (value == "super")
                speed = Speed::Super;
            else if (value == "unpaced") {
                // Unpaced sets the link rate as well as the speed, so its order relative to
                // link-rate matters: "speed=unpaced,link-rate=300" ends at 300 MB/s, the reverse
                // at 0.
                speed = Speed::Super;
                boardCfg.linkRate = 0;
            } else
                return fail("speed must be high, super or unpaced: '" + value + "'");
        } else if (key == "link-rate") {
            char* end = nullptr;
            const double mbs = std::strtod(value.c_str(), &end);
            // Written as !(mbs >= 0) so that NaN is refused along with negative numbers.
            if (!end || *end != '\0' || !(mbs >= 0) || mbs > 100000)
                return fail("link-rate must be MB/s, 0 for none: '" + value + "'");
            boardCfg.linkRate = mbs * 1e6;
        } else if (key == "serial") {
            if (!parseHexBytes(value, boardCfg.serial))
                return fail("serial must be up to 32 hex digits: '" + value + "'");
        } else if (key == "fw") {
            if (!parseUnsigned(value, 0xFFFF, n))
                return fail("bad firmware version '" + value + "'");
            boardCfg.firmware = static_cast<uint16_t>(n);
        } else if (key == "cpld") {
            if (value == "none") {
                boardCfg.hasCpld = false;
            } else {
                if (!parseUnsigned(value, 0xFF, n))
                    return fail("cpld must be none or a version: '" + value + "'");
                // Set again here so that a version given after cpld=none brings the CPLD back.
                boardCfg.hasCpld = true;
                boardCfg.cpldVersion = static_cast<uint8_t>(n);
            }
        } else if (key == "cpld-date") {
            unsigned y = 0, m = 0, d = 0;
            char tail = 0;
            // The trailing %c catches leftover text: "24-05-17" converts three fields, "24-05-17x"
            // four, and only three is accepted. The limit of 255 keeps each field within the byte
            // that stores it, so a four-digit year such as 2024 is refused.
            if (std::sscanf(value.c_str(), "%u-%u-%u%c", &y, &m, &d, &tail) != 3 || y > 255 ||
                m > 255 || d > 255)
                return fail("cpld-date must be YY-MM-DD: '" + value + "'");
            boardCfg.cpldYear = static_cast<uint8_t>(y);
            boardCfg.cpldMonth = static_cast<uint8_t>(m);
            boardCfg.cpldDay = static_cast<uint8_t>(d);
        } else if (key == "sensor") {
            if (!parseUnsigned(value, 0xFF, n)) return fail("bad sensor address '" + value + "'");
            boardCfg.sensorAddr = static_cast<uint8_t>(n);
        } else if (key == "i2c-status") {
            if (!parseUnsigned(value, 0xFF, n)) return fail("bad i2c status '" + value + "'");
            boardCfg.i2cStatus = static_cast<uint8_t>(n);
        } else if (key == "access") {
            if (value != "denied" && value != "granted")
                return fail("access must be denied or granted: '" + value + "'");
            boardCfg.accessDenied = value == "denied";
        } else if (key == "width" || key == "height") {
            // Zero parses as a valid number, so it is refused separately; a frame needs at least
            // one pixel each way.
            if (!parseUnsigned(value, 65535, n) || n == 0)
                return fail("bad " + key + " '" + value + "'");
            (key == "width" ? boardCfg.stream.width : boardCfg.stream.height) = static_cast<uint32_t>(n);
        } else if (key == "bpp") {
            if (!parseUnsigned(value, 2, n) || n == 0)
                return fail("bpp must be 1 or 2: '" + value + "'");
            boardCfg.stream.bytesPerPixel = static_cast<uint8_t>(n);
        } else if (key == "format") {
            static const std::pair<const char*, Format> formats[] = {
                {"raw", Format::Raw},   {"rgb", Format::Rgb}, {"yuv", Format::Yuv},
                {"jpg", Format::Jpg},   {"mon", Format::Mon}, {"raw_d", Format::RawD},
                {"mon_d", Format::MonD}};
            bool found = false;
            for (const auto& [name, format] : formats)
                if (value == name) {
                    boardCfg.stream.format = format;
                    found = true;
                }
            if (!found) return fail("unknown format '" + value + "'");
        } else if (key == "fps") {
            char* end = nullptr;
            const double fps = std::strtod(value.c_str(), &end);
            // !(fps > 0) refuses zero, negatives and NaN, and also an empty value, for which
            // strtod returns 0.
            if (!end || *end != '\0' || !(fps > 0) || fps > 100000)
                return fail("bad fps '" + value + "'");
            boardCfg.stream.fps = fps;
        } else if (key == "clock") {
            if (value == "step")
                boardCfg.clock.mode = ClockConfig::Mode::Step;
            else if (value == "free")
                boardCfg.clock.mode = ClockConfig::Mode::Free;
            else
                return fail("clock must be step or free: '" + value + "'");
        } else if (key == "clock-unit") {
            // The upper limit matters to BoardClock::toTicks, which multiplies up to 999999999 ns
            // by this rate: at 1000000000 the product stays below 10^18 and fits 64 bits.
            if (!parseUnsigned(value, 1000000000, n) || n == 0)
                return fail("clock-unit must be 1 to 1000000000 ticks a second: '" + value + "'");
            boardCfg.clock.ticksPerSecond = n;
        } else if (key == "clock-origin") {
            if (!parseOrigin(value, boardCfg.clock.originUnixSeconds))
                return fail("clock-origin must be 1601-01-01, 1970-01-01 or @SECONDS: '" + value +
                            "'");
        } else if (key == "clock-offset") {
            // At the limit of 1e12 ms the clock's conversion to nanoseconds gives 1e18, which
            // still fits a signed 64-bit integer.
            if (!parseNumber(value, -1e12, 1e12, boardCfg.clock.offsetMs))
                return fail("bad clock-offset (milliseconds) '" + value + "'");
        } else if (key == "clock-drift") {
            if (!parseNumber(value, -10000, 10000, boardCfg.clock.driftPpm))
                return fail("clock-drift must be -10000 to 10000 ppm: '" + value + "'");
        } else if (key == "clock-jitter") {
            // Negative values are refused because BoardClock::stamp uses this as the half-width of
            // a range from -jitter to +jitter, whose lower end must not exceed its upper.
            if (!parseNumber(value, 0, 1e6, boardCfg.clock.jitterUs))
                return fail("clock-jitter must be 0 to 1000000 microseconds: '" + value + "'");
        } else {
            // A misspelt key fails the whole description instead of quietly leaving a default in
            // place.
            return fail("unknown key '" + key + "'");
        }
    }
    // Applied only if a speed key was given; otherwise the speed that came with the kind stands.
    if (speed) boardCfg.speed = *speed;
    return boardCfg;
}

}  // namespace vboard
