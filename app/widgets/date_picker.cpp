#include "widgets/date_picker.h"

#include <QCalendarWidget>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QPointer>
#include <QStyle>
#include <QTableView>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/app/translation_service.h"
#include "widgets/dialog.h"
#include "widgets/field_scroll_area.h"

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

// Keeps the month above a calendar's days readable: its full name while the button has the
// room for it, else the short name ("Dec"), as in a narrow window with a large font. The
// calendar writes the full name anew on every page; this one follows it.
class MonthNameFit : public QObject {
public:
    MonthNameFit(QCalendarWidget* calendar, QToolButton* month)
        : QObject(calendar), calendar_(calendar), month_(month) {
        calendar_->installEventFilter(this);
        connect(calendar_, &QCalendarWidget::currentPageChanged, this,
                [this] { QTimer::singleShot(0, this, [this] { fit(); }); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == calendar_ &&
            (event->type() == QEvent::Resize || event->type() == QEvent::Show ||
             event->type() == QEvent::LocaleChange))
            QTimer::singleShot(0, this, [this] { fit(); });
        return false;
    }

private:
    void fit() {
        const QLocale locale = calendar_->locale();
        const int month = calendar_->monthShown();
        const QString full = locale.standaloneMonthName(month, QLocale::LongFormat);
        // The button's room: the calendar's width less that of the other parts of its row.
        int others = 0;
        for (const char* name :
             {"qt_calendar_prevmonth", "qt_calendar_yearbutton", "qt_calendar_nextmonth"}) {
            if (auto* part = calendar_->findChild<QWidget*>(QString::fromLatin1(name)))
                others += part->sizeHint().width();
        }
        month_->setText(full);
        const int room = calendar_->width() - others;
        const QString text = month_->sizeHint().width() <= room
                                 ? full
                                 : locale.standaloneMonthName(month, QLocale::ShortFormat);
        if (month_->text() != text) month_->setText(text);
    }

    QCalendarWidget* calendar_;
    QToolButton* month_;
};

// Enter in the calendar's year field sets the year typed (the calendar turns to it), and the
// keyboard goes back to the days: the field leaves the key unanswered, and the dialog around
// the calendar would take it as OK and close with the year never set.
class YearFieldKeepsEnter : public QObject {
public:
    YearFieldKeepsEnter(QCalendarWidget* calendar, QWidget* bar, QWidget* field)
        : QObject(calendar), calendar_(calendar), bar_(bar), field_(field) {
        bar->installEventFilter(this);
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        if (watched == field_) {
            // The field sets the year, then leaves the key to the widgets around it.
            fromField_ = true;
            return false;
        }
        if (watched != bar_ || !fromField_) return false;
        fromField_ = false;
        if (auto* days = calendar_->findChild<QTableView*>()) days->setFocus(Qt::OtherFocusReason);
        event->accept();
        return true;
    }

private:
    QCalendarWidget* calendar_;
    QWidget* bar_;
    QWidget* field_;
    bool fromField_ = false;
};

}  // namespace

QCalendarWidget* makeCalendar(QWidget* parent) {
    auto* calendar = new QCalendarWidget(parent);
    calendar->setLocale(QLocale(translations().locale()));
    calendar->setFirstDayOfWeek(i18n::firstDayOfWeek());
    calendar->setGridVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    if (auto* days = calendar->findChild<QTableView*>()) {
        new WeekdayNamesFit(calendar, days);
        // The day columns share whatever width the calendar has, down to a narrow window's.
        days->horizontalHeader()->setMinimumSectionSize(0);
        // In a window too low for the whole month (the calendar scrolls in its dialog), the day
        // chosen with the keys comes into view.
        QObject::connect(calendar, &QCalendarWidget::selectionChanged, days, [days] {
            if (days->hasFocus()) FieldScrollArea::bringIntoView(days);
        });
    }
    if (auto* month = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton")))
        new MonthNameFit(calendar, month);
    // The chosen day goes with the month shown (the arrows, the month's menu, a year typed), so
    // that OK and Enter choose the day on show, never one of a month turned away from.
    QObject::connect(
        calendar, &QCalendarWidget::currentPageChanged, calendar, [calendar](int year, int month) {
            const QDate selected = calendar->selectedDate();
            if (selected.year() == year && selected.month() == month) return;
            const QDate first(year, month, 1);
            calendar->setSelectedDate(first.addDays(qMin(selected.day(), first.daysInMonth()) - 1));
        });
    // The row of the month and year keeps no margins of its own beside the card's, and its
    // buttons little room beside their texts: it fits a narrow window at a large font.
    if (auto* bar = calendar->findChild<QWidget*>(QStringLiteral("qt_calendar_navigationbar"))) {
        if (bar->layout()) bar->layout()->setContentsMargins(0, 0, 0, 0);
        bar->setStyleSheet(
            QStringLiteral("QToolButton { padding: 8px 2px; }"
                           "QToolButton:focus { padding: 6px 0px; }"));
        // The month and the year are Tab stops: the keyboard reaches a month years away, not
        // only the next or the last one (Page Up and Page Down).
        for (const char* name : {"qt_calendar_monthbutton", "qt_calendar_yearbutton"}) {
            if (auto* button = bar->findChild<QToolButton*>(QLatin1String(name)))
                button->setFocusPolicy(Qt::TabFocus);
        }
        if (auto* year = bar->findChild<QWidget*>(QStringLiteral("qt_calendar_yearedit")))
            new YearFieldKeepsEnter(calendar, bar, year);
    }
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
