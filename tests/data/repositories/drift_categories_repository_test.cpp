/*
 * Checks saving, reordering, listing and deleting categories, by running the repository's
 * operations on a fixture's store and comparing the lists it emits, the SQL rows and the outbox.
 * The parameterised tests run once as an account, where saves and effective deletes must queue
 * outbox rows, and once as a local profile, where the outbox must stay empty. Rows that should
 * look pulled, or that must exist without an outbox entry, are inserted by SQL. The tests on long
 * tasks make a fresh store for each way of deleting, because one delete would spoil the next case.
 */
#include "data/repositories/drift_categories_repository.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <set>

#include "data/database/sqlite_error.h"
#include "data/repositories/drift_linked_delete_repository.h"
#include "data/repositories/drift_tasks_repository.h"
#include "domain/repositories/change_too_large.h"
#include "support/golden.h"
#include "support/log_capture.h"
#include "support/store_fixture.h"
#include "sync/contracts/sync_v5_contract.h"
#include "utils/format_error.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// The number is padded with zeros to twelve decimal digits, so uuid('c', 7) ends in 000000000007.
// The kind has to be a hexadecimal letter for the text to keep the form of a UUID.
QString uuid(char kind, int n) {
    return QLatin1Char(kind) +
           QStringLiteral("0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}
QString category(int n) { return uuid('c', n); }

// The 99 is a position that must not be stored: the tests expect 0, 1, 2 and so on, which shows
// that the repository assigns positions itself.
CategoryRecord record(int n, const QString& name, std::optional<QString> color = std::nullopt) {
    return CategoryRecord{category(n), name, std::move(color), 99};
}

// The number n decides both the id and the position (task 3 stands at 3072), so tasks with
// different numbers never collide in their shared document.
RepositoryTaskRecord task(int n, std::optional<QString> categoryId) {
    RepositoryTaskRecord record{.id = uuid('a', n),
                                .documentId = uuid('d', 1),
                                .rawContent = QStringLiteral("task %1").arg(n)};
    record.position = 1024 * n;
    record.categoryId = std::move(categoryId);
    record.createdAt = QDateTime(QDate(2024, 3, 5), QTime(8, 0), QTimeZone::utc());
    return record;
}

// The category "Home" (category(1)) with `count` active tasks of one journal day, task n
// ('a', n) of `length` characters, written by statement.
void insertCategoryOfTasks(StoreFixture& f, int count, int length) {
    // Plain SQL puts nothing in the outbox, so what a test later finds there was written by the
    // delete. The rows start with local_revision 1, which the failure test uses to recognise an
    // untouched task.
    onWorker(*f.database, [count, length](SqliteConnection& c) {
        c.transaction([&] {
            c.execute(
                "INSERT INTO documents (id, document_type, journal_date, created_at, updated_at, "
                "server_version, local_revision) VALUES (?, 'journal', '2024-03-05', 1, 1, 2, 1)",
                {uuid('d', 1)});
            c.execute(
                "INSERT INTO categories (id, name, name_key, created_at, updated_at, "
                "server_version) VALUES (?, 'Home', 'home', 1, 1, 2)",
                {category(1)});
            for (int n = 1; n <= count; ++n) {
                QString text = QStringLiteral("Task %1 ").arg(n);
                // Fills the text up to exactly `length` characters: for task 150 and length 40 the
                // prefix takes 9 and 31 are added. This holds only while `length` is not shorter
                // than the prefix.
                text += QString(length - text.size(), QLatin1Char('x'));
                c.execute(
                    "INSERT INTO notes (id, document_id, raw_content, kind, task_status, "
                    "has_explicit_time, position, category_id, created_at, updated_at, "
                    "server_version, local_revision) VALUES (?, ?, ?, 'task', 'active', 0, ?, ?, "
                    "1, 1, 2, 1)",
                    {uuid('a', n), uuid('d', 1), text, 1024 * n, category(1)});
            }
        });
    });
}

// How a category is deleted: by the categories repository, or by the linked delete (in an
// account a deferred delete, which changes no row until the server agrees).
struct CategoryDelete {
    // Shown in the failure trace, since the same assertions run for each entry of the table.
    const char* name;
    bool account;
    bool linked;
};
const CategoryDelete kCategoryDeletes[] = {{"account", true, false},
                                           {"account, linked", true, true},
                                           {"local profile", false, false},
                                           {"local profile, linked", false, true}};

// Expects the fixture to hold category(1). An exception of the delete passes through to the
// caller, which the failure tests depend on.
void deleteCategoryBy(const CategoryDelete& how, StoreFixture& f) {
    if (how.linked) {
        DriftLinkedDeleteRepository linked(f.store);
        runTask(linked.deleteCategory(category(1)));
    } else {
        runTask(DriftCategoriesRepository(f.store).deleteCategory(category(1)));
    }
}

// The tasks still in the category and whether it is live.
int tasksInCategory(StoreFixture& f) {
    // Counts deleted tasks too, as the query does not look at deleted_at.
    return f.count("SELECT count(*) FROM notes WHERE category_id = '" + category(1) + "'");
}
// Looks at the whole table and not at one id, so the answer is right only in a store with a single
// category, as insertCategoryOfTasks leaves it.
bool categoryIsLive(StoreFixture& f) {
    return f.count("SELECT count(*) FROM categories WHERE deleted_at IS NULL") == 1;
}

class CategoriesRepositoryTest : public ::testing::TestWithParam<bool> {
protected:
    CategoriesRepositoryTest() : f(GetParam()), categories(f.store) {}

    QList<CategoryRecord> list() { return runTask(firstOf(categories.watchCategories())); }
    // Gives each category as name@position in the emitted order, so one comparison checks the
    // sorting and the stored positions together.
    QStringList names() {
        QStringList result;
        for (const auto& c : list()) result << QStringLiteral("%1@%2").arg(c.name).arg(c.position);
        return result;
    }
    // A category as sync brings it from another device: no local order row.
    void insertPulled(int n, const QString& name, const QString& key) {
        onWorker(*f.database, [&](SqliteConnection& c) {
            c.execute(
                "INSERT INTO categories (id, name, name_key, created_at, updated_at, "
                "server_version) VALUES (?, ?, ?, 1, 1, 3)",
                {category(n), name, key});
        });
    }
    bool account() const { return GetParam(); }

    // Must stay declared before `categories`: members are constructed in order of declaration, and
    // the repository is built from this fixture's store.
    StoreFixture f;
    DriftCategoriesRepository categories;
};

INSTANTIATE_TEST_SUITE_P(Scopes, CategoriesRepositoryTest, ::testing::Values(true, false),
                         [](const auto& info) {
                             return std::string(info.param ? "Account" : "LocalProfile");
                         });

}  // namespace

TEST(CategoriesRepositoryGolden, EachWriteLeavesTheGoldenMutationAndAReorderNone) {
    // The steps build on one another and cannot be reordered. The second category and the task are
    // saved outside onlyMutationOf, since they only prepare the reorder, which needs two
    // categories, and the delete, which needs a task to detach.
    StoreFixture f(true);
    DriftCategoriesRepository categories(f.store);
    DriftTasksRepository tasks(f.store, QTimeZone::utc());
    EXPECT_TRUE(matchesGolden("categories/save_new.json", f.onlyMutationOf([&] {
        runTask(categories.saveCategory(record(1, " Home ", "#4CAF50")));
    })));
    runTask(categories.saveCategory(record(2, "Work")));
    runTask(tasks.saveTask(task(1, category(1))));

    // Moves the clock on by one minute, so that a time of change differs from the time of creation
    // in the golden mutation.
    f.nowMs += 60000;
    EXPECT_TRUE(matchesGolden("categories/save_changed.json", f.onlyMutationOf([&] {
        runTask(categories.saveCategory(record(1, "House")));
    })));

    // The order of categories is local to the device, so a reorder must neither queue a mutation
    // nor notify. The counts are compared after settle(), so that a late notification would still
    // be noticed.
    const auto before = f.outbox().size();
    const int notified = f.notifications;
    runTask(categories.reorderCategories({category(2), category(1)}));
    settle();
    EXPECT_EQ(f.outbox().size(), before);
    EXPECT_EQ(f.notifications, notified);

    f.nowMs += 60000;
    EXPECT_TRUE(matchesGolden("categories/delete.json", f.onlyMutationOf([&] {
        runTask(categories.deleteCategory(category(1)));
    })));
}

// The three rows of an account are the two saves and the first delete; the reorder adds none.
TEST_P(CategoriesRepositoryTest, WritesLeaveOneOutboxRowInAnAccountAndNoneInAProfile) {
    runTask(categories.saveCategory(record(1, "Home")));
    runTask(categories.saveCategory(record(1, "House")));
    runTask(categories.reorderCategories({category(1)}));
    runTask(categories.deleteCategory(category(1)));
    // Deleting what is gone, or was never there, records nothing.
    runTask(categories.deleteCategory(category(1)));
    runTask(categories.deleteCategory(category(7)));
    settle();
    EXPECT_EQ(f.outbox().size(), account() ? 3u : 0u);
    EXPECT_EQ(f.notifications, account() ? 3 : 0);
}

TEST_P(CategoriesRepositoryTest, CategoriesWithoutALocalOrderSortLastByNameKey) {
    // Inserted in the reverse of the expected order, so a list in order of insertion would fail.
    // 2147483647, the largest 32-bit int, is what a category without an order row shows as its
    // position, and it puts such categories after the ordered ones.
    insertPulled(1, "beta", "beta");
    insertPulled(2, "Alpha", "alpha");
    EXPECT_EQ(names(), (QStringList{"Alpha@2147483647", "beta@2147483647"}));
    // The new category gets 0, so the next position comes from stored order rows alone. Counting
    // on from the 2147483647 of the pulled categories would overflow an int.
    runTask(categories.saveCategory(record(3, "Zulu")));
    EXPECT_EQ(names(), (QStringList{"Zulu@0", "Alpha@2147483647", "beta@2147483647"}));
    const auto first = list().first();
    EXPECT_EQ(first.id, category(3));
    EXPECT_FALSE(first.color);
}

// "Two" keeps position 1 after its delete, so "Three" gets 2 and not 1. Reusing the 1 would make
// both share a position once "Two" is saved again.
TEST_P(CategoriesRepositoryTest, ANewCategoryGoesAfterEveryOrderedOneEvenDeletedOnes) {
    runTask(categories.saveCategory(record(1, "One")));
    runTask(categories.saveCategory(record(2, "Two")));
    runTask(categories.deleteCategory(category(2)));
    runTask(categories.saveCategory(record(3, "Three", "#123456")));
    EXPECT_EQ(names(), (QStringList{"One@0", "Three@2"}));
    EXPECT_EQ(list().last().color, "#123456");

    // Saving again keeps the position, and a deleted category comes back with its own.
    runTask(categories.saveCategory(record(1, "Uno")));
    runTask(categories.saveCategory(record(2, "Two again")));
    EXPECT_EQ(names(), (QStringList{"Uno@0", "Two again@1", "Three@2"}));
    // A deleted category that is saved again travels as an ordinary upsert, alone in its mutation.
    if (account()) {
        const auto changes = f.outbox().back().changes;
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0]["operation"], "upsert");
        EXPECT_EQ(changes[0]["base_server_version"], 1);
    }
}

TEST_P(CategoriesRepositoryTest, AReorderNeedsEveryLiveCategoryExactlyOnce) {
    // Leaves four live categories: 1, 2 and 3 at positions 0 to 2, and the pulled 5 without a
    // position. The deleted 4 holds position 3.
    for (int n = 1; n <= 3; ++n) runTask(categories.saveCategory(record(n, QString::number(n))));
    runTask(categories.saveCategory(record(4, "deleted")));
    runTask(categories.deleteCategory(category(4)));
    insertPulled(5, "pulled", "pulled");

    // Three of these lists have four ids, as many as there are live categories, so comparing
    // lengths would accept them. The list of five names every live category and fails only by its
    // repeat. The check therefore has to compare both the set and the count.
    const QStringList refused[] = {
        {category(1), category(2), category(3)},                            // one missing
        {category(1), category(2), category(3), category(5), category(1)},  // one twice
        {category(1), category(2), category(3), category(4)},               // a deleted one
        {category(1), category(2), category(3), category(9)},               // an unknown one
        {category(1), category(2), category(3), category(3)},               // a repeat for one
    };
    for (const auto& ids : refused) {
        // The error names the argument and quotes the refused ids in brackets, joined by a comma
        // and a space.
        try {
            runTask(categories.reorderCategories(ids));
            ADD_FAILURE() << "accepted " << ids.join(", ").toStdString();
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.name(), "categoryIds");
            EXPECT_EQ(e.message(), "must contain every active category exactly once");
            EXPECT_EQ(e.invalidValue(), '[' + ids.join(", ") + ']');
        }
    }
    // The refused lists changed nothing: the pulled category still has no position of its own.
    EXPECT_EQ(names(), (QStringList{"1@0", "2@1", "3@2", "pulled@2147483647"}));

    // Positions become the indexes in the list, counted from 0, and the pulled category gets its
    // first order row. Category 1 ends at 3, the position that the deleted category 4 also holds,
    // so a position is not unique across deleted rows.
    runTask(categories.reorderCategories({category(5), category(3), category(2), category(1)}));
    EXPECT_EQ(names(), (QStringList{"pulled@0", "3@1", "2@2", "1@3"}));
    // The deleted category's row keeps its position.
    EXPECT_EQ(f.count("SELECT position FROM category_local_order WHERE category_id = '" +
                      category(4) + "'"),
              3);
}

TEST_P(CategoriesRepositoryTest, DeletingACategoryTakesItOffItsLiveTasks) {
    // Tasks 1 and 2 are live in "Home", task 3 is deleted there, and task 4 belongs to "Work".
    DriftTasksRepository tasks(f.store, QTimeZone::utc());
    runTask(categories.saveCategory(record(1, "Home")));
    runTask(categories.saveCategory(record(2, "Work")));
    runTask(tasks.saveTask(task(1, category(1))));
    runTask(tasks.saveTask(task(2, category(1))));
    runTask(tasks.saveTask(task(3, category(1))));
    runTask(tasks.saveTask(task(4, category(2))));
    runTask(tasks.deleteTask(uuid('a', 3)));

    runTask(categories.deleteCategory(category(1)));
    // A saved task has local_revision 1, and losing its category raises it to 2, once for each of
    // the two live tasks.
    EXPECT_EQ(f.count("SELECT count(*) FROM notes WHERE category_id IS NULL AND local_revision = "
                      "2 AND deleted_at IS NULL"),
              2);
    // The first count is the deleted task 3, which keeps its category; the second is task 4, which
    // the delete must not touch.
    EXPECT_EQ(f.count("SELECT count(*) FROM notes WHERE category_id = '" + category(1) + "'"), 1);
    EXPECT_EQ(f.count("SELECT count(*) FROM notes WHERE category_id = '" + category(2) + "'"), 1);
    // The deleted category's order row stays, and "Work" is not moved up to 0.
    EXPECT_EQ(f.count("SELECT count(*) FROM category_local_order"), 2);
    EXPECT_EQ(names(), QStringList{"Work@1"});
    if (account()) {
        QStringList kinds;
        const auto outbox = f.outbox();
        // The tasks are released ahead of the category's delete, within the same mutation.
        for (const auto& change : outbox.back().changes)
            kinds << QString::fromStdString(change["entity_type"].get<std::string>() + " " +
                                            change["operation"].get<std::string>());
        EXPECT_EQ(kinds, (QStringList{"note upsert", "note upsert", "category delete"}));
    }
}

// One mutation carries at most 1 MiB: 150 tasks of 20,000 characters (about 3 MiB of
// changes) lose their category in mutations cut by size, all in one transaction, the
// category's delete last; a local profile deletes it alike.
TEST(CategoryDeleteOfLongTasks, SucceedsInMutationsOfAtMostOneMiB) {
    for (const auto& how : kCategoryDeletes) {
        SCOPED_TRACE(how.name);
        StoreFixture f(how.account);
        insertCategoryOfTasks(f, 150, 20000);
        // Started after the tasks are in place, so that the log is about the delete. One duration
        // line then means that the mutations were written in a single transaction.
        LogCapture log("sync_v5.observability");

        deleteCategoryBy(how, f);

        EXPECT_EQ(log.lines().filter("repositoryTransactionDuration").size(), 1);
        if (!how.account) {
            EXPECT_EQ(tasksInCategory(f), 0);
            EXPECT_FALSE(categoryIsLive(f));
            continue;
        }
        // A deferred delete changes rows only when the server agrees.
        EXPECT_EQ(tasksInCategory(f), how.linked ? 150 : 0);
        EXPECT_EQ(categoryIsLive(f), how.linked);
        const auto rows = f.outbox();
        // The texts alone are 150 x 20,000 = 3,000,000 bytes, more than the 2,097,152 that two
        // mutations of 1 MiB could carry, so at least three rows are needed.
        ASSERT_GE(rows.size(), 3u);
        std::set<std::string> detached;
        for (const auto& row : rows) {
            // The limit is in bytes, so the text is measured as UTF-8 and not in QString
            // characters.
            EXPECT_LE(row.changesText.toUtf8().size(), qsizetype(SyncV5Contract::maxMutationBytes));
            EXPECT_EQ(row.createdAt, rows.front().createdAt);
            for (const auto& change : row.changes) {
                if (change["entity_type"] != "note") continue;
                EXPECT_TRUE(change["payload"]["category_id"].is_null());
                // Collecting ids in a set shows that none of the 150 tasks was lost where the
                // mutations were cut.
                detached.insert(change["entity_id"]);
            }
        }
        EXPECT_EQ(detached.size(), 150u);
        EXPECT_EQ(rows.back().changes.back()["entity_type"], "category");
        EXPECT_EQ(rows.back().changes.back()["operation"], "delete");
        // A deferred delete stores one intent for each outbox row; a direct one stores none.
        EXPECT_EQ(f.intents(), how.linked ? int(rows.size()) : 0);
    }
}

// A failure in the middle of the delete of a category of 150 tasks (the outbox's second row,
// or the update of the 120th task) leaves nothing of it: every task keeps the category, the
// category stays, no mutation and no intent is stored.
TEST(CategoryDeleteOfLongTasks, AFailureInTheMiddleLeavesNothingWritten) {
    struct Failure {
        const char* event;
        const char* table;
        // SQL that decides when the statement fails; it may refer to the row being written as NEW.
        QString condition;
    };
    // Lets the first outbox row in and fails the next, so a written row has to be rolled back. The
    // case works only while the delete of 150 short tasks takes more than one row.
    const Failure outboxRow{"INSERT", "sync_outbox", "(SELECT count(*) FROM sync_outbox) > 0"};
    const Failure taskUpdate{"UPDATE", "notes", "NEW.id = '" + uuid('a', 120) + "'"};
    for (const auto& how : kCategoryDeletes) {
        // A deferred delete writes no task row; a local profile has no outbox.
        std::vector<Failure> failures;
        if (how.account) failures.push_back(outboxRow);
        // Together the two conditions give five runs: both failures for a direct delete in an
        // account, the outbox failure for a deferred one, and the task failure for each of the two
        // local deletes.
        if (!(how.account && how.linked)) failures.push_back(taskUpdate);
        for (const auto& failure : failures) {
            SCOPED_TRACE(std::string(how.name) + ", " + failure.table);
            StoreFixture f(how.account);
            insertCategoryOfTasks(f, 150, 40);
            f.failWhen(failure.event, failure.table, failure.condition);

            EXPECT_THROW(deleteCategoryBy(how, f), SqliteError);

            EXPECT_EQ(tasksInCategory(f), 150);
            // The tasks were inserted with revision 1, so any other value would betray an update
            // that survived the rollback.
            EXPECT_EQ(f.count("SELECT count(*) FROM notes WHERE local_revision <> 1"), 0);
            EXPECT_TRUE(categoryIsLive(f));
            EXPECT_TRUE(f.outbox().empty());
            EXPECT_EQ(f.intents(), 0);
        }
    }
}

// A change that no mutation can carry alone (a task whose text is over what one synchronized
// entity may hold) is refused before anything is stored, with an error of its own; a local
// profile has no such limit.
TEST(CategoryDeleteOfLongTasks, ATaskTooLargeToSynchronizeRefusesTheDeleteWithItsOwnError) {
    for (const auto& how : kCategoryDeletes) {
        SCOPED_TRACE(how.name);
        StoreFixture f(how.account);
        insertCategoryOfTasks(f, 150, 40);
        onWorker(*f.database, [](SqliteConnection& c) {
            // 300,000 one-byte characters stay below the 1 MiB of a whole mutation, so it is the
            // limit on a single payload that refuses the delete. The large task is number 140 of
            // 150, which leaves many tasks that could wrongly be stored before it is noticed.
            c.execute("UPDATE notes SET raw_content = ? WHERE id = ?",
                      {QString(300000, QLatin1Char('y')), uuid('a', 140)});
        });
        if (!how.account) {
            deleteCategoryBy(how, f);
            EXPECT_EQ(tasksInCategory(f), 0);
            continue;
        }
        try {
            deleteCategoryBy(how, f);
            // Records the failure without leaving the test, unlike FAIL(), so the checks of the
            // stored state below still run.
            ADD_FAILURE() << "deleted";
        } catch (const ChangeTooLarge& error) {
            EXPECT_GT(error.bytes(), SyncV5Contract::maxPayloadBytes);
            EXPECT_EQ(error.limitBytes(), SyncV5Contract::maxPayloadBytes);
        }
        EXPECT_EQ(tasksInCategory(f), 150);
        EXPECT_TRUE(categoryIsLive(f));
        EXPECT_TRUE(f.outbox().empty());
        EXPECT_EQ(f.intents(), 0);
    }
}

// A name is taken when another live category has its title key, also one that a
// synchronization brought meanwhile; the check is the repository's own, inside the write.
TEST_P(CategoriesRepositoryTest, ANameOfAnotherLiveCategoryIsTaken) {
    runTask(categories.saveCategory(record(1, "Home")));
    try {
        // The name is trimmed but keeps its case in the error, while the comparison uses the key,
        // in which "HOME" equals "Home".
        runTask(categories.saveCategory(record(2, " HOME ")));
        ADD_FAILURE() << "saved a taken name";
    } catch (const CategoryNameTaken& error) {
        EXPECT_EQ(error.name(), "HOME");
    }
    insertPulled(3, "Work", "work");
    EXPECT_THROW(runTask(categories.saveCategory(record(1, "work"))), CategoryNameTaken);
    // Its own name, and the name of a deleted category, are free.
    runTask(categories.saveCategory(record(1, "home")));
    runTask(categories.deleteCategory(category(3)));
    runTask(categories.saveCategory(record(4, "Work")));
    // "Work" gets position 1: the refused category 2 used none up, and the pulled category 3 never
    // had an order row. The four outbox rows of an account are the three accepted saves and the
    // delete.
    EXPECT_EQ(names(), (QStringList{"home@0", "Work@1"}));
    EXPECT_EQ(f.outbox().size(), account() ? 4u : 0u);
}

TEST_P(CategoriesRepositoryTest, NamesNeedAKeyOfTheirOwn) {
    runTask(categories.saveCategory(record(1, "Home")));
    EXPECT_THROW(runTask(categories.saveCategory(record(2, " HOME"))), CategoryNameTaken);
    try {
        // A name of spaces alone leaves nothing to build a key from, so it fails as a format error
        // and not as a taken name.
        runTask(categories.saveCategory(record(3, "  ")));
        FAIL() << "saved a blank name";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), "title must not normalize to an empty key");
    }
    // The refused saves left neither a category nor an order row behind.
    EXPECT_EQ(f.count("SELECT count(*) FROM categories"), 1);
    EXPECT_EQ(f.count("SELECT count(*) FROM category_local_order"), 1);
}

TEST_P(CategoriesRepositoryTest, TheListFollowsReordersAndSaves) {
    runTask(categories.saveCategory(record(1, "One")));
    runTask(categories.saveCategory(record(2, "Two")));
    std::vector<QStringList> seen;
    auto subscription = categories.watchCategories().listen([&](const QList<CategoryRecord>& l) {
        QStringList n;
        for (const auto& c : l) n << c.name;
        seen.push_back(n);
    });
    // The first list has to arrive before the reorder, because the later conditions read
    // seen.back(), which needs a list that is not empty.
    ASSERT_TRUE(processEventsUntil([&] { return !seen.empty(); }));
    runTask(categories.reorderCategories({category(2), category(1)}));
    // Only the latest list is compared, so the test does not depend on how many lists are emitted
    // on the way.
    ASSERT_TRUE(processEventsUntil([&] { return seen.back() == (QStringList{"Two", "One"}); }));
    runTask(categories.saveCategory(record(3, "Three")));
    ASSERT_TRUE(processEventsUntil([&] {
        return seen.back() == (QStringList{"Two", "One", "Three"});
    }));
}

TEST_P(CategoriesRepositoryTest, ReadsAndWritesAreTimedOnTheirSurfaces) {
    LogCapture log("sync_v5.observability");
    runTask(categories.saveCategory(record(1, "One")));
    // Run only for the query line it logs; the result is not needed. The save before it accounts
    // for the first line, so the order of these two calls fixes the indexes below.
    list();
    const QString mode = account() ? "onlineAccount" : "localProfile";
    ASSERT_EQ(log.lines().size(), 2);
    EXPECT_TRUE(log.lines()[0].contains(
        R"("metric":"repositoryTransactionDuration","kind":"observation","mode":")" + mode +
        R"(","surface":"database")"));
    EXPECT_TRUE(log.lines()[1].contains(
        R"("metric":"repositoryQueryDuration","kind":"observation","mode":")" + mode +
        R"(","surface":"categories")"));
}
