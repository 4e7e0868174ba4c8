#pragma once

#include <QList>
#include <functional>

class QWidget;

namespace vellumby::tab_order {

// A screen part made anew while the screen shows (rows drawn again, a section that comes with
// an answer) joins the end of the window's focus chain, wherever it is shown. These put it back
// where the user sees it.

// `root` and the widgets under it that Tab reaches (those taking the keyboard by Tab, without
// a focus proxy, in root's window: not in a pop-up of their own), in the order they were made:
// for a part built top-down, the order shown.
QList<QWidget*> stopsIn(QWidget* root);

// The first control under `root` (root itself included) that Tab would bring the keyboard to
// now, in the window's Tab order, passing over scroll areas (they show no mark of the keyboard;
// the controls inside, which they scroll into view, do): for giving the keyboard to a part that
// has just been shown. `passOver` names more controls to pass over. None when the part has no
// such control.
QWidget* firstShownStop(QWidget* root,
                        const std::function<bool(const QWidget*)>& passOver = nullptr);

// Makes Tab go from each widget of `order` to the next; the first stays where it is.
void chain(const QList<QWidget*>& order);

// Puts `order` right before `anchor` in its window's focus chain, in that order: for controls
// made anew above parts made before them (cards that come with an answer at a screen's top).
// Nothing moves when nothing else in the window takes the keyboard.
void placeBefore(QWidget* anchor, const QList<QWidget*>& order);

// Puts `order` at the end of its window's focus chain, in that order (the first's window): for
// controls that stand below parts made after them, such as a bar under content that grows.
void moveToEnd(const QList<QWidget*>& order);

}  // namespace vellumby::tab_order
