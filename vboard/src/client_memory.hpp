// Client memory: what the transport reads and writes in the process that
// opened a board's node.
//
// umockdev hands the handler an ioctl's argument and lets it resolve the
// client's pointers: each resolved range is copied over umockdev's socket at
// the ioctl and back at its completion. That is right for everything small;
// bulk data instead goes straight into the client's buffer with
// process_vm_writev once the client's greeting was verified (the fast path),
// or with the board's own stores when the client is in the board's process,
// and through resolved ranges where it was not (no preload, another pid
// namespace, an emulator such as qemu-user that does not share its guest
// addresses).
#ifndef VBOARD_CLIENT_MEMORY_HPP
#define VBOARD_CLIENT_MEMORY_HPP

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "client_hello.h"

typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace vboard::detail {

// A resolved range of client memory, released when it goes out of scope.
class DataRef {
public:
    DataRef() = default;
    explicit DataRef(UMockdevIoctlData* p) : d_(p) {}
    DataRef(DataRef&& o) noexcept : d_(o.d_) { o.d_ = nullptr; }
    DataRef& operator=(DataRef&& o) noexcept {
        std::swap(d_, o.d_);
        return *this;
    }
    DataRef(const DataRef&) = delete;
    DataRef& operator=(const DataRef&) = delete;
    ~DataRef();

    explicit operator bool() const { return d_ != nullptr; }
    uint8_t* bytes() const;
    UMockdevIoctlData* get() const { return d_; }

private:
    UMockdevIoctlData* d_ = nullptr;
};

// Resolves len bytes at the pointer stored at offset in parent.
DataRef resolve(UMockdevIoctlData* parent, size_t offset, size_t len);

// The pointer value stored at the start of an ioctl argument (the client's
// address, before any resolve replaces it).
uintptr_t clientPointer(UMockdevIoctlData* arg);

// Answers a greeting: resolves it and checks the cookie in the client's own
// memory. Returns the pid that bulk data may be written to, or 0; *hello is
// the greeting then.
pid_t verifyHello(UMockdevIoctlData* arg, vboard_hello* hello);

// Writes len bytes to addr in process pid; false if not all went.
bool writeClient(pid_t pid, uintptr_t addr, const uint8_t* src, size_t len);
// Writes len bytes to addr in this process, as a device's DMA does: with
// streaming stores where the processor has them, so that afterwards no core's
// cache holds the bytes (for a client in the board's own process).
void writeOwn(uintptr_t addr, const uint8_t* src, size_t len);
// Reads len bytes at addr in process pid; false if not all came.
bool readClient(pid_t pid, uintptr_t addr, void* dst, size_t len);

// One value to write into a client, for writeClientValues.
struct ClientValue {
    uintptr_t addr;
    const void* src;
    size_t len;
};
// Writes each value at its address, all in one call; false if not all went.
bool writeClientValues(pid_t pid, const ClientValue* values, size_t count);

}  // namespace vboard::detail

#endif
