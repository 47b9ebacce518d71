// The board model: everything a camera board is, without any USB transport.
// It answers control transfers, keeps the CPLD, sensor, user data and clocks,
// follows the capture-control and trigger registers, and builds the frames of
// the stream in the board's wire format. It is not thread-safe: its owner
// (the transport) serialises every call with the board's mutex.
#ifndef VBOARD_BOARD_MODEL_HPP
#define VBOARD_BOARD_MODEL_HPP

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "board_clock.hpp"
#include "vboard/vboard.hpp"

namespace vboard::detail {

using Clock = std::chrono::steady_clock;

struct Setup {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
};

enum class ControlOutcome { Answered, Stalled, Hung };

struct ControlAnswer {
    ControlOutcome outcome = ControlOutcome::Answered;
    std::vector<uint8_t> dataIn;  // board to host data stage, at most wLength bytes
};

class BoardModel;

// One step of the stream: a frame, or an event between frames. A frame is
// described, not stored: its wire bytes are produced range by range straight
// into the transfers (wireBytes), so a large frame costs no copy and no
// up-front fill.
struct StreamStep {
    enum class Kind { Frame, ZeroLength, Pause, FailTransfer };
    Kind kind = Kind::Frame;
    uint32_t param = 0;                 // ZeroLength, FailTransfer: count; Pause: milliseconds
    bool image = false;                 // an image frame (counts in framesSent)
    uint64_t unplugAfter = UINT64_MAX;  // unplug once this many bytes of it went out

    WireFormat wire = WireFormat::Marker;
    uint32_t n = 0;          // pattern frame number
    size_t payloadSize = 0;  // the frame's bytes, before wire framing
    std::shared_ptr<const std::vector<uint8_t>>
        payload;                        // explicit bytes (JPEG, statistics); else the pattern
    std::array<uint8_t, 512> marker{};  // marker stream: the closing marker packet
    uint8_t flags = 0;                  // header stream: the flag byte of every chunk but the last
    uint8_t lastFlags = 0;              // ... and of the last
    uint32_t pts = 0;                   // header stream: bytes 2..5 of each chunk header
    uint64_t stampAhead = 0;            // marker stream: board ticks added to the frame's stamp
    // The board that ends the frame: when the frame's last packet is
    // produced, it stamps the marker packet and records the frame's end.
    BoardModel* board = nullptr;
    mutable bool ended = false;
    mutable uint64_t endStamp = 0;

    size_t wireSize() const;
    void wireBytes(size_t offset, uint8_t* dst, size_t len) const;
};

class BoardModel {
public:
    explicit BoardModel(const BoardConfig& boardCfg);

    const BoardConfig& config() const { return config_; }

    // --- descriptors ---
    uint16_t maxPacketSize() const;
    uint16_t bcdUsb() const;
    std::vector<uint8_t> deviceDescriptor() const;
    std::vector<uint8_t> configDescriptor() const;
    std::vector<uint8_t> bosDescriptor() const;                  // empty before USB 2.01
    std::vector<uint8_t> stringDescriptor(uint8_t index) const;  // empty if none
    std::vector<uint8_t> sysfsDescriptors() const;               // device + configuration
    std::string productName() const;
    std::string serialString() const;

    // --- control transfers ---
    ControlAnswer control(const Setup& setup, const uint8_t* dataOut, size_t outLen);

    // --- interface and transfer events from the transport ---
    void claimed();
    void released();
    void bulkDiscarded();

    // --- board state ---
    uint8_t cpldReg(uint8_t reg) const { return cpld_[reg]; }
    void setCpldReg(uint8_t reg, uint8_t value) { cpld_[reg] = value; }
    std::vector<uint8_t> cpldWrites(uint8_t reg) const;
    void clearCpldWrites() { cpldWrites_.clear(); }
    uint32_t sensorReg(uint16_t reg) const;
    void setSensorReg(uint16_t reg, uint32_t value) { sensor_[reg] = value; }
    void setI2cStatus(uint8_t status) { config_.i2cStatus = status; }
    std::array<uint8_t, 1024>& userData() { return userData_; }
    const std::array<uint8_t, 1024>& userData() const { return userData_; }
    void setFirmware(uint16_t v) { config_.firmware = v; }
    const std::vector<std::array<uint8_t, 16>>& timerWrites() const { return timerWrites_; }
    void setVendorReply(uint8_t bRequest, std::vector<uint8_t> bytes) {
        vendorReplies_[bRequest] = std::move(bytes);
    }

    void stallRequest(uint8_t r) { stalled_.insert(r); }
    void hangRequest(uint8_t r) { hung_.insert(r); }
    void clearFaults();

    // --- stream ---
    void setStream(const StreamConfig& s) { config_.stream = s; }
    const StreamConfig& stream() const { return config_.stream; }
    void externalTrigger() { trigger(); }
    void injectFault(StreamFault f, uint32_t param) { faults_.push_back({f, param}); }

    // Continuous streaming is running (frames at the frame rate).
    bool streaming() const;
    // A triggered frame or an inter-frame fault waits to go out.
    bool stepPending() const { return triggeredFrames_ > 0; }
    // Changes whenever the frame in progress must be abandoned.
    uint64_t epoch() const { return epoch_; }
    // The next thing to send: pops faults, takes a triggered frame or the next
    // continuous one. Call only when streaming() or stepPending().
    StreamStep nextStep(Clock::time_point now);
    void frameDone(const StreamStep& step);  // the whole frame went out
    uint64_t framesSent() const { return framesSent_; }

    // The board clock (ClockConfig), without the stamps' jitter.
    uint64_t boardTime(Clock::time_point now) const { return clock_.read(now); }
    // The frame's last packet is being produced as the last of pieceBytes
    // handed to the link: stamps the frame with the time it leaves the board
    // and records that end. Returns the stamp.
    uint64_t frameEnded(const StreamStep& step, size_t pieceBytes);

private:
    struct Fault {
        StreamFault kind;
        uint32_t param;
    };

    ControlAnswer standardRequest(const Setup& s, const uint8_t* out, size_t outLen);
    ControlAnswer vendorRequest(const Setup& s, const uint8_t* out, size_t outLen);
    ControlAnswer i2cRequest(const Setup& s, const uint8_t* out, size_t outLen);
    void cpldWrite(uint8_t reg, uint8_t value);
    void abortFrame() { ++epoch_; }
    void trigger();
    void updateRun();

    BoardConfig config_;
    std::array<uint8_t, 256> cpld_{};
    std::map<uint8_t, std::vector<uint8_t>> cpldWrites_;
    std::map<uint16_t, uint32_t> sensor_;
    std::array<uint8_t, 1024> userData_{};
    std::vector<std::array<uint8_t, 16>> timerWrites_;
    std::map<uint8_t, std::vector<uint8_t>> vendorReplies_;
    std::set<uint8_t> stalled_, hung_;

    // The clock behind timer reads and frame stamps.
    BoardClock clock_;

    // Stream control.
    bool claimed_ = false;
    bool usb3Started_ = false;  // 0xA1 seen, no 0xA2 or release since
    bool cpldRun_ = false;      // capture control released the sensor (0x00 after a reset)
    bool armedStage_ = false;   // trigger register written 0x81, waiting for 0x80
    bool armed_ = false;        // trigger mode
    uint8_t lastControl_ = 0x40;
    uint32_t triggeredFrames_ = 0;
    uint64_t epoch_ = 0;
    std::deque<Fault> faults_;
    uint64_t framesSent_ = 0;
    uint32_t counterSkips_ = 0;
    uint8_t frameId_ = 0;

    // The JPEG image of the current geometry, encoded once.
    std::shared_ptr<const std::vector<uint8_t>> jpeg_;
    uint32_t jpegWidth_ = 0, jpegHeight_ = 0;
};

// A baseline JPEG of a test picture of the given size (libjpeg), beginning
// FF D8 and ending FF D9.
std::vector<uint8_t> encodeTestJpeg(uint32_t width, uint32_t height);

}  // namespace vboard::detail

#endif
