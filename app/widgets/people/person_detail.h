#pragma once

#include <QCoro/QCoroTask>
#include <QDate>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "models/person.h"
#include "models/person_event.h"
#include "utils/clock.h"
#include "widgets/people/people_quick_event_composer.h"

class QScrollArea;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace vellumby {

// What the buttons of a person's detail call; the people screen decides what they do.
struct PersonDetailActions {
    PeopleQuickEventComposer::SubmitCallback quickAdd;
    std::function<void()> addEvent;
    std::function<void()> editPerson;
    std::function<void()> deletePerson;
    std::function<void(const PersonEvent&)> editEvent;
    std::function<void(const PersonEvent&)> deleteEvent;
    std::function<void()> createReminder;
    std::function<void(const PersonImportantDate&)> dateReminder;
};

// Everything kept about one person, in a column at most 820 wide that scrolls as a whole:
// the profile header (avatar, name, aliases, circle, the reminder bell and the edit/delete
// menu), what is important now, the quick history composer, the collapsible about section
// (how we met, facts, important dates each with a reminder bell) and the history timeline
// (each event with its edit/delete menu; a long history gets its items a batch at a time as
// the view nears the end of those built), or the empty history row. Showing another person,
// or the same person with a new update time, starts afresh: scrolled to the top, the
// composer empty, the about section collapsed.
//
// Element keys: "person-detail-name", "person-detail-aliases", "person-detail-circle",
// "person-detail-remind", "person-detail-menu", "person-detail-important",
// "person-about-toggle", "person-about-body", "person-about-met", "person-about-facts",
// "person-about-dates", "person-date-row" with "person-date-remind", "person-add-entry",
// "person-history-empty" with "person-history-empty-add", "person-timeline-event" (property
// "eventId") with "person-event-menu"; menus are "people-menu" with the actions "edit" and
// "delete" (their data).
class PersonDetail : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 820;
    // Below this width the name and circle go under the picture and the buttons beside it, and
    // the history's add button shows only its icon: side by side they are wider than the window.
    static constexpr int kNarrowWidth = 360;
    // The events of the history built at first, and at a time as the view nears their end.
    static constexpr int kTimelineBatch = 20;

    explicit PersonDetail(std::shared_ptr<const Clock> clock, QWidget* parent = nullptr);

    // Shows `person` with its events (newest first); the event of `highlightedEventId`
    // carries the reveal mark.
    void setPerson(Person person, QList<PersonEvent> events, PersonDetailActions actions,
                   std::optional<QString> highlightedEventId = std::nullopt);
    // Shows nothing.
    void clear();

    const std::optional<Person>& person() const { return person_; }
    bool aboutExpanded() const { return aboutExpanded_; }
    PeopleQuickEventComposer* composer() const { return composer_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // The timeline item of the highlighted event, when it is shown.
    QWidget* highlightedItem() const { return highlighted_; }
    // Scrolls the highlighted item to `alignment` of the visible height from the top; false
    // when there is no such item.
    bool revealHighlighted(qreal alignment);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    // Places the header's texts and the history's add button for the detail's width.
    void fitToWidth();
    // Lets the pending layouts run, so that the scroll range fits the content.
    void settleLayout();
    void renderHeader();
    void renderAbout();
    void renderHistory();
    void orderTabs();
    QWidget* makeTimelineItem(const PersonEvent& event);
    // How many events a timeline built now has items for: as many as the user had reached,
    // and the highlighted event with a batch after it.
    qsizetype timelineTarget() const;
    // Builds the timeline's items up to the first `count` events.
    void buildTimelineItems(qsizetype count);
    // Brings the built timeline from the events `shown` (those its items were made of) to
    // `events_`: items of events shown alike stay as they are, only the others are made or let
    // go; false, with nothing changed, when the kept items would change their order.
    bool updateTimeline(const QList<PersonEvent>& shown);
    // Builds the next batch of events when the end of those built is near the view.
    void growTimelineNearEnd();

    std::shared_ptr<const Clock> clock_;
    std::optional<Person> person_;
    QList<PersonEvent> events_;
    PersonDetailActions actions_;
    std::optional<QString> highlightedEventId_;
    QString identity_;
    // The day the sections were drawn on (their dates are told relative to it).
    QDate renderedDay_;
    bool aboutExpanded_ = false;

    QScrollArea* scroll_;
    QWidget* content_;
    QVBoxLayout* top_;
    QPointer<PeopleQuickEventComposer> composer_;
    QVBoxLayout* composerSlot_;
    QVBoxLayout* bottom_;
    QPointer<QWidget> highlighted_;
    // The header's row (picture, texts when wide, buttons), its texts and the history's add
    // button with its label, which `fitToWidth` arranges.
    QPointer<QHBoxLayout> headerRow_;
    QPointer<QVBoxLayout> headerColumn_;
    QPointer<QWidget> headerTexts_;
    QPointer<QPushButton> addEntry_;
    QString addEntryLabel_;
    // The timeline, the events that have items in it, and the most the user has reached for
    // this person (a rebuilt timeline builds as many again).
    QPointer<QWidget> timeline_;
    // The items of the first `builtEvents_` events, in their order.
    QList<QWidget*> timelineItems_;
    qsizetype builtEvents_ = 0;
    qsizetype reachedEvents_ = 0;
};

}  // namespace vellumby
