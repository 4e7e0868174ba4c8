#pragma once

#include <memory>

#include "application/online_app_services.h"
#include "application/scope/runtime_state_store.h"
#include "domain/repositories/repository_scope.h"
#include "ui/app/knowledge_base_repository_view.h"
#include "ui/app/shell_menus.h"
#include "ui/app/status_banners.h"
#include "ui/people/people_repository_view.h"
#include "ui/tasks/tasks_view_model.h"

namespace vellumby {

class DevicePreferences;
class SharedPagesRepository;
class SyncConflictsRepository;
class SyncCoordinator;
class SyncV5StartupObservability;

// What the shell takes from the open scope: the scope itself, its sync coordinator, the
// device preferences and its shared pages (none reads as a scope without shared pages). The
// scope's container hands these over; the shell never closes them.
struct AppShellScope {
    RepositoryScope scope;
    std::shared_ptr<SyncCoordinator> syncCoordinator;
    std::shared_ptr<DevicePreferences> preferences;
    // The account's session and connection states for the status banner (none: taken as
    // authenticated and online).
    std::shared_ptr<AuthStateStore> authState = nullptr;
    std::shared_ptr<ConnectivityStateStore> connectivityState = nullptr;
    // The release check of an account's server-backed services; none shows no update banner.
    std::shared_ptr<OptionalAppUpdateSource> updateSource = nullptr;
    // What the people tab shows; without a people repository the tab keeps its placeholder.
    PeopleHostInputs people = {};
    // The tasks tab's view model and the scope's online services (the assistant's reading of
    // quick tasks); without a view model the tab keeps its placeholder.
    std::shared_ptr<TasksViewModel> tasks = nullptr;
    // What the knowledge base tab shows; without a journal repository the tab keeps its
    // placeholder.
    KnowledgeHostInputs knowledge = {};
    std::shared_ptr<OnlineAppServices> services = nullptr;
    // The shared pages of an account; none keeps the tab's notice.
    std::shared_ptr<SharedPagesRepository> sharedPages{};
    // The mode actions, the settings screen's inputs and the feedback of the shell's menus.
    ShellMenuInputs menus = {};
    // The account's sync conflicts; the app bar offers them only for an online account.
    std::shared_ptr<SyncConflictsRepository> conflicts{};
    // Where the first-local-data start-up figure goes; none: the process's shared recorder.
    SyncV5StartupObservability* startup = nullptr;
};

}  // namespace vellumby
