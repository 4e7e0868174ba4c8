#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "application/use_cases/linked_delete_use_cases.h"
#include "domain/attachments/attachment_blob_gateway.h"
#include "domain/attachments/attachment_ui_item.h"
#include "domain/repositories/attachments_repository.h"
#include "domain/sync/sync_coordinator.h"

namespace vellumby {

// The screens' one entry to the attachments of a scope: a parent's attachments with their
// transfer phases, adding picked or pasted files, opening, retrying and deleting everywhere.
// Failures meant for the screens are AttachmentUiException.
class AttachmentUiAdapter {
public:
    // A new attachment id (a random version 4 UUID when empty).
    using IdSource = std::function<QString()>;

    AttachmentUiAdapter(RepositoryScope scope, std::shared_ptr<AttachmentsRepository> attachments,
                        std::shared_ptr<AttachmentBlobGateway> gateway,
                        std::shared_ptr<LinkedDeleteUseCases> deletes,
                        std::shared_ptr<SyncCoordinator> coordinator, IdSource ids = {});

    // The parent's attachments with their phases, first once both the attachments and the
    // transfer queue were read, then after every change of either. One listener per stream.
    Stream<QList<AttachmentUiItem>> watch(QString parentId);
    // Stores the files as new attachments of a note, a page or a shared page, all or none
    // ("unsupported_plaintext_parent", "selection_rejected", "duplicate_content"); in an
    // account queues their uploads and reports the local change once.
    QCoro::Task<QList<AttachmentRecord>> add(QString parentId,
                                             RepositoryAttachmentParentType parentType,
                                             QList<PendingAttachment> files);
    // The file URI of the attachment's intact blob, downloaded first when needed
    // ("local_blob_missing", "download_failed"; "local_blob_unreadable" for a blob that
    // cannot be read completely now, which is kept and neither replaced nor downloaded).
    QCoro::Task<QUrl> prepareOpen(AttachmentUiItem item);
    // Prepares the file and hands the desktop's opener a private read-only copy named after
    // the attachment's display name (so that the desktop picks the application by its
    // extension; the copies go when the scope closes or opens again). "open_failed" when the
    // copy cannot be made or the desktop does not take it.
    QCoro::Task<void> open(AttachmentUiItem item);
    // Queues what the attachment needs (upload or download) and synchronizes
    // ("local_blob_missing", "local_blob_unreadable").
    QCoro::Task<void> retry(AttachmentUiItem item);
    // Deletes the attachment everywhere (the linked-delete use case).
    QCoro::Task<void> deleteEverywhere(AttachmentRecord record);
    // Takes the attachment off the record's parent (the linked-delete use case); the
    // attachment goes too when no other parent keeps it.
    QCoro::Task<void> unlink(AttachmentRecord record);

    static QList<AttachmentUiItem> merge(const QList<AttachmentRecord>& records,
                                         const QList<AttachmentTransferRecord>& transfers,
                                         bool account);
    // By the file name's extension (the name lower-cased and cut at "?").
    static QString mimeTypeOf(const QString& fileName);

private:
    // Whether the blob is intact; "local_blob_unreadable" when it cannot be read completely.
    QCoro::Task<bool> verifiedLocally(AttachmentRecord record);
    // The intact blob's file; none when it is not here, "local_blob_unreadable" when it cannot
    // be read completely.
    QCoro::Task<std::optional<QUrl>> locatedLocally(AttachmentRecord record);

    RepositoryScope scope_;
    std::shared_ptr<AttachmentsRepository> attachments_;
    std::shared_ptr<AttachmentBlobGateway> gateway_;
    std::shared_ptr<LinkedDeleteUseCases> deletes_;
    std::shared_ptr<SyncCoordinator> coordinator_;
    IdSource ids_;
};

}  // namespace vellumby
