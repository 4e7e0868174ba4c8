#pragma once

#include <QString>
#include <optional>

namespace vellumby {

// The hidden marker at the end of a person reminder task's text:
// "<!-- tessmark:person-reminder:<person>:<reminder>:<important date or ->" -->".
// Identifiers consist of ASCII letters, digits, "_" and "-".
class PersonReminderMetadata {
public:
    // Refuses (argument error) identifiers that the marker cannot carry; an empty
    // important-date id counts as none.
    PersonReminderMetadata(QString personId, QString reminderId,
                           std::optional<QString> importantDateId = {});

    const QString& personId() const { return personId_; }
    const QString& reminderId() const { return reminderId_; }
    const std::optional<QString>& importantDateId() const { return importantDateId_; }

    // The marker text, "-" standing for a missing important date.
    QString suffix() const;

    // The metadata of a marker at the end of `text` (white space around it allowed), or none.
    static std::optional<PersonReminderMetadata> tryParse(const QString& text);
    // `text` without that marker and without the white space that then ends it.
    static QString strip(const QString& text);

    static bool isValidIdentifier(const QString& identifier);

private:
    QString personId_;
    QString reminderId_;
    std::optional<QString> importantDateId_;
};

}  // namespace vellumby
