#include "widgets/popup_menu.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

#include "widgets/pending_result.h"

namespace vellumby {

QCoro::Task<QPointer<QAction>> choose(QMenu* menu, QPoint globalPosition) {
    PendingResult result;
    QObject guard;
    QObject::connect(menu, &QMenu::triggered, &guard, [result](QAction* action) mutable {
        result.deliver(QVariant::fromValue(QPointer<QAction>(action)));
    });
    // A chosen action is announced right after the menu hides; a menu that hides without one
    // answers from the event loop, after that announcement would have come.
    QObject::connect(menu, &QMenu::aboutToHide, &guard, [result]() mutable {
        QTimer::singleShot(0, [result]() mutable { result.deliver(QVariant()); });
    });
    QObject::connect(menu, &QObject::destroyed, &guard,
                     [result]() mutable { result.deliver(QVariant()); });
    menu->popup(globalPosition);
    const QVariant chosen = co_await result.wait();
    co_return chosen.value<QPointer<QAction>>();
}

}  // namespace vellumby
