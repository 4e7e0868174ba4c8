#pragma once

#include <functional>
#include <memory>

namespace vellumby {

// Lets the shell open the tasks tab's search: the tab registers its open-search action, the
// shell's search button runs it. Made and owned by the shell.
class TasksRepositoryController {
public:
    using Action = std::shared_ptr<const std::function<void()>>;

    // Runs the registered action; nothing when none is registered.
    void openSearch() const {
        if (action_ && *action_) (*action_)();
    }
    // Registers the tab's action (replacing any earlier one).
    void attach(Action action) { action_ = std::move(action); }
    // Clears the registration only when it is `action` itself, so that a newer tab's
    // registration survives an older tab's removal.
    void detach(const Action& action) {
        if (action_ == action) action_.reset();
    }
    bool hasAction() const { return bool(action_); }

private:
    Action action_;
};

}  // namespace vellumby
