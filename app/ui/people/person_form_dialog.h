#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "models/person.h"
#include "models/person_important_date.h"
#include "widgets/dialog.h"

class QComboBox;
class QPushButton;
class QVBoxLayout;

namespace vellumby {

namespace people_form {
class LabeledField;
}

// What the person form answers: the cleaned values of a new person, or the changes of the
// person edited.
struct PersonFormResult {
    QString displayName;
    QStringList aliases;
    QString howWeMet;
    QString importantNow;
    PersonCircle circle = PersonCircle::acquaintances;
    QStringList facts;
    // The birthday first (when one was typed), then the other dates in their order.
    QList<PersonImportantDate> importantDates;
};

// The dialog in which the user creates a person (without a person) or edits one: name,
// circle, what matters now and, under "more details", aliases (when editing), how they met,
// facts, the birthday and further labelled yearly dates. It writes nothing itself: it answers
// with a PersonFormResult, or with nothing when cancelled. The form is checked on Save only.
// With a save action, Save runs it on the result and the dialog closes only once it has
// succeeded: while it runs the dialog cannot be closed, and a failure (which the action has
// told the user about) leaves the dialog open with everything typed, for another Save.
//
// Element keys: "person-form-name", "person-form-circle", "person-form-remember",
// "person-form-more", "person-form-aliases", "person-form-met", "person-form-facts",
// "person-form-birthday", "person-form-date-row" (one per further date, with its
// "person-form-date-remove"), "person-form-add-date", "person-form-cancel",
// "person-form-save".
class PersonFormDialog : public Dialog {
    Q_OBJECT
public:
    using SaveAction = std::function<QCoro::Task<void>(PersonFormResult)>;

    PersonFormDialog(QWidget* context, std::optional<Person> person, SaveAction onSave = {});

    // Opens the dialog and completes with its answer.
    QCoro::Task<std::optional<PersonFormResult>> ask();

    // The form's parts, for the screen's tests.
    people_form::LabeledField* nameField() const { return name_; }
    people_form::LabeledField* birthdayField() const { return birthday_; }
    const QList<PersonImportantDate>& customDates() const { return customDates_; }
    bool detailsExpanded() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setDetailsExpanded(bool expanded);
    void renderCustomDates();
    QCoro::Task<void> submit();
    QCoro::Task<void> addCustomDate();

    bool editing_;
    SaveAction onSave_;
    QPushButton* save_;
    std::optional<PersonFormResult> result_;
    QString birthdayId_;
    QList<PersonImportantDate> customDates_;
    people_form::LabeledField* name_;
    QComboBox* circle_;
    people_form::LabeledField* important_;
    QPushButton* more_;
    QWidget* details_;
    people_form::LabeledField* aliases_ = nullptr;
    people_form::LabeledField* met_;
    people_form::LabeledField* facts_;
    people_form::LabeledField* birthday_;
    QVBoxLayout* datesLayout_;
};

// The small dialog for one labelled yearly date: a label and a date typed as "17.05".
// Element keys: "important-date-label", "important-date-date", "important-date-add".
class AddImportantDateDialog : public Dialog {
    Q_OBJECT
public:
    explicit AddImportantDateDialog(QWidget* context);

    QCoro::Task<std::optional<PersonImportantDate>> ask();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void submit();

    std::optional<PersonImportantDate> result_;
    people_form::LabeledField* label_;
    people_form::LabeledField* date_;
};

// Splits the aliases field at ",", ";" and line breaks: trimmed, without empty pieces and
// without repeats (the first one stays, case-sensitive).
QStringList splitAliases(const QString& text);
// Splits the facts field at line breaks and ";": trimmed, without empty pieces; repeats stay.
QStringList splitFacts(const QString& text);

}  // namespace vellumby
