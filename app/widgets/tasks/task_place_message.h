#pragma once

#include <QDate>
#include <QString>
#include <optional>

namespace vellumby {

// The snack bar's text once a task is saved with `day` as its date, or with none (the
// backlog): where the task is to be found now, since it often leaves the view it was saved
// from. `created` for a new task (a note turned into a task too), else a task given another
// day or taken into the backlog. The day reads as the journal's headings do.
QString taskPlaceMessage(const std::optional<QDate>& day, bool created, const QDate& today);

}  // namespace vellumby
