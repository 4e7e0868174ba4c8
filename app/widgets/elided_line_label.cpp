#include "widgets/elided_line_label.h"

#include <QEvent>
#include <QtMath>
#include <algorithm>

#include "widgets/tasks/elided_text.h"

namespace vellumby {

ElidedLineLabel::ElidedLineLabel(QString text, QWidget* parent)
    : QLabel(parent), full_(std::move(text)) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
    elide();
}

void ElidedLineLabel::setFullText(const QString& text) {
    if (text == full_) return;
    full_ = text;
    elide();
    // The width asked for follows the whole text, which the shown part may not tell the layout.
    updateGeometry();
}

void ElidedLineLabel::setMaxLines(int lines) {
    if (lines == maxLines_) return;
    maxLines_ = std::max(lines, 1);
    elide();
}

QSize ElidedLineLabel::sizeHint() const {
    QSize hint = QLabel::sizeHint();
    // The room the whole text takes uncut: its exact advance rounded up (the rounded advance
    // can fall short by a fraction of a pixel, and the text would then end in an ellipsis),
    // with the margins and the frame.
    const int frame = width() - contentsRect().width();
    hint.setWidth(qCeil(QFontMetricsF(font()).horizontalAdvance(full_)) + frame);
    return hint;
}

QSize ElidedLineLabel::minimumSizeHint() const {
    QSize least = QLabel::minimumSizeHint();
    const QFontMetrics metrics = fontMetrics();
    int widest = 0;
    for (const QString& line : text().split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    least.rwidth() += metrics.horizontalAdvance(QChar(0x2026)) - widest;
    return least.expandedTo(QSize(0, 0));
}

void ElidedLineLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A text role or a larger application font changes what fits.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) elide();
}

void ElidedLineLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLineLabel::elide() {
    const int room = std::max(0, contentsRect().width());
    const QString shown = maxLines_ == 1
                              ? fontMetrics().elidedText(full_, Qt::ElideRight, room)
                              : elidedLines(full_, font(), room, maxLines_).join(QLatin1Char('\n'));
    if (shown != text()) setText(shown);
    if (toolTip() != full_) setToolTip(full_);
}

}  // namespace vellumby
