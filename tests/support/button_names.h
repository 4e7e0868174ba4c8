#pragma once

#include <QApplication>
#include <QHelpEvent>
#include <QStringList>
#include <QToolButton>
#include <QToolTip>

namespace vellumby::test {

// The tip that shows when the pointer rests on `widget` (empty when none shows).
inline QString hoverTip(QWidget* widget) {
    QToolTip::hideText();
    const QPoint at = widget->rect().center();
    QHelpEvent event(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
    // Taken by the widget or one around it that has a tip to show.
    const QString shown =
        event.isAccepted() && QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return shown;
}

// The buttons shown inside `root` that show an icon alone and tell neither the pointer resting
// on them (a tip) nor a screen reader (an accessible name) what they do, by object name.
inline QStringList unnamedIconButtons(QWidget* root) {
    QStringList unnamed;
    for (QToolButton* button : root->findChildren<QToolButton*>()) {
        if (!button->isVisible() || !button->text().isEmpty() || button->icon().isNull()) continue;
        if (hoverTip(button).isEmpty() || button->accessibleName().isEmpty())
            unnamed << button->objectName();
    }
    return unnamed;
}

}  // namespace vellumby::test
