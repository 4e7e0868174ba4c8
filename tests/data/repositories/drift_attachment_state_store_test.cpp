/*
 * Drives the attachment state store through the life of a transfer: queued, marked in progress,
 * failed or published to the sync outbox, then recovered or purged. Tests build rows through an
 * AttachmentScope, run the store's coroutines to their end with runTask, and check the outcome
 * through the store's own reads, SQL counts or the parsed outbox. Raw SQL sets up the states that
 * are easier to write directly, such as deleted rows or server versions. A publication needs its
 * calls in order: attach (which in an account also queues the upload), markInProgress, then
 * publishUploaded. Due times and row order are exact because tests move scope.nowMs by hand, and
 * closing and opening the scope stands for a restart.
 */
#include "data/repositories/drift_attachment_state_store.h"

#include <gtest/gtest.h>

#include "support/attachment_scope.h"
#include "support/log_capture.h"
#include "sync/contracts/sync_v5_entity_payloads.h"
#include "utils/json_text.h"

using namespace vellumby;
using namespace vellumby::test;
using Direction = AttachmentTransferDirection;
using State = AttachmentTransferState;
using Json = nlohmann::ordered_json;

namespace {

const QString kNote = QStringLiteral("e2000000-0000-4000-8000-000000000001");
const QString kOtherNote = QStringLiteral("e2000000-0000-4000-8000-000000000002");
const QString kKey = QStringLiteral("5b000000-0000-4000-8000-000000000001");

// Runs the task and turns its outcome into one text, so a test can compare success and every kind
// of failure with a single EXPECT_EQ. The prefix tells which exception type carried the code: a
// bare code comes from the state store's exception, "file:" from the file layer's. Handlers are
// tried in order, so the std::exception one has to stay last.
template <typename T>
QString stateErrorCode(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const AttachmentStateException& error) {
        return error.code();
    } catch (const AttachmentFileException& error) {
        return QStringLiteral("file:") + error.code();
    } catch (const std::exception& other) {
        return QStringLiteral("other: ") + QString::fromUtf8(other.what());
    }
    // Reached only when the task finished without throwing, so a test can also expect "(none)" to
    // assert success.
    return QStringLiteral("(none)");
}

class AttachmentStateStoreTest : public ::testing::Test {
protected:
    // Both notes must exist before a test body runs, because every attachment here is placed under
    // one of them.
    explicit AttachmentStateStoreTest(bool account = true)
        : scope(databases, account ? RepositoryScope::onlineAccount(kAccountUuid)
                                   : RepositoryScope::localProfile(kProfileUuid)) {
        scope.addNote(kNote);
        scope.addNote(kOtherNote, 2048);
    }

    // The path is taken from the scope's own path rules rather than spelled out, because
    // queueTransfer accepts only the blob path that belongs to the given id.
    QString blobOf(const QString& id) const { return scope.blobs->paths().blobFile(id); }
    void queue(const QString& id, Direction direction) {
        runTask(scope.state->queueTransfer(id, direction, blobOf(id)));
    }
    // Keeps the order the store returned, since several tests assert that order. The direction is
    // part of the text because one attachment can have an upload row and a download row at once.
    QList<QString> readyIds() {
        QList<QString> ids;
        for (const auto& record : runTask(scope.state->listReadyTransfers()))
            ids << record.attachmentId + QLatin1Char('/') +
                       attachmentTransferDirectionText(record.direction);
        return ids;
    }
    // One outbox row with its JSON columns parsed. The ordered JSON type keeps members in their
    // stored order, which the test of the canonical form depends on.
    struct Outbox {
        QString mutationId;
        Json changes;
        Json rollback;
        QString state;
    };
    std::vector<Outbox> outbox() {
        // The LIKE pattern includes both quotes, so it matches the entity type "attachment" but
        // not "attachment_link": a mutation holding links alone would not be listed. The rowid
        // settles the order of rows created in the same millisecond.
        return onWorker(*scope.database, [](SqliteConnection& c) {
            std::vector<Outbox> rows;
            // The publications (the notes' own mutations left out).
            for (const auto& row : c.select("SELECT mutation_id, ordered_changes_json, "
                                            "rollback_snapshot_json, state FROM sync_outbox WHERE "
                                            "ordered_changes_json LIKE '%\"attachment\"%' "
                                            "ORDER BY created_at, rowid")) {
                rows.push_back(
                    {row.text("mutation_id"), json_text::parse(row.text("ordered_changes_json")),
                     json_text::parse(row.text("rollback_snapshot_json")), row.text("state")});
            }
            return rows;
        });
    }
    // An attachment of `note` whose upload is in progress.
    void uploading(const QString& id) {
        // The content is 9 characters plus the id, a length the first publication test computes
        // again for size_bytes.
        scope.attach(id, kNote, QByteArray("bytes of ") + id.toLatin1());
        runTask(scope.state->markInProgress(id, Direction::upload));
    }

    // Must be declared before the scope: the scope is constructed from it and, as members are
    // destroyed in reverse order, goes away first.
    DatabaseFixture databases;
    AttachmentScope scope;
};

// The same fixture on a local profile instead of an online account, for the rules that differ
// without a server.
class ProfileStateStoreTest : public AttachmentStateStoreTest {
protected:
    ProfileStateStoreTest() : AttachmentStateStoreTest(false) {}
};

TEST_F(ProfileStateStoreTest, ALocalProfileNeverQueuesAnUpload) {
    // Attachment 99 was never attached, yet the answer is not attachment_not_found: the kind of
    // scope is checked before the row is looked up.
    EXPECT_EQ(stateErrorCode(scope.state->queueTransfer(attachmentId(99), Direction::upload,
                                                        blobOf(attachmentId(99)))),
              QStringLiteral("upload_forbidden_for_local_profile"));
    // In an account this call would also queue an upload. Here the ready list below holds the
    // download alone, which shows that no upload row was written.
    scope.attach(attachmentId(1), kNote, "x");
    queue(attachmentId(1), Direction::download);
    EXPECT_EQ(readyIds(), QList<QString>{attachmentId(1) + QStringLiteral("/download")});
    EXPECT_FALSE(runTask(scope.state->uploadPublicationPending(attachmentId(1))));
}

// What a restart leaves in the blobs folder: the blobs still needed, nothing else.
TEST_F(ProfileStateStoreTest, TheOpeningKeepsTheBlobsStillNeededAndRemovesTheRest) {
    const QString blobs = scope.blobs->paths().blobDirectory();
    const auto relative = [&](const QString& id) {
        return QDir(blobs).relativeFilePath(blobOf(id));
    };
    scope.attach(attachmentId(1), kNote, "one");
    scope.attach(attachmentId(2), kNote, "two", 1);
    const QStringList both{relative(attachmentId(1)), relative(attachmentId(2))};

    // Nothing to remove: the files are left as they are.
    scope.close();
    // A close followed by an open is the restart; the cleaning of the blobs folder happens inside
    // this opening.
    scope.open();
    EXPECT_EQ(entriesBelow(blobs), both);
    EXPECT_EQ(readFile(blobOf(attachmentId(1))), QByteArray("one"));
    const auto folders = [&] { return QDir(blobs).entryList(QDir::Dirs | QDir::NoDotAndDotDot); };
    // The folder names are compared separately because entriesBelow reports only the two blob
    // files, not the folders they lie in, so a leftover empty folder would pass unnoticed.
    const QStringList bothFolders = folders();

    // A folder that holds nothing, a stray file, a file named like a blob of no attachment:
    // each alone is removed by the next opening.
    const QString strayBlob = blobs + QStringLiteral("/zz/") + attachmentId(9) + ".blob";
    // The strays are tried one at a time, so that one cannot hide that another was missed. The
    // text file goes into 0f, the folder of attachment 1's blob: the file must go while the folder
    // and the blob stay.
    for (const QString& stray : {blobs + QStringLiteral("/empty/inner/"),
                                 blobs + QStringLiteral("/0f/stray.txt"), strayBlob}) {
        SCOPED_TRACE(stray.toStdString());
        // A trailing slash marks the entry that is to be made as a folder instead of a file.
        if (stray.endsWith(QLatin1Char('/')))
            ASSERT_TRUE(QDir().mkpath(stray));
        else
            writeFile(stray, "x");
        scope.close();
        scope.open();
        EXPECT_EQ(entriesBelow(blobs), both);
        EXPECT_EQ(folders(), bothFolders);
    }

    // A deleted attachment's blob goes with the next opening.
    scope.execute(QStringLiteral("UPDATE attachments SET deleted_at = 1 WHERE id = ?"),
                  {attachmentId(2)});
    scope.close();
    scope.open();
    EXPECT_EQ(entriesBelow(blobs), QStringList{relative(attachmentId(1))});
    // The storage is usable at once.
    scope.attach(attachmentId(3), kNote, "three", 2);
    EXPECT_EQ(readFile(blobOf(attachmentId(3))), QByteArray("three"));
}

TEST_F(AttachmentStateStoreTest, QueuingChecksTheFileAndTheAttachment) {
    const QString id = attachmentId(1);
    // The path is right for this id, so the refusal comes from the missing attachment row alone.
    EXPECT_EQ(stateErrorCode(scope.state->queueTransfer(id, Direction::download, blobOf(id))),
              QStringLiteral("attachment_not_found"));
    scope.attach(id, kNote, "x");
    // This path and the temporary one below lie inside the scope's storage but are not the blob of
    // this id. Being in the right folder tree is therefore not enough.
    EXPECT_EQ(stateErrorCode(
                  scope.state->queueTransfer(id, Direction::download, blobOf(attachmentId(2)))),
              QStringLiteral("invalid_local_path"));
    EXPECT_EQ(
        stateErrorCode(scope.state->queueTransfer(
            id, Direction::download, scope.blobs->paths().temporaryFile(QStringLiteral("x.part")))),
        QStringLiteral("invalid_local_path"));
    // A path outside the storage, like the malformed id below, is refused by the file layer before
    // the store's own comparison, hence the "file:" prefix.
    EXPECT_EQ(stateErrorCode(
                  scope.state->queueTransfer(id, Direction::download, QStringLiteral("/tmp/x"))),
              QStringLiteral("file:path_outside_scope"));
    EXPECT_EQ(stateErrorCode(scope.state->queueTransfer(QStringLiteral("NOT-A-UUID"),
                                                        Direction::download, blobOf(id))),
              QStringLiteral("file:invalid_uuid"));
}

TEST_F(AttachmentStateStoreTest, QueuingAgainResetsTheRowButKeepsAttemptsAndCreation) {
    const QString id = attachmentId(1);
    scope.attach(id, kNote, "x");  // queues the upload
    // The clock moves only when the test moves it, so this is the exact created_at of the upload
    // row.
    const qint64 created = scope.nowMs;
    // Each round counts one attempt through markInProgress, and markFailed leaves an error code
    // and a retry time behind. After three rounds the row has three attempts and both of these
    // fields set, so the reset has something to clear.
    for (int attempt = 0; attempt < 3; ++attempt) {
        scope.nowMs += 1000;
        runTask(scope.state->markInProgress(id, Direction::upload));
        runTask(scope.state->markFailed(id, Direction::upload, QStringLiteral("offline"),
                                        scope.nowMs + 10));
    }
    scope.nowMs += 5000;
    queue(id, Direction::upload);
    // Queuing again gives a pending row without an error code, but the 3 attempts survive. The
    // path is stored relative, from "blobs/" on, although the call was given the full blob path.
    AttachmentTransferRecord expected{id,
                                      Direction::upload,
                                      QStringLiteral("blobs/0f/") + id + QStringLiteral(".blob"),
                                      State::pending,
                                      3,
                                      std::nullopt};
    EXPECT_EQ(scope.transfer(id, Direction::upload), expected);
    // A count of one shows that the existing row was reset, not that a second one was added beside
    // it.
    EXPECT_EQ(scope.count("SELECT count(*) FROM attachment_transfers"), 1);
    // The clock moved 3 x 1000 + 5000 ms since the attach, so updated_at must be created_at + 8000
    // while created_at itself is unchanged. The old retry time must be gone, or the row would not
    // be due at once.
    EXPECT_EQ(scope.count(QStringLiteral("SELECT count(*) FROM attachment_transfers WHERE "
                                         "created_at = %1 AND updated_at = %2 AND next_attempt_at "
                                         "IS NULL")
                              .arg(created)
                              .arg(scope.nowMs)),
              1);
}

TEST_F(AttachmentStateStoreTest, ReadyTransfersAreTheTwentyOldestThatAreDue) {
    // One millisecond between attachments gives every row its own creation time and so a definite
    // order. Alternating the notes shows that the queue is ordered across notes, not within one.
    for (int n = 1; n <= 25; ++n) {
        scope.nowMs += 1;
        scope.attach(attachmentId(n), n % 2 ? kNote : kOtherNote, QByteArray::number(n), n);
    }
    QList<QString> expected;
    for (int n = 1; n <= 20; ++n) expected << attachmentId(n) + QStringLiteral("/upload");
    // Of the 25 pending uploads only the first 20 are handed out in one call.
    EXPECT_EQ(readyIds(), expected);

    // Failed: due now, due a millisecond later, and final.
    const qint64 now = scope.nowMs;
    // A row is failed here from the state in progress, as in a real run. The three then differ
    // only in their next attempt time: now, now + 1, or none, where none means no retry by itself.
    for (int n = 1; n <= 3; ++n)
        runTask(scope.state->markInProgress(attachmentId(n), Direction::upload));
    runTask(scope.state->markFailed(attachmentId(1), Direction::upload, QStringLiteral("offline"),
                                    now));
    runTask(scope.state->markFailed(attachmentId(2), Direction::upload, QStringLiteral("offline"),
                                    now + 1));
    runTask(scope.state->markFailed(attachmentId(3), Direction::upload,
                                    QStringLiteral("local_blob_missing"), std::nullopt));
    const auto ready = readyIds();
    // Attachment 1 still comes first although it was just updated: the order follows the creation
    // time, not the last change.
    EXPECT_EQ(ready.first(), attachmentId(1) + QStringLiteral("/upload"));
    EXPECT_FALSE(ready.contains(attachmentId(2) + QStringLiteral("/upload")));
    EXPECT_FALSE(ready.contains(attachmentId(3) + QStringLiteral("/upload")));
    // Two of the 25 rows are held back, leaving 23. The first twenty of those are attachment 1 and
    // attachments 4 to 22, which is why the last one moves from 20 to 22.
    EXPECT_EQ(ready.size(), 20);
    EXPECT_EQ(ready.last(), attachmentId(22) + QStringLiteral("/upload"));
    // One millisecond on, the clock equals the retry time of attachment 2. A row is due at that
    // very millisecond, not only after it.
    scope.nowMs += 1;
    EXPECT_TRUE(readyIds().contains(attachmentId(2) + QStringLiteral("/upload")));
}

TEST_F(AttachmentStateStoreTest, ADownloadSortsBeforeAnUploadQueuedInTheSameMillisecond) {
    const QString id = attachmentId(1);
    scope.attach(id, kNote, "x");
    // The clock has not moved since the attach, so both rows have the same creation time and the
    // direction decides. The download is listed first although it was queued second.
    queue(id, Direction::download);
    EXPECT_EQ(readyIds(),
              (QList<QString>{id + QStringLiteral("/download"), id + QStringLiteral("/upload")}));
    runTask(scope.state->markInProgress(id, Direction::download));
    // Takes no direction: the download row leaves the queue and the upload row of the same
    // attachment stays ready.
    runTask(scope.state->completeTransfer(id));
    EXPECT_EQ(readyIds(), QList<QString>{id + QStringLiteral("/upload")});
}

TEST_F(AttachmentStateStoreTest, FailureCodesFollowTheRuleAndMissingRowsAreReported) {
    const QString id = attachmentId(1);
    scope.attach(id, kNote, "x");
    runTask(scope.state->markInProgress(id, Direction::upload));
    // A capital letter, a hyphen, 65 characters and an empty text each break the rule for codes in
    // one way.
    for (const QString& code : {QStringLiteral("Offline"), QStringLiteral("hash-mismatch"),
                                QString(65, QLatin1Char('a')), QString()}) {
        EXPECT_EQ(
            stateErrorCode(scope.state->markFailed(id, Direction::upload, code, std::nullopt)),
            QStringLiteral("invalid_error_code"))
            << code.toStdString();
    }
    // The code is checked before anything is written, so after four refusals the row is still in
    // progress and can be failed properly.
    EXPECT_EQ(scope.transfer(id, Direction::upload)->state, State::inProgress);
    // 64 characters is the longest code accepted, one less than the refused length above.
    runTask(scope.state->markFailed(id, Direction::upload, QString(64, QLatin1Char('a')),
                                    std::nullopt));
    EXPECT_EQ(scope.transfer(id, Direction::upload)->state, State::failed);
    // The attachment exists and has an upload row, but rows are found by id and direction
    // together, so the download direction has none.
    EXPECT_EQ(stateErrorCode(scope.state->markInProgress(id, Direction::download)),
              QStringLiteral("transfer_not_found"));
    EXPECT_EQ(stateErrorCode(scope.state->markFailed(id, Direction::download,
                                                     QStringLiteral("offline"), std::nullopt)),
              QStringLiteral("transfer_not_found"));
}

TEST_F(AttachmentStateStoreTest, UnknownStoredTextsAreRefusedWhenRead) {
    scope.attach(attachmentId(1), kNote, "x");
    // The schema's checks keep such rows out; a damaged file could still hold one.
    scope.execute(QStringLiteral("PRAGMA ignore_check_constraints = ON"));
    scope.execute(QStringLiteral("UPDATE attachment_transfers SET state = 'paused'"));
    // Listing the ready transfers does not fail on the unknown state; the code is raised by the
    // read of the single row below. One damaged row thus does not stop the queue from being
    // listed.
    EXPECT_EQ(stateErrorCode(scope.state->listReadyTransfers()), QStringLiteral("(none)"));
    EXPECT_EQ(stateErrorCode(scope.state->getTransfer(attachmentId(1), Direction::upload)),
              QStringLiteral("invalid_transfer_row"));
}

// A row whose MIME type an older schema or the import of the old app's files left empty is
// published with the type the app reads for it, which the contract accepts.
TEST_F(AttachmentStateStoreTest, APublicationSendsAMissingMimeTypeAsTheAppReadsIt) {
    // What the column holds, and what the payload must say for it.
    struct Case {
        SqlValue stored;
        std::string sent;
    };
    // A default SqlValue is bound as NULL. NULL, an empty text and a text of blanks all count as
    // missing, while a real type passes through unchanged.
    const std::vector<Case> cases = {{SqlValue(), "application/octet-stream"},
                                     {QStringLiteral(""), "application/octet-stream"},
                                     {QStringLiteral(" \t"), "application/octet-stream"},
                                     {QStringLiteral("image/png"), "image/png"}};
    int n = 1;
    for (const Case& c : cases) {
        const QString id = attachmentId(n++);
        uploading(id);
        scope.execute(QStringLiteral("UPDATE attachments SET mime_type = ? WHERE id = ?"),
                      {c.stored, id});
        // Drops the publication of the round before, so that the count of one below refers to this
        // round's attachment.
        scope.execute(QStringLiteral("DELETE FROM sync_outbox"));
        runTask(scope.state->publishUploaded(id, kKey));
        const auto rows = outbox();
        ASSERT_EQ(rows.size(), 1u);
        const Json& change = rows[0].changes[0];
        EXPECT_EQ(change["payload"]["mime_type"], c.sent) << c.sent;
        // The payload must also pass the contract's own check for pushes, not just hold the
        // expected type.
        EXPECT_NO_THROW(SyncV5EntityPayloads::validate(SyncV5EntityType::attachment,
                                                       change["payload"], SyncV5PayloadForm::push));
    }
}

TEST_F(AttachmentStateStoreTest, TheFirstPublicationSendsTheAttachmentAndItsLinksAtBaseZero) {
    const QString id = attachmentId(1);
    uploading(id);
    // Reads the saved record back and changes only its parent, so saving it adds a second link to
    // the same attachment instead of a new file.
    AttachmentRecord second = runTask(firstOf(scope.attachments->watchAttachments(kNote))).first();
    second.parentId = kOtherNote;
    runTask(scope.attachments->saveMetadata(second));
    // Neither the attach nor the second placement may publish anything while the file has no
    // storage key.
    ASSERT_TRUE(outbox().empty());  // the notes' mutations only
    EXPECT_FALSE(runTask(scope.state->uploadPublicationPending(id)));
    const int changesBefore = scope.localChanges;
    runTask(scope.state->publishUploaded(id, kKey));
    // One local change is announced for the whole publication, although it carries three entity
    // changes.
    EXPECT_EQ(scope.localChanges, changesBefore + 1);
    auto rows = outbox();
    ASSERT_EQ(rows.size(), 1u);
    const Json& changes = rows[0].changes;
    // The attachment and both of its links travel in one mutation, with the attachment first
    // because the links refer to it.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0]["entity_type"], "attachment");
    EXPECT_EQ(changes[0]["payload"]["storage_key"], kKey.toStdString());
    // "bytes of " has 9 characters and the id 36, so the expected size is 45.
    EXPECT_EQ(changes[0]["payload"]["size_bytes"], 9 + id.size());
    std::vector<std::string> keys;
    for (auto it = changes[0]["payload"].begin(); it != changes[0]["payload"].end(); ++it)
        keys.push_back(it.key());
    // Stored in canonical form (sorted members).
    EXPECT_EQ(keys, (std::vector<std::string>{"content_hash", "kind", "mime_type", "original_name",
                                              "size_bytes", "storage_key"}));
    // The server has given no version to any of these rows yet, and 0 says so. Sending the local
    // version instead is what the recovery tests below have to repair.
    for (const Json& change : changes) EXPECT_EQ(change["base_server_version"], 0);
    EXPECT_EQ(changes[1]["entity_type"], "attachment_link");
    EXPECT_EQ(changes[1]["payload"]["parent_id"], kNote.toStdString());
    EXPECT_EQ(changes[2]["payload"]["parent_id"], kOtherNote.toStdString());
    // The snapshot holds the attachment as it was before publishUploaded stored the key, so
    // undoing the mutation takes the key away again.
    EXPECT_TRUE(rows[0].rollback[0]["row"]["storage_key"].is_null());
    EXPECT_TRUE(runTask(scope.state->uploadPublicationPending(id)));
    // Publishing does not finish the transfer. The row stays in progress while the publication
    // waits in the outbox, which is also why the second publication below is accepted.
    EXPECT_EQ(scope.transfer(id, Direction::upload)->state, State::inProgress);

    // A second publication carries the versions the server gave.
    scope.execute(QStringLiteral("DELETE FROM sync_outbox WHERE mutation_id = ?"),
                  {rows[0].mutationId});
    // The two tables get different versions, 4 and 7, so a base taken from the wrong row would
    // show.
    scope.execute(QStringLiteral("UPDATE attachments SET server_version = 4"));
    scope.execute(QStringLiteral("UPDATE attachment_links SET server_version = 7"));
    runTask(scope.state->publishUploaded(id, kKey));
    rows = outbox();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].changes[0]["base_server_version"], 4);
    EXPECT_EQ(rows[0].changes[1]["base_server_version"], 7);
    EXPECT_EQ(rows[0].changes[2]["base_server_version"], 7);
}

TEST_F(AttachmentStateStoreTest, APublicationNeedsALiveLinkAndAnUploadInProgress) {
    const QString id = attachmentId(1);
    scope.attach(id, kNote, "x");
    // Attaching leaves the upload pending, and a pending upload may not be published yet.
    EXPECT_EQ(stateErrorCode(scope.state->publishUploaded(id, kKey)),
              QStringLiteral("upload_not_in_progress"));
    runTask(scope.state->markInProgress(id, Direction::upload));
    // The attachment itself stays live and its upload is in progress; only the missing live link
    // can cause the next refusal.
    scope.execute(QStringLiteral("UPDATE attachment_links SET deleted_at = 1"));
    EXPECT_EQ(stateErrorCode(scope.state->publishUploaded(id, kKey)),
              QStringLiteral("attachment_reference_missing"));
    // The refusal must leave nothing half done: no storage key on the attachment and no row in the
    // outbox.
    EXPECT_EQ(scope.count("SELECT count(*) FROM attachments WHERE storage_key IS NOT NULL"), 0);
    EXPECT_TRUE(outbox().empty());
    // Attachment 2 has neither an attachment row nor a transfer. The missing attachment is the one
    // reported, so it is checked before the state of the upload.
    EXPECT_EQ(stateErrorCode(scope.state->publishUploaded(attachmentId(2), kKey)),
              QStringLiteral("attachment_not_found"));
}

TEST_F(AttachmentStateStoreTest, RecoverySetsBackInterruptedTransfers) {
    scope.attach(attachmentId(1), kNote, "1");
    scope.attach(attachmentId(2), kNote, "2", 1);
    scope.attach(attachmentId(3), kNote, "3", 2);
    runTask(scope.state->markInProgress(attachmentId(1), Direction::upload));
    runTask(scope.state->markInProgress(attachmentId(2), Direction::upload));
    // The result is the number of rows set back: attachments 1 and 2 were in progress, attachment
    // 3 was still pending.
    EXPECT_EQ(runTask(scope.state->recoverInterruptedTransfers()), 2);
    const auto first = scope.transfer(attachmentId(1), Direction::upload);
    EXPECT_EQ(first->state, State::pending);
    // The interrupted attempt stays counted; recovery changes the state and the error code only.
    EXPECT_EQ(first->attemptCount, 1);
    EXPECT_EQ(first->lastErrorCode, QStringLiteral("interrupted"));
    EXPECT_EQ(scope.transfer(attachmentId(3), Direction::upload)->lastErrorCode, std::nullopt);
    // The rows are pending now, so a second run finds nothing to do.
    EXPECT_EQ(runTask(scope.state->recoverInterruptedTransfers()), 0);
}

// A first publication that went out with the local version 1 as its bases (as an earlier
// version of the app sent it) and was refused "not_found" is sent again with bases 0.
class RejectedFirstPublications : public AttachmentStateStoreTest,
                                  public ::testing::WithParamInterface<const char*> {};

// Publishes normally, then rewrites the outbox row into a refused one with bases 1. The parameter
// "repaired" leaves it so; each other value breaks one condition, and recovery must then leave the
// row alone.
TEST_P(RejectedFirstPublications, AreRepairedOnlyWhenEveryConditionHolds) {
    const QString id = attachmentId(1);
    uploading(id);
    runTask(scope.state->publishUploaded(id, kKey));
    const QString variant = QString::fromLatin1(GetParam());
    auto rows = outbox();
    ASSERT_EQ(rows.size(), 1u);
    // A copy, because rows is read again after the recovery and the unrepaired cases compare
    // against what was written here.
    Json changes = rows[0].changes;
    for (Json& change : changes) change["base_server_version"] = 1;
    // One link at 2 means the bases are no longer all 1, so the row does not have the pattern of a
    // first publication.
    if (variant == QStringLiteral("base_2")) changes[1]["base_server_version"] = 2;
    // Removes the only link and keeps the attachment at index 0, so outbox() still finds the row.
    if (variant == QStringLiteral("attachment_only")) changes.erase(1);
    if (variant == QStringLiteral("upload_row_gone"))
        scope.execute(QStringLiteral("DELETE FROM attachment_transfers"));
    // The attempt count of 3 and the error code are set so that the repaired case can show both
    // being cleared.
    scope.execute(QStringLiteral("UPDATE sync_outbox SET ordered_changes_json = ?, state = "
                                 "'failed', last_error_code = 'not_found', attempt_count = 3 "
                                 "WHERE mutation_id = ?"),
                  {QString::fromStdString(changes.dump()), rows[0].mutationId});
    runTask(scope.state->recoverInterruptedTransfers());
    rows = outbox();
    ASSERT_EQ(rows.size(), 1u);
    if (variant == QStringLiteral("repaired")) {
        // A repair makes the row look newly queued: pending, bases 0, no attempts, no error and no
        // retry time.
        EXPECT_EQ(rows[0].state, QStringLiteral("pending"));
        for (const Json& change : rows[0].changes) EXPECT_EQ(change["base_server_version"], 0);
        EXPECT_EQ(scope.count("SELECT count(*) FROM sync_outbox WHERE attempt_count = 0 AND "
                              "last_error_code IS NULL AND next_attempt_at IS NULL AND "
                              "ordered_changes_json LIKE '%\"attachment\"%'"),
                  1);
    } else {
        EXPECT_EQ(rows[0].state, QStringLiteral("failed"));
        EXPECT_EQ(rows[0].changes, changes);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RejectedFirstPublications,
                         ::testing::Values("repaired", "base_2", "attachment_only",
                                           "upload_row_gone"));

TEST_F(AttachmentStateStoreTest, ARepairedPublicationGetsAFreshMutationId) {
    const QString id = attachmentId(1);
    uploading(id);
    runTask(scope.state->publishUploaded(id, kKey));
    const QString before = outbox()[0].mutationId;
    // The replacement works on the stored text and so relies on the JSON being written without a
    // blank after the colon. It changes every base in the row at once.
    scope.execute(
        QStringLiteral(
            "UPDATE sync_outbox SET ordered_changes_json = replace(ordered_changes_json, "
            "'\"base_server_version\":0', '\"base_server_version\":1'), state = 'failed', "
            "last_error_code = 'not_found' WHERE mutation_id = ?"),
        {before});
    runTask(scope.state->recoverInterruptedTransfers());
    // The row is found again by reading the outbox, not by its id: an id kept from before the
    // recovery no longer names it.
    EXPECT_NE(outbox()[0].mutationId, before);
    EXPECT_EQ(outbox()[0].state, QStringLiteral("pending"));
}

TEST_F(AttachmentStateStoreTest, PurgeRemovesFailedRowsThatNothingRefersTo) {
    scope.attach(attachmentId(1), kNote, "1");
    scope.attach(attachmentId(2), kNote, "2", 1);
    scope.attach(attachmentId(3), kNote, "3", 2);
    // Attachments 1 and 2 end as failed without a retry time, while attachment 3 keeps its pending
    // upload.
    for (int n = 1; n <= 2; ++n) {
        runTask(scope.state->markInProgress(attachmentId(n), Direction::upload));
        runTask(scope.state->markFailed(attachmentId(n), Direction::upload,
                                        QStringLiteral("offline"), std::nullopt));
    }
    // Takes the links of 1 and 3 only. This gives the three combinations that matter: failed
    // without a link, failed with a link, and pending without a link. Only the first may be
    // purged.
    scope.execute(QStringLiteral("UPDATE attachment_links SET deleted_at = 1 WHERE "
                                 "attachment_id IN (?, ?)"),
                  {attachmentId(1), attachmentId(3)});
    runTask(scope.state->purgeUnreferencedFailedTransfers());
    EXPECT_FALSE(scope.transfer(attachmentId(1), Direction::upload));
    EXPECT_TRUE(scope.transfer(attachmentId(2), Direction::upload));
    EXPECT_TRUE(scope.transfer(attachmentId(3), Direction::upload));  // pending stays
}

TEST_F(AttachmentStateStoreTest, GaugesCountRowsAndAttemptsBeyondTheFirst) {
    // The retries are the attempts beyond the first of each row: 0 + 2 + 3 = 5. The queue size is
    // the 3 rows.
    const int attempts[] = {1, 3, 4};
    for (int n = 1; n <= 3; ++n) {
        scope.attach(attachmentId(n), kNote, QByteArray::number(n), n);
        // Marking a row that is already in progress is accepted and counts another attempt, so no
        // failure is needed between the calls.
        for (int i = 0; i < attempts[n - 1]; ++i)
            runTask(scope.state->markInProgress(attachmentId(n), Direction::upload));
    }
    const auto expectGauges = [](const LogCapture& log) {
        QStringList lines;
        // Other lines may be logged in the same category, so only the gauges are kept; the queue
        // size must come before the retries.
        for (const QString& line : log.lines())
            if (line.contains(QStringLiteral("\"kind\":\"gauge\""))) lines << line;
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[0].contains(QStringLiteral("\"metric\":\"attachmentQueueSize\"")))
            << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QStringLiteral("\"value\":3")));
        EXPECT_TRUE(lines[0].contains(QStringLiteral("\"surface\":\"attachments\"")));
        EXPECT_TRUE(lines[1].contains(QStringLiteral("\"metric\":\"attachmentRetries\"")));
        EXPECT_TRUE(lines[1].contains(QStringLiteral("\"value\":5")));
    };
    {
        LogCapture log(QStringLiteral("sync_v5.observability"));
        runTask(scope.state->recordObservability());
        expectGauges(log);
    }
    // The opening records the same, with transfers to set back and with none.
    for (const bool stopped : {true, false}) {
        if (!stopped)
            scope.execute(QStringLiteral("UPDATE attachment_transfers SET state = 'pending'"));
        scope.close();
        // Created after the close and before the open, so that it captures just what the opening
        // logs.
        LogCapture log(QStringLiteral("sync_v5.observability"));
        scope.open();
        EXPECT_EQ(scope.recovered, stopped ? 3 : 0);
        expectGauges(log);
    }
}

TEST_F(AttachmentStateStoreTest, RetainedBlobsAreLiveAttachmentsAndQueuedTransfers) {
    scope.attach(attachmentId(1), kNote, "1");
    scope.attach(attachmentId(2), kNote, "2", 1);
    scope.attach(attachmentId(3), kNote, "3", 2);
    // Deleted, but its upload row is still there; deleted and no row.
    scope.execute(QStringLiteral("UPDATE attachments SET deleted_at = 1 WHERE id IN (?, ?)"),
                  {attachmentId(2), attachmentId(3)});
    // Leaves attachment 3 with nothing to retain it, while attachment 2 is deleted too but still
    // has its upload row. The blob of 2 must be kept because that transfer could still need the
    // file.
    scope.execute(QStringLiteral("DELETE FROM attachment_transfers WHERE attachment_id = ?"),
                  {attachmentId(3)});
    EXPECT_EQ(runTask(scope.state->retainedCacheAttachmentIds()),
              (QSet<QString>{attachmentId(1), attachmentId(2)}));
}

TEST_F(AttachmentStateStoreTest, TheQueueIsWatched) {
    // Declared before the subscription, whose callback writes to it by reference, so that it is
    // destroyed after it.
    QList<QList<AttachmentTransferRecord>> seen;
    Subscription subscription =
        scope.state->watchTransfers().listen([&](const auto& records) { seen << records; });
    // A listener first gets the present queue, here an empty one. Stopping the test otherwise also
    // makes the seen.last() below valid.
    ASSERT_TRUE(processEventsUntil([&] { return seen.size() == 1; }));
    EXPECT_TRUE(seen[0].isEmpty());
    scope.attach(attachmentId(1), kNote, "1");
    // Waits for a queue that is not empty rather than for a number of events, since one attach may
    // cause more than one.
    ASSERT_TRUE(processEventsUntil([&] { return !seen.last().isEmpty(); }));
    EXPECT_EQ(seen.last().first().state, State::pending);
}

TEST_F(AttachmentStateStoreTest, WritesStopWhileTheGateIsPaused) {
    // Has to come before the pause, because attaching writes too.
    scope.attach(attachmentId(1), kNote, "1");
    runTask(scope.database->repositoryWriteGate().pauseAndDrain());
    EXPECT_THROW(runTask(scope.state->markInProgress(attachmentId(1), Direction::upload)),
                 RepositoryWritesPaused);
    // The gateway's own way to queue a download is held back by the same gate as the store.
    EXPECT_THROW(runTask(scope.gateway->queueDownload(attachmentId(1))), RepositoryWritesPaused);
    // Reached even when an expectation above fails, as EXPECT_THROW does not end the test; the
    // gate is thus open again before the fixture is torn down.
    scope.database->repositoryWriteGate().resume();
}

}  // namespace
