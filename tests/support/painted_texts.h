#pragma once

#include <QList>
#include <QRectF>
#include <QString>

class QWidget;

namespace vellumby::test {

// One run of text as a widget paints it: the whole text handed to the painter (before any
// clipping cuts it) and the box it takes, from its start to its advance and from its ascent
// to its descent. Material icons are text runs too (their ligature names).
struct PaintedText {
    QString text;
    QRectF box;
    // A run the painter lays out from right to left: its characters show in reverse order.
    bool rightToLeft = false;
};

// The text runs `widget` paints (its children too), in `widget`'s coordinates, in the order
// painted: what a painted delegate really draws, whatever its clipping then shows of it.
QList<PaintedText> paintedTexts(QWidget* widget);

// What `texts` read as the eye goes over them from left to right, line by line from the top
// (lines joined by "\n"): the runs of a line in the order of their left edges, each
// right-to-left run's characters reversed, direction marks left out. A text whose direction marks
// turn other text around reads here as it shows.
QString shownLeftToRight(QList<PaintedText> texts);

// The runs of `texts` that are not shown whole: reaching outside `room`, or overlapping
// another run (a text over an icon or over another text). Each as "text (why)"; empty when
// everything is drawn whole side by side.
QStringList overlappingTexts(const QList<PaintedText>& texts, const QRectF& room);

}  // namespace vellumby::test
