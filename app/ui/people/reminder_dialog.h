#pragma once

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <functional>
#include <memory>
#include <optional>

#include "models/person_important_date.h"
#include "utils/clock.h"
#include "widgets/dialog.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace vellumby {

namespace people_form {
class RowButton;
}

// What the reminder dialog answers: the trimmed text, the local date and time (seconds zero,
// in the clock's zone) and whether it repeats every year.
struct ReminderFormResult {
    QString text;
    QDateTime when;
    bool yearly = false;
};

// Asks for a reminder about a person: text, day, time and yearly repetition. For an important
// date it proposes the date's title, its next occurrence and yearly; without one a default
// text, the same time tomorrow and no repetition; the time is 10:00 either way. It writes
// nothing.
//
// Element keys: "reminder-text", "reminder-date", "reminder-time", "reminder-yearly",
// "reminder-cancel", "reminder-submit".
class ReminderDialog : public Dialog {
    Q_OBJECT
public:
    using SaveAction = std::function<QCoro::Task<void>(ReminderFormResult)>;

    ReminderDialog(QWidget* context, std::optional<PersonImportantDate> importantDate,
                   std::shared_ptr<const Clock> clock, SaveAction onSave = {});

    QCoro::Task<std::optional<ReminderFormResult>> ask();

    const QDate& date() const { return date_; }
    const QTime& time() const { return time_; }

private:
    void render();
    QCoro::Task<void> submit();
    QCoro::Task<void> pickDate();
    QCoro::Task<void> pickTime();

    std::shared_ptr<const Clock> clock_;
    SaveAction onSave_;
    bool saving_ = false;
    QDate date_;
    QTime time_{10, 0};
    std::optional<ReminderFormResult> result_;
    QLineEdit* text_;
    people_form::RowButton* dateRow_;
    people_form::RowButton* timeRow_;
    QCheckBox* yearly_;
    QPushButton* submit_;
};

}  // namespace vellumby
