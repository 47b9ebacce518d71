/*
 * The virtual board's preload, loaded before umockdev's: it makes opening the
 * device node of a board that refuses access fail with EACCES, whoever the
 * caller is (tests run as root, for whom file modes alone refuse nothing).
 * A board refuses access while its node in umockdev's tree has mode 0000.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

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
    return next_(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    MODE_ARG(flags);
    if (refused(path)) {
        errno = EACCES;
        return -1;
    }
    NEXT("open64", open_fn);
    return next_(path, flags, mode);
}

int __open_2(const char* path, int flags) {
    if (refused(path)) {
        errno = EACCES;
        return -1;
    }
    NEXT("__open_2", open2_fn);
    return next_(path, flags);
}

int __open64_2(const char* path, int flags) {
    if (refused(path)) {
        errno = EACCES;
        return -1;
    }
    NEXT("__open64_2", open2_fn);
    return next_(path, flags);
}

int openat(int dirfd, const char* path, int flags, ...) {
    MODE_ARG(flags);
    if (refused(path)) {
        errno = EACCES;
        return -1;
    }
    NEXT("openat", openat_fn);
    return next_(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    MODE_ARG(flags);
    if (refused(path)) {
        errno = EACCES;
        return -1;
    }
    NEXT("openat64", openat_fn);
    return next_(dirfd, path, flags, mode);
}
