#include "utils/date_formatter.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <map>
#include <memory>
#include <utility>

#include "utils/translator.h"

namespace vellumby {

namespace {

QString fromIcu(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// The formatter of an ICU pattern in a locale, made once per thread (making one loads the
// locale's data); none when ICU refuses.
icu::SimpleDateFormat* formatterFor(const icu::UnicodeString& pattern, const QString& localeName) {
    thread_local std::map<std::pair<QString, icu::UnicodeString>,
                          std::unique_ptr<icu::SimpleDateFormat>>
        formatters;
    auto key = std::make_pair(localeName, pattern);
    auto found = formatters.find(key);
    if (found == formatters.end()) {
        UErrorCode status = U_ZERO_ERROR;
        auto format = std::make_unique<icu::SimpleDateFormat>(
            pattern, icu::Locale(localeName.toUtf8().constData()), status);
        if (U_FAILURE(status)) format.reset();
        // The date is formatted as midnight UTC in a UTC formatter, so the machine's zone never
        // moves it to another day.
        if (format) format->adoptTimeZone(icu::TimeZone::getGMT()->clone());
        found = formatters.emplace(std::move(key), std::move(format)).first;
    }
    return found->second.get();
}

// The date formatted with an ICU pattern in `locale`; none when ICU refuses.
std::optional<QString> formatWithIcuPattern(const QDate& date, const icu::UnicodeString& pattern,
                                            const QString& localeName) {
    icu::SimpleDateFormat* format = formatterFor(pattern, localeName);
    if (!format) return std::nullopt;
    const UDate instant = double(QDateTime(date, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch());
    icu::UnicodeString text;
    format->format(instant, text);
    return fromIcu(text);
}

// The pattern generator of a locale, made once per thread (making one loads much of the
// locale's data); none when ICU refuses.
icu::DateTimePatternGenerator* generatorFor(const QString& localeName) {
    thread_local std::map<QString, std::unique_ptr<icu::DateTimePatternGenerator>> generators;
    auto found = generators.find(localeName);
    if (found == generators.end()) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale locale(localeName.toUtf8().constData());
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        if (U_FAILURE(status)) generator.reset();
        found = generators.emplace(localeName, std::move(generator)).first;
    }
    return found->second.get();
}

// The locale's best pattern for a skeleton, found once per thread; none when ICU refuses.
std::optional<icu::UnicodeString> bestPattern(const QString& skeleton, const QString& localeName) {
    thread_local std::map<std::pair<QString, QString>, std::optional<icu::UnicodeString>> patterns;
    auto key = std::make_pair(localeName, skeleton);
    auto found = patterns.find(key);
    if (found != patterns.end()) return found->second;
    std::optional<icu::UnicodeString> pattern;
    UErrorCode status = U_ZERO_ERROR;
    if (icu::DateTimePatternGenerator* generator = generatorFor(localeName)) {
        icu::UnicodeString best = generator->getBestPattern(
            icu::UnicodeString(reinterpret_cast<const char16_t*>(skeleton.utf16()),
                               int32_t(skeleton.size())),
            status);
        if (U_SUCCESS(status)) pattern = best;
    }
    patterns.emplace(std::move(key), pattern);
    return pattern;
}

}  // namespace

QString DateFormatter::formatSkeleton(const QDate& date, const QString& skeleton,
                                      const QString& localeName) {
    if (const auto pattern = bestPattern(skeleton, localeName)) {
        if (const auto text = formatWithIcuPattern(date, *pattern, localeName)) return *text;
    }
    return date.toString(Qt::ISODate);
}

QString DateFormatter::formatFullDate(const QDate& date, const QString& localeName) {
    return formatSkeleton(date, QStringLiteral("yMMMd"), localeName);
}

QString DateFormatter::formatPattern(const QDate& date, const QString& pattern,
                                     const QString& localeName) {
    const icu::UnicodeString icuPattern(reinterpret_cast<const char16_t*>(pattern.utf16()),
                                        int32_t(pattern.size()));
    const auto text = formatWithIcuPattern(date, icuPattern, localeName);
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
