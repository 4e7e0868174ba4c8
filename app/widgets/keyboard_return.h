#pragma once

#include <QPointer>
#include <QWidget>

namespace vellumby {

// Gives the keyboard back to a control that lost it by being hidden or disabled for a while (a
// button that steps aside while the work it started runs). Qt sends the keyboard on to the next
// control then, where a second Space would press something the user never chose. Once the
// control can take it again, the keyboard comes back to it, unless the user took it elsewhere
// meanwhile.
class KeyboardReturn {
public:
    explicit KeyboardReturn(QWidget* control) : control_(control) {}

    // Whether the control has the keyboard now: read before a change that may hide or disable
    // it, and hand to `settle` after the change.
    bool holds() const { return control_ && control_->hasFocus(); }

    // Before a change that disables or hides the control while it has the keyboard: `holder`
    // (the screen around it) keeps the keyboard meanwhile, so that Qt neither sends it on to the
    // next control nor scrolls the screen to show that one; `settle` gives it back.
    void holdIn(QWidget* holder) {
        if (holds() && holder) holder->setFocus(Qt::OtherFocusReason);
    }

    // After a change of the control's state: when the control had the keyboard before the
    // change and has lost it, remembers where the keyboard went; when the control is shown and
    // enabled again while the keyboard is still there (or nowhere), gives it back.
    void settle(bool hadKeyboard);

    // Enables or disables the control: while it is disabled, `holder` keeps the keyboard it
    // had (`holdIn`), and the control takes it back once enabled again (`settle`).
    void setEnabled(bool enabled, QWidget* holder);

private:
    QPointer<QWidget> control_;
    bool waiting_ = false;
    QPointer<QWidget> sentTo_;
};

}  // namespace vellumby
