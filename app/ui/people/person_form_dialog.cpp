/*
 * Collects a person's details in a form and hands them back as cleaned values. The constructor
 * sorts the given person's dates into the birthday and the custom ones, builds the fields and
 * fills them; submit() checks and converts them, awaits the save action if there is one, and
 * finishes the dialog with result_ set, which ask() returns once run() has ended. Custom dates
 * live in customDates_ and not in the widgets: a change alters the list, and renderCustomDates()
 * draws the rows anew. A second, smaller dialog supplies one such date at a time. The coroutines
 * watch their dialog through a QPointer, because it can be destroyed while they wait.
 */
#include "ui/people/person_form_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include "sync/contracts/sync_v5_title_key.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/people/people_display_rules.h"
#include "ui/people/people_form_fields.h"
#include "utils/format_error.h"
#include "widgets/buttons.h"
#include "widgets/choice_box.h"
#include "widgets/material_icon.h"
#include "widgets/modal_card.h"

namespace vellumby {

using people_form::LabeledField;

namespace {

constexpr int kFormMaxWidth = 640;
// The order in which the box lists the circles. The enum value travels as item data and submit()
// reads it back from there, so reordering this list does not change what is saved.
constexpr PersonCircle kCircleChoices[] = {PersonCircle::close, PersonCircle::friends,
                                           PersonCircle::acquaintances, PersonCircle::work};

QString newPersonUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

// Neighbouring or trailing separators leave empty pieces, which are dropped after trimming: "a;
// ;b;" split at ";" gives "a" and "b". The order of the text is kept.
QStringList trimmedPieces(const QString& text, const QRegularExpression& separators) {
    QStringList pieces;
    for (const QString& piece : text.split(separators)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) pieces << trimmed;
    }
    return pieces;
}

}  // namespace

// Aliases are the same when their name keys are (any case, any run of blanks): the first one
// typed stays, as the person keeps one alias per key.
QStringList splitAliases(const QString& text) {
    // CR and LF each split on their own, so a CR LF line break gives one empty piece in between,
    // which trimmedPieces() drops.
    static const QRegularExpression separators(QStringLiteral("[,;\\r\\n]"));
    QStringList aliases;
    QSet<QString> seen;
    for (const QString& alias : trimmedPieces(text, separators)) {
        QString key;
        try {
            key = normalizeSyncV5TitleKey(alias);
        } catch (const FormatError&) {
            continue;  // nothing but invisible characters: an empty piece
        }
        // The key serves the comparison only; what goes into the list is the piece as typed. The
        // set just filters, so the aliases stay in the order of the text.
        if (seen.contains(key)) continue;
        seen.insert(key);
        aliases << alias;
    }
    return aliases;
}

// Unlike in the aliases field, a comma does not split here, so a fact may contain one: "likes tea,
// coffee; has a dog" gives two facts.
QStringList splitFacts(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[;\\r\\n]"));
    return trimmedPieces(text, separators);
}

// The person form.

PersonFormDialog::PersonFormDialog(QWidget* context, std::optional<Person> person,
                                   SaveAction onSave)
    : Dialog(context,
             person ? i18n::tr("people.edit_dialog.title") : i18n::tr("people.add_dialog.title")),
      editing_(person.has_value()),
      onSave_(std::move(onSave)) {
    setObjectName(QStringLiteral("person-form"));
    card()->setMaximumWidth(kFormMaxWidth);

    std::optional<PersonImportantDate> birthday;
    if (person) {
        for (const PersonImportantDate& date : person->importantDates()) {
            if (people_display::isBirthday(date)) {
                // Only the first date without a label is the birthday; a further one is
                // neither shown nor kept.
                if (!birthday) birthday = date;
            } else {
                customDates_ << date;
            }
        }
    }
    // An edited birthday keeps its stored id, so a changed day is still the same entry. Without
    // one, a fresh id is drawn once here, and submit() uses it if the user types a birthday.
    birthdayId_ = birthday ? birthday->id() : newPersonUuid();

    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(12);

    name_ = new LabeledField(i18n::tr("people.add_dialog.name"), {}, {}, content);
    name_->editor()->setObjectName(QStringLiteral("person-form-name"));
    column->addWidget(name_);

    auto* circleLabel = new QLabel(i18n::tr("people.add_dialog.circle"), content);
    theme::setTextRole(circleLabel, theme::TextRole::secondary);
    circle_ = new ChoiceBox(content);
    circle_->setObjectName(QStringLiteral("person-form-circle"));
    for (PersonCircle circle : kCircleChoices) {
        circle_->addItem(people_display::circleLabel(circle), int(circle));
    }
    const PersonCircle initialCircle = person ? person->circle() : PersonCircle::acquaintances;
    // The entry is looked up by its value and not by its position, so it does not depend on the
    // order of the choices.
    circle_->setCurrentIndex(circle_->findData(int(initialCircle)));
    column->addWidget(circleLabel);
    column->addWidget(circle_);

    important_ = new LabeledField(i18n::tr("people.add_dialog.remember"), 3, {},
                                  i18n::tr("people.add_dialog.remember_hint"), content);
    important_->editor()->setObjectName(QStringLiteral("person-form-remember"));
    column->addWidget(important_);

    more_ =
        makeWrappingButton(ButtonStyle::text, i18n::tr("people.add_dialog.more_details"), content);
    more_->setObjectName(QStringLiteral("person-form-more"));
    more_->setStyleSheet(QStringLiteral("text-align: left;"));
    column->addWidget(more_);

    details_ = new QWidget(content);
    auto* detailsColumn = new QVBoxLayout(details_);
    detailsColumn->setContentsMargins(0, 0, 0, 0);
    detailsColumn->setSpacing(12);
    // aliases_ stays null for a new person, so code that uses it must test it, as submit() does.
    // The filling below needs no test, because it runs only with a person, the same condition as
    // editing_.
    if (editing_) {
        aliases_ = new LabeledField(i18n::tr("people.add_dialog.aliases"),
                                    i18n::tr("people.add_dialog.aliases_hint"), {}, details_);
        aliases_->editor()->setObjectName(QStringLiteral("person-form-aliases"));
        detailsColumn->addWidget(aliases_);
    }
    met_ = new LabeledField(i18n::tr("people.add_dialog.met"), 2, {}, {}, details_);
    met_->editor()->setObjectName(QStringLiteral("person-form-met"));
    detailsColumn->addWidget(met_);
    facts_ = new LabeledField(i18n::tr("people.add_dialog.facts"), 4,
                              i18n::tr("people.add_dialog.facts_hint"),
                              i18n::tr("people.add_dialog.facts_helper"), details_);
    facts_->editor()->setObjectName(QStringLiteral("person-form-facts"));
    detailsColumn->addWidget(facts_);
    birthday_ = new LabeledField(i18n::tr("people.add_dialog.birthday"), QStringLiteral("17.05"),
                                 {}, details_);
    birthday_->editor()->setObjectName(QStringLiteral("person-form-birthday"));
    detailsColumn->addWidget(birthday_);
    // This inner layout holds nothing but the custom date rows, so renderCustomDates() can empty
    // it without touching the fields around it.
    datesLayout_ = new QVBoxLayout();
    datesLayout_->setSpacing(4);
    detailsColumn->addLayout(datesLayout_);
    QPushButton* addDate =
        makeWrappingButton(ButtonStyle::text, i18n::tr("people.add_dialog.add_date"), details_);
    addDate->setObjectName(QStringLiteral("person-form-add-date"));
    addDate->setIcon(
        material_icons::icon(QStringLiteral("add"), QColor::fromRgba(theme::kPrimary)));
    detailsColumn->addWidget(addDate, 0, Qt::AlignLeft);
    column->addWidget(details_);
    column->addStretch(1);

    // A short window or large text scrolls the form with the dialog's title.
    body()->addWidget(content);

    if (person) {
        name_->setText(person->displayName());
        // Aliases and facts are joined with separators that splitAliases() and splitFacts() split
        // at, so submit() can turn the text into lists again. The two must change together.
        aliases_->setText(person->aliases().join(QStringLiteral(", ")));
        met_->setText(person->howWeMet());
        important_->setText(person->importantNow());
        facts_->setText(person->facts().join(QLatin1Char('\n')));
        if (birthday) birthday_->setText(people_display::importantDateText(*birthday));
    }
    renderCustomDates();
    // The extra fields start open when editing and folded for a new person. This also sets the
    // arrow icon of more_ for the first time, so both widgets must exist by now.
    setDetailsExpanded(editing_);

    connect(more_, &QPushButton::clicked, this, [this] { setDetailsExpanded(!detailsExpanded()); });
    // The task that addCustomDate() returns is dropped; the coroutine goes on by itself after this
    // handler has returned, so it has to check after its wait that the form still exists.
    connect(addDate, &QPushButton::clicked, this, [this] { addCustomDate(); });
    addButton(i18n::tr("common.cancel"), QVariant())
        ->setObjectName(QStringLiteral("person-form-cancel"));
    save_ = people_form::addCheckedButton(card(), i18n::tr("common.save"), ButtonStyle::filled,
                                          true, [this] { submit(); });
    save_->setObjectName(QStringLiteral("person-form-save"));
}

void PersonFormDialog::showEvent(QShowEvent* event) {
    Dialog::showEvent(event);
    name_->editor()->setFocus(Qt::OtherFocusReason);
}

// Only submit() sets result_, right before it finishes the dialog, so closing it in another way
// answers with nothing. If the dialog was deleted while open, result_ went with it and must not be
// read.
QCoro::Task<std::optional<PersonFormResult>> PersonFormDialog::ask() {
    QPointer<PersonFormDialog> self(this);
    co_await run();
    if (!self) co_return std::nullopt;
    co_return result_;
}

// isHidden() tells whether the section itself was hidden. isVisible() would be false for an open
// section too as long as the dialog is not on screen, for example inside the constructor.
bool PersonFormDialog::detailsExpanded() const { return !details_->isHidden(); }

void PersonFormDialog::setDetailsExpanded(bool expanded) {
    details_->setVisible(expanded);
    more_->setIcon(material_icons::icon(
        expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
        QColor::fromRgba(theme::kPrimary)));
}

void PersonFormDialog::renderCustomDates() {
    // takeAt() hands over the layout item but not the widget it holds, so the two are disposed of
    // separately. This can run from the click of a remove button inside one of these rows;
    // deleting the row on the spot would destroy that button in the middle of its own signal.
    while (QLayoutItem* item = datesLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) people_form::discard(widget);
        delete item;
    }
    for (qsizetype index = 0; index < customDates_.size(); ++index) {
        const PersonImportantDate& date = customDates_.at(index);
        auto* row = new QWidget(details_);
        row->setObjectName(QStringLiteral("person-form-date-row"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(4, 0, 0, 0);
        layout->setSpacing(12);
        layout->addWidget(new MaterialIcon(QStringLiteral("event"), 20, row));
        auto* texts = new QVBoxLayout();
        texts->setSpacing(0);
        texts->addWidget(new QLabel(people_display::importantDateLabel(date), row));
        auto* subtitle = new QLabel(people_display::formatImportantDate(date), row);
        theme::setTextRole(subtitle, theme::TextRole::secondary);
        texts->addWidget(subtitle);
        layout->addLayout(texts, 1);
        QToolButton* remove =
            makeIconButton(QStringLiteral("close"), i18n::tr("common.delete"), row);
        remove->setObjectName(QStringLiteral("person-form-date-remove"));
        // The captured index holds only because the rows are redrawn after a change of the list.
        // With dates A, B and C, removing A makes B index 0 and C index 1; the old button of C
        // would still carry 2, which is past the end. The bounds check turns a click with such an
        // outdated index into a mere redraw.
        connect(remove, &QToolButton::clicked, this, [this, index] {
            if (index < customDates_.size()) customDates_.removeAt(index);
            renderCustomDates();
        });
        layout->addWidget(remove);
        datesLayout_->addWidget(row);
    }
}

QCoro::Task<void> PersonFormDialog::addCustomDate() {
    QPointer<PersonFormDialog> self(this);
    auto* dialog = new AddImportantDateDialog(this);
    const std::optional<PersonImportantDate> date = co_await dialog->ask();
    // A cancelled date dialog leaves the list as it was. A new date goes to the end, so the rows
    // and the result keep the order in which dates were added.
    if (!self || !date) co_return;
    customDates_ << *date;
    renderCustomDates();
}

// Checks the name and the birthday before it returns for either, so both errors can show at once.
// After a failed save the next attempt starts here again and reads the fields afresh.
QCoro::Task<void> PersonFormDialog::submit() {
    if (!save_->isEnabled()) co_return;
    const QString name = name_->text().trimmed();
    // Passing no value clears the error left by an earlier attempt.
    name_->setError(name.isEmpty() ? std::optional<QString>(i18n::tr("people.validation.name"))
                                   : std::nullopt);
    const QString birthdayText = birthday_->text();
    const std::optional<PersonImportantDate> birthday =
        people_display::parseImportantDate(birthdayText, birthdayId_);
    // An empty field is valid and means no birthday, so clearing it while editing drops the
    // birthday from the result. Only text that is there but cannot be parsed is an error.
    const bool birthdayValid = birthdayText.trimmed().isEmpty() || birthday.has_value();
    birthday_->setError(birthdayValid
                            ? std::nullopt
                            : std::optional<QString>(i18n::tr("people.validation.birthday")));
    // The birthday field sits in the foldable section, where its error would stay out of sight
    // while the section is closed.
    if (!birthdayValid) setDetailsExpanded(true);
    if (name.isEmpty() || !birthdayValid) co_return;

    PersonFormResult result;
    result.displayName = name;
    result.aliases = aliases_ ? splitAliases(aliases_->text()) : QStringList();
    result.howWeMet = met_->text().trimmed();
    result.importantNow = important_->text().trimmed();
    result.circle = PersonCircle(circle_->currentData().toInt());
    result.facts = splitFacts(facts_->text());
    if (birthday) result.importantDates << *birthday;
    result.importantDates << customDates_;
    if (onSave_) {
        QPointer<PersonFormDialog> self(this);
        // The inner function carries copies of the action and the result, so what gets saved does
        // not depend on the dialog's members or on later changes to the fields.
        const bool saved = co_await people_form::runHeldSave(
            this, save_,
            [this](bool held) {
                setDismissible(!held);
                setEscapeCloses(!held);
            },
            [save = onSave_, result] { return save(result); });
        // Leaves result_ unset when the save failed, so cancelling afterwards does not report a
        // person as saved.
        if (!self || !saved) co_return;
    }
    // Must come before finish(): ask() reads result_ as soon as run() completes.
    result_ = result;
    finish(true);
}

// The add-date dialog.

AddImportantDateDialog::AddImportantDateDialog(QWidget* context)
    : Dialog(context, i18n::tr("people.add_dialog.add_date")) {
    setObjectName(QStringLiteral("important-date-dialog"));
    label_ = new LabeledField(i18n::tr("people.add_dialog.date_label"), {}, {}, card());
    label_->editor()->setObjectName(QStringLiteral("important-date-label"));
    body()->addWidget(label_);
    date_ =
        new LabeledField(i18n::tr("people.add_dialog.date"), QStringLiteral("17.05"), {}, card());
    date_->editor()->setObjectName(QStringLiteral("important-date-date"));
    body()->addWidget(date_);
    addButton(i18n::tr("common.cancel"), QVariant())
        ->setObjectName(QStringLiteral("important-date-cancel"));
    people_form::addCheckedButton(card(), i18n::tr("common.add"), ButtonStyle::filled, true,
                                  [this] { submit(); })
        ->setObjectName(QStringLiteral("important-date-add"));
}

void AddImportantDateDialog::showEvent(QShowEvent* event) {
    Dialog::showEvent(event);
    label_->editor()->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<std::optional<PersonImportantDate>> AddImportantDateDialog::ask() {
    QPointer<AddImportantDateDialog> self(this);
    co_await run();
    if (!self) co_return std::nullopt;
    co_return result_;
}

// Both fields are checked before returning, so two errors can show together. The label is required
// because the person form takes a date without one for the birthday.
void AddImportantDateDialog::submit() {
    const QString label = label_->text().trimmed();
    label_->setError(label.isEmpty()
                         ? std::optional<QString>(i18n::tr("people.validation.date_label"))
                         : std::nullopt);
    // Each attempt draws a new id, and only that of the accepted one is kept. An empty date gets
    // no exception here, unlike the optional birthday in the person form.
    const std::optional<PersonImportantDate> parsed =
        people_display::parseImportantDate(date_->text(), newPersonUuid(), label);
    date_->setError(parsed ? std::nullopt
                           : std::optional<QString>(i18n::tr("people.validation.birthday")));
    if (label.isEmpty() || !parsed) return;
    result_ = parsed;
    finish(true);
}

}  // namespace vellumby
