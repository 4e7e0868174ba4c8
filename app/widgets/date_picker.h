#pragma once

#include <QCoro/QCoroTask>
#include <QDate>
#include <QString>
#include <QTime>
#include <optional>

class QCalendarWidget;
class QWidget;

namespace vellumby {

// A month calendar in the current language, its weeks starting on the language's first day of
// the week (as the month grid's): every calendar of the app is made here.
QCalendarWidget* makeCalendar(QWidget* parent);

// The object names of a date picker's dialog, calendar and buttons.
struct DatePickerNames {
    QString dialog = QStringLiteral("date-picker");
    QString calendar = QStringLiteral("date-picker-calendar");
    QString cancel = QStringLiteral("date-picker-cancel");
    QString ok = QStringLiteral("date-picker-ok");
};

// Asks for a day in a calendar dialog over the window of `context`: the days from `first` to
// `last` can be chosen, `initial` is selected (moved into that range). Enter or a double click
// in the calendar chooses its day, as OK does. Completes with the chosen day, or none when the
// dialog was closed without one.
QCoro::Task<std::optional<QDate>> pickDate(QWidget* context, QDate initial, QDate first, QDate last,
                                           DatePickerNames names = {});

// Asks for a time of day ("time-picker", its field "time-picker-field") in the current
// language's short time format. Completes with the chosen time, or none.
QCoro::Task<std::optional<QTime>> pickTime(QWidget* context, QTime initial);

}  // namespace vellumby
