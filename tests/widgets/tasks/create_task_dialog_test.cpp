#include "widgets/tasks/create_task_dialog.h"

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QTextCursor>
#include <QTimeEdit>
#include <QToolButton>

#include "support/clipped_texts.h"
#include "support/keyboard.h"
#include "support/painted_texts.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/task_fixtures.h"
#include "support/ui_fixture.h"
#include "ui/app/translation_service.h"
#include "utils/async_event.h"
#include "utils/errors.h"
#include "widgets/bottom_sheet.h"
#include "widgets/dialog.h"
#include "widgets/snack_bar.h"
#include "widgets/tasks/growing_text_edit.h"

using namespace vellumby;
using vellumby::test::processEventsUntil;
using vellumby::test::runTask;

namespace {

const QDate kToday(2026, 3, 4);

// What the editor handed to its caller's save.
struct SaveCall {
    QString text;
    std::optional<QDateTime> dateTime;
    std::optional<QString> categoryId;
    std::optional<QString> recurrence;
};

// A save that records its calls and completes when the test lets it (at once by default),
// failing when told to.
struct FakeSave {
    QList<SaveCall> calls;
    bool fail = false;
    std::optional<AsyncEvent> gate;
};

// The editor in its bottom sheet over a window, with a save the test controls.
class CreateTaskDialogTest : public test::UiTest {
protected:
    // A sheet still open is closed, and the code that awaited it ends.
    void TearDown() override {
        if (sheet) sheet->finish(QVariant());
        if (answer) result();
        EXPECT_TRUE(processEventsUntil([&] { return sheet.isNull(); }));
        test::settle();
    }

    CreateTaskDialogOptions options() {
        CreateTaskDialogOptions options;
        options.initialDate = kToday;
        options.categoryLookup = test::twoCategories();
        options.clock = tasks.clock();
        options.onSave = [save = save](QString text, std::optional<QDateTime> dateTime,
                                       std::optional<QString> categoryId,
                                       std::optional<QString> recurrence) -> QCoro::Task<void> {
            save->calls.append({text, dateTime, categoryId, recurrence});
            if (save->gate) co_await *save->gate;
            if (save->fail) throw StateError(QStringLiteral("The write failed."));
        };
        return options;
    }

    // Opens the editor; `answer` completes with what the sheet answered.
    CreateTaskDialog* open(CreateTaskDialogOptions options) {
        if (!window_) makeWindow(420, 800);
        answer.emplace(showCreateTaskDialog(window_.get(), std::move(options)));
        sheet = window_->findChild<BottomSheet*>(QStringLiteral("task_editor_sheet"));
        editor = sheet->findChild<CreateTaskDialog*>();
        EXPECT_TRUE(processEventsUntil([&] { return editor->isVisible(); }));
        return editor;
    }

    // What the sheet answered (whether the task was saved), once it has.
    bool result() {
        QCoro::Task<bool> awaited = std::move(*answer);
        answer.reset();
        return runTask(std::move(awaited));
    }

    TaskDetailRow* row(const char* name) {
        return editor->findChild<TaskDetailRow*>(QString::fromLatin1(name));
    }
    QPushButton* saveButton() {
        return editor->findChild<QPushButton*>(QStringLiteral("task_details_save"));
    }
    QLabel* errorLine() { return editor->findChild<QLabel*>(QStringLiteral("task-save-error")); }
    void type(const QString& text) { editor->textField()->setPlainText(text); }

    // The tiles of the picker sheet `name`, once it is shown.
    QList<TaskChoiceTile*> tiles(const char* name) {
        BottomSheet* picker = nullptr;
        EXPECT_TRUE(processEventsUntil([&] {
            // A sheet answered before may still be sliding away.
            for (BottomSheet* each :
                 window_->findChildren<BottomSheet*>(QString::fromLatin1(name))) {
                if (each->isVisible() && !each->isFinished()) picker = each;
            }
            return picker != nullptr;
        }));
        return picker ? picker->findChildren<TaskChoiceTile*>() : QList<TaskChoiceTile*>();
    }

    void choose(const char* sheetName, const QString& title) {
        for (TaskChoiceTile* tile : tiles(sheetName)) {
            if (tile->text() == title) {
                QTest::mouseClick(tile, Qt::LeftButton);
                test::settle();
                return;
            }
        }
        ADD_FAILURE() << "no choice " << title.toStdString();
    }

    test::TaskFactory tasks{QDateTime(kToday, QTime(10, 0))};
    std::shared_ptr<FakeSave> save = std::make_shared<FakeSave>();
    std::optional<QCoro::Task<bool>> answer;
    QPointer<BottomSheet> sheet;
    QPointer<CreateTaskDialog> editor;
};

}  // namespace

TEST_F(CreateTaskDialogTest, ANewTaskStartsAtNoonOfTheGivenDayAndSavesWhatIsShown) {
    open(options());
    EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("task_details_title"))->text(),
              QStringLiteral("New task"));
    EXPECT_EQ(saveButton()->text(), QStringLiteral("Create task"));
    EXPECT_TRUE(editor->textField()->hasFocus());  // no initial text: the field takes the focus
    EXPECT_EQ(row("task_details_date")->value(), QStringLiteral("Today, 4 March"));
    EXPECT_EQ(row("task_details_time")->value(), QStringLiteral("12:00"));
    EXPECT_EQ(row("task_details_category")->value(), QStringLiteral("No category"));
    EXPECT_EQ(row("task_details_recurrence")->value(), QStringLiteral("Does not repeat"));
    EXPECT_FALSE(errorLine()->isVisible());

    type(QStringLiteral("  Buy paint  "));
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    EXPECT_TRUE(result());
    ASSERT_EQ(save->calls.size(), 1);
    EXPECT_EQ(save->calls[0].text, QStringLiteral("Buy paint"));
    ASSERT_TRUE(save->calls[0].dateTime);
    EXPECT_EQ(save->calls[0].dateTime->date(), kToday);
    EXPECT_EQ(save->calls[0].dateTime->time(), QTime(12, 0));
    EXPECT_FALSE(save->calls[0].categoryId);
    EXPECT_FALSE(save->calls[0].recurrence);
    EXPECT_TRUE(processEventsUntil([&] { return sheet.isNull(); }));
}

TEST_F(CreateTaskDialogTest, DatesReadTodayTomorrowOrInFull) {
    const struct {
        QDate date;
        const char* locale;
        QString shown;
    } cases[] = {{kToday.addDays(1), "en", QStringLiteral("Tomorrow, 5 March")},
                 {QDate(2026, 3, 10), "en", QStringLiteral("10 March 2026")},
                 {kToday, "ru", QStringLiteral("Сегодня, 4 марта")},
                 {QDate(2027, 1, 2), "ru", QStringLiteral("2 января 2027")}};
    for (const auto& c : cases) {
        translations().setLocale(QString::fromLatin1(c.locale));
        auto given = options();
        given.initialDate = c.date;
        open(given);
        EXPECT_EQ(row("task_details_date")->value(), c.shown);
        editor->closeRequested(QVariant());
        ASSERT_TRUE(processEventsUntil([&] { return sheet.isNull(); }));
    }
}

TEST_F(CreateTaskDialogTest, EditingStartsFromTheTask) {
    const QString work = test::twoCategories().categories()[0].id();
    const struct {
        const char* name;
        Task task;
        QString time;
        bool backlog;
        QString category;
        QString recurrence;
    } cases[] = {
        {"timed", tasks.timed("a", "Dentist", kToday, QTime(7, 30), work), "07:30", false, "Work",
         "Does not repeat"},
        {"dated without time", tasks.dated("b", "Pay rent", kToday), "12:00", false, "No category",
         "Does not repeat"},
        {"undated", tasks.undated("c", "Someday"), "Not available", true, "No category",
         "Not available"},
        {"weekly", tasks.repeating("d", "Review", kToday, QTime(16, 0), QStringLiteral("weekly")),
         "16:00", false, "No category", "Every week"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto given = options();
        given.task = c.task;
        given.initialTime = QTime(9, 0);  // for new tasks only
        open(given);
        EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("task_details_title"))->text(),
                  QStringLiteral("Edit task"));
        EXPECT_EQ(saveButton()->text(), QStringLiteral("Save changes"));
        EXPECT_EQ(editor->textField()->toPlainText(), c.task.content());
        EXPECT_TRUE(editor->textField()->hasFocus());
        EXPECT_EQ(row("task_details_time")->value(), c.time);
        EXPECT_EQ(editor->isBacklog(), c.backlog);
        EXPECT_EQ(row("task_details_date")->isEnabled(), !c.backlog);
        EXPECT_EQ(row("task_details_time")->isEnabled(), !c.backlog);
        EXPECT_EQ(row("task_details_recurrence")->isEnabled(), !c.backlog);
        EXPECT_TRUE(row("task_details_category")->isEnabled());
        EXPECT_EQ(row("task_details_category")->value(), c.category);
        EXPECT_EQ(row("task_details_recurrence")->value(), c.recurrence);
        if (c.backlog) {
            EXPECT_EQ(row("task_details_date")->value(), QStringLiteral("No date"));
        }
        editor->closeRequested(QVariant());
        EXPECT_FALSE(result());
        ASSERT_TRUE(processEventsUntil([&] { return sheet.isNull(); }));
    }
}

TEST_F(CreateTaskDialogTest, UnknownRulesAndCategoriesShowAsNoneButAreKept) {
    auto given = options();
    given.initialText = QStringLiteral("Water plants");
    given.initialRecurrence = QStringLiteral("hourly");
    given.initialCategoryId = QStringLiteral("deleted-category");
    open(given);
    EXPECT_FALSE(editor->textField()->hasFocus());  // a given text leaves the focus alone
    EXPECT_EQ(row("task_details_recurrence")->value(), QStringLiteral("Does not repeat"));
    EXPECT_EQ(row("task_details_category")->value(), QStringLiteral("No category"));
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    EXPECT_TRUE(result());
    EXPECT_EQ(save->calls[0].recurrence, QStringLiteral("@hourly"));
    EXPECT_EQ(save->calls[0].categoryId, QStringLiteral("deleted-category"));
}

TEST_F(CreateTaskDialogTest, ARecurrenceWithoutAtIsShownAndSavedWithIt) {
    auto given = options();
    given.initialText = QStringLiteral("Review");
    given.initialRecurrence = QStringLiteral("weekly");
    given.initialTime = QTime(16, 45);
    open(given);
    EXPECT_EQ(row("task_details_recurrence")->value(), QStringLiteral("Every week"));
    EXPECT_EQ(row("task_details_time")->value(), QStringLiteral("16:45"));
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    EXPECT_TRUE(result());
    EXPECT_EQ(save->calls[0].recurrence, QStringLiteral("@weekly"));
    EXPECT_EQ(save->calls[0].dateTime->time(), QTime(16, 45));
}

TEST_F(CreateTaskDialogTest, TheBacklogSavesNoDateAndNoRuleAndDropsTheRuleForGood) {
    auto given = options();
    given.initialText = QStringLiteral("Someday");
    given.initialRecurrence = QStringLiteral("@daily");
    open(given);
    auto* backlog = editor->findChild<TaskSwitchRow*>(QStringLiteral("task_details_backlog"));
    QTest::mouseClick(backlog, Qt::LeftButton);
    EXPECT_TRUE(editor->isBacklog());
    EXPECT_FALSE(row("task_details_date")->isEnabled());
    EXPECT_EQ(row("task_details_recurrence")->value(), QStringLiteral("Not available"));
    // Turned off again: date and time come back, the rule does not.
    QTest::mouseClick(backlog, Qt::LeftButton);
    EXPECT_FALSE(editor->isBacklog());
    EXPECT_EQ(row("task_details_time")->value(), QStringLiteral("12:00"));
    EXPECT_EQ(row("task_details_recurrence")->value(), QStringLiteral("Does not repeat"));
    QTest::mouseClick(backlog, Qt::LeftButton);
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    EXPECT_TRUE(result());
    EXPECT_FALSE(save->calls[0].dateTime);
    EXPECT_FALSE(save->calls[0].recurrence);
}

TEST_F(CreateTaskDialogTest, BlankTextIsRefusedWithASnackBar) {
    open(options());
    type(QStringLiteral("   \n "));
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    test::settle();
    EXPECT_TRUE(save->calls.isEmpty());
    EXPECT_EQ(SnackBarHost::of(window_.get())->currentText(),
              QStringLiteral("Write what needs to be done"));
    EXPECT_TRUE(editor->isVisible());
    editor->closeRequested(QVariant());
}

TEST_F(CreateTaskDialogTest, AFailedSaveShowsTheLineAndKeepsTheValues) {
    for (const bool editing : {false, true}) {
        SCOPED_TRACE(editing ? "edit" : "create");
        save->fail = true;
        save->gate.emplace();
        auto given = options();
        if (editing) given.task = tasks.timed("a", "Dentist", kToday, QTime(7, 30));
        open(given);
        type(QStringLiteral("Dentist at noon"));
        QTest::mouseClick(saveButton(), Qt::LeftButton);
        // While saving the button is busy.
        EXPECT_TRUE(editor->isSaving());
        EXPECT_FALSE(saveButton()->isEnabled());
        EXPECT_TRUE(saveButton()->text().isEmpty());
        save->gate->set();
        ASSERT_TRUE(processEventsUntil([&] { return !editor->isSaving(); }));
        EXPECT_TRUE(errorLine()->isVisible());
        EXPECT_EQ(errorLine()->text(), editing ? QStringLiteral("Could not save the task")
                                               : QStringLiteral("Could not create the task"));
        EXPECT_TRUE(saveButton()->isEnabled());
        EXPECT_EQ(editor->textField()->toPlainText(), QStringLiteral("Dentist at noon"));
        EXPECT_TRUE(sheet->isVisible());
        // A second try that succeeds closes with true.
        save->fail = false;
        save->gate.reset();
        QTest::mouseClick(saveButton(), Qt::LeftButton);
        EXPECT_TRUE(result());
        EXPECT_EQ(save->calls.size(), 2);
        ASSERT_TRUE(processEventsUntil([&] { return sheet.isNull(); }));
        save->calls.clear();
    }
}

// While a save is under way the user cannot put the editor away (Esc, the close button or a
// click beside it), so its outcome is always seen; a sheet closed meanwhile by its owner takes
// no answer that arrives later.
TEST_F(CreateTaskDialogTest, TheEditorStaysUntilItsSaveHasEnded) {
    save->gate.emplace();
    save->fail = true;
    open(options());
    type(QStringLiteral("Dentist"));
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    EXPECT_TRUE(editor->isSaving());
    QTest::keyClick(sheet, Qt::Key_Escape);
    QTest::mouseClick(editor->findChild<QToolButton*>(QStringLiteral("task_details_close")),
                      Qt::LeftButton);
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(sheet->isFinished());
    save->gate->set();
    ASSERT_TRUE(processEventsUntil([&] { return errorLine()->isVisible(); }));
    EXPECT_FALSE(sheet->isFinished());
    EXPECT_EQ(editor->textField()->toPlainText(), QStringLiteral("Dentist"));
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(result());
    ASSERT_TRUE(processEventsUntil([&] { return sheet.isNull(); }));

    save->gate.emplace();
    save->fail = false;
    open(options());
    type(QStringLiteral("Dentist"));
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    sheet->finish(QVariant());
    EXPECT_FALSE(result());
    ASSERT_TRUE(processEventsUntil([&] { return sheet.isNull() && editor.isNull(); }));
    save->gate->set();
    test::settle();
    EXPECT_EQ(save->calls.size(), 2);
}

TEST_F(CreateTaskDialogTest, TheTimeSheetMarksThePresetOfTheChosenTime) {
    auto given = options();
    given.initialText = QStringLiteral("Dentist");
    open(given);
    QTest::mouseClick(row("task_details_time"), Qt::LeftButton);
    QStringList marked;
    QStringList titles;
    for (TaskChoiceTile* tile : tiles("task_time_sheet")) {
        titles << tile->text();
        if (tile->isSelected()) marked << tile->text();
    }
    EXPECT_EQ(titles, (QStringList{"09:00", "12:00", "18:00", "Choose a time…"}));
    EXPECT_EQ(marked, QStringList{"12:00"});
    choose("task_time_sheet", QStringLiteral("18:00"));
    EXPECT_EQ(row("task_details_time")->value(), QStringLiteral("18:00"));

    // A custom time through the time picker marks no preset.
    QTest::mouseClick(row("task_details_time"), Qt::LeftButton);
    choose("task_time_sheet", QStringLiteral("Choose a time…"));
    Dialog* picker = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        picker = window_->findChild<Dialog*>(QStringLiteral("task_time_picker"));
        return picker && picker->isVisible();
    }));
    picker->findChild<QTimeEdit*>()->setTime(QTime(7, 30));
    QTest::mouseClick(picker->findChild<QPushButton*>(QStringLiteral("task_picker_ok")),
                      Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return row("task_details_time")->value() == "07:30"; }));
    QTest::mouseClick(row("task_details_time"), Qt::LeftButton);
    for (TaskChoiceTile* tile : tiles("task_time_sheet"))
        EXPECT_FALSE(tile->isSelected()) << tile->text().toStdString();
    QTest::keyClick(tiles("task_time_sheet").front()->parentWidget()->parentWidget(),
                    Qt::Key_Escape);
    test::settle(300);
    EXPECT_EQ(row("task_details_time")->value(), QStringLiteral("07:30"));

    QTest::mouseClick(saveButton(), Qt::LeftButton);
    EXPECT_TRUE(result());
    EXPECT_EQ(save->calls[0].dateTime->time(), QTime(7, 30));
}

// The time picker opens ready to take a typed time: the digits typed go into the hour, a colon
// moves on to the minutes, Enter takes it.
TEST_F(CreateTaskDialogTest, ATimeTypedIntoTheTimePickerIsTheTaskTime) {
    auto given = options();
    given.initialText = QStringLiteral("Dentist");
    open(given);
    QTest::mouseClick(row("task_details_time"), Qt::LeftButton);
    choose("task_time_sheet", QStringLiteral("Choose a time…"));
    Dialog* picker = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        picker = window_->findChild<Dialog*>(QStringLiteral("task_time_picker"));
        return picker && picker->isVisible();
    }));
    QWidget* typedInto = QApplication::focusWidget();
    ASSERT_TRUE(typedInto && picker->isAncestorOf(typedInto));
    QTest::keyClicks(typedInto, QStringLiteral("10:30"));
    QTest::keyClick(typedInto, Qt::Key_Return);
    processEventsUntil([&] { return row("task_details_time")->value() == "10:30"; });
    EXPECT_EQ(row("task_details_time")->value(), QStringLiteral("10:30"));
}

// In a window as narrow as 400 pixels at one and a half times the font size, a row whose value
// has no room beside its title shows the value whole under the title. Before, the values were
// cut to "Tod…", "…" and "Doe…" beside their titles.
TEST_F(CreateTaskDialogTest, EveryRowShowsItsValueWholeInTheNarrowestWindow) {
    const struct {
        const char* locale;
        int width;
    } looks[] = {{"en", 420}, {"en", 270}, {"ru", 270}, {"ru", 240}};
    for (const auto& look : looks) {
        SCOPED_TRACE(std::string(look.locale) + " " + std::to_string(look.width));
        translations().setLocale(QString::fromLatin1(look.locale));
        makeWindow(look.width, 800);
        auto given = options();
        given.initialText = QStringLiteral("Dentist");
        given.initialRecurrence = QStringLiteral("weekly");
        open(given);
        test::settle();
        for (const char* name : {"task_details_date", "task_details_time", "task_details_category",
                                 "task_details_recurrence"}) {
            SCOPED_TRACE(name);
            TaskDetailRow* shown = row(name);
            ASSERT_NE(shown, nullptr);
            const QList<test::PaintedText> texts = test::paintedTexts(shown);
            // What the row paints, a value broken over lines read as one line.
            QStringList runs;
            for (const test::PaintedText& run : texts) runs << run.text;
            const QString reads = runs.join(QLatin1Char(' '));
            EXPECT_TRUE(reads.contains(shown->text())) << reads.toStdString();
            EXPECT_TRUE(reads.contains(shown->value())) << reads.toStdString();
            EXPECT_EQ(test::overlappingTexts(texts, QRectF(shown->rect())).join(", "), QString());
        }
        sheet->finish(QVariant());
        result();
        ASSERT_TRUE(processEventsUntil([&] { return sheet.isNull(); }));
    }
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(CreateTaskDialogTest, PickersSetTheDateCategoryAndRule) {
    auto given = options();
    given.initialText = QStringLiteral("Dentist");
    open(given);
    // Date.
    QTest::mouseClick(row("task_details_date"), Qt::LeftButton);
    Dialog* picker = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        picker = window_->findChild<Dialog*>(QStringLiteral("task_date_picker"));
        return picker && picker->isVisible();
    }));
    auto* calendar = picker->findChild<QCalendarWidget*>();
    EXPECT_EQ(calendar->minimumDate(), QDate(2020, 1, 1));
    EXPECT_EQ(calendar->maximumDate(), QDate(2100, 1, 1));
    calendar->setSelectedDate(QDate(2026, 4, 1));
    QTest::mouseClick(picker->findChild<QPushButton*>(QStringLiteral("task_picker_ok")),
                      Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return editor->selectedDate() == QDate(2026, 4, 1); }));
    EXPECT_EQ(row("task_details_date")->value(), QStringLiteral("1 April 2026"));
    // Category: the none row and then the categories in order.
    QTest::mouseClick(row("task_details_category"), Qt::LeftButton);
    QStringList categories;
    for (TaskChoiceTile* tile : tiles("task_category_sheet")) categories << tile->text();
    EXPECT_EQ(categories, (QStringList{"No category", "Work", "Home"}));
    choose("task_category_sheet", QStringLiteral("Home"));
    EXPECT_EQ(row("task_details_category")->value(), QStringLiteral("Home"));
    // Rule.
    QTest::mouseClick(row("task_details_recurrence"), Qt::LeftButton);
    QStringList rules;
    for (TaskChoiceTile* tile : tiles("task_recurrence_sheet")) rules << tile->text();
    EXPECT_EQ(rules, (QStringList{"Does not repeat", "Every day", "Every week", "Every month",
                                  "Every year"}));
    choose("task_recurrence_sheet", QStringLiteral("Every month"));
    EXPECT_EQ(row("task_details_recurrence")->value(), QStringLiteral("Every month"));

    QTest::mouseClick(saveButton(), Qt::LeftButton);
    EXPECT_TRUE(result());
    EXPECT_EQ(save->calls[0].dateTime->date(), QDate(2026, 4, 1));
    EXPECT_EQ(save->calls[0].categoryId, test::twoCategories().categories()[1].id());
    EXPECT_EQ(save->calls[0].recurrence, QStringLiteral("@monthly"));
}

TEST_F(CreateTaskDialogTest, ADateBeforeThePickersRangeOpensItAtItsFirstDay) {
    auto given = options();
    given.initialDate = QDate(2019, 6, 1);
    open(given);
    QTest::mouseClick(row("task_details_date"), Qt::LeftButton);
    Dialog* picker = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        picker = window_->findChild<Dialog*>(QStringLiteral("task_date_picker"));
        return picker && picker->isVisible();
    }));
    EXPECT_EQ(picker->findChild<QCalendarWidget*>()->selectedDate(), QDate(2020, 1, 1));
    // Cancelling keeps the old date.
    QTest::mouseClick(picker->findChild<QPushButton*>(QStringLiteral("task_picker_cancel")),
                      Qt::LeftButton);
    test::settle();
    EXPECT_EQ(editor->selectedDate(), QDate(2019, 6, 1));
}

TEST_F(CreateTaskDialogTest, WithoutCategoriesTheCategoryRowIsAbsent) {
    auto given = options();
    given.categoryLookup = CategoryLookup();
    open(given);
    EXPECT_FALSE(row("task_details_category")->isVisible());
    EXPECT_TRUE(row("task_details_recurrence")->isVisible());
    editor->closeRequested(QVariant());
}

TEST_F(CreateTaskDialogTest, TheCloseButtonAnswersNothing) {
    open(options());
    type(QStringLiteral("Dentist"));
    QTest::mouseClick(editor->findChild<QToolButton*>(QStringLiteral("task_details_close")),
                      Qt::LeftButton);
    EXPECT_FALSE(result());
    EXPECT_TRUE(save->calls.isEmpty());
}

TEST_F(CreateTaskDialogTest, RowsAndChoicesTakeReturnAsWellAsSpace) {
    open(options());
    struct Case {
        Qt::Key key;
        QString choice;
    };
    for (const Case& each :
         {Case{Qt::Key_Return, QStringLiteral("Home")}, Case{Qt::Key_Space, QStringLiteral("Work")},
          Case{Qt::Key_Enter, QStringLiteral("No category")}}) {
        SCOPED_TRACE(each.choice.toStdString());
        ASSERT_TRUE(test::tabTo(row("task_details_category")));
        test::pressKey(each.key);
        TaskChoiceTile* chosen = nullptr;
        for (TaskChoiceTile* tile : tiles("task_category_sheet")) {
            if (tile->text() == each.choice) chosen = tile;
        }
        ASSERT_TRUE(chosen);
        ASSERT_TRUE(test::tabTo(chosen));
        test::pressKey(each.key);
        ASSERT_TRUE(processEventsUntil(
            [&] { return row("task_details_category")->value() == each.choice; }));
        test::settle();
    }
}

// A picker sheet opened from the keyboard starts on the choice it marks, so that Enter at once
// keeps the value shown instead of taking the first row.
TEST_F(CreateTaskDialogTest, APickerSheetStartsOnItsMarkedChoice) {
    CreateTaskDialogOptions given = options();
    given.initialTime = QTime(18, 0);
    given.initialRecurrence = QStringLiteral("weekly");
    given.initialCategoryId = test::twoCategories().categories().last().id();
    open(std::move(given));
    const struct {
        const char* row;
        const char* sheet;
        QString marked;
    } cases[] = {
        {"task_details_time", "task_time_sheet", QStringLiteral("18:00")},
        {"task_details_recurrence", "task_recurrence_sheet", QStringLiteral("Every week")},
        {"task_details_category", "task_category_sheet",
         test::twoCategories().categories().last().name()},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.sheet);
        const QString shown = row(each.row)->value();
        ASSERT_TRUE(test::tabTo(row(each.row)));
        test::pressKey(Qt::Key_Return);
        const QList<TaskChoiceTile*> shownTiles = tiles(each.sheet);
        ASSERT_FALSE(shownTiles.isEmpty());
        ASSERT_TRUE(processEventsUntil([&] {
            auto* focused = qobject_cast<TaskChoiceTile*>(QApplication::focusWidget());
            return focused && shownTiles.contains(focused);
        }));
        EXPECT_EQ(static_cast<TaskChoiceTile*>(QApplication::focusWidget())->text(), each.marked);
        test::pressKey(Qt::Key_Return);
        test::settle(300);
        EXPECT_EQ(row(each.row)->value(), shown);
    }
}

TEST_F(CreateTaskDialogTest, TheDatePickerTakesEnterAndEscFromTheCalendar) {
    open(options());
    struct Case {
        Qt::Key key;
        QDate date;  // the editor's day afterwards
    };
    // Each case moves a day on in the calendar first.
    for (const Case& each : {Case{Qt::Key_Escape, kToday}, Case{Qt::Key_Return, kToday.addDays(1)},
                             Case{Qt::Key_Enter, kToday.addDays(2)}}) {
        SCOPED_TRACE(each.key);
        ASSERT_TRUE(test::tabTo(row("task_details_date")));
        test::pressKey(Qt::Key_Return);
        Dialog* picker = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            picker = window_->findChild<Dialog*>(QStringLiteral("task_date_picker"));
            return picker && picker->isVisible();
        }));
        auto* calendar = picker->findChild<QCalendarWidget*>();
        ASSERT_TRUE(processEventsUntil(
            [&] { return calendar->isAncestorOf(QApplication::focusWidget()); }));
        test::pressKey(Qt::Key_Right);
        test::pressKey(each.key);
        EXPECT_TRUE(processEventsUntil([&] { return !picker->isVisible(); }));
        test::settle();
        EXPECT_EQ(editor->selectedDate(), each.date);
        // The keyboard is back on the date row.
        EXPECT_TRUE(processEventsUntil([&] { return row("task_details_date")->hasFocus(); }));
        test::settle();
    }
}

// A keyboard user in a short window with large text goes from the rows back up to a task of
// several lines: Shift+Tab shows the whole box with all its lines (it fits the view), not only
// the line its caret is on, and Tab down again shows each row whole.
TEST_F(CreateTaskDialogTest, TabShowsTheWholeTextBoxOfALongTaskInAShortWindow) {
    test::ScopedFontPixels font(20);
    makeWindow(390, 520);
    CreateTaskDialogOptions withText = options();
    withText.initialText = QStringList(6, QStringLiteral("Pack the boxes for the move")).join('\n');
    open(std::move(withText));
    auto* scroll = editor->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QWidget* text = editor->textField();
    QWidget* backlog = editor->findChild<QWidget*>(QStringLiteral("task_details_backlog"));
    ASSERT_TRUE(test::tabTo(backlog));
    test::settle();
    // The view cannot hold the box and the rows at once.
    ASSERT_GT(scroll->widget()->height(), scroll->viewport()->height());
    ASSERT_LE(text->height(), scroll->viewport()->height());
    const auto inView = [&](QWidget* control) {
        return QRect(control->mapTo(scroll->viewport(), QPoint()), control->size());
    };
    // The caret at the end of the text, on its last line.
    QTextCursor end = editor->textField()->textCursor();
    end.movePosition(QTextCursor::End);
    editor->textField()->setTextCursor(end);
    for (int press = 0; press < 10 && QApplication::focusWidget() != text; ++press) {
        ASSERT_TRUE(test::pressKey(Qt::Key_Backtab));
        test::settle();
        QWidget* focused = QApplication::focusWidget();
        if (scroll->widget()->isAncestorOf(focused))
            EXPECT_TRUE(scroll->viewport()->rect().contains(inView(focused)))
                << focused->objectName().toStdString();
    }
    ASSERT_EQ(QApplication::focusWidget(), text);
    EXPECT_TRUE(scroll->viewport()->rect().contains(inView(text)))
        << inView(text).top() << ".." << inView(text).bottom() << " in "
        << scroll->viewport()->height();
    for (int press = 0; press < 10 && QApplication::focusWidget() != backlog; ++press) {
        ASSERT_TRUE(test::pressKey(Qt::Key_Tab));
        test::settle();
        QWidget* focused = QApplication::focusWidget();
        if (scroll->widget()->isAncestorOf(focused))
            EXPECT_TRUE(scroll->viewport()->rect().contains(inView(focused)))
                << focused->objectName().toStdString();
    }
    EXPECT_EQ(QApplication::focusWidget(), backlog);
}

// An editor opened with its text written already (from the quick composer or a search) starts
// the keyboard on the date row, scrolled into view in a short window under a long text; one
// opened empty starts in the text field.
TEST_F(CreateTaskDialogTest, TheKeyboardStartsOnTheDateRowWhenTheTextIsWrittenAlready) {
    test::ScopedFontPixels font(20);
    makeWindow(390, 520);
    const struct {
        const char* name;
        std::optional<QString> text;
        const char* start;
    } cases[] = {
        {"written", QStringList(12, QStringLiteral("Pack the boxes for the move")).join('\n'),
         "task_details_date"},
        {"empty", std::nullopt, "task_details_input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CreateTaskDialogOptions given = options();
        given.initialText = c.text;
        open(std::move(given));
        auto* scroll = editor->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        QWidget* start = editor->findChild<QWidget*>(QString::fromLatin1(c.start));
        ASSERT_NE(start, nullptr);
        const auto inView = [&] {
            return scroll->viewport()->rect().contains(
                QRect(start->mapTo(scroll->viewport(), QPoint()), start->size()));
        };
        processEventsUntil([&] { return QApplication::focusWidget() == start && inView(); });
        test::settle();
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QString::fromLatin1(c.start));
        EXPECT_TRUE(inView());
        editor->closeRequested(QVariant());
        EXPECT_FALSE(result());
        ASSERT_TRUE(processEventsUntil([&] { return sheet.isNull(); }));
    }
}

// Typing a task longer than its line in a tall window: the box grows by a line and the sheet
// grows with it, so the rows below stay whole on screen without a scroll bar.
TEST_F(CreateTaskDialogTest, TheSheetGrowsWithTheTextWhileTheWindowHasRoom) {
    makeWindow(600, 800);
    open(options());
    auto* scroll = editor->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    test::settle();
    ASSERT_LE(scroll->widget()->height(), scroll->viewport()->height());
    // One line of text (the empty field is as tall as its hint, which may wrap).
    QTest::keyClicks(editor->textField(), QStringLiteral("Call"));
    test::settle();
    const int oneLine = editor->textField()->height();
    QWidget* backlog = editor->findChild<QWidget*>(QStringLiteral("task_details_backlog"));
    const int backlogTop = backlog->mapTo(scroll->widget(), QPoint()).y();
    QTest::keyClicks(editor->textField(),
                     QStringLiteral(" the bank about the long mortgage question that needs "
                                    "more than one line of text to be read whole"));
    ASSERT_TRUE(processEventsUntil([&] { return editor->textField()->height() > oneLine; }));
    // The rows move down under the grown box, then the sheet takes its new height: each step is
    // a layout pass of its own, which a busy machine runs some events later. Until the rows
    // have moved, the old layout still fits.
    const auto inView = [&] {
        return QRect(backlog->mapTo(scroll->viewport(), QPoint()), backlog->size());
    };
    processEventsUntil(
        [&] {
            return backlog->mapTo(scroll->widget(), QPoint()).y() > backlogTop &&
                   scroll->widget()->height() <= scroll->viewport()->height() &&
                   !scroll->verticalScrollBar()->isVisible() &&
                   scroll->viewport()->rect().contains(inView());
        },
        5000);
    test::settle();
    EXPECT_GT(backlog->mapTo(scroll->widget(), QPoint()).y(), backlogTop);
    EXPECT_LE(scroll->widget()->height(), scroll->viewport()->height());
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    EXPECT_TRUE(scroll->viewport()->rect().contains(inView()));
}

// Tab and Shift+Tab go round the editor's own controls: the keyboard never reaches a control
// behind the sheet's scrim, and each round comes back to the text.
TEST_F(CreateTaskDialogTest, TabGoesRoundTheEditorAndNeverBehindTheSheet) {
    makeWindow(390, 600);
    auto* behind = new QPushButton(QStringLiteral("Behind"), window_.get());
    behind->show();
    open(options());
    QWidget* text = editor->textField();
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == text; }));
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        SCOPED_TRACE(key == Qt::Key_Tab ? "forwards" : "back");
        QStringList reached;
        for (int press = 0; press < 12; ++press) {
            ASSERT_TRUE(test::pressKey(key));
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            reached << focused->objectName();
            EXPECT_TRUE(editor->isAncestorOf(focused)) << reached.join(", ").toStdString();
            if (focused == text) break;
        }
        EXPECT_EQ(QApplication::focusWidget(), text) << reached.join(", ").toStdString();
        EXPECT_TRUE(reached.contains(QStringLiteral("task_details_save")));
    }
}

// The editor and its picker sheets at a phone's, a tablet's and a desktop's width, and in a
// window 400 px wide at one and a half times the size (267 px of layout), in both languages and
// at both font sizes, for a weekly task in a category with a long name: every row and every
// choice is drawn whole (a title with no room on one line, such as the long name or the Russian
// "Не повторяется" in the narrow window, wraps before the check mark and the row grows to hold
// it), and every label shows whole.
TEST_F(CreateTaskDialogTest, TheEditorAndItsSheetsDrawTheirRowsWholeAtEveryLook) {
    const QString longName = QStringLiteral(
        "Renovation of the summer house, the garden and the old barn behind the orchard");
    const CategoryLookup lookup = tasksTabCategoryLookup({CategoryRecord{
        test::twoCategories().categories()[0].id(), longName, QStringLiteral("#E53935"), 0}});
    constexpr int kNarrowWidth = 267;
    std::vector<test::ScreenLook> looks(std::begin(test::kScreenLooks),
                                        std::end(test::kScreenLooks));
    for (const char* locale : {"en", "ru"}) {
        for (const int fontPixels : {14, 20}) looks.push_back({locale, kNarrowWidth, fontPixels});
    }
    // The title as the tile draws it, its lines joined by spaces: every run but the icons.
    const auto shownTitle = [](TaskChoiceTile* tile) {
        QStringList runs;
        for (const test::PaintedText& run : test::paintedTexts(tile)) {
            static const QStringList icons = {QStringLiteral("block"), QStringLiteral("repeat"),
                                              QStringLiteral("check")};
            if (!icons.contains(run.text)) runs << run.text;
        }
        return runs.join(QLatin1Char(' ')).simplified();
    };
    for (const test::ScreenLook& look : looks) {
        const test::ScopedScreenLook scoped(look);
        window_.reset();
        makeWindow(look.width, 800);
        CreateTaskDialogOptions given = options();
        given.categoryLookup = lookup;
        given.initialText = QStringLiteral("Walk the dog");
        given.initialCategoryId = lookup.categories()[0].id();
        given.initialRecurrence = QStringLiteral("weekly");
        open(std::move(given));
        // The editor's own labels show whole at every look: the title and the save button too
        // in the narrow window at the large font, where the sheet once took a height that cut
        // them.
        EXPECT_EQ(test::settledClippedTexts(editor).join(QStringLiteral("; ")).toStdString(), "");
        for (TaskDetailRow* each : editor->findChildren<TaskDetailRow*>()) {
            if (!each->isVisible()) continue;
            EXPECT_EQ(test::overlappingTexts(test::paintedTexts(each), QRectF(each->rect())),
                      QStringList())
                << each->objectName().toStdString();
        }
        struct Picker {
            const char* row;
            const char* sheet;
            int chosen;  // the tile of the task's value: the category, the weekly rule
        };
        for (const Picker& picker :
             {Picker{"task_details_category", "task_category_sheet", 1},
              Picker{"task_details_recurrence", "task_recurrence_sheet", 2}}) {
            SCOPED_TRACE(picker.sheet);
            QTest::mouseClick(row(picker.row), Qt::LeftButton);
            const QList<TaskChoiceTile*> choices = tiles(picker.sheet);
            ASSERT_GT(choices.size(), picker.chosen);
            EXPECT_TRUE(choices[picker.chosen]->isSelected());
            for (TaskChoiceTile* tile : choices) {
                EXPECT_EQ(test::overlappingTexts(test::paintedTexts(tile), QRectF(tile->rect())),
                          QStringList());
                EXPECT_EQ(shownTitle(tile), tile->text());
            }
            QTest::mouseClick(choices[picker.chosen], Qt::LeftButton);
            test::settle();
        }
        sheet->finish(QVariant());
        EXPECT_FALSE(result());
    }
    translations().setLocale(QStringLiteral("en"));
}

// The date picker's weekday names show whole at every width, language and font size: the
// short names where they fit their columns, else one letter each, never cut to an ellipsis.
TEST_F(CreateTaskDialogTest, TheDatePickersWeekdayNamesShowWholeAtEveryLook) {
    for (const test::ScreenLook& look : test::kScreenLooks) {
        const test::ScopedScreenLook scoped(look);
        window_.reset();
        makeWindow(look.width, 800);
        open(options());
        QTest::mouseClick(row("task_details_date"), Qt::LeftButton);
        Dialog* picker = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            picker = window_->findChild<Dialog*>(QStringLiteral("task_date_picker"));
            return picker && picker->isVisible();
        }));
        test::settle();
        auto* days = picker->findChild<QCalendarWidget*>()->findChild<QTableView*>();
        ASSERT_NE(days, nullptr);
        const QFontMetrics metrics(days->font());
        const int margins =
            2 * (days->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, days) + 1);
        for (int column = 0; column < 7; ++column) {
            const QString name = days->model()->index(0, column).data().toString();
            EXPECT_FALSE(name.isEmpty());
            EXPECT_LE(metrics.horizontalAdvance(name) + margins, days->columnWidth(column))
                << name.toStdString();
        }
        picker->finish(QVariant());
        test::settle();
        sheet->finish(QVariant());
        result();
    }
    translations().setLocale(QStringLiteral("en"));
}
