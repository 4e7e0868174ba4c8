#pragma once

#include <QStringList>

class QWidget;

namespace vellumby::test {

// The texts shown inside `root` (and `root` itself) that the screen does not show whole, each
// as "objectName: text (why)": a wrapped label that needs more height than it has, a label on
// one line or a push button whose text is wider than its room, and any of them reaching
// outside `root` (inside a scroll area: outside the area's content, which the user scrolls up
// and down, or wider than the area's view). A one-line label cut with an ellipsis, the whole text
// its tool tip, is cut on purpose: only its shown part must fit. Empty when everything fits.
QStringList clippedTexts(QWidget* root);

// `clippedTexts` once the screen has settled: waits (up to 10 s) for the texts to fit, since
// a layout or an answer still on its way can change sizes after the screen is first shown
// (on a crowded machine, well after). What is still clipped then is what the user sees.
QStringList settledClippedTexts(QWidget* root);

// The widgets shown inside `root` that the user cannot see whole or that lie over one another,
// each as "className objectName: why": one reaching outside its parent (inside a scroll area's
// view: outside the content the user scrolls up and down, or wider than the view), two shown
// siblings drawn over each other. Overlays laid over the window on purpose (a dialog's scrim,
// the snack bar, a floating button) and a scroll area's own parts do not count.
QStringList misplacedControls(QWidget* root);

// `misplacedControls` once the screen has settled (waits up to 10 s, as `settledClippedTexts`).
QStringList settledMisplacedControls(QWidget* root);

}  // namespace vellumby::test
