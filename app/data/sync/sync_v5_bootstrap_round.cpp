#include "data/sync/sync_v5_bootstrap_round.h"

namespace vellumby {

namespace {

// The page after the one at hand, asked for while that one is staged: the cursor it was asked
// with, and the call.
struct NextPage {
    QString cursor;
    QCoro::Task<nlohmann::ordered_json> fetch;
};

// The next page's request, when `page` continues with a cursor; none for the last page or one
// that staging refuses anyway.
std::optional<NextPage> askForNext(const nlohmann::ordered_json& page, qint64 generation,
                                   HttpSyncV5Transport& transport) {
    const auto more = page.find("has_more");
    const auto cursor = page.find("page_cursor");
    if (more == page.end() || !more->is_boolean() || !more->get<bool>() || cursor == page.end() ||
        !cursor->is_string()) {
        return std::nullopt;
    }
    QString text = QString::fromStdString(cursor->get<std::string>());
    return NextPage{text, transport.bootstrap(text, generation)};
}

}  // namespace

QCoro::Task<int> SyncV5BootstrapRound::run(std::shared_ptr<DriftSyncV5Store> store,
                                           std::shared_ptr<HttpSyncV5Transport> transport) {
    std::optional<BootstrapProgress> progress = co_await store->bootstrapProgress();
    qint64 generation = progress ? progress->personalDataGeneration
                                 : co_await transport->readPersonalDataGeneration();
    bool restarted = false;
    int pages = 0;
    // Fetched while the page before it is staged; taken only when it was asked for with the
    // cursor that staging recorded, otherwise dropped (its answer or failure unused).
    std::optional<NextPage> next;
    for (;;) {
        nlohmann::ordered_json page;
        bool refused = false;
        try {
            std::optional<QString> cursor;
            if (progress) cursor = progress->pageCursor;
            std::optional<NextPage> ahead = std::move(next);
            next.reset();
            if (ahead && cursor == ahead->cursor) {
                page = co_await ahead->fetch;
            } else {
                page = co_await transport->bootstrap(std::move(cursor), generation);
            }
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
        next = askForNext(page, generation, *transport);
        if (co_await store->stageBootstrapPage(std::move(page), generation)) break;
        progress = co_await store->bootstrapProgress();
        if (!progress || progress->personalDataGeneration != generation) next.reset();
    }
    store->database().repositoryWriteGate().resume();
    co_return pages;
}

}  // namespace vellumby
