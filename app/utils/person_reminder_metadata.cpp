/*
 * Writes, finds and removes the marker that ties a task's text to a person reminder. Reading and
 * stripping share one pattern that matches only at the very end of the text, and the constructor
 * checks identifiers against the same characters that the pattern captures.
 */
#include "utils/person_reminder_metadata.h"

#include <QRegularExpression>

#include "utils/errors.h"
#include "utils/white_space.h"

namespace vellumby {

namespace {

// Compiled once, on first use. The single arg() call fills both "%1" places, so the same white
// space is accepted before and after the marker.
const QRegularExpression& suffixPattern() {
    // White space around the marker is what `trimmedEnd` and QString::trimmed remove.
    static const QRegularExpression pattern(
        QStringLiteral("%1*<!-- tessmark:person-reminder:([A-Za-z0-9_-]+):([A-Za-z0-9_-]+):"
                       "([A-Za-z0-9_-]+|-) -->%1*\\z")
            .arg(whiteSpaceClass()));
    return pattern;
}

void requireIdentifier(const QString& name, const QString& value) {
    if (!PersonReminderMetadata::isValidIdentifier(value)) {
        throw ArgumentError(
            name, QStringLiteral("must consist of ASCII letters, digits, '_' and '-'"), value);
    }
}

QString trimmedEnd(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) --end;
    return text.left(end);
}

}  // namespace

PersonReminderMetadata::PersonReminderMetadata(QString personId, QString reminderId,
                                               std::optional<QString> importantDateId)
    : personId_(std::move(personId)), reminderId_(std::move(reminderId)) {
    // The members are checked because the parameters have already been moved from.
    requireIdentifier(QStringLiteral("personId"), personId_);
    requireIdentifier(QStringLiteral("reminderId"), reminderId_);
    if (importantDateId && !importantDateId->isEmpty()) {
        requireIdentifier(QStringLiteral("importantDateId"), *importantDateId);
        importantDateId_ = std::move(importantDateId);
    }
}

bool PersonReminderMetadata::isValidIdentifier(const QString& identifier) {
    // "\z" is used since "$" would also accept a line break after the identifier.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_-]+\\z"));
    return pattern.match(identifier).hasMatch();
}

QString PersonReminderMetadata::suffix() const {
    return QStringLiteral("<!-- tessmark:person-reminder:") + personId_ + QLatin1Char(':') +
           reminderId_ + QLatin1Char(':') + importantDateId_.value_or(QStringLiteral("-")) +
           QStringLiteral(" -->");
}

std::optional<PersonReminderMetadata> PersonReminderMetadata::tryParse(const QString& text) {
    const auto match = suffixPattern().match(text);
    if (!match.hasMatch()) return std::nullopt;
    const QString third = match.captured(3);
    // The constructor checks the captures again; they pass because the groups admit the same
    // characters.
    return PersonReminderMetadata(
        match.captured(1), match.captured(2),
        third == QLatin1String("-") ? std::nullopt : std::optional<QString>(third));
}

QString PersonReminderMetadata::strip(const QString& text) {
    const auto match = suffixPattern().match(text);
    // Text without a marker loses its trailing white space too, so both paths end alike; leading
    // white space stays.
    if (!match.hasMatch()) return trimmedEnd(text);
    return trimmedEnd(text.left(match.capturedStart()) + text.mid(match.capturedEnd()));
}

}  // namespace vellumby
