#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "models/person_event.h"
#include "utils/clock.h"
#include "widgets/bottom_sheet.h"

class QPushButton;

namespace vellumby {

namespace people_form {
class LabeledField;
class RowButton;
}  // namespace people_form

// What the event form answers: the trimmed title and details, and the chosen date (the
// people view model keeps only its calendar day).
struct EventFormResult {
    QString title;
    QString details;
    QDateTime date;
};

// The sheet in which the user adds an event to a person's history (without an event) or
// edits one. It writes nothing itself: it answers with an EventFormResult, or with nothing
// when dismissed. A new event's date is now; a day after today cannot be picked. With a save
// action, the submit runs it on the result and the sheet closes only once it has succeeded:
// while it runs the sheet cannot be put away, and a failure (which the action has told the
// user about) leaves the sheet open with everything typed, for another submit.
//
// Element keys: "event-form-title", "event-form-details", "event-form-date",
// "event-form-submit".
class EventFormSheet : public BottomSheet {
    Q_OBJECT
public:
    using SaveAction = std::function<QCoro::Task<void>(EventFormResult)>;

    EventFormSheet(QWidget* context, std::optional<PersonEvent> event,
                   std::shared_ptr<const Clock> clock, SaveAction onSave = {});

    QCoro::Task<std::optional<EventFormResult>> ask();

    people_form::LabeledField* titleField() const { return title_; }
    const QDateTime& date() const { return date_; }

private:
    void renderDate();
    QCoro::Task<void> submit();
    QCoro::Task<void> pickDate();

    std::shared_ptr<const Clock> clock_;
    SaveAction onSave_;
    QPushButton* submit_;
    QDateTime date_;
    std::optional<EventFormResult> result_;
    people_form::LabeledField* title_;
    people_form::LabeledField* details_;
    people_form::RowButton* dateRow_;
};

}  // namespace vellumby
