/*
 * Carries keyboard focus across a redraw of a list. `find` is called while the old rows still
 * exist and records only a position and object names, no pointers, so its result outlives those
 * rows; `restore` then looks the names up among the new rows and sets the focus.
 */
#include "widgets/row_focus.h"

#include <QApplication>
#include <QWidget>

namespace vellumby::row_focus {

namespace {

// `isHidden` rather than `isVisible`, so rows just built and not yet on screen count too. The mask
// accepts StrongFocus, which includes TabFocus, but not ClickFocus.
bool takesKeyboard(const QWidget* widget) {
    return widget->isEnabled() && !widget->isHidden() && (widget->focusPolicy() & Qt::TabFocus);
}

// The row itself when it takes the keyboard, else its first control that does.
QWidget* entryOf(QWidget* row) {
    if (takesKeyboard(row)) return row;
    for (QWidget* child : row->findChildren<QWidget*>()) {
        if (takesKeyboard(child)) return child;
    }
    return nullptr;
}

}  // namespace

FocusedRow find(const QList<QWidget*>& rows) {
    const QWidget* focused = QApplication::focusWidget();
    if (!focused) return {};
    for (int index = 0; index < rows.size(); ++index) {
        QWidget* row = rows[index];
        if (row == focused) return {index, row->objectName(), {}};
        if (row->isAncestorOf(focused)) return {index, row->objectName(), focused->objectName()};
    }
    return {};
}

void restore(const FocusedRow& focused, const QList<QWidget*>& rows, QWidget* fallback) {
    if (focused.index < 0) return;
    const QWidget* now = QApplication::focusWidget();
    for (const QWidget* row : rows) {
        if (now && (row == now || row->isAncestorOf(now))) return;
    }
    QWidget* target = nullptr;
    for (QWidget* row : rows) {
        if (row->objectName() != focused.row) continue;
        // An empty control name means the row itself had the focus, or its control has no object
        // name; the row's own entry point is used then.
        if (!focused.control.isEmpty()) {
            auto* control = row->findChild<QWidget*>(focused.control);
            if (control && takesKeyboard(control)) target = control;
        }
        if (!target) target = entryOf(row);
        break;
    }
    // Reached also when the named row is there but takes no keyboard. With old index 4 and three
    // rows left, min(4, 2) picks row 2.
    if (!target && !rows.isEmpty())
        target = entryOf(rows[qMin(focused.index, int(rows.size()) - 1)]);
    if (!target) target = fallback;
    if (target) target->setFocus(Qt::OtherFocusReason);
}

}  // namespace vellumby::row_focus
