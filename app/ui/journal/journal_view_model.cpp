/*
 * Holds the state behind the journal feed: a live window of the newest days, optionally joined by
 * one day revealed from a search, and the edits made to their notes and tasks. Writes go to the
 * repositories and use cases, and the feed's content comes back through the subscriptions rather
 * than from the writes. Each subscription carries a generation number, so that a late emission
 * from a replaced one is ignored. Coroutines hold a QPointer to the view model across their
 * awaits, because it may be destroyed before they resume.
 */
#include "ui/journal/journal_view_model.h"

#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <algorithm>

#include "application/use_cases/save_journal_note.h"
#include "domain/repositories/categories_repository.h"
#include "domain/repositories/journal_repository.h"
#include "domain/repositories/tasks_repository.h"
#include "utils/async_event.h"
#include "utils/task_schedule.h"

namespace vellumby {

namespace {

// The status of a task of the feed; a task no longer live takes nothing, and the feed drops it
// with the next emission.
QCoro::Task<void> setFeedTaskStatus(std::shared_ptr<TasksRepository> tasks, QString id,
                                    RepositoryTaskStatus status) {
    // The arguments are taken by value, so they live in this coroutine's frame and outlast the
    // lambda that started it.
    co_await tasks->setStatus(std::move(id), status);
}

// A task of the feed made a note; one no longer live is left alone, as the feed drops it too.
QCoro::Task<void> convertFeedTaskToNote(std::shared_ptr<TasksRepository> tasks, QString id) {
    co_await tasks->convertToNote(std::move(id));
}

// The first value of `stream`, or JournalReadTimeout after `timeoutMs`.
template <typename T>
QCoro::Task<T> firstWithin(Stream<T> stream, int timeoutMs, QString what) {
    // Shared by the stream callbacks and the timer callback. The first of them to run sets `done`
    // and decides the outcome; the later ones return without touching it.
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        bool timedOut = false;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    AsyncEvent finished;
    Subscription subscription = stream.listen(
        [state, finished](const T& value) mutable {
            if (state->done) return;
            state->done = true;
            state->value = value;
            finished.set();
        },
        [state, finished](std::exception_ptr error) mutable {
            if (state->done) return;
            state->done = true;
            state->error = error;
            finished.set();
        });
    // The timer lives in the coroutine frame, so it is destroyed with the coroutine and cannot
    // fire afterwards. A stream that delivers neither a value nor an error ends in the timeout.
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [state, finished]() mutable {
        if (state->done) return;
        state->done = true;
        state->timedOut = true;
        finished.set();
    });
    timer.start(timeoutMs);
    co_await finished;
    subscription.cancel();
    if (state->timedOut) throw JournalReadTimeout(what);
    if (state->error) std::rethrow_exception(state->error);
    // Neither a timeout nor an error at this point means the value callback won, so the optional
    // is filled.
    co_return std::move(*state->value);
}

}  // namespace

JournalReadTimeout::JournalReadTimeout(const QString& what)
    : Error(QStringLiteral("Journal read timed out: ") + what) {}

JournalViewModel::JournalViewModel(std::shared_ptr<CategoriesRepository> categories,
                                   DeleteNote deleteNote,
                                   std::shared_ptr<JournalRepository> journal,
                                   std::shared_ptr<SaveJournalNote> saveNote, QDate selectedDate,
                                   std::shared_ptr<TasksRepository> tasks,
                                   std::shared_ptr<const Clock> clock)
    : categories_(std::move(categories)),
      deleteNote_(std::move(deleteNote)),
      journal_(std::move(journal)),
      saveNote_(std::move(saveNote)),
      tasks_(std::move(tasks)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      selectedDate_(selectedDate) {}

JournalViewModel::~JournalViewModel() { dispose(); }

void JournalViewModel::notify() { emit changed(); }

// Repeated calls are harmless: an existing subscription is kept, and a disposed model stays
// closed.
void JournalViewModel::start() {
    if (daySubscription_ || disposed_) return;
    subscribe();
}

// Asks for one day more than the window shows, to learn whether older days exist without a
// separate count. With a limit of 30, 31 returned days set hasMore_ and the first 30 are shown; 30
// or fewer clear it.
void JournalViewModel::subscribe() {
    isLoading_ = true;
    // The callbacks keep this number and compare it with generation_, which moves on at each
    // restart and at disposal.
    const int token = ++generation_;
    QPointer<JournalViewModel> self(this);
    daySubscription_.emplace(journal_->watchJournalDays(std::nullopt, dayLimit_ + 1)
                                 .listen(
                                     [self, token](const QList<JournalDayRecord>& list) {
                                         if (!self || self->disposed_ || token != self->generation_)
                                             return;
                                         self->hasMore_ = list.size() > self->dayLimit_;
                                         self->days_ = list.mid(0, self->dayLimit_);
                                         self->isLoading_ = false;
                                         self->error_ = nullptr;
                                         self->notify();
                                     },
                                     [self, token](std::exception_ptr error) {
                                         if (!self || self->disposed_ || token != self->generation_)
                                             return;
                                         // The days already shown stay in place. The subscription
                                         // object also remains, so start() would do nothing now
                                         // and it takes restart() to try again.
                                         self->error_ = error;
                                         self->isLoading_ = false;
                                         self->notify();
                                     }));
}

QCoro::Task<void> JournalViewModel::restart() {
    if (disposed_) co_return;
    // The old subscription must go first, since start() returns early while one exists. The days
    // already loaded stay visible until the new window arrives.
    daySubscription_.reset();
    ++generation_;
    error_ = nullptr;
    start();
    notify();
}

QCoro::Task<void> JournalViewModel::loadMore() {
    // A load in progress blocks further growth, so repeated calls while scrolling widen the window
    // by one step only. A standing error blocks it too, until it is cleared.
    if (disposed_ || isLoading_ || !hasMore_ || error_) co_return;
    dayLimit_ += kWindowStep;
    co_await restart();
}

// The revealed day replaces the window's copy of the same document, so that day appears once and
// in its revealed state. It may be older than the whole window, and the sort, newest first, then
// puts it at the end with the days between left out.
QList<JournalDayRecord> JournalViewModel::days() const {
    if (!revealedDay_) return days_;
    QList<JournalDayRecord> merged;
    for (const auto& day : days_) {
        if (day.documentId != revealedDay_->documentId) merged << day;
    }
    merged << *revealedDay_;
    std::stable_sort(
        merged.begin(), merged.end(),
        [](const JournalDayRecord& a, const JournalDayRecord& b) { return a.date > b.date; });
    return merged;
}

// Reads the day once and checks the target from the outside in: the day exists, its document is
// the expected one, the note is in it. An id that is not given is not checked. A timeout or a read
// error is thrown, not reported as false.
QCoro::Task<bool> JournalViewModel::containsSearchTarget(QDate date,
                                                         std::optional<QString> documentId,
                                                         std::optional<QString> noteId) {
    auto reading = firstWithin(journal_->watchJournal(date), kTargetTimeoutMs,
                               QStringLiteral("day ") + date.toString(Qt::ISODate));
    const std::optional<JournalDayRecord> day = co_await std::move(reading);
    if (!day) co_return false;
    if (documentId && *documentId != day->documentId) co_return false;
    if (!noteId) co_return true;
    co_return std::any_of(day->notes.begin(), day->notes.end(),
                          [&](const JournalNoteRecord& note) { return note.id == *noteId; });
}

// Widens the window until it reaches back to `date`, then restarts the live subscription at that
// size. Returns false when cancelled or when the view model is gone, in which case the shown days
// are unchanged; a read that fails or times out throws.
QCoro::Task<bool> JournalViewModel::loadHistoryThrough(QDate date,
                                                       std::function<bool()> isCancelled) {
    QPointer<JournalViewModel> self(this);
    auto cancelled = [&] { return !self || self->disposed_ || (isCancelled && isCancelled()); };
    auto through = firstWithin(journal_->watchJournalDays(date, std::nullopt), kHistoryTimeoutMs,
                               QStringLiteral("days from ") + date.toString(Qt::ISODate));
    const QList<JournalDayRecord> history = co_await std::move(through);
    if (cancelled()) co_return false;
    // The limit only grows here. If the history holds 45 days and the limit is 30, it becomes 45;
    // if it holds 12, it stays 30.
    if (history.size() > dayLimit_) dayLimit_ = int(history.size());
    auto window = firstWithin(journal_->watchJournalDays(std::nullopt, dayLimit_ + 1),
                              kHistoryTimeoutMs, QStringLiteral("day window"));
    const QList<JournalDayRecord> list = co_await std::move(window);
    if (cancelled()) co_return false;
    // The days are put in place before the restart, so the target is already in days() when this
    // returns, without waiting for the new subscription's first emission.
    days_ = list.mid(0, dayLimit_);
    hasMore_ = list.size() > dayLimit_;
    co_await restart();
    co_return true;
}

// Raising the generation before the subscription is released makes a callback that still arrives
// fail its token check, so it cannot bring the dropped day back.
void JournalViewModel::dropRevealedDay() {
    ++revealGeneration_;
    revealedSubscription_.reset();
    revealedDay_.reset();
}

void JournalViewModel::revealSearchResult(QDate date, QString documentId, QStringList keywords,
                                          std::optional<QString> noteId) {
    selectedDate_ = date;
    searchTargetDayId_ = documentId;
    searchTargetNoteId_ = noteId;
    searchKeywords_ = keywords;
    dropRevealedDay();
    // Taken after dropRevealedDay(), which has just raised the number; a token read earlier would
    // make the new subscription ignore its own emissions.
    const int token = revealGeneration_;
    QPointer<JournalViewModel> self(this);
    revealedSubscription_.emplace(
        journal_->watchJournal(selectedDate_)
            .listen(
                [self, token, documentId](const std::optional<JournalDayRecord>& day) {
                    if (!self || self->disposed_ || token != self->revealGeneration_) return;
                    self->revealedDay_ = day;
                    // The day found at the date decides the target's document id, which may differ
                    // from the one searched for. If the day is absent, the requested id is
                    // restored.
                    self->searchTargetDayId_ = day ? day->documentId : documentId;
                    self->notify();
                },
                [self, token](std::exception_ptr error) {
                    if (!self || self->disposed_ || token != self->revealGeneration_) return;
                    self->error_ = error;
                    self->notify();
                }));
    error_ = nullptr;
    notify();
}

void JournalViewModel::clearSearchResult(QDate date) {
    selectedDate_ = date;
    dropRevealedDay();
    searchTargetDayId_.reset();
    searchTargetNoteId_.reset();
    searchKeywords_.clear();
    notify();
}

QCoro::Task<void> JournalViewModel::selectDate(QDate date) {
    // Choosing the date already selected changes nothing, so a search target on that day and its
    // highlighted keywords survive.
    if (date == selectedDate_) co_return;
    selectedDate_ = date;
    dropRevealedDay();
    searchTargetDayId_.reset();
    searchTargetNoteId_.reset();
    searchKeywords_.clear();
    error_ = nullptr;
    notify();
}

QCoro::Task<JournalNoteRecord> JournalViewModel::addNote(QString text, bool allowEmpty) {
    co_return co_await addNoteToDate(selectedDate_, text, allowEmpty);
}

// Saves under the given date whatever date is selected. A failure is both kept in error_ for the
// view and rethrown to the caller; the saved note reaches the feed through the day subscription.
QCoro::Task<JournalNoteRecord> JournalViewModel::addNoteToDate(QDate date, QString text,
                                                               bool allowEmpty) {
    QPointer<JournalViewModel> self(this);
    error_ = nullptr;
    notify();
    std::optional<JournalNoteRecord> saved;
    std::exception_ptr failure;
    try {
        auto saving = saveNote_->call(text, date, allowEmpty);
        saved = co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self) {
            error_ = failure;
            notify();
        }
        std::rethrow_exception(failure);
    }
    if (self) notify();
    co_return *saved;
}

// Text that is blank after trimming deletes the note and reports `saved`. Otherwise the trimmed
// text is written, and a failed write keeps the text as typed in rejectedDrafts_ so that it can be
// shown again or retried.
QCoro::Task<JournalNoteEditOutcome> JournalViewModel::updateNote(JournalNoteRecord note,
                                                                 QString text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        co_await deleteNote(note.id);
        co_return JournalNoteEditOutcome::saved;
    }
    // The note's day is looked for in the window only. A day revealed by a search may lie outside
    // it, and then the selected date is used, which revealSearchResult() set to that day.
    QDate dayDate = selectedDate_;
    for (const auto& day : days_) {
        if (day.documentId == note.documentId) {
            dayDate = day.date;
            break;
        }
    }
    const QString newNoteId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    QPointer<JournalViewModel> self(this);
    std::exception_ptr failure;
    JournalNoteEditOutcome outcome = JournalNoteEditOutcome::saved;
    try {
        auto saving = journal_->editNote(dayDate, note, trimmed, newNoteId);
        outcome = co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    // The write may outlive the view model. Its result still goes to the caller, but no member may
    // be touched from here on.
    if (!self) {
        if (failure) std::rethrow_exception(failure);
        co_return outcome;
    }
    if (failure) {
        rejectedDrafts_.insert(note.id, text);
        notify();
        std::rethrow_exception(failure);
    }
    rejectedDrafts_.remove(note.id);
    co_return outcome;
}

QCoro::Task<void> JournalViewModel::deleteNote(QString id) { co_await deleteNote_(id); }

// Runs one action at a time for each id: a second request while the first is pending is dropped
// without an error. The failure is held back until the id has been released, as otherwise the item
// would stay pending for good.
QCoro::Task<void> JournalViewModel::runPending(QString id,
                                               std::function<QCoro::Task<void>()> action) {
    if (pendingIds_.contains(id)) co_return;
    QPointer<JournalViewModel> self(this);
    pendingIds_.insert(id);
    notify();
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        pendingIds_.remove(id);
        if (!disposed_) notify();
    }
    if (failure) std::rethrow_exception(failure);
}

// The feed is searched for the id, including a revealed day. An id not found there is still passed
// on to the repository.
QCoro::Task<void> JournalViewModel::setTaskCompleted(QString id, bool completed) {
    // A repeating task is left alone, as on the tasks tab.
    for (const JournalDayRecord& day : days()) {
        for (const JournalNoteRecord& note : day.notes) {
            if (note.id == id && TaskSchedule::repeats(note.recurrenceRule)) co_return;
        }
    }
    // The action holds its own reference to the repository instead of `this`, so it can finish
    // after the view model is destroyed.
    auto tasks = tasks_;
    const RepositoryTaskStatus status =
        completed ? RepositoryTaskStatus::completed : RepositoryTaskStatus::active;
    std::function<QCoro::Task<void>()> action = [tasks, id, status]() {
        return setFeedTaskStatus(tasks, id, status);
    };
    co_await runPending(id, action);
}

QCoro::Task<void> JournalViewModel::convertTaskToNote(QString id) {
    auto tasks = tasks_;
    std::function<QCoro::Task<void>()> action = [tasks, id]() {
        return convertFeedTaskToNote(tasks, id);
    };
    co_await runPending(id, action);
}

// Builds an active task that keeps the note's id and document. Without a date and time the
// schedule fields keep their defaults; the recurrence rule is set independently of them.
RepositoryTaskRecord JournalViewModel::taskRecordFor(const JournalNoteRecord& note,
                                                     std::optional<QString> categoryId,
                                                     std::optional<QString> recurrenceRule,
                                                     std::optional<QDateTime> localDateTime,
                                                     const QString& text) {
    RepositoryTaskRecord record;
    record.id = note.id;
    record.documentId = note.documentId;
    record.rawContent = text;
    record.status = RepositoryTaskStatus::active;
    record.categoryId = categoryId;
    record.position = 0;
    if (localDateTime) {
        const TaskSchedule::Stored schedule = TaskSchedule::stored(*localDateTime);
        record.scheduledAt = schedule.instant;
        record.scheduledLocalDate = schedule.localDate;
        record.scheduledLocalTime = schedule.localTime;
        record.utcOffset = schedule.utcOffset;
    }
    if (recurrenceRule) {
        QString rule = *recurrenceRule;
        // One leading '@' is removed, so "@daily" is stored as "daily", and a rule without it is
        // stored as it stands.
        if (rule.startsWith(QLatin1Char('@'))) rule.remove(0, 1);
        record.recurrenceRule = rule;
    }
    return record;
}

// Shares pendingIds_ with runPending(), so a conversion and a task action cannot overlap on one
// id. Unlike there, a pending id throws, so the caller does not take a skipped conversion for a
// finished one.
QCoro::Task<void> JournalViewModel::convertNoteToTask(JournalNoteRecord note,
                                                      std::optional<QString> categoryId,
                                                      std::optional<QString> recurrenceRule,
                                                      std::optional<QDateTime> localDateTime,
                                                      QString text) {
    if (disposed_) throw StateError(QStringLiteral("Note conversion unavailable"));
    if (pendingIds_.contains(note.id)) throw StateError(QStringLiteral("Note action pending"));
    QPointer<JournalViewModel> self(this);
    pendingIds_.insert(note.id);
    notify();
    std::exception_ptr failure;
    try {
        const RepositoryTaskRecord record =
            taskRecordFor(note, categoryId, recurrenceRule, localDateTime, text);
        auto converting = tasks_->convertNoteToTask(record, note.rawContent);
        co_await std::move(converting);
        // The draft is dropped only after the conversion succeeded; if it throws, the unsaved text
        // is still there.
        if (self) rejectedDrafts_.remove(note.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        pendingIds_.remove(note.id);
        if (!disposed_) notify();
    }
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<QList<CategoryRecord>> JournalViewModel::loadTaskCategories() {
    auto reading = firstOf(categories_->watchCategories());
    co_return co_await std::move(reading);
}

// Retries the drafts of the notes now in the feed, one after another. They are copied first,
// because updateNote() changes rejectedDrafts_ and the days may change during each await.
QCoro::Task<void> JournalViewModel::saveRejectedDrafts() {
    QPointer<JournalViewModel> self(this);
    QList<std::pair<JournalNoteRecord, QString>> drafts;
    for (const JournalDayRecord& day : days()) {
        for (const JournalNoteRecord& note : day.notes) {
            const auto found = rejectedDrafts_.constFind(note.id);
            if (found != rejectedDrafts_.constEnd()) drafts.append({note, *found});
        }
    }
    for (const auto& [note, text] : drafts) {
        // The loop's data is local, but updateNote() needs a living object, so this is checked
        // before each draft.
        if (!self) co_return;
        try {
            // A failure does not stop the remaining drafts: updateNote() has already kept the
            // rejected text, and hasRejectedDrafts() shows afterwards whether anything is left.
            co_await updateNote(note, text);
        } catch (...) {
        }
    }
}

// Counts only drafts whose note is in the feed, the same ones saveRejectedDrafts() would retry.
bool JournalViewModel::hasRejectedDrafts() const {
    for (const JournalDayRecord& day : days()) {
        for (const JournalNoteRecord& note : day.notes) {
            if (rejectedDrafts_.contains(note.id)) return true;
        }
    }
    return false;
}

std::optional<QString> JournalViewModel::rejectedNoteDraft(const QString& id) const {
    const auto found = rejectedDrafts_.constFind(id);
    if (found == rejectedDrafts_.constEnd()) return std::nullopt;
    return *found;
}

Stream<std::optional<JournalDayRecord>> JournalViewModel::watchSearchDay(QDate date) const {
    return journal_->watchJournal(date);
}

void JournalViewModel::dispose() {
    if (disposed_) return;
    disposed_ = true;
    // Together with the reveal generation raised by dropRevealedDay(), this outdates the callbacks
    // of both subscriptions.
    ++generation_;
    daySubscription_.reset();
    dropRevealedDay();
}

}  // namespace vellumby
