/*
 * Drives the pages repository through saves, renames, reads and deletes on a test store, then
 * checks what is left in the tables, the search index, the outbox and the log. The helpers at the
 * top build fixed ids and times and put a note or an attachment under a page, so that a delete has
 * something to cascade to. The parameterised tests run twice, as an account and as a local
 * profile: the same content is expected in both, while outbox rows and notifications belong to the
 * account. A separate account test compares whole mutations with golden files, moving the clock
 * forward between writes.
 */
#include "data/repositories/drift_pages_repository.h"

#include <gtest/gtest.h>

#include "data/database/sqlite_error.h"
#include "data/repositories/note_rows.h"
#include "domain/documents/page_content.h"
#include "support/content_graph.h"
#include "support/golden.h"
#include "support/log_capture.h"
#include "support/store_fixture.h"
#include "utils/format_error.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// Pads `n` with zeros to twelve decimal digits, so ('a', 1) gives
// a0000000-0000-4000-8000-000000000001. The kind letter keeps the ids of different entities apart.
// addAttachment reads the number back from the last two digits, so attachment numbers have to stay
// below 100 to remain distinct.
QString pagesUuid(char kind, int n) {
    return QLatin1Char(kind) +
           QStringLiteral("0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}
QString page(int n) { return pagesUuid('e', n); }

QDateTime pagesUtc(int y, int mo, int d, int h = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, 0), QTimeZone::utc());
}

// A page record made at a fixed time.
PrivatePageRecord datedPageRecord(const QString& id, const QString& title,
                                  const QString& text = "Body") {
    PrivatePageRecord page = pageRecord(id, title, text);
    // On a first save this time ends up in created_at, while updated_at comes from the store's
    // clock; the tests below rely on the two being different.
    page.updatedAt = pagesUtc(2024, 3, 1, 9);
    return page;
}

// Writes a plain note into a page, as the page editor's note list does.
void addNote(StoreFixture& f, const QString& pageId, const QString& noteId, const QString& text) {
    // The strings are captured by copy, so the action does not depend on the caller's arguments.
    // Hashtags in the text become tag rows: "Pack #travel" leaves one row in `tags`.
    auto action = [pageId, noteId, text](DriftWriteContext& c) {
        NoteWrite note;
        note.id = noteId;
        note.documentId = pageId;
        note.rawContent = text;
        note.kind = QStringLiteral("note");
        note.position = 1024;
        NoteRows::upsertNote(c, note);
    };
    runTask(f.store->write(action));
}

// An attachment linked to each of `parents` (type, id), as the attachment services store it.
void addAttachment(StoreFixture& f, const QString& id,
                   const QList<QPair<QString, QString>>& parents, bool uploaded) {
    // The rows go in by plain SQL, not through a repository, and start at server version 1. The
    // storage key is set when `uploaded` is true and is NULL otherwise.
    onWorker(*f.database, [&](SqliteConnection& c) {
        c.execute(
            "INSERT INTO attachments (id, content_hash, storage_key, original_name, mime_type, "
            "kind, size_bytes, created_at, server_version) VALUES (?, ?, ?, 'a.png', 'image/png', "
            "'image', 10, 1, 1)",
            {id, QString(64, QLatin1Char('a')),
             uploaded ? SqlValue(pagesUuid('5', id.right(2).toInt())) : SqlValue()});
        // Numbers the links of one attachment: attachment 2 with two parents gets link ids ending
        // in 20 and 21, attachment 1 starts at 10. Link ids stay distinct for up to ten parents.
        int n = 0;
        for (const auto& [type, parentId] : parents) {
            c.execute(
                "INSERT INTO attachment_links (id, attachment_id, parent_type, parent_id, "
                "position, created_at, server_version) VALUES (?, ?, ?, ?, ?, 1, 1)",
                {pagesUuid('6', id.right(2).toInt() * 10 + n), id, type, parentId,
                 id.right(2).toInt()});
            ++n;
        }
    });
}

// The parameter picks the scope: true is an account, false a local profile. gtest builds a new
// fixture object for each test, so ids such as page(1) can be used again from one test to the
// next.
class PagesRepositoryTest : public ::testing::TestWithParam<bool> {
protected:
    PagesRepositoryTest() : f(GetParam()), pages(f.store) {}

    // `excluding` leaves one page out of the check, as a rename needs: otherwise a page would
    // collide with its own title.
    bool exists(const QString& title, std::optional<QString> excluding = {}) {
        return runTask(pages.pageTitleExists(title, excluding));
    }
    // Takes the first value of the watch and so reads the current state once. A deleted page or
    // one that was not saved gives nullopt.
    std::optional<PrivatePageRecord> one(const QString& id) {
        return runTask(firstOf(pages.watchPage(id)));
    }
    // Reads the row as stored, deleted rows included, which is how tests look at deleted_at after
    // a delete. The optional is dereferenced, so the row has to exist.
    SqlRow row(const QString& table, const QString& id) {
        return *onWorker(*f.database, [table, id](SqliteConnection& c) {
            return c.selectOne(QStringLiteral("SELECT * FROM %1 WHERE id = ?").arg(table), {id});
        });
    }
    bool account() const { return GetParam(); }

    // Members are built in declaration order and the repository's constructor takes the fixture's
    // store, so this one must stay first.
    StoreFixture f;
    DriftPagesRepository pages;
};

INSTANTIATE_TEST_SUITE_P(Scopes, PagesRepositoryTest, ::testing::Values(true, false),
                         [](const auto& info) {
                             return std::string(info.param ? "Account" : "LocalProfile");
                         });

}  // namespace

TEST(PagesRepositoryGolden, EachWriteLeavesTheGoldenMutation) {
    // Fixed to an account, because a local profile leaves no outbox row to compare.
    StoreFixture f(true);
    DriftPagesRepository pages(f.store);
    EXPECT_TRUE(matchesGolden("pages/save_new.json", f.onlyMutationOf([&] {
        runTask(pages.savePage(datedPageRecord(page(1), "  Garden plans ")));
    })));
    // The note, its tag and the attachment are in place before the delete, so its mutation is
    // taken from a page with dependents. They are added outside onlyMutationOf, which measures one
    // write at a time.
    addNote(f, page(1), pagesUuid('a', 1), "Buy seeds #garden");
    addAttachment(f, pagesUuid('4', 1), {{"page", page(1)}}, true);

    // A minute passes between writes, so a time taken from this save can be told from one kept
    // from the first.
    f.nowMs += 60000;
    EXPECT_TRUE(matchesGolden("pages/save_existing.json", f.onlyMutationOf([&] {
        runTask(pages.savePage(datedPageRecord(page(1), "Garden", "Beds")));
    })));

    f.nowMs += 60000;
    EXPECT_TRUE(matchesGolden("pages/delete.json",
                              f.onlyMutationOf([&] { runTask(pages.deletePage(page(1))); })));
}

TEST_P(PagesRepositoryTest, WritesLeaveOneOutboxRowInAnAccountAndNoneInAProfile) {
    runTask(pages.savePage(datedPageRecord(page(1), "One")));
    runTask(pages.savePage(datedPageRecord(page(1), "One, renamed")));
    runTask(pages.deletePage(page(1)));
    // Deleting what is gone, or what is not a page, records nothing.
    runTask(pages.deletePage(page(1)));
    runTask(pages.deletePage(page(2)));
    // Comes before the counts so that notifications still under way are included.
    settle();
    // Three of the five calls change something: the new page, the rename and the first delete.
    EXPECT_EQ(f.outbox().size(), account() ? 3u : 0u);
    EXPECT_EQ(f.notifications, account() ? 3 : 0);
}

TEST_P(PagesRepositoryTest, ASavedPageIsStoredWithItsKeyAndSearchRow) {
    runTask(pages.savePage(datedPageRecord(page(1), "  Reading List  ", "Dune\nHyperion")));
    const auto stored = row("documents", page(1));
    // The stored title is trimmed and its key is also lower-cased; the search row further down
    // keeps the title exactly as it was passed in.
    EXPECT_EQ(stored.text("title"), "Reading List");
    EXPECT_EQ(stored.text("title_key"), "reading list");
    EXPECT_EQ(stored.text("content"), PageContent::fromText("Dune\nHyperion"));
    // created_at comes from the record's updatedAt, but updated_at from the store's clock,
    // whatever time the record carries.
    EXPECT_EQ(stored.integer("created_at"), pagesUtc(2024, 3, 1, 9).toMSecsSinceEpoch());
    EXPECT_EQ(stored.integer("updated_at"), kFixedNowMs);
    EXPECT_EQ(stored.integer("server_version"), 1);
    EXPECT_EQ(stored.integer("local_revision"), 1);
    const auto search = onWorker(*f.database, [](SqliteConnection& c) {
        return c.select("SELECT entity_type, entity_id, title, body FROM plaintext_fts");
    });
    ASSERT_EQ(search.size(), 1u);
    EXPECT_EQ(search[0].text("entity_type"), "document");
    EXPECT_EQ(search[0].text("entity_id"), page(1));
    EXPECT_EQ(search[0].text("title"), "  Reading List  ");
    EXPECT_EQ(search[0].text("body"), "Dune\nHyperion");

    const auto read = one(page(1));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->title, "Reading List");
    EXPECT_EQ(read->updatedAt, QDateTime::fromMSecsSinceEpoch(kFixedNowMs, Qt::UTC));
    EXPECT_FALSE(one(page(2)));
}

// Stored text is read back as it was written, also when it starts with U+FEFF.
TEST_P(PagesRepositoryTest, ATitleAndTextStartingWithAByteOrderMarkAreKept) {
    // QString::fromUtf8 drops a leading U+FEFF, so a round trip through UTF-8 can lose it.
    // Trimming does not remove it either, since it is not white space.
    const QString mark(QChar(char16_t(0xFEFF)));
    runTask(
        pages.savePage(datedPageRecord(page(1), mark + QStringLiteral("Marked"), mark + "Body")));
    const auto read = one(page(1));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->title, mark + QStringLiteral("Marked"));
    EXPECT_EQ(PageContent::plainText(read->content), mark + QStringLiteral("Body"));
    EXPECT_EQ(row("documents", page(1)).text("title"), mark + QStringLiteral("Marked"));
}

TEST_P(PagesRepositoryTest, TitlesSharingAKeyAreTaken) {
    struct Case {
        QString first;
        QString second;
    };
    // The last pair differs in spacing as well as case: outer blanks are dropped and the inner run
    // of blanks and tab counts as one space, so both give the key "big plans".
    const Case cases[] = {
        {"Ideas", "IDEAS"},
        {"Ideas",
         QString::fromUtf8("\xEF\xBC\xA9\xEF\xBD\x84\xEF\xBD\x85\xEF\xBD\x81\xEF\xBD\x93")},
        {"Big plans", "  big \t plans "},
    };
    // Each case uses two ids: the first case takes pages 1 and 2, the next 3 and 4. The second id
    // of a pair is refused, so it leaves no page behind.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second.toStdString());
        const QString firstId = page(++n);
        runTask(pages.savePage(datedPageRecord(firstId, c.first)));
        EXPECT_TRUE(exists(c.second));
        EXPECT_FALSE(exists(c.second, firstId));
        EXPECT_THROW(runTask(pages.savePage(datedPageRecord(page(++n), c.second))), SqliteError);
        // Renaming the page itself to another spelling of its title is allowed.
        runTask(pages.savePage(datedPageRecord(firstId, c.second)));
        // Trimming touches the ends of the title alone: "  big \t plans " is stored as "big \t
        // plans", tab included, although its key has a single space.
        EXPECT_EQ(one(firstId)->title, c.second.trimmed());
        // Deleting the page frees its title, and the second case needs this because it starts from
        // "Ideas" again.
        runTask(pages.deletePage(firstId));
        EXPECT_FALSE(exists(c.second));
    }
}

// A page made of text kept from a deleted page takes its title while no live page holds it,
// else the first free numbered form, whatever the spelling that holds it.
TEST_P(PagesRepositoryTest, APageAddedUnderAFreeTitleTakesTheFirstFreeNumberedForm) {
    runTask(pages.savePage(datedPageRecord(page(1), "Garden")));
    runTask(pages.savePage(datedPageRecord(page(2), "garden (2)")));
    // The cases build on each other, so their order matters. "GARDEN" meets "Garden" and then
    // "garden (2)", which gives "GARDEN (3)"; the second "Pond" meets the page added by the first
    // case.
    const struct {
        QString title;
        QString written;
    } cases[] = {
        {"Pond", "Pond"},
        {"  GARDEN ", "GARDEN (3)"},
        {"Pond", "Pond (2)"},
    };
    // Ids start at 11, clear of the two pages saved above.
    int n = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        const QString id = page(++n);
        // The returned record carries the title that was really written, so a caller learns the
        // number without reading the page again.
        const PrivatePageRecord written =
            runTask(pages.addPageUnderFreeTitle(datedPageRecord(id, c.title, "Kept")));
        EXPECT_EQ(written.id, id);
        EXPECT_EQ(written.title, c.written);
        const auto stored = one(id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->title, c.written);
        EXPECT_EQ(stored->content, PageContent::fromText("Kept"));
    }
    EXPECT_EQ(one(page(1))->title, "Garden");
    EXPECT_EQ(one(page(2))->title, "garden (2)");
}

// Blank titles and titles of invisible characters, here a soft hyphen and a zero-width space,
// normalise to an empty key. Asking whether such a title exists answers false, while saving it
// throws.
TEST_P(PagesRepositoryTest, ATitleWithoutAKeyIsNeitherTakenNorSaved) {
    for (const QString& title :
         {QString(), QStringLiteral("   "), QStringLiteral("\u00AD\u200B")}) {
        EXPECT_FALSE(exists(title));
        try {
            runTask(pages.savePage(datedPageRecord(page(1), title)));
            ADD_FAILURE() << "saved a page without a title key";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.message(), "title must not normalize to an empty key");
        }
    }
    EXPECT_EQ(f.count("SELECT count(*) FROM documents"), 0);
    EXPECT_TRUE(f.outbox().empty());
}

TEST_P(PagesRepositoryTest, PagesAreListedByTitleKey) {
    runTask(pages.savePage(datedPageRecord(page(1), "banana")));
    runTask(pages.savePage(datedPageRecord(page(2), "Cherry")));
    runTask(pages.savePage(datedPageRecord(page(3), "apple")));
    runTask(pages.savePage(datedPageRecord(page(4), "Damson")));
    runTask(pages.deletePage(page(4)));
    QStringList titles;
    for (const auto& p : runTask(firstOf(pages.watchPages()))) titles << p.title;
    // Plain binary order would put "Cherry" first because of its capital; ordering by the
    // lower-cased key puts it last. The deleted "Damson" is absent.
    EXPECT_EQ(titles, (QStringList{"apple", "banana", "Cherry"}));
}

TEST_P(PagesRepositoryTest, SavingADeletedPagesIdRevivesItsRow) {
    runTask(pages.savePage(datedPageRecord(page(1), "Old")));
    runTask(pages.deletePage(page(1)));
    f.nowMs += 1000;
    auto again = datedPageRecord(page(1), "New", "New body");
    // A far-off time that must not show up anywhere: created_at stays that of the first save and
    // updated_at follows the clock.
    again.updatedAt = pagesUtc(2030, 1, 1);
    runTask(pages.savePage(again));
    const auto stored = row("documents", page(1));
    EXPECT_TRUE(stored["deleted_at"].isNull());
    EXPECT_EQ(stored.text("title"), "New");
    EXPECT_EQ(stored.integer("created_at"), pagesUtc(2024, 3, 1, 9).toMSecsSinceEpoch());
    EXPECT_EQ(stored.integer("updated_at"), kFixedNowMs + 1000);
    // The save, the delete and the revival each raise the revision by one, so the row was updated
    // in place and not inserted afresh.
    EXPECT_EQ(stored.integer("local_revision"), 3);
    EXPECT_EQ(stored.integer("server_version"), 1);
    if (account()) {
        EXPECT_EQ(f.outbox().back().changes[0]["base_server_version"], 1);
    }
}

TEST_P(PagesRepositoryTest, DeletingAPageDeletesWhatHangsOnIt) {
    runTask(pages.savePage(datedPageRecord(page(1), "Trip")));
    runTask(pages.savePage(datedPageRecord(page(2), "Other")));
    addNote(f, page(1), pagesUuid('a', 1), "Pack #travel");
    // Only on the deleted page; and shared with the other page, which keeps it.
    addAttachment(f, pagesUuid('4', 1), {{"page", page(1)}}, account());
    addAttachment(f, pagesUuid('4', 2), {{"page", page(1)}, {"page", page(2)}}, account());

    runTask(pages.deletePage(page(1)));
    EXPECT_FALSE(row("documents", page(1))["deleted_at"].isNull());
    EXPECT_FALSE(row("notes", pagesUuid('a', 1))["deleted_at"].isNull());
    EXPECT_EQ(f.count("SELECT count(*) FROM note_tags WHERE deleted_at IS NULL"), 0);
    // The tag itself outlives its last use; what goes is the note_tags row that joined it to the
    // note.
    EXPECT_EQ(f.count("SELECT count(*) FROM tags WHERE deleted_at IS NULL"), 1);
    // Attachment 1 loses its only link and is deleted with it. Attachment 2 still has its link to
    // page 2, which is the one live link counted below.
    EXPECT_FALSE(row("attachments", pagesUuid('4', 1))["deleted_at"].isNull());
    EXPECT_TRUE(row("attachments", pagesUuid('4', 2))["deleted_at"].isNull());
    EXPECT_EQ(f.count("SELECT count(*) FROM attachment_links WHERE deleted_at IS NULL"), 1);
    EXPECT_EQ(f.count("SELECT count(*) FROM plaintext_fts"), 1);  // the other page's
    EXPECT_FALSE(one(page(1)));
}

TEST_P(PagesRepositoryTest, ReadsAndWritesAreTimedOnTheirSurfaces) {
    // Capture starts before the first call, so the lines match the calls in order: the save logs
    // under "database", the title check and the page read under "pages".
    LogCapture log("sync_v5.observability");
    runTask(pages.savePage(datedPageRecord(page(1), "One")));
    exists("One");
    one(page(1));
    const QString mode = account() ? "onlineAccount" : "localProfile";
    const QStringList surfaces = {"database", "pages", "pages"};
    // Has to be a fatal check, because the loop indexes the captured lines by the expected count.
    ASSERT_EQ(log.lines().size(), surfaces.size());
    for (int i = 0; i < surfaces.size(); ++i) {
        EXPECT_TRUE(
            log.lines()[i].contains(R"("mode":")" + mode + R"(","surface":")" + surfaces[i] + '"'))
            << log.lines()[i].toStdString();
    }
}
