#include "data/network/network_module.h"

#include <QIODevice>
#include <QThreadPool>
#include <atomic>

#include "platform/shared_library.h"

namespace vellumby {

NetworkModule& networkModule() {
    // Loaded once; a failed load is tried again by the next call.
    static NetworkModule* const module = shared_library::module<decltype(vellumby_network_module)>(
        VELLUMBY_NETWORK_MODULE_FILE, "vellumby_network_module");
    return *module;
}

void NetworkReplyDeleter::operator()(QIODevice* reply) const {
    if (!reply) return;
    NetworkModule& network = networkModule();
    if (!network.isFinished(reply)) network.abort(reply);
    reply->deleteLater();
}

void preloadNetworkModule() {
    static std::atomic_bool started = false;
    if (started.exchange(true)) return;
    // On the shared pool, which the application waits for when it ends.
    QThreadPool::globalInstance()->start([] {
        try {
            networkModule();
        } catch (...) {
            // The first request meets the failure again and reports it.
        }
    });
}

}  // namespace vellumby
