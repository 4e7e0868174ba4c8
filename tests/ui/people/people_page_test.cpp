/*
 * Drives the people page in a window with clicks and keys, and checks both what it shows and what
 * ends up stored. A test first makes a scope with its repositories, may seed it with six people,
 * and then opens the page, which reads through a view model over those repositories. The helpers
 * look widgets up by object name and wait in the event loop, because loads, saves and dialogs
 * finish there. The window has to go before the view model, and the view model before the
 * repositories. A second fixture puts the page on one of two synchronized devices and follows a
 * change from either one to the other and to the server.
 */
#include "ui/people/people_page.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/use_cases/linked_delete_use_cases.h"
#include "support/clipped_texts.h"
#include "support/conflict_decisions.h"
#include "support/coordinated_device.h"
#include "support/dialog_reach.h"
#include "support/keyboard.h"
#include "support/menu_clicks.h"
#include "support/people_fixture.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "support/write_faults.h"
#include "ui/people/event_form_sheet.h"
#include "ui/people/people_page_view_model.h"
#include "ui/people/person_form_dialog.h"
#include "ui/people/reminder_dialog.h"
#include "ui/sync/sync_conflicts_page.h"
#include "widgets/bottom_sheet.h"
#include "widgets/navigator.h"
#include "widgets/people/people_list_model.h"
#include "widgets/people/people_list_pane.h"
#include "widgets/people/person_detail.h"
#include "widgets/snack_bar.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// Pads n with zeros to twelve digits, so personId(1) ends in "-000000000001" and the result has
// the form of a UUID. The ids of people, events and dates start with b1, b3 and b2, which keeps
// them apart when they are made from the same number.
QString personId(int n) {
    return QStringLiteral("b1000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}
QString pageEventId(int n) {
    return QStringLiteral("b3000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}
QString dateId(int n) {
    return QStringLiteral("b2000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

const QString kPageAnn = personId(1);
const QString kBoris = personId(2);
const QString kAnna = personId(3);
const QString kPageCid = personId(4);
const QString kDora = personId(5);

// The people page in a navigator over real repositories; "today" is 5 March 2024.
class PeoplePageTest : public UiTest {
protected:
    // The page holds a plain pointer to the view model, and the view model works on what p holds,
    // so they go in the order of use. The members of a base class outlive those of the derived
    // one: left to the destructors, the window would still be there after the model had gone. Some
    // tests call this in mid-test to start afresh; on pointers that are already empty the resets
    // do nothing.
    void TearDown() override {
        window_.reset();
        model.reset();
        p.reset();
    }

    void makeScope(bool account = false) { p = std::make_unique<PeopleFixture>(account); }

    // Ann (yesterday's coffee, a job to ask about), Boris (lunch in February), anna (no
    // events), Cid (birthday on 10 March), Dora (wedding day on 8 March) and Eve (birthday on
    // 20 March).
    void seedPeople() {
        // savePerson of the fixture takes the id, the name and a circle and gives back the record.
        // The fields it has no argument for are filled in afterwards, and saving the record again
        // under the same id updates the same person.
        PersonRecord ann = p->savePerson(kPageAnn, QStringLiteral("Ann"));
        ann.importantNow = QStringLiteral("New job");
        ann.facts = {QStringLiteral("Tea")};
        // An important date is given by its id, label, day, month and an optional year. An empty
        // label stands for a birthday, which the page names in the user's language. This one, 1
        // December, is far enough off to stay out of the dates that are coming up on 5 March.
        ann.importantDates = {PersonImportantDateRecord{dateId(1), QString(), 1, 12, std::nullopt}};
        runTask(p->people->savePerson(ann));
        p->saveEvent(pageEventId(1), kPageAnn, QDate(2024, 3, 4), QStringLiteral("Coffee"));
        p->savePerson(kBoris, QStringLiteral("Boris"), RepositoryPersonCircle::work);
        p->saveEvent(pageEventId(2), kBoris, QDate(2024, 2, 1), QStringLiteral("Lunch"));
        p->savePerson(kAnna, QStringLiteral("anna"), RepositoryPersonCircle::close);
        PersonRecord cid = p->savePerson(kPageCid, QStringLiteral("Cid"));
        cid.importantDates = {PersonImportantDateRecord{dateId(4), QString(), 10, 3, 1990}};
        runTask(p->people->savePerson(cid));
        PersonRecord dora = p->savePerson(kDora, QStringLiteral("Dora"));
        dora.importantDates = {
            PersonImportantDateRecord{dateId(5), QStringLiteral("Wedding"), 8, 3, std::nullopt}};
        runTask(p->people->savePerson(dora));
        PersonRecord eve = p->savePerson(personId(6), QStringLiteral("Eve"));
        eve.importantDates = {PersonImportantDateRecord{dateId(6), QString(), 20, 3, std::nullopt}};
        runTask(p->people->savePerson(eve));
    }

    // Builds the view model, the window and the page in it, and returns once the first load has
    // ended, whether it succeeded or failed. With an initial person the page may show that person
    // alone. The function returns void because the ASSERT macros leave it with a plain return;
    // such a failure ends this function and not the test that called it.
    void open(int width, std::optional<QString> initialPerson = std::nullopt,
              std::optional<QString> initialEvent = std::nullopt, int height = 800) {
        // The new view model replaces the one before, to which a page opened earlier still points.
        // A test that opens the page in a loop can drop the old window first for that reason. The
        // id callback reads p when it is called, not when it is made.
        model = std::make_unique<RepositoryPeoplePageViewModel>(
            p->linkedDeletes, p->people, p->tasks, [this] { return p->nextId(); }, p->clock);
        QWidget* window = makeWindow(width, height);
        navigator = new Navigator(window);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        page = new PeoplePage(model.get(), initialPerson, initialEvent);
        navigator->setRoot(page);
        ASSERT_TRUE(processEventsUntil([&] { return !page->isLoading(); }));
        QApplication::processEvents();
    }

    PeopleListPane* pane() { return page->listPane(); }
    PeopleListModel* rows() { return pane()->model(); }

    // Reads the rows from the list's model, so the result is the order and the selection of people
    // after the filter and the search, including rows that are scrolled out of view.
    QStringList names() {
        QStringList result;
        for (int row = 0; row < rows()->rowCount(); ++row)
            result << rows()->index(row).data().toString();
        return result;
    }

    QString rowData(const QString& name, int role) {
        for (int row = 0; row < rows()->rowCount(); ++row) {
            if (rows()->index(row).data().toString() == name)
                return rows()->index(row).data(role).toString();
        }
        return QStringLiteral("<none>");
    }

    // Gives the first descendant with that object name and type, or null when there is none. Rows
    // and sections can share a name, so where several may exist the tests use findChildren or
    // start from a narrower parent.
    template <typename T = QWidget>
    T* find(QWidget* in, const char* name) {
        return in->findChild<T*>(QString::fromLatin1(name));
    }

    void click(QWidget* widget) { ASSERT_TRUE(clickShown(widget)); }

    // The rows are drawn by the view and are not widgets, so the click goes to the viewport at the
    // middle of the row's rectangle. For a row out of view that point lies outside the viewport,
    // hence the scrollTo before it.
    void clickPerson(const QString& name) {
        QListView* list = pane()->listView();
        for (int row = 0; row < rows()->rowCount(); ++row) {
            const QModelIndex index = rows()->index(row);
            if (index.data().toString() != name) continue;
            list->scrollTo(index);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualRect(index).center());
            return;
        }
        ADD_FAILURE() << "no tile for " << name.toStdString();
    }

    // Waits for a top-level dialog or an overlay of type T over the window.
    template <typename T>
    T* waitFor() {
        T* found = nullptr;
        processEventsUntil([&] {
            found = window_->findChild<T*>();
            return found && found->isVisible();
        });
        EXPECT_NE(found, nullptr);
        return found;
    }

    // Chooses `entry` in the edit/delete menu of `button`.
    void chooseInMenu(QToolButton* button, const QString& entry) {
        click(button);
        ASSERT_TRUE(clickMenuEntry(QStringLiteral("people-menu"), entry));
    }

    // Clicks the button that `field` shows for `action`.
    void clickFieldAction(QLineEdit* field, QAction* action) {
        for (auto* button : field->findChildren<QToolButton*>()) {
            if (button->defaultAction() == action) return click(button);
        }
        ADD_FAILURE() << "the field shows no button for " << action->objectName().toStdString();
    }

    // Answers the open confirmation dialog.
    void confirmDialog(bool yes) {
        QWidget* dialog = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            dialog = window_->findChild<QWidget*>(QStringLiteral("confirm-dialog"));
            return dialog && dialog->isVisible();
        }));
        click(find(dialog, yes ? "confirm-delete" : "confirm-cancel"));
    }

    // Waits for the snack bar to show `text`, then dismisses it.
    bool snackBarShows(const QString& text) {
        SnackBarHost* host = SnackBarHost::of(window_.get());
        const bool shown = processEventsUntil([&] { return host->currentText() == text; });
        if (!shown) ADD_FAILURE() << "snack bar shows " << host->currentText().toStdString();
        host->dismiss();
        return shown;
    }

    std::unique_ptr<PeopleFixture> p;
    std::unique_ptr<RepositoryPeoplePageViewModel> model;
    // The window's widgets own each other and go with it. These pointers turn null at that moment,
    // so a test never keeps the address of a page that has been deleted.
    QPointer<Navigator> navigator;
    QPointer<PeoplePage> page;
};

}  // namespace

TEST_F(PeoplePageTest, TheListIsOrderedByLatestEventWithTheNextTwoDatesAbove) {
    makeScope();
    seedPeople();
    open(390);
    EXPECT_FALSE(page->isWide());
    // Ann's event is of 4 March and Boris's of 1 February, so they lead. The other four have no
    // events and follow by name without regard to case, which puts "anna" ahead of "Cid".
    EXPECT_EQ(names(), QStringList({"Ann", "Boris", "anna", "Cid", "Dora", "Eve"}));
    EXPECT_EQ(find<QLabel>(pane(), "people-heading")->text(), QStringLiteral("Recent"));
    EXPECT_EQ(find<QLabel>(pane(), "people-count")->text(), QStringLiteral("6"));
    // The line under a name has an order of preference. Ann has a text of what matters now, which
    // wins over her event "Coffee"; Boris has none and shows the title of his latest event; anna
    // has neither and shows her circle. The date is that of the latest event, so hers is empty.
    EXPECT_EQ(rowData(QStringLiteral("Ann"), PeopleListModel::SubtitleRole),
              QStringLiteral("New job"));
    EXPECT_EQ(rowData(QStringLiteral("Ann"), PeopleListModel::DateRole),
              QStringLiteral("Yesterday"));
    EXPECT_EQ(rowData(QStringLiteral("Boris"), PeopleListModel::SubtitleRole),
              QStringLiteral("Lunch"));
    EXPECT_EQ(rowData(QStringLiteral("Boris"), PeopleListModel::DateRole), QStringLiteral("Feb 1"));
    EXPECT_EQ(rowData(QStringLiteral("anna"), PeopleListModel::SubtitleRole),
              QStringLiteral("Close"));
    EXPECT_EQ(rowData(QStringLiteral("anna"), PeopleListModel::DateRole), QString());

    // Three dates come up; the strip shows the first two.
    const auto soon = pane()->findChildren<QPushButton*>(QStringLiteral("people-soon-row"));
    ASSERT_EQ(soon.size(), 2);
    EXPECT_EQ(find<QLabel>(soon.at(0), "people-soon-name")->text(), QStringLiteral("Dora"));
    EXPECT_EQ(find<QLabel>(soon.at(0), "people-soon-date")->text(),
              QStringLiteral("Wedding · March\u00A08"));
    EXPECT_EQ(find<QLabel>(soon.at(1), "people-soon-name")->text(), QStringLiteral("Cid"));
    EXPECT_EQ(find<QLabel>(soon.at(1), "people-soon-date")->text(),
              QStringLiteral("Birthday · March\u00A010"));
}

TEST_F(PeoplePageTest, AComingUpDateIsNeverBrokenBetweenItsDayAndMonth) {
    makeScope();
    seedPeople();
    for (const ScreenLook& look : {ScreenLook{"ru", 390, 20}, ScreenLook{"en", 390, 20}}) {
        // The old window goes before the language and font change and before open replaces the
        // view model, so that no page lives through either.
        window_.reset();
        const ScopedScreenLook scoped(look);
        open(look.width);
        const auto soon = pane()->findChildren<QPushButton*>(QStringLiteral("people-soon-row"));
        ASSERT_EQ(soon.size(), 2);
        for (QPushButton* row : soon) {
            // section takes what follows the first separator: "Wedding · March 8" gives "March 8".
            // Without a separator it gives an empty string, which the assertion after it catches;
            // otherwise the search for a space would pass on nothing. The no-break space is a
            // different character and is not found by it.
            const QString shown = find<QLabel>(row, "people-soon-date")->text();
            // The line may break after the dot, never inside the date after it.
            const QString date = shown.section(QStringLiteral(" · "), 1);
            ASSERT_FALSE(date.isEmpty()) << shown.toStdString();
            EXPECT_FALSE(date.contains(QLatin1Char(' '))) << shown.toStdString();
        }
        // The two languages put the parts in opposite order, "March 8" and "8 марта", so the
        // no-break space has to come from each language's own date form.
        EXPECT_TRUE(find<QLabel>(soon.at(0), "people-soon-date")
                        ->text()
                        .endsWith(look.locale == std::string("ru")
                                      ? QStringLiteral("8\u00A0марта")
                                      : QStringLiteral("March\u00A08")));
        window_.reset();
    }
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(PeoplePageTest, SearchAndCircleFilterNarrowTheList) {
    makeScope();
    seedPeople();
    open(390);
    QLineEdit* search = pane()->searchField();
    auto* clear = find<QAction>(search, "people-search-clear");
    auto* filter = find<QAction>(search, "people-filter");
    ASSERT_TRUE(clear && filter);
    EXPECT_FALSE(clear->isVisible());

    // The names are read right after the keys with no wait in between, so the list has to be
    // filtered within the key event itself. "ann" finds both Ann and anna, and any narrowing
    // changes the heading from "Recent" to "All people" and the count to the rows left.
    QTest::keyClicks(search, QStringLiteral("ann"));
    EXPECT_EQ(names(), QStringList({"Ann", "anna"}));
    EXPECT_EQ(find<QLabel>(pane(), "people-heading")->text(), QStringLiteral("All people"));
    EXPECT_EQ(find<QLabel>(pane(), "people-count")->text(), QStringLiteral("2"));
    EXPECT_TRUE(clear->isVisible());
    // The search finds what the events say as well.
    search->setText(QStringLiteral("coffee"));
    EXPECT_EQ(names(), QStringList({"Ann"}));
    clickFieldAction(search, clear);
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_EQ(names().size(), 6);
    // Spaces filter nothing and keep the recent heading, but the clear button shows.
    QTest::keyClicks(search, QStringLiteral("   "));
    EXPECT_EQ(names().size(), 6);
    EXPECT_EQ(find<QLabel>(pane(), "people-heading")->text(), QStringLiteral("Recent"));
    EXPECT_TRUE(clear->isVisible());
    clickFieldAction(search, clear);

    // The circle sheet: the current choice (everybody) is marked.
    clickFieldAction(search, filter);
    auto* sheet = waitFor<BottomSheet>();
    ASSERT_NE(sheet, nullptr);
    const auto choices = sheet->findChildren<QPushButton*>(QStringLiteral("people-circle-choice"));
    // Everybody comes first, then the four circles, so index 4 is the work circle clicked below.
    // The property "circle" names the choice apart from its translated text.
    ASSERT_EQ(choices.size(), 5);
    QStringList circles;
    for (auto* choice : choices) circles << choice->property("circle").toString();
    EXPECT_EQ(circles, QStringList({"all", "close", "friends", "acquaintances", "work"}));
    EXPECT_TRUE(choices.at(0)->property("current").toBool());
    click(choices.at(4));
    // An optional without a value means everybody. The click answers the sheet, and the page takes
    // the choice over from there, so the test waits for the filter to hold a value before it reads
    // which one.
    ASSERT_TRUE(processEventsUntil([&] { return page->circleFilter().has_value(); }));
    EXPECT_EQ(page->circleFilter(), PersonCircle::work);
    EXPECT_EQ(names(), QStringList({"Boris"}));
    EXPECT_EQ(find<QLabel>(pane(), "people-heading")->text(), QStringLiteral("All people"));
    EXPECT_EQ(find<QLabel>(pane(), "people-count")->text(), QStringLiteral("1"));

    // Dismissing the sheet changes nothing.
    clickFieldAction(search, filter);
    sheet = waitFor<BottomSheet>();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClick(sheet, Qt::Key_Escape);
    // Nothing is expected to happen here, so there is no condition to wait for. The pause gives a
    // change that arrives late the time to show itself before the filter is compared.
    test::settle(300);
    EXPECT_EQ(page->circleFilter(), PersonCircle::work);

    // Nobody matches: the no-results block resets search and filter.
    QTest::keyClicks(search, QStringLiteral("zzz"));
    EXPECT_TRUE(rows()->rowCount() == 0);
    EXPECT_TRUE(find(pane(), "people-no-results")->isVisible());
    EXPECT_FALSE(pane()->listView()->isVisible());
    click(find(pane(), "people-reset-filters"));
    EXPECT_EQ(page->circleFilter(), std::nullopt);
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_EQ(names().size(), 6);
    EXPECT_TRUE(pane()->listView()->isVisible());
}

TEST_F(PeoplePageTest, TheCircleFilterOpensAndChoosesFromTheKeyboard) {
    makeScope();
    seedPeople();
    open(390);
    QLineEdit* search = pane()->searchField();
    search->setFocus();
    // The system gives a window the keyboard through the event loop, so setFocus need not take
    // effect at once. Keys sent before that would go elsewhere.
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == search; }));
    // Tab goes from the field to the filter's button in it; Space opens the circle sheet.
    QTest::keyClick(search, Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    // With an empty search the clear button is hidden, and a hidden button is no stop for Tab. The
    // first stop after the field is therefore the filter's button.
    EXPECT_EQ(focused->objectName(), QStringLiteral("people-filter-button"));
    EXPECT_EQ(focused->parentWidget(), search);
    QTest::keyClick(focused, Qt::Key_Space);
    auto* sheet = waitFor<BottomSheet>();
    ASSERT_NE(sheet, nullptr);

    // Tab through the sheet to the work circle and choose it with Space.
    for (int step = 0; step < 12; ++step) {
        focused = QApplication::focusWidget();
        if (focused && focused->property("circle").toString() == QStringLiteral("work")) break;
        QTest::keyClick(focused ? focused : sheet, Qt::Key_Tab);
    }
    ASSERT_NE(focused, nullptr);
    ASSERT_EQ(focused->property("circle").toString(), QStringLiteral("work"));
    QTest::keyClick(focused, Qt::Key_Space);
    ASSERT_TRUE(processEventsUntil([&] { return names() == QStringList({"Boris"}); }));
    EXPECT_EQ(find<QLabel>(pane(), "people-heading")->text(), QStringLiteral("All people"));
    EXPECT_EQ(find<QLabel>(pane(), "people-count")->text(), QStringLiteral("1"));
}

TEST_F(PeoplePageTest, TheSearchsClearButtonIsReachedWithTabAndClearsWithSpace) {
    makeScope();
    seedPeople();
    open(390);
    QLineEdit* search = pane()->searchField();
    search->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == search; }));
    QTest::keyClicks(search, QStringLiteral("bor"));
    ASSERT_EQ(names(), QStringList({"Boris"}));

    // Tab walks the field's buttons in the order they are shown, left to right.
    QList<QWidget*> stops;
    // Text is in the field now, so both of its buttons show and Tab makes two stops. The loop
    // records them in the order visited and the name picks out the clear button, whichever of the
    // two came first.
    for (int step = 0; step < 2; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        stops << QApplication::focusWidget();
    }
    ASSERT_NE(stops.at(0), nullptr);
    ASSERT_NE(stops.at(1), nullptr);
    QStringList stopNames;
    for (QWidget* stop : stops) stopNames << stop->objectName();
    QWidget* clearButton = nullptr;
    for (QWidget* stop : stops)
        if (stop->objectName() == QStringLiteral("people-search-clear-button")) clearButton = stop;
    ASSERT_NE(clearButton, nullptr) << stopNames.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(clearButton->parentWidget(), search);
    // A widget's geometry is measured in its parent, so the x positions of two buttons in the same
    // field can be compared directly.
    EXPECT_LT(stops.at(0)->geometry().x(), stops.at(1)->geometry().x())
        << stopNames.join(QLatin1Char(' ')).toStdString();

    // Space on it empties the field, and the keyboard goes back to the field.
    QTest::keyClick(clearButton, Qt::Key_Space);
    ASSERT_TRUE(processEventsUntil([&] { return search->text().isEmpty(); }));
    EXPECT_EQ(names().size(), 6);
    // Emptying the field hides the very button that has the keyboard. Qt would then pass the focus
    // on to some other widget, so the page has to hand it back to the field for the user to go on
    // typing.
    EXPECT_EQ(QApplication::focusWidget(), search);
    EXPECT_FALSE(clearButton->isVisible());
}

// The list's rows take the list's width, whether or not its scroll bar shows: nothing scrolls
// sideways, and every row's end is in view.
TEST_F(PeoplePageTest, TheListsRowsFitItsWidthWithItsScrollBar) {
    makeScope();
    seedPeople();
    for (const ScreenLook& look : {ScreenLook{"en", 390, 20}, ScreenLook{"ru", 390, 14}}) {
        const ScopedScreenLook scoped(look);
        window_.reset();
        // A height of 560 leaves too little room for six rows, which brings up the vertical scroll
        // bar. The bar is asserted below, since without it the test would say nothing about rows
        // that have to share the width with one.
        open(look.width, std::nullopt, std::nullopt, 560);
        settle();
        QListView* list = pane()->listView();
        ASSERT_TRUE(list->verticalScrollBar()->isVisible());
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
        for (int row = 0; row < rows()->rowCount(); ++row) {
            const QRect tile = list->visualRect(rows()->index(row));
            EXPECT_EQ(tile.left(), 0) << row;
            // QRect::right is left plus width minus one, so a row that fills a viewport 380 pixels
            // wide ends at 379. A row laid out over the bar as well would end further right than
            // the viewport.
            EXPECT_EQ(tile.right(), list->viewport()->width() - 1) << row;
        }
    }
}

// The reminder's form takes the width the window leaves it: its text field is shown whole.
TEST_F(PeoplePageTest, TheReminderFormIsShownWholeInANarrowWindow) {
    makeScope();
    seedPeople();
    for (const ScreenLook& look :
         {ScreenLook{"en", 320, 14}, ScreenLook{"ru", 390, 20}, ScreenLook{"ru", 1280, 14}}) {
        const ScopedScreenLook scoped(look);
        window_.reset();
        open(look.width);
        clickPerson(QStringLiteral("Ann"));
        // The page has a detail of its own, hidden in the narrow layout, and the person's page
        // opened there holds another. Both may have a button of this name, so the search goes on
        // until it meets one that is visible.
        QWidget* remind = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            for (auto* button :
                 window_->findChildren<QWidget*>(QStringLiteral("person-detail-remind")))
                if (button->isVisible()) remind = button;
            return remind != nullptr;
        }));
        click(remind);
        auto* dialog = waitFor<ReminderDialog>();
        ASSERT_NE(dialog, nullptr);
        auto* field = find<QLineEdit>(dialog, "reminder-text");
        ASSERT_NE(field, nullptr);
        // The helper gives the texts that are cut off. Comparing with an empty list, rather than
        // checking a count, makes a failure print which texts they are.
        EXPECT_EQ(settledClippedTexts(window_.get()), QStringList());
        // A field cut off at the edge of the dialog or the window has a visible region smaller
        // than its own rectangle, so equality means that it is shown from end to end.
        EXPECT_EQ(field->visibleRegion().boundingRect(), field->rect());
        // Where the window has room, the form keeps its width.
        if (look.width >= 900) EXPECT_EQ(field->width(), 430);
        click(find(dialog, "reminder-cancel"));
        // Closing the dialog does not delete it at once. Waiting for it to be gone keeps the next
        // round from finding it.
        ASSERT_TRUE(processEventsUntil([&] { return !window_->findChild<ReminderDialog*>(); }));
    }
}

TEST_F(PeoplePageTest, WithNobodyOnlyTheEmptyStateShowsAndAddsTheFirstPerson) {
    makeScope();
    open(390);
    EXPECT_TRUE(find(pane(), "people-empty")->isVisible());
    EXPECT_FALSE(pane()->searchField()->isVisible());
    EXPECT_FALSE(find(pane(), "people-soon")->isVisible());
    EXPECT_FALSE(find(pane(), "people-heading")->isVisible());

    // The empty state takes the place of the search field, the dates and the heading, so its own
    // button is the way to the form that adds the first person.
    click(find(pane(), "people-empty-action"));
    auto* dialog = waitFor<PersonFormDialog>();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(find(dialog, "person-form-name"), QStringLiteral("Zoe"));
    click(find(dialog, "person-form-save"));
    EXPECT_TRUE(snackBarShows(QStringLiteral("Person saved")));
    EXPECT_EQ(names(), QStringList({"Zoe"}));
    // Saving a new person selects them even where no detail is shown beside the list, so widening
    // the window later has a person to show.
    ASSERT_TRUE(page->selectedPerson());
    EXPECT_EQ(page->selectedPerson()->displayName(), QStringLiteral("Zoe"));
    // The narrow layout keeps the list; no detail page opens.
    EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(PeoplePageTest, TheEmptyStatesTextsAreShownWholeInBothLanguagesAndAtALargerFont) {
    const ScreenLook cases[] = {{"en", 390, 14},  {"ru", 390, 14}, {"en", 1280, 14},
                                {"ru", 1280, 14}, {"en", 390, 20}, {"ru", 390, 20},
                                {"ru", 1280, 20}};
    makeScope();
    for (const ScreenLook& c : cases) {
        window_.reset();
        const ScopedScreenLook look(c);
        open(c.width);
        QWidget* empty = find(pane(), "people-empty");
        ASSERT_TRUE(empty->isVisible());
        EXPECT_EQ(settledClippedTexts(empty), QStringList());
        window_.reset();
    }
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(PeoplePageTest, TheWindowKeepsItsWidthWhenThePageOpens) {
    // The wide layout first lays the list out over the whole window, then narrows it.
    const ScreenLook cases[] = {{"en", 390, 14},  {"ru", 1280, 14}, {"en", 1280, 20},
                                {"ru", 1280, 20}, {"en", 390, 20},  {"ru", 390, 20}};
    for (const ScreenLook& c : cases) {
        // Each look is tried with an empty list and with people, as the two show different
        // widgets. makeScope starts a new store in each round, so nobody from the round before
        // turns up under "nobody".
        for (const bool withPeople : {false, true}) {
            SCOPED_TRACE(withPeople ? "with people" : "nobody");
            window_.reset();
            const ScopedScreenLook look(c);
            makeScope();
            if (withPeople) seedPeople();
            open(c.width);
            settle();
            // A top-level window grows when its layout needs more than it has. One label that
            // cannot shrink or wrap would be enough to push the window beyond the asked width, and
            // that is what these comparisons would catch.
            EXPECT_EQ(window_->width(), c.width);
            EXPECT_EQ(navigator->width(), c.width);
            EXPECT_EQ(settledClippedTexts(pane()), QStringList());
            window_.reset();
        }
    }
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(PeoplePageTest, TheLayoutSwitchesAt900) {
    makeScope();
    seedPeople();
    open(900);
    // The limit belongs to the wide layout: 900 is wide, and the 899 used further down is narrow.
    EXPECT_TRUE(page->isWide());
    EXPECT_EQ(pane()->width(), PeoplePage::kListPaneWidth);
    EXPECT_TRUE(find(page, "people-divider")->isVisible());
    EXPECT_TRUE(find(page, "people-select-person")->isVisible());
    EXPECT_EQ(find<QLabel>(page, "people-select-person")->text(),
              QStringLiteral("Select a person to see their details"));

    // A person opened in the wide layout shows beside the list and is marked there.
    clickPerson(QStringLiteral("Boris"));
    ASSERT_TRUE(page->selectedPerson());
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_TRUE(page->detail()->isVisible());
    EXPECT_EQ(find<QLabel>(page->detail(), "person-detail-name")->text(), QStringLiteral("Boris"));
    EXPECT_EQ(rowData(QStringLiteral("Boris"), PeopleListModel::SelectedRole),
              QStringLiteral("true"));

    // Narrowing hides the detail and takes the mark off the row but keeps the selected person and
    // opens no page. That is why widening to 1200 brings Boris back without another click.
    window_->resize(899, 800);
    ASSERT_TRUE(processEventsUntil([&] { return !page->isWide(); }));
    EXPECT_FALSE(page->detail()->isVisible());
    EXPECT_FALSE(find(page, "people-divider")->isVisible());
    EXPECT_EQ(rowData(QStringLiteral("Boris"), PeopleListModel::SelectedRole),
              QStringLiteral("false"));
    EXPECT_EQ(navigator->depth(), 1);

    window_->resize(1200, 800);
    ASSERT_TRUE(processEventsUntil([&] { return page->isWide(); }));
    EXPECT_TRUE(page->detail()->isVisible());
    EXPECT_EQ(find<QLabel>(page->detail(), "person-detail-name")->text(), QStringLiteral("Boris"));
}

TEST_F(PeoplePageTest, EnterOnTheRowThatHasTheKeyboardOpensThePersonInBothLayouts) {
    makeScope();
    seedPeople();
    for (const int width : {1200, 390}) {
        SCOPED_TRACE(width);
        open(width);
        QListView* list = pane()->listView();
        list->setFocus(Qt::TabFocusReason);
        // Home goes to row 0 and Down to row 1, which is Boris in the seeded order. Using the
        // second row shows that Enter follows the current row and does not just take the first
        // one.
        QTest::keyClick(list, Qt::Key_Home);
        QTest::keyClick(list, Qt::Key_Down);
        const QString name = list->currentIndex().data().toString();
        ASSERT_EQ(name, names().at(1));
        QTest::keyClick(list, Qt::Key_Return);
        ASSERT_TRUE(processEventsUntil([&] {
            return page->selectedPerson() && page->selectedPerson()->displayName() == name;
        }));
        // In the wide layout the detail is part of the people page. In the narrow one it is on a
        // page of its own, which the navigator has on top after Enter.
        QWidget* shown = width > 900 ? page->detail() : navigator->currentPage();
        ASSERT_TRUE(processEventsUntil([&] {
            auto* label = find<QLabel>(shown, "person-detail-name");
            return label && label->isVisible() && label->text() == name;
        }));
        if (width > 900) {
            // The list keeps the keyboard beside the detail, on the row opened.
            EXPECT_TRUE(list->hasFocus());
            EXPECT_EQ(list->currentIndex().data().toString(), name);
            continue;
        }
        EXPECT_EQ(navigator->depth(), 2);
        // The keyboard is on a control of the person's page, where it once stayed on the page's
        // container with nothing on screen marked; Escape goes back to the row.
        auto* detail = shown->findChild<PersonDetail*>();
        ASSERT_NE(detail, nullptr);
        // TabFocus is one bit of the focus policy, so the mask accepts StrongFocus, which includes
        // it, and refuses ClickFocus, which does not. The focus moves once the page is shown,
        // hence the wait.
        EXPECT_TRUE(processEventsUntil([&] {
            QWidget* focused = QApplication::focusWidget();
            return focused && focused->isVisible() && (focused->focusPolicy() & Qt::TabFocus) &&
                   detail->isAncestorOf(focused);
        })) << (QApplication::focusWidget()
                    ? QApplication::focusWidget()->objectName().toStdString()
                    : "nothing");
        // Tab goes round the page from control to control, never to the detail's scrolling
        // area, which marks nothing.
        QWidget* first = QApplication::focusWidget();
        int unmarked = 0;
        // The walk ends when the keyboard is back where it started. If it never returns, the forty
        // presses run out and the comparison with first fails. A QPlainTextEdit is no QScrollArea
        // in Qt's class tree, so a text field on the way is not counted as an unmarked stop.
        for (int press = 0; press < 40; ++press) {
            test::pressKey(Qt::Key_Tab);
            if (QApplication::focusWidget() == first) break;
            if (qobject_cast<QScrollArea*>(QApplication::focusWidget())) ++unmarked;
        }
        EXPECT_EQ(QApplication::focusWidget(), first);
        EXPECT_EQ(unmarked, 0);
        test::pressKey(Qt::Key_Escape);
        ASSERT_TRUE(processEventsUntil([&] { return navigator->depth() == 1; }));
        EXPECT_TRUE(processEventsUntil([&] { return list->hasFocus(); }));
        EXPECT_EQ(list->currentIndex().data().toString(), name);
    }
}

// The soon rows and the detail's sections are made anew on every change; Tab still goes
// through the controls in the order the screen shows them, and again so after an entry is
// added.
TEST_F(PeoplePageTest, TabGoesThroughTheListAndTheDetailInTheOrderTheyAreShown) {
    makeScope();
    seedPeople();
    open(1000);
    clickPerson(QStringLiteral("Ann"));
    // Rows made anew show from the event loop.
    const auto shown = [](QWidget* in, const char* name) {
        int count = 0;
        for (QWidget* widget : in->findChildren<QWidget*>(QString::fromLatin1(name)))
            count += widget->isVisible() ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(processEventsUntil([&] {
        return shown(pane(), "people-soon-row") == 2 &&
               shown(page->detail(), "person-event-menu") == 1;
    }));
    // Walks from the search field until Tab comes round to it again, with thirty steps as the
    // limit. Stops without an object name are passed over, so the list compared below holds just
    // the named ones. The check for being back leaves out step 0, where the search field itself
    // has the focus.
    const auto tabOrder = [&] {
        auto* search = find<QLineEdit>(pane(), "people-search");
        search->setFocus();
        QStringList names;
        for (int step = 0; step < 30; ++step) {
            QWidget* focused = QApplication::focusWidget();
            if (!focused || (step > 0 && focused == search)) break;
            if (!focused->objectName().isEmpty()) names << focused->objectName();
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        return names;
    };
    // Each coming date is a stop of its own, which is why the row's name appears twice, while the
    // whole list of people is a single stop. The submit button of the quick entry is not among
    // them; the field is empty both times the order is taken.
    const QStringList inOrder = {QStringLiteral("people-search"),
                                 QStringLiteral("people-filter-button"),
                                 QStringLiteral("people-add"),
                                 QStringLiteral("people-soon-row"),
                                 QStringLiteral("people-soon-row"),
                                 QStringLiteral("people-list"),
                                 QStringLiteral("person-detail-remind"),
                                 QStringLiteral("person-detail-menu"),
                                 QStringLiteral("people_quick_event_date"),
                                 QStringLiteral("people_quick_event_field"),
                                 QStringLiteral("person-about-toggle"),
                                 QStringLiteral("person-add-entry"),
                                 QStringLiteral("person-event-menu")};
    EXPECT_EQ(tabOrder(), inOrder);

    auto* field = find<QPlainTextEdit>(page->detail(), "people_quick_event_field");
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("Tea"));
    click(find(page->detail(), "people_quick_event_submit"));
    ASSERT_TRUE(processEventsUntil([&] {
        return shown(pane(), "people-soon-row") == 2 &&
               shown(page->detail(), "person-event-menu") == 2;
    }));
    QStringList withTheEntry = inOrder;
    // The new entry brings its own menu button at the end of the timeline's stops. Nothing before
    // it may move, although the sections were built again in between.
    withTheEntry << QStringLiteral("person-event-menu");
    EXPECT_EQ(tabOrder(), withTheEntry);
}

// The people list and a person of a long name with events, a reminder and coming dates show
// every text whole and no control over another or out of reach in every window the user may
// have, the list and the person's page alike, as does the empty list before anyone is added.
TEST_F(PeoplePageTest, TheListAndAPersonFitEveryWindow) {
    makeScope();
    // With nobody yet, the empty state.
    for (const auto& [look, height] : screenWindows()) {
        const ScopedScreenLook shown(look);
        SCOPED_TRACE(height);
        open(look.width, std::nullopt, std::nullopt, height);
        ASSERT_TRUE(find(pane(), "people-empty")->isVisible());
        EXPECT_EQ(settledClippedTexts(window_.get()), QStringList());
        EXPECT_EQ(settledMisplacedControls(window_.get()), QStringList());
        window_.reset();
        model.reset();
        settle();
    }
    seedPeople();
    // Long words with few places to break are the hard case for a layout: a label that wraps at
    // spaces still needs the width of its longest word.
    const QString name = QStringLiteral("Константинопольская-Васильчикова Александра");
    PersonRecord long_ = p->savePerson(personId(7), name);
    long_.importantNow = QStringLiteral("Переосвидетельствование водительского удостоверения");
    // 7 March is two days away, ahead of Dora's 8 March and Cid's 10 March, so this long label is
    // sure to be in the strip, which has room for just two dates.
    long_.importantDates = {PersonImportantDateRecord{
        dateId(7), QStringLiteral("Годовщина первой встречи на конференции"), 7, 3, 1990}};
    runTask(p->people->savePerson(long_));
    p->saveEvent(pageEventId(8), personId(7), QDate(2024, 3, 4),
                 QStringLiteral("Достопримечательности Санкт-Петербурга"),
                 QStringLiteral("Высокопроизводительные электрогенераторы"));
    for (const auto& [look, height] : screenWindows()) {
        const ScopedScreenLook shown(look);
        SCOPED_TRACE(height);
        open(look.width, std::nullopt, std::nullopt, height);
        // The list is measured before the click and the person after it. In a narrow window the
        // second page covers the first, and measuring at the end alone would leave the list
        // unchecked.
        EXPECT_EQ(settledClippedTexts(window_.get()), QStringList());
        EXPECT_EQ(settledMisplacedControls(window_.get()), QStringList());
        clickPerson(name);
        ASSERT_TRUE(processEventsUntil([&] {
            auto* shownName = window_->findChild<QLabel*>(QStringLiteral("person-detail-name"));
            return shownName && shownName->isVisible() && shownName->text() == name;
        }));
        EXPECT_EQ(settledClippedTexts(window_.get()), QStringList());
        EXPECT_EQ(settledMisplacedControls(window_.get()), QStringList());
        window_.reset();
        model.reset();
        settle();
    }
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(PeoplePageTest, ANarrowDetailPageFollowsTheDetailRevisionAndItsEdits) {
    makeScope();
    seedPeople();
    open(390);
    clickPerson(QStringLiteral("Ann"));
    ASSERT_TRUE(processEventsUntil([&] { return navigator->depth() == 2; }));
    QWidget* detailPage = navigator->currentPage();
    EXPECT_EQ(detailPage->objectName(), QStringLiteral("people-detail-page"));
    EXPECT_EQ(find<QLabel>(detailPage, "person-detail-name")->text(), QStringLiteral("Ann"));

    // A silent reload does not touch the page until the detail revision moves on.
    p->saveEvent(pageEventId(7), kPageAnn, QDate(2024, 3, 5), QStringLiteral("Call"));
    // The view is split on purpose into two checks: the page's own data already has two events,
    // while the detail still shows one. Waiting for the data first makes sure that the reload has
    // happened and that the unchanged detail is not just a matter of timing.
    ASSERT_TRUE(processEventsUntil([&] { return page->eventsOf(kPageAnn).size() == 2; }));
    EXPECT_EQ(detailPage->findChildren<QWidget*>(QStringLiteral("person-timeline-event")).size(),
              1);

    // Editing the person from the page's menu.
    chooseInMenu(find<QToolButton>(detailPage, "person-detail-menu"), QStringLiteral("edit"));
    auto* dialog = waitFor<PersonFormDialog>();
    ASSERT_NE(dialog, nullptr);
    auto* name = find<QLineEdit>(dialog, "person-form-name");
    // The form opens with the current name in the field. Selecting it makes the typed text replace
    // it; without that the keys would be added to "Ann".
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Ann Lee"));
    click(find(dialog, "person-form-save"));
    EXPECT_TRUE(snackBarShows(QStringLiteral("Person saved")));
    EXPECT_EQ(find<QLabel>(detailPage, "person-detail-name")->text(), QStringLiteral("Ann Lee"));
    // Saving the edit moves the detail revision on, so the timeline is built again and picks up
    // the call that the silent reload had left out. It is the same page object as before, and the
    // depth stays 2.
    EXPECT_EQ(detailPage->findChildren<QWidget*>(QStringLiteral("person-timeline-event")).size(),
              2);
    EXPECT_EQ(names().at(0), QStringLiteral("Ann Lee"));
    EXPECT_EQ(navigator->depth(), 2);
}

TEST_F(PeoplePageTest, DeletingFromTheNarrowPageClosesItOnlyAfterSuccess) {
    for (const bool accepted : {false, true}) {
        SCOPED_TRACE(accepted ? "accepted" : "rejected");
        // The deletion is put to the account's side, which answers yes or no in the two rounds, so
        // the scope is made with an account. The reply has to be set before the page asks.
        makeScope(true);
        seedPeople();
        if (accepted) {
            p->engineAcceptsDeletes();
        } else {
            p->engineRejectsDeletes(QStringLiteral("reference_conflict"), QStringLiteral("{}"));
        }
        open(390);
        clickPerson(QStringLiteral("Boris"));
        ASSERT_TRUE(processEventsUntil([&] { return navigator->depth() == 2; }));
        QWidget* detailPage = navigator->currentPage();
        chooseInMenu(find<QToolButton>(detailPage, "person-detail-menu"), QStringLiteral("delete"));
        // The question says what goes with the person.
        EXPECT_TRUE(processEventsUntil([&] {
            auto* dialog = window_->findChild<QWidget*>(QStringLiteral("confirm-dialog"));
            if (!dialog || !dialog->isVisible()) return false;
            // The label with the question is recognized by its whole text. It names the person and
            // says that the history and the reminders go too, so a change to those words in the
            // translations shows up here.
            for (QLabel* label : dialog->findChildren<QLabel*>())
                if (label->text() ==
                    QStringLiteral("Boris will be deleted with their history and their reminders."))
                    return true;
            return false;
        }));
        confirmDialog(true);
        if (accepted) {
            EXPECT_TRUE(snackBarShows(QStringLiteral("Person deleted")));
            EXPECT_EQ(navigator->depth(), 1);
            EXPECT_FALSE(names().contains(QStringLiteral("Boris")));
            EXPECT_FALSE(page->selectedPerson());
        } else {
            EXPECT_TRUE(snackBarShows(
                QStringLiteral("Something went wrong: This item is still used elsewhere, so the "
                               "change could not be applied.")));
            // After a refusal the person is still there, so their page stays open and the list
            // keeps the row. Closing the page before the answer is known would leave the user in
            // the list with nothing deleted.
            EXPECT_EQ(navigator->depth(), 2);
            EXPECT_TRUE(names().contains(QStringLiteral("Boris")));
        }
        // The second round needs a new scope, and this takes down the window and the view model of
        // the first before it. The framework calls it once more at the end of the test.
        TearDown();
    }
}

TEST_F(PeoplePageTest, EventsChangeTheTimelineAtOnce) {
    makeScope();
    seedPeople();
    open(1280);
    clickPerson(QStringLiteral("Ann"));
    PersonDetail* detail = page->detail();
    // Titles are read from the widgets of the timeline and not from the view model, so the
    // comparisons below show what the user sees at once, before any reload.
    const auto titles = [&] {
        QStringList result;
        for (auto* item : detail->findChildren<QWidget*>(QStringLiteral("person-timeline-event")))
            result << find<QLabel>(item, "person-event-title")->text();
        return result;
    };
    ASSERT_EQ(titles(), QStringList({"Coffee"}));

    // An entry added with an earlier day takes its day's place.
    click(find(detail, "person-add-entry"));
    auto* sheet = waitFor<EventFormSheet>();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClicks(find(sheet, "event-form-title"), QStringLiteral("Concert"));
    click(find(sheet, "event-form-date"));
    QCalendarWidget* calendar = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        calendar = window_->findChild<QCalendarWidget*>(QStringLiteral("date-picker-calendar"));
        return calendar && calendar->isVisible();
    }));
    calendar->setSelectedDate(QDate(2024, 3, 1));
    // window() gives the top-level widget that the calendar is in, so the OK button is found there
    // whether the picker is a dialog of its own or lies over the page.
    click(find(calendar->window(), "date-picker-ok"));
    // The picker hands its day to the sheet through the event loop. Submitting earlier could store
    // the entry under the day the sheet opened with.
    ASSERT_TRUE(processEventsUntil([&] { return sheet->date().date() == QDate(2024, 3, 1); }));
    click(find(sheet, "event-form-submit"));
    EXPECT_TRUE(snackBarShows(QStringLiteral("Entry added to history")));
    // The timeline runs from the latest day to the earliest, so the concert of 1 March goes below
    // the coffee of 4 March although it was added later.
    EXPECT_EQ(titles(), QStringList({"Coffee", "Concert"}));

    // The quick entry composer.
    auto* field = find<QPlainTextEdit>(detail, "people_quick_event_field");
    field->setFocus();
    // The first line becomes the title, as the expected list shows with "Phone call". The new
    // entry stands above the coffee of 4 March, and the composer is empty again after a save that
    // succeeded.
    field->setPlainText(QStringLiteral("Phone call\nabout the move"));
    click(find(detail, "people_quick_event_submit"));
    EXPECT_TRUE(snackBarShows(QStringLiteral("Entry added to history")));
    EXPECT_EQ(titles(), QStringList({"Phone call", "Coffee", "Concert"}));
    EXPECT_TRUE(find<QPlainTextEdit>(detail, "people_quick_event_field")->toPlainText().isEmpty());

    // Deleted: gone from the timeline before any reload.
    QWidget* coffee = nullptr;
    for (auto* item : detail->findChildren<QWidget*>(QStringLiteral("person-timeline-event"))) {
        if (item->property("eventId").toString() == pageEventId(1)) coffee = item;
    }
    ASSERT_NE(coffee, nullptr);
    chooseInMenu(find<QToolButton>(coffee, "person-event-menu"), QStringLiteral("delete"));
    confirmDialog(true);
    EXPECT_TRUE(snackBarShows(QStringLiteral("Entry deleted")));
    EXPECT_EQ(titles(), QStringList({"Phone call", "Concert"}));

    // The stored order comes back with the next reload.
    ASSERT_TRUE(
        processEventsUntil([&] { return runTask(model->loadEvents(kPageAnn)).size() == 2; }));
    // Phone call and Concert are left after the deletion. The stored order agrees with the one
    // that the page had already shown on its own.
    EXPECT_EQ(runTask(model->loadEvents(kPageAnn)).at(0).title(), QStringLiteral("Phone call"));
}

// The search looks in what the list holds now: an entry added to a person's history is found
// at once, and a person whose only match was an entry deleted since is not; the rows under
// "Coming up" stay as they are while the user types.
TEST_F(PeoplePageTest, TheSearchFindsEntriesAsTheyAreNowWhileTheComingUpRowsStay) {
    makeScope();
    seedPeople();
    open(1280);
    clickPerson(QStringLiteral("Ann"));
    PersonDetail* detail = page->detail();
    // The row pointers are kept to be compared later. Equal pointers mean that the very same
    // widgets are still there, which rows built again with the same text would not pass.
    const auto soon = pane()->findChildren<QPushButton*>(QStringLiteral("people-soon-row"));
    ASSERT_EQ(soon.size(), 2);
    QLineEdit* search = pane()->searchField();
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("plumber"));
    // No row is left, and yet Ann stays open in the detail beside the list, since the search
    // narrows the list and not the selection. That lets the entry below be added while the query
    // is still in the field.
    EXPECT_EQ(names(), QStringList());
    EXPECT_EQ(pane()->findChildren<QPushButton*>(QStringLiteral("people-soon-row")), soon);

    auto* field = find<QPlainTextEdit>(detail, "people_quick_event_field");
    field->setFocus();
    field->setPlainText(QStringLiteral("Called the plumber"));
    click(find(detail, "people_quick_event_submit"));
    EXPECT_TRUE(snackBarShows(QStringLiteral("Entry added to history")));
    // The field still says "plumber" and nobody typed anything: the list is filtered again because
    // the events changed. The same holds in the other direction below, where deleting the coffee
    // takes Ann out of a search for it.
    EXPECT_EQ(names(), QStringList({"Ann"}));
    // Coffee was Ann's only entry that says so.
    search->setText(QStringLiteral("coffee"));
    EXPECT_EQ(names(), QStringList({"Ann"}));
    QWidget* coffee = nullptr;
    for (auto* item : detail->findChildren<QWidget*>(QStringLiteral("person-timeline-event"))) {
        if (item->property("eventId").toString() == pageEventId(1)) coffee = item;
    }
    ASSERT_NE(coffee, nullptr);
    chooseInMenu(find<QToolButton>(coffee, "person-event-menu"), QStringLiteral("delete"));
    confirmDialog(true);
    EXPECT_TRUE(snackBarShows(QStringLiteral("Entry deleted")));
    EXPECT_EQ(names(), QStringList());
    EXPECT_EQ(pane()->findChildren<QPushButton*>(QStringLiteral("people-soon-row")), soon);
}

// A window 480 px high with the large font: the sheets of the people page, opened with the
// user's clicks, scroll what the window cannot hold and leave nothing out of reach.
TEST_F(PeoplePageTest, ItsSheetsScrollInAShortWindowInsteadOfSqueezing) {
    makeScope();
    seedPeople();
    // Of this look the language and the font count; the window widths come from the table below.
    // The wide window reaches the event form through the detail, the narrow one the circle sheet
    // through the search field.
    const ScopedScreenLook shown({"en", 390, 20});
    const struct {
        const char* sheet;
        int width;
    } sheets[] = {{"the event form", 1280}, {"the circle filter", 390}};
    for (const auto& c : sheets) {
        SCOPED_TRACE(c.sheet);
        window_.reset();
        open(c.width, std::nullopt, std::nullopt, 480);
        BottomSheet* sheet = nullptr;
        if (c.width >= 900) {
            clickPerson(QStringLiteral("Ann"));
            click(find(page->detail(), "person-add-entry"));
            sheet = waitFor<EventFormSheet>();
        } else {
            QLineEdit* search = pane()->searchField();
            clickFieldAction(search, find<QAction>(search, "people-filter"));
            sheet = waitFor<BottomSheet>();
        }
        ASSERT_NE(sheet, nullptr);
        // The panel rests on the bottom edge of the sheet once it is in place. Positions taken
        // while it is still on its way would report controls as out of reach that are not.
        ASSERT_TRUE(processEventsUntil(
            [&] { return sheet->panel()->geometry().bottom() == sheet->rect().bottom(); }));
        settle();
        expectEveryControlInReach(sheet);
    }
}

TEST_F(PeoplePageTest, AFailedQuickEntryKeepsItsText) {
    makeScope();
    seedPeople();
    open(1280);
    clickPerson(QStringLiteral("Ann"));
    PersonDetail* detail = page->detail();
    // With its table renamed, the insert fails inside SQLite like a real write error, after the
    // page has taken the text. The name is put back at the end of the test.
    onWorker(*p->f.database, [](SqliteConnection& c) {
        c.execute("ALTER TABLE person_events RENAME TO person_events_away");
    });
    auto* field = find<QPlainTextEdit>(detail, "people_quick_event_field");
    field->setPlainText(QStringLiteral("Dinner"));
    click(find(detail, "people_quick_event_submit"));
    EXPECT_TRUE(snackBarShows(QStringLiteral("Something went wrong: The operation failed.")));
    EXPECT_EQ(find<QPlainTextEdit>(detail, "people_quick_event_field")->toPlainText(),
              QStringLiteral("Dinner"));
    // The button has to be usable again after the failure; text that was kept is of no help if it
    // cannot be sent a second time.
    EXPECT_TRUE(find<QToolButton>(detail, "people_quick_event_submit")->isEnabled());
    onWorker(*p->f.database, [](SqliteConnection& c) {
        c.execute("ALTER TABLE person_events_away RENAME TO person_events");
    });
}

// A new person and an edit of one, saved while the disk is full and while another process
// holds the database: the error shows, the form stays open with everything typed, nothing is
// stored or reported as saved, and Save stores it once the disk or the database is free.
TEST_F(PeoplePageTest, AFailedSaveKeepsTheFormOpenWithWhatWasTyped) {
    makeScope();
    seedPeople();
    open(1280);
    const QStringList before = names();

    click(find(pane(), "people-add"));
    auto* dialog = waitFor<PersonFormDialog>();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(find(dialog, "person-form-name"), QStringLiteral("Zoe"));
    QTest::keyClicks(find(dialog, "person-form-remember"), QStringLiteral("Moving in May"));
    ScopedFullDisk full;
    click(find(dialog, "person-form-save"));
    EXPECT_TRUE(snackBarShows(QStringLiteral("Something went wrong: The operation failed.")));
    // A QPointer turns null when the dialog is deleted. The same variable can therefore say first
    // that the form has stayed and later, after the save that works, that it has gone.
    QPointer<PersonFormDialog> form = dialog;
    ASSERT_TRUE(form && form->isVisible());
    EXPECT_EQ(form->nameField()->text(), QStringLiteral("Zoe"));
    EXPECT_EQ(find<QPlainTextEdit>(form, "person-form-remember")->toPlainText(),
              QStringLiteral("Moving in May"));
    // The list is compared as a whole with the names from before, so neither a new row nor a
    // changed order slips through after the failed save.
    EXPECT_EQ(names(), before);
    // Releasing the fault in mid-test, with the form untouched, makes the second click a true
    // repeat: whatever is stored now comes from what the form had kept.
    full.release();
    click(find(form, "person-form-save"));
    EXPECT_TRUE(snackBarShows(QStringLiteral("Person saved")));
    EXPECT_TRUE(processEventsUntil([&] { return !form; }));
    EXPECT_TRUE(names().contains(QStringLiteral("Zoe")));

    clickPerson(QStringLiteral("Boris"));
    chooseInMenu(find<QToolButton>(page->detail(), "person-detail-menu"), QStringLiteral("edit"));
    dialog = waitFor<PersonFormDialog>();
    ASSERT_NE(dialog, nullptr);
    form = dialog;
    find<QLineEdit>(form, "person-form-name")->selectAll();
    QTest::keyClicks(find(form, "person-form-name"), QStringLiteral("Boris Petrov"));
    // The lock is held through a pointer so that the test can let go of it between the two saves.
    // Unlike the full disk, it refuses the write because another holder has the database.
    auto lock = std::make_unique<HeldDatabaseLock>(p->f.database->databaseFile());
    click(find(form, "person-form-save"));
    EXPECT_TRUE(snackBarShows(QStringLiteral("Something went wrong: The operation failed.")));
    ASSERT_TRUE(form && form->isVisible());
    EXPECT_EQ(form->nameField()->text(), QStringLiteral("Boris Petrov"));
    // contains compares whole names, so a row that already said "Boris Petrov" would not pass for
    // "Boris". The list must go on showing what is stored, not what was typed.
    EXPECT_TRUE(names().contains(QStringLiteral("Boris")));
    lock.reset();
    click(find(form, "person-form-save"));
    EXPECT_TRUE(snackBarShows(QStringLiteral("Person saved")));
    EXPECT_TRUE(processEventsUntil([&] { return !form; }));
    EXPECT_TRUE(names().contains(QStringLiteral("Boris Petrov")));
    EXPECT_EQ(integrityOf(*p->f.database), QStringLiteral("ok"));
}

// An entry added while the disk is full: the error shows, the sheet stays with its title and
// details (and cannot be put away while the save runs), the history is as before, and the
// same submit adds it once there is space.
TEST_F(PeoplePageTest, AnEntryThatCannotBeStoredStaysInItsSheet) {
    makeScope();
    seedPeople();
    open(1280);
    clickPerson(QStringLiteral("Ann"));
    PersonDetail* detail = page->detail();
    click(find(detail, "person-add-entry"));
    QPointer<EventFormSheet> sheet = waitFor<EventFormSheet>();
    ASSERT_TRUE(sheet);
    QTest::keyClicks(find(sheet, "event-form-title"), QStringLiteral("Concert"));
    QTest::keyClicks(find(sheet, "event-form-details"), QStringLiteral("Front row"));
    {
        ScopedFullDisk full;
        click(find(sheet, "event-form-submit"));
        EXPECT_TRUE(snackBarShows(QStringLiteral("Something went wrong: The operation failed.")));
    }
    ASSERT_TRUE(sheet && !sheet->isFinished());
    EXPECT_EQ(sheet->titleField()->text(), QStringLiteral("Concert"));
    EXPECT_EQ(find<QPlainTextEdit>(sheet, "event-form-details")->toPlainText(),
              QStringLiteral("Front row"));
    // The stored history is asked as well as the sheet: one event, the coffee, shows that the
    // failed save left nothing behind.
    EXPECT_EQ(runTask(model->loadEvents(kPageAnn)).size(), 1);
    click(find(sheet, "event-form-submit"));
    EXPECT_TRUE(snackBarShows(QStringLiteral("Entry added to history")));
    // A finished sheet may still exist for a moment or be deleted already. The pointer is null in
    // the second case, so it is tested before isFinished is called.
    EXPECT_TRUE(processEventsUntil([&] { return !sheet || sheet->isFinished(); }));
    // The live query brings the stored entry a moment after the write.
    EXPECT_TRUE(
        processEventsUntil([&] { return runTask(model->loadEvents(kPageAnn)).size() == 2; }));
    EXPECT_EQ(integrityOf(*p->f.database), QStringLiteral("ok"));
}

TEST_F(PeoplePageTest, AReminderOfADateIsStoredAsATaskOfThePerson) {
    makeScope();
    seedPeople();
    open(1280);
    clickPerson(QStringLiteral("Cid"));
    PersonDetail* detail = page->detail();
    // The important dates are in the part of the detail that this toggle opens, and a click needs
    // its button to be shown.
    click(find(detail, "person-about-toggle"));
    click(find(detail, "person-date-remind"));
    auto* dialog = waitFor<ReminderDialog>();
    ASSERT_NE(dialog, nullptr);
    // Cid's birthday is 10 March 1990. Seen from 5 March 2024 its next occurrence is 10 March
    // 2024, which the dialog offers as the day of the reminder.
    EXPECT_EQ(dialog->date(), QDate(2024, 3, 10));
    click(find(dialog, "reminder-submit"));
    EXPECT_TRUE(snackBarShows(QStringLiteral("Reminder created")));
    const QList<RepositoryTaskRecord> tasks = runTask(p->tasks->getTasks());
    ASSERT_EQ(tasks.size(), 1);
    // The task points to the person and to the date it was made from. Its text joins the date's
    // name, "Birthday" for the empty label, with the person's name, and it repeats each year as
    // the date does. The time is the one the dialog came up with, as the test changes nothing.
    EXPECT_EQ(tasks.at(0).personId, kPageCid);
    EXPECT_EQ(tasks.at(0).importantDateId, dateId(4));
    EXPECT_EQ(tasks.at(0).rawContent, QStringLiteral("Birthday · Cid"));
    EXPECT_EQ(tasks.at(0).recurrenceRule, QStringLiteral("yearly"));
    EXPECT_EQ(tasks.at(0).scheduledLocalDate, QDate(2024, 3, 10));
    EXPECT_EQ(tasks.at(0).scheduledLocalTime, QStringLiteral("10:00"));

    // The header's bell never reuses a reminder.
    click(find(detail, "person-detail-remind"));
    dialog = waitFor<ReminderDialog>();
    ASSERT_NE(dialog, nullptr);
    click(find(dialog, "reminder-submit"));
    EXPECT_TRUE(snackBarShows(QStringLiteral("Reminder created")));
    EXPECT_EQ(runTask(p->tasks->getTasks()).size(), 2);
}

// A reminder asked for while another process holds the database: the error shows, the dialog
// stays with the text typed, no task is stored, and the same submit stores it once the
// database is free.
TEST_F(PeoplePageTest, AReminderThatCannotBeStoredStaysInItsDialog) {
    makeScope();
    seedPeople();
    open(1280);
    clickPerson(QStringLiteral("Cid"));
    click(find(page->detail(), "person-detail-remind"));
    QPointer<ReminderDialog> dialog = waitFor<ReminderDialog>();
    ASSERT_TRUE(dialog);
    auto* text = find<QLineEdit>(dialog, "reminder-text");
    text->selectAll();
    QTest::keyClicks(text, QStringLiteral("Ask about the new flat"));
    {
        // Another holder has the database from here to the end of the block. The lock is gone by
        // the time the tasks are read and the reminder is submitted again.
        HeldDatabaseLock lock(p->f.database->databaseFile());
        click(find(dialog, "reminder-submit"));
        EXPECT_TRUE(snackBarShows(QStringLiteral("Something went wrong: The operation failed.")));
    }
    ASSERT_TRUE(dialog && dialog->isVisible());
    EXPECT_EQ(find<QLineEdit>(dialog, "reminder-text")->text(),
              QStringLiteral("Ask about the new flat"));
    EXPECT_TRUE(runTask(p->tasks->getTasks()).isEmpty());
    click(find(dialog, "reminder-submit"));
    EXPECT_TRUE(snackBarShows(QStringLiteral("Reminder created")));
    EXPECT_TRUE(processEventsUntil([&] { return !dialog; }));
    const QList<RepositoryTaskRecord> tasks = runTask(p->tasks->getTasks());
    ASSERT_EQ(tasks.size(), 1);
    // The typed text replaces the dialog's suggestion, but the person's name is still added after
    // it, so the task can be understood away from the page.
    EXPECT_EQ(tasks.at(0).rawContent, QStringLiteral("Ask about the new flat · Cid"));
}

TEST_F(PeoplePageTest, ChangesElsewhereReloadSilently) {
    makeScope();
    seedPeople();
    open(390);
    bool spinner = false;
    QObject guard;
    QTimer watch;
    // A loading state that comes and goes would be missed by a look at the end. The timer looks
    // every millisecond while the test waits, and the |= keeps a single sighting for good.
    QObject::connect(&watch, &QTimer::timeout, &guard, [&] { spinner |= page->isLoading(); });
    watch.start(1);
    p->savePerson(personId(9), QStringLiteral("Fay"));
    ASSERT_TRUE(processEventsUntil([&] { return names().contains(QStringLiteral("Fay")); }));
    EXPECT_FALSE(spinner);
    EXPECT_EQ(find<QLabel>(pane(), "people-count")->text(), QStringLiteral("7"));
}

TEST_F(PeoplePageTest, EventsWrittenElsewhereReorderTheListAndChangeItsRows) {
    makeScope();
    seedPeople();
    open(390);
    ASSERT_EQ(names(), QStringList({"Ann", "Boris", "anna", "Cid", "Dora", "Eve"}));
    // Eve's first event (another screen or a pull) puts her first, under its title.
    p->saveEvent(pageEventId(7), personId(6), QDate(2024, 3, 5), QStringLiteral("Walk"));
    ASSERT_TRUE(processEventsUntil([&] { return names().value(0) == QStringLiteral("Eve"); }));
    EXPECT_EQ(names(), QStringList({"Eve", "Ann", "Boris", "anna", "Cid", "Dora"}));
    EXPECT_EQ(rowData(QStringLiteral("Eve"), PeopleListModel::SubtitleRole),
              QStringLiteral("Walk"));
    EXPECT_EQ(rowData(QStringLiteral("Eve"), PeopleListModel::DateRole), QStringLiteral("Today"));
    // Boris's only event moved back in time: he goes after the people whose events are later.
    p->saveEvent(pageEventId(2), kBoris, QDate(2023, 1, 1), QStringLiteral("Old lunch"));
    ASSERT_TRUE(processEventsUntil([&] {
        return rowData(QStringLiteral("Boris"), PeopleListModel::SubtitleRole) ==
               QStringLiteral("Old lunch");
    }));
    EXPECT_EQ(names(), QStringList({"Eve", "Ann", "Boris", "anna", "Cid", "Dora"}));
    EXPECT_EQ(rowData(QStringLiteral("Boris"), PeopleListModel::DateRole), QStringLiteral("Jan 1"));
    // Ann's only event deleted: she goes among the people without events.
    runTask(p->people->deleteEvent(pageEventId(1)));
    ASSERT_TRUE(processEventsUntil([&] {
        return names() == QStringList({"Eve", "Boris", "Ann", "anna", "Cid", "Dora"});
    }));
}

TEST_F(PeoplePageTest, AFailedLoadShowsTheErrorStateWithRetry) {
    makeScope();
    // The database is closed before the page opens, so its first load fails, and so does the one
    // that the retry asks for.
    runTask(p->f.database->close());
    open(390);
    QWidget* error = find(page, "people-error");
    ASSERT_TRUE(error->isVisible());
    EXPECT_EQ(find<QLabel>(error, "people-error-text")->text(),
              QStringLiteral("The operation failed."));
    EXPECT_FALSE(pane()->isVisible());
    int loads = 0;
    // The connection is made after the first load has ended, so the count begins with the retry.
    // Waiting for it proves that the button started a load, which the error alone could not, since
    // it looks the same before and after.
    QObject::connect(page, &PeoplePage::loadFinished, page, [&] { ++loads; });
    click(find(error, "people-retry"));
    ASSERT_TRUE(processEventsUntil([&] { return loads == 1; }));
    EXPECT_TRUE(find(page, "people-error")->isVisible());
}

TEST_F(PeoplePageTest, TheSearchPageShowsOnlyThePersonAndRevealsTheEvent) {
    makeScope();
    seedPeople();
    // The forty entries run from 22 December 2023 for 10 back to 13 November 2023 for 49. Number
    // 20 is of 12 December and stands twelfth, after Lunch and ten newer ones, far enough down
    // that the detail has to scroll to show it.
    for (int n = 10; n < 50; ++n) {
        p->saveEvent(pageEventId(n), kBoris, QDate(2024, 1, 1).addDays(-n),
                     QStringLiteral("Old %1").arg(n));
    }
    open(1280, kBoris, pageEventId(20));
    EXPECT_FALSE(pane()->isVisible());
    EXPECT_FALSE(find(page, "people-divider")->isVisible());
    ASSERT_TRUE(page->detail()->isVisible());
    EXPECT_EQ(find<QLabel>(page->detail(), "person-detail-name")->text(), QStringLiteral("Boris"));
    ASSERT_TRUE(processEventsUntil([&] { return page->isRevealed(); }));
    QWidget* item = page->detail()->highlightedItem();
    ASSERT_NE(item, nullptr);
    QScrollArea* scroll = page->detail()->scrollArea();
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
    // The entry is placed a fifth of the way down the viewport: with a height of 600 its top is at
    // 120, give or take 2 pixels. mapTo turns its position into the viewport's coordinates, where
    // the scrolling is already counted in.
    EXPECT_NEAR(item->mapTo(scroll->viewport(), QPoint(0, 0)).y(),
                int(0.2 * scroll->viewport()->height()), 2);
    TearDown();

    // A person the list does not hold gives the normal layout.
    makeScope();
    seedPeople();
    // No person has this id. The page must then fall back to the list and the hint, and not show
    // an empty detail alone.
    open(1280, personId(77));
    EXPECT_TRUE(pane()->isVisible());
    EXPECT_TRUE(find(page, "people-select-person")->isVisible());
}

// A person changed or deleted elsewhere (by a synchronization, say) while the form is open:
// its save puts only what the user changed there onto the person as it is now, so the alias
// and the fact added meanwhile stay; a person deleted meanwhile stays deleted, the user is told
// and the form keeps what was typed. Before, the form's whole old copy was written back: the
// new alias and fact went, and the deleted person came back.
TEST_F(PeoplePageTest, AFormsSaveKeepsWhatChangedElsewhereWhileItWasOpen) {
    makeScope();
    seedPeople();
    open(1280);

    clickPerson(QStringLiteral("Ann"));
    chooseInMenu(find<QToolButton>(page->detail(), "person-detail-menu"), QStringLiteral("edit"));
    QPointer<PersonFormDialog> form = waitFor<PersonFormDialog>();
    ASSERT_TRUE(form);
    // The record is read and saved after the form has opened, so the form's copy lacks the new
    // alias and fact. The save below has to work from three things: the person as the form opened,
    // as typed, and as stored now.
    PersonRecord ann = *runTask(firstOf(p->people->watchPerson(kPageAnn)));
    ann.aliases << QStringLiteral("Annie");
    ann.facts << QStringLiteral("Plays chess");
    runTask(p->people->savePerson(ann));
    auto* remember = find<QPlainTextEdit>(form, "person-form-remember");
    remember->selectAll();
    QTest::keyClicks(remember, QStringLiteral("Moving in May"));
    click(find(form, "person-form-save"));
    EXPECT_TRUE(snackBarShows(QStringLiteral("Person saved")));
    EXPECT_TRUE(processEventsUntil([&] { return !form; }));
    const PersonRecord saved = *runTask(firstOf(p->people->watchPerson(kPageAnn)));
    // The typed text is the one field the user changed, and it is stored. The alias and the new
    // fact come from the other change, and "Tea" was there from the start.
    EXPECT_EQ(saved.importantNow, QStringLiteral("Moving in May"));
    EXPECT_EQ(saved.aliases, QStringList{QStringLiteral("Annie")});
    EXPECT_EQ(saved.facts, (QStringList{QStringLiteral("Tea"), QStringLiteral("Plays chess")}));

    clickPerson(QStringLiteral("Boris"));
    chooseInMenu(find<QToolButton>(page->detail(), "person-detail-menu"), QStringLiteral("edit"));
    form = waitFor<PersonFormDialog>();
    ASSERT_TRUE(form);
    // The deletion goes straight to the repository while the form is open, so the save finds
    // nobody to put the new name on.
    runTask(p->people->deletePerson(kBoris));
    find<QLineEdit>(form, "person-form-name")->selectAll();
    QTest::keyClicks(find(form, "person-form-name"), QStringLiteral("Boris Petrov"));
    click(find(form, "person-form-save"));
    EXPECT_TRUE(
        snackBarShows(QStringLiteral("Something went wrong: This entry is no longer available.")));
    ASSERT_TRUE(form && form->isVisible());
    EXPECT_EQ(form->nameField()->text(), QStringLiteral("Boris Petrov"));
    // The watch gives an optional, and an empty one means that there is no such person. The
    // refused save has not brought Boris back.
    EXPECT_FALSE(runTask(firstOf(p->people->watchPerson(kBoris))));
}

namespace {

// The people page of device B, and device A of the same account, over the fake account server.
class PeoplePageTwoDevicesTest : public PeoplePageTest, protected TwoCoordinatedDevices {
protected:
    void SetUp() override {
        PeoplePageTest::SetUp();
        startDevices(QStringLiteral("d0000000-0000-4000-8000-0000000000a1"),
                     QStringLiteral("d0000000-0000-4000-8000-0000000000b1"));
    }
    // Replaces the order of the base class with that of the devices: the page goes first, what it
    // left in the event loop is handled while the view model still exists, and the repositories of
    // B stop last.
    void TearDown() override {
        window_.reset();
        QApplication::processEvents();
        model.reset();
        stopDevices();
    }
    void openOnB() {
        auto deletes = std::make_shared<LinkedDeleteUseCases>(b->linkedDeletes, b->coordinator);
        model = std::make_unique<RepositoryPeoplePageViewModel>(deletes, b->people, b->tasks,
                                                                nullptr, clock);
        QWidget* window = makeWindow(1280, 800);
        navigator = new Navigator(window);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        page = new PeoplePage(model.get());
        navigator->setRoot(page);
        ASSERT_TRUE(processEventsUntil([&] { return !page->isLoading(); }));
        QApplication::processEvents();
    }
    // The order carries the change across: A sends its own to the server first, and B fetches
    // after that. The other way round B would ask before the change was there. pushFromB is the
    // same with the roles exchanged.
    void pullToB() {
        a->synchronize();
        b->synchronize();
    }
    void pushFromB() {
        b->synchronize();
        a->synchronize();
    }
    QString importantNowOn(CoordinatedDevice& device) {
        const auto person = runTask(firstOf(device.people->watchPerson(kPageAnn)));
        return person ? person->importantNow : QString();
    }
    // Reads the server's copy directly, since two devices that agree with each other could still
    // differ from it. A deleted entity stays on the server with a mark, so it is treated here like
    // one that does not exist.
    QString importantNowOnServer() {
        const auto entity =
            server.entity(kAccountUuid.toStdString(), "person", kPageAnn.toStdString());
        return entity && !entity->deleted
                   ? QString::fromStdString(entity->payload.at("important_now").get<std::string>())
                   : QString();
    }

    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(
        QDateTime::fromMSecsSinceEpoch(kFixedNowMs, QTimeZone::utc()), QTimeZone::utc());
    QCoro::Task<void> conflictsPage;
};

}  // namespace

// A and B change the same field of a person: A's new text of what matters now reaches B while
// B's form is open, and B's save of another text meets A's as a conflict. The page says so; A
// and the server keep A's text, B its own, until B's user decides in the conflicts page, and
// the decision leaves the chosen text on both devices and the server. Before, B's save went
// over A's text without a conflict.
TEST_F(PeoplePageTwoDevicesTest, AFieldChangedOnBothDevicesIsAConflictToDecide) {
    const QString ours = QStringLiteral("Moving in May");
    const QString theirs = QStringLiteral("Started at the bakery");
    PersonRecord ann;
    ann.id = kPageAnn;
    ann.displayName = QStringLiteral("Ann");
    ann.importantNow = QStringLiteral("New job");
    runTask(a->people->savePerson(ann));
    pullToB();
    openOnB();
    clickPerson(QStringLiteral("Ann"));
    chooseInMenu(find<QToolButton>(page->detail(), "person-detail-menu"), QStringLiteral("edit"));
    QPointer<PersonFormDialog> form = waitFor<PersonFormDialog>();
    ASSERT_TRUE(form);
    // The form on B was opened with "New job" and keeps that as its starting point. A now replaces
    // it and B is about to do the same with other words, so both sides differ from the start. The
    // alias is changed on A alone.
    PersonRecord changed = *runTask(firstOf(a->people->watchPerson(kPageAnn)));
    changed.importantNow = theirs;
    changed.aliases << QStringLiteral("Annie");
    runTask(a->people->savePerson(changed));
    pullToB();
    auto* remember = find<QPlainTextEdit>(form, "person-form-remember");
    remember->selectAll();
    QTest::keyClicks(remember, ours);
    click(find(form, "person-form-save"));
    EXPECT_TRUE(snackBarShows(QStringLiteral(
        "Person saved. It was also changed on another device: both versions are kept, choose "
        "one in Sync conflicts.")));
    EXPECT_TRUE(processEventsUntil([&] { return !form; }));
    // Sending does not settle the matter: after both devices have synchronized, A and the server
    // still have A's text and B has its own. The alias was in no conflict and has reached B.
    pushFromB();
    EXPECT_EQ(importantNowOn(*a), theirs);
    EXPECT_EQ(importantNowOnServer(), theirs);
    EXPECT_EQ(importantNowOn(*b), ours);
    EXPECT_EQ(runTask(firstOf(b->people->watchPerson(kPageAnn)))->aliases,
              QStringList{QStringLiteral("Annie")});

    conflictsPage = openSyncConflictsPage(page, b->conflicts);
    SyncConflictsPage* conflicts = conflictsPageWithOneConflict(window_.get());
    ASSERT_TRUE(conflicts);
    const SyncConflictRecord conflict = conflicts->conflicts().front();
    EXPECT_EQ(conflict.entityId, kPageAnn);
    // The local side is what B saved and the server side is what came from A, so keeping the
    // server's version means giving up "Moving in May".
    EXPECT_EQ(conflict.local.payload()->at("important_now"), ours.toStdString());
    EXPECT_EQ(conflict.server.payload()->at("important_now"), theirs.toStdString());
    ASSERT_TRUE(decideOnConflictsPage(conflicts, conflict.conflictId,
                                      QStringLiteral("conflict-keep-server")));
    // The decision is sent first and then fetched in the other direction, so that both devices
    // have seen the result before the three copies are compared.
    pushFromB();
    pullToB();
    EXPECT_EQ(importantNowOn(*a), theirs);
    EXPECT_EQ(importantNowOn(*b), theirs);
    EXPECT_EQ(importantNowOnServer(), theirs);
    for (auto* device : {a.get(), b.get()}) {
        EXPECT_EQ(runTask(firstOf(device->people->watchPerson(kPageAnn)))->aliases,
                  QStringList{QStringLiteral("Annie")});
    }
    // The outbox holds what a device has still to send. When it is empty, the decision has gone
    // through and no copy of the given-up text is waiting to overwrite it.
    EXPECT_EQ(b->count(QStringLiteral("SELECT count(*) FROM sync_outbox")), 0);
}

// A moves a person's wedding day while B's form, open on the person, removes it: B's save meets
// A's change as a conflict instead of deleting it. The page says so; A and the server keep the
// moved day until B's user decides, and keeping the server's version brings the day back to B.
// Before, B's save deleted the day A had moved, without a conflict.
TEST_F(PeoplePageTwoDevicesTest, AnImportantDateChangedOnOneDeviceAndRemovedOnTheOtherIsAConflict) {
    const QString wedding = dateId(5);
    PersonRecord ann;
    ann.id = kPageAnn;
    ann.displayName = QStringLiteral("Ann");
    ann.importantDates = {PersonImportantDateRecord{wedding, QStringLiteral("Wedding"), 8, 3}};
    runTask(a->people->savePerson(ann));
    pullToB();
    openOnB();
    clickPerson(QStringLiteral("Ann"));
    chooseInMenu(find<QToolButton>(page->detail(), "person-detail-menu"), QStringLiteral("edit"));
    QPointer<PersonFormDialog> form = waitFor<PersonFormDialog>();
    ASSERT_TRUE(form);
    PersonRecord moved = *runTask(firstOf(a->people->watchPerson(kPageAnn)));
    moved.importantDates[0].day = 9;
    runTask(a->people->savePerson(moved));
    // B's store now has the 9th while its open form was built with the 8th. Removing the date in
    // the form is a decision about the old day, which the save has to notice.
    pullToB();
    click(find(form, "person-form-date-remove"));
    click(find(form, "person-form-save"));
    EXPECT_TRUE(snackBarShows(QStringLiteral(
        "Person saved. It was also changed on another device: both versions are kept, choose "
        "one in Sync conflicts.")));
    EXPECT_TRUE(processEventsUntil([&] { return !form; }));
    pushFromB();
    const auto daysOn = [&](CoordinatedDevice& device) {
        QList<int> days;
        const auto person = runTask(firstOf(device.people->watchPerson(kPageAnn)));
        if (person)
            for (const auto& date : person->importantDates) days << date.day;
        return days;
    };
    EXPECT_EQ(daysOn(*a), QList<int>{9});
    EXPECT_EQ(daysOn(*b), QList<int>{});
    const auto onServer = [&] {
        const auto entity = server.entity(kAccountUuid.toStdString(), "person_important_date",
                                          wedding.toStdString());
        // A day of the month is at least 1, so 0 can stand for a date that is missing or deleted
        // on the server.
        return entity && !entity->deleted ? entity->payload.at("day").get<int>() : 0;
    };
    EXPECT_EQ(onServer(), 9);

    conflictsPage = openSyncConflictsPage(page, b->conflicts);
    SyncConflictsPage* conflicts = conflictsPageWithOneConflict(window_.get());
    ASSERT_TRUE(conflicts);
    const SyncConflictRecord conflict = conflicts->conflicts().front();
    // An important date is an entity of its own in the synchronization, so the conflict carries
    // the date's id and not Ann's. B's side is a deletion, and the server's side has the day as A
    // moved it.
    EXPECT_EQ(conflict.entityId, wedding);
    EXPECT_TRUE(conflict.local.isDelete());
    EXPECT_EQ(conflict.server.payload()->at("day"), 9);
    ASSERT_TRUE(decideOnConflictsPage(conflicts, conflict.conflictId,
                                      QStringLiteral("conflict-keep-server")));
    pushFromB();
    pullToB();
    // Both devices have the 9th. On B the date has come back from the server's version, as the
    // removal there was given up.
    EXPECT_EQ(daysOn(*a), QList<int>{9});
    EXPECT_EQ(daysOn(*b), QList<int>{9});
    EXPECT_EQ(onServer(), 9);
    EXPECT_EQ(b->count(QStringLiteral("SELECT count(*) FROM sync_outbox")), 0);
}

// B's sheet is open on an entry of Ann's history while A's change of it reaches B, then B's
// user changes the title and saves. What A changed in another field stays beside B's title; a
// title changed on both devices is a conflict that the page names and that the user decides
// in Sync conflicts; an entry A deleted stays deleted, the sheet stays open with what was
// typed and the page says the entry is no longer available. Before, B's save wrote the whole
// entry as the sheet had read it on the version stored then: A's details went, A's title went
// without a conflict, and the deleted entry came back.
TEST_F(PeoplePageTwoDevicesTest, AnEntrysSaveKeepsWhatTheOtherDeviceChangedWhileItsSheetWasOpen) {
    const QString ours = QStringLiteral("Long lunch");
    const QString theirs = QStringLiteral("Dinner");
    const QString harbour = QStringLiteral("At the harbour");
    // One row for each way in which the two changes can meet. The expected title and details are
    // those after a conflict has been decided for the server, so the conflict row names A's title
    // and not the one typed on B.
    struct Case {
        const char* name;
        std::function<void(PersonEventRecord&)> changeOnA;  // none: A deletes the entry
        QString message;
        QString title;    // on both devices and the server once B's save is pushed
        QString details;  // the same
        bool conflict;
    };
    const std::vector<Case> cases = {
        {"details on A, title on B", [&](PersonEventRecord& event) { event.details = harbour; },
         QStringLiteral("Entry saved"), ours, harbour, false},
        {"deleted on A", nullptr,
         QStringLiteral("Something went wrong: This entry is no longer available."), QString(),
         QString(), false},
        // Last, as the conflicts page it opens stays on top.
        {"title on both", [&](PersonEventRecord& event) { event.title = theirs; },
         QStringLiteral("Entry saved. It was also changed on another device: both versions are "
                        "kept, choose one in Sync conflicts."),
         theirs, QString(), true},
    };
    PersonRecord ann;
    ann.id = kPageAnn;
    ann.displayName = QStringLiteral("Ann");
    runTask(a->people->savePerson(ann));
    // Each case gets an entry of its own, with ids 10 to 12 on 4, 5 and 6 March, so that what one
    // case changes or deletes cannot affect the next.
    for (int n = 0; n < int(cases.size()); ++n)
        runTask(a->people->saveEvent(PersonEventRecord{pageEventId(10 + n), kPageAnn,
                                                       QDate(2024, 3, 4 + n),
                                                       QStringLiteral("Coffee"), QString(), 0}));
    pullToB();
    openOnB();
    clickPerson(QStringLiteral("Ann"));

    // Reads the history as the device has it at this moment. An entry that is not in it gives an
    // empty optional, which is how the deletion is told apart from an entry with empty fields.
    const auto eventOn = [&](CoordinatedDevice& device, const QString& id) {
        for (const auto& event : runTask(firstOf(device.people->watchEvents(kPageAnn))))
            if (event.id == id) return std::optional<PersonEventRecord>(event);
        return std::optional<PersonEventRecord>();
    };
    const auto onServer = [&](const QString& id) -> std::optional<std::pair<QString, QString>> {
        const auto entity =
            server.entity(kAccountUuid.toStdString(), "person_event", id.toStdString());
        if (!entity || entity->deleted) return std::nullopt;
        return std::pair{QString::fromStdString(entity->payload.at("title").get<std::string>()),
                         QString::fromStdString(entity->payload.at("details").get<std::string>())};
    };
    for (int n = 0; n < int(cases.size()); ++n) {
        const Case& c = cases[size_t(n)];
        SCOPED_TRACE(c.name);
        const QString id = pageEventId(10 + n);
        // The sheet of the case before has gone.
        ASSERT_TRUE(processEventsUntil([&] { return !window_->findChild<EventFormSheet*>(); }));
        QWidget* item = nullptr;
        // The timeline's items are built again after changes, so the item is looked up anew in
        // each case, by the id of its entry.
        ASSERT_TRUE(processEventsUntil([&] {
            for (auto* each :
                 page->detail()->findChildren<QWidget*>(QStringLiteral("person-timeline-event")))
                if (each->property("eventId").toString() == id) item = each;
            return item != nullptr;
        }));
        chooseInMenu(find<QToolButton>(item, "person-event-menu"), QStringLiteral("edit"));
        QPointer<EventFormSheet> sheet = waitFor<EventFormSheet>();
        ASSERT_TRUE(sheet);
        if (c.changeOnA) {
            PersonEventRecord changed = *eventOn(*a, id);
            c.changeOnA(changed);
            runTask(a->people->saveEvent(changed));
        } else {
            runTask(a->people->deleteEvent(id));
        }
        pullToB();
        // A's change arrives in B's store while the sheet is open. The sheet has to outlive that,
        // even when the entry it was opened on has just been deleted.
        ASSERT_TRUE(sheet);
        auto* title = find<QLineEdit>(sheet, "event-form-title");
        title->selectAll();
        QTest::keyClicks(title, ours);
        click(find(sheet, "event-form-submit"));
        EXPECT_TRUE(snackBarShows(c.message));
        if (c.changeOnA) {
            EXPECT_TRUE(processEventsUntil([&] { return !sheet || sheet->isFinished(); }));
        } else {
            ASSERT_TRUE(sheet && !sheet->isFinished());
            EXPECT_EQ(sheet->titleField()->text(), ours);
            // The refused save leaves the sheet open with the typed title. Escape puts it away, as
            // the next case has to find the timeline uncovered.
            QTest::keyClick(sheet, Qt::Key_Escape);
            EXPECT_TRUE(processEventsUntil([&] { return !sheet || sheet->isFinished(); }));
        }
        pushFromB();
        pullToB();
        if (!c.changeOnA) {
            EXPECT_FALSE(eventOn(*a, id));
            EXPECT_FALSE(eventOn(*b, id));
            EXPECT_FALSE(onServer(id));
            continue;
        }
        // Until the user decides, B keeps its own title and A and the server A's.
        EXPECT_EQ(eventOn(*b, id)->title, ours);
        EXPECT_EQ(eventOn(*b, id)->details, c.details);
        if (c.conflict) {
            conflictsPage = openSyncConflictsPage(page, b->conflicts);
            SyncConflictsPage* conflicts = conflictsPageWithOneConflict(window_.get());
            ASSERT_TRUE(conflicts);
            const SyncConflictRecord conflict = conflicts->conflicts().front();
            EXPECT_EQ(conflict.entityId, id);
            EXPECT_EQ(conflict.local.payload()->at("title"), ours.toStdString());
            EXPECT_EQ(conflict.server.payload()->at("title"), theirs.toStdString());
            ASSERT_TRUE(decideOnConflictsPage(conflicts, conflict.conflictId,
                                              QStringLiteral("conflict-keep-server")));
            // The decision leaves B for the server and A, and the exchange back confirms it on B.
            // In the case without a conflict the synchronization above was enough, so both arrive
            // at the same comparisons.
            pushFromB();
            pullToB();
        }
        for (auto* device : {a.get(), b.get()}) {
            const auto event = eventOn(*device, id);
            ASSERT_TRUE(event);
            EXPECT_EQ(event->title, c.title);
            EXPECT_EQ(event->details, c.details);
        }
        // Title and details are compared as a pair, so a server that had taken one field from A
        // and lost the other would not pass.
        EXPECT_EQ(onServer(id), (std::pair{c.title, c.details}));
    }
    EXPECT_EQ(b->count(QStringLiteral("SELECT count(*) FROM sync_outbox")), 0);
}
