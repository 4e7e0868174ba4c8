/*
 * Runs one pull: the store gives the cursor and generation, the transport fetches the page after
 * them, and the store applies it.
 */
#include "data/sync/sync_v5_pull_round.h"

namespace vellumby {

QCoro::Task<SyncV5PullRound::Outcome> SyncV5PullRound::run(
    std::shared_ptr<DriftSyncV5Store> store, std::shared_ptr<HttpSyncV5Transport> transport) {
    const qint64 after = co_await store->cursor();
    const qint64 generation = co_await store->personalDataGeneration();
    nlohmann::ordered_json page = co_await transport->pull(after, generation);
    Outcome outcome;
    // Counted once the page has passed its checks.
    co_await store->applyPullPage(page);
    outcome.hasMore = page.at("has_more").get<bool>();
    for (const auto& entry : page.at("entries")) {
        ++outcome.entries;
        // Counts what the page carries, whether or not each change altered a row.
        outcome.changes += int(entry.at("changes").size());
    }
    co_return outcome;
}

}  // namespace vellumby
