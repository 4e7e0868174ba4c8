#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

#include "data/sync/drift_scope_copy.h"
#include "data/sync/personal_replacement_request.h"

namespace vellumby {

class HttpSyncV5Transport;
class LocalAttachmentStore;

// Turns a local profile into a replacement request for an account: copies the profile for the
// account, checks the copy, makes the entities, verifies every attachment blob against its row
// and uploads each one to the account. The copy is read twice, a piece at a time, in one
// transaction on the profile database's worker (its ids first, then its rows, each row made
// into its entity and written into the body at once), so the profile's rows are never all
// held; blobs are hashed on the attachment store's threads and each upload streams from its
// file.
namespace DriftPersonalReplacementPreparer {

// The copy's errors (DriftScopeCopyRemap::Builder); ArgumentError "Replacement requires
// matching local source and online target"; the copy's asset-link errors; AttachmentFileException
// "copy_source_integrity_mismatch" (before any allocation) and "copy_allocation_mismatch";
// contract, digest and transport errors as they are. A few blobs are uploaded at a time, each
// once; after a failure no other upload starts, those in flight finish, and the failure of the
// first blob in order is raised. A failure during the uploads leaves the blobs already sent
// unreferenced.
QCoro::Task<PersonalReplacementRequest> prepare(std::shared_ptr<DriftScopeCopyReader> source,
                                                RepositoryScope targetScope,
                                                qint64 expectedGeneration, QString operationId,
                                                std::shared_ptr<LocalAttachmentStore> attachments,
                                                std::shared_ptr<HttpSyncV5Transport> transport,
                                                DriftScopeCopyRemap::IdGenerator generator = {});

}  // namespace DriftPersonalReplacementPreparer

}  // namespace vellumby
