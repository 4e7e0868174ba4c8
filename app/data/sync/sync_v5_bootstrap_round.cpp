#include "data/sync/sync_v5_bootstrap_round.h"

namespace vellumby {

QCoro::Task<int> SyncV5BootstrapRound::run(std::shared_ptr<DriftSyncV5Store> store,
                                           std::shared_ptr<HttpSyncV5Transport> transport) {
    std::optional<BootstrapProgress> progress = co_await store->bootstrapProgress();
    qint64 generation = progress ? progress->personalDataGeneration
                                 : co_await transport->readPersonalDataGeneration();
    bool restarted = false;
    int pages = 0;
    for (;;) {
        nlohmann::ordered_json page;
        bool refused = false;
        try {
            std::optional<QString> cursor;
            if (progress) cursor = progress->pageCursor;
            page = co_await transport->bootstrap(std::move(cursor), generation);
        } catch (const SyncV5TransportException& failure) {
            if (!progress || restarted || failure.httpStatus() != 422 ||
                failure.code() != QLatin1String("validation_error")) {
                throw;
            }
            refused = true;
        }
        if (refused) {
            // The server no longer continues the staged download: start it again, once.
            restarted = true;
            co_await store->discardBootstrap();
            generation = co_await transport->readPersonalDataGeneration();
            progress.reset();
            continue;
        }
        ++pages;
        if (co_await store->stageBootstrapPage(std::move(page), generation)) break;
        progress = co_await store->bootstrapProgress();
    }
    store->database().repositoryWriteGate().resume();
    co_return pages;
}

}  // namespace vellumby
