/*
 * GoogleTest fixture base: every test gets a fresh Testbed, removed with all
 * its boards when the test ends.
 */
#ifndef VBOARD_FIXTURE_HPP
#define VBOARD_FIXTURE_HPP

#include <gtest/gtest.h>

#include "vboard/vboard.hpp"

namespace vboard {

class BoardTest : public ::testing::Test {
protected:
    Testbed& testbed() { return *testbed_; }
    Board& addBoard(const BoardConfig& boardCfg = BoardConfig::usb2()) { return testbed_->add(boardCfg); }

private:
    std::unique_ptr<Testbed> testbed_ = std::make_unique<Testbed>();
};

}  // namespace vboard

#endif
