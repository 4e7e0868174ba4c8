#pragma once

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "domain/entities/category_record.h"
#include "domain/entities/journal_records.h"
#include "domain/entities/repository_task_record.h"
#include "utils/clock.h"
#include "utils/errors.h"
#include "utils/stream.h"

namespace vellumby {

class CategoriesRepository;
class JournalRepository;
class SaveJournalNote;
class TasksRepository;

// A journal read that brought no first value in time: "Journal read timed out: <what>".
class JournalReadTimeout : public Error {
public:
    explicit JournalReadTimeout(const QString& what);
};

// The journal feed's model: a live window of journal days (today's first, then the others
// newest first) that grows by 30 days, the selected day that quick notes go to, the notes with
// an action running, the typed texts of edits that failed, and the search hit being revealed
// (its day kept live even beyond the window). Every change of what the feed shows ends in one
// `changed` signal. It reads only through live queries and writes only through the
// repositories and use cases; the feed re-renders from the live queries.
class JournalViewModel : public QObject {
    Q_OBJECT
public:
    // Deletes one journal note (the linked deletes).
    using DeleteNote = std::function<QCoro::Task<void>(QString id)>;

    static constexpr int kWindowStep = 30;
    static constexpr int kTargetTimeoutMs = 5000;
    static constexpr int kHistoryTimeoutMs = 15000;

    // Nothing is read until `start`. `clock` gives now and the device zone (the system clock
    // when not given).
    JournalViewModel(std::shared_ptr<CategoriesRepository> categories, DeleteNote deleteNote,
                     std::shared_ptr<JournalRepository> journal,
                     std::shared_ptr<SaveJournalNote> saveNote, QDate selectedDate,
                     std::shared_ptr<TasksRepository> tasks,
                     std::shared_ptr<const Clock> clock = {});
    ~JournalViewModel() override;

    // Subscribes to the day window; nothing when subscribed or disposed.
    void start();
    // Drops the subscription and starts again.
    QCoro::Task<void> restart();
    // Widens the window by 30 days when more exist, nothing loads and no error waits.
    QCoro::Task<void> loadMore();

    // The loaded days with the revealed day merged in.
    QList<JournalDayRecord> days() const;
    const QDate& selectedDate() const { return selectedDate_; }
    bool isLoading() const { return isLoading_; }
    bool hasMore() const { return hasMore_; }
    int dayLimit() const { return dayLimit_; }
    std::exception_ptr error() const { return error_; }
    const std::optional<QString>& searchTargetDayId() const { return searchTargetDayId_; }
    const std::optional<QString>& searchTargetNoteId() const { return searchTargetNoteId_; }
    const QStringList& searchKeywords() const { return searchKeywords_; }
    int revealGeneration() const { return revealGeneration_; }
    bool isDisposed() const { return disposed_; }

    // Whether the day of `date` holds the hit (within 5 s; JournalReadTimeout otherwise).
    QCoro::Task<bool> containsSearchTarget(QDate date, std::optional<QString> documentId,
                                           std::optional<QString> noteId);
    // Widens the window through `date`; false when disposed or cancelled meanwhile.
    QCoro::Task<bool> loadHistoryThrough(QDate date, std::function<bool()> isCancelled);
    void revealSearchResult(QDate date, QString documentId, QStringList keywords,
                            std::optional<QString> noteId);
    void clearSearchResult(QDate date);
    QCoro::Task<void> selectDate(QDate date);

    QCoro::Task<JournalNoteRecord> addNote(QString text, bool allowEmpty = false);
    QCoro::Task<JournalNoteRecord> addNoteToDate(QDate date, QString text, bool allowEmpty = false);
    // Saves the trimmed text as the user's edit of `note` as the screen showed it
    // (JournalRepository::editNote; an empty text deletes the note, which gives `saved`); a
    // failure keeps the typed text as the note's rejected draft and passes on.
    QCoro::Task<JournalNoteEditOutcome> updateNote(JournalNoteRecord note, QString text);
    QCoro::Task<void> deleteNote(QString id);
    QCoro::Task<void> setTaskCompleted(QString id, bool completed);
    QCoro::Task<void> convertTaskToNote(QString id);
    // `localDateTime` carries its zone; none for an undated task. `recurrenceRule` with "@".
    QCoro::Task<void> convertNoteToTask(JournalNoteRecord note, std::optional<QString> categoryId,
                                        std::optional<QString> recurrenceRule,
                                        std::optional<QDateTime> localDateTime, QString text);
    QCoro::Task<QList<CategoryRecord>> loadTaskCategories();

    bool taskPending(const QString& id) const { return pendingIds_.contains(id); }
    std::optional<QString> rejectedNoteDraft(const QString& id) const;
    // Stores again the rejected draft of every note of the days shown, one after another;
    // completes when each has ended, whatever its outcome (a draft that fails again stays).
    QCoro::Task<void> saveRejectedDrafts();
    // Whether a note of the days shown has a rejected draft.
    bool hasRejectedDrafts() const;
    Stream<std::optional<JournalDayRecord>> watchSearchDay(QDate date) const;

    // The task a note becomes: scheduled at `localDateTime` (its zone's offset when it is one
    // the store accepts, otherwise the same instant in UTC), the rule without its "@".
    static RepositoryTaskRecord taskRecordFor(const JournalNoteRecord& note,
                                              std::optional<QString> categoryId,
                                              std::optional<QString> recurrenceRule,
                                              std::optional<QDateTime> localDateTime,
                                              const QString& text);

    void dispose();

signals:
    void changed();

private:
    void subscribe();
    void dropRevealedDay();
    void notify();
    QCoro::Task<void> runPending(QString id, std::function<QCoro::Task<void>()> action);

    std::shared_ptr<CategoriesRepository> categories_;
    DeleteNote deleteNote_;
    std::shared_ptr<JournalRepository> journal_;
    std::shared_ptr<SaveJournalNote> saveNote_;
    std::shared_ptr<TasksRepository> tasks_;
    std::shared_ptr<const Clock> clock_;

    QSet<QString> pendingIds_;
    bool disposed_ = false;
    QDate selectedDate_;
    std::optional<Subscription> daySubscription_;
    std::optional<Subscription> revealedSubscription_;
    int revealGeneration_ = 0;
    std::optional<JournalDayRecord> revealedDay_;
    int dayLimit_ = kWindowStep;
    bool isLoading_ = false;
    bool hasMore_ = false;
    int generation_ = 0;
    QList<JournalDayRecord> days_;
    std::exception_ptr error_;
    QHash<QString, QString> rejectedDrafts_;
    std::optional<QString> searchTargetDayId_;
    std::optional<QString> searchTargetNoteId_;
    QStringList searchKeywords_;
};

}  // namespace vellumby
