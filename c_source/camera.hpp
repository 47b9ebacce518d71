/*
 * A C++17 layer over the C interface of LentixLib.h: a camera that closes
 * itself, a frame stream on the library's own stream (lentix_stream.h) with a
 * blocking wait for the next frame, and one exception type for every failure.
 *
 *     lentix::Camera camera = lentix::Camera::open(0);         // 640 x 480, 1 byte
 *     lentix::Stream stream = camera.stream();
 *     while (std::optional<lentix::Frame> frame = stream.next(std::chrono::seconds(1))) {
 *         use(frame->bytes().data(), frame->bytes().size(), frame->width(), frame->height());
 *     }
 *
 * Header only: it links nothing but the library (-lLentixSDK, or the CMake
 * target Lentix::LentixSDK).
 *
 * Ownership
 * - Camera owns one open board and is move-only; destroying it (or close())
 *   stops its stream, releases its frames and closes the board. A
 *   default-constructed or moved-from Camera is closed.
 * - Stream owns the library's stream of its camera (Lentix_streamStart): the
 *   library's capture thread, named "lentix-capture", fills the frame store
 *   and wakes next() as soon as a frame is committed. A camera runs one stream
 *   at a time. Destroying the stream (or stop()) stops the capture at once,
 *   also on a board that sends nothing, and releases every frame the stream
 *   handed out; the camera stays open.
 * - Frame is move-only and points into the camera's frame store: nothing is
 *   copied. A Frame holds its slot of the store until it is destroyed,
 *   release()d or assigned another frame, or until the stream stops or the
 *   camera closes. By default next() also releases the frame it handed out
 *   before; with StreamOptions::holdFrames frames stay held until released,
 *   in any order, at most kMaxHeldFrames (5, the store's slots) at once:
 *   while that many are held no new frame can be handed out, and frames that
 *   arrive meanwhile are lost (StreamStats::overwritten). A released frame
 *   is empty: bytes() is empty and valid() is false; its geometry and times
 *   stay readable.
 *
 * Threads: a Camera and its Stream belong to one thread at a time (the thread
 * that calls next()); different cameras may be used from different threads.
 * A Frame may be handed to another thread and released (or destroyed) there,
 * while next() goes on in the first; since next() releases the frame it
 * handed out before unless StreamOptions::holdFrames, such a stream holds
 * its frames. The camera's close (or destruction) and the stream's stop must
 * come after the other threads are done with its frames, since they end the
 * frames' bytes.
 *
 * Errors: every failure throws lentix::Error, whose code() is the library's
 * result code: the code a C function returned, or the code that the library
 * gives the same fault when this header finds it first, before the board is
 * touched: USB_CAMERA_SIZE_EXCEED_ERROR for a configuration value out of
 * range, USB_CAMERA_USB_CREATE_ERROR for a closed camera or a serial that no
 * board has, USB_CAMERA_USB_TASK_ERROR for a stream that is not running
 * (stopped, or halted by a transfer error such as an unplugged board). An
 * index with no board and a board that refuses this user both give
 * USB_CAMERA_USB_CREATE_ERROR, as the open does; what() tells them apart and,
 * for the refused board, names the permission fix (the udev rule, the plugdev
 * group: LENTIX_ACCESS_FIX of lentix_codes.h, the lentix tool's words). When
 * the stream has ended, next() throws with the library's sentence of why
 * (Lentix_streamReason) in what(); a stream that ended because, for
 * StreamOptions::idle, only frames of a wrong length arrived throws
 * lentix::FrameLengthError (code USB_CAMERA_DATA_LEN_ERROR), which says what
 * arrived, what the configuration expects, and the Config that fits. Calling
 * stream() or configure() while the camera streams is a program error and
 * throws std::logic_error. Destructors never throw.
 */
#ifndef LENTIX_CAMERA_HPP
#define LENTIX_CAMERA_HPP

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "LentixLib.h"
#include "lentix_codes.h"
#include "lentix_frame_time.h"
#include "lentix_stream.h"

namespace lentix {

/* An exception carrying one of the library's result codes. what() names the
 * operation, the code and its value, and the code's cause and remedy (or the
 * cause and remedy given, where this header knows more than the code says). */
class Error : public std::runtime_error {
public:
    Error(std::uint32_t code, const std::string& context)
        : std::runtime_error(message(code, context)), code_(code) {}
    Error(std::uint32_t code, const std::string& context, const std::string& cause,
          const std::string& remedy)
        : std::runtime_error(message(code, context, cause.c_str(), remedy.c_str())), code_(code) {}

    std::uint32_t code() const noexcept { return code_; }
    /* The code's name ("USB_CAMERA_USB_TASK_ERROR"), or "" for a value that is
     * not a code of the library. */
    const char* name() const noexcept {
        const char* n = Lentix_codeName(code_);
        return n != nullptr ? n : "";
    }

private:
    static std::string message(std::uint32_t code, const std::string& context) {
        return message(code, context, Lentix_codeCause(code), Lentix_codeRemedy(code));
    }

    static std::string message(std::uint32_t code, const std::string& context, const char* cause,
                               const char* remedy) {
        char value[16];
        std::snprintf(value, sizeof value, "0x%04X", static_cast<unsigned>(code));
        const char* name = Lentix_codeName(code);
        std::string text = name != nullptr ? context + ": " + name + " (" + value + ")"
                                           : context + ": result " + value;
        if (cause != nullptr && *cause != '\0') text += std::string(": ") + cause;
        if (remedy != nullptr && *remedy != '\0') text += std::string("; ") + remedy;
        return text;
    }

    std::uint32_t code_;
};

/* Image formats, with the values of format_mode. */
enum class Format : std::uint8_t {
    Raw = FORMAT_MODE_RAW,      // pixelBytes bytes per pixel
    Rgb = FORMAT_MODE_RGB,      // 2 bytes per pixel
    Yuv = FORMAT_MODE_YUV,      // 2 bytes per pixel
    Jpg = FORMAT_MODE_JPG,      // JPEG frames of variable length
    Mon = FORMAT_MODE_MON,      // pixelBytes bytes per pixel
    RawD = FORMAT_MODE_RAW_D,   // twice the raw size
    MonD = FORMAT_MODE_MON_D,   // twice the monochrome size
    Stats = FORMAT_MODE_STATS,  // statistics frames
};

/* Widths of a sensor register's address and value, with the values of i2c_mode. */
enum class I2cMode : std::uint8_t {
    Addr8Data8 = I2C_MODE_8_8,
    Addr8Data16 = I2C_MODE_8_16,
    Addr16Data8 = I2C_MODE_16_8,
    Addr16Data16 = I2C_MODE_16_16,
    Addr16Data32 = I2C_MODE_16_32,
};

/* The camera configuration (LentixCfg) with defaults. */
struct Config {
    std::uint32_t width = 640;       // 1 to 65535
    std::uint32_t height = 480;      // 1 to 65535
    std::uint8_t pixelBytes = 1;     // 1 or 2
    std::uint8_t pixelBits = 8;      // 1 to 8 x pixelBytes; stored and reported back
    Format format = Format::Raw;
    std::uint8_t i2cAddress = 0x30;  // the sensor's I2C device address
    I2cMode i2cMode = I2cMode::Addr16Data16;
    std::uint32_t transferLevel = 0; // 0: 131072-byte transfers; N: N x 2048 bytes (to 128)
    std::uint32_t cameraType = 0;    // the caller's sensor type code, never interpreted
    std::uint16_t vendorId = 0;      // 0: the boards the library knows; else this vendor id
};

/* The 16 bytes of a board's serial number. */
using Serial = std::array<std::uint8_t, 16>;

/* 32 lower-case hex digits. */
inline std::string serialHex(const Serial& serial) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * serial.size());
    for (std::uint8_t b : serial) {
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    return hex;
}

/* One attached board, as the board listing gives it. */
struct BoardInfo {
    std::uint32_t index = 0;  // what Camera::open takes
    Serial serial{};
};

/* Where a frame's time came from (LentixTimeSource). */
enum class TimeSource : std::uint8_t {
    None = LENTIX_TIME_NONE,    // no time known
    Host = LENTIX_TIME_HOST,    // the host clock
    Board = LENTIX_TIME_BOARD,  // the board's stamp, recovered onto the host clock
};

/* A read-only view of a frame's bytes. */
class ByteView {
public:
    ByteView() = default;
    ByteView(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const std::uint8_t* begin() const noexcept { return data_; }
    const std::uint8_t* end() const noexcept { return data_ + size_; }
    std::uint8_t operator[](std::size_t i) const noexcept { return data_[i]; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

/* A frame geometry: width x height pixels of pixelBytes bytes each. */
struct FrameGeometry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t pixelBytes = 0;
};

/* The most frames held at once: the committed slots of a camera's frame store. */
inline constexpr std::size_t kMaxHeldFrames = 5;

/* The stream ended because, for StreamOptions::idle, only frames of a wrong
 * length arrived: the board sends another geometry than the configuration
 * gives. what() carries the library's sentence of what arrived, what the
 * configuration expects and which geometry fits, and the Config fields that
 * set it. */
class FrameLengthError : public Error {
public:
    FrameLengthError(const std::string& context, std::uint32_t received, std::uint32_t expected,
                     std::uint64_t frames, std::optional<FrameGeometry> fits)
        : Error(USB_CAMERA_DATA_LEN_ERROR, context + advice(received, fits)),
          received_(received),
          expected_(expected),
          frames_(frames),
          fits_(fits) {}

    /* Bytes of the last frame of a wrong length. */
    std::uint32_t received() const noexcept { return received_; }
    /* Bytes a frame of the configuration has. */
    std::uint32_t expected() const noexcept { return expected_; }
    /* Frames of a wrong length that arrived in the stream. */
    std::uint64_t frames() const noexcept { return frames_; }
    /* A geometry of received() bytes, the common sensor sizes first; nothing
     * when none fits. */
    const std::optional<FrameGeometry>& fits() const noexcept { return fits_; }

    /* `config` with the geometry that fits, pixelBits at 8 x pixelBytes;
     * unchanged when none fits. */
    Config fitted(Config config) const noexcept {
        if (fits_) {
            config.width = fits_->width;
            config.height = fits_->height;
            config.pixelBytes = fits_->pixelBytes;
            config.pixelBits = static_cast<std::uint8_t>(8 * fits_->pixelBytes);
        }
        return config;
    }

private:
    static std::string advice(std::uint32_t received, const std::optional<FrameGeometry>& fits) {
        if (!fits) {
            return "; in C++ choose lentix::Config's width, height and pixelBytes so that a frame has " +
                   std::to_string(received) + " bytes";
        }
        const unsigned bytes = fits->pixelBytes;
        return "; in C++ open the camera with lentix::Config width = " + std::to_string(fits->width) +
               ", height = " + std::to_string(fits->height) + ", pixelBytes = " + std::to_string(bytes) +
               " (pixelBits 1 to " + std::to_string(8 * bytes) +
               "), or give that Config to Camera::configure once the stream is stopped";
    }

    std::uint32_t received_;
    std::uint32_t expected_;
    std::uint64_t frames_;
    std::optional<FrameGeometry> fits_;
};

/* StreamOptions::idle that never ends a stream for wrong lengths. */
inline constexpr std::chrono::milliseconds kNeverIdle = std::chrono::milliseconds::max();

/* How a stream runs (Camera::stream). */
struct StreamOptions {
    /* How long only frames of a wrong length may arrive before the stream
     * ends and next() throws FrameLengthError; kNeverIdle: never. Below 1 ms
     * counts as 1 ms. */
    std::chrono::milliseconds idle{LENTIX_STREAM_DEFAULT_IDLE_MS};
    /* Statistics frames (Format::Stats) are handed out too; without it they
     * are given back unseen and counted in StreamStats::skipped. */
    bool statisticsFrames = false;
    /* next() leaves the frames it handed out before held: each stays valid
     * until it is released, in any order and on any thread, up to
     * kMaxHeldFrames at once. The store takes slots back oldest first: while
     * the oldest frame handed out is held, releasing newer ones frees no slot,
     * and with every slot held next() hands out nothing until the oldest is
     * released. Without it, next() releases the frame it handed out before. */
    bool holdFrames = false;
};

/* Where a stream stands (LentixStreamState). */
enum class StreamState : std::uint8_t {
    Idle = LENTIX_STREAM_IDLE,               // never started on this camera
    Running = LENTIX_STREAM_RUNNING,         // capturing
    Stopped = LENTIX_STREAM_STOPPED,         // stopped by the program
    Unplugged = LENTIX_STREAM_UNPLUGGED,     // the board went away
    UsbMemory = LENTIX_STREAM_USB_MEMORY,    // the kernel refused the transfers' memory
    Failed = LENTIX_STREAM_FAILED,           // the transfers failed; the board still answers
    WrongLength = LENTIX_STREAM_WRONG_LENGTH,  // only frames of a wrong length for the idle time
    NotStarted = LENTIX_STREAM_NOT_STARTED,  // the capture did not begin
};

/* How often a result code ended a capture step. */
struct CodeCount {
    std::uint32_t code = 0;  // a result code of LentixLib.h
    std::uint64_t count = 0;
};

/* The counts of a stream since its start (Lentix_streamStats). */
struct StreamStats {
    StreamState state = StreamState::Idle;
    std::uint32_t haltCode = 0;       // the result code that ended the stream; 0 for none
    std::uint64_t frames = 0;         // frames handed out
    std::uint64_t bytes = 0;          // their bytes
    std::uint64_t lost = 0;           // frames lost before the store: the board's counter skipped
    std::uint64_t overwritten = 0;    // frames that found every slot held, overwritten unseen
    std::uint64_t skipped = 0;        // statistics frames and frames from before the start, unseen
    std::uint64_t wrongLengths = 0;   // frames dropped for a wrong length
    std::uint32_t lastWrongLength = 0;  // bytes of the last of them
    std::uint32_t expectedLength = 0;   // bytes the configuration expects; 0 for any length
    std::optional<FrameGeometry> fits;  // a geometry of lastWrongLength bytes, if one fits
    std::uint32_t held = 0;           // frames handed out and not yet released
    std::chrono::nanoseconds sinceFrame{0};  // since the last frame was committed (or the start)
    std::array<CodeCount, LENTIX_STREAM_ERROR_KINDS> errors{};  // failed capture steps by code
    std::size_t errorKinds = 0;       // entries of errors in use

    /* Capture steps that ended with `code`. */
    std::uint64_t errorCount(std::uint32_t code) const noexcept {
        for (std::size_t i = 0; i < errorKinds; ++i) {
            if (errors[i].code == code) return errors[i].count;
        }
        return 0;
    }
};

namespace detail {

/* The wrong value of a configuration, or nullptr. */
inline const char* configFault(const Config& c) {
    if (c.width < 1 || c.width > 65535) return "width is out of range (1 to 65535)";
    if (c.height < 1 || c.height > 65535) return "height is out of range (1 to 65535)";
    if (c.pixelBytes != 1 && c.pixelBytes != 2) return "pixelBytes is neither 1 nor 2";
    if (c.pixelBits < 1 || c.pixelBits > 8 * c.pixelBytes)
        return "pixelBits is out of range (1 to 8 x pixelBytes)";
    const auto f = static_cast<std::uint8_t>(c.format);
    if (f > FORMAT_MODE_MON_D && f != FORMAT_MODE_STATS) return "format is not a Format";
    if (static_cast<std::uint8_t>(c.i2cMode) > I2C_MODE_16_32) return "i2cMode is not an I2cMode";
    if (c.transferLevel > 128) return "transferLevel is out of range (0 to 128)";
    return nullptr;
}

inline LentixCfg toLentixCfg(const Config& c, const char* operation) {
    if (const char* fault = configFault(c)) {
        throw Error(USB_CAMERA_SIZE_EXCEED_ERROR, std::string(operation) + ": " + fault);
    }
    LentixCfg cfg{};
    cfg.u32CameraType = c.cameraType;
    cfg.u16Vid = c.vendorId;
    cfg.u32Width = c.width;
    cfg.u32Height = c.height;
    cfg.u8PixelBytes = c.pixelBytes;
    cfg.u8PixelBits = c.pixelBits;
    cfg.u32I2cAddr = c.i2cAddress;
    cfg.emI2cMode = static_cast<i2c_mode>(c.i2cMode);
    cfg.emImageFmtMode = static_cast<format_mode>(c.format);
    cfg.u32TransLvl = c.transferLevel;
    return cfg;
}

inline Config fromLentixCfg(const LentixCfg& cfg) {
    Config c;
    c.cameraType = cfg.u32CameraType;
    c.vendorId = cfg.u16Vid;
    c.width = cfg.u32Width;
    c.height = cfg.u32Height;
    c.pixelBytes = cfg.u8PixelBytes;
    c.pixelBits = cfg.u8PixelBits;
    c.i2cAddress = static_cast<std::uint8_t>(cfg.u32I2cAddr);
    c.i2cMode = static_cast<I2cMode>(cfg.emI2cMode);
    c.format = static_cast<Format>(cfg.emImageFmtMode);
    c.transferLevel = cfg.u32TransLvl;
    return c;
}

/* The error of an open that gave USB_CAMERA_USB_CREATE_ERROR, which stands
 * for a missing board and for one that refuses to be opened alike: the
 * listing tells them apart, as it lists a board that it could not open with a
 * serial of zeros. */
inline Error openFailure(std::uint32_t index, const std::string& context) {
    const Uint32 count = Lentix_scan(nullptr);
    if (count >= USB_CAMERA_USB_CREATE_ERROR) return Error(USB_CAMERA_USB_CREATE_ERROR, context);
    // Room for boards attached between the count and the listing.
    std::vector<LentixIndexinfo> entries(count + 128);
    const Uint32 listed = Lentix_scan(entries.data());
    if (listed >= USB_CAMERA_USB_CREATE_ERROR) return Error(USB_CAMERA_USB_CREATE_ERROR, context);
    const std::string board = std::to_string(index);
    for (Uint32 i = 0; i < listed && i < entries.size(); ++i) {
        if (entries[i].u8UsbIndex != index) continue;
        bool serialRead = false;
        for (Uint8 b : entries[i].u8SerialNum) serialRead = serialRead || b != 0;
        // A board that opened for the listing and not now: the code's own texts.
        if (serialRead) return Error(USB_CAMERA_USB_CREATE_ERROR, context);
        return Error(USB_CAMERA_USB_CREATE_ERROR, context,
                     "board " + board +
                         " is listed, but its device node refuses this user read and write "
                         "access (or another program holds it)",
                     LENTIX_ACCESS_FIX);
    }
    return Error(USB_CAMERA_USB_CREATE_ERROR, context,
                 "no board at index " + board + " (" + std::to_string(listed) +
                     (listed == 1 ? " board" : " boards") + " listed)",
                 "list the boards (lentix::Camera::list()) and open by an index the listing gave");
}

/* The 16 bytes of 32 hex digits, or nothing. */
inline std::optional<Serial> parseSerial(std::string_view hex) {
    if (hex.size() != 32) return std::nullopt;
    auto nibble = [](char ch) -> int {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        return -1;
    };
    Serial serial{};
    for (std::size_t i = 0; i < serial.size(); ++i) {
        const int hi = nibble(hex[2 * i]);
        const int lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        serial[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return serial;
}

/* A wait of Lentix_streamWait: 0 for none, -1 without end for a time-out too
 * long for its milliseconds. */
inline Int32 waitMs(std::chrono::milliseconds timeout) noexcept {
    if (timeout.count() <= 0) return 0;
    if (timeout.count() >= INT32_MAX) return -1;
    return static_cast<Int32>(timeout.count());
}

inline LentixStreamOptions toLentixOptions(const StreamOptions& o) noexcept {
    LentixStreamOptions options{};
    if (o.idle.count() >= static_cast<std::chrono::milliseconds::rep>(LENTIX_STREAM_NO_IDLE)) {
        options.u32IdleMs = LENTIX_STREAM_NO_IDLE;
    } else {
        options.u32IdleMs = o.idle.count() < 1 ? 1 : static_cast<Uint32>(o.idle.count());
    }
    options.u32Flags = o.statisticsFrames ? LENTIX_STREAM_STATISTICS_FRAMES : 0;
    return options;
}

inline std::optional<FrameGeometry> fitOf(const LentixStreamStats& st) noexcept {
    if (st.u32FitPixelBytes == 0) return std::nullopt;
    return FrameGeometry{st.u32FitWidth, st.u32FitHeight, static_cast<std::uint8_t>(st.u32FitPixelBytes)};
}

inline StreamStats fromLentixStats(const LentixStreamStats& st) noexcept {
    StreamStats s;
    s.state = static_cast<StreamState>(st.u32State);
    s.haltCode = st.u32HaltCode;
    s.frames = st.u64Frames;
    s.bytes = st.u64Bytes;
    s.lost = st.u64Lost;
    s.overwritten = st.u64Overwritten;
    s.skipped = st.u64Skipped;
    s.wrongLengths = st.u64WrongLengths;
    s.lastWrongLength = st.u32LastWrongLength;
    s.expectedLength = st.u32ExpectedLength;
    s.fits = fitOf(st);
    s.held = st.u32Held;
    s.sinceFrame = std::chrono::nanoseconds(st.s64SinceFrameNs);
    s.errorKinds = st.u32ErrorKinds < LENTIX_STREAM_ERROR_KINDS ? st.u32ErrorKinds : LENTIX_STREAM_ERROR_KINDS;
    for (std::size_t i = 0; i < s.errorKinds; ++i) {
        s.errors[i] = CodeCount{st.astErrors[i].u32Code, st.astErrors[i].u64Count};
    }
    return s;
}

/*
 * The tickets of the frames a camera's streams handed out and that are not
 * released yet, one atomic slot each: a Frame gives its ticket back from
 * whatever thread it is on, the stream takes all of them back when it stops,
 * and exactly one of them gives each ticket to the library.
 */
class HeldFrames {
public:
    static constexpr std::size_t kSlots = kMaxHeldFrames;

    /* The slot that now holds `ticket`; kSlots when every slot is taken. */
    std::size_t hold(std::uint64_t ticket) noexcept {
        for (std::size_t i = 0; i < kSlots; ++i) {
            std::uint64_t empty = 0;
            if (slots_[i].compare_exchange_strong(empty, ticket)) return i;
        }
        return kSlots;
    }

    bool holds(std::size_t at, std::uint64_t ticket) const noexcept {
        return ticket != 0 && at < kSlots && slots_[at].load() == ticket;
    }

    /* True for the one caller that takes `ticket` out of its slot. */
    bool take(std::size_t at, std::uint64_t ticket) noexcept {
        return ticket != 0 && at < kSlots && slots_[at].compare_exchange_strong(ticket, 0);
    }

    /* Empties every slot, calling give(ticket) for each ticket in one. */
    template <typename Give>
    void takeAll(Give give) noexcept {
        for (std::atomic<std::uint64_t>& slot : slots_) {
            const std::uint64_t ticket = slot.exchange(0);
            if (ticket != 0) give(ticket);
        }
    }

private:
    std::array<std::atomic<std::uint64_t>, kSlots> slots_{};
};

/*
 * One open board and its stream, shared by the Camera, its Stream and its
 * Frames so that none of them outlives what it points at. The library's
 * stream does the capture; this keeps which of its frames are held. Apart
 * from the held frames, everything is touched by the thread that owns the
 * camera alone.
 */
class Device {
public:
    explicit Device(LentixHandle handle) : handle_(handle) {}
    ~Device() { close(); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    LentixHandle handle() const noexcept { return handle_; }
    bool open() const noexcept { return handle_ != nullptr; }
    bool streaming() const noexcept { return streaming_; }
    std::uint64_t generation() const noexcept { return generation_; }

    void close() noexcept {
        if (handle_ == nullptr) return;
        stopStream();
        Lentix_close(handle_);
        handle_ = nullptr;
    }

    /* Starts the library's stream; frames left in the store from before are
     * not handed out. */
    void startStream(const StreamOptions& options) {
        // The stream's statistics count the wrong lengths; nothing of this
        // layer prints them.
        Lentix_setLengthReports(handle_, 0);
        const LentixStreamOptions o = toLentixOptions(options);
        const Uint32 rc = Lentix_streamStart(handle_, &o);
        if (rc != USB_CAMERA_NO_ERROR) {
            throw Error(rc, "lentix::Camera::stream: Lentix_streamStart: " + reason());
        }
        streaming_ = true;
        ++generation_;
    }

    /* Stops the capture and releases every frame still held. */
    void stopStream() noexcept {
        if (!streaming_) return;
        Lentix_streamStop(handle_);
        held_.takeAll([this](std::uint64_t ticket) { Lentix_streamRelease(handle_, ticket); });
        streaming_ = false;
    }

    LentixStreamStats stats() const noexcept {
        LentixStreamStats st{};
        Lentix_streamStats(handle_, &st);
        return st;
    }

    /* The library's sentence of why no frame comes; empty while frames come. */
    std::string reason() const {
        std::array<char, 512> text{};
        const Uint32 length = Lentix_streamReason(handle_, text.data(), static_cast<Uint32>(text.size()));
        if (length < text.size()) return text.data();
        std::string whole(length + 1, '\0');
        Lentix_streamReason(handle_, whole.data(), static_cast<Uint32>(whole.size()));
        whole.resize(length);
        return whole;
    }

    /* Throws what ended the stream: FrameLengthError for wrong lengths, else
     * the code that halted it (USB_CAMERA_USB_TASK_ERROR when none did). */
    [[noreturn]] void throwEnded(const char* operation) const {
        const LentixStreamStats st = stats();
        std::string why = reason();
        if (why.empty()) why = "the stream has ended";
        const std::string context = std::string(operation) + ": " + why;
        if (st.u32State == LENTIX_STREAM_WRONG_LENGTH) {
            throw FrameLengthError(context, st.u32LastWrongLength, st.u32ExpectedLength, st.u64WrongLengths,
                                   fitOf(st));
        }
        throw Error(st.u32HaltCode != 0 ? st.u32HaltCode : USB_CAMERA_USB_TASK_ERROR, context);
    }

    HeldFrames& held() noexcept { return held_; }
    const HeldFrames& held() const noexcept { return held_; }

    /* Gives a held frame back to the library, once, from any thread. */
    void release(std::size_t at, std::uint64_t ticket) noexcept {
        if (held_.take(at, ticket)) Lentix_streamRelease(handle_, ticket);
    }

private:
    LentixHandle handle_;
    bool streaming_ = false;
    std::uint64_t generation_ = 0;  // counts the streams begun, so a stopped Stream object knows it
    HeldFrames held_;
};

}  // namespace detail

/* One frame of a stream: a view of its bytes in the frame store, its
 * geometry and format, and its times. */
class Frame {
public:
    Frame(Frame&& other) noexcept { *this = std::move(other); }
    Frame& operator=(Frame&& other) noexcept {
        if (this != &other) {
            release();
            device_ = std::move(other.device_);
            slot_ = other.slot_;
            ticket_ = std::exchange(other.ticket_, 0);
            data_ = other.data_;
            time_ = other.time_;
        }
        return *this;
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    ~Frame() { release(); }

    /* Whether the frame's bytes are still held (not yet released). */
    bool valid() const noexcept { return device_ && device_->held().holds(slot_, ticket_); }

    /* The frame's bytes; empty once the frame is released. */
    ByteView bytes() const noexcept {
        if (!valid()) return {};
        return {data_.pu8ImageData, data_.stImagePara.u32Size};
    }

    std::uint32_t width() const noexcept { return data_.stImagePara.u32Width; }
    std::uint32_t height() const noexcept { return data_.stImagePara.u32Height; }
    std::uint8_t pixelBytes() const noexcept { return data_.stImagePara.u8PixelBytes; }
    Format format() const noexcept { return static_cast<Format>(data_.stImagePara.emImageFmtMode); }
    /* The frame's length in bytes, also after the release. */
    std::uint32_t size() const noexcept { return data_.stImagePara.u32Size; }

    /* The frame's time on CLOCK_REALTIME and, the same instant, on
     * CLOCK_MONOTONIC (std::chrono::steady_clock's clock). */
    std::chrono::system_clock::time_point realtime() const noexcept {
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(time_.s64RealtimeNs)));
    }
    std::chrono::steady_clock::time_point monotonic() const noexcept {
        return std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::nanoseconds(time_.s64MonotonicNs)));
    }
    TimeSource timeSource() const noexcept { return static_cast<TimeSource>(time_.u32Source); }
    /* The board's frame counter, where the stream carries one. */
    std::optional<std::uint32_t> counter() const noexcept {
        if (time_.u32HasCounter == 0) return std::nullopt;
        return time_.u32Counter;
    }
    /* Frames lost just before this one, as the board's counter shows. */
    std::uint32_t lost() const noexcept { return time_.u32Lost; }
    /* Frames committed to the store since the camera was opened. */
    std::uint64_t sequence() const noexcept { return time_.u64Sequence; }

    /* The records as the C interface gives them. */
    const LentixFrameTime& frameTime() const noexcept { return time_; }
    const LentixCfg& cfg() const noexcept { return data_.stImagePara; }
    std::uint64_t rawTime() const noexcept { return data_.u64Time; }

    /* Gives the frame's slot back to the store now (Lentix_streamRelease);
     * from any thread, once: later calls do nothing. */
    void release() noexcept {
        if (device_) device_->release(slot_, ticket_);
        ticket_ = 0;
    }

private:
    friend class Stream;
    Frame(std::shared_ptr<detail::Device> device, std::size_t slot, std::uint64_t ticket,
          const LentixOutData& data, const LentixFrameTime& time) noexcept
        : device_(std::move(device)), slot_(slot), ticket_(ticket), data_(data), time_(time) {}

    std::shared_ptr<detail::Device> device_;
    std::size_t slot_ = 0;      // of the device's held frames
    std::uint64_t ticket_ = 0;  // the library's ticket, 0 once released
    LentixOutData data_{};
    LentixFrameTime time_{};
};

/* A camera's running stream: the library's stream on the camera's board. */
class Stream {
public:
    Stream() = default;
    Stream(Stream&& other) noexcept { *this = std::move(other); }
    Stream& operator=(Stream&& other) noexcept {
        if (this != &other) {
            stop();
            device_ = std::move(other.device_);
            generation_ = std::exchange(other.generation_, 0);
            holdFrames_ = other.holdFrames_;
            lastSlot_ = other.lastSlot_;
            lastTicket_ = std::exchange(other.lastTicket_, 0);
        }
        return *this;
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { stop(); }

    /* Waits up to `timeout` for the next frame (one Lentix_streamWait, woken
     * when the frame is committed); nothing when none came in that time.
     * Releases the frame handed out before, unless StreamOptions::holdFrames.
     * Frames committed before the stream ended are handed out first; then
     * next() throws why it ended: Error with the library's sentence, or
     * FrameLengthError for wrong lengths. */
    std::optional<Frame> next(std::chrono::milliseconds timeout) {
        detail::Device& device = running("lentix::Stream::next");
        if (!holdFrames_) device.release(lastSlot_, lastTicket_);
        LentixStreamFrame got{};
        switch (Lentix_streamWait(device.handle(), detail::waitMs(timeout), &got)) {
            case LENTIX_WAIT_FRAME:
                return frameOf(device, got);
            case LENTIX_WAIT_TIMEOUT:
            case LENTIX_WAIT_INTERRUPTED:  // Lentix_streamInterrupt on the camera's handle
                return std::nullopt;
            case LENTIX_WAIT_ENDED:
                device.throwEnded("lentix::Stream::next");
            default:
                throw Error(USB_CAMERA_USB_TASK_ERROR, "lentix::Stream::next: the stream is not running");
        }
    }

    /* Whether the stream still captures: false once it ended (an unplugged
     * board, failed transfers, only wrong lengths) or stopped. */
    bool running() const {
        return owns() && device_->stats().u32State == LENTIX_STREAM_RUNNING;
    }

    /* The stream's counts since its start (Lentix_streamStats), also once it
     * ended by itself; until stop(). */
    StreamStats stats() const {
        return detail::fromLentixStats(running("lentix::Stream::stats").stats());
    }

    /* The library's sentence of why no frame comes (Lentix_streamReason);
     * empty while frames come. */
    std::string reason() const { return running("lentix::Stream::reason").reason(); }

    /* Stops the capture and releases the stream's frames; the camera stays open. */
    void stop() noexcept {
        if (owns()) device_->stopStream();
        device_.reset();
        generation_ = 0;
        lastTicket_ = 0;
    }

private:
    friend class Camera;
    Stream(std::shared_ptr<detail::Device> device, const StreamOptions& options)
        : device_(std::move(device)), generation_(device_->generation()), holdFrames_(options.holdFrames) {}

    bool owns() const noexcept {
        return device_ && device_->open() && device_->streaming() &&
               device_->generation() == generation_;
    }

    detail::Device& running(const char* operation) const {
        if (device_ && !device_->open()) {
            throw Error(USB_CAMERA_USB_CREATE_ERROR, std::string(operation) + ": the camera is closed");
        }
        if (!owns()) {
            throw Error(USB_CAMERA_USB_TASK_ERROR, std::string(operation) + ": the stream is stopped");
        }
        return *device_;
    }

    Frame frameOf(detail::Device& device, const LentixStreamFrame& got) {
        const std::size_t slot = device.held().hold(got.u64Ticket);
        if (slot == detail::HeldFrames::kSlots) {
            // The library hands out no more frames than its store holds, so
            // a slot is always free; this guards the count all the same.
            Lentix_streamRelease(device.handle(), got.u64Ticket);
            throw std::logic_error("lentix::Stream::next: more frames held than the frame store has");
        }
        lastSlot_ = slot;
        lastTicket_ = got.u64Ticket;
        return Frame(device_, slot, got.u64Ticket, *got.pstFrame, got.stTime);
    }

    std::shared_ptr<detail::Device> device_;
    std::uint64_t generation_ = 0;
    bool holdFrames_ = false;
    std::size_t lastSlot_ = 0;      // where the frame handed out last is held
    std::uint64_t lastTicket_ = 0;  // its ticket, 0 for none
};

/* One open board. */
class Camera {
public:
    /* A closed camera; open one with open() or openSerial(). */
    Camera() = default;
    Camera(Camera&& other) noexcept = default;
    Camera& operator=(Camera&& other) noexcept {
        if (this != &other) {
            close();
            device_ = std::move(other.device_);
            config_ = other.config_;
        }
        return *this;
    }
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;
    ~Camera() { close(); }

    /* Every attached board the library supports, with its index and serial. */
    static std::vector<BoardInfo> list() {
        const Uint32 count = Lentix_scan(nullptr);
        if (count >= USB_CAMERA_USB_CREATE_ERROR) throw Error(count, "lentix::Camera::list: Lentix_scan");
        // Room for boards attached between the count and the listing.
        std::vector<LentixIndexinfo> entries(count + 128);
        const Uint32 listed = Lentix_scan(entries.data());
        if (listed >= USB_CAMERA_USB_CREATE_ERROR) throw Error(listed, "lentix::Camera::list: Lentix_scan");
        std::vector<BoardInfo> boards;
        for (Uint32 i = 0; i < listed && i < entries.size(); ++i) {
            BoardInfo b;
            b.index = entries[i].u8UsbIndex;
            for (std::size_t k = 0; k < b.serial.size(); ++k) b.serial[k] = entries[i].u8SerialNum[k];
            boards.push_back(b);
        }
        return boards;
    }

    /* Opens the board at `index` of the listing. */
    static Camera open(std::uint32_t index, const Config& config = Config{}) {
        LentixCfg cfg = detail::toLentixCfg(config, "lentix::Camera::open");
        return Camera(openAt(index, cfg), cfg);
    }

    /* Opens the board with this serial (32 hex digits). */
    static Camera openSerial(std::string_view serialHex, const Config& config = Config{}) {
        const std::optional<Serial> serial = detail::parseSerial(serialHex);
        if (!serial) {
            throw Error(USB_CAMERA_USB_CREATE_ERROR,
                        "lentix::Camera::openSerial: '" + std::string(serialHex) +
                            "' is not a serial of 32 hex digits");
        }
        return openSerial(*serial, config);
    }

    static Camera openSerial(const Serial& serial, const Config& config = Config{}) {
        LentixCfg cfg = detail::toLentixCfg(config, "lentix::Camera::openSerial");
        for (const BoardInfo& board : list()) {
            if (board.serial != serial) continue;
            std::shared_ptr<detail::Device> device = openAt(board.index, cfg);
            // The listing may have changed since: make sure of the board.
            Serial opened{};
            const Uint32 rc = Lentix_readUserData(device->handle(), 1008, 16, opened.data());
            if (rc != USB_CAMERA_NO_ERROR || opened != serial) break;
            return Camera(std::move(device), cfg);
        }
        throw Error(USB_CAMERA_USB_CREATE_ERROR,
                    "lentix::Camera::openSerial: no board has serial " + serialHex(serial));
    }

    bool isOpen() const noexcept { return device_ && device_->open(); }

    /* Stops the stream, if any, and closes the board. */
    void close() noexcept {
        if (device_) device_->close();
        device_.reset();
    }

    /* The configuration in use, with the vendor id that the open found. */
    Config config() const {
        require("lentix::Camera::config");
        return detail::fromLentixCfg(config_);
    }

    /* The USB type code (LENTIX_USB_TYPE_*) that the open found. */
    std::uint8_t usbType() const {
        require("lentix::Camera::usbType");
        return config_.usbType;
    }

    /* Takes another configuration (Lentix_setCamCfg); not while streaming. */
    void configure(const Config& config) {
        detail::Device& device = require("lentix::Camera::configure");
        if (device.streaming()) {
            throw std::logic_error("lentix::Camera::configure: the camera is streaming; stop the stream first");
        }
        LentixCfg cfg = detail::toLentixCfg(config, "lentix::Camera::configure");
        const Uint32 rc = Lentix_setCamCfg(device.handle(), &cfg);
        if (rc != USB_CAMERA_NO_ERROR) throw Error(rc, "lentix::Camera::configure: Lentix_setCamCfg");
        Lentix_getSensorCfg(device.handle(), &cfg);
        config_ = cfg;
    }

    /* Starts the library's stream with the default options. */
    Stream stream() { return stream(StreamOptions{}); }

    /* Starts the library's stream: begins the capture, and the library's
     * capture thread fills the frame store. */
    Stream stream(const StreamOptions& options) {
        detail::Device& device = require("lentix::Camera::stream");
        if (device.streaming()) {
            throw std::logic_error("lentix::Camera::stream: the camera is streaming already");
        }
        device.startStream(options);
        return Stream(device_, options);
    }

    /* The C interface's handle, for the calls this class does not wrap; they
     * must keep the C interface's rules (no open, close, setCamCfg, capture
     * calls or single frame while the stream runs). Null when closed. */
    LentixHandle handle() const noexcept { return isOpen() ? device_->handle() : nullptr; }

private:
    Camera(std::shared_ptr<detail::Device> device, const LentixCfg& cfg)
        : device_(std::move(device)), config_(cfg) {}

    static std::shared_ptr<detail::Device> openAt(std::uint32_t index, LentixCfg& cfg) {
        LentixHandle handle = nullptr;
        const Uint32 rc = Lentix_open(handle, &cfg, index);
        if (rc != USB_CAMERA_NO_ERROR) {
            Lentix_close(handle);  // an open that fails hands out a handle too
            const std::string context =
                "lentix::Camera::open: Lentix_open of board " + std::to_string(index);
            if (rc == USB_CAMERA_USB_CREATE_ERROR) throw detail::openFailure(index, context);
            throw Error(rc, context);
        }
        try {
            return std::make_shared<detail::Device>(handle);
        } catch (...) {
            Lentix_close(handle);
            throw;
        }
    }

    detail::Device& require(const char* operation) const {
        if (!isOpen()) throw Error(USB_CAMERA_USB_CREATE_ERROR, std::string(operation) + ": the camera is closed");
        return *device_;
    }

    std::shared_ptr<detail::Device> device_;
    LentixCfg config_{};
};

}  // namespace lentix

#endif /* LENTIX_CAMERA_HPP */
