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

// The object names of a time picker's dialog, field and buttons.
struct TimePickerNames {
    QString dialog = QStringLiteral("time-picker");
    QString field = QStringLiteral("time-picker-field");
    QString cancel = QStringLiteral("time-picker-cancel");
    QString ok = QStringLiteral("time-picker-ok");
};

// Asks for a time of day in a dialog over the window of `context`, shown in `format` (the
// current language's short time format when empty). The field opens with its first part
// selected, so a time typed at once ("10:30") replaces the shown one. Completes with the chosen
// time, or none when the dialog was closed without one.
QCoro::Task<std::optional<QTime>> pickTime(QWidget* context, QTime initial,
                                           TimePickerNames names = {}, QString format = {});

}  // namespace vellumby
