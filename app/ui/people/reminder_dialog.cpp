/*
 * Lets the user set up a reminder from a text, a day, a time and a yearly switch, optionally
 * starting from one of a person's dates. The day and time are kept in date_ and time_, which the
 * pickers change, while the text and the switch are read from their widgets. render() carries this
 * state to the two row labels and the submit button, so it has to follow each change. submit()
 * joins day and time into one moment, awaits the save action if given, and sets result_ before
 * finishing, for ask() to return.
 */
#include "ui/people/reminder_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/people/people_display_rules.h"
#include "ui/people/people_form_fields.h"
#include "utils/date_time_utils.h"
#include "widgets/date_picker.h"

namespace vellumby {

namespace {

constexpr int kContentWidth = 430;
constexpr qint64 kDaySeconds = 86400;
constexpr qint64 kPickableSeconds = 315360000;  // 3,650 days

// The form's column: 430 wide where the window leaves room for it, else as wide as the card
// the dialog gives it (never below 200).
class ReminderColumn : public QWidget {
public:
    explicit ReminderColumn(QWidget* parent) : QWidget(parent) { setMinimumWidth(200); }
    QSize sizeHint() const override { return {kContentWidth, QWidget::sizeHint().height()}; }
};

}  // namespace

ReminderDialog::ReminderDialog(QWidget* context, std::optional<PersonImportantDate> importantDate,
                               std::shared_ptr<const Clock> clock, SaveAction onSave)
    : Dialog(context, i18n::tr("people.reminder.title")),
      clock_(std::move(clock)),
      onSave_(std::move(onSave)) {
    setObjectName(QStringLiteral("reminder-dialog"));
    const QDate today = clock_->today();
    if (importantDate) {
        // A date that exists in no year (31 April, stored elsewhere) has no next occurrence.
        date_ = importantDate->nextOccurrence(today).value_or(today);
    } else {
        // Proposes tomorrow: at 15:00 on 17 May, adding 86,400 seconds gives 15:00 on 18 May, of
        // which only the day is kept.
        date_ = clock_->localNow().addSecs(kDaySeconds).date();
    }

    auto* content = new ReminderColumn(card());
    content->setMaximumWidth(kContentWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* label = new QLabel(i18n::tr("people.reminder.text"), content);
    theme::setTextRole(label, theme::TextRole::secondary);
    column->addWidget(label);
    text_ = new QLineEdit(content);
    text_->setObjectName(QStringLiteral("reminder-text"));
    text_->setText(importantDate ? people_display::importantDateLabel(*importantDate)
                                 : i18n::tr("people.reminder.default_text"));
    column->addWidget(text_);
    dateRow_ = new people_form::RowButton(QStringLiteral("event"), {}, {}, content);
    dateRow_->setObjectName(QStringLiteral("reminder-date"));
    column->addWidget(dateRow_);
    timeRow_ = new people_form::RowButton(QStringLiteral("schedule"), {}, {}, content);
    timeRow_->setObjectName(QStringLiteral("reminder-time"));
    column->addWidget(timeRow_);
    yearly_ = new QCheckBox(i18n::tr("people.reminder.yearly"), content);
    yearly_->setObjectName(QStringLiteral("reminder-yearly"));
    // A reminder made from a person's date starts as yearly, since such a date comes round each
    // year; a free one starts as a single reminder.
    yearly_->setChecked(importantDate.has_value());
    column->addWidget(yearly_);
    body()->addWidget(content);

    addButton(i18n::tr("common.cancel"), QVariant())
        ->setObjectName(QStringLiteral("reminder-cancel"));
    submit_ = people_form::addCheckedButton(card(), i18n::tr("people.detail.remind"),
                                            ButtonStyle::filled, true, [this] { submit(); });
    submit_->setObjectName(QStringLiteral("reminder-submit"));

    connect(text_, &QLineEdit::textChanged, this, [this] { render(); });
    connect(dateRow_, &QPushButton::clicked, this, [this] { pickDate(); });
    connect(timeRow_, &QPushButton::clicked, this, [this] { pickTime(); });
    // The two rows were created with empty labels; this first call fills them, so it needs date_
    // and submit_ to be set.
    render();
}

QCoro::Task<std::optional<ReminderFormResult>> ReminderDialog::ask() {
    QPointer<ReminderDialog> self(this);
    co_await run();
    if (!self) co_return std::nullopt;
    co_return result_;
}

void ReminderDialog::render() {
    dateRow_->setLabel(people_display::formatDate(date_, QStringLiteral("yMMMd")));
    timeRow_->setLabel(QLocale(translations().locale()).toString(time_, QLocale::ShortFormat));
    // saving_ counts here because typing calls render() too: without it, a keystroke during a save
    // would enable the button again.
    submit_->setEnabled(!saving_ && !text_->text().trimmed().isEmpty());
}

QCoro::Task<void> ReminderDialog::pickDate() {
    QPointer<ReminderDialog> self(this);
    // The range is worked out at each opening, so a dialog left open past midnight no longer
    // offers the day before.
    const QDate first = clock_->today();
    const QDate last = clock_->localNow().addSecs(kPickableSeconds).date();
    // The namespace must be spelled out, as the member function of the same name hides the free
    // one; pickTime() does the same.
    auto picking = vellumby::pickDate(this, date_, first, last);
    const std::optional<QDate> picked = co_await std::move(picking);
    if (!self || !picked) co_return;
    date_ = *picked;
    render();
}

QCoro::Task<void> ReminderDialog::pickTime() {
    QPointer<ReminderDialog> self(this);
    auto picking = vellumby::pickTime(this, time_);
    const std::optional<QTime> picked = co_await std::move(picking);
    if (!self || !picked) co_return;
    time_ = *picked;
    render();
}

QCoro::Task<void> ReminderDialog::submit() {
    const QString text = text_->text().trimmed();
    if (text.isEmpty() || saving_) co_return;
    // Rebuilding the time from hour and minute drops the seconds: 09:30:45 becomes 09:30:00. The
    // zone comes from the same clock that supplied today's date, so both refer to the same local
    // day. The values are taken before the wait, so later edits do not alter what is saved.
    const ReminderFormResult result{
        text, wallClockDateTime(date_, QTime(time_.hour(), time_.minute()), clock_->timeZone()),
        yearly_->isChecked()};
    if (onSave_) {
        QPointer<ReminderDialog> self(this);
        const bool saved = co_await people_form::runHeldSave(
            this, submit_,
            [this](bool held) {
                saving_ = held;
                setDismissible(!held);
                setEscapeCloses(!held);
            },
            [save = onSave_, result] { return save(result); });
        // On a failed save the dialog stays open with result_ unset, and submit() can run again.
        if (!self || !saved) co_return;
    }
    result_ = result;
    finish(true);
}

}  // namespace vellumby
