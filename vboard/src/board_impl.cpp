// A board's life in the transport: its node and ioctl service, its stream
// thread, unplugging.
#include "board_impl.hpp"

#include <umockdev.h>

#include <cerrno>
#include <cstdio>

namespace vboard {

namespace {

std::string nodeName(uint8_t bus, uint8_t dev) {
    char name[64];
    std::snprintf(name, sizeof name, "/dev/bus/usb/%03u/%03u", bus, dev);
    return name;
}

gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer p) {
    auto* link = static_cast<detail::HandlerLink*>(p);
    std::lock_guard<std::mutex> g(link->m);
    if (link->impl)
        link->impl->handleIoctl(client);
    else
        umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
}

void onVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer p) {
    auto* link = static_cast<detail::HandlerLink*>(p);
    std::lock_guard<std::mutex> g(link->m);
    if (link->impl) link->impl->clientVanished(client);
}

void freeLink(gpointer p, GClosure*) {
    delete static_cast<detail::HandlerLink*>(p);
}

}  // namespace

Board::Impl::Impl(TestbedCore& c, const BoardConfig& boardCfg, uint8_t b, uint8_t d,
                  std::string portName, std::string path)
    : core(c),
      model(boardCfg),
      pacer(boardCfg),
      bus(b),
      port(std::move(portName)),
      dev(d),
      syspath(std::move(path)),
      devnode(nodeName(b, d)) {}

void Board::Impl::start() {
    nodes.push_back(std::make_unique<detail::WakeNode>());
    nodes.back()->create(core.root, core.root + devnode, model.config().accessDenied);
    handler = umockdev_ioctl_base_new();
    link = new detail::HandlerLink;
    link->impl = this;
    g_signal_connect_data(handler, "handle-ioctl", G_CALLBACK(onIoctl), link, freeLink,
                          GConnectFlags(0));
    g_signal_connect(handler, "client-vanished", G_CALLBACK(onVanished), link);
    startChannel();
    services.push_back(std::make_unique<detail::IoctlService>());
    services.back()->start(core, handler, devnode);
    streamer = std::thread([this] { streamLoop(); });
}

Board::Impl::~Impl() {
    {
        std::lock_guard<std::mutex> lk(mu);
        stopping = true;
    }
    cv.notify_all();
    if (streamer.joinable()) streamer.join();
    stopChannel();
    if (link) {
        std::lock_guard<std::mutex> g(link->m);
        link->impl = nullptr;
    }
    services.clear();
    if (handler) g_object_unref(handler);
}

void Board::Impl::setAccessDenied(bool denied) {
    std::lock_guard<std::mutex> lk(mu);
    nodes.back()->setDenied(denied);
}

void Board::Impl::unplug() {
    std::string path;
    {
        std::lock_guard<std::mutex> lk(mu);
        if (unplugged || unplugging) return;
        unplugging = true;
        path = syspath;
    }
    // The remove event goes out before any client can see the board gone (an
    // ENODEV answer or a failed URB). A client that ends when it sees that
    // closes its event socket, and umockdev aborts the whole process when an
    // event meets a socket closed between its connect and its send. Events
    // reach only programs in this process (under umockdev's preload).
    {
        std::lock_guard<std::mutex> g(core.mu);
        if (umockdev_in_mock_environment()) umockdev_testbed_uevent(core.tb, path.c_str(), "remove");
    }
    {
        std::unique_lock<std::mutex> lk(mu);
        waitNotFilling(lk);
        unplugged = true;
        unplugging = false;
        while (!bulk.empty()) {
            UrbPtr u = std::move(bulk.front());
            bulk.pop_front();
            u->status = -ENODEV;
            makeReapable(std::move(u));
        }
        for (auto& u : hung) {
            u->status = -ENODEV;
            u->actual = 0;
            makeReapable(std::move(u));
        }
        hung.clear();
        cv.notify_all();
    }
    std::lock_guard<std::mutex> g(core.mu);
    umockdev_testbed_remove_device(core.tb, path.c_str());
}

// Plugging the cable in again: the board appears with the next device number
// on its bus and the add event, as the kernel shows a device that came back.
// Its state (registers, user data, frame count) is kept. Clients of the
// earlier node stay answered ENODEV; the node and its service are made before
// the device appears, so that a program that sees the add event can open it.
void Board::Impl::plug() {
    BoardConfig cfg;
    {
        std::lock_guard<std::mutex> lk(mu);
        if (!unplugged) return;
        cfg = model.config();
    }
    if (streamer.joinable()) streamer.join();  // it ended at the unplug
    const uint8_t newDev = core.nextDevnum(bus);
    const std::string newNode = nodeName(bus, newDev);
    auto node = std::make_unique<detail::WakeNode>();
    node->create(core.root, core.root + newNode, cfg.accessDenied);
    auto service = std::make_unique<detail::IoctlService>();
    service->start(core, handler, newNode);
    {
        std::lock_guard<std::mutex> lk(mu);
        nodes.push_back(std::move(node));
        services.push_back(std::move(service));
        for (auto& [client, state] : clients) {
            if (!state.stale) reapableCount -= state.reapable.size();
            state.stale = true;
        }
        if (claimer) {
            claimer = nullptr;
            model.released();
        }
        dev = newDev;
        devnode = newNode;
        unplugged = false;
        updateWake();
    }
    const std::string path = detail::addBoardDevice(core, port, bus, newDev, cfg);
    {
        std::lock_guard<std::mutex> lk(mu);
        syspath = path;
    }
    streamer = std::thread([this] { streamLoop(); });
}

}  // namespace vboard
