// The C interface over Testbed and Board, for ctypes.
#include "vboard/vboard_c.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vboard/vboard.hpp"

// Exposes a testbed and its boards as plain functions with C linkage and default visibility, so
// that ctypes can find them by name. A caller creates a testbed, adds boards from text
// descriptions and then names a board by the index that the add returned. Calls on a board first
// resolve that index; a failure leaves its reason in a per-thread string and comes back as -1, or
// as a null pointer where a string is returned. Strings and control records handed out as pointers
// live in the testbed handle, so they die with it at the latest.
#define VBOARD_C_API extern "C" __attribute__((visibility("default")))

// The handle behind the C pointer. boards, devnodes and snapshots run in parallel: index i means
// the same board in all three, so they must grow together. The Board pointers are not owned here;
// they refer to what testbed.add returned.
struct vboard_testbed {
    vboard::Testbed testbed;
    std::string root;
    std::vector<vboard::Board*> boards;
    std::vector<std::string> devnodes;
    std::vector<std::vector<vboard::ControlRecord>> snapshots;  // per board
};

namespace {

// Kept per thread, so a caller has to ask for the reason on the thread whose call failed. Success
// does not clear it: the text means something only right after a failure.
thread_local std::string lastError;

// Returns -1 so that a caller can record the reason and leave in one statement. boardAt drops that
// result, since it reports failure as a null pointer.
int fail(const std::string& why) {
    lastError = why;
    return -1;
}

// Nothing in this interface removes an entry, so an index stays valid until the testbed is freed,
// also while its board is unplugged. The sign is tested before the cast, as -1 would otherwise
// become a huge size_t.
vboard::Board* boardAt(vboard_testbed* tb, int i) {
    if (!tb) {
        fail("no testbed");
        return nullptr;
    }
    if (i < 0 || static_cast<size_t>(i) >= tb->boards.size()) {
        fail("no board " + std::to_string(i));
        return nullptr;
    }
    return tb->boards[static_cast<size_t>(i)];
}

// Microseconds on the steady clock, fractions dropped: 1.5 ms after its epoch gives 1500. These
// are not wall-clock times; they serve for differences and for comparison with the same clock.
int64_t micros(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

}  // namespace

// Declares the local variable board and returns -1 from the enclosing function, so it fits only
// functions with a signed integer result, once per scope. vboard_devnode returns a pointer and
// calls boardAt itself.
#define BOARD_OR_FAIL(tb, i)               \
    vboard::Board* board = boardAt(tb, i); \
    if (!board) return -1

// The pointer refers to this thread's string and may go stale at the next failure on the thread;
// copy the text to keep it.
VBOARD_C_API const char* vboard_last_error(void) {
    return lastError.c_str();
}

VBOARD_C_API vboard_testbed* vboard_testbed_new(void) {
    auto* tb = new vboard_testbed;
    // Copied once, so that the pointer from vboard_testbed_root stays good until the testbed is
    // freed.
    tb->root = tb->testbed.rootDir();
    return tb;
}

VBOARD_C_API void vboard_testbed_free(vboard_testbed* tb) {
    delete tb;
}

VBOARD_C_API const char* vboard_testbed_root(vboard_testbed* tb) {
    return tb ? tb->root.c_str() : nullptr;
}

VBOARD_C_API int vboard_add(vboard_testbed* tb, const char* description) {
    if (!tb || !description) return fail("no testbed or description");
    std::string error;
    auto boardCfg = vboard::BoardConfig::parse(description, &error);
    // A description that does not parse leaves the handle untouched, so no index is used up.
    if (!boardCfg) return fail(error);
    vboard::Board& b = tb->testbed.add(*boardCfg);
    tb->boards.push_back(&b);
    tb->devnodes.push_back(b.devnode());
    tb->snapshots.emplace_back();
    // The new board's position is its index: 0 for the first, 1 for the second.
    return static_cast<int>(tb->boards.size() - 1);
}

VBOARD_C_API int vboard_count(vboard_testbed* tb) {
    return tb ? static_cast<int>(tb->boards.size()) : -1;
}

VBOARD_C_API int vboard_cpld_reg(vboard_testbed* tb, int i, uint8_t reg) {
    BOARD_OR_FAIL(tb, i);
    return board->cpldReg(reg);
}

VBOARD_C_API int vboard_set_cpld_reg(vboard_testbed* tb, int i, uint8_t reg, uint8_t value) {
    BOARD_OR_FAIL(tb, i);
    board->setCpldReg(reg, value);
    return 0;
}

// Copies at most cap values from the start of the log but returns its full length: with 5 writes
// and cap 3, out gets the first 3 and the result is 5. A cap of 0 just asks for the count and
// leaves out alone.
VBOARD_C_API int vboard_cpld_writes(vboard_testbed* tb, int i, uint8_t reg, uint8_t* out, int cap) {
    BOARD_OR_FAIL(tb, i);
    const auto w = board->cpldWrites(reg);
    for (int k = 0; k < cap && static_cast<size_t>(k) < w.size(); ++k)
        out[k] = w[static_cast<size_t>(k)];
    return static_cast<int>(w.size());
}

VBOARD_C_API int vboard_clear_cpld_writes(vboard_testbed* tb, int i) {
    BOARD_OR_FAIL(tb, i);
    board->clearCpldWrites();
    return 0;
}

// The result is 64 bits wide so that a 32-bit register value with its top bit set, such as
// 0xFFFFFFFF, is not mistaken for the -1 of a failure.
VBOARD_C_API int64_t vboard_sensor_reg(vboard_testbed* tb, int i, uint16_t reg) {
    BOARD_OR_FAIL(tb, i);
    return board->sensorReg(reg);
}

VBOARD_C_API int vboard_set_sensor_reg(vboard_testbed* tb, int i, uint16_t reg, uint32_t value) {
    BOARD_OR_FAIL(tb, i);
    board->setSensorReg(reg, value);
    return 0;
}

VBOARD_C_API int vboard_set_i2c_status(vboard_testbed* tb, int i, uint8_t status) {
    BOARD_OR_FAIL(tb, i);
    board->setI2cStatus(status);
    return 0;
}

VBOARD_C_API int vboard_user_data(vboard_testbed* tb, int i, uint16_t addr, uint8_t* out,
                                  uint16_t len) {
    BOARD_OR_FAIL(tb, i);
    // The end may touch 1024 but not pass it: addr 1000 takes len 24, while 25 is refused. The sum
    // is formed in more than 16 bits, so it cannot wrap.
    if (static_cast<unsigned>(addr) + len > 1024) return fail("user data ends past 1024");
    const auto d = board->userData(addr, len);
    std::copy(d.begin(), d.end(), out);
    return 0;
}

VBOARD_C_API int vboard_set_user_data(vboard_testbed* tb, int i, uint16_t addr,
                                      const uint8_t* bytes, uint16_t len) {
    BOARD_OR_FAIL(tb, i);
    if (static_cast<unsigned>(addr) + len > 1024) return fail("user data ends past 1024");
    board->setUserData(addr, std::vector<uint8_t>(bytes, bytes + len));
    return 0;
}

VBOARD_C_API int vboard_firmware(vboard_testbed* tb, int i) {
    BOARD_OR_FAIL(tb, i);
    return board->firmware();
}

VBOARD_C_API int vboard_set_firmware(vboard_testbed* tb, int i, uint16_t version) {
    BOARD_OR_FAIL(tb, i);
    board->setFirmware(version);
    return 0;
}

// The text belongs to the handle. A later vboard_add or vboard_plug may move or replace it, so
// fetch it again after either.
VBOARD_C_API const char* vboard_devnode(vboard_testbed* tb, int i) {
    if (!boardAt(tb, i)) return nullptr;
    return tb->devnodes[static_cast<size_t>(i)].c_str();
}

// Replaces the board's snapshot and returns its size. vboard_control_at reads that copy, so
// indices below the count stay valid while the board goes on recording. Call this first, and again
// to see newer records.
VBOARD_C_API int vboard_controls_count(vboard_testbed* tb, int i, int vendor_only) {
    BOARD_OR_FAIL(tb, i);
    auto& snap = tb->snapshots[static_cast<size_t>(i)];
    snap = vendor_only ? board->vendorControls() : board->controls();
    return static_cast<int>(snap.size());
}

// The data pointers in out lead into the snapshot, not into copies; they hold until the next
// vboard_controls_count for this board. Before the first such call the snapshot is empty and each
// k fails.
VBOARD_C_API int vboard_control_at(vboard_testbed* tb, int i, int k, vboard_control* out) {
    BOARD_OR_FAIL(tb, i);
    const auto& snap = tb->snapshots[static_cast<size_t>(i)];
    if (k < 0 || static_cast<size_t>(k) >= snap.size() || !out)
        return fail("no control record " + std::to_string(k) + " in the snapshot");
    const vboard::ControlRecord& r = snap[static_cast<size_t>(k)];
    out->bmRequestType = r.bmRequestType;
    out->bRequest = r.bRequest;
    out->wValue = r.wValue;
    out->wIndex = r.wIndex;
    out->wLength = r.wLength;
    out->status = r.status;
    out->pending = r.pending ? 1 : 0;
    out->data_out = r.dataOut.data();
    out->data_out_len = static_cast<uint32_t>(r.dataOut.size());
    out->data_in = r.dataIn.data();
    out->data_in_len = static_cast<uint32_t>(r.dataIn.size());
    out->submitted_us = micros(r.submitted);
    // A pending request has no completion time yet, so 0 is reported in its place; check pending
    // before subtracting the two times.
    out->completed_us = r.pending ? 0 : micros(r.completed);
    return 0;
}

VBOARD_C_API int vboard_clear_controls(vboard_testbed* tb, int i) {
    BOARD_OR_FAIL(tb, i);
    // Clears the board's own record only. The snapshot stays, and vboard_control_at goes on
    // serving it until the next count.
    board->clearControls();
    return 0;
}

VBOARD_C_API int vboard_stall_request(vboard_testbed* tb, int i, uint8_t bRequest) {
    BOARD_OR_FAIL(tb, i);
    board->stallRequest(bRequest);
    return 0;
}

VBOARD_C_API int vboard_hang_request(vboard_testbed* tb, int i, uint8_t bRequest) {
    BOARD_OR_FAIL(tb, i);
    board->hangRequest(bRequest);
    return 0;
}

VBOARD_C_API int vboard_clear_faults(vboard_testbed* tb, int i) {
    BOARD_OR_FAIL(tb, i);
    board->clearFaults();
    return 0;
}

VBOARD_C_API int vboard_set_access_denied(vboard_testbed* tb, int i, int denied) {
    BOARD_OR_FAIL(tb, i);
    board->setAccessDenied(denied != 0);
    return 0;
}

VBOARD_C_API int vboard_unplug(vboard_testbed* tb, int i) {
    BOARD_OR_FAIL(tb, i);
    board->unplug();
    return 0;
}

VBOARD_C_API int vboard_plugged(vboard_testbed* tb, int i) {
    BOARD_OR_FAIL(tb, i);
    return board->plugged() ? 1 : 0;
}

VBOARD_C_API int vboard_set_stream(vboard_testbed* tb, int i, uint32_t width, uint32_t height,
                                   uint8_t bpp, int format, double fps) {
    BOARD_OR_FAIL(tb, i);
    // Written as !(fps > 0) rather than fps <= 0 so that NaN is refused too. The format range is
    // checked here because the cast below would accept any number.
    if (width == 0 || height == 0 || width > 65535 || height > 65535 || bpp < 1 || bpp > 2 ||
        format < 0 || format > 6 || !(fps > 0))
        return fail("bad stream settings");
    vboard::StreamConfig s;
    s.width = width;
    s.height = height;
    s.bytesPerPixel = bpp;
    s.format = static_cast<vboard::Format>(format);
    s.fps = fps;
    board->setStream(s);
    return 0;
}

VBOARD_C_API int vboard_external_trigger(vboard_testbed* tb, int i) {
    BOARD_OR_FAIL(tb, i);
    board->externalTrigger();
    return 0;
}

VBOARD_C_API int vboard_inject_fault(vboard_testbed* tb, int i, int fault, uint32_t param) {
    BOARD_OR_FAIL(tb, i);
    // The number is cast straight to StreamFault, so the C constants and that enum must keep the
    // same values.
    if (fault < VBOARD_FAULT_SHORT_FRAME || fault > VBOARD_FAULT_STAMP_JUMP)
        return fail("unknown fault " + std::to_string(fault));
    board->injectStreamFault(static_cast<vboard::StreamFault>(fault), param);
    return 0;
}

VBOARD_C_API int64_t vboard_frames_sent(vboard_testbed* tb, int i) {
    BOARD_OR_FAIL(tb, i);
    return static_cast<int64_t>(board->framesSent());
}

VBOARD_C_API int64_t vboard_bytes_sent(vboard_testbed* tb, int i) {
    BOARD_OR_FAIL(tb, i);
    return static_cast<int64_t>(board->bytesSent());
}

VBOARD_C_API int vboard_streaming(vboard_testbed* tb, int i) {
    BOARD_OR_FAIL(tb, i);
    return board->streaming() ? 1 : 0;
}

// Gives 1 or 0 for the outcome of the wait but -1 for a bad index, so a plain truth test would
// take a failure for success.
VBOARD_C_API int vboard_wait_frames_sent(vboard_testbed* tb, int i, uint64_t n, uint32_t limit_ms) {
    BOARD_OR_FAIL(tb, i);
    return board->waitFramesSent(n, std::chrono::milliseconds(limit_ms)) ? 1 : 0;
}

// Copies the newest cap entries, oldest of them first, and returns how many there are in all. With
// 10 ends and cap 4, first is 6, entries 6 to 9 are copied and the result is 10. A null out is
// accepted with cap 0, to ask for the count alone.
VBOARD_C_API int vboard_frame_ends(vboard_testbed* tb, int i, vboard_frame_end* out, int cap) {
    BOARD_OR_FAIL(tb, i);
    if (cap < 0 || (cap > 0 && !out)) return fail("bad frame-end buffer");
    const std::vector<vboard::FrameEnd> ends = board->frameEnds();
    const size_t n = std::min(ends.size(), static_cast<size_t>(cap));
    const size_t first = ends.size() - n;
    for (size_t k = 0; k < n; ++k) {
        const vboard::FrameEnd& e = ends[first + k];
        out[k] = vboard_frame_end{e.frame, e.stamp, e.realtimeNs, e.monotonicNs};
    }
    return static_cast<int>(std::min<size_t>(ends.size(), INT32_MAX));
}

VBOARD_C_API int64_t vboard_direct_bytes_sent(vboard_testbed* tb, int i) {
    BOARD_OR_FAIL(tb, i);
    return static_cast<int64_t>(board->directBytesSent());
}

VBOARD_C_API int vboard_set_usbfs_memory_limit(vboard_testbed* tb, uint64_t bytes) {
    if (!tb) return fail("no testbed");
    tb->testbed.setUsbfsMemoryLimit(bytes);
    return 0;
}

VBOARD_C_API int64_t vboard_usbfs_memory_used(vboard_testbed* tb) {
    if (!tb) return fail("no testbed");
    return static_cast<int64_t>(tb->testbed.usbfsMemoryUsed());
}

VBOARD_C_API int vboard_set_direct_bulk(vboard_testbed* tb, int enabled) {
    if (!tb) return fail("no testbed");
    tb->testbed.setDirectBulk(enabled != 0);
    return 0;
}

VBOARD_C_API int vboard_plug(vboard_testbed* tb, int i) {
    BOARD_OR_FAIL(tb, i);
    board->plug();
    // A board plugged in again gets a new device number, so the stored node path has to be read
    // afresh; otherwise vboard_devnode would go on naming the old node.
    tb->devnodes[static_cast<size_t>(i)] = board->devnode();
    return 0;
}
