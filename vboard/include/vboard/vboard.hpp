/*
 * The virtual board: emulated camera boards served through umockdev, so that
 * the camera library, linked against the system's libusb, lists, opens,
 * configures and streams from them as from hardware.
 *
 * A process that uses this header runs under umockdev's preload (and the
 * virtual board's own preload, which lets a board refuse to be opened):
 * `lentix_add_gtest(... VBOARD ...)` arranges both for test programs, the
 * launcher `lentix-vboard` for any other program.
 *
 * Ownership: a Testbed owns its boards; a Board reference stays valid until
 * its Testbed is destroyed, also after the board was unplugged. Only one
 * Testbed may exist in a process at a time (umockdev keeps its location in the
 * process environment).
 *
 * Threads: every Board and Testbed method may be called from any thread.
 * Each board answers USB requests on a thread of its own (umockdev's one
 * worker thread where umockdev cannot serve a node from another) and streams
 * from another thread of its own.
 *
 * How a board streams
 * - Frames go only into bulk IN transfers that the host has submitted on
 *   endpoint 0x82; a frame waits for transfers, so a slow host delays frames
 *   and never loses bytes. A transfer completes when full, or at the frame's
 *   end (its short last packet, or a zero-length packet when the frame is a
 *   whole number of packets), so a frame's end never waits for the next one.
 * - Continuous streaming runs while
 *     USB 2 and foreign boards: interface 0 is claimed,
 *     USB 3 boards (0x03F1, 0x03F2): request 0xA1 was received,
 *   and, on boards with a CPLD, the capture control (CPLD register 3) has
 *   been written a value with bits 6 and 7 clear (the 0x00 that ends the
 *   library's start pulse 0xC0, 0x40, 0x00), and trigger mode is off.
 * - It stops, abandoning the frame in progress, at: a write to register 3
 *   with bit 7 set (0xC0, the first value of both pulses), request 0xA2,
 *   release of interface 0 or the claiming handle's close, and unplug. So a
 *   high-speed USB 3 board (no 0xA2 from the library) stops at the end pulse.
 *   Discarding a bulk transfer abandons the frame in progress (the host
 *   cancelled it) but does not stop the stream.
 * - Frames follow at 1/fps, never faster than the link: about 40 MB/s at high
 *   speed, 380 MB/s at SuperSpeed (BoardConfig::linkRate sets another rate,
 *   0 none).
 * - Trigger mode: register 8 written 0x81 then 0x80 arms it (0x81 also clears
 *   frame-ready), any other value ends it. Whenever continuous streaming is not
 *   running, a trigger (register 3 bit 5 rising, as in 0x40, 0x60, 0x40, or
 *   externalTrigger()) makes the board send one frame and set register 9
 *   (frame-ready) to 1; a reset (register 3 bit 7) clears it.
 * - Frame content: image frame number n (0, 1, 2, ... over the board's life)
 *   carries the bytes of vboard/pattern.h; the marker packet's counter is
 *   n + 1 (plus one for every SkipCounter fault) modulo 65536, its timestamp
 *   the board clock (ClockConfig) at the frame's end: the moment its marker
 *   packet leaves the board at the link's rate (a StampJump fault puts one
 *   frame's timestamp ahead of the clock, and only that one). Header-framed frames toggle
 *   the frame-id bit per frame and carry the low 32 bits of the board clock
 *   at the frame's start in header bytes 2..5.
 * - The board records the true host time of every frame's end (frameEnds()),
 *   so that a test can compare the library's recovered times with it.
 */
#ifndef VBOARD_VBOARD_HPP
#define VBOARD_VBOARD_HPP

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

enum class Speed { High, Super };

/* Image formats, with the values of the camera library's format_mode. */
enum class Format : uint8_t { Raw = 0, Rgb = 1, Yuv = 2, Jpg = 3, Mon = 4, RawD = 5, MonD = 6 };

/* How the board frames its stream: marker packets (USB 2 boards and product
 * 0x03F2) or chunk headers (the other USB 3 boards). */
enum class WireFormat { Marker, Header };

/* What the board streams. The frame's byte count follows from the format:
 * Raw, Mon: width x height x bytesPerPixel; Rgb, Yuv: width x height x 2;
 * RawD, MonD: twice the raw size; Jpg: a JPEG image of that geometry. */
struct StreamConfig {
    uint32_t width = 640;
    uint32_t height = 480;
    uint8_t bytesPerPixel = 1;
    Format format = Format::Raw;
    double fps = 30.0;

    /* Bytes of one image frame as the board sends it (JPEG: 0, it varies). */
    uint32_t frameBytes() const;
};

/* The board's clock: it stamps the marker packets (bytes 16..23) and its
 * counter answers the timer read 0xB0 (bytes 0..7). Both run from one
 * oscillator of ticksPerSecond nominal ticks a second, driftPpm fast (or
 * slow, below 0), from the board's creation.
 *   Step (the default, as the family's firmware does): before the first 0xB1
 *     the stamp is the counter plus offsetMs; each 0xB1 (counter C0, host UTC
 *     U0 in 100 ns units since 1601) sets the stamp to U0, counted in the
 *     board's unit from its origin, at counter C0, and it runs on from there.
 *   Free: the stamp is the host's time at the board's creation, counted in
 *     the board's unit from its origin, plus offsetMs, and runs on with the
 *     counter; 0xB1 changes nothing.
 * Each stamp is off by up to jitterUs either way (uniform, from a generator
 * seeded per board). */
struct ClockConfig {
    enum class Mode { Step, Free };
    Mode mode = Mode::Step;
    uint64_t ticksPerSecond = 10000000;        // the unit: 100 ns
    int64_t originUnixSeconds = -11644473600;  // stamp 0: 1601-01-01 00:00:00 UTC
    double offsetMs = 0.0;                     // the clock ahead of the host's (below 0: behind)
    double driftPpm = 0.0;                     // the oscillator's rate error
    double jitterUs = 0.0;                     // each stamp's own error, at most this either way
};

/* One frame's end as the board saw it: the stamp it wrote and the true host
 * time at which its last packet left. */
struct FrameEnd {
    uint64_t frame = 0;       // image frame number n; UINT64_MAX for a statistics frame
    uint64_t stamp = 0;       // the board clock at the frame's end (a StampJump frame's
                              // marker carries a stamp ahead of it)
    int64_t realtimeNs = 0;   // CLOCK_REALTIME then
    int64_t monotonicNs = 0;  // CLOCK_MONOTONIC then
};

namespace detail {
class FrameEndLog;
}

struct BoardConfig {
    uint16_t vid = 0x52CB;
    uint16_t pid = 0x02F1;
    Speed speed = Speed::High;
    std::array<uint8_t, 16> serial{};  // user data 1008..1023
    uint16_t firmware = 0x0314;        // answer of request 0x80: major, minor
    bool hasCpld = true;
    uint8_t cpldVersion = 40;                           // CPLD register 0
    uint8_t cpldYear = 21, cpldMonth = 6, cpldDay = 6;  // CPLD registers 5, 6, 7
    uint8_t sensorAddr = 0x30;                          // I2C device address of the sensor
    uint8_t i2cStatus = 0;                              // status byte in every register reply
    bool accessDenied = false;                          // opening the device node fails with EACCES
    /* Bulk link rate in bytes per second: negative for the speed's own
     * (kHighSpeedRate, kSuperSpeedRate), 0 for no pacing at all. */
    double linkRate = -1;
    StreamConfig stream{};
    ClockConfig clock{};
    /* Filled in by the board made from this description: where it records its
     * frame ends (each board its own; a value set here is replaced). */
    std::shared_ptr<detail::FrameEndLog> frameEndLog;

    static BoardConfig usb2();                             // 0x52CB/0x02F1, high speed
    static BoardConfig usb2_52cb();                        // 0x52CB/0x52CB, high speed
    static BoardConfig usb3(Speed s = Speed::Super);       // 0x04B4/0x03F1
    static BoardConfig usb3_03f2(Speed s = Speed::Super);  // 0x04B4/0x03F2
    static BoardConfig foreign_cypress();                  // 0x04B4/0x00F3: not a camera board
    static BoardConfig foreign_vendor();                   // 0x046D/0x0825: not a camera board

    /* Parses a description of the launcher's syntax, e.g.
     * "kind=usb3,speed=super,serial=4c58...,fw=0x0314,cpld=none,format=jpg",
     * "kind=usb2,clock=free,clock-drift=-200,clock-offset=1500,clock-jitter=50".
     * Returns nothing and sets *error on a bad description. */
    static std::optional<BoardConfig> parse(const std::string& description,
                                          std::string* error = nullptr);

    /* The serial from a hex string of up to 32 digits (missing bytes 0). */
    BoardConfig& withSerial(const std::string& hex);

    double effectiveLinkRate() const;  // bytes per second, 0: unpaced
    WireFormat wireFormat() const;  // follows from pid (and nothing else)
    bool isUsb3() const;            // pid 0x03F1 or 0x03F2
};

/* One control transfer as the board saw it. */
struct ControlRecord {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
    std::vector<uint8_t> dataOut;  // host to board data stage
    std::vector<uint8_t> dataIn;   // board to host data stage as answered
    int status = 0;                // 0, -EPIPE (stall), -ENOENT (discarded), -ENODEV (unplugged)
    bool pending = false;          // not answered yet (a hung request before its discard)
    // When the board received it (a little after libusb armed its time-out)
    // and when it was answered, discarded (libusb's time-out) or failed.
    std::chrono::steady_clock::time_point submitted;
    std::chrono::steady_clock::time_point completed;

    bool isVendor() const { return (bmRequestType & 0x60) == 0x40; }
    bool isIn() const { return (bmRequestType & 0x80) != 0; }
};

/* Stream faults, each applied once to the stream at the next frame. */
enum class StreamFault {
    ShortFrame,     // the next image frame is one byte short
    LongFrame,      // the next image frame is one byte long
    OversizeFrame,  // the next image frame is longer than the library's frame slot
    SkipCounter,    // the next frame counter skips one value (marker stream)
    ZeroLength,     // param transfers end with no data before the next frame
    Pause,          // param milliseconds of silence before the next frame
    NoJpegEnd,      // the next JPEG frame lacks its FF D9 end marker
    NoEndOfFrame,   // the next frame's last chunk lacks the end-of-frame bit (header stream)
    Statistics,     // a statistics frame (marker byte 11 = param, 1 if 0) before the next frame
    Unplug,         // unplug after about half of the next frame was sent
    FailTransfer,   // param bulk transfers (1 if 0) end with a bus error (-EPROTO) before the next frame
    StampJump,      // the next frame's stamp is param ms (kStampJumpMs if 0) ahead (marker stream)
};

/* How far ahead a StampJump fault's stamp is when its param is 0, in ms. */
constexpr uint32_t kStampJumpMs = 50;

/* What a link carries of a board's bulk stream: USB 2.0 high speed, and a USB 3
 * Gen 1 link (5 Gbit/s) with its protocol's overhead. */
constexpr double kHighSpeedRate = 40e6;
constexpr double kSuperSpeedRate = 380e6;

class Testbed;

class Board {
public:
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const BoardConfig& config() const;
    std::string sysfsPath() const;  // /sys/devices/...
    std::string devnode() const;    // /dev/bus/usb/BBB/DDD
    uint8_t busnum() const;
    uint8_t devnum() const;

    // --- board state ---
    uint8_t cpldReg(uint8_t reg) const;
    void setCpldReg(uint8_t reg, uint8_t value);
    /* Every value written over I2C to a CPLD register, in order. */
    std::vector<uint8_t> cpldWrites(uint8_t reg) const;
    void clearCpldWrites();

    uint32_t sensorReg(uint16_t reg) const;  // unwritten registers read 0
    void setSensorReg(uint16_t reg, uint32_t value);
    void setI2cStatus(uint8_t status);

    std::vector<uint8_t> userData(uint16_t addr = 0, uint16_t len = 1024) const;
    void setUserData(uint16_t addr, const std::vector<uint8_t>& bytes);
    std::array<uint8_t, 16> serial() const;  // user data 1008..1023
    void setFirmware(uint16_t version);
    uint16_t firmware() const;

    /* The 16-byte payloads of every request 0xB1, in order. */
    std::vector<std::array<uint8_t, 16>> timerWrites() const;
    /* The data that a board-to-host vendor request without a meaning of its
     * own answers (default: zeros), cut or zero-padded to the length asked. */
    void setVendorReply(uint8_t bRequest, const std::vector<uint8_t>& bytes);

    // --- control record ---
    std::vector<ControlRecord> controls() const;
    std::vector<ControlRecord> vendorControls() const;
    std::vector<ControlRecord> vendorControls(uint8_t bRequest) const;
    void clearControls();

    // --- misbehaviour ---
    void stallRequest(uint8_t bRequest);  // vendor request answered with a stall
    void hangRequest(uint8_t bRequest);   // vendor request never answered
    void clearFaults();                 // undoes stallRequest, hangRequest and queued stream faults
    void setAccessDenied(bool denied);  // opening the node fails with EACCES from now on
    void unplug();                      // as pulling the cable; the board stays unplugged
    /* Plugs an unplugged board in again, as putting the cable back: it
     * appears with the next device number of its bus (devnum(), devnode()
     * change) and the add event; its state is kept. No-op while plugged. */
    void plug();
    bool plugged() const;

    // --- stream ---
    void setStream(const StreamConfig& stream);  // takes effect at the next frame
    StreamConfig stream() const;
    void externalTrigger();  // the trigger input fires
    void injectStreamFault(StreamFault fault, uint32_t param = 0);
    uint64_t framesSent() const;  // whole image frames sent since creation
    uint64_t bytesSent() const;   // bulk bytes handed to the host since creation
    /* Of bytesSent, those written straight into the client's buffers (the
     * fast path) rather than through umockdev's socket. */
    uint64_t directBytesSent() const;
    /* Bulk URB submissions, reaps and discards that came over the board's own
     * bulk channel rather than umockdev's socket. */
    uint64_t channelRequests() const;
    bool streaming() const;       // continuous streaming is running
    bool claimed() const;         // interface 0 is claimed by some client
    /* Waits until framesSent() >= n or the time is up; returns whether it got there. */
    bool waitFramesSent(uint64_t n, std::chrono::milliseconds limit) const;

    // --- clock ---
    /* The end of every frame sent (the newest 100000), oldest first. */
    std::vector<FrameEnd> frameEnds() const;
    /* The frame end of image frame n, if it was sent and is still kept. */
    std::optional<FrameEnd> frameEnd(uint64_t n) const;

    struct Impl;

private:
    friend class Testbed;
    explicit Board(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class Testbed {
public:
    Testbed();
    ~Testbed();  // unplugs nothing: removes the boards and the whole emulated tree
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    Board& add(const BoardConfig& boardCfg);
    std::vector<Board*> boards() const;
    std::string rootDir() const;  // umockdev's root (UMOCKDEV_DIR)

    /* The usbfs memory limit shared by all boards of the testbed, as the
     * kernel's usbfs_memory_mb: kDefaultUsbfsLimit, 0 for none. A URB
     * submission that would pass it fails with ENOMEM. */
    void setUsbfsMemoryLimit(uint64_t bytes);
    uint64_t usbfsMemoryLimit() const;
    uint64_t usbfsMemoryUsed() const;  // held by URBs submitted and not yet reaped
    /* Bulk data straight into the client's buffers where the client allows it
     * (default on); off, every byte goes through umockdev's socket. Applies
     * to clients that open a board from now on. */
    void setDirectBulk(bool enabled);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

constexpr uint64_t kDefaultUsbfsLimit = 16u << 20;

/* The marker bytes 4..9 of a marker packet and the chunk header length. */
constexpr uint8_t kMarkerMagic[10] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0xAA};
constexpr uint32_t kMarkerPacketSize = 512;
constexpr uint32_t kChunkSize = 16384;
constexpr uint32_t kChunkHeaderSize = 16;

}  // namespace vboard

#endif
