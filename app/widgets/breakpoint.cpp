#include "widgets/breakpoint.h"

#include <QResizeEvent>

namespace vellumby {

Breakpoint::Breakpoint(QWidget* target, int minWideWidth)
    : QObject(target),
      target_(target),
      minWideWidth_(minWideWidth),
      // A widget not given a size yet has a made-up one (a new window's 640 px): it starts
      // narrow, whose layout asks the least room, so that a screen first laid out wide does not
      // widen the narrow window it goes into before its first resize tells its width.
      wide_(target->testAttribute(Qt::WA_Resized) && target->width() >= minWideWidth) {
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
