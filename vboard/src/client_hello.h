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
    uint64_t answer; /* a struct vboard_hello_answer of the client's */
};

#define VBOARD_HELLO_MAGIC 0x4C58564Bu /* "LXVK" */
/* Not a usbfs request: a kernel's usbfs answers it with ENOTTY. */
#define VBOARD_IOCTL_HELLO _IOW('L', 0x76, struct vboard_hello)

/*
 * The bulk channel. A board that verified the greeting answers it with a
 * positive number N: the preload then connects to the board's own socket
 * $UMOCKDEV_DIR/vboard-channel-N (SOCK_SEQPACKET), sends a vboard_hello
 * with the same pid and cookie, and from then on submits, reaps and discards
 * the node's bulk URBs there, one request and one reply at a time. That
 * bypasses umockdev's socket, whose preload serialises every emulated ioctl
 * of the process: boards in one program run side by side.
 */
enum vboard_channel_op {
    VBOARD_CHANNEL_SUBMIT = 1,  /* a bulk URB: its fields are in the request */
    VBOARD_CHANNEL_REAP = 2,    /* REAPURBNDELAY; slot is where the URB's address goes */
    VBOARD_CHANNEL_DISCARD = 3, /* DISCARDURB of the URB at urb */
};

struct vboard_channel_request {
    uint32_t op;
    int32_t length;    /* SUBMIT: buffer_length */
    uint64_t urb;      /* the client's struct usbdevfs_urb */
    uint64_t buffer;   /* SUBMIT: its buffer */
    uint64_t slot;     /* REAP: the ioctl's argument */
    uint32_t endpoint; /* SUBMIT */
    uint32_t reserved;
};

struct vboard_channel_reply {
    int32_t res;  /* the ioctl's result, -1 with err */
    int32_t err;
    int32_t pass; /* REAP: the next URB is one for umockdev's socket: ask there */
    int32_t reserved;
};

/*
 * A board that runs in the client's own process (a test or benchmark with a
 * testbed, rather than a program under the launcher) also writes, during the
 * greeting, a function of its own into the client's answer: the preload
 * calls it with the request instead of sending it, so that the request is
 * served in the calling thread, without a hand-over to another thread.
 */
typedef void (*vboard_channel_call)(uint64_t gate, uint64_t client, uint64_t id,
                                    const struct vboard_channel_request* req,
                                    struct vboard_channel_reply* reply);

struct vboard_hello_answer {
    uint64_t call; /* a vboard_channel_call, 0: none */
    uint64_t gate;
    uint64_t client;
    uint64_t id;
};

#endif
