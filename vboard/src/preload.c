/*
 * The virtual board's preload, loaded before umockdev's: it makes opening the
 * device node of a board that refuses access fail with EACCES, whoever the
 * caller is (tests run as root, for whom file modes alone refuse nothing).
 * A board refuses access while its node in umockdev's tree has mode 0000.
 *
 * Every board node it opens gets the greeting of client_hello.h, through
 * umockdev's ioctl emulation, so that the board may write bulk data straight
 * into this process's buffers. A node that does not know the greeting
 * answers ENOTTY, and nothing changes.
 *
 * On a node that took the greeting, REAPURBNDELAY answers EAGAIN at once
 * while the node does not poll writable: that is when the board has nothing
 * to reap (as a kernel's usbfs node), and it spares the round trip through
 * umockdev, which serialises every emulated ioctl of the process.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "client_hello.h"

static int refused(const char* path) {
    static const char prefix[] = "/dev/bus/usb/";
    if (!path || strncmp(path, prefix, sizeof prefix - 1) != 0) return 0;
    const char* root = getenv("UMOCKDEV_DIR");
    if (!root) return 0;
    char node[4096];
    if (snprintf(node, sizeof node, "%s%s", root, path) >= (int)sizeof node) return 0;
    struct stat st;
    if (stat(node, &st) != 0) return 0;
    return (st.st_mode & 07777) == 0;
}

static int board_node(const char* path) {
    static const char prefix[] = "/dev/bus/usb/";
    return path && strncmp(path, prefix, sizeof prefix - 1) == 0 && getenv("UMOCKDEV_DIR");
}

/* Board nodes that took the greeting, by file descriptor. */
#define GREETED_MAX 4096
static unsigned char greeted[GREETED_MAX / 8];

static void set_greeted(int fd, int on) {
    if (fd < 0 || fd >= GREETED_MAX) return;
    if (on)
        __atomic_or_fetch(&greeted[fd / 8], (unsigned char)(1u << (fd % 8)), __ATOMIC_RELAXED);
    else
        __atomic_and_fetch(&greeted[fd / 8], (unsigned char)~(1u << (fd % 8)), __ATOMIC_RELAXED);
}

static int is_greeted(int fd) {
    return fd >= 0 && fd < GREETED_MAX &&
           (__atomic_load_n(&greeted[fd / 8], __ATOMIC_RELAXED) >> (fd % 8)) & 1;
}

static int greet(int fd, const char* path) {
    if (fd < 0 || !board_node(path)) return fd;
    const int saved = errno;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    /* The cookie only has to differ from whatever else the address holds. */
    volatile struct vboard_hello hello = {
        VBOARD_HELLO_MAGIC, (int32_t)getpid(),
        ((uint64_t)ts.tv_nsec << 32) ^ (uint64_t)ts.tv_sec ^ (uint64_t)(uintptr_t)&hello};
    set_greeted(fd, ioctl(fd, VBOARD_IOCTL_HELLO, (struct vboard_hello*)&hello) == 0);
    errno = saved;
    return fd;
}

#define MODE_ARG(flags)                      \
    mode_t mode = 0;                         \
    if ((flags) & (O_CREAT | __O_TMPFILE)) { \
        va_list ap;                          \
        va_start(ap, flags);                 \
        mode = va_arg(ap, mode_t);           \
        va_end(ap);                          \
    }

#define NEXT(name, type) \
    static type next_;   \
    if (!next_) next_ = (type)dlsym(RTLD_NEXT, name);

typedef int (*open_fn)(const char*, int, ...);
typedef int (*open2_fn)(const char*, int);
typedef int (*openat_fn)(int, const char*, int, ...);

int open(const char* path, int flags, ...) {
    MODE_ARG(flags);
    if (refused(path)) {
        errno = EACCES;
        return -1;
    }
    NEXT("open", open_fn);
    return greet(next_(path, flags, mode), path);
}

int open64(const char* path, int flags, ...) {
    MODE_ARG(flags);
    if (refused(path)) {
        errno = EACCES;
        return -1;
    }
    NEXT("open64", open_fn);
    return greet(next_(path, flags, mode), path);
}

int __open_2(const char* path, int flags) {
    if (refused(path)) {
        errno = EACCES;
        return -1;
    }
    NEXT("__open_2", open2_fn);
    return greet(next_(path, flags), path);
}

int __open64_2(const char* path, int flags) {
    if (refused(path)) {
        errno = EACCES;
        return -1;
    }
    NEXT("__open64_2", open2_fn);
    return greet(next_(path, flags), path);
}

int openat(int dirfd, const char* path, int flags, ...) {
    MODE_ARG(flags);
    if (refused(path)) {
        errno = EACCES;
        return -1;
    }
    NEXT("openat", openat_fn);
    return greet(next_(dirfd, path, flags, mode), path);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    MODE_ARG(flags);
    if (refused(path)) {
        errno = EACCES;
        return -1;
    }
    NEXT("openat64", openat_fn);
    return greet(next_(dirfd, path, flags, mode), path);
}

typedef int (*ioctl_fn)(int, unsigned long, ...);
typedef int (*close_fn)(int);

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (request == USBDEVFS_REAPURBNDELAY && is_greeted(fd)) {
        struct pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, 0) == 0) {
            errno = EAGAIN;
            return -1;
        }
    }
    NEXT("ioctl", ioctl_fn);
    return next_(fd, request, arg);
}

int close(int fd) {
    set_greeted(fd, 0);
    NEXT("close", close_fn);
    return next_(fd);
}
