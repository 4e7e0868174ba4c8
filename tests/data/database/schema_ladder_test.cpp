/*
 * Checks that an older database file, account or local profile, opens as a version 20 file with
 * its data converted. Legacy files are written once per kind and version, copied to where the
 * scope's database lives and opened through DatabaseFixture, which runs the upgrade. A plain
 * SqliteConnection then reads the outcome, which is compared with the schema of a fresh file and
 * with a list of expected query results. Further cases stop the ladder at a chosen step or offer
 * it a newer file, a broken reference or a header that disagrees with the file.
 */
#include "data/database/schema_ladder.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <map>
#include <optional>

#include "data/database/sqlite_connection.h"
#include "data/database/sync_v5_database_errors.h"
#include "data/repositories/plaintext_fts_rows.h"
#include "domain/documents/page_content.h"
#include "support/database_fixture.h"
#include "support/legacy_database.h"
#include "support/log_capture.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// The result goes into fixture file names and into test names, so it must stay within the letters,
// digits and underscores that GoogleTest accepts.
const char* kindName(LegacyKind kind) {
    return kind == LegacyKind::account ? "Account" : "LocalProfile";
}

RepositoryScope scopeOf(LegacyKind kind) {
    return kind == LegacyKind::account ? RepositoryScope::onlineAccount(kAccountUuid)
                                       : RepositoryScope::localProfile(kProfileUuid);
}

// Each fixture file and each fresh file is built once per test program and copied for
// every test that needs it.
QTemporaryDir& cacheDir() {
    // The directory lives until the program exits, when the destructor of QTemporaryDir removes it
    // with the cached files.
    static QTemporaryDir dir;
    return dir;
}

QString fixtureFile(LegacyKind kind, int version) {
    static std::map<std::pair<LegacyKind, int>, QString> files;
    // operator[] adds an empty name for a pair not seen before, so an empty name means that the
    // file is still to be written. Account and version 7 give Account-7.sqlite3.
    auto& file = files[{kind, version}];
    if (file.isEmpty()) {
        file =
            cacheDir().filePath(QStringLiteral("%1-%2.sqlite3").arg(kindName(kind)).arg(version));
        writeLegacyDatabase(file, kind, version);
    }
    return file;
}

// Describes the schema of a newly created database, the yardstick for upgraded ones. The file name
// is taken while the database object is open, and the file is read only after close() has
// finished. The returned reference stays valid when the other kind is added, because std::map does
// not move its elements.
const std::map<QString, QString>& freshShape(LegacyKind kind) {
    static std::map<LegacyKind, std::map<QString, QString>> shapes;
    auto& shape = shapes[kind];
    if (shape.empty()) {
        DatabaseFixture fixture;
        auto db = fixture.open(scopeOf(kind));
        const QString file = db->databaseFile();
        runTask(db->close());
        SqliteConnection c(file);
        shape = describeSchema(c);
    }
    return shape;
}

// Columns that a step adds with ALTER TABLE come last in an upgraded file.
const std::map<QString, QStringList> kAppendedColumns = {
    {"account_settings_cache", {"timezone_first_run_handled"}},
    {"shared_page_cache", {"owner_id"}},
    {"sync_cursor", {"personal_data_generation"}},
    {"bootstrap_state", {"personal_data_generation"}},
};

// Derives the expected description of an upgraded file from a copy of the fresh one by moving the
// appended columns to the end of their table's list. With b appended, "columns: a X; b Y; c Z |
// rest" becomes "columns: a X; c Z; b Y | rest". The text from the first " | " on is kept as it
// is.
std::map<QString, QString> upgradedShape(LegacyKind kind) {
    std::map<QString, QString> shape = freshShape(kind);
    for (const auto& [table, appended] : kAppendedColumns) {
        auto it = shape.find(QStringLiteral("table ") + table);
        // A local profile has no sync_cursor, bootstrap_state or shared_page_cache table, so those
        // entries are passed over.
        if (it == shape.end()) continue;
        const QString prefix = QStringLiteral("columns: ");
        const int end = it->second.indexOf(QStringLiteral(" | "));
        QStringList columns = it->second.mid(prefix.size(), end - prefix.size()).split("; ");
        for (const auto& name : appended) {
            // The space after the name keeps owner_id from matching a column whose longer name
            // merely starts with it. Each name in kAppendedColumns has to be a column of the fresh
            // table, as the lines below use the iterator directly.
            const auto line = std::find_if(columns.begin(), columns.end(), [&](const QString& l) {
                return l.startsWith(name + QLatin1Char(' '));
            });
            // The text is copied first because erase() invalidates the iterator.
            const QString moved = *line;
            columns.erase(line);
            columns << moved;
        }
        it->second = prefix + columns.join("; ") + it->second.mid(end);
    }
    return shape;
}

// A query's rows, values joined by "|" and rows by "\n".
QString query(SqliteConnection& c, const QString& sql) {
    // No rows give an empty string, and so does a single row holding one empty text, so an
    // expected "" can stand for either. SQL null shows up as the word NULL: the rows (1, null) and
    // (2, x) give 1|NULL and 2|x on two lines.
    QStringList lines;
    for (const auto& row : c.select(sql)) {
        QStringList values;
        for (const auto& value : row.values())
            values << (value.isNull() ? QStringLiteral("NULL") : value.toText());
        lines << values.join(QLatin1Char('|'));
    }
    return lines.join(QLatin1Char('\n'));
}

// Ids of the story by short names, for the expectations below.
QString expand(QString text, LegacyKind kind) {
    // {J2} is the one id looked up by kind, which is why the kind has to be passed in; the others
    // are constants shared by both kinds.
    const std::pair<const char*, QString> ids[] = {
        {"{J1}", legacy::kJournal},
        {"{J2}", legacy::createdJournal(kind)},
        {"{P1}", legacy::kPage},
        {"{P2}", legacy::kDeletedPage},
        {"{N1}", legacy::kFirstNote},
        {"{N2}", legacy::kSecondNote},
        {"{N3}", legacy::kDatedTask},
        {"{N4}", legacy::kDeletedNote},
        {"{N5}", legacy::kPendingDeleteNote},
        {"{N6}", legacy::kArchivedNote},
        {"{N7}", legacy::kUndatedTask},
        {"{N8}", legacy::kJournalNote},
        {"{N9}", legacy::kCancelledTask},
        {"{N10}", legacy::kDeletedCancelledTask},
        {"{N11}", legacy::kTimedTask},
        {"{NT1}", legacy::kPageNoteTag},
        {"{NT2}", legacy::kJournalNoteTag},
        {"{PE}", legacy::kPerson},
        {"{E}", legacy::kEvent},
        {"{L1}", legacy::kImageLink},
        {"{L2}", legacy::kTaskLink},
        {"{L6}", legacy::kEventLink},
        {"{M3}", legacy::kFailedMutation},
        {"{M4}", legacy::kConflictMutation},
        {"{M5}", legacy::kCancelledMutation},
        {"{C1}", legacy::kNoteConflict},
        {"{C2}", legacy::kPageConflict},
    };
    // Longest names first, so that {N1} does not eat into {N10}.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& [name, id] : ids)
            if ((QString::fromLatin1(name).size() > 4) == (pass == 0)) text.replace(name, id);
    return text;
}

// What a migration (or a mended fault) makes of the story: `before` is read from the
// fixture, `after` from the upgraded file; either may be left unchecked (null).
struct Expectation {
    const char* what;
    // May hold the placeholders of expand(); checkExpectations() fills them in for the query and
    // for the expected text alike.
    QString sql;
    // An empty optional, written {} in the list below, skips the check, whereas "" is checked and
    // demands an empty result.
    std::optional<QString> before;
    std::optional<QString> after;
};

// Builds the checks for one kind and one starting version. The after values describe the file at
// version 20; the before values depend on the version, because tables, columns and conversions
// arrive at different steps. Where a before value is given, the SQL must also work on the older
// layout.
std::vector<Expectation> expectations(LegacyKind kind, int from) {
    const bool account = kind == LegacyKind::account;
    // The pending delete of {N5} is part of the story only for accounts from version 6 on. It adds
    // one note and one outbox row to the counts below.
    const bool pending = account && from >= 6;
    const QString body = legacy::pageBody();
    const QString content = PageContent::fromText(body);
    auto when = [](bool condition, const QString& value) -> std::optional<QString> {
        if (condition) return value;
        return std::nullopt;
    };
    std::vector<Expectation> list;
    // Files up to 16 still hold the cancelled status, and files up to 17 still keep page text in
    // notes. For a later start these conversions lie in the past, so their before values are not
    // checked.
    const bool retires = from <= 16;
    const bool folds = from <= 17;

    // Retired task status: a cancelled task becomes a plain note, deleted or not; other
    // tasks stay as they are.
    list.push_back({"cancelled task",
                    "SELECT kind, task_status, scheduled_on, recurrence_rule, has_explicit_time, "
                    "deleted_at FROM notes WHERE id = '{N9}'",
                    when(retires, "task|cancelled|2024-03-01|weekly|0|NULL"),
                    "note|NULL|NULL|NULL|0|NULL"});
    // Retiring the status leaves the deletion time alone: the row keeps 1709281000000 while its
    // kind and status change.
    list.push_back({"deleted cancelled task",
                    "SELECT kind, task_status, deleted_at FROM notes WHERE id = '{N10}'",
                    when(retires, "task|cancelled|1709281000000"), "note|NULL|1709281000000"});
    // The counterpart that must come through unchanged: an active task keeps its kind, time and
    // offset from each starting version.
    list.push_back({"timed task",
                    "SELECT kind, task_status, scheduled_local_time, utc_offset FROM "
                    "notes WHERE id = '{N11}'",
                    "task|active|09:30|+01:00", "task|active|09:30|+01:00"});

    // Page documents: the page holds its notes' text and files; tasks go to their day.
    list.push_back({"live notes on pages",
                    "SELECT count(*) FROM notes n JOIN documents d ON d.id = n.document_id WHERE "
                    "d.document_type = 'page' AND n.deleted_at IS NULL",
                    when(folds, pending ? "5" : "4"), "0"});
    // Files at 18 and 19 already hold the page's text in the content column, those at 13 to 17
    // have the column but leave it empty, and below 13 there is no such column to query. A start
    // at 15 goes from an empty text to content, one at 19 from body to content, so turning plain
    // text into PageContent is left to the step to 20.
    list.push_back({"page content", "SELECT content FROM documents WHERE id = '{P1}'",
                    from >= 18 ? std::optional<QString>(body)
                               : (from >= 13 ? std::optional<QString>("") : std::nullopt),
                    content});
    // A deleted page is converted too: it gets the PageContent form of no text, and its deletion
    // time stays.
    list.push_back({"deleted page content",
                    "SELECT content, deleted_at FROM documents WHERE id = '{P2}'",
                    {},
                    PageContent::fromText({}) + "|1709281000000"});
    // Folding retires {N1} and {N2}, plus {N5} where it exists, by setting deleted_at instead of
    // removing the rows. Together with the moved tasks {N3} and {N7} they account for the 4 or 5
    // live page notes counted above.
    list.push_back({"folded notes retired",
                    "SELECT id FROM notes WHERE id IN ('{N1}', '{N2}', '{N5}') AND deleted_at IS "
                    "NOT NULL ORDER BY id",
                    when(folds, ""),
                    pending ? expand("{N1}\n{N2}\n{N5}", kind) : expand("{N1}\n{N2}", kind)});
    // Mended: notes deleted earlier keep their deletion time, also on a deleted page.
    list.push_back({"deleted notes keep their time",
                    "SELECT deleted_at FROM notes WHERE id IN ('{N4}', '{N6}') ORDER BY id",
                    {},
                    "1709281000000\n1709281000000"});
    // The task leaves position 3072 on the page for position 0 on {J2}, the journal day created
    // for 2024-03-02.
    list.push_back({"dated task moves to a new day",
                    "SELECT document_id, position, kind, task_status FROM notes WHERE id = '{N3}'",
                    when(folds, "{P1}|3072|task|active"), "{J2}|0|task|active"});
    list.push_back({"undated task moves to its UTC creation day",
                    "SELECT document_id, position FROM notes WHERE id = '{N7}'",
                    when(folds, "{P1}|6144"), "{J1}|4097"});
    // Before the upgrade the query must find no row for {J2}. It names the content column, so this
    // can only be asked of files from 13 on.
    list.push_back({"new journal day",
                    "SELECT document_type, journal_date, content, server_version, local_revision, "
                    "deleted_at FROM documents WHERE id = '{J2}'",
                    when(folds && from >= 13, ""), "journal|2024-03-02||1|0|NULL"});
    {
        // Expected rows carry the place in pageLinkOrder() as position and 1 for a live link. The
        // last id in that list is the duplicate, so its flag is 0: for ids a, b, c the rows are
        // a|0|1, b|1|1 and c|2|0.
        QStringList links;
        const QStringList order = legacy::pageLinkOrder();
        for (int i = 0; i < order.size(); ++i)
            links << QStringLiteral("%1|%2|%3").arg(order[i]).arg(i).arg(i + 1 < order.size());
        // The empty before value says that up to version 17 no link has the page itself as its
        // parent.
        list.push_back({"page links renumbered, duplicate deleted",
                        "SELECT id, position, deleted_at IS NULL FROM attachment_links WHERE "
                        "parent_type = 'page' AND parent_id = '{P1}' ORDER BY position",
                        when(folds, ""), links.join("\n")});
    }
    // Links of a task and of a person's event are not the page's to take, so both rows read the
    // same before and after.
    list.push_back({"task keeps its own link",
                    "SELECT parent_type, parent_id, position, deleted_at FROM attachment_links "
                    "WHERE id IN ('{L2}', '{L6}') ORDER BY id",
                    "note|{N3}|0|NULL\nperson_event|{E}|0|NULL",
                    "note|{N3}|0|NULL\nperson_event|{E}|0|NULL"});
    // {NT1} belongs to a folded note and is retired with it, while {NT2}, on a journal note, stays
    // live.
    list.push_back({"tags of folded notes retired",
                    "SELECT id, deleted_at IS NULL FROM note_tags ORDER BY id",
                    when(folds, "{NT1}|1\n{NT2}|1"), "{NT1}|0\n{NT2}|1"});
    if (from >= 2) {
        // The index holds the page, five live notes and the person. Folded and deleted notes are
        // missing, and so are the journal days {J1} and {J2}.
        QStringList entries = {"document|{P1}", "note|{N11}", "note|{N3}",  "note|{N7}",
                               "note|{N8}",     "note|{N9}",  "person|{PE}"};
        // Placeholders are filled in before sorting, because the query orders by the real ids.
        for (auto& entry : entries) entry = expand(entry, kind);
        entries.sort();
        list.push_back({"full-text rows",
                        "SELECT entity_type || '|' || entity_id FROM plaintext_fts ORDER BY 1",
                        {},
                        entries.join("\n")});
        // Below 18 the page's text still sits in its notes, so the body is compared beforehand
        // only from 18 on. The indexed text stays the plain body even though the content column
        // changes its form.
        list.push_back({"full-text body of the page",
                        "SELECT body FROM plaintext_fts WHERE entity_id = '{P1}'",
                        when(from >= 18, body), body});
    } else {
        // An upgrade from version 1 does not index the existing notes, so the full-text table is
        // expected to end up empty.
        list.push_back(
            {"no full-text rows before version 2", "SELECT count(*) FROM plaintext_fts", {}, "0"});
    }

    // Page delta: journal days keep their content.
    list.push_back({"journal content", "SELECT content FROM documents WHERE id = '{J1}'", {}, ""});

    // Rows that no step touches, and device-local data.
    list.push_back({"other rows",
                    "SELECT (SELECT count(*) FROM people), (SELECT count(*) FROM person_aliases), "
                    "(SELECT count(*) FROM attachments), (SELECT count(*) FROM categories), "
                    "(SELECT count(*) FROM tags), (SELECT count(*) FROM attachment_transfers), "
                    "(SELECT count(*) FROM notes)",
                    {},
                    QStringLiteral("1|1|3|1|1|1|%1").arg(pending ? 11 : 10)});
    // Files below 10 end with 0 for the flag, while those from 10 on keep their stored 1.
    list.push_back({"time-zone flag",
                    "SELECT timezone_first_run_handled, locale FROM account_settings_cache",
                    {},
                    from >= 10 ? "1|en" : "0|en"});
    // The story has a category position only from version 8 on; an older file ends with an empty
    // table.
    list.push_back(
        {"category order", "SELECT count(*) FROM category_local_order", {}, from >= 8 ? "1" : "0"});
    // Local profiles have no outbox, conflicts or cursor, so the queries below would fail on them.
    if (!account) return list;

    // The outbox and the recorded sync JSON.
    const QString outboxBefore = from >= 18 ? (pending ? "8" : "7") : (pending ? "9" : "8");
    list.push_back(
        {"outbox rows", "SELECT count(*) FROM sync_outbox", outboxBefore, pending ? "8" : "7"});
    // The backup has as many rows as the outbox had before folding, including the one that is
    // dropped. Files at 18 and 19 bring their 9 rows along.
    list.push_back({"outbox backup",
                    "SELECT count(*) FROM page_document_migration_backup",
                    {},
                    folds ? (pending ? "9" : "8") : "9"});
    list.push_back({"every row speaks schema 2",
                    "SELECT count(*) FROM sync_outbox WHERE schema_version != 2",
                    {},
                    "0"});
    // Looks for pending rows that still carry an old attempt count or error. Rows in another
    // state, such as the failed ones below, may keep theirs.
    list.push_back({"requeued rows start over",
                    "SELECT count(*) FROM sync_outbox WHERE state = 'pending' AND "
                    "(attempt_count != 0 OR last_error_code IS NOT NULL)",
                    {},
                    "0"});
    // The outbox count shows that the row itself survives: starts at 16 and at 17 both go from 9
    // rows to 8, so the step that changes the id drops none.
    list.push_back({"cancelled task edit requeued under a new id",
                    "SELECT count(*) FROM sync_outbox WHERE mutation_id = '{M5}'",
                    when(retires, "1"), "0"});
    // Mended: a mutation that a conflict names keeps its id and state in every migration.
    list.push_back(
        {"conflicted mutation keeps id and state",
         "SELECT state, attempt_count, last_error_code, json_extract(ordered_changes_json, "
         "'$[0].payload.kind') FROM sync_outbox WHERE mutation_id = '{M4}'",
         when(retires, "failed|1|conflict|task"), "failed|1|conflict|note"});
    // The left join keeps conflicts without a partner, whose o.mutation_id is then null. If a
    // conflicted mutation were requeued under a new id, its conflict would be counted here.
    list.push_back({"every conflict names a queued mutation",
                    "SELECT count(*) FROM sync_conflicts c LEFT JOIN sync_outbox o ON "
                    "o.mutation_id = c.mutation_id WHERE o.mutation_id IS NULL",
                    "0", "0"});
    // Mended: a mutation refused for good stays failed and is not sent again.
    list.push_back({"refused mutation stays failed",
                    "SELECT state, next_attempt_at, json_extract(ordered_changes_json, "
                    "'$[1].payload.kind') FROM sync_outbox WHERE last_error_code = "
                    "'validation_failed'",
                    when(retires, "failed|NULL|task"), "failed|NULL|note"});
    // json_extract gives null for a member that is null or absent, so NULL accepts either form of
    // the cleared status.
    list.push_back({"conflict sides converted",
                    "SELECT json_extract(local_change_json, '$.payload.kind'), "
                    "json_extract(local_change_json, '$.payload.task_status') FROM sync_conflicts "
                    "WHERE conflict_id = '{C1}'",
                    when(retires, "task|cancelled"), "note|NULL"});
    // Both sides of the conflict hold plain text even in a version 19 file, so the before value
    // needs no condition and the last step has to convert them.
    list.push_back(
        {"page conflict content",
         "SELECT json_extract(local_change_json, '$.payload.content'), "
         "json_extract(server_change_json, '$.payload.content') FROM sync_conflicts "
         "WHERE conflict_id = '{C2}'",
         "Local text|Server text",
         PageContent::fromText("Local text") + "|" + PageContent::fromText("Server text")});
    // json_each unfolds the change array of each outbox row, so a mention is found at whatever
    // place it stands in the array.
    list.push_back({"no change names a folded note or its tag",
                    "SELECT count(*) FROM sync_outbox, json_each(ordered_changes_json) c WHERE "
                    "json_extract(c.value, '$.entity_id') IN ('{N1}', '{N2}', '{NT1}')",
                    {},
                    "0"});
    // The content is pasted into an SQL literal, hence the doubled single quotes. The number 3
    // counts matching changes, not outbox rows.
    list.push_back({"page upserts carry the page content",
                    "SELECT count(*) FROM sync_outbox, json_each(ordered_changes_json) c WHERE "
                    "json_extract(c.value, '$.entity_id') = '{P1}' AND json_extract(c.value, "
                    "'$.payload.content') = '" +
                        QString(content).replace("'", "''") + "'",
                    {},
                    "3"});
    // $[#-1] picks the last change of a row, here the task. Change 0 must be the journal day {J2}
    // and change 1 the task that refers to it, so the day comes before the note that needs it.
    list.push_back({"moved task's change follows its new day",
                    "SELECT json_extract(ordered_changes_json, '$[0].entity_id'), "
                    "json_extract(ordered_changes_json, '$[0].payload.journal_date'), "
                    "json_extract(ordered_changes_json, '$[1].payload.document_id'), "
                    "json_extract(ordered_changes_json, '$[1].payload.position') FROM sync_outbox "
                    "WHERE json_extract(ordered_changes_json, '$[#-1].entity_id') = '{N3}'",
                    {},
                    "{J2}|2024-03-02|{J2}|0"});
    // The position is the link's index in pageLinkOrder(), the rule used for the table rows above,
    // so the queued change and the stored link agree.
    list.push_back(
        {"link change follows the page",
         "SELECT json_extract(c.value, '$.payload.parent_type'), json_extract(c.value, "
         "'$.payload.parent_id'), json_extract(c.value, '$.payload.position') FROM "
         "sync_outbox, json_each(ordered_changes_json) c WHERE json_extract(c.value, "
         "'$.entity_id') = '{L1}'",
         {},
         QStringLiteral("page|{P1}|%1").arg(legacy::pageLinkOrder().indexOf(legacy::kImageLink))});
    // The join finds a row only while the intent still names a queued mutation, and the length of
    // 1 shows that no other change was added to the delete.
    if (pending) {
        // Mended: a pending delete of a page note stays a delete of that note, with its intent.
        list.push_back({"pending delete kept",
                        "SELECT o.state, i.state, json_extract(o.ordered_changes_json, "
                        "'$[0].operation'), json_array_length(o.ordered_changes_json) FROM "
                        "linked_delete_intents i JOIN sync_outbox o ON o.mutation_id = "
                        "i.mutation_id WHERE i.entity_id = '{N5}'",
                        "pending|pending|delete|1", "pending|pending|delete|1"});
    }
    // The two counts are added up, so 0 means that both tables are empty.
    list.push_back({"staging cleared",
                    "SELECT (SELECT count(*) FROM bootstrap_entities) + (SELECT count(*) FROM "
                    "bootstrap_state)",
                    {},
                    "0"});
    list.push_back({"cursor kept", "SELECT after_sequence FROM sync_cursor", "42", "42"});
    // A start below 7 has no shared page to convert and ends with no row, which query() returns as
    // an empty string.
    list.push_back({"shared page", "SELECT content FROM shared_page_cache",
                    when(from >= 7, "Shared text"),
                    from >= 7 ? PageContent::fromText("Shared text") : QString("")});
    return list;
}

// Runs the checks of one side, before or after, on a connection opened by the caller. The version
// passed in is the starting one on both sides, since some results depend on where the upgrade
// began.
void checkExpectations(SqliteConnection& c, LegacyKind kind, int from, bool before) {
    for (const auto& e : expectations(kind, from)) {
        const auto& expected = before ? e.before : e.after;
        if (!expected) continue;
        QString found;
        try {
            found = query(c, expand(e.sql, kind));
        } catch (const Error& error) {
            // A failing query, for instance one on a missing table, becomes an ordinary mismatch
            // that shows the message, and the remaining checks still run.
            found = error.message();
        }
        EXPECT_EQ(found, expand(*expected, kind)) << (before ? "before: " : "after: ") << e.what;
    }
}

// Full-text rows are stored under row ids computed from type and id, and application_id marks a
// file that follows this layout. Each row must lie from firstRowid() up to, but not including,
// firstRowid() + kSlotsPerRange. With no rows, as after a start at version 1, only the marker is
// checked.
void checkFullTextKeyed(SqliteConnection& c) {
    EXPECT_EQ(c.selectOne("PRAGMA application_id")->at(0).toInt64(),
              PlaintextFtsRows::kKeyedMarker);
    for (const auto& row : c.select("SELECT rowid, entity_type, entity_id FROM plaintext_fts")) {
        const qint64 first = PlaintextFtsRows::firstRowid(row.at(1).toText(), row.at(2).toText());
        EXPECT_GE(row.at(0).toInt64(), first) << row.at(2).toText().toStdString();
        EXPECT_LT(row.at(0).toInt64(), first + PlaintextFtsRows::kSlotsPerRange);
    }
}

// Everything an upgraded file must show: intact, at 20 everywhere, the schema of a new file,
// the story as the migrations leave it.
void checkUpgraded(const QString& file, LegacyKind kind, int from) {
    SqliteConnection c(file);
    EXPECT_EQ(query(c, "PRAGMA integrity_check"), "ok");
    // foreign_key_check returns one row per violation, so an empty result is the good case,
    // whereas integrity_check answers ok.
    EXPECT_EQ(query(c, "PRAGMA foreign_key_check"), "");
    EXPECT_EQ(query(c, "PRAGMA user_version"), "20");
    EXPECT_EQ(query(c, "SELECT schema_version, scope_type, scope_uuid FROM database_header"),
              QStringLiteral("20|%1|%2")
                  .arg(kind == LegacyKind::account ? "account" : "local_profile",
                       legacy::scopeUuid(kind)));
    const auto shape = describeSchema(c);
    const auto expected = upgradedShape(kind);
    // Comparing name by name instead of whole maps lets a failure say which entry is concerned.
    // This loop finds what is missing or different, the next one what is extra.
    for (const auto& [name, description] : expected) {
        const auto found = shape.find(name);
        if (found == shape.end()) {
            ADD_FAILURE() << "missing " << name.toStdString();
        } else {
            EXPECT_EQ(found->second, description) << name.toStdString();
        }
    }
    for (const auto& [name, description] : shape)
        EXPECT_TRUE(expected.count(name)) << "extra " << name.toStdString();
    checkExpectations(c, kind, from, false);
    checkFullTextKeyed(c);
}

// A copy of a fixture placed where the scope's database lives.
class PlacedFixture {
public:
    // The directory comes first because QFile::copy() does not create it; the copy also fails if
    // the target already exists. file() reads kind_, which is set by the time the body runs.
    PlacedFixture(LegacyKind kind, int version) : kind_(kind) {
        QDir().mkpath(fixture_.paths().directoryFor(scopeOf(kind)));
        EXPECT_TRUE(QFile::copy(fixtureFile(kind, version), file()));
    }
    QString file() const { return fixture_.paths().databaseFileFor(scopeOf(kind_)); }
    // Upgrades the file as a side effect of opening it and closes it again, so that a plain
    // connection can read the result. An error during the upgrade reaches the caller as an
    // exception.
    void open() { runTask(fixture_.open(scopeOf(kind_))->close()); }

private:
    DatabaseFixture fixture_;
    LegacyKind kind_;
};

struct LadderCase {
    LegacyKind kind;
    int version;
};

// Both ends are included: everyCase(1, 19) gives 2 times 19, that is 38 cases.
std::vector<LadderCase> everyCase(int first, int last) {
    std::vector<LadderCase> cases;
    for (auto kind : {LegacyKind::account, LegacyKind::localProfile})
        for (int version = first; version <= last; ++version) cases.push_back({kind, version});
    return cases;
}

// Gives names such as Account12; kind and version together keep them unique within a suite, as
// GoogleTest requires.
std::string caseName(const testing::TestParamInfo<LadderCase>& info) {
    return std::string(kindName(info.param.kind)) + std::to_string(info.param.version);
}

// Counts lines, not occurrences. The search text has no space after the colon, so it fits compact
// JSON only.
int countLines(const QStringList& lines, const QString& metric) {
    int n = 0;
    for (const auto& line : lines) n += line.contains("\"metric\":\"" + metric + "\"");
    return n;
}

class SchemaLadderUpgrade : public testing::TestWithParam<LadderCase> {};

}  // namespace

TEST_P(SchemaLadderUpgrade, BringsTheFileToTheCurrentSchemaWithItsData) {
    const auto [kind, version] = GetParam();
    PlacedFixture placed(kind, version);
    {
        SqliteConnection c(placed.file());
        EXPECT_EQ(query(c, "PRAGMA user_version"), QString::number(version));
        // Checking the old state first shows that the fixture really holds it, so the later checks
        // cannot pass merely because the data was converted already.
        checkExpectations(c, kind, version, true);
    }
    LogCapture log("sync_v5.observability");
    placed.open();
    // One line for the whole climb: a start at 1 takes nineteen steps and still logs the duration
    // once.
    EXPECT_EQ(countLines(log.lines(), "databaseMigrationDuration"), 1);
    checkUpgraded(placed.file(), kind, version);
}

INSTANTIATE_TEST_SUITE_P(EveryVersion, SchemaLadderUpgrade, testing::ValuesIn(everyCase(1, 19)),
                         caseName);

// A crash inside any step: the step leaves nothing behind, and the next opening goes on from
// the last step that committed (the header's version), not from the stored user version.
class SchemaLadderInterrupted : public testing::TestWithParam<LadderCase> {};

TEST_P(SchemaLadderInterrupted, ResumesFromTheLastCommittedStep) {
    const auto [kind, failingStep] = GetParam();
    // From version 1 each step from 2 to 20 lies on the path, so the chosen one is reached.
    PlacedFixture placed(kind, 1);
    // The hook receives the version that a step leads to. The init capture is needed because C++17
    // does not let a lambda capture a structured binding by its name.
    SchemaLadder::stepHook() = [step = failingStep](int to) {
        if (to == step) throw std::runtime_error("power lost");
    };
    EXPECT_THROW(placed.open(), std::runtime_error);
    // The hook is reached through a static function and outlives this test, so it has to be
    // cleared before the second opening and for the tests that follow.
    SchemaLadder::stepHook() = {};
    {
        SqliteConnection c(placed.file());
        // With failingStep 5 the header reads 4 and user_version still 1. Even a stop in the step
        // to 20 leaves 1, so user_version is not written along with the single steps.
        EXPECT_EQ(query(c, "PRAGMA user_version"), "1");
        EXPECT_EQ(query(c, "SELECT schema_version FROM database_header"),
                  QString::number(failingStep - 1));
        EXPECT_EQ(query(c, "PRAGMA integrity_check"), "ok");
    }
    placed.open();
    checkUpgraded(placed.file(), kind, 1);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, SchemaLadderInterrupted, testing::ValuesIn(everyCase(2, 20)),
                         caseName);

TEST(SchemaLadder, ANewerFileIsRefusedAndNotChanged) {
    for (auto kind : {LegacyKind::account, LegacyKind::localProfile}) {
        DatabaseFixture fixture;
        auto db = fixture.open(scopeOf(kind));
        const QString file = db->databaseFile();
        runTask(db->close());
        {
            SqliteConnection c(file);
            // Only the number is raised; the tables and the header are still those of version 20,
            // so the refusal has to rest on user_version.
            c.executeScript("PRAGMA user_version = 21");
        }
        // Hashes the raw bytes of the database file, so even a change that no query would show is
        // noticed.
        auto digest = [&] {
            QFile f(file);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
        };
        const QByteArray before = digest();
        LogCapture log("sync_v5.observability");
        try {
            fixture.open(scopeOf(kind));
            ADD_FAILURE() << "opened a newer file";
        } catch (const UnsupportedSyncV5DatabaseVersion& e) {
            EXPECT_EQ(e.fromVersion(), 21);
            EXPECT_EQ(e.toVersion(), 20);
        }
        // The duration is logged once for a refused opening too.
        EXPECT_EQ(countLines(log.lines(), "databaseMigrationDuration"), 1);
        EXPECT_EQ(digest(), before) << kindName(kind);
    }
}

TEST(SchemaLadder, AForeignKeyViolationStopsTheEntitySchemaStep) {
    PlacedFixture placed(LegacyKind::account, 12);
    {
        SqliteConnection c(placed.file());
        // With enforcement on, SQLite would reject a category id that has no row. The setting
        // belongs to this connection and is not stored in the file.
        c.executeScript("PRAGMA foreign_keys = OFF");
        c.execute(
            "UPDATE notes SET category_id = 'c1000000-0000-4000-8000-0000000000ff' WHERE id = ?",
            {legacy::kJournalNote});
    }
    try {
        placed.open();
        FAIL() << "upgraded a file with a broken reference";
    } catch (const SyncV5DatabaseHeaderInvalid& e) {
        EXPECT_EQ(e.message(), "foreign key violation after entity schema migration");
    }
    // The failed step to 13 must be undone as a whole: the header still reads 12, the content
    // column is absent and documents_encrypted_immutable is still there.
    SqliteConnection c(placed.file());
    EXPECT_EQ(query(c, "SELECT schema_version FROM database_header"), "12");
    EXPECT_EQ(
        query(c, "SELECT count(*) FROM pragma_table_info('documents') WHERE name = 'content'"),
        "0");
    EXPECT_EQ(
        query(c, "SELECT count(*) FROM sqlite_schema WHERE name = 'documents_encrypted_immutable'"),
        "1");
}

TEST(SchemaLadder, HeaderUpdatesOfTheEarlyStepsAreGuarded) {
    // A header that names another version than the file: the guarded updates leave it, the
    // last three steps set theirs regardless, so the header reads 20 in the end.
    PlacedFixture placed(LegacyKind::localProfile, 10);
    {
        SqliteConnection c(placed.file());
        // user_version stays at 10, so the two version numbers disagree when the file is opened.
        c.executeScript("UPDATE database_header SET schema_version = 3");
    }
    placed.open();
    SqliteConnection c(placed.file());
    EXPECT_EQ(query(c, "SELECT schema_version FROM database_header"), "20");
}
