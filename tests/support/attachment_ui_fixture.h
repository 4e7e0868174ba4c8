#pragma once

#include <QBuffer>
#include <QImage>
#include <QUrl>
#include <memory>

#include "application/use_cases/linked_delete_use_cases.h"
#include "data/attachments/attachment_ui_adapter.h"
#include "data/repositories/drift_linked_delete_repository.h"
#include "support/attachment_scope.h"
#include "support/test_sync_coordinator.h"

namespace vellumby::test {

// PNG bytes of a small picture of `width` x `height` in `colour`.
inline QByteArray pngBytes(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline PendingAttachment pendingFile(const QString& name, const QByteArray& bytes,
                                     AttachmentKind kind) {
    return PendingAttachment{name, bytes.size(), bytes, kind};
}

// The attachments of one scope over a real database file and blob folder, with the screens'
// adapter (numbered attachment ids) and a test coordinator whose synchronization does nothing
// unless told.
class AttachmentUiScope {
public:
    explicit AttachmentUiScope(bool account)
        : scope(std::make_unique<AttachmentScope>(
              databases, account ? RepositoryScope::onlineAccount(kAccountUuid)
                                 : RepositoryScope::localProfile(kProfileUuid))),
          coordinator(std::make_shared<TestSyncCoordinator>()),
          deletes(std::make_shared<LinkedDeleteUseCases>(
              std::make_shared<DriftLinkedDeleteRepository>(scope->store), coordinator)),
          adapter(std::make_shared<AttachmentUiAdapter>(scope->store->scope(), scope->attachments,
                                                        scope->gateway, deletes, coordinator,
                                                        [this] { return attachmentId(++drawn); })) {
    }

    // Stores the files under the note (as the panel's apply does) and gives their records.
    QList<AttachmentRecord> add(const QString& noteId, QList<PendingAttachment> files) {
        return runTask(adapter->add(noteId, RepositoryAttachmentParentType::note, files), 30000);
    }
    int liveAttachments() {
        return scope->count(
            QStringLiteral("SELECT count(*) FROM attachments WHERE deleted_at IS NULL"));
    }
    int liveLinks(const QString& noteId) {
        return scope->count(QStringLiteral("SELECT count(*) FROM attachment_links WHERE "
                                           "deleted_at IS NULL AND parent_id = '%1'")
                                .arg(noteId));
    }

    DatabaseFixture databases;
    std::unique_ptr<AttachmentScope> scope;
    std::shared_ptr<TestSyncCoordinator> coordinator;
    std::shared_ptr<LinkedDeleteUseCases> deletes;
    std::shared_ptr<AttachmentUiAdapter> adapter;
    int drawn = 0;
};

}  // namespace vellumby::test
