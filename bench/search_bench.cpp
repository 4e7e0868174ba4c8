// The full-text search and the cost of a save in a large account database. The database holds
// 100,000 journal notes (ten a day, a fifth in Cyrillic, many with hashtags), 2,000 pages and
// 5,000 people with 20,000 events, built once with direct SQL (full-text rows through
// PlaintextFtsRows) outside the timed part.
//
// searchWithFilters is timed (p50 and p95 over 60 runs) for several queries, each against a
// reference in the same run: a raw FTS5 MATCH with the same tokens, bm25 ranking and LIMIT on
// a bare connection, or, for the searches without words, the plain SQL that reads the same
// notes. Target: p95 within 2x of the reference. Two of the queries are pasted text: "a "
// a thousand times (2,000 characters), and twenty one-letter words; their references match
// the words that the search keeps (distinct, at most 16, from the first 1,000 characters).
//
// A journal write issued while the pasted query is searched again and again waits for the
// statement the database worker is running: its p95 is printed against the p95 of the write
// alone plus that of the pasted search. Target: at most 1x.
//
// saveTask (200 tasks saved again and again with new text) and appendNote (new notes on one
// day) are timed in a database of 200 notes and in the large one. Target: at most 1.3x. The old
// removal of a full-text row by its two unindexed columns is timed for comparison.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "data/database/sync_v5_database_opener.h"
#include "data/repositories/drift_journal_repository.h"
#include "data/repositories/drift_plaintext_search_repository.h"
#include "data/repositories/drift_repository_store.h"
#include "data/repositories/drift_tasks_repository.h"
#include "data/repositories/plaintext_fts_rows.h"
#include "domain/documents/page_content.h"
#include "domain/entities/record_values.h"
#include "support/run_task.h"
#include "sync/contracts/sync_v5_title_key.h"

using namespace vellumby;
using vellumby::test::runTask;

namespace {

// Runs searches and writes against real on-disk databases, then compares their percentiles once
// everything has run. Two databases are built on first use, one with the corpus and one without,
// and are kept for later benchmarks, so what one benchmark writes the next one finds. That makes
// the registration order in main matter: the read-only searches come first, the writes after them.
// Run times are gathered by name in `timings`, and main pairs those names up to print ratios, so a
// key written by a benchmark must match the key main looks up.
const QString kUuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
constexpr int kDays = 10000;
constexpr int kNotesPerDay = 10;
constexpr int kPages = 2000;
constexpr int kPeople = 5000;
constexpr int kEventsPerPerson = 4;
constexpr int kTasks = 200;
constexpr int kRuns = 60;
// The two plain SQL references carry this number as a literal LIMIT 50, so a change here has to be
// made there too, or the search and its reference would read different amounts.
constexpr qint64 kLimit = 50;
constexpr qint64 kDayMs = 86400000;

// Sixteen of these words begin with "a", so the prefix query for "a" hits a large share of the
// notes, which makes it a heavy case. Pairs such as "meet" and "meeting" or "bob" and "bobby" give
// the prefix queries more than exact matches.
const QStringList kEnglish =
    QStringLiteral(
        "a about after again all also and another answer apple april area around ask at away "
        "back bake basket before begin best better between big blue board book bob bobby bring "
        "build call calm car care carry change check child city clean close coffee cold come cook "
        "day deal dinner doctor dream drive early east easy eat email end energy evening every "
        "family fast feel file find fine first fix friend garden gift good great green group "
        "happy health help high hike home hope hour idea inside invoice job journey just keep "
        "kind kitchen late learn letter light list little long lunch make market meet meeting "
        "money month morning move music new next night note office open order paint paper park "
        "party plan play plant quiet read ready rest review river road run school send shop "
        "sleep slow small soon sport spring start story study summer sun talk team test think "
        "ticket today train travel trip walk water week work write year yoga")
        .split(QLatin1Char(' '));
const QStringList kRussian = QString::fromUtf8(
                                 "встреча встретились встречи работа дом дома ёлка заметка "
                                 "идея идеи план планы письмо звонок друг друзья семья утро "
                                 "вечер обед ужин завтрак прогулка парк книга читать писать "
                                 "проект задача отчёт сад лес река море поездка билет поезд "
                                 "врач здоровье спорт бег йога кофе чай магазин покупки "
                                 "подарок праздник день неделя месяц год погода дождь снег "
                                 "солнце музыка фильм урок школа учёба")
                                 .split(QLatin1Char(' '));
// The order matters: skewedTag favours the front of the list. "work" has to stay first to be the
// most frequent tag, and the tag searches and their SQL reference name it directly.
const QStringList kTags = QString::fromUtf8(
                              "work home ideas family health travel books garden music "
                              "sport money learning friends kitchen office plans "
                              "работа дом идеи семья")
                              .split(QLatin1Char(' '));

// Builds a repeatable id from a kind and a number, both zero-padded decimals: uuidFor(2, 4242)
// gives 00000002-0000-4000-8000-000000004242. Each sort of row has its own kind, so equal numbers
// never clash between sorts. A new sort of row needs a kind that is not yet taken.
QString uuidFor(int kind, qint64 n) {
    return QStringLiteral("%1-0000-4000-8000-%2")
        .arg(kind, 8, 10, QLatin1Char('0'))
        .arg(n, 12, 10, QLatin1Char('0'));
}

// Draws with replacement, so a word may occur twice in one text. Each word takes one number from
// the shared generator, so a different count shifts every draw that follows.
QString words(std::mt19937& random, const QStringList& vocabulary, int count) {
    QStringList chosen;
    for (int i = 0; i < count; ++i) chosen << vocabulary[int(random() % vocabulary.size())];
    return chosen.join(QLatin1Char(' '));
}

// A tag index skewed towards the first tags, so "work" is common and the last ones rare.
int skewedTag(std::mt19937& random) {
    // Squaring a uniform number pushes it towards 0. With the 20 tags, u = 0.5 gives 0.25 * 20 =
    // 5, "travel". Index 0 needs u below about 0.22, so it gets some 22% of the draws, while the
    // last index gets about 2.5%.
    const double u = std::uniform_real_distribution<double>(0, 1)(random);
    // The min keeps the index inside the list should u * u * size come out as the size itself.
    return std::min(int(u * u * kTags.size()), int(kTags.size()) - 1);
}

// One full-text entry held back until the whole corpus is known, because the entries are written
// sorted by rowid and not in the order they are made.
struct FtsRow {
    QString type, id, title, body;
};

// Fills the tables and then the full-text index, all through the caller's connection and in the
// caller's transaction. The seed is fixed, so the texts and tags repeat from run to run with the
// same library, while the dates are counted back from today so that "this month" finds notes. An
// added or removed random draw changes all the text after it.
void insertCorpus(SqliteConnection& c, const QDate& today, qint64 nowMs) {
    std::mt19937 random(20240305);
    std::vector<FtsRow> ftsRows;
    // Tags go in first, and their number is their index in kTags, so the links below can name a
    // tag with uuidFor(3, index) without a lookup.
    for (int t = 0; t < kTags.size(); ++t) {
        c.execute(
            "INSERT INTO tags (id, name, name_key, created_at, updated_at, deleted_at, "
            "server_version) VALUES (?, ?, ?, 1, 1, NULL, 1)",
            {uuidFor(3, t), kTags[t], normalizeSyncV5TitleKey(kTags[t])});
    }
    // Both counters run on across all days and are raised before use, so the ids start at 1 and
    // stay unique over the whole corpus.
    qint64 noteNumber = 0;
    qint64 linkNumber = 0;
    for (int day = 0; day < kDays; ++day) {
        const QString documentId = uuidFor(1, day);
        // kDayMs is 64-bit, which makes the product 64-bit. The last day needs 9999 * 86,400,000,
        // about 864 billion, far beyond an int.
        const qint64 at = nowMs - day * kDayMs;
        c.execute(
            "INSERT INTO documents (id, document_type, journal_date, title, title_key, content, "
            "created_at, updated_at, deleted_at, server_version, local_revision) VALUES (?, "
            "'journal', ?, NULL, NULL, '', ?, ?, NULL, 1, 1)",
            {documentId, calendarDateText(today.addDays(-day)), at, at});
        for (int k = 0; k < kNotesPerDay; ++k) {
            const QString noteId = uuidFor(2, ++noteNumber);
            // With ten notes a day this picks the fifth and the tenth note of every day, so both
            // languages are spread evenly over the dates.
            const bool cyrillic = noteNumber % 5 == 0;
            // 6 + 0..14 gives texts of 6 to 20 words.
            QString text = words(random, cyrillic ? kRussian : kEnglish, 6 + int(random() % 15));
            QList<int> tags;
            // Three notes in ten are tagged, and a third of those draw a second tag, which may be
            // the same one again. That makes about 0.4 draws a note, or some 40,000 in all.
            if (random() % 10 < 3) {
                tags << skewedTag(random);
                if (random() % 3 == 0) tags << skewedTag(random);
            }
            for (int tag : tags) text += QStringLiteral(" #") + kTags[tag];
            c.execute(
                "INSERT INTO notes (id, document_id, raw_content, kind, has_explicit_time, "
                "position, created_at, updated_at, deleted_at, server_version, local_revision) "
                "VALUES (?, ?, ?, 'note', 0, ?, ?, ?, NULL, 1, 1)",
                {noteId, documentId, text, (k + 1) * 1024, at, at});
            ftsRows.push_back({"note", noteId, QString(), text});
            // unique drops only neighbouring equals, so the list is sorted first. A tag drawn
            // twice then stands twice in the text but has a single row in note_tags, one for each
            // pair of note and tag.
            std::sort(tags.begin(), tags.end());
            tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
            for (int tag : tags) {
                c.execute(
                    "INSERT INTO note_tags (id, note_id, tag_id, created_at, deleted_at, "
                    "server_version) VALUES (?, ?, ?, ?, NULL, 1)",
                    {uuidFor(4, ++linkNumber), noteId, uuidFor(3, tag), at});
            }
        }
    }
    for (int page = 0; page < kPages; ++page) {
        const QString id = uuidFor(5, page);
        // The page number keeps titles distinct even when the two random words repeat, and so
        // keeps their title keys apart.
        const QString title =
            QStringLiteral("Page %1 %2").arg(page).arg(words(random, kEnglish, 2));
        QString text = words(random, page % 5 == 0 ? kRussian : kEnglish, 80);
        // Every tenth page is also a fifth page, so the tagged pages are all Cyrillic. The tag is
        // only in the text here: note_tags links notes, and no row is written for a page.
        if (page % 10 == 0) text += QStringLiteral(" #") + kTags[skewedTag(random)];
        const QString content = PageContent::fromText(text);
        // Pages lie an hour apart. The cast is needed, as 1999 * 3,600,000 is about 7.2 billion
        // and would overflow an int.
        const qint64 at = nowMs - qint64(page) * 3600000;
        c.execute(
            "INSERT INTO documents (id, document_type, journal_date, title, title_key, content, "
            "created_at, updated_at, deleted_at, server_version, local_revision) VALUES (?, "
            "'page', NULL, ?, ?, ?, ?, ?, NULL, 1, 1)",
            {id, title, normalizeSyncV5TitleKey(title), content, at, at});
        // The index gets the plain text taken back out of the stored content, not the stored form
        // itself, so only the readable words are searchable.
        ftsRows.push_back({"document", id, title, PageContent::plainText(content)});
    }
    for (int person = 0; person < kPeople; ++person) {
        const QString id = uuidFor(6, person);
        const QString name = words(random, kEnglish, 2) + QStringLiteral(" %1").arg(person);
        const qint64 at = nowMs - qint64(person) * 60000;
        c.execute(
            "INSERT INTO people (id, display_name, created_at, updated_at, deleted_at, "
            "server_version, local_revision) VALUES (?, ?, ?, ?, NULL, 1, 1)",
            {id, name, at, at});
        // The twelve body words exist in the index alone; the people row has no column for them
        // here. They give the person entries a body to match and rank.
        ftsRows.push_back({"person", id, name, words(random, kEnglish, 12)});
        for (int e = 0; e < kEventsPerPerson; ++e) {
            // Numbers events without gaps over all people: person 2 with event 3 gets 2 * 4 + 3 =
            // 11, and the last one is 19,999.
            const QString eventId = uuidFor(7, qint64(person) * kEventsPerPerson + e);
            const QString title = words(random, kEnglish, 3);
            const QString details = words(random, kEnglish, 10);
            c.execute(
                "INSERT INTO person_events (id, person_id, occurred_on, title, details, "
                "position, created_at, updated_at, deleted_at, server_version) VALUES (?, ?, ?, "
                "?, ?, ?, ?, ?, NULL, 1)",
                {eventId, id, calendarDateText(today.addDays(-e * 30)), title, details, e, at, at});
            ftsRows.push_back({"person_event", eventId, title, details});
        }
    }
    // In ascending rowid order, as FTS5 takes a bulk load best.
    std::vector<std::pair<qint64, std::size_t>> order;
    // Sorts pairs of rowid and index instead of the entries themselves, so the strings stay where
    // they are. firstRowid derives the key from type and id, which is why the order of creation
    // says nothing about the order in the index.
    for (std::size_t i = 0; i < ftsRows.size(); ++i)
        order.emplace_back(PlaintextFtsRows::firstRowid(ftsRows[i].type, ftsRows[i].id), i);
    std::sort(order.begin(), order.end());
    for (const auto& [rowid, i] : order) {
        const auto& row = ftsRows[i];
        PlaintextFtsRows::replace(c, row.type, row.id, row.title, row.body);
    }
}

// The journal day that the saved tasks go into, a day no other note uses.
const QString kTaskDocument = uuidFor(8, 1);

// Both databases get this day, since saveTasks puts its tasks under kTaskDocument in either one.
// The day holds no notes until then.
void insertTaskDocument(SqliteConnection& c, qint64 nowMs) {
    c.execute(
        "INSERT INTO documents (id, document_type, journal_date, title, title_key, content, "
        "created_at, updated_at, deleted_at, server_version, local_revision) VALUES (?, "
        "'journal', '2999-01-01', NULL, NULL, '', ?, ?, NULL, 1, 1)",
        {kTaskDocument, nowMs, nowMs});
}

// Set when the large database is built and left at 0 otherwise, which main takes as nothing to
// report.
double rekeyMs = 0;

// Owns one temporary database together with the store the repositories use and a second, plain
// SQLite connection for the references. `dir` is declared first and so destroyed last: the files
// are removed only after the destructor has closed both connections and the other members are
// gone.
struct Database {
    QTemporaryDir dir;
    std::shared_ptr<SyncV5Database> database;
    std::shared_ptr<DriftRepositoryStore> store;
    sqlite3* raw = nullptr;  // a bare reading connection to the same file

    explicit Database(bool withCorpus) {
        database = open();
        const QDate today = QDate::currentDate();
        const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
        // One transaction holds the whole fill, so there is a single commit instead of one for
        // each of several hundred thousand statements.
        runTask(database->connection().transaction([withCorpus, today, nowMs](SqliteConnection& c) {
            if (withCorpus) insertCorpus(c, today, nowMs);
            insertTaskDocument(c, nowMs);
        }),
                1800000);
        if (withCorpus) {
            // The same rows as an earlier build would have left them: re-keyed by the opening.
            runTask(database->close());
            // The temporary connection is gone at the end of this statement, before the timed
            // opening. The database must be closed before this and opened after it, because the
            // changed application_id is read by an opening.
            SqliteConnection(database->databaseFile()).executeScript("PRAGMA application_id = 0");
            QElapsedTimer timer;
            timer.start();
            database = open();
            // This is the time of the whole opening, with the re-key as a part of it.
            rekeyMs = double(timer.nsecsElapsed()) / 1e6;
        }
        store = std::make_shared<DriftRepositoryStore>(database);
        // Opened only after the re-key, so the references read the same final index as the
        // repository. Being read-only, this connection cannot change what the other benchmarks
        // measure.
        sqlite3_open_v2(database->databaseFile().toUtf8().constData(), &raw, SQLITE_OPEN_READONLY,
                        nullptr);
    }
    std::shared_ptr<SyncV5Database> open() {
        return runTask(SyncV5DatabaseOpener::open(RepositoryScope::onlineAccount(kUuid),
                                                  SyncV5DatabasePaths(dir.path())),
                       1800000);
    }
    ~Database() {
        // SQLite refuses to close a connection that still has unfinalized statements, so a
        // benchmark that prepares one on `raw` has to finalize it. Closing a null handle does
        // nothing.
        sqlite3_close(raw);
        runTask(database->close());
    }
};

// Made on first use; closed by main while the application object still exists.
std::unique_ptr<Database> largeDatabase, smallDatabase;

// The callers fetch the database before their timed loop, so the long build never enters a
// measurement. A run whose filter leaves out every large case never builds it.
Database& large() {
    if (!largeDatabase) largeDatabase = std::make_unique<Database>(true);
    return *largeDatabase;
}

// Starts with the task day and no notes. The 200 notes in the benchmark names are the tasks that
// saveTasks stores before its timing begins.
Database& small() {
    if (!smallDatabase) smallDatabase = std::make_unique<Database>(false);
    return *smallDatabase;
}

// Milliseconds of every timed run, by benchmark name.
std::map<std::string, std::vector<double>> timings;

// Takes a copy because it sorts, which leaves `timings` in run order. It picks the value at p *
// size, rounded down, without interpolation: with 60 runs p95 is index 57, the 58th smallest, and
// p50 is index 30. The min covers p = 1, and an empty list gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, std::size_t(p * double(values.size())));
    return values[index];
}

template <typename F>
void timeRuns(benchmark::State& state, const std::string& key, F run) {
    // The reference stays valid while other keys are added, as std::map does not move its
    // elements.
    auto& list = timings[key];
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        run();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        list.push_back(ms);
        // The library takes seconds, while `timings` keeps milliseconds. The value counts only for
        // benchmarks registered with UseManualTime.
        state.SetIterationTime(ms / 1000);
    }
}

// One search and what it is measured against. Exactly one of the last two fields is set, and
// BM_Reference chooses its statement by whether `matchExpression` is null. `tag` may be null for
// no tag filter. The pointers are not owned and must outlive the benchmarks, as literals and the
// global kPastedAs do.
struct SearchCase {
    const char* name;
    const char* text;
    const char* tag;
    bool month;
    // The reference: a MATCH expression, or (searches without words) plain SQL.
    const char* matchExpression;
    const char* referenceSql;
};

// The notes of the tag "work", or of this month, most recently updated first: what the
// searches without words read.
const char* kTaggedNotes =
    "SELECT n.id, n.raw_content, d.journal_date FROM tags t JOIN note_tags nt ON nt.tag_id = t.id "
    "JOIN notes n ON n.id = nt.note_id JOIN documents d ON d.id = n.document_id WHERE t.name_key "
    "= 'work' AND t.deleted_at IS NULL AND nt.deleted_at IS NULL AND n.deleted_at IS NULL AND "
    "d.deleted_at IS NULL ORDER BY d.updated_at DESC LIMIT 50";
// ISO dates compare correctly as text, so the first of the month is the lower bound. There is no
// upper bound, so the notes that the write benchmarks put into 2999 would count too; the searches
// run before those are written.
const char* kMonthNotes =
    "SELECT n.id, n.raw_content, d.journal_date FROM documents d JOIN notes n ON n.document_id "
    "= d.id WHERE d.document_type = 'journal' AND d.journal_date >= strftime('%Y-%m-01', "
    "'now', 'localtime') AND d.deleted_at IS NULL AND n.deleted_at IS NULL ORDER BY "
    "d.updated_at DESC LIMIT 50";

// What a user pastes into the search field.
const std::string kPastedAs = [] {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "a ";
    return text;
}();
const char* kPastedLetters = "a b c d e f g h i j k l m n o p q r s t";
// Named once because main also needs it to find this case's timings for the bound on writes.
const char* kPastedAsCase = "pasted \"a \" x 1000";

// For the two searches that combine a word with a filter, the reference is the plain match on the
// word without the filter, so the ratio includes the cost of filtering. The pasted "a" shrinks to
// one distinct word and shares the reference of the first case; of the letters a to t the
// reference has the first sixteen, up to p.
const SearchCase kCases[] = {
    {"a", "a", nullptr, false, "\"a\"*", nullptr},
    {"meet bob", "meet bob", nullptr, false, "\"meet\"* \"bob\"*", nullptr},
    {"cyrillic", "встреча", nullptr, false, "\"встреча\"*", nullptr},
    {"a, tag #work", "a", "#work", false, "\"a\"*", nullptr},
    {"a, this month", "a", nullptr, true, "\"a\"*", nullptr},
    {"tag #work alone", "", "#work", false, nullptr, kTaggedNotes},
    {"this month alone", "", nullptr, true, nullptr, kMonthNotes},
    {kPastedAsCase, kPastedAs.c_str(), nullptr, false, "\"a\"*", nullptr},
    {"pasted 20 letters", kPastedLetters, nullptr, false,
     "\"a\"* \"b\"* \"c\"* \"d\"* \"e\"* \"f\"* \"g\"* \"h\"* \"i\"* \"j\"* \"k\"* \"l\"* "
     "\"m\"* \"n\"* \"o\"* \"p\"*",
     nullptr},
};

// The repository is made outside the timed part, so a run covers the query, its way through the
// database worker and the building of the results. The hit count of the last run is shown as a
// counter, to be held against the reference's count.
void BM_Search(benchmark::State& state, const SearchCase& c) {
    Database& db = large();
    DriftPlaintextSearchRepository repository(db.store);
    PlaintextSearchQuery query;
    query.text = QString::fromUtf8(c.text);
    if (c.tag) query.tag = QString::fromUtf8(c.tag);
    if (c.month) query.dateFilter = SearchDateFilter::month;
    query.limit = kLimit;
    qint64 hits = 0;
    timeRuns(state, std::string("search/") + c.name,
             [&] { hits = runTask(repository.searchWithFilters(query)).size(); });
    state.counters["results"] = double(hits);
}

void BM_Reference(benchmark::State& state, const SearchCase& c) {
    Database& db = large();
    sqlite3_stmt* statement = nullptr;
    // The bm25 weights go by column: the first two count nothing, and a hit in the third weighs
    // four times one in the fourth. bm25 gives better matches lower values, so the ascending order
    // puts the best first.
    const char* sql = c.matchExpression
                          ? "SELECT rowid, entity_type, entity_id, bm25(plaintext_fts, 0.0, 0.0, "
                            "4.0, 1.0) AS rank FROM plaintext_fts WHERE plaintext_fts MATCH ? "
                            "ORDER BY rank LIMIT ?"
                          : c.referenceSql;
    if (sqlite3_prepare_v2(db.raw, sql, -1, &statement, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db.raw));
        return;
    }
    qint64 rows = 0;
    timeRuns(state, std::string("reference/") + c.name, [&] {
        // Only the MATCH statement has parameters; the plain SQL has its values written in.
        if (c.matchExpression) {
            sqlite3_bind_text(statement, 1, c.matchExpression, -1, SQLITE_STATIC);
            sqlite3_bind_int64(statement, 2, kLimit);
        }
        rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) ++rows;
        // A statement has to be reset before it can be bound again, so this readies it for the
        // next run. It also ends the read, so no old snapshot stays open between runs.
        sqlite3_reset(statement);
    });
    state.counters["results"] = double(rows);
    sqlite3_finalize(statement);
}

// Times updates of existing tasks. The version goes into the text, so every save brings new
// content; the number n picks the task, so n = 201 saves task 1 at position 2048 with version 202.
void saveTasks(benchmark::State& state, Database& db, const std::string& key) {
    DriftTasksRepository repository(db.store);
    auto recordFor = [](qint64 n, qint64 version) {
        RepositoryTaskRecord record;
        record.id = uuidFor(9, n % kTasks);
        record.documentId = kTaskDocument;
        record.rawContent = QStringLiteral("Buy milk #errands #home %1").arg(version);
        record.position = (n % kTasks + 1) * 1024;
        return record;
    };
    // Stores every task once, untimed, so the loop below never measures a first insert.
    for (qint64 n = 0; n < kTasks; ++n) runTask(repository.saveTask(recordFor(n, 0)));
    qint64 n = 0;
    timeRuns(state, key, [&] {
        runTask(repository.saveTask(recordFor(n, n + 1)));
        ++n;
    });
}

void BM_SaveTaskAt200Notes(benchmark::State& state) { saveTasks(state, small(), "save/200"); }
void BM_SaveTaskAt100000Notes(benchmark::State& state) { saveTasks(state, large(), "save/100000"); }

// Notes appended to one day, as the journal's editor appends them.
void appendNotes(benchmark::State& state, Database& db, const std::string& key) {
    DriftJournalRepository journal(db.store);
    // A day of its own, apart from the tasks' day. One id stays the same for all calls and the
    // other changes with n. As n starts at 0, the ids are fresh only for the first call on a
    // database, and the fixed iteration count in main leads to a single call.
    const QDate day(2999, 1, 2);
    qint64 n = 0;
    timeRuns(state, key, [&] {
        runTask(journal.appendNote(QStringLiteral("Call the plumber #home %1").arg(n),
                                   QDateTime::currentDateTimeUtc(), day, uuidFor(10, 1),
                                   uuidFor(11, n)));
        ++n;
    });
}

void BM_AppendNoteAt200Notes(benchmark::State& state) { appendNotes(state, small(), "append/200"); }
void BM_AppendNoteAt100000Notes(benchmark::State& state) {
    appendNotes(state, large(), "append/100000");
}

// Searches for `query` one after another until `*stop`.
QCoro::Task<void> searchUntil(DriftPlaintextSearchRepository* repository,
                              PlaintextSearchQuery query, const bool* stop) {
    while (!*stop) co_await repository->searchWithFilters(query);
}

// Journal writes issued at random moments while the pasted query is searched without pause:
// each waits for the statement that the database worker is running.
void BM_WriteDuringPastedSearch(benchmark::State& state) {
    Database& db = large();
    DriftPlaintextSearchRepository repository(db.store);
    DriftJournalRepository journal(db.store);
    PlaintextSearchQuery query;
    query.text = QString::fromStdString(kPastedAs);
    query.limit = kLimit;
    bool stop = false;
    // A QCoro task starts running when it is called and goes on whenever the event loop turns,
    // which happens inside the runTask calls below. It holds pointers to `repository` and `stop`,
    // so it must end before this function returns.
    auto searching = searchUntil(&repository, query, &stop);
    std::mt19937 random(20240306);
    auto& list = timings["write during pasted search"];
    const QDate day(2999, 1, 3);
    qint64 n = 0;
    for (auto _ : state) {
        // A wait of 0 to just under 30 ms lets each write meet the running search at a different
        // point. It stays outside the timer, which is why this loop does not go through timeRuns.
        runTask(QCoro::sleepFor(std::chrono::microseconds(random() % 30000)));
        QElapsedTimer timer;
        timer.start();
        runTask(journal.appendNote(QStringLiteral("Written while searching %1").arg(n),
                                   QDateTime::currentDateTimeUtc(), day, uuidFor(12, 1),
                                   uuidFor(13, n)));
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        list.push_back(ms);
        state.SetIterationTime(ms / 1000);
        ++n;
    }
    // The flag is read only between two searches, so the current one still finishes. Waiting for
    // it here keeps the locals alive for as long as the coroutine uses them.
    stop = true;
    runTask(std::move(searching), 600000);
}

// The removal that every save and delete used to run, on the large index (rolled back).
void BM_ColumnDeleteAt100000Notes(benchmark::State& state) {
    Database& db = large();
    // A writing connection of its own, since `raw` is read-only.
    sqlite3* c = nullptr;
    sqlite3_open_v2(db.database->databaseFile().toUtf8().constData(), &c, SQLITE_OPEN_READWRITE,
                    nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(c, "DELETE FROM plaintext_fts WHERE entity_type = 'note' AND entity_id = ?",
                       -1, &statement, nullptr);
    // The corpus numbers its notes from 1 to 100,000, so this note exists. The bytes are bound
    // without a copy and have to live until the last run is over.
    const QByteArray id = uuidFor(2, 4242).toUtf8();
    timeRuns(state, "column delete", [&] {
        // Rolling back puts the row back, so every run removes the same one from an index of the
        // same size. The begin and the rollback are part of the measured time.
        sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_bind_text(statement, 1, id.constData(), -1, SQLITE_STATIC);
        sqlite3_step(statement);
        sqlite3_reset(statement);
        sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
    });
    sqlite3_finalize(statement);
    sqlite3_close(c);
}

// Prints measured time over reference time: a p95 of 6 ms against 4 ms shows as 1.50x. The target
// is only printed, not enforced. Looking up a name that never ran adds an empty list, and the line
// is then left out, as happens when a filter skips one side.
void printRatio(const char* label, const std::string& measured, const std::string& reference,
                double target) {
    const auto& m = timings[measured];
    const auto& r = timings[reference];
    if (m.empty() || r.empty()) return;
    const double mp50 = percentile(m, 0.5), mp95 = percentile(m, 0.95);
    const double rp50 = percentile(r, 0.5), rp95 = percentile(r, 0.95);
    std::printf(
        "%-24s p50 %8.3f ms  p95 %8.3f ms | reference p50 %8.3f ms  p95 %8.3f ms | "
        "ratio p50 %.2fx, p95 %.2fx (target %.1fx)\n",
        label, mp50, mp95, rp50, rp95, mp50 / rp50, mp95 / rp95, target);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("sync_v5.observability.info=false"));
    for (const auto& c : kCases) {
        // The fixed iteration count does more than limit the time: without it the library would
        // call the function several times to find a count, and the trial runs would land in
        // `timings` as well.
        benchmark::RegisterBenchmark((std::string("BM_Search/") + c.name).c_str(), BM_Search, c)
            ->UseManualTime()
            ->Iterations(kRuns)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_Reference/") + c.name).c_str(), BM_Reference,
                                     c)
            ->UseManualTime()
            ->Iterations(kRuns)
            ->Unit(benchmark::kMillisecond);
    }
    // The saves stand before the appends, so the small database already holds its 200 tasks when
    // the appends start. 400 iterations go over each task twice.
    for (auto* b :
         {benchmark::RegisterBenchmark("BM_SaveTaskAt200Notes", BM_SaveTaskAt200Notes),
          benchmark::RegisterBenchmark("BM_SaveTaskAt100000Notes", BM_SaveTaskAt100000Notes),
          benchmark::RegisterBenchmark("BM_AppendNoteAt200Notes", BM_AppendNoteAt200Notes),
          benchmark::RegisterBenchmark("BM_AppendNoteAt100000Notes", BM_AppendNoteAt100000Notes)}) {
        b->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("BM_WriteDuringPastedSearch", BM_WriteDuringPastedSearch)
        ->UseManualTime()
        ->Iterations(kRuns)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ColumnDeleteAt100000Notes", BM_ColumnDeleteAt100000Notes)
        ->UseManualTime()
        ->Iterations(20)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n");
    for (const auto& c : kCases) {
        printRatio(c.name, std::string("search/") + c.name, std::string("reference/") + c.name,
                   2.0);
    }
    {
        // The write against the write alone plus one pasted search: it waits for at most the
        // statement that is running when it is issued.
        const auto& during = timings["write during pasted search"];
        const auto& alone = timings["append/100000"];
        const auto& pasted = timings[std::string("search/") + kPastedAsCase];
        if (!during.empty() && !alone.empty() && !pasted.empty()) {
            // For example, 1 ms alone plus 5 ms for the search gives a bound of 6 ms, and a p95 of
            // 4.5 ms during the search prints as 0.75x.
            const double bound = percentile(alone, 0.95) + percentile(pasted, 0.95);
            std::printf(
                "%-24s p50 %8.3f ms  p95 %8.3f ms | write alone p95 + pasted search p95 %8.3f "
                "ms | ratio p95 %.2fx (target 1.0x)\n",
                "write during paste", percentile(during, 0.5), percentile(during, 0.95), bound,
                percentile(during, 0.95) / bound);
        }
    }
    printRatio("saveTask 100,000 vs 200", "save/100000", "save/200", 1.3);
    printRatio("appendNote 100,000 vs 200", "append/100000", "append/200", 1.3);
    if (rekeyMs > 0)
        std::printf("opening with a re-key of every full-text row: %.0f ms\n", rekeyMs);
    const auto& deletes = timings["column delete"];
    if (!deletes.empty()) {
        std::printf("old removal by columns at 100,000 notes: p50 %.2f ms\n",
                    percentile(deletes, 0.5));
    }
    largeDatabase.reset();
    smallDatabase.reset();
    benchmark::Shutdown();
    return 0;
}
