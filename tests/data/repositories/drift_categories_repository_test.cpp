#include "data/repositories/drift_categories_repository.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include "data/database/sqlite_error.h"
#include "data/repositories/drift_tasks_repository.h"
#include "support/golden.h"
#include "support/log_capture.h"
#include "support/store_fixture.h"
#include "utils/format_error.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

QString uuid(char kind, int n) {
    return QLatin1Char(kind) +
           QStringLiteral("0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}
QString category(int n) { return uuid('c', n); }

CategoryRecord record(int n, const QString& name, std::optional<QString> color = std::nullopt) {
    return CategoryRecord{category(n), name, std::move(color), 99};
}

RepositoryTaskRecord task(int n, std::optional<QString> categoryId) {
    RepositoryTaskRecord record{.id = uuid('a', n),
                                .documentId = uuid('d', 1),
                                .rawContent = QStringLiteral("task %1").arg(n)};
    record.position = 1024 * n;
    record.categoryId = std::move(categoryId);
    record.createdAt = QDateTime(QDate(2024, 3, 5), QTime(8, 0), QTimeZone::utc());
    return record;
}

class CategoriesRepositoryTest : public ::testing::TestWithParam<bool> {
protected:
    CategoriesRepositoryTest() : f(GetParam()), categories(f.store) {}

    QList<CategoryRecord> list() { return runTask(firstOf(categories.watchCategories())); }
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

    StoreFixture f;
    DriftCategoriesRepository categories;
};

INSTANTIATE_TEST_SUITE_P(Scopes, CategoriesRepositoryTest, ::testing::Values(true, false),
                         [](const auto& info) {
                             return std::string(info.param ? "Account" : "LocalProfile");
                         });

}  // namespace

TEST(CategoriesRepositoryGolden, EachWriteLeavesTheGoldenMutationAndAReorderNone) {
    StoreFixture f(true);
    DriftCategoriesRepository categories(f.store);
    DriftTasksRepository tasks(f.store, QTimeZone::utc());
    EXPECT_TRUE(matchesGolden("categories/save_new.json", f.onlyMutationOf([&] {
        runTask(categories.saveCategory(record(1, " Home ", "#4CAF50")));
    })));
    runTask(categories.saveCategory(record(2, "Work")));
    runTask(tasks.saveTask(task(1, category(1))));

    f.nowMs += 60000;
    EXPECT_TRUE(matchesGolden("categories/save_changed.json", f.onlyMutationOf([&] {
        runTask(categories.saveCategory(record(1, "House")));
    })));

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
    insertPulled(1, "beta", "beta");
    insertPulled(2, "Alpha", "alpha");
    EXPECT_EQ(names(), (QStringList{"Alpha@2147483647", "beta@2147483647"}));
    runTask(categories.saveCategory(record(3, "Zulu")));
    EXPECT_EQ(names(), (QStringList{"Zulu@0", "Alpha@2147483647", "beta@2147483647"}));
    const auto first = list().first();
    EXPECT_EQ(first.id, category(3));
    EXPECT_FALSE(first.color);
}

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
    if (account()) {
        const auto changes = f.outbox().back().changes;
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0]["operation"], "upsert");
        EXPECT_EQ(changes[0]["base_server_version"], 1);
    }
}

TEST_P(CategoriesRepositoryTest, AReorderNeedsEveryLiveCategoryExactlyOnce) {
    for (int n = 1; n <= 3; ++n) runTask(categories.saveCategory(record(n, QString::number(n))));
    runTask(categories.saveCategory(record(4, "deleted")));
    runTask(categories.deleteCategory(category(4)));
    insertPulled(5, "pulled", "pulled");

    const QStringList refused[] = {
        {category(1), category(2), category(3)},                            // one missing
        {category(1), category(2), category(3), category(5), category(1)},  // one twice
        {category(1), category(2), category(3), category(4)},               // a deleted one
        {category(1), category(2), category(3), category(9)},               // an unknown one
        {category(1), category(2), category(3), category(3)},               // a repeat for one
    };
    for (const auto& ids : refused) {
        try {
            runTask(categories.reorderCategories(ids));
            ADD_FAILURE() << "accepted " << ids.join(", ").toStdString();
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.name(), "categoryIds");
            EXPECT_EQ(e.message(), "must contain every active category exactly once");
            EXPECT_EQ(e.invalidValue(), '[' + ids.join(", ") + ']');
        }
    }
    EXPECT_EQ(names(), (QStringList{"1@0", "2@1", "3@2", "pulled@2147483647"}));

    runTask(categories.reorderCategories({category(5), category(3), category(2), category(1)}));
    EXPECT_EQ(names(), (QStringList{"pulled@0", "3@1", "2@2", "1@3"}));
    // The deleted category's row keeps its position.
    EXPECT_EQ(f.count("SELECT position FROM category_local_order WHERE category_id = '" +
                      category(4) + "'"),
              3);
}

TEST_P(CategoriesRepositoryTest, DeletingACategoryTakesItOffItsLiveTasks) {
    DriftTasksRepository tasks(f.store, QTimeZone::utc());
    runTask(categories.saveCategory(record(1, "Home")));
    runTask(categories.saveCategory(record(2, "Work")));
    runTask(tasks.saveTask(task(1, category(1))));
    runTask(tasks.saveTask(task(2, category(1))));
    runTask(tasks.saveTask(task(3, category(1))));
    runTask(tasks.saveTask(task(4, category(2))));
    runTask(tasks.deleteTask(uuid('a', 3)));

    runTask(categories.deleteCategory(category(1)));
    EXPECT_EQ(f.count("SELECT count(*) FROM notes WHERE category_id IS NULL AND local_revision = "
                      "2 AND deleted_at IS NULL"),
              2);
    EXPECT_EQ(f.count("SELECT count(*) FROM notes WHERE category_id = '" + category(1) + "'"), 1);
    EXPECT_EQ(f.count("SELECT count(*) FROM notes WHERE category_id = '" + category(2) + "'"), 1);
    EXPECT_EQ(f.count("SELECT count(*) FROM category_local_order"), 2);
    EXPECT_EQ(names(), QStringList{"Work@1"});
    if (account()) {
        QStringList kinds;
        const auto outbox = f.outbox();
        for (const auto& change : outbox.back().changes)
            kinds << QString::fromStdString(change["entity_type"].get<std::string>() + " " +
                                            change["operation"].get<std::string>());
        EXPECT_EQ(kinds, (QStringList{"note upsert", "note upsert", "category delete"}));
    }
}

TEST_P(CategoriesRepositoryTest, NamesNeedAKeyOfTheirOwn) {
    runTask(categories.saveCategory(record(1, "Home")));
    EXPECT_THROW(runTask(categories.saveCategory(record(2, " HOME"))), SqliteError);
    try {
        runTask(categories.saveCategory(record(3, "  ")));
        FAIL() << "saved a blank name";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), "title must not normalize to an empty key");
    }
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
    ASSERT_TRUE(processEventsUntil([&] { return !seen.empty(); }));
    runTask(categories.reorderCategories({category(2), category(1)}));
    ASSERT_TRUE(processEventsUntil([&] { return seen.back() == (QStringList{"Two", "One"}); }));
    runTask(categories.saveCategory(record(3, "Three")));
    ASSERT_TRUE(processEventsUntil([&] {
        return seen.back() == (QStringList{"Two", "One", "Three"});
    }));
}

TEST_P(CategoriesRepositoryTest, ReadsAndWritesAreTimedOnTheirSurfaces) {
    LogCapture log("sync_v5.observability");
    runTask(categories.saveCategory(record(1, "One")));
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
