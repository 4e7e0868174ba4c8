#include "data/sync/sync_v5_bootstrap_round.h"

#include "utils/errors.h"

namespace vellumby {

namespace {

// The page after the one at hand, asked for while that one is staged: the cursor it was asked
// with, and the call.
struct NextPage {
    QString cursor;
    QCoro::Task<nlohmann::ordered_json> fetch;
};

// The cursor that `page` continues with; none for the last page or one that staging refuses
// anyway.
std::optional<QString> continuation(const nlohmann::ordered_json& page) {
    const auto more = page.find("has_more");
    const auto cursor = page.find("page_cursor");
    if (more == page.end() || !more->is_boolean() || !more->get<bool>() || cursor == page.end() ||
        !cursor->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(cursor->get<std::string>());
}

// The next page's request, when `page` continues with a cursor.
std::optional<NextPage> askForNext(const nlohmann::ordered_json& page, qint64 generation,
                                   HttpSyncV5Transport& transport) {
    std::optional<QString> cursor = continuation(page);
    if (!cursor) return std::nullopt;
    return NextPage{*cursor, transport.bootstrap(*cursor, generation)};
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
        // The cursor that the page is asked for with.
        std::optional<QString> asked;
        try {
            std::optional<QString> cursor;
            if (progress) cursor = progress->pageCursor;
            asked = cursor;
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
        // A page that continues with the cursor it was asked for with would come again and
        // again: the run ends on it, the pages before it staged.
        if (asked && continuation(page) == asked)
            throw StateError(QStringLiteral("A continuing bootstrap page must move its cursor"));
        ++pages;
        next = askForNext(page, generation, *transport);
        const std::optional<QString> staged = continuation(page);
        if (co_await store->stageBootstrapPage(std::move(page), generation)) break;
        // A page that is not the last one is staged with its cursor under the generation it
        // was asked for with, or not at all (staging raises): the download goes on from there,
        // with the next page already asked for.
        progress = BootstrapProgress{staged, generation};
    }
    store->database().repositoryWriteGate().resume();
    co_return pages;
}

}  // namespace vellumby
