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
#include <string>

#include "lentix_codes.h"
#include "lentix_usb_ids.h"

namespace {

/* The group that the udev rule gives the boards (LENTIX_ACCESS_FIX_GROUP
 * names it too). */
constexpr char kBoardGroup[] = "plugdev";

/* The advice's lines are at most this long, their indent included. */
constexpr std::size_t kAdviceWidth = 100;
constexpr char kAdviceIndent[] = "  ";

/* Whether the quote at text[i] opens a quoted command: one that starts a
 * word ("'sudo ...'", "('id'"), not the apostrophe of "rule's". */
bool opensQuote(const std::string& text, std::size_t i) {
    return i == 0 || text[i - 1] == ' ' || text[i - 1] == '(';
}

/* Prints `text` to stderr in indented lines of at most kAdviceWidth columns,
 * broken at single spaces, never inside a quoted command, so that it can be
 * copied as it stands. */
void printAdvice(const std::string& text) {
    std::size_t lineStart = 0;  // where the current line's text begins
    std::size_t lastBreak = std::string::npos;
    bool quoted = false;
    const std::size_t room = kAdviceWidth - (sizeof kAdviceIndent - 1);
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size();
        if (!end && text[i] == '\'') {
            if (!quoted && opensQuote(text, i)) {
                quoted = true;
            } else if (quoted) {
                quoted = false;
            }
        }
        if (end || (text[i] == ' ' && !quoted)) {
            if (i - lineStart > room && lastBreak != std::string::npos) {
                std::fprintf(stderr, "%s%.*s\n", kAdviceIndent,
                             static_cast<int>(lastBreak - lineStart), text.c_str() + lineStart);
                lineStart = lastBreak + 1;
            }
            lastBreak = end ? std::string::npos : i;
        }
    }
    std::fprintf(stderr, "%s%s\n", kAdviceIndent, text.c_str() + lineStart);
}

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
    if (std::strcmp(node->group, kBoardGroup) != 0) {
        printAdvice(std::string("The udev rule is not applied: ") + LENTIX_ACCESS_FIX_RULE +
                    "; then be in the group " + kBoardGroup + " as below.");
    }
    printAdvice(std::string("The rule gives the group ") + kBoardGroup +
                " access: " + LENTIX_ACCESS_FIX_GROUP + ".");
}
