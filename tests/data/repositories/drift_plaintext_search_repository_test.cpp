/*
 * Exercises the plaintext search repository against a real store, once for each kind of scope
 * database. Fixture helpers write notes, pages, people and events together with their index
 * entries, then run a query and compare the returned ids, ranks, titles and snippets. Two times
 * are in play: the fixture's nowMs, which moves forward with each helper write and decides which
 * entity is newer, and a fixed clock, which only tells the repository what day today is. Where a
 * test is about order it compares the ids as returned; elsewhere it sorts them first. Some tests
 * change rows by direct SQL so that the index and the tables disagree on purpose.
 */
#include "data/repositories/drift_plaintext_search_repository.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include "data/repositories/note_rows.h"
#include "data/repositories/plaintext_fts_rows.h"
#include "domain/documents/page_content.h"
#include "support/store_fixture.h"
#include "sync/contracts/sync_v5_title_key.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// The fixed clock's day: Tuesday 5 March 2024 (the week began on Monday the 4th).
const QDate kSearchToday(2024, 3, 5);

// The number is zero-padded to twelve digits, so searchUuid('c', 1) gives
// c0000000-0000-4000-8000-000000000001, and ids of one kind sort as text in the order of their
// numbers. The tests that break ties by id depend on that.
QString searchUuid(char kind, int n) {
    return QStringLiteral("%1%2-0000-4000-8000-%3")
        .arg(QLatin1Char(kind))
        .arg(0, 7, 10, QLatin1Char('0'))
        .arg(n, 12, 10, QLatin1Char('0'));
}

// The day's eight digits fill the end of the last group: 5 March 2024 becomes
// d0000000-0000-4000-8000-000020240305. Deriving the id from the date lets a test name a day's
// document without having created or looked it up itself.
QString dayId(const QDate& day) {
    return QStringLiteral("d0000000-0000-4000-8000-0000%1").arg(day.toString("yyyyMMdd"));
}

// Leaves the tag, date, document type and content filters at their defaults, so a test sets just
// the one it is about.
PlaintextSearchQuery textQuery(const QString& text, qint64 limit = 50) {
    PlaintextSearchQuery query;
    query.text = text;
    query.limit = limit;
    return query;
}

// Keeps the order of the results, so comparing this list directly also checks the ranking.
QStringList ids(const QList<PlaintextSearchResult>& results) {
    QStringList list;
    for (const auto& result : results) list << result.entityId;
    return list;
}

// Used on found ids when the order is not under test; the expected list must then be in sorted
// order too.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// A scope database of either kind with notes, pages, people and events written as their
// repositories write them, and the search over it. Every write is one minute after the one
// before, so later writes are the more recently updated.
class PlaintextSearchTest : public ::testing::TestWithParam<bool> {
protected:
    // The parameter picks the kind of scope database. Noon UTC, with UTC as the zone, keeps the
    // repository's today at kSearchToday whatever the zone of the machine running the tests.
    PlaintextSearchTest()
        : f(GetParam()),
          clock(std::make_shared<FixedClock>(
              QDateTime(kSearchToday, QTime(12, 0), QTimeZone::utc()), QTimeZone::utc())),
          repository(f.store, clock) {}

    template <typename F>
    void write(F action) {
        // Moved before the write, so that rows stamped inside the action carry the new time. Rows
        // written by one action share a time, which tests use to get ties.
        f.nowMs += 60000;
        runTask(f.store->write(action));
    }

    // The day's document is inserted only if its id is not there yet, so several notes can share a
    // day, and the document keeps the place in time of its first note. Calling this again with a
    // known note id overwrites that note.
    void journalNote(const QString& noteId, const QDate& day, const QString& text) {
        const qint64 position = ++positions * 1024;
        write([=](DriftWriteContext& c) {
            const QString documentId = dayId(day);
            if (!c.selectOne("SELECT id FROM documents WHERE id = ?", {documentId}))
                NoteRows::insertJournalDocument(c, documentId, day);
            NoteRows::upsertNote(c, note(noteId, documentId, text, position));
        });
    }

    void page(const QString& id, const QString& title, const QString& text) {
        write([=](DriftWriteContext& c) {
            // The row stores the content form while the index gets the plain text taken back out
            // of it, so the indexed words are those of the stored page. No tag row is written
            // here: hashtags of a page can be found only in its text.
            const QString content = PageContent::fromText(text);
            c.execute(
                "INSERT INTO documents (id, document_type, journal_date, title, title_key, "
                "content, created_at, updated_at, deleted_at, server_version, local_revision) "
                "VALUES (?, 'page', NULL, ?, ?, ?, ?, ?, NULL, 1, 1)",
                {id, title, normalizeSyncV5TitleKey(title), content, c.nowEpochMs(),
                 c.nowEpochMs()});
            PlaintextFtsRows::replace(c, "document", id, title, PageContent::plainText(content));
        });
    }

    // Unlike journalNote, this does not create the document, so page() has to come first for the
    // same id.
    void pageNote(const QString& noteId, const QString& pageId, const QString& text) {
        const qint64 position = ++positions * 1024;
        write([=](DriftWriteContext& c) {
            NoteRows::upsertNote(c, note(noteId, pageId, text, position));
        });
    }

    // The body goes into the index alone; the descriptive columns of the row stay NULL. A snippet
    // that shows the body must therefore come from the index.
    void person(const QString& id, const QString& name, const QString& body) {
        write([=](DriftWriteContext& c) {
            c.execute(
                "INSERT INTO people (id, display_name, how_we_met, important_now, circle, "
                "created_at, updated_at, deleted_at, server_version, local_revision) VALUES (?, "
                "?, NULL, NULL, NULL, ?, ?, NULL, 1, 1)",
                {id, name, c.nowEpochMs(), c.nowEpochMs()});
            PlaintextFtsRows::replace(c, "person", id, name, body);
        });
    }

    // The event's row and its index entry hold the title and details but not the person's name, so
    // a hit that shows the name has to look it up through person_id. The date is the same for each
    // event.
    void event(const QString& id, const QString& personId, const QString& title,
               const QString& details) {
        const qint64 position = ++positions;
        write([=](DriftWriteContext& c) {
            c.execute(
                "INSERT INTO person_events (id, person_id, occurred_on, title, details, position, "
                "created_at, updated_at, deleted_at, server_version) VALUES (?, ?, '2024-03-01', "
                "?, ?, ?, ?, ?, NULL, 1)",
                {id, personId, title, details, position, c.nowEpochMs(), c.nowEpochMs()});
            PlaintextFtsRows::replace(c, "person_event", id, title, details);
        });
    }

    // One counter value gives both ids, under kind 'a' for the attachment and 'b' for its link, so
    // repeated calls in a test do not clash. For a page the parent type is "page", although its
    // index entry is filed under "document".
    void attach(const QString& kind, const QString& parentType, const QString& parentId) {
        const qint64 n = ++positions;
        write([=](DriftWriteContext& c) {
            const QString attachmentId = searchUuid('a', int(n));
            c.execute(
                "INSERT INTO attachments (id, content_hash, storage_key, original_name, "
                "mime_type, kind, size_bytes, created_at, deleted_at, server_version) VALUES (?, "
                "?, NULL, 'file', 'application/octet-stream', ?, 10, ?, NULL, 1)",
                {attachmentId, QString(64, QLatin1Char('a')), kind, c.nowEpochMs()});
            c.execute(
                "INSERT INTO attachment_links (id, attachment_id, parent_type, parent_id, "
                "display_name, display_mime_type, position, created_at, deleted_at, "
                "server_version) VALUES (?, ?, ?, ?, NULL, NULL, 0, ?, NULL, 1)",
                {searchUuid('b', int(n)), attachmentId, parentType, parentId, c.nowEpochMs()});
        });
    }

    // Runs a statement straight on the database, past write() and the repositories: nowMs does not
    // move and no index row is refreshed. Tests use it to make states the repositories would not
    // leave behind.
    void sql(const QString& statement, const SqlArgs& args = {}) {
        onWorker(*f.database, [=](SqliteConnection& c) { c.execute(statement, args); });
    }

    // Goes through the repository's public call, so errors thrown by the search reach the test
    // through runTask.
    QList<PlaintextSearchResult> search(const PlaintextSearchQuery& query) {
        return runTask(repository.searchWithFilters(query));
    }
    QStringList found(const PlaintextSearchQuery& query) { return ids(search(query)); }

    // Static so that the capture-free lambdas passed to write() can call it without a fixture
    // pointer.
    static NoteWrite note(const QString& id, const QString& documentId, const QString& text,
                          qint64 position) {
        NoteWrite write;
        write.id = id;
        write.documentId = documentId;
        write.rawContent = text;
        write.kind = QStringLiteral("note");
        write.position = position;
        return write;
    }

    // The repository is built from the store and the clock, and members are initialized in the
    // order they are declared, so these two must stay above it.
    StoreFixture f;
    // Shared with the repository, so calling setNow() here changes the today of the next search.
    std::shared_ptr<FixedClock> clock;
    DriftPlaintextSearchRepository repository;
    // Source of rising positions and of attachment numbers. Notes take it times 1024, events take
    // it as it is; since it never goes back within a test, later rows get higher positions.
    qint64 positions = 0;
};

// Each test runs twice, and the name generator makes the runs end in "profile" for false and
// "account" for true.
INSTANTIATE_TEST_SUITE_P(BothScopes, PlaintextSearchTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "account" : "profile"; });

// These are ordinary searchUuid values: kSearchPage equals searchUuid('f', 1), so a test that uses
// it must number its further pages from 2.
const QString kSearchPerson = searchUuid('c', 1);
const QString kSearchEvent = searchUuid('e', 1);
const QString kSearchPage = searchUuid('f', 1);

}  // namespace

// For "meet bob" the second note lacks a word starting with "bob" and the third lacks one starting
// with "meet". The fourth matches although its words come in the other order, because the hyphen
// in "meeting-averse" splits the word.
TEST_P(PlaintextSearchTest, EveryWordMustOccurAsAWordPrefix) {
    journalNote(searchUuid('1', 1), kSearchToday, "Meeting with Bobby about the garden");
    journalNote(searchUuid('1', 2), kSearchToday, "Meeting alone");
    journalNote(searchUuid('1', 3), kSearchToday, "Bob called");
    journalNote(searchUuid('1', 4), kSearchToday, "Bobby is meeting-averse");
    EXPECT_EQ(sorted(found(textQuery("meet bob"))),
              (QStringList{searchUuid('1', 1), searchUuid('1', 4)}));
    // Operators and quotes are only separators.
    EXPECT_EQ(sorted(found(textQuery("\"meet\" -bob*"))),
              (QStringList{searchUuid('1', 1), searchUuid('1', 4)}));
    // NEAR is an operator in FTS5 syntax, but here it is one more required word. The first note
    // has "garden" and no word starting with "near", so nothing is left.
    EXPECT_EQ(found(textQuery("garden NEAR")), QStringList());
}

// Folding drops case and marks but does not cross scripts: "cafe creme" finds "Café crème", while
// the Cyrillic "брюле" does not find the Latin "brûlée". The queries are also prefixes, as "ёжик"
// finds "Ёжиком".
TEST_P(PlaintextSearchTest, CyrillicAndAccentedWordsMatchWhateverTheirCaseAndAccents) {
    journalNote(searchUuid('1', 1), kSearchToday, QString::fromUtf8("Встреча с Ёжиком у ёлки"));
    // A stress mark written as a combining character.
    journalNote(searchUuid('1', 2), kSearchToday, QString::fromUtf8("Заме\u0301тка о йоде"));
    journalNote(searchUuid('1', 3), kSearchToday, QString::fromUtf8("Café crème brûlée"));
    const struct {
        const char* text;
        QStringList expected;
    } cases[] = {
        {"ВСТРЕЧА", {searchUuid('1', 1)}},
        {"ёжик", {searchUuid('1', 1)}},
        {"заметка", {searchUuid('1', 2)}},
        {"ЗАМЕ\u0301ТКА", {searchUuid('1', 2)}},
        {"заме\u0301т", {searchUuid('1', 2)}},
        {"йод", {searchUuid('1', 2)}},
        {"cafe creme", {searchUuid('1', 3)}},
        {"BRÛLÉE", {searchUuid('1', 3)}},
        {"брюле", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(found(textQuery(QString::fromUtf8(c.text))), c.expected) << c.text;
    }
}

// The query takes its words as the index does: a word of a note, whatever characters it is
// made of (superscript and fraction digits, letter numbers, marks, scripts without spaces),
// finds that note, and the words of a text are exactly the index's terms for it.
TEST_P(PlaintextSearchTest, TheQueryAndTheIndexHaveOneNotionOfAWord) {
    // The texts share no words, so a search for one whole text may return that note alone.
    const QStringList texts = {
        QString::fromUtf8("x²y"),       QString::fromUtf8("½ cup of H₂O"),
        QString::fromUtf8("Chapter Ⅻ"), QString::fromUtf8("snake_case name"),
        QString::fromUtf8("กัข ok"),     QString::fromUtf8("東京の会議"),
        QString::fromUtf8("Zämétka"),   QString::fromUtf8("tea🥰time"),
    };
    for (int n = 0; n < texts.size(); ++n)
        journalNote(searchUuid('1', n + 1), kSearchToday, texts[n]);
    // An fts5vocab table of type instance has a row for each occurrence of a term, with its
    // document, column and offset. It is made in the temp schema, which belongs to one connection,
    // so the later reads have to run on the same one.
    onWorker(*f.database, [](SqliteConnection& c) {
        c.executeScript(
            "CREATE VIRTUAL TABLE temp.search_terms USING fts5vocab(main, plaintext_fts, "
            "instance)");
    });
    for (int n = 0; n < texts.size(); ++n) {
        SCOPED_TRACE(texts[n].toStdString());
        EXPECT_EQ(found(textQuery(texts[n])), QStringList{searchUuid('1', n + 1)});
        // Fetches two lists for the same text: the words plaintext_fts_words cuts for a query, as
        // JSON, and the terms the index stored for the note. Sorting by column and offset restores
        // the order of the text, so the lists can be compared element by element, repeats and
        // folding included.
        const auto [words, terms] = onWorker(*f.database, [&](SqliteConnection& c) {
            const QString list =
                c.selectOne("SELECT plaintext_fts_words(?)", {texts[n]})->at(0).toText();
            QStringList stored;
            for (const auto& row :
                 c.select("SELECT term FROM temp.search_terms WHERE doc = (SELECT rowid FROM "
                          "plaintext_fts WHERE entity_id = ?) ORDER BY col, offset",
                          {searchUuid('1', n + 1)})) {
                stored << row.at(0).toText();
            }
            return std::make_pair(list, stored);
        });
        const auto parsed = nlohmann::json::parse(words.toStdString());
        QStringList queryWords;
        for (const auto& word : parsed)
            queryWords << QString::fromStdString(word.get<std::string>());
        EXPECT_EQ(queryWords, terms);
    }
}

// A search reads at most kMaxQueryLength characters of its text and of them at most
// kMaxQueryWords distinct words (a word repeated in any case counts once); the rest is
// ignored. A pasted run of a thousand "a " is the search for "a".
TEST_P(PlaintextSearchTest, RepeatedWordsCountOnceAndWordsBeyondTheLimitsAreIgnored) {
    // The words run from "wordb" upwards and differ in one last letter, so none is a prefix of
    // another and each counts as its own word. With numbers, "word1" would also match "word10".
    QStringList sixteen;
    for (int n = 1; n <= DriftPlaintextSearchRepository::kMaxQueryWords; ++n)
        sixteen << QStringLiteral("word%1").arg(QChar(char16_t(u'a' + n)));
    journalNote(searchUuid('1', 1), kSearchToday, sixteen.join(' '));
    journalNote(searchUuid('1', 2), kSearchToday, "An apple a day");
    journalNote(searchUuid('1', 3), kSearchToday, "Nothing here");

    // The repeated query is 2000 characters long. Cut anywhere, it still holds just the word "a",
    // so the length limit cannot change its result.
    EXPECT_EQ(found(textQuery(QString("a ").repeated(1000))), found(textQuery("a")));
    EXPECT_EQ(sorted(found(textQuery("a"))), (QStringList{searchUuid('1', 2)}));
    // Five words in the text but two distinct ones, "apple" and "day", and the second note has
    // both.
    EXPECT_EQ(found(textQuery("Apple APPLE apple DAY day")), QStringList{searchUuid('1', 2)});
    // A seventeenth distinct word, which no note holds, is not read.
    EXPECT_EQ(found(textQuery(sixteen.join(' ') + " zebra")), QStringList{searchUuid('1', 1)});
    // Leaving out the first word makes "zebra" the last word within the limit. Now it is read and
    // required, and no note has it, which shows that the limit lies exactly there.
    EXPECT_EQ(found(textQuery(sixteen.mid(1).join(' ') + " zebra")), QStringList());
    // Nor is a word after the first kMaxQueryLength characters.
    const QString spaces(DriftPlaintextSearchRepository::kMaxQueryLength - 5, ' ');
    // "apple" is 5 characters and the gap is kMaxQueryLength - 5, so "zebra" starts on the first
    // character past the limit. With one space fewer, in the next check, its "z" is the last
    // character read and becomes a required prefix that the note cannot meet.
    EXPECT_EQ(found(textQuery("apple" + spaces + "zebra")), QStringList{searchUuid('1', 2)});
    EXPECT_EQ(found(textQuery("apple" + spaces.left(spaces.size() - 1) + "zebra")), QStringList());
}

// Text without a word is not the same as an error or a match for everything: alone it gives no
// results, and beside a tag it leaves the tag to do the selecting.
TEST_P(PlaintextSearchTest, PunctuationAloneFindsNothingButATagStillFilters) {
    journalNote(searchUuid('1', 1), kSearchToday, "Plan the sprint #work");
    journalNote(searchUuid('1', 2), kSearchToday.addDays(-1), "Lunch");
    page(kSearchPage, "Roadmap", "Quarter plans #Work");
    journalNote(searchUuid('1', 3), kSearchToday.addDays(-2), "Review #WORK items");

    for (const char* text : {"?!…", " -- ", "\"*\""}) {
        EXPECT_EQ(found(textQuery(QString::fromUtf8(text))), QStringList()) << text;
    }
    auto query = textQuery(QString::fromUtf8("?!…"));
    query.tag = "#work";
    const auto results = search(query);
    // Most recently updated first: the day of the third note, the page, then today.
    EXPECT_EQ(ids(results), (QStringList{searchUuid('1', 3), kSearchPage, searchUuid('1', 1)}));
    // With no words there is nothing to score, so the listing gives each result a rank of zero and
    // its order comes from the update time.
    for (const auto& result : results) EXPECT_EQ(result.rank, 0.0);
    // Each result shows what a hit of the same note or page shows.
    ASSERT_EQ(results.size(), 3);
    // A journal note has no title of its own and shows its day in ISO form instead.
    const auto& note = results[0];
    EXPECT_EQ(note.entityType, PlaintextSearchEntityType::note);
    EXPECT_EQ(note.documentType, SearchDocumentType::journal);
    EXPECT_EQ(note.title, "2024-03-03");
    EXPECT_EQ(note.snippet, "Review #WORK items");
    EXPECT_EQ(note.documentId, dayId(kSearchToday.addDays(-2)));
    EXPECT_EQ(note.journalDate, kSearchToday.addDays(-2));
    EXPECT_EQ(note.noteId, searchUuid('1', 3));
    // A page result stands for the document itself, so it has neither a journal day nor a note id.
    const auto& pageResult = results[1];
    EXPECT_EQ(pageResult.entityType, PlaintextSearchEntityType::document);
    EXPECT_EQ(pageResult.documentType, SearchDocumentType::page);
    EXPECT_EQ(pageResult.title, "Roadmap");
    EXPECT_EQ(pageResult.snippet, "Quarter plans #Work");
    EXPECT_EQ(pageResult.documentId, kSearchPage);
    EXPECT_EQ(pageResult.journalDate, std::nullopt);
    EXPECT_EQ(pageResult.noteId, std::nullopt);
}

// The tag is compared by its key: case, surrounding blanks and repeated leading # signs in the
// query make no difference, and the full stop after "#WORK" in the page is not part of the tag. A
// page passes if either its own text or one of its notes has the tag.
TEST_P(PlaintextSearchTest, ATagSearchFindsTaggedNotesAndPagesOfEveryCase) {
    journalNote(searchUuid('1', 1), kSearchToday, "Standup #work");
    journalNote(searchUuid('1', 2), kSearchToday, "Groceries #home");
    page(kSearchPage, "Team page", "Notes for #WORK. More text");
    page(searchUuid('f', 2), "Other page", "Nothing tagged");
    // A page whose own text has no tag, with a tagged note in it.
    pageNote(searchUuid('2', 1), searchUuid('f', 2), "Action items #Work");
    person(kSearchPerson, "Work Person", "work colleague");

    for (const char* tag : {"#Work", "work", "##WORK", "  #work "}) {
        auto query = textQuery("");
        query.tag = QString::fromUtf8(tag);
        EXPECT_EQ(sorted(found(query)),
                  sorted({searchUuid('1', 1), kSearchPage, searchUuid('f', 2), searchUuid('2', 1)}))
            << tag;
        // With words, the tag narrows the hits; people never pass a tag filter.
        query.text = "work";
        // The page searchUuid('f', 2) passes the tag through its note but drops out here, since
        // neither its title nor its own text has a word starting with "work". The person matches
        // the word and is dropped by the tag.
        EXPECT_EQ(sorted(found(query)),
                  sorted({searchUuid('1', 1), kSearchPage, searchUuid('2', 1)}))
            << tag;
    }
    // Untagging a note removes it from the tag's results.
    journalNote(searchUuid('1', 1), kSearchToday, "Standup");
    auto query = textQuery("");
    query.tag = "work";
    EXPECT_EQ(sorted(found(query)), sorted({kSearchPage, searchUuid('f', 2), searchUuid('2', 1)}));
}

TEST_P(PlaintextSearchTest, HashtagsWithoutAKeyAreSkippedAndAKeylessQueryTagFindsNothing) {
    // U+200B and U+00AD are dropped by the title key, so these hashtags have an empty key.
    page(kSearchPage, "Mixed", QString::fromUtf8("Odd #\u200B and real #work, #\u00AD"));
    journalNote(searchUuid('1', 1), kSearchToday, QString::fromUtf8("A note #work #\u200B"));

    auto query = textQuery("");
    query.tag = "work";
    EXPECT_EQ(sorted(found(query)), sorted({kSearchPage, searchUuid('1', 1)}));
    // This tag is set but has an empty key. It must not be taken for a missing filter, nor match
    // the keyless hashtags stored above.
    query.tag = QString::fromUtf8("#\u200B");
    EXPECT_EQ(found(query), QStringList());
    // Without the tag, "note" would find the journal note. An empty result shows that the keyless
    // tag still shuts out hits when the query has words.
    query.text = "note";
    EXPECT_EQ(found(query), QStringList());

    // A tag row from elsewhere whose name has no key is listed on its own.
    sql("INSERT INTO tags (id, name, name_key, created_at, updated_at, deleted_at, "
        "server_version) VALUES (?, ?, 'shy', 1, 1, NULL, 1)",
        {searchUuid('7', 1), QString::fromUtf8("\u00AD")});
    sql("INSERT INTO note_tags (id, note_id, tag_id, created_at, deleted_at, server_version) "
        "VALUES (?, ?, ?, 1, NULL, 1)",
        {searchUuid('8', 1), searchUuid('1', 1), searchUuid('7', 1)});

    const auto tags = runTask(repository.popularTags());
    // "work" counts 2, once for the note and once for the page; the keyless hashtags in both texts
    // add no entry. The second entry is the inserted tag row, known by its own id, used by one
    // note.
    ASSERT_EQ(tags.size(), 2);
    EXPECT_EQ(tags[0].name, "work");
    EXPECT_EQ(tags[0].usageCount, 2);
    EXPECT_EQ(tags[1].id, searchUuid('7', 1));
    EXPECT_EQ(tags[1].usageCount, 1);
}

TEST_P(PlaintextSearchTest, HitsAreTitledAndDescribedByWhatTheyStandFor) {
    journalNote(searchUuid('1', 1), kSearchToday, "Picnic in the park with everyone");
    // The forty fillers put 280 characters between the opening and "picnic basket". The snippet
    // therefore has to be cut out around the match, and starts with an ellipsis because text
    // before it was left out.
    page(kSearchPage, "Picnic plans",
         "A long page about many things. " + QString("filler ").repeated(40) + "picnic basket");
    pageNote(searchUuid('2', 1), kSearchPage, "Bring the picnic blanket");
    person(kSearchPerson, "Ann Smith", "met at the picnic");
    event(kSearchEvent, kSearchPerson, "Picnic day", "sunny picnic");

    QHash<QString, PlaintextSearchResult> byId;
    for (const auto& result : search(textQuery("picnic"))) byId.insert(result.entityId, result);
    // Five distinct ids are needed before the lookups below. The operator[] of a non-const QHash
    // inserts a missing key, which could move the entries and leave the references held here
    // dangling.
    ASSERT_EQ(byId.size(), 5);

    const auto& note = byId[searchUuid('1', 1)];
    EXPECT_EQ(note.entityType, PlaintextSearchEntityType::note);
    EXPECT_EQ(note.title, "2024-03-05");
    EXPECT_EQ(note.snippet, "Picnic in the park with everyone");
    EXPECT_EQ(note.documentType, SearchDocumentType::journal);
    EXPECT_EQ(note.documentId, dayId(kSearchToday));
    EXPECT_EQ(note.journalDate, kSearchToday);
    EXPECT_EQ(note.noteId, searchUuid('1', 1));
    EXPECT_EQ(note.personId, std::nullopt);
    EXPECT_TRUE(note.highlightKeywords.isEmpty());

    const auto& pageHit = byId[kSearchPage];
    EXPECT_EQ(pageHit.entityType, PlaintextSearchEntityType::document);
    EXPECT_EQ(pageHit.title, "Picnic plans");
    EXPECT_TRUE(pageHit.snippet.contains("picnic basket")) << pageHit.snippet.toStdString();
    EXPECT_TRUE(pageHit.snippet.startsWith(QString::fromUtf8(" … ")))
        << pageHit.snippet.toStdString();
    EXPECT_EQ(pageHit.documentType, SearchDocumentType::page);
    EXPECT_EQ(pageHit.documentId, kSearchPage);
    EXPECT_EQ(pageHit.journalDate, std::nullopt);
    EXPECT_EQ(pageHit.noteId, std::nullopt);

    // A note in a page takes the page's title, and its document type is that of the page it lies
    // in, not journal.
    const auto& pageNoteHit = byId[searchUuid('2', 1)];
    EXPECT_EQ(pageNoteHit.title, "Picnic plans");
    EXPECT_EQ(pageNoteHit.snippet, "Bring the picnic blanket");
    EXPECT_EQ(pageNoteHit.documentType, SearchDocumentType::page);
    EXPECT_EQ(pageNoteHit.noteId, searchUuid('2', 1));

    // People belong to no document, so the document id stays unset and the person id takes its
    // place.
    const auto& personHit = byId[kSearchPerson];
    EXPECT_EQ(personHit.entityType, PlaintextSearchEntityType::person);
    EXPECT_EQ(personHit.title, "Ann Smith");
    EXPECT_EQ(personHit.snippet, "met at the picnic");
    EXPECT_EQ(personHit.documentType, SearchDocumentType::person);
    EXPECT_EQ(personHit.personId, kSearchPerson);
    EXPECT_EQ(personHit.documentId, std::nullopt);

    // An event is filed under its person: the title puts the person's name before the event's, the
    // document type is person, and the person id leads to the owner. Its entity id remains that of
    // the event.
    const auto& eventHit = byId[kSearchEvent];
    EXPECT_EQ(eventHit.entityType, PlaintextSearchEntityType::personEvent);
    EXPECT_EQ(eventHit.title, QString::fromUtf8("Ann Smith — Picnic day"));
    EXPECT_EQ(eventHit.snippet, "sunny picnic");
    EXPECT_EQ(eventHit.documentType, SearchDocumentType::person);
    EXPECT_EQ(eventHit.personId, kSearchPerson);
}

// One word in a title outweighs three in a body, and the body with three outweighs a longer one
// with a single mention. The last match is also the newest page, so ordering by update time would
// give a different list. Pages 3 and 4 do not match and must be absent.
TEST_P(PlaintextSearchTest, HitsAreRankedWithTheTitleWeighingMore) {
    page(searchUuid('f', 1), "Other", "gardening notes and gardening plans and more gardening");
    page(searchUuid('f', 2), "Gardening", "notes and plans");
    page(searchUuid('f', 3), "Cooking", "recipes");
    page(searchUuid('f', 4), "Travel", "trips");
    page(searchUuid('f', 5), "Misc", "one gardening mention among many other unrelated words here");
    const auto results = search(textQuery("gardening"));
    EXPECT_EQ(ids(results),
              (QStringList{searchUuid('f', 2), searchUuid('f', 1), searchUuid('f', 5)}));
    // A lower rank is a better one, hence the comparison with less-than from the first result on.
    EXPECT_LT(results[0].rank, results[1].rank);
    EXPECT_LT(results[1].rank, results[2].rank);
}

TEST_P(PlaintextSearchTest, RowsOfDeletedEntitiesAreNeverReturned) {
    journalNote(searchUuid('1', 1), kSearchToday, "apple pie");
    journalNote(searchUuid('1', 2), kSearchToday, "apple tart");
    journalNote(searchUuid('1', 3), kSearchToday.addDays(-1), "apple juice");
    page(kSearchPage, "Apple page", "apple");
    person(kSearchPerson, "Apple Person", "apple");
    person(searchUuid('c', 2), "Other Person", "pear");
    event(kSearchEvent, searchUuid('c', 2), "Apple event", "apple");
    // Three notes, the page, one person and the event. The second person matches nothing and is
    // there to own the event, so that the event later disappears through its own deletion and not
    // through its owner's.
    EXPECT_EQ(search(textQuery("apple")).size(), 6);

    // Deleted around the repositories: every index row stays.
    sql("UPDATE notes SET deleted_at = 1 WHERE id = ?", {searchUuid('1', 1)});
    // Here the note and its day are both marked, while the first note is marked on a day that
    // lives on; either way the note must be gone.
    sql("UPDATE notes SET deleted_at = 1 WHERE document_id = ?", {dayId(kSearchToday.addDays(-1))});
    sql("UPDATE documents SET deleted_at = 1 WHERE id = ?", {dayId(kSearchToday.addDays(-1))});
    sql("UPDATE documents SET deleted_at = 1 WHERE id = ?", {kSearchPage});
    sql("UPDATE people SET deleted_at = 1 WHERE id = ?", {kSearchPerson});
    sql("UPDATE person_events SET deleted_at = 1 WHERE id = ?", {kSearchEvent});
    // Three notes, one page, two people and one event still have their index rows, so the search
    // has to check the entity tables to leave the deleted ones out.
    EXPECT_EQ(f.count("SELECT count(*) FROM plaintext_fts"), 7);

    EXPECT_EQ(found(textQuery("apple")), QStringList{searchUuid('1', 2)});
    // A query without words does not match through index terms, so the listing has to leave
    // deleted rows out as well. Before the deletions this week would have held three notes.
    auto byDate = textQuery("");
    byDate.dateFilter = SearchDateFilter::week;
    EXPECT_EQ(found(byDate), QStringList{searchUuid('1', 2)});
}

// The filter goes by where a hit belongs, not by its entity type: page keeps the page and the note
// in it, and person keeps the person and the event.
TEST_P(PlaintextSearchTest, TheDocumentTypeFilterKeepsOneKindOfDocument) {
    journalNote(searchUuid('1', 1), kSearchToday, "budget review");
    page(kSearchPage, "Budget", "numbers");
    pageNote(searchUuid('2', 1), kSearchPage, "budget line");
    person(kSearchPerson, "Budget Bob", "finance");
    event(kSearchEvent, kSearchPerson, "Budget talk", "numbers");
    const struct {
        SearchDocumentType type;
        QStringList expected;
    } cases[] = {
        {SearchDocumentType::journal, {searchUuid('1', 1)}},
        {SearchDocumentType::page, sorted({kSearchPage, searchUuid('2', 1)})},
        {SearchDocumentType::person, sorted({kSearchPerson, kSearchEvent})},
    };
    for (const auto& c : cases) {
        auto query = textQuery("budget");
        query.documentType = c.type;
        EXPECT_EQ(sorted(found(query)), c.expected) << searchDocumentTypeName(c.type).toStdString();
    }
    // A document type alone is no query.
    auto query = textQuery("");
    query.documentType = SearchDocumentType::page;
    EXPECT_EQ(found(query), QStringList());
}

TEST_P(PlaintextSearchTest, DateFiltersCompareJournalDaysWithToday) {
    // The days sit on both sides of each boundary for 5 March 2024. The week begins on 4 March
    // (index 1), the month on 1 March (index 3), one month back is 5 February (index 5) and one
    // year back is 5 March 2023 (index 8).
    const QList<QDate> days = {kSearchToday,      QDate(2024, 3, 4),  QDate(2024, 3, 3),
                               QDate(2024, 3, 1), QDate(2024, 2, 29), QDate(2024, 2, 5),
                               QDate(2024, 2, 4), QDate(2023, 3, 6),  QDate(2023, 3, 5),
                               QDate(2023, 3, 4)};
    for (int i = 0; i < days.size(); ++i) journalNote(searchUuid('1', i), days[i], "entry");
    // The page and the person match "entry" but have no journal day, so they must be missing from
    // each date filter's results.
    page(kSearchPage, "Entry page", "entry");
    person(kSearchPerson, "Entry Person", "entry");
    auto notesOf = [&](std::initializer_list<int> indexes) {
        QStringList list;
        for (int i : indexes) list << searchUuid('1', i);
        return sorted(list);
    };
    // Index 6, 4 February, is the first day older than a month, while 5 February itself is not.
    // The older-month range ends before the older-year one begins: 6 March 2023 is in the first, 4
    // March 2023 in the second, and 5 March 2023, exactly a year back, is expected in neither.
    const struct {
        SearchDateFilter filter;
        QStringList expected;
    } cases[] = {
        {SearchDateFilter::today, notesOf({0})},
        {SearchDateFilter::week, notesOf({0, 1})},
        {SearchDateFilter::month, notesOf({0, 1, 2, 3})},
        {SearchDateFilter::olderMonth, notesOf({6, 7})},
        {SearchDateFilter::olderYear, notesOf({9})},
    };
    for (const auto& c : cases) {
        // With no text the filter selects the notes by itself; with "entry" it narrows hits. Both
        // ways must draw the same boundaries.
        for (const char* text : {"", "entry"}) {
            auto query = textQuery(text);
            query.dateFilter = c.filter;
            EXPECT_EQ(sorted(found(query)), c.expected) << int(c.filter) << " '" << text << "'";
        }
    }
}

TEST_P(PlaintextSearchTest, AMonthBackCarriesAnOverflowingDayIntoTheNextMonth) {
    // One month back from 31 March is "31 February". In 2023 February has 28 days, so the 3 left
    // over lead to 3 March; in 2024 it has 29, so 2 are left over and it is 2 March. Clamping to
    // the end of February instead would leave out the included days.
    const struct {
        QDate today;
        QDate included;  // the last day before one month back
        QDate excluded;  // one month back
    } cases[] = {
        {QDate(2023, 3, 31), QDate(2023, 3, 2), QDate(2023, 3, 3)},
        {QDate(2024, 3, 31), QDate(2024, 3, 1), QDate(2024, 3, 2)},
    };
    int n = 0;
    for (const auto& c : cases) {
        journalNote(searchUuid('1', ++n), c.included, "entry");
        journalNote(searchUuid('1', ++n), c.excluded, "entry");
        // Set before the search, as the repository works out its boundary from this clock. The
        // written rows are not affected, since their times come from nowMs.
        clock->setNow(QDateTime(c.today, QTime(12, 0), QTimeZone::utc()));
        auto query = textQuery("");
        query.dateFilter = SearchDateFilter::olderMonth;
        // After the two increments n - 1 is the included note and n the excluded one. Only these
        // are checked, because the notes of the first case are still stored when the second one
        // runs.
        EXPECT_TRUE(found(query).contains(searchUuid('1', n - 1)))
            << c.today.toString().toStdString();
        EXPECT_FALSE(found(query).contains(searchUuid('1', n))) << c.today.toString().toStdString();
    }
}

TEST_P(PlaintextSearchTest, ContentFiltersLookAtAttachmentsAndText) {
    journalNote(searchUuid('1', 1), kSearchToday, "photo day");
    attach("image", "note", searchUuid('1', 1));
    journalNote(searchUuid('1', 2), kSearchToday.addDays(-1), "document day");
    // An attachment that is no image keeps this note out of both filters: it has no picture, and
    // it is not text alone.
    attach("document", "note", searchUuid('1', 2));
    journalNote(searchUuid('1', 3), kSearchToday.addDays(-2), "plain day");
    // Blank text does not count as text, so neither this note nor the blank page below may appear
    // under textOnly, although they have no attachments.
    journalNote(searchUuid('1', 4), kSearchToday.addDays(-3), "   ");
    page(kSearchPage, "Gallery", "day pictures");
    attach("image", "page", kSearchPage);
    page(searchUuid('f', 2), "Plain", "day words");
    page(searchUuid('f', 3), "Empty", "  ");
    // Matches "day" but is neither note nor page, so both content filters leave it out.
    person(kSearchPerson, "Day Person", "day");

    const struct {
        SearchContentFilter filter;
        const char* text;
        QStringList expected;
    } cases[] = {
        {SearchContentFilter::withImages, "", sorted({searchUuid('1', 1), kSearchPage})},
        {SearchContentFilter::withImages, "day", sorted({searchUuid('1', 1), kSearchPage})},
        {SearchContentFilter::textOnly, "", sorted({searchUuid('1', 3), searchUuid('f', 2)})},
        {SearchContentFilter::textOnly, "day", sorted({searchUuid('1', 3), searchUuid('f', 2)})},
    };
    for (const auto& c : cases) {
        auto query = textQuery(c.text);
        query.contentFilter = c.filter;
        EXPECT_EQ(sorted(found(query)), c.expected) << int(c.filter) << " '" << c.text << "'";
    }
}

TEST_P(PlaintextSearchTest, TheLimitIsCheckedAndKept) {
    for (const qint64 limit : {0, -1}) {
        // The error must name the argument and carry the refused value. ADD_FAILURE is reached
        // only if the search returns normally.
        try {
            runTask(repository.searchWithFilters(textQuery("anything", limit)));
            ADD_FAILURE() << "no error for " << limit;
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.name(), "limit");
            EXPECT_EQ(e.invalidValue(), QString::number(limit));
        }
    }
    write([](DriftWriteContext& c) {
        NoteRows::insertJournalDocument(c, dayId(kSearchToday), kSearchToday);
        for (int i = 0; i < 60; ++i)
            NoteRows::upsertNote(c, note(searchUuid('1', i), dayId(kSearchToday), "same words", i));
    });
    // 51 is one more than the default limit of textQuery, so a built-in cap of 50 would show, both
    // for a search with words and for a listing by date. The last check asks for more than there
    // are and gets the 60 that exist.
    EXPECT_EQ(search(textQuery("same", 51)).size(), 51);
    auto byDate = textQuery("", 51);
    byDate.dateFilter = SearchDateFilter::today;
    EXPECT_EQ(search(byDate).size(), 51);
    EXPECT_EQ(search(textQuery("same", 100)).size(), 60);
}

// "work" counts 5: two journal notes, the note in the holder page, and two pages. The first page
// names the tag twice and counts once, and the holder adds nothing because its own text is empty.
// Spellings that differ in case are one tag.
TEST_P(PlaintextSearchTest, PopularTagsCountNotesAndPages) {
    journalNote(searchUuid('1', 1), kSearchToday, "#Work one");
    journalNote(searchUuid('1', 2), kSearchToday, "#work two");
    page(searchUuid('f', 9), "Holder", "");
    pageNote(searchUuid('2', 1), searchUuid('f', 9), "#WORK three");
    page(searchUuid('f', 1), "First", "#work and #work again, #Ideas");
    page(searchUuid('f', 2), "Second", "more #Work");
    journalNote(searchUuid('1', 3), kSearchToday, "#home");
    // A note that is gone no longer counts.
    journalNote(searchUuid('1', 4), kSearchToday, "#home");
    sql("UPDATE note_tags SET deleted_at = 1 WHERE note_id = ?", {searchUuid('1', 4)});

    const auto tags = runTask(repository.popularTags());
    ASSERT_EQ(tags.size(), 3);
    EXPECT_EQ(tags[0].name, "Work");
    EXPECT_EQ(tags[0].usageCount, 5);
    // Equal counts in code-unit order of the name: "I" before "h".
    EXPECT_EQ(tags[1].id, "page-tag:ideas");
    EXPECT_EQ(tags[1].name, "Ideas");
    EXPECT_EQ(tags[1].usageCount, 1);
    EXPECT_EQ(tags[2].name, "home");
    EXPECT_EQ(tags[2].usageCount, 1);
}

TEST_P(PlaintextSearchTest, EqualRanksBeyondTheFirstReadAreOrderedByUpdateTimeThenId) {
    // 250 notes of equal rank on an older day, then 3 on a newer one.
    const QDate older = kSearchToday.addDays(-1);
    // The 250 notes go in as five writes at different times, and only the first creates the day.
    // Positions equal the note numbers, so the order within the day is that of the ids.
    for (int first = 0; first < 250; first += 50) {
        write([=](DriftWriteContext& c) {
            if (first == 0) NoteRows::insertJournalDocument(c, dayId(older), older);
            for (int i = first; i < first + 50; ++i)
                NoteRows::upsertNote(c, note(searchUuid('1', i), dayId(older), "same words", i));
        });
    }
    write([](DriftWriteContext& c) {
        NoteRows::insertJournalDocument(c, dayId(kSearchToday), kSearchToday);
        for (int i = 250; i < 253; ++i)
            NoteRows::upsertNote(c, note(searchUuid('1', i), dayId(kSearchToday), "same words", i));
    });
    // All 253 notes tie on rank, so the five results cannot be picked from just some of the tied
    // hits. Notes 0 and 1 come before 200 to 249, which were written later, so the time compared
    // is that of the day's document and not of the single note. Within a day the id decides.
    EXPECT_EQ(found(textQuery("same", 5)),
              (QStringList{searchUuid('1', 250), searchUuid('1', 251), searchUuid('1', 252),
                           searchUuid('1', 0), searchUuid('1', 1)}));
}

TEST_P(PlaintextSearchTest, AFilterThatFewHitsPassStillFindsThemAll) {
    write([](DriftWriteContext& c) {
        NoteRows::insertJournalDocument(c, dayId(kSearchToday), kSearchToday);
        for (int i = 0; i < 90; ++i) {
            // Two of ninety notes carry the tag, far apart in id and position. The limit has to
            // count hits that passed the filter: stopping after the first two hits for "common"
            // could return fewer than the two that exist.
            const QString text = i == 3 || i == 70 ? "common words #rare" : "common words";
            NoteRows::upsertNote(c, note(searchUuid('1', i), dayId(kSearchToday), text, i));
        }
    });
    auto query = textQuery("common", 2);
    query.tag = "rare";
    EXPECT_EQ(sorted(found(query)), (QStringList{searchUuid('1', 3), searchUuid('1', 70)}));
    query.limit = 1;
    EXPECT_EQ(found(query).size(), 1);
}

// A tag or date filter only leaves out hits: the hits it keeps rank and come in the order of
// the search without it, equal ranks included.
TEST_P(PlaintextSearchTest, AFilteredSearchRanksItsHitsAsTheSearchWithoutIt) {
    // Some texts repeat the word and others are the same, so the ranks include both clear
    // differences and ties. "planning" matches as a prefix.
    const QStringList texts = {"plan", "plan plan the week", "plan the garden plan plan", "a plan",
                               "plan", "planning the trip"};
    QList<int> tagged, thisMonth;
    for (int i = 0; i < 12; ++i) {
        // Multiples of 3 go 40 days back, to 25 January; the others fall at most 3 days back, on 2
        // March or later. The month filter must therefore keep exactly the 8 notes gathered in
        // thisMonth.
        const QDate day = kSearchToday.addDays(i % 3 == 0 ? -40 : -(i % 4));
        QString text = texts[i % texts.size()];
        if (i % 2 == 0) {
            text += " #focus";
            tagged << i;
        }
        if (i % 3 != 0) thisMonth << i;
        journalNote(searchUuid('1', i), day, text);
    }
    page(kSearchPage, "Plans", "plan #focus");
    const auto all = search(textQuery("plan"));
    ASSERT_EQ(all.size(), 13);
    // Takes the expected list from the unfiltered results, in their order and with their ranks.
    // The ranks are compared as exact doubles, so a filtered search has to score its hits against
    // the same whole index and not against the filtered rows alone.
    auto kept = [&](const std::function<bool(const PlaintextSearchResult&)>& keep) {
        QList<std::pair<QString, double>> list;
        for (const auto& result : all)
            if (keep(result)) list.append({result.entityId, result.rank});
        return list;
    };
    auto shown = [](const QList<PlaintextSearchResult>& results) {
        QList<std::pair<QString, double>> list;
        for (const auto& result : results) list.append({result.entityId, result.rank});
        return list;
    };
    auto byTag = textQuery("plan");
    byTag.tag = "focus";
    // Six notes with even numbers and the page have the tag, which makes 7 of the 13 hits.
    EXPECT_EQ(shown(search(byTag)), kept([&](const PlaintextSearchResult& result) {
                  return result.entityId == kSearchPage ||
                         std::any_of(tagged.begin(), tagged.end(),
                                     [&](int i) { return result.entityId == searchUuid('1', i); });
              }));
    auto byMonth = textQuery("plan");
    byMonth.dateFilter = SearchDateFilter::month;
    // The page drops out here because it has no journal day.
    EXPECT_EQ(shown(search(byMonth)), kept([&](const PlaintextSearchResult& result) {
                  return std::any_of(thisMonth.begin(), thisMonth.end(),
                                     [&](int i) { return result.entityId == searchUuid('1', i); });
              }));
}

TEST_P(PlaintextSearchTest, FiltersTellApartNotesWhoseRowidRangesCollide) {
    // Two different ids for which firstRowid gives the same number. The assertion keeps the test
    // meaningful: if the derivation changes and they no longer collide, it fails here instead of
    // passing without checking anything.
    const QString a = QStringLiteral("00000000-0000-4000-8000-000003646644");
    const QString b = QStringLiteral("00000000-0000-4000-8000-000009449627");
    ASSERT_EQ(PlaintextFtsRows::firstRowid("note", a), PlaintextFtsRows::firstRowid("note", b));
    journalNote(a, kSearchToday, "shared words #picked");
    journalNote(b, kSearchToday.addDays(-1), "shared words");

    // Both notes match "shared", but only the first has the tag and only the first is on today. A
    // filter that told notes apart by where their rowid range starts would let the second one
    // through, so the entity id has to be compared too.
    auto query = textQuery("shared");
    query.tag = "picked";
    EXPECT_EQ(found(query), QStringList{a});
    query.tag.reset();
    query.dateFilter = SearchDateFilter::today;
    EXPECT_EQ(found(query), QStringList{a});
    // Without a filter both are found, so the collision has not made one note's index rows replace
    // the other's.
    EXPECT_EQ(sorted(found(textQuery("shared"))), sorted({a, b}));
}
