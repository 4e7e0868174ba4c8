#include "utils/date_formatter.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

#include "utils/translator.h"

namespace vellumby {

namespace {

QString fromIcu(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// The date formatted with an ICU pattern in `locale`; none when ICU refuses.
std::optional<QString> formatWithIcuPattern(const QDate& date, const icu::UnicodeString& pattern,
                                            const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) return std::nullopt;
    // The date is formatted as midnight UTC in a UTC formatter, so the machine's zone never
    // moves it to another day.
    format.adoptTimeZone(icu::TimeZone::getGMT()->clone());
    const UDate instant = double(QDateTime(date, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch());
    icu::UnicodeString text;
    format.format(instant, text);
    return fromIcu(text);
}

}  // namespace

QString DateFormatter::formatFullDate(const QDate& date, const QString& localeName) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(localeName.toUtf8().constData());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_SUCCESS(status)) {
        const icu::UnicodeString pattern =
            generator->getBestPattern(icu::UnicodeString(u"yMMMd"), status);
        if (U_SUCCESS(status)) {
            if (const auto text = formatWithIcuPattern(date, pattern, locale)) return *text;
        }
    }
    return date.toString(Qt::ISODate);
}

QString DateFormatter::formatPattern(const QDate& date, const QString& pattern,
                                     const QString& localeName) {
    const icu::UnicodeString icuPattern(reinterpret_cast<const char16_t*>(pattern.utf16()),
                                        int32_t(pattern.size()));
    const auto text =
        formatWithIcuPattern(date, icuPattern, icu::Locale(localeName.toUtf8().constData()));
    return text.value_or(date.toString(Qt::ISODate));
}

std::optional<QString> DateFormatter::getRelativeDateKey(const QDate& date, const QDate& today) {
    if (date == today) return kToday;
    if (date == today.addDays(-1)) return kYesterday;
    if (date == today.addDays(1)) return kTomorrow;
    return std::nullopt;
}

QString DateFormatter::formatWithRelative(const QDate& date, const QString& localeName,
                                          const QDate& today, const Translator& translator) {
    QString text = formatFullDate(date, localeName);
    if (const auto key = getRelativeDateKey(date, today)) {
        text += QStringLiteral(" (") + translator.translate(*key) + QLatin1Char(')');
    }
    return text;
}

QString DateFormatter::formatTime(const QDateTime& dateTime) {
    const QTime time = dateTime.time();
    return twoDigits(time.hour()) + QLatin1Char(':') + twoDigits(time.minute());
}

QString DateFormatter::formatTaskDateTime(const QDateTime& dateTime, const QDate& today,
                                          const Translator& translator) {
    const QString time = formatTime(dateTime);
    if (const auto key = getRelativeDateKey(dateTime.date(), today)) {
        return translator.translate(*key) + QStringLiteral(", ") + time;
    }
    const QDate date = dateTime.date();
    return twoDigits(date.day()) + QLatin1Char('.') + twoDigits(date.month()) +
           QStringLiteral(", ") + time;
}

}  // namespace vellumby
