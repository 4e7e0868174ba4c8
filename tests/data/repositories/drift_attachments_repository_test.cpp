/*
 * Checks what the attachments repository writes to its tables and to the sync outbox when a file
 * is saved, placed under a second note or deleted. saveMetadata stores the attachment and its link
 * to a note, watchAttachments reads the files of one note, and deleteAttachment takes a file away
 * with all its links. In an account the storage key decides the path: a file with a key produces
 * one outbox mutation per write, a file without one stays local. Tests of shared behaviour run for
 * a local profile and an account, the others for an account only.
 */
#include "data/repositories/drift_attachments_repository.h"

#include <gtest/gtest.h>

#include "support/content_graph.h"
#include "support/golden.h"
#include "support/log_capture.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;
using json = nlohmann::ordered_json;
using Parent = RepositoryAttachmentParentType;

namespace {

const QString kAttachmentsDoc = QStringLiteral("d1000000-0000-4000-8000-000000000001");
const QString kNoteA = QStringLiteral("e1000000-0000-4000-8000-000000000001");
const QString kNoteB = QStringLiteral("e1000000-0000-4000-8000-000000000002");

// Pads the number with zeros to the 12 digits of the last UUID group, so file(1) ends in
// 000000000001.
QString file(int n) {
    return QStringLiteral("a1000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// A scope (an account for true) with two notes to attach files to.
class AttachmentsTest : public ::testing::TestWithParam<bool> {
protected:
    AttachmentsTest() : f(GetParam()), attachments(f.store) {
        // In an account these two saves already put mutations into the outbox, so tests compare
        // its size with a count taken beforehand instead of with zero.
        DriftTasksRepository tasks(f.store, QTimeZone::utc());
        runTask(tasks.saveTask(taskRecord(kNoteA, QStringLiteral("first"), 1024)));
        runTask(tasks.saveTask(taskRecord(kNoteB, QStringLiteral("second"), 2048)));
    }

    bool account() const { return GetParam(); }

    // Runs the operation and returns the one mutation it added, as an object with its changes and
    // its rollback. With more or fewer new rows it records a failure and returns null, because an
    // ASSERT macro cannot leave a function that returns a value.
    template <typename F>
    json onlyMutationOf(F operation) {
        const size_t before = f.outbox().size();
        operation();
        const auto rows = f.outbox();
        EXPECT_EQ(rows.size(), before + 1);
        if (rows.size() != before + 1) return {};
        return json{{"changes", rows.back().changes}, {"rollback", rows.back().rollback}};
    }

    QList<AttachmentRecord> under(const QString& parent) {
        // Takes only the first result of the watch, which is the present list.
        return runTask(firstOf(attachments.watchAttachments(parent)));
    }

    qint64 positionOf(const QString& attachment, const QString& parent) {
        for (const auto& record : under(parent))
            if (record.id == attachment) return record.position;
        // The failure is recorded here, so the -1 is not needed to signal it; no position used in
        // these tests is negative.
        ADD_FAILURE() << attachment.toStdString() << " is not under " << parent.toStdString();
        return -1;
    }

    // Declared before the repository, which is built on its store and must be destroyed first.
    StoreFixture f;
    DriftAttachmentsRepository attachments;
};

// A suite of its own, so that it can be instantiated with the account value alone.
class AccountAttachmentsTest : public AttachmentsTest {};

}  // namespace

TEST_P(AccountAttachmentsTest, EachWriteLeavesExactlyTheGoldenMutation) {
    EXPECT_TRUE(matchesGolden(
        "attachments/save_metadata.json", onlyMutationOf([&] {
            runTask(attachments.saveMetadata(fileRecord(file(1), kNoteA, Parent::note, 1)));
        })));
    // A minute passes between the writes, so their timestamps differ and a mixed-up one would show
    // in the golden file.
    f.nowMs += 60000;
    runTask(attachments.saveMetadata(fileRecord(file(1), kNoteB, Parent::note, 1)));
    f.nowMs += 60000;
    // Two live links, then the attachment, in one mutation.
    EXPECT_TRUE(matchesGolden("attachments/delete_attachment.json", onlyMutationOf([&] {
                                  runTask(attachments.deleteAttachment(file(1)));
                              })));
    EXPECT_TRUE(under(kNoteA).isEmpty());
}

TEST_P(AccountAttachmentsTest, AFileNotYetUploadedStaysOffTheOutboxAndGoesOutright) {
    const size_t before = f.outbox().size();
    // The last argument leaves out the storage key, which marks the file as not yet uploaded.
    runTask(attachments.saveMetadata(fileRecord(file(1), kNoteA, Parent::note, 1, false)));
    // Puts an upload row in by hand, to show that the delete clears the transfer queue as well.
    onWorker(*f.database, [](SqliteConnection& c) {
        c.execute(
            "INSERT INTO attachment_transfers (attachment_id, direction, local_path, state, "
            "attempt_count, created_at, updated_at) VALUES (?, 'upload', 'blobs/a1/x.blob', "
            "'pending', 0, 1, 1)",
            {file(1)});
    });
    EXPECT_EQ(under(kNoteA).size(), 1);
    runTask(attachments.deleteAttachment(file(1)));
    EXPECT_EQ(f.outbox().size(), before);
    // The tables must be empty, not hold rows marked as deleted: the server never heard of this
    // file, so no trace of it is needed for syncing.
    for (const char* table : {"attachments", "attachment_links", "attachment_transfers"})
        EXPECT_EQ(f.count(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))), 0)
            << table;
}

TEST_P(AccountAttachmentsTest, SavingAgainWithoutTheStorageKeyKeepsTheUploadedFileSynced) {
    runTask(attachments.saveMetadata(fileRecord(file(1), kNoteA, Parent::note, 1)));
    // The same file placed under a second note by a caller that does not carry the key.
    const json second = onlyMutationOf([&] {
        runTask(attachments.saveMetadata(fileRecord(file(1), kNoteB, Parent::note, 1, false)));
    });
    // The attachment and its new link. The attachment's payload has the key from the stored row,
    // since a record without a key does not erase it.
    ASSERT_EQ(second["changes"].size(), 2u);
    EXPECT_EQ(second["changes"][0]["payload"]["storage_key"],
              "5a000000-0000-4000-8000-000000000001");
    EXPECT_EQ(second["changes"][1]["entity_type"], "attachment_link");
    EXPECT_EQ(under(kNoteB).first().storageKey,
              QStringLiteral("5a000000-0000-4000-8000-000000000001"));
    // Its delete therefore goes to the server instead of removing the rows unseen.
    const json deleted = onlyMutationOf([&] { runTask(attachments.deleteAttachment(file(1))); });
    // The attachment and its links under both notes. Had the second save dropped the key, the
    // delete would have taken the local path and queued nothing.
    EXPECT_EQ(deleted["changes"].size(), 3u);
}

TEST_P(AttachmentsTest, ALocalProfileNeverStoresAStorageKeyNorAnOutboxRow) {
    const size_t before = f.outbox().size();
    runTask(attachments.saveMetadata(fileRecord(file(1), kNoteA, Parent::note, 1)));
    // A local profile drops the key even when the caller supplies one.
    EXPECT_EQ(under(kNoteA).first().storageKey.has_value(), account());
    EXPECT_EQ(f.count("SELECT count(*) FROM attachments WHERE storage_key IS NULL"),
              account() ? 0 : 1);
    // The save adds one mutation in an account and none in a local profile, despite the key in the
    // record.
    EXPECT_EQ(f.outbox().size(), before + (account() ? 1 : 0));
    settle();
    EXPECT_EQ(f.notifications, account() ? 3 : 0);  // the two tasks and the file
}

TEST_P(AttachmentsTest, PlacementsKeepTheirIdsAndFreePositions) {
    // The link id is computed from the file, the parent type and the parent, so it is known before
    // anything is saved and stays the same on every later save.
    const QString linkA = DriftAttachmentsRepository::linkId(file(1), Parent::note, kNoteA);
    auto one = fileRecord(file(1), kNoteA, Parent::note, 1);
    auto two = fileRecord(file(2), kNoteA, Parent::note, 2);
    one.position = 0;
    two.position = 1;
    runTask(attachments.saveMetadata(one));
    runTask(attachments.saveMetadata(two));

    struct Case {
        const char* name;
        AttachmentRecord record;
        qint64 requested;
        qint64 stored;
    };
    auto renamed = one;
    renamed.displayName = QStringLiteral("renamed.png");
    // The cases build on each other and must stay in this order: notes A's positions 0 and 1 are
    // taken at the start, so the third file asking for 0 lands on 1 + 1 = 2. Positions are counted
    // per note, which is why 1 is free under the second one.
    const std::vector<Case> cases = {
        // The same file under the same note, at a position another file holds: keeps its own.
        {"same parent, taken", renamed, 1, 0},
        // A new file at a taken position goes after the last file of the note.
        {"new file, taken", fileRecord(file(3), kNoteA, Parent::note, 3), 0, 2},
        {"new file, free", fileRecord(file(4), kNoteA, Parent::note, 4), 9, 9},
        // The same file under a second note: a second link at the requested place.
        {"second parent", fileRecord(file(1), kNoteB, Parent::note, 1), 1, 1},
    };
    // By value, because the record's position is set below and the list is constant.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        c.record.position = c.requested;
        runTask(attachments.saveMetadata(c.record));
        EXPECT_EQ(positionOf(c.record.id, c.record.parentId), c.stored);
    }
    // The rename reused the first link instead of adding another one.
    EXPECT_EQ(
        f.count(QStringLiteral("SELECT count(*) FROM attachment_links WHERE id = '%1'").arg(linkA)),
        1);
    EXPECT_EQ(
        f.count(QStringLiteral("SELECT count(*) FROM attachment_links WHERE attachment_id = '%1'")
                    .arg(file(1))),
        2);
    // Sorted by position: 0, 1, 2, 9. The name belongs to the link, so saving file 1 under the
    // second note as "file-1.png" leaves "renamed.png" here.
    QStringList names;
    for (const auto& record : under(kNoteA)) names << record.displayName;
    EXPECT_EQ(names, (QStringList{"renamed.png", "file-2.png", "file-3.png", "file-4.png"}));
}

TEST_P(AttachmentsTest, RecordsReadWithTheirFallbacks) {
    runTask(attachments.saveMetadata(fileRecord(file(1), kNoteA, Parent::note, 1)));
    runTask(attachments.saveMetadata(fileRecord(file(2), kNoteA, Parent::note, 2)));
    onWorker(*f.database, [](SqliteConnection& c) {
        // Without a link name the attachment's original name is shown. The second file loses that
        // too and reads as an empty name, and its missing MIME type reads as the general binary
        // type.
        c.execute("UPDATE attachment_links SET display_name = NULL");
        c.execute("UPDATE attachments SET mime_type = NULL WHERE id = ?", {file(2)});
        c.execute("UPDATE attachments SET original_name = NULL WHERE id = ?", {file(2)});
    });
    const auto records = under(kNoteA);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].displayName, "file-1.png");
    EXPECT_EQ(records[0].mimeType, "image/png");
    EXPECT_EQ(records[0].kind, RepositoryAttachmentKind::image);
    EXPECT_EQ(records[0].sizeBytes, 1001);
    EXPECT_EQ(records[0].contentHash, QString(64, QLatin1Char('b')));
    EXPECT_EQ(records[0].parentType, Parent::note);
    EXPECT_EQ(records[0].parentId, kNoteA);
    EXPECT_EQ(records[1].displayName, "");
    EXPECT_EQ(records[1].mimeType, "application/octet-stream");
}

TEST_P(AttachmentsTest, DeletingKeepsOtherFilesAndChangesNothingForAMissingOne) {
    runTask(attachments.saveMetadata(fileRecord(file(1), kNoteA, Parent::note, 1)));
    runTask(attachments.saveMetadata(fileRecord(file(2), kNoteA, Parent::note, 2)));
    runTask(attachments.deleteAttachment(file(1)));
    const size_t before = f.outbox().size();
    // Deleting a file a second time, or one that was never saved, finishes without an error and
    // queues nothing.
    runTask(attachments.deleteAttachment(file(1)));
    runTask(attachments.deleteAttachment(file(9)));
    EXPECT_EQ(f.outbox().size(), before);
    const auto records = under(kNoteA);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].id, file(2));
}

TEST_P(AttachmentsTest, ReadsAndWritesAreTimedUnderTheirSurfaces) {
    // Created after the fixture has saved its notes, so exactly two lines are expected: one for
    // the write and one for the read.
    LogCapture log("sync_v5.observability");
    runTask(attachments.saveMetadata(fileRecord(file(1), kNoteA, Parent::note, 1)));
    runTask(firstOf(attachments.watchAttachments(kNoteA)));
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains(R"("metric":"repositoryTransactionDuration")"));
    EXPECT_TRUE(lines[0].contains(R"("surface":"database")"));
    EXPECT_TRUE(lines[1].contains(R"("metric":"repositoryQueryDuration")"));
    EXPECT_TRUE(lines[1].contains(R"("surface":"attachments")"));
}

// The generated names end in Local or Account, so a failure tells at once which scope it happened
// in.
INSTANTIATE_TEST_SUITE_P(BothScopes, AttachmentsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Account" : "Local"; });
INSTANTIATE_TEST_SUITE_P(Account, AccountAttachmentsTest, ::testing::Values(true));
