// lentixsrc: the board behind the element.
//
// Opening: the board is found by index or serial in the library's listing,
// opened with the element's configuration and, in a trigger mode, switched to
// trigger mode. Continuous capture runs on the library's stream: its capture
// thread never waits for downstream, and the streaming thread takes each
// frame from the frame store once, as it is ready for it.
//
// The ledger: the library gives slots back oldest first, once every frame
// before them is released, so a frame that downstream keeps holds back the
// slots behind it. The session keeps the wrapped frames (their memory and
// ticket) to move idle ones off their slots, and to close the board once the
// element has stopped and none is on a slot any more.
#include "camera_session.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "code_names.h"
#include "frame_memory.h"
#include "frame_time.h"
#include "lentix_board_facts.h"
#include "lentix_codes.h"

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

bool CameraSession::start(Uint32 idleMs, SessionError* error) {
    if (trigger_ != LENTIX_TRIGGER_NONE) {
        const Uint32 rc = Lentix_setMode(handle_, kModeTrigger);
        if (rc != USB_CAMERA_NO_ERROR) {
            Lentix_setMode(handle_, kModeContinuous);
            fail(error, described_, "configuration refused: trigger mode", rc);
            return false;
        }
        return true;
    }
    Lentix_setLengthReports(handle_, 0);
    LentixStreamOptions options{};
    options.u32IdleMs = idleMs;
    const Uint32 rc = Lentix_streamStart(handle_, &options);
    if (rc != USB_CAMERA_NO_ERROR) {
        fail(error, described_, "the capture could not begin", rc);
        const std::string why = reason();
        if (!why.empty()) error->remedy = why + (error->remedy.empty() ? "" : "; " + error->remedy);
        Lentix_streamStop(handle_);
        return false;
    }
    streaming_ = true;
    return true;
}

void CameraSession::stop() {
    LentixStreamStats last{};
    if (streaming_) {
        Lentix_streamStop(handle_);
        Lentix_streamStats(handle_, &last);
        streaming_ = false;
    }
    if (trigger_ != LENTIX_TRIGGER_NONE) {
        std::lock_guard<std::mutex> single(single_);
        Lentix_setMode(handle_, kModeContinuous);
    }
    std::lock_guard<std::mutex> l(lock_);
    stopped_ = true;
    lastStats_ = last;
    reclaimIdleLocked();
    closeIfDone();
}

Uint32 CameraSession::waitFrame(Int32 waitMs, LentixStreamFrame* frame) {
    const Uint32 result = Lentix_streamWait(handle_, waitMs, frame);
    if (result == LENTIX_WAIT_FRAME) {
        std::lock_guard<std::mutex> l(lock_);
        nextTicket_ = frame->u64Ticket + 1;
    }
    return result;
}

void CameraSession::interrupt() {
    interrupted_.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> l(lock_);
    if (handle_ != nullptr) Lentix_streamInterrupt(handle_, 1);
}

void CameraSession::clearInterrupt() {
    interrupted_.store(false, std::memory_order_release);
    std::lock_guard<std::mutex> l(lock_);
    if (handle_ != nullptr) Lentix_streamInterrupt(handle_, 0);
}

void CameraSession::release(Uint64 ticket) {
    std::lock_guard<std::mutex> l(lock_);
    if (handle_ != nullptr) Lentix_streamRelease(handle_, ticket);
}

bool CameraSession::holdWrapped(GstMemory* mem, Uint64 ticket) {
    std::lock_guard<std::mutex> l(lock_);
    if (wrappedCount_ == wrapped_.size()) return false;
    wrapped_[wrappedCount_++] = Wrapped{mem, ticket};
    return true;
}

void CameraSession::frameFreed(Uint64 ticket) {
    std::lock_guard<std::mutex> l(lock_);
    for (std::size_t i = 0; i < wrappedCount_; ++i) {
        if (wrapped_[i].ticket != ticket) continue;
        forget(i);
        if (handle_ != nullptr) Lentix_streamRelease(handle_, ticket);
        break;
    }
    closeIfDone();
}

guint CameraSession::reclaimIdle() {
    std::lock_guard<std::mutex> l(lock_);
    return reclaimIdleLocked();
}

guint CameraSession::reclaimIdleLocked() {
    guint moved = 0;
    for (std::size_t i = 0; i < wrappedCount_;) {
        const Wrapped w = wrapped_[i];
        if (!lentix_frame_memory_reclaim(w.mem)) {
            ++i;
            continue;
        }
        forget(i);
        if (handle_ != nullptr) Lentix_streamRelease(handle_, w.ticket);
        ++moved;
    }
    return moved;
}

void CameraSession::forget(std::size_t at) {
    for (std::size_t i = at + 1; i < wrappedCount_; ++i) wrapped_[i - 1] = wrapped_[i];
    --wrappedCount_;
}

Uint32 CameraSession::heldOnSlots() {
    std::lock_guard<std::mutex> l(lock_);
    return (Uint32)wrappedCount_;
}

Uint32 CameraSession::span() {
    std::lock_guard<std::mutex> l(lock_);
    return wrappedCount_ == 0 ? 0 : (Uint32)(nextTicket_ - wrapped_[0].ticket);
}

void CameraSession::stats(LentixStreamStats* out) const {
    std::lock_guard<std::mutex> l(lock_);
    if (stopped_ || handle_ == nullptr) {
        *out = lastStats_;
        return;
    }
    Lentix_streamStats(handle_, out);
}

std::string CameraSession::reason() const {
    char text[512];
    text[0] = '\0';
    std::lock_guard<std::mutex> l(lock_);
    if (handle_ != nullptr) Lentix_streamReason(handle_, text, sizeof text);
    return text;
}

bool CameraSession::linkIsUsb3() const {
    LentixBoardFacts facts;
    std::lock_guard<std::mutex> l(lock_);
    if (handle_ == nullptr || Lentix_getBoardFacts(handle_, &facts) != USB_CAMERA_NO_ERROR)
        return false;
    return facts.u32LinkUsbType == LENTIX_USB_TYPE_3;
}

void CameraSession::closeIfDone() {
    /* Stopped and no slot wrapped any more: the board can go now, so that the
     * next run can open it while buffers of this one (moved off their slots)
     * are still around. */
    if (!stopped_ || wrappedCount_ != 0 || handle_ == nullptr) return;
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
