/*
 * Shows a few days of tasks as an hour grid, with a strip of all-day chips above it and a row of
 * day labels on top. render() is the centre: it computes a DayGridLayout from the inputs, the
 * centre date and the window's width, then fills the labels, the chips and the hour blocks from it
 * and hands the layout to the canvas, which places and paints. Widgets are reused between layouts,
 * so chips and blocks are matched to tasks by position and keyboard focus is recorded before a
 * layout and given back after it. Clicks and keys on an item come back as signals and end in the
 * task's dialog or in the actions of the inputs. Stepping to another date tells the owner first
 * and renders here only if the owner's answer did not.
 */
#include "widgets/tasks/day_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "widgets/buttons.h"
#include "widgets/material_icon.h"
#include "widgets/tasks/elided_text.h"
#include "widgets/tasks/task_card.h"
#include "widgets/tasks/task_detail_dialog.h"
#include "widgets/tasks/task_list_empty_state.h"

namespace vellumby {

namespace {

// Shared by the canvas, the all-day label and the strip's height calculation, so that the strip's
// day columns stand above those of the grid.
constexpr int kTimeColumnWidth = 56;
// The strip grows with its chips up to this height; beyond it the day columns scroll.
constexpr int kAllDayMaxHeight = 100;
constexpr int kDayEmptyIconSize = 64;
constexpr int kBlockInset = 2;
constexpr int kBlockPadding = 6;
constexpr int kChipPadding = 6;
constexpr int kChipSpacing = 4;
constexpr int kTextLines = 2;
constexpr qreal kDimmedOpacity = 0.5;
constexpr QRgb kNearBlack = 0xDD000000;

// The weekday abbreviations by ISO day of the week (Monday = 1).
constexpr std::array<const char*, 7> kDayAbbreviationKeys = {
    "home.tasks_board_page.day_view.days_short.monday",
    "home.tasks_board_page.day_view.days_short.tuesday",
    "home.tasks_board_page.day_view.days_short.wednesday",
    "home.tasks_board_page.day_view.days_short.thursday",
    "home.tasks_board_page.day_view.days_short.friday",
    "home.tasks_board_page.day_view.days_short.saturday",
    "home.tasks_board_page.day_view.days_short.sunday",
};

// ISO days 1 to 7 map to entries 0 to 6. The date must be valid: QDate gives day 0 for an invalid
// one, which would index outside the table.
QString dayAbbreviation(const QDate& day) {
    return i18n::tr(QString::fromLatin1(kDayAbbreviationKeys[size_t(day.dayOfWeek() - 1)]));
}

// Replaces whatever alpha the colour had; the colour is passed by value, so the caller's stays as
// it was.
QColor withAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
}

// Whether text on `colour` should be dark: the colour's relative luminance is high.
bool isLight(const QColor& colour) {
    // Undoes the sRGB gamma of one channel (0 to 1), as luminance is a weighted sum of linear
    // light.
    const auto linear = [](qreal channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const qreal luminance = 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
                            0.0722 * linear(colour.blueF());
    // The square passes 0.15 once the luminance is above about 0.337. Pure green (0.7152) gives
    // about 0.59, so dark text; a mid grey of 128 (about 0.216) gives about 0.07, so white text.
    return (luminance + 0.05) * (luminance + 0.05) > 0.15;
}

QFont sizedFont(const QFont& base, int pixelSize, QFont::Weight weight) {
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

}  // namespace

// The scrolling body of the grid: the hour labels on the left, the lines and today's tint
// behind the day columns, and the event blocks placed over them.
class HourGridCanvas : public QWidget {
public:
    explicit HourGridCanvas(QWidget* parent) : QWidget(parent) {}

    // The blocks, in the order of the layout shown last; the view keeps them from one layout
    // to the next, showing other tasks in them: a block made, polished and shown cost more than
    // all the rest of a step of the grid, and one taken out of the window restyled it and
    // walked the window's whole focus chain.
    QList<DayEventBlock*>& blocks() { return blocks_; }

    // Places the blocks of `layout` and shows those not shown yet.
    void setGrid(const DayGridLayout& layout) {
        // The blocks must already match `layout` in number and order, since they are paired by
        // index. Placing is done here as well as on resize, because a new layout of the same size
        // brings no resize event, and it comes before showing so that a new block first appears in
        // its place.
        layout_ = layout;
        setFixedHeight(layout_.totalHeight() + endSpace_);
        placeBlocks();
        for (DayEventBlock* block : std::as_const(blocks_)) {
            // isHidden() tells whether the block itself was hidden, not whether it is on screen,
            // so blocks already shown inside a hidden grid are left alone.
            if (block->isHidden()) block->show();
        }
        // The tint, lines and labels may change while the size stays the same, so the repaint is
        // asked for explicitly.
        update();
    }

    // The space is remembered, so the next layout adds it again under its rows.
    void setEndSpace(int pixels) {
        endSpace_ = pixels;
        setFixedHeight(layout_.totalHeight() + endSpace_);
    }

    // Kept as a fraction so that rounding does not add up across the columns; 0 without days,
    // which avoids dividing by zero.
    qreal columnWidth() const {
        const int days = int(layout_.days.size());
        return days == 0 ? 0 : qreal(width() - kTimeColumnWidth) / days;
    }

protected:
    // The height is fixed by the layout, but the width follows the scroll area, and the blocks'
    // left edges and widths depend on it.
    void resizeEvent(QResizeEvent*) override { placeBlocks(); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const qreal column = columnWidth();
        const int total = layout_.totalHeight();
        // Without a value today is not among the shown days and no column is tinted.
        if (layout_.todayColumn) {
            painter.fillRect(
                QRectF(kTimeColumnWidth + *layout_.todayColumn * column, 0, column, total),
                withAlpha(QColor::fromRgba(theme::kPrimary), 0.06));
        }
        painter.setPen(QPen(QColor::fromRgba(theme::kOutline), 0.5));
        for (int hour = layout_.startHour; hour <= DayGridLayout::kLastHour; ++hour) {
            const int height = layout_.rowHeight(hour);
            // A collapsed hour has no height; its line would fall on that of the row above and
            // darken it.
            if (height <= 0) continue;
            // The line is half a pixel thick, so its centre lies a quarter above the row's end:
            // for a row from 0 to 60 it is at 59.75 and covers 59.5 to 60, inside the row.
            const qreal bottom = layout_.rowTop(hour) + height - 0.25;
            painter.drawLine(QPointF(kTimeColumnWidth, bottom), QPointF(width(), bottom));
        }
        // Lines stand between columns and not after the last, so three days get two.
        for (int index = 0; index + 1 < layout_.days.size(); ++index) {
            const qreal x = kTimeColumnWidth + (index + 1) * column - 0.25;
            painter.drawLine(QPointF(x, 0), QPointF(x, total));
        }
        // Hour labels at the top right of their rows.
        painter.setFont(sizedFont(font(), 11, QFont::Normal));
        painter.setPen(QColor::fromRgba(theme::kSecondaryText));
        for (int hour = layout_.startHour; hour <= DayGridLayout::kLastHour; ++hour) {
            if (layout_.rowHeight(hour) <= 0) continue;
            // The label ends 8 pixels before the day columns, like the all-day label, and its 16
            // pixels fit even the 30 pixel row of a quiet hour.
            const QRect cell(0, layout_.rowTop(hour) + 2, kTimeColumnWidth - 8, 16);
            painter.drawText(cell, Qt::AlignRight | Qt::AlignTop,
                             QStringLiteral("%1:00").arg(hour, 2, 10, QLatin1Char('0')));
        }
    }

private:
    // Block widget n shows entry n of the layout. Stopping at the shorter list lets a resize run
    // while the two differ in length.
    void placeBlocks() {
        const qreal column = columnWidth();
        for (qsizetype index = 0; index < blocks_.size() && index < layout_.blocks.size();
             ++index) {
            const DayGridLayout::Block& block = layout_.blocks[index];
            // The column's offset is rounded as a whole. With a canvas 1256 wide and seven days a
            // column is about 171.43, so column 3 starts at 56 + 514 and its block at 572, with a
            // width of 171 - 4 = 167.
            const int left =
                kTimeColumnWidth + int(std::lround(block.column * column)) + kBlockInset;
            blocks_[index]->setGeometry(left, block.top, int(column) - 2 * kBlockInset,
                                        DayGridLayout::kBlockHeight);
        }
    }

    // A copy of the layout shown last, so that painting and resizing need nothing from the view.
    DayGridLayout layout_;
    // The blocks are children of the canvas; the view adds to and deletes from this list through
    // blocks(), and must take a block out of it when deleting it.
    QList<DayEventBlock*> blocks_;
    int endSpace_ = 0;
};

DayTaskItem::DayTaskItem(Task task, bool dimmed, QWidget* parent)
    : QWidget(parent), task_(std::move(task)), dimmed_(dimmed) {
    // Strong focus lets both Tab and a click reach the item, which the key handling and the focus
    // ring depend on. The tooltip carries the full text, as the painted one may be cut short.
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(task_.content());
}

void DayTaskItem::setTask(Task task, bool dimmed) {
    task_ = std::move(task);
    dimmed_ = dimmed;
    // The repaint below does not depend on the text having changed: the completed state, the
    // repeat mark and the dimming can differ under the same content.
    if (toolTip() != task_.content()) setToolTip(task_.content());
    update();
}

// Acts on release, and only inside the item, so a press can be called off by dragging away before
// letting go.
void DayTaskItem::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

void DayTaskItem::keyPressEvent(QKeyEvent* event) {
    // A key that stands for no task action goes to QWidget, which leaves it to the parent widgets,
    // so scrolling and other handling further up still get it.
    const std::optional<TaskRowKey> key = taskRowKeyOf(*event);
    if (!key) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    emit keyPressed(*key);
}

// A right click and the keyboard's menu key both arrive here and become the same menu key signal.
// Accepting the event keeps it from the parents.
void DayTaskItem::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    emit keyPressed(TaskRowKey::menu);
}

DayEventBlock::DayEventBlock(Task task, QColor colour, bool dimmed, QWidget* parent)
    : DayTaskItem(std::move(task), dimmed, parent), colour_(colour) {
    setObjectName(QStringLiteral("day_view_event"));
}

// The base call schedules the repaint, which covers the new colour too.
void DayEventBlock::setTask(Task task, QColor colour, bool dimmed) {
    colour_ = colour;
    DayTaskItem::setTask(std::move(task), dimmed);
}

// Completed tasks fade to 0.3; the rest stay slightly see-through, so the grid lines show faintly
// behind them.
QColor DayEventBlock::fillColour() const {
    return withAlpha(colour_, task_.isCompleted() ? 0.3 : 0.85);
}

// Judged from the full colour and not from the translucent fill, so the text colour does not
// change when the task is completed.
QColor DayEventBlock::textColour() const {
    return isLight(colour_) ? QColor::fromRgba(kNearBlack) : QColor(Qt::white);
}

void DayEventBlock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Opacity set on the painter applies to all that follows: fill, icon, text and focus ring.
    if (dimmed_) painter.setOpacity(kDimmedOpacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fillColour());
    painter.drawRoundedRect(QRectF(rect()), 6, 6);

    // The top inset is 4 and the other sides 6, which leaves 50 of a block's 60 pixels for the two
    // lines of text.
    QRect text = rect().adjusted(kBlockPadding, kBlockPadding - 2, -kBlockPadding, -kBlockPadding);
    if (task_.isRecurring()) {
        const QRect icon(text.left(), text.top() + 2, 12, 12);
        painter.setFont(material_icons::font(12));
        painter.setPen(textColour());
        // The word is the icon's ligature name, which the icon font draws as a single glyph; in a
        // text font it would appear as a word.
        painter.drawText(icon, Qt::AlignCenter, QStringLiteral("repeat"));
        // Moves the start of both lines past the icon. QRect::right() is the last pixel inside, so
        // an icon from 6 with a width of 12 ends at 17 and the text starts at 21.
        text.setLeft(icon.right() + 4);
    }
    QFont font = sizedFont(this->font(), 12, QFont::DemiBold);
    font.setStrikeOut(task_.isCompleted());
    painter.setFont(font);
    painter.setPen(textColour());
    const int lineHeight = QFontMetrics(font).height();
    int y = text.top();
    // The lines are broken with the same font and width they are drawn with; a difference would
    // let text run over the edge or be cut too early.
    for (const QString& line : elidedLines(task_.content(), font, text.width(), kTextLines)) {
        painter.drawText(QRect(text.left(), y, text.width(), lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight;
    }
    if (hasFocus()) paintFocusRing(painter, rect(), 6);
}

DayAllDayChip::DayAllDayChip(Task task, std::optional<QColor> categoryColour, bool dimmed,
                             QWidget* parent)
    : DayTaskItem(std::move(task), dimmed, parent), categoryColour_(categoryColour) {
    setObjectName(QStringLiteral("day_view_all_day_chip"));
    // As tall as its text needs at the width it gets (one or two lines).
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes the column's layout ask heightForWidth() instead of settling for the one-line size
    // hint.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void DayAllDayChip::setTask(Task task, std::optional<QColor> categoryColour, bool dimmed) {
    // Has to be compared before the base call, which replaces the old task. Colour and dimming do
    // not affect the height, so they cause no new layout.
    const bool resized = task.content() != task_.content();
    categoryColour_ = categoryColour;
    DayTaskItem::setTask(std::move(task), dimmed);
    // Its height follows its text.
    if (resized) updateGeometry();
}

QColor DayAllDayChip::fillColour() const {
    return categoryColour_ ? withAlpha(*categoryColour_, 0.3) : QColor::fromRgba(theme::kTonal);
}

// Must use the same font size, weight and padding as paintEvent(), or the text would not fit the
// chip. With a line height of 15, two lines give 2 * 15 + 12 = 42; empty content still gets one
// line.
int DayAllDayChip::heightForWidth(int width) const {
    const QFont font = sizedFont(this->font(), 12, QFont::Normal);
    const auto lines =
        elidedLines(task_.content(), font, width - 2 * kChipPadding, kTextLines).size();
    return int(qMax<qsizetype>(lines, 1)) * QFontMetrics(font).height() + 2 * kChipPadding;
}

// The height is that of a single line; the real one comes from heightForWidth() once the width is
// known.
QSize DayAllDayChip::sizeHint() const {
    const QFont font = sizedFont(this->font(), 12, QFont::Normal);
    return QSize(80, QFontMetrics(font).height() + 2 * kChipPadding);
}

void DayAllDayChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (dimmed_) painter.setOpacity(kDimmedOpacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fillColour());
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    QFont font = sizedFont(this->font(), 12, QFont::Normal);
    font.setStrikeOut(task_.isCompleted());
    painter.setFont(font);
    // The text colour goes with the fill: ordinary text over a faint category colour, the tonal
    // pair's own text colour without a category.
    QColor text = QColor::fromRgba(categoryColour_ ? theme::kText : theme::kOnTonal);
    // This multiplies with the painter's opacity, so the text of a completed task on a dimmed day
    // is drawn at 0.25.
    if (task_.isCompleted()) text.setAlphaF(0.5f);
    painter.setPen(text);
    const QRect area = rect().adjusted(kChipPadding, kChipPadding, -kChipPadding, -kChipPadding);
    const int lineHeight = QFontMetrics(font).height();
    int y = area.top();
    for (const QString& line : elidedLines(task_.content(), font, area.width(), kTextLines)) {
        painter.drawText(QRect(area.left(), y, area.width(), lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight;
    }
    if (hasFocus()) paintFocusRing(painter, rect(), 6);
}

// Members are initialised in the order the class declares them, so content_, allDay_, empty_ and
// grid_ must be declared before the widgets made inside them. Without a clock the system's is
// used.
DayView::DayView(DayViewInputs inputs, std::shared_ptr<const Clock> clock, QWidget* parent)
    : QWidget(parent),
      inputs_(std::move(inputs)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      centerDate_(inputs_.selectedDate),
      content_(new QWidget(this)),
      previous_(makeIconButton(QStringLiteral("chevron_left"), QString(), content_)),
      next_(makeIconButton(QStringLiteral("chevron_right"), QString(), content_)),
      dayLabels_(new QHBoxLayout()),
      allDay_(new QWidget(content_)),
      allDayLabel_(new QLabel(allDay_)),
      allDayColumns_(nullptr),
      divider_(new QWidget(content_)),
      empty_(new TaskListEmptyState(content_)),
      emptyText_(new QLabel(empty_->body())),
      grid_(new QScrollArea(content_)),
      canvas_(new HourGridCanvas(grid_)) {
    setObjectName(QStringLiteral("day_view"));
    previous_->setObjectName(QStringLiteral("day_view_previous"));
    next_->setObjectName(QStringLiteral("day_view_next"));

    auto* header = new QHBoxLayout();
    header->setContentsMargins(4, 4, 4, 4);
    header->addWidget(previous_);
    dayLabels_->setSpacing(0);
    header->addLayout(dayLabels_, 1);
    header->addWidget(next_);

    allDay_->setObjectName(QStringLiteral("day_view_all_day"));
    // Holds just the label for now; renderAllDay() adds the strip of day columns beside it when it
    // first runs.
    allDayRow_ = new QHBoxLayout(allDay_);
    allDayRow_->setContentsMargins(0, 0, 0, 0);
    allDayRow_->setSpacing(0);
    allDayLabel_->setFixedWidth(kTimeColumnWidth);
    allDayLabel_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    allDayLabel_->setContentsMargins(0, 6, 8, 0);
    allDayLabel_->setWordWrap(true);
    allDayLabel_->setFont(sizedFont(font(), 11, QFont::Normal));
    theme::setTextRole(allDayLabel_, theme::TextRole::secondary);
    allDayRow_->addWidget(allDayLabel_);

    divider_->setFixedHeight(1);
    divider_->setAutoFillBackground(true);
    QPalette dividerPalette = divider_->palette();
    dividerPalette.setColor(QPalette::Window, QColor::fromRgba(theme::kOutline));
    divider_->setPalette(dividerPalette);

    empty_->setObjectName(QStringLiteral("day_view_empty"));
    auto* emptyColumn = new QVBoxLayout(empty_->body());
    emptyColumn->addStretch(1);
    auto* emptyIcon = new MaterialIcon(QStringLiteral("event"), kDayEmptyIconSize, empty_->body());
    emptyIcon->setColour(QColor::fromRgba(theme::kOutline));
    emptyColumn->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setWordWrap(true);
    theme::setTextRole(emptyText_, theme::TextRole::secondary);
    emptyColumn->addWidget(emptyText_);
    emptyColumn->addStretch(1);

    grid_->setObjectName(QStringLiteral("day_view_grid"));
    // The canvas takes the width of the viewport, while its own fixed height makes the grid scroll
    // vertically.
    grid_->setWidgetResizable(true);
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->setFrameShape(QFrame::NoFrame);
    grid_->setWidget(canvas_);

    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(header);
    column->addWidget(allDay_);
    column->addWidget(divider_);
    // The empty state and the grid both take the remaining height; render() shows one and hides
    // the other.
    column->addWidget(empty_, 1);
    column->addWidget(grid_, 1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(content_);

    // The mode is read at the click, so the same two buttons step by a day or by a week, whichever
    // layout is showing.
    connect(previous_, &QToolButton::clicked, this,
            [this] { weekMode_ ? previousWeek() : previousDay(); });
    connect(next_, &QToolButton::clicked, this, [this] { weekMode_ ? nextWeek() : nextDay(); });
    // Texts are set in render(), and the locale can also change the first day of the week, so
    // everything is laid out again.
    connect(&translations(), &TranslationService::localeChanged, this, &DayView::render);
    render();
}

void DayView::setInputs(DayViewInputs inputs) {
    // The view follows the selected date only when it really changed and is not shown already.
    // After stepping from the 10th to the 11th, inputs that answer with the 11th keep the scroll
    // position, and inputs that merely bring other tasks do not pull the centre back.
    if (inputs.selectedDate != inputs_.selectedDate && inputs.selectedDate != centerDate_) {
        centerDate_ = inputs.selectedDate;
        scrollPending_ = true;
    }
    inputs_ = std::move(inputs);
    // A hidden view is laid out when it shows again (`showEvent`), once, with its latest inputs.
    if (isVisible()) render();
}

void DayView::previousDay() { moveCenter(-1); }
void DayView::nextDay() { moveCenter(1); }
void DayView::previousWeek() { moveCenter(-7); }
void DayView::nextWeek() { moveCenter(7); }

void DayView::moveCenter(int days) {
    centerDate_ = centerDate_.addDays(days);
    // The tab answers the new date with new inputs, which lay the grid out: it is laid out
    // here only when that did not happen.
    const quint64 rendered = renders_;
    // The callback is copied because it may lead to setInputs(), which replaces inputs_ and would
    // destroy the function while it runs. The guarded pointer covers the view itself being deleted
    // by the callback.
    if (const auto onDateChanged = inputs_.onDateChanged) {
        QPointer<DayView> self(this);
        onDateChanged(centerDate_);
        if (!self) return;
    }
    if (renders_ == rendered) render();
}

// Renders only when the resize crosses the week threshold: 1199 to 1200 does, 1300 to 1400 does
// not. The event is passed on, as the window still has to handle it.
bool DayView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize) {
        const bool weekMode = window_->width() >= DayGridLayout::kWeekModeMinWidth;
        if (weekMode != weekMode_) render();
    }
    return QWidget::eventFilter(watched, event);
}

// The view may have been moved to another window since it was last shown, so the filter is taken
// off the former one before it is put on the new.
void DayView::watchWindow() {
    if (window_ == window()) return;
    if (window_) window_->removeEventFilter(this);
    window_ = window();
    window_->installEventFilter(this);
}

// Inputs that came while the view was hidden were stored without a layout, so showing lays it out
// with the latest, now with the width of its real window.
void DayView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchWindow();
    render();
}

void DayView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width wraps the chips' text differently, which changes the height the strip needs.
    updateAllDayHeight();
}

void DayView::render() {
    // Counted before the inactive check, so moveCenter() sees that a render took place even when
    // it drew nothing.
    ++renders_;
    content_->setVisible(inputs_.isActive);
    if (!inputs_.isActive) return;
    // Taken before any item is deleted or given another task; afterwards the focused widget may
    // stand for a different one.
    const KeyboardPlace focused = keyboardPlace();
    weekMode_ = window()->width() >= DayGridLayout::kWeekModeMinWidth;
    // One call decides days, hours and blocks, and the later steps read its result from layout_;
    // the day labels, the strip and the grid therefore agree on their columns.
    layout_ = computeDayGridLayout(inputs_.tasks, centerDate_, clock_->today(), weekMode_,
                                   i18n::firstDayOfWeek());

    previous_->setToolTip(i18n::tr(QStringLiteral("home.tasks_board_page.day_view.previous_day")));
    next_->setToolTip(i18n::tr(QStringLiteral("home.tasks_board_page.day_view.next_day")));
    renderHeader();
    renderAllDay();

    const bool anyTask = layout_.hasAnyTask();
    emptyText_->setText(i18n::plural(QStringLiteral("home.tasks_board_page.day_view.no_tasks"),
                                     layout_.days.size()));
    empty_->setVisible(!anyTask);
    grid_->setVisible(anyTask);

    QList<DayEventBlock*>& blocks = canvas_->blocks();
    // The blocks beyond this layout's go; the others show its tasks.
    while (blocks.size() > layout_.blocks.size()) delete blocks.takeLast();
    // Runs in rising order, so a block that is missing is appended at just the index it is wanted
    // for.
    for (qsizetype index = 0; index < layout_.blocks.size(); ++index) {
        const DayGridLayout::Block& block = layout_.blocks[index];
        blockAt(index, block.task,
                categoryColour(block.task).value_or(QColor::fromRgba(theme::kPrimary)),
                layout_.isDimmed(block.column));
    }
    canvas_->setGrid(layout_);
    // Comes after setGrid(), which shows newly made blocks, so that the item given the focus is no
    // longer hidden.
    restoreKeyboardPlace(focused);
    scheduleScroll();
}

// The items of the grid and the all-day strip in the order they were made: each kind by its
// days and places.
QList<DayTaskItem*> DayView::items() const {
    // Chips come before blocks. keyboardPlace() and restoreKeyboardPlace() both count in this
    // order, which makes a place taken before a layout usable after it.
    QList<DayTaskItem*> items;
    for (DayAllDayChip* chip : allDay_->findChildren<DayAllDayChip*>()) items << chip;
    for (DayEventBlock* block : canvas_->findChildren<DayEventBlock*>()) items << block;
    return items;
}

// An empty task id means that the focus was elsewhere. Otherwise index is the number of items
// before the focused one, and occurrence the number of those that show the same task in the same
// kind: focus on the third block of a repeating task gives occurrence 2.
DayView::KeyboardPlace DayView::keyboardPlace() const {
    auto* focused = qobject_cast<DayTaskItem*>(QApplication::focusWidget());
    if (!focused || !isAncestorOf(focused)) return {};
    KeyboardPlace place{focused->task().id(), bool(qobject_cast<DayAllDayChip*>(focused)), 0, 0};
    for (DayTaskItem* item : items()) {
        if (item == focused) break;
        ++place.index;
        if (item->task().id() == place.taskId &&
            bool(qobject_cast<DayAllDayChip*>(item)) == place.chip)
            ++place.occurrence;
    }
    return place;
}

void DayView::restoreKeyboardPlace(const KeyboardPlace& place) {
    // The focus was not on an item, so the layout must not pull it into the grid.
    if (place.taskId.isEmpty()) return;
    // The same showing of the task (a repeating one shows on several days), else its first.
    DayTaskItem* first = nullptr;
    int occurrence = 0;
    const QList<DayTaskItem*> shown = items();
    for (DayTaskItem* item : shown) {
        if (item->task().id() != place.taskId ||
            bool(qobject_cast<DayAllDayChip*>(item)) != place.chip)
            continue;
        // Remembers the first match as a fallback: if occurrence 2 is wanted and the task now
        // shows just twice, its first showing gets the focus.
        if (!first) first = item;
        if (occurrence++ == place.occurrence) {
            first = item;
            break;
        }
    }
    // The task given a time or none: its item of the other kind.
    for (DayTaskItem* item : shown) {
        if (first) break;
        if (item->task().id() == place.taskId) first = item;
    }
    // The task went (deleted, or given another day): the item now in its place.
    if (!first && !shown.isEmpty())
        first = shown[std::min<qsizetype>(place.index, shown.size() - 1)];
    if (first) first->setFocus(Qt::OtherFocusReason);
}

void DayView::renderHeader() {
    // One label per weekday at most; the three-day layout hides the rest.
    while (dayLabels_->count() < 7) {
        auto* label = new QLabel(content_);
        label->setObjectName(QStringLiteral("day_view_day_label"));
        label->setAlignment(Qt::AlignCenter);
        dayLabels_->addWidget(label, 1);
    }
    const QDate today = clock_->today();
    for (int index = 0; index < dayLabels_->count(); ++index) {
        auto* label = static_cast<QLabel*>(dayLabels_->itemAt(index)->widget());
        if (index >= layout_.days.size()) {
            label->hide();
            continue;
        }
        const QDate& day = layout_.days[index];
        label->setText(dayAbbreviation(day) + QLatin1Char(' ') + QString::number(day.day()));
        const bool isToday = day == today;
        // The centre day stands out in the three-day layout only; in a week just today is bold.
        const bool bold = isToday || (!weekMode_ && day == centerDate_);
        QColor colour = QColor::fromRgba(isToday ? theme::kPrimary : theme::kText);
        if (layout_.isDimmed(index)) colour.setAlphaF(float(kDimmedOpacity));
        // A style sheet or font set again, even the same, polishes the label anew.
        const QString style = QStringLiteral("color: %1;").arg(colour.name(QColor::HexArgb));
        if (label->styleSheet() != style) label->setStyleSheet(style);
        const QFont labelFont = sizedFont(font(), 13, bold ? QFont::Bold : QFont::Medium);
        if (label->font() != labelFont) label->setFont(labelFont);
        label->show();
    }
}

// None for a task without a category and for one whose category the lookup does not find. Blocks
// then take the primary colour and chips the tonal one.
std::optional<QColor> DayView::categoryColour(const Task& task) const {
    if (!task.categoryId()) return std::nullopt;
    const auto category = inputs_.categoryLookup.getCategoryById(*task.categoryId());
    if (!category) return std::nullopt;
    return QColor::fromRgba(category->colorValue());
}

// The index may be at most the number of blocks: below it the existing block takes over the task,
// at it a new one is appended. The signals are connected once, when the block is made, so reuse
// does not connect them again.
DayEventBlock* DayView::blockAt(qsizetype index, const Task& task, QColor colour, bool dimmed) {
    QList<DayEventBlock*>& blocks = canvas_->blocks();
    if (index < blocks.size()) {
        blocks[index]->setTask(task, colour, dimmed);
        return blocks[index];
    }
    // Made hidden: the canvas places it, then shows it.
    auto* block = new DayEventBlock(task, colour, dimmed, canvas_);
    block->hide();
    // The task the block shows when it is used, not the one it was made for.
    connect(block, &DayEventBlock::clicked, this, [this, block] { openTask(block->task()); });
    connect(block, &DayEventBlock::keyPressed, this,
            [this, block](TaskRowKey key) { runKey(block->task(), key); });
    blocks.append(block);
    return block;
}

void DayView::renderAllDay() {
    allDayLabel_->setText(i18n::tr(QStringLiteral("home.tasks_board_page.day_view.all_day")));
    const bool shown = layout_.hasAllDayTasks();
    // The strip and its columns stay from one layout to the next, each column's chips showing
    // the tasks of its day now: a strip made anew with every step cost as much as the rest of
    // the step.
    if (!allDayStrip_) {
        // The columns go into a strip that shows once they are all in: a column shown in a
        // shown strip would lay the whole window out again, once per day.
        allDayStrip_ = new QWidget(allDay_);
        allDayStrip_->hide();
        allDayColumns_ = new QHBoxLayout(allDayStrip_);
        allDayColumns_->setContentsMargins(0, 0, 0, 0);
        allDayColumns_->setSpacing(0);
        allDayRow_->addWidget(allDayStrip_, 1);
    }
    // With no all-day tasks the count is 0, so the loops below remove all the columns and the
    // strip is hidden.
    const qsizetype days = shown ? layout_.days.size() : 0;
    // New columns or chips are made in a hidden strip, which shows once they are all in.
    bool grows = allDayColumns_->count() < days;
    for (int index = 0; index < std::min<qsizetype>(days, allDayColumns_->count()); ++index) {
        const auto* scroll = static_cast<QScrollArea*>(allDayColumns_->itemAt(index)->widget());
        // The layout's last entry is the stretch, not a chip. A column with 2 chips has a count of
        // 3, so a day with 3 tasks needs a new chip and the strip has to be hidden first.
        if (scroll->widget()->layout()->count() - 1 < layout_.allDayTasks[index].size())
            grows = true;
    }
    if (grows) allDayStrip_->hide();
    while (allDayColumns_->count() > days) {
        QLayoutItem* item = allDayColumns_->takeAt(allDayColumns_->count() - 1);
        // The layout item does not own its widget, so both are deleted; fillAllDayColumn() does
        // the same with chips.
        delete item->widget();
        delete item;
    }
    while (allDayColumns_->count() < days) {
        auto* scroll = new QScrollArea(allDayStrip_);
        scroll->setObjectName(QStringLiteral("day_view_all_day_column"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* chips = new QWidget(scroll);
        auto* list = new QVBoxLayout(chips);
        list->setContentsMargins(kBlockInset, kChipSpacing, kBlockInset, kChipSpacing);
        list->setSpacing(kChipSpacing);
        // This stretch must stay the last entry: the chip counts subtract it, and new chips are
        // inserted before it.
        list->addStretch(1);
        scroll->setWidget(chips);
        allDayColumns_->addWidget(scroll, 1);
    }
    for (int index = 0; index < days; ++index) {
        auto* scroll = static_cast<QScrollArea*>(allDayColumns_->itemAt(index)->widget());
        fillAllDayColumn(scroll->widget(), layout_.allDayTasks[index], layout_.isDimmed(index));
    }
    allDay_->setVisible(shown);
    divider_->setVisible(shown);
    if (!shown) return;
    // The height is set before the strip shows, so it appears at its final size. The show is also
    // needed when the strip was hidden above to grow.
    updateAllDayHeight();
    allDayStrip_->show();
}

void DayView::fillAllDayColumn(QWidget* chips, const QList<Task>& tasks, bool dimmed) {
    auto* list = static_cast<QVBoxLayout*>(chips->layout());
    // The chips, then the stretch that keeps them at the top.
    qsizetype count = list->count() - 1;
    // Surplus chips go from the end, before the stretch: with 3 chips and 2 tasks the entry at
    // index 2 is removed and the first two chips are reused.
    while (count > tasks.size()) {
        QLayoutItem* item = list->takeAt(int(--count));
        delete item->widget();
        delete item;
    }
    for (qsizetype index = 0; index < tasks.size(); ++index) {
        const Task& task = tasks[index];
        if (index < count) {
            static_cast<DayAllDayChip*>(list->itemAt(int(index))->widget())
                ->setTask(task, categoryColour(task), dimmed);
            continue;
        }
        auto* chip = new DayAllDayChip(task, categoryColour(task), dimmed, chips);
        // The task the chip shows when it is used, not the one it was made for.
        connect(chip, &DayAllDayChip::clicked, this, [this, chip] { openTask(chip->task()); });
        connect(chip, &DayAllDayChip::keyPressed, this,
                [this, chip](TaskRowKey key) { runKey(chip->task(), key); });
        // The index equals the number of chips so far, so the new chip lands after them and before
        // the stretch.
        list->insertWidget(int(index), chip);
    }
}

// Runs on resize as well as from renderAllDay(), so it first checks that there are columns and
// days to measure; the day count is also the divisor.
void DayView::updateAllDayHeight() {
    if (!inputs_.isActive || !allDayColumns_ || layout_.days.isEmpty()) return;
    const int columnWidth = (width() - kTimeColumnWidth) / int(layout_.days.size());
    int tallest = 0;
    for (int index = 0; index < allDayColumns_->count(); ++index) {
        const auto* scroll = qobject_cast<QScrollArea*>(allDayColumns_->itemAt(index)->widget());
        if (!scroll || !scroll->widget() || !scroll->widget()->layout()) continue;
        tallest = std::max(tallest, scroll->widget()->layout()->totalHeightForWidth(columnWidth));
    }
    // The tallest column decides. With a line height of 15 a one-line chip is 27 high, so one chip
    // needs 27 + 8 = 35, while four need 108 + 12 + 8 = 128 and are held at 100.
    allDay_->setFixedHeight(std::min(kAllDayMaxHeight, tallest));
}

void DayView::openTask(const Task& task) {
    // The actions and the task are copied into the callbacks, so the dialog keeps the task it was
    // opened for even when a later layout gives the item another one. Each callback checks its
    // action, as calling an empty std::function throws.
    const TaskActions actions = inputs_.actions;
    TaskDetailActions detail;
    detail.onToggle = [actions, task] {
        if (actions.onToggle) actions.onToggle(task);
    };
    detail.onEdit = [actions, task] {
        if (actions.onEdit) actions.onEdit(task);
    };
    detail.onConvertToNote = [actions, task] {
        if (actions.onConvert) actions.onConvert(task);
    };
    detail.onDelete = [actions, task] {
        if (actions.onDelete) actions.onDelete(task);
    };
    showTaskDetailDialog(this, task, inputs_.categoryLookup, std::move(detail), clock_);
}

void DayView::runKey(const Task& task, TaskRowKey key) {
    // The task's details offer all its actions: the menu key opens them as Enter does.
    if (key == TaskRowKey::open || key == TaskRowKey::menu) {
        openTask(task);
    } else {
        // The remaining keys act on the task directly, without opening its details.
        runTaskRowKey(inputs_.actions, task, key, nullptr);
    }
}

void DayView::setEndSpace(int pixels) { canvas_->setEndSpace(pixels); }

void DayView::scheduleScroll() {
    // While the view is hidden the request stays pending, and the render on its next showing takes
    // it up.
    if (!scrollPending_ || !isVisible()) return;
    scrollPending_ = false;
    // Waits for the next turn of the event loop, so the layouts can give the canvas, the viewport
    // and the scroll bar their new sizes first.
    QTimer::singleShot(0, this, &DayView::scrollToFirstEvent);
}

void DayView::scrollToFirstEvent() {
    // The grid may have been hidden between the request and this call, for instance by a layout
    // without tasks.
    if (!grid_->isVisible()) return;
    const auto first = layout_.firstTaskHour();
    if (!first) return;
    // The furthest the grid can scroll, at least 0, as std::clamp needs bounds in order. With a
    // canvas of 900 in a viewport of 600, a first task at 420 scrolls to 300.
    const int largest = std::max(0, canvas_->height() - grid_->viewport()->height());
    grid_->verticalScrollBar()->setValue(std::clamp(layout_.rowTop(*first), 0, largest));
}

}  // namespace vellumby
