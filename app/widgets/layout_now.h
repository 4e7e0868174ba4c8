#pragma once

class QSize;
class QWidget;

namespace vellumby {

// Lays out at once everything that holds `widget`, from its parent up to (not including) its
// window: each layout takes the sizes its children ask for now, and each scroll area on the way
// sizes its content and its scroll range. A changed size otherwise climbs one layout per pass
// of the event loop, and a timer may run between two passes (on a busy machine it does), so
// whatever reads a position after a change of size lays out first.
void layOutAbove(QWidget* widget);

// The size hint of a widget whose layout's height depends on its width, with the height taken at
// `width` (the width that its parent's layout gives it; 0 before it has one) instead of the
// layout's natural width.
// A box layout keeps the height of one width only, and Qt's own hint asks for the natural one
// between the parent's questions for the given one: each time everything inside is measured
// again, down to every wrapped label, for every such widget of a long column.
QSize sizeHintAtWidth(const QWidget* widget, int width);

}  // namespace vellumby
