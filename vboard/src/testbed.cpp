// The testbed: umockdev's tree with a root hub per bus and the boards below.
#include <umockdev.h>

#include <cstdio>

#include "board_impl.hpp"

namespace vboard {

namespace {

// Four lower-case hex digits with leading zeros, as sysfs shows USB ids: 2 becomes "0002".
std::string hex4(uint16_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04x", v);
    return b;
}


// A root hub per bus, so that the device tree looks like a host's.
std::vector<uint8_t> hubDescriptors(bool super) {
    // An 18-byte device descriptor. Byte 7 is the packet size of endpoint 0: 64 as it stands at
    // high speed, but an exponent at SuperSpeed, where 9 means 2^9 = 512.
    std::vector<uint8_t> d = {18,
                              1,
                              0x00,
                              static_cast<uint8_t>(super ? 0x03 : 0x02),
                              0x09,
                              0x00,
                              static_cast<uint8_t>(super ? 3 : 1),
                              static_cast<uint8_t>(super ? 9 : 64),
                              0x6B,
                              0x1D,
                              static_cast<uint8_t>(super ? 3 : 2),
                              0x00,
                              0x06,
                              0x06,
                              3,
                              2,
                              1,
                              1};
    // The total length must match what follows: 9 + 9 + 7 = 25 bytes, and 31 with the 6-byte
    // SuperSpeed companion descriptor.
    d.insert(d.end(), {9, 2, static_cast<uint8_t>(super ? 31 : 25), 0, 1, 1, 0, 0xE0, 0});
    d.insert(d.end(), {9, 4, 0, 0, 1, 9, 0, 0, 0});
    d.insert(d.end(), {7, 5, 0x81, 0x03, 4, 0, static_cast<uint8_t>(super ? 12 : 12)});
    if (super) d.insert(d.end(), {6, 0x30, 0, 0, 2, 0});
    return d;
}

// Builds the flat key, value, ..., null array that umockdev takes; two pairs give five pointers.
// get() points into the stored strings, so its result holds only until the next add() or get().
struct StrList {
    std::vector<std::string> items;
    std::vector<gchar*> ptrs;
    void add(const std::string& k, const std::string& v) {
        items.push_back(k);
        items.push_back(v);
    }
    gchar** get() {
        ptrs.clear();
        for (auto& s : items) ptrs.push_back(const_cast<gchar*>(s.c_str()));
        ptrs.push_back(nullptr);
        return ptrs.data();
    }
};

// Creates the sysfs device and then its descriptors attribute, and returns the sysfs path. The
// lock spans both umockdev calls, so another thread using core.mu cannot come between them.
std::string addUsbDevice(TestbedCore& core, const std::string& name, uint8_t bus, uint8_t dev,
                     Speed speed, uint16_t vid, uint16_t pid, const std::string& product,
                     const std::string& serial, const std::vector<uint8_t>& descriptors) {
    char node[64], busS[8], devS[8];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", bus, dev);
    std::snprintf(busS, sizeof busS, "%03u", bus);
    std::snprintf(devS, sizeof devS, "%03u", dev);
    StrList attrs, props;
    attrs.add("busnum", std::to_string(bus));
    attrs.add("devnum", std::to_string(dev));
    attrs.add("speed", speed == Speed::Super ? "5000" : "480");
    attrs.add("bConfigurationValue", "1");
    attrs.add("bNumConfigurations", "1");
    attrs.add("idVendor", hex4(vid));
    attrs.add("idProduct", hex4(pid));
    attrs.add("product", product);
    // Left out when empty, as for the root hubs, so that the device has no serial attribute at
    // all.
    if (!serial.empty()) attrs.add("serial", serial);
    props.add("DEVNAME", node);
    props.add("DEVTYPE", "usb_device");
    props.add("BUSNUM", busS);
    props.add("DEVNUM", devS);
    char prod[32];
    // Unpadded hex, unlike the id attributes: a high-speed hub reads "1d6b/2/100".
    std::snprintf(prod, sizeof prod, "%x/%x/100", vid, pid);
    props.add("PRODUCT", prod);
    std::lock_guard<std::mutex> g(core.mu);
    gchar* path = umockdev_testbed_add_devicev(core.tb, "usb", name.c_str(), nullptr,
                                               attrs.get(), props.get());
    std::string syspath = path ? path : "";
    g_free(path);
    std::vector<uint8_t> desc = descriptors;
    umockdev_testbed_set_attribute_binary(core.tb, syspath.c_str(), "descriptors", desc.data(),
                                          static_cast<gint>(desc.size()));
    return syspath;
}


}  // namespace

namespace detail {

// Port and device number come in separately, so one port can be given a device with another
// number. The model built here serves only to supply names and descriptors and is dropped on
// return.
std::string addBoardDevice(TestbedCore& core, const std::string& port, uint8_t bus, uint8_t dev,
                           const BoardConfig& cfg) {
    BoardModel probe(cfg);
    const std::string syspath =
        addUsbDevice(core, port, bus, dev, cfg.speed, cfg.vid, cfg.pid, probe.productName(),
                     probe.serialString(), probe.sysfsDescriptors());
    // The add event again, now that the descriptors are there, for a program
    // in this process that reads them when it hears of the device. Events
    // reach only programs under umockdev's preload in this process; a
    // launcher's child finds the device when it lists the devices.
    if (umockdev_in_mock_environment()) {
        std::lock_guard<std::mutex> g(core.mu);
        umockdev_testbed_uevent(core.tb, syspath.c_str(), "add");
    }
    return syspath;
}

}  // namespace detail

// Arrays are indexed by bus number: 1 is high speed, 2 SuperSpeed, and entry 0 is unused. Ports
// count from 1 on each bus.
struct Testbed::Impl {
    TestbedCore core;
    std::vector<std::unique_ptr<Board>> boards;
    bool hub[3] = {false, false, false};
    uint8_t nextPort[3] = {0, 1, 1};

    // Creates the hub on the first board of its bus, always as device 1; later calls return at
    // once.
    void ensureHub(uint8_t bus) {
        if (hub[bus]) return;
        hub[bus] = true;
        const bool super = bus == 2;
        addUsbDevice(core, "pci0000:00/0000:00:14.0/usb" + std::to_string(bus), bus, 1,
                     super ? Speed::Super : Speed::High, 0x1D6B, super ? 0x0003 : 0x0002,
                     super ? "xHCI Host Controller" : "EHCI Host Controller", "",
                     hubDescriptors(super));
    }
};

Testbed::Testbed() : impl_(std::make_unique<Impl>()) {
    impl_->core.tb = umockdev_testbed_new();
    // The returned string belongs to the caller, so it is copied and then freed.
    gchar* root = umockdev_testbed_get_root_dir(impl_->core.tb);
    impl_->core.root = root;
    g_free(root);
}

Testbed::~Testbed() {
    // Boards go first, while the umockdev testbed they are attached to still exists.
    impl_->boards.clear();
    g_object_unref(impl_->core.tb);
}

// The sysfs device comes before the board object, which needs its path, and start() runs before
// the board is listed. For the first high-speed board the port ends in "usb1/1-1". The returned
// reference survives later calls, since the vector holds pointers and only those move.
Board& Testbed::add(const BoardConfig& boardCfg) {
    const uint8_t bus = boardCfg.speed == Speed::Super ? 2 : 1;
    impl_->ensureHub(bus);
    const uint8_t dev = impl_->core.nextDevnum(bus);
    const std::string port = "pci0000:00/0000:00:14.0/usb" + std::to_string(bus) + "/" +
                             std::to_string(bus) + "-" + std::to_string(impl_->nextPort[bus]++);
    const std::string syspath = detail::addBoardDevice(impl_->core, port, bus, dev, boardCfg);
    auto impl = std::make_unique<Board::Impl>(impl_->core, boardCfg, bus, dev, port, syspath);
    impl->start();
    impl_->boards.push_back(std::unique_ptr<Board>(new Board(std::move(impl))));
    return *impl_->boards.back();
}

// The pointers are borrowed and come in the order of add(), which is how callers number boards.
std::vector<Board*> Testbed::boards() const {
    std::vector<Board*> v;
    for (auto& b : impl_->boards) v.push_back(b.get());
    return v;
}

std::string Testbed::rootDir() const {
    return impl_->core.root;
}

void Testbed::setUsbfsMemoryLimit(uint64_t bytes) {
    impl_->core.usbfs.setLimit(bytes);
}
uint64_t Testbed::usbfsMemoryLimit() const {
    return impl_->core.usbfs.limit();
}
uint64_t Testbed::usbfsMemoryUsed() const {
    return impl_->core.usbfs.used();
}
void Testbed::setDirectBulk(bool enabled) {
    impl_->core.directBulk.store(enabled, std::memory_order_relaxed);
}

}  // namespace vboard
