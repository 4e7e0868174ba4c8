/*
 * Finds keywords in an editor's plain text and paints boxes over them on a child widget of the
 * editor's viewport. No match or box is kept between paints: each paint calls boxes(), which
 * searches the whole text again and turns the ranges into rectangles through the current text
 * layout and scroll offsets. That is why the signals connected in the constructor, and a new
 * keyword list, only ask for a repaint. The event filter keeps the layer as large as the viewport.
 */
#include "widgets/page_search_highlight.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <algorithm>

namespace vellumby {

QList<TextRange> pageSearchMatches(const QString& text, const QStringList& keywords) {
    QStringList words;
    for (const QString& keyword : keywords) {
        if (!keyword.isEmpty() && !words.contains(keyword)) words.append(keyword);
    }
    // With no alternatives the pattern would be empty and match at every position.
    if (words.isEmpty()) return {};
    // A regular expression takes the first alternative that fits, not the longest. With "note"
    // before "notebook", the word "notebook" would be marked only up to its fourth letter.
    std::stable_sort(words.begin(), words.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QStringList alternatives;
    for (const QString& word : std::as_const(words)) {
        // Escaping makes a keyword such as "c++" or "a.b" match literally.
        alternatives.append(QRegularExpression::escape(word));
    }
    const QRegularExpression pattern(
        alternatives.join(QLatin1Char('|')),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    QList<TextRange> matches;
    // Each search resumes where the last match ended, so "aa" in "aaaa" gives [0, 2) and [2, 4),
    // and in "aaa" only [0, 2).
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        if (match.capturedLength() == 0) continue;
        matches.append({int(match.capturedStart()), int(match.capturedEnd())});
    }
    return matches;
}

PageSearchHighlight::PageSearchHighlight(QTextEdit* editor, QStringList keywords)
    : QWidget(editor->viewport()), editor_(editor), keywords_(std::move(keywords)) {
    setObjectName(QStringLiteral("page-search-highlight"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // The viewport is watched, not the editor, because a scroll bar that appears resizes the
    // viewport alone.
    editor->viewport()->installEventFilter(this);
    setGeometry(editor->viewport()->rect());
    const auto repaint = [this] { update(); };
    connect(editor, &QTextEdit::textChanged, this, repaint);
    connect(editor, &QTextEdit::cursorPositionChanged, this, repaint);
    connect(editor, &QTextEdit::selectionChanged, this, repaint);
    connect(editor->verticalScrollBar(), &QScrollBar::valueChanged, this, repaint);
    connect(editor->horizontalScrollBar(), &QScrollBar::valueChanged, this, repaint);
    connect(editor->document()->documentLayout(), &QAbstractTextDocumentLayout::update, this,
            repaint);
    // A child added to a parent that is already visible stays hidden until it is shown.
    raise();
    show();
}

void PageSearchHighlight::setKeywords(QStringList keywords) {
    if (keywords == keywords_) return;
    keywords_ = std::move(keywords);
    update();
}

QList<QRectF> PageSearchHighlight::boxes() const {
    QList<QRectF> boxes;
    if (!editor_) return boxes;
    // Without a word to look for the text is not even read.
    if (std::none_of(keywords_.cbegin(), keywords_.cend(),
                     [](const QString& keyword) { return !keyword.isEmpty(); })) {
        return boxes;
    }
    QTextDocument* document = editor_->document();
    // The plain text has one character for each document position, with a newline between blocks,
    // so match offsets serve directly as positions.
    const QList<TextRange> matches = pageSearchMatches(document->toPlainText(), keywords_);
    if (matches.isEmpty()) return boxes;
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    // Document coordinates to this layer's: the scrolled text moves the boxes with it.
    const QPointF offset(-editor_->horizontalScrollBar()->value(),
                         -editor_->verticalScrollBar()->value());
    for (const TextRange& match : matches) {
        // A keyword that contains a line break can match across blocks, so the walk goes on until
        // a block starts at or after the match's end.
        for (QTextBlock block = document->findBlock(match.start);
             block.isValid() && block.position() < match.end; block = block.next()) {
            const QTextLayout* text = block.layout();
            if (!text) continue;
            const QPointF origin = layout->blockBoundingRect(block).topLeft() + offset;
            for (int i = 0; i < text->lineCount(); ++i) {
                const QTextLine line = text->lineAt(i);
                const int start = block.position() + line.textStart();
                const int end = start + line.textLength();
                // Both ranges are half-open. A match [8, 14) over lines [0, 10) and [10, 20) gives
                // two boxes, for [8, 10) and [10, 14).
                if (match.end <= start || match.start >= end) continue;
                // Line positions count from the block's start, not from the document's.
                const int from = std::clamp(match.start, start, end) - block.position();
                const int to = std::clamp(match.end, start, end) - block.position();
                const qreal x1 = line.cursorToX(from);
                const qreal x2 = line.cursorToX(to);
                // In right-to-left text the end lies left of the start, hence the minimum and the
                // absolute width.
                boxes.append(QRectF(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height())
                                 .translated(origin));
            }
        }
    }
    return boxes;
}

bool PageSearchHighlight::eventFilter(QObject* watched, QEvent* event) {
    // The overlay is a child of the viewport it watches; the editor itself may already be
    // half destroyed when the viewport still receives events, so it is not touched here.
    if (event->type() == QEvent::Resize && watched == parentWidget()) {
        setGeometry(parentWidget()->rect());
        raise();
    }
    return QWidget::eventFilter(watched, event);
}

void PageSearchHighlight::paintEvent(QPaintEvent*) {
    const QList<QRectF> painted = boxes();
    if (painted.isEmpty()) return;
    QPainter painter(this);
    painter.setClipRect(rect());
    // The colour must go through fromRgba, since constructing a QColor from a QRgb drops the alpha
    // and the boxes would hide the words.
    for (const QRectF& box : painted) painter.fillRect(box, QColor::fromRgba(kColour));
}

}  // namespace vellumby
