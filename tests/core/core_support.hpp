/*
 * Shared helpers of the device-core tests: access to the camera's members, a
 * small default configuration, and a fixture that owns one virtual testbed.
 */
#ifndef LENTIX_TESTS_CORE_SUPPORT_HPP
#define LENTIX_TESTS_CORE_SUPPORT_HPP

#include <gtest/gtest.h>
#include <libusb.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "VxUsbCameraLib.h"
#include "vboard/vboard.hpp"

/* The device-core tests' view into the camera object. */
struct VxUsbCameraLibProbe {
    static Uint32 bufferSize(const VxUsbCameraLib& c) { return c.m_u32BufferSize; }
    static Uint32 frameSize(const VxUsbCameraLib& c) { return c.m_u32FrameSize; }
    static Uint8* slotData(const VxUsbCameraLib& c, int i) {
        return c.m_pu8VideoDataFifo[i].pu8ImageData;
    }
    static const device_info_t& deviceInfo(const VxUsbCameraLib& c) { return c.device_info; }
    static bool dropData(const VxUsbCameraLib& c) { return c.drop_data.load(); }
    static bool openFlag(const VxUsbCameraLib& c) { return c.device_open_Flag; }
    static bool holdsDevice(const VxUsbCameraLib& c) { return c.m_vdDriverInfo != nullptr; }
    static bool contextHeld(const VxUsbCameraLib& c) { return c.m_bContextHeld; }
    static bool endCaptureFlag(const VxUsbCameraLib& c) { return c.end_capture_Flag.load(); }
    static Uint32 markerSize(const VxUsbCameraLib& c) { return c.m_u32MarkerSize; }
    static const Uint8* marker(const VxUsbCameraLib& c) { return c.m_u8Marker; }
    static Uint32 maxTransferSize(const VxUsbCameraLib& c) { return c.m_u32MaxTransferSize; }
    static Int64 lastSyncTime(const VxUsbCameraLib& c) { return c.last_sync_time; }
    static void syncTimer(VxUsbCameraLib& c, bool force) { c.syncTimer(force); }
    static bool timestampGateOpen(const VxUsbCameraLib& c) { return c.timestampGateOpen(); }
    static Uint64 assignTimeStamp(VxUsbCameraLib& c, Uint8* packet) {
        c.AssignTimeStamp(packet);
        return c.workSlot().u64Time;
    }
};

namespace coretest {

/* A small raw configuration for the sensor of a default virtual board. */
inline LentixCfg smallCfg(i2c_mode mode = I2C_MODE_8_8) {
    LentixCfg cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.u32Width = 64;
    cfg.u32Height = 48;
    cfg.u8PixelBytes = 1;
    cfg.u8PixelBits = 8;
    cfg.u32I2cAddr = 0x30;
    cfg.emI2cMode = mode;
    cfg.emImageFmtMode = FORMAT_MODE_RAW;
    return cfg;
}

inline std::vector<uint8_t> bytes(std::initializer_list<uint8_t> b) {
    return b;
}

/* One testbed per test (a process holds one at a time); boards are added by
 * the test. A table test starts each case on an empty one with renew(). */
class BoardTest : public ::testing::Test {
protected:
    BoardTest() { bed_.emplace(); }

    vboard::Testbed& testbed() { return *bed_; }
    vboard::Board& add(const vboard::BoardConfig& boardCfg) { return bed_->add(boardCfg); }
    /* Removes every board: cameras on them must be gone by then. */
    void renew() {
        bed_.reset();
        bed_.emplace();
    }

    /* The testbed's boards in the order of libusb's device list, each with its
     * position in that list counting from 1 (devices that are not boards of
     * this testbed count too). */
    std::vector<std::pair<vboard::Board*, Uint32>> boardsInListOrder() {
        std::vector<std::pair<vboard::Board*, Uint32>> order;
        if (libusb_init(nullptr) != 0) return order;
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(nullptr, &list);
        for (ssize_t i = 0; i < n; ++i) {
            for (vboard::Board* b : bed_->boards()) {
                if (b->busnum() == libusb_get_bus_number(list[i]) &&
                    b->devnum() == libusb_get_device_address(list[i]))
                    order.emplace_back(b, static_cast<Uint32>(i + 1));
            }
        }
        if (n >= 0) libusb_free_device_list(list, 1);
        libusb_exit(nullptr);
        return order;
    }

    /* A camera opened on the board at index (asserting success). */
    std::unique_ptr<VxUsbCameraLib> openCamera(Uint32 index = 0, LentixCfg cfg = smallCfg()) {
        auto cam = std::make_unique<VxUsbCameraLib>();
        EXPECT_EQ(cam->open(&cfg, index), 0u);
        return cam;
    }

private:
    std::optional<vboard::Testbed> bed_;
};

}  // namespace coretest

#endif
