/*
 * Finds keywords in plain text and renders that text as HTML with the hits in bold, html building
 * on ranges and ranges on cleanKeywords, so callers can pass raw keywords.
 */
#include "ui/search/search_highlight.h"

#include <QRegularExpression>

namespace vellumby::search_highlight {

QStringList cleanKeywords(const QStringList& keywords) {
    QStringList clean;
    for (const QString& keyword : keywords) {
        const QString trimmed = keyword.trimmed();
        // The comparison minds case, so "Tag" and "tag" both stay, though they match the same
        // text.
        if (!trimmed.isEmpty() && !clean.contains(trimmed)) clean << trimmed;
    }
    return clean;
}

QList<HighlightRange> ranges(const QString& text, const QStringList& keywords) {
    const QStringList clean = cleanKeywords(keywords);
    if (clean.isEmpty()) return {};
    QStringList escaped;
    for (const QString& keyword : clean) escaped << QRegularExpression::escape(keyword);
    // Escaping makes a keyword such as "c++" match literally. With "note" before "notebook", the
    // text "Notebook" gives the range 0, 4.
    const QRegularExpression pattern(
        escaped.join(QLatin1Char('|')),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    QList<HighlightRange> found;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        found.append({match.capturedStart(), match.capturedLength()});
    }
    return found;
}

QString html(const QString& text, const QStringList& keywords) {
    auto escape = [](const QString& part) {
        return part.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"));
    };
    QString result;
    qsizetype position = 0;
    // Ranges come in ascending order without overlap, so one pass is enough. Each piece is escaped
    // after cutting, because the positions count in the raw text: "<" grows to four characters.
    for (const HighlightRange& range : ranges(text, keywords)) {
        result += escape(text.mid(position, range.start - position));
        result += QLatin1String("<b style=\"font-weight:700\">") +
                  escape(text.mid(range.start, range.length)) + QLatin1String("</b>");
        position = range.start + range.length;
    }
    result += escape(text.mid(position));
    return result;
}

}  // namespace vellumby::search_highlight
