/*
 * Turns people data into what the screens show and typed text back into data. The functions keep
 * no state of their own; wording and locale come from the translation service at each call.
 * Colours go from text through a hash to a fixed palette, and failures are mapped by exception
 * type to a user-facing message. Yearly dates are parsed, written back in the typed form or
 * spelled out, with the leap year 2000 standing in wherever the year is absent.
 */
#include "ui/people/people_display_rules.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <array>

#include "domain/repositories/entry_deleted.h"
#include "domain/repositories/linked_delete_repository.h"
#include "ui/app/translation_service.h"
#include "ui/errors/user_facing_error.h"
#include "utils/date_formatter.h"
#include "utils/utf8_text.h"

namespace vellumby::people_display {

namespace {

// The hash picks an entry by its remainder, so reordering the palette or changing its size gives
// existing people other colours.
constexpr std::array<QRgb, 5> kPersonColours = {0xFFB56B45, 0xFF7C6A9E, 0xFF4E7C72, 0xFFA76573,
                                                0xFF6E7895};

// A quick entry longer than this is cut into a title and details.
constexpr int kQuickTitleLength = 96;
// A cut at a space is taken only when the space lies after this index.
constexpr int kQuickMinimumCut = 48;

QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// A plain decimal number (ASCII digits only) that fits an int.
std::optional<int> plainInteger(const QString& text) {
    // The pattern refuses signs and inner spaces, which toInt alone could let through. The \z
    // anchor also refuses a trailing newline, and toInt then still fails on a number too large for
    // an int.
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]+\\z"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok) return std::nullopt;
    return value;
}

// Cuts at the first grapheme boundary rather than after one QChar, so a letter with combining
// marks or a surrogate pair stays whole.
QString firstGrapheme(const QString& word) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    const qsizetype end = finder.toNextBoundary();
    return end > 0 ? word.left(end) : word;
}

}  // namespace

// Mixes in one UTF-16 unit at a time, relying on quint32 arithmetic wrapping at 32 bits. The last
// steps spread the bits, keep the low 30 and replace 0 by 1. Colours depend on every step, so any
// change here recolours people. Text with no characters hashes to 1, and 1 % 5 selects the second
// colour.
quint32 personColorHash(const QString& text) {
    quint32 h = 0;
    for (const QChar unit : text) {
        h += unit.unicode();
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    h &= (1u << 30) - 1;
    return h == 0 ? 1 : h;
}

QColor personColor(const QString& text) {
    return QColor::fromRgba(kPersonColours[personColorHash(text) % kPersonColours.size()]);
}

QString initials(const QString& displayName) {
    // With Unicode properties on, \s also matches separators such as the no-break space. "anna
    // maria lee" gives "AM", and a blank name gives an empty string.
    static const QRegularExpression spaces(QStringLiteral("\\s+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    const QStringList words = displayName.trimmed().split(spaces, Qt::SkipEmptyParts);
    QString result;
    for (qsizetype i = 0; i < words.size() && i < 2; ++i) result += firstGrapheme(words.at(i));
    return result.toUpper();
}

QString circleLabel(std::optional<PersonCircle> circle) {
    if (!circle) return i18n::tr(QStringLiteral("people.circles.all"));
    switch (*circle) {
        case PersonCircle::close:
            return i18n::tr(QStringLiteral("people.circles.close"));
        case PersonCircle::friends:
            return i18n::tr(QStringLiteral("people.circles.friends"));
        case PersonCircle::acquaintances:
            return i18n::tr(QStringLiteral("people.circles.acquaintances"));
        case PersonCircle::work:
            return i18n::tr(QStringLiteral("people.circles.work"));
    }
    // Reached only for a value outside the enumerators; without a default case, compilers can warn
    // when a new circle is not handled.
    return {};
}

bool isBirthday(const PersonImportantDate& date) { return date.label().trimmed().isEmpty(); }

QString importantDateLabel(const PersonImportantDate& date) {
    return isBirthday(date) ? i18n::tr(QStringLiteral("people.detail.birthday")) : date.label();
}

QString relativeDate(const QDate& date, const QDate& today) {
    // Positive when the date lies before today. With today 10 March, 7 March gives 3 and reads as
    // days ago, 3 March gives 7 and shows month and day, and a later date gives a negative number
    // that falls through to the same format.
    const qint64 days = date.daysTo(today);
    if (days == 0) return i18n::tr(QStringLiteral("common.dates.today"));
    if (days == 1) return i18n::tr(QStringLiteral("common.dates.yesterday"));
    if (days >= 2 && days <= 6) {
        return i18n::plural(QStringLiteral("people.days_ago"), days,
                            {{QStringLiteral("count"), QString::number(days)}});
    }
    return formatDate(date, QStringLiteral("MMMd"));
}

QString normalizePeopleSearch(const QString& text) {
    // Lower-casing comes first so that the capital letter U+0401 has already become U+0451 and one
    // replacement covers both cases.
    return text.trimmed().toLower().replace(QChar(0x0451), QChar(0x0435));
}

QString actionError(const std::exception& error) {
    if (dynamic_cast<const EntryDeleted*>(&error)) return entryDeletedMessage();
    if (const auto* rejected = dynamic_cast<const LinkedDeleteRejected*>(&error)) {
        QString field;
        const auto& details = rejected->details();
        if (details.is_object() && details.contains("field")) {
            const auto& value = details.at("field");
            // A string is taken without its JSON quotes; another kind of value is shown as its
            // JSON text.
            field = value.is_string() ? textFromUtf8(value.get<std::string>())
                                      : QString::fromStdString(value.dump());
        }
        return userFacingErrorForCode(rejected->code(), {.field = field}).message();
    }
    return userFacingErrorForCode(std::nullopt, {.retryable = true}).message();
}

// Rethrowing is how the stored exception's type is reached; catching by reference keeps that type
// for the casts in the other overload. The pointer must hold an exception, as rethrowing a null
// one is undefined.
QString actionError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return actionError(e);
    } catch (...) {
        return userFacingErrorForCode(std::nullopt, {.retryable = true}).message();
    }
}

std::optional<PersonImportantDate> parseImportantDate(const QString& text, const QString& id,
                                                      const QString& label) {
    // Empty parts are kept by the split, so "5." yields two parts and fails at the month instead
    // of passing as a day alone.
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    const auto day = plainInteger(parts.at(0));
    const auto month = plainInteger(parts.at(1));
    if (!day || !month) return std::nullopt;
    std::optional<int> year;
    if (parts.size() == 3) {
        if (parts.at(2).size() != 4) return std::nullopt;
        year = plainInteger(parts.at(2));
        if (!year) return std::nullopt;
    }
    if (*month < 1 || *month > 12) return std::nullopt;
    // The year 2000 serves only this check and is not stored. "29.02" passes, while "29.02.2023"
    // is refused because that year has no such day.
    const QDate date(year.value_or(2000), *month, *day);
    if (!date.isValid() || date.day() != *day) return std::nullopt;
    return PersonImportantDate(id, label, *day, *month, year);
}

QString importantDateText(const PersonImportantDate& date) {
    QString text = twoDigits(date.day()) + QLatin1Char('.') + twoDigits(date.month());
    if (date.year()) text += QLatin1Char('.') + QString::number(*date.year());
    return text;
}

QString formatImportantDate(const PersonImportantDate& date) {
    const QDate day(date.year().value_or(2000), date.month(), date.day());
    // A date stored elsewhere may name a day that does not exist (31 April): shown as typed.
    if (!day.isValid()) return importantDateText(date);
    QString text = formatDate(day, QStringLiteral("MMMMd"));
    if (date.year()) text += QStringLiteral(", ") + QString::number(*date.year());
    return text;
}

QString formatDate(const QDate& date, const QString& skeleton) {
    return DateFormatter::formatSkeleton(date, skeleton, translations().locale());
}

std::pair<QString, QString> quickEventParts(const QString& text) {
    QString normalized = text.trimmed();
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines;
    for (const QString& line : normalized.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines << trimmed;
    }
    // Blank lines were dropped above, so two lines here both hold text. The title is taken out
    // first, leaving just the details to join; it is not shortened, whatever its length.
    if (lines.size() >= 2) {
        const QString title = lines.takeFirst();
        return {title, lines.join(QLatin1Char('\n'))};
    }
    const QString line = lines.isEmpty() ? QString() : lines.first();
    if (line.size() <= kQuickTitleLength) return {line, QString()};
    // Searches backwards from index 96, which exists because the line is longer than that. In a
    // 120-character line whose last space up to there is at 90, the title is the first 90
    // characters plus the ellipsis and the details are the remaining 29. If that space is at 40,
    // or there is none (-1), the cut falls at 96, even inside a word.
    const qsizetype space = line.lastIndexOf(QLatin1Char(' '), kQuickTitleLength);
    const qsizetype cut = space > kQuickMinimumCut ? space : kQuickTitleLength;
    return {line.left(cut).trimmed() + QChar(0x2026), line.mid(cut).trimmed()};
}

}  // namespace vellumby::people_display
