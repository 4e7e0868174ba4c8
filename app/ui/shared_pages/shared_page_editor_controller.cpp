/*
 * Edits one shared page under a lease that keeps other accounts out while it is held. start()
 * subscribes to the page and loads it; edited() marks the text dirty, asks for the lease and
 * restarts the autosave timer, whose end leads to save(). page_ holds the last known stored state,
 * text_ the text on screen, and dirty_ says that they may differ. A timer renews the lease, and it
 * is given back on leaving edit mode, on loss of edit rights and in the destructor. Members can
 * change during a co_await, so the coroutines check the editor, the rights or the lease again
 * afterwards.
 */
#include "ui/shared_pages/shared_page_editor_controller.h"

#include <QTimer>
#include <algorithm>

#include "domain/shared_pages/shared_pages_exception.h"
#include "domain/shared_pages/shared_pages_repository.h"
#include "ui/app/tab_host_common.h"
#include "ui/app/translation_service.h"
#include "utils/async_event.h"
#include "utils/clock.h"
#include "utils/utf8_text.h"

namespace vellumby {

namespace {

QString translated(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

// The text member `key` of a refusal's details: the body's own member, or the member of its
// error object or of that object's details.
std::optional<QString> detailText(const Json& body, const char* key) {
    // Example: for {"error": {"details": {"holder_account_id": "a"}}} the body and the error
    // object have no such member, and the details give "a". A member that is not a string counts
    // as absent.
    const auto textIn = [key](const Json& object) -> std::optional<QString> {
        if (!object.is_object()) return std::nullopt;
        const auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return std::nullopt;
        return textFromUtf8(it->get<std::string>());
    };
    if (auto value = textIn(body)) return value;
    if (!body.is_object() || !body.contains("error")) return std::nullopt;
    const Json& error = body["error"];
    if (auto value = textIn(error)) return value;
    if (error.is_object() && error.contains("details")) return textIn(error["details"]);
    return std::nullopt;
}

// Sets one of the editor's flags while a step runs and clears it however the step ends, telling
// the screen both times.
class RunningStep {
public:
    RunningStep(SharedPageEditorController* editor, bool SharedPageEditorController::*flag)
        : editor_(editor), flag_(flag) {
        editor->*flag_ = true;
        emit editor->changed();
    }
    RunningStep(const RunningStep&) = delete;
    RunningStep& operator=(const RunningStep&) = delete;
    ~RunningStep() {
        // The step lives in a coroutine's frame, which can outlast the editor; the QPointer is
        // then null and there is no flag to clear.
        if (!editor_) return;
        editor_.data()->*flag_ = false;
        emit editor_->changed();
    }

private:
    QPointer<SharedPageEditorController> editor_;
    bool SharedPageEditorController::*flag_;
};

// Another account holds the lease ("lease_held" is the account server's word for it).
bool isLeaseBusy(const SharedPagesException& error) {
    return error.code() == QLatin1String("lease_busy") ||
           error.code() == QLatin1String("lease_held");
}

}  // namespace

SharedPageEditorController::SharedPageEditorController(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    if (!options_.clock) options_.clock = std::make_shared<SystemClock>();
    autosave_ = new QTimer(this);
    autosave_->setSingleShot(true);
    autosave_->setInterval(options_.autosaveDelay);
    connect(autosave_, &QTimer::timeout, this, [this] { save(); });
    renew_ = new QTimer(this);
    renew_->setInterval(options_.leaseRenewInterval);
    connect(renew_, &QTimer::timeout, this, [this] { renew(); });
    lockEnd_ = new QTimer(this);
    lockEnd_->setSingleShot(true);
    connect(lockEnd_, &QTimer::timeout, this, [this] {
        // The wait may have been cut short or the lease extended, so a lock that still holds is
        // watched again.
        if (lockedByOther()) {
            watchLock();
            return;
        }
        // A refused lease request named the holder: that is over too.
        if (problem_ == editingBannerText()) problem_.reset();
        emit changed();
    });
    // Every state that shows a lock watches for its end.
    connect(this, &SharedPageEditorController::changed, this,
            &SharedPageEditorController::watchLock);
}

void SharedPageEditorController::watchLock() {
    if (!lockedByOther() || lockEnd_->isActive()) return;
    const qint64 left = now().msecsTo(*page_->leaseExpiresAt);
    const qint64 most = qint64(options_.leaseRenewInterval.count());
    // Waits 1 ms past the expiry, yet at most one renewal interval and at least 1 ms. With an
    // interval of 60000, 150000 ms left give 60000, 500 give 501 and -5 gives 1.
    lockEnd_->start(int(std::clamp<qint64>(left + 1, 1, std::max<qint64>(most, 1))));
}

SharedPageEditorController::~SharedPageEditorController() {
    autosave_->stop();
    renew_->stop();
    lockEnd_->stop();
    pageSubscription_.cancel();
    // The lease goes back without waiting for the reply. The lambda takes copies as parameters and
    // captures nothing, since parameters live in the coroutine's frame while captures would end
    // with the lambda object, and this editor is gone too. A failure has nobody left to be shown
    // to.
    if (lease_ && options_.repository) {
        [](std::shared_ptr<SharedPagesRepository> repository, QString pageId,
           QString token) -> QCoro::Task<void> {
            try {
                co_await repository->releaseLease(pageId, token);
            } catch (const std::exception&) {
            }
        }(options_.repository, options_.pageId, lease_->token);
    }
}

QDateTime SharedPageEditorController::now() const { return options_.clock->now(); }

bool SharedPageEditorController::lockedByOther() const {
    return page_ && page_->hasActiveLease(now()) &&
           page_->leaseHolderId != options_.repository->scope().uuid() && !lease_;
}

QString SharedPageEditorController::editingBannerText() const {
    const QString name =
        page_ && page_->leaseHolderId ? *page_->leaseHolderId : translated("shared.someone");
    return i18n::tr(QStringLiteral("shared.editor.editing_banner"),
                    {{QStringLiteral("name"), name}});
}

QString SharedPageEditorController::statusText() const {
    // The order decides: after a failed save both problem_ and dirty_ are set, and the failure is
    // what shows.
    if (!editing_ || !canEdit() || lockedByOther()) return translated("shared.editor.read_only");
    if (saving_) return translated("shared.editor.saving");
    if (problem_) return translated("shared.editor.save_failed_tap");
    if (dirty_) return translated("shared.editor.waiting_to_save");
    return translated("shared.editor.saved");
}

// For text that did not come from typing: textReplaced tells listeners to take it. edited() leaves
// that signal out, so a view is not handed its own input back.
void SharedPageEditorController::setText(const QString& value) {
    if (text_ == value) return;
    text_ = value;
    emit textReplaced(text_);
}

void SharedPageEditorController::start() {
    QPointer<SharedPageEditorController> self(this);
    // Until load() has set page_, acceptRepositoryPage() ignores what this delivers, so the load
    // decides the first text.
    pageSubscription_ = options_.repository->watchPage(options_.pageId)
                            .listen(
                                [self](const std::optional<SharedPageRecord>& record) {
                                    if (self) self->acceptRepositoryPage(record);
                                },
                                [](const std::exception_ptr&) {});
    load();
}

QCoro::Task<void> SharedPageEditorController::load(bool showLoading) {
    QPointer<SharedPageEditorController> self(this);
    if (showLoading) {
        loading_ = true;
        emit changed();
    }
    std::optional<SharedPageRecord> loaded;
    std::optional<QString> failure;
    try {
        loaded = co_await options_.repository->getPage(options_.pageId);
    } catch (const std::exception& error) {
        failure = userErrorMessage(error);
    }
    if (!self) co_return;
    loading_ = false;
    if (failure) {
        loadError_ = failure;
    } else if (!loaded) {
        loadError_ = translated("shared.editor.not_found");
    } else {
        page_ = std::move(loaded);
        dirty_ = false;
        loadError_.reset();
        problem_.reset();
        setText(page_->content);
    }
    emit changed();
}

void SharedPageEditorController::acceptRepositoryPage(
    const std::optional<SharedPageRecord>& record) {
    if (!record || !page_) return;
    // Rights are compared apart from the version, since the version test below would drop a record
    // that changes them without being newer.
    if (record->canEdit != page_->canEdit || record->role != page_->role) {
        page_->canEdit = record->canEdit;
        page_->role = record->role;
        if (!record->canEdit) {
            editing_ = false;
            autosave_->stop();
            release();
        }
        emit changed();
    }
    // Example with page_ at version 7: a record of 7 changes nothing. A record of 8 replaces clean
    // text, while over unsaved text it is announced by remoteUpdate once; 8 again is silent and 9
    // is announced.
    if (record->version <= page_->version || saving_) return;
    if (!dirty_) {
        page_ = record;
        problem_.reset();
        setText(record->content);
        emit changed();
    } else if (record->version > notifiedRemoteVersion_) {
        notifiedRemoteVersion_ = record->version;
        emit remoteUpdate(record->ownerId);
    }
}

QCoro::Task<bool> SharedPageEditorController::acquire() {
    QPointer<SharedPageEditorController> self(this);
    if (!page_ || !page_->canEdit || lockedByOther()) co_return false;
    if (lease_) co_return true;
    // One request at a time: the server gives each request a new token and the older one
    // stops counting, so a second request waits for the first one's answer.
    if (acquiring_) {
        // The waiting caller keeps its own reference to the event, because the first one resets
        // acquiring_, and it then judges by lease_, not by the other's result.
        const auto running = acquiring_;
        co_await *running;
        co_return self && self->lease_.has_value();
    }
    const auto running = std::make_shared<AsyncEvent>();
    acquiring_ = running;
    const bool acquired = co_await requestLease();
    running->set();
    if (self && self->acquiring_ == running) self->acquiring_.reset();
    co_return acquired;
}

QCoro::Task<bool> SharedPageEditorController::requestLease() {
    QPointer<SharedPageEditorController> self(this);
    const auto repository = options_.repository;
    const QString pageId = options_.pageId;
    try {
        const SharedPageLease lease = co_await repository->acquireLease(pageId);
        // The rights or the editor can be gone by the time the lease is granted. It is then handed
        // straight back, or the page would stay locked until the lease ran out.
        if (self && self->canEdit()) {
            self->lease_ = lease;
            self->renew_->start();
            emit self->changed();
            co_return true;
        }
        co_await repository->releaseLease(pageId, lease.token);
        co_return false;
    } catch (const SharedPagesException& error) {
        if (!self) co_return false;
        if (isLeaseBusy(error)) {
            self->learnLeaseHolder(error);
        } else {
            self->problem_ = userErrorMessage(error);
        }
        emit self->changed();
        co_return false;
    }
}

void SharedPageEditorController::learnLeaseHolder(const SharedPagesException& error) {
    const auto holder = detailText(error.details(), "holder_account_id");
    const auto expiresText = detailText(error.details(), "expires_at");
    std::optional<QDateTime> expires;
    if (expiresText) {
        const QDateTime parsed = QDateTime::fromString(*expiresText, Qt::ISODateWithMs);
        if (parsed.isValid()) expires = parsed.toUTC();
    }
    // This is the same text editingBannerText() builds from the holder stored below; the end of
    // the lock compares the two to know that the problem can be cleared.
    problem_ =
        i18n::tr(QStringLiteral("shared.editor.editing_banner"),
                 {{QStringLiteral("name"), holder ? *holder : translated("shared.someone")}});
    if (page_) {
        page_->leaseHolderId = holder;
        page_->leaseExpiresAt = expires;
    }
}

QCoro::Task<void> SharedPageEditorController::renew() {
    QPointer<SharedPageEditorController> self(this);
    if (!lease_) co_return;
    const QString token = lease_->token;
    const auto repository = options_.repository;
    bool failed = false;
    try {
        const SharedPageLease renewed = co_await repository->renewLease(options_.pageId, token);
        // A lease given back or replaced meanwhile stays as it is.
        if (self && self->lease_ && self->lease_->token == token) self->lease_ = renewed;
    } catch (const std::exception&) {
        failed = true;
    }
    // A failure counts just for the token it was asked for: if the lease was released or replaced
    // during the wait, nothing is reported.
    if (!self || !failed || !lease_ || lease_->token != token) co_return;
    renew_->stop();
    lease_.reset();
    problem_ = translated("shared.editor.lock_lost");
    emit changed();
}

QCoro::Task<void> SharedPageEditorController::release() {
    renew_->stop();
    // Taken out before the wait, so a second release finds nothing and an acquire() meanwhile asks
    // for a new lease instead of using the one on its way out.
    const auto lease = std::exchange(lease_, std::nullopt);
    if (!lease) co_return;
    const auto repository = options_.repository;
    const QString pageId = options_.pageId;
    try {
        co_await repository->releaseLease(pageId, lease->token);
    } catch (const std::exception&) {
    }
}

QCoro::Task<void> SharedPageEditorController::toggleMode() {
    QPointer<SharedPageEditorController> self(this);
    // Its destructor emits changed() after editing_ has its new value, so no branch below does so
    // itself.
    const RunningStep switching(this, &SharedPageEditorController::switchingMode_);
    if (editing_) {
        const bool saved = co_await save();
        // save() also gives true with nothing to store. A false, from a conflict or from typing
        // during the save, keeps the editor in edit mode.
        if (saved && self) {
            editing_ = false;
            co_await release();
        }
    } else {
        const bool acquired = co_await acquire();
        if (acquired && self && canEdit()) editing_ = true;
    }
}

void SharedPageEditorController::edited(const QString& value) {
    // Drops the echo of a text that setText() has just put in, which would otherwise count as an
    // edit.
    if (value == text_) return;
    if (!isWritable()) return;
    text_ = value;
    ++editCount_;
    dirty_ = true;
    problem_.reset();
    if (!lockedByOther()) acquire();
    // Each edit starts the delay anew: with a delay of 1000 ms, edits at 0, 400 and 800 ms lead to
    // one save at 1800 ms.
    autosave_->start();
    emit changed();
}

void SharedPageEditorController::stopAutosave() { autosave_->stop(); }

void SharedPageEditorController::rearmAutosaveIfDirty() {
    if (dirty_) autosave_->start();
}

// Forgets the lease without a release call, for cases where the server has refused it as no longer
// this editor's.
void SharedPageEditorController::dropLease() {
    renew_->stop();
    lease_.reset();
}

// True means that the text typed so far is stored, which includes having nothing to save. A save
// already running gives false.
QCoro::Task<bool> SharedPageEditorController::save() {
    QPointer<SharedPageEditorController> self(this);
    autosave_->stop();
    if (!page_ || !page_->canEdit) co_return false;
    const SharedPageRecord base = *page_;
    if (!dirty_) co_return true;
    if (saving_) co_return false;
    const bool acquired = co_await acquire();
    if (!acquired || !self || !canEdit() || !lease_) co_return false;
    // Tells edits made during the save apart. If the count is 5 here and 6 at the answer, page_
    // takes the new version with the content sent, dirty_ stays set, the autosave starts again and
    // the result is false.
    const qint64 editsAtStart = editCount_;
    const QString content = text_;
    saving_ = true;
    emit changed();
    const auto repository = options_.repository;
    try {
        const SharedPageSaveResult result = co_await repository->savePage(
            base.id, base.title, content, base.version, lease_->token);
        if (!self) co_return false;
        if (result.isConflict()) {
            // Cleared before the signal, so a listener can answer with saveMine() at once; dirty_
            // stays set, without which save() would send nothing.
            saving_ = false;
            emit changed();
            emit conflict(
                Conflict{*result.currentVersion(), result.currentContent().value_or(QString())});
            co_return false;
        }
        const bool editedMeanwhile = editCount_ != editsAtStart;
        page_ = base.copyWith(
            {.version = *result.newVersion(), .content = content, .updatedAt = now()});
        dirty_ = editedMeanwhile;
        saving_ = false;
        problem_.reset();
        if (editedMeanwhile) autosave_->start();
        emit changed();
        co_return !editedMeanwhile;
    } catch (const SharedPagesException& error) {
        if (!self) co_return false;
        // Another account holding the lease means this editor's ran out unseen (a computer
        // asleep past its renewal): the page is theirs until they stop, and the band says who.
        const bool busy = isLeaseBusy(error);
        const bool leaseGone = busy || error.code() == QLatin1String("lease_expired") ||
                               error.code() == QLatin1String("lease_not_owned");
        if (leaseGone) {
            dropLease();
            // Has to come before learnLeaseHolder(), which writes the new holder into the same
            // page; clearing afterwards would erase it.
            if (page_) *page_ = page_->copyWith({.clearLease = true});
        }
        saving_ = false;
        if (busy)
            learnLeaseHolder(error);
        else
            problem_ = userErrorMessage(error);
        emit changed();
        co_return false;
    } catch (const std::exception& error) {
        if (!self) co_return false;
        saving_ = false;
        problem_ = userErrorMessage(error);
        emit changed();
        co_return false;
    }
}

QCoro::Task<void> SharedPageEditorController::restore(qint64 version) {
    QPointer<SharedPageEditorController> self(this);
    const auto repository = options_.repository;
    // The page is read only until the restored version is in: text typed meanwhile would be
    // replaced by it.
    const RunningStep restoring(this, &SharedPageEditorController::restoring_);
    try {
        co_await repository->restore(options_.pageId, version);
    } catch (const SharedPagesException& error) {
        // Refused because another account holds the lease: as for a refused save or lease
        // request, the problem names the holder, and a lease of this editor's is gone.
        if (self && isLeaseBusy(error)) {
            dropLease();
            learnLeaseHolder(error);
            emit changed();
        }
        throw;
    }
    if (self) co_await load(false);
}

bool SharedPageEditorController::isLeaseRefusal(const std::exception& failure) {
    const auto* shared = dynamic_cast<const SharedPagesException*>(&failure);
    return shared && isLeaseBusy(*shared);
}

// Gives up the local text: page_ and the screen both take the conflict's content, and with dirty_
// cleared nothing is sent.
void SharedPageEditorController::useLatest(const Conflict& conflict) {
    if (page_) *page_ = page_->copyWith({.version = conflict.version, .content = conflict.content});
    dirty_ = false;
    setText(conflict.content);
    emit changed();
}

QCoro::Task<bool> SharedPageEditorController::saveMine(const Conflict& conflict) {
    // Only the version moves up. With page_ at 4 and the server at 6, the next savePage() names 6
    // as its base while the text stays the user's own.
    if (page_) page_->version = conflict.version;
    return save();
}

}  // namespace vellumby
