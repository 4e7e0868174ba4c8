#include "widgets/tasks/growing_text_edit.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextLayout>
#include <QtMath>

#include "widgets/layout_now.h"

namespace vellumby {

GrowingTextEdit::GrowingTextEdit(int minLines, int maxLines, QWidget* parent)
    : QPlainTextEdit(parent), minLines_(minLines), maxLines_(maxLines) {
    setTabChangesFocus(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPlainTextEdit::textChanged, this, &GrowingTextEdit::fitHeight);
    // Once per pass of the event loop, however many keys were typed in it.
    revealTimer_.setSingleShot(true);
    revealTimer_.setInterval(0);
    connect(&revealTimer_, &QTimer::timeout, this, &GrowingTextEdit::revealCaret);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (hasFocus()) revealTimer_.start();
    });
    fitHeight();
}

void GrowingTextEdit::revealCaret() {
    if (!hasFocus() || !isVisible()) return;
    // The field may have grown by a line: the views around it take its new height first, or
    // the caret would be kept within the old scroll range.
    layOutAbove(this);
    // The nearest scroll area whose content holds the field.
    for (QWidget* above = parentWidget(); above; above = above->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(above);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(this)) continue;
        const QRect caret = cursorRect();
        const QPoint at = viewport()->mapTo(area->widget(), caret.center());
        area->ensureVisible(at.x(), at.y(), 0, caret.height());
        return;
    }
}

void GrowingTextEdit::setLineRange(int minLines, int maxLines) {
    minLines_ = minLines;
    maxLines_ = maxLines;
    fitHeight();
}

int GrowingTextEdit::textLines() const {
    // The plain-text layout measures the document in lines.
    const int lines = qMax(1, qCeil(document()->documentLayout()->documentSize().height()));
    return document()->isEmpty() ? qMax(lines, hintLines()) : lines;
}

int GrowingTextEdit::hintLines() const {
    const QString hint = placeholderText();
    if (hint.isEmpty()) return 0;
    // The field paints its hint wrapped in its view, inside the document's margin at the top
    // and the start.
    const int margin = int(document()->documentMargin());
    const int width = qMax(1, viewport()->width() - margin);
    const QFontMetrics metrics(viewport()->font());
    const QRect bounds = metrics.boundingRect(QRect(0, 0, width, QWIDGETSIZE_MAX),
                                              int(Qt::AlignTop | Qt::TextWordWrap), hint);
    return qMax(1, qCeil(qreal(bounds.height()) / metrics.height()));
}

void GrowingTextEdit::setPlaceholderText(const QString& text) {
    QPlainTextEdit::setPlaceholderText(text);
    fitHeight();
}

int GrowingTextEdit::heightForLines(int lines) const {
    // A laid-out line's height (with its leading), else the font's.
    const QTextBlock first = document()->begin();
    const qreal line = first.layout() && first.layout()->lineCount() > 0
                           ? first.layout()->lineAt(0).height()
                           : QFontMetricsF(font()).height();
    // The style's border and padding and the document's own margin around the lines. The
    // plain-text field counts its last line as in view only with a pixel to spare below the
    // margin: without it the lines that fit could still scroll by one, and the mouse wheel over
    // the field would hide the first line instead of scrolling what holds the field.
    const QMargins margins = contentsMargins() + viewportMargins();
    return qCeil(lines * line + 2 * document()->documentMargin()) + 1 + margins.top() +
           margins.bottom();
}

int GrowingTextEdit::shownLines() const {
    // An empty field shows its whole hint, even where the hint wraps to more lines than the
    // field otherwise grows to (a one-line field in a narrow window).
    const int lines = textLines();
    const int most = document()->isEmpty() ? qMax(maxLines_, lines) : maxLines_;
    return qBound(minLines_, lines, qMax(minLines_, most));
}

QSize GrowingTextEdit::sizeHint() const {
    return QSize(QPlainTextEdit::sizeHint().width(), heightForLines(shownLines()));
}

QSize GrowingTextEdit::minimumSizeHint() const {
    return QSize(QPlainTextEdit::minimumSizeHint().width(), heightForLines(minLines_));
}

void GrowingTextEdit::fitHeight() {
    const int lines = shownLines();
    // Scrolling only when the text is longer than the field may grow.
    setVerticalScrollBarPolicy(textLines() > lines ? Qt::ScrollBarAsNeeded
                                                   : Qt::ScrollBarAlwaysOff);
    const int height = heightForLines(lines);
    if (height != this->height() || minimumHeight() != height) {
        setFixedHeight(height);
        updateGeometry();
    }
}

void GrowingTextEdit::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (submitOnEnter_ && enter &&
        (modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier ||
         modifiers == Qt::MetaModifier)) {
        event->accept();
        emit submitted();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void GrowingTextEdit::mousePressEvent(QMouseEvent* event) {
    emit pressed();
    QPlainTextEdit::mousePressEvent(event);
}

void GrowingTextEdit::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    // Wrapping depends on the width.
    fitHeight();
}

}  // namespace vellumby
