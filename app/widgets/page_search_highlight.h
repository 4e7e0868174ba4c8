#pragma once

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <QWidget>

class QTextEdit;

namespace vellumby {

// A range of document positions [start, end).
struct TextRange {
    int start = 0;
    int end = 0;
    bool operator==(const TextRange&) const = default;
};

// The non-overlapping places, left to right, where one of `keywords` occurs in `text`, case
// ignored by Unicode rules; at one place the longest keyword wins. Empty and repeated
// keywords are dropped; without keywords nothing is searched.
QList<TextRange> pageSearchMatches(const QString& text, const QStringList& keywords);

// Paints translucent amber boxes over every occurrence of the keywords in a text editor, so
// that a page opened from a search hit shows where the words were found. A paint-only layer
// over the editor's viewport: it never changes the document, the selection or the scroll
// position, follows typing and scrolling, and lets every mouse event through.
class PageSearchHighlight : public QWidget {
    Q_OBJECT
public:
    static constexpr QRgb kColour = 0x55FFBF47;

    PageSearchHighlight(QTextEdit* editor, QStringList keywords = {});

    void setKeywords(QStringList keywords);
    const QStringList& keywords() const { return keywords_; }
    // The boxes as painted now, in this widget's coordinates (also those outside it).
    QList<QRectF> boxes() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Covers the whole viewport it paints over.
    void fitToViewport();

    QPointer<QTextEdit> editor_;
    QStringList keywords_;
};

}  // namespace vellumby
