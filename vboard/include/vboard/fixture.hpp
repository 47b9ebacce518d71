/*
 * GoogleTest fixture base: every test gets a fresh Testbed, removed with all
 * its boards when the test ends.
 */
#ifndef VBOARD_FIXTURE_HPP
#define VBOARD_FIXTURE_HPP

#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>

#include "vboard/vboard.hpp"

namespace vboard {

/* Whether this system lets one process read and write another's memory
 * (process_vm_readv, process_vm_writev), which a board's direct bulk path
 * needs: a kernel does, qemu-user does not. Where it does, a board writes
 * every bulk byte straight into a client that greeted it; where it does not,
 * every byte goes through umockdev's socket. */
inline bool directBulkAvailable() {
    uint64_t src = 0x4C58564Bu, dst = 0;
    iovec local{&dst, sizeof dst};
    iovec remote{&src, sizeof src};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof dst))
        return false;
    uint64_t value = ~src;
    iovec from{&value, sizeof value};
    iovec to{&dst, sizeof dst};
    return process_vm_writev(getpid(), &from, 1, &to, 1, 0) == static_cast<ssize_t>(sizeof dst) &&
           dst == ~src;
}

class BoardTest : public ::testing::Test {
protected:
    Testbed& testbed() { return *testbed_; }
    Board& addBoard(const BoardConfig& boardCfg = BoardConfig::usb2()) { return testbed_->add(boardCfg); }

private:
    std::unique_ptr<Testbed> testbed_ = std::make_unique<Testbed>();
};

}  // namespace vboard

#endif
