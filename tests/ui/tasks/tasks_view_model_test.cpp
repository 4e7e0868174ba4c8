#include "ui/tasks/tasks_view_model.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTimeZone>

#include "application/use_cases/linked_delete_use_cases.h"
#include "data/repositories/drift_categories_repository.h"
#include "data/repositories/drift_linked_delete_repository.h"
#include "data/repositories/drift_tasks_repository.h"
#include "domain/repositories/entry_deleted.h"
#include "domain/repositories/linked_delete_repository.h"
#include "support/content_graph.h"
#include "support/test_sync_coordinator.h"
#include "utils/errors.h"
#include "utils/task_schedule.h"

using namespace vellumby;
using namespace vellumby::test;
using namespace vellumby::test::graph;

namespace {

const QTimeZone kMoscow("Europe/Moscow");  // UTC+03:00 all year

// The ids the view model draws, one after the other.
QString drawnId(int number) {
    return QStringLiteral("f0000000-0000-4000-8000-%1").arg(number, 12, 10, QLatin1Char('0'));
}

// A view model over a scope's real repositories (an account for true) with the content graph,
// a clock standing at 2026-03-05 12:00 in Moscow, numbered ids and the linked deletes of a
// test coordinator.
class TasksViewModelTest : public ::testing::TestWithParam<bool> {
protected:
    TasksViewModelTest()
        : f(GetParam()),
          clock(std::make_shared<FixedClock>(utcAt(2026, 3, 5, 9, 0), kMoscow)),
          coordinator(std::make_shared<TestSyncCoordinator>()),
          useCases(std::make_shared<LinkedDeleteUseCases>(
              std::make_shared<DriftLinkedDeleteRepository>(f.store), coordinator)),
          tasks(std::make_shared<DriftTasksRepository>(f.store, kMoscow)),
          categories(std::make_shared<DriftCategoriesRepository>(f.store)) {
        seedContentGraph(f);
        auto deleteTask = [cases = useCases](QString id, bool reminder) {
            return cases->deleteTask(id, reminder);
        };
        auto deleteCategory = [cases = useCases](QString id) { return cases->deleteCategory(id); };
        model = std::make_unique<TasksViewModel>(tasks, categories, deleteTask, deleteCategory,
                                                 clock, [this] { return drawnId(++drawn); });
    }

    QList<RepositoryTaskRecord> stored() { return runTask(tasks->getTasks()); }

    std::optional<RepositoryTaskRecord> storedTask(const QString& id) {
        for (const auto& record : stored()) {
            if (record.id == id) return record;
        }
        return std::nullopt;
    }

    // The list of `records` as the live tasks give it, made in the clock's zone.
    TaskList listOf(QList<RepositoryTaskRecord> records) {
        return maker.make(std::move(records), clock->timeZone(), clock->now());
    }
    // The tasks the view model shows of `records` made into a list as the live tasks make it.
    QList<Task> shownOf(QList<RepositoryTaskRecord> records, const QString& search = QString()) {
        return model->displayTasks(listOf(std::move(records)), search);
    }

    // Hands the stored records to the view model, as the tab does with each emission.
    void acceptStored() { model->acceptRecords(listOf(stored())); }

    size_t outboxSize() { return f.outbox().size(); }

    StoreFixture f;
    std::shared_ptr<FixedClock> clock;
    std::shared_ptr<TestSyncCoordinator> coordinator;
    std::shared_ptr<LinkedDeleteUseCases> useCases;
    std::shared_ptr<DriftTasksRepository> tasks;
    std::shared_ptr<DriftCategoriesRepository> categories;
    std::unique_ptr<TasksViewModel> model;
    TaskListMaker maker;
    int drawn = 0;
};

class TasksViewModelProfileTest : public TasksViewModelTest {};
class TasksViewModelAccountTest : public TasksViewModelTest {};

RepositoryTaskRecord record(const QString& text) {
    RepositoryTaskRecord task;
    task.id = QStringLiteral("t-") + text;
    task.documentId = kDay;
    task.rawContent = text;
    task.createdAt = utcAt(2026, 3, 1, 6, 30);
    return task;
}

}  // namespace

// Display records: the fields, the line and the date-time each stored record gives.
struct DisplayCase {
    const char* name;
    std::function<void(RepositoryTaskRecord&)> change;
    QString line;
    QDateTime dateTime;  // in Moscow
    bool hasTime;
    bool completed;
    bool recurring;
};

TEST_P(TasksViewModelTest, EveryStoredShapeBecomesItsDisplayRecord) {
    const auto moscow = [](int y, int mo, int d, int h, int mi) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi), kMoscow);
    };
    const std::vector<DisplayCase> cases = {
        {"dated without time", [](auto& r) { r.scheduledOn = QDate(2026, 3, 5); },
         "NOW 05.03.2026 Call the bank", moscow(2026, 3, 5, 0, 0), false, false, false},
        {"completed without schedule", [](auto& r) { r.status = RepositoryTaskStatus::completed; },
         "DONE Call the bank", moscow(2026, 3, 1, 9, 30), false, true, false},
        {"completed and repeating",
         [](auto& r) {
             r.status = RepositoryTaskStatus::completed;
             r.recurrenceRule = QStringLiteral("daily");
             r.scheduledAt = utcAt(2026, 3, 5, 6, 30);
             r.scheduledLocalDate = QDate(2026, 3, 5);
             r.scheduledLocalTime = QStringLiteral("09:30");
         },
         "REPEAT 05.03.2026 09:30 @daily Call the bank", moscow(2026, 3, 5, 9, 30), true, true,
         true},
        {"wall clock without padding",
         [](auto& r) {
             r.scheduledAt = utcAt(2026, 3, 5, 6, 5);
             r.scheduledLocalDate = QDate(2026, 3, 5);
             r.scheduledLocalTime = QStringLiteral("9:5");
         },
         "NOW 05.03.2026 09:05 Call the bank", moscow(2026, 3, 5, 9, 5), true, false, false},
        // The stored wall clock wins over the instant (the task keeps the hour it was given)...
        {"wall clock of another zone",
         [](auto& r) {
             r.scheduledAt = utcAt(2026, 3, 5, 15, 0);
             r.scheduledLocalDate = QDate(2026, 3, 5);
             r.scheduledLocalTime = QStringLiteral("10:00");
         },
         "NOW 05.03.2026 10:00 Call the bank", moscow(2026, 3, 5, 10, 0), true, false, false},
        // ...unless it is missing or unreadable: then the instant in local time.
        {"no wall clock", [](auto& r) { r.scheduledAt = utcAt(2026, 3, 5, 15, 0); },
         "NOW 05.03.2026 18:00 Call the bank", moscow(2026, 3, 5, 18, 0), true, false, false},
        {"wall clock of three parts",
         [](auto& r) {
             r.scheduledAt = utcAt(2026, 3, 5, 15, 0);
             r.scheduledLocalDate = QDate(2026, 3, 5);
             r.scheduledLocalTime = QStringLiteral("10:00:00");
         },
         "NOW 05.03.2026 18:00 Call the bank", moscow(2026, 3, 5, 18, 0), true, false, false},
        {"wall clock not numbers",
         [](auto& r) {
             r.scheduledAt = utcAt(2026, 3, 5, 15, 0);
             r.scheduledLocalDate = QDate(2026, 3, 5);
             r.scheduledLocalTime = QStringLiteral("ab:cd");
         },
         "NOW 05.03.2026 18:00 Call the bank", moscow(2026, 3, 5, 18, 0), true, false, false},
        {"no schedule and no creation time", [](auto& r) { r.createdAt.reset(); },
         "NOW Call the bank", moscow(2026, 3, 5, 12, 0), false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RepositoryTaskRecord stored = record(QStringLiteral("Call the bank"));
        stored.categoryId = kCategory;
        c.change(stored);
        const QList<Task> shown = shownOf({stored});
        ASSERT_EQ(shown.size(), 1);
        const Task& task = shown.front();
        EXPECT_EQ(task.id(), stored.id);
        EXPECT_EQ(task.content(), QStringLiteral("Call the bank"));
        EXPECT_EQ(task.displayLine(), c.line);
        EXPECT_EQ(task.dateTime(), c.dateTime);
        EXPECT_EQ(task.dateTime().time(), c.dateTime.time());
        EXPECT_EQ(task.hasTime(), c.hasTime);
        EXPECT_EQ(task.isCompleted(), c.completed);
        EXPECT_EQ(task.isRecurring(), c.recurring);
        EXPECT_EQ(task.categoryId(), std::optional<QString>(kCategory));
    }
}

TEST_P(TasksViewModelTest, SearchLooksOnlyAtTheTextInAnyCase) {
    auto bank = record(QStringLiteral("Call the BANK"));
    auto milk = record(QStringLiteral("Buy milk"));
    milk.scheduledOn = QDate(2026, 3, 5);
    auto now = record(QStringLiteral("Do it now"));
    const QList<RepositoryTaskRecord> records = {bank, milk, now};
    const auto ids = [&](const QString& search) {
        QStringList found;
        for (const Task& task : shownOf(records, search)) found << task.content();
        return found;
    };
    EXPECT_EQ(ids(QStringLiteral("  Bank ")), QStringList{QStringLiteral("Call the BANK")});
    // The prefix and the date of the line are not searched.
    EXPECT_EQ(ids(QStringLiteral("now")), QStringList{QStringLiteral("Do it now")});
    EXPECT_EQ(ids(QStringLiteral("05.03")), QStringList());
    // No search keeps every record in the given order.
    EXPECT_EQ(ids(QStringLiteral("   ")),
              (QStringList{QStringLiteral("Call the BANK"), QStringLiteral("Buy milk"),
                           QStringLiteral("Do it now")}));
}

// The tasks of records shown before are kept for the next emission: each emission still
// shows every record as it is then, read in the zone of then.
TEST_P(TasksViewModelTest, EachEmissionShowsItsRecordsAsTheyAreThen) {
    auto bank = record(QStringLiteral("Call the bank"));
    bank.scheduledAt = utcAt(2026, 3, 6, 7, 0);
    auto milk = record(QStringLiteral("Buy milk"));
    const auto shown = [&](const QList<RepositoryTaskRecord>& records,
                           const QString& search = QString()) {
        QStringList lines;
        for (const Task& task : shownOf(records, search))
            lines << task.displayLine() + QStringLiteral(" / ") +
                         task.dateTime().toString(QStringLiteral("HH:mm"));
        return lines;
    };
    EXPECT_EQ(shown({bank, milk}), (QStringList{QStringLiteral("NOW 06.03.2026 10:00 Call the "
                                                               "bank / 10:00"),
                                                QStringLiteral("NOW Buy milk / 09:30")}));
    // One record changed: the other one as before, the changed one as it is now.
    auto done = bank;
    done.status = RepositoryTaskStatus::completed;
    done.rawContent = QStringLiteral("Called the bank");
    EXPECT_EQ(shown({done, milk}), (QStringList{QStringLiteral("DONE 06.03.2026 10:00 Called the "
                                                               "bank / 10:00"),
                                                QStringLiteral("NOW Buy milk / 09:30")}));
    // A search, then the whole list again: the tasks the search left out come back unchanged.
    EXPECT_EQ(shown({done, milk}, QStringLiteral("milk")),
              QStringList{QStringLiteral("NOW Buy milk / 09:30")});
    EXPECT_EQ(shown({done, milk}).size(), 2);
    // The same records in another zone: every time is read in the new one, also of a list
    // made before the zone changed.
    const TaskList madeInMoscow = listOf({done, milk});
    clock->setTimeZone(QTimeZone::utc());
    const QStringList inUtc{QStringLiteral("DONE 06.03.2026 07:00 Called the bank / 07:00"),
                            QStringLiteral("NOW Buy milk / 06:30")};
    EXPECT_EQ(shown({done, milk}), inUtc);
    QStringList remade;
    for (const Task& task : model->displayTasks(madeInMoscow, QString()))
        remade << task.displayLine() + QStringLiteral(" / ") +
                      task.dateTime().toString(QStringLiteral("HH:mm"));
    EXPECT_EQ(remade, inUtc);
    // A task with neither a schedule nor a creation time shows at now, whenever that is, also
    // from a list made before.
    auto timeless = record(QStringLiteral("Sometime"));
    timeless.createdAt.reset();
    EXPECT_EQ(shown({timeless}), QStringList{QStringLiteral("NOW Sometime / 09:00")});
    const TaskList madeAtNine = listOf({timeless});
    clock->setNow(utcAt(2026, 3, 5, 11, 15));
    EXPECT_EQ(shown({timeless}), QStringList{QStringLiteral("NOW Sometime / 11:15")});
    ASSERT_EQ(model->displayTasks(madeAtNine, QString()).size(), 1);
    EXPECT_EQ(model->displayTasks(madeAtNine, QString()).front().dateTime().time(), QTime(11, 15));
}

TEST_P(TasksViewModelTest, LookupsFollowOnlyTheLastAcceptedRecords) {
    EXPECT_FALSE(model->taskFor(kTask));
    EXPECT_FALSE(model->recordFor(kTask));
    auto first = record(QStringLiteral("First"));
    auto second = first;
    second.rawContent = QStringLiteral("Second");
    model->acceptRecords(listOf({first, second}));
    ASSERT_TRUE(model->taskFor(first.id));
    EXPECT_EQ(model->taskFor(first.id)->content(), QStringLiteral("Second"));
    EXPECT_EQ(model->recordFor(first.id)->rawContent, QStringLiteral("Second"));
    // A new emission replaces the map as a whole.
    model->acceptRecords(listOf({record(QStringLiteral("Other"))}));
    EXPECT_FALSE(model->recordFor(first.id));
}

// The live tasks come with their tasks made, in the zone the model read last: a change of the
// device's zone shows at once and the next emissions are made in the new zone.
TEST_P(TasksViewModelTest, TheLiveQueriesShowWritesAndAcceptRecordsPicksThemUp) {
    QList<TaskList> emissions;
    Subscription listening =
        model->tasks().listen([&](const TaskList& list) { emissions.append(list); });
    QList<CategoryRecord> categoryList;
    Subscription categoriesListening =
        model->categories().listen([&](const QList<CategoryRecord>& c) { categoryList = c; });
    ASSERT_TRUE(
        processEventsUntil([&] { return !emissions.isEmpty() && !categoryList.isEmpty(); }));
    EXPECT_EQ(categoryList.front().id, kCategory);
    model->acceptRecords(emissions.back());
    ASSERT_TRUE(model->taskFor(kTask));
    EXPECT_FALSE(model->taskFor(kTask)->isCompleted());
    // Made as the model shows them: one task per record, in the same order, in Moscow.
    const auto linesOf = [](const QList<Task>& tasks) {
        QStringList lines;
        for (const Task& task : tasks)
            lines << task.displayLine() + QStringLiteral(" / ") +
                         task.dateTime().toString(QStringLiteral("HH:mm"));
        return lines;
    };
    const auto madeIn = [&](const QList<RepositoryTaskRecord>& records, const QTimeZone& zone) {
        QList<Task> tasks;
        for (const auto& r : records) tasks << Task::fromRecord(r, zone, clock->now());
        return linesOf(tasks);
    };
    EXPECT_EQ(emissions.back().zone, kMoscow);
    EXPECT_EQ(linesOf(emissions.back().tasks), madeIn(emissions.back().records, kMoscow));
    EXPECT_EQ(linesOf(model->displayTasks(emissions.back(), QString())),
              madeIn(emissions.back().records, kMoscow));
    // The device moves to UTC: the list made in Moscow is shown in UTC.
    clock->setTimeZone(QTimeZone::utc());
    EXPECT_EQ(linesOf(model->displayTasks(emissions.back(), QString())),
              madeIn(emissions.back().records, QTimeZone::utc()));

    runTask(model->toggle(*model->taskFor(kTask)));
    // The model does not patch itself: the change shows with the next emission.
    EXPECT_FALSE(model->taskFor(kTask)->isCompleted());
    ASSERT_TRUE(processEventsUntil([&] {
        for (const auto& r : emissions.back().records) {
            if (r.id == kTask) return r.status == RepositoryTaskStatus::completed;
        }
        return false;
    }));
    model->acceptRecords(emissions.back());
    EXPECT_TRUE(model->taskFor(kTask)->isCompleted());
    // The emission after the zone changed is made in the new zone.
    EXPECT_EQ(emissions.back().zone, QTimeZone::utc());
    EXPECT_EQ(linesOf(emissions.back().tasks), madeIn(emissions.back().records, QTimeZone::utc()));
}

// Saves: what one call of save stores, in either scope.
TEST_P(TasksViewModelTest, SaveOnAMoscowDeviceStoresTheWallClockAndItsOffset) {
    QDateTime local(QDate(2026, 3, 5), QTime(10, 15, 42), kMoscow);
    runTask(
        model->save(kCategory, QStringLiteral("@weekly"), local, QStringLiteral("  Stretch  ")));
    const auto saved = storedTask(drawnId(1));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->rawContent, QStringLiteral("Stretch"));
    EXPECT_EQ(saved->status, RepositoryTaskStatus::active);
    EXPECT_EQ(saved->scheduledAt, utcAt(2026, 3, 5, 7, 15));
    EXPECT_FALSE(saved->scheduledOn);
    EXPECT_EQ(saved->scheduledLocalDate, QDate(2026, 3, 5));
    EXPECT_EQ(saved->scheduledLocalTime, QStringLiteral("10:15"));
    EXPECT_EQ(saved->utcOffset, QStringLiteral("+03:00"));
    EXPECT_EQ(saved->recurrenceRule, QStringLiteral("weekly"));
    EXPECT_EQ(saved->categoryId, kCategory);
    EXPECT_EQ(saved->createdAt, utcAt(2026, 3, 5, 9, 0));
    EXPECT_EQ(saved->updatedAt, utcAt(2026, 3, 5, 9, 0));
    // The new task lands in the journal day of its creation, under the drawn document id.
    EXPECT_EQ(saved->documentId, drawnId(2));
    EXPECT_EQ(f.count(QStringLiteral("SELECT count(*) FROM documents WHERE id = '%1' AND "
                                     "journal_date = '2026-03-05'")
                          .arg(drawnId(2))),
              1);
}

struct OffsetCase {
    const char* name;
    std::optional<QDateTime> local;
    std::optional<QString> utcOffset;
    std::optional<QDateTime> scheduledAt;
    std::optional<QString> storedOffset;
};

TEST_P(TasksViewModelTest, AGivenOffsetReplacesTheDevicesOffset) {
    const QDateTime ten(QDate(2026, 3, 5), QTime(10, 0), kMoscow);
    const std::vector<OffsetCase> cases = {
        {"west", ten, QStringLiteral("-03:00"), utcAt(2026, 3, 5, 13, 0), QStringLiteral("-03:00")},
        {"half an hour", ten, QStringLiteral("+05:30"), utcAt(2026, 3, 5, 4, 30),
         QStringLiteral("+05:30")},
        {"east", ten, QStringLiteral("+14:00"), utcAt(2026, 3, 4, 20, 0), QStringLiteral("+14:00")},
        // An offset the store does not take: the same instant, written in UTC.
        {"nepal", ten, QStringLiteral("+05:45"), utcAt(2026, 3, 5, 4, 15),
         QStringLiteral("+00:00")},
        {"undated with an offset", std::nullopt, QStringLiteral("+05:00"), std::nullopt,
         std::nullopt},
        {"undated", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = drawn;
        runTask(model->save(std::nullopt, std::nullopt, c.local, QStringLiteral("Call"),
                            std::nullopt, c.utcOffset));
        const auto saved = storedTask(drawnId(before + 1));
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->scheduledAt, c.scheduledAt);
        EXPECT_EQ(saved->utcOffset, c.storedOffset);
        EXPECT_EQ(saved->scheduledLocalDate.has_value(), c.local.has_value());
    }
}

TEST_P(TasksViewModelTest, AMalformedOffsetFailsBeforeAnythingIsWritten) {
    const auto before = stored().size();
    const size_t outboxBefore = outboxSize();
    for (const QString& offset :
         {QStringLiteral("+5:00"), QStringLiteral("05:00"), QStringLiteral("+05:00\n"),
          QStringLiteral("+05:00 "), QStringLiteral("UTC")}) {
        SCOPED_TRACE(offset.toStdString());
        for (const auto& local :
             {std::optional<QDateTime>(),
              std::optional<QDateTime>(QDateTime(QDate(2026, 3, 5), QTime(10, 0), kMoscow))}) {
            try {
                runTask(model->save(std::nullopt, std::nullopt, local, QStringLiteral("Call"),
                                    std::nullopt, offset));
                ADD_FAILURE() << "the save did not fail";
            } catch (const ArgumentError& error) {
                EXPECT_EQ(error.name(), QStringLiteral("utcOffset"));
                EXPECT_EQ(error.invalidValue(), offset);
            }
        }
    }
    EXPECT_EQ(stored().size(), before);
    EXPECT_EQ(outboxSize(), outboxBefore);
}

TEST_P(TasksViewModelTest, TheRuleIsStoredWithoutItsAt) {
    const std::vector<std::pair<std::optional<QString>, std::optional<QString>>> cases = {
        {QStringLiteral("@weekly"), QStringLiteral("weekly")},
        {QStringLiteral("weekly"), QStringLiteral("weekly")},
        {QStringLiteral("@monthly"), QStringLiteral("monthly")},
        {std::nullopt, std::nullopt},
        // An "@" alone is no rule.
        {QStringLiteral("@"), std::nullopt},
    };
    for (const auto& [given, kept] : cases) {
        const int before = drawn;
        runTask(model->save(std::nullopt, given, QDateTime(QDate(2026, 3, 6), QTime(8, 0), kMoscow),
                            QStringLiteral("Water plants")));
        EXPECT_EQ(storedTask(drawnId(before + 1))->recurrenceRule, kept)
            << given.value_or(QStringLiteral("none")).toStdString();
    }
}

TEST_P(TasksViewModelTest, AnUpdateKeepsTheRecordsIdentityAndLinksAndReplacesTheRest) {
    // The reminder of the graph: linked to a person, its birthday and a reminder; give it a
    // day-only schedule, a category and a done status first.
    auto reminder = *storedTask(kReminder);
    reminder.scheduledOn = QDate(2026, 3, 10);
    reminder.categoryId = kCategory;
    reminder.status = RepositoryTaskStatus::completed;
    runTask(tasks->saveTask(reminder));
    acceptStored();
    const auto existing = model->recordFor(kReminder);
    ASSERT_TRUE(existing);
    clock->setNow(utcAt(2026, 3, 6, 9, 0));

    runTask(model->save(std::nullopt, std::nullopt,
                        QDateTime(QDate(2026, 3, 12), QTime(18, 30), kMoscow),
                        QStringLiteral(" Call Bob "), existing));
    const auto saved = storedTask(kReminder);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->documentId, existing->documentId);
    EXPECT_EQ(saved->status, RepositoryTaskStatus::completed);
    EXPECT_EQ(saved->position, existing->position);
    EXPECT_EQ(saved->personId, kPerson);
    EXPECT_EQ(saved->reminderId, kReminderId);
    EXPECT_EQ(saved->importantDateId, kDate);
    EXPECT_EQ(saved->createdAt, existing->createdAt);
    EXPECT_EQ(saved->updatedAt, utcAt(2026, 3, 6, 9, 0));
    EXPECT_EQ(saved->rawContent, QStringLiteral("Call Bob"));
    EXPECT_FALSE(saved->categoryId);   // none clears it
    EXPECT_FALSE(saved->scheduledOn);  // the day-only schedule is dropped
    EXPECT_EQ(saved->scheduledAt, utcAt(2026, 3, 12, 15, 30));
    EXPECT_EQ(stored().size(), 2);  // nothing new
}

TEST_P(TasksViewModelTest, QuickCreateStoresAnUndatedOneOffTask) {
    runTask(model->quickCreate(QStringLiteral("  Buy milk ")));
    const auto saved = storedTask(drawnId(1));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->rawContent, QStringLiteral("Buy milk"));
    EXPECT_EQ(saved->status, RepositoryTaskStatus::active);
    EXPECT_FALSE(saved->scheduledAt);
    EXPECT_FALSE(saved->scheduledLocalDate);
    EXPECT_FALSE(saved->utcOffset);
    EXPECT_FALSE(saved->categoryId);
    EXPECT_FALSE(saved->recurrenceRule);
    acceptStored();
    EXPECT_EQ(model->taskFor(drawnId(1))->displayLine(), QStringLiteral("NOW Buy milk"));
}

TEST_P(TasksViewModelTest, AnInterpretationSavesItsTitleOnlyWhenConfident) {
    OnlineTaskInterpretation reading;
    reading.text = QStringLiteral("dentist tmrw 9 every week");
    reading.title = QStringLiteral("Dentist");
    reading.scheduledAt = QDateTime(QDate(2026, 3, 6), QTime(9, 0), kMoscow);
    reading.utcOffset = QStringLiteral("+04:00");
    reading.categoryId = kCategory;
    reading.recurrence = QStringLiteral("weekly");
    for (const auto& [confidence, text] : std::vector<std::pair<double, QString>>{
             {0.65, QStringLiteral("Dentist")},
             {0.64, QStringLiteral("dentist tmrw 9 every week")}}) {
        reading.confidence = confidence;
        const int before = drawn;
        runTask(model->saveSemantic(reading));
        const auto saved = storedTask(drawnId(before + 1));
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->rawContent, text);
        EXPECT_EQ(saved->scheduledAt, utcAt(2026, 3, 6, 5, 0));
        EXPECT_EQ(saved->utcOffset, QStringLiteral("+04:00"));
        EXPECT_EQ(saved->scheduledLocalTime, QStringLiteral("09:00"));
        EXPECT_EQ(saved->categoryId, kCategory);
        EXPECT_EQ(saved->recurrenceRule, QStringLiteral("weekly"));
    }
}

TEST_P(TasksViewModelTest, ToggleFlipsAOneOffTaskLeavesARepeatingOneAloneAndRefusesAGoneOne) {
    acceptStored();
    const Task task = *model->taskFor(kTask);
    runTask(model->toggle(task));
    EXPECT_EQ(storedTask(kTask)->status, RepositoryTaskStatus::completed);
    acceptStored();
    // A tick sets the state the user saw the task change to: the task shown as open (a screen
    // not yet redrawn since it was done elsewhere) is marked done, not reopened.
    runTask(model->toggle(task));
    EXPECT_EQ(storedTask(kTask)->status, RepositoryTaskStatus::completed);
    runTask(model->toggle(*model->taskFor(kTask)));
    EXPECT_EQ(storedTask(kTask)->status, RepositoryTaskStatus::active);

    // A repeating task (even a done one) is left alone; a task the latest records do not hold
    // (gone since a screen showed it) and one deleted in the store since the records showed
    // it are refused. None of them writes anything.
    runTask(model->save(std::nullopt, QStringLiteral("daily"),
                        QDateTime(QDate(2026, 3, 5), QTime(7, 0), kMoscow),
                        QStringLiteral("Stretch")));
    const QString repeating = drawnId(1);
    const Task beforeAccept = shownOf({*storedTask(repeating)}).front();
    QString snapshot = contentSnapshot(f);
    size_t outbox = outboxSize();
    EXPECT_THROW(runTask(model->toggle(beforeAccept)), EntryDeleted);  // not yet accepted
    acceptStored();
    runTask(model->toggle(*model->taskFor(repeating)));
    EXPECT_EQ(contentSnapshot(f), snapshot);
    EXPECT_EQ(outboxSize(), outbox);
    EXPECT_EQ(storedTask(repeating)->status, RepositoryTaskStatus::active);

    const Task shown = *model->taskFor(kTask);
    runTask(tasks->deleteTask(kTask));
    snapshot = contentSnapshot(f);
    outbox = outboxSize();
    EXPECT_THROW(runTask(model->toggle(shown)), EntryDeleted);
    EXPECT_EQ(contentSnapshot(f), snapshot);
    EXPECT_EQ(outboxSize(), outbox);
    EXPECT_FALSE(storedTask(kTask));
}

TEST_P(TasksViewModelTest, MoveToCategoryChangesOnlyTheCategory) {
    auto dated = *storedTask(kTask);
    dated.scheduledOn = QDate(2026, 3, 9);
    runTask(tasks->saveTask(dated));
    acceptStored();
    const auto before = *model->recordFor(kTask);
    const Task task = *model->taskFor(kTask);

    // The same category, or a task the model does not hold: nothing is written.
    const QString snapshot = contentSnapshot(f);
    const size_t outbox = outboxSize();
    runTask(model->moveToCategory(task, kCategory));
    auto unknown = record(QStringLiteral("Unknown"));
    runTask(model->moveToCategory(shownOf({unknown}).front(), std::nullopt));
    EXPECT_EQ(contentSnapshot(f), snapshot);
    EXPECT_EQ(outboxSize(), outbox);

    // None counts as a category of its own.
    clock->setNow(utcAt(2026, 3, 7, 10, 0));
    runTask(model->moveToCategory(task, std::nullopt));
    const auto moved = *storedTask(kTask);
    EXPECT_FALSE(moved.categoryId);
    EXPECT_EQ(moved.updatedAt, utcAt(2026, 3, 7, 10, 0));
    EXPECT_EQ(moved.scheduledOn, QDate(2026, 3, 9));
    EXPECT_EQ(moved.rawContent, before.rawContent);
    EXPECT_EQ(moved.position, before.position);
    EXPECT_EQ(moved.createdAt, before.createdAt);
    EXPECT_EQ(moved.status, before.status);
}

TEST_P(TasksViewModelTest, ConvertToNoteTurnsTheTaskIntoAPlainNoteAndRefusesAGoneOne) {
    acceptStored();
    const Task task = *model->taskFor(kTask);
    runTask(model->convertToNote(task));
    EXPECT_FALSE(storedTask(kTask));
    EXPECT_EQ(f.count(QStringLiteral("SELECT count(*) FROM notes WHERE id = '%1' AND kind = 'note' "
                                     "AND deleted_at IS NULL")
                          .arg(kTask)),
              1);

    // The task as shown, no longer a live task since (made a note already), is refused, nothing
    // written.
    const QString snapshot = contentSnapshot(f);
    const size_t outbox = outboxSize();
    EXPECT_THROW(runTask(model->convertToNote(task)), EntryDeleted);
    EXPECT_EQ(contentSnapshot(f), snapshot);
    EXPECT_EQ(outboxSize(), outbox);
}

TEST_P(TasksViewModelProfileTest, DeleteRemovesTheTaskAtOnce) {
    acceptStored();
    runTask(model->deleteTask(*model->taskFor(kTask)));
    EXPECT_FALSE(storedTask(kTask));
    EXPECT_EQ(coordinator->synchronizations, 0);
}

TEST_P(TasksViewModelAccountTest, ARefusedDeleteReachesTheCaller) {
    coordinator->onSynchronize = [this] {
        onWorker(*f.database, [](SqliteConnection& c) {
            c.execute(
                "UPDATE linked_delete_intents SET state = 'rejected', error_code = "
                "'validation_error', completed_at = 1 WHERE state = 'pending'");
        });
    };
    acceptStored();
    try {
        runTask(model->deleteTask(*model->taskFor(kTask)));
        ADD_FAILURE() << "the delete did not fail";
    } catch (const LinkedDeleteRejected& rejected) {
        EXPECT_EQ(rejected.code(), QStringLiteral("validation_error"));
        EXPECT_EQ(rejected.entityId(), kTask);
        EXPECT_EQ(rejected.kind(), LinkedDeleteKind::task);
    }
    EXPECT_TRUE(storedTask(kTask));
}

TEST_P(TasksViewModelTest, TheCategoryDeleteIsTheLinkedDelete) {
    if (GetParam()) {
        // The server has not answered after the one synchronization.
        EXPECT_THROW(runTask(model->deleteCategory()(kCategory)), LinkedDeletePending);
        EXPECT_EQ(coordinator->synchronizations, 1);
    } else {
        runTask(model->deleteCategory()(kCategory));
        EXPECT_FALSE(isLive(f, QStringLiteral("categories"), kCategory));
    }
}

INSTANTIATE_TEST_SUITE_P(Scopes, TasksViewModelTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Account" : "Profile"; });
INSTANTIATE_TEST_SUITE_P(Scopes, TasksViewModelProfileTest, ::testing::Values(false),
                         [](const auto&) { return "Profile"; });
INSTANTIATE_TEST_SUITE_P(Scopes, TasksViewModelAccountTest, ::testing::Values(true),
                         [](const auto&) { return "Account"; });

TEST(TasksViewModelOffsets, OffsetsAreWrittenInWholeMinutes) {
    const std::vector<std::pair<qint64, QString>> cases = {
        {0, QStringLiteral("+00:00")},
        {3 * 3600, QStringLiteral("+03:00")},
        {-(5 * 3600 + 1800), QStringLiteral("-05:30")},
        {14 * 3600, QStringLiteral("+14:00")},
        {5 * 3600 + 45 * 60 + 30, QStringLiteral("+05:45")},
        {-59, QStringLiteral("+00:00")},
        {-61, QStringLiteral("-00:01")},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(TaskSchedule::formatUtcOffset(seconds), text) << seconds;
    }
    EXPECT_EQ(TasksViewModel::parseUtcOffset(QStringLiteral("-05:30")), -(5 * 3600 + 1800));
    // Two digits each, no range check beyond that.
    EXPECT_EQ(TasksViewModel::parseUtcOffset(QStringLiteral("+99:99")), 99 * 3600 + 99 * 60);
}
