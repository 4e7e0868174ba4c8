#include "widgets/popup_menu.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "widgets/pending_result.h"

namespace vellumby {

QAction* addChoice(QMenu* menu, const QString& key, const QString& text, const QIcon& icon) {
    QAction* action = menu->addAction(icon, text);
    action->setData(key);
    return action;
}

QPoint insideWindow(QMenu* menu, QPoint globalPosition) {
    QWidget* owner = menu->parentWidget();
    if (!owner) return globalPosition;
    const QWidget* window = owner->window();
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    menu->ensurePolished();
    const QSize size = menu->sizeHint();
    QPoint at = globalPosition;
    if (size.width() <= area.width()) {
        at.setX(std::clamp(at.x(), area.left(), area.left() + area.width() - size.width()));
    }
    if (size.height() <= area.height()) {
        at.setY(std::clamp(at.y(), area.top(), area.top() + area.height() - size.height()));
    }
    return at;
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
    menu->popup(insideWindow(menu, globalPosition));
    const QVariant chosen = co_await result.wait();
    if (shown) shown->deleteLater();
    co_return chosen.toString();
}

}  // namespace vellumby
