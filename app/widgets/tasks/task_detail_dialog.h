#pragma once

#include <functional>
#include <memory>

#include "models/task.h"
#include "ui/tasks/category_lookup.h"
#include "utils/clock.h"

class QWidget;

namespace vellumby {

class Dialog;

// What the task detail dialog offers; each runs after the dialog has closed.
struct TaskDetailActions {
    std::function<void()> onEdit{};
    std::function<void()> onDelete{};
    std::function<void()> onConvertToNote{};
    std::function<void()> onToggle{};
};

// Shows one task read-only (status, text, date and time, category, rule) over the window of
// `context`, with its actions: mark done or not done (one-off tasks only,
// "task_detail_toggle"), delete ("task_detail_delete"), edit ("task_detail_edit"), convert to a
// note ("task_detail_convert") and close ("task_detail_close"). An action closes the dialog and
// then starts; closing it otherwise runs nothing. Returns at once with the dialog
// ("task_detail_dialog"), which deletes itself once closed. `clock` decides "today" (the
// system clock when not given).
Dialog* showTaskDetailDialog(QWidget* context, const Task& task, const CategoryLookup& lookup,
                             TaskDetailActions actions, std::shared_ptr<const Clock> clock = {});

}  // namespace vellumby
