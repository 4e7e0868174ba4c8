/*
 * Decides which scope the app has open and moves between choosing, opening, ready and failed
 * states. Requests are ordered by a generation number: each opening, logout, hand-over or close
 * raises it, and a coroutine that resumes with an older number gives up its result. Openings also
 * wait for one another, so two do not overlap. An account becomes ready before its session is
 * checked; the check then runs on its own and starts synchronization. While a transfer holds its
 * lock, other mode changes are refused, and closing waits for it.
 */
#include "application/scope/app_mode_coordinator.h"

#include <QTimer>
#include <algorithm>

namespace vellumby {

namespace {

const QString kClosed = QStringLiteral("Mode coordinator is closed");
const QString kTransferRunning = QStringLiteral("Local transfer is in progress");
const QString kNeedsLocalProfile = QStringLiteral("Transfer requires a ready local profile");
const QString kSourceGone = QStringLiteral("Transfer source is no longer active");
const QString kHandoffRefused =
    QStringLiteral("Transfer handoff requires the source and ready replica");

// Phases in which synchronization has not got through to a usable account. Asked after the
// coordinator's start, to decide whether the analytics may begin.
bool blocksAuthenticatedServices(SyncPhase phase) {
    switch (phase) {
        case SyncPhase::authRequired:
        case SyncPhase::updateRequired:
        case SyncPhase::migrationRequired:
        case SyncPhase::databaseUnavailable:
        case SyncPhase::schemaUnavailable:
        case SyncPhase::offline:
        case SyncPhase::bootstrapRequired:
            return true;
        default:
            return false;
    }
}

// The runtime failure that a session answer reports to the sync coordinator, if any.
std::optional<QString> runtimeFailureFor(OnlineSessionResult result) {
    switch (result) {
        case OnlineSessionResult::updateRequired:
            return QStringLiteral("minimum_client_version");
        case OnlineSessionResult::migrationRequired:
            return QStringLiteral("migration_required");
        case OnlineSessionResult::databaseUnavailable:
            return QStringLiteral("database_unavailable");
        case OnlineSessionResult::schemaUnavailable:
            return QStringLiteral("schema_unavailable");
        default:
            // Authenticated, required sign-in and an unreachable server are no runtime failures;
            // checkOnlineSession handles them itself.
            return std::nullopt;
    }
}

// Counts one mode change in flight for as long as it lives.
class BusyCount {
public:
    // Counting in the constructor and destructor covers exceptions and early returns alike. A
    // transfer may begin only while the count is 0.
    explicit BusyCount(int& count) : count_(count) { ++count_; }
    ~BusyCount() { --count_; }
    BusyCount(const BusyCount&) = delete;
    BusyCount& operator=(const BusyCount&) = delete;

private:
    int& count_;
};

// For a container that was opened but overtaken before it became the state: its close failure must
// not disturb the newer request. The pointer is held by value until the close is over.
QCoro::Task<void> closeQuietly(std::shared_ptr<AppDependencyContainer> container) {
    try {
        co_await container->close();
    } catch (const std::exception&) {
    }
}

}  // namespace

AppModeCoordinator::AppModeCoordinator(ScopeOpener localOpener, ScopeOpener onlineOpener,
                                       std::shared_ptr<AppModeSelectionStore> selection,
                                       SessionRecheckTimings recheck)
    : selection_(std::move(selection)),
      onlineOpener_(std::move(onlineOpener)),
      localOpener_(std::move(localOpener)),
      recheck_(recheck) {}

AppModeCoordinator::~AppModeCoordinator() {
    *alive_ = false;
    // Wakes a waiting recheck after the flag is cleared, so that it sees the coordinator is gone
    // and does not touch it.
    endSessionRecheck();
}

void AppModeCoordinator::endSessionRecheck() {
    // The member is emptied before the event is set, so a waiter that resumes finds no recheck
    // registered.
    if (auto waiting = std::exchange(sessionRecheck_, nullptr)) waiting->set();
}

void AppModeCoordinator::requireModeAvailable() const {
    if (closed_) throw StateError(kClosed);
    if (transferLock_) throw StateError(kTransferRunning);
}

void AppModeCoordinator::setState(AppModeState state) {
    // Coroutines that finish after the close may still report a state; it is dropped and no
    // listener hears of it.
    if (closed_) return;
    state_ = std::move(state);
    notify();
}

void AppModeCoordinator::fail(std::exception_ptr error) {
    // A fresh state has no container, so a failure leaves no scope on offer to the screens.
    AppModeState failed;
    failed.phase = AppModePhase::failed;
    failed.error = std::move(error);
    setState(std::move(failed));
}

void AppModeCoordinator::notify() {
    // Iterates over a copy, because a callback may add or remove listeners. One removed during the
    // round is still called in that round.
    const auto listeners = listeners_;
    for (const auto& listener : listeners) listener.callback();
}

Subscription AppModeCoordinator::addListener(std::function<void()> listener) {
    // Functions cannot be compared with each other, so each listener gets a number by which its
    // subscription finds it again.
    const quint64 id = ++nextListenerId_;
    listeners_.push_back({id, std::move(listener)});
    std::weak_ptr<bool> alive = alive_;
    return Subscription([this, alive, id] {
        if (alive.expired()) return;
        std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
    });
}

QCoro::Task<void> AppModeCoordinator::initialize() {
    // Stands outside the error handling of the body: a refusal goes to the caller and leaves the
    // current state untouched. The other mode requests do the same.
    requireModeAvailable();
    BusyCount busy(busy_);
    co_await initializeBody();
}

QCoro::Task<void> AppModeCoordinator::initializeBody() {
    try {
        // A container still open (a retry from ready) is closed rather than left behind.
        auto previous = state_.container;
        // This clears the state's reference to the old container; the local pointer keeps it alive
        // until it is closed.
        setState(AppModeState{});
        if (previous) co_await previous->close();
        const auto saved = co_await selection_->load();
        if (saved.mode == AppModeSelection::localProfile) {
            // (No co_await inside a conditional expression: GCC 12 destroys its value twice.)
            QString uuid;
            // A saved local mode may lack its profile id; the selection store then supplies one to
            // open.
            if (saved.localProfileUuid)
                uuid = *saved.localProfileUuid;
            else
                uuid = co_await selection_->selectLocalProfile();
            co_await activate(RepositoryScope::localProfile(uuid));
        } else if (saved.mode == AppModeSelection::onlineAccount && saved.lastAccountUuid) {
            // Online mode without a remembered account cannot open a scope, so it falls through to
            // the choice of mode.
            co_await activate(RepositoryScope::onlineAccount(*saved.lastAccountUuid));
        } else {
            setState(AppModeState{AppModePhase::choosingMode, nullptr, nullptr});
        }
    } catch (...) {
        fail(std::current_exception());
    }
}

QCoro::Task<void> AppModeCoordinator::chooseLocalProfile() {
    requireModeAvailable();
    BusyCount busy(busy_);
    try {
        // The selection is written before the scope opens, so even if the opening fails the next
        // start tries this profile again.
        const QString uuid = co_await selection_->selectLocalProfile();
        co_await activate(RepositoryScope::localProfile(uuid));
    } catch (...) {
        fail(std::current_exception());
    }
}

QCoro::Task<void> AppModeCoordinator::completeOnlineSignIn(QString accountUuid) {
    requireModeAvailable();
    BusyCount busy(busy_);
    try {
        co_await selection_->selectOnlineAccount(accountUuid);
        co_await activate(RepositoryScope::onlineAccount(accountUuid));
    } catch (...) {
        fail(std::current_exception());
    }
}

QCoro::Task<void> AppModeCoordinator::chooseOnlineSignIn() {
    requireModeAvailable();
    BusyCount busy(busy_);
    // Written first: if this fails, the open container and the state stay as they are and the
    // caller gets the failure.
    co_await selection_->selectOnlineWithoutAccount();
    auto container = state_.container;
    if (container) co_await container->close();
    setState(AppModeState{AppModePhase::choosingMode, nullptr, nullptr});
}

QCoro::Task<void> AppModeCoordinator::activate(RepositoryScope scope) {
    // From here on every opening and session check begun earlier is out of date.
    const quint64 generation = ++generation_;
    endSessionRecheck();
    auto previous = state_.container;
    setState(AppModeState{AppModePhase::openingScope, nullptr, nullptr});

    // Openings settle one after the other: this one starts only when the one before it has
    // become ready or closed its container, so that no scope is ever open twice.
    auto settled = std::make_shared<AsyncEvent>();
    // Links this opening behind the one before it. If A is opening when B arrives, B takes A's
    // event to wait on and leaves its own for the next.
    auto before = std::exchange(opening_, settled);
    const auto settle = [this, settled] {
        settled->set();
        // Clears the member only if no later opening has replaced it. When A settles while B
        // waits, B's event must stay, since close() waits on it.
        if (opening_ == settled) opening_.reset();
    };
    const auto current = [this, generation] { return !closed_ && generation == generation_; };

    std::shared_ptr<AppDependencyContainer> container;
    std::exception_ptr failure;
    try {
        // Null when another opening is under way, because the state has no container then; that
        // opening closes what it opened itself.
        if (previous) co_await previous->close();
        if (before) co_await *before;
        // A newer request (opening, logout, hand-over or close) decides instead.
        if (current()) {
            const ScopeOpener& opener = scope.isOnlineAccount() ? onlineOpener_ : localOpener_;
            container = co_await opener(scope);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Must happen on each way out, whether failed or not, or the next opening and close()
        // would wait forever.
        settle();
        // The failure of an overtaken opening is dropped like its success would be.
        if (current()) std::rethrow_exception(failure);
        co_return;
    }
    // No container means that a newer request had taken over before the opener was called, unless
    // the opener itself returned none.
    if (!container) {
        settle();
        co_return;
    }
    if (!current()) {
        // The state never held this container, so it has to be closed here, and before settling,
        // because the next opening starts on that signal.
        co_await closeQuietly(container);
        settle();
        co_return;
    }
    settle();
    setState(AppModeState{AppModePhase::ready, container, nullptr});
    // Not awaited: the account can be used from local data while the server is asked.
    if (scope.isOnlineAccount()) checkOnlineSession(container, generation);
}

QCoro::Task<void> AppModeCoordinator::checkOnlineSession(
    std::shared_ptr<AppDependencyContainer> container, quint64 generation) {
    auto alive = alive_;
    const auto current = [this, alive, container, generation] {
        // The flag is tested first, since the members may be read only while the coordinator
        // exists. The container is compared as well, because another one may have become the
        // state.
        return *alive && !closed_ && generation == generation_ && state_.container == container;
    };
    try {
        // While the server cannot be reached the account stays usable offline, and its
        // session is checked again, less often each time, until the server answers.
        std::chrono::milliseconds delay = recheck_.first;
        // The session is judged again after each wait, because the mode may have changed
        // meanwhile.
        auto result = co_await container->services->checkSession(container->scope);
        if (!current()) co_return;
        while (result == OnlineSessionResult::unavailable) {
            container->connectivityState->setValue(ConnectivityStatus::offline);
            co_await awaitSessionRecheck(container, delay);
            if (!current()) co_return;
            // With a first delay of 10 s and a longest of 60 s the waits are 10, 20, 40, 60 and
            // then 60 s each time.
            delay = std::min(delay * 2, recheck_.longest);
            result = co_await container->services->checkSession(container->scope);
            if (!current()) co_return;
        }
        auto& auth = *container->authState;
        auto& connectivity = *container->connectivityState;
        auto& sync = *container->bindings->syncCoordinator;
        // Any answer other than unavailable shows that the server was reached, even one that
        // refuses the session.
        connectivity.setValue(ConnectivityStatus::online);
        if (result == OnlineSessionResult::authRequired) {
            auth.setValue(AuthStatus::required);
            co_return;
        }
        if (const auto code = runtimeFailureFor(result)) {
            // The coordinator is told but not started, so no cycle runs against a server that has
            // declined this client or is not ready.
            sync.reportRuntimeFailure(*code);
            co_return;
        }
        // Set before the start: the container's status listener marks the connection online only
        // for an authenticated account.
        auth.setValue(AuthStatus::authenticated);
        co_await sync.start();
        if (!current()) co_return;
        // Statuses sent during the start may have changed the auth state to required, so it is
        // read again.
        if (auth.value() == AuthStatus::authenticated &&
            !blocksAuthenticatedServices(sync.status().phase())) {
            try {
                co_await container->services->startAuthenticatedServices(container->scope);
            } catch (const std::exception&) {
                // The account stays usable without them.
            }
        }
    } catch (const std::exception&) {
        if (current()) container->connectivityState->setValue(ConnectivityStatus::offline);
    }
}

// Waits until the delay is over, a synchronization begins or endSessionRecheck is called,
// whichever comes first. The caller must check afterwards whether it still applies, as the wait
// does not tell which it was.
QCoro::Task<void> AppModeCoordinator::awaitSessionRecheck(
    std::shared_ptr<AppDependencyContainer> container, std::chrono::milliseconds delay) {
    auto alive = alive_;
    auto wake = std::make_shared<AsyncEvent>();
    endSessionRecheck();
    sessionRecheck_ = wake;
    QTimer timer;
    timer.setSingleShot(true);
    // The callback owns the event jointly with this coroutine and the coordinator. The timer and
    // the subscription end with this function, so neither outlasts the wait.
    QObject::connect(&timer, &QTimer::timeout, [wake] { wake->set(); });
    timer.start(delay);
    // The coordinator runs no cycle of its own before it is started: a cycle that starts now
    // was asked for.
    const Subscription synchronizations =
        container->bindings->syncCoordinator->statuses().listen([wake](const SyncStatus& status) {
            if (status.phase() == SyncPhase::synchronizing ||
                status.phase() == SyncPhase::bootstrapping)
                wake->set();
        });
    co_await *wake;
    // The wake may have come from the destructor, so the flag is read before the member. A newer
    // wait's event is left in place.
    if (*alive && sessionRecheck_ == wake) sessionRecheck_.reset();
}

QCoro::Task<void> AppModeCoordinator::logout() {
    requireModeAvailable();
    BusyCount busy(busy_);
    auto container = state_.container;
    if (!container) co_return;
    // Makes a running session check stop at its next test instead of starting synchronization
    // again.
    const quint64 generation = ++generation_;
    endSessionRecheck();
    std::exception_ptr failure;
    try {
        // Synchronization ends before the session does, so that it does not run into a session
        // already revoked.
        co_await container->bindings->syncCoordinator->stop();
        if (container->scope.isOnlineAccount()) co_await container->services->logout();
    } catch (...) {
        failure = std::current_exception();
    }
    // Done even after a failure, so the app no longer counts the user as signed in; the remaining
    // steps run too, and the first failure is raised at the end.
    container->authState->setValue(AuthStatus::required);
    try {
        co_await selection_->clearActiveMode();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    // If a newer opening began during the waits, it took this container as its previous one and
    // closes it; the state is then its to set.
    if (!closed_ && generation == generation_) {
        try {
            co_await container->close();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        setState(AppModeState{AppModePhase::choosingMode, nullptr, nullptr});
    }
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> AppModeCoordinator::runTransferStep(Step step, LocalTransferLease lease) {
    // A step inside a running workflow shows the lease of the current lock and runs under it. The
    // test for a lock keeps an empty lease from matching an empty lock.
    if (!closed_ && transferLock_ && lease.key() == transferLock_) {
        auto container = state_.container;
        if (!container || !container->scope.isLocalProfile()) throw StateError(kSourceGone);
        co_await step(container);
        co_return;
    }
    requireModeAvailable();
    auto container = state_.container;
    // Any mode change still in flight might replace the container, so the count must be 0 as well
    // as the phase ready.
    if (busy_ != 0 || state_.phase != AppModePhase::ready || !container ||
        !container->scope.isLocalProfile())
        throw StateError(kNeedsLocalProfile);

    auto lock = std::make_shared<AsyncEvent>();
    // Nothing is awaited between the checks and this line, so no other change can start in
    // between.
    transferLock_ = lock;
    notify();
    std::exception_ptr failure;
    try {
        co_await step(container);
    } catch (...) {
        failure = std::current_exception();
    }
    // Released before the event is set, so whoever resumes finds the lock free. A failed step
    // releases it as well.
    transferLock_.reset();
    lock->set();
    if (!closed_) notify();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> AppModeCoordinator::runTransferWorkflow(Workflow action) {
    requireModeAvailable();
    Step step = [this,
                 action](std::shared_ptr<AppDependencyContainer> container) -> QCoro::Task<void> {
        // The lease is made when the step runs, because only then has runTransferStep set the
        // lock. The action passes it on to nested steps.
        co_await action(std::move(container), LocalTransferLease(transferLock_));
    };
    co_await runTransferStep(step, LocalTransferLease());
}

QCoro::Task<void> AppModeCoordinator::adoptTransferredAccount(
    std::shared_ptr<AppDependencyContainer> source, std::shared_ptr<AppDependencyContainer> replica,
    std::function<QCoro::Task<void>()> finish, LocalTransferLease lease) {
    Step handOver = [this, source, replica, finish](
                        std::shared_ptr<AppDependencyContainer> container) -> QCoro::Task<void> {
        // The container must be the very one the transfer started from, and the replica needs an
        // installed snapshot, since it becomes the active scope at once.
        if (container != source || !replica || !replica->scope.isOnlineAccount() ||
            !replica->bindings->syncCoordinator->status().hasInstalledSnapshot())
            throw StateError(kHandoffRefused);
        if (finish) co_await finish();
        // close() marks the coordinator closed while it waits for this lock, so each wait is
        // followed by a new look at the mark.
        if (closed_) throw StateError(kClosed);
        // Saved before the source closes, so that a failure here leaves the local profile open and
        // active.
        co_await selection_->selectOnlineAccount(replica->scope.uuid());
        if (closed_) throw StateError(kClosed);
        co_await source->close();
        if (closed_) throw StateError(kClosed);
        // Raised only after the last wait, directly before the replica becomes the state, and
        // passed on so that its session check counts as current.
        const quint64 generation = ++generation_;
        endSessionRecheck();
        setState(AppModeState{AppModePhase::ready, replica, nullptr});
        checkOnlineSession(replica, generation);
    };
    co_await runTransferStep(handOver, std::move(lease));
}

QCoro::Task<void> AppModeCoordinator::close() {
    // Later calls wait for the first close and share its failure.
    if (closeDone_) {
        auto done = closeDone_;
        co_await *done;
        if (closeError_) std::rethrow_exception(closeError_);
        co_return;
    }
    auto done = std::make_shared<AsyncEvent>();
    closeDone_ = done;
    ++generation_;
    endSessionRecheck();
    auto container = state_.container;
    // Set before any wait, so that new requests are refused and unfinished ones see it when they
    // resume.
    closed_ = true;
    // A running transfer step still uses the container, so it is allowed to end before the
    // container is closed.
    if (auto lock = transferLock_) co_await *lock;
    try {
        if (container) co_await container->close();
    } catch (...) {
        closeError_ = std::current_exception();
    }
    // An opening still in flight closes what it opens before it settles.
    while (auto opening = opening_) co_await *opening;
    listeners_.clear();
    // The failure is already stored by now, so callers that wake here can read it.
    done->set();
    if (closeError_) std::rethrow_exception(closeError_);
}

}  // namespace vellumby
