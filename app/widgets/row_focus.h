#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace vellumby::row_focus {

// The row of a list that has the keyboard, or holds the control that has it: its place, its
// name and the control's name (empty when the row itself has it). No row: index -1.
struct FocusedRow {
    int index = -1;
    QString row{};
    QString control{};
};

FocusedRow find(const QList<QWidget*>& rows);

// After the list was drawn anew: gives the keyboard back to the row of the same name (to its
// control of that name where it has one), else, where that row went, to the row now in its
// place (the last one when it was the last). A row that takes no keyboard itself gives it to
// its first control; without a row, `fallback` takes it. Nothing happens when no row had the
// keyboard, or it is in a row still.
void restore(const FocusedRow& focused, const QList<QWidget*>& rows, QWidget* fallback);

}  // namespace vellumby::row_focus
