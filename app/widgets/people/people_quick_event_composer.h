#pragma once

#include <QCoro/QCoroTask>
#include <QDate>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "utils/clock.h"
#include "widgets/unsaved_text.h"

class QPushButton;
class QToolButton;

namespace vellumby {

class Spinner;

// The one-field composer of a person's history: a day (today until another one is picked;
// no day after today) and a text of one to four visible lines whose Enter inserts a line
// break. The arrow button hands the trimmed text and the day to the submit callback, which
// answers whether the entry was added: then the field empties; the day stays for the next
// entry. While a submit runs, the field and both buttons are disabled and a spinner shows.
//
// Element keys: "people_quick_event_date", "people_quick_event_field",
// "people_quick_event_submit".
class PeopleQuickEventComposer : public QWidget, public UnsavedTextHolder {
    Q_OBJECT
public:
    using SubmitCallback = std::function<QCoro::Task<bool>(QString text, QDate day)>;

    struct Config {
        SubmitCallback submit;
        // Shown as the date label while the chosen day is today.
        QString todayLabel;
        QString hint;
        QString submitTooltip;
    };

    PeopleQuickEventComposer(Config config, std::shared_ptr<const Clock> clock,
                             QWidget* parent = nullptr);

    // New texts (after a change of language); the callback stays.
    void setTexts(QString todayLabel, QString hint, QString submitTooltip);

    const QDate& date() const { return date_; }
    bool isSubmitting() const { return submitting_; }
    QString text() const;
    // A draft left in a shown composer is submitted.
    QCoro::Task<void> saveUnsavedText() override;
    bool holdsUnsavedText() const override;

private:
    class Field;

    void render();
    QCoro::Task<void> submit();
    QCoro::Task<void> pickDate();

    Config config_;
    std::shared_ptr<const Clock> clock_;
    QDate date_;
    bool submitting_ = false;
    QPushButton* dateButton_;
    Field* field_;
    QToolButton* submitButton_;
    Spinner* spinner_;
};

}  // namespace vellumby
