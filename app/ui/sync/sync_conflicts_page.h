#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "domain/sync/sync_conflicts_repository.h"
#include "utils/stream.h"
#include "widgets/dialog.h"
#include "widgets/keyboard_return.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace vellumby {

class AppBar;
class SyncConflictCard;

// The texts the conflicts screen shows of a conflict.
namespace sync_conflict_texts {

// The translation key of the kind's label.
QString kindKey(SyncConflictKind kind);
// The translated label of the conflicting entity's type.
QString entityLabel(const QString& entityType);
// The label of a conflict's entity: a note that either side holds as a task is a task.
QString entityLabel(const SyncConflictRecord& record);
// The instant in local time: the locale's numeric date and the 24-hour time ("3/5/24 10:15").
QString formatInstant(const QDateTime& instant, const QString& localeName);
// What a journal note says: its "content" text, else its "raw_content" text, else nothing.
QString noteText(const SyncConflictJournalNote& note);
// The payload as JSON text indented by two spaces per level.
QString payloadText(const nlohmann::ordered_json& payload);

}  // namespace sync_conflict_texts

// The decision about one conflict ("sync-conflict-dialog-<id>"): both copies with their
// versions and times, for a journal-day collision the notes of both days to keep (every
// server note ticked at first, "server-note-<id>" and "local-note-<id>"), and the actions
// "conflict-keep-server", "conflict-use-local" and, for a journal-day collision only,
// "conflict-manual-merge". A decision stays open until it is stored: it then closes with
// true; a failure shows its message ("conflict-resolution-error") and leaves every control
// usable again. Cancel closes it without a value.
class SyncConflictResolutionDialog : public Dialog {
    Q_OBJECT
public:
    SyncConflictResolutionDialog(QWidget* context, SyncConflictRecord record,
                                 std::shared_ptr<SyncConflictsRepository> repository);

    // The conflict as the live list shows it now. A merge keeps the server notes it names, so
    // a note that reached the server's day while the dialog was open is offered too, ticked
    // like every server note the dialog first shows; notes that left a day leave the dialog.
    // The other choices are kept.
    void setRecord(SyncConflictRecord record);

    const QSet<QString>& selectedServerNoteIds() const { return serverNoteIds_; }
    const QSet<QString>& selectedLocalNoteIds() const { return localNoteIds_; }
    bool isBusy() const { return busy_; }
    const std::optional<QString>& errorMessage() const { return error_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildContent();
    void showContent();
    void placeActions();
    void fitContent();
    QCheckBox* addNoteRow(QVBoxLayout* layout, const SyncConflictJournalNote& note, bool server);
    QCoro::Task<void> resolve(SyncConflictResolution resolution);
    void render();

    SyncConflictRecord record_;
    std::shared_ptr<SyncConflictsRepository> repository_;
    QSet<QString> serverNoteIds_;
    QSet<QString> localNoteIds_;
    bool busy_ = false;
    std::optional<QString> error_;

    QScrollArea* scroll_ = nullptr;
    // What scrolls: the conflict's content, and the decisions too in a short window.
    QVBoxLayout* scrolled_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* actionBox_ = nullptr;
    QList<QCheckBox*> noteRows_;
    QLabel* errorLabel_ = nullptr;
    QList<QPushButton*> actions_;
    // The decisions and note rows step aside while a decision is stored; the one that had the
    // keyboard gets it back when the dialog stays open (a failure).
    QList<QPointer<QWidget>> keyboardControls_;
    std::vector<KeyboardReturn> keyboards_;
    QGridLayout* actionGrid_ = nullptr;
    int actionColumns_ = 0;
};

// The page of an online account's unresolved sync conflicts, one card per conflict in the
// repository's order ("sync-conflict-<id>", with "resolve-sync-conflict-<id>"), live: a
// conflict leaves the page when it is resolved. Before the first list it shows a spinner; a
// failed list shows "sync-conflicts-load-error"; no conflicts "sync-conflicts-empty"; the
// cards are in "sync-conflicts-list".
class SyncConflictsPage : public QWidget {
    Q_OBJECT
public:
    explicit SyncConflictsPage(std::shared_ptr<SyncConflictsRepository> repository,
                               QWidget* parent = nullptr);
    ~SyncConflictsPage() override;

    enum class State { loading, failed, listed };
    State state() const { return state_; }
    // The conflicts shown, in order.
    const QList<SyncConflictRecord>& conflicts() const { return records_; }

private:
    void onList(const QList<SyncConflictRecord>& records);
    void onError(std::exception_ptr error);
    void render();
    void retranslate();

    std::shared_ptr<SyncConflictsRepository> repository_;
    Subscription subscription_;
    State state_ = State::loading;
    QList<SyncConflictRecord> records_;
    QHash<QString, SyncConflictCard*> cards_;

    AppBar* appBar_;
    QStackedWidget* body_;
    QWidget* loading_;
    QLabel* loadError_;
    QLabel* empty_;
    QScrollArea* list_;
    QVBoxLayout* cardColumn_;
};

// Pushes the conflicts page over the repository onto the navigator that shows `context` and
// completes when the page has been closed; without a navigator nothing opens.
QCoro::Task<void> openSyncConflictsPage(QWidget* context,
                                        std::shared_ptr<SyncConflictsRepository> repository);

}  // namespace vellumby
