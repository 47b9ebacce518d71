/*
 * The device node of a board of the listing, for the message about a board
 * that is there but cannot be opened: whether the node refuses this user,
 * its mode, owner and group, and what to do about it.
 *
 * The C interface names boards by their index in the listing only; the node
 * is found the way the listing finds boards (libusb's device list, the
 * library's table of supported ids, in list order).
 */
#ifndef LENTIX_TOOL_DEVICE_NODE_H
#define LENTIX_TOOL_DEVICE_NODE_H

#ifdef __cplusplus
extern "C" {
#endif

struct device_node {
    char path[64];  /* /dev/bus/usb/BBB/DDD */
    char mode[11];  /* as ls shows it: crw-rw---- */
    char owner[64]; /* user name, or the number */
    char group[64]; /* group name, or the number */
    int denied;     /* opening it for reading and writing was refused */
};

/* Fills *node for the board at `index` of the listing: 1, or 0 when the
 * board or its node cannot be found. */
int find_device_node(unsigned index, struct device_node* node);

/* Prints to stderr what a denied node needs: the udev rule, the plugdev
 * group, or both, by the node's group, in the words of lentix_codes.h
 * (LENTIX_ACCESS_FIX_RULE, LENTIX_ACCESS_FIX_GROUP). lentix list and every
 * command that opens a board give this advice. */
void explain_denied_node(unsigned index, const struct device_node* node);

#ifdef __cplusplus
}
#endif

#endif
