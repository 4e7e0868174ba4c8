#include "widgets/layout_now.h"

#include <QCoreApplication>
#include <QEvent>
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

}  // namespace vellumby
