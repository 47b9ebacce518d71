// The Board API: every call takes the board's mutex.
#include <algorithm>

#include "board_impl.hpp"

namespace vboard {

// Gives callers on any thread a synchronised view of one board, whose state lives in Impl and its
// model. Most methods hold the board's mutex for one short read or write and return copies, so
// results are snapshots that may already be out of date. Methods that alter what the board streams
// also signal the condition variable, the one on which waitFramesSent blocks. Plugging, unplugging
// and access denial are handed whole to Impl.
Board::Board(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in the header, because unique_ptr can only delete Impl where its type
// is complete.
Board::~Board() = default;

// Holds the mutex until the enclosing method returns. std::mutex is not recursive, so a method
// using this must not call another that does. Const methods can lock too, since a const unique_ptr
// still gives non-const access to Impl.
#define LOCKED std::lock_guard<std::mutex> lock_(impl_->mu)

const BoardConfig& Board::config() const {
    return impl_->model.config();
}
std::string Board::sysfsPath() const {
    LOCKED;
    return impl_->syspath;
}
std::string Board::devnode() const {
    LOCKED;
    return impl_->devnode;
}
uint8_t Board::busnum() const {
    return impl_->bus;
}
// Locked because plugging in again assigns a new device number. Separate calls to devnum() and
// devnode() may therefore straddle a replug.
uint8_t Board::devnum() const {
    LOCKED;
    return impl_->dev;
}

uint8_t Board::cpldReg(uint8_t reg) const {
    LOCKED;
    return impl_->model.cpldReg(reg);
}
void Board::setCpldReg(uint8_t reg, uint8_t value) {
    LOCKED;
    impl_->model.setCpldReg(reg, value);
}
std::vector<uint8_t> Board::cpldWrites(uint8_t reg) const {
    LOCKED;
    return impl_->model.cpldWrites(reg);
}
void Board::clearCpldWrites() {
    LOCKED;
    impl_->model.clearCpldWrites();
}
uint32_t Board::sensorReg(uint16_t reg) const {
    LOCKED;
    return impl_->model.sensorReg(reg);
}
void Board::setSensorReg(uint16_t reg, uint32_t value) {
    LOCKED;
    impl_->model.setSensorReg(reg, value);
}
void Board::setI2cStatus(uint8_t status) {
    LOCKED;
    impl_->model.setI2cStatus(status);
}
std::vector<uint8_t> Board::userData(uint16_t addr, uint16_t len) const {
    LOCKED;
    const auto& u = impl_->model.userData();
    // Both ends are clamped, so a range past the end is shortened, or empty if it starts there.
    // With 1024 bytes stored, addr 1020 and len 16 give 1020 to 1024: 4 bytes. The sum is a size_t
    // and does not wrap at 16 bits.
    const size_t from = std::min<size_t>(addr, u.size());
    const size_t to = std::min<size_t>(from + len, u.size());
    return std::vector<uint8_t>(u.begin() + from, u.begin() + to);
}
void Board::setUserData(uint16_t addr, const std::vector<uint8_t>& bytes) {
    LOCKED;
    auto& u = impl_->model.userData();
    // Bytes that would land past the end are dropped silently; the store never grows.
    for (size_t i = 0; i < bytes.size() && addr + i < u.size(); ++i) u[addr + i] = bytes[i];
}
std::array<uint8_t, 16> Board::serial() const {
    LOCKED;
    std::array<uint8_t, 16> s;
    // copy_n checks no bounds: the store must hold at least 1024 bytes.
    std::copy_n(impl_->model.userData().begin() + 1008, 16, s.begin());
    return s;
}
void Board::setFirmware(uint16_t version) {
    LOCKED;
    impl_->model.setFirmware(version);
}
uint16_t Board::firmware() const {
    LOCKED;
    return impl_->model.config().firmware;
}
std::vector<std::array<uint8_t, 16>> Board::timerWrites() const {
    LOCKED;
    return impl_->model.timerWrites();
}
void Board::setVendorReply(uint8_t bRequest, const std::vector<uint8_t>& bytes) {
    LOCKED;
    impl_->model.setVendorReply(bRequest, bytes);
}

std::vector<ControlRecord> Board::controls() const {
    LOCKED;
    std::vector<ControlRecord> v;
    // Copies the records themselves, so one copied while pending stays pending in the result; call
    // again to see its completion.
    for (const auto& r : impl_->records) v.push_back(*r);
    return v;
}
std::vector<ControlRecord> Board::vendorControls() const {
    LOCKED;
    std::vector<ControlRecord> v;
    for (const auto& r : impl_->records)
        if (r->isVendor()) v.push_back(*r);
    return v;
}
std::vector<ControlRecord> Board::vendorControls(uint8_t bRequest) const {
    LOCKED;
    std::vector<ControlRecord> v;
    // The type is tested as well as the number, since a standard request can have the same
    // bRequest.
    for (const auto& r : impl_->records)
        if (r->isVendor() && r->bRequest == bRequest) v.push_back(*r);
    return v;
}
void Board::clearControls() {
    LOCKED;
    impl_->records.clear();
}

void Board::stallRequest(uint8_t bRequest) {
    LOCKED;
    impl_->model.stallRequest(bRequest);
}
void Board::hangRequest(uint8_t bRequest) {
    LOCKED;
    impl_->model.hangRequest(bRequest);
}
void Board::clearFaults() {
    LOCKED;
    impl_->model.clearFaults();
}
void Board::setAccessDenied(bool denied) {
    impl_->setAccessDenied(denied);
}
void Board::unplug() {
    impl_->unplug();
}
void Board::plug() {
    impl_->plug();
}
bool Board::plugged() const {
    LOCKED;
    return !impl_->unplugged;
}

void Board::setStream(const StreamConfig& stream) {
    LOCKED;
    impl_->model.setStream(stream);
    // Wakes waiters so that they re-check their condition against the new settings.
    impl_->cv.notify_all();
}
StreamConfig Board::stream() const {
    LOCKED;
    return impl_->model.stream();
}
void Board::externalTrigger() {
    LOCKED;
    impl_->model.externalTrigger();
    impl_->cv.notify_all();
}
void Board::injectStreamFault(StreamFault fault, uint32_t param) {
    LOCKED;
    impl_->model.injectFault(fault, param);
    impl_->cv.notify_all();
}
uint64_t Board::framesSent() const {
    LOCKED;
    return impl_->model.framesSent();
}
uint64_t Board::bytesSent() const {
    LOCKED;
    return impl_->bytesSent;
}
uint64_t Board::directBytesSent() const {
    LOCKED;
    return impl_->fastBytes;
}
uint64_t Board::channelRequests() const {
    LOCKED;
    return impl_->channelRequests;
}
bool Board::streaming() const {
    LOCKED;
    return impl_->model.streaming();
}
bool Board::claimed() const {
    LOCKED;
    return impl_->claimer != nullptr;
}
bool Board::waitFramesSent(uint64_t n, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lk(impl_->mu);
    // Waiting releases the mutex, so other calls proceed meanwhile. The predicate is tested first,
    // so a count already reached returns true at once, and again at the time limit, whose result
    // is returned.
    return impl_->cv.wait_for(lk, limit, [&] { return impl_->model.framesSent() >= n; });
}

#undef LOCKED

}  // namespace vboard
