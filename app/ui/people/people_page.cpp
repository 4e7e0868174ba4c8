/*
 * Runs the people screen: a list, a detail beside it or on a pushed page, and the dialogs that
 * change them. loadPeople fills people_ and events_, and render picks the loading, error or
 * content view from them. User actions come back through the callbacks of actionsFor, go to the
 * view model in a coroutine, then update the held copies and draw again. Pushed detail pages
 * follow through detailRevisionChanged, so a change must reach the held lists before that signal
 * is raised. The page or view model can be destroyed during a wait, hence the QPointer checks
 * before members are used again.
 */
#include "ui/people/people_page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/app/tab_host_common.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/errors/user_facing_error.h"
#include "ui/people/event_form_sheet.h"
#include "ui/people/people_display_rules.h"
#include "ui/people/people_form_fields.h"
#include "ui/people/people_list_rules.h"
#include "ui/people/people_page_view_model.h"
#include "ui/people/person_form_dialog.h"
#include "ui/people/reminder_dialog.h"
#include "utils/date_time_utils.h"
#include "utils/errors.h"
#include "widgets/app_bar.h"
#include "widgets/bottom_sheet.h"
#include "widgets/breakpoint.h"
#include "widgets/buttons.h"
#include "widgets/confirm_dialog.h"
#include "widgets/material_icon.h"
#include "widgets/navigator.h"
#include "widgets/people/people_list_pane.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/tab_order.h"

namespace vellumby {

namespace {

// Where the initial event is scrolled to: a fifth of the visible height from the top.
constexpr qreal kRevealAlignment = 0.2;

// Gives quickAdd a finished task to return. Its lambda is a plain function that hands on tasks,
// not a coroutine, so its captures need not outlive the call.
QCoro::Task<bool> notAdded() { co_return false; }

// The circle sheet's choices: everybody, then each circle.
const std::optional<PersonCircle> kPeoplePageCircleFilters[] = {
    std::nullopt, PersonCircle::close, PersonCircle::friends, PersonCircle::acquaintances,
    PersonCircle::work};

void sortNewestFirst(QList<PersonEvent>& events) {
    std::stable_sort(events.begin(), events.end(), [](const PersonEvent& a, const PersonEvent& b) {
        // Comparing days alone in a stable sort leaves events of one day in their present order,
        // so one just appended lands after the others of its day.
        return a.occurredOn() > b.occurredOn();
    });
}

// A person's events with one just added, as the person's event query will bring them: newest
// first, at most the newest the query holds.
QList<PersonEvent> withAddedEvent(QList<PersonEvent> events, const PersonEvent& added) {
    events << added;
    sortNewestFirst(events);
    // When the list is already full, an added event older than the held ones sorts last and is
    // itself the one cut off.
    if (events.size() > RepositoryPeoplePageViewModel::kEventsLimit)
        return events.first(RepositoryPeoplePageViewModel::kEventsLimit);
    return events;
}

// Thrown inside the try blocks, so a vanished view model takes the same path as a failed call and
// ends in the same kind of message.
StateError noViewModel() {
    return StateError(QStringLiteral("The people view model is no longer available"));
}

}  // namespace

// Builds the three views of the stack once; later changes only switch between them and refill
// them. A null view model is accepted: the load then fails at its first check and the error view
// appears.
PeoplePage::PeoplePage(RepositoryPeoplePageViewModel* viewModel,
                       std::optional<QString> initialPersonId,
                       std::optional<QString> initialEventId, QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      initialPersonId_(std::move(initialPersonId)),
      initialEventId_(std::move(initialEventId)),
      breakpoint_(new Breakpoint(this, kWideWidth)),
      stack_(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("people-page"));
    const std::shared_ptr<const Clock> clock =
        viewModel ? viewModel->clock() : std::make_shared<SystemClock>();

    loadingView_ = new QWidget(stack_);
    loadingView_->setObjectName(QStringLiteral("people-loading"));
    auto* loadingLayout = new QVBoxLayout(loadingView_);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(new Spinner(32, loadingView_), 0, Qt::AlignCenter);
    loadingLayout->addStretch(1);
    stack_->addWidget(loadingView_);

    errorView_ = new QWidget(stack_);
    errorView_->setObjectName(QStringLiteral("people-error"));
    auto* errorLayout = new QVBoxLayout(errorView_);
    errorLayout->setContentsMargins(24, 24, 24, 24);
    errorLayout->setSpacing(12);
    errorLayout->addStretch(1);
    auto* errorIcon = new MaterialIcon(QStringLiteral("error_outline"), 48, errorView_);
    errorIcon->setColour(QColor::fromRgba(theme::kError));
    errorLayout->addWidget(errorIcon, 0, Qt::AlignHCenter);
    errorTitle_ = new QLabel(errorView_);
    errorTitle_->setObjectName(QStringLiteral("people-error-title"));
    errorTitle_->setAlignment(Qt::AlignCenter);
    // Wraps rather than widen a narrow window: the hidden states of the screen count towards
    // its least width too.
    errorTitle_->setWordWrap(true);
    theme::setTextRole(errorTitle_, theme::TextRole::title);
    errorLayout->addWidget(errorTitle_);
    errorText_ = new QLabel(errorView_);
    errorText_->setObjectName(QStringLiteral("people-error-text"));
    errorText_->setAlignment(Qt::AlignCenter);
    errorText_->setWordWrap(true);
    theme::setTextRole(errorText_, theme::TextRole::secondary);
    errorLayout->addWidget(errorText_);
    // Made without a text: render sets the translated labels, so a language change reaches them by
    // the same path as the first showing.
    QPushButton* retry = makeButton(ButtonStyle::filled, QString(), errorView_);
    retry->setObjectName(QStringLiteral("people-retry"));
    retry_ = retry;
    errorLayout->addSpacing(4);
    errorLayout->addWidget(retry, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    stack_->addWidget(errorView_);

    contentView_ = new QWidget(stack_);
    auto* row = new QHBoxLayout(contentView_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    listPane_ = new PeopleListPane(contentView_);
    row->addWidget(listPane_, 1);
    auto* divider = new QFrame(contentView_);
    divider->setObjectName(QStringLiteral("people-divider"));
    divider->setFixedWidth(1);
    divider->setStyleSheet(
        QStringLiteral("background: %1;").arg(QColor::fromRgba(theme::kOutline).name()));
    divider_ = divider;
    row->addWidget(divider_);
    detailArea_ = new QStackedWidget(contentView_);
    selectPrompt_ = new QLabel(detailArea_);
    selectPrompt_->setObjectName(QStringLiteral("people-select-person"));
    selectPrompt_->setAlignment(Qt::AlignCenter);
    theme::setTextRole(selectPrompt_, theme::TextRole::secondary);
    detailArea_->addWidget(selectPrompt_);
    detail_ = new PersonDetail(clock, detailArea_);
    detailArea_->addWidget(detail_);
    row->addWidget(detailArea_, 1);
    // Shown by render in the wide layout only; until then they do not widen the page (a
    // narrow window would grow to hold the detail beside the list).
    divider_->hide();
    detailArea_->hide();
    stack_->addWidget(contentView_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);

    // The returned task is dropped. A QCoro task starts running when it is called and carries on
    // without its handle, and loadPeople deals with its own failures.
    connect(retry, &QPushButton::clicked, this, [this] { loadPeople(true); });
    connect(listPane_, &PeopleListPane::queryChanged, this, [this](const QString& query) {
        query_ = query;
        renderList();
    });
    connect(listPane_, &PeopleListPane::filterRequested, this, [this] { showCircleFilter(); });
    connect(listPane_, &PeopleListPane::addRequested, this,
            [this] { showPersonDialog(std::nullopt); });
    connect(listPane_, &PeopleListPane::personActivated, this, [this](const QString& id) {
        // The pane reports just an id, so the person is looked up again, and a click on somebody
        // no longer in the list does nothing.
        if (const auto person = personById(id)) openPerson(*person, !isWide());
    });
    connect(listPane_, &PeopleListPane::resetFiltersRequested, this, [this] {
        circleFilter_.reset();
        query_.clear();
        // The stored query and the search field are cleared separately and the list is drawn
        // explicitly, so the reset does not rely on the pane sending queryChanged.
        listPane_->clearSearch();
        renderList();
    });
    connect(listPane_, &PeopleListPane::refreshRequested, this, [this] {
        if (!isWide()) loadPeople(true);
    });
    connect(breakpoint_, &Breakpoint::changed, this, [this] { render(); });
    connect(&translations(), &TranslationService::localeChanged, this, [this] { render(); });
    if (viewModel_) {
        connect(viewModel_, &RepositoryPeoplePageViewModel::revisionChanged, this,
                [this] { handleSyncRevision(); });
    }
    // Has to come last: the coroutine runs at once up to its first wait and calls render, which
    // touches the widgets and the breakpoint set up above.
    loadPeople(true);
}

bool PeoplePage::isWide() const { return breakpoint_->isWide(); }

QSize PeoplePage::minimumSizeHint() const {
    QSize hint = QWidget::minimumSizeHint();
    // In the wide layout the fixed list and the detail together would set a large least width,
    // which could stop the window from being narrowed back past the breakpoint.
    if (isWide()) hint.setWidth(0);
    return hint;
}

// Loading.

void PeoplePage::handleSyncRevision() { loadPeople(false); }

void PeoplePage::raiseDetailRevision() {
    ++detailRevision_;
    emit detailRevisionChanged(detailRevision_);
}

// With `showLoader` the spinner replaces the content at once. Without it the present content stays
// up while the new data is fetched, though a failure still switches to the error view.
QCoro::Task<void> PeoplePage::loadPeople(bool showLoader) {
    QPointer<PeoplePage> self(this);
    if (showLoader) {
        loading_ = true;
        error_.reset();
        render();
        raiseDetailRevision();
    }
    // The exception is carried out of the handler so that one check of `self` covers both outcomes
    // before any member is touched.
    std::exception_ptr failure;
    try {
        QPointer<RepositoryPeoplePageViewModel> viewModel = viewModel_;
        if (!viewModel) throw noViewModel();
        QList<Person> people = co_await viewModel->loadPeople();
        if (!self) co_return;
        // The view model may have gone during the wait even though the page is still there, so it
        // is checked separately before the event queries start.
        if (!viewModel) throw noViewModel();
        // Every person's events are asked for at once; the load waits for all of them.
        std::vector<QCoro::Task<QList<PersonEvent>>> loads;
        loads.reserve(size_t(people.size()));
        for (const Person& person : people) loads.push_back(viewModel->loadEvents(person.id()));
        QHash<QString, QList<PersonEvent>> events;
        // Tasks are awaited in the order of `people`, whatever order they finish in, so the index
        // pairs each result with its person. No member is used in this loop, which is why the
        // check of `self` can wait until after it.
        for (size_t index = 0; index < loads.size(); ++index) {
            QList<PersonEvent> personEvents = co_await std::move(loads[index]);
            events.insert(people.at(qsizetype(index)).id(), std::move(personEvents));
        }
        if (!self) co_return;
        // Both lists are replaced together once everything has arrived. An exception before this
        // point leaves the earlier people and events in place as a matching pair.
        people_ = std::move(people);
        events_ = std::move(events);
        // The initial person is chosen just while nothing is selected. The next line then swaps
        // the selection for the freshly loaded copy, or empties it when that id is no longer among
        // the people.
        if (!selected_ && initialPersonId_) selected_ = personById(*initialPersonId_);
        if (selected_) selected_ = personById(selected_->id());
        loading_ = false;
        error_.reset();
        render();
        if (initialEventId_ && !revealed_) {
            // Put off to the event loop so that pending layout work can run before positions are
            // needed. Naming the page as context drops the call if the page is destroyed first.
            QTimer::singleShot(0, this, [this] { tryReveal(); });
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        loading_ = false;
        // The caught exception is not consulted: whatever went wrong, the user gets the same
        // general, retryable message.
        error_ = userFacingErrorForCode(std::nullopt, {.retryable = true}).message();
        render();
    }
    // Sent after a success and after a failure, but not when the page went away during the load.
    emit loadFinished();
}

void PeoplePage::giveDetailKeyboard(PersonDetail* detail) {
    QWidget* focused = QApplication::focusWidget();
    // Focus is taken when nothing has it, when its holder is hidden, or when the holder encloses
    // the detail. A visible widget elsewhere, such as a field being typed in, keeps the keyboard.
    if (focused && focused->isVisible() && !focused->isAncestorOf(detail)) return;
    QWidget* target = tab_order::firstShownStop(detail->highlightedItem());
    if (!target) target = tab_order::firstShownStop(detail);
    if (target) target->setFocus(Qt::OtherFocusReason);
}

void PeoplePage::tryReveal() {
    // Leaving early does not set the flag, so a later load tries again when the event was not
    // there yet. Once it has been scrolled to, reloads no longer move the user's position.
    if (revealed_ || !detail_->highlightedItem() || !detail_->isVisible()) return;
    revealed_ = true;
    detail_->revealHighlighted(kRevealAlignment);
}

std::optional<Person> PeoplePage::personById(const QString& id) const {
    for (const Person& person : people_) {
        // Answers a copy, so the caller's person stays valid when a reload replaces people_.
        if (person.id() == id) return person;
    }
    return std::nullopt;
}

// Showing.

void PeoplePage::render() {
    // These come before the early returns below, so the texts follow the language even while their
    // view is hidden.
    errorTitle_->setText(i18n::tr("people.load_error"));
    retry_->setText(i18n::tr("common.retry"));
    selectPrompt_->setText(i18n::tr("people.select_person"));
    if (loading_) {
        stack_->setCurrentWidget(loadingView_);
        return;
    }
    if (error_) {
        errorText_->setText(*error_);
        stack_->setCurrentWidget(errorView_);
        return;
    }
    stack_->setCurrentWidget(contentView_);
    // A page opened for one person shows the detail alone at any width. If that person is not
    // found, or has been deleted, this turns false and the ordinary list returns.
    const bool searchPage = initialPersonId_ && selected_;
    const bool wide = isWide();
    listPane_->setVisible(!searchPage);
    divider_->setVisible(!searchPage && wide);
    detailArea_->setVisible(searchPage || wide);
    if (wide && !searchPage) {
        listPane_->setFixedWidth(kListPaneWidth);
    } else {
        // setFixedWidth set both the minimum and the maximum, so both have to be released before
        // the pane can fill a narrow window.
        listPane_->setMinimumWidth(0);
        listPane_->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    renderList();
    // The narrow layout has no detail area to fill; there a person is shown on the page that
    // openPerson pushes.
    if (!searchPage && !wide) return;
    if (selected_) {
        detail_->setPerson(*selected_, events_.value(selected_->id()),
                           actionsFor(*selected_, false), initialEventId_);
        detailArea_->setCurrentWidget(detail_);
        // Focus is moved once, at the first render that finds the detail visible. Later renders,
        // after a reload or a change of language, leave the keyboard where the user put it.
        if (searchPage && !detailFocused_ && detail_->isVisible()) {
            detailFocused_ = true;
            giveDetailKeyboard(detail_);
        }
    } else {
        detail_->clear();
        detailArea_->setCurrentWidget(selectPrompt_);
    }
}

void PeoplePage::renderList() {
    // The search and filter handlers call this directly, without the loading and error checks of
    // render.
    if (loading_ || error_) return;
    PeopleListPane::State state;
    state.today = viewModel_ ? viewModel_->clock()->today() : QDate::currentDate();
    state.peopleCount = int(people_.size());
    // Compares shared storage, not contents, so the check costs the same for any number of people.
    // The kept copies hold the old storage alive, and a write to people_ or events_ therefore
    // detaches and shows up as a change. The flag forces the first build, when the empty lists
    // could already count as shared.
    const bool changed = !sortedMade_ || !people_.isSharedWith(sortedPeople_) ||
                         !events_.isSharedWith(sortedEvents_);
    if (changed) {
        sorted_ = people_list::SortedPeople(people_, events_);
        sortedPeople_ = people_;
        sortedEvents_ = events_;
        sortedMade_ = true;
    }
    // Upcoming dates also depend on the day: a list drawn at 23:59 and again at 00:01 needs new
    // ones although nobody has changed. The sorted people do not, and are kept.
    if (changed || upcomingDay_ != state.today) {
        upcoming_ = people_list::upcomingDates(people_, state.today);
        upcomingDay_ = state.today;
    }
    state.filtered = sorted_.filtered(circleFilter_, query_);
    state.events = events_;
    state.upcoming = upcoming_;
    // A query of blanks does not count as narrowing the list.
    state.narrowed = !query_.trimmed().isEmpty() || circleFilter_.has_value();
    state.circleFilterSet = circleFilter_.has_value();
    if (isWide() && selected_) state.selectedId = selected_->id();
    listPane_->render(state);
}

// Selects the person and, in the narrow layout, also pushes a page with a detail of its own.
// Without a navigator around the screen it stops after the selection.
void PeoplePage::openPerson(const Person& person, bool compact) {
    selected_ = person;
    render();
    if (!compact) return;
    Navigator* navigator = Navigator::of(this);
    if (!navigator) return;
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("people-detail-page"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new AppBar(QString(), page));
    auto* detail =
        new PersonDetail(viewModel_ ? viewModel_->clock() : std::make_shared<SystemClock>(), page);
    layout->addWidget(detail, 1);
    // Keeping the id instead of the person lets the rebuild fetch the current copy, or clear the
    // detail once the person is gone.
    const QString id = person.id();
    // The page follows the screen's lists each time the detail revision moves on.
    const auto rebuild = [this, detail, id] {
        if (const auto current = personById(id)) {
            detail->setPerson(*current, events_.value(id), actionsFor(*current, true));
        } else {
            detail->clear();
        }
    };
    // Filled by hand the first time, since the signal comes only with the next change. Using
    // `detail` as the connection's context ends the updates when the pushed page is destroyed.
    rebuild();
    connect(this, &PeoplePage::detailRevisionChanged, detail, rebuild);
    navigator->push(page);
}

// Packs the detail's callbacks around a guarded pointer and a copy of the person, because a pushed
// detail may outlive this screen; they then do nothing, and quickAdd answers false. The captured
// person is also the "before" state of an edit, so fresh actions must go with each setPerson.
// `popDetail` tells a deletion whether there is a pushed page to leave.
PersonDetailActions PeoplePage::actionsFor(const Person& person, bool popDetail) {
    QPointer<PeoplePage> self(this);
    PersonDetailActions actions;
    actions.quickAdd = [self, person](QString text, QDate day) -> QCoro::Task<bool> {
        if (!self) return notAdded();
        return self->quickAddEvent(person, std::move(text), day);
    };
    actions.addEvent = [self, person] {
        if (self) self->showEventDialog(person, std::nullopt);
    };
    actions.editPerson = [self, person] {
        if (self) self->showPersonDialog(person);
    };
    actions.deletePerson = [self, person, popDetail] {
        if (self) self->confirmDeletePerson(person, popDetail);
    };
    actions.editEvent = [self, person](const PersonEvent& event) {
        if (self) self->showEventDialog(person, event);
    };
    actions.deleteEvent = [self](const PersonEvent& event) {
        if (self) self->confirmDeleteEvent(event);
    };
    actions.createReminder = [self, person] {
        if (self) self->showReminderDialog(person, std::nullopt);
    };
    actions.dateReminder = [self, person](const PersonImportantDate& date) {
        if (self) self->showReminderDialog(person, date);
    };
    return actions;
}

QCoro::Task<void> PeoplePage::showCircleFilter() {
    QPointer<PeoplePage> self(this);
    auto* sheet = new BottomSheet(this, i18n::tr("people.filter_by_circle"));
    sheet->setObjectName(QStringLiteral("people-circle-sheet"));
    for (int index = 0; index < int(std::size(kPeoplePageCircleFilters)); ++index) {
        const std::optional<PersonCircle> circle = kPeoplePageCircleFilters[index];
        const bool current = circle == circleFilter_;
        auto* choice = new people_form::RowButton(
            current ? QStringLiteral("check_circle") : QStringLiteral("radio_button_unchecked"),
            people_display::circleLabel(circle), {}, sheet->panel());
        if (current) {
            choice->setLeadingIcon(QStringLiteral("check_circle"),
                                   QColor::fromRgba(theme::kPrimary));
        }
        choice->setObjectName(QStringLiteral("people-circle-choice"));
        choice->setProperty("circle", circle ? personCircleName(*circle) : QStringLiteral("all"));
        choice->setProperty("current", current);
        // Answers with the position in the table, because a plain number can also stand for the
        // entry without a circle.
        connect(choice, &QPushButton::clicked, sheet, [sheet, index] { sheet->finish(index); });
        sheet->body()->addWidget(choice);
    }
    const QVariant answer = co_await sheet->run();
    // An invalid answer must be caught before toInt, which would turn it into 0, the entry for
    // everybody, and so drop the filter that was set.
    if (!self || !answer.isValid()) co_return;
    const int index = answer.toInt();
    if (index < 0 || index >= int(std::size(kPeoplePageCircleFilters))) co_return;
    circleFilter_ = kPeoplePageCircleFilters[index];
    renderList();
}

// Actions.

void PeoplePage::showMessage(const QString& text, bool error) {
    SnackBarMessage message;
    message.text = text;
    message.error = error;
    showSnackBar(this, std::move(message));
}

void PeoplePage::showActionError(std::exception_ptr error) {
    showMessage(i18n::tr(QStringLiteral("people.action_error"),
                         {{QStringLiteral("error"), people_display::actionError(error)}}),
                true);
}

QCoro::Task<void> PeoplePage::showPersonDialog(std::optional<Person> person) {
    QPointer<PeoplePage> self(this);
    // The dialog stays open until the person is stored: a failed save leaves what was typed
    // there for another try.
    auto* dialog = new PersonFormDialog(
        this, person, [self, person](PersonFormResult result) -> QCoro::Task<void> {
            // Throwing matters here: a plain return would tell the dialog that the person had been
            // stored.
            if (!self) throw noViewModel();
            co_await self->savePersonForm(person, std::move(result));
        });
    co_await dialog->ask();
}

// Stores a new person when `person` is empty and otherwise changes that one. Returning normally
// means stored; a failure is shown to the user and then thrown on, which is what keeps the form
// open.
QCoro::Task<void> PeoplePage::savePersonForm(std::optional<Person> person,
                                             PersonFormResult result) {
    QPointer<PeoplePage> self(this);
    std::exception_ptr failure;
    bool contested = false;
    try {
        QPointer<RepositoryPeoplePageViewModel> viewModel = viewModel_;
        if (!viewModel) throw noViewModel();
        if (!person) {
            const Person created = co_await viewModel->createPerson(
                result.displayName, result.aliases, result.circle, result.howWeMet,
                result.importantNow, result.facts, result.importantDates);
            if (!self) co_return;
            // The selection now runs ahead of people_, which gains the new person with the reload
            // below. loadPeople then finds the selection again by its id.
            selected_ = created;
            render();
            // loadPeople turns its own failures into the error view instead of throwing, so a
            // failed reload does not make a finished save look failed.
            co_await loadPeople(false);
            if (!self) co_return;
        } else {
            PersonChanges changes;
            changes.displayName = result.displayName;
            changes.aliases = result.aliases;
            changes.circle = result.circle;
            changes.facts = result.facts;
            changes.howWeMet = result.howWeMet;
            changes.importantDates = result.importantDates;
            changes.importantNow = result.importantNow;
            changes.updatedAt = viewModel->clock()->localNow();
            const Person updated = person->copyWith(changes);
            // Passes the person as it was when the form opened along with the changed one. The
            // answer merely selects the message further down; the update is shown either way.
            contested = co_await viewModel->updatePerson(*person, updated);
            if (!self) co_return;
            selected_ = updated;
            render();
            co_await loadPeople(false);
            if (!self) co_return;
            // Must follow the reload: pushed pages look the person up in people_ and would
            // otherwise be rebuilt from the old copy.
            raiseDetailRevision();
        }
        if (contested) {
            showMessage(i18n::tr("people.saved_conflict"));
        } else {
            showMessage(i18n::tr("people.saved"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (self) showActionError(failure);
    std::rethrow_exception(failure);
}

// Takes the person by value, so the copy lives in the coroutine through the question and the
// deletion, whatever becomes of the caller's object.
QCoro::Task<void> PeoplePage::confirmDeletePerson(Person person, bool popDetail) {
    QPointer<PeoplePage> self(this);
    const QString message = i18n::tr(QStringLiteral("people.delete_person.message"),
                                     {{QStringLiteral("name"), person.displayName()}});
    const bool yes = co_await confirm(this, message, i18n::tr("people.delete_person.title"));
    if (!self || !yes) co_return;
    std::exception_ptr failure;
    try {
        QPointer<RepositoryPeoplePageViewModel> viewModel = viewModel_;
        if (!viewModel) throw noViewModel();
        co_await viewModel->deletePerson(person);
        if (!self) co_return;
        // The pushed page is left once the deletion has succeeded, so a refusal or an error keeps
        // the user on the person's detail.
        if (popDetail) {
            if (Navigator* navigator = Navigator::of(this)) navigator->pop();
        }
        selected_.reset();
        render();
        co_await loadPeople(false);
        if (!self) co_return;
        showMessage(i18n::tr("people.deleted"));
    } catch (...) {
        failure = std::current_exception();
    }
    // No form is waiting for the result, so the failure ends with the message and is not thrown
    // on.
    if (self && failure) showActionError(failure);
}

QCoro::Task<void> PeoplePage::showEventDialog(Person person, std::optional<PersonEvent> event) {
    QPointer<PeoplePage> self(this);
    // The sheet needs the view model's clock, so without a view model it does not open at all.
    if (!viewModel_) co_return;
    // The sheet stays open until the entry is stored: a failed save leaves what was typed there
    // for another try.
    auto* sheet =
        new EventFormSheet(this, event, viewModel_->clock(),
                           [self, person, event](EventFormResult result) -> QCoro::Task<void> {
                               if (!self) throw noViewModel();
                               co_await self->saveEventForm(person, event, std::move(result));
                           });
    co_await sheet->ask();
}

// Unlike a person's save, this one does not reload: it patches the person's list in events_,
// draws, and raises the revision for pushed pages. Failures are shown and thrown on to the waiting
// sheet.
QCoro::Task<void> PeoplePage::saveEventForm(Person person, std::optional<PersonEvent> event,
                                            EventFormResult result) {
    QPointer<PeoplePage> self(this);
    std::exception_ptr failure;
    try {
        QPointer<RepositoryPeoplePageViewModel> viewModel = viewModel_;
        if (!viewModel) throw noViewModel();
        if (!event) {
            const PersonEvent added =
                co_await viewModel->addEvent(person, result.title, result.details, result.date);
            if (!self) co_return;
            // Writing to events_ detaches it from the copy renderList keeps, so the people are
            // sorted again and this one can move up.
            events_.insert(person.id(), withAddedEvent(events_.value(person.id()), added));
            render();
            raiseDetailRevision();
            showMessage(i18n::tr("people.event_added"));
        } else {
            PersonEventChanges changes;
            // The day is taken in the clock's time zone, not the one the value carries: 22:30 UTC
            // on 1 May is 00:30 on 2 May at two hours ahead, and is stored as 2 May.
            changes.occurredOn = result.date.toTimeZone(viewModel->clock()->timeZone()).date();
            changes.title = result.title;
            changes.details = result.details;
            const PersonEvent updated = event->copyWith(changes);
            const bool contested = co_await viewModel->updateEvent(person, *event, updated);
            if (!self) co_return;
            // Read after the wait, so changes made to the list in the meantime are kept. If the
            // event is no longer in it, nothing is replaced and it is not put back.
            QList<PersonEvent> events = events_.value(person.id());
            for (PersonEvent& each : events) {
                if (each.id() == updated.id()) each = updated;
            }
            // The edit may have moved the event to another day, and the recency order of the
            // people reads the first entry as the latest.
            sortNewestFirst(events);
            events_.insert(person.id(), events);
            render();
            raiseDetailRevision();
            showMessage(contested ? i18n::tr("people.event_saved_conflict")
                                  : i18n::tr("people.event_saved"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (self) showActionError(failure);
    std::rethrow_exception(failure);
}

QCoro::Task<void> PeoplePage::confirmDeleteEvent(PersonEvent event) {
    QPointer<PeoplePage> self(this);
    const bool yes = co_await confirm(this, i18n::tr("people.delete_event.message"),
                                      i18n::tr("people.delete_event.title"));
    if (!self || !yes) co_return;
    std::exception_ptr failure;
    try {
        QPointer<RepositoryPeoplePageViewModel> viewModel = viewModel_;
        if (!viewModel) throw noViewModel();
        co_await viewModel->deleteEvent(event);
        if (!self) co_return;
        QList<PersonEvent> events = events_.value(event.personId());
        // Removing keeps the others in order, so no new sort is needed.
        events.removeIf([&](const PersonEvent& each) { return each.id() == event.id(); });
        events_.insert(event.personId(), events);
        render();
        raiseDetailRevision();
        showMessage(i18n::tr("people.event_deleted"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure) showActionError(failure);
}

// Adds an event from a single line of text, split into title and details. The caller learns the
// outcome from the answer instead of an exception, after the user has been shown any error.
QCoro::Task<bool> PeoplePage::quickAddEvent(Person person, QString text, QDate date) {
    QPointer<PeoplePage> self(this);
    std::exception_ptr failure;
    try {
        const std::pair<QString, QString> parts = people_display::quickEventParts(text);
        QPointer<RepositoryPeoplePageViewModel> viewModel = viewModel_;
        if (!viewModel) throw noViewModel();
        // An event is stored with a point in time, so the chosen day becomes its midnight in the
        // clock's zone, the zone that saveEventForm also uses to get back to a day.
        const QDateTime day = localMidnight(date, viewModel->clock()->timeZone());
        const PersonEvent added =
            co_await viewModel->addEvent(person, parts.first, parts.second, day);
        if (!self) co_return false;
        events_.insert(person.id(), withAddedEvent(events_.value(person.id()), added));
        render();
        raiseDetailRevision();
        showMessage(i18n::tr("people.event_added"));
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) showActionError(failure);
    co_return false;
}

QCoro::Task<void> PeoplePage::showReminderDialog(Person person,
                                                 std::optional<PersonImportantDate> importantDate) {
    QPointer<PeoplePage> self(this);
    if (!viewModel_) co_return;
    // The dialog stays open until the reminder is stored: a failed save leaves what was typed
    // there for another try.
    auto* dialog = new ReminderDialog(
        this, importantDate, viewModel_->clock(),
        [self, person, importantDate](ReminderFormResult result) -> QCoro::Task<void> {
            if (!self) throw noViewModel();
            co_await self->saveReminderForm(person, importantDate, std::move(result));
        });
    co_await dialog->ask();
}

// Follows the pattern of the other form saves, but changes nothing the page holds, so there is no
// render, reload or new revision, just the message.
QCoro::Task<void> PeoplePage::saveReminderForm(Person person,
                                               std::optional<PersonImportantDate> importantDate,
                                               ReminderFormResult result) {
    QPointer<PeoplePage> self(this);
    std::exception_ptr failure;
    try {
        QPointer<RepositoryPeoplePageViewModel> viewModel = viewModel_;
        if (!viewModel) throw noViewModel();
        // Stays empty for a reminder about the person in general; one started from an important
        // date carries that date's id.
        const std::optional<QString> dateId =
            importantDate ? std::optional<QString>(importantDate->id()) : std::nullopt;
        co_await viewModel->createReminder(person, dateId, result.when, result.text, result.yearly);
        if (!self) co_return;
        showMessage(i18n::tr("people.reminder_created"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (self) showActionError(failure);
    // Reached even when the page is gone, so the dialog's save still counts as failed.
    std::rethrow_exception(failure);
}

}  // namespace vellumby
