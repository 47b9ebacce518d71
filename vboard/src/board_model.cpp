/*
 * Simulates a USB camera board above the transport: it answers control transfers and produces the
 * bytes of the video stream. Requests enter through control(), and those that reach the CPLD or
 * the vendor start and stop commands change the run, arm and trigger state that streaming() and
 * stepPending() report. While either holds, nextStep() turns queued faults, the configuration and
 * the clock into a StreamStep, whose wireBytes() generates the bytes on demand and calls back into
 * frameEnded() near the end. frameDone() then advances the frame number, while a changed epoch
 * tells the sender to abandon the frame.
 */
#include "board_model.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "vboard/pattern.h"

namespace vboard::detail {

namespace {

constexpr uint8_t kCpldAddr = 0x46;
// Status byte that i2cRequest() appends to a read when neither the CPLD nor the sensor has the
// requested address.
constexpr uint8_t kI2cNack = 7;

void put16le(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

// Shifts rather than copying memory, so the byte order is the same on any host.
void put64le(uint8_t* p, uint64_t x) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(x >> (8 * i));
}

uint64_t get64le(const uint8_t* p) {
    uint64_t x = 0;
    for (int i = 7; i >= 0; --i) x = (x << 8) | p[i];
    return x;
}

// wLength is an upper bound: a host asking for 8 bytes of the 18-byte device descriptor gets the
// first 8. Shorter data is not padded here.
ControlAnswer answer(std::vector<uint8_t> bytes, uint16_t wLength) {
    if (bytes.size() > wLength) bytes.resize(wLength);
    return {ControlOutcome::Answered, std::move(bytes)};
}

ControlAnswer stall() {
    return {ControlOutcome::Stalled, {}};
}

// Integer rounding to a multiple: 1025 to 1024 gives 2048, and 0 stays 0. The sum x + to - 1 has
// to fit in 32 bits.
uint32_t roundUp(uint32_t x, uint32_t to) {
    return (x + to - 1) / to * to;
}

// Builds the packet that closes a frame in the marker format. The counter and the size field go
// high byte first but the timestamp low byte first. The timestamp in bytes 16..23 is provisional
// for a step with a board, because wireBytes() overwrites it as the packet goes out.
void setMarker(std::array<uint8_t, 512>& m, uint8_t kind, uint16_t counter, size_t payloadSize,
               uint64_t timestamp) {
    m.fill(0);
    std::copy(std::begin(kMarkerMagic), std::end(kMarkerMagic), m.begin());
    m[11] = kind;
    m[14] = static_cast<uint8_t>(counter >> 8);
    m[15] = static_cast<uint8_t>(counter);
    put64le(m.data() + 16, timestamp);
    // Only the remainder is stored: how many bytes of the last payload packet are real rather than
    // padding. It is 0 when the payload fills its packets exactly, and also when the payload is
    // empty.
    const uint16_t valid = static_cast<uint16_t>(payloadSize % kMarkerPacketSize);
    m[510] = static_cast<uint8_t>(valid >> 8);
    m[511] = static_cast<uint8_t>(valid);
}

}  // namespace

BoardModel::BoardModel(const BoardConfig& boardCfg)
    : config_(boardCfg),
      clock_(boardCfg.clock, Clock::now(),
             std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count()) {
    // The copied configuration gets a log of its own, so boards built from the same BoardConfig do
    // not mix their frame ends. Readers reach this log through config().
    config_.frameEndLog = std::make_shared<FrameEndLog>();
    cpld_[0] = boardCfg.cpldVersion;
    // Matches the initial lastControl_. Bit 5 is clear in both, so a first control write with bit
    // 5 set already counts as a rising edge.
    cpld_[3] = 0x40;
    cpld_[5] = boardCfg.cpldYear;
    cpld_[6] = boardCfg.cpldMonth;
    cpld_[7] = boardCfg.cpldDay;
    // The serial occupies the end of user data, where 16 bytes remain. A host reads it with
    // request 0xF7 at wValue 0x1C00 + 1008 = 0x1FF0.
    std::copy(boardCfg.serial.begin(), boardCfg.serial.end(), userData_.begin() + 1008);
}

// ---------------------------------------------------------------- descriptors

uint16_t BoardModel::maxPacketSize() const {
    return config_.speed == Speed::Super ? 1024 : 512;
}

// A USB 3 board on a slower link reports 2.10 rather than 2.00, which is what makes
// bosDescriptor() return something there.
uint16_t BoardModel::bcdUsb() const {
    if (config_.speed == Speed::Super) return 0x0300;
    return config_.isUsb3() ? 0x0210 : 0x0200;
}

std::vector<uint8_t> BoardModel::deviceDescriptor() const {
    std::vector<uint8_t> d = {18, 1};
    put16le(d, bcdUsb());
    // The last byte is the packet size of endpoint 0. SuperSpeed encodes it as an exponent, 2^9 =
    // 512, while the slower speeds give the 64 bytes directly.
    d.insert(d.end(),
             {0x00, 0x00, 0x00, static_cast<uint8_t>(config_.speed == Speed::Super ? 9 : 64)});
    put16le(d, config_.vid);
    put16le(d, config_.pid);
    put16le(d, 0x0100);
    // String indexes for manufacturer, product and serial, then the number of configurations. The
    // indexes have to agree with the cases in stringDescriptor().
    d.insert(d.end(), {1, 2, 3, 1});
    return d;
}

std::vector<uint8_t> BoardModel::configDescriptor() const {
    const bool super = config_.speed == Speed::Super;
    // Hosts use this total to fetch the whole set, so it must equal the bytes appended below: 25,
    // or 31 with the SuperSpeed companion. Adding a descriptor means changing this sum.
    const uint16_t total = 9 + 9 + 7 + (super ? 6 : 0);
    std::vector<uint8_t> d = {9, 2};
    put16le(d, total);
    // The last byte is the maximum current, in units of 8 mA at SuperSpeed and 2 mA otherwise: 112
    // * 8 = 896 mA and 250 * 2 = 500 mA.
    d.insert(d.end(), {1, 1, 0, 0x80, static_cast<uint8_t>(super ? 112 : 250)});
    d.insert(d.end(), {9, 4, 0, 0, 1, 0xFF, 0x00, 0x00, 0});
    // Bulk IN endpoint 2, the only endpoint of the vendor-specific interface.
    d.insert(d.end(), {7, 5, 0x82, 0x02});
    put16le(d, maxPacketSize());
    d.push_back(0);
    if (super) d.insert(d.end(), {6, 0x30, 15, 0, 0, 0});
    return d;
}

std::vector<uint8_t> BoardModel::bosDescriptor() const {
    if (bcdUsb() < 0x0201) return {};
    const bool super = config_.speed == Speed::Super;
    std::vector<uint8_t> d = {5, 0x0F};
    // The total length and the capability count after it must follow the capabilities appended
    // below: 12 bytes with one, 22 with two.
    put16le(d, static_cast<uint16_t>(5 + 7 + (super ? 10 : 0)));
    d.push_back(super ? 2 : 1);
    d.insert(d.end(), {7, 0x10, 0x02, 0x02, 0x00, 0x00, 0x00});
    if (super) d.insert(d.end(), {10, 0x10, 0x03, 0x00, 0x0E, 0x00, 0x01, 0x0A, 0xFF, 0x07});
    return d;
}

std::string BoardModel::productName() const {
    // The first vendor ID gets the camera name for both USB generations, the second only on a USB
    // 3 board. stringDescriptor() derives the manufacturer from this name's prefix, so changing
    // the prefix changes that string too.
    if (config_.vid == 0x52CB || (config_.vid == 0x04B4 && config_.isUsb3()))
        return config_.isUsb3() ? "Lentix USB3 Camera Board" : "Lentix USB2 Camera Board";
    return "Virtual USB Device";
}

std::string BoardModel::serialString() const {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : config_.serial) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

std::vector<uint8_t> BoardModel::stringDescriptor(uint8_t index) const {
    std::string text;
    switch (index) {
        case 0:
            return {4, 3, 0x09, 0x04};
        case 1:
            text = productName().rfind("Lentix", 0) == 0 ? "Lentix" : "Virtual Vendor";
            break;
        case 2:
            text = productName();
            break;
        case 3:
            text = serialString();
            break;
        default:
            return {};
    }
    // The length byte counts the 2-byte header and two bytes per character, so text must stay
    // within 126 characters to fit. Characters are widened with a zero high byte, which is valid
    // UTF-16 for ASCII.
    std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
    for (char c : text) put16le(d, static_cast<uint8_t>(c));
    return d;
}

std::vector<uint8_t> BoardModel::sysfsDescriptors() const {
    auto d = deviceDescriptor();
    const auto c = configDescriptor();
    d.insert(d.end(), c.begin(), c.end());
    return d;
}

// ---------------------------------------------------------- control transfers

ControlAnswer BoardModel::control(const Setup& s, const uint8_t* out, size_t outLen) {
    // Bits 5 and 6 select the request type. Injected stalls and hangs are looked up for vendor
    // requests only, so enumeration keeps working under them. A request in both sets hangs,
    // because that set is checked first.
    switch (s.bmRequestType & 0x60) {
        case 0x00:
            return standardRequest(s, out, outLen);
        case 0x40:
            if (hung_.count(s.bRequest)) return {ControlOutcome::Hung, {}};
            if (stalled_.count(s.bRequest)) return stall();
            return vendorRequest(s, out, outLen);
        default:
            return stall();
    }
}

// A request in the wrong direction stalls. The setters are acknowledged but store nothing: after
// SET_CONFIGURATION with another value, GET_CONFIGURATION still answers 1.
ControlAnswer BoardModel::standardRequest(const Setup& s, const uint8_t*, size_t) {
    const bool in = s.bmRequestType & 0x80;
    switch (s.bRequest) {
        case 0x00:  // GET_STATUS
            return in ? answer({0, 0}, s.wLength) : stall();
        case 0x01:  // CLEAR_FEATURE
        case 0x03:  // SET_FEATURE
        case 0x09:  // SET_CONFIGURATION
        case 0x0B:  // SET_INTERFACE
            return in ? stall() : answer({}, 0);
        case 0x06: {  // GET_DESCRIPTOR
            if (!in) return stall();
            std::vector<uint8_t> d;
            switch (s.wValue >> 8) {
                case 1:
                    d = deviceDescriptor();
                    break;
                case 2:
                    d = configDescriptor();
                    break;
                case 3:
                    d = stringDescriptor(static_cast<uint8_t>(s.wValue));
                    break;
                case 0x0F:
                    d = bosDescriptor();
                    break;
                default:
                    break;
            }
            // An empty vector stands for "no such descriptor", which is how an unknown string
            // index or a BOS request to a USB 2.00 device ends in a stall.
            return d.empty() ? stall() : answer(std::move(d), s.wLength);
        }
        case 0x08:  // GET_CONFIGURATION
            return in ? answer({1}, s.wLength) : stall();
        case 0x0A:  // GET_INTERFACE
            return in ? answer({0}, s.wLength) : stall();
        default:
            return stall();
    }
}

// Cases that break instead of returning, such as a write to 0xB0 or a read of 0xB1, fall through
// to the generic handling at the bottom and are therefore not stalled.
ControlAnswer BoardModel::vendorRequest(const Setup& s, const uint8_t* out, size_t outLen) {
    const bool in = s.bmRequestType & 0x80;
    switch (s.bRequest) {
        case 0x80:
            return in ? answer({static_cast<uint8_t>(config_.firmware >> 8),
                                static_cast<uint8_t>(config_.firmware)},
                               s.wLength)
                      : answer({}, 0);
        case 0xA1:
            // This flag matters to streaming() only on USB 3 boards. Others start when the
            // interface is claimed.
            usb3Started_ = true;
            return answer({}, 0);
        case 0xA2:
            usb3Started_ = false;
            abortFrame();
            return answer({}, 0);
        case 0xB0: {
            if (!in) break;
            std::vector<uint8_t> d(24, 0);
            put64le(d.data(), static_cast<uint64_t>(clock_.counter(Clock::now())));
            const double a = 1.0, b = 0.0;
            uint64_t bits;
            // memcpy takes the bit pattern of the double, so that put64le() can send it low byte
            // first like the counter before it.
            std::memcpy(&bits, &a, 8);
            put64le(d.data() + 8, bits);
            std::memcpy(&bits, &b, 8);
            put64le(d.data() + 16, bits);
            return answer(std::move(d), s.wLength);
        }
        case 0xB1:
            if (in) break;
            // The record holds two little-endian 64-bit values, both handed to the clock. Shorter
            // data is acknowledged but neither recorded nor applied.
            if (outLen >= 16) {
                std::array<uint8_t, 16> rec;
                std::copy(out, out + 16, rec.begin());
                timerWrites_.push_back(rec);
                clock_.sync(static_cast<int64_t>(get64le(out)),
                            static_cast<int64_t>(get64le(out + 8)));
            }
            return answer({}, 0);
        case 0xD4:
        case 0xD5:
        case 0xD6:
        case 0xD7:
        case 0xDF:
        case 0xE0:
        case 0xE1:
        case 0xE2:
        case 0xE5:
        case 0xE6:
            return i2cRequest(s, out, outLen);
        case 0xF7:
        case 0xF8: {
            // User data is mapped at 0x1C00, and the whole range must lie inside its 1024 bytes:
            // offset 1008 with length 16 just fits, length 17 stalls. 0xF7 only reads and 0xF8
            // only writes.
            if (s.wValue < 0x1C00 || s.wValue - 0x1C00 + s.wLength > 1024 ||
                in != (s.bRequest == 0xF7))
                return stall();
            const size_t addr = s.wValue - 0x1C00;
            if (in)
                return answer(std::vector<uint8_t>(userData_.begin() + addr,
                                                   userData_.begin() + addr + s.wLength),
                              s.wLength);
            // Taking the smaller length keeps the copy within the range checked above, even if the
            // data stage is longer than wLength.
            std::copy(out, out + std::min<size_t>(outLen, s.wLength), userData_.begin() + addr);
            return answer({}, 0);
        }
        default:
            break;
    }
    // Requests without a meaning of their own are accepted; reads answer the
    // reply set for them, or zeros.
    if (!in) return answer({}, 0);
    auto it = vendorReplies_.find(s.bRequest);
    std::vector<uint8_t> d = it != vendorReplies_.end() ? it->second : std::vector<uint8_t>();
    // Truncates or zero-fills, so the host gets exactly wLength bytes: a 2-byte reply read with
    // wLength 4 ends in two zeros. Replies set for a read answered above, such as 0x80, are not
    // consulted.
    d.resize(s.wLength, 0);
    return answer(std::move(d), s.wLength);
}

// Maps a family of requests onto register reads and writes of 1, 2 or 4 bytes. The request code
// fixes direction, data width and register width; the high byte of wValue is the device address.
ControlAnswer BoardModel::i2cRequest(const Setup& s, const uint8_t* out, size_t outLen) {
    const uint8_t r = s.bRequest;
    const bool in = s.bmRequestType & 0x80;
    const bool reads = r == 0xD4 || r == 0xD6 || r == 0xDF || r == 0xE2 || r == 0xE6;
    if (in != reads) return stall();
    const uint8_t addr = static_cast<uint8_t>(s.wValue >> 8);
    // Requests from 0xDF up use all of wIndex as the register number. The lower ones take its high
    // byte, so wIndex 0x0300 means register 3.
    const bool reg16 = r >= 0xDF;
    const uint16_t reg = reg16 ? s.wIndex : static_cast<uint16_t>(s.wIndex >> 8);
    enum { None, Cpld, Sensor } dev = None;
    // The CPLD is tested first and wins if the sensor is configured at the same address.
    if (addr == kCpldAddr && config_.hasCpld)
        dev = Cpld;
    else if (addr == config_.sensorAddr)
        dev = Sensor;
    const uint8_t status = dev == Sensor ? config_.i2cStatus : dev == None ? kI2cNack : 0;

    if (reads) {
        // An absent device reads as all ones, with the NACK status telling it apart from real
        // data. A sensor with a failing status still returns its stored value beside that status.
        uint32_t v = 0xFFFFFFFF;
        if (dev == Cpld)
            v = reg < 256 ? cpld_[reg] : 0xFF;
        else if (dev == Sensor)
            v = sensorReg(reg);
        std::vector<uint8_t> d;
        // Data goes high byte first and the status comes last, so a wLength that leaves no room
        // for the status cuts it off: 0xD4 with wLength 2 returns only the value.
        switch (r) {
            case 0xD6:
            case 0xDF:
                d = {static_cast<uint8_t>(v), status};
                break;
            case 0xD4:
            case 0xE2:
                d = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), status};
                break;
            default:  // 0xE6
                d = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                     static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), status};
                break;
        }
        return answer(std::move(d), s.wLength);
    }

    const size_t width = (r == 0xD7 || r == 0xE0) ? 1 : (r == 0xE5 ? 4 : 2);
    // Too little data stalls; extra bytes are ignored. Bytes combine high byte first, so 0x12 0x34
    // becomes 0x1234, of which a CPLD register takes only the low byte.
    if (outLen < width) return stall();
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) v = (v << 8) | out[i];
    if (dev == Cpld && reg < 256)
        cpldWrite(static_cast<uint8_t>(reg), static_cast<uint8_t>(v));
    else if (dev == Sensor && status == 0)
        sensor_[reg] = v;
    // A write has no status to return, so one to an absent device or a failing sensor is
    // acknowledged while its value is dropped.
    return answer({}, 0);
}

uint32_t BoardModel::sensorReg(uint16_t reg) const {
    auto it = sensor_.find(reg);
    return it == sensor_.end() ? 0 : it->second;
}

std::vector<uint8_t> BoardModel::cpldWrites(uint8_t reg) const {
    auto it = cpldWrites_.find(reg);
    return it == cpldWrites_.end() ? std::vector<uint8_t>() : it->second;
}

// The CPLD's registers: 0 and 5..7 hold the version and build date and ignore
// writes; 3 is the capture control, 8 the trigger register, 9 frame-ready.
void BoardModel::cpldWrite(uint8_t reg, uint8_t v) {
    // Logged before any filtering, so cpldWrites() also lists writes to read-only registers.
    // setCpldReg() bypasses both this log and the side effects below.
    cpldWrites_[reg].push_back(v);
    switch (reg) {
        case 0:
        case 5:
        case 6:
        case 7:
            return;
        case 3:
            // Bit 7 resets the capture: the frame in progress is abandoned and
            // continuous streaming stops. A write with bits 6 and 7 clear lets the
            // sensor run. A rising bit 5 is the software trigger.
            if (v & 0x80) {
                cpldRun_ = false;
                triggeredFrames_ = 0;
                cpld_[9] = 0;
                abortFrame();
            } else if ((v & 0xC0) == 0) {
                cpldRun_ = true;
            }
            // Runs after the run state was updated, and the order matters: 0xA0 resets and then
            // queues one frame, while 0x20 lets the sensor run first, so its trigger is ignored if
            // that starts continuous streaming. Holding bit 5 over several writes triggers once.
            if ((v & 0x20) && !(lastControl_ & 0x20)) trigger();
            lastControl_ = v;
            break;
        case 8:
            // 0x81 then 0x80 arms trigger mode (0x81 also clears frame-ready);
            // anything else selects continuous mode.
            if (v == 0x81) {
                armedStage_ = true;
                armed_ = false;
                cpld_[9] = 0;
            } else if (v == 0x80 && armedStage_) {
                // 0x80 arms only as the next write to this register after 0x81. A second 0x80 in a
                // row takes the branch below and disarms.
                armedStage_ = false;
                armed_ = true;
            } else {
                armedStage_ = false;
                armed_ = false;
            }
            break;
        default:
            break;
    }
    cpld_[reg] = v;
}

// Drops faults still queued, but a step already returned by nextStep() keeps the fault built into
// it. Vendor replies and the I2C status stay as set.
void BoardModel::clearFaults() {
    stalled_.clear();
    hung_.clear();
    faults_.clear();
}

// ------------------------------------------------------------------- stream

void BoardModel::claimed() {
    claimed_ = true;
}

void BoardModel::released() {
    // Trigger mode, the last control value and queued faults survive a release. A board with a
    // CPLD needs a new write to register 3 before it streams continuously again.
    claimed_ = false;
    usb3Started_ = false;
    cpldRun_ = false;
    triggeredFrames_ = 0;
    abortFrame();
}

void BoardModel::bulkDiscarded() {
    abortFrame();
}

bool BoardModel::streaming() const {
    // Trigger mode overrides everything else: while armed, frames come only from trigger().
    if (armed_) return false;
    const bool started = config_.isUsb3() ? usb3Started_ : claimed_;
    return started && (!config_.hasCpld || cpldRun_);
}

void BoardModel::trigger() {
    // Triggers during continuous streaming are dropped, not queued. Otherwise each adds one frame,
    // armed or not, and frame-ready is set at once rather than when the frame goes out.
    if (streaming()) return;
    ++triggeredFrames_;
    cpld_[9] = 1;
}

uint64_t BoardModel::frameEnded(const StreamStep& step, size_t pieceBytes) {
    // The piece goes out at the link's rate, as the transport paces it: the
    // last packet leaves when the whole piece has. An unpaced link sends it
    // at once.
    const double rate = config_.effectiveLinkRate();
    // Transmission time is bytes over bytes per second: 1,000,000 bytes at 400,000,000 per second
    // take 2.5 ms. A rate of zero or less gives no delay.
    const auto onWire = std::chrono::nanoseconds(
        rate > 0 ? static_cast<int64_t>(static_cast<double>(pieceBytes) * 1e9 / rate) : 0);
    const Clock::time_point leaves = Clock::now() + onWire;
    const auto realtime = std::chrono::system_clock::now() + onWire;
    FrameEnd end;
    // Statistics frames have no image number and are logged with the maximum value instead.
    end.frame = step.image ? step.n : UINT64_MAX;
    end.stamp = step.wire == WireFormat::Marker ? clock_.stamp(leaves) : clock_.read(leaves);
    end.realtimeNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(realtime.time_since_epoch()).count();
    end.monotonicNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(leaves.time_since_epoch()).count();
    config_.frameEndLog->add(end);
    return end.stamp;
}

namespace {

void payloadBytes(const StreamStep& st, size_t offset, uint8_t* dst, size_t len) {
    // An explicit payload must cover offset + len; nextStep() ensures this by extending it when a
    // fault lengthens the frame.
    if (st.payload)
        std::memcpy(dst, st.payload->data() + offset, len);
    else
        vboard_pattern_fill(st.n, static_cast<uint32_t>(offset), dst, len);
}

// Copies the part of [from, from + size) that lies in the wanted range.
template <typename Fill>
void segment(size_t from, size_t size, size_t& offset, uint8_t*& dst, size_t& len, Fill fill) {
    // Advances offset, dst and len through the references, so calls for adjacent regions in
    // ascending order fill one request. With a region at 100 of size 50, offset 120 and len 100,
    // it fills 30 bytes from region offset 20 and leaves offset 150 and len 70.
    if (len == 0 || offset >= from + size || offset < from) return;
    const size_t n = std::min(len, from + size - offset);
    fill(offset - from, dst, n);
    offset += n;
    dst += n;
    len -= n;
}

}  // namespace

// Must agree with the layout wireBytes() produces. In the marker format, a payload one byte longer
// than a packet takes three packets: two for payload and padding, one for the marker. In the chunk
// format an empty payload still costs one header.
size_t StreamStep::wireSize() const {
    if (wire == WireFormat::Marker)
        return roundUp(static_cast<uint32_t>(payloadSize), kMarkerPacketSize) + kMarkerPacketSize;
    constexpr size_t per = kChunkSize - kChunkHeaderSize;
    const size_t chunks = std::max<size_t>(1, (payloadSize + per - 1) / per);
    return payloadSize + chunks * kChunkHeaderSize;
}

void StreamStep::wireBytes(size_t offset, uint8_t* dst, size_t len) const {
    // Saved now because segment() shrinks len, while frameEnded() needs the size of the whole
    // piece to work out when it leaves.
    const size_t piece = len;
    auto end = [&] {
        // The closing packet or chunk may be split over several calls; the guard stamps and logs
        // the frame once, and later calls reuse endStamp.
        if (ended || !board) return;
        ended = true;
        endStamp = board->frameEnded(*this, piece);
    };
    if (wire == WireFormat::Marker) {
        const size_t padded = roundUp(static_cast<uint32_t>(payloadSize), kMarkerPacketSize);
        segment(0, payloadSize, offset, dst, len,
                [&](size_t o, uint8_t* d, size_t n) { payloadBytes(*this, o, d, n); });
        segment(payloadSize, padded - payloadSize, offset, dst, len,
                [](size_t, uint8_t* d, size_t n) { std::memset(d, 0, n); });
        segment(padded, kMarkerPacketSize, offset, dst, len, [&](size_t o, uint8_t* d, size_t n) {
            end();
            std::memcpy(d, marker.data() + o, n);
            if (!board) return;
            // The stamp of the frame's end replaces the one of its start.
            uint8_t stamp[8];
            // stampAhead is added after logging, so the log keeps the true stamp while the host
            // sees the shifted one.
            put64le(stamp, endStamp + stampAhead);
            // Patches only the stamp bytes inside this range. If it starts at marker offset 20,
            // bytes 20..23 receive stamp bytes 4..7 at the start of d.
            for (size_t i = std::max<size_t>(o, 16); i < std::min<size_t>(o + n, 24); ++i)
                d[i - o] = stamp[i - 16];
        });
        return;
    }
    constexpr size_t per = kChunkSize - kChunkHeaderSize;
    const size_t chunks = std::max<size_t>(1, (payloadSize + per - 1) / per);
    // Begins at the chunk holding offset, so a request may start anywhere, even inside a header.
    for (size_t c = offset / kChunkSize; c < chunks && len > 0; ++c) {
        uint8_t h[kChunkHeaderSize] = {12, c + 1 == chunks ? lastFlags : flags};
        for (int i = 0; i < 4; ++i) h[2 + i] = static_cast<uint8_t>(pts >> (8 * i));
        const size_t base = c * kChunkSize;
        const size_t body = std::min(per, payloadSize - c * per);
        // Fires with the first piece that touches the last chunk, even if that chunk continues in
        // a later call.
        if (c + 1 == chunks && offset >= base) end();
        segment(base, kChunkHeaderSize, offset, dst, len,
                [&](size_t o, uint8_t* d, size_t n) { std::memcpy(d, h + o, n); });
        segment(base + kChunkHeaderSize, body, offset, dst, len,
                [&](size_t o, uint8_t* d, size_t n) { payloadBytes(*this, c * per + o, d, n); });
    }
}

// Event faults at the head of the queue are returned as steps of their own and use up no triggered
// frame. Any other fault ends the loop and shapes the image frame built below, one fault per
// frame; later entries wait for later calls.
StreamStep BoardModel::nextStep(Clock::time_point now) {
    StreamStep step;
    step.wire = config_.wireFormat();
    // Events between frames come first.
    while (!faults_.empty()) {
        const Fault f = faults_.front();
        if (f.kind == StreamFault::ZeroLength || f.kind == StreamFault::Pause) {
            faults_.pop_front();
            step.kind = f.kind == StreamFault::ZeroLength ? StreamStep::Kind::ZeroLength
                                                          : StreamStep::Kind::Pause;
            step.param = f.param;
            return step;
        }
        if (f.kind == StreamFault::FailTransfer) {
            faults_.pop_front();
            step.kind = StreamStep::Kind::FailTransfer;
            step.param = f.param ? f.param : 1;
            return step;
        }
        if (f.kind == StreamFault::Statistics) {
            faults_.pop_front();
            // Statistics exist only in the marker format; elsewhere the fault is discarded and the
            // next one is examined.
            if (step.wire != WireFormat::Marker) continue;
            auto p = std::make_shared<std::vector<uint8_t>>(1024);
            vboard_pattern_fill(0xFFFFFFFFu, 0, p->data(), p->size());
            step.payload = p;
            step.payloadSize = p->size();
            setMarker(step.marker, static_cast<uint8_t>(f.param ? f.param : 1), 0, step.payloadSize,
                      boardTime(now));
            step.board = this;
            return step;
        }
        break;
    }
    std::optional<StreamFault> fault;
    uint32_t faultParam = 0;
    if (!faults_.empty()) {
        fault = faults_.front().kind;
        faultParam = faults_.front().param;
        faults_.pop_front();
    }
    if (triggeredFrames_ > 0) --triggeredFrames_;
    // The skip is permanent, which leaves a single gap: if the previous counter was 4, this frame
    // carries 6 and the next 7.
    if (fault == StreamFault::SkipCounter) ++counterSkips_;

    step.image = true;
    const StreamConfig& s = config_.stream;
    // framesSent_ advances only in frameDone(), so an abandoned frame's number is used again by
    // the next one.
    step.n = static_cast<uint32_t>(framesSent_);
    if (s.format == Format::Jpg) {
        if (!jpeg_ || jpegWidth_ != s.width || jpegHeight_ != s.height) {
            jpeg_ = std::make_shared<const std::vector<uint8_t>>(encodeTestJpeg(s.width, s.height));
            jpegWidth_ = s.width;
            jpegHeight_ = s.height;
        }
        // Start marker plus a JPEG comment segment: its length 8 covers the length field, two
        // letters and the 4-byte frame number. Frames thus differ without encoding the image
        // again.
        std::vector<uint8_t> p = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x08, 'v', 'b'};
        for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(step.n >> (8 * i)));
        // The image without its start marker, and without its end marker for that fault.
        const size_t keep = jpeg_->size() - (fault == StreamFault::NoJpegEnd ? 2 : 0);
        p.insert(p.end(), jpeg_->begin() + 2, jpeg_->begin() + static_cast<long>(keep));
        // Padding after the image, as the board's DMA rounds frames up.
        p.insert(p.end(), 16 + (16 - p.size() % 16) % 16, 0);
        step.payloadSize = p.size();
        step.payload = std::make_shared<const std::vector<uint8_t>>(std::move(p));
    } else {
        step.payloadSize = s.frameBytes();
    }
    // Sizes change before the marker is built, since setMarker() records the final size. An
    // oversize frame of 5000 bytes becomes 5120 + 4096 = 9216.
    if (fault == StreamFault::ShortFrame && step.payloadSize > 0) --step.payloadSize;
    if (fault == StreamFault::LongFrame) ++step.payloadSize;
    if (fault == StreamFault::OversizeFrame)
        step.payloadSize =
            roundUp(static_cast<uint32_t>(std::max<size_t>(step.payloadSize, 1)), 1024) + 4096;
    if (step.payload && step.payloadSize > step.payload->size()) {
        // Extra bytes of a long JPEG frame continue the pattern.
        auto p = std::make_shared<std::vector<uint8_t>>(*step.payload);
        const size_t from = p->size();
        p->resize(step.payloadSize);
        vboard_pattern_fill(step.n, static_cast<uint32_t>(from), p->data() + from,
                            p->size() - from);
        step.payload = p;
    }

    const uint64_t ts = boardTime(now);
    if (step.wire == WireFormat::Marker) {
        setMarker(step.marker, 0, static_cast<uint16_t>(step.n + 1 + counterSkips_),
                  step.payloadSize, ts);
    } else {
        // The low bit flips with each frame built, so flags alternate between 0x81 and 0x80. Bit 1
        // marks the last chunk, giving 0x83 or 0x82 unless the fault withholds it.
        frameId_ ^= 1;
        step.flags = static_cast<uint8_t>(0x80 | frameId_);
        step.lastFlags =
            static_cast<uint8_t>(step.flags | (fault == StreamFault::NoEndOfFrame ? 0 : 2));
        step.pts = static_cast<uint32_t>(ts);
    }
    if (fault == StreamFault::Unplug) step.unplugAfter = step.wireSize() / 2;
    if (fault == StreamFault::StampJump && step.wire == WireFormat::Marker) {
        const uint32_t ms = faultParam ? faultParam : kStampJumpMs;
        // Milliseconds become clock ticks: 250 ms at 1,000,000 ticks per second is 250,000. Only
        // this frame is shifted; the clock itself is untouched.
        step.stampAhead = static_cast<uint64_t>(
            static_cast<double>(ms) * 1e-3 * static_cast<double>(config_.clock.ticksPerSecond));
    }
    // wireBytes() calls back through this pointer, so the step must not be used after the board is
    // gone.
    step.board = this;
    return step;
}

void BoardModel::frameDone(const StreamStep& step) {
    if (step.image) ++framesSent_;
}

}  // namespace vboard::detail
