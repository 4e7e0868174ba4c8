#include "widgets/people/person_detail.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "support/clipped_texts.h"
#include "support/menu_clicks.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"

using namespace vellumby;
using vellumby::test::processEventsUntil;

namespace {

const QTimeZone kDetailBerlin("Europe/Berlin");
const QDateTime kTime(QDate(2024, 3, 5), QTime(10, 0), Qt::UTC);
const QString kId = QStringLiteral("b1000000-0000-4000-8000-000000000001");

Person person(QString importantNow = {}, QString howWeMet = {}, QStringList facts = {},
              QList<PersonImportantDate> dates = {}, QDateTime updated = kTime) {
    return Person(kId, QStringLiteral("Ann Lee"), {QStringLiteral("Annie"), QStringLiteral("A")},
                  howWeMet, importantNow, PersonCircle::work, facts, dates, kTime, updated);
}

QList<PersonEvent> events(int count) {
    QList<PersonEvent> list;
    for (int n = 0; n < count; ++n) {
        list << PersonEvent(QStringLiteral("e%1").arg(n), kId, QDate(2024, 3, 1).addDays(-n),
                            QStringLiteral("Event %1").arg(n),
                            n % 2 ? QStringLiteral("Details %1").arg(n) : QString(), kTime);
    }
    return list;
}

// A detail in a window, with actions that record what they were asked.
class PersonDetailTest : public test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window = makeWindow(700, 600);
        detail = new PersonDetail(clock, window);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(detail);
    }

    PersonDetailActions actions() {
        PersonDetailActions a;
        a.addEvent = [this] { calls << QStringLiteral("add"); };
        a.editPerson = [this] { calls << QStringLiteral("edit person"); };
        a.deletePerson = [this] { calls << QStringLiteral("delete person"); };
        a.editEvent = [this](const PersonEvent& e) { calls << "edit " + e.id(); };
        a.deleteEvent = [this](const PersonEvent& e) { calls << "delete " + e.id(); };
        a.createReminder = [this] { calls << QStringLiteral("remind"); };
        a.dateReminder = [this](const PersonImportantDate& d) { calls << "remind " + d.id(); };
        return a;
    }

    template <typename T = QWidget>
    T* find(const char* name) {
        return detail->findChild<T*>(QString::fromLatin1(name));
    }

    void click(QWidget* widget) { ASSERT_TRUE(test::clickShown(widget)); }

    // Chooses `entry` ("edit" or "delete") in the menu of `button` and waits for its action.
    void choose(QToolButton* button, const QString& entry) {
        const qsizetype before = calls.size();
        click(button);
        ASSERT_TRUE(test::clickMenuEntry(QStringLiteral("people-menu"), entry));
        EXPECT_TRUE(processEventsUntil([&] { return calls.size() > before; }));
    }

    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(kTime, kDetailBerlin);
    QWidget* window = nullptr;
    QPointer<PersonDetail> detail;
    QStringList calls;
};

}  // namespace

TEST_F(PersonDetailTest, ShowsOnlyTheSectionsWithContent) {
    detail->setPerson(person(), {}, actions());
    QApplication::processEvents();
    EXPECT_EQ(find<QLabel>("person-detail-name")->text(), QStringLiteral("Ann Lee"));
    EXPECT_EQ(find<QLabel>("person-detail-aliases")->text(), QStringLiteral("Annie · A"));
    EXPECT_EQ(find<QLabel>("person-detail-circle")->text(), QStringLiteral("Work"));
    EXPECT_EQ(find("person-detail-important"), nullptr);
    EXPECT_EQ(find("person-about-toggle"), nullptr);
    ASSERT_NE(find("person-history-empty"), nullptr);
    EXPECT_EQ(find("person-timeline-event"), nullptr);
    EXPECT_EQ(find<QPushButton>("people_quick_event_date")->text(),
              QStringLiteral("Today, March 5"));

    // Facts alone: the about section with the facts block only.
    detail->setPerson(
        person(QStringLiteral("Moving"), {}, {QStringLiteral("Tea"), QStringLiteral("Cats")}),
        events(2), actions());
    QApplication::processEvents();
    EXPECT_EQ(find<QLabel>("person-detail-important")->text(), QStringLiteral("Moving"));
    ASSERT_NE(find("person-about-toggle"), nullptr);
    EXPECT_EQ(find("person-about-body"), nullptr);
    click(find("person-about-toggle"));
    ASSERT_NE(find("person-about-body"), nullptr);
    EXPECT_NE(find("person-about-facts"), nullptr);
    EXPECT_EQ(find("person-about-met"), nullptr);
    EXPECT_EQ(find("person-about-dates"), nullptr);
    QStringList facts;
    for (auto* chip : detail->findChildren<QLabel*>(QStringLiteral("person-fact")))
        facts << chip->text();
    EXPECT_EQ(facts, QStringList({"Tea", "Cats"}));
    EXPECT_EQ(find("person-history-empty"), nullptr);
    const auto items = detail->findChildren<QWidget*>(QStringLiteral("person-timeline-event"));
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items.at(0)->property("eventId").toString(), QStringLiteral("e0"));
    EXPECT_EQ(items.at(0)->findChild<QLabel*>(QStringLiteral("person-event-date"))->text(),
              QStringLiteral("Mar 1, 2024"));
    EXPECT_EQ(items.at(0)->findChild<QLabel*>(QStringLiteral("person-event-details")), nullptr);
    EXPECT_EQ(items.at(1)->findChild<QLabel*>(QStringLiteral("person-event-details"))->text(),
              QStringLiteral("Details 1"));
}

TEST_F(PersonDetailTest, ButtonsCallTheScreensActions) {
    const PersonImportantDate wedding(QStringLiteral("w"), QStringLiteral("Wedding"), 1, 6, 2015);
    detail->setPerson(person({}, QStringLiteral("School"), {}, {wedding}), events(1), actions());
    QApplication::processEvents();
    click(find("person-detail-remind"));
    choose(find<QToolButton>("person-detail-menu"), QStringLiteral("edit"));
    choose(find<QToolButton>("person-detail-menu"), QStringLiteral("delete"));
    choose(find<QToolButton>("person-event-menu"), QStringLiteral("edit"));
    choose(find<QToolButton>("person-event-menu"), QStringLiteral("delete"));
    click(find("person-add-entry"));
    click(find("person-about-toggle"));
    ASSERT_NE(find("person-about-met"), nullptr);
    QStringList dateTexts;
    for (auto* label : find("person-date-row")->findChildren<QLabel*>()) dateTexts << label->text();
    EXPECT_EQ(dateTexts, QStringList({"Wedding", "June 1, 2015"}));
    click(find("person-date-remind"));
    ASSERT_TRUE(processEventsUntil([&] { return calls.size() == 7; }));
    EXPECT_EQ(calls, QStringList({"remind", "edit person", "delete person", "edit e0", "delete e0",
                                  "add", "remind w"}));
}

TEST_F(PersonDetailTest, AnotherPersonOrANewUpdateTimeStartsAfresh) {
    detail->setPerson(person({}, QStringLiteral("School")), events(30), actions());
    QApplication::processEvents();
    click(find("person-about-toggle"));
    auto* field = find<QPlainTextEdit>("people_quick_event_field");
    field->setPlainText(QStringLiteral("Half typed"));
    test::settle();
    detail->scrollArea()->verticalScrollBar()->setValue(200);
    ASSERT_EQ(detail->scrollArea()->verticalScrollBar()->value(), 200);

    // The same person, fresh events: everything stays.
    detail->setPerson(person({}, QStringLiteral("School")), events(31), actions());
    QApplication::processEvents();
    EXPECT_TRUE(detail->aboutExpanded());
    EXPECT_EQ(find<QPlainTextEdit>("people_quick_event_field")->toPlainText(),
              QStringLiteral("Half typed"));
    EXPECT_EQ(detail->scrollArea()->verticalScrollBar()->value(), 200);

    // The person saved again: a new detail.
    detail->setPerson(person({}, QStringLiteral("School"), {}, {}, kTime.addSecs(5)), events(31),
                      actions());
    ASSERT_TRUE(processEventsUntil([&] {
        return detail->findChildren<QPlainTextEdit*>(QStringLiteral("people_quick_event_field"))
                   .size() == 1;
    }));
    EXPECT_FALSE(detail->aboutExpanded());
    EXPECT_EQ(find("person-about-body"), nullptr);
    EXPECT_TRUE(find<QPlainTextEdit>("people_quick_event_field")->toPlainText().isEmpty());
    EXPECT_EQ(detail->scrollArea()->verticalScrollBar()->value(), 0);
}

// A reload that brings what the detail shows already (the screen's own entry coming back from
// the store) leaves the detail as it is: the keyboard stays on the entry's menu button.
TEST_F(PersonDetailTest, AReloadThatChangesNothingLeavesTheKeyboardWhereItWas) {
    detail->setPerson(person({}, QStringLiteral("School")), events(3), actions());
    test::settle();
    auto* menu = detail->findChildren<QToolButton*>(QStringLiteral("person-event-menu")).value(1);
    ASSERT_NE(menu, nullptr);
    menu->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == menu; }));

    detail->setPerson(person({}, QStringLiteral("School")), events(3), actions());
    test::settle();
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName(), QStringLiteral("person-event-menu"));
    EXPECT_EQ(focused->parentWidget()->property("eventId").toString(), QStringLiteral("e1"));
    QTest::keyClick(focused, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->parentWidget()->property("eventId").toString(),
              QStringLiteral("e2"));

    // A changed entry is shown at once.
    QList<PersonEvent> changed = events(3);
    changed[1] = changed[1].copyWith({.title = QStringLiteral("Renamed")});
    detail->setPerson(person({}, QStringLiteral("School")), changed, actions());
    test::settle();
    QStringList titles;
    for (auto* label : detail->findChildren<QLabel*>(QStringLiteral("person-event-title")))
        if (label->isVisible()) titles << label->text();
    EXPECT_TRUE(titles.contains(QStringLiteral("Renamed"))) << titles.join(", ").toStdString();
}

// An entry added to, changed in or deleted from a history the user scrolled into changes only
// its own item: the others stay as they were, the keyboard on the entry it was on, Tab going
// through the entries in the order shown (a new one in its place), the view where it was.
TEST_F(PersonDetailTest, AChangedEntryChangesOnlyItsOwnItem) {
    struct Change {
        const char* name;
        std::function<void(QList<PersonEvent>&)> apply;
        // The entries whose items are made anew (or let go).
        QStringList changedIds;
    };
    const Change changes[] = {
        {"added, the newest",
         [](QList<PersonEvent>& list) {
             list.prepend(PersonEvent(QStringLiteral("n"), kId, QDate(2024, 3, 4),
                                      QStringLiteral("Newest"), QString(), kTime));
         },
         {QStringLiteral("n")}},
        {"added between two",
         [](QList<PersonEvent>& list) {
             list.insert(8, PersonEvent(QStringLiteral("n"), kId, list[7].occurredOn(),
                                        QStringLiteral("Between"), QStringLiteral("More"), kTime));
         },
         {QStringLiteral("n")}},
        {"renamed",
         [](QList<PersonEvent>& list) {
             list[9] = list[9].copyWith({.title = QStringLiteral("Renamed")});
         },
         {QStringLiteral("e9")}},
        {"deleted", [](QList<PersonEvent>& list) { list.removeAt(9); }, {QStringLiteral("e9")}},
    };
    // The timeline's items as shown, top down.
    const auto shownItems = [&] {
        QList<QWidget*> items;
        for (auto* item : detail->findChildren<QWidget*>(QStringLiteral("person-timeline-event")))
            if (item->isVisible()) items << item;
        std::sort(items.begin(), items.end(), [](QWidget* a, QWidget* b) {
            return a->mapToGlobal(QPoint(0, 0)).y() < b->mapToGlobal(QPoint(0, 0)).y();
        });
        return items;
    };
    const auto idOf = [](QWidget* widget) { return widget->property("eventId").toString(); };
    // The entries whose menus Tab (or Shift+Tab) reaches from the keyboard's place, in order.
    const auto tabbed = [&](Qt::KeyboardModifiers modifiers) {
        QStringList ids;
        QWidget* start = QApplication::focusWidget();
        for (int n = 0; n < 30; ++n) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
            QWidget* focused = QApplication::focusWidget();
            if (!focused || focused->objectName() != QStringLiteral("person-event-menu")) break;
            ids << idOf(focused->parentWidget());
        }
        start->setFocus(Qt::TabFocusReason);
        return ids;
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        detail->clear();
        detail->setPerson(person(), events(12), actions());
        test::settle();
        QHash<QString, QPointer<QWidget>> before;
        for (QWidget* item : shownItems()) before.insert(idOf(item), item);
        ASSERT_EQ(before.size(), 12);
        QScrollBar* bar = detail->scrollArea()->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 100);
        bar->setValue(bar->maximum() / 2);
        auto* menu = before.value(QStringLiteral("e1"))
                         ->findChild<QToolButton*>(QStringLiteral("person-event-menu"));
        menu->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == menu; }));
        const int place = bar->value();

        QList<PersonEvent> list = events(12);
        change.apply(list);
        detail->setPerson(person(), list, actions());
        test::settle();

        QStringList expectedTitles;
        QStringList expectedIds;
        for (const PersonEvent& event : list) {
            expectedTitles << event.title();
            expectedIds << event.id();
        }
        const QList<QWidget*> items = shownItems();
        QStringList titles;
        for (QWidget* item : items)
            titles << item->findChild<QLabel*>(QStringLiteral("person-event-title"))->text();
        EXPECT_EQ(titles, expectedTitles);
        // Read in the order of the timeline's children, the entries come as shown too.
        QStringList childIds;
        for (auto* item : detail->findChildren<QWidget*>(QStringLiteral("person-timeline-event")))
            childIds << idOf(item);
        EXPECT_EQ(childIds, expectedIds);
        for (QWidget* item : items) {
            const QString id = idOf(item);
            if (change.changedIds.contains(id)) {
                EXPECT_NE(item, before.value(id).data()) << id.toStdString();
            } else {
                EXPECT_EQ(item, before.value(id).data()) << id.toStdString();
            }
        }
        EXPECT_EQ(bar->value(), place);
        ASSERT_EQ(QApplication::focusWidget(), menu);
        EXPECT_EQ(tabbed(Qt::NoModifier), expectedIds.mid(expectedIds.indexOf("e1") + 1));
        EXPECT_EQ(tabbed(Qt::ShiftModifier).value(0),
                  expectedIds.value(expectedIds.indexOf("e1") - 1));
    }
}

// An item stays while its entry shows alike; its menu acts on the entry as the detail holds it
// now, with the server version of the last reload.
TEST_F(PersonDetailTest, AnEntrysMenuActsOnTheEntryAsLastLoaded) {
    QList<qint64> versions;
    PersonDetailActions recording = actions();
    recording.editEvent = [&](const PersonEvent& event) { versions << event.serverVersion(); };
    recording.deleteEvent = [&](const PersonEvent& event) { versions << event.serverVersion(); };
    const auto withVersion = [](qint64 version) {
        QList<PersonEvent> list;
        for (const PersonEvent& event : events(3))
            list << PersonEvent(event.id(), event.personId(), event.occurredOn(), event.title(),
                                event.details(), event.createdAt(), version);
        return list;
    };
    detail->setPerson(person(), withVersion(1), recording);
    test::settle();
    detail->setPerson(person(), withVersion(4), recording);
    test::settle();
    auto* menu = find<QToolButton>("person-event-menu");
    click(menu);
    ASSERT_TRUE(test::clickMenuEntry(QStringLiteral("people-menu"), QStringLiteral("edit")));
    ASSERT_TRUE(processEventsUntil([&] { return versions.size() == 1; }));
    // A newer entry added above it leaves its item as it is.
    QList<PersonEvent> added = withVersion(5);
    added.prepend(PersonEvent(QStringLiteral("n"), kId, QDate(2024, 3, 4), QStringLiteral("New"),
                              QString(), kTime, 5));
    detail->setPerson(person(), added, recording);
    test::settle();
    QToolButton* stayed = nullptr;
    for (auto* item : detail->findChildren<QWidget*>(QStringLiteral("person-timeline-event")))
        if (item->property("eventId").toString() == QStringLiteral("e0"))
            stayed = item->findChild<QToolButton*>(QStringLiteral("person-event-menu"));
    ASSERT_EQ(stayed, menu);
    click(menu);
    ASSERT_TRUE(test::clickMenuEntry(QStringLiteral("people-menu"), QStringLiteral("delete")));
    ASSERT_TRUE(processEventsUntil([&] { return versions.size() == 2; }));
    EXPECT_EQ(versions, QList<qint64>({4, 5}));
}

TEST_F(PersonDetailTest, TheHighlightedEventCarriesTheRevealMarkAndScrollsIntoView) {
    detail->setPerson(person(), events(40), actions(), QStringLiteral("e0"));
    QApplication::processEvents();
    ASSERT_NE(detail->highlightedItem(), nullptr);
    EXPECT_EQ(detail->highlightedItem()->property("eventId").toString(), QStringLiteral("e0"));

    detail->setPerson(person(), events(40), actions(), QStringLiteral("e30"));
    ASSERT_TRUE(detail->revealHighlighted(0.2));
    QWidget* item = detail->highlightedItem();
    const int top = item->mapTo(detail->scrollArea()->viewport(), QPoint(0, 0)).y();
    const int expected = int(0.2 * detail->scrollArea()->viewport()->height());
    EXPECT_NEAR(top, expected, 2);

    detail->setPerson(person(), events(3), actions(), QStringLiteral("gone"));
    EXPECT_EQ(detail->highlightedItem(), nullptr);
    EXPECT_FALSE(detail->revealHighlighted(0.2));
}

// A long history shows its newest events at once and the older ones as the user scrolls down to
// them; an update of the same person keeps what the user had reached.
TEST_F(PersonDetailTest, ALongHistoryShowsItsOlderEventsAsTheUserScrollsToThem) {
    auto shownEvents = [&] {
        QStringList ids;
        for (auto* item : detail->findChildren<QWidget*>(QStringLiteral("person-timeline-event")))
            ids << item->property("eventId").toString();
        return ids;
    };
    detail->setPerson(person(), events(150), actions());
    test::settle();
    const QStringList first = shownEvents();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(first.front(), QStringLiteral("e0"));
    // Far fewer than the whole history, but more than a screen of it.
    EXPECT_LT(first.size(), 75);
    QScrollBar* bar = detail->scrollArea()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), detail->scrollArea()->viewport()->height());

    // Scrolled to the end again and again, the user reaches the oldest event.
    ASSERT_TRUE(processEventsUntil([&] {
        bar->setValue(bar->maximum());
        return shownEvents().size() == 150;
    }));
    const QStringList all = shownEvents();
    for (int n = 0; n < 150; ++n) ASSERT_EQ(all[n], QStringLiteral("e%1").arg(n));
    bar->setValue(bar->maximum());
    test::settle();
    const int place = bar->value();

    // An event added: the history stays as far as the user had reached, where it was.
    detail->setPerson(person(), events(151), actions());
    test::settle();
    EXPECT_EQ(bar->value(), place);
    EXPECT_GE(shownEvents().size(), 150);
}

// A long fact and a long label of a date wrap in a narrow window: the detail never grows wider
// than the window (no sideways scrolling), and every text is shown whole, in both languages
// and fonts.
TEST_F(PersonDetailTest, LongFactsAndDateLabelsWrapInANarrowWindow) {
    const QString fact =
        QStringLiteral("Hikes in the mountains of Switzerland every summer with the kids");
    const QString label =
        QStringLiteral("Anniversary of the first meeting at the conference in Reykjavik");
    window->resize(390, 600);
    for (const test::ScreenLook& look : test::kScreenLooks) {
        if (look.width != 390) continue;
        const test::ScopedScreenLook inLook(look);
        detail->setPerson(
            person({}, QStringLiteral("At work"), {fact, QStringLiteral("Tea")},
                   {PersonImportantDate(QStringLiteral("d1"), label, 6, 12, std::nullopt)}),
            events(2), actions());
        if (!detail->aboutExpanded()) click(find("person-about-toggle"));
        ASSERT_NE(find("person-about-body"), nullptr);
        test::settle();
        QScrollArea* scroll = detail->scrollArea();
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
        EXPECT_EQ(test::settledClippedTexts(scroll->widget()), QStringList());
        QStringList shown;
        for (QLabel* each : scroll->widget()->findChildren<QLabel*>()) shown << each->text();
        EXPECT_TRUE(shown.contains(fact));
        EXPECT_TRUE(shown.contains(label));
    }
    translations().setLocale(QStringLiteral("en"));
}

// In the narrowest window (400 px at fonts half as large again leave 267 px) the detail keeps to
// the window's width: the menu beside the name is there to click, in either language. Before,
// the name's row was wider than the window, and the menu was cut off past its edge.
TEST_F(PersonDetailTest, TheMenuBesideTheNameIsInReachInTheNarrowestWindow) {
    window->resize(267, 600);
    for (const char* locale : {"en", "ru"}) {
        SCOPED_TRACE(locale);
        translations().setLocale(QString::fromLatin1(locale));
        detail->setPerson(
            person({}, QStringLiteral("At work"), {QStringLiteral("Likes green tea")},
                   {PersonImportantDate(QStringLiteral("d1"), QString(), 3, 4, std::nullopt)}),
            events(2), actions());
        test::settle();
        EXPECT_EQ(window->width(), 267);
        QScrollArea* scroll = detail->scrollArea();
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
        auto* menu = find<QToolButton>("person-detail-menu");
        EXPECT_TRUE(scroll->viewport()->rect().contains(
            QRect(menu->mapTo(scroll->viewport(), QPoint(0, 0)), menu->size())));
        EXPECT_EQ(test::settledClippedTexts(scroll->widget()), QStringList());
        EXPECT_EQ(find<QLabel>("person-detail-name")->text(), QStringLiteral("Ann Lee"));
        auto* add = find<QPushButton>("person-add-entry");
        EXPECT_FALSE(add->text().isEmpty() && add->toolTip().isEmpty());
    }
    translations().setLocale(QStringLiteral("en"));
}

// A name whose words are longer than a narrow window's line breaks inside them: the detail
// stays as wide as the window, the whole name shows, and the menu beside it is there to click.
TEST_F(PersonDetailTest, ALongNameBreaksInsideItsWordsInANarrowWindow) {
    const QString name = QStringLiteral("Konstantinopolskaya-Vasilchikova Aleksandra");
    window->resize(390, 600);
    for (const test::ScreenLook& look : test::kScreenLooks) {
        if (look.width != 390) continue;
        const test::ScopedScreenLook inLook(look);
        detail->setPerson(Person(kId, name, {}, {}, {}, PersonCircle::work, {}, {}, kTime, kTime),
                          events(1), actions());
        test::settle();
        EXPECT_EQ(window->width(), 390);
        QScrollArea* scroll = detail->scrollArea();
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
        EXPECT_EQ(test::settledClippedTexts(scroll->widget()), QStringList());
        auto* shown = find<QLabel>("person-detail-name");
        EXPECT_EQ(shown->text(), name);
        EXPECT_GE(shown->height(), 2 * shown->fontMetrics().lineSpacing());
        auto* menu = find<QToolButton>("person-detail-menu");
        EXPECT_TRUE(scroll->viewport()->rect().contains(
            QRect(menu->mapTo(scroll->viewport(), QPoint(0, 0)), menu->size())));
        calls.clear();
        choose(menu, QStringLiteral("edit"));
        EXPECT_EQ(calls, QStringList({QStringLiteral("edit person")}));
    }
    translations().setLocale(QStringLiteral("en"));
}

// The about section opened and closed with its toggle, by a click or by Space on the toggle,
// keeps the keyboard on the toggle, so that the next Space folds it again. Before, the section
// made anew left the keyboard to whatever control came next, where Space then acted.
TEST_F(PersonDetailTest, TheAboutToggleKeepsTheKeyboardAcrossItsTurns) {
    detail->setPerson(person({}, QStringLiteral("At school"), {QStringLiteral("Tea")}), events(2),
                      actions());
    QApplication::processEvents();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const struct {
        const char* name;
        bool byKey;
    } cases[] = {{"click", false}, {"space", true}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        for (const bool opens : {true, false}) {
            auto* toggle = find<QPushButton>("person-about-toggle");
            ASSERT_NE(toggle, nullptr);
            if (each.byKey) {
                toggle->setFocus(Qt::TabFocusReason);
                QTest::keyClick(toggle, Qt::Key_Space);
            } else {
                click(toggle);
            }
            ASSERT_TRUE(processEventsUntil(
                [&] { return (find("person-about-body") != nullptr) == opens; }));
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            EXPECT_EQ(focused->objectName(), QStringLiteral("person-about-toggle"));
            EXPECT_TRUE(focused->isVisible());
        }
    }
}
