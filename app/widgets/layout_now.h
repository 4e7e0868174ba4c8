#pragma once

class QWidget;

namespace vellumby {

// Lays out at once everything that holds `widget`, from its parent up to (not including) its
// window: each layout takes the sizes its children ask for now, and each scroll area on the way
// sizes its content and its scroll range. A changed size otherwise climbs one layout per pass
// of the event loop, and a timer may run between two passes (on a busy machine it does), so
// whatever reads a position after a change of size lays out first.
void layOutAbove(QWidget* widget);

}  // namespace vellumby
