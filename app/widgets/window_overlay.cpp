/*
 * Keeps a widget fitted to its context's window and manages the keyboard while it lies there. The
 * constructor makes the window the parent and filters its events, so each resize reaches the
 * subclass's placeIn() through place(). Without a context there is no parent, and place() does
 * nothing.
 */
#include "widgets/window_overlay.h"

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QTimer>

#include "widgets/field_scroll_area.h"

namespace vellumby {

bool takesTabFocus(const QWidget* widget) {
    return widget->isEnabled() && widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus);
}

WindowOverlay::WindowOverlay(QWidget* context)
    : QWidget(context ? context->window() : nullptr), context_(context) {
    if (parentWidget()) parentWidget()->installEventFilter(this);
}

void WindowOverlay::place() {
    if (!parentWidget()) return;
    placeIn(parentWidget()->rect());
}

void WindowOverlay::giveFocusBack(QWidget* previous) {
    for (QWidget* target : {previous, context_.data(), parentWidget()}) {
        if (target && target != this && !isAncestorOf(target) && target->isVisible()) {
            target->setFocus(Qt::PopupFocusReason);
            return;
        }
    }
}

bool WindowOverlay::cycleFocusWithin(QWidget* surface, bool next) {
    QList<QWidget*> controls;
    for (QWidget* widget = surface->nextInFocusChain(); widget && widget != surface;
         widget = widget->nextInFocusChain()) {
        // The focus chain is a ring through the whole window, so controls outside the surface are
        // skipped and the walk ends on coming back to the surface.
        if (!surface->isAncestorOf(widget) || !takesTabFocus(widget)) continue;
        // A part that hands its focus on (the text field of a time field) is the control it
        // hands it to: listed apart, Tab would go to it and come back to the same control.
        QWidget* target = widget;
        while (target->focusProxy()) target = target->focusProxy();
        if (!controls.contains(target)) controls.append(target);
    }
    if (controls.isEmpty()) return true;
    QWidget* focused = QApplication::focusWidget();
    qsizetype at = -1;
    for (qsizetype i = 0; i < controls.size(); ++i) {
        if (controls[i] == focused || controls[i]->isAncestorOf(focused)) at = i;
    }
    const qsizetype count = controls.size();
    // Adding count - 1 steps back without a negative remainder: of three controls, back from 0
    // gives (0 + 2) % 3 = 2, and on from 2 gives 3 % 3 = 0. With the focus elsewhere, it starts at
    // the first or last control.
    const qsizetype to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    controls[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    FieldScrollArea::bringIntoView(controls[to]);
    return true;
}

void WindowOverlay::revealFocusWithin(QWidget* surface) {
    const auto reveal = [surface] {
        QWidget* focused = QApplication::focusWidget();
        if (!focused || !surface->isAncestorOf(focused)) return;
        if (surface->layout()) surface->layout()->activate();
        FieldScrollArea::bringIntoView(focused);
    };
    reveal();
    // The surface is the timer's context, so the call is dropped if the surface is destroyed
    // first.
    QTimer::singleShot(0, surface, reveal);
}

bool WindowOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

}  // namespace vellumby
