#pragma once

#include <QString>
#include <QStringList>
#include <map>

namespace vellumby {
class SqliteConnection;
}

namespace vellumby::test {

// Files as earlier schema versions (1 to 19) left them, for the upgrade tests and the
// upgrade benchmark. The builder writes each version's table forms itself (it does not use
// the upgrade's statements, so a fault in a step cannot slip into its own fixture) and fills
// them with one small "story": a journal day, a page made of notes (with tasks, files and a
// tag), a deleted page, tasks with the retired "cancelled" status, a person, and, in an
// account, outbox rows, conflicts, a pending linked delete, a shared page and bootstrap
// staging. From version 18 on the story is written the way the page migration leaves it.
enum class LegacyKind { account, localProfile };

namespace legacy {

// Instants of the story.
inline constexpr qint64 kCreatedAt = 1709280000000;      // 2024-03-01T08:00:00Z
inline constexpr qint64 kLateCreatedAt = 1709335800000;  // 2024-03-01T23:30:00Z
inline constexpr qint64 kDeletedAt = 1709281000000;
inline constexpr qint64 kRetiredAt = 1709282000000;  // page notes retired (schema 18 and 19)

inline const QString kJournal = QStringLiteral("d0000000-0000-4000-8000-000000000001");
inline const QString kPage = QStringLiteral("d0000000-0000-4000-8000-000000000002");
inline const QString kDeletedPage = QStringLiteral("d0000000-0000-4000-8000-000000000003");

// Notes of the page "Garden", in page order.
inline const QString kFirstNote = QStringLiteral("c0000000-0000-4000-8000-000000000001");
inline const QString kSecondNote = QStringLiteral("c0000000-0000-4000-8000-000000000002");
inline const QString kDatedTask = QStringLiteral("c0000000-0000-4000-8000-000000000003");
inline const QString kDeletedNote = QStringLiteral("c0000000-0000-4000-8000-000000000004");
// Only in an account from schema 6 (linked deletes): its delete waits for the server.
inline const QString kPendingDeleteNote = QStringLiteral("c0000000-0000-4000-8000-000000000005");
inline const QString kUndatedTask = QStringLiteral("c0000000-0000-4000-8000-000000000007");
// The deleted page's note, deleted before its page.
inline const QString kArchivedNote = QStringLiteral("c0000000-0000-4000-8000-000000000006");
// Notes of the journal day.
inline const QString kJournalNote = QStringLiteral("c0000000-0000-4000-8000-000000000008");
inline const QString kCancelledTask = QStringLiteral("c0000000-0000-4000-8000-000000000009");
inline const QString kDeletedCancelledTask = QStringLiteral("c0000000-0000-4000-8000-000000000010");
inline const QString kTimedTask = QStringLiteral("c0000000-0000-4000-8000-000000000011");

inline const QString kTag = QStringLiteral("a1000000-0000-4000-8000-000000000001");
inline const QString kPageNoteTag = QStringLiteral("a2000000-0000-4000-8000-000000000001");
inline const QString kJournalNoteTag = QStringLiteral("a2000000-0000-4000-8000-000000000002");
inline const QString kPerson = QStringLiteral("b1000000-0000-4000-8000-000000000001");
inline const QString kEvent = QStringLiteral("b3000000-0000-4000-8000-000000000001");
inline const QString kImage = QStringLiteral("f1000000-0000-4000-8000-000000000001");
inline const QString kDocument = QStringLiteral("f1000000-0000-4000-8000-000000000002");
inline const QString kOtherFile = QStringLiteral("f1000000-0000-4000-8000-000000000003");
// Links: the image under the second note, the document under the dated task, the other
// file under the first and (as a duplicate on the page) the second note, the image under
// the person's event.
inline const QString kImageLink = QStringLiteral("e1000000-0000-4000-8000-000000000001");
inline const QString kTaskLink = QStringLiteral("e1000000-0000-4000-8000-000000000002");
inline const QString kFirstNoteLink = QStringLiteral("e1000000-0000-4000-8000-000000000004");
inline const QString kDuplicateLink = QStringLiteral("e1000000-0000-4000-8000-000000000005");
inline const QString kEventLink = QStringLiteral("e1000000-0000-4000-8000-000000000006");

// Outbox mutations (account). Ids that the upgrade may replace are found by content.
inline const QString kFailedMutation = QStringLiteral("70000000-0000-4000-8000-000000000003");
inline const QString kConflictMutation = QStringLiteral("70000000-0000-4000-8000-000000000004");
inline const QString kCancelledMutation = QStringLiteral("70000000-0000-4000-8000-000000000005");
inline const QString kPendingDeleteMutation =
    QStringLiteral("70000000-0000-4000-8000-000000000006");
inline const QString kNoteConflict = QStringLiteral("71000000-0000-4000-8000-000000000001");
inline const QString kPageConflict = QStringLiteral("71000000-0000-4000-8000-000000000002");
inline const QString kSharedPage = QStringLiteral("72000000-0000-4000-8000-000000000001");

QString scopeUuid(LegacyKind kind);
// The page's body once its notes are folded into it (its content at schema 18 and 19).
QString pageBody();
// The journal day 2024-03-02 that the page migration makes for the dated task.
QString createdJournal(LegacyKind kind);
// The page's copy of the dated task's link.
QString copiedTaskLink();
// The page's links after the page migration, in position order (attachment and link id);
// the last one is the deleted duplicate.
QStringList pageLinkOrder();

}  // namespace legacy

// Writes `file` (which must not exist) as schema `version` of the given kind left it, with
// the story in it. The file uses a rollback journal, so it is complete once this returns.
void writeLegacyDatabase(const QString& file, LegacyKind kind, int version);

// Rows added for the upgrade benchmark, on top of the story, in the forms of `version`
// (before 18: pages made of notes).
struct LegacyVolume {
    int journalNotes = 0;
    int pages = 0;
    int notesPerPage = 0;
    int links = 0;
    int outboxRows = 0;
    int conflicts = 0;
};
void addLegacyVolume(const QString& file, LegacyKind kind, int version, const LegacyVolume& volume);

// The shape of a database's schema, one line per entity (tables by their columns, indexes
// and foreign keys as SQLite reports them, index and trigger statements without white
// space and quoting). Columns are listed in table order.
std::map<QString, QString> describeSchema(SqliteConnection& connection);

}  // namespace vellumby::test
