#pragma once

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "models/task.h"
#include "ui/tasks/category_lookup.h"
#include "utils/clock.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace vellumby {

class FieldScrollArea;
class GrowingTextEdit;
class Spinner;

// A row of the editor's details card ("_DetailRow"): an icon (in the accent colour while
// enabled), the label, and at the end the value and a chevron. A value with no room beside the
// label (a narrow window, large fonts) goes under it, wrapped at words. A disabled row ignores
// taps.
class TaskDetailRow : public QAbstractButton {
    Q_OBJECT
public:
    TaskDetailRow(QString iconName, QWidget* parent = nullptr);

    QString value() const { return value_; }
    void setValue(const QString& value);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Whether the value lacks room beside the label in a row `width` wide.
    bool valueBelow(int width) const;
    // Where the value goes under the label, wrapped at words, in a row `width` wide.
    QRect valueBelowBox(int width) const;

    QString iconName_;
    QString value_;
};

// The leading mark of a choice row: a Material icon (in `colour` when valid), or a circle
// in `colour`, filled or outlined.
struct ChoiceMark {
    enum class Kind { icon, filledCircle, outlinedCircle };
    Kind kind = Kind::icon;
    QString iconName{};
    QColor colour{};
};

// A row of a picker sheet ("_ChoiceTile"): its mark, its title and, when selected, a check
// mark at the end. A title with no room on one line wraps at words, the row growing to hold it.
class TaskChoiceTile : public QAbstractButton {
    Q_OBJECT
public:
    TaskChoiceTile(ChoiceMark mark, const QString& title, bool selected, QWidget* parent = nullptr);

    bool isSelected() const { return selected_; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QFont titleFont() const;
    // The width the title wraps to in a row `width` wide.
    int titleWidth(int width) const;

    ChoiceMark mark_;
    bool selected_;
};

// A row with an icon, a title, a subtitle and a switch at the end; checkable.
class TaskSwitchRow : public QAbstractButton {
    Q_OBJECT
public:
    TaskSwitchRow(QString iconName, QWidget* parent = nullptr);

    void setSubtitle(const QString& subtitle);
    QString subtitle() const { return subtitle_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString iconName_;
    QString subtitle_;
};

// What the task editor is opened with.
struct CreateTaskDialogOptions {
    // The caller's save: the trimmed text, the wall-clock date and time (none in the backlog),
    // the category id and the rule with its "@" (none in the backlog); completes when saved,
    // fails otherwise.
    std::function<QCoro::Task<void>(QString text, std::optional<QDateTime> dateTime,
                                    std::optional<QString> categoryId,
                                    std::optional<QString> recurrence)>
        onSave{};
    QDate initialDate{};
    // The time of a new task; 12:00 when none.
    std::optional<QTime> initialTime{};
    CategoryLookup categoryLookup{};
    // The task being edited; none for a new task.
    std::optional<Task> task{};
    std::optional<QString> initialText{};
    std::optional<QString> initialCategoryId{};
    // With or without its "@".
    std::optional<QString> initialRecurrence{};
    // Decides today and tomorrow (the system clock when not given).
    std::shared_ptr<const Clock> clock{};
};

// The task editor: creates a task or edits one — its text ("task_details_input"), date,
// time, category and rule ("task_details_date", "task_details_time",
// "task_details_category", "task_details_recurrence"), and whether it waits in the backlog
// without a date ("task_details_backlog"). Saving ("task_details_save") hands the values to
// the caller's save and asks to close with true once it succeeded; a failed save shows
// "task-save-error" and keeps the values. Nothing is saved otherwise. It lives in a bottom
// sheet that `showCreateTaskDialog` opens.
class CreateTaskDialog : public QWidget {
    Q_OBJECT
public:
    explicit CreateTaskDialog(CreateTaskDialogOptions options, QWidget* parent = nullptr);

    bool isEditing() const { return options_.task.has_value(); }
    const QDate& selectedDate() const { return selectedDate_; }
    const QTime& selectedTime() const { return selectedTime_; }
    bool isBacklog() const { return isBacklog_; }
    bool isSaving() const { return isSaving_; }
    const std::optional<QString>& categoryId() const { return categoryId_; }
    const std::optional<QString>& recurrence() const { return recurrence_; }
    // Whether the text field takes the focus when the editor opens.
    bool wantsTextFocus() const;
    // The control the keyboard starts on: the text field, or, when the text is written
    // already, the first detail row that can be changed (the date row unless in the backlog).
    QWidget* startControl() const;
    GrowingTextEdit* textField() const { return text_; }

    // The pickers; each changes the editor only with an answer that arrives while it is shown.
    QCoro::Task<void> pickDate();
    QCoro::Task<void> pickTime();
    QCoro::Task<void> pickRecurrence();
    QCoro::Task<void> pickCategory();
    // Checks the text and saves through the caller's save.
    QCoro::Task<void> saveTask();

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // Asks the sheet to close: true after a save, no value for the close button.
    void closeRequested(const QVariant& result);
    // A save has started (true) or ended (false); the editor is not to be put away meanwhile.
    void savingChanged(bool saving);

private:
    void setBacklog(bool backlog);
    void render();

    CreateTaskDialogOptions options_;
    QList<Category> categories_;
    QDate selectedDate_;
    QTime selectedTime_;
    bool isBacklog_ = false;
    bool isSaving_ = false;
    std::optional<QString> saveError_;
    std::optional<QString> categoryId_;
    std::optional<QString> recurrence_;

    FieldScrollArea* scroll_;
    QWidget* content_;
    QLabel* title_;
    QToolButton* close_;
    GrowingTextEdit* text_;
    TaskDetailRow* date_;
    TaskDetailRow* time_;
    TaskDetailRow* category_;
    QWidget* categoryDivider_;
    TaskDetailRow* recurrenceRow_;
    TaskSwitchRow* backlog_;
    QLabel* error_;
    QPushButton* save_;
    Spinner* saving_;
};

// Opens the task editor in a bottom sheet over the window of `context` ("task_editor_sheet")
// and completes with whether the task was saved.
QCoro::Task<bool> showCreateTaskDialog(QWidget* context, CreateTaskDialogOptions options);

}  // namespace vellumby
