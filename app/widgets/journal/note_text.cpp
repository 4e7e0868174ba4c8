/*
 * Turns a note's text into what is shown: the text to draw and the spans in it that get a look of
 * their own, as positions in the drawn text. render picks one of three treatments, the NOW prefix,
 * page links or keywords alone, and html wraps its result in tags. Apart from the compiled
 * patterns no state is kept.
 */
#include "widgets/journal/note_text.h"

#include <QColor>
#include <QRegularExpression>

#include "ui/app/theme.h"

namespace vellumby::note_text {

namespace {

// A title is one or more characters other than a closing bracket, so "[[]]" is no link.
const QRegularExpression& linkPattern() {
    static const QRegularExpression pattern(QStringLiteral(R"(\[\[([^\]]+)\]\])"));
    return pattern;
}

// The keyword stretches of `text`, shifted by `offset`.
QList<NoteTextSpan> keywordSpans(const QString& text, const QStringList& keywords, int offset) {
    // Keywords are escaped, so "c++" is looked for as it stands. An empty one would match at every
    // position and is left out.
    QStringList escaped;
    for (const QString& keyword : keywords) {
        if (!keyword.isEmpty()) escaped << QRegularExpression::escape(keyword);
    }
    QList<NoteTextSpan> spans;
    if (escaped.isEmpty()) return spans;
    // Matches come in ascending order and without overlap, which html relies on. Of two keywords
    // that start at the same place the earlier in the list wins: "ab" before "abc" marks 2
    // characters.
    const QRegularExpression pattern(escaped.join(QLatin1Char('|')),
                                     QRegularExpression::CaseInsensitiveOption);
    for (const auto& match : pattern.globalMatch(text)) {
        if (match.capturedLength() == 0) continue;
        spans << NoteTextSpan{NoteTextSpan::Kind::keyword,
                              int(match.capturedStart()) + offset,
                              int(match.capturedLength()),
                              {}};
    }
    return spans;
}

bool containsDate(const QString& word) {
    static const QRegularExpression full(QStringLiteral(R"((\d+)\.(\d+)\.(\d+))"));
    static const QRegularExpression short_(QStringLiteral(R"((\d+)\.(\d+))"));
    return full.match(word).hasMatch() || short_.match(word).hasMatch();
}

bool containsTime(const QString& word) {
    static const QRegularExpression time(QStringLiteral(R"((\d+):(\d+))"));
    return time.match(word).hasMatch();
}

}  // namespace

QStringList pageLinkTitles(const QString& text) {
    QStringList titles;
    for (const auto& match : linkPattern().globalMatch(text)) {
        const QString title = match.captured(1).trimmed();
        // Compared after trimming, so "[[ Plan ]] [[Plan]]" gives one title.
        if (!titles.contains(title)) titles << title;
    }
    return titles;
}

NoteRendering render(const QString& text, const QStringList& keywords, bool renderLinks) {
    NoteRendering rendering;
    if (text.startsWith(QLatin1String("NOW"))) {
        const QStringList words = text.mid(3).trimmed().split(QLatin1Char(' '));
        const QString first = words.value(0);
        QString prefix = QStringLiteral("NOW");
        // Counts one blank before each word taken. "NOW 12.05 10:30 call" gives 3 + 1 + 5 = 9
        // after the date and 9 + 1 + 5 = 15 after the time, which leaves " call".
        qsizetype restStart = 3;
        if (containsDate(first)) {
            prefix += QLatin1Char(' ') + first;
            restStart = 3 + 1 + first.size();
            if (words.size() > 1 && containsTime(words[1])) {
                prefix += QLatin1Char(' ') + words[1];
                restStart += 1 + words[1].size();
            }
        } else if (containsTime(first)) {
            prefix += QLatin1Char(' ') + first;
            restStart = 3 + 1 + first.size();
        }
        // "NOW" directly followed by the date or time word: the rest would start beyond the
        // text, and is empty then.
        const QString rest = restStart < text.size() ? text.mid(restStart) : QString();
        rendering.text = prefix + rest;
        rendering.spans << NoteTextSpan{NoteTextSpan::Kind::nowPrefix, 0, int(prefix.size()), {}};
        // Keywords are marked only behind the prefix, hence the shift: in the example above "call"
        // is at 1 in the rest and at 16 in the shown text.
        rendering.spans += keywordSpans(rest, keywords, int(prefix.size()));
        return rendering;
    }
    if (renderLinks && linkPattern().match(text).hasMatch()) {
        qsizetype last = 0;
        for (const auto& match : linkPattern().globalMatch(text)) {
            rendering.text += text.mid(last, match.capturedStart() - last);
            const QString title = match.captured(1).trimmed();
            const QString shown = QStringLiteral("[[") + title + QStringLiteral("]]");
            // Trimming a title shortens the text, so the start is taken from the text built so
            // far. "See [[ Plan ]] now" gets a link at 4 of length 8, and copying goes on at 14 of
            // the original.
            rendering.spans << NoteTextSpan{NoteTextSpan::Kind::pageLink,
                                            int(rendering.text.size()), int(shown.size()), title};
            rendering.text += shown;
            last = match.capturedEnd();
        }
        rendering.text += text.mid(last);
        return rendering;
    }
    rendering.text = text;
    rendering.spans = keywordSpans(text, keywords, 0);
    return rendering;
}

QString html(const QString& text, const QStringList& keywords) {
    const NoteRendering rendering = render(text, keywords, false);
    QString html;
    int at = 0;
    // Walks the spans once and copies the text between them, which needs them in order. Each piece
    // is escaped before the tags go round it.
    for (const NoteTextSpan& span : rendering.spans) {
        html += rendering.text.mid(at, span.start - at).toHtmlEscaped();
        const QString piece = rendering.text.mid(span.start, span.length).toHtmlEscaped();
        if (span.kind == NoteTextSpan::Kind::keyword) {
            html += QStringLiteral(
                        "<span style=\"background: %1; color: %2; font-weight: 600;\">%3</span>")
                        .arg(QColor::fromRgba(theme::kTonal).name(),
                             QColor::fromRgba(theme::kOnTonal).name(), piece);
        } else {
            html += QStringLiteral("<span style=\"color: %1; font-weight: 700;\">%2</span>")
                        .arg(QColor::fromRgba(theme::kPrimary).name(), piece);
        }
        at = span.start + span.length;
    }
    html += rendering.text.mid(at).toHtmlEscaped();
    // Comes last, since a tag put in earlier would be escaped with the text.
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return html;
}

}  // namespace vellumby::note_text
