/*
 * Lists tasks under a heading per day. Tasks are first gathered into sorted groups, then flattened
 * into one run of heading and card entries for the model, which the list draws through the
 * delegate. regroup redoes both steps from the inputs and the clock, while render refreshes only
 * the category lookup, the empty text and the choice between list and empty state. New inputs
 * regroup only when they bring another list; a language change does both, since headings are
 * stored as translated text.
 */
#include "widgets/tasks/all_tasks_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "utils/task_utils.h"
#include "widgets/material_icon.h"
#include "widgets/tasks/month_names.h"
#include "widgets/tasks/task_card.h"
#include "widgets/tasks/task_list_empty_state.h"

namespace vellumby {

namespace {

constexpr int kMaxListWidth = 800;
constexpr int kMargin = 16;
constexpr int kEmptyIconSize = 64;

QString groupLabel(const QDate& day, const QDate& today) {
    const QString date =
        QString::number(day.day()) + QLatin1Char(' ') + translatedMonthName(day.month());
    // Translates the relative word first, then hands it to the group's text together with the
    // date, so each language decides where the two stand.
    const auto relative = [&](const char* group, const char* word) {
        return i18n::tr(QString::fromLatin1(group),
                        {{QStringLiteral("date"), date},
                         {QStringLiteral("relative"), i18n::tr(QString::fromLatin1(word))}});
    };
    if (day == today) {
        return relative("home.tasks_board_page.groups.today", "home.tasks_board_page.dates.today");
    }
    if (day == today.addDays(1)) {
        return relative("home.tasks_board_page.groups.tomorrow",
                        "home.tasks_board_page.dates.tomorrow");
    }
    if (day == today.addDays(-1)) {
        return relative("home.tasks_board_page.groups.yesterday",
                        "home.tasks_board_page.dates.yesterday");
    }
    return i18n::tr(QStringLiteral("home.tasks_board_page.groups.default"),
                    {{QStringLiteral("date"), date}});
}

// The result depends on the zone, and so do the heading keys made from it: 2 January 1970 gives
// 86400000 in UTC and another number elsewhere.
qint64 midnightMs(const QDate& day, const QTimeZone& zone) {
    return QDateTime(day, QTime(0, 0), zone).toMSecsSinceEpoch();
}

}  // namespace

QList<TaskGroup> groupTasksByDay(const QList<Task>& tasks, const QDate& today) {
    QList<TaskGroup> groups;
    QList<Task> undated;
    for (const Task& task : tasks) {
        // Set aside before dateTime() is read, so that an undated task never opens a day of its
        // own.
        if (!TaskUtils::hasExplicitDate(task)) {
            undated.append(task);
            continue;
        }
        const QDate day = task.dateTime().date();
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const TaskGroup& g) { return g.date == day; });
        if (group == groups.end()) {
            groups.append(TaskGroup{day, groupLabel(day, today), {}});
            // Appending may move the list's storage and leave the old iterator dangling, so it is
            // taken anew and points at the group just added.
            group = groups.end() - 1;
        }
        group->tasks.append(task);
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const TaskGroup& a, const TaskGroup& b) { return a.date < b.date; });
    for (TaskGroup& group : groups) {
        // The stable sort leaves tasks with the same date-time in the order they were given.
        std::stable_sort(group.tasks.begin(), group.tasks.end(),
                         [](const Task& a, const Task& b) { return a.dateTime() < b.dateTime(); });
    }
    if (!undated.isEmpty()) {
        groups.append(TaskGroup{kNoDateGroupDate,
                                i18n::tr(QStringLiteral("home.tasks_board_page.groups.no_date")),
                                undated});
    }
    return groups;
}

QList<TaskEntry> entriesOfGroups(const QList<TaskGroup>& groups, const QTimeZone& zone) {
    QList<TaskEntry> entries;
    for (const TaskGroup& group : groups) {
        // isFirst is worked out before the append, while the list is still empty for the first
        // group, so just one heading gets it.
        entries.append(TaskEntry{
            .key = QStringLiteral("group_%1").arg(midnightMs(group.date, zone)),
            .date = group.date,
            .heading = group.label,
            .isFirst = entries.isEmpty(),
        });
        for (qsizetype index = 0; index < group.tasks.size(); ++index) {
            const Task& task = group.tasks[index];
            // The index keeps keys apart when the same id and time occur twice in a group. A
            // repeating task with id 7 at 1000 ms, second in its group, becomes "repeat_7_1000_1".
            const QString key =
                QStringLiteral("%1%2_%3_%4")
                    .arg(task.isRecurring() ? QStringLiteral("repeat_") : QString(), task.id())
                    .arg(task.dateTime().toMSecsSinceEpoch())
                    .arg(index);
            entries.append(TaskEntry{.key = key, .date = group.date, .task = task});
        }
    }
    return entries;
}

// Members are initialised in the order the class declares them, so the model and the delegate
// exist by the time the list is made from them.
AllTasksView::AllTasksView(TaskListInputs inputs, std::shared_ptr<const Clock> clock,
                           QWidget* parent)
    : QWidget(parent),
      inputs_(std::move(inputs)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      model_(new TaskEntryModel(this)),
      delegate_(new TaskCardDelegate(this)),
      empty_(new TaskListEmptyState(this)),
      list_(makeTaskListView(model_, delegate_, this)) {
    setObjectName(QStringLiteral("all_tasks_view"));
    list_->setObjectName(QStringLiteral("all_tasks_list"));
    list_->setMaximumWidth(kMaxListWidth);
    list_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    empty_->setObjectName(QStringLiteral("all_tasks_empty"));
    auto* emptyColumn = new QVBoxLayout(empty_->body());
    emptyColumn->addStretch(1);
    auto* icon = new MaterialIcon(QStringLiteral("task_alt"), kEmptyIconSize, empty_->body());
    icon->setColour(QColor::fromRgba(theme::kSecondaryText));
    emptyColumn->addWidget(icon, 0, Qt::AlignHCenter);
    auto* emptyText = new QLabel(empty_->body());
    emptyText->setObjectName(QStringLiteral("all_tasks_empty_text"));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setWordWrap(true);
    theme::setTextRole(emptyText, theme::TextRole::secondary);
    emptyColumn->addWidget(emptyText);
    emptyColumn->addStretch(1);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(kMargin, kMargin, kMargin, 0);
    // Spacers without stretch get width only once the list has reached its maximum, which centres
    // it: a view 1032 wide leaves 1000 inside the margins, 800 for the list and 100 on either
    // side.
    row->addStretch(0);
    row->addWidget(list_, 1);
    row->addStretch(0);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(empty_, 1);
    column->addLayout(row, 1);

    connect(delegate_, &TaskCardDelegate::actionRequested, this,
            [this](const Task& task, TaskCardAction action) {
                runTaskAction(inputs_.actions, task, action);
            });
    connect(list_, &TaskListView::keyPressed, this, [this](const Task& task, TaskRowKey key) {
        runTaskRowKey(inputs_.actions, task, key, list_);
    });
    connect(&translations(), &TranslationService::localeChanged, this, [this] {
        regroup();
        render();
    });
    regroup();
    render();
}

void AllTasksView::setInputs(TaskListInputs inputs) {
    // Compares storage, not contents, and has to come before the move replaces the old list.
    // Because inputs_ holds on to that old list, a caller that edits its own copy makes it detach,
    // so an edited list is seen as another one.
    const bool sameList = inputs.tasks.isSharedWith(inputs_.tasks);
    inputs_ = std::move(inputs);
    if (!sameList) regroup();
    render();
}

void AllTasksView::regroup() {
    groups_ = groupTasksByDay(inputs_.tasks, clock_->today());
    model_->setEntries(entriesOfGroups(groups_, clock_->timeZone()));
}

void AllTasksView::render() {
    delegate_->setCategoryLookup(inputs_.categoryLookup);
    const bool empty = inputs_.tasks.isEmpty();
    // Found by the name given in the constructor and used without a null check, so the two names
    // must stay the same.
    empty_->findChild<QLabel*>(QStringLiteral("all_tasks_empty_text"))
        ->setText(i18n::tr(inputs_.searched ? QStringLiteral("home.tasks_board_page.empty.search")
                                            : QStringLiteral("home.tasks_board_page.empty.title")));
    empty_->showInPlaceOf(list_, empty);
    // New categories alone change nothing in the model, so the rows are asked to repaint here.
    list_->viewport()->update();
}

}  // namespace vellumby
