/*
 * Breaks or cuts text to the width of a row, and decides whether the row needs a tool tip with the
 * whole text. Lines come from a QTextLayout and the ellipsis from the font's metrics, so nothing
 * here needs a widget except the tool tip itself. The tool tip check repeats the same cutting and
 * compares results, so it must be given the font, width and line limit that the text is painted
 * with.
 */
#include "widgets/tasks/elided_text.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QTextLayout>
#include <QTextOption>
#include <QToolTip>

namespace vellumby {

QStringList elidedLines(const QString& text, const QFont& font, qreal width, int maxLines) {
    QString laidOut = text;
    // QTextLayout lays out a single paragraph and breaks at a line separator. One character
    // replaces one, so positions stay valid.
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laidOut, font);
    // A word longer than the line (a long compound, a web address) is broken inside itself
    // rather than cut at the edge.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(qMax<qreal>(width, 1));
        const int end = line.textStart() + line.textLength();
        // This is the last allowed line and text remains: everything from its start is elided as
        // one line.
        if (lines.size() == maxLines - 1 && end < laidOut.size()) {
            QString rest = laidOut.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines.append(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        QString piece = laidOut.mid(line.textStart(), line.textLength());
        // The separator that ended a line counts among its characters.
        piece.remove(QChar::LineSeparator);
        lines.append(piece.trimmed());
    }
    layout.endLayout();
    return lines;
}

namespace {

QString withoutLineBreaks(QString text) {
    for (const QChar breaking : {QChar(u'\n'), QChar(u'\r'), QChar(QChar::LineSeparator),
                                 QChar(QChar::ParagraphSeparator)})
        text.replace(breaking, QLatin1Char(' '));
    return text;
}

}  // namespace

QString elidedLine(const QString& text, const QFont& font, qreal width) {
    return QFontMetricsF(font).elidedText(withoutLineBreaks(text), Qt::ElideRight, width);
}

// For several lines the text is laid out again with a limit it cannot reach, one line more than it
// has characters, and the two results are compared. For one line a break shown as a blank does not
// count as a cut: "a\nb" shown as "a b" gives no tip.
QString toolTipWhenCut(const QString& text, const QFont& font, qreal width, int maxLines) {
    const bool cut = maxLines <= 1 ? elidedLine(text, font, width) != withoutLineBreaks(text)
                                   : elidedLines(text, font, width, maxLines) !=
                                         elidedLines(text, font, width, int(text.size()) + 1);
    return cut ? text : QString();
}

bool showRowToolTip(const QHelpEvent* event, QAbstractItemView* view, const QString& tip) {
    if (tip.isEmpty()) {
        // A tip still up from another row would otherwise stay.
        QToolTip::hideText();
    } else {
        QToolTip::showText(event->globalPos(), tip, view->viewport());
    }
    return true;
}

}  // namespace vellumby
