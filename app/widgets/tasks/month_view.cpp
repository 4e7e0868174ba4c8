/*
 * Shows a month as a grid of days with dots for their tasks, and below it the tasks of the
 * selected day. The displayed month and the selected day are separate state: paging changes the
 * month alone, while clicks and arrow keys change the day. The grid keeps no rules of its own; it
 * paints the cells it is given and signals what the user did, and the view updates its state and
 * hands the cells back. Cells are computed apart from rendering, so a change of month, tasks or
 * locale must compute them before it renders.
 */
#include "widgets/tasks/month_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <array>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "utils/task_utils.h"
#include "widgets/buttons.h"
#include "widgets/material_icon.h"
#include "widgets/tasks/month_names.h"
#include "widgets/tasks/task_card.h"
#include "widgets/tasks/task_entry_model.h"
#include "widgets/tasks/task_list_empty_state.h"

namespace vellumby {

namespace {

// Six weeks of seven days, which cellRect() relies on. Five weeks would not do: a month of 31 days
// with six days before it needs 37 cells.
constexpr int kCells = 42;
constexpr int kDotSize = 5;
constexpr int kMonthEmptyIconSize = 48;

// Monday first, so that an entry's position is its Qt::DayOfWeek less one.
const std::array<const char*, 7> kWeekdayKeys = {
    "home.tasks_board_page.month_view.weekdays.mon",
    "home.tasks_board_page.month_view.weekdays.tue",
    "home.tasks_board_page.month_view.weekdays.wed",
    "home.tasks_board_page.month_view.weekdays.thu",
    "home.tasks_board_page.month_view.weekdays.fri",
    "home.tasks_board_page.month_view.weekdays.sat",
    "home.tasks_board_page.month_view.weekdays.sun",
};

QColor alpha(QRgb rgb, qreal opacity) {
    QColor colour = QColor::fromRgba(rgb);
    colour.setAlphaF(float(opacity));
    return colour;
}

QWidget* monthDivider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // A plain child widget does not fill itself with its palette's window colour unless told to.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(theme::kOutline));
    line->setPalette(palette);
    return line;
}

// Months are compared as dates here, so both sides must be brought to the first day.
QDate firstOfMonth(const QDate& date) { return QDate(date.year(), date.month(), 1); }

}  // namespace

// Starts at the week that holds the first of the month and runs on for 42 days. With weeks from
// Monday, March 2024 (the 1st is a Friday) starts on 26 February and ends on 7 April. `counts` is
// asked for the same start and length, so its entries line up with the cells. Comparing the month
// number alone is enough for `inMonth`, since 42 days cannot reach the same month of another year.
QList<CalendarCell> generateCalendarGrid(const QDate& month, const QDate& today,
                                         const QList<Task>& tasks, Qt::DayOfWeek firstDay) {
    const QDate first = firstOfMonth(month);
    const QDate start = TaskUtils::getWeekStart(first, firstDay);
    const QList<int> counts = TaskUtils::countTasksByDay(tasks, start, kCells);
    QList<CalendarCell> cells;
    cells.reserve(kCells);
    for (int index = 0; index < kCells; ++index) {
        const QDate date = start.addDays(index);
        cells.append(CalendarCell{date, date.day(), date.month() == first.month(), date == today,
                                  counts[index]});
    }
    return cells;
}

MonthGrid::MonthGrid(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("month_view_grid"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Tells layouts that the grid's height depends on its width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void MonthGrid::keyPressEvent(QKeyEvent* event) {
    // Keys of the numeric pad carry a modifier of their own, which must not count. Combinations
    // with Ctrl, Shift and the like go to the base class.
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
        case Qt::Key_Left:
            emit moveRequested(layoutDirection() == Qt::RightToLeft ? 1 : -1);
            break;
        case Qt::Key_Right:
            emit moveRequested(layoutDirection() == Qt::RightToLeft ? -1 : 1);
            break;
        case Qt::Key_Up:
            emit moveRequested(-7);
            break;
        case Qt::Key_Down:
            emit moveRequested(7);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            emit activated();
            break;
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

// Repaints because the focus ring is drawn only while the grid has the keyboard; losing the focus
// does the same to remove it.
void MonthGrid::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void MonthGrid::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void MonthGrid::setCells(QList<CalendarCell> cells, QDate selected) {
    cells_ = std::move(cells);
    selected_ = selected;
    update();
}

// Painting and hit testing share this, so a click meets the cell that is seen. In a grid of 700 by
// 300, index 9 is column 2 of row 1: it starts at (200, 50) and, less the pixel trimmed at the
// right and bottom, measures 99 by 49.
QRect MonthGrid::cellRect(int index) const {
    const qreal width = qreal(this->width()) / 7;
    const qreal height = qreal(this->height()) / 6;
    const int column = index % 7;
    const int row = index / 7;
    return QRectF(column * width, row * height, width, height)
        .toAlignedRect()
        .adjusted(0, 0, -1, -1);
}

void MonthGrid::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont number = font();
    number.setPixelSize(14);
    for (int index = 0; index < cells_.size(); ++index) {
        const CalendarCell& cell = cells_[index];
        const QRectF rect = QRectF(cellRect(index)).adjusted(1, 1, 0, 0);
        // Today keeps its own look even when it is the selected day.
        const bool selected = !cell.isToday && cell.date == selected_;
        QColor text = QColor::fromRgba(theme::kText);
        QColor dots = QColor::fromRgba(theme::kPrimary);
        if (cell.isToday) {
            painter.setBrush(alpha(theme::kTonal, 0.3));
            painter.setPen(QPen(alpha(theme::kPrimary, 0.5), 1.5));
            dots = QColor::fromRgba(theme::kText);
        } else if (selected) {
            painter.setBrush(QColor::fromRgba(theme::kTonal));
            painter.setPen(QPen(QColor::fromRgba(theme::kPrimary), 1.5));
            text = QColor::fromRgba(theme::kOnTonal);
        } else {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(alpha(theme::kSecondaryText, 0.15), 0.5));
            if (!cell.inMonth) text.setAlphaF(0.4f);
        }
        painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), 6, 6);
        // Compares the date itself and not `selected`, which is false for today, so that today can
        // show the ring too.
        if (hasFocus() && cell.date == selected_) paintFocusRing(painter, rect, 6);
        // Set before the line height is measured below, as the bold font may measure differently.
        number.setBold(cell.isToday);
        painter.setFont(number);
        painter.setPen(text);
        const qreal lineHeight = QFontMetricsF(number).height();
        // Centres the number, a gap of 4 and the row of dots as one block. The room for dots is
        // kept even on a day without any, so the numbers of a row stay level.
        const qreal top = rect.center().y() - (lineHeight + kDotSize + 4) / 2;
        painter.drawText(QRectF(rect.left(), top, rect.width(), lineHeight), Qt::AlignCenter,
                         QString::number(cell.day));
        const int count = dotCount(cell);
        // Three dots take 3 * 5 + 2 * 2 = 19 pixels and so start 9.5 left of the centre. For no
        // dots the width is negative, but the loop below does not run.
        const qreal dotsWidth = count * kDotSize + (count - 1) * 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(dots);
        for (int dot = 0; dot < count; ++dot) {
            painter.drawEllipse(QRectF(rect.center().x() - dotsWidth / 2 + dot * (kDotSize + 2),
                                       top + lineHeight + 4, kDotSize, kDotSize));
        }
    }
}

// The cell under the pointer at release counts, wherever the button went down.
void MonthGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    for (int index = 0; index < cells_.size(); ++index) {
        if (cellRect(index).contains(event->position().toPoint())) {
            // A copy: the receiver may replace the cells.
            const QDate date = cells_[index].date;
            emit dateTapped(date);
            return;
        }
    }
}

// Members are initialised in the order of their declaration, not of this list: `inputs_` and
// `clock_` must be declared before the dates that read them, and `content_` and `empty_` before
// the widgets placed in them. The dates read `inputs_`, since the parameter has been moved from by
// then. Without a valid selected date the view starts on the clock's today.
MonthView::MonthView(MonthViewInputs inputs, std::shared_ptr<const Clock> clock, QWidget* parent)
    : QWidget(parent),
      inputs_(std::move(inputs)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      displayedMonth_(
          firstOfMonth(inputs_.selectedDate.isValid() ? inputs_.selectedDate : clock_->today())),
      selectedDate_(inputs_.selectedDate.isValid() ? inputs_.selectedDate : clock_->today()),
      content_(new QWidget(this)),
      previous_(makeIconButton(QStringLiteral("chevron_left"), QString(), content_)),
      next_(makeIconButton(QStringLiteral("chevron_right"), QString(), content_)),
      title_(new QLabel(content_)),
      grid_(new MonthGrid(content_)),
      model_(new TaskEntryModel(this)),
      delegate_(new TaskCardDelegate(this)),
      list_(makeTaskListView(model_, delegate_, content_)),
      empty_(new TaskListEmptyState(content_)),
      emptyText_(new QLabel(empty_->body())) {
    setObjectName(QStringLiteral("month_view"));
    previous_->setObjectName(QStringLiteral("month_view_previous"));
    next_->setObjectName(QStringLiteral("month_view_next"));
    previous_->setToolTip(QString());
    next_->setToolTip(QString());
    title_->setObjectName(QStringLiteral("month_view_title"));
    title_->setAlignment(Qt::AlignCenter);
    QFont bold = title_->font();
    bold.setPixelSize(16);
    bold.setBold(true);
    title_->setFont(bold);
    list_->setObjectName(QStringLiteral("month_view_tasks"));

    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 4, 0, 4);
    header->addWidget(previous_);
    header->addWidget(title_, 1);
    header->addWidget(next_);

    auto* weekdays = new QHBoxLayout();
    weekdays->setContentsMargins(0, 6, 0, 6);
    weekdays->setSpacing(0);
    for (int day = 0; day < 7; ++day) {
        auto* label = new QLabel(content_);
        label->setObjectName(QStringLiteral("month_view_weekday"));
        label->setAlignment(Qt::AlignCenter);
        QFont small = label->font();
        small.setPixelSize(12);
        small.setBold(true);
        label->setFont(small);
        // HexArgb keeps the opacity, which the default form of the name drops.
        label->setStyleSheet(
            QStringLiteral("color: %1;").arg(alpha(theme::kText, 0.7).name(QColor::HexArgb)));
        weekdays->addWidget(label, 1);
        weekdays_.append(label);
    }

    empty_->setObjectName(QStringLiteral("month_view_no_tasks"));
    auto* emptyColumn = new QVBoxLayout(empty_->body());
    emptyColumn->addStretch(1);
    auto* icon = new MaterialIcon(QStringLiteral("event"), kMonthEmptyIconSize, empty_->body());
    icon->setColour(QColor::fromRgba(theme::kOutline));
    emptyColumn->addWidget(icon, 0, Qt::AlignHCenter);
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setWordWrap(true);
    theme::setTextRole(emptyText_, theme::TextRole::secondary);
    emptyColumn->addWidget(emptyText_);
    // Twice the stretch above, so the icon and text sit a little over the middle.
    emptyColumn->addStretch(2);

    content_->setMaximumWidth(kMaxWidth);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(header);
    column->addWidget(monthDivider(content_));
    column->addLayout(weekdays);
    column->addWidget(grid_);
    column->addWidget(monthDivider(content_));
    column->addSpacing(8);
    column->addWidget(list_, 1);
    // The list and the empty state take the same place; render() shows one of them at a time.
    column->addWidget(empty_, 1);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(8, 0, 8, 0);
    // With a stretch of 0 the sides get width only once the content has reached its maximum, which
    // then centres it.
    outer->addStretch(0);
    outer->addWidget(content_, 1);
    outer->addStretch(0);

    connect(previous_, &QToolButton::clicked, this, &MonthView::previousMonth);
    connect(next_, &QToolButton::clicked, this, &MonthView::nextMonth);
    connect(grid_, &MonthGrid::dateTapped, this, &MonthView::selectDate);
    connect(grid_, &MonthGrid::moveRequested, this, &MonthView::moveSelection);
    // Opening a day from the keyboard goes to its task cards.
    connect(grid_, &MonthGrid::activated, this, [this] {
        // On a day without tasks the list is hidden and the keyboard stays on the grid.
        if (list_->isVisible()) list_->setFocus(Qt::TabFocusReason);
    });
    // Reads `inputs_` when the action comes, so the actions of the latest setInputs() run and not
    // those given at construction.
    connect(delegate_, &TaskCardDelegate::actionRequested, this,
            [this](const Task& task, TaskCardAction action) {
                runTaskAction(inputs_.actions, task, action);
            });
    connect(list_, &TaskListView::keyPressed, this, [this](const Task& task, TaskRowKey key) {
        runTaskRowKey(inputs_.actions, task, key, list_);
    });
    connect(&translations(), &TranslationService::localeChanged, this, [this] {
        // Another locale may start the week on another day, which shifts the cells and not just
        // the texts.
        computeCells();
        render();
    });
    computeCells();
    render();
}

// A rebuild with the same date as the last one leaves the user's own choice alone: given the 5th,
// a tap on the 12th survives further rebuilds that still say the 5th. The comparison is therefore
// with the previous input, not with `selectedDate_`. A month the user has paged to is likewise
// kept until a new date arrives.
void MonthView::setInputs(MonthViewInputs inputs) {
    // Asks whether both lists share their storage, not whether their tasks are equal, which is
    // quick; an equal list stored apart just costs a recount. It must come before the move below
    // replaces the old list.
    const bool sameTasks = inputs.tasks.isSharedWith(inputs_.tasks);
    const bool newDate =
        inputs.selectedDate.isValid() && inputs.selectedDate != inputs_.selectedDate;
    inputs_ = std::move(inputs);
    bool recompute = !sameTasks;
    if (newDate) {
        selectedDate_ = inputs_.selectedDate;
        if (firstOfMonth(selectedDate_) != displayedMonth_) {
            displayedMonth_ = firstOfMonth(selectedDate_);
            recompute = true;
        }
    }
    if (recompute) computeCells();
    render();
}

QString MonthView::title() const { return title_->text(); }

// The selected day stays, so the task list below goes on showing it while the grid shows another
// month. As the displayed date is a first of the month, addMonths() has no day to shorten.
void MonthView::previousMonth() {
    displayedMonth_ = displayedMonth_.addMonths(-1);
    computeCells();
    render();
}

void MonthView::nextMonth() {
    displayedMonth_ = displayedMonth_.addMonths(1);
    computeCells();
    render();
}

// State and display are settled before the callback, because its receiver may call setInputs() in
// turn. The displayed month is left as it is, even for a day at the grid's edge that belongs to
// its neighbour.
void MonthView::selectDate(const QDate& date) {
    selectedDate_ = date;
    render();
    if (inputs_.onDateChanged) inputs_.onDateChanged(date);
}

// Counts from the selected day, not from the displayed month: after paging away, an arrow key
// brings back the month of the selection. A step from 31 March to 1 April turns the grid to April,
// though that day may already be visible. The cells are computed first because selectDate()
// renders them.
void MonthView::moveSelection(int days) {
    const QDate date = selectedDate_.addDays(days);
    if (firstOfMonth(date) != displayedMonth_) {
        displayedMonth_ = firstOfMonth(date);
        computeCells();
    }
    selectDate(date);
}

void MonthView::computeCells() {
    // Kept along with the cells, so that render() labels the columns for the same week start the
    // cells were made with.
    firstDay_ = i18n::firstDayOfWeek();
    cells_ = generateCalendarGrid(displayedMonth_, clock_->today(), inputs_.tasks, firstDay_);
    ++cellComputations_;
}

void MonthView::render() {
    content_->setVisible(inputs_.isActive);
    // A hidden view keeps its old texts and entries; the setInputs() that makes it active renders
    // them anew.
    if (!inputs_.isActive) return;
    title_->setText(
        i18n::tr(QStringLiteral("home.tasks_board_page.month_view.header"),
                 {{QStringLiteral("month"), standaloneMonthName(displayedMonth_.month())},
                  {QStringLiteral("year"), QString::number(displayedMonth_.year())}}));
    // The columns start with the locale's first day of the week, as the cells do.
    for (int day = 0; day < 7; ++day) {
        // Qt counts Monday as 1 and Sunday as 7. For weeks from Sunday, column 0 gives (7 - 1 + 0)
        // % 7 = 6, Sunday's entry, and column 1 wraps to 0, Monday's.
        const size_t weekday = size_t((int(firstDay_) - 1 + day) % 7);
        weekdays_[day]->setText(i18n::tr(QString::fromLatin1(kWeekdayKeys[weekday])));
    }
    grid_->setCells(cells_, selectedDate_);

    // Goes by the selected day even when it lies outside the displayed month.
    const QList<Task> dayTasks = TaskUtils::getTasksForDate(inputs_.tasks, selectedDate_);
    QList<TaskEntry> entries;
    for (qsizetype index = 0; index < dayTasks.size(); ++index) {
        const Task& task = dayTasks[index];
        // The position at the end of the key tells two entries with the same task id apart. A
        // repeating task "a7" that comes first gets "month_repeat_a7_0".
        entries.append(TaskEntry{
            .key = QStringLiteral("%1%2_%3")
                       .arg(task.isRecurring() ? QStringLiteral("month_repeat_")
                                               : QStringLiteral("month_"),
                            task.id())
                       .arg(index),
            .date = selectedDate_,
            .task = task,
        });
    }
    // Set before the entries, so that cards measured or painted for them already use the new
    // lookup.
    delegate_->setCategoryLookup(inputs_.categoryLookup);
    model_->setEntries(std::move(entries));
    // The tasks of one day are shown: the text speaks of that day.
    emptyText_->setText(i18n::plural(QStringLiteral("home.tasks_board_page.day_view.no_tasks"), 1));
    list_->setVisible(!dayTasks.isEmpty());
    empty_->setVisible(dayTasks.isEmpty());
}

}  // namespace vellumby
