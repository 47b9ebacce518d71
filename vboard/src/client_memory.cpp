#include "client_memory.hpp"

#include <sys/uio.h>
#include <umockdev.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "client_hello.h"

namespace vboard::detail {

DataRef::~DataRef() {
    if (d_) g_object_unref(d_);
}

uint8_t* DataRef::bytes() const {
    return d_->data;
}

DataRef resolve(UMockdevIoctlData* parent, size_t offset, size_t len) {
    GError* err = nullptr;
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(parent, offset, len, &err);
    if (err) g_error_free(err);
    return DataRef(d);
}

uintptr_t clientPointer(UMockdevIoctlData* arg) {
    uintptr_t p = 0;
    if (arg && arg->data_len >= static_cast<gint>(sizeof p)) std::memcpy(&p, arg->data, sizeof p);
    return p;
}

pid_t verifyHello(UMockdevIoctlData* arg, vboard_hello* out) {
    const uintptr_t addr = clientPointer(arg);
    DataRef h = resolve(arg, 0, sizeof(vboard_hello));
    if (!h || addr == 0) return 0;
    vboard_hello hello;
    std::memcpy(&hello, h.bytes(), sizeof hello);
    if (hello.magic != VBOARD_HELLO_MAGIC || hello.pid <= 0) return 0;
    uint64_t seen = ~hello.cookie;
    iovec local{&seen, sizeof seen};
    iovec remote{reinterpret_cast<void*>(addr + offsetof(vboard_hello, cookie)), sizeof seen};
    if (process_vm_readv(hello.pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof seen))
        return 0;
    if (seen != hello.cookie) return 0;
    *out = hello;
    return hello.pid;
}

bool writeClient(pid_t pid, uintptr_t addr, const uint8_t* src, size_t len) {
    while (len > 0) {
        iovec local{const_cast<uint8_t*>(src), len};
        iovec remote{reinterpret_cast<void*>(addr), len};
        const ssize_t n = process_vm_writev(pid, &local, 1, &remote, 1, 0);
        if (n <= 0) return false;
        src += n;
        addr += static_cast<uintptr_t>(n);
        len -= static_cast<size_t>(n);
    }
    return true;
}

// A board stands for a device, whose bytes reach host memory by DMA, past
// every core's cache. Written through the caches instead, a buffer that the
// host has read since (the library copies every transfer out of its buffer)
// is shared with the reading core, and the board's next write into it waits
// while those lines are taken back: the board would stream slower the more
// the host does with its bytes, which no device does. Streaming stores leave
// the lines in no cache, so the board's rate does not depend on the host.
void writeOwn(uintptr_t addr, const uint8_t* src, size_t len) {
    if (len == 0) return;
    auto* dst = reinterpret_cast<uint8_t*>(addr);
#if defined(__SSE2__)
    const size_t head = std::min(len, static_cast<size_t>(-addr & 15));
    std::memcpy(dst, src, head);
    dst += head;
    src += head;
    len -= head;
    for (; len >= 64; len -= 64, dst += 64, src += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 48), d);
    }
    std::memcpy(dst, src, len);
    // Streaming stores are weakly ordered: they are all visible before
    // whatever completes the URB.
    _mm_sfence();
#else
    std::memcpy(dst, src, len);
#endif
}

}  // namespace vboard::detail

namespace vboard::detail {

bool readClient(pid_t pid, uintptr_t addr, void* dst, size_t len) {
    iovec local{dst, len};
    iovec remote{reinterpret_cast<void*>(addr), len};
    return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(len);
}

bool writeClientValues(pid_t pid, const ClientValue* values, size_t count) {
    iovec local[4], remote[4];
    if (count > 4) return false;
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        local[i] = {const_cast<void*>(values[i].src), values[i].len};
        remote[i] = {reinterpret_cast<void*>(values[i].addr), values[i].len};
        total += values[i].len;
    }
    return process_vm_writev(pid, local, count, remote, count, 0) == static_cast<ssize_t>(total);
}

}  // namespace vboard::detail
