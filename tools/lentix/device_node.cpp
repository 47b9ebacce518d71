/*
 * Finds the USB device node behind a board index, tests whether this user may open it, and words
 * the advice for a refusal. find_device_node turns the index into a bus and address through
 * libusb, builds the path from them and reads mode, owner and group with stat before a trial open
 * sets the denied flag. explain_denied_node works from that filled struct alone, so it belongs
 * after a lookup that returned 1.
 */
#include "device_node.h"

#include <fcntl.h>
#include <grp.h>
#include <libusb.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lentix_usb_ids.h"

namespace {

/* The group that the udev rule gives the boards. */
constexpr char kBoardGroup[] = "plugdev";

void formatMode(mode_t mode, char out[11]) {
    out[0] = S_ISCHR(mode) ? 'c' : S_ISDIR(mode) ? 'd' : '-';
    const char letters[] = "rwxrwxrwx";
    // The mask starts at owner read and moves right one bit per letter, so a character device of
    // mode 0660 becomes crw-rw----.
    for (int i = 0; i < 9; ++i) out[1 + i] = (mode & (0400 >> i)) ? letters[i] : '-';
    out[10] = '\0';
}

/* The bus and address of the board at `index`: boards in list order. */
bool boardAddress(unsigned index, unsigned* bus, unsigned* address) {
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) return false;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(context, &list);
    bool found = false;
    unsigned boards = 0;
    for (ssize_t i = 0; i < n && !found; ++i) {
        libusb_device_descriptor desc;
        // An unreadable descriptor ends the search as not found; skipping it could shift the index
        // of the boards behind it.
        if (libusb_get_device_descriptor(list[i], &desc) != 0) break;
        if (!lentix_is_supported_board(desc.idVendor, desc.idProduct)) continue;
        // Each supported board is counted, matched or not: for index 1 the first compares 0 and is
        // passed over, the second compares 1 and is taken.
        if (boards++ != index) continue;
        *bus = libusb_get_bus_number(list[i]);
        *address = libusb_get_device_address(list[i]);
        found = true;
    }
    // A negative n is an error code and comes without a list. The 1 also drops the reference on
    // each device, which has to happen before libusb_exit.
    if (n >= 0) libusb_free_device_list(list, 1);
    libusb_exit(context);
    return found;
}

}  // namespace

int find_device_node(unsigned index, struct device_node* node) {
    std::memset(node, 0, sizeof *node);
    unsigned bus = 0, address = 0;
    if (!boardAddress(index, &bus, &address)) return 0;
    std::snprintf(node->path, sizeof node->path, "/dev/bus/usb/%03u/%03u", bus, address);
    struct stat st;
    // stat needs no permission on the node itself, so the facts are available even for a node that
    // refuses this user.
    if (stat(node->path, &st) != 0) return 0;
    formatMode(st.st_mode, node->mode);
    const passwd* user = getpwuid(st.st_uid);
    if (user != nullptr) {
        std::snprintf(node->owner, sizeof node->owner, "%s", user->pw_name);
    } else {
        std::snprintf(node->owner, sizeof node->owner, "%u", static_cast<unsigned>(st.st_uid));
    }
    const group* grp = getgrgid(st.st_gid);
    if (grp != nullptr) {
        std::snprintf(node->group, sizeof node->group, "%s", grp->gr_name);
    } else {
        std::snprintf(node->group, sizeof node->group, "%u", static_cast<unsigned>(st.st_gid));
    }
    const int fd = open(node->path, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
    } else {
        // Only a permission error counts as denied; after another failure the flag stays 0 and the
        // function still returns 1.
        node->denied = errno == EACCES || errno == EPERM;
    }
    return 1;
}

void explain_denied_node(unsigned index, const struct device_node* node) {
    std::fprintf(stderr, "lentix: board %u was found, but access to %s was denied (%s %s %s).\n",
                 index, node->path, node->mode, node->owner, node->group);
    // Another group means the rule has not taken effect on this node, so its steps are printed
    // first; the group advice follows in both cases.
    if (std::strcmp(node->group, kBoardGroup) != 0) {
        std::fprintf(stderr,
                     "  The udev rule is not applied: install 60-lentix.rules (./run install, or "
                     "copy udev/60-lentix.rules\n"
                     "  to /etc/udev/rules.d/), run 'sudo udevadm control --reload-rules && sudo "
                     "udevadm trigger'\n"
                     "  and replug the board; then be in the group %s as below.\n",
                     kBoardGroup);
    }
    std::fprintf(stderr,
                 "  The rule gives the group %s access: join it with 'sudo usermod -aG %s "
                 "$USER'\n"
                 "  and log in again ('id' lists your groups), or work at the seat, where the "
                 "rule's uaccess tag applies.\n",
                 kBoardGroup, kBoardGroup);
}
