#include "widgets/elided_line_label.h"

#include <QEvent>
#include <algorithm>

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
}

QSize ElidedLineLabel::sizeHint() const {
    QSize hint = QLabel::sizeHint();
    const QFontMetrics metrics = fontMetrics();
    hint.rwidth() += metrics.horizontalAdvance(full_) - metrics.horizontalAdvance(text());
    return hint;
}

QSize ElidedLineLabel::minimumSizeHint() const {
    QSize least = QLabel::minimumSizeHint();
    const QFontMetrics metrics = fontMetrics();
    least.rwidth() += metrics.horizontalAdvance(QChar(0x2026)) - metrics.horizontalAdvance(text());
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
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, room);
    if (shown != text()) setText(shown);
    if (toolTip() != full_) setToolTip(full_);
}

}  // namespace vellumby
