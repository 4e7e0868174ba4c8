#include "widgets/window_overlay.h"

#include <QEvent>

namespace vellumby {

WindowOverlay::WindowOverlay(QWidget* context) : QWidget(context ? context->window() : nullptr) {
    if (parentWidget()) parentWidget()->installEventFilter(this);
}

void WindowOverlay::place() {
    if (!parentWidget()) return;
    placeIn(parentWidget()->rect());
}

bool WindowOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

}  // namespace vellumby
