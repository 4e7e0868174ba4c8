/*
 * Turns the tab's tasks into a flat list of day headings and task rows, and paints and hit-tests
 * those rows in a delegate. Rendering compares completion states to start toggle animations,
 * builds the entries from today on, gives them to the model and swaps in the empty state when
 * there are none. Painting, clicks and tool tips share one row geometry, so what is drawn is also
 * what reacts. The view changes no task itself: clicks and keys go to the tab's callbacks, and the
 * result arrives as new inputs.
 */
#include "widgets/tasks/task_agenda_view.h"

#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/app/theme.h"
#include "utils/date_formatter.h"
#include "utils/task_utils.h"
#include "widgets/material_icon.h"
#include "widgets/tasks/elided_text.h"
#include "widgets/tasks/task_card.h"
#include "widgets/tasks/task_list_empty_state.h"

namespace vellumby {

namespace {

constexpr int kHeadingHeight = 44;
constexpr int kHeadingSpaceAbove = 18;
// Added below the last row only, so that row's rectangle is taller than its content. Painting and
// hit testing therefore work with kRowHeight, not with the rectangle's height.
constexpr int kEndSpace = 28;
constexpr int kAgendaPadding = 16;

// Gives null for an index without a model, of another kind of model or past the end. The pointer
// leads into the model, so it must not be used after the entries are replaced.
const TaskEntry* entryOf(const QModelIndex& index) {
    const auto* model = qobject_cast<const TaskEntryModel*>(index.model());
    if (!model || index.row() >= model->rowCount()) return nullptr;
    return &model->entry(index.row());
}

// The index must be valid, as its model is used without a check.
bool isLast(const QModelIndex& index) { return index.row() == index.model()->rowCount() - 1; }

QFont contentFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(15);
    return font;
}

QFont metadataFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(12);
    return font;
}

// Has to agree with what paint puts on that line. A repeating task without time or category has a
// second line too, holding just the repeat icon, although agendaMetadata is empty for it.
bool hasSecondLine(const Task& task, const CategoryLookup& lookup) {
    return task.hasTime() || task.isRecurring() || knownCategory(task, lookup).has_value();
}

}  // namespace

// Groups the tasks by day, then writes a heading and the sorted tasks for each day in date order.
// A task gives at most one row, under its own date; later repeats are not worked out here. A day
// appears only if it has a task, so no heading stands alone.
QList<TaskEntry> agendaEntries(
    const QList<Task>& tasks, const QDate& today,
    const std::function<QString(const QDate&, const QDate&)>& dateLabel) {
    QList<QDate> days;
    QHash<QDate, QList<Task>> byDay;
    for (const Task& task : tasks) {
        if (!TaskUtils::hasExplicitDate(task)) continue;
        const QDate day = task.dateTime().date();
        // Only the date counts: a task of today stays listed after its time has passed.
        if (day < today) continue;
        // Must come before the next line, whose operator[] creates the day's list; after that
        // contains() would be true and the day would never reach days.
        if (!byDay.contains(day)) days.append(day);
        byDay[day].append(task);
    }
    std::sort(days.begin(), days.end());
    QList<TaskEntry> entries;
    // An upper limit, one heading per day and one row per task; skipped tasks leave some of it
    // unused.
    entries.reserve(days.size() + tasks.size());
    for (const QDate& day : days) {
        // isFirst is worked out before the entry is appended, so it is true for the very first
        // heading alone.
        entries.append(TaskEntry{.key = QStringLiteral("agenda_day_") + day.toString(Qt::ISODate),
                                 .date = day,
                                 .heading = dateLabel ? dateLabel(day, today) : QString(),
                                 .isFirst = entries.isEmpty()});
        QList<Task> dayTasks = byDay.take(day);
        std::stable_sort(dayTasks.begin(), dayTasks.end(), [](const Task& a, const Task& b) {
            // Timed tasks come first, by time, and the others after them. Given A without a time,
            // B at 14:00 and C at 09:00, the order is C, B, A. The stable sort keeps equal tasks
            // in the order the tab passed them.
            if (a.hasTime() != b.hasTime()) return a.hasTime();
            return a.dateTime() < b.dateTime();
        });
        for (Task& task : dayTasks) {
            // The key is read from the task before the task is moved: members in a braced list are
            // initialised in order, so key must stay ahead of task.
            entries.append(TaskEntry{.key = QStringLiteral("agenda_task_") + task.id(),
                                     .date = day,
                                     .task = std::move(task)});
        }
    }
    return entries;
}

// Used by paint, editorEvent and helpEvent; a change here moves the drawing and the click areas
// together. Only the top kRowHeight pixels of the row count, which keeps the last row's content in
// place despite the space below it.
AgendaRowGeometry AgendaRowGeometry::of(const QRect& row) {
    AgendaRowGeometry geometry;
    const QRect body(row.left(), row.top(), row.width(), kRowHeight);
    geometry.toggle =
        QRect(body.left() + 4, body.center().y() - kToggleSize / 2, kToggleSize, kToggleSize);
    // Leaves 14 pixels after the toggle and 16 at the right edge. For a row from 0 with a width of
    // 350, the text ends before 334 whatever the toggle's size.
    geometry.text =
        QRect(geometry.toggle.right() + 1 + 14, body.top() + 10,
              body.right() - geometry.toggle.right() - 14 - kAgendaPadding, body.height() - 20);
    return geometry;
}

// Joining a list puts the dot between time and category only when both are present.
QString agendaMetadata(const Task& task, const CategoryLookup& lookup) {
    QStringList parts;
    if (task.hasTime()) parts.append(DateFormatter::formatTime(task.dateTime()));
    if (const auto category = knownCategory(task, lookup)) parts.append(category->name());
    return parts.join(QStringLiteral(" · "));
}

// A stored fill overrides the task's own state while its toggle is animated; no value removes the
// override, and paint goes by the completion state again.
void AgendaDelegate::setToggleFill(const QString& taskId, std::optional<qreal> fill) {
    if (fill) {
        fills_.insert(taskId, *fill);
    } else {
        fills_.remove(taskId);
    }
}

void AgendaDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    const TaskEntry* entry = entryOf(index);
    if (!entry) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // An entry without a task is a day heading.
    if (!entry->task) {
        QFont heading = option.font;
        heading.setPixelSize(22);
        heading.setWeight(QFont::DemiBold);
        painter->setFont(heading);
        painter->setPen(QColor::fromRgba(theme::kText));
        // The extra space belongs to the later headings only, and sizeHint must add the same
        // amount: 44 pixels for the first heading, 62 for the others.
        const int top = option.rect.top() + (entry->isFirst ? 0 : kHeadingSpaceAbove);
        painter->drawText(
            QRect(option.rect.left() + 4, top, option.rect.width() - 4, kHeadingHeight),
            Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(heading).elidedText(entry->heading, Qt::ElideRight,
                                             option.rect.width() - 4));
        painter->restore();
        return;
    }
    const Task& task = *entry->task;
    const AgendaRowGeometry geometry = AgendaRowGeometry::of(option.rect);
    if (option.state & QStyle::State_MouseOver) {
        painter->fillRect(QRect(option.rect.left(), option.rect.top(), option.rect.width(),
                                AgendaRowGeometry::kRowHeight),
                          QColor(255, 255, 255, 8));
    }
    // The toggle: an empty ring, and the accent with a check mark over it as far as the toggle
    // is filled. A repeating task is never marked done: its mark is the repeat icon instead.
    const QRectF circle = QRectF(geometry.toggle).adjusted(1, 1, -1, -1);
    // A running animation's fill wins over the completion state. At 0.25 the ring is drawn in full
    // with the accent disc over it at a quarter of its strength; at 1 the ring is left out.
    const qreal fill =
        task.isRecurring() ? 0.0 : fills_.value(task.id(), task.isCompleted() ? 1.0 : 0.0);
    if (task.isRecurring()) {
        paintIcon(*painter, circle, QStringLiteral("repeat"), QColor::fromRgba(theme::kPrimary),
                  20);
    } else if (fill < 1) {
        painter->setPen(QPen(QColor::fromRgba(theme::kSecondaryText), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(circle.adjusted(1, 1, -1, -1));
    }
    if (fill > 0) {
        // Confines the opacity, pen and brush of the mark to this block.
        painter->save();
        painter->setOpacity(fill);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor::fromRgba(theme::kPrimary));
        painter->drawEllipse(circle);
        paintIcon(*painter, circle, QStringLiteral("check"), QColor::fromRgba(theme::kOnPrimary),
                  18);
        painter->restore();
    }

    const bool second = hasSecondLine(task, lookup_);
    QFont content = contentFont(option.font);
    content.setStrikeOut(task.isCompleted());
    // The font size and the limit of two lines must match those in helpEvent, or the tool tip
    // would not fit what is cut here. Striking out does not change the width of the text.
    const QStringList lines = elidedLines(task.content(), content, geometry.text.width(), 2);
    const int lineHeight = QFontMetrics(content).height();
    const int metaHeight = second ? QFontMetrics(metadataFont(option.font)).height() + 4 : 0;
    // Centres the title lines and the second line as one block. Two lines of 18 and a second line
    // of 15 plus its gap of 4 make 55, so the block starts 27 above the centre.
    int y = geometry.text.center().y() - (int(lines.size()) * lineHeight + metaHeight) / 2;
    painter->setFont(content);
    painter->setPen(QColor::fromRgba(theme::kText));
    painter->setOpacity(task.isCompleted() ? 0.6 : 1);
    for (const QString& line : lines) {
        painter->drawText(QRect(geometry.text.left(), y, geometry.text.width(), lineHeight),
                          Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight;
    }
    if (second) {
        // The same gap of 4 that metaHeight includes.
        y += 4;
        painter->setOpacity(task.isCompleted() ? 0.55 : 1);
        const QFont meta = metadataFont(option.font);
        const int height = QFontMetrics(meta).height();
        // x moves along as marks are drawn: 14 for the category dot (8 wide with a gap of 6) and
        // 18 for the repeat icon (14 with a gap of 4). With both, the text starts 32 pixels in and
        // gets the width that is left.
        int x = geometry.text.left();
        if (const auto category = knownCategory(task, lookup_)) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor::fromRgba(category->colorValue()));
            painter->drawEllipse(QRectF(x, y + height / 2.0 - 4, 8, 8));
            x += 14;
        }
        const QColor secondary = QColor::fromRgba(theme::kSecondaryText);
        if (task.isRecurring()) {
            paintIcon(*painter, QRect(x, y, 14, height), QStringLiteral("repeat"), secondary, 14);
            x += 18;
        }
        painter->setFont(meta);
        painter->setPen(secondary);
        // A long category name ends in an ellipsis within the row.
        const int width = geometry.text.right() + 1 - x;
        painter->drawText(
            QRect(x, y, width, height), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(meta).elidedText(agendaMetadata(task, lookup_), Qt::ElideRight, width));
    }
    // Completed tasks are dimmed up to here; the divider and the focus ring are drawn at full
    // strength.
    painter->setOpacity(1);
    // The thin divider under the row.
    painter->setPen(QPen(QColor::fromRgba(theme::kOutline), 1));
    const int bottom = option.rect.top() + AgendaRowGeometry::kRowHeight - 1;
    painter->drawLine(geometry.text.left(), bottom, option.rect.right(), bottom);
    if (option.state & QStyle::State_HasFocus) {
        paintFocusRing(*painter,
                       QRect(option.rect.left(), option.rect.top(), option.rect.width(),
                             AgendaRowGeometry::kRowHeight),
                       8);
    }
    painter->restore();
}

// A last row is a task's row, since a heading is followed by at least one task, and it gets 28
// pixels more than kRowHeight.
QSize AgendaDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const TaskEntry* entry = entryOf(index);
    int height = AgendaRowGeometry::kRowHeight;
    if (entry && !entry->task) height = kHeadingHeight + (entry->isFirst ? 0 : kHeadingSpaceAbove);
    if (isLast(index)) height += kEndSpace;
    return QSize(200, height);
}

bool AgendaDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
    // Acts on the release of the left button. For headings and other events it returns false,
    // which leaves them to the view.
    if (event->type() != QEvent::MouseButtonRelease) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const TaskEntry* entry = entryOf(index);
    if (!entry || !entry->task || mouse->button() != Qt::LeftButton) return false;
    const QPoint position = mouse->position().toPoint();
    // The space below the last row belongs to its rectangle, yet a click there must not open the
    // task.
    if (position.y() >= option.rect.top() + AgendaRowGeometry::kRowHeight) return false;
    // A copy, because a receiver may make the tab pass new inputs, and the entry in the model can
    // then be replaced while the signal is still being handled.
    const Task task = *entry->task;
    // A repeating task's mark is no toggle: a click there opens the task as the row does.
    if (!task.isRecurring() && AgendaRowGeometry::of(option.rect).toggle.contains(position)) {
        emit toggleClicked(task);
    } else {
        emit rowClicked(task);
    }
    return true;
}

bool AgendaDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                               const QStyleOptionViewItem& option, const QModelIndex& index) {
    const TaskEntry* entry = entryOf(index);
    if (!entry || !entry->task || event->type() != QEvent::ToolTip) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const AgendaRowGeometry geometry = AgendaRowGeometry::of(option.rect);
    // Only the text area gives a tip, and only if the title did not fit in two lines; over the
    // toggle and the margins the tip is empty.
    const QString tip = geometry.text.contains(event->pos())
                            ? toolTipWhenCut(entry->task->content(), contentFont(option.font),
                                             geometry.text.width(), 2)
                            : QString();
    return showRowToolTip(event, view, tip);
}

TaskAgendaView::TaskAgendaView(TaskAgendaInputs inputs, std::shared_ptr<const Clock> clock,
                               QWidget* parent)
    : QWidget(parent),
      inputs_(std::move(inputs)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      model_(new TaskEntryModel(this)),
      delegate_(new AgendaDelegate(this)),
      list_(makeTaskListView(model_, delegate_, this)),
      empty_(new TaskListEmptyState(this)),
      emptyTitle_(new QLabel(empty_->body())),
      emptyHint_(new QLabel(empty_->body())) {
    setObjectName(QStringLiteral("task_agenda_view"));
    list_->setObjectName(QStringLiteral("task_agenda_list"));
    empty_->setObjectName(QStringLiteral("task_agenda_empty"));
    auto* emptyColumn = new QVBoxLayout(empty_->body());
    emptyColumn->setSpacing(8);
    // One part of free space above and two below: of 300 spare pixels, 100 are above the icon and
    // 200 under the texts.
    emptyColumn->addStretch(1);
    auto* icon = new MaterialIcon(QStringLiteral("check_circle"), 42, empty_->body());
    QColor faint = QColor::fromRgba(theme::kText);
    faint.setAlphaF(0.6f);
    icon->setColour(faint);
    emptyColumn->addWidget(icon, 0, Qt::AlignHCenter);
    for (QLabel* label : {emptyTitle_, emptyHint_}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        emptyColumn->addWidget(label);
    }
    theme::setTextRole(emptyTitle_, theme::TextRole::title);
    theme::setTextRole(emptyHint_, theme::TextRole::secondary);
    emptyColumn->addStretch(2);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(list_, 1);
    column->addWidget(empty_, 1);

    // The callbacks are looked up in inputs_ at the time of the click, so setInputs need not
    // connect anything again. A callback that is not set is skipped.
    connect(delegate_, &AgendaDelegate::toggleClicked, this, [this](const Task& task) {
        if (inputs_.onToggle) inputs_.onToggle(task);
    });
    connect(delegate_, &AgendaDelegate::rowClicked, this, [this](const Task& task) {
        if (inputs_.onOpen) inputs_.onOpen(task);
    });
    connect(list_, &TaskListView::keyPressed, this, [this](const Task& task, TaskRowKey key) {
        // The task's details offer all its actions: the menu key opens them as Enter does, and
        // so does Space on a repeating task, whose mark is no toggle (as a click on it opens).
        const bool opens = key == TaskRowKey::open || key == TaskRowKey::menu ||
                           (key == TaskRowKey::toggle && task.isRecurring());
        // Any key other than open, menu or toggle ends up at onDelete. A new TaskRowKey value
        // needs its own branch here, or it would delete the task.
        const std::function<void(const Task&)>& action = opens ? inputs_.onOpen
                                                         : key == TaskRowKey::toggle
                                                             ? inputs_.onToggle
                                                             : inputs_.onDelete;
        if (action) action(task);
    });
    render();
}

void TaskAgendaView::setInputs(TaskAgendaInputs inputs) {
    inputs_ = std::move(inputs);
    render();
}

// Compares the new completion states with those of the previous render and animates the toggles
// that changed. On the first render there is nothing to compare with, so nothing moves.
void TaskAgendaView::animateToggles() {
    QHash<QString, bool> completed;
    for (const Task& task : inputs_.tasks) completed.insert(task.id(), task.isCompleted());
    // A hidden agenda takes the states without animating them: it shows them as they are.
    for (auto it = completed.constBegin(); isVisible() && it != completed.constEnd(); ++it) {
        const auto before = completed_.constFind(it.key());
        // A task not seen before appears in its state at once, as does one whose state is
        // unchanged.
        if (before == completed_.constEnd() || *before == it.value()) continue;
        // Stopped first, so that two animations do not write the same task's fill when it is
        // toggled again quickly.
        if (auto running = animations_.value(it.key())) running->stop();
        auto* animation = new QVariantAnimation(this);
        animation->setDuration(kToggleAnimationMs);
        const bool done = it.value();
        animation->setStartValue(done ? 0.0 : 1.0);
        animation->setEndValue(done ? 1.0 : 0.0);
        const QString id = it.key();
        connect(animation, &QVariantAnimation::valueChanged, this,
                [this, id](const QVariant& value) {
                    delegate_->setToggleFill(id, value.toReal());
                    list_->viewport()->update();
                });
        connect(animation, &QVariantAnimation::finished, this, [this, id, animation] {
            // The entry is removed only if it still stands for this animation, not for a newer one
            // of the same task.
            if (animations_.value(id) == animation) animations_.remove(id);
            // The last fill equals the task's own state, so dropping the override changes nothing
            // on screen.
            delegate_->setToggleFill(id, std::nullopt);
            list_->viewport()->update();
        });
        animations_.insert(id, animation);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // Stored even when the view is hidden; otherwise changes made meanwhile would be animated at
    // the first render after it is shown.
    completed_ = std::move(completed);
}

void TaskAgendaView::render() {
    animateToggles();
    delegate_->setCategoryLookup(inputs_.categoryLookup);
    // Today is asked for again on each render, so a render after midnight drops the day that has
    // passed.
    QList<TaskEntry> entries = agendaEntries(inputs_.tasks, clock_->today(), inputs_.dateLabel);
    // Read before the entries are moved into the model on the next line.
    const bool empty = entries.isEmpty();
    model_->setEntries(std::move(entries));
    emptyTitle_->setText(inputs_.emptyTitle);
    emptyHint_->setText(inputs_.emptyHint);
    emptyHint_->setVisible(!inputs_.emptyHint.isEmpty());
    empty_->showInPlaceOf(list_, empty);
}

}  // namespace vellumby
