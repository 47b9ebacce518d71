/*
 * A C++17 layer over the C interface of LentixLib.h: a camera that closes
 * itself, a frame stream with a capture thread of its own and a blocking wait
 * for the next frame, and one exception type for every failure.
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
 *   stops its stream, joins the capture thread, ends the capture and closes
 *   the board. A default-constructed or moved-from Camera is closed.
 * - Stream owns the capture thread: a thread named "lentix-capture" that calls
 *   Lentix_captureImage in a loop. A camera runs one stream at a time.
 *   Destroying the stream (or stop()) joins that thread, releases the frame
 *   held and ends the capture; the camera stays open. Stopping waits for the
 *   capture call in progress, which returns at the next frame's end or, when
 *   the board sends nothing, at the 5000 ms transfer time-out.
 * - Frame is move-only and points into the camera's frame store: nothing is
 *   copied. A stream hands out one frame at a time; the frame is released
 *   (Lentix_del) when the Frame object is destroyed or release()d, or at the
 *   stream's next call of next(), whichever comes first, and also when the
 *   stream stops or the camera closes. A released frame is empty: bytes() is
 *   empty and valid() is false; its geometry and times stay readable.
 *
 * Threads: the capture thread runs only library code. A Camera, its Stream
 * and its Frames belong to one thread at a time (the thread that reads the
 * frames); different cameras may be used from different threads.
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
 * group: LENTIX_ACCESS_FIX of lentix_codes.h, the lentix tool's words). Calling
 * stream() or configure() while the camera streams is a program error and
 * throws std::logic_error. Destructors never throw.
 */
#ifndef LENTIX_CAMERA_HPP
#define LENTIX_CAMERA_HPP

#include <pthread.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "LentixLib.h"
#include "lentix_codes.h"
#include "lentix_frame_time.h"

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

/*
 * One open board and its stream, shared by the Camera, its Stream and its
 * Frames so that none of them outlives what it points at.
 *
 * The capture thread and the reading thread meet at `mutex_`: after every
 * return of Lentix_captureImage the capture thread counts it (`captures_`),
 * notes a halt, and wakes the reader. The reader notes the count, tries
 * Lentix_readImage, and sleeps until the count changes; a frame committed
 * after its try belongs to a capture call that has not been counted yet, so no
 * wake-up is lost. Everything else is touched by the reading thread alone.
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

    void startStream() {
        // Frames left in the store (from a stream or single frames before)
        // are older than anything this stream should hand out.
        Lentix_flush(handle_);
        const Uint32 rc = Lentix_beginCaptureImage(handle_);
        if (rc != USB_CAMERA_NO_ERROR) {
            Lentix_endCaptureImage(handle_);  // releases transfers made before the failure
            throw Error(rc, "lentix::Camera::stream: Lentix_beginCaptureImage");
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            captures_ = 0;
            halted_ = false;
            stopRequested_ = false;
            captureDone_ = false;
        }
        try {
            capturer_ = std::thread([this] { captureLoop(); });
        } catch (...) {
            Lentix_endCaptureImage(handle_);
            throw;
        }
        // Named before stream() returns, for tools that list threads (top -H).
        pthread_setname_np(capturer_.native_handle(), "lentix-capture");
        streaming_ = true;
        ++generation_;
    }

    /* Joins the capture thread, releases the frame held and ends the capture. */
    void stopStream() noexcept {
        if (!streaming_) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopRequested_ = true;
        }
        if (capturer_.joinable()) capturer_.join();
        releaseHeld();
        Lentix_endCaptureImage(handle_);
        streaming_ = false;
    }

    /* Whether the capture thread still captures (not halted, not stopped). */
    bool capturing() {
        std::lock_guard<std::mutex> lock(mutex_);
        return streaming_ && !captureDone_;
    }

    /* The oldest frame of the store, waiting until `deadline`; nothing when
     * none came. Throws once the store is empty after a halt. */
    template <typename Take>
    auto waitFrame(std::chrono::steady_clock::time_point deadline, Take take)
        -> std::optional<decltype(take(static_cast<const LentixOutData*>(nullptr)))> {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            const std::uint64_t seen = captures_;
            const bool halted = halted_;
            lock.unlock();
            LentixOutData* frame = nullptr;
            if (Lentix_readImage(handle_, frame) == USB_CAMERA_NO_ERROR && frame != nullptr) {
                return take(frame);
            }
            if (halted) {
                throw Error(USB_CAMERA_USB_TASK_ERROR,
                            "lentix::Stream::next: the capture halted (was the board unplugged?)");
            }
            // Checked here as well: a capture thread that returns without
            // frames, over and over, must not keep the wait going.
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            lock.lock();
            const bool woken = cv_.wait_until(lock, deadline, [&] { return captures_ != seen || halted_; });
            if (!woken) return std::nullopt;
        }
    }

    /* A ticket for the frame just read, which the reader now holds. */
    std::uint64_t hold() noexcept {
        held_ = ++tickets_;
        return held_;
    }
    bool holds(std::uint64_t ticket) const noexcept { return ticket != 0 && held_ == ticket; }
    void release(std::uint64_t ticket) noexcept {
        if (holds(ticket)) releaseHeld();
    }
    void releaseHeld() noexcept {
        if (held_ == 0) return;
        held_ = 0;
        if (handle_ != nullptr) Lentix_del(handle_);
    }

private:
    void captureLoop() {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopRequested_) {
                    captureDone_ = true;
                    return;
                }
            }
            const Uint32 rc = Lentix_captureImage(handle_);
            bool leave = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++captures_;
                // Capture is over until it is ended and begun again: an
                // unplugged board, or transfers that all failed.
                if (rc == USB_CAMERA_USB_TASK_ERROR) halted_ = true;
                leave = halted_ || stopRequested_;
                if (leave) captureDone_ = true;
            }
            cv_.notify_all();
            if (leave) return;
        }
    }

    LentixHandle handle_;
    std::thread capturer_;
    bool streaming_ = false;
    std::uint64_t generation_ = 0;  // counts the streams begun, so a stopped Stream object knows it
    std::uint64_t tickets_ = 0;
    std::uint64_t held_ = 0;  // ticket of the frame read and not yet released, 0 for none

    std::mutex mutex_;
    std::condition_variable cv_;
    std::uint64_t captures_ = 0;  // returns of Lentix_captureImage in this stream
    bool halted_ = false;
    bool stopRequested_ = false;
    bool captureDone_ = false;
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
    bool valid() const noexcept { return device_ && device_->holds(ticket_); }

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

    /* Gives the frame's slot back to the store now. */
    void release() noexcept {
        if (device_) device_->release(ticket_);
        ticket_ = 0;
    }

private:
    friend class Stream;
    Frame(std::shared_ptr<detail::Device> device, std::uint64_t ticket, const LentixOutData& data,
          const LentixFrameTime& time)
        : device_(std::move(device)), ticket_(ticket), data_(data), time_(time) {}

    std::shared_ptr<detail::Device> device_;
    std::uint64_t ticket_ = 0;
    LentixOutData data_{};
    LentixFrameTime time_{};
};

/* A camera's running stream, with the capture thread it owns. */
class Stream {
public:
    Stream() = default;
    Stream(Stream&& other) noexcept { *this = std::move(other); }
    Stream& operator=(Stream&& other) noexcept {
        if (this != &other) {
            stop();
            device_ = std::move(other.device_);
            generation_ = std::exchange(other.generation_, 0);
        }
        return *this;
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { stop(); }

    /* Waits up to `timeout` for the next frame; nothing when none came in that
     * time. Releases the frame handed out before. Frames already in the store
     * are handed out after a halt too; once it is empty, next() throws. */
    std::optional<Frame> next(std::chrono::milliseconds timeout) {
        detail::Device& device = running("lentix::Stream::next");
        device.releaseHeld();
        // A time-out too long for the clock waits without end in practice.
        constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 365);
        if (timeout > kLongest) timeout = kLongest;
        if (timeout.count() < 0) timeout = std::chrono::milliseconds(0);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        return device.waitFrame(deadline, [&](const LentixOutData* data) {
            LentixFrameTime time{};
            Lentix_getFrameTime(device.handle(), data, &time);
            return Frame(device_, device.hold(), *data, time);
        });
    }

    /* Whether the capture thread still captures: false once the capture
     * halted or the stream stopped. */
    bool running() const {
        return owns() && device_->capturing();
    }

    /* Joins the capture thread and ends the capture; the camera stays open. */
    void stop() noexcept {
        if (owns()) device_->stopStream();
        device_.reset();
        generation_ = 0;
    }

private:
    friend class Camera;
    explicit Stream(std::shared_ptr<detail::Device> device)
        : device_(std::move(device)), generation_(device_->generation()) {}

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

    std::shared_ptr<detail::Device> device_;
    std::uint64_t generation_ = 0;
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

    /* Begins the capture and starts the capture thread. */
    Stream stream() {
        detail::Device& device = require("lentix::Camera::stream");
        if (device.streaming()) {
            throw std::logic_error("lentix::Camera::stream: the camera is streaming already");
        }
        device.startStream();
        return Stream(device_);
    }

    /* The C interface's handle, for the calls this class does not wrap; they
     * must keep the C interface's rules (no open, close, setCamCfg,
     * endCapture or single frame while the stream runs). Null when closed. */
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
