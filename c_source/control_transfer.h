/*
 * One control transfer on an open device handle, waited for in the calling
 * thread while another thread may be handling libusb's events (the capture
 * thread does, all through a stream).
 */
#ifndef LENTIX_CONTROL_TRANSFER_H
#define LENTIX_CONTROL_TRANSFER_H

#include <libusb.h>

#include <cstdint>

/* The same contract as libusb_control_transfer: the number of bytes
 * transferred, or a negative LIBUSB_ERROR code. */
int lentix_control_transfer(libusb_device_handle* handle, uint8_t bmRequestType,
                            uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                            unsigned char* data, uint16_t wLength, unsigned int timeoutMs);

#endif
