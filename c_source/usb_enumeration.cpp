// VxUsbCameraLib: the two listings of attached devices.
//
// The board listing finds every supported board and reads its serial number
// from the last 16 bytes of its user-data area, opening each board just for
// that read. The vendor listing only reports where the devices of one vendor
// id sit in the system's device list. Both run on libusb's default context,
// initialised and exited once per call, and leave the camera object as they
// found it.
#include <libusb.h>

#include "VxUsbCameraLib.h"
#include "lentix_usb_ids.h"
#include "usb_device_list.h"

namespace {

constexpr Uint16 kSerialAddr = 1008;
constexpr Uint8 kSerialLen = 16;

}  // namespace

Uint32 VxUsbCameraLib::scan(LentixIndexinfo* pstUsbIdxArray) {
    // The serial reads go through this object's vendor channel, which needs a
    // device record and the open flag. Whatever the object held before comes
    // back untouched when the listing ends.
    USB2DriverInfo* const heldRecord = m_vdDriverInfo;
    const bool heldOpen = device_open_Flag;
    USB2DriverInfo listingRecord{};
    listingRecord.USB_handle = nullptr;
    listingRecord.u8DeviceNum = 0xFF;
    listingRecord.iHWnd = -1;
    m_vdDriverInfo = &listingRecord;
    device_open_Flag = false;

    Uint32 result = 0;
    UsbContextRef usbContext;
    if (usbContext.held()) {
        UsbDeviceList devices;
        if (devices.valid()) {
            Uint32 n = 0;
            bool descriptorFailed = false;
            for (ssize_t i = 0; i < devices.size(); ++i) {
                libusb_device_descriptor desc;
                if (libusb_get_device_descriptor(devices[i], &desc) != LIBUSB_SUCCESS) {
                    descriptorFailed = true;
                    break;
                }
                if (!lentix_is_supported_board(desc.idVendor, desc.idProduct)) continue;
                if (pstUsbIdxArray == nullptr) {
                    ++n;
                    continue;
                }
                libusb_device_handle* handle = nullptr;
                if (libusb_open(devices[i], &handle) == LIBUSB_SUCCESS) {
                    listingRecord.USB_handle = handle;
                    device_open_Flag = true;
                    // A failed read is not reported: the entry keeps what the
                    // transfer left in it.
                    readUserData(kSerialAddr, kSerialLen, pstUsbIdxArray[n].u8SerialNum);
                    device_open_Flag = false;
                    listingRecord.USB_handle = nullptr;
                    libusb_close(handle);
                }
                pstUsbIdxArray[n].u8UsbIndex = static_cast<Uint8>(n);
                ++n;
            }
            result = descriptorFailed ? USB_CAMERA_USB_CREATE_ERROR : n;
        }
    }

    m_vdDriverInfo = heldRecord;
    device_open_Flag = heldOpen;
    return result;
}

Uint32 VxUsbCameraLib::scan(Uint32* pu32UsbIdxArray, Uint16 u16UseVID) {
    UsbContextRef usbContext;
    if (!usbContext.held()) return 0;
    UsbDeviceList devices;
    if (!devices.valid()) return 0;

    Uint32 count = 0;
    for (ssize_t i = 0; i < devices.size(); ++i) {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(devices[i], &desc) != LIBUSB_SUCCESS)
            return USB_CAMERA_USB_CREATE_ERROR;
        if (desc.idVendor != u16UseVID) continue;
        pu32UsbIdxArray[count++] = static_cast<Uint32>(i + 1);
    }
    return count;
}
