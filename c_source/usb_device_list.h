/* The system's USB device list on libusb's default context, held for the
 * length of one listing or open. Internal to the camera library. */
#ifndef LENTIX_USB_DEVICE_LIST_H
#define LENTIX_USB_DEVICE_LIST_H

#include <libusb.h>
#include <sys/types.h>

/* Frees the list (unreferencing its devices) when it goes out of scope. */
class UsbDeviceList {
public:
    UsbDeviceList() : m_count(libusb_get_device_list(nullptr, &m_list)) {}
    ~UsbDeviceList() {
        if (m_list != nullptr) libusb_free_device_list(m_list, 1);
    }
    UsbDeviceList(const UsbDeviceList&) = delete;
    UsbDeviceList& operator=(const UsbDeviceList&) = delete;

    /* False when libusb could not produce a list. */
    bool valid() const { return m_count >= 0 && m_list != nullptr; }
    ssize_t size() const { return valid() ? m_count : 0; }
    libusb_device* operator[](ssize_t i) const { return m_list[i]; }

private:
    libusb_device** m_list = nullptr;
    ssize_t m_count;
};

/* One initialisation of libusb's default context, exited again in the
 * destructor unless release() hands it over to the caller. */
class UsbContextRef {
public:
    UsbContextRef() : m_held(libusb_init(nullptr) == LIBUSB_SUCCESS) {}
    ~UsbContextRef() {
        if (m_held) libusb_exit(nullptr);
    }
    UsbContextRef(const UsbContextRef&) = delete;
    UsbContextRef& operator=(const UsbContextRef&) = delete;

    bool held() const { return m_held; }
    /* The caller now owns the initialisation and exits it itself. */
    void release() { m_held = false; }

private:
    bool m_held;
};

#endif
