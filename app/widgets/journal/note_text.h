#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace vellumby {

// One marked stretch of a note's shown text.
struct NoteTextSpan {
    enum class Kind { nowPrefix, keyword, pageLink };
    Kind kind = Kind::keyword;
    int start = 0;
    int length = 0;
    QString pageTitle{};  // a page link's title, trimmed

    bool operator==(const NoteTextSpan&) const = default;
};

// A note's text as shown while it is not edited, with its marked stretches.
struct NoteRendering {
    QString text{};
    QList<NoteTextSpan> spans{};

    bool operator==(const NoteRendering&) const = default;
};

// How the note view draws a text (pure, so the rules are tested without widgets).
namespace note_text {

// A text that begins with "NOW" gets the marker, with the date and time words after it, as a
// prefix (and no page links); other texts show their page links as "[[title]]" when
// `renderLinks` is set and the text has one (and then no keyword highlight); otherwise the
// keywords are marked, matched literally and in any case.
NoteRendering render(const QString& text, const QStringList& keywords, bool renderLinks);
// The trimmed titles of the page links ("[[title]]"), without repeats, in order.
QStringList pageLinkTitles(const QString& text);
// `render` without page links as rich text: the "NOW" prefix bold in the accent, the keywords
// on the accent's faint fill, line breaks kept. The note view's read-only text and a task's.
QString html(const QString& text, const QStringList& keywords);

}  // namespace note_text

}  // namespace vellumby
