#include "widgets/field_scroll_area.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QScopedValueRollback>
#include <QScrollBar>

#include "widgets/layout_now.h"
#include "widgets/window_overlay.h"

namespace vellumby {

namespace {

// Room kept between a revealed field and the view's edge, where the view has it.
constexpr int kRevealMargin = 8;

// Whether `group` holds a control that Tab reaches besides `control` (and its own parts).
bool holdsOtherControl(const QWidget* group, const QWidget* control) {
    for (const QWidget* child : group->findChildren<QWidget*>()) {
        if (child == control || control->isAncestorOf(child) || child->isAncestorOf(control))
            continue;
        if (takesTabFocus(child)) return true;
    }
    return false;
}

}  // namespace

FieldScrollArea::FieldScrollArea(QWidget* parent) : QScrollArea(parent) {
    // The fields take the keyboard, and Tab shows each: the area is no stop of its own.
    setFocusPolicy(Qt::NoFocus);
    // The keyboard coming in from outside (Tab from above while the area is scrolled down,
    // Shift+Tab from below) shows the control it lands on too. Not on a click: content moved
    // under the pressed pointer would take the release elsewhere.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (!now || (old && isAncestorOf(old)) || !widget() || !widget()->isAncestorOf(now) ||
            QGuiApplication::mouseButtons() != Qt::NoButton)
            return;
        reveal(now);
    });
}

void FieldScrollArea::bringIntoView(QWidget* control) {
    for (QWidget* up = control ? control->parentWidget() : nullptr; up; up = up->parentWidget()) {
        if (auto* area = dynamic_cast<FieldScrollArea*>(up)) area->reveal(control);
    }
}

void FieldScrollArea::keepKeyboardInView(QWidget* within, bool& revealing) {
    QWidget* focused = QApplication::focusWidget();
    if (revealing || !within->isVisible() || !within->isAncestorOf(focused)) return;
    const QScopedValueRollback<bool> guard(revealing, true);
    bringIntoView(focused);
}

bool FieldScrollArea::focusNextPrevChild(bool next) {
    // The plain scroll area would scroll to the caret's line only.
    if (!QWidget::focusNextPrevChild(next)) return false;
    reveal(QApplication::focusWidget());
    return true;
}

void FieldScrollArea::reveal(QWidget* control) {
    QWidget* content = widget();
    if (!control || !content || !content->isAncestorOf(control)) return;
    layOutAbove(control);
    const int room = viewport()->height();
    QWidget* field = control;
    for (QWidget* up = control->parentWidget(); up && up != content; up = up->parentWidget()) {
        if (holdsOtherControl(up, control)) break;
        field = up;
    }
    QWidget* shown = field->height() <= room ? field : control;
    const QRect rect(shown->mapTo(content, QPoint(0, 0)), shown->size());
    QScrollBar* bar = verticalScrollBar();
    if (shown->height() > room) {
        // A control taller than the view (a box of several lines, a calendar's days in a very
        // short window) fills the view, from its top unless that leaves out the cell the user is
        // on in a view of items (the day chosen in a calendar): that one comes into view whole.
        int value = qBound(rect.top(), bar->value(), rect.bottom() + 1 - room);
        const auto* items = qobject_cast<const QAbstractItemView*>(control);
        const QModelIndex current = items ? items->currentIndex() : QModelIndex();
        if (current.isValid()) {
            const QRect cell = items->visualRect(current);
            const QRect caret(items->viewport()->mapTo(content, cell.topLeft()), cell.size());
            if (caret.bottom() >= value + room) value = caret.bottom() + 1 - room;
            if (caret.top() < value) value = caret.top();
        } else {
            value = rect.top();
        }
        bar->setValue(value);
        return;
    }
    const int margin = qMin(kRevealMargin, (room - rect.height()) / 2);
    int value = bar->value();
    if (rect.bottom() + margin >= value + room) value = rect.bottom() + 1 + margin - room;
    if (rect.top() - margin < value) value = rect.top() - margin;
    bar->setValue(value);
}

}  // namespace vellumby
