#pragma once

#include <QScrollArea>

namespace vellumby {

// A vertical scroll area of a form's fields. When Tab brings the keyboard to one of its
// controls, the whole field comes into view: the control with its label and explanatory line
// (the largest group around it that holds no other control), else the control alone, where
// the view is tall enough for it. Only a control taller than the view is scrolled to its caret,
// as a plain scroll area scrolls every control (a box of several lines would show only the
// line its caret is on). The area itself takes no keyboard.
class FieldScrollArea : public QScrollArea {
public:
    explicit FieldScrollArea(QWidget* parent = nullptr);

    // Scrolls `control` into the view of every field scroll area around it: for a container
    // whose own Tab order brought the keyboard there from outside the area.
    static void bringIntoView(QWidget* control);

protected:
    bool focusNextPrevChild(bool next) override;

private:
    void reveal(QWidget* control);
};

}  // namespace vellumby
