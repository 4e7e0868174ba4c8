/*
 * Stands in for the app's translator with a fixed table, filled once in the constructor and only
 * read afterwards. A lookup first notes its key, then takes the text and puts the named arguments
 * into it.
 */
#pragma once

#include <QHash>
#include <QStringList>

#include "utils/translator.h"

namespace vellumby::test {

// An English translation table with "{name}" placeholders. A key that is not in the table
// comes back as the key itself, so a test sees which key was asked for. Every lookup is
// recorded.
class FakeTranslator final : public Translator {
public:
    FakeTranslator() {
        texts_ = {
            {"common.dates.today", "Today"},
            {"common.dates.yesterday", "Yesterday"},
            {"common.dates.tomorrow", "Tomorrow"},
            {"home.tasks_board_page.recurrence.daily_at", "Every day at {time}"},
            {"home.tasks_board_page.recurrence.weekly_at", "Every {weekday} at {time}"},
            {"home.tasks_board_page.recurrence.monthly_at", "Monthly on day {day} at {time}"},
            {"home.tasks_board_page.recurrence.yearly_at", "Every year on {day} {month} at {time}"},
            {"home.tasks_board_page.recurrence.unknown", "Unknown repeat"},
        };
        const QStringList weekdays = {"monday", "tuesday",  "wednesday", "thursday",
                                      "friday", "saturday", "sunday"};
        // "monday" becomes the key "home.tasks_board_page.recurrence.weekdays.monday" with the
        // text "Monday"; the months below are made the same way.
        for (const QString& day : weekdays) {
            texts_.insert("home.tasks_board_page.recurrence.weekdays." + day,
                          day.at(0).toUpper() + day.mid(1));
        }
        const QStringList months = {"january",   "february", "march",    "april",
                                    "may",       "june",     "july",     "august",
                                    "september", "october",  "november", "december"};
        for (const QString& month : months) {
            texts_.insert("home.tasks_board_page.months." + month,
                          month.at(0).toUpper() + month.mid(1));
        }
    }

    QString translate(const QString& key, const Arguments& namedArgs = {}) const override {
        requested_.append(key);
        QString text = texts_.value(key, key);
        // With {time} = "09:00", "Every day at {time}" becomes "Every day at 09:00". A placeholder
        // without an argument stays in the text, where a test can see it, and an argument without
        // a placeholder is ignored.
        for (auto it = namedArgs.cbegin(); it != namedArgs.cend(); ++it) {
            text.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value());
        }
        return text;
    }

    // Keys in the order asked, repeats included. The reference shows later lookups too, so copy
    // the list to compare before and after.
    const QStringList& requested() const { return requested_; }

private:
    QHash<QString, QString> texts_;
    // Mutable because translate() is const but still has to record.
    mutable QStringList requested_;
};

}  // namespace vellumby::test
