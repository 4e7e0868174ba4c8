#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "models/person.h"
#include "models/person_event.h"
#include "ui/people/event_form_sheet.h"
#include "ui/people/people_list_rules.h"
#include "ui/people/person_form_dialog.h"
#include "ui/people/reminder_dialog.h"
#include "widgets/people/person_detail.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace vellumby {

class Breakpoint;
class PeopleListPane;
class RepositoryPeoplePageViewModel;

// The people tab's content: a searchable list of people narrowed to a circle and ordered by
// each person's latest event, the soon strip of the next important dates, and one person's
// detail with the actions on that person (add, edit, delete, events, quick entries,
// reminders). At 900 pixels and wider the list (410 wide) and the detail stand side by side;
// narrower, the list fills the screen and a person opens as a page of the window's navigator.
// With an initial person (the page of a search hit) it shows only that person's detail and
// scrolls the initial event into view once.
//
// It reads and writes only through the view model, which the tab host owns: the first load
// and a retry replace the screen by a spinner; every `revision` of the view model reloads
// silently; of overlapping loads the last to finish wins. Forms and sheets write nothing
// themselves; their answers go to the view model here, and each action ends with a short
// message (a failure with "people.action_error").
//
// Element keys: "people-loading", "people-error" with "people-retry", "people-divider",
// "people-select-person", "people-circle-sheet" with one "people-circle-choice" per circle
// (property "circle": "all" or the circle's name), "people-detail-page"; the list pane's
// and the detail's keys are in their headers.
class PeoplePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideWidth = 900;
    static constexpr int kListPaneWidth = 410;

    PeoplePage(RepositoryPeoplePageViewModel* viewModel,
               std::optional<QString> initialPersonId = std::nullopt,
               std::optional<QString> initialEventId = std::nullopt, QWidget* parent = nullptr);

    bool isLoading() const { return loading_; }
    const std::optional<QString>& error() const { return error_; }
    const QList<Person>& people() const { return people_; }
    QList<PersonEvent> eventsOf(const QString& personId) const { return events_.value(personId); }
    const std::optional<Person>& selectedPerson() const { return selected_; }
    std::optional<PersonCircle> circleFilter() const { return circleFilter_; }
    const QString& query() const { return query_; }
    int detailRevision() const { return detailRevision_; }
    bool isRevealed() const { return revealed_; }
    bool isWide() const;
    // While wide the page asks for no width of its own: its wide layout (the list at its fixed
    // width beside the detail) is laid out only where the page is wide, and never widens a
    // window narrowed while the page was hidden or at once (it turns narrow as it is resized).
    QSize minimumSizeHint() const override;

    PeopleListPane* listPane() const { return listPane_; }
    PersonDetail* detail() const { return detail_; }

signals:
    void detailRevisionChanged(int revision);
    // A load finished (with data or with the error state).
    void loadFinished();

private:
    QCoro::Task<void> loadPeople(bool showLoader = true);
    void handleSyncRevision();
    void raiseDetailRevision();
    void openPerson(const Person& person, bool compact);
    void tryReveal();
    // Gives the keyboard to `detail` (to its highlighted event, else its first control) while
    // no control of the page has it: a pushed page starts with the keyboard on its container,
    // where nothing on screen shows it.
    static void giveDetailKeyboard(PersonDetail* detail);
    void render();
    void renderList();
    std::optional<Person> personById(const QString& id) const;
    PersonDetailActions actionsFor(const Person& person, bool popDetail);
    QCoro::Task<void> showCircleFilter();

    // The actions on a person.
    QCoro::Task<void> showPersonDialog(std::optional<Person> person);
    // Stores what the person form answered; a failure is shown, then passed on to the form.
    QCoro::Task<void> savePersonForm(std::optional<Person> person, PersonFormResult result);
    QCoro::Task<void> confirmDeletePerson(Person person, bool popDetail);
    QCoro::Task<void> showEventDialog(Person person, std::optional<PersonEvent> event);
    // Stores what the entry's sheet answered; a failure is shown, then passed on to the sheet.
    QCoro::Task<void> saveEventForm(Person person, std::optional<PersonEvent> event,
                                    EventFormResult result);
    QCoro::Task<void> confirmDeleteEvent(PersonEvent event);
    QCoro::Task<bool> quickAddEvent(Person person, QString text, QDate date);
    QCoro::Task<void> showReminderDialog(Person person,
                                         std::optional<PersonImportantDate> importantDate);
    // Stores what the reminder dialog answered; a failure is shown, then passed on to the dialog.
    QCoro::Task<void> saveReminderForm(Person person,
                                       std::optional<PersonImportantDate> importantDate,
                                       ReminderFormResult result);
    void showActionError(std::exception_ptr error);
    void showMessage(const QString& text, bool error = false);
    void putEvent(const QString& personId, const PersonEvent& event);

    QPointer<RepositoryPeoplePageViewModel> viewModel_;
    std::optional<QString> initialPersonId_;
    std::optional<QString> initialEventId_;

    QList<Person> people_;
    QHash<QString, QList<PersonEvent>> events_;
    // The people in their order with their searched texts, and everybody's next important
    // dates as of `upcomingDay_`, made again only when the people or their events change
    // (`people_` and `events_` no longer share their data with the copies they were made of).
    people_list::SortedPeople sorted_;
    QList<Person> sortedPeople_;
    QHash<QString, QList<PersonEvent>> sortedEvents_;
    bool sortedMade_ = false;
    QList<people_list::UpcomingDate> upcoming_;
    QDate upcomingDay_;
    std::optional<PersonCircle> circleFilter_;
    std::optional<Person> selected_;
    QString query_;
    bool loading_ = true;
    std::optional<QString> error_;
    bool revealed_ = false;
    // Whether the detail of the person the page opened with was given the keyboard.
    bool detailFocused_ = false;
    int detailRevision_ = 0;

    Breakpoint* breakpoint_;
    QStackedWidget* stack_;
    QWidget* loadingView_;
    QWidget* errorView_;
    QLabel* errorTitle_;
    QLabel* errorText_;
    QPushButton* retry_;
    QWidget* contentView_;
    PeopleListPane* listPane_;
    QWidget* divider_;
    QStackedWidget* detailArea_;
    QLabel* selectPrompt_;
    PersonDetail* detail_;
};

}  // namespace vellumby
