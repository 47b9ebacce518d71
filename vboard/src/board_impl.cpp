// A board's life in the transport: its node and ioctl service, its stream
// thread, unplugging.
#include "board_impl.hpp"

#include <umockdev.h>

#include <cerrno>
#include <cstdio>

namespace vboard {

namespace {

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
                  std::string path)
    : core(c), model(boardCfg), pacer(boardCfg), bus(b), dev(d), syspath(std::move(path)) {
    char name[64];
    std::snprintf(name, sizeof name, "/dev/bus/usb/%03u/%03u", bus, dev);
    devnode = name;
}

void Board::Impl::start() {
    node.create(core.root, core.root + devnode, model.config().accessDenied);
    handler = umockdev_ioctl_base_new();
    link = new detail::HandlerLink;
    link->impl = this;
    g_signal_connect_data(handler, "handle-ioctl", G_CALLBACK(onIoctl), link, freeLink,
                          GConnectFlags(0));
    g_signal_connect(handler, "client-vanished", G_CALLBACK(onVanished), link);
    service.start(core, handler, devnode);
    streamer = std::thread([this] { streamLoop(); });
}

Board::Impl::~Impl() {
    {
        std::lock_guard<std::mutex> lk(mu);
        stopping = true;
    }
    cv.notify_all();
    if (streamer.joinable()) streamer.join();
    if (link) {
        std::lock_guard<std::mutex> g(link->m);
        link->impl = nullptr;
    }
    service.stop();
    if (handler) g_object_unref(handler);
}

void Board::Impl::setAccessDenied(bool denied) {
    node.setDenied(denied);
}

void Board::Impl::unplug() {
    {
        std::unique_lock<std::mutex> lk(mu);
        if (unplugged) return;
        waitNotFilling(lk);
        unplugged = true;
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
    umockdev_testbed_uevent(core.tb, syspath.c_str(), "remove");
    umockdev_testbed_remove_device(core.tb, syspath.c_str());
}

}  // namespace vboard
