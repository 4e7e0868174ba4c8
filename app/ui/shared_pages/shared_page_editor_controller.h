#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "domain/entities/shared_page_records.h"
#include "utils/stream.h"

class QTimer;

namespace vellumby {

class AsyncEvent;
class Clock;
class SharedPagesException;
class SharedPagesRepository;

// The state and rules of the shared page editor, without widgets: the page as this editor
// knows it, the edit lease (taken for editing, renewed on a timer, given back when editing
// stops), the text with its unsaved changes, the debounced versioned saves and what the
// server refused. The screen shows `changed` state and asks the user where a rule needs an
// answer (`conflict`, `remoteUpdate`).
class SharedPageEditorController : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString pageId{};
        QString initialTitle{};
        std::shared_ptr<SharedPagesRepository> repository{};
        std::shared_ptr<Clock> clock{};
        std::chrono::milliseconds autosaveDelay{1200};
        std::chrono::milliseconds leaseRenewInterval{std::chrono::seconds(45)};
    };

    // The page the server holds now after a refused save.
    struct Conflict {
        qint64 version = 0;
        QString content{};
    };

    explicit SharedPageEditorController(Options options, QObject* parent = nullptr);
    // Gives a held lease back without waiting; unsaved text is dropped.
    ~SharedPageEditorController() override;

    // Follows the page's live value and loads it.
    void start();
    QCoro::Task<void> load(bool showLoading = true);
    QCoro::Task<bool> acquire();
    QCoro::Task<void> renew();
    QCoro::Task<void> release();
    QCoro::Task<void> toggleMode();
    // The editor's report of a new content text.
    void edited(const QString& text);
    // Saves the unsaved text; true when nothing is left unsaved.
    QCoro::Task<bool> save();
    // The answers to a conflict.
    void useLatest(const Conflict& conflict);
    QCoro::Task<bool> saveMine(const Conflict& conflict);
    // Each value of the page's live query.
    void acceptRepositoryPage(const std::optional<SharedPageRecord>& record);

    // Restores an older version (no lease needed) and reloads the page; unsaved text is
    // replaced (the screen saves it first), and nothing can be typed until the reload is in.
    // A refusal because another account holds the lease names the holder in `problem`.
    QCoro::Task<void> restore(qint64 version);
    // Whether `failure` is a refusal because another account holds the lease.
    static bool isLeaseRefusal(const std::exception& failure);

    // Exit steps: the question stops the autosave; staying (or a failed save) re-arms it.
    void stopAutosave();
    void rearmAutosaveIfDirty();

    const QString& pageId() const { return options_.pageId; }
    QString title() const { return page_ ? page_->title : options_.initialTitle; }
    const std::optional<SharedPageRecord>& page() const { return page_; }
    const std::optional<SharedPageLease>& lease() const { return lease_; }
    const QString& text() const { return text_; }
    bool isLoading() const { return loading_; }
    bool isSaving() const { return saving_; }
    bool isDirty() const { return dirty_; }
    bool isEditing() const { return editing_; }
    bool isSwitchingMode() const { return switchingMode_; }
    const std::optional<QString>& loadError() const { return loadError_; }
    const std::optional<QString>& problem() const { return problem_; }
    qint64 editCount() const { return editCount_; }
    bool canEdit() const { return page_ && page_->canEdit; }
    // Another account holds a live lease and this editor holds none.
    bool lockedByOther() const;
    // The editor writes: editing, allowed, not locked and no restore running.
    bool isWritable() const { return editing_ && canEdit() && !lockedByOther() && !restoring_; }
    // The translation of the lease holder's band (or the problem of a busy lease).
    QString editingBannerText() const;
    // The save-status line.
    QString statusText() const;
    // The timers, for the screen and tests.
    QTimer* autosaveTimer() const { return autosave_; }
    QTimer* renewTimer() const { return renew_; }
    std::shared_ptr<SharedPagesRepository> repository() const { return options_.repository; }

signals:
    void changed();
    // A content text set by this editor (load, remote update, conflict answer).
    void textReplaced(const QString& text);
    // A newer version arrived while the text is unsaved (once per version).
    void remoteUpdate(const QString& ownerId);
    void conflict(const SharedPageEditorController::Conflict& conflict);

private:
    void setText(const QString& text);
    void dropLease();
    QCoro::Task<bool> requestLease();
    // A lease refused as another account's: the problem names the holder, and the page learns
    // the holder and the lease's end (from the refusal's details).
    void learnLeaseHolder(const SharedPagesException& error);
    QDateTime now() const;
    // While another account's lease locks the page: arms the timer that fires when it runs
    // out (or after a renewal interval at most, to look again), so the screen frees the page
    // by itself.
    void watchLock();

    Options options_;
    std::optional<SharedPageRecord> page_;
    std::optional<SharedPageLease> lease_;
    QString text_;
    QTimer* autosave_;
    QTimer* renew_;
    QTimer* lockEnd_;
    Subscription pageSubscription_;
    std::shared_ptr<AsyncEvent> acquiring_;
    bool loading_ = true;
    bool saving_ = false;
    bool dirty_ = false;
    bool editing_ = false;
    bool switchingMode_ = false;
    bool restoring_ = false;
    std::optional<QString> loadError_;
    std::optional<QString> problem_;
    qint64 editCount_ = 0;
    qint64 notifiedRemoteVersion_ = 0;
};

}  // namespace vellumby

Q_DECLARE_METATYPE(vellumby::SharedPageEditorController::Conflict)
