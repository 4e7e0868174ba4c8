// The people screens' forms: the person form with its add-date dialog, the event sheet and
// the reminder dialog, driven as the user does.

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QUuid>

#include "support/clipped_texts.h"
#include "support/dialog_reach.h"
#include "support/menu_clicks.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "ui/people/event_form_sheet.h"
#include "ui/people/people_form_fields.h"
#include "ui/people/person_form_dialog.h"
#include "ui/people/reminder_dialog.h"
#include "utils/date_time_utils.h"
#include "widgets/field_scroll_area.h"

using namespace vellumby;
using vellumby::test::processEventsUntil;
using vellumby::test::runTask;

namespace {

// Named outright so that the expected local times do not change with the zone of the machine
// running the tests.
const QTimeZone kBerlin("Europe/Berlin");

// Gives the dialogs a "now" that stands still, so proposed days, picker limits and the time of a
// new event can be compared exactly.
std::shared_ptr<FixedClock> clockAt(QDate day, QTime time) {
    return std::make_shared<FixedClock>(QDateTime(day, time, kBerlin), kBerlin);
}

// Everything but the dates, aliases and facts is fixed, and the tests read it back from the
// editors: "Sam", "At school" for how they met, "New flat" for what to remember, and the close
// circle.
Person personWith(QList<PersonImportantDate> dates, QStringList aliases = {},
                  QStringList facts = {}) {
    const QDateTime time(QDate(2024, 3, 5), QTime(10, 0), Qt::UTC);
    return Person(QStringLiteral("b1000000-0000-4000-8000-000000000001"), QStringLiteral("Sam"),
                  aliases, QStringLiteral("At school"), QStringLiteral("New flat"),
                  PersonCircle::close, facts, dates, time, time);
}

// Drives the forms through their widgets' object names, so renaming a widget breaks these tests
// even when the form behaves the same. Each test opens a dialog, works its controls and then takes
// the answer from the task that ask() returned.
class PeopleFormsTest : public test::UiTest {
protected:
    template <typename T>
    T* find(QWidget* in, const char* name) {
        T* found = in->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // The assertions here leave only this helper. After a failed click the test itself goes on,
    // and the waits and assertions that follow have to catch it.
    void click(QWidget* in, const char* name) {
        QWidget* widget = find<QWidget>(in, name);
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(test::clickShown(widget));
    }

    // Replaces the text of the editor `name` (a line or a multi-line field).
    void type(QWidget* in, const char* name, const QString& text) {
        // Looked up as a plain QWidget because one name may belong to either kind of editor; an
        // editor of another kind is left untouched.
        QWidget* editor = find<QWidget>(in, name);
        ASSERT_NE(editor, nullptr);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            // The old text is cleared first, so an empty text simply leaves the line empty: no key
            // is then sent after the deletion.
            line->selectAll();
            line->del();
            // Typed key by key where the keyboard can type it.
            if (text.contains(QLatin1Char('\n'))) {
                line->setText(text);
            } else {
                // Key events make the line report an edit by the user, which setText does not do,
                // so handlers of typed input run as well.
                QTest::keyClicks(line, text);
            }
        } else if (auto* multi = qobject_cast<QPlainTextEdit*>(editor)) {
            multi->setPlainText(text);
        }
    }

    // Answers an empty string for a missing widget or one of another kind, so an expectation of
    // empty text alone would not prove that the editor exists.
    QString editorText(QWidget* in, const char* name) {
        QWidget* editor = find<QWidget>(in, name);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) return line->text();
        if (auto* multi = qobject_cast<QPlainTextEdit*>(editor)) return multi->toPlainText();
        return {};
    }
};

}  // namespace

// The person form.

TEST_F(PeopleFormsTest, ANewPersonIsCheckedOnSaveAndAnswersItsCleanedValues) {
    QWidget* window = makeWindow(800, 760);
    // The pointer turns null if the dialog is destroyed, which lets the check after the refused
    // Save tell an open form from one that has already gone.
    QPointer<PersonFormDialog> dialog = new PersonFormDialog(window, std::nullopt);
    // The task is only kept for now. The form is worked while its answer is outstanding, and
    // runTask collects it after Save.
    auto answer = dialog->ask();
    ASSERT_TRUE(processEventsUntil([&] { return dialog->isVisible(); }));
    EXPECT_TRUE(
        processEventsUntil([&] { return find<QWidget>(dialog, "person-form-name")->hasFocus(); }));
    // Collapsed, without aliases, acquaintances by default.
    EXPECT_FALSE(dialog->detailsExpanded());
    // Searched directly and not through find(), which would report the expected absence as a
    // failure. For a new person the aliases field is not there at all, not merely hidden.
    EXPECT_EQ(dialog->findChild<QWidget*>(QStringLiteral("person-form-aliases")), nullptr);
    EXPECT_EQ(find<QComboBox>(dialog, "person-form-circle")->currentText(),
              QStringLiteral("Acquaintances"));

    // Nothing is checked while typing; Save refuses a blank name and a wrong birthday.
    type(dialog, "person-form-birthday", QStringLiteral("31.04"));
    EXPECT_FALSE(dialog->birthdayField()->error());
    type(dialog, "person-form-name", QStringLiteral("   "));
    // Both mistakes are made before the one Save, to show that it reports them together instead of
    // stopping at the name.
    click(dialog, "person-form-save");
    // Gives a wrongly accepted form the time to close; without it the checks below could pass too
    // early.
    test::settle();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->nameField()->error(), QStringLiteral("Enter a name"));
    EXPECT_EQ(dialog->nameField()->messageLabel()->text(), QStringLiteral("Enter a name"));
    EXPECT_EQ(dialog->birthdayField()->error(),
              QStringLiteral("Enter the date as 17.05 or 17.05.1990"));
    // The refused Save opened the details, which were closed until now.
    EXPECT_TRUE(dialog->detailsExpanded());

    type(dialog, "person-form-name", QStringLiteral("  Ann Lee "));
    find<QComboBox>(dialog, "person-form-circle")->setCurrentIndex(1);
    type(dialog, "person-form-remember", QStringLiteral(" Moving house\n"));
    type(dialog, "person-form-met", QStringLiteral(" At a concert "));
    // Facts split at semicolons and line breaks, are trimmed, and lose empty pieces: this text
    // gives a, b, a. The repeated "a" stays, whereas repeated aliases are dropped.
    type(dialog, "person-form-facts", QStringLiteral("a; b\na\n\n ;"));
    type(dialog, "person-form-birthday", QStringLiteral(" 29.02 "));
    click(dialog, "person-form-save");
    const std::optional<PersonFormResult> result = runTask(std::move(answer));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->displayName, QStringLiteral("Ann Lee"));
    EXPECT_TRUE(result->aliases.isEmpty());
    EXPECT_EQ(result->circle, PersonCircle::friends);
    EXPECT_EQ(result->importantNow, QStringLiteral("Moving house"));
    EXPECT_EQ(result->howWeMet, QStringLiteral("At a concert"));
    EXPECT_EQ(result->facts, QStringList({"a", "b", "a"}));
    ASSERT_EQ(result->importantDates.size(), 1);
    const PersonImportantDate& birthday = result->importantDates.at(0);
    // The empty label is what makes this date the birthday; the form has no other mark for it.
    EXPECT_EQ(birthday.label(), QString());
    EXPECT_EQ(birthday.day(), 29);
    EXPECT_EQ(birthday.month(), 2);
    EXPECT_EQ(birthday.year(), std::nullopt);
    // The form itself gives a new date its id: a random (version 4) UUID, in lower case.
    EXPECT_EQ(QUuid::fromString(birthday.id()).version(), QUuid::Random);
    EXPECT_EQ(birthday.id(), birthday.id().toLower());
}

TEST_F(PeopleFormsTest, EditingShowsThePersonAndKeepsItsBirthday) {
    const QString birthdayId = QStringLiteral("b2000000-0000-4000-8000-000000000001");
    // Three kinds of date in one person: a birthday with an empty label, a second date whose label
    // is only blanks, and a labelled one. Only the first and the last have a place in the form.
    const Person sam =
        personWith({PersonImportantDate(birthdayId, QString(), 17, 5, 1990),
                    PersonImportantDate(QStringLiteral("b2000000-0000-4000-8000-000000000002"),
                                        QStringLiteral("  "), 3, 3),
                    PersonImportantDate(QStringLiteral("b2000000-0000-4000-8000-000000000003"),
                                        QStringLiteral("Wedding"), 1, 6, 2015)},
                   {QStringLiteral("Sammy"), QStringLiteral("S.")},
                   {QStringLiteral("Tea"), QStringLiteral("Cats")});
    QWidget* window = makeWindow(800, 760);
    QPointer<PersonFormDialog> dialog = new PersonFormDialog(window, sam);
    auto answer = dialog->ask();
    ASSERT_TRUE(processEventsUntil([&] { return dialog->isVisible(); }));
    // This person opens with the details showing, while the form of a new person starts with them
    // closed.
    EXPECT_TRUE(dialog->detailsExpanded());
    EXPECT_EQ(editorText(dialog, "person-form-name"), QStringLiteral("Sam"));
    // Aliases are joined with a comma and facts with a line break, both of which the form also
    // splits at when it saves, so unchanged text reads back as the same list.
    EXPECT_EQ(editorText(dialog, "person-form-aliases"), QStringLiteral("Sammy, S."));
    EXPECT_EQ(editorText(dialog, "person-form-facts"), QStringLiteral("Tea\nCats"));
    EXPECT_EQ(editorText(dialog, "person-form-met"), QStringLiteral("At school"));
    EXPECT_EQ(editorText(dialog, "person-form-remember"), QStringLiteral("New flat"));
    EXPECT_EQ(editorText(dialog, "person-form-birthday"), QStringLiteral("17.05.1990"));
    EXPECT_EQ(find<QComboBox>(dialog, "person-form-circle")->currentText(),
              QStringLiteral("Close"));
    // The second date without a label is neither the birthday nor a further date.
    ASSERT_EQ(dialog->customDates().size(), 1);
    EXPECT_EQ(dialog->customDates().at(0).label(), QStringLiteral("Wedding"));
    const auto rows = dialog->findChildren<QWidget*>(QStringLiteral("person-form-date-row"));
    ASSERT_EQ(rows.size(), 1);
    QStringList texts;
    // The row shows the label first and then the date in the format with the month name, not in
    // the typed form.
    for (QLabel* label : rows.at(0)->findChildren<QLabel*>()) texts << label->text();
    EXPECT_EQ(texts, QStringList({"Wedding", "June 1, 2015"}));

    // Aliases that differ only in case or blanks are one alias, as the person keeps them:
    // the first one typed stays.
    type(dialog, "person-form-aliases", QStringLiteral("Sam, sam; SAM\nBo  Lee; bo lee;Bo"));
    click(dialog, "person-form-save");
    std::optional<PersonFormResult> result = runTask(std::move(answer));
    ASSERT_TRUE(result);
    // Blanks count as one only for the comparison: "bo lee" is dropped as equal to "Bo  Lee",
    // which keeps its two spaces. "Bo" is shorter and so an alias of its own, and "Sam" stays
    // although it is also the person's name.
    EXPECT_EQ(result->aliases, QStringList({"Sam", "Bo  Lee", "Bo"}));
    EXPECT_EQ(result->facts, QStringList({"Tea", "Cats"}));
    // Two of the three dates come back: the second one with a blank label is not carried over by a
    // save.
    ASSERT_EQ(result->importantDates.size(), 2);
    // An unchanged birthday keeps its id, so it remains the same date for whatever refers to it,
    // instead of becoming a new one.
    EXPECT_EQ(result->importantDates.at(0).id(), birthdayId);
    EXPECT_EQ(result->importantDates.at(0).year(), std::optional<int>(1990));
    EXPECT_EQ(result->importantDates.at(1).label(), QStringLiteral("Wedding"));

    // A cleared birthday goes; the other dates stay.
    dialog = new PersonFormDialog(window, sam);
    answer = dialog->ask();
    ASSERT_TRUE(processEventsUntil([&] { return dialog->isVisible(); }));
    type(dialog, "person-form-birthday", QStringLiteral("  "));
    click(dialog, "person-form-save");
    result = runTask(std::move(answer));
    ASSERT_TRUE(result);
    // Blanks count as a cleared birthday and not as a wrong date, so Save goes through and only
    // the wedding is left.
    ASSERT_EQ(result->importantDates.size(), 1);
    EXPECT_EQ(result->importantDates.at(0).label(), QStringLiteral("Wedding"));
}

// A keyboard user goes through the whole form of a person in a short window, forwards and
// back: every control Tab reaches is scrolled wholly into view (a box of several lines with
// all its lines, not only its caret's), with its label and explanatory line where the view
// holds them; Save is among them, and each round ends back on the name, in view too.
TEST_F(PeopleFormsTest, TabBringsEachFieldOfALongFormIntoView) {
    const Person sam =
        personWith({PersonImportantDate(QStringLiteral("b2000000-0000-4000-8000-000000000001"),
                                        QString(), 17, 5, 1990)},
                   {QStringLiteral("Sammy")}, {QStringLiteral("Tea")});
    // Low enough that the open form does not fit and has to scroll.
    QWidget* window = makeWindow(390, 600);
    QPointer<PersonFormDialog> dialog = new PersonFormDialog(window, sam);
    auto answer = dialog->ask();
    QWidget* name = find<QWidget>(dialog, "person-form-name");
    // Asks the window for its focus widget instead of using hasFocus(), which also requires the
    // window to be the active one.
    ASSERT_TRUE(processEventsUntil([&] { return window->focusWidget() == name; }));
    FieldScrollArea* scroll = dialog->card()->scrollArea();
    ASSERT_NE(scroll, nullptr);
    const auto expectInView = [&](QWidget* shown, const QString& control) {
        // The control's rectangle is moved into the viewport's coordinates, where being in view
        // means lying wholly inside the viewport's own rectangle; a control cut at one edge fails.
        const QRect inView(shown->mapTo(scroll->viewport(), QPoint()), shown->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(inView))
            << control.toStdString() << " shows as " << inView.top() << ".." << inView.bottom()
            << " in a view of " << scroll->viewport()->height();
    };
    // The second round starts from the name, where the first one has to end, so both go through
    // the form from the same place.
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        SCOPED_TRACE(key == Qt::Key_Tab ? "forwards" : "back");
        QStringList reached;
        // The limit ends a round in which the focus is caught somewhere and never returns to the
        // name; the check after the loop then fails and lists what was reached.
        for (int step = 0; step < 20; ++step) {
            QTest::keyClick(window->focusWidget(), key);
            test::settle();
            QWidget* focused = window->focusWidget();
            ASSERT_NE(focused, nullptr);
            // A control outside the scrolled content cannot be scrolled into view, so it is only
            // noted as reached.
            if (!scroll->widget()->isAncestorOf(focused)) {
                reached << focused->objectName();
                continue;
            }
            // A control taller than the view could not be shown whole by any scrolling, so the
            // check below would be meaningless for it.
            ASSERT_LE(focused->height(), scroll->viewport()->height());
            expectInView(focused, focused->objectName());
            auto* field = qobject_cast<people_form::LabeledField*>(focused->parentWidget());
            // The field with its label is asked for only where the view can hold it; otherwise the
            // control alone has to be visible.
            if (field && field->height() <= scroll->viewport()->height())
                expectInView(field, focused->objectName() + " with its label");
            // Back at the start, the round is complete. Leaving before the name is noted keeps
            // `reached` to the other controls.
            if (focused == name) break;
            reached << focused->objectName();
        }
        EXPECT_EQ(window->focusWidget(), name) << reached.join(", ").toStdString();
        for (const char* control :
             {"person-form-facts", "person-form-birthday", "person-form-save"})
            EXPECT_TRUE(reached.contains(QLatin1String(control)))
                << control << " in " << reached.join(", ").toStdString();
    }
    // Closes the form so that the outstanding task can finish; an abandoned form answers with no
    // value.
    QTest::keyClick(window->focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(runTask(std::move(answer)), std::nullopt);
}

// The people's forms show their texts whole at every look down to the narrowest window (a 400 px
// screen at one and a half times the size), in a tall window and in one 260 px high: the person
// form with its details open, the dialog of a further date, the event form and the reminder of a
// date (a row whose date wraps grows to show it). In the low window what does not fit scrolls,
// and Tab brings every control whole into view, the buttons standing whole below; before, the
// reminder's two buttons, one above the other, were squeezed into each other there.
TEST_F(PeopleFormsTest, EveryFormShowsItsTextsWholeAtEveryLookDownToTheNarrowestWindow) {
    std::vector<test::ScreenLook> looks = test::screenLooksDownTo320();
    // A 400 px screen at one and a half times the size leaves 400 / 1.5, about 267 px. Two
    // languages and two font sizes add four looks of that width.
    for (const char* locale : {"en", "ru"})
        for (const int font : {14, 20}) looks.push_back({locale, 267, font});
    // On 1 June 2024 the next 17 September is still ahead in the same year, which gives the
    // reminder below its long date.
    const auto clock = clockAt(QDate(2024, 6, 1), QTime(15, 30));
    const Person sam =
        personWith({PersonImportantDate(QStringLiteral("b2000000-0000-4000-8000-000000000001"),
                                        QStringLiteral("Wedding"), 17, 5, 1990)},
                   {QStringLiteral("Sammy")}, {QStringLiteral("Tea")});
    for (const test::ScreenLook& look : looks) {
        const test::ScopedScreenLook scoped(look);
        for (const int height : {700, 260}) {
            SCOPED_TRACE(height);
            // The two heights need different checks. At 700 no text may be clipped as it stands;
            // at 260 the content is expected to scroll, so what counts is that each control can be
            // reached.
            const auto expectWhole = [&](Dialog* dialog) {
                if (height < 400) {
                    test::expectEveryControlInReach(dialog);
                } else {
                    EXPECT_EQ(test::settledClippedTexts(dialog), QStringList());
                }
            };
            QWidget* window = makeWindow(look.width, height);
            {
                SCOPED_TRACE("person form");
                QPointer<PersonFormDialog> dialog = new PersonFormDialog(window, sam);
                auto answer = dialog->ask();
                ASSERT_TRUE(processEventsUntil([&] { return dialog->isVisible(); }));
                // Whether the form opens with its details showing is not the matter here, so they
                // are opened only if they are closed.
                if (!dialog->detailsExpanded()) click(dialog, "person-form-more");
                ASSERT_TRUE(dialog->detailsExpanded());
                expectWhole(dialog);
                click(dialog, "person-form-add-date");
                AddImportantDateDialog* add = nullptr;
                ASSERT_TRUE(processEventsUntil([&] {
                    // The further date's dialog is looked for below the window, not below the
                    // person form that opened it.
                    add = window->findChild<AddImportantDateDialog*>();
                    return add && add->isVisible();
                }));
                SCOPED_TRACE("the further date");
                expectWhole(add);
                QTest::keyClick(window->focusWidget(), Qt::Key_Escape);
                // The second Escape is meant for the person form, so the upper dialog has to be
                // gone before it is sent.
                ASSERT_TRUE(processEventsUntil(
                    [&] { return !window->findChild<AddImportantDateDialog*>(); }));
                QTest::keyClick(window->focusWidget(), Qt::Key_Escape);
                EXPECT_EQ(runTask(std::move(answer)), std::nullopt);
            }
            {
                SCOPED_TRACE("event form");
                QPointer<EventFormSheet> sheet = new EventFormSheet(window, std::nullopt, clock);
                auto answer = sheet->ask();
                ASSERT_TRUE(processEventsUntil([&] { return sheet->isVisible(); }));
                if (height < 400) {
                    // The sheet may be visible before its panel has come to rest. Positions
                    // measured earlier would be wrong, so the panel's lower edge must first meet
                    // the sheet's.
                    ASSERT_TRUE(processEventsUntil([&] {
                        return sheet->panel()->geometry().bottom() == sheet->rect().bottom();
                    }));
                    test::settle();
                    test::expectEveryControlInReach(sheet);
                } else {
                    EXPECT_EQ(test::settledClippedTexts(sheet), QStringList());
                }
                QTest::keyClick(window->focusWidget(), Qt::Key_Escape);
                EXPECT_EQ(runTask(std::move(answer)), std::nullopt);
            }
            {
                SCOPED_TRACE("reminder");
                // "17 сент. 2024 г.": a date of the longest month name wraps in a narrow window.
                QPointer<ReminderDialog> dialog = new ReminderDialog(
                    window,
                    PersonImportantDate(QStringLiteral("b2000000-0000-4000-8000-000000000002"),
                                        QStringLiteral("Wedding"), 17, 9, 1990),
                    clock);
                auto answer = dialog->ask();
                ASSERT_TRUE(processEventsUntil([&] { return dialog->isVisible(); }));
                expectWhole(dialog);
                QTest::keyClick(window->focusWidget(), Qt::Key_Escape);
                EXPECT_EQ(runTask(std::move(answer)), std::nullopt);
            }
            // Dropped at the end of each pass, so the next height and look start with a window of
            // their own.
            window_.reset();
        }
    }
}

TEST_F(PeopleFormsTest, FurtherDatesAreAddedThroughTheirDialogAndRemovedAtOnce) {
    QWidget* window = makeWindow(800, 760);
    QPointer<PersonFormDialog> dialog = new PersonFormDialog(window, std::nullopt);
    auto answer = dialog->ask();
    ASSERT_TRUE(processEventsUntil([&] { return dialog->isVisible(); }));
    click(dialog, "person-form-more");
    ASSERT_TRUE(dialog->detailsExpanded());

    // Opens the dialog and waits until it shows. If it never appears the answer is null, which the
    // callers assert on, since a lambda with a result cannot do so fatally itself.
    const auto openAddDate = [&]() -> AddImportantDateDialog* {
        click(dialog, "person-form-add-date");
        AddImportantDateDialog* add = nullptr;
        processEventsUntil([&] {
            add = window->findChild<AddImportantDateDialog*>();
            return add && add->isVisible();
        });
        return add;
    };

    // Cancelled: nothing changes.
    QPointer<AddImportantDateDialog> add = openAddDate();
    ASSERT_TRUE(add);
    EXPECT_TRUE(
        processEventsUntil([&] { return find<QWidget>(add, "important-date-label")->hasFocus(); }));
    click(add, "important-date-cancel");
    // Cancel also destroys the dialog. Waiting for that keeps the next search by type from finding
    // this one again.
    ASSERT_TRUE(processEventsUntil([&] { return add.isNull(); }));
    EXPECT_TRUE(dialog->customDates().isEmpty());

    // Both fields are checked on Add.
    add = openAddDate();
    ASSERT_TRUE(add);
    // Both fields are still empty, so one press has to bring up both messages.
    click(add, "important-date-add");
    test::settle();
    ASSERT_TRUE(add);
    // Collects one entry per field, empty where there is no error, so the comparison also shows
    // which field each message belongs to.
    const auto errors = [&] {
        QStringList texts;
        for (auto* field : add->findChildren<people_form::LabeledField*>()) {
            texts << field->error().value_or(QString());
        }
        return texts;
    };
    EXPECT_EQ(errors(),
              QStringList({"Enter what the date is", "Enter the date as 17.05 or 17.05.1990"}));
    type(add, "important-date-label", QStringLiteral("  Name day "));
    // A day of one digit is accepted: "6.12" is read as 6 December.
    type(add, "important-date-date", QStringLiteral("6.12"));
    click(add, "important-date-add");
    ASSERT_TRUE(processEventsUntil([&] { return dialog->customDates().size() == 1; }));
    EXPECT_EQ(dialog->customDates().at(0).label(), QStringLiteral("Name day"));
    EXPECT_EQ(dialog->customDates().at(0).day(), 6);

    add = openAddDate();
    ASSERT_TRUE(add);
    type(add, "important-date-label", QStringLiteral("Wedding"));
    type(add, "important-date-date", QStringLiteral("01.06.2015"));
    // Return in the date field does the same as the Add button.
    QTest::keyClick(find<QWidget>(add, "important-date-date"), Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil([&] { return dialog->customDates().size() == 2; }));
    // The list of dates and the rows on screen are waited for separately, because the next step
    // presses a button inside a row.
    ASSERT_TRUE(processEventsUntil([&] {
        return dialog->findChildren<QWidget*>(QStringLiteral("person-form-date-row")).size() == 2;
    }));

    // The first one is removed at once, without asking.
    auto* firstRow = dialog->findChildren<QWidget*>(QStringLiteral("person-form-date-row")).at(0);
    // Each row has a remove button of the same name, so it is searched for within the first row,
    // "Name day", and not in the whole dialog.
    click(firstRow, "person-form-date-remove");
    // No waiting here on purpose: the date must be gone as soon as the click returns.
    ASSERT_EQ(dialog->customDates().size(), 1);
    // A name is needed for Save to go through; without it the form would stay open and the task
    // would not finish.
    type(dialog, "person-form-name", QStringLiteral("Ann"));
    click(dialog, "person-form-save");
    const auto result = runTask(std::move(answer));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->importantDates.size(), 1);
    EXPECT_EQ(result->importantDates.at(0).label(), QStringLiteral("Wedding"));
    EXPECT_EQ(result->importantDates.at(0).year(), std::optional<int>(2015));
}

TEST_F(PeopleFormsTest, ACancelledFormAnswersNothing) {
    QWidget* window = makeWindow(800, 760);
    for (const char* close : {"button", "escape"}) {
        SCOPED_TRACE(close);
        QPointer<PersonFormDialog> dialog = new PersonFormDialog(window, std::nullopt);
        auto answer = dialog->ask();
        ASSERT_TRUE(processEventsUntil([&] { return dialog->isVisible(); }));
        // Something is typed first, so that there is input to lose: both ways out drop it without
        // a question.
        type(dialog, "person-form-name", QStringLiteral("Ann"));
        if (QLatin1String(close) == QLatin1String("button")) {
            click(dialog, "person-form-cancel");
        } else {
            // Sent to the name's editor, which shows that the line does not keep Escape to itself.
            QTest::keyClick(find<QWidget>(dialog, "person-form-name"), Qt::Key_Escape);
        }
        EXPECT_EQ(runTask(std::move(answer)), std::nullopt);
    }
}

// The event sheet.

TEST_F(PeopleFormsTest, ANewEventNeedsATitleAndStartsNow) {
    const auto clock = clockAt(QDate(2024, 3, 5), QTime(18, 30));
    QWidget* window = makeWindow(420, 760);
    QPointer<EventFormSheet> sheet = new EventFormSheet(window, std::nullopt, clock);
    auto answer = sheet->ask();
    ASSERT_TRUE(
        processEventsUntil([&] { return find<QWidget>(sheet, "event-form-title")->hasFocus(); }));
    // The row shows only the day, although the sheet also holds the time of the clock.
    EXPECT_EQ(find<people_form::RowButton>(sheet, "event-form-date")->label(),
              QStringLiteral("Mar 5, 2024"));
    EXPECT_EQ(find<QPushButton>(sheet, "event-form-submit")->text(),
              QStringLiteral("Add to history"));

    type(sheet, "event-form-title", QStringLiteral("   "));
    click(sheet, "event-form-submit");
    test::settle();
    ASSERT_TRUE(sheet);
    // The pointer check shows that the sheet still exists, this one that it has not given its
    // answer either.
    EXPECT_FALSE(sheet->isFinished());
    EXPECT_EQ(sheet->titleField()->error(), QStringLiteral("Enter what happened"));

    type(sheet, "event-form-title", QStringLiteral(" Concert "));
    type(sheet, "event-form-details", QStringLiteral("  Front row \n"));
    // Return in the title submits, like the button; the outer blanks of title and details are
    // removed on the way.
    QTest::keyClick(find<QWidget>(sheet, "event-form-title"), Qt::Key_Return);
    const auto result = runTask(std::move(answer));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->title, QStringLiteral("Concert"));
    EXPECT_EQ(result->details, QStringLiteral("Front row"));
    // A new event takes the whole moment, 18:30 included, and not just the day.
    EXPECT_EQ(result->date, clock->localNow());
}

TEST_F(PeopleFormsTest, AnEditedEventStartsFromItsOwnDayAndTakesAPickedDay) {
    const auto clock = clockAt(QDate(2024, 3, 5), QTime(18, 30));
    // The event stores a plain day and, separately, a UTC time. The sheet must start from that
    // day, 10 February, and not from the clock's 5 March.
    const PersonEvent lunch(QStringLiteral("e"), QStringLiteral("p"), QDate(2024, 2, 10),
                            QStringLiteral("Lunch"), QStringLiteral("Noodles"),
                            QDateTime(QDate(2024, 2, 10), QTime(0, 0), Qt::UTC));
    QWidget* window = makeWindow(420, 760);
    QPointer<EventFormSheet> sheet = new EventFormSheet(window, lunch, clock);
    auto answer = sheet->ask();
    ASSERT_TRUE(processEventsUntil([&] { return sheet->isVisible(); }));
    EXPECT_EQ(editorText(sheet, "event-form-title"), QStringLiteral("Lunch"));
    EXPECT_EQ(editorText(sheet, "event-form-details"), QStringLiteral("Noodles"));
    EXPECT_EQ(find<QPushButton>(sheet, "event-form-submit")->text(), QStringLiteral("Save"));
    // The stored day becomes midnight in the clock's zone. Midnight UTC would be 01:00 in Berlin
    // and a different moment.
    EXPECT_EQ(sheet->date(), QDateTime(QDate(2024, 2, 10), QTime(0, 0), kBerlin));

    // The picker offers no day after today.
    click(sheet, "event-form-date");
    QPointer<QCalendarWidget> calendar;
    ASSERT_TRUE(processEventsUntil([&] {
        calendar = window->findChild<QCalendarWidget*>(QStringLiteral("date-picker-calendar"));
        return calendar && calendar->isVisible();
    }));
    // The upper limit is today by the clock, since the history holds what has happened.
    EXPECT_EQ(calendar->maximumDate(), QDate(2024, 3, 5));
    EXPECT_EQ(calendar->minimumDate(), QDate(1900, 1, 1));
    EXPECT_EQ(calendar->selectedDate(), QDate(2024, 2, 10));
    calendar->setSelectedDate(QDate(2024, 3, 1));
    // The button is not inside the calendar, so it is searched for from the calendar's window.
    click(calendar->window(), "date-picker-ok");
    // The picked day reaches the sheet only after the picker has answered, so submitting before
    // this wait could save the old day.
    ASSERT_TRUE(processEventsUntil([&] { return sheet->date().date() == QDate(2024, 3, 1); }));
    EXPECT_EQ(find<people_form::RowButton>(sheet, "event-form-date")->label(),
              QStringLiteral("Mar 1, 2024"));
    click(sheet, "event-form-submit");
    const auto result = runTask(std::move(answer));
    ASSERT_TRUE(result);
    // A picked day has no time of its own and is answered as midnight in Berlin, unlike the
    // untouched "now" of a new event.
    EXPECT_EQ(result->date, QDateTime(QDate(2024, 3, 1), QTime(0, 0), kBerlin));
    EXPECT_EQ(result->title, QStringLiteral("Lunch"));
}

// The reminder dialog.

TEST_F(PeopleFormsTest, TheReminderDialogProposesTheDatesNextOccurrence) {
    // `today` and `now` set the clock, `date` is what the dialog is opened for, and the rest is
    // what it should propose before the user touches anything.
    struct Case {
        const char* name;
        QDate today;
        QTime now;
        std::optional<PersonImportantDate> date;
        QDate proposed;
        QString text;
        bool yearly;
    };
    // No year is needed: the next occurrence is worked out from the day and month alone.
    const PersonImportantDate birthday(QStringLiteral("b"), QString(), 17, 5);
    // On 1 June the 17 May of that year is over, so 2025 is proposed. From March 2025 the next 29
    // February is in 2028, and no other day stands in for it. On the day itself today is kept even
    // at 15:00, after the proposed 10:00. Without a date it is tomorrow, with a general text and
    // no yearly repetition.
    for (const Case& c : {
             Case{"birthday passed this year", QDate(2024, 6, 1), QTime(9, 0), birthday,
                  QDate(2025, 5, 17), QStringLiteral("Birthday"), true},
             Case{"29 February", QDate(2025, 3, 1), QTime(9, 0),
                  PersonImportantDate(QStringLiteral("l"), QStringLiteral("Leap"), 29, 2),
                  QDate(2028, 2, 29), QStringLiteral("Leap"), true},
             Case{"today, after 10:00", QDate(2024, 5, 17), QTime(15, 0), birthday,
                  QDate(2024, 5, 17), QStringLiteral("Birthday"), true},
             Case{"no date", QDate(2024, 6, 1), QTime(15, 30), std::nullopt, QDate(2024, 6, 2),
                  QStringLiteral("Get in touch"), false},
         }) {
        SCOPED_TRACE(c.name);
        const auto clock = clockAt(c.today, c.now);
        QWidget* window = makeWindow(800, 700);
        QPointer<ReminderDialog> dialog = new ReminderDialog(window, c.date, clock);
        auto answer = dialog->ask();
        ASSERT_TRUE(processEventsUntil([&] { return dialog->isVisible(); }));
        EXPECT_EQ(dialog->date(), c.proposed);
        // The same in each case: neither the clock's time nor the kind of reminder moves the
        // proposed 10:00.
        EXPECT_EQ(dialog->time(), QTime(10, 0));
        EXPECT_EQ(find<QLineEdit>(dialog, "reminder-text")->text(), c.text);
        EXPECT_EQ(find<QCheckBox>(dialog, "reminder-yearly")->isChecked(), c.yearly);
        EXPECT_EQ(find<people_form::RowButton>(dialog, "reminder-time")->label(),
                  QStringLiteral("10:00 AM"));
        // Submitted untouched, so the answer has to match the proposal. In the case at 15:00 that
        // moment has already passed, and the dialog still gives it.
        click(dialog, "reminder-submit");
        const auto result = runTask(std::move(answer));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->when, QDateTime(c.proposed, QTime(10, 0), kBerlin));
        EXPECT_EQ(result->text, c.text);
        EXPECT_EQ(result->yearly, c.yearly);
    }
}

TEST_F(PeopleFormsTest, RemindNeedsATextAndTakesThePickedTimeAndRepetition) {
    const auto clock = clockAt(QDate(2024, 6, 1), QTime(15, 30));
    QWidget* window = makeWindow(800, 700);
    // Opened for a birthday, the dialog starts with a text and the yearly box ticked, so clearing
    // both below is a real change.
    QPointer<ReminderDialog> dialog = new ReminderDialog(
        window, PersonImportantDate(QStringLiteral("b"), QString(), 17, 5), clock);
    auto answer = dialog->ask();
    ASSERT_TRUE(processEventsUntil([&] { return dialog->isVisible(); }));
    auto* remind = find<QPushButton>(dialog, "reminder-submit");
    type(dialog, "reminder-text", QString());
    // Here the button itself is disabled while the text is empty or only blanks, where the other
    // forms accept the press and show a message.
    EXPECT_FALSE(remind->isEnabled());
    type(dialog, "reminder-text", QStringLiteral("   "));
    EXPECT_FALSE(remind->isEnabled());
    // Return must not get round the disabled button: the dialog has to be still there once events
    // have settled.
    QTest::keyClick(find<QWidget>(dialog, "reminder-text"), Qt::Key_Return);
    test::settle();
    ASSERT_TRUE(dialog);
    type(dialog, "reminder-text", QStringLiteral("  Buy flowers "));
    EXPECT_TRUE(remind->isEnabled());

    click(dialog, "reminder-time");
    QPointer<QTimeEdit> time;
    ASSERT_TRUE(processEventsUntil([&] {
        time = window->findChild<QTimeEdit*>(QStringLiteral("time-picker-field"));
        return time && time->isVisible();
    }));
    time->setTime(QTime(8, 45));
    click(time->window(), "time-picker-ok");
    // Waits for the first picker's answer before the second one is opened.
    ASSERT_TRUE(processEventsUntil([&] { return dialog->time() == QTime(8, 45); }));

    click(dialog, "reminder-date");
    QPointer<QCalendarWidget> calendar;
    ASSERT_TRUE(processEventsUntil([&] {
        calendar = window->findChild<QCalendarWidget*>(QStringLiteral("date-picker-calendar"));
        return calendar && calendar->isVisible();
    }));
    EXPECT_EQ(calendar->minimumDate(), QDate(2024, 6, 1));
    // The range is 3650 days and not ten calendar years: with 29 February 2028 and 2032 on the way
    // it ends on 30 May 2034, two days short of 1 June.
    EXPECT_EQ(calendar->maximumDate(), QDate(2034, 5, 30));
    calendar->setSelectedDate(QDate(2024, 8, 9));
    click(calendar->window(), "date-picker-ok");
    ASSERT_TRUE(processEventsUntil([&] { return dialog->date() == QDate(2024, 8, 9); }));

    find<QCheckBox>(dialog, "reminder-yearly")->setChecked(false);
    click(dialog, "reminder-submit");
    const auto result = runTask(std::move(answer));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, QStringLiteral("Buy flowers"));
    // The day and the time come from separate pickers and are joined in the clock's zone; the
    // outer blanks of the text are gone by then.
    EXPECT_EQ(result->when, QDateTime(QDate(2024, 8, 9), QTime(8, 45), kBerlin));
    EXPECT_FALSE(result->yearly);
}
