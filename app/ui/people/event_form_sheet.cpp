/*
 * Builds the sheet for one history event and hands its outcome to the coroutine that called ask().
 * A click on the date row runs pickDate(), which replaces date_; a click on the submit button runs
 * submit(), which checks the title and runs the save action if there is one. Only a submit that
 * gets through fills result_, and it does so before finish(), because ask() reads result_ once the
 * sheet's run has ended.
 */
#include "ui/people/event_form_sheet.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/people/people_display_rules.h"
#include "ui/people/people_form_fields.h"
#include "utils/date_time_utils.h"
#include "widgets/date_picker.h"
#include "widgets/material_icon.h"

namespace vellumby {

using people_form::LabeledField;

namespace {

const QDate kFirstPickableDay(1900, 1, 1);

}  // namespace

// The date_ initializer reads the member clock_, not the parameter, which has been moved from by
// then. This works because the class declares clock_ before date_; keep that order.
EventFormSheet::EventFormSheet(QWidget* context, std::optional<PersonEvent> event,
                               std::shared_ptr<const Clock> clock, SaveAction onSave)
    : BottomSheet(context, event ? i18n::tr("people.note_dialog.edit_title")
                                 : i18n::tr("people.note_dialog.title")),
      clock_(std::move(clock)),
      onSave_(std::move(onSave)),
      date_(event ? localMidnight(event->occurredOn(), clock_->timeZone()) : clock_->localNow()) {
    setObjectName(QStringLiteral("event-form"));
    auto* subtitle = new QLabel(i18n::tr("people.note_dialog.subtitle"), panel());
    subtitle->setWordWrap(true);
    theme::setTextRole(subtitle, theme::TextRole::secondary);
    body()->addWidget(subtitle);

    title_ = new LabeledField(i18n::tr("people.note_dialog.event_title"), {}, {}, panel());
    title_->editor()->setObjectName(QStringLiteral("event-form-title"));
    body()->addWidget(title_);
    // The int as second argument selects the multi-line constructor of LabeledField, here four
    // lines tall; the title above uses the single-line one.
    details_ = new LabeledField({}, 4, i18n::tr("people.note_dialog.hint"), {}, panel());
    details_->editor()->setObjectName(QStringLiteral("event-form-details"));
    body()->addWidget(details_);
    dateRow_ = new people_form::RowButton(QStringLiteral("event"), {},
                                          QStringLiteral("chevron_right"), panel());
    dateRow_->setObjectName(QStringLiteral("event-form-date"));
    body()->addWidget(dateRow_);

    submit_ = makeWrappingButton(
        ButtonStyle::filled, event ? i18n::tr("common.save") : i18n::tr("people.note_dialog.add"),
        panel());
    submit_->setObjectName(QStringLiteral("event-form-submit"));
    submit_->setIcon(
        material_icons::icon(QStringLiteral("check"), QColor::fromRgba(theme::kOnPrimary)));
    submit_->setAutoDefault(false);
    submit_->setDefault(true);
    body()->addWidget(submit_);

    if (event) {
        title_->setText(event->title());
        details_->setText(event->details());
    }
    renderDate();
    connect(dateRow_, &QPushButton::clicked, this, [this] { pickDate(); });
    connect(submit_, &QPushButton::clicked, this, [this] { submit(); });
}

QCoro::Task<std::optional<EventFormResult>> EventFormSheet::ask() {
    // The sheet may be destroyed while the coroutine is suspended, so members are touched only
    // after checking this pointer. A destroyed sheet answers like a dismissed one.
    QPointer<EventFormSheet> self(this);
    // The title field takes the focus as the sheet opens.
    auto running = run();
    if (self) title_->editor()->setFocus(Qt::PopupFocusReason);
    co_await std::move(running);
    if (!self) co_return std::nullopt;
    co_return result_;
}

void EventFormSheet::renderDate() {
    dateRow_->setLabel(people_display::formatDate(date_.date(), QStringLiteral("yMMMd")));
}

QCoro::Task<void> EventFormSheet::pickDate() {
    QPointer<EventFormSheet> self(this);
    const QDate today = clock_->today();
    auto picking = vellumby::pickDate(this, date_.date(), kFirstPickableDay, today);
    const std::optional<QDate> picked = co_await std::move(picking);
    if (!self || !picked) co_return;
    // A picked day becomes local midnight, while an untouched new event keeps the time at which
    // the sheet was built.
    date_ = localMidnight(*picked, clock_->timeZone());
    renderDate();
}

QCoro::Task<void> EventFormSheet::submit() {
    if (!submit_->isEnabled()) co_return;
    const QString title = title_->text().trimmed();
    if (title.isEmpty()) {
        title_->setError(i18n::tr("people.validation.event_title"));
        place();
        co_return;
    }
    title_->setError(std::nullopt);
    // The values are copied before the wait, so the answer is exactly what the save action was
    // given.
    const EventFormResult result{title, details_->text().trimmed(), date_};
    if (onSave_) {
        QPointer<EventFormSheet> self(this);
        const bool saved = co_await people_form::runHeldSave(
            this, submit_, [this](bool held) { setDismissible(!held); },
            [save = onSave_, result] { return save(result); });
        // False means the save threw or the form is gone. result_ then stays empty and the sheet
        // is not finished, so another submit can follow.
        if (!self || !saved) co_return;
    }
    result_ = result;
    finish(true);
}

}  // namespace vellumby
