#include "widgets/enter_presses_button.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPushButton>

namespace vellumby {

namespace {

// The button that Enter in `event` presses, or null when the event is something else or the
// button leaves Enter to others.
QAbstractButton* pressedBy(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return nullptr;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return nullptr;
    if (key->modifiers() & ~Qt::KeypadModifier) return nullptr;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button || !button->hasFocus() || !button->isEnabled()) return nullptr;
    if (button->isCheckable() && !button->property(kEnterPressesCheckable).toBool()) return nullptr;
    // Qt presses a dialog's auto-default and default buttons itself.
    if (auto* push = qobject_cast<QPushButton*>(button);
        push && (push->autoDefault() || push->isDefault()))
        return nullptr;
    return button;
}

}  // namespace

void EnterPressesButton::watch(QWidget* widget) {
    if (qobject_cast<QAbstractButton*>(widget)) widget->installEventFilter(this);
}

void EnterPressesButton::unwatch(QWidget* widget) { widget->removeEventFilter(this); }

bool EnterPressesButton::eventFilter(QObject* watched, QEvent* event) {
    QAbstractButton* button = pressedBy(watched, event);
    if (!button) return false;
    event->accept();
    // Asking first: the key comes to the button instead of starting a shortcut of the screen.
    if (event->type() == QEvent::ShortcutOverride) return true;
    // A key held down presses once, as Space does.
    if (!static_cast<QKeyEvent*>(event)->isAutoRepeat()) button->click();
    return true;
}

}  // namespace vellumby
