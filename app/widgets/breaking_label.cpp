/*
 * Draws and measures label text broken by one shared rule, so that a label's height and its
 * painting agree. Height queries and painting both get their lines from `brokenLines`, at the
 * width left inside the contents margins; changing that width or the line spacing in one place
 * only would clip text or leave gaps. The free functions take any `QLabel`, and `BreakingLabel`
 * forwards its overrides to them.
 */
#include "widgets/breaking_label.h"

#include <QPainter>
#include <QRegularExpression>
#include <limits>

#include "widgets/tasks/elided_text.h"

namespace vellumby {

BreakingLabel::BreakingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // Word wrap tells the layouts that the label's height follows its width.
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

QStringList brokenLines(const QLabel& label, int width) {
    // The line limit is the largest int, so no text is dropped for want of lines; a width of zero
    // or less counts as 1.
    return elidedLines(label.text(), label.font(), qMax(1, width), std::numeric_limits<int>::max());
}

bool hasWordWiderThan(const QLabel& label, int width) {
    const QFontMetrics metrics = label.fontMetrics();
    for (const QString& word :
         label.text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        if (metrics.horizontalAdvance(word) > width) return true;
    return false;
}

int brokenHeight(const QLabel& label, int width) {
    const QMargins margins = label.contentsMargins();
    // Empty text still takes one line. Three lines at a spacing of 16 with margins of 4 above and
    // below give 56.
    const qsizetype count =
        qMax<qsizetype>(1, brokenLines(label, width - margins.left() - margins.right()).size());
    return int(count) * label.fontMetrics().lineSpacing() + margins.top() + margins.bottom();
}

void paintBrokenLines(QLabel& label) {
    QPainter painter(&label);
    painter.setPen(label.palette().color(label.foregroundRole()));
    const QRect area = label.contentsRect();
    const QFontMetrics metrics = label.fontMetrics();
    // Lines stack from the top; only the horizontal part of the alignment is followed.
    int top = area.top();
    for (const QString& line : brokenLines(label, area.width())) {
        painter.drawText(QRect(area.left(), top, area.width(), metrics.lineSpacing()),
                         int(label.alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter,
                         line);
        top += metrics.lineSpacing();
    }
}

int BreakingLabel::heightForWidth(int width) const { return brokenHeight(*this, width); }

QSize BreakingLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    const int width = fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right();
    return QSize(width, heightForWidth(width));
}

QSize BreakingLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    // The font's widest character sets the minimum, not the longest word, so a long word cannot
    // widen the layout.
    const int width = fontMetrics().maxWidth() + margins.left() + margins.right();
    return QSize(width, heightForWidth(width));
}

void BreakingLabel::paintEvent(QPaintEvent*) { paintBrokenLines(*this); }

}  // namespace vellumby
