/*
 * Names a month in two ways: one from the app's own translation keys, the other from the date
 * formatter with the translation service's current locale.
 */
#include "widgets/tasks/month_names.h"

#include <QDate>
#include <array>

#include "ui/app/translation_service.h"
#include "utils/date_formatter.h"

namespace vellumby {

namespace {

// In calendar order: the position is the month's number less one.
const std::array<const char*, 12> kMonthKeys = {
    "home.tasks_board_page.months.january",   "home.tasks_board_page.months.february",
    "home.tasks_board_page.months.march",     "home.tasks_board_page.months.april",
    "home.tasks_board_page.months.may",       "home.tasks_board_page.months.june",
    "home.tasks_board_page.months.july",      "home.tasks_board_page.months.august",
    "home.tasks_board_page.months.september", "home.tasks_board_page.months.october",
    "home.tasks_board_page.months.november",  "home.tasks_board_page.months.december",
};

}  // namespace

QString translatedMonthName(int month) {
    // The index is not checked, so `month` must be 1 to 12: March (3) reads entry 2.
    return i18n::tr(QString::fromLatin1(kMonthKeys[size_t(month - 1)]));
}

QString standaloneMonthName(int month) {
    // "LLLL": the form a language gives a month named alone (Russian: the nominative).
    QString name = DateFormatter::formatPattern(QDate(2000, month, 1), QStringLiteral("LLLL"),
                                                translations().locale());
    // An empty name has no first character to change.
    if (!name.isEmpty()) name[0] = name[0].toUpper();
    return name;
}

}  // namespace vellumby
