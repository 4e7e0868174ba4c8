#include "ui/app/tasks_repository_view.h"

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "application/no_network_online_app_services.h"
#include "application/use_cases/linked_delete_use_cases.h"
#include "data/repositories/drift_categories_repository.h"
#include "data/repositories/drift_journal_repository.h"
#include "data/repositories/drift_linked_delete_repository.h"
#include "data/repositories/drift_tasks_repository.h"
#include "support/clipped_texts.h"
#include "support/conflict_decisions.h"
#include "support/coordinated_device.h"
#include "support/dialog_reach.h"
#include "support/keyboard.h"
#include "support/menu_clicks.h"
#include "support/online_fixture.h"
#include "support/painted_texts.h"
#include "support/run_task.h"
#include "support/store_fixture.h"
#include "support/task_editor_clicks.h"
#include "support/test_sync_coordinator.h"
#include "support/ui_fixture.h"
#include "support/write_faults.h"
#include "ui/app/category_board.h"
#include "ui/app/lazy_indexed_stack.h"
#include "ui/app/quick_task_interpreter.h"
#include "ui/app/theme.h"
#include "ui/settings/category_settings_page.h"
#include "ui/sync/sync_conflicts_page.h"
#include "ui/tasks/tasks_view_model.h"
#include "widgets/bottom_sheet.h"
#include "widgets/dialog.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/tasks/all_tasks_view.h"
#include "widgets/tasks/backlog_view.h"
#include "widgets/tasks/create_task_dialog.h"
#include "widgets/tasks/day_view.h"
#include "widgets/tasks/growing_text_edit.h"
#include "widgets/tasks/month_view.h"
#include "widgets/tasks/quick_task_composer.h"
#include "widgets/tasks/task_agenda_view.h"
#include "widgets/tasks/task_card.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const QTimeZone kViewMoscow("Europe/Moscow");
// Wednesday 4 March 2026, 10:00 in Moscow.
const QDate kViewToday(2026, 3, 4);

// Calls `seen` for each event of `types` that reaches `watched`, while it lives.
class EventCounter : public QObject {
public:
    EventCounter(QObject* watched, QList<QEvent::Type> types, std::function<void()> seen)
        : watched_(watched), types_(std::move(types)), seen_(std::move(seen)) {
        watched->installEventFilter(this);
    }
    ~EventCounter() override {
        if (watched_) watched_->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (types_.contains(event->type())) seen_();
        return false;
    }

private:
    QPointer<QObject> watched_;
    QList<QEvent::Type> types_;
    std::function<void()> seen_;
};

// The tasks tab over a scope's real repositories (an account for `account`), inside a
// navigator in a window, with the fake account server's assistant for an account and the
// no-network services for a profile.
class TasksTabTest : public UiTest {
protected:
    // The dialog or sheet of `T` named `name` once it shows over the tab, or null when it does not.
    template <typename T>
    T* shownOver(const char* name) {
        T* shown = nullptr;
        const bool visible = processEventsUntil([&] {
            shown = tab->window()->findChild<T*>(QString::fromLatin1(name));
            return shown && shown->isVisible();
        });
        return visible ? shown : nullptr;
    }
    void open(bool account, int viewIndex = 0, int windowHeight = 800, int windowWidth = 420) {
        f = std::make_unique<StoreFixture>(account);
        useCases = std::make_shared<LinkedDeleteUseCases>(
            std::make_shared<DriftLinkedDeleteRepository>(f->store), coordinator);
        tasks = std::make_shared<DriftTasksRepository>(f->store, clock->timeZone());
        categories = std::make_shared<DriftCategoriesRepository>(f->store);
        auto cases = useCases;
        model = std::make_shared<TasksViewModel>(
            tasks, categories,
            [cases](QString id, bool reminder) { return cases->deleteTask(id, reminder); },
            [cases](QString id) { return cases->deleteCategory(id); }, clock);
        std::shared_ptr<OnlineAppServices> services;
        RepositoryScope scope = RepositoryScope::localProfile(kProfileUuid);
        if (account) {
            server.addAccount(kAccount, kToken);
            server.start();
            auto session = std::make_shared<MemorySyncV5Session>();
            runTask(
                session->save(QString::fromStdString(kAccount), QString::fromStdString(kToken)));
            services = std::make_shared<HttpOnlineAppServices>(
                session, std::make_shared<RecordingAnalytics>(), fixedBaseUri(server.baseUrl()));
            scope = RepositoryScope::onlineAccount(QString::fromStdString(kAccount));
        } else {
            services = std::make_shared<NoNetworkOnlineAppServices>(scope);
        }
        QWidget* window = makeWindow(windowWidth, windowHeight);
        navigator = new Navigator(window);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        tab =
            new TasksRepositoryView(model, scope, services, viewIndex, nullptr, &controller, clock);
        navigator->setRoot(tab);
        ASSERT_TRUE(processEventsUntil([&] { return tab->views()->isVisible(); }));
    }

    void TearDown() override {
        window_.reset();
        QApplication::processEvents();
        f.reset();
        server.stop();
    }

    RepositoryTaskRecord stored(const QString& text) {
        for (const auto& record : runTask(tasks->getTasks())) {
            if (record.rawContent == text) return record;
        }
        ADD_FAILURE() << "no task " << text.toStdString();
        return {};
    }
    QStringList storedTexts() {
        QStringList texts;
        for (const auto& record : runTask(tasks->getTasks())) texts << record.rawContent;
        return texts;
    }
    static QString taskId(const QString& number) {
        return QStringLiteral("e0000000-0000-4000-8000-0000000000") + number;
    }
    RepositoryTaskRecord save(const QString& id, const QString& text, std::optional<QDate> day,
                              std::optional<QString> rule = std::nullopt) {
        RepositoryTaskRecord record;
        record.id = taskId(id);
        record.documentId = QStringLiteral("d0000000-0000-4000-8000-0000000000%1").arg(id);
        record.rawContent = text;
        record.scheduledOn = day;
        record.recurrenceRule = rule;
        if (rule && day) {
            record.scheduledAt = QDateTime(*day, QTime(9, 0), kViewMoscow).toUTC();
            record.scheduledLocalDate = day;
            record.scheduledLocalTime = QStringLiteral("09:00");
            record.scheduledOn.reset();
        }
        record.createdAt = clock->now();
        record.updatedAt = clock->now();
        runTask(tasks->saveTask(record));
        return record;
    }
    // Saves a task of `day` at `time` of the view's zone.
    void saveTimed(const QString& id, const QString& text, const QDate& day, const QTime& time) {
        RepositoryTaskRecord record;
        record.id = taskId(id);
        record.documentId = QStringLiteral("d0000000-0000-4000-8000-0000000000%1").arg(id);
        record.rawContent = text;
        record.scheduledAt = QDateTime(day, time, kViewMoscow).toUTC();
        record.scheduledLocalDate = day;
        record.scheduledLocalTime = time.toString(QStringLiteral("HH:mm"));
        record.createdAt = clock->now();
        record.updatedAt = clock->now();
        runTask(tasks->saveTask(record));
    }
    // Waits until the tab shows `count` tasks.
    void waitForShown(int count) {
        ASSERT_TRUE(processEventsUntil([&] { return tab->shownTasks().size() == count; }))
            << tab->shownTasks().size();
    }
    SnackBarHost* snacks() { return SnackBarHost::of(tab); }
    // The texts of every snack bar shown from now until `condition` holds.
    bool waitForSnack(const QString& text) {
        return processEventsUntil([&] {
            if (snacks()->currentText() == text) return true;
            if (!snacks()->currentText().isEmpty() && snacks()->waiting() > 0) snacks()->dismiss();
            return false;
        });
    }
    void typeQuick(const QString& text) {
        tab->composer()->field()->setFocus();
        tab->quickText()->setPlainText(text);
    }
    // Clicks the add button and gives the task editor's sheet once it shows, or none.
    BottomSheet* openEditorFromAddButton() {
        if (!clickShown(tab->addButton())) return nullptr;
        BottomSheet* sheet = nullptr;
        processEventsUntil([&] {
            sheet = tab->window()->findChild<BottomSheet*>(QStringLiteral("task_editor_sheet"));
            return sheet && sheet->isVisible() && !sheet->isFinished();
        });
        return sheet && sheet->isVisible() && !sheet->isFinished() ? sheet : nullptr;
    }

    std::shared_ptr<FixedClock> clock =
        std::make_shared<FixedClock>(QDateTime(kViewToday, QTime(10, 0), kViewMoscow), kViewMoscow);
    FakeAccountServer server;
    std::unique_ptr<StoreFixture> f;
    std::shared_ptr<TestSyncCoordinator> coordinator = std::make_shared<TestSyncCoordinator>();
    std::shared_ptr<LinkedDeleteUseCases> useCases;
    std::shared_ptr<DriftTasksRepository> tasks;
    std::shared_ptr<DriftCategoriesRepository> categories;
    std::shared_ptr<TasksViewModel> model;
    TasksRepositoryController controller;
    Navigator* navigator = nullptr;
    TasksRepositoryView* tab = nullptr;
};

}  // namespace

// Every view of the tab, with its tasks, shows its texts whole in both languages and at both
// font sizes, down to the narrowest window (a 400 px screen at one and a half times the size).
TEST_F(TasksTabTest, EveryViewShowsItsTextsWholeAtEveryLookDownToTheNarrowestWindow) {
    std::vector<ScreenLook> looks = screenLooksDownTo320();
    for (const char* locale : {"en", "ru"})
        for (const int font : {14, 20}) looks.push_back({locale, 267, font});
    for (const ScreenLook& look : looks) {
        const ScopedScreenLook scoped(look);
        open(false, 0, 800, look.width);
        runTask(categories->saveCategory(
            {QStringLiteral("c0000000-0000-4000-8000-000000000001"), QStringLiteral("Work")}));
        save(QStringLiteral("01"), QStringLiteral("Walk the dog"), kViewToday,
             QStringLiteral("weekly"));
        save(QStringLiteral("02"), QStringLiteral("Pay rent"), kViewToday);
        save(QStringLiteral("03"), QStringLiteral("Sort the post"), std::nullopt);
        waitForShown(3);
        for (int view = 0; view < 6; ++view) {
            SCOPED_TRACE(view);
            tab->setViewIndex(view);
            EXPECT_EQ(settledClippedTexts(tab), QStringList());
        }
        window_.reset();
        QApplication::processEvents();
        f.reset();
    }
}

// Every view of the tab, with a crowded day (tasks of long titles and many tags, timed ones
// over one another, a whole day's), a long category name and the backlog, shows every text
// whole and no control over another or out of reach in every window the user may have, as does
// each view's empty state.
TEST_F(TasksTabTest, EveryViewOfACrowdedWeekFitsEveryWindow) {
    for (const auto& [look, height] : screenWindows()) {
        const ScopedScreenLook scoped(look);
        SCOPED_TRACE(height);
        open(false, 0, height, look.width);
        // Each view's empty state first.
        for (int view = 0; view < TasksRepositoryView::kViewCount; ++view) {
            SCOPED_TRACE(view);
            tab->setViewIndex(view);
            EXPECT_EQ(settledClippedTexts(window_.get()), QStringList());
            EXPECT_EQ(settledMisplacedControls(window_.get()), QStringList());
        }
        runTask(
            categories->saveCategory({QStringLiteral("c0000000-0000-4000-8000-000000000001"),
                                      QStringLiteral("Квартальная отчётность и планирование")}));
        save(QStringLiteral("01"), QStringLiteral("Walk the dog"), kViewToday,
             QStringLiteral("weekly"));
        save(QStringLiteral("02"),
             QStringLiteral("Переосвидетельствование водительского удостоверения #работа #дом "
                            "#срочно #документы #налоги"),
             kViewToday);
        save(QStringLiteral("03"), QStringLiteral("Pay rent"), kViewToday);
        save(QStringLiteral("04"), QStringLiteral("Sort the post"), kViewToday);
        saveTimed(QStringLiteral("05"), QStringLiteral("Стоматологическая консультация"),
                  kViewToday, QTime(9, 0));
        saveTimed(QStringLiteral("06"), QStringLiteral("Stand-up"), kViewToday, QTime(9, 15));
        saveTimed(QStringLiteral("07"), QStringLiteral("Review the quarterly budget draft"),
                  kViewToday, QTime(9, 30));
        save(QStringLiteral("08"), QStringLiteral("Достопримечательности Санкт-Петербурга"),
             std::nullopt);
        // Two of them under the category, for its column of the board.
        for (RepositoryTaskRecord record : runTask(tasks->getTasks())) {
            if (!record.rawContent.contains(QStringLiteral("#работа")) &&
                record.rawContent != QStringLiteral("Стоматологическая консультация"))
                continue;
            record.categoryId = QStringLiteral("c0000000-0000-4000-8000-000000000001");
            runTask(tasks->saveTask(record));
        }
        waitForShown(8);
        for (int view = 0; view < TasksRepositoryView::kViewCount; ++view) {
            SCOPED_TRACE(view);
            tab->setViewIndex(view);
            EXPECT_EQ(settledClippedTexts(window_.get()), QStringList());
            EXPECT_EQ(settledMisplacedControls(window_.get()), QStringList());
        }
        window_.reset();
        QApplication::processEvents();
        f.reset();
    }
}

TEST_F(TasksTabTest, AProfileSavesThePlainTextWithoutAskingTheAssistant) {
    open(false);
    typeQuick(QStringLiteral("  Buy milk "));
    EXPECT_FALSE(tab->interpreter()->state().failed);
    EXPECT_EQ(tab->composer()->preview()->label(), QStringLiteral("Goes to the backlog"));
    EXPECT_NE(tab->composer()->preview()->iconName(), QStringLiteral("error_outline"));
    EXPECT_TRUE(tab->composer()->canSubmit());
    runTask(tab->composer()->submit());
    EXPECT_EQ(stored(QStringLiteral("Buy milk")).status, RepositoryTaskStatus::active);
    EXPECT_TRUE(tab->quickText()->toPlainText().isEmpty());
    waitForShown(1);
}

TEST_F(TasksTabTest, AConfidentReadingIsSavedWithTheServersTitleAndAnUnsureOneWithTheText) {
    open(true);
    // An unsure reading leaves the plain text, without a date, to be saved.
    const struct {
        double confidence;
        QString saved;
        QString label;
        std::optional<QDate> day;
        std::optional<QString> time;
    } cases[] = {
        {0.65, QStringLiteral("Dentist appointment"), QStringLiteral("Tomorrow · 09:30"),
         kViewToday.addDays(1), QStringLiteral("09:30")},
        {0.64, QStringLiteral("dentist tmrw 9:30"), QStringLiteral("Possibly Tomorrow · 09:30"),
         std::nullopt, std::nullopt},
    };
    for (const auto& entry : cases) {
        server.queueFault(FakeServerRoute::aiParseTask,
                          FakeServerFault::rawStatus(
                              200,
                              QStringLiteral(R"({"title":"Dentist appointment","confidence":%1,)"
                                             R"("scheduled_date":"2026-03-05",)"
                                             R"("scheduled_time":"09:30"})")
                                  .arg(entry.confidence)
                                  .toUtf8(),
                              "application/json"));
        typeQuick(QStringLiteral("dentist tmrw 9:30"));
        EXPECT_FALSE(tab->composer()->canSubmit());  // waiting for the reading
        ASSERT_TRUE(processEventsUntil(
            [&] { return tab->interpreter()->state().interpretation.has_value(); }));
        EXPECT_EQ(tab->composer()->preview()->label(), entry.label);
        runTask(tab->composer()->submit());
        const RepositoryTaskRecord record = stored(entry.saved);
        EXPECT_EQ(record.scheduledLocalDate, entry.day);
        EXPECT_EQ(record.scheduledLocalTime, entry.time);
    }
}

TEST_F(TasksTabTest, AFailedQuickCreateIsToldAndTheComposerKeepsTheText) {
    open(false);
    runTask(f->database->repositoryWriteGate().pauseAndDrain());
    typeQuick(QStringLiteral("Call the bank"));
    runTask(tab->composer()->submit());
    EXPECT_EQ(snacks()->currentKey(), QStringLiteral("quick-task-save-error"));
    EXPECT_EQ(snacks()->currentText(), QStringLiteral("The operation failed."));
    EXPECT_EQ(tab->quickText()->toPlainText(), QStringLiteral("Call the bank"));
    f->database->repositoryWriteGate().resume();
}

// The agenda's day headings are told relative to the agenda's today, and move on with it.
TEST_F(TasksTabTest, TheAgendasDayHeadingsFollowToday) {
    open(false);
    save(QStringLiteral("01"), QStringLiteral("Pay rent"), kViewToday);
    save(QStringLiteral("02"), QStringLiteral("Walk"), kViewToday.addDays(1));
    save(QStringLiteral("03"), QStringLiteral("Swim"), kViewToday.addDays(2));
    waitForShown(3);
    auto* agenda = tab->findChild<TaskAgendaView*>();
    const auto headings = [&] {
        QStringList texts;
        for (int row = 0; row < agenda->model()->rowCount(); ++row) {
            const QModelIndex index = agenda->model()->index(row);
            if (agenda->model()->keys().at(row).startsWith(QStringLiteral("agenda_day_")))
                texts << index.data(Qt::DisplayRole).toString();
        }
        return texts;
    };
    EXPECT_EQ(headings(), (QStringList{"Today", "Tomorrow", "Friday, 6 March"}));

    // The next day, with the next change of the tasks.
    clock->setNow(clock->now().addDays(1));
    save(QStringLiteral("04"), QStringLiteral("Read"), kViewToday.addDays(3));
    waitForShown(4);
    EXPECT_TRUE(processEventsUntil([&] {
        return headings() == QStringList({"Today", "Tomorrow", "Saturday, 7 March"});
    })) << headings().join(", ").toStdString();
}

TEST_F(TasksTabTest, TogglingFromTheAgendaMarksTheTaskAndSaysSo) {
    open(false);
    save(QStringLiteral("01"), QStringLiteral("Pay rent"), kViewToday);
    save(QStringLiteral("02"), QStringLiteral("Walk"), kViewToday, QStringLiteral("daily"));
    waitForShown(2);
    auto* agenda = tab->findChild<TaskAgendaView*>();
    ASSERT_EQ(agenda->model()->keys(),
              (QStringList{"agenda_day_2026-03-04", "agenda_task_" + taskId("02"),
                           "agenda_task_" + taskId("01")}));
    const auto toggleRow = [&](const QString& key) {
        const QModelIndex index = agenda->model()->index(agenda->model()->rowOf(key));
        QTest::mouseClick(agenda->list()->viewport(), Qt::LeftButton, {},
                          AgendaRowGeometry::of(agenda->list()->visualRect(index)).toggle.center());
    };
    toggleRow("agenda_task_" + taskId("01"));
    ASSERT_TRUE(waitForSnack(QStringLiteral("Task done")));
    EXPECT_EQ(stored(QStringLiteral("Pay rent")).status, RepositoryTaskStatus::completed);
    snacks()->dismiss();
    ASSERT_TRUE(processEventsUntil(
        [&] { return tab->shownTasks()[1].isCompleted() || tab->shownTasks()[0].isCompleted(); }));
    toggleRow("agenda_task_" + taskId("01"));
    ASSERT_TRUE(waitForSnack(QStringLiteral("Task marked as not done")));
    snacks()->dismiss();
    // A repeating task is never marked done, and nothing claims it was.
    toggleRow("agenda_task_" + taskId("02"));
    settle(200);
    EXPECT_EQ(snacks()->currentText(), QString());
    EXPECT_EQ(stored(QStringLiteral("Walk")).status, RepositoryTaskStatus::active);
}

// A repeating task has no done mark: where a one-off task has its tick, the agenda, the board and
// the backlog show the repeat icon, and a click there writes nothing; in the agenda and on the
// board it opens the task as a click on the rest of the row does. Before, each showed an empty
// tick that did nothing when clicked.
TEST_F(TasksTabTest, ARepeatingTaskShowsItsRepeatIconWhereATickWouldBeAndAClickThereOpensIt) {
    open(false);
    runTask(categories->saveCategory(
        {QStringLiteral("c0000000-0000-4000-8000-000000000001"), QStringLiteral("Work")}));
    save(QStringLiteral("01"), QStringLiteral("Walk"), kViewToday, QStringLiteral("weekly"));
    save(QStringLiteral("02"), QStringLiteral("Stretch"), std::nullopt, QStringLiteral("daily"));
    save(QStringLiteral("03"), QStringLiteral("Pay rent"), kViewToday);
    save(QStringLiteral("04"), QStringLiteral("Sort the post"), std::nullopt);
    waitForShown(4);
    // The icon names the painter draws inside `box` of the list's viewport.
    const auto drawnIn = [](QListView* list, const QRect& box) {
        QStringList names;
        for (const test::PaintedText& run : test::paintedTexts(list->viewport())) {
            if (box.contains(run.box.center().toPoint())) names << run.text;
        }
        return names;
    };
    const auto rowRect = [](QListView* list, const QString& key) {
        const auto* entries = qobject_cast<const TaskEntryModel*>(list->model());
        return list->visualRect(list->model()->index(entries->rowOf(key), 0));
    };
    // Clicks `at` in `list` and gives the content of the detail dialog it opened, if any.
    const auto clickForDetail = [&](QListView* list, const QPoint& at) -> QString {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QLabel* content = nullptr;
        processEventsUntil(
            [&] {
                content = tab->window()->findChild<QLabel*>(QStringLiteral("task_detail_content"));
                return content && content->isVisible();
            },
            2000);
        if (!content || !content->isVisible()) return {};
        const QString text = content->text();
        EXPECT_TRUE(
            clickShown(tab->window()->findChild<QWidget*>(QStringLiteral("task_detail_close"))));
        EXPECT_TRUE(processEventsUntil([&] {
            return !tab->window()->findChild<QLabel*>(QStringLiteral("task_detail_content"));
        }));
        return text;
    };

    auto* agenda = tab->findChild<TaskAgendaView*>();
    const QRect walk =
        AgendaRowGeometry::of(rowRect(agenda->list(), "agenda_task_" + taskId("01"))).toggle;
    const QRect rent =
        AgendaRowGeometry::of(rowRect(agenda->list(), "agenda_task_" + taskId("03"))).toggle;
    EXPECT_EQ(drawnIn(agenda->list(), walk), QStringList{QStringLiteral("repeat")});
    EXPECT_EQ(drawnIn(agenda->list(), rent), QStringList());
    EXPECT_EQ(clickForDetail(agenda->list(), walk.center()), QStringLiteral("Walk"));

    tab->setViewIndex(2);
    auto* board = tab->findChild<CategoryBoard*>();
    ASSERT_TRUE(processEventsUntil(
        [&] { return board->isVisible() && board->column(QStringLiteral("category-drop-none")); }));
    CategoryColumn* none = board->column(QStringLiteral("category-drop-none"));
    ASSERT_TRUE(processEventsUntil([&] { return none->model()->rowCount() == 4; }));
    const QRect walkTile = BoardTileDelegate::checkboxRect(
        rowRect(none->list(), QStringLiteral("category-drag-") + taskId("01")));
    const QRect rentTile = BoardTileDelegate::checkboxRect(
        rowRect(none->list(), QStringLiteral("category-drag-") + taskId("03")));
    EXPECT_EQ(drawnIn(none->list(), walkTile), QStringList{QStringLiteral("repeat")});
    EXPECT_EQ(drawnIn(none->list(), rentTile), QStringList());
    EXPECT_EQ(clickForDetail(none->list(), walkTile.center()), QStringLiteral("Walk"));

    tab->setViewIndex(3);
    auto* backlog = tab->findChild<BacklogView*>();
    ASSERT_TRUE(processEventsUntil([&] { return backlog->list()->isVisible(); }));
    const auto backlogBox = [&](const QString& id) {
        const QRect row = rowRect(backlog->list(), QStringLiteral("backlog_%1_").arg(taskId(id)) +
                                                       (id == QStringLiteral("02") ? "0" : "1"));
        return backlog->delegate()->geometry(row, backlog->list()->font()).checkbox;
    };
    EXPECT_EQ(drawnIn(backlog->list(), backlogBox(QStringLiteral("02"))),
              QStringList{QStringLiteral("repeat")});
    EXPECT_EQ(drawnIn(backlog->list(), backlogBox(QStringLiteral("04"))), QStringList());
    QTest::mouseClick(backlog->list()->viewport(), Qt::LeftButton, {},
                      backlogBox(QStringLiteral("02")).center());
    settle(200);
    EXPECT_EQ(snacks()->currentText(), QString());
    EXPECT_EQ(stored(QStringLiteral("Walk")).status, RepositoryTaskStatus::active);
    EXPECT_EQ(stored(QStringLiteral("Stretch")).status, RepositoryTaskStatus::active);
}

// A task's text that its row cuts short shows whole as the tool tip over it, in every view;
// a text shown whole has none. Before, a long task was cut with an ellipsis and could be read
// only in the editor.
TEST_F(TasksTabTest, AHoveredTaskTextCutShortShowsWholeAsItsToolTipInEveryView) {
    open(false);
    runTask(categories->saveCategory(
        {QStringLiteral("c0000000-0000-4000-8000-000000000001"), QStringLiteral("Work")}));
    const QString longDated = QStringLiteral(
        "Call the insurance company about the claim for the scratched car door and ask whether "
        "the garage on the corner may do the repair, and when the assessor can come to see it");
    const QString longUndated = QStringLiteral(
        "Read the book about the history of the harbour that the neighbour lent me last spring");
    save(QStringLiteral("01"), longDated, kViewToday);
    save(QStringLiteral("02"), QStringLiteral("Buy milk"), kViewToday);
    save(QStringLiteral("03"), longUndated, std::nullopt);
    save(QStringLiteral("04"), QStringLiteral("Post"), std::nullopt);
    waitForShown(4);
    // The point over the text of the row showing `text` in `list`, by the view's geometry.
    using TextPoint = std::function<QPoint(TaskListView*, const QRect&)>;
    const TextPoint cardText = [](TaskListView*, const QRect& row) {
        return TaskCardGeometry::of(row).text.center();
    };
    const struct {
        int view;
        QList<QString> texts;
        std::function<TaskListView*()> list;
        TextPoint at;
    } views[] = {
        {0,
         {longDated, QStringLiteral("Buy milk")},
         [&] { return tab->findChild<TaskAgendaView*>()->list(); },
         [](TaskListView*, const QRect& row) { return AgendaRowGeometry::of(row).text.center(); }},
        {1,
         {longDated, QStringLiteral("Buy milk")},
         [&] { return tab->findChild<MonthView*>()->list(); },
         cardText},
        {2,
         {longUndated, QStringLiteral("Post")},
         [&] {
             return tab->findChild<CategoryBoard*>()
                 ->column(QStringLiteral("category-drop-none"))
                 ->list();
         },
         [](TaskListView*, const QRect& row) {
             return QPoint(BoardTileDelegate::checkboxRect(row).right() + 40, row.center().y());
         }},
        {3,
         {longUndated, QStringLiteral("Post")},
         [&] { return tab->findChild<BacklogView*>()->list(); },
         [&](TaskListView* list, const QRect& row) {
             return tab->findChild<BacklogView*>()
                 ->delegate()
                 ->geometry(row, list->font())
                 .text.center();
         }},
        {4,
         {longDated, QStringLiteral("Buy milk")},
         [&] { return tab->findChild<AllTasksView*>()->list(); },
         cardText},
    };
    for (const auto& each : views) {
        SCOPED_TRACE(each.view);
        tab->setViewIndex(each.view);
        TaskListView* list = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            list = each.list();
            return list && list->isVisible() && list->model()->rowCount() > 0;
        }));
        // The tool tip the user's pointer resting over `text` brings up.
        const auto tipOver = [&](const QString& text) -> QString {
            for (int row = 0; row < list->model()->rowCount(); ++row) {
                const QModelIndex index = list->model()->index(row, 0);
                if (index.data().toString() != text) continue;
                list->scrollTo(index);
                const QPoint at = each.at(list, list->visualRect(index));
                QHelpEvent hover(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
                QApplication::sendEvent(list->viewport(), &hover);
                return QToolTip::isVisible() ? QToolTip::text() : QString();
            }
            ADD_FAILURE() << "no row " << text.toStdString();
            return {};
        };
        QToolTip::hideText();
        EXPECT_NE(tipOver(each.texts[1]), each.texts[1]);
        EXPECT_EQ(tipOver(each.texts[0]), each.texts[0]);
        QToolTip::hideText();
    }
}

// "Assign date" on a task of the backlog written down days ago: turning the backlog switch off
// offers the tab's date (today), not the day the task was written down, and the saved task is in
// today's agenda. Before, it offered that past day and a save put the task out of the agenda.
TEST_F(TasksTabTest, ADateGivenToABacklogTaskStartsFromTodayNotFromWhenItWasWrittenDown) {
    open(false, 3);
    RepositoryTaskRecord record;
    record.id = taskId(QStringLiteral("01"));
    record.documentId = QStringLiteral("d0000000-0000-4000-8000-000000000001");
    record.rawContent = QStringLiteral("Sort the post");
    record.createdAt = clock->now().addDays(-5);
    record.updatedAt = record.createdAt;
    runTask(tasks->saveTask(record));
    waitForShown(1);
    auto* backlog = tab->findChild<BacklogView*>();
    ASSERT_TRUE(processEventsUntil([&] { return backlog->list()->isVisible(); }));
    const QRect row = backlog->list()->visualRect(backlog->model()->index(0));
    QTest::mouseClick(
        backlog->list()->viewport(), Qt::LeftButton, {},
        backlog->delegate()->geometry(row, backlog->list()->font()).assignDate.center());
    CreateTaskDialog* editor = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        editor = tab->window()->findChild<CreateTaskDialog*>();
        return editor && editor->isVisible();
    }));
    auto* dateRow = editor->findChild<QWidget*>(QStringLiteral("task_details_date"));
    ASSERT_TRUE(clickShown(editor->findChild<QWidget*>(QStringLiteral("task_details_backlog"))));
    ASSERT_TRUE(dateRow->isEnabled());
    QStringList shown;
    for (const test::PaintedText& run : test::paintedTexts(dateRow)) shown << run.text;
    EXPECT_TRUE(shown.contains(QStringLiteral("Today, 4 March")))
        << shown.join(" | ").toStdString();
    ASSERT_TRUE(clickShown(editor->findChild<QWidget*>(QStringLiteral("task_details_save"))));
    ASSERT_TRUE(waitForSnack(QStringLiteral("Task moved to Mar 4, 2026 (Today)")));
    EXPECT_EQ(stored(QStringLiteral("Sort the post")).scheduledLocalDate, kViewToday);
    tab->setViewIndex(0);
    auto* agenda = tab->findChild<TaskAgendaView*>();
    EXPECT_TRUE(processEventsUntil([&] {
        return agenda->isVisible() && agenda->model()->rowOf("agenda_task_" + record.id) >= 0;
    }));
}

// A task given a date from the backlog, or taken back into it from its detail, leaves the view
// it was in: the message says where it went, in either language. Before, it said only "Task
// saved", and the task was gone from sight.
TEST_F(TasksTabTest, ADateGivenOrTakenAwaySaysWhereTheTaskWent) {
    const struct {
        const char* locale;
        const char* toDay;
        const char* toBacklog;
    } cases[] = {
        {"en", "Task moved to Mar 4, 2026 (Today)", "Task moved to the backlog"},
        {"ru", "Задача перенесена на 4 мар. 2026 г. (Сегодня)", "Задача перенесена в бэклог"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        translations().setLocale(QString::fromLatin1(c.locale));
        open(false, 3);
        const RepositoryTaskRecord record =
            save(QStringLiteral("21"), QStringLiteral("Sort the post"), std::nullopt);
        auto* backlog = tab->findChild<BacklogView*>();
        ASSERT_TRUE(processEventsUntil(
            [&] { return backlog->list()->isVisible() && backlog->model()->rowCount() == 1; }));
        const QRect row = backlog->list()->visualRect(backlog->model()->index(0));
        QTest::mouseClick(
            backlog->list()->viewport(), Qt::LeftButton, {},
            backlog->delegate()->geometry(row, backlog->list()->font()).assignDate.center());
        CreateTaskDialog* editor = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            editor = tab->window()->findChild<CreateTaskDialog*>();
            return editor && editor->isVisible();
        }));
        ASSERT_TRUE(
            clickShown(editor->findChild<QWidget*>(QStringLiteral("task_details_backlog"))));
        ASSERT_TRUE(clickShown(editor->findChild<QWidget*>(QStringLiteral("task_details_save"))));
        // ICU keeps the year and its mark together with a space that does not break.
        ASSERT_TRUE(processEventsUntil([&] {
            return snacks()->currentText().simplified() == QString::fromUtf8(c.toDay);
        })) << snacks()->currentText().toStdString();
        snacks()->dismiss();

        // Back into the backlog from the agenda's detail and its editor.
        tab->setViewIndex(0);
        auto* agenda = tab->findChild<TaskAgendaView*>();
        const QString key = QStringLiteral("agenda_task_") + record.id;
        ASSERT_TRUE(processEventsUntil(
            [&] { return agenda->isVisible() && agenda->model()->rowOf(key) >= 0; }));
        ASSERT_TRUE(
            processEventsUntil([&] { return !tab->window()->findChild<CreateTaskDialog*>(); }));
        const QModelIndex index = agenda->model()->index(agenda->model()->rowOf(key));
        QTest::mouseClick(agenda->list()->viewport(), Qt::LeftButton, {},
                          AgendaRowGeometry::of(agenda->list()->visualRect(index)).text.center());
        auto* detail = shownOver<Dialog>("task_detail_dialog");
        ASSERT_NE(detail, nullptr);
        ASSERT_TRUE(clickShown(detail->findChild<QWidget*>(QStringLiteral("task_detail_edit"))));
        ASSERT_TRUE(processEventsUntil([&] {
            editor = tab->window()->findChild<CreateTaskDialog*>();
            return editor && editor->isVisible();
        }));
        ASSERT_TRUE(
            clickShown(editor->findChild<QWidget*>(QStringLiteral("task_details_backlog"))));
        ASSERT_TRUE(clickShown(editor->findChild<QWidget*>(QStringLiteral("task_details_save"))));
        ASSERT_TRUE(waitForSnack(QString::fromUtf8(c.toBacklog)));
        EXPECT_FALSE(stored(QStringLiteral("Sort the post")).scheduledOn.has_value());
        runTask(tasks->deleteTask(record.id));
        window_.reset();
        QApplication::processEvents();
    }
    translations().setLocale(QStringLiteral("en"));
}

// The composer's line on what becomes of the typed task, cut short in a narrow window in
// Russian, shows whole as the tool tip over it. Before, it read "Без даты: задача попа…" with
// nothing to show the rest.
TEST_F(TasksTabTest, TheComposersReadingCutShortShowsWholeAsItsToolTip) {
    translations().setLocale(QStringLiteral("ru"));
    open(false);
    tab->window()->resize(360, 800);
    QTest::mouseClick(tab->composer()->field()->viewport(), Qt::LeftButton);
    SemanticSchedulePreview* preview = tab->composer()->preview();
    ASSERT_TRUE(processEventsUntil([&] { return preview->isVisible() && preview->width() > 0; }));
    settle(300);
    const QString whole = QStringLiteral("Без даты: задача попадёт в бэклог");
    ASSERT_EQ(preview->label(), whole);
    const QPoint at = preview->rect().center();
    QHelpEvent hover(QEvent::ToolTip, at, preview->mapToGlobal(at));
    QApplication::sendEvent(preview, &hover);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), whole);
    QToolTip::hideText();
    translations().setLocale(QStringLiteral("en"));
}

// A task of several lines (typed with Enter in the editor, or a note of several lines made a
// task) is shown on its one line in the cards, the backlog's rows and the board's tiles, its
// line breaks as blanks. Before, each line was drawn under the last, out of the card.
TEST_F(TasksTabTest, ATaskOfSeveralLinesShowsOnItsOneLineInCardsRowsAndTiles) {
    open(false);
    runTask(categories->saveCategory(
        {QStringLiteral("c0000000-0000-4000-8000-000000000001"), QStringLiteral("Work")}));
    save(QStringLiteral("01"), QStringLiteral("Shopping:\nmilk\nbread"), kViewToday);
    save(QStringLiteral("02"), QStringLiteral("Packing:\nsocks\nshirts"), std::nullopt);
    waitForShown(2);
    const struct {
        int view;
        QString text;
        QString shown;
        std::function<TaskListView*()> list;
    } views[] = {
        {1, QStringLiteral("Shopping:\nmilk\nbread"), QStringLiteral("Shopping: milk bread"),
         [&] { return tab->findChild<MonthView*>()->list(); }},
        {2, QStringLiteral("Packing:\nsocks\nshirts"), QStringLiteral("Packing: socks shirts"),
         [&] {
             return tab->findChild<CategoryBoard*>()
                 ->column(QStringLiteral("category-drop-none"))
                 ->list();
         }},
        {3, QStringLiteral("Packing:\nsocks\nshirts"), QStringLiteral("Packing: socks shirts"),
         [&] { return tab->findChild<BacklogView*>()->list(); }},
        {4, QStringLiteral("Shopping:\nmilk\nbread"), QStringLiteral("Shopping: milk bread"),
         [&] { return tab->findChild<AllTasksView*>()->list(); }},
    };
    for (const auto& each : views) {
        SCOPED_TRACE(each.view);
        tab->setViewIndex(each.view);
        TaskListView* list = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            list = each.list();
            return list && list->isVisible() && list->model()->rowCount() > 0;
        }));
        QRect row;
        for (int at = 0; at < list->model()->rowCount(); ++at) {
            const QModelIndex index = list->model()->index(at, 0);
            if (index.data().toString() == each.text) row = list->visualRect(index);
        }
        ASSERT_FALSE(row.isEmpty());
        QStringList inRow;
        for (const test::PaintedText& run : test::paintedTexts(list->viewport())) {
            if (row.contains(run.box.toRect())) inRow << run.text;
        }
        EXPECT_TRUE(inRow.contains(each.shown)) << inRow.join(" | ").toStdString();
    }
}

TEST_F(TasksTabTest, TheListFollowsTasksWrittenElsewhereAndNotesTurnedIntoTasksOrBack) {
    open(false);
    DriftJournalRepository journal(f->store, kViewMoscow);
    save(QStringLiteral("01"), QStringLiteral("Pay rent"), kViewToday);
    waitForShown(1);
    const auto shownTexts = [&] {
        QStringList texts;
        for (const auto& task : tab->shownTasks()) texts << task.content();
        texts.sort();
        return texts;
    };
    const auto waitForTexts = [&](const QStringList& texts) {
        return processEventsUntil([&] { return shownTexts() == texts; });
    };
    // Journal notes come and change; the list keeps its one task.
    auto note =
        runTask(journal.appendNote(QStringLiteral("Call the bank"), clock->now(), kViewToday,
                                   QStringLiteral("d0000000-0000-4000-8000-0000000000aa"),
                                   QStringLiteral("e0000000-0000-4000-8000-0000000000aa")));
    note.rawContent = QStringLiteral("Call the bank today");
    runTask(journal.saveNote(kViewToday, note));
    // A note turned into a task joins the list.
    RepositoryTaskRecord converted;
    converted.id = note.id;
    converted.documentId = note.documentId;
    converted.rawContent = note.rawContent;
    converted.scheduledOn = kViewToday;
    runTask(tasks->convertNoteToTask(converted, note.rawContent));
    ASSERT_TRUE(waitForTexts({QStringLiteral("Call the bank today"), QStringLiteral("Pay rent")}));
    // A task edited from the journal shows its new text.
    auto day = runTask(firstOf(journal.watchJournal(kViewToday)));
    ASSERT_TRUE(day);
    for (auto edited : day->notes) {
        if (edited.id != note.id) continue;
        edited.rawContent = QStringLiteral("Call the bank at noon");
        runTask(journal.saveNote(kViewToday, edited));
    }
    ASSERT_TRUE(
        waitForTexts({QStringLiteral("Call the bank at noon"), QStringLiteral("Pay rent")}));
    // A task turned back into a note leaves the list, and so does a task deleted as a note.
    runTask(tasks->convertToNote(note.id));
    ASSERT_TRUE(waitForTexts({QStringLiteral("Pay rent")}));
    runTask(journal.deleteNote(taskId("01")));
    ASSERT_TRUE(waitForTexts({}));
}

TEST_F(TasksTabTest, ConvertAndAFailedToggleTellTheirOutcome) {
    open(false);
    save(QStringLiteral("01"), QStringLiteral("Pay rent"), kViewToday);
    waitForShown(1);
    const Task task = tab->shownTasks().first();
    runTask(tab->convert(task));
    EXPECT_EQ(snacks()->currentText(),
              QStringLiteral("Task turned into a note: it is in the journal"));
    snacks()->dismiss();
    waitForShown(0);
    save(QStringLiteral("03"), QStringLiteral("Buy milk"), std::nullopt);
    waitForShown(1);
    runTask(f->database->repositoryWriteGate().pauseAndDrain());
    runTask(tab->toggle(tab->shownTasks().first()));
    EXPECT_EQ(snacks()->currentKey(), QStringLiteral("task-toggle-error"));
    EXPECT_EQ(snacks()->currentText(), QStringLiteral("The operation failed."));
    f->database->repositoryWriteGate().resume();
    EXPECT_EQ(stored(QStringLiteral("Buy milk")).status, RepositoryTaskStatus::active);
}

TEST_F(TasksTabTest, ViewsOneToFiveShowTheAddButton) {
    open(false);
    for (int index = 0; index < TasksRepositoryView::kViewCount; ++index) {
        tab->setViewIndex(index);
        QApplication::processEvents();
        EXPECT_EQ(tab->addButton()->isVisible(), index != 0) << index;
        EXPECT_TRUE(tab->views()->widgetAt(index)->isVisible()) << index;
    }
}

TEST_F(TasksTabTest, TheAddButtonOpensTheEditorAndASaveIsTold) {
    open(false, 3);
    BottomSheet* sheet = openEditorFromAddButton();
    ASSERT_NE(sheet, nullptr);
    auto* editor = sheet->findChild<CreateTaskDialog*>();
    EXPECT_EQ(editor->selectedDate(), kViewToday);
    editor->textField()->setPlainText(QStringLiteral("Renew passport"));
    editor->findChild<QPushButton*>(QStringLiteral("task_details_save"))->click();
    ASSERT_TRUE(waitForSnack(QStringLiteral("Task created")));
    EXPECT_EQ(stored(QStringLiteral("Renew passport")).scheduledLocalDate, kViewToday);
}

// Tab in the task editor goes down the sheet as it reads: from the text through the rows and
// the backlog switch to the save button, then round to the close button at the top. Before, the
// close button came between the backlog switch and the save button.
TEST_F(TasksTabTest, TabGoesDownTheEditorFromTheTextToTheSaveButton) {
    open(false, 3);
    BottomSheet* sheet = openEditorFromAddButton();
    ASSERT_NE(sheet, nullptr);
    auto* editor = sheet->findChild<CreateTaskDialog*>();
    ASSERT_TRUE(processEventsUntil([&] { return editor->textField()->hasFocus(); }));
    QStringList visited;
    for (int step = 0; step < 8; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(visited,
              (QStringList{"task_details_date", "task_details_time", "task_details_recurrence",
                           "task_details_backlog", "task_details_save", "task_details_close",
                           "task_details_input", "task_details_date"}));
    sheet->finish(QVariant());
}

// A window 480 px high with the large font, and one 260 px high in the narrowest window: the
// task editor and each of the sheets it opens, opened with the user's clicks, scroll what the
// window cannot hold (ten categories to pick from) and leave nothing out of reach. Before, the
// low window squeezed the editor's save button below its two lines of label.
TEST_F(TasksTabTest, TheEditorAndItsSheetsScrollInAShortWindowInsteadOfSqueezing) {
    const struct {
        ScreenLook look;
        int height;
    } windows[] = {{{"en", 420, 20}, 480}, {{"ru", 267, 20}, 260}};
    for (const auto& [look, height] : windows) {
        const ScopedScreenLook shown(look);
        SCOPED_TRACE(height);
        const struct {
            const char* sheet;
            const char* row;  // the editor's row that opens the sheet, none for the editor
        } sheets[] = {
            {"task_editor_sheet", nullptr},
            {"task_time_sheet", "task_details_time"},
            {"task_recurrence_sheet", "task_details_recurrence"},
            {"task_category_sheet", "task_details_category"},
        };
        for (const auto& c : sheets) {
            SCOPED_TRACE(c.sheet);
            window_.reset();
            open(false, 3, height, look.width);
            for (int i = 0; i < 10; ++i) {
                runTask(categories->saveCategory(CategoryRecord{
                    model->createId(), QStringLiteral("Category %1").arg(i), std::nullopt, 0}));
            }
            ASSERT_TRUE(processEventsUntil(
                [&] { return tab->categoryLookup().categories().size() == 10; }));
            const auto shownSheet = [&](const char* name) {
                BottomSheet* sheet = nullptr;
                const bool slidUp = processEventsUntil([&] {
                    sheet = tab->window()->findChild<BottomSheet*>(QString::fromLatin1(name));
                    return sheet && sheet->isVisible() &&
                           sheet->panel()->geometry().bottom() == sheet->rect().bottom();
                });
                return slidUp ? sheet : nullptr;
            };
            ASSERT_TRUE(clickShown(tab->addButton()));
            BottomSheet* sheet = shownSheet("task_editor_sheet");
            ASSERT_NE(sheet, nullptr);
            if (c.row) {
                ASSERT_TRUE(clickShown(sheet->findChild<QWidget*>(QString::fromLatin1(c.row))));
                sheet = shownSheet(c.sheet);
                ASSERT_NE(sheet, nullptr);
            }
            settle();
            expectEveryControlInReach(sheet);
        }
    }
}

// Tasks saved while the disk is full or another process holds the database: the editor stays
// open with its text and tells that the task was not created, the composer keeps its text
// under the error's snack bar, nothing is stored or told as created, and the same clicks store
// both once the disk or the database is free again.
TEST_F(TasksTabTest, ASaveThatTheDiskOrAnotherProcessRefusesKeepsTheTextForAnotherTry) {
    open(false, 3);
    BottomSheet* sheet = openEditorFromAddButton();
    ASSERT_NE(sheet, nullptr);
    QPointer<CreateTaskDialog> editor = sheet->findChild<CreateTaskDialog*>();
    QTest::keyClicks(editor->textField(), QStringLiteral("Renew passport"));
    auto* saveButton = editor->findChild<QPushButton*>(QStringLiteral("task_details_save"));
    auto* error = editor->findChild<QLabel*>(QStringLiteral("task-save-error"));
    {
        ScopedFullDisk full;
        QTest::mouseClick(saveButton, Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return error->isVisible(); }));
    }
    EXPECT_EQ(error->text(), QStringLiteral("Could not create the task"));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(editor->textField()->toPlainText(), QStringLiteral("Renew passport"));
    EXPECT_TRUE(storedTexts().isEmpty());
    EXPECT_NE(snacks()->currentText(), QStringLiteral("Task created"));
    QTest::mouseClick(saveButton, Qt::LeftButton);
    ASSERT_TRUE(waitForSnack(QStringLiteral("Task created")));
    EXPECT_TRUE(processEventsUntil([&] { return !editor; }));
    EXPECT_EQ(storedTexts(), QStringList{QStringLiteral("Renew passport")});
    snacks()->dismiss();

    tab->setViewIndex(0);
    ASSERT_TRUE(processEventsUntil([&] { return tab->composer() != nullptr; }));
    typeQuick(QStringLiteral("Call the bank"));
    auto lock = std::make_unique<HeldDatabaseLock>(f->database->databaseFile());
    runTask(tab->composer()->submit());
    EXPECT_EQ(snacks()->currentKey(), QStringLiteral("quick-task-save-error"));
    EXPECT_EQ(snacks()->currentText(), QStringLiteral("The operation failed."));
    EXPECT_EQ(tab->quickText()->toPlainText(), QStringLiteral("Call the bank"));
    lock.reset();
    runTask(tab->composer()->submit());
    EXPECT_TRUE(tab->quickText()->toPlainText().isEmpty());
    EXPECT_EQ(storedTexts().size(), 2);
    EXPECT_TRUE(storedTexts().contains(QStringLiteral("Call the bank")));
    EXPECT_EQ(integrityOf(*f->database), QStringLiteral("ok"));
}

// While the editor's save waits for a database that another process holds, Esc and a click
// beside the sheet do not put it away: the failure is then told in the editor, with the text
// still there for another try.
TEST_F(TasksTabTest, TheEditorStaysWhileItsSaveIsUnderWay) {
    open(false, 3);
    BottomSheet* sheet = openEditorFromAddButton();
    ASSERT_NE(sheet, nullptr);
    QPointer<CreateTaskDialog> editor = sheet->findChild<CreateTaskDialog*>();
    QTest::keyClicks(editor->textField(), QStringLiteral("Renew passport"));
    auto* saveButton = editor->findChild<QPushButton*>(QStringLiteral("task_details_save"));
    auto* error = editor->findChild<QLabel*>(QStringLiteral("task-save-error"));
    auto lock = std::make_unique<HeldDatabaseLock>(f->database->databaseFile());
    QTest::mouseClick(saveButton, Qt::LeftButton);
    ASSERT_FALSE(saveButton->isEnabled());
    QTest::keyClick(editor->textField(), Qt::Key_Escape);
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(processEventsUntil([&] { return !editor || error->isVisible(); }));
    ASSERT_TRUE(editor);
    EXPECT_FALSE(sheet->isFinished());
    EXPECT_EQ(error->text(), QStringLiteral("Could not create the task"));
    EXPECT_EQ(editor->textField()->toPlainText(), QStringLiteral("Renew passport"));
    lock.reset();
    QTest::mouseClick(saveButton, Qt::LeftButton);
    ASSERT_TRUE(waitForSnack(QStringLiteral("Task created")));
    EXPECT_EQ(storedTexts(), QStringList{QStringLiteral("Renew passport")});
    // Once nothing is being saved, Esc puts the editor away again.
    sheet = openEditorFromAddButton();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClick(sheet->findChild<CreateTaskDialog*>()->textField(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isFinished());
}

TEST_F(TasksTabTest, TheSearchFiltersEveryViewAndClosingClearsIt) {
    open(false, 4);
    save(QStringLiteral("01"), QStringLiteral("Pay rent"), kViewToday);
    save(QStringLiteral("02"), QStringLiteral("Buy milk"), std::nullopt);
    waitForShown(2);
    EXPECT_FALSE(tab->searchField()->isVisible());
    controller.openSearch();
    ASSERT_TRUE(processEventsUntil([&] { return tab->searchField()->hasFocus(); }));
    QTest::keyClicks(tab->searchField(), QStringLiteral("MILK"));
    waitForShown(1);
    EXPECT_EQ(tab->shownTasks().first().content(), QStringLiteral("Buy milk"));
    tab->findChild<QToolButton*>(QStringLiteral("tasks_search_close"))->click();
    EXPECT_FALSE(tab->isSearchOpen());
    EXPECT_TRUE(tab->searchField()->text().isEmpty());
    waitForShown(2);

    // Esc in the field closes it too, and the keyboard stays in the tab.
    controller.openSearch();
    ASSERT_TRUE(processEventsUntil([&] { return tab->searchField()->hasFocus(); }));
    QTest::keyClicks(tab->searchField(), QStringLiteral("rent"));
    waitForShown(1);
    QTest::keyClick(tab->searchField(), Qt::Key_Escape);
    EXPECT_FALSE(tab->isSearchOpen());
    EXPECT_FALSE(tab->searchField()->isVisible());
    EXPECT_TRUE(tab->searchField()->text().isEmpty());
    waitForShown(2);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(tab->isAncestorOf(QApplication::focusWidget()));
}

TEST_F(TasksTabTest, ASearchThatMatchesNothingSaysSoInEveryListView) {
    // The agenda, the backlog and the list of all tasks.
    const struct {
        int view;
        const char* locale;
        QString said;
    } cases[] = {
        {0, "en", QStringLiteral("No tasks match the search")},
        {3, "en", QStringLiteral("No tasks match the search")},
        {4, "en", QStringLiteral("No tasks match the search")},
        {0, "ru", QStringLiteral("Нет задач, подходящих под поиск")},
        {3, "ru", QStringLiteral("Нет задач, подходящих под поиск")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.view << " " << c.locale);
        translations().setLocale(QString::fromLatin1(c.locale));
        open(false, c.view);
        save(QStringLiteral("01"), QStringLiteral("Pay rent"), kViewToday);
        save(QStringLiteral("02"), QStringLiteral("Buy milk"), std::nullopt);
        waitForShown(2);
        controller.openSearch();
        ASSERT_TRUE(processEventsUntil([&] { return tab->searchField()->hasFocus(); }));
        QTest::keyClicks(tab->searchField(), QStringLiteral("zebra"));
        waitForShown(0);
        // What the view shows: the words of the search's outcome, and nothing that says no
        // task exists or what to write.
        QStringList shown;
        for (QLabel* label : tab->views()->findChildren<QLabel*>()) {
            if (label->isVisible() && !label->text().isEmpty()) shown << label->text();
        }
        EXPECT_TRUE(shown.contains(c.said)) << shown.join(" | ").toStdString();
        EXPECT_EQ(shown.size(), 1) << shown.join(" | ").toStdString();
        window_.reset();
        QApplication::processEvents();
        f.reset();
    }
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(TasksTabTest, AnOlderTabsRemovalKeepsTheNewerTabsSearchAction) {
    open(false);
    auto* newer = new TasksRepositoryView(
        model, RepositoryScope::localProfile(kProfileUuid),
        std::make_shared<NoNetworkOnlineAppServices>(RepositoryScope::localProfile(kProfileUuid)),
        0, nullptr, &controller, clock);
    navigator->setRoot(newer);  // deletes the older tab
    QApplication::processEvents();
    EXPECT_TRUE(controller.hasAction());
    tab = newer;
    controller.openSearch();
    EXPECT_TRUE(newer->isSearchOpen());
}

TEST_F(TasksTabTest, ColourlessCategoriesTakeTheTabsColoursByTheirPlace) {
    open(false);
    for (const char* name : {"A", "B", "C", "D", "E"}) {
        runTask(categories->saveCategory(
            CategoryRecord{model->createId(), QString::fromLatin1(name), std::nullopt, 0}));
    }
    ASSERT_TRUE(processEventsUntil([&] { return tab->categoryLookup().categories().size() == 5; }));
    EXPECT_EQ(tab->categoryLookup().categories()[2].color(), QStringLiteral("#FF9800"));
    EXPECT_EQ(tab->categoryLookup().categories()[4].color(), QStringLiteral("#4CAF50"));
}

TEST_F(TasksTabTest, ARejectedCategoryDeleteFromTheSettingsPageShowsTheRejection) {
    open(true, 2);
    const QString id = model->createId();
    runTask(categories->saveCategory(CategoryRecord{id, QStringLiteral("Work"), std::nullopt, 0}));
    // The server refuses the delete when the tab's coordinator synchronizes.
    coordinator->onSynchronize = [this] {
        onWorker(*f->database, [](SqliteConnection& c) {
            c.execute(
                "UPDATE linked_delete_intents SET state = 'rejected', error_code = "
                "'validation_error', completed_at = 1 WHERE state = 'pending'");
        });
    };
    tab->manageCategories();
    RepositoryCategorySettingsPage* page = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        page = qobject_cast<RepositoryCategorySettingsPage*>(navigator->currentPage());
        return page && page->categories() && page->categories()->size() == 1;
    }));
    page->remove(page->categories()->first());
    QWidget* confirm = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        confirm = tab->window()->findChild<QWidget*>(QStringLiteral("confirm-delete"));
        return confirm && confirm->isVisible();
    }));
    static_cast<QPushButton*>(confirm)->click();
    ASSERT_TRUE(processEventsUntil(
        [&] { return snacks()->currentKey() == QStringLiteral("category-delete-error"); }));
    EXPECT_EQ(
        snacks()->currentText(),
        QStringLiteral("This item is still used elsewhere, so the change could not be applied."));
    EXPECT_EQ(runTask(firstOf(categories->watchCategories())).size(), 1);
}

TEST_F(TasksTabTest, MovingTheCursorInTheComposerAsksTheAssistantAgain) {
    open(true);
    typeQuick(QStringLiteral("call mum"));
    ASSERT_TRUE(
        processEventsUntil([&] { return tab->interpreter()->state().interpretation.has_value(); }));
    const auto requests = [&] {
        size_t count = 0;
        for (const auto& request : server.requestLog()) {
            if (request.target == "/api/ai/parse-task") ++count;
        }
        return count;
    };
    EXPECT_EQ(requests(), 1u);
    QTextCursor cursor = tab->composer()->field()->textCursor();
    cursor.setPosition(2);
    tab->composer()->field()->setTextCursor(cursor);
    EXPECT_TRUE(tab->interpreter()->state().pending);
    EXPECT_EQ(tab->composer()->preview()->label(), QStringLiteral("Reading the date…"));
    ASSERT_TRUE(processEventsUntil([&] { return requests() == 2u; }));
}

TEST_F(TasksTabTest, ADayPickedInTheMonthGridBecomesTheTabsDateAndTheEditorsDefault) {
    open(false, 1);
    auto* month = qobject_cast<MonthView*>(tab->views()->widgetAt(1));
    ASSERT_TRUE(month);
    const auto april2 =
        std::find_if(month->cells().begin(), month->cells().end(),
                     [](const CalendarCell& cell) { return cell.date == QDate(2026, 4, 2); });
    ASSERT_NE(april2, month->cells().end());
    QTest::mouseClick(month->grid(), Qt::LeftButton, {},
                      month->grid()->cellRect(int(april2 - month->cells().begin())).center());
    EXPECT_EQ(tab->selectedDate(), QDate(2026, 4, 2));
    EXPECT_EQ(month->displayedMonth(), QDate(2026, 4, 1));
    BottomSheet* sheet = openEditorFromAddButton();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<CreateTaskDialog*>()->selectedDate(), QDate(2026, 4, 2));
    sheet->finish(QVariant());
}

// A task saved for a day of another month from the month grid or the hour grid: the view goes
// to that day, so the new task shows. Before, the grid stayed on the tab's date with nothing of
// the task in sight but "Task created".
TEST_F(TasksTabTest, ATaskSavedForAnotherDayTakesTheMonthAndHourGridsToThatDay) {
    const QDate later(2026, 5, 20);
    open(false, 1);
    for (const int view : {1, 5}) {
        SCOPED_TRACE(view);
        tab->setViewIndex(view);
        tab->setSelectedDate(kViewToday);
        BottomSheet* sheet = openEditorFromAddButton();
        ASSERT_NE(sheet, nullptr);
        auto* editor = sheet->findChild<CreateTaskDialog*>();
        const QString text = QStringLiteral("Renew passport %1").arg(view);
        QTest::keyClicks(editor->textField(), text);
        ASSERT_TRUE(clickShown(editor->findChild<QWidget*>(QStringLiteral("task_details_date"))));
        QCalendarWidget* calendar = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            calendar =
                tab->window()->findChild<QCalendarWidget*>(QStringLiteral("task_date_calendar"));
            return calendar && calendar->isVisible();
        }));
        calendar->setSelectedDate(later);
        ASSERT_TRUE(
            clickShown(calendar->window()->findChild<QWidget*>(QStringLiteral("task_picker_ok"))));
        ASSERT_TRUE(processEventsUntil([&] { return editor->selectedDate() == later; }));
        ASSERT_TRUE(clickShown(editor->findChild<QWidget*>(QStringLiteral("task_details_save"))));
        ASSERT_TRUE(waitForSnack(QStringLiteral("Task created")));
        snacks()->dismiss();
        const QString id = stored(text).id;

        EXPECT_EQ(tab->selectedDate(), later);
        if (view == 1) {
            auto* month = qobject_cast<MonthView*>(tab->views()->widgetAt(1));
            EXPECT_EQ(month->displayedMonth(), QDate(2026, 5, 1));
            EXPECT_TRUE(processEventsUntil([&] {
                for (int row = 0; row < month->model()->rowCount(); ++row) {
                    if (month->model()->index(row, 0).data().toString() == text) return true;
                }
                return false;
            }));
        } else {
            auto* day = qobject_cast<DayView*>(tab->views()->widgetAt(5));
            EXPECT_EQ(day->centerDate(), later);
            EXPECT_TRUE(processEventsUntil([&] {
                for (DayEventBlock* block : day->findChildren<DayEventBlock*>()) {
                    if (block->task().id() == id && block->isVisible()) return true;
                }
                return false;
            }));
        }
    }
}

// Zones whose offset the store does not take: Kathmandu at +05:45, Newfoundland at -03:30 in
// March. A task typed for 09:05 there keeps that instant, written in UTC, and every screen
// shows it at 09:05 again. Before, each save failed with "Could not create the task".
class TasksTabZoneTest : public TasksTabTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TasksTabZoneTest, ATimedTaskIsSavedAndShownAtTheTypedTime) {
    const QTimeZone zone(GetParam());
    clock->setTimeZone(zone);
    clock->setNow(QDateTime(kViewToday, QTime(8, 0), zone));
    open(false, 5);
    const auto click = [](QWidget* widget) { ASSERT_TRUE(clickShown(widget)); };
    click(tab->addButton());
    CreateTaskDialog* editor = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        editor = tab->window()->findChild<CreateTaskDialog*>();
        return editor && editor->isVisible();
    }));
    QTest::keyClicks(editor->textField(), QStringLiteral("Call the plumber"));

    ASSERT_TRUE(chooseEditorTime(editor, QTime(9, 5)));
    click(editor->findChild<QWidget*>(QStringLiteral("task_details_save")));
    ASSERT_TRUE(waitForSnack(QStringLiteral("Task created")));
    snacks()->dismiss();

    // The same instant, in UTC.
    const RepositoryTaskRecord record = stored(QStringLiteral("Call the plumber"));
    EXPECT_EQ(record.scheduledAt, QDateTime(kViewToday, QTime(9, 5), zone).toUTC());
    EXPECT_EQ(record.utcOffset, QStringLiteral("+00:00"));

    // The agenda lists it under its day; its details say 09:05.
    tab->setViewIndex(0);
    waitForShown(1);
    auto* agenda = tab->findChild<TaskAgendaView*>();
    ASSERT_TRUE(processEventsUntil([&] { return agenda->isVisible(); }));
    const QString key = QStringLiteral("agenda_task_") + record.id;
    ASSERT_EQ(agenda->model()->keys(), (QStringList{QStringLiteral("agenda_day_2026-03-04"), key}));
    const QModelIndex index = agenda->model()->index(agenda->model()->rowOf(key));
    QTest::mouseClick(agenda->list()->viewport(), Qt::LeftButton, {},
                      AgendaRowGeometry::of(agenda->list()->visualRect(index)).text.center());
    QLabel* shownTime = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        shownTime = tab->window()->findChild<QLabel*>(QStringLiteral("task_detail_time"));
        return shownTime && shownTime->isVisible();
    }));
    EXPECT_EQ(shownTime->text(), QStringLiteral("09:05"));
    click(tab->window()->findChild<QWidget*>(QStringLiteral("task_detail_close")));
}

INSTANTIATE_TEST_SUITE_P(
    Zones, TasksTabZoneTest, ::testing::Values("Asia/Kathmandu", "America/St_Johns"),
    [](const auto& info) {
        return std::string(info.param).substr(std::string(info.param).find('/') + 1);
    });
TEST_F(TasksTabTest, EveryDeleteAsksFirstAndOnlyItsYesDeletes) {
    open(false);
    save(QStringLiteral("01"), QStringLiteral("Pay rent"), kViewToday);
    save(QStringLiteral("02"), QStringLiteral("Someday"), std::nullopt);
    save(QStringLiteral("03"), QStringLiteral("Dentist"), kViewToday);
    save(QStringLiteral("04"), QStringLiteral("Gym"), kViewToday.addDays(1));
    save(QStringLiteral("05"), QStringLiteral("Tidy desk"), std::nullopt);
    waitForShown(5);
    // The board shows its columns once there is a category.
    runTask(categories->saveCategory(
        CategoryRecord{model->createId(), QStringLiteral("Work"), std::nullopt, 0}));
    ASSERT_TRUE(processEventsUntil([&] { return tab->categoryLookup().categories().size() == 1; }));
    // Clicks `key`'s row of `list` at the point `where` picks.
    const auto clickRow = [&](QListView* list, const QString& key, auto where) {
        auto* model = static_cast<TaskEntryModel*>(list->model());
        const QModelIndex index = model->index(model->rowOf(key));
        list->scrollTo(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, where(list->visualRect(index)));
    };
    const auto keyOf = [&](QListView* list, const QString& text) {
        auto* model = static_cast<TaskEntryModel*>(list->model());
        for (const QString& key : model->keys()) {
            const TaskEntry& entry = model->entry(model->rowOf(key));
            if (entry.task && entry.task->content() == text) return key;
        }
        return QString();
    };
    struct Case {
        const char* way;
        QString text;
        std::function<void()> ask;
    };
    const Case cases[] = {
        {"Delete on an agenda row", QStringLiteral("Pay rent"),
         [&] {
             tab->setViewIndex(0);
             auto* agenda = tab->findChild<TaskAgendaView*>();
             ASSERT_TRUE(test::tabTo(agenda->list()));
             // Down to the row of the task.
             for (int row = 0; row < 4; ++row) {
                 if (agenda->list()->currentTask()->content() == QStringLiteral("Pay rent")) break;
                 test::pressKey(Qt::Key_Down);
             }
             ASSERT_EQ(agenda->list()->currentTask()->content(), QStringLiteral("Pay rent"));
             test::pressKey(Qt::Key_Delete);
         }},
        {"Delete on a board tile", QStringLiteral("Tidy desk"),
         [&] {
             tab->setViewIndex(2);
             TaskListView* tiles = nullptr;
             ASSERT_TRUE(processEventsUntil([&] {
                 auto* board = tab->findChild<CategoryBoard*>();
                 CategoryColumn* none =
                     board ? board->column(QStringLiteral("category-drop-none")) : nullptr;
                 tiles = none ? none->list() : nullptr;
                 return tiles && tiles->isVisible() &&
                        !keyOf(tiles, QStringLiteral("Tidy desk")).isEmpty();
             }));
             ASSERT_TRUE(test::tabTo(tiles));
             const QString key = keyOf(tiles, QStringLiteral("Tidy desk"));
             ASSERT_FALSE(key.isEmpty());
             tiles->setCurrentIndex(tiles->model()->index(
                 static_cast<TaskEntryModel*>(tiles->model())->rowOf(key), 0));
             test::pressKey(Qt::Key_Delete);
         }},
        {"the detail dialog's delete", QStringLiteral("Dentist"),
         [&] {
             tab->setViewIndex(0);
             auto* agenda = tab->findChild<TaskAgendaView*>();
             clickRow(agenda->list(), "agenda_task_" + taskId("03"),
                      [](const QRect& row) { return AgendaRowGeometry::of(row).text.center(); });
             auto* detail = shownOver<Dialog>("task_detail_dialog");
             ASSERT_NE(detail, nullptr);
             QTest::mouseClick(detail->findChild<QWidget*>(QStringLiteral("task_detail_delete")),
                               Qt::LeftButton);
         }},
        {"a card's delete button", QStringLiteral("Gym"),
         [&] {
             tab->setViewIndex(4);
             auto* all = qobject_cast<AllTasksView*>(tab->views()->widgetAt(4));
             ASSERT_TRUE(processEventsUntil([&] { return all && all->list()->isVisible(); }));
             clickRow(all->list(), keyOf(all->list(), QStringLiteral("Gym")),
                      [](const QRect& row) { return TaskCardGeometry::of(row).remove.center(); });
         }},
        {"the backlog menu's delete", QStringLiteral("Someday"),
         [&] {
             tab->setViewIndex(3);
             auto* backlog = qobject_cast<BacklogView*>(tab->views()->widgetAt(3));
             ASSERT_TRUE(
                 processEventsUntil([&] { return backlog && backlog->list()->isVisible(); }));
             const QFont font = backlog->list()->font();
             clickRow(backlog->list(), keyOf(backlog->list(), QStringLiteral("Someday")),
                      [&](const QRect& row) {
                          return backlog->delegate()->geometry(row, font).menu.center();
                      });
             ASSERT_TRUE(
                 test::clickMenuEntry(QStringLiteral("backlog_menu"), QStringLiteral("delete")));
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.way);
        for (const bool yes : {false, true}) {
            each.ask();
            auto* question = shownOver<Dialog>("confirm-dialog");
            ASSERT_NE(question, nullptr);
            EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("confirm-message"))->text(),
                      QStringLiteral("\"%1\" will be deleted.").arg(each.text));
            QTest::mouseClick(
                question->findChild<QPushButton*>(yes ? QStringLiteral("confirm-delete")
                                                      : QStringLiteral("confirm-cancel")),
                Qt::LeftButton);
            ASSERT_TRUE(processEventsUntil([&] {
                return !tab->window()->findChild<Dialog*>(QStringLiteral("confirm-dialog"));
            }));
            ASSERT_TRUE(
                processEventsUntil([&] { return storedTexts().contains(each.text) != yes; }));
            test::settle();
        }
    }
}

// Scrolled to its end, every task list leaves its last row clear of the floating add button:
// a click on the last row's buttons reaches the row, not the button over it.
TEST_F(TasksTabTest, TheLastRowOfEveryListIsClearOfTheAddButton) {
    open(false);
    for (int index = 10; index < 22; ++index) {
        save(QString::number(index), QStringLiteral("Dated %1").arg(index), kViewToday);
        save(QString::number(index + 50), QStringLiteral("Undated %1").arg(index), std::nullopt);
    }
    waitForShown(24);
    struct Case {
        int view;
        std::function<QList<QPoint>(const QRect& row, const QFont& font)> controls;
    };
    const auto cardControls = [](const QRect& row, const QFont&) {
        const TaskCardGeometry card = TaskCardGeometry::of(row);
        return QList<QPoint>{card.checkbox.center(), card.remove.center(), card.edit.center(),
                             card.convert.center()};
    };
    const Case cases[] = {
        {1, cardControls},
        {3,
         [&](const QRect& row, const QFont& font) {
             auto* backlog = qobject_cast<BacklogView*>(tab->views()->widgetAt(3));
             const BacklogRowGeometry parts = backlog->delegate()->geometry(row, font);
             return QList<QPoint>{parts.checkbox.center(), parts.assignDate.center(),
                                  parts.menu.center()};
         }},
        {4, cardControls},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.view);
        tab->setViewIndex(each.view);
        TaskListView* list = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            QWidget* view = tab->views()->widgetAt(each.view);
            list = view ? view->findChild<TaskListView*>() : nullptr;
            return list && list->isVisible() && list->model()->rowCount() >= 12;
        }));
        // The user scrolls as far as the list goes.
        test::settle();
        list->scrollToBottom();
        QApplication::processEvents();
        const QModelIndex last = list->model()->index(list->model()->rowCount() - 1, 0);
        const QRect row = list->visualRect(last);
        ASSERT_TRUE(list->viewport()->rect().contains(row));
        for (const QPoint& control : each.controls(row, list->font())) {
            const QPoint inTab = list->viewport()->mapTo(tab, control);
            EXPECT_EQ(tab->childAt(inTab), list->viewport()) << control.x() << "," << control.y();
        }
    }
}

// A list whose rows fit its height, but not with the room it leaves past its last row for the
// add button, settles: its scroll bar shows for good, so the window keeps answering. Before,
// the list view's own layout hid the bar (the rows fit) and the room showed it again (they do
// not), without end, and the window froze as the month's day list reached such a height.
TEST_F(TasksTabTest, AListThatFitsOnlyWithoutTheRoomForTheAddButtonSettles) {
    open(false, 1, 800, 1280);
    for (int index = 10; index < 13; ++index) {
        save(QString::number(index), QStringLiteral("Dated %1").arg(index), kViewToday);
        save(QString::number(index + 50), QStringLiteral("Undated %1").arg(index), std::nullopt);
    }
    waitForShown(6);
    for (const int view : {1, 3, 4}) {
        SCOPED_TRACE(view);
        tab->setViewIndex(view);
        TaskListView* list = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            QWidget* shown = tab->views()->widgetAt(view);
            list = shown ? shown->findChild<TaskListView*>() : nullptr;
            return list && list->isVisible() && list->model()->rowCount() >= 3;
        }));
        // Counts the scroll bar's comings and goings; a bar that keeps taking turns is held
        // shown, so that a failing run ends.
        int turns = 0;
        QPointer<TaskListView> watched(list);
        const auto counter = std::make_unique<EventCounter>(
            list->verticalScrollBar(), QList<QEvent::Type>{QEvent::Show, QEvent::Hide}, [&] {
                if (++turns == 200 && watched)
                    watched->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            });
        for (int height = 400; height <= 1000 && turns < 200; height += 12) {
            window_->resize(1280, height);
            test::settle(10);
        }
        EXPECT_LT(turns, 40);
    }
}

// The schedule scrolled to its end leaves a late task of the last day clear of the add button:
// a click on its block reaches the block.
TEST_F(TasksTabTest, ALateBlockOfTheScheduleIsClearOfTheAddButton) {
    open(false, 5);
    // A full day tomorrow (the last column), from 08:00 to 23:00.
    const QDate tomorrow = kViewToday.addDays(1);
    for (int hour = 8; hour <= 23; ++hour) {
        RepositoryTaskRecord record;
        record.id = taskId(QString::number(hour + 10));
        record.documentId = QStringLiteral("d0000000-0000-4000-8000-0000000000%1").arg(hour + 10);
        record.rawContent = QStringLiteral("Task at %1").arg(hour);
        const QTime time(hour, 0);
        record.scheduledAt = QDateTime(tomorrow, time, kViewMoscow).toUTC();
        record.scheduledLocalDate = tomorrow;
        record.scheduledLocalTime = time.toString(QStringLiteral("HH:mm"));
        record.createdAt = clock->now();
        record.updatedAt = clock->now();
        runTask(tasks->saveTask(record));
    }
    waitForShown(16);
    DayEventBlock* block = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        for (DayEventBlock* each : tab->findChildren<DayEventBlock*>()) {
            if (each->isVisible() && each->task().content() == QStringLiteral("Task at 23"))
                block = each;
        }
        return block != nullptr;
    }));
    auto* grid = tab->findChild<QScrollArea*>(QStringLiteral("day_view_grid"));
    ASSERT_NE(grid, nullptr);
    // The user scrolls as far as the grid goes.
    test::settle();
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    QApplication::processEvents();
    for (const QPoint& point :
         {block->rect().center(), block->rect().bottomRight() - QPoint(4, 4)}) {
        const QPoint inTab = block->mapTo(tab, point);
        ASSERT_TRUE(tab->rect().contains(inTab));
        QWidget* hit = tab->childAt(inTab);
        EXPECT_TRUE(hit == block || block->isAncestorOf(hit)) << point.x() << "," << point.y();
    }
}

// Each view of the tab shows the tasks as they are whenever it is shown: a task ticked in the
// agenda and one marked done elsewhere show done in every other view on its next showing, and
// the day the hour grid steps to is the month grid's day when it shows again. Each step of the
// hour grid shows the blocks of its new days, each once.
TEST_F(TasksTabTest, EveryViewShowsWhatChangedWhileAnotherWasShownAndTheGridStepsToNewDays) {
    open(false, 0);
    runTask(categories->saveCategory(
        {QStringLiteral("c0000000-0000-4000-8000-000000000001"), QStringLiteral("Home")}));
    saveTimed(QStringLiteral("01"), QStringLiteral("Pay rent"), kViewToday, QTime(9, 0));
    saveTimed(QStringLiteral("02"), QStringLiteral("Call mum"), kViewToday.addDays(3), QTime(9, 0));
    save(QStringLiteral("03"), QStringLiteral("Buy milk"), std::nullopt);
    waitForShown(3);
    for (int view = 1; view < TasksRepositoryView::kViewCount; ++view) {
        tab->setViewIndex(view);
        QApplication::processEvents();
    }
    tab->setViewIndex(0);
    auto* agenda = tab->findChild<TaskAgendaView*>();
    ASSERT_TRUE(processEventsUntil([&] {
        return agenda->isVisible() && agenda->model()->rowOf("agenda_task_" + taskId("01")) >= 0;
    }));
    const QModelIndex rent =
        agenda->model()->index(agenda->model()->rowOf("agenda_task_" + taskId("01")));
    QTest::mouseClick(agenda->list()->viewport(), Qt::LeftButton, {},
                      AgendaRowGeometry::of(agenda->list()->visualRect(rent)).toggle.center());
    ASSERT_TRUE(waitForSnack(QStringLiteral("Task done")));
    snacks()->dismiss();
    ASSERT_TRUE(runTask(tasks->setStatus(taskId("03"), RepositoryTaskStatus::completed)));
    ASSERT_TRUE(processEventsUntil([&] {
        int done = 0;
        for (const Task& task : tab->shownTasks()) done += task.isCompleted() ? 1 : 0;
        return done == 2;
    }));

    // The tasks a view shows (its lists' rows and the hour grid's blocks), by text: done or not.
    const auto shownIn = [](QWidget* view) {
        QMap<QString, bool> shown;
        for (TaskEntryModel* model : view->findChildren<TaskEntryModel*>()) {
            for (const TaskEntry& entry : model->entries())
                if (entry.task) shown.insert(entry.task->content(), entry.task->isCompleted());
        }
        for (DayEventBlock* block : view->findChildren<DayEventBlock*>())
            shown.insert(block->task().content(), block->task().isCompleted());
        return shown;
    };
    const QMap<QString, QStringList> expected = {
        {QStringLiteral("1"), {QStringLiteral("Pay rent")}},
        {QStringLiteral("2"),
         {QStringLiteral("Buy milk"), QStringLiteral("Call mum"), QStringLiteral("Pay rent")}},
        {QStringLiteral("3"), {QStringLiteral("Buy milk")}},
        {QStringLiteral("4"),
         {QStringLiteral("Buy milk"), QStringLiteral("Call mum"), QStringLiteral("Pay rent")}},
        {QStringLiteral("5"), {QStringLiteral("Pay rent")}},
    };
    for (int view = 1; view < TasksRepositoryView::kViewCount; ++view) {
        SCOPED_TRACE(view);
        tab->setViewIndex(view);
        QApplication::processEvents();
        const QMap<QString, bool> shown = shownIn(tab->views()->widgetAt(view));
        EXPECT_EQ(shown.keys(), expected.value(QString::number(view)));
        EXPECT_EQ(shown.value(QStringLiteral("Pay rent"), true), true);
        EXPECT_EQ(shown.value(QStringLiteral("Buy milk"), true), true);
        EXPECT_EQ(shown.value(QStringLiteral("Call mum"), false), false);
    }

    // The hour grid steps three days on: its blocks are the new days' tasks, each once.
    auto* day = qobject_cast<DayView*>(tab->views()->widgetAt(5));
    for (int step = 0; step < 3; ++step) {
        QTest::mouseClick(day->findChild<QToolButton*>(QStringLiteral("day_view_next")),
                          Qt::LeftButton);
    }
    EXPECT_EQ(day->centerDate(), kViewToday.addDays(3));
    EXPECT_EQ(tab->selectedDate(), kViewToday.addDays(3));
    const QList<DayEventBlock*> blocks = day->findChildren<DayEventBlock*>();
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks.front()->task().content(), QStringLiteral("Call mum"));
    EXPECT_TRUE(blocks.front()->isVisible());
    // The month grid shows that day when it shows again.
    tab->setViewIndex(1);
    QApplication::processEvents();
    auto* month = qobject_cast<MonthView*>(tab->views()->widgetAt(1));
    EXPECT_EQ(month->selectedDate(), kViewToday.addDays(3));
    EXPECT_EQ(shownIn(month).keys(), QStringList{QStringLiteral("Call mum")});
}

// A task ticked with Space on its block or chip of the hour grid keeps the keyboard there once
// the grid shows it done, so that Space again unticks it. Before, the keyboard left the grid
// drawn anew.
TEST_F(TasksTabTest, SpaceOnAnHourGridItemKeepsTheKeyboardOnItsTask) {
    open(false, 5);
    saveTimed(QStringLiteral("01"), QStringLiteral("Pay rent"), kViewToday, QTime(9, 0));
    save(QStringLiteral("02"), QStringLiteral("Buy milk"), kViewToday);
    waitForShown(2);
    for (const QString& text : {QStringLiteral("Pay rent"), QStringLiteral("Buy milk")}) {
        SCOPED_TRACE(text.toStdString());
        const auto item = [&]() -> DayTaskItem* {
            for (DayTaskItem* each : tab->findChildren<DayTaskItem*>()) {
                if (each->isVisible() && each->task().content() == text) return each;
            }
            return nullptr;
        };
        ASSERT_TRUE(processEventsUntil([&] { return item() != nullptr; }));
        // Opened with a click and closed with Esc: the keyboard is back on the item.
        QTest::mouseClick(item(), Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] {
            auto* dialog = tab->window()->findChild<Dialog*>();
            return dialog && dialog->isVisible();
        }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == item(); }));
        for (const bool done : {true, false}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            ASSERT_TRUE(waitForSnack(done ? QStringLiteral("Task done")
                                          : QStringLiteral("Task marked as not done")));
            snacks()->dismiss();
            ASSERT_TRUE(
                processEventsUntil([&] { return item() && item()->task().isCompleted() == done; }));
            settle(100);
            EXPECT_EQ(QApplication::focusWidget(), item());
        }
    }
}

// A task deleted from the list, the board or the hour grid, with Delete or with its details'
// delete: the keyboard goes on to the task that followed it there, so Return opens that one;
// it was left on the list with no row (Return and Space did nothing) or, from the hour grid,
// on the add button.
TEST_F(TasksTabTest, AfterADeleteTheKeyboardIsOnTheTaskThatFollowed) {
    open(false);
    runTask(categories->saveCategory(
        CategoryRecord{model->createId(), QStringLiteral("Work"), std::nullopt, 0}));
    ASSERT_TRUE(processEventsUntil([&] { return tab->categoryLookup().categories().size() == 1; }));
    // The text of the task item or list row that has the keyboard.
    const auto focusedTask = []() -> std::optional<QString> {
        QWidget* focused = QApplication::focusWidget();
        if (auto* list = qobject_cast<TaskListView*>(focused)) {
            if (const auto task = list->currentTask()) return task->content();
        }
        if (auto* item = qobject_cast<DayTaskItem*>(focused)) return item->task().content();
        return std::nullopt;
    };
    const auto visibleList = [&](const char* name) -> TaskListView* {
        for (TaskListView* list : tab->findChildren<TaskListView*>()) {
            if (list->isVisible() && list->model()->rowCount() > 0 &&
                (!*name || list->objectName() == QLatin1String(name)))
                return list;
        }
        return nullptr;
    };
    const auto detailDelete = [&] {
        auto* detail = shownOver<Dialog>("task_detail_dialog");
        ASSERT_NE(detail, nullptr);
        QTest::mouseClick(detail->findChild<QWidget*>(QStringLiteral("task_detail_delete")),
                          Qt::LeftButton);
    };
    struct Case {
        const char* way;
        int view;
        const char* list;  // empty: the hour grid's items
        bool withDetails;  // else the Delete key
    };
    const Case cases[] = {
        {"Delete on an agenda row", 0, "task_agenda_list", false},
        {"the details of an agenda row", 0, "task_agenda_list", true},
        {"the details of a board tile", 2, "", true},
        {"Delete on a board tile", 2, "", false},
        {"the details of an hour grid chip", 5, nullptr, true},
    };
    int number = 10;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.way);
        const QStringList texts = {QStringLiteral("Pay rent"), QStringLiteral("Dentist"),
                                   QStringLiteral("Gym")};
        for (const QString& text : texts) save(QString::number(++number), text, kViewToday);
        waitForShown(3);
        tab->setViewIndex(each.view);
        std::optional<QString> next;
        if (each.list) {
            TaskListView* list = nullptr;
            ASSERT_TRUE(processEventsUntil([&] { return (list = visibleList(each.list)); }));
            ASSERT_TRUE(test::tabTo(list));
            auto* entries = static_cast<TaskEntryModel*>(list->model());
            int row = -1;
            for (int at = 0; at < entries->rowCount(); ++at) {
                const auto& task = entries->entry(at).task;
                if (!task) continue;
                if (row >= 0 && !next) next = task->content();
                if (task->content() == QStringLiteral("Dentist")) row = at;
            }
            ASSERT_GE(row, 0);
            list->setCurrentIndex(entries->index(row));
        } else {
            DayTaskItem* item = nullptr;
            ASSERT_TRUE(processEventsUntil([&] {
                QList<DayTaskItem*> shown;
                for (DayTaskItem* each : tab->findChildren<DayTaskItem*>())
                    if (each->isVisible()) shown << each;
                for (qsizetype at = 0; at < shown.size(); ++at) {
                    if (shown[at]->task().content() != QStringLiteral("Dentist")) continue;
                    item = shown[at];
                    next = at + 1 < shown.size() ? shown[at + 1]->task().content()
                                                 : shown[at - 1]->task().content();
                }
                return shown.size() == 3 && item;
            }));
            ASSERT_TRUE(test::tabTo(item));
        }
        ASSERT_TRUE(next.has_value());
        ASSERT_EQ(focusedTask(), QStringLiteral("Dentist"));
        if (each.withDetails) {
            test::pressKey(Qt::Key_Return);
            ASSERT_NO_FATAL_FAILURE(detailDelete());
        } else {
            test::pressKey(Qt::Key_Delete);
        }
        auto* question = shownOver<Dialog>("confirm-dialog");
        ASSERT_NE(question, nullptr);
        QTest::mouseClick(question->findChild<QPushButton*>(QStringLiteral("confirm-delete")),
                          Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return tab->shownTasks().size() == 2; }));
        EXPECT_TRUE(processEventsUntil([&] { return focusedTask() == next; }))
            << (QApplication::focusWidget()
                    ? QApplication::focusWidget()->objectName().toStdString()
                    : "nothing");
        // Return there opens that task.
        test::pressKey(Qt::Key_Return);
        auto* detail = shownOver<Dialog>("task_detail_dialog");
        ASSERT_NE(detail, nullptr);
        EXPECT_EQ(detail->findChild<QLabel*>(QStringLiteral("task_detail_content"))->text(), *next);
        QTest::mouseClick(detail->findChild<QWidget*>(QStringLiteral("task_detail_close")),
                          Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] {
            return !tab->window()->findChild<Dialog*>(QStringLiteral("task_detail_dialog"));
        }));
        for (const auto& record : runTask(tasks->getTasks())) runTask(tasks->deleteTask(record.id));
        waitForShown(0);
    }
}

// A task of the hour grid's all-day strip edited from its details takes the editor's noon and
// moves into the grid: the keyboard follows it to its block, not to the item left in its place.
TEST_F(TasksTabTest, AnAllDayTaskEditedIntoTheGridKeepsTheKeyboard) {
    open(false, 5);
    saveTimed(QStringLiteral("03"), QStringLiteral("Gym"), kViewToday, QTime(8, 0));
    save(QStringLiteral("01"), QStringLiteral("Pay rent"), kViewToday);
    save(QStringLiteral("02"), QStringLiteral("Dentist"), kViewToday);
    waitForShown(3);
    DayTaskItem* chip = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        for (DayTaskItem* each : tab->findChildren<DayTaskItem*>())
            if (each->isVisible() && qobject_cast<DayAllDayChip*>(each) &&
                each->task().content() == QStringLiteral("Dentist"))
                chip = each;
        return chip != nullptr;
    }));
    ASSERT_TRUE(test::tabTo(chip));
    test::pressKey(Qt::Key_Return);
    auto* detail = shownOver<Dialog>("task_detail_dialog");
    ASSERT_NE(detail, nullptr);
    QTest::mouseClick(detail->findChild<QWidget*>(QStringLiteral("task_detail_edit")),
                      Qt::LeftButton);
    BottomSheet* sheet = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        sheet = tab->window()->findChild<BottomSheet*>(QStringLiteral("task_editor_sheet"));
        return sheet && sheet->isVisible() && !sheet->isFinished();
    }));
    auto* text = sheet->findChild<GrowingTextEdit*>();
    ASSERT_NE(text, nullptr);
    text->selectAll();
    QTest::keyClicks(text, QStringLiteral("Dentist at noon"));
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("task_details_save")),
                      Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] {
        for (DayTaskItem* each : tab->findChildren<DayTaskItem*>())
            if (each->isVisible() && qobject_cast<DayEventBlock*>(each) &&
                each->task().content() == QStringLiteral("Dentist at noon"))
                return true;
        return false;
    }));
    EXPECT_TRUE(processEventsUntil([&] {
        auto* item = qobject_cast<DayEventBlock*>(QApplication::focusWidget());
        return item && item->task().content() == QStringLiteral("Dentist at noon");
    })) << (qobject_cast<DayTaskItem*>(QApplication::focusWidget())
                ? qobject_cast<DayTaskItem*>(QApplication::focusWidget())
                      ->task()
                      .content()
                      .toStdString()
                : "not on a task");
}

namespace {

const QString kTwoDevicesTask = QStringLiteral("e0000000-0000-4000-8000-0000000000a1");
const QString kTwoDevicesOtherTask = QStringLiteral("e0000000-0000-4000-8000-0000000000a2");

// The tasks tab of device B, and device A of the same account, over the fake account server.
class TasksTabTwoDevicesTest : public UiTest, protected TwoCoordinatedDevices {
protected:
    void SetUp() override {
        UiTest::SetUp();
        startDevices(QStringLiteral("d0000000-0000-4000-8000-0000000000a1"),
                     QStringLiteral("d0000000-0000-4000-8000-0000000000b1"));
    }
    void TearDown() override {
        window_.reset();
        QApplication::processEvents();
        stopDevices();
    }
    void open() {
        model = std::make_shared<TasksViewModel>(
            b->tasks, b->categories, [](QString, bool) -> QCoro::Task<void> { co_return; },
            [](QString) -> QCoro::Task<void> { co_return; }, clock);
        QWidget* window = makeWindow(420, 800);
        auto* navigator = new Navigator(window);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        const RepositoryScope scope = RepositoryScope::onlineAccount(kAccountUuid);
        tab = new TasksRepositoryView(model, scope,
                                      std::make_shared<NoNetworkOnlineAppServices>(scope), 0,
                                      nullptr, &controller, clock);
        navigator->setRoot(tab);
        ASSERT_TRUE(processEventsUntil([&] { return tab->views()->isVisible(); }));
    }
    std::optional<RepositoryTaskRecord> taskOf(CoordinatedDevice& device,
                                               const QString& id = kTwoDevicesTask) {
        for (const auto& record : runTask(device.tasks->getTasks()))
            if (record.id == id) return record;
        return std::nullopt;
    }
    // A task of today that A writes and B pulls.
    void addOnA(const QString& id, const QString& text) {
        RepositoryTaskRecord task;
        task.id = id;
        task.documentId = QStringLiteral("d0000000-0000-4000-8000-0000000000c") + id.right(1);
        task.rawContent = text;
        task.scheduledOn = clock->today();
        task.createdAt = clock->now();
        runTask(a->tasks->saveTask(task));
        pullToB();
    }
    // The message the tab shows next, once one shows.
    QString nextSnack() {
        SnackBarHost* snacks = SnackBarHost::of(tab);
        processEventsUntil([&] { return !snacks->currentText().isEmpty(); });
        const QString text = snacks->currentText();
        snacks->dismiss();
        return text;
    }
    bool deletedOnServer(const QString& id) {
        const auto entity = server.entity(kAccountUuid.toStdString(), "note", id.toStdString());
        return entity && entity->deleted;
    }
    // A's change reaches B's replica.
    void pullToB() {
        a->synchronize();
        b->synchronize();
    }
    void pushFromB() {
        b->synchronize();
        a->synchronize();
    }
    bool waitForSnack(const QString& text) {
        SnackBarHost* snacks = SnackBarHost::of(tab);
        const bool shown = processEventsUntil([&] { return snacks->currentText() == text; });
        snacks->dismiss();
        return shown;
    }
    // Opens the task's detail dialog from its agenda row, once the dialog and editor opened
    // before have gone.
    Dialog* openDetail() {
        processEventsUntil([&] {
            return !tab->window()->findChild<Dialog*>(QStringLiteral("task_detail_dialog")) &&
                   !tab->window()->findChild<CreateTaskDialog*>();
        });
        auto* agenda = tab->findChild<TaskAgendaView*>();
        const QString key = QStringLiteral("agenda_task_") + kTwoDevicesTask;
        const QModelIndex index = agenda->model()->index(agenda->model()->rowOf(key));
        QTest::mouseClick(agenda->list()->viewport(), Qt::LeftButton, {},
                          AgendaRowGeometry::of(agenda->list()->visualRect(index)).text.center());
        Dialog* detail = nullptr;
        processEventsUntil([&] {
            detail = tab->window()->findChild<Dialog*>(QStringLiteral("task_detail_dialog"));
            return detail && detail->isVisible();
        });
        return detail && detail->isVisible() ? detail : nullptr;
    }
    CreateTaskDialog* openEditor() {
        Dialog* detail = openDetail();
        if (!detail || !clickShown(detail->findChild<QWidget*>(QStringLiteral("task_detail_edit"))))
            return nullptr;
        CreateTaskDialog* editor = nullptr;
        processEventsUntil([&] {
            editor = tab->window()->findChild<CreateTaskDialog*>();
            return editor && editor->isVisible();
        });
        return editor && editor->isVisible() ? editor : nullptr;
    }

    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(
        QDateTime::fromMSecsSinceEpoch(kFixedNowMs, QTimeZone::utc()), QTimeZone::utc());
    std::shared_ptr<TasksViewModel> model;
    TasksRepositoryController controller;
    TasksRepositoryView* tab = nullptr;
    QCoro::Task<void> conflictsPage;
};

}  // namespace

// B's screens are open on a task when a pull brings A's change of it: their save applies what
// the user did there onto the task as it is now. A tick in the detail dialog sets the state the
// dialog offered; the editor's save keeps the category A set; the save of a task A deleted is
// refused, the editor says so, and the delete stays on both devices. Before, the tick reopened
// the task A had done, the save put the old category back, and the save of the deleted task
// made it anew.
TEST_F(TasksTabTwoDevicesTest, AScreensSaveKeepsWhatAPullBroughtWhileItWasOpen) {
    RepositoryTaskRecord rent;
    rent.id = kTwoDevicesTask;
    rent.documentId = QStringLiteral("d0000000-0000-4000-8000-0000000000c1");
    rent.rawContent = QStringLiteral("Pay rent");
    rent.scheduledOn = clock->today();
    rent.createdAt = clock->now();
    runTask(a->tasks->saveTask(rent));
    CategoryRecord home;
    home.id = QStringLiteral("c0000000-0000-4000-8000-0000000000a1");
    home.name = QStringLiteral("Home");
    runTask(a->categories->saveCategory(home));
    pullToB();
    open();
    ASSERT_TRUE(processEventsUntil([&] { return tab->shownTasks().size() == 1; }));

    // Done on A while B's dialog offers "mark done".
    Dialog* detail = openDetail();
    ASSERT_NE(detail, nullptr);
    runTask(a->tasks->setStatus(kTwoDevicesTask, RepositoryTaskStatus::completed));
    pullToB();
    ASSERT_TRUE(processEventsUntil([&] { return tab->shownTasks()[0].isCompleted(); }));
    ASSERT_TRUE(clickShown(detail->findChild<QWidget*>(QStringLiteral("task_detail_toggle"))));
    ASSERT_TRUE(waitForSnack(QStringLiteral("Task done")));
    pushFromB();
    EXPECT_EQ(taskOf(*a)->status, RepositoryTaskStatus::completed);

    // A category on A while B's editor is open on the text.
    CreateTaskDialog* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    RepositoryTaskRecord moved = *taskOf(*a);
    moved.categoryId = home.id;
    runTask(a->tasks->saveTask(moved));
    pullToB();
    ASSERT_TRUE(processEventsUntil([&] { return tab->shownTasks()[0].categoryId() == home.id; }));
    editor->textField()->selectAll();
    QTest::keyClicks(editor->textField(), QStringLiteral("Pay the rent"));
    ASSERT_TRUE(clickShown(editor->findChild<QWidget*>(QStringLiteral("task_details_save"))));
    ASSERT_TRUE(waitForSnack(QStringLiteral("Task saved")));
    pushFromB();
    for (auto* device : {a.get(), b.get()}) {
        const auto task = taskOf(*device);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->rawContent, QStringLiteral("Pay the rent"));
        EXPECT_EQ(task->categoryId, home.id);
        EXPECT_EQ(task->status, RepositoryTaskStatus::completed);
    }

    // Deleted on A while B's editor is open.
    QPointer<CreateTaskDialog> editing = openEditor();
    ASSERT_NE(editing, nullptr);
    runTask(a->tasks->deleteTask(kTwoDevicesTask));
    pullToB();
    ASSERT_TRUE(processEventsUntil([&] { return tab->shownTasks().isEmpty(); }));
    QTest::keyClick(editing->textField(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(editing->textField(), QStringLiteral(" twice"));
    QPointer<QLabel> error = editing->findChild<QLabel*>(QStringLiteral("task-save-error"));
    ASSERT_TRUE(clickShown(editing->findChild<QWidget*>(QStringLiteral("task_details_save"))));
    ASSERT_TRUE(processEventsUntil([&] { return !error || error->isVisible(); }));
    ASSERT_TRUE(error) << "the editor closed as if saved";
    EXPECT_EQ(error->text(), QStringLiteral("This entry is no longer available."));
    EXPECT_EQ(editing->textField()->toPlainText(), QStringLiteral("Pay the rent twice"));
    pushFromB();
    EXPECT_FALSE(taskOf(*a));
    EXPECT_FALSE(taskOf(*b));
    const auto entity =
        server.entity(kAccountUuid.toStdString(), "note", kTwoDevicesTask.toStdString());
    ASSERT_TRUE(entity);
    EXPECT_TRUE(entity->deleted);
}

// B ticks a task that is gone by the time the tick is written: A deleted it and B's pull took
// it off the list while B's detail dialog still offered "mark done", or B's store removed the
// row just after the agenda showed it. The tick writes nothing, the tab says the task is no
// longer available instead of "Task done", and the delete stays on both devices and the server.
// Before, the tick wrote nothing and the tab said "Task done".
TEST_F(TasksTabTwoDevicesTest, ATickOfATaskDeletedMeanwhileSaysItIsGoneAndBringsNothingBack) {
    const QString gone = QStringLiteral("This entry is no longer available.");
    addOnA(kTwoDevicesTask, QStringLiteral("Pay rent"));
    open();
    ASSERT_TRUE(processEventsUntil([&] { return tab->shownTasks().size() == 1; }));

    // Deleted on A and pulled while B's dialog is open.
    Dialog* detail = openDetail();
    ASSERT_NE(detail, nullptr);
    runTask(a->tasks->deleteTask(kTwoDevicesTask));
    pullToB();
    ASSERT_TRUE(processEventsUntil([&] { return tab->shownTasks().isEmpty(); }));
    ASSERT_TRUE(clickShown(detail->findChild<QWidget*>(QStringLiteral("task_detail_toggle"))));
    EXPECT_EQ(nextSnack(), gone);
    pushFromB();
    for (auto* device : {a.get(), b.get()}) EXPECT_FALSE(taskOf(*device));
    EXPECT_TRUE(deletedOnServer(kTwoDevicesTask));

    // The row goes from B's store (as a pull's write takes it) while the agenda still shows it:
    // that write is under way when the tick is clicked.
    addOnA(kTwoDevicesOtherTask, QStringLiteral("Water the plants"));
    ASSERT_TRUE(processEventsUntil([&] { return tab->shownTasks().size() == 1; }));
    auto* agenda = tab->findChild<TaskAgendaView*>();
    const QModelIndex row = agenda->model()->index(
        agenda->model()->rowOf(QStringLiteral("agenda_task_") + kTwoDevicesOtherTask));
    const QPoint tick = AgendaRowGeometry::of(agenda->list()->visualRect(row)).toggle.center();
    QCoro::Task<void> removing = b->tasks->deleteTask(kTwoDevicesOtherTask);
    QTest::mouseClick(agenda->list()->viewport(), Qt::LeftButton, {}, tick);
    runTask(std::move(removing));
    EXPECT_EQ(nextSnack(), gone);
    pushFromB();
    for (auto* device : {a.get(), b.get()}) EXPECT_FALSE(taskOf(*device, kTwoDevicesOtherTask));
    EXPECT_TRUE(deletedOnServer(kTwoDevicesOtherTask));
}

// B turns into a note a task that is gone by the time the change is written: A deleted it and
// B's pull took it off the list while B's detail dialog still offered "convert to note", or B's
// store removed the row just after the list of all tasks showed its card. Nothing is written,
// the tab says the task is no longer available instead of "Task turned into a note", and no note
// comes back on either device or the server. Before, nothing was written and the tab said "Task
// turned into a note".
TEST_F(TasksTabTwoDevicesTest, AConvertOfATaskDeletedMeanwhileSaysItIsGoneAndBringsNothingBack) {
    const QString gone = QStringLiteral("This entry is no longer available.");
    const auto nothingBack = [&](const QString& id) {
        pushFromB();
        for (auto* device : {a.get(), b.get()}) {
            EXPECT_FALSE(taskOf(*device, id));
            EXPECT_EQ(device->count(QStringLiteral("SELECT count(*) FROM notes WHERE id = ? AND "
                                                   "deleted_at IS NULL"),
                                    {id}),
                      0);
        }
        EXPECT_TRUE(deletedOnServer(id));
    };
    addOnA(kTwoDevicesTask, QStringLiteral("Pay rent"));
    open();
    ASSERT_TRUE(processEventsUntil([&] { return tab->shownTasks().size() == 1; }));

    // Deleted on A and pulled while B's dialog is open.
    Dialog* detail = openDetail();
    ASSERT_NE(detail, nullptr);
    runTask(a->tasks->deleteTask(kTwoDevicesTask));
    pullToB();
    ASSERT_TRUE(processEventsUntil([&] { return tab->shownTasks().isEmpty(); }));
    ASSERT_TRUE(clickShown(detail->findChild<QWidget*>(QStringLiteral("task_detail_convert"))));
    EXPECT_EQ(nextSnack(), gone);
    nothingBack(kTwoDevicesTask);

    // The row goes from B's store (as a pull's write takes it) while the card still shows it:
    // that write is under way when the card's convert button is clicked.
    addOnA(kTwoDevicesOtherTask, QStringLiteral("Water the plants"));
    tab->setViewIndex(4);
    auto* all = qobject_cast<AllTasksView*>(tab->views()->widgetAt(4));
    ASSERT_TRUE(processEventsUntil(
        [&] { return all && all->list()->isVisible() && tab->shownTasks().size() == 1; }));
    auto* cards = static_cast<TaskEntryModel*>(all->list()->model());
    int row = 0;
    while (row < cards->rowCount() && !cards->entry(row).task) ++row;
    ASSERT_LT(row, cards->rowCount());
    ASSERT_EQ(cards->entry(row).task->id(), kTwoDevicesOtherTask);
    const QModelIndex index = cards->index(row);
    const QPoint convert = TaskCardGeometry::of(all->list()->visualRect(index)).convert.center();
    QCoro::Task<void> removing = b->tasks->deleteTask(kTwoDevicesOtherTask);
    QTest::mouseClick(all->list()->viewport(), Qt::LeftButton, {}, convert);
    runTask(std::move(removing));
    EXPECT_EQ(nextSnack(), gone);
    nothingBack(kTwoDevicesOtherTask);
}

// A and B change the same field of a task: A's new text reaches B while B's editor is open on
// the task, and B's save of another text meets A's as a conflict. The tab says so; A and the
// server keep A's text, B its own with the category A set, until B's user decides in the
// conflicts page; the decision leaves the chosen text on both devices and the server, with A's
// category. Before, B's save went over A's text without a conflict.
TEST_F(TasksTabTwoDevicesTest, AFieldChangedOnBothDevicesIsAConflictToDecide) {
    const QString ours = QStringLiteral("Pay the rent");
    const QString theirs = QStringLiteral("Pay rent by the 1st");
    addOnA(kTwoDevicesTask, QStringLiteral("Pay rent"));
    CategoryRecord home;
    home.id = QStringLiteral("c0000000-0000-4000-8000-0000000000a1");
    home.name = QStringLiteral("Home");
    runTask(a->categories->saveCategory(home));
    pullToB();
    open();
    ASSERT_TRUE(processEventsUntil([&] { return tab->shownTasks().size() == 1; }));
    CreateTaskDialog* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    RepositoryTaskRecord changed = *taskOf(*a);
    changed.rawContent = theirs;
    changed.categoryId = home.id;
    runTask(a->tasks->saveTask(changed));
    pullToB();
    ASSERT_TRUE(processEventsUntil([&] { return tab->shownTasks()[0].categoryId() == home.id; }));
    editor->textField()->selectAll();
    QTest::keyClicks(editor->textField(), ours);
    ASSERT_TRUE(clickShown(editor->findChild<QWidget*>(QStringLiteral("task_details_save"))));
    EXPECT_TRUE(waitForSnack(QStringLiteral(
        "Task saved. It was also changed on another device: both versions are kept, choose one "
        "in Sync conflicts.")));
    pushFromB();
    const auto onServer = [&] {
        const auto entity =
            server.entity(kAccountUuid.toStdString(), "note", kTwoDevicesTask.toStdString());
        return entity && !entity->deleted
                   ? QString::fromStdString(entity->payload.at("raw_content").get<std::string>())
                   : QString();
    };
    EXPECT_EQ(taskOf(*a)->rawContent, theirs);
    EXPECT_EQ(onServer(), theirs);
    EXPECT_EQ(taskOf(*b)->rawContent, ours);
    EXPECT_EQ(taskOf(*b)->categoryId, home.id);

    conflictsPage = openSyncConflictsPage(tab, b->conflicts);
    SyncConflictsPage* page = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        page = tab->window()->findChild<SyncConflictsPage*>();
        return page && page->conflicts().size() == 1;
    }));
    const SyncConflictRecord conflict = page->conflicts().front();
    EXPECT_EQ(conflict.entityId, kTwoDevicesTask);
    EXPECT_EQ(conflict.local.payload()->at("raw_content"), ours.toStdString());
    EXPECT_EQ(conflict.server.payload()->at("raw_content"), theirs.toStdString());
    ASSERT_TRUE(
        decideOnConflictsPage(page, conflict.conflictId, QStringLiteral("conflict-use-local")));
    pushFromB();
    pullToB();
    for (auto* device : {a.get(), b.get()}) {
        const auto task = taskOf(*device);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->rawContent, ours);
        EXPECT_EQ(task->categoryId, home.id);
    }
    EXPECT_EQ(onServer(), ours);
    EXPECT_EQ(b->count(QStringLiteral("SELECT count(*) FROM sync_outbox")), 0);
}

// The last task of a list deleted, from its row's menu with the mouse, with its card's delete
// button or with the Delete key: the list gives way to its empty state, which keeps the keyboard
// in the list's place with its focus ring drawn, and Tab goes on from there to the add button
// (a task coming back takes the keyboard to the list). Before, the keyboard went on to whatever
// control came next: the add button, or into the quick task composer, which opened its panel.
TEST_F(TasksTabTest, TheEmptyStateOfAListEmptiedUnderTheKeyboardKeepsIt) {
    struct Case {
        const char* way;
        int view;
        std::optional<QDate> day;
        const char* empty;
        std::function<void(TaskListView*)> remove;
    };
    const auto rowRect = [](TaskListView* list) {
        return list->visualRect(list->model()->index(list->model()->rowCount() - 1, 0));
    };
    const Case cases[] = {
        {"the backlog menu's delete", 3, std::nullopt, "backlog_empty",
         [&](TaskListView* list) {
             auto* backlog = qobject_cast<BacklogView*>(tab->views()->widgetAt(3));
             const QRect menu = backlog->delegate()->geometry(rowRect(list), list->font()).menu;
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, menu.center());
             ASSERT_TRUE(
                 test::clickMenuEntry(QStringLiteral("backlog_menu"), QStringLiteral("delete")));
         }},
        {"a card's delete button", 4, kViewToday, "all_tasks_empty",
         [&](TaskListView* list) {
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                               TaskCardGeometry::of(rowRect(list)).remove.center());
         }},
        {"Delete on an agenda row", 0, kViewToday, "task_agenda_empty",
         [&](TaskListView* list) {
             ASSERT_TRUE(test::tabTo(list));
             for (int press = 0; press < 3 && !list->currentTask(); ++press)
                 test::pressKey(Qt::Key_Down);
             ASSERT_TRUE(list->currentTask());
             test::pressKey(Qt::Key_Delete);
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.way);
        window_.reset();
        open(false, each.view);
        save(QStringLiteral("02"), QStringLiteral("Someday"), each.day);
        waitForShown(1);
        QWidget* view = tab->views()->widgetAt(each.view);
        TaskListView* list = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            list = view->findChild<TaskListView*>();
            return list && list->isVisible() && list->model()->rowCount() > 0 &&
                   !rowRect(list).isEmpty();
        }));
        tab->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(tab->window()));
        each.remove(list);
        Dialog* question = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            question = tab->window()->findChild<Dialog*>(QStringLiteral("confirm-dialog"));
            return question && question->isVisible();
        }));
        QTest::mouseClick(question->findChild<QPushButton*>(QStringLiteral("confirm-delete")),
                          Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return storedTexts().isEmpty(); }));
        auto* empty = view->findChild<QWidget*>(QLatin1String(each.empty));
        ASSERT_NE(empty, nullptr);
        ASSERT_TRUE(processEventsUntil([&] { return empty->isVisible() && !list->isVisible(); }));
        settle();
        QWidget* focused = QApplication::focusWidget();
        EXPECT_EQ(focused, empty) << (focused ? focused->objectName().toStdString() : "none");
        // The ring in the theme's primary colour around the texts.
        const QImage shown = empty->grab().toImage();
        int ringPixels = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixel(x, y) == QColor::fromRgba(theme::kPrimary).rgb()) ++ringPixels;
        EXPECT_GT(ringPixels, 100);
        if (each.view != 0) {
            test::pressKey(Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), tab->addButton());
        } else {
            save(QStringLiteral("03"), QStringLiteral("Back again"), each.day);
            ASSERT_TRUE(processEventsUntil([&] { return list->isVisible(); }));
            EXPECT_EQ(QApplication::focusWidget(), list);
            EXPECT_FALSE(empty->isVisible());
        }
    }
}
