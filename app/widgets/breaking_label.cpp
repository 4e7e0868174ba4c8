#include "widgets/breaking_label.h"

#include <QPainter>
#include <limits>

#include "widgets/tasks/elided_text.h"

namespace vellumby {

BreakingLabel::BreakingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // Word wrap tells the layouts that the label's height follows its width.
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

QStringList BreakingLabel::lines(int width) const {
    return elidedLines(text(), font(), qMax(1, width), std::numeric_limits<int>::max());
}

int BreakingLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const qsizetype count =
        qMax<qsizetype>(1, lines(width - margins.left() - margins.right()).size());
    return int(count) * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
}

QSize BreakingLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    const int width = fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right();
    return QSize(width, heightForWidth(width));
}

QSize BreakingLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    const int width = fontMetrics().maxWidth() + margins.left() + margins.right();
    return QSize(width, heightForWidth(width));
}

void BreakingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    const QFontMetrics metrics = fontMetrics();
    int top = area.top();
    for (const QString& line : lines(area.width())) {
        painter.drawText(QRect(area.left(), top, area.width(), metrics.lineSpacing()),
                         int(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, line);
        top += metrics.lineSpacing();
    }
}

}  // namespace vellumby
