#include "widgets/breakpoint.h"

#include <QResizeEvent>

namespace vellumby {

Breakpoint::Breakpoint(QWidget* target, int minWideWidth)
    : QObject(target),
      target_(target),
      minWideWidth_(minWideWidth),
      wide_(target->width() >= minWideWidth) {
    target->installEventFilter(this);
}

bool Breakpoint::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_ && event->type() == QEvent::Resize) {
        const bool wide = static_cast<QResizeEvent*>(event)->size().width() >= minWideWidth_;
        if (wide != wide_) {
            wide_ = wide;
            emit changed(wide_);
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vellumby
