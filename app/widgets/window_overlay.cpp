#include "widgets/window_overlay.h"

#include <QEvent>

namespace vellumby {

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

bool WindowOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

}  // namespace vellumby
