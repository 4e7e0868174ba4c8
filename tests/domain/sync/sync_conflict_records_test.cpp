/*
 * Checks the records that describe a synchronization conflict, the texts for their enumerations,
 * and the errors raised when a conflict cannot be resolved. A conflict holds a local and a server
 * version, each either an upsert with an object payload or a delete without one. The text readers
 * return an empty optional for unknown input, so the caller has to handle it.
 */
#include "domain/sync/sync_conflict_records.h"

#include <gtest/gtest.h>

#include "domain/sync/sync_conflict_errors.h"
#include "utils/errors.h"

using namespace vellumby;

TEST(SyncConflictRecords, KindTextsInDeclarationOrder) {
    const std::pair<SyncConflictKind, const char*> kinds[] = {
        {SyncConflictKind::editEdit, "edit_edit"},
        {SyncConflictKind::editDelete, "edit_delete"},
        {SyncConflictKind::createCreateJournal, "create_create_journal"},
    };
    // The position follows the table, so the enumerators must have the values 0, 1 and 2 in this
    // order. Reordering the enumeration fails here even if the texts are still right.
    int position = 0;
    for (const auto& [kind, text] : kinds) {
        EXPECT_EQ(static_cast<int>(kind), position++);
        EXPECT_EQ(syncConflictKindText(kind), QString::fromLatin1(text));
        EXPECT_EQ(syncConflictKindFromText(QString::fromLatin1(text)), kind);
    }
    // Neither the enumerator spelling nor upper case is accepted; "delete_delete" has the right
    // form but names no kind.
    for (const char* text : {"editEdit", "EDIT_EDIT", "", "delete_delete"}) {
        EXPECT_FALSE(syncConflictKindFromText(QString::fromLatin1(text)).has_value()) << text;
    }
}

TEST(SyncConflictRecords, ResolutionTextsInDeclarationOrder) {
    const std::pair<SyncConflictResolution, const char*> resolutions[] = {
        {SyncConflictResolution::keepServer, "keep_server"},
        {SyncConflictResolution::useLocal, "use_local"},
        {SyncConflictResolution::mergePlaintextNotes, "merge_plaintext_notes"},
    };
    int position = 0;
    // The same two checks as for the kinds: number by declaration order, then text in both
    // directions.
    for (const auto& [resolution, text] : resolutions) {
        EXPECT_EQ(static_cast<int>(resolution), position++);
        EXPECT_EQ(syncConflictResolutionText(resolution), QString::fromLatin1(text));
        EXPECT_EQ(syncConflictResolutionFromText(QString::fromLatin1(text)), resolution);
    }
    EXPECT_FALSE(syncConflictResolutionFromText("keepServer").has_value());
}

TEST(SyncConflictRecords, OperationTexts) {
    for (auto operation : {SyncConflictOperation::upsert, SyncConflictOperation::delete_}) {
        EXPECT_EQ(syncConflictOperationFromText(syncConflictOperationText(operation)), operation);
    }
    // The trailing underscore exists only because delete is a C++ keyword; it is not part of the
    // text.
    EXPECT_EQ(syncConflictOperationText(SyncConflictOperation::delete_), "delete");
    EXPECT_EQ(syncConflictOperationText(SyncConflictOperation::upsert), "upsert");
    EXPECT_FALSE(syncConflictOperationFromText("update").has_value());
}

TEST(SyncConflictRecords, AnUpsertCarriesAnObjectPayloadAndADeleteNone) {
    // The nested braces form a JSON object because each inner pair starts with a string. Ordered
    // JSON keeps the keys as inserted, hence raw_content before position in the dump.
    const auto upsert = SyncConflictVersion::upsert({{"raw_content", "x"}, {"position", 1024}});
    EXPECT_EQ(upsert.operation(), SyncConflictOperation::upsert);
    EXPECT_FALSE(upsert.isDelete());
    ASSERT_TRUE(upsert.payload().has_value());
    EXPECT_EQ(upsert.payload()->dump(), R"({"raw_content":"x","position":1024})");

    const auto deleted = SyncConflictVersion::deleted();
    EXPECT_TRUE(deleted.isDelete());
    EXPECT_FALSE(deleted.payload().has_value());

    // A null pointer converts to a JSON null. Neither null nor an array is an object, so neither
    // can serve as a payload, and a delete has to be expressed through deleted().
    EXPECT_THROW(SyncConflictVersion::upsert(nullptr), ArgumentError);
    EXPECT_THROW(SyncConflictVersion::upsert(nlohmann::ordered_json::array()), ArgumentError);
}

TEST(SyncConflictRecords, ANonJournalConflictHasNoNotes) {
    // A note edited locally from version 3 while the server went on to version 5 and deleted it.
    // The note lists and the pending flag are left out on purpose to show their defaults: empty
    // lists and no pending resolution.
    const SyncConflictRecord record{
        .conflictId = "0f8fad5b-d9cb-469f-a165-70867728950e",
        .kind = SyncConflictKind::editDelete,
        .entityType = "note",
        .entityId = "7c9e6679-7425-40de-944b-e07fc1f90ae7",
        .baseServerVersion = 3,
        .currentServerVersion = 5,
        .local = SyncConflictVersion::upsert({{"raw_content", "mine"}}),
        .server = SyncConflictVersion::deleted(),
        .localChangedAt = QDateTime(QDate(2025, 1, 1), QTime(10, 0), Qt::UTC),
        .serverChangedAt = QDateTime(QDate(2025, 1, 1), QTime(11, 0), Qt::UTC),
    };
    EXPECT_TRUE(record.localNotes.isEmpty());
    EXPECT_TRUE(record.serverNotes.isEmpty());
    EXPECT_FALSE(record.resolutionPending);
    EXPECT_FALSE(record.local.isDelete());
    EXPECT_TRUE(record.server.isDelete());
}

TEST(SyncConflictErrors, Texts) {
    const ConflictResolutionInProgress inProgress("c-1");
    // The conflict id is worked into the message and also kept separately, so callers need not
    // parse the text.
    EXPECT_STREQ(inProgress.what(), "Conflict c-1 already has a pending resolution");
    EXPECT_EQ(inProgress.conflictId(), "c-1");
    EXPECT_EQ(inProgress.toString(), "Conflict c-1 already has a pending resolution");

    // These constants are matched by index with the literal texts below, so both lists must keep
    // the same order and length.
    const QString reasons[] = {
        ConflictResolutionUnavailable::kLocalProfile,
        ConflictResolutionUnavailable::kConflictNotFound,
        ConflictResolutionUnavailable::kCanonicalJournalNotYetAvailable,
        ConflictResolutionUnavailable::kManualMergeRequiresPlaintextJournalCollision,
        ConflictResolutionUnavailable::kUnknownNoteSelection,
    };
    const char* expected[] = {
        "local_profile",
        "conflict_not_found",
        "canonical_journal_not_yet_available",
        "manual_merge_requires_plaintext_journal_collision",
        "unknown_note_selection",
    };
    for (size_t i = 0; i < std::size(reasons); ++i) {
        const ConflictResolutionUnavailable error(reasons[i]);
        EXPECT_EQ(error.reason(), QString::fromLatin1(expected[i]));
        // The reason appears unchanged at the end of the message, after a fixed prefix.
        EXPECT_EQ(std::string(error.what()),
                  std::string("Conflict resolution is unavailable: ") + expected[i]);
    }
}
