#pragma once

#include <QCoro/QCoroTask>
#include <memory>

#include "data/sync/drift_sync_v5_store.h"
#include "data/sync/http_sync_v5_transport.h"

namespace vellumby {

// One pull of the ledger: the page after the replica's cursor, applied.
namespace SyncV5PullRound {

struct Outcome {
    // The page's entries and their changes.
    int entries = 0;
    int changes = 0;
    // The server has more entries after this page.
    bool hasMore = false;
};

// Reads the cursor and the snapshot's generation, pulls the page after the cursor and applies
// it (`DriftSyncV5Store::applyPullPage`). Transport failures are raised as the transport gives
// them; a page that fails its checks raises the contract or state error and writes nothing;
// a failure inside an entry leaves the entries before it applied.
QCoro::Task<Outcome> run(std::shared_ptr<DriftSyncV5Store> store,
                         std::shared_ptr<HttpSyncV5Transport> transport);

}  // namespace SyncV5PullRound

}  // namespace vellumby
