#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "application/scope/app_dependency_container.h"
#include "data/preferences/app_mode_selection_store.h"
#include "domain/sync/local_transfer_lease.h"
#include "utils/async_event.h"
#include "utils/stream.h"

namespace vellumby {

enum class AppModePhase { loadingPreferences, choosingMode, openingScope, ready, failed };

// The coordinator's state: the container only in phase ready, the error only in phase failed.
struct AppModeState {
    AppModePhase phase = AppModePhase::loadingPreferences;
    std::shared_ptr<AppDependencyContainer> container;
    std::exception_ptr error;
};

// How often an account whose server could not be reached checks its session again: after
// `first`, then after twice the wait before, up to `longest`; and at once when a
// synchronization starts (the user asked for one).
struct SessionRecheckTimings {
    std::chrono::milliseconds first = std::chrono::seconds(5);
    std::chrono::milliseconds longest = std::chrono::minutes(5);
};

// Opens the container of a scope, or fails after closing whatever it opened.
using ScopeOpener =
    std::function<QCoro::Task<std::shared_ptr<AppDependencyContainer>>(RepositoryScope)>;

// The running mode of the app: which scope is open (its one container), the passage between
// loading the saved choice, choosing, opening, ready and failed, the session check after an
// account opened (repeated while the server cannot be reached, until it answers), logout, and
// the lock under which the personal transfer moves a local profile into an account. Owns the
// container of its state. Openings are serialised: an opening starts only after the one before it
// has settled (its container ready or closed), so no scope is ever open twice; the newest request
// decides the outcome. Runs on the UI thread.
class AppModeCoordinator {
public:
    AppModeCoordinator(ScopeOpener localOpener, ScopeOpener onlineOpener,
                       std::shared_ptr<AppModeSelectionStore> selection,
                       SessionRecheckTimings recheck = {});
    ~AppModeCoordinator();
    AppModeCoordinator(const AppModeCoordinator&) = delete;
    AppModeCoordinator& operator=(const AppModeCoordinator&) = delete;

    const AppModeState& state() const { return state_; }
    // The container of the current state (none unless ready).
    std::shared_ptr<AppDependencyContainer> currentContainer() const { return state_.container; }
    bool isLocalTransferRunning() const { return transferLock_ != nullptr; }

    // Restores the saved mode (`retry` is the same). Failures land in phase failed.
    QCoro::Task<void> initialize();
    QCoro::Task<void> retry() { return initialize(); }
    QCoro::Task<void> chooseLocalProfile();
    // Online mode without an account: the current container is closed, the choice shows.
    QCoro::Task<void> chooseOnlineSignIn();
    QCoro::Task<void> completeOnlineSignIn(QString accountUuid);
    // Ends the session (at the server for an account) and returns to the choice; a failure of
    // the session's end is raised after that.
    QCoro::Task<void> logout();

    // Runs a whole transfer workflow under the transfer lock with the ready local profile's
    // container; `action` hands `lease` to every step it runs.
    template <typename T>
    QCoro::Task<T> runLocalTransferWorkflow(
        std::function<QCoro::Task<T>(std::shared_ptr<AppDependencyContainer>, LocalTransferLease)>
            action);
    // One transfer step with the local profile's container: at once with the lease of the
    // running workflow, else under the lock it takes itself.
    template <typename T>
    QCoro::Task<T> runLocalTransfer(
        std::function<QCoro::Task<T>(std::shared_ptr<AppDependencyContainer>)> action,
        LocalTransferLease lease = {});
    // Hands the app over from the local profile `source` to the filled account `replica`
    // after `finish` ran; the replica becomes the open container and its session is checked.
    QCoro::Task<void> adoptTransferredAccount(std::shared_ptr<AppDependencyContainer> source,
                                              std::shared_ptr<AppDependencyContainer> replica,
                                              std::function<QCoro::Task<void>()> finish,
                                              LocalTransferLease lease = {});

    // Closes once (waits for a running transfer first); later calls give the first result.
    QCoro::Task<void> close();

    // Called after every change of the state and at the start and end of a transfer.
    Subscription addListener(std::function<void()> listener);

private:
    using Step = std::function<QCoro::Task<void>(std::shared_ptr<AppDependencyContainer>)>;
    using Workflow = std::function<QCoro::Task<void>(std::shared_ptr<AppDependencyContainer>,
                                                     LocalTransferLease)>;

    QCoro::Task<void> runTransferStep(Step step, LocalTransferLease lease);
    QCoro::Task<void> runTransferWorkflow(Workflow action);
    void requireModeAvailable() const;
    QCoro::Task<void> changeMode(std::function<QCoro::Task<void>()> body);
    QCoro::Task<void> initializeBody();
    QCoro::Task<void> activate(RepositoryScope scope);
    QCoro::Task<void> checkOnlineSession(std::shared_ptr<AppDependencyContainer> container,
                                         quint64 generation);
    // Waits until the session is to be checked again: after `delay`, when a synchronization of
    // `container` starts, or when the check stops being current.
    QCoro::Task<void> awaitSessionRecheck(std::shared_ptr<AppDependencyContainer> container,
                                          std::chrono::milliseconds delay);
    // Ends the wait of a session check that is no longer current.
    void endSessionRecheck();
    QCoro::Task<void> closeSteps();
    void setState(AppModeState state);
    void fail(std::exception_ptr error);
    void notify();

    std::shared_ptr<AppModeSelectionStore> selection_;
    ScopeOpener onlineOpener_;
    ScopeOpener localOpener_;
    AppModeState state_;
    quint64 generation_ = 0;
    bool closed_ = false;
    int busy_ = 0;
    std::shared_ptr<AsyncEvent> transferLock_;
    // The settling of the opening in flight, if any.
    std::shared_ptr<AsyncEvent> opening_;
    std::shared_ptr<AsyncEvent> closeDone_;
    SessionRecheckTimings recheck_;
    // The wait before the next session check, if one runs.
    std::shared_ptr<AsyncEvent> sessionRecheck_;
    std::exception_ptr closeError_;
    struct Listener {
        quint64 id;
        std::function<void()> callback;
    };
    std::vector<Listener> listeners_;
    quint64 nextListenerId_ = 0;
    // Lets the coroutines of a destroyed coordinator see that it is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

template <typename T>
QCoro::Task<T> AppModeCoordinator::runLocalTransfer(
    std::function<QCoro::Task<T>(std::shared_ptr<AppDependencyContainer>)> action,
    LocalTransferLease lease) {
    if constexpr (std::is_void_v<T>) {
        co_await runTransferStep(Step(std::move(action)), std::move(lease));
    } else {
        auto result = std::make_shared<std::optional<T>>();
        Step step = [action, result](
                        std::shared_ptr<AppDependencyContainer> container) -> QCoro::Task<void> {
            result->emplace(co_await action(std::move(container)));
        };
        co_await runTransferStep(step, std::move(lease));
        co_return std::move(**result);
    }
}

template <typename T>
QCoro::Task<T> AppModeCoordinator::runLocalTransferWorkflow(
    std::function<QCoro::Task<T>(std::shared_ptr<AppDependencyContainer>, LocalTransferLease)>
        action) {
    if constexpr (std::is_void_v<T>) {
        co_await runTransferWorkflow(Workflow(std::move(action)));
    } else {
        auto result = std::make_shared<std::optional<T>>();
        Workflow workflow = [action, result](std::shared_ptr<AppDependencyContainer> container,
                                             LocalTransferLease lease) -> QCoro::Task<void> {
            result->emplace(co_await action(std::move(container), std::move(lease)));
        };
        co_await runTransferWorkflow(workflow);
        co_return std::move(**result);
    }
}

}  // namespace vellumby
