#include "ioctl_service.hpp"

#include <dlfcn.h>
#include <umockdev.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "transport.hpp"

namespace vboard::detail {

namespace {

// umockdev serves a node from a main context of the caller's choice through
// these two (exported, not declared in its header); the testbed's own
// attach_ioctl always picks its one worker.
using RegisterPath = void (*)(UMockdevIoctlBase*, GMainContext*, const gchar*, const gchar*);
using UnregisterPath = void (*)(UMockdevIoctlBase*, const gchar*);

struct OwnContextApi {
    RegisterPath reg = nullptr;
    UnregisterPath unreg = nullptr;
};

const OwnContextApi& ownContextApi() {
    static const OwnContextApi api = [] {
        OwnContextApi a;
        if (const char* off = std::getenv("LENTIX_VBOARD_SHARED_WORKER"); off && *off == '1')
            return a;
        a.reg = reinterpret_cast<RegisterPath>(
            dlsym(RTLD_DEFAULT, "umockdev_ioctl_base_register_path"));
        a.unreg = reinterpret_cast<UnregisterPath>(
            dlsym(RTLD_DEFAULT, "umockdev_ioctl_base_unregister_path"));
        if (!a.reg || !a.unreg) a = OwnContextApi{};
        return a;
    }();
    return api;
}

// A context whose thread has ended is kept for the life of the process:
// umockdev's cancelled accept on the node's socket can still hold a source
// there, which freeing the context would leave dangling. A few hundred bytes
// per board.
void retire(GMainContext* ctx) {
    static std::mutex m;
    static std::vector<GMainContext*> retired;
    std::lock_guard<std::mutex> g(m);
    retired.push_back(ctx);
}

}  // namespace

void IoctlService::start(TestbedCore& core, UMockdevIoctlBase* handler, const std::string& devnode) {
    core_ = &core;
    handler_ = handler;
    devnode_ = devnode;
    const OwnContextApi& api = ownContextApi();
    if (api.reg) {
        ctx_ = g_main_context_new();
        quit_.store(false, std::memory_order_relaxed);
        const std::string sockpath = core.root + "/ioctl" + devnode;
        api.reg(handler, ctx_, devnode.c_str(), sockpath.c_str());
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(ctx_);
            while (!quit_.load(std::memory_order_acquire)) g_main_context_iteration(ctx_, TRUE);
            for (int i = 0; i < 64 && g_main_context_iteration(ctx_, FALSE); ++i) {
            }
            g_main_context_pop_thread_default(ctx_);
        });
        return;
    }
    std::lock_guard<std::mutex> g(core.mu);
    GError* err = nullptr;
    umockdev_testbed_attach_ioctl(core.tb, devnode.c_str(), handler, &err);
    if (err) g_error_free(err);
}

void IoctlService::stop() {
    if (!handler_) return;
    if (ctx_) {
        ownContextApi().unreg(handler_, devnode_.c_str());
        // A wake-up stays pending until the loop sees it, so none is lost.
        quit_.store(true, std::memory_order_release);
        g_main_context_wakeup(ctx_);
        if (thread_.joinable()) thread_.join();
        retire(ctx_);
        ctx_ = nullptr;
    } else {
        std::lock_guard<std::mutex> g(core_->mu);
        GError* err = nullptr;
        umockdev_testbed_detach_ioctl(core_->tb, devnode_.c_str(), &err);
        if (err) g_error_free(err);
    }
    handler_ = nullptr;
}

}  // namespace vboard::detail
