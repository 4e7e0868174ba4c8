/*
 * Keeps the list of UTC offsets a settings record may use and checks records against that list and
 * the reminder time format. The offset texts come from the sync contract and the cities from a
 * parallel table here, paired by index into one list that is built on first use. Validation and
 * the lookup of a clock's offset both search this list by exact text, so any offset the lookup
 * returns also passes validation.
 */
#include "data/repositories/account_settings_validation.h"

#include <QRegularExpression>
#include <array>

#include "sync/contracts/sync_v5_value_forms.h"
#include "utils/errors.h"
#include "utils/task_schedule.h"

namespace vellumby {

// Reads the offset by position, so it must be non-empty and have the sign first and two digits on
// each side of the colon. "+05:30" gives hours 5 and minutes "30", hence "UTC+5:30 (Delhi)".
QString FixedUtcOffsetEntry::label() const {
    const QChar sign = offset.at(0);
    const int hours = offset.mid(1, 2).toInt();
    const QString minutes = offset.mid(4, 2);
    QString text = QStringLiteral("UTC") + sign + QString::number(hours);
    if (minutes != QLatin1String("00")) text += QLatin1Char(':') + minutes;
    return text + QStringLiteral(" (") + city + QLatin1Char(')');
}

namespace AccountSettingsValidation {

const QList<FixedUtcOffsetEntry>& supportedOffsets() {
    // The cities of the contract's offsets, in the contract's order.
    static const std::array<const char*, 32> cities = {
        "Baker Island", "American Samoa", "Honolulu", "Anchorage",    "Los Angeles",   "Denver",
        "Chicago",      "New York",       "Halifax",  "Buenos Aires", "South Georgia", "Azores",
        "London",       "Paris",          "Cairo",    "Moscow",       "Tehran",        "Dubai",
        "Kabul",        "Karachi",        "Delhi",    "Dhaka",        "Yangon",        "Bangkok",
        "Singapore",    "Tokyo",          "Adelaide", "Sydney",       "Noumea",        "Auckland",
        "Nuku'alofa",   "Kiritimati"};
    static const QList<FixedUtcOffsetEntry> entries = [] {
        // Stops the build when the two lists differ in length, which would otherwise let cities[i]
        // run out of range. It does not compare their order, so a reordered contract needs the
        // cities reordered by hand.
        static_assert(
            std::tuple_size_v<std::remove_cvref_t<decltype(SyncV5ValueForms::utcOffsets())>> ==
            cities.size());
        QList<FixedUtcOffsetEntry> list;
        const auto& offsets = SyncV5ValueForms::utcOffsets();
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            list.append(FixedUtcOffsetEntry{
                QString::fromLatin1(offsets[i].data(), qsizetype(offsets[i].size())),
                QString::fromUtf8(cities[i])});
        }
        return list;
    }();
    return entries;
}

void validate(const AccountSettingsRecord& record) {
    const auto& offsets = supportedOffsets();
    if (std::none_of(offsets.begin(), offsets.end(), [&](const FixedUtcOffsetEntry& entry) {
            return entry.offset == record.utcOffset;
        })) {
        throw ArgumentError(QStringLiteral("fixedUtcOffset"),
                            QStringLiteral("unsupported fixed UTC offset"), record.utcOffset);
    }
    // Saving reads index 0 as morning and index 1 as evening, so any other count has to be refused
    // here.
    if (record.reminderTimes.size() != 2) {
        throw ArgumentError(
            QStringLiteral("reminderTimes"),
            QStringLiteral("must contain morning and evening values"),
            QLatin1Char('[') + record.reminderTimes.join(QStringLiteral(", ")) + QLatin1Char(']'));
    }
    // Anchored to the whole text: "09:05" and "23:59" match, while "9:05", "24:00" and "09:05 " do
    // not.
    static const QRegularExpression time(
        QRegularExpression::anchoredPattern(QStringLiteral("(?:[01]\\d|2[0-3]):[0-5]\\d")));
    for (const auto& value : record.reminderTimes) {
        if (!time.match(value).hasMatch()) {
            throw ArgumentError(QStringLiteral("reminderTimes"),
                                QStringLiteral("must use a valid 24-hour HH:mm value"), value);
        }
    }
}

std::optional<QString> systemFixedUtcOffset(const Clock& clock, std::optional<QDateTime> instant) {
    const QDateTime at = instant ? *instant : clock.now();
    // The offset is the zone's at this instant, daylight saving included, so one zone can give
    // different texts in winter and in summer.
    const QString text = TaskSchedule::formatUtcOffset(clock.timeZone().offsetFromUtc(at));
    const auto& offsets = supportedOffsets();
    if (std::any_of(offsets.begin(), offsets.end(),
                    [&](const FixedUtcOffsetEntry& entry) { return entry.offset == text; })) {
        return text;
    }
    return std::nullopt;
}

std::optional<QString> systemFixedUtcOffset(std::optional<QDateTime> instant) {
    return systemFixedUtcOffset(SystemClock(), std::move(instant));
}

}  // namespace AccountSettingsValidation

}  // namespace vellumby
