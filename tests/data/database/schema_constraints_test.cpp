/*
 * Runs a table of SQL scripts against a newly opened database and checks which ones the schema
 * accepts and which message it gives for the rest. A test opens an account or a local profile
 * database and hands it to runCases(), which writes the seed rows once and then tries the entries
 * of cases() that apply to that kind of database. Each script runs inside a savepoint that is
 * rolled back, so a case sees the seed rows but not what an earlier case wrote. Cases can
 * therefore share new ids such as id(50), and their order in the table does not matter.
 */
#include <gtest/gtest.h>

#include "data/database/sqlite_error.h"
#include "support/database_fixture.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// Pads n with zeros to twelve decimal digits behind a fixed prefix: id(50) gives
// 00000000-0000-4000-8000-000000000050. The 4 that opens the third group and the 8 that opens the
// fourth are the UUID version and variant digits, which the id cases show to be checked, so a
// changed prefix could make the seed itself fail. The result has no letters, which is why the
// upper-case id case has to splice ABCD in.
QString id(int n) {
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Rows every case can lean on: a live journal day, a live page, a deleted journal day with a
// note, two people with an important date each, a deleted person, a category, a tag, an
// attachment and an event.
const QString kSeed = QStringLiteral(
    "INSERT INTO documents (id, document_type, journal_date, content, created_at, updated_at, "
    "server_version, local_revision) VALUES ('%1', 'journal', '2024-01-01', '', 1, 1, 1, 1);"
    "INSERT INTO documents (id, document_type, title, title_key, content, created_at, updated_at, "
    "server_version, local_revision) VALUES ('%2', 'page', 'Title', 'title', '', 1, 1, 1, 1);"
    "INSERT INTO documents (id, document_type, journal_date, content, created_at, updated_at, "
    "server_version, local_revision) VALUES ('%3', 'journal', '2024-01-02', '', 1, 1, 1, 1);"
    "INSERT INTO notes (id, document_id, raw_content, kind, has_explicit_time, position, "
    "created_at, updated_at, server_version, local_revision) VALUES ('%4', '%1', 'n', 'note', 0, "
    "1024, 1, 1, 1, 1);"
    "INSERT INTO notes (id, document_id, raw_content, kind, has_explicit_time, position, "
    "created_at, updated_at, server_version, local_revision) VALUES ('%5', '%3', 'n', 'note', 0, "
    "1024, 1, 1, 1, 1);"
    "UPDATE notes SET deleted_at = 2 WHERE id = '%5';"
    "UPDATE documents SET deleted_at = 2 WHERE id = '%3';"
    "INSERT INTO people (id, display_name, created_at, updated_at, server_version, local_revision) "
    "VALUES ('%6', 'Ann', 1, 1, 1, 1);"
    "INSERT INTO people (id, display_name, created_at, updated_at, server_version, local_revision) "
    "VALUES ('%7', 'Bob', 1, 1, 1, 1);"
    "INSERT INTO people (id, display_name, created_at, updated_at, server_version, local_revision) "
    "VALUES ('%8', 'Gone', 1, 1, 1, 1);"
    "INSERT INTO person_facts (id, person_id, value, position, created_at, updated_at, "
    "server_version) VALUES ('%9', '%8', 'fact', 0, 1, 1, 1);"
    "UPDATE people SET deleted_at = 2 WHERE id = '%8';"
    "INSERT INTO person_important_dates (id, person_id, label, day, month, position, created_at, "
    "updated_at, server_version) VALUES ('%10', '%6', 'birthday', 1, 5, 0, 1, 1, 1);"
    "INSERT INTO person_important_dates (id, person_id, label, day, month, position, created_at, "
    "updated_at, server_version) VALUES ('%11', '%7', 'birthday', 2, 6, 0, 1, 1, 1);"
    "INSERT INTO categories (id, name, name_key, created_at, updated_at, server_version) VALUES "
    "('%12', 'Work', 'work', 1, 1, 1);"
    "INSERT INTO tags (id, name, name_key, created_at, updated_at, server_version) VALUES ('%13', "
    "'tag', 'tag', 1, 1, 1);"
    "INSERT INTO attachments (id, content_hash, kind, size_bytes, created_at, server_version) "
    "VALUES ('%14', '%15', 'image', 10, 1, 1);"
    "INSERT INTO person_events (id, person_id, occurred_on, title, details, position, created_at, "
    "updated_at, server_version) VALUES ('%16', '%6', '2024-03-01', 'Met', '', 0, 1, 1, 1);");

// Fills in the seed script, whose statement order matters. The note in JDEL and the fact of GONE
// are inserted while their parents are still live, and only then are the parents marked deleted,
// because the schema refuses a new or changed child under a deleted parent. For the same reason
// the note is marked deleted before its document.
QString seed() {
    QString s = kSeed;
    // Placeholders beyond %9 cannot be filled with one arg() call; fill them in turns.
    s = s.arg(id(1), id(2), id(3), id(4), id(5), id(6), id(7), id(8), id(9));
    // With %1 to %9 gone, the seven arguments here go to %10 through %16 in that order. %15 is the
    // content hash of the attachment and not an id, so it receives 64 letters a, and id(15) names
    // no row. A new seed row needs its placeholder number and its argument at the same place in
    // the sequence.
    return s.arg(id(10), id(11), id(12), id(13), id(14), QString(64, QLatin1Char('a')), id(16));
}

// Ids of the seeded rows.
const QString J1 = id(1), P1 = id(2), JDEL = id(3), N1 = id(4), NDEL = id(5), ANN = id(6),
              BOB = id(7), GONE = id(8), FACT_OF_GONE = id(9), ANN_DATE = id(10), BOB_DATE = id(11),
              C1 = id(12), T1 = id(13), A1 = id(14), E1 = id(16);

// The date goes into the SQL as written, so the caller supplies the quotes: '2024-02-29' with its
// quotes for a date, or the bare word NULL for none. docId is quoted here and must come without
// them.
QString journal(const QString& docId, const QString& date) {
    return QStringLiteral(
               "INSERT INTO documents (id, document_type, journal_date, content, created_at, "
               "updated_at, server_version, local_revision) VALUES ('%1', 'journal', %2, '', 1, 1, "
               "1, 1)")
        .arg(docId, date);
}
// title, key and date are SQL fragments, quoted by the caller as for journal(). The date stays
// NULL unless a case wants to see a page refused for having one.
QString page(const QString& docId, const QString& title, const QString& key,
             const QString& date = "NULL") {
    // arg() matches arguments to placeholder numbers, not to where they stand in the text. %4
    // comes before %2 because journal_date precedes title in the column list, yet the date is
    // still the fourth argument.
    return QStringLiteral(
               "INSERT INTO documents (id, document_type, journal_date, title, title_key, content, "
               "created_at, updated_at, server_version, local_revision) VALUES ('%1', 'page', %4, "
               "%2, %3, '', 1, 1, 1, 1)")
        .arg(docId, title, key, date);
}
// A note row; `extra` is a list of "column = value" pairs applied on top of a plain note.
QString note(const QString& noteId, const QString& columns, const QString& values) {
    // columns and values are parallel lists and need the same number of entries in the same order.
    // The statement is built from two literals, each with its own arg() call, so the %1 in the
    // second one is values and not noteId. The row goes into J1 at position 2048, clear of the
    // seeded note at 1024. Cases edit the finished text: they replace 2048 with 1024 to provoke a
    // clash, 2048 with 3072 to fit in a second note, and J1 with JDEL to move the row under a
    // deleted document.
    return QStringLiteral(
               "INSERT INTO notes (id, document_id, raw_content, position, created_at, updated_at, "
               "server_version, local_revision, %2) VALUES ('%1', '")
               .arg(noteId, columns) +
           J1 + QStringLiteral("', 'x', 2048, 1, 1, 1, 1, %1)").arg(values);
}
// Adds a date for ANN under id(90) at position 5, away from the seeded one at position 0. year is
// text so that a caller can pass NULL as well as a number.
QString importantDate(int day, int month, const QString& year) {
    // A single-argument arg() takes the lowest placeholder still left. The first call uses up %1
    // and %2, so the next three must stay in the order day, month, year.
    return QStringLiteral(
               "INSERT INTO person_important_dates (id, person_id, label, day, month, year, "
               "position, created_at, updated_at, server_version) VALUES ('%1', '%2', 'x', %3, %4, "
               "%5, 5, 1, 1, 1)")
        .arg(id(90), ANN)
        .arg(day)
        .arg(month)
        .arg(year);
}

// Says in which run a case takes part: both means the account run and the profile run, while the
// other two keep a case to one of them.
enum class Db { both, account, profile };

// One row of the table. cases() fills the fields by position, so a new field belongs at the end
// and needs a default, as verify has, or the existing rows would no longer line up.
struct Case {
    const char* name;
    Db db;
    // May hold several statements separated by semicolons, and an error from any of them is the
    // outcome of the case. It must not commit or roll back by itself, because it runs inside a
    // savepoint that is still needed afterwards.
    QString sql;
    QString error;  // empty: accepted; otherwise the message, or its beginning when it ends in '*'
    QString verify = {};  // for an accepted case: a query whose single value must be 1
};

// Builds the table anew on each call. Many entries have a neighbour that differs in a single
// point, so that a refusal can be put down to that point: a second journal for '2024-01-01' is
// refused because J1 is live on that day, while one for '2024-01-02' is accepted because JDEL is
// deleted. A new refused case should start from a row that is otherwise accepted, since the
// expected CHECK text does not say which rule was broken.
std::vector<Case> cases() {
    // SQLite puts the name or the expression of the constraint after this text, so the star asks
    // for a match of the beginning only. The foreign key message and the schema's own messages,
    // such as the one about a note's parent, carry nothing extra and are written out whole.
    const QString checkFailed = QStringLiteral("CHECK constraint failed*");
    // The seven columns of a task with an exact time. The values in a case follow this order:
    // 'task', 'active', 1, 5, '2024-01-01', '09:30', '+05:30' sets scheduled_at to 5 and
    // utc_offset to +05:30. The case with a day adds scheduled_on as an eighth column and value.
    // The same scheduled_at of 5 is accepted with 00:00 and with 23:59, so the schema does not
    // compare the instant with the local date and time.
    const QString timed = QStringLiteral(
        "kind, task_status, has_explicit_time, scheduled_at, scheduled_local_date, "
        "scheduled_local_time, utc_offset");
    // Deleted parents block their children in different ways. A note or a person fact cannot even
    // be marked deleted once its document or person is, whereas a tag link or attachment link to a
    // deleted note is refused when live and accepted when itself deleted. Edge values come side by
    // side: 29 February passes without a year and for 2024 but not for 2023, a conflict may have
    // base version 0 but not -1, and an outbox entry needs a non-empty array, so '[{}]' passes
    // where '[]' and '{}' fail.
    return {
        // Documents.
        {"journal with a title", Db::both,
         QStringLiteral("INSERT INTO documents (id, document_type, journal_date, title, title_key, "
                        "created_at, updated_at, server_version, local_revision) VALUES ('%1', "
                        "'journal', '2024-05-05', 't', 't', 1, 1, 1, 1)")
             .arg(id(50)),
         checkFailed},
        {"journal without a date", Db::both, journal(id(50), "NULL"), checkFailed},
        {"journal on 29 February of a leap year", Db::both, journal(id(50), "'2024-02-29'"), ""},
        {"journal on 29 February of another year", Db::both, journal(id(50), "'2023-02-29'"),
         checkFailed},
        {"journal on 31 April", Db::both, journal(id(50), "'2023-04-31'"), checkFailed},
        {"journal in month 13", Db::both, journal(id(50), "'2023-13-01'"), checkFailed},
        {"journal date without padding", Db::both, journal(id(50), "'2023-1-01'"), checkFailed},
        {"page of blanks", Db::both, page(id(50), "'   '", "'x'"), checkFailed},
        {"page with an empty key", Db::both, page(id(50), "'T'", "''"), checkFailed},
        {"page with a journal date", Db::both, page(id(50), "'T'", "'t'", "'2024-01-01'"),
         checkFailed},
        {"content defaults to empty", Db::both,
         QStringLiteral(
             "INSERT INTO documents (id, document_type, title, title_key, created_at, updated_at, "
             "server_version, local_revision) VALUES ('%1', 'page', 'N', 'n', 1, 1, 1, 1)")
             .arg(id(50)),
         "", QStringLiteral("SELECT content = '' FROM documents WHERE id = '%1'").arg(id(50))},
        {"second live journal for a day", Db::both, journal(id(50), "'2024-01-01'"),
         "UNIQUE constraint failed*"},
        {"live journal beside a deleted one", Db::both, journal(id(50), "'2024-01-02'"), ""},
        {"second live page with a key", Db::both, page(id(50), "'TITLE'", "'title'"),
         "UNIQUE constraint failed*"},
        // Notes.
        {"note with a task status", Db::both,
         note(id(50), "kind, task_status, has_explicit_time", "'note', 'active', 0"), checkFailed},
        {"note with a rule", Db::both,
         note(id(50), "kind, recurrence_rule, has_explicit_time", "'note', 'daily', 0"),
         checkFailed},
        {"note with explicit time", Db::both, note(id(50), "kind, has_explicit_time", "'note', 1"),
         checkFailed},
        {"task without status", Db::both, note(id(50), "kind, has_explicit_time", "'task', 0"),
         checkFailed},
        {"timed task", Db::both,
         note(id(50), timed, "'task', 'active', 1, 5, '2024-01-01', '09:30', '+05:30'"), ""},
        {"timed task with a day", Db::both,
         note(id(50), timed + ", scheduled_on",
              "'task', 'active', 1, 5, '2024-01-01', '09:30', '+05:30', '2024-01-01'"),
         checkFailed},
        {"timed task without offset", Db::both,
         note(id(50), timed, "'task', 'active', 1, 5, '2024-01-01', '09:30', NULL"), checkFailed},
        {"dated task", Db::both,
         note(id(50), "kind, task_status, has_explicit_time, scheduled_on",
              "'task', 'completed', 0, '2024-02-29'"),
         ""},
        {"undated task with a time", Db::both,
         note(id(50), "kind, task_status, has_explicit_time, scheduled_local_time",
              "'task', 'active', 0, '09:00'"),
         checkFailed},
        {"offset +05:45", Db::both,
         note(id(50), timed, "'task', 'active', 1, 5, '2024-01-01', '09:30', '+05:45'"),
         checkFailed},
        {"offset +00:30", Db::both,
         note(id(50), timed, "'task', 'active', 1, 5, '2024-01-01', '09:30', '+00:30'"),
         checkFailed},
        {"offset -12:00", Db::both,
         note(id(50), timed, "'task', 'active', 1, 5, '2024-01-01', '09:30', '-12:00'"), ""},
        {"time 24:00", Db::both,
         note(id(50), timed, "'task', 'active', 1, 5, '2024-01-01', '24:00', '+00:00'"),
         checkFailed},
        {"time 9:30", Db::both,
         note(id(50), timed, "'task', 'active', 1, 5, '2024-01-01', '9:30', '+00:00'"),
         checkFailed},
        {"time 00:00 and 23:59", Db::both,
         note(id(50), timed, "'task', 'active', 1, 5, '2024-01-01', '00:00', '+00:00'") + ";" +
             note(id(51), timed, "'task', 'active', 1, 5, '2024-01-01', '23:59', '+00:00'")
                 .replace("2048", "3072"),
         ""},
        {"reminder without person", Db::both,
         note(id(50), "kind, task_status, has_explicit_time, reminder_id",
              QStringLiteral("'task', 'active', 0, '%1'").arg(id(60))),
         checkFailed},
        {"important date without reminder", Db::both,
         note(id(50), "kind, task_status, has_explicit_time, person_id, important_date_id",
              QStringLiteral("'task', 'active', 0, '%1', '%2'").arg(ANN, ANN_DATE)),
         checkFailed},
        {"reminder of an own important date", Db::both,
         note(id(50),
              "kind, task_status, has_explicit_time, person_id, reminder_id, important_date_id",
              QStringLiteral("'task', 'active', 0, '%1', '%2', '%3'").arg(ANN, id(60), ANN_DATE)),
         ""},
        {"reminder of another person's date", Db::both,
         note(id(50),
              "kind, task_status, has_explicit_time, person_id, reminder_id, important_date_id",
              QStringLiteral("'task', 'active', 0, '%1', '%2', '%3'").arg(ANN, id(60), BOB_DATE)),
         "important date must belong to note person"},
        {"note in a deleted document", Db::both,
         note(id(50), "kind, has_explicit_time", "'note', 0").replace(J1, JDEL),
         "note parent must be an active document"},
        {"marking a note of a deleted document deleted", Db::both,
         QStringLiteral("UPDATE notes SET deleted_at = 3 WHERE id = '%1'").arg(NDEL),
         "note parent must be an active document"},
        {"two live notes at one position", Db::both,
         note(id(50), "kind, has_explicit_time", "'note', 0").replace("2048", "1024"),
         "UNIQUE constraint failed*"},
        // Ids.
        {"upper-case id", Db::both,
         journal(id(50).toUpper().replace("0000-4000", "ABCD-4000"), "'2024-05-05'"), checkFailed},
        {"id without hyphens", Db::both,
         journal("0000000000004000800000000000005a", "'2024-05-05'"), checkFailed},
        {"id with version 0", Db::both,
         journal("00000000-0000-0000-8000-000000000050", "'2024-05-05'"), checkFailed},
        {"id with version 9", Db::both,
         journal("00000000-0000-9000-8000-000000000050", "'2024-05-05'"), checkFailed},
        {"id with variant c", Db::both,
         journal("00000000-0000-4000-c000-000000000050", "'2024-05-05'"), checkFailed},
        {"nil id", Db::both, journal("00000000-0000-0000-0000-000000000000", "'2024-05-05'"),
         checkFailed},
        // People.
        {"29 February without year", Db::both, importantDate(29, 2, "NULL"), ""},
        {"29 February 2023", Db::both, importantDate(29, 2, "2023"), checkFailed},
        {"29 February 2024", Db::both, importantDate(29, 2, "2024"), ""},
        {"31 April", Db::both, importantDate(31, 4, "NULL"), checkFailed},
        {"child of a deleted person", Db::both,
         QStringLiteral("UPDATE person_facts SET deleted_at = 3 WHERE id = '%1'").arg(FACT_OF_GONE),
         "person child requires an active person"},
        {"alias of a deleted person", Db::both,
         QStringLiteral(
             "INSERT INTO person_aliases (id, person_id, alias, alias_key, position, created_at, "
             "updated_at, server_version) VALUES ('%1', '%2', 'a', 'a', 0, 1, 1, 1)")
             .arg(id(50), GONE),
         "person child requires an active person"},
        // Tags.
        {"live tag link to a deleted note", Db::both,
         QStringLiteral("INSERT INTO note_tags (id, note_id, tag_id, created_at, server_version) "
                        "VALUES ('%1', '%2', '%3', 1, 1)")
             .arg(id(50), NDEL, T1),
         "tag links require an active note"},
        {"deleted tag link to a deleted note", Db::both,
         QStringLiteral("INSERT INTO note_tags (id, note_id, tag_id, created_at, deleted_at, "
                        "server_version) VALUES ('%1', '%2', '%3', 1, 2, 1)")
             .arg(id(50), NDEL, T1),
         ""},
        {"second live tag with a key", Db::both,
         QStringLiteral("INSERT INTO tags (id, name, name_key, created_at, updated_at, "
                        "server_version) VALUES ('%1', 'TAG', 'tag', 1, 1, 1)")
             .arg(id(50)),
         "UNIQUE constraint failed*"},
        // Attachments.
        {"upper-case hash", Db::both,
         QStringLiteral("INSERT INTO attachments (id, content_hash, kind, size_bytes, created_at, "
                        "server_version) VALUES ('%1', '%2', 'image', 1, 1, 1)")
             .arg(id(50), QString(64, 'A')),
         checkFailed},
        {"empty file", Db::both,
         QStringLiteral("INSERT INTO attachments (id, content_hash, kind, size_bytes, created_at, "
                        "server_version) VALUES ('%1', '%2', 'image', 0, 1, 1)")
             .arg(id(50), QString(64, 'a')),
         checkFailed},
        {"storage key in a profile", Db::profile,
         QStringLiteral("UPDATE attachments SET storage_key = '%1' WHERE id = '%2'")
             .arg(id(70), A1),
         "local profile attachment cannot have a storage key"},
        {"storage key in an account", Db::account,
         QStringLiteral("UPDATE attachments SET storage_key = '%1' WHERE id = '%2'")
             .arg(id(70), A1),
         ""},
        {"upload in a profile", Db::profile,
         QStringLiteral("INSERT INTO attachment_transfers (attachment_id, direction, local_path, "
                        "state, attempt_count, created_at, updated_at) VALUES ('%1', 'upload', "
                        "'blobs/00/x.blob', 'pending', 0, 1, 1)")
             .arg(A1),
         "local profile cannot create upload transfers"},
        {"download in a profile", Db::profile,
         QStringLiteral("INSERT INTO attachment_transfers (attachment_id, direction, local_path, "
                        "state, attempt_count, created_at, updated_at) VALUES ('%1', 'download', "
                        "'blobs/00/x.blob', 'pending', 0, 1, 1)")
             .arg(A1),
         ""},
        {"upload in an account", Db::account,
         QStringLiteral("INSERT INTO attachment_transfers (attachment_id, direction, local_path, "
                        "state, attempt_count, created_at, updated_at) VALUES ('%1', 'upload', "
                        "'blobs/00/x.blob', 'pending', 0, 1, 1)")
             .arg(A1),
         ""},
        {"link to a shared page in a profile", Db::profile,
         QStringLiteral(
             "INSERT INTO attachment_links (id, attachment_id, parent_type, parent_id, position, "
             "created_at, server_version) VALUES ('%1', '%2', 'shared_page', '%3', 0, 1, 1)")
             .arg(id(50), A1, id(80)),
         "attachment link parent is invalid for this scope"},
        {"link to an uncached shared page", Db::account,
         QStringLiteral(
             "INSERT INTO attachment_links (id, attachment_id, parent_type, parent_id, position, "
             "created_at, server_version) VALUES ('%1', '%2', 'shared_page', '%3', 0, 1, 1)")
             .arg(id(50), A1, id(80)),
         "shared page attachment requires cached membership"},
        {"link to a cached shared page", Db::account,
         QStringLiteral(
             "INSERT INTO shared_page_cache (shared_page_id, title, content, current_version, "
             "access_role, subscribed, updated_at) VALUES ('%3', 'S', '', 1, 'owner', 1, 1); "
             "INSERT INTO attachment_links (id, attachment_id, parent_type, parent_id, position, "
             "created_at, server_version) VALUES ('%1', '%2', 'shared_page', '%3', 0, 1, 1)")
             .arg(id(50), A1, id(80)),
         ""},
        {"link to a journal document as a page", Db::both,
         QStringLiteral(
             "INSERT INTO attachment_links (id, attachment_id, parent_type, parent_id, position, "
             "created_at, server_version) VALUES ('%1', '%2', 'page', '%3', 0, 1, 1)")
             .arg(id(50), A1, J1),
         "attachment link parent is invalid for this scope"},
        {"links to a page, a note and an event", Db::both,
         QStringLiteral(
             "INSERT INTO attachment_links (id, attachment_id, parent_type, parent_id, position, "
             "created_at, server_version) VALUES ('%1', '%4', 'page', '%5', 0, 1, 1), ('%2', '%4', "
             "'note', '%6', 0, 1, 1), ('%3', '%4', 'person_event', '%7', 0, 1, 1)")
             .arg(id(50), id(51), id(52), A1, P1, N1, E1),
         ""},
        {"marking a link to a deleted note deleted", Db::both,
         QStringLiteral("INSERT INTO attachment_links (id, attachment_id, parent_type, parent_id, "
                        "position, created_at, deleted_at, server_version) VALUES ('%1', '%2', "
                        "'note', '%3', 0, 1, 2, 1)")
             .arg(id(50), A1, NDEL),
         ""},
        {"live link to a deleted note", Db::both,
         QStringLiteral(
             "INSERT INTO attachment_links (id, attachment_id, parent_type, parent_id, position, "
             "created_at, server_version) VALUES ('%1', '%2', 'note', '%3', 0, 1, 1)")
             .arg(id(50), A1, NDEL),
         "attachment link parent is invalid for this scope"},
        // Header.
        {"deleting the header", Db::both, "DELETE FROM database_header",
         "database_header is required"},
        {"changing the header's scope type", Db::both,
         "UPDATE database_header SET scope_type = scope_type", "database_header is immutable"},
        {"changing the header's creation time", Db::both,
         "UPDATE database_header SET created_at = created_at + 1", "database_header is immutable"},
        {"raising the header's version", Db::both, "UPDATE database_header SET schema_version = 21",
         ""},
        // Types and keys.
        {"text in an integer column", Db::both,
         QStringLiteral("INSERT INTO tags (id, name, name_key, created_at, updated_at, "
                        "server_version) VALUES ('%1', 'n', 'n', 'abc', 1, 1)")
             .arg(id(50)),
         "cannot store TEXT value in INTEGER column*"},
        {"numeric text in an integer column", Db::both,
         QStringLiteral("INSERT INTO tags (id, name, name_key, created_at, updated_at, "
                        "server_version) VALUES ('%1', 'n', 'n', '12', 1, 1)")
             .arg(id(50)),
         "",
         QStringLiteral(
             "SELECT typeof(created_at) = 'integer' AND created_at = 12 FROM tags WHERE id = '%1'")
             .arg(id(50))},
        {"removing a category a task names", Db::both,
         note(id(50), "kind, task_status, has_explicit_time, category_id",
              QStringLiteral("'task', 'active', 0, '%1'").arg(C1)) +
             QStringLiteral("; DELETE FROM categories WHERE id = '%1'").arg(C1),
         "FOREIGN KEY constraint failed"},
        {"settings default", Db::both,
         "INSERT INTO account_settings_cache (singleton_id, utc_offset, morning_reminder_time, "
         "evening_reminder_time, updated_at, server_version, local_revision) VALUES (1, '+03:30', "
         "'09:00', '21:00', 1, 1, 0)",
         "", QStringLiteral("SELECT timezone_first_run_handled = 0 FROM account_settings_cache")},
        // Sync tables.
        {"outbox with no changes", Db::account,
         QStringLiteral(
             "INSERT INTO sync_outbox (mutation_id, schema_version, ordered_changes_json, state, "
             "attempt_count, created_at) VALUES ('%1', 2, '[]', 'pending', 0, 1)")
             .arg(id(50)),
         checkFailed},
        {"outbox with an object", Db::account,
         QStringLiteral(
             "INSERT INTO sync_outbox (mutation_id, schema_version, ordered_changes_json, state, "
             "attempt_count, created_at) VALUES ('%1', 2, '{}', 'pending', 0, 1)")
             .arg(id(50)),
         checkFailed},
        {"outbox defaults", Db::account,
         QStringLiteral(
             "INSERT INTO sync_outbox (mutation_id, schema_version, ordered_changes_json, state, "
             "attempt_count, created_at) VALUES ('%1', 2, '[{}]', 'pending', 0, 1)")
             .arg(id(50)),
         "",
         "SELECT rollback_snapshot_json = '[]' AND personal_data_generation = 0 FROM sync_outbox"},
        {"outbox schema 3", Db::account,
         QStringLiteral(
             "INSERT INTO sync_outbox (mutation_id, schema_version, ordered_changes_json, state, "
             "attempt_count, created_at) VALUES ('%1', 3, '[{}]', 'pending', 0, 1)")
             .arg(id(50)),
         checkFailed},
        {"applied intent with an error", Db::account,
         QStringLiteral("INSERT INTO linked_delete_intents (mutation_id, entity_kind, entity_id, "
                        "state, error_code, created_at, completed_at) VALUES ('%1', 'task', 'x', "
                        "'applied', 'e', 1, 2)")
             .arg(id(50)),
         checkFailed},
        {"rejected intent without completion", Db::account,
         QStringLiteral(
             "INSERT INTO linked_delete_intents (mutation_id, entity_kind, entity_id, state, "
             "error_code, created_at) VALUES ('%1', 'task', 'x', 'rejected', 'e', 1)")
             .arg(id(50)),
         checkFailed},
        {"rejected intent without details", Db::account,
         QStringLiteral("INSERT INTO linked_delete_intents (mutation_id, entity_kind, entity_id, "
                        "state, error_code, created_at, completed_at) VALUES ('%1', 'task', 'x', "
                        "'rejected', 'e', 1, 2)")
             .arg(id(50)),
         ""},
        {"second cursor row", Db::account,
         "INSERT INTO sync_cursor (singleton_id, after_sequence, updated_at) VALUES (2, 0, 1)",
         checkFailed},
        {"staged account_settings", Db::account,
         QStringLiteral("INSERT INTO bootstrap_entities (entity_type, entity_id, server_version, "
                        "payload_json) VALUES ('account_settings', '%1', 1, '{}')")
             .arg(id(50)),
         checkFailed},
        {"staged version 0", Db::account,
         QStringLiteral("INSERT INTO bootstrap_entities (entity_type, entity_id, server_version, "
                        "payload_json) VALUES ('account_setting', '%1', 0, '{}')")
             .arg(id(50)),
         checkFailed},
        {"shared page without owner", Db::account,
         QStringLiteral("INSERT INTO shared_page_cache (shared_page_id, owner_id, title, content, "
                        "current_version, access_role, subscribed, updated_at) VALUES ('%1', '', "
                        "'S', '', 1, 'participant', 1, 1)")
             .arg(id(50)),
         ""},
        {"shared page with an upper-case owner", Db::account,
         QStringLiteral("INSERT INTO shared_page_cache (shared_page_id, owner_id, title, content, "
                        "current_version, access_role, subscribed, updated_at) VALUES ('%1', '%2', "
                        "'S', '', 1, 'owner', 1, 1)")
             .arg(id(50), QStringLiteral("ABCDEF00-0000-4000-8000-000000000001")),
         checkFailed},
        {"shared page viewer role", Db::account,
         QStringLiteral(
             "INSERT INTO shared_page_cache (shared_page_id, title, content, current_version, "
             "access_role, subscribed, updated_at) VALUES ('%1', 'S', '', 1, 'viewer', 1, 1)")
             .arg(id(50)),
         checkFailed},
        {"conflict with base version -1", Db::account,
         QStringLiteral(
             "INSERT INTO sync_conflicts (conflict_id, mutation_id, kind, entity_type, entity_id, "
             "base_server_version, current_server_version, local_change_json, server_change_json, "
             "local_changed_at, server_changed_at, created_at) VALUES ('%1', '%1', 'edit_edit', "
             "'note', '%1', -1, 1, '{}', '{}', 1, 1, 1)")
             .arg(id(50)),
         checkFailed},
        {"conflict with base version 0", Db::account,
         QStringLiteral(
             "INSERT INTO sync_conflicts (conflict_id, mutation_id, kind, entity_type, entity_id, "
             "base_server_version, current_server_version, local_change_json, server_change_json, "
             "local_changed_at, server_changed_at, created_at) VALUES ('%1', '%1', 'edit_edit', "
             "'note', '%1', 0, 1, '{}', '{}', 1, 1, 1)")
             .arg(id(50)),
         ""},
    };
}

// Holds the loop that both tests share. GoogleTest builds a new object for each TEST_F, so each
// run has a fixture of its own.
class SchemaConstraints : public ::testing::Test {
protected:
    // Seeds db, tries the cases that fit kind, then closes db. The database must be newly opened:
    // a second seeding would already clash with the live journal of 2024-01-01. kind has to match
    // the way db was opened, because it only picks cases and is not compared with the database.
    void runCases(std::shared_ptr<SyncV5Database> db, Db kind) {
        // The seed runs before the first savepoint, so it stays in place when a case is rolled
        // back. It is also outside the try block below, so an error in it is not taken for the
        // outcome of a case.
        onWorker(*db, [](SqliteConnection& c) { c.executeScript(seed()); });
        // The vector returned by cases() lives until the loop ends, so test can be a reference
        // into it.
        for (const auto& test : cases()) {
            // The account run skips the profile cases, and the other way round. This lets the same
            // statement appear twice with opposite outcomes: setting storage_key is accepted in an
            // account and refused in a profile.
            if (test.db != Db::both && test.db != kind) continue;
            const QString sql = test.sql;
            const QString verify = test.verify;
            // The outcome comes back as a string and is compared outside the lambda. Empty means
            // that the script ran and its verify query, if it has one, held; otherwise it is the
            // error text.
            const QString error = onWorker(*db, [sql, verify](SqliteConnection& c) {
                // With no transaction open, SAVEPOINT starts one, so nothing a case writes is
                // committed on its own. A foreign key therefore has to be checked at once to be
                // noticed: a deferred one would wait for the end of the transaction, and by then
                // the rows are gone. The case that removes a category still named by a task
                // expects its error from the DELETE itself.
                c.executeScript("SAVEPOINT test_case");
                QString message;
                try {
                    // Where a script has two statements, the first may prepare the second. The
                    // cached shared page is inserted before the link to it, since without that row
                    // the link is refused for lack of cached membership.
                    c.executeScript(sql);
                    // A comparison in SQLite gives 1 or 0, so a verify query is written as a
                    // condition on the new row, and it must return a row. The text '12' put into
                    // created_at, for example, passes only if typeof reports integer and the value
                    // equals 12. The query has to run before the rollback, while the row still
                    // exists. A failed one leaves a message that no case expects, so it shows up
                    // as a mismatch.
                    if (!verify.isEmpty() && c.selectOne(verify)->at(0).toInt64() != 1)
                        message = QStringLiteral("verification failed");
                } catch (const SqliteError& e) {
                    // Only a database error counts as the outcome of a case; other exceptions are
                    // not turned into a message.
                    message = e.message();
                }
                // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE must
                // follow to remove it. Otherwise the savepoints of successive cases would nest and
                // the transaction would stay open. Both run after an accepted case as well as
                // after a refused one, which is what lets id(50) be inserted again by the next
                // case. They rely on the savepoint surviving the error, as it does when a
                // constraint or trigger aborts only its own statement.
                c.executeScript("ROLLBACK TO test_case; RELEASE test_case");
                return message;
            });
            // The branches use EXPECT and not ASSERT, so a mismatch is reported under the name of
            // its case and the loop still goes on to the remaining cases and to the close.
            if (test.error.isEmpty()) {
                EXPECT_EQ(error, QString()) << test.name;
            } else if (test.error.endsWith('*')) {
                // chopped(1) drops the star, so the expected text becomes the prefix "UNIQUE
                // constraint failed", whatever table and column SQLite names after it. A script
                // that was accepted by mistake gives an empty string, which does not start with
                // that text, so it fails here too.
                EXPECT_TRUE(error.startsWith(test.error.chopped(1)))
                    << test.name << ": " << error.toStdString();
            } else {
                // The whole message has to match, which ties the case to one particular rule. For
                // the header this separates two of them: deleting it gives "database_header is
                // required", while updating scope_type or created_at gives "database_header is
                // immutable", even when scope_type is set to the value it already has.
                EXPECT_EQ(error, test.error) << test.name;
            }
        }
        // By now the last savepoint has been released, so the loop leaves no transaction open when
        // the database closes.
        runTask(db->close());
    }
    // A member and not a local of runCases(), because the test bodies open their database through
    // it before the call. It outlives the close at the end of that method.
    DatabaseFixture fixture;
};

}  // namespace

// Besides the common cases, this run covers the sync tables and the cached shared pages, whose
// cases are marked for accounts.
TEST_F(SchemaConstraints, AccountDatabase) { runCases(fixture.openAccount(), Db::account); }
// The profile cases check that storage keys, uploads and links to shared pages are refused here,
// while a download is still accepted.
TEST_F(SchemaConstraints, LocalProfileDatabase) { runCases(fixture.openProfile(), Db::profile); }
