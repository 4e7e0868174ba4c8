#pragma once

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>

#include "application/online_app_services.h"
#include "application/scope/drift_app_bindings.h"
#include "application/scope/runtime_state_store.h"
#include "application/use_cases/linked_delete_use_cases.h"
#include "data/attachments/attachment_ui_adapter.h"
#include "services/markdown_export.h"
#include "utils/errors.h"

namespace vellumby {

// Bindings, or one of their repositories, of another scope than the container's.
class ScopeBindingMismatch : public Error {
public:
    ScopeBindingMismatch(RepositoryScope expected, RepositoryScope found);
    const RepositoryScope& expected() const { return expected_; }
    const RepositoryScope& found() const { return found_; }

private:
    RepositoryScope expected_;
    RepositoryScope found_;
};

// What the screens use of the open scope: its bindings, its online services, the auth and
// connectivity states (kept current from the sync statuses), the linked deletes and the
// attachment adapter. Owns the bindings, the services and the state stores; closed once by
// the app mode coordinator. Runs on the UI thread.
class AppDependencyContainer {
public:
    // A local profile: local-only coordinator and unavailable shared pages, else
    // ArgumentError "Local container requires no-network bindings". The services are the
    // no-network variant of the scope.
    static std::shared_ptr<AppDependencyContainer> localProfile(
        std::shared_ptr<DriftAppBindings> bindings, RepositoryScope scope);
    // An online account: online coordinator and available shared pages, else ArgumentError
    // "Online container requires online-only bindings".
    static std::shared_ptr<AppDependencyContainer> onlineAccount(
        std::shared_ptr<DriftAppBindings> bindings, std::shared_ptr<OnlineAppServices> services,
        RepositoryScope scope);

    // Checks that the bindings and every repository serve `scope` (ScopeBindingMismatch) and
    // follows the sync coordinator's statuses. Builds nothing it could leave open on failure.
    AppDependencyContainer(std::shared_ptr<DriftAppBindings> bindings,
                           std::shared_ptr<OnlineAppServices> services, RepositoryScope scope);
    ~AppDependencyContainer();
    AppDependencyContainer(const AppDependencyContainer&) = delete;
    AppDependencyContainer& operator=(const AppDependencyContainer&) = delete;

    // In order: the status subscription, the sync coordinator's stop, the online services,
    // the bindings, the auth and then the connectivity state store. A failing step ends the
    // close with its failure. Later calls wait for the first one and give its result.
    QCoro::Task<void> close();

    const RepositoryScope scope;
    const std::shared_ptr<DriftAppBindings> bindings;
    const std::shared_ptr<OnlineAppServices> services;
    const std::shared_ptr<LinkedDeleteUseCases> deletes;
    const std::shared_ptr<AttachmentUiAdapter> attachmentUi;
    const std::shared_ptr<AuthStateStore> authState;
    const std::shared_ptr<ConnectivityStateStore> connectivityState;
    // The usage of the profile's database; empty for an online account.
    std::function<QCoro::Task<LocalDatabaseUsage>()> readLocalDatabaseUsage;

    // A fresh Markdown export of the scope: its snapshot from the scope's store, each
    // attachment's file its verified local copy (in an account downloaded first when it is
    // missing).
    std::shared_ptr<MarkdownExport> markdownExport() const;

private:
    QCoro::Task<void> closeSteps();

    Subscription statusSubscription_;
    struct Closing;
    std::shared_ptr<Closing> closing_;
};

}  // namespace vellumby
