// Raw libusb helpers for the virtual board's own tests.
#ifndef TESTS_VBOARD_USB_SUPPORT_HPP
#define TESTS_VBOARD_USB_SUPPORT_HPP

#include <gtest/gtest.h>
#include <libusb.h>

#include <cstdint>
#include <vector>

#include "vboard/vboard.hpp"

namespace vboard_test {

// A libusb context of its own for one test.
class Usb {
public:
    // ASSERT macros return from the enclosing function with a value-less return, which a
    // constructor can't use, so a failed init is reported as a non-fatal failure.
    Usb() { EXPECT_EQ(libusb_init(&ctx_), 0); }
    ~Usb() { libusb_exit(ctx_); }
    // A copy would call libusb_exit on the same context a second time.
    Usb(const Usb&) = delete;
    Usb& operator=(const Usb&) = delete;
    libusb_context* ctx() const { return ctx_; }

    struct Found {
        libusb_device_descriptor desc{};
        uint8_t bus = 0, address = 0;
        int speed = 0;
    };
    // Gives the values of each device as plain copies, so the result outlives the libusb list. A
    // negative count, libusb's error result, skips the loop and gives an empty vector. Root hubs
    // are in the list too.
    std::vector<Found> list() const {
        libusb_device** devs = nullptr;
        const ssize_t n = libusb_get_device_list(ctx_, &devs);
        std::vector<Found> out;
        for (ssize_t i = 0; i < n; ++i) {
            Found f;
            libusb_get_device_descriptor(devs[i], &f.desc);
            f.bus = libusb_get_bus_number(devs[i]);
            f.address = libusb_get_device_address(devs[i]);
            f.speed = libusb_get_device_speed(devs[i]);
            out.push_back(f);
        }
        // The 1 also drops the list's reference to each device.
        if (n >= 0) libusb_free_device_list(devs, 1);
        return out;
    }

    // Opens the device at the board's bus and address; returns libusb's result.
    int open(const vboard::Board& board, libusb_device_handle** handle) const {
        libusb_device** devs = nullptr;
        const ssize_t n = libusb_get_device_list(ctx_, &devs);
        // Stays the result when no listed device has the board's bus and address, in which case
        // the handle is not written either.
        int r = LIBUSB_ERROR_NOT_FOUND;
        for (ssize_t i = 0; i < n; ++i)
            if (libusb_get_bus_number(devs[i]) == board.busnum() &&
                libusb_get_device_address(devs[i]) == board.devnum())
                r = libusb_open(devs[i], handle);
        // An opened handle holds its own reference to its device, so it survives the release of
        // the list.
        if (n >= 0) libusb_free_device_list(devs, 1);
        return r;
    }

private:
    libusb_context* ctx_ = nullptr;
};

// An open device handle, closed at the end of the scope.
class Handle {
public:
    // The member initialisers run before this body, so h_ is null unless the open succeeds, and
    // the destructor relies on that. Declare the Usb before its Handles: scopes unwind in reverse,
    // and handles must be closed before the context exits.
    Handle(const Usb& usb, const vboard::Board& board) { result_ = usb.open(board, &h_); }
    ~Handle() {
        if (h_) libusb_close(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    int openResult() const { return result_; }
    libusb_device_handle* get() const { return h_; }

    // A vendor request; returns libusb's result and the bytes read.
    int vendorIn(uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                 std::vector<uint8_t>& data, unsigned timeout = 1000) const {
        // The filler differs from the zeros many replies contain, so a byte the transfer did not
        // write shows up in a comparison.
        data.assign(length, 0xEE);
        const int r =
            libusb_control_transfer(h_, 0xC0, request, value, index, data.data(), length, timeout);
        // A short reply shrinks the vector to what arrived; after an error it keeps the requested
        // length.
        if (r >= 0) data.resize(static_cast<size_t>(r));
        return r;
    }
    // The data is taken by value because libusb wants a non-const pointer even for an OUT
    // transfer. Its size becomes the 16-bit wLength. Returns the bytes sent or a libusb error.
    int vendorOut(uint8_t request, uint16_t value, uint16_t index, std::vector<uint8_t> data,
                  unsigned timeout = 1000) const {
        return libusb_control_transfer(h_, 0x40, request, value, index, data.data(),
                                       static_cast<uint16_t>(data.size()), timeout);
    }

private:
    libusb_device_handle* h_ = nullptr;
    int result_ = LIBUSB_ERROR_OTHER;
};

}  // namespace vboard_test

#endif
