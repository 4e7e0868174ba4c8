/*
 * Draws and operates the rows of a task list as cards, and offers the same delete, edit and
 * convert actions in a popup menu. Painting, click handling and tool tips all compute their areas
 * from the row rectangle through one geometry function, so what is drawn and what reacts stay in
 * step. A row without a task in the list's model is treated as a day heading. A click becomes a
 * signal carrying a copy of the task, while the menu runs the chosen action itself once its
 * coroutine resumes.
 */
#include "widgets/tasks/task_card.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "utils/recurrence_parser.h"
#include "widgets/material_icon.h"
#include "widgets/popup_menu.h"
#include "widgets/tasks/elided_text.h"
#include "widgets/tasks/task_entry_model.h"

namespace vellumby {

namespace {

constexpr int kCardHeadingHeight = 40;
constexpr int kCardPadding = 12;
constexpr int kStripeWidth = 6;
constexpr int kStripeHeight = 40;
// The drawn box is smaller than the 24 pixel square reserved for it in the geometry, so a click
// slightly beside the box still toggles the task.
constexpr int kCheckBoxSize = 18;
constexpr int kCardIconSize = 18;

// Works on a copy of the list's font, so the family is kept while size, weight and slant are
// replaced.
QFont sized(const QFont& base, int pixelSize, QFont::Weight weight = QFont::Normal,
            bool italic = false) {
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setItalic(italic);
    return font;
}

QColor secondary() { return QColor::fromRgba(theme::kSecondaryText); }

// A repeating card's rule in words.
QString recurrenceDescription(const Task& task) {
    return task.recurrence() ? RecurrenceParser::getPatternDescription(
                                   *task.recurrence(), task.dateTime(), translations())
                             : QString();
}

// Returns null for a heading, for an index of another model type and for an invalid index, whose
// model is null. The pointer refers into the model's own entry, so it must not be used once the
// model's entries have changed.
const Task* cardTaskOf(const QModelIndex& index) {
    const auto* model = qobject_cast<const TaskEntryModel*>(index.model());
    if (!model || index.row() >= model->rowCount()) return nullptr;
    const TaskEntry& entry = model->entry(index.row());
    return entry.task ? &*entry.task : nullptr;
}

}  // namespace

// Worked example for a row at 0,0 of 400 by 68: the card is 60 high, its middle is y 29, the
// stripe covers x 12 to 17 and the checkbox x 30 to 53. Convert covers x 362 to 393, edit 330 to
// 361 and remove 298 to 329, which leaves the text x 60 to 292. The text gets whatever width
// remains, so a very narrow row can leave it none.
TaskCardGeometry TaskCardGeometry::of(const QRect& row) {
    TaskCardGeometry geometry;
    geometry.card = row.adjusted(0, 0, 0, -kGap);
    const QRect inner = geometry.card.adjusted(kCardPadding, 0, -kCardPadding / 2, 0);
    const int middle = inner.center().y();
    geometry.stripe = QRect(inner.left(), middle - kStripeHeight / 2, kStripeWidth, kStripeHeight);
    // QRect's right() is the last pixel inside the rectangle, hence the + 1 before the padding is
    // added.
    geometry.checkbox = QRect(geometry.stripe.right() + 1 + kCardPadding, middle - 12, 24, 24);
    int right = inner.right();
    // Places a button so that it ends at `right`, then moves `right` to the pixel just before it.
    // The order of the calls below is therefore the order on screen from the right edge, and the
    // buttons touch without a gap.
    const auto button = [&](QRect& rect) {
        rect = QRect(right - kButtonSize + 1, middle - kButtonSize / 2, kButtonSize, kButtonSize);
        right -= kButtonSize;
    };
    // Right to left: convert, edit, delete.
    button(geometry.convert);
    button(geometry.edit);
    button(geometry.remove);
    geometry.text = QRect(geometry.checkbox.right() + 1 + kCardPadding / 2, geometry.card.top(),
                          geometry.remove.left() - geometry.checkbox.right() - kCardPadding,
                          geometry.card.height());
    return geometry;
}

// Empty both when the task has no category and when the lookup doesn't find its id; callers then
// leave out the stripe's colour and its tool tip.
std::optional<Category> knownCategory(const Task& task, const CategoryLookup& lookup) {
    if (!task.categoryId()) return std::nullopt;
    return lookup.getCategoryById(*task.categoryId());
}

// The task and the actions are taken by value because the coroutine outlives the call: its frame
// keeps them until the user has chosen. References could dangle by then.
QCoro::Task<void> showTaskCardMenu(QWidget* context, Task task, QPoint globalPosition,
                                   TaskActions actions) {
    auto* menu = new QMenu(context);
    menu->setObjectName(QStringLiteral("task_card_menu"));
    addChoice(
        menu, QStringLiteral("delete"),
        i18n::tr(task.isRecurring() ? QStringLiteral("home.tasks_board_page.tooltips.delete_series")
                                    : QStringLiteral("home.tasks_board_page.tooltips.delete")),
        material_icons::icon(QStringLiteral("delete")));
    addChoice(menu, QStringLiteral("edit"),
              i18n::tr(QStringLiteral("home.tasks_board_page.tooltips.edit")),
              material_icons::icon(QStringLiteral("edit")));
    addChoice(menu, QStringLiteral("convert"),
              i18n::tr(QStringLiteral("home.tasks_board_page.tooltips.convert_to_note")),
              material_icons::icon(QStringLiteral("note_add")));
    // The menu's context may go while it is open; only the copied actions are used after it.
    const QString chosen = co_await choose(menu, globalPosition);
    // The compared strings are the ids given to addChoice above and must be changed together with
    // them. A result that matches none of them runs nothing.
    if (chosen == QLatin1String("delete")) {
        runTaskAction(actions, task, TaskCardAction::remove);
    } else if (chosen == QLatin1String("edit")) {
        runTaskAction(actions, task, TaskCardAction::edit);
    } else if (chosen == QLatin1String("convert")) {
        runTaskAction(actions, task, TaskCardAction::convert);
    }
}

void paintCheckBox(QPainter& painter, const QRectF& rect, bool checked) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect.adjusted(1, 1, -1, -1);
    if (checked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(theme::kPrimary));
        painter.drawRoundedRect(box, 3, 3);
        paintIcon(painter, box, QStringLiteral("check"), QColor::fromRgba(theme::kOnPrimary),
                  int(box.height()) - 2);
    } else {
        painter.setPen(QPen(secondary(), 2));
        painter.setBrush(Qt::NoBrush);
        // A 2 pixel pen is centred on its path, so the path is moved in by one more pixel. The
        // outline's outer edge then falls where the filled box ends, and the box doesn't change
        // size when toggled.
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 3, 3);
    }
    painter.restore();
}

void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Full opacity is set here so that a fade left on the painter by the caller doesn't dim the
    // ring.
    painter.setOpacity(1);
    painter.setPen(QPen(QColor::fromRgba(theme::kPrimary), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}

void paintIcon(QPainter& painter, const QRectF& rect, const QString& name, const QColor& colour,
               int pixelSize) {
    painter.save();
    painter.setFont(material_icons::font(pixelSize));
    painter.setPen(colour);
    // The icon's name is drawn as ordinary text; the icon font turns the whole word into one
    // glyph.
    painter.drawText(rect, Qt::AlignCenter, name);
    painter.restore();
}

std::optional<TaskCardAction> TaskCardDelegate::actionAt(const QRect& row, const Task& task,
                                                         const QPoint& position) const {
    const TaskCardGeometry geometry = TaskCardGeometry::of(row);
    // A repeating task shows an icon in this place, so a click there gives no action.
    if (!task.isRecurring() && geometry.checkbox.contains(position)) {
        return TaskCardAction::toggle;
    }
    if (geometry.remove.contains(position)) return TaskCardAction::remove;
    if (geometry.edit.contains(position)) return TaskCardAction::edit;
    if (geometry.convert.contains(position)) return TaskCardAction::convert;
    return std::nullopt;
}

QString TaskCardDelegate::toolTipAt(const QRect& row, const Task& task, const QPoint& position,
                                    const QFont& font) const {
    const TaskCardGeometry geometry = TaskCardGeometry::of(row);
    // The fonts and width used here must match those in paint(), or the tip would appear for text
    // that is fully visible or be missing for text that is cut.
    if (geometry.text.contains(position)) {
        // A text cut short by its card: the whole text, with the whole rule of a repeating task.
        const QString content =
            toolTipWhenCut(task.content(), sized(font, 15, QFont::Medium), geometry.text.width());
        if (!task.isRecurring()) return content;
        const QString rule = recurrenceDescription(task);
        const bool ruleCut =
            !toolTipWhenCut(rule, sized(font, 12, QFont::Normal, true), geometry.text.width())
                 .isEmpty();
        // One cut line is enough to show both: with a short title and a long rule, the tip still
        // holds the title, a line break and the rule.
        if (content.isEmpty() && !ruleCut) return {};
        return task.content() + QLatin1Char('\n') + rule;
    }
    if (geometry.stripe.contains(position)) {
        if (const auto category = knownCategory(task, lookup_)) return category->name();
        return {};
    }
    if (geometry.remove.contains(position)) {
        return i18n::tr(task.isRecurring()
                            ? QStringLiteral("home.tasks_board_page.tooltips.delete_series")
                            : QStringLiteral("home.tasks_board_page.tooltips.delete"));
    }
    if (geometry.edit.contains(position)) {
        return i18n::tr(QStringLiteral("home.tasks_board_page.tooltips.edit"));
    }
    if (geometry.convert.contains(position)) {
        return i18n::tr(QStringLiteral("home.tasks_board_page.tooltips.convert_to_note"));
    }
    return {};
}

void TaskCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const Task* task = cardTaskOf(index);
    if (!task) {
        painter->setFont(sized(option.font, 15, QFont::Bold));
        painter->setPen(QColor::fromRgba(theme::kText));
        // The label sits at the bottom of the heading row, 6 pixels above its edge, which places
        // it closer to the tasks below than to those above.
        painter->drawText(option.rect.adjusted(4, 8, 0, -6), Qt::AlignLeft | Qt::AlignBottom,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
        return;
    }
    const TaskCardGeometry geometry = TaskCardGeometry::of(option.rect);
    // The raised card: a faint shadow under the card's surface.
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 60));
    // The shadow is the card's shape moved down by 1.5 pixels. It must be drawn first, as the card
    // then covers all but its lower rim, which falls in the gap below the card.
    painter->drawRoundedRect(QRectF(geometry.card).translated(0, 1.5), 12, 12);
    painter->setBrush(QColor::fromRgba(theme::kCard));
    painter->drawRoundedRect(QRectF(geometry.card), 12, 12);

    if (const auto category = knownCategory(*task, lookup_)) {
        painter->setBrush(QColor::fromRgba(category->colorValue()));
        painter->drawRoundedRect(QRectF(geometry.stripe), 2, 2);
    }
    const QColor text = QColor::fromRgba(theme::kText);
    if (task->isRecurring()) {
        paintIcon(*painter, geometry.checkbox, QStringLiteral("repeat"),
                  QColor::fromRgba(theme::kPrimary), 20);
        // The title is aligned to the bottom of the upper half and the rule to the top of the
        // lower one, so they meet in the middle. With a text height of 60 the title gets 30
        // pixels, and the rule starts 2 pixels lower with 28.
        const int half = geometry.text.height() / 2;
        QFont title = sized(option.font, 15, QFont::Medium);
        painter->setFont(title);
        painter->setPen(text);
        const QRect top(geometry.text.left(), geometry.text.top(), geometry.text.width(), half);
        painter->drawText(top, Qt::AlignLeft | Qt::AlignBottom,
                          elidedLine(task->content(), title, top.width()));
        const QFont small = sized(option.font, 12, QFont::Normal, true);
        painter->setFont(small);
        painter->setPen(secondary());
        const QString rule = recurrenceDescription(*task);
        const QRect bottom(geometry.text.left(), geometry.text.top() + half + 2,
                           geometry.text.width(), half - 2);
        painter->drawText(bottom, Qt::AlignLeft | Qt::AlignTop,
                          QFontMetrics(small).elidedText(rule, Qt::ElideRight, bottom.width()));
    } else {
        // Centres the 18 pixel box in the 24 pixel area. QRect::center() rounds down for even
        // sizes, which the + 1 makes up for: an area from x 30 to 53 has centre 41, so the box
        // covers 33 to 50 with 3 pixels free on both sides.
        const QRect box(geometry.checkbox.center().x() - kCheckBoxSize / 2 + 1,
                        geometry.checkbox.center().y() - kCheckBoxSize / 2 + 1, kCheckBoxSize,
                        kCheckBoxSize);
        paintCheckBox(*painter, box, task->isCompleted());
        QFont title = sized(option.font, 15, QFont::Medium);
        // Set before the text is elided, so the text is measured with the same font it is drawn
        // with.
        title.setStrikeOut(task->isCompleted());
        painter->setFont(title);
        if (task->isCompleted()) painter->setOpacity(0.5);
        painter->setPen(text);
        painter->drawText(geometry.text, Qt::AlignLeft | Qt::AlignVCenter,
                          elidedLine(task->content(), title, geometry.text.width()));
        // Ends the fade of a completed title, so the buttons are drawn at full strength.
        painter->setOpacity(1);
    }
    paintIcon(*painter, geometry.remove, QStringLiteral("delete"), secondary(), kCardIconSize);
    paintIcon(*painter, geometry.edit, QStringLiteral("edit"), secondary(), kCardIconSize);
    paintIcon(*painter, geometry.convert, QStringLiteral("note_add"), secondary(), kCardIconSize);
    // Drawn last so that nothing on the card covers the ring.
    if (option.state & QStyle::State_HasFocus) paintFocusRing(*painter, geometry.card, 12);
    painter->restore();
}

QSize TaskCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    // Uses the same test as paint() to tell cards from headings, so a row's height fits what is
    // drawn in it. The width is a fixed hint.
    return QSize(200, cardTaskOf(index) ? TaskCardGeometry::kRowHeight : kCardHeadingHeight);
}

// Acts on the release of the left button. Returning false for headings and for clicks beside the
// controls reports the event as not handled here.
bool TaskCardDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const Task* task = cardTaskOf(index);
    if (!task || mouse->button() != Qt::LeftButton) return false;
    const auto action = actionAt(option.rect, *task, mouse->position().toPoint());
    if (!action) return false;
    // A copy: the model may be replaced by what the action causes.
    const Task chosen = *task;
    emit actionRequested(chosen, *action);
    return true;
}

bool TaskCardDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
    const Task* task = cardTaskOf(index);
    // Headings and help events other than tool tips keep the standard delegate's behaviour, which
    // shows the model's own tool tip data.
    if (!task || event->type() != QEvent::ToolTip) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const QString tip = toolTipAt(option.rect, *task, event->pos(), option.font);
    return showRowToolTip(event, view, tip);
}

}  // namespace vellumby
