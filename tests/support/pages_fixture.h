/*
 * Builds the pages stack of a local profile on one store and offers shortcuts to fill it. The
 * repository, the linked deletes and the attachment adapter share that store, and the adapter and
 * the view model delete through the same LinkedDeleteUseCases. The helpers run each task to its
 * end with runTask, so a test can read back what it saved on the next line.
 */
#pragma once

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <memory>

#include "application/use_cases/linked_delete_use_cases.h"
#include "data/attachments/attachment_input.h"
#include "data/attachments/attachment_ui_adapter.h"
#include "data/repositories/drift_linked_delete_repository.h"
#include "data/repositories/drift_pages_repository.h"
#include "domain/sync/local_only_sync_coordinator.h"
#include "support/attachment_scope.h"
#include "support/database_fixture.h"
#include "support/run_task.h"
#include "support/test_constants.h"
#include "ui/pages/pages_view_model.h"

namespace vellumby::test {

// The private pages of a local profile over a real database file, with its attachments: the
// pages repository, the linked deletes, the attachment adapter and the pages view model.
class PagesFixture {
public:
    PagesFixture() : scope(databases, RepositoryScope::localProfile(kProfileUuid)) {
        pages = std::make_shared<DriftPagesRepository>(scope.store);
        coordinator = std::make_shared<LocalOnlySyncCoordinator>();
        deletes = std::make_shared<LinkedDeleteUseCases>(
            std::make_shared<DriftLinkedDeleteRepository>(scope.store), coordinator);
        attachments = std::make_shared<AttachmentUiAdapter>(scope.store->scope(), scope.attachments,
                                                            scope.gateway, deletes, coordinator);
        // The id callback holds this, so the fixture has to stay at its address while the model
        // lives; the delete callback holds its own shared pointer instead.
        model = std::make_unique<PagesViewModel>(
            [deletes = deletes](QString id) { return deletes->deletePage(id); }, pages, nullptr,
            [this] { return pageId(++ids); });
    }

    static QString pageId(int n) {
        // Pads n with zeros to twelve digits: 7 ends the id in 000000000007.
        return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
    }

    // Saves a page directly through the repository.
    PrivatePageRecord addPage(int n, const QString& title, const QString& content = {}) {
        // Each page gets the same fixed time, so tests cannot tell pages apart by it.
        PrivatePageRecord record{pageId(n), title, content,
                                 QDateTime::fromMSecsSinceEpoch(kFixedNowMs, QTimeZone::utc())};
        runTask(pages->savePage(record));
        return record;
    }
    std::optional<PrivatePageRecord> stored(const QString& id) {
        return runTask(firstOf(pages->watchPage(id)));
    }

    // A PNG file of `side` pixels in the fixture's folder.
    QString imageFile(const QString& name, int side = 8, QColor colour = Qt::red) {
        QImage image(side, side, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = QDir(files.path()).filePath(name);
        // No format is passed, so QImage picks it from the suffix: name has to end in .png to give
        // a PNG file.
        image.save(path);
        return path;
    }

    // An image attachment of the page (the image as a PNG file), kept at `position` of the
    // page's attachments.
    AttachmentRecord addImageAttachment(const QString& pageId, const QString& attachmentId,
                                        const QImage& image, int position = 0) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // Built after the image is encoded, since both the size and the content are taken from
        // bytes here. Position 2 names the file "photo 2.png".
        PendingAttachment file{QStringLiteral("photo %1.png").arg(position), bytes.size(), bytes,
                               AttachmentKind::image};
        // The content goes in before the metadata, because the record takes its size and hash from
        // the blob this returns.
        const auto blob = runTask(scope.gateway->importPending(attachmentId, file));
        AttachmentRecord record;
        record.id = attachmentId;
        record.parentId = pageId;
        record.parentType = RepositoryAttachmentParentType::page;
        record.displayName = file.name;
        record.kind = RepositoryAttachmentKind::image;
        record.mimeType = QStringLiteral("image/png");
        record.sizeBytes = blob.sizeBytes;
        record.contentHash = blob.sha256;
        record.position = position;
        runTask(scope.attachments->saveMetadata(record));
        return record;
    }

    // Pausing is a task and is run to its end before this returns, while resuming is a plain call.
    void pauseWrites() { runTask(scope.database->repositoryWriteGate().pauseAndDrain()); }
    void resumeWrites() { scope.database->repositoryWriteGate().resume(); }

    // The order of these members matters: scope is built from databases, and destruction runs
    // backwards, so the model goes before the counter and the services its callbacks use, and
    // databases goes last.
    DatabaseFixture databases;
    AttachmentScope scope;
    QTemporaryDir files;
    std::shared_ptr<DriftPagesRepository> pages;
    std::shared_ptr<LocalOnlySyncCoordinator> coordinator;
    std::shared_ptr<LinkedDeleteUseCases> deletes;
    std::shared_ptr<AttachmentUiAdapter> attachments;
    // Raised before use, so the model's first id is pageId(101), away from the low numbers a test
    // may pass to addPage.
    int ids = 100;
    std::unique_ptr<PagesViewModel> model;
};

}  // namespace vellumby::test
