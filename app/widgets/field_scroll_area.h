#pragma once

#include <QScrollArea>

namespace vellumby {

// A vertical scroll area of a form's fields. When Tab brings the keyboard to one of its
// controls, the whole field comes into view: the control with its label and explanatory line
// (the largest group around it that holds no other control), else the control alone, where
// the view is tall enough for it. A control taller than the view fills it from its top, or, a
// view of items, around the cell the user is on (the chosen day of a calendar), where a plain
// scroll area would show only the caret's line of a box of several lines. The area itself takes
// no keyboard; a control inside that gets it from outside the area comes into view as well.
class FieldScrollArea : public QScrollArea {
public:
    explicit FieldScrollArea(QWidget* parent = nullptr);

    // Scrolls `control` into the view of every field scroll area around it: for a container
    // whose own Tab order brought the keyboard there from outside the area, and for a view of
    // items whose current cell moved (a calendar's chosen day).
    static void bringIntoView(QWidget* control);
    // Brings the control that has the keyboard inside `within` (a dialog's or sheet's card)
    // back into view once what was put in or taken out above it has moved it. `revealing` is
    // the caller's guard: laying out to reveal the control asks for no second reveal.
    static void keepKeyboardInView(QWidget* within, bool& revealing);

protected:
    bool focusNextPrevChild(bool next) override;

private:
    void reveal(QWidget* control);
};

}  // namespace vellumby
