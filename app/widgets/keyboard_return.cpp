/*
 * Compares the focus before and after a control's change of state, and carries an unfinished
 * return over to later calls.
 */
#include "widgets/keyboard_return.h"

#include <QApplication>

namespace vellumby {

void KeyboardReturn::settle(bool hadKeyboard) {
    if (!control_) return;
    if (hadKeyboard && !control_->hasFocus()) {
        waiting_ = true;
        sentTo_ = QApplication::focusWidget();
        return;
    }
    // Leaving here keeps `waiting_` set, so a later call can still finish the return.
    if (!waiting_ || !control_->isVisible() || !control_->isEnabled()) return;
    waiting_ = false;
    QWidget* focused = QApplication::focusWidget();
    if (!focused || focused == sentTo_) control_->setFocus(Qt::OtherFocusReason);
}

void KeyboardReturn::setEnabled(bool enabled, QWidget* holder) {
    if (!control_) return;
    // Read first: `holdIn` moves the focus away, and `settle` would then record no loss.
    const bool hadKeyboard = holds();
    if (!enabled) holdIn(holder);
    control_->setEnabled(enabled);
    settle(hadKeyboard);
}

}  // namespace vellumby
