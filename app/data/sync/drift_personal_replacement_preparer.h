#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

#include "data/sync/drift_scope_copy.h"
#include "data/sync/personal_replacement_request.h"

namespace vellumby {

class HttpSyncV5Transport;
class LocalAttachmentStore;

// Turns a profile copied for an account into a replacement request: checks the copy, makes
// the entities, verifies every attachment blob against its row and uploads each one to the
// account. Blobs are hashed on the attachment store's threads and each upload streams from
// its file; the entities and the body are built on a pool thread.
namespace DriftPersonalReplacementPreparer {

// ArgumentError "Replacement requires matching local source and online target"; the copy's
// asset-link errors; AttachmentFileException "copy_source_integrity_mismatch" (before any
// allocation) and "copy_allocation_mismatch"; contract, digest and transport errors as they
// are. A failure during the uploads leaves the blobs already sent unreferenced.
QCoro::Task<PersonalReplacementRequest> prepare(std::shared_ptr<const DriftScopeCopyRemap> remap,
                                                qint64 expectedGeneration, QString operationId,
                                                std::shared_ptr<LocalAttachmentStore> attachments,
                                                std::shared_ptr<HttpSyncV5Transport> transport);

}  // namespace DriftPersonalReplacementPreparer

}  // namespace vellumby
