#include "widgets/choice_box.h"

#include <QWheelEvent>

namespace vellumby {

ChoiceBox::ChoiceBox(QWidget* parent) : QComboBox(parent) {
    // Not taken by the wheel (a combo box's own policy): the wheel would give it the keyboard
    // and then the turn.
    setFocusPolicy(Qt::StrongFocus);
}

void ChoiceBox::wheelEvent(QWheelEvent* event) {
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

}  // namespace vellumby
