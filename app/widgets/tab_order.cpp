#include "widgets/tab_order.h"

#include <QScrollArea>
#include <QWidget>
#include <algorithm>

#include "widgets/window_overlay.h"

namespace vellumby::tab_order {

QList<QWidget*> stopsIn(QWidget* root) {
    QList<QWidget*> stops;
    if (!root) return stops;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    // A pop-up under the part (a combo box's list) is a window of its own: Tab never goes there
    // from the part's window.
    const QWidget* window = root->window();
    for (QWidget* widget : std::as_const(widgets)) {
        if ((widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy() &&
            widget->window() == window)
            stops << widget;
    }
    return stops;
}

QWidget* firstShownStop(QWidget* root, const std::function<bool(const QWidget*)>& passOver) {
    if (!root) return nullptr;
    const auto isStop = [&passOver](QWidget* widget) {
        return takesTabFocus(widget) && !widget->focusProxy() &&
               !qobject_cast<QScrollArea*>(widget) && !(passOver && passOver(widget));
    };
    if (isStop(root)) return root;
    for (QWidget* next = root->nextInFocusChain(); next && next != root;
         next = next->nextInFocusChain()) {
        if (root->isAncestorOf(next) && isStop(next)) return next;
    }
    return nullptr;
}

void chain(const QList<QWidget*>& order) {
    // Each goes straight after the first, the last first: a widget with a pop-up of its own (a
    // combo box) is never the one another is put after, which Qt would put after the pop-up.
    for (qsizetype i = order.size() - 1; i >= 1; --i) QWidget::setTabOrder(order[0], order[i]);
}

void placeBefore(QWidget* anchor, const QList<QWidget*>& order) {
    if (!anchor || order.isEmpty()) return;
    const auto moved = [&order](const QWidget* widget) {
        return std::any_of(order.begin(), order.end(), [widget](QWidget* each) {
            return each == widget || each->isAncestorOf(widget);
        });
    };
    // The chain is a ring: the taker before the anchor, going round past the window when the
    // anchor is the first, is the one the others go after.
    QWidget* before = anchor->previousInFocusChain();
    while (before && before != anchor && (before->focusPolicy() == Qt::NoFocus || moved(before)))
        before = before->previousInFocusChain();
    if (!before || before == anchor) return;
    chain(QList<QWidget*>{before} + order);
}

void moveToEnd(const QList<QWidget*>& order) {
    if (order.isEmpty()) return;
    QWidget* window = order.first()->window();
    // The last of the chain that is none of them and takes the keyboard at all: Qt puts a
    // widget only after such a one.
    QWidget* last = window->previousInFocusChain();
    while (last && last != window &&
           (last->focusPolicy() == Qt::NoFocus ||
            std::any_of(order.begin(), order.end(), [last](QWidget* moved) {
                return moved == last || moved->isAncestorOf(last);
            })))
        last = last->previousInFocusChain();
    if (!last || last == window) return;
    chain(QList<QWidget*>{last} + order);
}

}  // namespace vellumby::tab_order
