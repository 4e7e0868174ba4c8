#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "data/attachments/http_attachment_transfer_transport.h"
#include "data/preferences/memory_sync_v5_session.h"
#include "support/attachment_scope.h"
#include "support/fake_account_server/fake_account_server.h"

namespace vellumby::test {

// The blob calls of a signed-in transport of kAccount to the server at `base`.
inline std::shared_ptr<AttachmentTransferTransport> attachmentTransport(const QUrl& base) {
    auto session = std::make_shared<MemorySyncV5Session>();
    runTask(session->save(QString::fromStdString(kAccount), QString::fromStdString(kToken)));
    auto transport =
        std::make_shared<HttpSyncV5Transport>([base]() -> QCoro::Task<QUrl> { co_return base; },
                                              session, QString::fromStdString(kAccount));
    return std::make_shared<HttpAttachmentTransferTransport>(transport);
}

// An account scope whose transfer worker talks to the fake account server over real HTTP.
class AttachmentServerTest : public ::testing::Test {
protected:
    static inline const QString kNote = QStringLiteral("e3000000-0000-4000-8000-000000000001");

    void SetUp() override {
        server.addAccount(kAccount, kToken);
        server.start();
        scope = std::make_unique<AttachmentScope>(
            databases, RepositoryScope::onlineAccount(QString::fromStdString(kAccount)),
            makeTransport());
        scope->addNote(kNote);
    }
    void TearDown() override {
        scope.reset();
        server.stop();
    }

    std::shared_ptr<AttachmentTransferTransport> makeTransport() {
        return attachmentTransport(server.baseUrl());
    }

    int runOnce() { return runTask(scope->worker->runOnce(), 120000); }

    // Puts `bytes` on the server as the published attachment `id` of the note and installs the
    // rows that pulling them writes: the attachment with its storage key, and its link at
    // `position` in the note's list.
    AttachmentRecord publishedOnServer(const QString& id, const QByteArray& bytes,
                                       qint64 position = 0) {
        const std::string key = server.putBlob(kAccount, id.toStdString(), bytes);
        AttachmentRecord record;
        record.id = id;
        record.parentId = kNote;
        record.displayName = QStringLiteral("photo.jpg");
        record.kind = RepositoryAttachmentKind::image;
        record.sizeBytes = bytes.size();
        record.contentHash = sha256Hex(bytes);
        record.mimeType = QStringLiteral("image/jpeg");
        record.storageKey = QString::fromStdString(key);
        scope->execute(
            QStringLiteral("INSERT INTO attachments (id, content_hash, storage_key, original_name, "
                           "mime_type, kind, size_bytes, created_at, server_version) VALUES (?, "
                           "?, ?, ?, ?, 'image', ?, 1, 3)"),
            {id, record.contentHash, *record.storageKey, record.displayName, record.mimeType,
             record.sizeBytes});
        scope->execute(
            QStringLiteral("INSERT INTO attachment_links (id, attachment_id, parent_type, "
                           "parent_id, display_name, display_mime_type, position, created_at, "
                           "server_version) VALUES (?, ?, 'note', ?, ?, ?, ?, 1, 3)"),
            {DriftAttachmentsRepository::linkId(id, RepositoryAttachmentParentType::note, kNote),
             id, kNote, record.displayName, record.mimeType, position});
        return record;
    }

    FakeAccountServer server;
    DatabaseFixture databases;
    std::unique_ptr<AttachmentScope> scope;
};

}  // namespace vellumby::test
