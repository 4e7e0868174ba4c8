/*
 * Folds bursts of scroll bar signals into single deferred calls.
 */
#include "widgets/grow_when_scrolled.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <memory>

namespace vellumby {

void growWhenScrolled(QAbstractScrollArea* area, QObject* context, std::function<void()> grow) {
    // Both connections copy the lambda; the shared pointer gives them one flag.
    auto queued = std::make_shared<bool>(false);
    auto growSoon = [context, queued, grow = std::move(grow)] {
        if (*queued) return;
        *queued = true;
        QTimer::singleShot(0, context, [queued, grow] {
            *queued = false;
            // The flag is already cleared, so a range change that `grow` causes queues another
            // call.
            grow();
        });
    };
    QScrollBar* bar = area->verticalScrollBar();
    QObject::connect(bar, &QScrollBar::valueChanged, context, growSoon);
    QObject::connect(bar, &QScrollBar::rangeChanged, context, growSoon);
}

}  // namespace vellumby
