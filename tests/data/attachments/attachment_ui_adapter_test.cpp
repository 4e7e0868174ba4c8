/*
 * Checks the adapter that shows a parent's attachments with a phase each and carries out adding,
 * opening, retrying and deleting. The tests run it over a real attachment scope, with a
 * coordinator double whose synchronization runs the scope's transfer pass, so opening a file that
 * is not there goes through queue, worker and fake server. Phases are read from a new watch each
 * time and errors are compared as text. The last test joins two databases through the server, with
 * pushOutbox and plain SQL in place of the sync engine.
 */
#include "data/attachments/attachment_ui_adapter.h"

#include <gtest/gtest.h>

#include "data/repositories/drift_linked_delete_repository.h"
#include "support/attachment_server_fixture.h"
#include "support/test_sync_coordinator.h"
#include "sync/contracts/canonical_json.h"
#include "utils/json_text.h"

using namespace vellumby;
using namespace vellumby::test;
using Phase = AttachmentUiPhase;
using Parent = RepositoryAttachmentParentType;

namespace {

constexpr qint64 kAdapterMiB = 1024 * 1024;

PendingAttachment pending(const QString& name, const QByteArray& bytes,
                          AttachmentKind kind = AttachmentKind::image) {
    return PendingAttachment{name, bytes.size(), bytes, kind};
}

// The adapter of a scope, its coordinator's synchronization running the scope's transfer
// pass (where there is a worker).
struct Adapter {
    // The scope is kept by reference, here and in the coordinator's callback, so an Adapter must
    // be destroyed before its scope.
    explicit Adapter(AttachmentScope& scope) : scope(scope) {
        coordinator = std::make_shared<TestSyncCoordinator>();
        coordinator->onSynchronizeAsync = [&scope]() -> QCoro::Task<void> {
            if (scope.worker) co_await scope.worker->runOnce();
        };
        deletes = std::make_shared<LinkedDeleteUseCases>(
            std::make_shared<DriftLinkedDeleteRepository>(scope.store), coordinator);
        // New attachments get the ids 100, 101 and so on, in the order they are created. This
        // keeps them apart from the low numbers the tests attach by hand.
        int next = 0;
        adapter = std::make_unique<AttachmentUiAdapter>(
            scope.store->scope(), scope.attachments, scope.gateway, deletes, coordinator,
            [next]() mutable { return attachmentId(100 + next++); });
    }
    // Every call subscribes anew and returns what has arrived by the time the first list is heard.
    // The list and the counter are declared before the subscription, so they outlive it when the
    // function returns.
    QList<AttachmentUiItem> items(const QString& parent) {
        QList<AttachmentUiItem> latest;
        int heard = 0;
        Subscription subscription = adapter->watch(parent).listen([&](const auto& value) {
            latest = value;
            ++heard;
        });
        EXPECT_TRUE(processEventsUntil([&] { return heard >= 1; }));
        return latest;
    }
    AttachmentScope& scope;
    std::shared_ptr<TestSyncCoordinator> coordinator;
    std::shared_ptr<LinkedDeleteUseCases> deletes;
    std::unique_ptr<AttachmentUiAdapter> adapter;
};

// Turns the outcome of a task into text. The adapter's own exception is caught first and given as
// it stands, another one gets the prefix "other: ", and success gives "(none)", so a test can tell
// which layer refused.
template <typename T>
QString uiErrorOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task), 60000);
    } catch (const AttachmentUiException& error) {
        return error.toString();
    } catch (const std::exception& other) {
        return QStringLiteral("other: ") + QString::fromUtf8(other.what());
    }
    return QStringLiteral("(none)");
}

QList<Phase> phases(const QList<AttachmentUiItem>& items) {
    QList<Phase> list;
    for (const auto& item : items) list << item.phase;
    return list;
}

class AdapterTest : public AttachmentServerTest {
protected:
    // The base creates the scope, so it has to run before the adapter is built on it.
    void SetUp() override {
        AttachmentServerTest::SetUp();
        ui = std::make_unique<Adapter>(*scope);
    }
    void TearDown() override {
        // The adapter refers to the scope and has to go before the base takes the scope down.
        ui.reset();
        AttachmentServerTest::TearDown();
    }
    // Counts the entries on disk, not the rows, so a file left behind by a refused call is
    // noticed.
    int blobCount() { return entriesBelow(scope->blobs->paths().blobDirectory()).size(); }
    std::unique_ptr<Adapter> ui;
};

// The order of the members matters: the scope is built on the databases and the adapter on the
// scope, and they are destroyed in reverse. No transport is given, unlike for the online accounts.
class ProfileAdapterTest : public ::testing::Test {
protected:
    static inline const QString kNote = QStringLiteral("e4000000-0000-4000-8000-000000000001");
    ProfileAdapterTest()
        : scope(databases, RepositoryScope::localProfile(kProfileUuid)), ui(scope) {
        scope.addNote(kNote);
    }
    DatabaseFixture databases;
    AttachmentScope scope;
    Adapter ui;
};

TEST_F(AdapterTest, MimeTypesComeFromTheName) {
    // The extension is read without regard to case and anything from a question mark on is
    // ignored. An unlisted extension and a name without one both give the general binary type.
    const std::pair<const char*, const char*> cases[] = {{"A.JPG", "image/jpeg"},
                                                         {"x.jpeg", "image/jpeg"},
                                                         {"x.webp", "image/webp"},
                                                         {"r.pdf?v=2", "application/pdf"},
                                                         {"d.csv", "text/csv"},
                                                         {"m.MOV", "video/quicktime"},
                                                         {"w.docx", "application/octet-stream"},
                                                         {"none", "application/octet-stream"}};
    for (const auto& [name, type] : cases)
        EXPECT_EQ(AttachmentUiAdapter::mimeTypeOf(QString::fromLatin1(name)),
                  QString::fromLatin1(type));
}

TEST_F(AdapterTest, AddingChecksTheParentAndTheSelectionFirst) {
    // An empty selection returns before the parent type is looked at. The same parent with one
    // file is refused.
    EXPECT_TRUE(runTask(ui->adapter->add(kNote, Parent::personEvent, {})).isEmpty());
    EXPECT_EQ(uiErrorOf(ui->adapter->add(kNote, Parent::personEvent, {pending("a.png", "a")})),
              QStringLiteral("AttachmentUiException(unsupported_plaintext_parent)"));
    // Ten files are accepted in one call, so f10.png, the eleventh, is one too many. The last file
    // is also one byte over 10 MiB. The error names each rejected file, and none of the accepted
    // ones is stored either.
    QList<PendingAttachment> files;
    for (int n = 0; n < 11; ++n)
        files << pending(QStringLiteral("f%1.png").arg(n), QByteArray::number(n));
    files << pending("big.png", QByteArray(10 * kAdapterMiB + 1, 'b'));
    EXPECT_EQ(uiErrorOf(ui->adapter->add(kNote, Parent::note, files)),
              QStringLiteral("AttachmentUiException(selection_rejected: f10.png, big.png)"));
    EXPECT_EQ(blobCount(), 0);
}

TEST_F(AdapterTest, NewFilesFollowThePositionsAndWaitForTheirUpload) {
    scope->attach(attachmentId(1), kNote, "zero", 0);
    scope->attach(attachmentId(2), kNote, "five", 5);
    const int changes = ui->coordinator->localChanges;
    const auto added = runTask(ui->adapter->add(
        kNote, Parent::note,
        {pending("Photo.JPG", "photo"), pending("doc.pdf", "pdf", AttachmentKind::document)}));
    ASSERT_EQ(added.size(), 2);
    // New files go after the highest position, 5, and the gap between 0 and 5 is not filled.
    EXPECT_EQ(added[0].position, 6);
    EXPECT_EQ(added[1].position, 7);
    EXPECT_EQ(added[0].mimeType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(added[1].kind, RepositoryAttachmentKind::document);
    EXPECT_EQ(added[0].contentHash, sha256Hex("photo"));
    // Two files added in one call are reported to the coordinator as one local change.
    EXPECT_EQ(ui->coordinator->localChanges, changes + 1);
    EXPECT_EQ(phases(ui->items(kNote)), (QList<Phase>{Phase::uploadPending, Phase::uploadPending,
                                                      Phase::uploadPending, Phase::uploadPending}));
}

TEST_F(AdapterTest, TheFirstListAlreadyShowsTheAttachmentsWithTheirTransfers) {
    scope->attach(attachmentId(1), kNote, "zero", 0);
    scope->attach(attachmentId(2), kNote, "five", 5);
    // Takes the very first list, without waiting for a later one. A list sent before the queue was
    // read would show the files without their pending uploads.
    const auto first = runTask(firstOf(ui->adapter->watch(kNote)));
    EXPECT_EQ(phases(first), (QList<Phase>{Phase::uploadPending, Phase::uploadPending}));
}

TEST_F(AdapterTest, ADuplicateInOneCallLeavesNothingBehind) {
    // The first file is fine by itself, but the second has the same bytes and fails the call. The
    // list, the blob directory and the queue must then all be empty, so the first file is undone
    // too.
    EXPECT_EQ(uiErrorOf(ui->adapter->add(kNote, Parent::note,
                                         {pending("one.png", "same"), pending("two.png", "same")})),
              QStringLiteral("AttachmentUiException(duplicate_content: two.png)"));
    EXPECT_TRUE(ui->items(kNote).isEmpty());
    EXPECT_EQ(blobCount(), 0);
    EXPECT_EQ(scope->count("SELECT count(*) FROM attachment_transfers"), 0);
}

TEST_F(AdapterTest, ADuplicateOfAnExistingAttachmentIsRefused) {
    scope->attach(attachmentId(1), kNote, "there");
    EXPECT_EQ(uiErrorOf(ui->adapter->add(kNote, Parent::note, {pending("again.png", "there")})),
              QStringLiteral("AttachmentUiException(duplicate_content: again.png)"));
    // The new file comes before the duplicate and must not stay behind: the counts below find only
    // the attachment that was there before.
    EXPECT_EQ(uiErrorOf(ui->adapter->add(
                  kNote, Parent::note, {pending("new.png", "new"), pending("again.png", "there")})),
              QStringLiteral("AttachmentUiException(duplicate_content: again.png)"));
    EXPECT_EQ(ui->items(kNote).size(), 1);
    EXPECT_EQ(blobCount(), 1);
}

TEST_F(AdapterTest, PhasesFollowTheQueue) {
    const QString id = attachmentId(1);
    // Metadata without a storage key and without a queue row is what the adapter shows as local
    // only.
    runTask(scope->attachments->saveMetadata(fileRecord(id, kNote, Parent::note, 1, false)));
    EXPECT_EQ(phases(ui->items(kNote)), QList<Phase>{Phase::localOnly});
    writeFile(scope->blobs->paths().blobFile(id), "x");
    runTask(scope->gateway->queueUpload(id));
    EXPECT_EQ(phases(ui->items(kNote)), QList<Phase>{Phase::uploadPending});
    runTask(scope->state->markInProgress(id, AttachmentTransferDirection::upload));
    EXPECT_EQ(phases(ui->items(kNote)), QList<Phase>{Phase::uploading});
    // Publishing stores the server's key but leaves the queue row in place, so the phase stays at
    // uploading until the acknowledgement removes that row.
    runTask(
        scope->state->publishUploaded(id, QStringLiteral("5b000000-0000-4000-8000-000000000009")));
    EXPECT_EQ(phases(ui->items(kNote)), QList<Phase>{Phase::uploading});
    scope->execute(
        QStringLiteral("DELETE FROM attachment_transfers"));  // the server's acknowledgement
    EXPECT_EQ(phases(ui->items(kNote)), QList<Phase>{Phase::ready});
    // The attachment is already published, yet the state of its download now decides the phase,
    // and the failed row passes its code on to the item.
    runTask(scope->gateway->queueDownload(id));
    runTask(scope->state->markInProgress(id, AttachmentTransferDirection::download));
    runTask(scope->state->markFailed(id, AttachmentTransferDirection::download,
                                     QStringLiteral("connection_lost"), scope->nowMs + 2000));
    const auto items = ui->items(kNote);
    EXPECT_EQ(phases(items), QList<Phase>{Phase::failed});
    EXPECT_EQ(items[0].lastErrorCode, QStringLiteral("connection_lost"));
}

TEST_F(AdapterTest, OpeningAPublishedFileWithoutItsBlobDownloadsIt) {
    const QByteArray bytes = patternBytes(kAdapterMiB, 'o');
    publishedOnServer(attachmentId(3), bytes);
    // Ready means published with no transfer open; it does not say that the blob is on this
    // device. The same item is used for all the calls below.
    const auto item = ui->items(kNote).first();
    EXPECT_EQ(item.phase, Phase::ready);
    // With no local blob the adapter has to get a download done before it can return an address.
    // The one synchronization counted below is the pass that fetched the file.
    const QUrl url = runTask(ui->adapter->prepareOpen(item));
    EXPECT_EQ(readFile(url.toLocalFile()), bytes);
    EXPECT_EQ(ui->coordinator->synchronizations, 1);
    // A second open finds the blob.
    runTask(ui->adapter->prepareOpen(item));
    EXPECT_EQ(ui->coordinator->synchronizations, 1);
    // Retrying an intact published file does nothing.
    runTask(ui->adapter->retry(item));
    EXPECT_EQ(ui->coordinator->synchronizations, 1);

    QFile::remove(url.toLocalFile());
    server.queueFault(FakeServerRoute::download, FakeServerFault::corruptBody());
    // The caller gets the adapter's general code for a failed download and not the worker's own
    // code for the damaged content.
    EXPECT_EQ(uiErrorOf(ui->adapter->prepareOpen(item)),
              QStringLiteral("AttachmentUiException(download_failed)"));
}

TEST_F(ProfileAdapterTest, ALocalProfileHasNoTransfers) {
    const auto added = runTask(ui.adapter->add(kNote, Parent::note, {pending("a.png", "local")}));
    auto items = ui.items(kNote);
    // Ready although nothing was uploaded: in a local profile a new file has no transfer to wait
    // for.
    EXPECT_EQ(phases(items), QList<Phase>{Phase::ready});
    // With the blob in place, a retry gets as far as asking for an upload, which the transfer
    // state refuses for a local profile. That exception is not the adapter's own, hence the
    // prefix.
    EXPECT_EQ(
        uiErrorOf(ui.adapter->retry(items[0])),
        QStringLiteral("other: AttachmentStateException(upload_forbidden_for_local_profile)"));
    // With the file gone the same retry gives another error, so the local blob is looked at before
    // any upload is asked for.
    QFile::remove(scope.blobs->paths().blobFile(added[0].id));
    EXPECT_EQ(uiErrorOf(ui.adapter->retry(items[0])),
              QStringLiteral("AttachmentUiException(local_blob_missing)"));
    EXPECT_EQ(uiErrorOf(ui.adapter->prepareOpen(items[0])),
              QStringLiteral("AttachmentUiException(local_blob_missing)"));
    // Ends without an exception here, whereas for an online account the same call throws
    // LinkedDeletePending.
    runTask(ui.adapter->deleteEverywhere(added[0]));
    EXPECT_TRUE(ui.items(kNote).isEmpty());
}

// Pushes the scope's outbox as the sync engine would and applies what the server
// acknowledges of attachments: the upload rows of acknowledged attachments go.
void pushOutbox(AttachmentScope& scope, FakeAccountServer& server) {
    // Changes have to reach the server in the order they were made. Several rows can share a
    // created_at, and rowid then decides.
    const auto rows = onWorker(*scope.database, [](SqliteConnection& c) {
        return c.select(
            "SELECT mutation_id, ordered_changes_json FROM sync_outbox ORDER BY created_at, rowid");
    });
    for (const auto& row : rows) {
        nlohmann::ordered_json mutation;
        mutation["mutation_id"] = row.text("mutation_id").toStdString();
        mutation["device_id"] = kDeviceId;
        mutation["schema_version"] = 2;
        // Read from the server for every mutation, so each one carries the account's current
        // generation.
        mutation["personal_data_generation"] = server.generation(kAccount);
        mutation["changes"] = json_text::parse(row.text("ordered_changes_json"));
        const auto result = server.submitMutation(kAccount, mutation);
        // A failed ASSERT leaves only this function: the caller goes on, and the outbox keeps its
        // rows.
        ASSERT_EQ(result.value("status", std::string()), "applied") << result.dump();
        for (const auto& change : mutation["changes"]) {
            // A mutation can also carry changes of other types, such as links. Only an attachment
            // change acknowledges an upload, so the others leave the queue alone.
            if (change["entity_type"] == "attachment")
                scope.execute(QStringLiteral("DELETE FROM attachment_transfers WHERE attachment_id "
                                             "= ? AND direction = 'upload'"),
                              {QString::fromStdString(change["entity_id"].get<std::string>())});
        }
    }
    scope.execute(QStringLiteral("DELETE FROM sync_outbox"));
}

// Device A attaches a 5 MiB file and syncs; device B (another database of the account)
// takes the rows a pull brings and opens the file: the worker downloads the same bytes.
// Deleting on A removes the attachment on the server; B's blob goes with the tombstone.
TEST_F(AdapterTest, TwoDevicesShareAFileAndItsDeletion) {
    const QByteArray bytes = patternBytes(5 * kAdapterMiB, 'z');
    const auto added = runTask(ui->adapter->add(
        kNote, Parent::note, {pending("scan.pdf", bytes, AttachmentKind::document)}));
    const QString id = added[0].id;
    // The upload only puts the publication into the outbox; the push that follows brings it to the
    // server and ends the queue row, which makes the phase ready.
    EXPECT_EQ(runOnce(), 1);  // upload and publication
    pushOutbox(*scope, server);
    EXPECT_EQ(phases(ui->items(kNote)), QList<Phase>{Phase::ready});
    const auto onServer = server.entity(kAccount, "attachment", id.toStdString());
    ASSERT_TRUE(onServer);

    DatabaseFixture otherDevice;
    AttachmentScope deviceB(otherDevice,
                            RepositoryScope::onlineAccount(QString::fromStdString(kAccount)),
                            makeTransport());
    // Only the attachment's rows are copied over, so the note they hang on has to be added to B by
    // hand.
    deviceB.addNote(kNote);
    const auto& payload = onServer->payload;
    // The values come from the server's entity, not from A's database, so B knows only what was
    // really published. B gets no queue row and no blob.
    deviceB.execute(
        QStringLiteral(
            "INSERT INTO attachments (id, content_hash, storage_key, original_name, mime_type, "
            "kind, size_bytes, created_at, server_version) VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?)"),
        {id, QString::fromStdString(payload["content_hash"].get<std::string>()),
         QString::fromStdString(payload["storage_key"].get<std::string>()),
         QString::fromStdString(payload["original_name"].get<std::string>()),
         QString::fromStdString(payload["mime_type"].get<std::string>()),
         QString::fromStdString(payload["kind"].get<std::string>()),
         qint64(payload["size_bytes"].get<std::int64_t>()), qint64(onServer->serverVersion)});
    // The link's id is computed from the attachment, the parent type and the parent, so the link
    // can be looked up on the server without reading A's database.
    const QString link = DriftAttachmentsRepository::linkId(id, Parent::note, kNote);
    const auto linkOnServer = server.entity(kAccount, "attachment_link", link.toStdString());
    ASSERT_TRUE(linkOnServer);
    deviceB.execute(
        QStringLiteral("INSERT INTO attachment_links (id, attachment_id, parent_type, parent_id, "
                       "display_name, display_mime_type, position, created_at, server_version) "
                       "VALUES (?, ?, 'note', ?, ?, ?, ?, 1, ?)"),
        {link, id, kNote,
         QString::fromStdString(linkOnServer->payload["display_name"].get<std::string>()),
         QString::fromStdString(linkOnServer->payload["display_mime_type"].get<std::string>()),
         qint64(linkOnServer->payload["position"].get<std::int64_t>()),
         qint64(linkOnServer->serverVersion)});
    Adapter uiB(deviceB);
    const auto itemB = uiB.items(kNote);
    ASSERT_EQ(itemB.size(), 1);
    // B's adapter has its own coordinator and worker, so this download runs in B's database and
    // blob store.
    const QUrl url = runTask(uiB.adapter->prepareOpen(itemB[0]), 60000);
    EXPECT_EQ(readFile(url.toLocalFile()), bytes);
    EXPECT_EQ(runTask(deviceB.blobs->calculateDigest(url.toLocalFile())).sha256, sha256Hex(bytes));

    // Delete everywhere on A: one deferred delete, pushed.
    EXPECT_THROW(runTask(ui->adapter->deleteEverywhere(added[0])), LinkedDeletePending);
    pushOutbox(*scope, server);
    const auto tombstone = server.entity(kAccount, "attachment", id.toStdString());
    ASSERT_TRUE(tombstone && tombstone->deleted);
    // B applies the tombstones as a pull does; the next opening removes the blob.
    deviceB.execute(
        QStringLiteral("UPDATE attachment_links SET deleted_at = 2 WHERE attachment_id = ?"), {id});
    deviceB.execute(QStringLiteral("UPDATE attachments SET deleted_at = 2 WHERE id = ?"), {id});
    // Setting the tombstones does not touch the file by itself in this test. The blob is cleared
    // when the scope opens, so B is closed and opened again.
    deviceB.close();
    deviceB.open();
    EXPECT_FALSE(QFile::exists(url.toLocalFile()));
    EXPECT_TRUE(runTask(firstOf(deviceB.attachments->watchAttachments(kNote))).isEmpty());
}

}  // namespace
