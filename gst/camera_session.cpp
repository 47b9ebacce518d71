// lentixsrc: the board behind the element.
//
// Opening: the board is found by index or serial in the library's listing,
// opened with the element's configuration and, in a trigger mode, switched to
// trigger mode. Continuous capture runs a capture thread of its own that
// calls Lentix_captureImage in a loop, so that capture never waits for
// downstream: the streaming thread takes frames from the frame store as it
// is ready for them.
//
// The ledger: frames taken from the store (wrapped for downstream, or
// copied) are held in order; the library releases frames oldest first, so a
// frame is given back (Lentix_del) once it and every frame before it are
// done with.
#include "camera_session.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "code_names.h"
#include "frame_memory.h"
#include "frame_time.h"
#include "lentix_codes.h"
#include "lentix_frame_peek.h"

namespace {

constexpr int kModeTrigger = 1;
constexpr int kModeContinuous = 2;
/* Room for boards plugged in between the count and the listing. */
constexpr Uint32 kListingSpare = 16;

std::string hexSerial(const Uint8* serial) {
    char out[33];
    for (int i = 0; i < 16; ++i) snprintf(out + 2 * i, 3, "%02x", serial[i]);
    return std::string(out, 32);
}

bool serialKnown(const Uint8* serial) {
    for (int i = 0; i < 16; ++i) {
        if (serial[i] != 0) return true;
    }
    return false;
}

/* A serial as the user writes it (hex digits, missing ones 0). */
std::string normalSerial(const std::string& text) {
    std::string s;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) s += (char)std::tolower(c);
    }
    if (s.size() < 32) s.append(32 - s.size(), '0');
    return s;
}

/* The message names the board, what failed and the code; the remedy is the
 * library's for the code. */
void fail(SessionError* error, const std::string& board, const char* what, Uint32 code) {
    error->code = code;
    error->message = board + ": " + what + ": " + lentix_code_described(code);
    const char* remedy = lentix_code_remedy(code);
    error->remedy = remedy != nullptr ? remedy : "";
}

}  // namespace

CameraSession* CameraSession::open(const SessionConfig& config, SessionError* error) {
    Uint32 count = Lentix_scan(nullptr);
    std::vector<LentixIndexinfo> boards;
    if (count != USB_CAMERA_USB_CREATE_ERROR && count > 0) {
        boards.resize(count + kListingSpare);
        count = Lentix_scan(boards.data());
    }
    if (count == USB_CAMERA_USB_CREATE_ERROR) {
        fail(error, "lentixsrc", "the USB device list could not be read", count);
        return nullptr;
    }
    if (count > boards.size()) count = (Uint32)boards.size();
    Uint32 index = config.index;
    if (!config.serial.empty()) {
        const std::string wanted = normalSerial(config.serial);
        index = count;
        for (Uint32 i = 0; i < count; ++i) {
            if (hexSerial(boards[i].u8SerialNum) == wanted) index = i;
        }
        if (index == count) {
            error->noBoard = true;
            error->message = "no camera board with serial " + wanted + " (" +
                             std::to_string(count) + " board" + (count == 1 ? "" : "s") + " found)";
            return nullptr;
        }
    } else if (index >= count) {
        error->noBoard = true;
        error->message = count == 0 ? std::string("no camera board found")
                                    : "no board at index " + std::to_string(index) + " (" +
                                          std::to_string(count) + " board" +
                                          (count == 1 ? "" : "s") + " found)";
        return nullptr;
    }

    CameraSession* s = new CameraSession();
    const bool listedSerial = serialKnown(boards[index].u8SerialNum);
    s->described_ = "board " + std::to_string(index);
    if (listedSerial) s->described_ += " (serial " + hexSerial(boards[index].u8SerialNum) + ")";
    s->cfg_ = config.cfg;
    s->trigger_ = config.trigger;
    const Uint32 rc = Lentix_open(s->handle_, &s->cfg_, index);
    if (rc != USB_CAMERA_NO_ERROR) {
        if (rc == USB_CAMERA_USB_CREATE_ERROR && !listedSerial) {
            /* The listing reads the serial from the opened board: a board it
             * lists with no serial could not be opened at all. */
            fail(error, s->described_, "permission denied", rc);
            // The fix goes in the message itself, which programs show (not
            // every one shows the debug text), in the lentix tool's words.
            error->message += std::string("; ") + LENTIX_ACCESS_FIX;
            error->remedy = LENTIX_ACCESS_FIX;
        } else if (rc == USB_CAMERA_SIZE_EXCEED_ERROR ||
                   rc == USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR) {
            fail(error, s->described_, "configuration refused", rc);
        } else {
            fail(error, s->described_, "cannot open the board", rc);
        }
        s->unref();
        return nullptr;
    }
    return s;
}

CameraSession::~CameraSession() {
    if (handle_ != nullptr) Lentix_close(handle_);
}

void CameraSession::ref() {
    refs_.fetch_add(1, std::memory_order_relaxed);
}

void CameraSession::unref() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool CameraSession::start(SessionError* error) {
    if (trigger_ != LENTIX_TRIGGER_NONE) {
        const Uint32 rc = Lentix_setMode(handle_, kModeTrigger);
        if (rc != USB_CAMERA_NO_ERROR) {
            Lentix_setMode(handle_, kModeContinuous);
            fail(error, described_, "configuration refused: trigger mode", rc);
            return false;
        }
        return true;
    }
    const Uint32 rc = Lentix_beginCaptureImage(handle_);
    if (rc != USB_CAMERA_NO_ERROR) {
        fail(error, described_, "the capture could not begin", rc);
        return false;
    }
    capturing_ = true;
    stopCapture_.store(false);
    capture_ = std::thread(&CameraSession::captureLoop, this);
    return true;
}

void CameraSession::captureLoop() {
    while (!stopCapture_.load(std::memory_order_acquire)) {
        const Uint32 rc = Lentix_captureImage(handle_);
        if (rc == USB_CAMERA_USB_TASK_ERROR) {
            halted_.store(true, std::memory_order_release);
        } else if (rc == USB_CAMERA_DATA_LEN_ERROR) {
            counters_.lengthErrors.fetch_add(1, std::memory_order_relaxed);
        } else if (rc == USB_CAMERA_FRAME_INDEX_ERROR) {
            counters_.indexErrors.fetch_add(1, std::memory_order_relaxed);
        } else if (rc == USB_CAMERA_USB_TIMEOUT_ERROR) {
            counters_.timeouts.fetch_add(1, std::memory_order_relaxed);
        } else if (rc > 0xFF) {
            counters_.otherErrors.fetch_add(1, std::memory_order_relaxed);
        }
        {
            std::lock_guard<std::mutex> l(lock_);
            frames_.notify_all();
        }
        if (rc == USB_CAMERA_USB_TASK_ERROR) return;
    }
}

void CameraSession::stop() {
    if (capture_.joinable()) {
        stopCapture_.store(true, std::memory_order_release);
        capture_.join();
    }
    if (capturing_) {
        Lentix_endCaptureImage(handle_);
        capturing_ = false;
    }
    if (trigger_ != LENTIX_TRIGGER_NONE) {
        std::lock_guard<std::mutex> single(single_);
        Lentix_setMode(handle_, kModeContinuous);
    }
    std::lock_guard<std::mutex> l(lock_);
    stopped_ = true;
    reclaimIdleLocked();
    closeIfDone();
}

Uint32 CameraSession::waitFrame(Uint32 position, guint waitMs, LentixOutData** frame) {
    *frame = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::unique_lock<std::mutex> l(lock_);
    for (;;) {
        if (interrupted_) return USB_CAMERA_NO_ERROR;
        LentixOutData* f = nullptr;
        if (Lentix_peekImage(handle_, position, &f) == USB_CAMERA_NO_ERROR) {
            *frame = f;
            return USB_CAMERA_NO_ERROR;
        }
        if (halted_.load(std::memory_order_acquire)) return USB_CAMERA_USB_TASK_ERROR;
        if (frames_.wait_until(l, deadline) == std::cv_status::timeout) {
            if (Lentix_peekImage(handle_, position, &f) == USB_CAMERA_NO_ERROR) {
                *frame = f;
                return USB_CAMERA_NO_ERROR;
            }
            return halted_.load(std::memory_order_acquire) ? USB_CAMERA_USB_TASK_ERROR
                                                           : USB_CAMERA_READ_EMPTY_ERROR;
        }
    }
}

void CameraSession::interrupt() {
    std::lock_guard<std::mutex> l(lock_);
    interrupted_ = true;
    frames_.notify_all();
}

bool CameraSession::interrupted() {
    std::lock_guard<std::mutex> l(lock_);
    return interrupted_;
}

void CameraSession::clearInterrupt() {
    std::lock_guard<std::mutex> l(lock_);
    interrupted_ = false;
}

guint64 CameraSession::nextSeq() {
    std::lock_guard<std::mutex> l(lock_);
    return firstSeq_ + held_.size();
}

Uint32 CameraSession::held() {
    std::lock_guard<std::mutex> l(lock_);
    return (Uint32)held_.size();
}

Uint32 CameraSession::heldOnSlots() {
    std::lock_guard<std::mutex> l(lock_);
    Uint32 n = 0;
    for (const Held& h : held_) n += h.mem != nullptr;
    return n;
}

void CameraSession::holdWrapped(GstMemory* mem) {
    std::lock_guard<std::mutex> l(lock_);
    held_.push_back(Held{mem});
}

void CameraSession::holdReleased() {
    std::lock_guard<std::mutex> l(lock_);
    held_.push_back(Held{nullptr});
    releaseFront();
}

void CameraSession::frameFreed(guint64 seq) {
    std::lock_guard<std::mutex> l(lock_);
    if (seq < firstSeq_ || seq - firstSeq_ >= held_.size()) return;
    held_[seq - firstSeq_].mem = nullptr;
    releaseFront();
    closeIfDone();
}

guint CameraSession::reclaimIdle() {
    std::lock_guard<std::mutex> l(lock_);
    return reclaimIdleLocked();
}

guint CameraSession::reclaimIdleLocked() {
    guint moved = 0;
    for (Held& h : held_) {
        if (h.mem != nullptr && lentix_frame_memory_reclaim(h.mem)) {
            h.mem = nullptr;
            ++moved;
        }
    }
    releaseFront();
    return moved;
}

void CameraSession::releaseFront() {
    while (!held_.empty() && held_.front().mem == nullptr) {
        if (handle_ != nullptr) Lentix_del(handle_);
        held_.pop_front();
        ++firstSeq_;
    }
}

void CameraSession::closeIfDone() {
    /* Stopped and no slot wrapped any more: the board can go now, so that the
     * next run can open it while buffers of this one (moved off their slots)
     * are still around. */
    if (!stopped_ || !held_.empty() || handle_ == nullptr) return;
    Lentix_close(handle_);
    handle_ = nullptr;
}

Uint32 CameraSession::takeTriggered(guint timeoutMs, guint8* dst, gsize dstSize, gsize* len,
                                    LentixFrameTime* time) {
    std::lock_guard<std::mutex> single(single_);
    *len = 0;
    if (trigger_ == LENTIX_TRIGGER_SOFT) {
        const Uint32 rc = Lentix_softTrigger(handle_);
        if (rc != USB_CAMERA_NO_ERROR) return rc;
    }
    LentixOutData* f = nullptr;
    const Uint32 rc = Lentix_getSingleFrame(handle_, f, (int)timeoutMs);
    if (rc != USB_CAMERA_NO_ERROR || f == nullptr)
        return rc != 0 ? rc : USB_CAMERA_READ_EMPTY_ERROR;
    lentix_frame_stamp(handle_, f, time);
    const gsize n = f->stImagePara.u32Size < dstSize ? f->stImagePara.u32Size : dstSize;
    memcpy(dst, f->pu8ImageData, n);
    *len = f->stImagePara.u32Size;
    return USB_CAMERA_NO_ERROR;
}
