/*
 * Builds a dialog that shows one task and offers buttons to act on it. The content is laid out top
 * to bottom: title, detail rows, then the action buttons. Each button finishes the dialog with a
 * short string, and a coroutine waiting on the dialog turns that string into a call of the
 * matching callback. The strings are thus the only link between the buttons and the callbacks, and
 * a new action needs its constant, its button and its branch in the coroutine.
 */
#include "widgets/tasks/task_detail_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "utils/date_formatter.h"
#include "widgets/buttons.h"
#include "widgets/dialog.h"
#include "widgets/flow_layout.h"
#include "widgets/material_icon.h"
#include "widgets/tasks/color_dot.h"

namespace vellumby {

namespace {

constexpr int kDetailRowIconSize = 18;
constexpr int kTitleIconSize = 24;

// The answers of the dialog's action buttons.
const QString kToggle = QStringLiteral("toggle");
const QString kDelete = QStringLiteral("delete");
const QString kEdit = QStringLiteral("edit");
const QString kConvert = QStringLiteral("convert");

// fromRgba keeps the alpha of the theme value; the QColor constructor taking a QRgb would drop it.
QColor detailMuted() { return QColor::fromRgba(theme::kSecondaryText); }
QColor detailPrimary() { return QColor::fromRgba(theme::kPrimary); }

// One line of the content: an icon (or dot) and a text.
QHBoxLayout* detailRow(QWidget* icon, const QString& text, const char* name, QWidget* parent) {
    // Made without a parent: the caller has to add the row to a layout, which then takes ownership
    // of it.
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    // The stretch of 1 gives the text all the width the icon leaves, so that long texts wrap
    // inside the card.
    row->addWidget(label, 1);
    return row;
}

MaterialIcon* rowIcon(const QString& name, QWidget* parent) {
    auto* icon = new MaterialIcon(name, kDetailRowIconSize, parent);
    icon->setColour(detailMuted());
    return icon;
}

QToolButton* actionButton(const QString& iconName, const QColor& colour, const QString& toolTip,
                          const char* name, QWidget* parent) {
    QToolButton* button = makeIconButton(iconName, toolTip, parent);
    // Replaces the icon set by makeIconButton with the same one in the wanted colour.
    button->setIcon(material_icons::icon(iconName, colour));
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// Waits for the dialog to close, then runs the chosen action (the dialog is gone by then).
QCoro::Task<void> runChosenAction(Dialog* dialog, TaskDetailActions actions) {
    // A dialog finished with an empty QVariant gives an empty string here, which matches none of
    // the constants.
    const QString chosen = (co_await dialog->run()).toString();
    // The last branch is a temporary, so the whole expression yields a copy of the chosen
    // function, and the reference keeps that copy alive until the coroutine ends.
    const std::function<void()>& action = chosen == kToggle    ? actions.onToggle
                                          : chosen == kDelete  ? actions.onDelete
                                          : chosen == kEdit    ? actions.onEdit
                                          : chosen == kConvert ? actions.onConvertToNote
                                                               : std::function<void()>();
    // A callback the caller left unset is skipped; calling an empty std::function would throw.
    if (action) action();
}

}  // namespace

// The task and the lookup are read only while the widgets are built, so neither has to outlive the
// call. The button handlers capture just the dialog and their answer.
Dialog* showTaskDetailDialog(QWidget* context, const Task& task, const CategoryLookup& lookup,
                             TaskDetailActions actions, std::shared_ptr<const Clock> clock) {
    if (!clock) clock = std::make_shared<SystemClock>();
    auto* dialog = new Dialog(context);
    dialog->setObjectName(QStringLiteral("task_detail_dialog"));
    QWidget* card = dialog->card();

    // Title: status icon and the task's text.
    auto* title = new QHBoxLayout();
    title->setSpacing(12);
    // Completed is tested first: a recurring task that is completed shows the check mark, not the
    // repeat icon.
    const QString statusIcon = task.isCompleted()   ? QStringLiteral("check_circle")
                               : task.isRecurring() ? QStringLiteral("repeat")
                                                    : QStringLiteral("radio_button_unchecked");
    auto* status = new MaterialIcon(statusIcon, kTitleIconSize, card);
    status->setObjectName(QStringLiteral("task_detail_status"));
    status->setColour(task.isCompleted() ? detailPrimary() : detailMuted());
    title->addWidget(status, 0, Qt::AlignTop);
    auto* content = new QLabel(task.content(), card);
    content->setObjectName(QStringLiteral("task_detail_content"));
    content->setWordWrap(true);
    // The keyboard starts on the task's text, where Enter or Space presses no action by chance.
    content->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Has to follow setTextInteractionFlags, which sets a focus policy of its own and would leave
    // the label out of the Tab order.
    content->setFocusPolicy(Qt::StrongFocus);
    QFont titleFont = content->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::Medium);
    // A completed task's text is struck through, in step with the check mark beside it.
    titleFont.setStrikeOut(task.isCompleted());
    content->setFont(titleFont);
    title->addWidget(content, 1);
    dialog->body()->addLayout(title);

    // Date and time, category, rule.
    auto* rows = new QVBoxLayout();
    rows->setSpacing(8);
    rows->addLayout(detailRow(rowIcon(QStringLiteral("calendar_today"), card),
                              task.formattedDate(clock->today(), translations()),
                              "task_detail_date", card));
    if (task.hasTime()) {
        rows->addLayout(detailRow(rowIcon(QStringLiteral("schedule"), card),
                                  DateFormatter::formatTime(task.dateTime()), "task_detail_time",
                                  card));
    }
    if (task.categoryId()) {
        // An id the lookup doesn't find gives no row, rather than one with an empty name.
        if (const auto category = lookup.getCategoryById(*task.categoryId())) {
            auto* dot = new ColorDot(QColor::fromRgba(category->colorValue()), 12, true, card);
            // The 12 pixel dot sits in a box as large as the other rows' icons, so that the
            // category's text starts at the same x as theirs: (18 - 12) / 2 leaves 3 pixels on
            // each side.
            auto* dotBox = new QWidget(card);
            dotBox->setFixedSize(kDetailRowIconSize, kDetailRowIconSize);
            dot->setParent(dotBox);
            dot->move((kDetailRowIconSize - 12) / 2, (kDetailRowIconSize - 12) / 2);
            rows->addLayout(detailRow(dotBox, category->name(), "task_detail_category", card));
        }
    }
    // Both are checked because the rule is optional and is dereferenced below.
    if (task.isRecurring() && task.recurrence()) {
        rows->addLayout(detailRow(rowIcon(QStringLiteral("repeat"), card), *task.recurrence(),
                                  "task_detail_recurrence", card));
    }
    dialog->body()->addLayout(rows);

    // Actions: each closes the dialog first; the chosen one runs afterwards. They end at the
    // card's right edge; in a narrow card "Close" goes under the others.
    auto* actionRow = new QWidget(card);
    actionRow->setObjectName(QStringLiteral("task_detail_actions"));
    auto* buttons = new FlowLayout(actionRow, 4, 4);
    buttons->setRowAlignment(Qt::AlignRight);
    // Makes the click handler for one answer. The handler holds its own copy of the string, so it
    // doesn't depend on this function's locals.
    const auto answerWith = [dialog](const QString& value) {
        return [dialog, value] { dialog->finish(value); };
    };
    // A recurring task gets no toggle, so its first button is delete.
    if (!task.isRecurring()) {
        QToolButton* toggle =
            task.isCompleted()
                ? actionButton(
                      QStringLiteral("check_circle"), detailPrimary(),
                      i18n::tr(QStringLiteral("home.tasks_board_page.tooltips.mark_undone")),
                      "task_detail_toggle", card)
                : actionButton(QStringLiteral("radio_button_unchecked"), detailMuted(),
                               i18n::tr(QStringLiteral("home.tasks_board_page.tooltips.mark_done")),
                               "task_detail_toggle", card);
        // With the dialog as the context object, the connection goes away together with the dialog
        // the handler points to.
        QObject::connect(toggle, &QToolButton::clicked, dialog, answerWith(kToggle));
        buttons->addWidget(toggle);
    }
    const QColor iconColour = QColor::fromRgba(theme::kText);
    QToolButton* remove =
        actionButton(QStringLiteral("delete_outline"), iconColour,
                     i18n::tr(QStringLiteral("home.tasks_board_page.tooltips.delete")),
                     "task_detail_delete", card);
    QObject::connect(remove, &QToolButton::clicked, dialog, answerWith(kDelete));
    buttons->addWidget(remove);
    QToolButton* edit = actionButton(
        QStringLiteral("edit"), iconColour,
        i18n::tr(QStringLiteral("home.tasks_board_page.tooltips.edit")), "task_detail_edit", card);
    QObject::connect(edit, &QToolButton::clicked, dialog, answerWith(kEdit));
    buttons->addWidget(edit);
    QToolButton* convert =
        actionButton(QStringLiteral("note_add"), iconColour,
                     i18n::tr(QStringLiteral("home.tasks_board_page.tooltips.convert_to_note")),
                     "task_detail_convert", card);
    QObject::connect(convert, &QToolButton::clicked, dialog, answerWith(kConvert));
    buttons->addWidget(convert);
    QPushButton* close =
        makeButton(ButtonStyle::text, i18n::tr(QStringLiteral("common.close")), card);
    close->setObjectName(QStringLiteral("task_detail_close"));
    // Keeps Enter from pressing this button as a dialog's default one.
    close->setAutoDefault(false);
    // The empty answer runs no action.
    QObject::connect(close, &QPushButton::clicked, dialog,
                     [dialog] { dialog->finish(QVariant()); });
    buttons->addWidget(close);
    dialog->body()->addWidget(actionRow);

    // The coroutine starts at once and returns here at its first wait, with the dialog still open.
    // Its Task is dropped on purpose: QCoro lets the coroutine run on without it.
    runChosenAction(dialog, std::move(actions));
    return dialog;
}

}  // namespace vellumby
