#include "widgets/date_picker.h"

#include <QCalendarWidget>
#include <QLocale>
#include <QPointer>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "ui/app/translation_service.h"
#include "widgets/dialog.h"

namespace vellumby {

QCalendarWidget* makeCalendar(QWidget* parent) {
    auto* calendar = new QCalendarWidget(parent);
    calendar->setLocale(QLocale(translations().locale()));
    calendar->setFirstDayOfWeek(i18n::firstDayOfWeek());
    calendar->setGridVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    return calendar;
}

QCoro::Task<std::optional<QDate>> pickDate(QWidget* context, QDate initial, QDate first, QDate last,
                                           DatePickerNames names) {
    auto* dialog = new Dialog(context);
    dialog->setObjectName(names.dialog);
    QPointer<QCalendarWidget> calendar = makeCalendar(dialog->card());
    calendar->setObjectName(names.calendar);
    calendar->setDateRange(first, last);
    calendar->setSelectedDate(qBound(first, initial, last));
    dialog->body()->addWidget(calendar);
    QObject::connect(calendar, &QCalendarWidget::activated, dialog,
                     [dialog] { dialog->finish(true); });
    dialog->addButton(i18n::tr(QStringLiteral("common.cancel")), false)
        ->setObjectName(names.cancel);
    dialog->addButton(i18n::tr(QStringLiteral("common.ok")), true, ButtonStyle::filled, true)
        ->setObjectName(names.ok);
    const QVariant answer = co_await dialog->run();
    if (!answer.toBool() || !calendar) co_return std::nullopt;
    co_return calendar->selectedDate();
}

QCoro::Task<std::optional<QTime>> pickTime(QWidget* context, QTime initial) {
    auto* dialog = new Dialog(context);
    dialog->setObjectName(QStringLiteral("time-picker"));
    QPointer<QTimeEdit> field = new QTimeEdit(initial, dialog->card());
    field->setObjectName(QStringLiteral("time-picker-field"));
    const QLocale locale(translations().locale());
    field->setLocale(locale);
    field->setDisplayFormat(locale.timeFormat(QLocale::ShortFormat));
    dialog->body()->addWidget(field);
    dialog->addButton(i18n::tr(QStringLiteral("common.cancel")), false)
        ->setObjectName(QStringLiteral("time-picker-cancel"));
    dialog->addButton(i18n::tr(QStringLiteral("common.ok")), true, ButtonStyle::filled, true)
        ->setObjectName(QStringLiteral("time-picker-ok"));
    const QVariant answer = co_await dialog->run();
    if (!answer.toBool() || !field) co_return std::nullopt;
    const QTime time = field->time();
    co_return QTime(time.hour(), time.minute());
}

}  // namespace vellumby
