/*
 * Picks the translated message that tells where a task was put, by whether it was just created and
 * whether it has a day.
 */
#include "widgets/tasks/task_place_message.h"

#include "ui/app/translation_service.h"
#include "utils/date_formatter.h"

namespace vellumby {

QString taskPlaceMessage(const std::optional<QDate>& day, bool created, const QDate& today) {
    // No day means the backlog, whose messages take no date.
    if (!day) {
        return i18n::tr(
            created ? QStringLiteral("home.tasks_board_page.snackbar.create.backlog")
                    : QStringLiteral("home.tasks_board_page.snackbar.update.moved_to_backlog"));
    }
    // The caller passes today, which relative wording is measured against.
    const QString date =
        DateFormatter::formatWithRelative(*day, translations().locale(), today, translations());
    return i18n::tr(created ? QStringLiteral("home.tasks_board_page.snackbar.create.for_day")
                            : QStringLiteral("home.tasks_board_page.snackbar.update.moved"),
                    {{QStringLiteral("date"), date}});
}

}  // namespace vellumby
