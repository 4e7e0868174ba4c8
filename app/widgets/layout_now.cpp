#include "widgets/layout_now.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QWidget>

namespace vellumby {

void layOutAbove(QWidget* widget) {
    // From the inside out: a layout that takes a new size asks its own holder for one, which
    // the next step then gives. A request to a layout with nothing new is answered at once.
    for (QWidget* up = widget ? widget->parentWidget() : nullptr; up && !up->isWindow();
         up = up->parentWidget()) {
        QEvent request(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(up, &request);
    }
}

QSize sizeHintAtWidth(const QWidget* widget, int width) {
    QLayout* layout = widget->layout();
    // Before the widget is given a width, the hint at the layout's natural one.
    if (!layout || !layout->hasHeightForWidth() || width <= 0) return widget->QWidget::sizeHint();
    // The layout's own hint (no height for a width) is kept until the layout changes.
    const QMargins margins = widget->contentsMargins();
    return QSize(layout->sizeHint().width() + margins.left() + margins.right(),
                 widget->heightForWidth(width));
}

}  // namespace vellumby
