// VxUsbCameraLib: what open learnt of the board, handed out
// (lentix_board_facts.h) without a request that writes to the board.
#include <libusb.h>

#include "VxUsbCameraLib.h"

// Fails with the same code for a null pstFacts and for a board that is not open. In the second
// case the record has already been zeroed, so a caller never reads stale facts.
Uint32 VxUsbCameraLib::getBoardFacts(LentixBoardFacts* pstFacts) {
    if (pstFacts == nullptr) return USB_CAMERA_USB_CREATE_ERROR;
    *pstFacts = LentixBoardFacts{};
    libusb_device_handle* handle = deviceHandle();
    if (handle == nullptr) return USB_CAMERA_USB_CREATE_ERROR;
    const usb_info_t& usb = device_info.usb_info;
    const cpld_info_t& cpld = device_info.cpld_info;
    pstFacts->u32FirmwareVersion = usb.usb_fw_version;
    pstFacts->u32HasCpld = device_info.hasCpld ? 1 : 0;
    if (device_info.hasCpld) {
        pstFacts->u32CpldVersion = cpld.version;
        // A date of all zeros counts as no date, and the three date fields keep their zeros;
        // otherwise year 0 would come out as 2000.
        if (cpld.year != 0 || cpld.mouth != 0 || cpld.day != 0) {
            // A year below 100 is taken as an offset from 2000: 24 gives 2024, while 2024 stays as
            // it is.
            pstFacts->u32CpldYear = cpld.year < 100 ? 2000 + cpld.year : cpld.year;
            pstFacts->u32CpldMonth = cpld.mouth;
            pstFacts->u32CpldDay = cpld.day;
        }
    }
    // Reads the CPLD's version and date registers, as trigger mode does;
    // nothing is written.
    pstFacts->u32TriggerSupported = supportSingleMode();
    pstFacts->u32DeviceUsbType = usb.device_type;
    pstFacts->u32LinkUsbType = usb.interface_type;
    // libusb_get_device adds no reference, so there is nothing to unref here.
    pstFacts->u32LinkSpeed = static_cast<Uint32>(libusb_get_device_speed(libusb_get_device(handle)));
    pstFacts->u32VendorId = usb.vendor_id;
    pstFacts->u32ProductId = usb.product_id;
    pstFacts->u32MaxPacketSize = m_u32MaxPacketSize;
    return USB_CAMERA_NO_ERROR;
}

extern "C" Uint32 Lentix_getBoardFacts(LentixHandle useHandle, LentixBoardFacts* pstFacts) {
    // Checked before the member call, which would be undefined on a null object.
    if (useHandle == nullptr) {
        if (pstFacts != nullptr) *pstFacts = LentixBoardFacts{};
        return USB_CAMERA_USB_CREATE_ERROR;
    }
    return static_cast<VxUsbCameraLib*>(useHandle)->getBoardFacts(pstFacts);
}
