#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace vellumby {

// A stretch of text shown in bold.
struct HighlightRange {
    qsizetype start = 0;
    qsizetype length = 0;
    bool operator==(const HighlightRange&) const = default;
};

namespace search_highlight {

// The keywords trimmed, without empty ones and repeats, in their first order.
QStringList cleanKeywords(const QStringList& keywords);
// Where `keywords` occur in `text`, ignoring case; at one position the earlier keyword wins
// (they are not sorted by length). No keywords: no ranges.
QList<HighlightRange> ranges(const QString& text, const QStringList& keywords);
// `text` as rich text (escaped, line breaks kept) with the ranges in bold (weight 700).
QString html(const QString& text, const QStringList& keywords);

}  // namespace search_highlight
}  // namespace vellumby
