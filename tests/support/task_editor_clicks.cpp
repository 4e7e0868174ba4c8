/*
 * Sets a time in the task editor with simulated Qt mouse and key events and turns the first step
 * that fails into a gtest failure naming it. Each click leads to the next widget: the time row to
 * the sheet, the sheet's last choice to the time edit, and OK back to the row, whose text is
 * checked at the end. The sheet and the edit are polled for by object name, since they may appear
 * only after events have run.
 */
#include "support/task_editor_clicks.h"

#include <QAbstractButton>
#include <QTest>
#include <QTimeEdit>

#include "support/run_task.h"
#include "widgets/tasks/create_task_dialog.h"

namespace vellumby::test {

namespace {

void clickEditorWidget(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Steps the selected section of `edit` with the arrow keys until `value` gives `target`.
template <typename Value>
void stepEditorTime(QTimeEdit* edit, QDateTimeEdit::Section section, Value value, int target) {
    edit->setSelectedSection(section);
    // The value is read again before each key, so each press goes towards the target: from 10 to
    // 14 takes four Up presses. Sixty tries cover the longest way, 59 steps from minute 0 to 59,
    // and end the loop if the edit does not react.
    for (int i = 0; i < 60 && value(edit->time()) != target; ++i) {
        QTest::keyClick(edit, value(edit->time()) > target ? Qt::Key_Down : Qt::Key_Up);
    }
}

}  // namespace

::testing::AssertionResult chooseEditorTime(CreateTaskDialog* editor, QTime time) {
    QWidget* window = editor->window();
    auto* row = editor->findChild<TaskDetailRow*>(QStringLiteral("task_details_time"));
    if (!row) return ::testing::AssertionFailure() << "no time row";
    clickEditorWidget(row);
    QWidget* sheet = nullptr;
    if (!processEventsUntil([&] {
            sheet = window->findChild<QWidget*>(QStringLiteral("task_time_sheet"));
            return sheet && sheet->isVisible();
        })) {
        return ::testing::AssertionFailure() << "no time sheet";
    }
    const auto choices = sheet->findChildren<QAbstractButton*>(QStringLiteral("task_choice"));
    if (choices.isEmpty()) return ::testing::AssertionFailure() << "no time choices";
    clickEditorWidget(choices.last());  // "Choose time"
    QTimeEdit* edit = nullptr;
    if (!processEventsUntil([&] {
            edit = window->findChild<QTimeEdit*>(QStringLiteral("task_time_edit"));
            return edit && edit->isVisible();
        })) {
        return ::testing::AssertionFailure() << "no time picker";
    }
    edit->setFocus();
    stepEditorTime(
        edit, QDateTimeEdit::HourSection, [](const QTime& t) { return t.hour(); }, time.hour());
    stepEditorTime(
        edit, QDateTimeEdit::MinuteSection, [](const QTime& t) { return t.minute(); },
        time.minute());
    // Only hours and minutes were stepped, so a `time` whose seconds differ from the edit's fails
    // here.
    if (edit->time() != time) {
        return ::testing::AssertionFailure()
               << "the picker shows " << edit->time().toString().toStdString();
    }
    auto* ok = edit->window()->findChild<QWidget*>(QStringLiteral("task_picker_ok"));
    if (!ok) return ::testing::AssertionFailure() << "no OK button";
    clickEditorWidget(ok);
    const QString text = time.toString(QStringLiteral("HH:mm"));
    if (!processEventsUntil([&] { return row->value() == text; })) {
        return ::testing::AssertionFailure() << "the time row shows " << row->value().toStdString();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace vellumby::test
