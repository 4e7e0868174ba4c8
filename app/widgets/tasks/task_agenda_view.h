#pragma once

#include <QHash>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "utils/clock.h"
#include "widgets/tasks/task_entry_model.h"

class QLabel;

namespace vellumby {

class TaskListEmptyState;

// What the tasks tab hands the agenda on every rebuild.
struct TaskAgendaInputs {
    QList<Task> tasks{};
    // The heading text of a day, told relative to the agenda's today (the second date).
    std::function<QString(const QDate&, const QDate&)> dateLabel{};
    QString emptyTitle{};
    QString emptyHint{};
    CategoryLookup categoryLookup{};
    // A tap on a row (the tab opens the task's details).
    std::function<void(const Task&)> onOpen{};
    std::function<void(const Task&)> onToggle{};
    // Delete on a row (the tab asks first).
    std::function<void(const Task&)> onDelete{};
};

// The agenda's entries: the dated tasks from `today` on (a repeating task only on its own
// date), grouped by day in date order, each day's heading ("agenda_day_" and the date) before
// its tasks ("agenda_task_" and the id), timed tasks first and then by time.
QList<TaskEntry> agendaEntries(const QList<Task>& tasks, const QDate& today,
                               const std::function<QString(const QDate&, const QDate&)>& dateLabel);

// The parts of an agenda row: the round toggle and the texts.
struct AgendaRowGeometry {
    static constexpr int kRowHeight = 76;
    static constexpr int kToggleSize = 27;

    QRect toggle;
    QRect text;
    static AgendaRowGeometry of(const QRect& row);
};

// The metadata line of an agenda row: the time ("HH:mm", when the task has one) and the known
// category's name, joined by " · ".
QString agendaMetadata(const Task& task, const CategoryLookup& lookup);

// Draws the agenda's day headings (large, semi-bold) and task rows: a round toggle (filled
// with a check mark when done), the text in two lines at most (struck through and faint when
// done) and, when there is any, a second line with the category dot, a repeat icon and the
// metadata.
class AgendaDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit AgendaDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

    void setCategoryLookup(CategoryLookup lookup) { lookup_ = std::move(lookup); }
    // How far the toggle of a task is filled while its change is animated (0 empty, 1 full).
    void setToggleFill(const QString& taskId, std::optional<qreal> fill);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    // Over a text cut short after its two lines: the whole text as the tool tip.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

signals:
    void toggleClicked(const vellumby::Task& task);
    void rowClicked(const vellumby::Task& task);

private:
    CategoryLookup lookup_;
    QHash<QString, qreal> fills_;
};

// The agenda of the tasks tab's day content: the list "task_agenda_list" of days and tasks, or
// "task_agenda_empty" with the tab's two texts when there is no task from today on. It keeps
// no state and sorts on every rebuild.
class TaskAgendaView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kToggleAnimationMs = 180;

    // `clock` decides today (the system clock when not given).
    explicit TaskAgendaView(TaskAgendaInputs inputs, std::shared_ptr<const Clock> clock = {},
                            QWidget* parent = nullptr);

    void setInputs(TaskAgendaInputs inputs);

    TaskEntryModel* model() const { return model_; }
    TaskListView* list() const { return list_; }

    // Whether the toggle of a task is being animated.
    bool isAnimating(const QString& taskId) const { return animations_.contains(taskId); }

private:
    void render();
    void animateToggles();

    TaskAgendaInputs inputs_;
    QHash<QString, bool> completed_;
    QHash<QString, QPointer<QVariantAnimation>> animations_;
    std::shared_ptr<const Clock> clock_;
    TaskEntryModel* model_;
    AgendaDelegate* delegate_;
    TaskListView* list_;
    TaskListEmptyState* empty_;
    QLabel* emptyTitle_;
    QLabel* emptyHint_;
};

}  // namespace vellumby
