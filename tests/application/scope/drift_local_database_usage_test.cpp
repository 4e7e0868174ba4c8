/*
 * Measures a local profile's note count and allocated bytes against a real database opened through
 * DriftAppBindings. Notes are added and deleted through the journal repository, then usage is read
 * either directly or through the bindings' readLocalDatabaseUsage. The byte figure is checked
 * against SQLite's own page numbers, and an account database must be refused.
 */
#include "application/scope/drift_local_database_usage.h"

#include <gtest/gtest.h>

#include <QUuid>

#include "support/scope_fixture.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

class DriftLocalDatabaseUsageTest : public ::testing::Test {
protected:
    void SetUp() override {
        bindings_ = runTask(
            DriftAppBindings::open(kLocalScope, fixture_.preferences, fixture_.bindingsOptions()));
    }
    void TearDown() override { runTask(bindings_->close()); }

    // Works out the expected size independently as page count times page size: 10 pages of 4096
    // bytes would be 40960.
    qint64 pageBytes() {
        return runTask(bindings_->database->connection().run([](SqliteConnection& c) {
            return c
                .selectOne(QStringLiteral("SELECT (SELECT page_count FROM pragma_page_count())"
                                          " * (SELECT page_size FROM pragma_page_size()) AS b"))
                ->integer(QStringLiteral("b"));
        }));
    }
    // Notes given the same documentId share a day document, and the returned note id lets a test
    // delete that note later.
    QString append(const QDate& day, const QString& documentId, const QString& text) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        runTask(bindings_->journalRepository->appendNote(text, QDateTime::currentDateTimeUtc(), day,
                                                         documentId, id));
        return id;
    }

    ScopeEnvironmentFixture fixture_;
    std::shared_ptr<DriftAppBindings> bindings_;
};

}  // namespace

TEST_F(DriftLocalDatabaseUsageTest, AnEmptyProfileHasNoNotesAndTheSizeOfItsSchema) {
    DriftLocalDatabaseUsage usage(bindings_->database);
    const auto read = runTask(usage.read());
    EXPECT_EQ(read.noteCount, 0);
    EXPECT_GT(read.allocatedBytes, 0);
    EXPECT_EQ(read.allocatedBytes, pageBytes());
}

TEST_F(DriftLocalDatabaseUsageTest, CountsOnlyLiveNotesOfLiveDocuments) {
    const QString dayOne = QStringLiteral("30000000-0000-4000-8000-000000000001");
    const QString dayTwo = QStringLiteral("30000000-0000-4000-8000-000000000002");
    const QString first = append(QDate(2024, 5, 1), dayOne, QStringLiteral("one"));
    append(QDate(2024, 5, 1), dayOne, QStringLiteral("two"));
    // Two notes on the first day and three on the second make the five expected below.
    for (int i = 0; i < 3; ++i) append(QDate(2024, 5, 2), dayTwo, QStringLiteral("other day"));
    EXPECT_EQ(runTask(bindings_->readLocalDatabaseUsage()).noteCount, 5);

    const qint64 before = runTask(bindings_->readLocalDatabaseUsage()).allocatedBytes;
    runTask(bindings_->journalRepository->deleteNote(first));
    const auto afterDelete = runTask(bindings_->readLocalDatabaseUsage());
    EXPECT_EQ(afterDelete.noteCount, 4);
    // The size may stay the same or grow, but not shrink: SQLite keeps freed pages in the file
    // unless it is vacuumed.
    EXPECT_GE(afterDelete.allocatedBytes, before);

    // A note of a deleted day does not count even though the note itself is live.
    runTask(bindings_->database->connection().transaction([dayTwo](SqliteConnection& c) {
        // Marks only the document as deleted and leaves its three notes untouched, so the count
        // must fall from 4 to 1 through the document's state.
        c.execute(QStringLiteral("UPDATE documents SET deleted_at = 1 WHERE id = ?"), {dayTwo});
    }));
    EXPECT_EQ(runTask(bindings_->readLocalDatabaseUsage()).noteCount, 1);
}

TEST_F(DriftLocalDatabaseUsageTest, AnAccountDatabaseIsRefused) {
    auto account = runTask(
        DriftAppBindings::open(RepositoryScope::onlineAccount(QString::fromStdString(kAccount)),
                               fixture_.preferences, fixture_.bindingsOptions()));
    try {
        // The refusal comes from the constructor, before any usage is read.
        DriftLocalDatabaseUsage usage(account->database);
        ADD_FAILURE() << "built";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Local usage requires a local profile database"));
    }
    // TearDown closes only the local bindings, so this second database has to be closed here.
    runTask(account->close());
}
