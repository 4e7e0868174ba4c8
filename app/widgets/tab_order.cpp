#include "widgets/tab_order.h"

#include <QWidget>

namespace vellumby::tab_order {

QList<QWidget*> stopsIn(QWidget* root) {
    QList<QWidget*> stops;
    if (!root) return stops;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : std::as_const(widgets)) {
        if ((widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy()) stops << widget;
    }
    return stops;
}

void chain(const QList<QWidget*>& order) {
    // Each goes straight after the first, the last first: a widget with a pop-up of its own (a
    // combo box) is never the one another is put after, which Qt would put after the pop-up.
    for (qsizetype i = order.size() - 1; i >= 1; --i) QWidget::setTabOrder(order[0], order[i]);
}

}  // namespace vellumby::tab_order
