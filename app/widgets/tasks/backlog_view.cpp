/*
 * Lists the tasks without a date as rows with a checkbox, a date button and a menu button, which a
 * delegate paints instead of using real widgets. Painting, hit tests, tool tips and the menu's
 * position take their rectangles from the same geometry, so the parts react where they are drawn.
 * A click on a part reaches the view as partClicked and becomes a task action or opens the row's
 * menu. render rebuilds texts, entries and the choice between list and empty state from inputs_,
 * on new inputs and on a language change.
 */
#include "widgets/tasks/backlog_view.h"

#include <QAbstractItemView>
#include <QAction>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "utils/task_utils.h"
#include "widgets/material_icon.h"
#include "widgets/popup_menu.h"
#include "widgets/tasks/elided_text.h"
#include "widgets/tasks/task_card.h"
#include "widgets/tasks/task_list_empty_state.h"

namespace vellumby {

namespace {

constexpr int kGap = 8;
constexpr int kPadding = 12;
constexpr int kIconSize = 64;
constexpr int kButtonHeight = 32;
constexpr qreal kMaxListShare = 0.8;

// Used both to measure the label in geometry and to draw it in paint; with two different fonts the
// button would no longer fit its text.
QFont labelFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    return font;
}

// Gives null for an invalid index, another kind of model, a row past the end or an entry without a
// task. The pointer leads into the model's entry, so it holds only until the entries are replaced.
const Task* taskOf(const QModelIndex& index) {
    const auto* model = qobject_cast<const TaskEntryModel*>(index.model());
    if (!model || index.row() >= model->rowCount()) return nullptr;
    const TaskEntry& entry = model->entry(index.row());
    return entry.task ? &*entry.task : nullptr;
}

QString assignLabel() {
    return i18n::tr(QStringLiteral("home.tasks_board_page.backlog_view.assign_date"));
}

QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // A plain widget does not fill itself from its palette; without this the line's colour would
    // not show.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(theme::kOutline));
    line->setPalette(palette);
    return line;
}

}  // namespace

// Applies the same test that sends a task to the undated group in groupTasksByDay, and keeps the
// order given.
QList<Task> backlogTasks(const QList<Task>& tasks) {
    QList<Task> backlog;
    for (const Task& task : tasks) {
        if (!TaskUtils::hasExplicitDate(task)) backlog.append(task);
    }
    return backlog;
}

// Places the parts from both ends and gives the text what is left. In a row 400 wide at x 0 with a
// button of 140, the stripe starts at 12, the checkbox at 28, the menu at 362 and the button at
// 218, which leaves 155 for the text.
BacklogRowGeometry BacklogRowGeometry::of(const QRect& row, int assignWidth) {
    BacklogRowGeometry geometry;
    // The lowest 8 pixels of the row stay outside the card and make the space between two cards.
    geometry.card = row.adjusted(0, 0, 0, -kGap);
    const QRect inner = geometry.card.adjusted(kPadding, 0, -kPadding / 2, 0);
    const int middle = inner.center().y();
    geometry.stripe = QRect(inner.left(), middle - 20, 4, 40);
    geometry.checkbox = QRect(geometry.stripe.right() + 1 + kPadding, middle - 12, 24, 24);
    geometry.menu = QRect(inner.right() - 31, middle - 16, 32, 32);
    // Button and text are placed together because the text ends where the button begins; the call
    // for a narrower button has to move both.
    const auto place = [&](int width) {
        geometry.assignDate = QRect(geometry.menu.left() - 4 - width, middle - kButtonHeight / 2,
                                    width, kButtonHeight);
        geometry.text = QRect(geometry.checkbox.right() + 1 + kPadding / 2, geometry.card.top(),
                              geometry.assignDate.left() - geometry.checkbox.right() - kPadding,
                              geometry.card.height());
    };
    place(assignWidth);
    // The label goes once the text would be narrower than the button. With a button of 140, a row
    // 380 wide leaves the text 135, so the button shrinks to a 32 pixel icon and the text grows to
    // 243.
    if (geometry.text.width() < assignWidth) {
        geometry.assignLabelShown = false;
        place(kButtonHeight);
    }
    return geometry;
}

BacklogRowGeometry BacklogRowDelegate::geometry(const QRect& row, const QFont& font) const {
    // Icon, gap and label inside the button's padding.
    const int labelWidth = QFontMetrics(labelFont(font)).horizontalAdvance(assignLabel());
    // The width follows the translated label: one of 90 pixels gives 146. The numbers mirror the
    // offsets in paint, where the label starts 16 + 18 + 6 = 40 pixels into the button, so the two
    // must change together.
    return BacklogRowGeometry::of(row, 16 + 18 + 6 + labelWidth + 16);
}

// Tests against the same rectangles that paint uses, including the button's reduced size when its
// label is dropped. A point on the text, the stripe or the gap between cards belongs to no part.
std::optional<BacklogRowPart> BacklogRowDelegate::partAt(const QRect& row, const QFont& font,
                                                         const QPoint& position) const {
    const BacklogRowGeometry parts = geometry(row, font);
    if (parts.checkbox.contains(position)) return BacklogRowPart::toggle;
    if (parts.assignDate.contains(position)) return BacklogRowPart::assignDate;
    if (parts.menu.contains(position)) return BacklogRowPart::menu;
    return std::nullopt;
}

void BacklogRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const Task* task = taskOf(index);
    // Leaves before save(), so that each save() is matched by the restore() at the end.
    if (!task) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const BacklogRowGeometry parts = geometry(option.rect, option.font);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor::fromRgba(theme::kCard));
    painter->drawRoundedRect(QRectF(parts.card), 12, 12);
    // Without a known category no stripe is drawn, but its space stays, which keeps the checkboxes
    // of all rows in one column.
    if (const auto category = knownCategory(*task, lookup_)) {
        painter->setBrush(QColor::fromRgba(category->colorValue()));
        painter->drawRoundedRect(QRectF(parts.stripe), 2, 2);
    }
    // A repeating task is never marked done: the repeat icon stands where the checkbox would.
    if (task->isRecurring()) {
        paintIcon(*painter, parts.checkbox, QStringLiteral("repeat"),
                  QColor::fromRgba(theme::kPrimary), 18);
    } else {
        // The box is drawn 18 pixels wide within a 24 pixel rectangle, and the whole rectangle
        // takes the click.
        paintCheckBox(
            *painter,
            QRectF(parts.checkbox.center().x() - 8, parts.checkbox.center().y() - 8, 18, 18),
            task->isCompleted());
    }

    QFont text = option.font;
    // helpEvent measures with this same size to tell whether the text was cut; a change here has
    // to be made there too.
    text.setPixelSize(15);
    text.setStrikeOut(task->isCompleted());
    painter->setFont(text);
    painter->setPen(QColor::fromRgba(theme::kText));
    // Fades the text alone: the opacity is set back right after it, so the buttons of a completed
    // task keep their full colour.
    if (task->isCompleted()) painter->setOpacity(0.5);
    painter->drawText(parts.text, Qt::AlignLeft | Qt::AlignVCenter,
                      elidedLine(task->content(), text, parts.text.width()));
    painter->setOpacity(1);

    // The tonal button: calendar icon and label.
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor::fromRgba(theme::kTonal));
    painter->drawRoundedRect(QRectF(parts.assignDate), kButtonHeight / 2.0, kButtonHeight / 2.0);
    const QColor onTonal = QColor::fromRgba(theme::kOnTonal);
    // The choice made in the geometry: either icon and label side by side, or the icon alone in
    // the middle of the small button.
    if (parts.assignLabelShown) {
        const QRect icon(parts.assignDate.left() + 16, parts.assignDate.top(), 18,
                         parts.assignDate.height());
        paintIcon(*painter, icon, QStringLiteral("calendar_today"), onTonal, 16);
        painter->setFont(labelFont(option.font));
        painter->setPen(onTonal);
        painter->drawText(
            QRect(icon.right() + 7, parts.assignDate.top(),
                  parts.assignDate.right() - icon.right() - 7, parts.assignDate.height()),
            Qt::AlignLeft | Qt::AlignVCenter, assignLabel());
    } else {
        paintIcon(*painter, parts.assignDate, QStringLiteral("calendar_today"), onTonal, 16);
    }
    paintIcon(*painter, parts.menu, QStringLiteral("more_vert"),
              QColor::fromRgba(theme::kSecondaryText), 20);
    if (option.state & QStyle::State_HasFocus) paintFocusRing(*painter, parts.card, 12);
    painter->restore();
}

QSize BacklogRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return QSize(BacklogView::kMinListWidth, BacklogRowGeometry::kRowHeight);
}

bool BacklogRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                     const QStyleOptionViewItem& option, const QModelIndex& index) {
    // Acts on the release of the left button only; for anything else false tells the view that the
    // delegate has not used the event.
    if (event->type() != QEvent::MouseButtonRelease) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const Task* task = taskOf(index);
    if (!task || mouse->button() != Qt::LeftButton) return false;
    const auto part = partAt(option.rect, option.font, mouse->position().toPoint());
    // A repeating task shows an icon in place of its checkbox, so a click there does nothing.
    if (!part || (*part == BacklogRowPart::toggle && task->isRecurring())) return false;
    // Copied because a slot may change the tasks and so replace the entries that the pointer leads
    // into.
    const Task chosen = *task;
    // Global minus local position is the viewport's origin on the screen; adding the menu button's
    // corner gives the same point wherever in the part the click fell. A click at local (370, 30)
    // and global (500, 300) gives the origin (130, 270), and a corner at (362, 44) then lies at
    // (492, 314).
    const QPoint global = mouse->globalPosition().toPoint() - mouse->position().toPoint() +
                          geometry(option.rect, option.font).menu.bottomLeft();
    emit partClicked(chosen, *part, global);
    return true;
}

bool BacklogRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (!taskOf(index) || event->type() != QEvent::ToolTip) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const BacklogRowGeometry parts = geometry(option.rect, option.font);
    QString tip;
    // The button needs a tip only while its label is hidden. Over the other parts the tip stays
    // empty.
    if (!parts.assignLabelShown && parts.assignDate.contains(event->pos())) {
        tip = assignLabel();
    } else if (parts.text.contains(event->pos())) {
        // A text cut short by its row: the whole text.
        QFont text = option.font;
        text.setPixelSize(15);
        tip = toolTipWhenCut(taskOf(index)->content(), text, parts.text.width());
    }
    return showRowToolTip(event, view, tip);
}

// The initialisers build on one another: the labels need empty_ or content_ as parent, and the
// list needs the model, the delegate and content_. Members are initialised in the order of their
// declaration, so those have to be declared first.
BacklogView::BacklogView(TaskListInputs inputs, QWidget* parent)
    : QWidget(parent),
      inputs_(std::move(inputs)),
      model_(new TaskEntryModel(this)),
      delegate_(new BacklogRowDelegate(this)),
      empty_(new TaskListEmptyState(this)),
      emptyText_(new QLabel(empty_->body())),
      emptyHint_(new QLabel(empty_->body())),
      content_(new QWidget(this)),
      title_(new QLabel(content_)),
      hint_(new QLabel(content_)),
      list_(makeTaskListView(model_, delegate_, content_)) {
    setObjectName(QStringLiteral("backlog_view"));
    list_->setObjectName(QStringLiteral("backlog_list"));

    empty_->setObjectName(QStringLiteral("backlog_empty"));
    auto* emptyColumn = new QVBoxLayout(empty_->body());
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch(1);
    auto* emptyIcon = new MaterialIcon(QStringLiteral("inbox"), kIconSize, empty_->body());
    emptyIcon->setColour(QColor::fromRgba(theme::kOutline));
    emptyColumn->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    for (QLabel* label : {emptyText_, emptyHint_}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        emptyColumn->addWidget(label);
    }
    theme::setTextRole(emptyText_, theme::TextRole::title);
    theme::setTextRole(emptyHint_, theme::TextRole::secondary);
    emptyColumn->addStretch(1);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(16, 12, 16, 12);
    header->setSpacing(12);
    auto* icon = new MaterialIcon(QStringLiteral("inbox"), 28, content_);
    icon->setColour(QColor::fromRgba(theme::kPrimary));
    header->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    title_->setObjectName(QStringLiteral("backlog_title"));
    QFont bold = title_->font();
    bold.setPixelSize(17);
    bold.setBold(true);
    title_->setFont(bold);
    hint_->setWordWrap(true);
    hint_->setStyleSheet(
        QStringLiteral("color: %1;").arg(QColor::fromRgba(theme::kSecondaryText).name()));
    texts->addWidget(title_);
    texts->addWidget(hint_);
    header->addLayout(texts, 1);

    auto* rows = new QHBoxLayout();
    rows->setContentsMargins(0, 12, 0, 0);
    // As these spacers have no stretch, they take up only the width beyond the list's maximum,
    // which fitListWidth sets, and so keep the list centred.
    rows->addStretch(0);
    rows->addWidget(list_, 1);
    rows->addStretch(0);
    list_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(header);
    column->addWidget(divider(content_));
    column->addLayout(rows, 1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Both fill the same column; render shows one in place of the other.
    outer->addWidget(empty_, 1);
    outer->addWidget(content_, 1);

    connect(delegate_, &BacklogRowDelegate::partClicked, this,
            [this](const Task& task, BacklogRowPart part, QPoint global) {
                if (part == BacklogRowPart::toggle) {
                    runTaskAction(inputs_.actions, task, TaskCardAction::toggle);
                } else if (part == BacklogRowPart::assignDate) {
                    // The date is assigned through the task's ordinary edit action; there is no
                    // action of its own for it.
                    runTaskAction(inputs_.actions, task, TaskCardAction::edit);
                } else {
                    showMenu(task, global);
                }
            });
    connect(list_, &TaskListView::keyPressed, this, [this](const Task& task, TaskRowKey key) {
        // The menu key is kept from runTaskRowKey because these rows have a menu of their own,
        // which only this view can open.
        if (key != TaskRowKey::menu) {
            runTaskRowKey(inputs_.actions, task, key, list_);
            return;
        }
        // The row's own menu, under its menu button.
        const QRect row = list_->currentRowRect();
        // Without a current row on show there is no button to open the menu under.
        if (row.isEmpty()) return;
        const QRect button = delegate_->geometry(row, list_->font()).menu;
        showMenu(task, list_->viewport()->mapToGlobal(button.bottomLeft()));
    });
    connect(&translations(), &TranslationService::localeChanged, this, &BacklogView::render);
    render();
}

// Unlike AllTasksView, this rebuilds the entries each time, even when the list of tasks is the
// same one.
void BacklogView::setInputs(TaskListInputs inputs) {
    inputs_ = std::move(inputs);
    render();
}

// The task is taken by value because the coroutine goes on after its caller has returned; a
// reference would lead to a task that may be gone when the choice arrives. The callers drop the
// returned QCoro task, and the coroutine finishes without it.
QCoro::Task<void> BacklogView::showMenu(Task task, QPoint globalPosition) {
    QPointer<BacklogView> self(this);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("backlog_menu"));
    const QColor error = QColor::fromRgba(theme::kError);
    // Both entries, icons and texts, in the error colour.
    menu->setStyleSheet(QStringLiteral("QMenu::item { color: %1; }").arg(error.name()));
    addChoice(menu, QStringLiteral("convert"),
              i18n::tr(QStringLiteral("home.tasks_board_page.tooltips.convert_to_note")),
              material_icons::icon(QStringLiteral("note_add"), error));
    addChoice(menu, QStringLiteral("delete"),
              i18n::tr(QStringLiteral("home.tasks_board_page.tooltips.delete")),
              material_icons::icon(QStringLiteral("delete"), error));
    menu_ = menu;
    const QString value = co_await choose(menu, globalPosition);
    // The view can be destroyed while the menu is open, so no member may be touched after the wait
    // before this check.
    if (!self) co_return;
    menu_ = nullptr;
    // A value that is neither of the two runs nothing. The actions are read from inputs_ only now,
    // so inputs set while the menu was open count, while the task remains the one the menu was
    // opened for.
    if (value == QLatin1String("convert")) {
        runTaskAction(inputs_.actions, task, TaskCardAction::convert);
    } else if (value == QLatin1String("delete")) {
        runTaskAction(inputs_.actions, task, TaskCardAction::remove);
    }
}

void BacklogView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitListWidth();
}

void BacklogView::fitListWidth() {
    // 80 per cent of the window, but never below 200 pixels (the layout keeps it within the
    // view).
    const int share = int(window()->width() * kMaxListShare);
    list_->setMaximumWidth(qMax(kMinListWidth, share));
}

void BacklogView::render() {
    // Whether the view is empty is judged on the filtered tasks, so a list holding only dated
    // tasks also shows the empty state.
    const QList<Task> backlog = backlogTasks(inputs_.tasks);
    emptyText_->setText(i18n::tr(inputs_.searched
                                     ? QStringLiteral("home.tasks_board_page.empty.search")
                                     : QStringLiteral("home.tasks_board_page.backlog_view.empty")));
    emptyHint_->setText(i18n::tr(QStringLiteral("home.tasks_board_page.backlog_view.empty_hint")));
    // The hint belongs to a backlog that is really empty; a search without results shows its
    // message alone.
    emptyHint_->setVisible(!inputs_.searched);
    title_->setText(i18n::tr(QStringLiteral("home.tasks_board_page.backlog_view.title"),
                             {{QStringLiteral("count"), QString::number(backlog.size())}}));
    hint_->setText(i18n::tr(QStringLiteral("home.tasks_board_page.backlog_view.hint")));
    empty_->showInPlaceOf(content_, backlog.isEmpty());
    QList<TaskEntry> entries;
    for (qsizetype index = 0; index < backlog.size(); ++index) {
        // The index keeps the keys unique should an id occur twice: id 7 in third place becomes
        // "backlog_7_2". No heading entries are added, so every row has a task.
        entries.append(
            TaskEntry{.key = QStringLiteral("backlog_%1_%2").arg(backlog[index].id()).arg(index),
                      .task = backlog[index]});
    }
    delegate_->setCategoryLookup(inputs_.categoryLookup);
    model_->setEntries(std::move(entries));
    // Needed here as well as on a resize, since the constructor's render runs before the first
    // resize event.
    fitListWidth();
}

}  // namespace vellumby
