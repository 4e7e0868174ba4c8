#pragma once

#include <QObject>

class QWidget;

namespace vellumby {

// Enter or Return on a button that has the keyboard presses it, as Space does: Qt gives Enter
// to a push button only inside a QDialog (its auto-default buttons), so a button anywhere else
// would let it pass to the screen around it. A button that is a choice (checkable, such as a
// check box or a chip) leaves Enter to what holds it (a sheet's or a dialog's default button).
// The theme's style watches every button it polishes through one such filter; nothing else
// (text fields, editors, lists) is ever watched, so they keep Enter for themselves.
// A checkable button that is a command showing a state (a toolbar's bold) rather than a choice
// takes Enter all the same while this property of it is true.
inline constexpr char kEnterPressesCheckable[] = "enterPressesCheckable";

class EnterPressesButton : public QObject {
public:
    using QObject::QObject;

    void watch(QWidget* widget);
    void unwatch(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace vellumby
