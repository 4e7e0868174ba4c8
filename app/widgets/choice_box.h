#pragma once

#include <QComboBox>

namespace vellumby {

// A drop-down choice that a turn of the mouse wheel over it changes only while it has the
// keyboard (the user clicked it or went to it with Tab); otherwise the wheel scrolls what holds
// it, so that scrolling through a screen never changes a choice that passes under the pointer.
class ChoiceBox : public QComboBox {
    Q_OBJECT
public:
    explicit ChoiceBox(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

}  // namespace vellumby
