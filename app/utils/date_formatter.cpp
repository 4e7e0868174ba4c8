#include "utils/date_formatter.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <QThreadPool>
#include <map>
#include <memory>
#include <mutex>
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

// The best patterns of skeletons, shared by all threads. Making a locale's pattern generator
// loads much of its data (a few milliseconds), so it is made once per process, and may be
// made ahead on a worker (prepareLocale). A generator is used by one thread at a time: the
// mutex is held while it is made or asked. Never destroyed: a worker may still be making one
// while the process ends.
struct SharedPatterns {
    std::mutex mutex;
    std::map<QString, std::unique_ptr<icu::DateTimePatternGenerator>> generators;
    std::map<std::pair<QString, QString>, std::optional<icu::UnicodeString>> patterns;

    static SharedPatterns& instance() {
        static auto* shared = new SharedPatterns;
        return *shared;
    }

    // The locale's generator, made on first use; none when ICU refuses. Called with the mutex
    // held.
    icu::DateTimePatternGenerator* generatorFor(const QString& localeName) {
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
};

// The locale's best pattern for a skeleton, found once per process; none when ICU refuses.
std::optional<icu::UnicodeString> bestPattern(const QString& skeleton, const QString& localeName) {
    SharedPatterns& shared = SharedPatterns::instance();
    const std::lock_guard lock(shared.mutex);
    auto key = std::make_pair(localeName, skeleton);
    auto found = shared.patterns.find(key);
    if (found != shared.patterns.end()) return found->second;
    std::optional<icu::UnicodeString> pattern;
    UErrorCode status = U_ZERO_ERROR;
    if (icu::DateTimePatternGenerator* generator = shared.generatorFor(localeName)) {
        icu::UnicodeString best = generator->getBestPattern(
            icu::UnicodeString(reinterpret_cast<const char16_t*>(skeleton.utf16()),
                               int32_t(skeleton.size())),
            status);
        if (U_SUCCESS(status)) pattern = best;
    }
    shared.patterns.emplace(std::move(key), pattern);
    return pattern;
}

}  // namespace

void DateFormatter::prepareLocale(const QString& localeName) {
    QThreadPool::globalInstance()->start([localeName] {
        SharedPatterns& shared = SharedPatterns::instance();
        const std::lock_guard lock(shared.mutex);
        shared.generatorFor(localeName);
    });
}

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
