#pragma once

#include <QCoro/QCoroTask>

#include "data/attachments/local_attachment_store.h"
#include "data/repositories/drift_attachment_state_store.h"

namespace vellumby::attachment_storage {

// What a scope's opening does with its attachment storage: creates the folders and empties the
// temp folder while, on the database, it sets back transfers that a stopped run left in
// progress, removes failed transfers that nothing refers to and records the queue gauges; then
// removes every blob that is neither a live attachment's nor needed by a queued transfer.
// Gives the number of transfers set back.
QCoro::Task<int> open(LocalAttachmentStore& blobs, DriftAttachmentStateStore& state);
// The same with the folders' part already under way: `preparing` is `blobs.initialize()`,
// started before the database was open (the folders do not need it).
QCoro::Task<int> open(LocalAttachmentStore& blobs, DriftAttachmentStateStore& state,
                      QCoro::Task<LocalBlobFolderContents> preparing);

}  // namespace vellumby::attachment_storage
