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
 *
 * A board that also offers its bulk channel (client_hello.h) gets the node's
 * bulk URB submissions, reaps and discards over a socket of its own, one per
 * open node, so that boards in one process are not served one at a time.
 * Everything else, and everything on a node without the channel, goes
 * through umockdev as before.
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
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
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

/* The bulk channel of each node that has one, by file descriptor: its socket
 * plus one (0: none), and the lock that keeps one request on it at a time. */
static struct {
    int sock_plus1;
    pthread_mutex_t lock;
    int in_process; /* calls answer.call instead of using the socket */
    struct vboard_hello_answer answer;
} channels[GREETED_MAX];

static int channel_of(int fd) {
    if (fd < 0 || fd >= GREETED_MAX) return -1;
    return __atomic_load_n(&channels[fd].sock_plus1, __ATOMIC_ACQUIRE) - 1;
}

static int in_process(int fd) {
    return fd >= 0 && fd < GREETED_MAX && __atomic_load_n(&channels[fd].in_process, __ATOMIC_ACQUIRE);
}

typedef int (*close_fn)(int);
static int real_close(int fd) {
    static close_fn next_;
    if (!next_) next_ = (close_fn)dlsym(RTLD_NEXT, "close");
    return next_(fd);
}

/* Connects to channel number n of the board and introduces itself with the
 * greeting's pid and cookie; the socket, or -1. */
static int open_channel(long n, const struct vboard_hello* hello) {
    const char* root = getenv("UMOCKDEV_DIR");
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    if (!root || snprintf(sa.sun_path, sizeof sa.sun_path, "%s/vboard-channel-%ld", root, n) >=
                     (int)sizeof sa.sun_path)
        return -1;
    const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    struct vboard_channel_reply reply;
    if (connect(s, (struct sockaddr*)&sa, sizeof sa) != 0 ||
        send(s, hello, sizeof *hello, MSG_NOSIGNAL) != (ssize_t)sizeof *hello ||
        recv(s, &reply, sizeof reply, 0) != (ssize_t)sizeof reply || reply.res != 0) {
        real_close(s);
        return -1;
    }
    return s;
}

static void set_channel(int fd, int sock) {
    if (fd < 0 || fd >= GREETED_MAX) {
        if (sock >= 0) real_close(sock);
        return;
    }
    const int old = __atomic_exchange_n(&channels[fd].sock_plus1, sock + 1, __ATOMIC_ACQ_REL) - 1;
    if (old >= 0) real_close(old);
}

/* One request on fd's channel; the ioctl's result. *pass is set when the
 * board asks for umockdev's socket instead. */
static int channel_call(int fd, int sock, const struct vboard_channel_request* req, int* pass) {
    struct vboard_channel_reply reply;
    if (__atomic_load_n(&channels[fd].in_process, __ATOMIC_ACQUIRE)) {
        const struct vboard_hello_answer* a = &channels[fd].answer;
        ((vboard_channel_call)(uintptr_t)a->call)(a->gate, a->client, a->id, req, &reply);
        if (pass) *pass = reply.pass;
        if (reply.res < 0) errno = reply.err;
        return reply.res;
    }
    pthread_mutex_lock(&channels[fd].lock);
    const int ok = send(sock, req, sizeof *req, MSG_NOSIGNAL) == (ssize_t)sizeof *req &&
                   recv(sock, &reply, sizeof reply, 0) == (ssize_t)sizeof reply;
    pthread_mutex_unlock(&channels[fd].lock);
    if (!ok) {
        errno = ENODEV;  /* the board is gone */
        return -1;
    }
    if (pass) *pass = reply.pass;
    if (reply.res < 0) errno = reply.err;
    return reply.res;
}

static int greet(int fd, const char* path) {
    if (fd < 0 || !board_node(path)) return fd;
    const int saved = errno;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    /* The cookie only has to differ from whatever else the address holds. */
    volatile struct vboard_hello_answer in_process_answer = {0, 0, 0, 0};
    volatile struct vboard_hello hello = {
        VBOARD_HELLO_MAGIC, (int32_t)getpid(),
        ((uint64_t)ts.tv_nsec << 32) ^ (uint64_t)ts.tv_sec ^ (uint64_t)(uintptr_t)&hello,
        (uint64_t)(uintptr_t)&in_process_answer};
    const int answer = ioctl(fd, VBOARD_IOCTL_HELLO, (struct vboard_hello*)&hello);
    set_greeted(fd, answer >= 0);
    struct vboard_hello copy = {hello.magic, hello.pid, hello.cookie, 0};
    /* fd is not negative here; said again, as gcc -O3's bounds check wants. */
    if (fd >= 0 && fd < GREETED_MAX) __atomic_store_n(&channels[fd].in_process, 0, __ATOMIC_RELEASE);
    if (answer > 0 && in_process_answer.call != 0 && fd >= 0 && fd < GREETED_MAX) {
        /* The board is in this process: no socket; calls go straight to it. */
        channels[fd].answer.call = in_process_answer.call;
        channels[fd].answer.gate = in_process_answer.gate;
        channels[fd].answer.client = in_process_answer.client;
        channels[fd].answer.id = in_process_answer.id;
        __atomic_store_n(&channels[fd].in_process, 1, __ATOMIC_RELEASE);
        set_channel(fd, -1);
    } else {
        set_channel(fd, answer > 0 ? open_channel(answer, &copy) : -1);
    }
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
    const int sock = channel_of(fd);
    if ((sock >= 0 || in_process(fd)) && arg) {
        struct vboard_channel_request req;
        memset(&req, 0, sizeof req);
        if (request == USBDEVFS_SUBMITURB &&
            ((const struct usbdevfs_urb*)arg)->type == USBDEVFS_URB_TYPE_BULK) {
            const struct usbdevfs_urb* u = arg;
            req.op = VBOARD_CHANNEL_SUBMIT;
            req.urb = (uint64_t)(uintptr_t)u;
            req.buffer = (uint64_t)(uintptr_t)u->buffer;
            req.length = u->buffer_length;
            req.endpoint = u->endpoint;
            return channel_call(fd, sock, &req, NULL);
        }
        if (request == USBDEVFS_REAPURBNDELAY) {
            req.op = VBOARD_CHANNEL_REAP;
            req.slot = (uint64_t)(uintptr_t)arg;
            int pass = 0;
            const int saved = errno;
            const int r = channel_call(fd, sock, &req, &pass);
            if (!pass) return r;
            errno = saved;
        } else if (request == USBDEVFS_DISCARDURB) {
            req.op = VBOARD_CHANNEL_DISCARD;
            req.urb = (uint64_t)(uintptr_t)arg;
            return channel_call(fd, sock, &req, NULL);
        }
    }
    NEXT("ioctl", ioctl_fn);
    return next_(fd, request, arg);
}

int close(int fd) {
    set_greeted(fd, 0);
    if (fd >= 0 && fd < GREETED_MAX) {
        __atomic_store_n(&channels[fd].in_process, 0, __ATOMIC_RELEASE);
        if (__atomic_load_n(&channels[fd].sock_plus1, __ATOMIC_RELAXED)) set_channel(fd, -1);
    }
    return real_close(fd);
}
