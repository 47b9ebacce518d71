// Reading the virtual board's stream with raw libusb bulk transfers, and
// taking it apart by the two wire formats, independently of the camera
// library's decoders.
#ifndef TESTS_VBOARD_STREAM_SUPPORT_HPP
#define TESTS_VBOARD_STREAM_SUPPORT_HPP

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "time_scale.hpp"
#include "usb_support.hpp"
#include "vboard/vboard.hpp"

namespace vboard_test {

struct Transfer {
    int status = 0;
    std::vector<uint8_t> data;
};

// Keeps `count` bulk IN transfers of `size` bytes in flight on endpoint 0x82
// and records every completion in order; resubmits each at once, as the
// camera library does.
class BulkReader {
public:
    BulkReader(libusb_context* ctx, libusb_device_handle* h, int count, int size,
               unsigned timeoutMs = 5000)
        : ctx_(ctx) {
        for (int i = 0; i < count; ++i) {
            auto* t = libusb_alloc_transfer(0);
            buffers_.emplace_back(static_cast<size_t>(size));
            libusb_fill_bulk_transfer(t, h, 0x82, buffers_.back().data(), size,
                                      &BulkReader::callback, this, timeoutMs);
            transfers_.push_back(t);
        }
        for (auto* t : transfers_)
            if (libusb_submit_transfer(t) == 0) ++inFlight_;
    }
    ~BulkReader() {
        resubmit = false;
        for (auto* t : transfers_) libusb_cancel_transfer(t);
        timeval tv{0, 100000};
        for (int i = 0; i < 200 && inFlight_ > 0; ++i) libusb_handle_events_timeout(ctx_, &tv);
        for (auto* t : transfers_) libusb_free_transfer(t);
    }
    BulkReader(const BulkReader&) = delete;
    BulkReader& operator=(const BulkReader&) = delete;

    // Handles events until pred holds (true) or the limit has passed (false).
    bool runUntil(const std::function<bool(const std::vector<Transfer>&)>& pred,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + test_support::scaled(limit);
        while (!pred(completed)) {
            if (std::chrono::steady_clock::now() > end || inFlight_ == 0) return pred(completed);
            timeval tv{0, 50000};
            libusb_handle_events_timeout(ctx_, &tv);
        }
        return true;
    }

    std::vector<Transfer> completed;
    bool resubmit = true;
    int inFlight() const { return inFlight_; }

private:
    static void LIBUSB_CALL callback(libusb_transfer* t) {
        auto* self = static_cast<BulkReader*>(t->user_data);
        --self->inFlight_;
        if (t->status != LIBUSB_TRANSFER_CANCELLED || t->actual_length > 0)
            self->completed.push_back(
                {t->status, std::vector<uint8_t>(t->buffer, t->buffer + t->actual_length)});
        if (self->resubmit &&
            (t->status == LIBUSB_TRANSFER_COMPLETED || t->status == LIBUSB_TRANSFER_TIMED_OUT) &&
            libusb_submit_transfer(t) == 0)
            ++self->inFlight_;
    }

    libusb_context* ctx_;
    std::vector<libusb_transfer*> transfers_;
    std::vector<std::vector<uint8_t>> buffers_;
    int inFlight_ = 0;
};

struct WireFrame {
    std::vector<uint8_t> data;  // the frame's bytes (marker stream: cut by the valid-byte count)
    uint8_t kind = 0;           // marker byte 11
    uint16_t counter = 0;       // marker bytes 14-15
    uint64_t timestamp = 0;     // marker bytes 16-23
    bool endsTransfer = false;  // the frame's last byte is its transfer's last byte
    bool endOfFrame = true;     // header stream: ended by the end-of-frame bit
    uint8_t frameId = 0;        // header stream: frame-id bit
};

// Marker stream: 512-byte packets, a frame's data packets then its marker.
inline std::vector<WireFrame> parseMarker(const std::vector<Transfer>& transfers) {
    std::vector<WireFrame> frames;
    std::vector<uint8_t> cur;
    for (const auto& t : transfers) {
        const auto& d = t.data;
        size_t p = 0;
        for (; p + 512 <= d.size(); p += 512) {
            const uint8_t* m = d.data() + p;
            if (std::equal(m + 4, m + 10, vboard::kMarkerMagic + 4)) {
                WireFrame f;
                const uint16_t valid = static_cast<uint16_t>(m[510] << 8 | m[511]);
                f.data = cur;
                if (valid != 0 && f.data.size() >= 512) f.data.resize(f.data.size() - 512 + valid);
                f.kind = m[11];
                f.counter = static_cast<uint16_t>(m[14] << 8 | m[15]);
                for (int i = 7; i >= 0; --i) f.timestamp = f.timestamp << 8 | m[16 + i];
                f.endsTransfer = p + 512 == d.size();
                frames.push_back(std::move(f));
                cur.clear();
            } else {
                cur.insert(cur.end(), m, m + 512);
            }
        }
        cur.insert(cur.end(), d.begin() + static_cast<long>(p), d.end());
    }
    return frames;
}

// Header stream: chunks of at most 16384 bytes with a 16-byte header.
inline std::vector<WireFrame> parseHeader(const std::vector<Transfer>& transfers) {
    std::vector<WireFrame> frames;
    WireFrame cur;
    bool inFrame = false;
    int lastId = -1;
    for (const auto& t : transfers) {
        const auto& d = t.data;
        for (size_t p = 0; p + 16 <= d.size(); p += vboard::kChunkSize) {
            const uint8_t* h = d.data() + p;
            if (h[0] != 12) break;
            const size_t len = std::min<size_t>(vboard::kChunkSize, d.size() - p);
            const int id = h[1] & 1;
            if (id != lastId && inFrame) {
                cur.endOfFrame = false;
                frames.push_back(std::move(cur));
                cur = WireFrame();
            }
            lastId = id;
            inFrame = true;
            cur.frameId = static_cast<uint8_t>(id);
            cur.data.insert(cur.data.end(), h + 16, h + len);
            if (h[1] & 2) {
                cur.endsTransfer = p + len == d.size();
                frames.push_back(std::move(cur));
                cur = WireFrame();
                inFrame = false;
            }
        }
    }
    return frames;
}

inline std::vector<WireFrame> parse(const vboard::BoardConfig& boardCfg,
                                    const std::vector<Transfer>& transfers) {
    return boardCfg.wireFormat() == vboard::WireFormat::Marker ? parseMarker(transfers)
                                                           : parseHeader(transfers);
}

/* The image frames (kind 0) among the frames that the transfers carry. */
inline size_t imageFrameCount(const vboard::BoardConfig& boardCfg,
                              const std::vector<Transfer>& transfers) {
    size_t n = 0;
    for (const auto& f : parse(boardCfg, transfers)) n += f.kind == 0 ? 1 : 0;
    return n;
}

// What the camera library does to start the stream after its transfers are
// submitted: 0xA1 on USB 3 boards, then the capture-control pulse.
inline void startLikeTheLibrary(const Handle& h, const vboard::BoardConfig& boardCfg) {
    if (boardCfg.isUsb3()) h.vendorOut(0xA1, 0, 0, {});
    for (uint8_t v : {0xC0, 0x40, 0x00}) h.vendorOut(0xD7, 0x4600, 0x0300, {v});
}

inline void writeCpld(const Handle& h, uint8_t reg, std::initializer_list<uint8_t> values) {
    for (uint8_t v : values) h.vendorOut(0xD7, 0x4600, static_cast<uint16_t>(reg << 8), {v});
}

}  // namespace vboard_test

#endif
