#pragma once

#include <QWidget>

namespace vellumby {

// What a task list view shows in place of its list while it has no task (an icon and its
// texts, laid out by the view). A list emptied while it has the keyboard (its last task deleted
// or moved away from the row) hands the keyboard to the empty state standing in its place,
// which draws the focus ring around its texts: the keyboard stays where the user worked, and Tab
// goes on from there, instead of Qt sending it on to whatever control comes next.
class TaskListEmptyState : public QWidget {
    Q_OBJECT
public:
    explicit TaskListEmptyState(QWidget* parent = nullptr);

    // Shows this state instead of `list` (a list or the part that holds it) when `empty`, else
    // `list` instead of this state; the keyboard goes with the part shown.
    void showInPlaceOf(QWidget* list, bool empty);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace vellumby
