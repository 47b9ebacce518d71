// A control transfer submitted asynchronously and waited for with libusb's
// event loop, like libusb's own synchronous call, except for how completion
// is handed over.
//
// libusb's synchronous call marks completion with a plain int set in the
// transfer's callback. When the callback runs in another thread (the capture
// thread reaps the request's completion while handling events for the
// stream), the waiting thread can see that int set and free the transfer with
// nothing ordering the other thread's last touches of the transfer before the
// free. Here the callback publishes completion with a release store, after
// libusb's last access to the transfer, and the waiter frees it only after the
// matching acquire load.
#include "control_transfer.h"

#include <cstring>
#include <memory>

namespace {

/* The transfer's user data is the waiter's completion flag, which libusb's
 * event loop reads too: it stops waiting once the flag is set. */
void LIBUSB_CALL onControlDone(libusb_transfer* xfer) {
    __atomic_store_n(static_cast<int*>(xfer->user_data), 1, __ATOMIC_RELEASE);
    // The waiter may free the transfer from here on.
}

bool isDone(int* completed) { return __atomic_load_n(completed, __ATOMIC_ACQUIRE) != 0; }

struct TransferDeleter {
    void operator()(libusb_transfer* xfer) const { libusb_free_transfer(xfer); }
};

int resultOf(const libusb_transfer& xfer) {
    switch (xfer.status) {
        case LIBUSB_TRANSFER_COMPLETED: return xfer.actual_length;
        case LIBUSB_TRANSFER_TIMED_OUT: return LIBUSB_ERROR_TIMEOUT;
        case LIBUSB_TRANSFER_STALL: return LIBUSB_ERROR_PIPE;
        case LIBUSB_TRANSFER_NO_DEVICE: return LIBUSB_ERROR_NO_DEVICE;
        case LIBUSB_TRANSFER_OVERFLOW: return LIBUSB_ERROR_OVERFLOW;
        case LIBUSB_TRANSFER_ERROR:
        case LIBUSB_TRANSFER_CANCELLED: return LIBUSB_ERROR_IO;
    }
    return LIBUSB_ERROR_OTHER;
}

}  // namespace

int lentix_control_transfer(libusb_device_handle* handle, uint8_t bmRequestType,
                            uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                            unsigned char* data, uint16_t wLength, unsigned int timeoutMs) {
    const bool toHost = (bmRequestType & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
    if (wLength > 0 && data == nullptr) return LIBUSB_ERROR_INVALID_PARAM;

    // The buffer is declared first so that it outlives the transfer.
    std::unique_ptr<unsigned char[]> buffer(
        new (std::nothrow) unsigned char[LIBUSB_CONTROL_SETUP_SIZE + wLength]);
    std::unique_ptr<libusb_transfer, TransferDeleter> xfer(libusb_alloc_transfer(0));
    if (!buffer || !xfer) return LIBUSB_ERROR_NO_MEM;

    libusb_fill_control_setup(buffer.get(), bmRequestType, bRequest, wValue, wIndex, wLength);
    if (!toHost && wLength > 0)
        std::memcpy(buffer.get() + LIBUSB_CONTROL_SETUP_SIZE, data, wLength);

    int completed = 0;
    libusb_fill_control_transfer(xfer.get(), handle, buffer.get(), onControlDone, &completed,
                                 timeoutMs);
    const int submitted = libusb_submit_transfer(xfer.get());
    if (submitted < 0) return submitted;

    // Whichever thread handles the events runs the callback; until it has,
    // libusb owns the transfer and its buffer.
    libusb_context* ctx = nullptr; /* the library works in libusb's default context */
    while (!isDone(&completed)) {
        const int rc = libusb_handle_events_completed(ctx, &completed);
        if (rc < 0 && rc != LIBUSB_ERROR_INTERRUPTED) libusb_cancel_transfer(xfer.get());
    }

    const int result = resultOf(*xfer);
    if (toHost && result > 0)
        std::memcpy(data, libusb_control_transfer_get_data(xfer.get()),
                    static_cast<size_t>(result));
    return result;
}
