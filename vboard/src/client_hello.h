/*
 * The greeting that the virtual board's preload sends on every device node of
 * a board it opens: the process id and the address of a cookie in the
 * process's memory. The board reads the cookie there with process_vm_readv;
 * when it reads what the greeting carried, it can write bulk data straight
 * into that process's transfer buffers. Shared by the preload (C) and the
 * transport (C++).
 */
#ifndef VBOARD_CLIENT_HELLO_H
#define VBOARD_CLIENT_HELLO_H

#include <linux/ioctl.h>
#include <stdint.h>

struct vboard_hello {
    uint32_t magic;
    int32_t pid;
    uint64_t cookie;
};

#define VBOARD_HELLO_MAGIC 0x4C58564Bu /* "LXVK" */
/* Not a usbfs request: a kernel's usbfs answers it with ENOTTY. */
#define VBOARD_IOCTL_HELLO _IOW('L', 0x76, struct vboard_hello)

#endif
