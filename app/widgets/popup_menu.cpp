#include "widgets/popup_menu.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include "widgets/pending_result.h"

namespace vellumby {

QAction* addChoice(QMenu* menu, const QString& key, const QString& text, const QIcon& icon) {
    QAction* action = menu->addAction(icon, text);
    action->setData(key);
    return action;
}

QCoro::Task<QString> choose(QMenu* menu, QPoint globalPosition) {
    PendingResult result;
    QObject guard;
    // The key, not the action: by the time the caller resumes a menu that deletes itself on
    // close has taken its actions with it.
    QObject::connect(menu, &QMenu::triggered, &guard, [result](QAction* action) mutable {
        result.deliver(action->data().toString());
    });
    // A chosen action is announced right after the menu hides; a menu that hides without one
    // answers from the event loop, after that announcement would have come.
    QObject::connect(menu, &QMenu::aboutToHide, &guard, [result]() mutable {
        QTimer::singleShot(0, [result]() mutable { result.deliver(QString()); });
    });
    QObject::connect(menu, &QObject::destroyed, &guard,
                     [result]() mutable { result.deliver(QString()); });
    QPointer<QMenu> shown(menu);
    menu->popup(globalPosition);
    const QVariant chosen = co_await result.wait();
    if (shown) shown->deleteLater();
    co_return chosen.toString();
}

}  // namespace vellumby
