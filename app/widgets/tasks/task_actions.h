#pragma once

#include <functional>

#include "models/task.h"

namespace vellumby {

// The tasks tab's four actions on one task, handed to every task view and card: mark it done
// or not done, open the task editor for it, turn it into a journal note, delete it. The views
// call them and do not wait; the tab reports each outcome.
struct TaskActions {
    std::function<void(const Task&)> onToggle{};
    std::function<void(const Task&)> onEdit{};
    std::function<void(const Task&)> onConvert{};
    std::function<void(const Task&)> onDelete{};
};

}  // namespace vellumby
