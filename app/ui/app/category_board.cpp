/*
 * Shows tasks in one column per category plus a last one for tasks without a category, and lets a
 * tile be dragged to another column. CategoryBoard holds the inputs and hands the whole task list
 * to its columns, each of which keeps its own tasks in a model that BoardTileDelegate paints.
 * Clicks and keys come back as signals that the board passes to the callbacks in its inputs.
 * Dragging is done by hand through an event filter on the lists' viewports: a press arms pressed_,
 * a move turns it into dragged_, and the release ends it. A drop changes no model here; it only
 * reports the move, and the tile changes column when new inputs arrive.
 */
#include "ui/app/category_board.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGraphicsDropShadowEffect>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>

#include "ui/app/tab_host_common.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "widgets/buttons.h"
#include "widgets/elided_line_label.h"
#include "widgets/material_icon.h"
#include "widgets/tasks/elided_text.h"
#include "widgets/tasks/task_card.h"
#include "widgets/tasks/task_entry_model.h"

namespace vellumby {

namespace {

// The dragged tile stays in its list at this opacity until the drag ends.
constexpr qreal kPlaceholderOpacity = 0.35;
// A dragged card this near an edge of the columns' view (or past it) scrolls the columns by a
// step on each move, and every interval while it rests there.
constexpr int kAutoScrollMargin = 48;
// For a pointer at rest, 24 pixels every 30 ms come to about 800 pixels a second; each move of the
// pointer adds a step of its own.
constexpr int kAutoScrollStep = 24;
constexpr int kAutoScrollIntervalMs = 30;
const QString kTileKeyPrefix = QStringLiteral("category-drag-");
// The secondary container colour of the scheme: the hovered drop target.
constexpr QRgb kHoveredColumn = 0xFF4A3A33;

// Null for an invalid index, a foreign model, a row past the end or an entry without a task, so
// callers must test it. The pointer leads into the model's entry and must not be kept across a
// change of the entries.
const Task* taskOf(const QModelIndex& index) {
    const auto* model = qobject_cast<const TaskEntryModel*>(index.model());
    if (!model || index.row() >= model->rowCount()) return nullptr;
    const TaskEntry& entry = model->entry(index.row());
    return entry.task ? &*entry.task : nullptr;
}

// Painting and the tool tip both measure with this font; if they differed, the tip could disagree
// with what the tile really cuts off.
QFont tileFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(14);
    return font;
}

// Where a tile in `row` shows its task's text.
QRect tileTextRect(const QRect& row) {
    // For a row from x = 0 that is 200 wide, the checkbox area ends at x = 31, so the text starts
    // at 39 and is 199 - 31 - 16 = 152 wide, which leaves 9 pixels free at the right.
    const QRect tile = row.adjusted(0, 2, 0, -2);
    const QRect box = BoardTileDelegate::checkboxRect(row);
    return QRect(box.right() + 8, tile.top(), tile.right() - box.right() - 16, tile.height());
}

// Becomes the column's object name, which CategoryBoard::column() compares with the key it is
// given.
QString columnKey(const std::optional<QString>& id) {
    return QStringLiteral("category-drop-") + id.value_or(QStringLiteral("none"));
}

}  // namespace

// Both the painting and the click test take the area from here, so the mark and the place that
// reacts to a click move together.
QRect BoardTileDelegate::checkboxRect(const QRect& row) {
    return QRect(row.left() + 8, row.center().y() - 12, 24, 24);
}

void BoardTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const Task* task = taskOf(index);
    if (!task) return;
    // The painter is shared with the rows that follow; without save and restore this tile's
    // opacity, font and pen would carry over to them.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (task->id() == draggedId_) painter->setOpacity(kPlaceholderOpacity);
    const QRect tile = option.rect.adjusted(0, 2, 0, -2);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor::fromRgba(theme::kField));
    painter->drawRoundedRect(QRectF(tile), 8, 8);
    const QRect box = checkboxRect(option.rect);
    // A repeating task is never marked done: the repeat icon stands where the checkbox would.
    if (task->isRecurring()) {
        paintIcon(*painter, box, QStringLiteral("repeat"), QColor::fromRgba(theme::kPrimary), 18);
    } else {
        // The 18 pixel box sits inside the 24 pixel click area with 3 pixels to spare on each
        // side: an area from x = 8 has its centre at 19, so the box starts at 11 and ends at 29.
        paintCheckBox(*painter, QRectF(box.center().x() - 8, box.center().y() - 8, 18, 18),
                      task->isCompleted());
    }
    QFont font = tileFont(option.font);
    font.setStrikeOut(task->isCompleted());
    painter->setFont(font);
    painter->setPen(QColor::fromRgba(theme::kText));
    const QRect text = tileTextRect(option.rect);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                      elidedLine(task->content(), font, text.width()));
    if (option.state & QStyle::State_HasFocus) paintFocusRing(*painter, tile, 8);
    painter->restore();
}

QSize BoardTileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return QSize(200, kTileHeight);
}

// Acts on the left button's release only and returns false for everything else, which leaves those
// events to the view. The release that ends a drag does not arrive here, because the board's event
// filter consumes it.
bool BoardTileDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const Task* task = taskOf(index);
    if (!task || mouse->button() != Qt::LeftButton) return false;
    // A copy, because a slot may lead to new entries in the model while the signal is still being
    // delivered.
    const Task clicked = *task;
    if (!clicked.isRecurring() && checkboxRect(option.rect).contains(mouse->position().toPoint())) {
        emit toggleClicked(clicked);
    } else {
        emit tileClicked(clicked);
    }
    return true;
}

bool BoardTileDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    const Task* task = taskOf(index);
    if (!task || event->type() != QEvent::ToolTip) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    // The same rectangle and font as in paint(), so the text is measured against the width it was
    // drawn in. Outside the text the tip is empty.
    const QRect text = tileTextRect(option.rect);
    const QString tip = text.contains(event->pos())
                            ? toolTipWhenCut(task->content(), tileFont(option.font), text.width())
                            : QString();
    return showRowToolTip(event, view, tip);
}

// Without a category this is the column for tasks that have none: it gets a translated title, no
// edit button and a dot in the icon's default colour.
CategoryColumn::CategoryColumn(std::optional<Category> category, QWidget* parent)
    : QFrame(parent),
      category_(std::move(category)),
      title_(new ElidedLineLabel(QString(), this)),
      model_(new TaskEntryModel(this)),
      delegate_(new BoardTileDelegate(this)),
      list_(makeTaskListView(model_, delegate_, this)) {
    setObjectName(columnKey(categoryId()));
    // The style sheet in setHovered selects the frame by this property; without it the hover
    // colour would not apply.
    setProperty("variant", "card");
    setAutoFillBackground(false);

    // The header keeps one height with and without its edit button.
    auto* headerRow = new QWidget(this);
    headerRow->setFixedHeight(48);
    auto* header = new QHBoxLayout(headerRow);
    header->setContentsMargins(12, 0, 4, 0);
    header->setSpacing(8);
    auto* dot = new MaterialIcon(QStringLiteral("circle"), 14, this);
    dot->setObjectName(QStringLiteral("category-column-dot"));
    if (category_) dot->setColour(QColor::fromRgba(category_->colorValue()));
    header->addWidget(dot);
    // A long name ends in an ellipsis (the whole name its tool tip) and never widens the column.
    title_->setFullText(category_ ? category_->name()
                                  : i18n::tr(QStringLiteral(
                                        "home.tasks_board_page.categories.kanban.no_category")));
    QFont bold = title_->font();
    bold.setWeight(QFont::DemiBold);
    title_->setFont(bold);
    header->addWidget(title_, 1);
    if (category_) {
        QToolButton* edit = makeIconButton(
            QStringLiteral("edit"),
            i18n::tr(QStringLiteral("home.category_settings_page.tooltips.edit")), this);
        edit->setObjectName(QStringLiteral("category-column-edit"));
        connect(edit, &QToolButton::clicked, this, &CategoryColumn::editRequested);
        header->addWidget(edit);
    }
    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(
        QStringLiteral("background: %1;").arg(QColor::fromRgba(theme::kOutline).name()));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);
    column->addWidget(headerRow);
    column->addWidget(divider);
    auto* body = new QVBoxLayout();
    body->setContentsMargins(8, 8, 8, 0);
    body->addWidget(list_);
    column->addLayout(body, 1);
}

// No value stands for the column without a category. A task without a category has no value
// either, so plain equality in setTasks sorts both kinds.
std::optional<QString> CategoryColumn::categoryId() const {
    if (!category_) return std::nullopt;
    return category_->id();
}

// Takes the board's full list and keeps the tasks of this column in their given order, replacing
// the earlier entries.
void CategoryColumn::setTasks(const QList<Task>& tasks) {
    QList<TaskEntry> entries;
    for (const Task& task : tasks) {
        if (task.categoryId() == categoryId()) {
            entries.append(TaskEntry{.key = kTileKeyPrefix + task.id(), .task = task});
        }
    }
    model_->setEntries(std::move(entries));
}

void CategoryColumn::setHovered(bool hovered) {
    // hoverDropTarget calls this for each column on each move of a drag, and setting a style sheet
    // makes Qt restyle the widget and its children, so an unchanged state must end here.
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    setStyleSheet(hovered ? QStringLiteral("QFrame[variant=\"card\"] { background: %1; }")
                                .arg(QColor::fromRgba(kHoveredColumn).name())
                          : QString());
}

CategoryBoard::CategoryBoard(CategoryBoardInputs inputs, QWidget* parent)
    : QWidget(parent),
      inputs_(std::move(inputs)),
      stack_(new QStackedLayout(this)),
      board_(new QWidget(this)),
      scroll_(new QScrollArea(board_)),
      columnsHost_(new QWidget(scroll_)),
      columnsLayout_(new QBoxLayout(QBoxLayout::TopToBottom, columnsHost_)),
      autoScroll_(new QTimer(this)) {
    setObjectName(QStringLiteral("category_board"));
    autoScroll_->setInterval(kAutoScrollIntervalMs);
    // Fires while the pointer rests near an edge. After a step the columns have slid along beneath
    // the still pointer, so the drop target has to be looked up again.
    connect(autoScroll_, &QTimer::timeout, this, [this] {
        if (autoScrollStep()) hoverDropTarget();
    });
    scroll_->setObjectName(QStringLiteral("category-board-columns"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setWidget(columnsHost_);
    columnsLayout_->setContentsMargins(12, 4, 12, 12);
    columnsLayout_->setSpacing(kColumnGap);

    auto* top = new QHBoxLayout();
    top->setContentsMargins(8, 4, 8, 0);
    top->addStretch(1);
    QPushButton* manage = makeButton(
        ButtonStyle::text, i18n::tr(QStringLiteral("home.categories_common.title")), board_);
    manage->setObjectName(QStringLiteral("category-board-manage"));
    manage->setIcon(
        material_icons::icon(QStringLiteral("settings"), QColor::fromRgba(theme::kPrimary)));
    connect(manage, &QPushButton::clicked, this, [this] {
        if (inputs_.onManage) inputs_.onManage();
    });
    top->addWidget(manage);
    auto* column = new QVBoxLayout(board_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(top);
    column->addWidget(scroll_, 1);
    stack_->addWidget(board_);
    render();
}

// The connections made in the constructor and in rebuildColumns read inputs_ when they fire, so
// columns that are kept use the new callbacks without being connected again.
void CategoryBoard::setInputs(CategoryBoardInputs inputs) {
    inputs_ = std::move(inputs);
    render();
}

CategoryColumn* CategoryBoard::column(const QString& key) const {
    for (CategoryColumn* column : columns_) {
        if (column->objectName() == key) return column;
    }
    return nullptr;
}

// Order matters: the columns must match the categories before they receive tasks, and applyLayout
// comes last because new columns have no sizes yet.
void CategoryBoard::render() {
    const QList<Category>& categories = inputs_.categoryLookup.categories();
    if (categories.isEmpty()) {
        if (!empty_) {
            empty_ = new EmptyState(
                QStringLiteral("category"),
                i18n::tr(QStringLiteral("home.categories_common.empty.title")),
                i18n::tr(QStringLiteral("home.categories_common.buttons.create")),
                [this] {
                    if (inputs_.onManage) inputs_.onManage();
                },
                this);
            empty_->setObjectName(QStringLiteral("category-board-empty"));
            stack_->addWidget(empty_);
        }
        stack_->setCurrentWidget(empty_);
        // The columns stay as they were on the hidden page; the next render with categories
        // compares against them.
        return;
    }
    stack_->setCurrentWidget(board_);
    rebuildColumns();
    for (CategoryColumn* column : columns_) column->setTasks(inputs_.tasks);
    applyLayout();
}

void CategoryBoard::rebuildColumns() {
    // The columns stay while the categories (ids, names and colours) stay.
    QList<std::optional<QString>> ids;
    for (const Category& category : inputs_.categoryLookup.categories()) ids.append(category.id());
    ids.append(std::nullopt);
    // The comparison respects order, so moving a category rebuilds the columns too. columnIds_
    // always ends with the empty id of the last column.
    bool same = ids == columnIds_;
    if (same) {
        // Equal ids mean equal counts, so the index fits both lists. The bound leaves out the last
        // column, which has no category to compare: with two categories there are three columns,
        // and indexes 0 and 1 are checked.
        for (int index = 0; index + 1 < columns_.size(); ++index) {
            const Category& category = inputs_.categoryLookup.categories()[index];
            const std::optional<Category>& shown = columns_[index]->category();
            if (!shown || shown->name() != category.name() ||
                shown->colorValue() != category.colorValue()) {
                same = false;
            }
        }
    }
    if (same) return;
    for (CategoryColumn* column : columns_) {
        // Hidden at once, so that the layout gives the old column no room beside the new ones. It
        // is deleted only later because the rebuild may run inside a signal of that very column,
        // such as a click that led to new inputs.
        column->hide();
        column->deleteLater();
    }
    columns_.clear();
    columnIds_ = ids;
    QList<std::optional<Category>> sources;
    for (const Category& category : inputs_.categoryLookup.categories()) sources.append(category);
    sources.append(std::nullopt);
    for (const std::optional<Category>& category : sources) {
        auto* column = new CategoryColumn(category, columnsHost_);
        connect(column, &CategoryColumn::editRequested, this, [this] {
            if (inputs_.onManage) inputs_.onManage();
        });
        connect(column->delegate(), &BoardTileDelegate::toggleClicked, this,
                [this](const Task& task) {
                    if (inputs_.onToggle) inputs_.onToggle(task);
                });
        connect(column->delegate(), &BoardTileDelegate::tileClicked, this,
                [this](const Task& task) {
                    if (inputs_.onOpen) inputs_.onOpen(task);
                });
        connect(column->list(), &TaskListView::keyPressed, this,
                [this](const Task& task, TaskRowKey key) {
                    // A repeating task has no tick: Space opens it as a click on its mark does.
                    // The task's details hold all its actions: the menu key (and a right click)
                    // opens them.
                    const bool ticks = key == TaskRowKey::toggle && !task.isRecurring();
                    const bool opens = key == TaskRowKey::open || key == TaskRowKey::menu ||
                                       (key == TaskRowKey::toggle && task.isRecurring());
                    if (ticks && inputs_.onToggle) inputs_.onToggle(task);
                    if (opens && inputs_.onOpen) inputs_.onOpen(task);
                    if (key == TaskRowKey::remove && inputs_.onDelete) inputs_.onDelete(task);
                });
        // A list's mouse events go to its viewport, so the filter has to sit there and not on the
        // list. It is installed after the view's own and therefore runs before it.
        column->list()->viewport()->installEventFilter(this);
        columnsLayout_->addWidget(column);
        columns_.append(column);
    }
}

void CategoryBoard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyLayout();
}

// Decides the direction from the board's width and stores it in wide_, which autoScrollStep also
// reads. Side by side, columns have a fixed width and fill the height; stacked, they have a fixed
// height and fill the width.
void CategoryBoard::applyLayout() {
    wide_ = width() >= kWideMinWidth;
    columnsLayout_->setDirection(wide_ ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    scroll_->setHorizontalScrollBarPolicy(wide_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(wide_ ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    for (CategoryColumn* column : columns_) {
        if (wide_) {
            // A fixed size sets both minimum and maximum, so the limits left by the other
            // direction must be lifted, or a column that was stacked would keep its height when
            // side by side.
            column->setMinimumHeight(0);
            column->setMaximumHeight(QWIDGETSIZE_MAX);
            column->setFixedWidth(kWideColumnWidth);
        } else {
            column->setMinimumWidth(0);
            column->setMaximumWidth(QWIDGETSIZE_MAX);
            column->setFixedHeight(kStackedColumnHeight);
        }
    }
}

// Compares rectangles in global coordinates, so the floating card under the pointer does not get
// in the way. Null means that no column can take a drop there.
CategoryColumn* CategoryBoard::columnAt(const QPoint& globalPosition) const {
    // Only what the columns' view shows takes a task: a column scrolled out of it may lie beneath
    // the board's top row or the window's bars.
    const QWidget* view = scroll_->viewport();
    if (!view->rect().contains(view->mapFromGlobal(globalPosition))) return nullptr;
    for (CategoryColumn* column : columns_) {
        if (column->isVisible() && column->rect().contains(column->mapFromGlobal(globalPosition))) {
            return column;
        }
    }
    return nullptr;
}

bool CategoryBoard::eventFilter(QObject* watched, QEvent* event) {
    auto* viewport = qobject_cast<QWidget*>(watched);
    if (!viewport) return QWidget::eventFilter(watched, event);
    // Finds the column through the parents, viewport to list to column; an event from a widget
    // placed otherwise is passed on untouched.
    auto* list = qobject_cast<QListView*>(viewport->parentWidget());
    auto* column = list ? qobject_cast<CategoryColumn*>(list->parentWidget()) : nullptr;
    if (!column) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Forgets an earlier press first, so that a press of another button or on empty space
            // cannot leave an old task armed for dragging.
            pressed_.reset();
            if (mouse->button() != Qt::LeftButton) break;
            const QModelIndex index = list->indexAt(mouse->position().toPoint());
            if (!index.isValid() || !column->model()->entry(index.row()).task) break;
            pressed_ = column->model()->entry(index.row()).task;
            // Where in the tile the press fell, so that the card hangs from the pointer at the
            // same spot: a press at (30, 70) on a tile whose corner is (0, 52) gives (30, 18), and
            // the card's corner is then kept 30 left of and 18 above the pointer.
            pressOffset_ = mouse->position().toPoint() - list->visualRect(index).topLeft();
            pressGlobal_ = mouse->globalPosition().toPoint();
            // Mouse events made from touches name a source of their own; only a real mouse reports
            // "not synthesized".
            pressedByTouch_ = mouse->source() != Qt::MouseEventNotSynthesized;
            pressTime_.start();
            source_ = column;
            break;
        }
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint global = mouse->globalPosition().toPoint();
            if (dragged_) {
                // While a drag runs, moves are kept from the list, which would otherwise treat
                // them as its own selection or scrolling.
                moveDrag(global);
                return true;
            }
            // With a drag distance of 10, a mouse move by (4, 5) counts as 9 and still belongs to
            // a click, while (6, 4) counts as 10 and starts the drag. For a touch only the time
            // since the press counts, and earlier moves go on to the list with the press still
            // armed.
            if (!pressed_ || !(mouse->buttons() & Qt::LeftButton)) break;
            // The mouse drags once it left the press by the system's drag distance, so a
            // click that shook a pixel still opens or ticks; a touch drags only after it was
            // held.
            if (pressedByTouch_ ? pressTime_.elapsed() < kTouchHoldMs
                                : (global - pressGlobal_).manhattanLength() <
                                      QApplication::startDragDistance()) {
                break;
            }
            startDrag(global);
            return true;
        }
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            pressed_.reset();
            if (dragged_) {
                // Consuming the release keeps the delegate from taking the end of a drag for a
                // click that opens or ticks the task.
                endDrag(mouse->globalPosition().toPoint(), true);
                return true;
            }
            break;
        }
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

// Needs pressed_ to hold a task. From here on dragged_ marks the running drag, and the task itself
// stays in its column's model, so a refused drop has nothing to restore.
void CategoryBoard::startDrag(const QPoint& globalPosition) {
    dragged_ = pressed_;
    pressed_.reset();
    if (source_) {
        source_->delegate()->setDraggedId(dragged_->id());
        source_->list()->viewport()->update();
    }
    // A child of the board, not of a column, so it can float over all the columns; its position is
    // therefore in the board's coordinates.
    feedback_ = new QFrame(this);
    feedback_->setObjectName(QStringLiteral("category-drag-feedback"));
    feedback_->setProperty("variant", "card");
    feedback_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* shadow = new QGraphicsDropShadowEffect(feedback_);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 140));
    feedback_->setGraphicsEffect(shadow);
    auto* layout = new QHBoxLayout(feedback_);
    layout->setContentsMargins(14, 12, 14, 12);
    // One line within the card's width, a long text ending in an ellipsis.
    auto* text = new ElidedLineLabel(dragged_->content(), feedback_);
    layout->addWidget(text);
    feedback_->setFixedWidth(kFeedbackWidth);
    feedback_->adjustSize();
    feedback_->show();
    feedback_->raise();
    moveDrag(globalPosition);
}

void CategoryBoard::moveDrag(const QPoint& globalPosition) {
    // Stored first, because both calls below and the timer's later steps read it. Scrolling comes
    // before the hover so that the target is found among the columns where they now stand.
    dragGlobal_ = globalPosition;
    if (feedback_) feedback_->move(mapFromGlobal(globalPosition) - pressOffset_);
    autoScrollStep();
    hoverDropTarget();
}

void CategoryBoard::hoverDropTarget() {
    CategoryColumn* target = columnAt(dragGlobal_);
    for (CategoryColumn* column : columns_) {
        // The same lookup and accepts() test as in endDrag, so the highlighted column is the one
        // that would take the drop.
        column->setHovered(column == target && dragged_ && column->accepts(*dragged_));
    }
}

// Scrolls by one step if the pointer is near an end and returns whether it did. In a stacked view
// 600 high, y below 48 scrolls up and y from 552 on scrolls down, also past the edge; sideways the
// pointer must stay within the view. A bar already at its end counts as no step.
bool CategoryBoard::autoScrollStep() {
    const QWidget* view = scroll_->viewport();
    const QPoint at = view->mapFromGlobal(dragGlobal_);
    // Side by side the columns scroll across, stacked they scroll down.
    QScrollBar* bar = wide_ ? scroll_->horizontalScrollBar() : scroll_->verticalScrollBar();
    const int along = wide_ ? at.x() : at.y();
    const int length = wide_ ? view->width() : view->height();
    const int across = wide_ ? at.y() : at.x();
    const int breadth = wide_ ? view->height() : view->width();
    int step = 0;
    if (dragged_ && across >= 0 && across < breadth) {
        if (along < kAutoScrollMargin && bar->value() > bar->minimum()) step = -kAutoScrollStep;
        if (along >= length - kAutoScrollMargin && bar->value() < bar->maximum())
            step = kAutoScrollStep;
    }
    if (step == 0) {
        // Stops the timer once the pointer leaves the margin, the bar reaches its end or the drag
        // is over.
        autoScroll_->stop();
        return false;
    }
    // The bar limits the value to its range, so the last step may be shorter: from 590 with a
    // maximum of 600 it moves by 10.
    bar->setValue(bar->value() + step);
    if (!autoScroll_->isActive()) autoScroll_->start();
    return true;
}

// Must only be called during a drag, since it reads dragged_ unchecked. With drop false nothing is
// moved, but the clearing up is the same.
void CategoryBoard::endDrag(const QPoint& globalPosition, bool drop) {
    const Task task = *dragged_;
    dragged_.reset();
    autoScroll_->stop();
    CategoryColumn* target = drop ? columnAt(globalPosition) : nullptr;
    const bool moves = target && target->accepts(task);
    // No value can mean either that nothing moves or that the task goes to the column without a
    // category, so moves has to be tested along with it.
    const std::optional<QString> targetId = moves ? target->categoryId() : std::nullopt;
    for (CategoryColumn* column : columns_) {
        column->setHovered(false);
        column->delegate()->setDraggedId(QString());
        column->list()->viewport()->update();
    }
    if (feedback_) {
        // Hidden while its shadow is still set, so that the shadow's room, beyond the card's
        // box, is painted over too; deleted alone, it would leave the shadow on the screen.
        feedback_->hide();
        feedback_->deleteLater();
        feedback_ = nullptr;
    }
    // Called last, with the drag state cleared and the target's id copied, because the callback
    // may set new inputs and so replace the columns.
    if (moves && inputs_.onMove) inputs_.onMove(task, targetId);
}

}  // namespace vellumby
