#include "widgets/date_picker.h"

#include <QCalendarWidget>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QLocale>
#include <QPointer>
#include <QStyle>
#include <QTableView>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/app/translation_service.h"
#include "widgets/dialog.h"

namespace vellumby {

namespace {

// Keeps the weekday names of a calendar's head row readable: the short names ("Wed") while
// they fit their columns, else the one-letter names, as on a phone with a large font.
class WeekdayNamesFit : public QObject {
public:
    WeekdayNamesFit(QCalendarWidget* calendar, QTableView* days)
        : QObject(calendar), calendar_(calendar), days_(days), viewport_(days->viewport()) {
        viewport_->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only the sizes of the shown calendar matter (not the events of its teardown).
        if ((event->type() == QEvent::Resize || event->type() == QEvent::FontChange) &&
            watched == viewport_)
            fit();
        return false;
    }

private:
    void fit() {
        const QLocale locale = calendar_->locale();
        const QFontMetrics metrics(days_->font());
        int widest = 0;
        for (int day = Qt::Monday; day <= Qt::Sunday; ++day)
            widest = std::max(widest,
                              metrics.horizontalAdvance(locale.dayName(day, QLocale::ShortFormat)));
        // The margins the view's cells keep on both sides of their text.
        const int margins =
            2 * (days_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, days_) + 1);
        const int column = days_->viewport()->width() / 7;
        const auto format = widest + margins <= column ? QCalendarWidget::ShortDayNames
                                                       : QCalendarWidget::SingleLetterDayNames;
        if (calendar_->horizontalHeaderFormat() != format)
            calendar_->setHorizontalHeaderFormat(format);
    }

    QCalendarWidget* calendar_;
    QTableView* days_;
    QWidget* viewport_;
};

}  // namespace

QCalendarWidget* makeCalendar(QWidget* parent) {
    auto* calendar = new QCalendarWidget(parent);
    calendar->setLocale(QLocale(translations().locale()));
    calendar->setFirstDayOfWeek(i18n::firstDayOfWeek());
    calendar->setGridVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    if (auto* days = calendar->findChild<QTableView*>()) new WeekdayNamesFit(calendar, days);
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

QCoro::Task<std::optional<QTime>> pickTime(QWidget* context, QTime initial, TimePickerNames names,
                                           QString format) {
    auto* dialog = new Dialog(context);
    dialog->setObjectName(names.dialog);
    QPointer<QTimeEdit> field = new QTimeEdit(initial, dialog->card());
    field->setObjectName(names.field);
    const QLocale locale(translations().locale());
    field->setLocale(locale);
    field->setDisplayFormat(format.isEmpty() ? locale.timeFormat(QLocale::ShortFormat) : format);
    field->setAlignment(Qt::AlignCenter);
    QFont large = field->font();
    large.setPixelSize(28);
    large.setWeight(QFont::Medium);
    field->setFont(large);
    dialog->body()->addWidget(field);
    dialog->addButton(i18n::tr(QStringLiteral("common.cancel")), false)
        ->setObjectName(names.cancel);
    dialog->addButton(i18n::tr(QStringLiteral("common.ok")), true, ButtonStyle::filled, true)
        ->setObjectName(names.ok);
    QCoro::Task<QVariant> running = dialog->run();
    // The dialog gives the field the keyboard without choosing a part of it (as a click would),
    // so that typed digits would go before the shown hour and be refused.
    if (field) field->setSelectedSection(field->sectionAt(0));
    const QVariant answer = co_await std::move(running);
    if (!answer.toBool() || !field) co_return std::nullopt;
    const QTime time = field->time();
    co_return QTime(time.hour(), time.minute());
}

}  // namespace vellumby
