#pragma once

#include <QWidget>

class QScrollArea;

namespace vellumby {

// What a task list view shows in place of its list while it has no task (an icon and its
// texts, laid out by the view). A list emptied while it has the keyboard (its last task deleted
// or moved away from the row) hands the keyboard to the empty state standing in its place,
// which draws the focus ring around its texts: the keyboard stays where the user worked, and Tab
// goes on from there, instead of Qt sending it on to whatever control comes next. In a view too
// low for its texts (a short window at a large font) they scroll, never squeezed into less
// height than they need.
class TaskListEmptyState : public QWidget {
    Q_OBJECT
public:
    explicit TaskListEmptyState(QWidget* parent = nullptr);

    // Where the view puts the icon and texts, with a layout of its own.
    QWidget* body() const { return body_; }

    // Shows this state instead of `list` (a list or the part that holds it) when `empty`, else
    // `list` instead of this state; the keyboard goes with the part shown.
    void showInPlaceOf(QWidget* list, bool empty);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QScrollArea* area_;
    QWidget* body_;
};

}  // namespace vellumby
