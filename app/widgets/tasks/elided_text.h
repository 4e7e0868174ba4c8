#pragma once

#include <QFont>
#include <QStringList>

class QAbstractItemView;
class QHelpEvent;

namespace vellumby {

// `text` broken into at most `maxLines` lines of `width` pixels in `font` (at word boundaries,
// inside a word longer than a line); when the text goes on beyond them, the last line ends
// with an ellipsis. Line breaks in the text are kept.
QStringList elidedLines(const QString& text, const QFont& font, qreal width, int maxLines);

// `text` on one line (its line breaks as blanks) of `width` pixels in `font`, cut with an
// ellipsis when it is longer.
QString elidedLine(const QString& text, const QFont& font, qreal width);

// `text` whole, as the tool tip of a place that shows it in at most `maxLines` lines of `width`
// pixels in `font`, when it is cut there; empty when it is shown whole.
QString toolTipWhenCut(const QString& text, const QFont& font, qreal width, int maxLines = 1);

// A delegate's answer to a tool tip event over its row in `view`: `tip` where the pointer is,
// or no tool tip when it is empty. The event is taken either way.
bool showRowToolTip(const QHelpEvent* event, QAbstractItemView* view, const QString& tip);

}  // namespace vellumby
