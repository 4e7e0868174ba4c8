#pragma once

#include <QCoro/QCoroTask>
#include <memory>

#include "data/sync/drift_sync_v5_store.h"
#include "data/sync/http_sync_v5_transport.h"

namespace vellumby {

// The download and install of the account's snapshot into a replica that has none.
namespace SyncV5BootstrapRound {

// The caller pauses and drains the repository writes first. Resumes a staged download (its
// page cursor and generation) or starts one at the server's generation, and stages page after
// page until the last one installs the snapshot. The next page is asked for (with the cursor of
// the page at hand) while a page is staged, and taken only when staging recorded that cursor;
// otherwise it is dropped and asked for again. The write gate is resumed right after the
// install has committed. A resumed download that the server refuses to continue (422
// "validation_error") is discarded once and started again from the first page. Every other
// failure is raised with the gate left paused: PendingOutboxConfirmationRequired when the
// outbox holds rows (the confirmed `DriftSyncV5Store::resetLocalData` discards them), transport
// failures as the transport gives them, contract and state errors of a page. Gives the number
// of pages fetched.
QCoro::Task<int> run(std::shared_ptr<DriftSyncV5Store> store,
                     std::shared_ptr<HttpSyncV5Transport> transport);

}  // namespace SyncV5BootstrapRound

}  // namespace vellumby
