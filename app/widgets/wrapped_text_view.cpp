#include "widgets/wrapped_text_view.h"

#include <QEvent>
#include <QScrollBar>
#include <QTextDocument>
#include <QtMath>
#include <memory>

namespace vellumby {

WrappedTextView::WrappedTextView(QWidget* parent) : QTextEdit(parent) {
    // Drawn without a field's background, border and padding by the app's style sheet.
    setFrameShape(QFrame::NoFrame);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Selecting text takes the keyboard as a label's does; Tab passes by.
    setFocusPolicy(Qt::ClickFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappedTextView::setRichText(const QString& html) {
    if (html == richText_ && !html.isEmpty()) return;
    richText_ = html;
    setHtml(html);
    updateGeometry();
}

int WrappedTextView::heightForWidth(int width) const {
    const QMargins margins = contentsMargins() + viewportMargins();
    // Measured on a copy: the shown document keeps the width it is laid out at.
    const std::unique_ptr<QTextDocument> measured(document()->clone());
    measured->setDefaultFont(font());
    measured->setTextWidth(qMax(1, width - margins.left() - margins.right()));
    return qCeil(measured->size().height()) + margins.top() + margins.bottom();
}

QSize WrappedTextView::sizeHint() const {
    const QMargins margins = contentsMargins() + viewportMargins();
    const int ideal = qCeil(document()->idealWidth()) + margins.left() + margins.right();
    const int width = this->width() > 0 ? qMin(ideal, this->width()) : ideal;
    return QSize(ideal, heightForWidth(qMax(1, width)));
}

QSize WrappedTextView::minimumSizeHint() const {
    // Any width down to a few letters: longer words break.
    return QSize(fontMetrics().averageCharWidth() * 4, fontMetrics().height());
}

void WrappedTextView::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    // A width that wraps the text anew may ask for another height.
    if (heightForWidth(width()) != height()) updateGeometry();
    verticalScrollBar()->setValue(0);
}

void WrappedTextView::changeEvent(QEvent* event) {
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateGeometry();
}

}  // namespace vellumby
