#pragma once

#include <QTimeZone>
#include <memory>

#include "data/attachments/attachment_storage_opening.h"
#include "data/attachments/attachment_transfer_worker.h"
#include "data/attachments/drift_attachment_blob_gateway.h"
#include "data/attachments/local_attachment_store.h"
#include "data/repositories/drift_attachment_state_store.h"
#include "data/repositories/drift_attachments_repository.h"
#include "data/repositories/drift_tasks_repository.h"
#include "support/attachment_fixture.h"
#include "support/content_graph.h"
#include "support/database_fixture.h"

namespace vellumby::test {

// What adding a file does: imports `bytes` as the blob of a new attachment `id` under `parent`
// (a note, or the entry of `parentType`), saves its metadata and, with `upload` (in an account),
// queues its upload.
inline AttachmentRecord attachFile(
    DriftAttachmentBlobGateway& gateway, DriftAttachmentsRepository& attachments, const QString& id,
    const QString& parent, const QByteArray& bytes, bool upload, qint64 position = 0,
    const QString& name = QStringLiteral("file.bin"),
    RepositoryAttachmentParentType parentType = RepositoryAttachmentParentType::note) {
    PendingAttachment file{name, bytes.size(), bytes, AttachmentKind::document};
    const auto blob = runTask(gateway.importPending(id, file));
    AttachmentRecord record;
    record.id = id;
    record.parentId = parent;
    record.parentType = parentType;
    record.displayName = name;
    record.kind = RepositoryAttachmentKind::document;
    record.sizeBytes = blob.sizeBytes;
    record.contentHash = blob.sha256;
    record.position = position;
    runTask(attachments.saveMetadata(record));
    if (upload) runTask(gateway.queueUpload(id));
    return record;
}

// The attachment machinery of one scope over a real database file: repository store on a
// settable clock, blob store beside the database, transfer queue, gateway, attachments
// repository and (with a transport) the transfer worker. Closing and opening again keeps the
// files, as a restart of the app does.
class AttachmentScope {
public:
    AttachmentScope(const SyncV5DatabasePaths& paths, RepositoryScope scope,
                    std::shared_ptr<AttachmentTransferTransport> transport = nullptr)
        : paths_(paths), scope_(std::move(scope)), transport_(std::move(transport)) {
        open();
    }
    AttachmentScope(DatabaseFixture& databases, RepositoryScope scope,
                    std::shared_ptr<AttachmentTransferTransport> transport = nullptr)
        : AttachmentScope(databases.paths(), std::move(scope), std::move(transport)) {}
    ~AttachmentScope() { close(); }

    // Opens the database and the attachment storage as a scope's opening does.
    void open() {
        database = runTask(SyncV5DatabaseOpener::open(scope_, paths_));
        store = std::make_shared<DriftRepositoryStore>(database, [this] { return nowMs; });
        store->setLocalChangeCallback([this]() -> QCoro::Task<void> {
            ++localChanges;
            co_return;
        });
        const LocalAttachmentPaths paths(QFileInfo(database->databaseFile()).absolutePath());
        blobs = std::make_shared<LocalAttachmentStore>(scope_, paths);
        state = std::make_shared<DriftAttachmentStateStore>(store, paths);
        gateway = std::make_shared<DriftAttachmentBlobGateway>(blobs, state);
        attachments = std::make_shared<DriftAttachmentsRepository>(store);
        if (transport_)
            worker = std::make_unique<AttachmentTransferWorker>(state, blobs, transport_);
        recovered = runTask(attachment_storage::open(*blobs, *state));
    }
    void close() {
        if (!database) return;
        worker.reset();
        runTask(database->close());
        database.reset();
    }

    bool isAccount() const { return scope_.isOnlineAccount(); }

    // A note (a task line) to attach files to.
    void addNote(const QString& id, qint64 position = 1024) {
        DriftTasksRepository tasks(store, QTimeZone::utc());
        runTask(tasks.saveTask(taskRecord(id, QStringLiteral("note ") + id.left(4), position)));
    }

    // Imports `bytes` as the blob of a new attachment under `parent`, saves its metadata and,
    // in an account, queues its upload (what adding a file does).
    AttachmentRecord attach(const QString& id, const QString& parent, const QByteArray& bytes,
                            qint64 position = 0) {
        return attachFile(*gateway, *attachments, id, parent, bytes, isAccount(), position);
    }

    int count(const QString& sql) {
        return int(onWorker(
            *database, [sql](SqliteConnection& c) { return c.selectOne(sql)->at(0).toInt64(); }));
    }
    void execute(const QString& sql, SqlArgs args = {}) {
        onWorker(*database, [sql, args](SqliteConnection& c) { c.execute(sql, args); });
    }
    std::optional<AttachmentTransferRecord> transfer(const QString& id,
                                                     AttachmentTransferDirection direction) {
        return runTask(state->getTransfer(id, direction));
    }

    qint64 nowMs = kFixedNowMs;
    int localChanges = 0;
    int recovered = 0;
    std::shared_ptr<SyncV5Database> database;
    std::shared_ptr<DriftRepositoryStore> store;
    std::shared_ptr<LocalAttachmentStore> blobs;
    std::shared_ptr<DriftAttachmentStateStore> state;
    std::shared_ptr<DriftAttachmentBlobGateway> gateway;
    std::shared_ptr<DriftAttachmentsRepository> attachments;
    std::unique_ptr<AttachmentTransferWorker> worker;

private:
    SyncV5DatabasePaths paths_;
    RepositoryScope scope_;
    std::shared_ptr<AttachmentTransferTransport> transport_;
};

}  // namespace vellumby::test
