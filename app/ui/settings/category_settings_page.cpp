/*
 * Builds the category settings page and the dialog through which a category is created or edited.
 * The repository's category stream drives what is shown: each list it delivers goes into
 * categories_, and render() chooses between spinner, empty notice and cards from it. Creating,
 * editing, reordering and deleting write to the repository or the delete action and leave
 * categories_ alone, so a change appears once the stream delivers it. These actions are coroutines
 * that can outlast the page, so they hold it through a QPointer and look at that after a wait
 * before they touch a member. The dialog keeps its state in its own widgets and a dynamic
 * property, which are read by name when it has been answered.
 */
#include "ui/settings/category_settings_page.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "domain/repositories/categories_repository.h"
#include "domain/repositories/entry_deleted.h"
#include "domain/repositories/linked_delete_repository.h"
#include "ui/app/tab_host_common.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "utils/errors.h"
#include "widgets/app_bar.h"
#include "widgets/buttons.h"
#include "widgets/confirm_dialog.h"
#include "widgets/dialog.h"
#include "widgets/elided_line_label.h"
#include "widgets/flow_layout.h"
#include "widgets/material_icon.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/tab_order.h"
#include "widgets/tasks/color_dot.h"

namespace vellumby {

namespace {

// Narrower than this, the cards keep less room around and between their parts.
constexpr int kNarrowBelow = 360;
// Side of a swatch in pixels. Half of it is the corner radius, so 32 gives a radius of 16 and a
// round button.
constexpr int kSwatchSize = 32;
// The answer the save button gives the dialog. Cancel answers with an invalid QVariant, which
// reads as an empty string and so does not match.
const QString kSave = QStringLiteral("save");

void showMessage(QWidget* context, QString text, bool isError, QString key = {}) {
    showSnackBar(context,
                 SnackBarMessage{.text = std::move(text), .error = isError, .key = std::move(key)});
}

}  // namespace

QColor parseCategoryColor(const std::optional<QString>& text) {
    QString digits = text.value_or(kDefaultCategoryColor);
    const qsizetype hash = digits.indexOf(QLatin1Char('#'));
    // Only the first "#" goes; a second one makes the number unreadable and ends in the grey
    // below.
    if (hash >= 0) digits.remove(hash, 1);
    bool ok = false;
    // Read as 64 bits, so text with two extra leading digits still parses instead of overflowing.
    // A number beyond 64 bits clears ok.
    const qulonglong value = digits.toULongLong(&ok, 16);
    if (!ok || digits.isEmpty()) return QColor(0x9E, 0x9E, 0x9E);
    // The mask keeps the lowest 24 bits and the alpha byte is forced to opaque: "#80F44336" gives
    // 0xF44336. Short text is not widened as in CSS: "#F00" is read as 0x000F00, a very dark
    // green.
    return QColor::fromRgb(QRgb(0xFF000000u | (value & 0xFFFFFFu)));
}

QString categoryErrorMessage(const std::exception& error) {
    // Tested before the general case because this text needs the name that the exception carries.
    if (const auto* taken = dynamic_cast<const CategoryNameTaken*>(&error)) {
        return i18n::tr(QStringLiteral("home.categories_common.snackbar.name_taken"),
                        {{QStringLiteral("name"), taken->name()}});
    }
    return userErrorMessage(error);
}

// Builds the dialog but does not run it; the caller does. Without a category the fields start
// empty and in the default colour.
Dialog* makeCategoryDialog(QWidget* context, const std::optional<CategoryRecord>& category) {
    auto* dialog = new Dialog(
        context,
        i18n::tr(category ? QStringLiteral("home.categories_common.dialog.create.edit_title")
                          : QStringLiteral("home.categories_common.dialog.create.title")));
    dialog->setObjectName(QStringLiteral("category-dialog"));
    QWidget* card = dialog->card();
    auto* name = new QLineEdit(card);
    name->setObjectName(QStringLiteral("category-name"));
    name->setPlaceholderText(i18n::tr(QStringLiteral("home.categories_common.dialog.fields.name")));
    name->setText(category ? category->name : QString());
    dialog->body()->addWidget(name);
    auto* colourLabel =
        new QLabel(i18n::tr(QStringLiteral("home.categories_common.dialog.fields.color")), card);
    theme::setTextRole(colourLabel, theme::TextRole::secondary);
    dialog->body()->addSpacing(8);
    dialog->body()->addWidget(colourLabel);

    // Six swatches a row, 6 pixels apart; fewer a row in a card too narrow for six.
    auto* swatches = new QWidget(card);
    auto* grid = new FlowLayout(swatches, 6, 6);
    // Six swatches take 6 * 32 + 5 * 6 = 222 pixels across, so the 18 colours make three rows when
    // the card is wide enough.
    grid->setMaxPerRow(6);
    const QString initial = category && category->color ? *category->color : kDefaultCategoryColor;
    // The choice lives on the dialog as a property, so it outlasts this function and
    // showCategoryDialog() can read it after the answer. A colour that is no swatch stays here
    // unchanged until a swatch is clicked.
    dialog->setProperty("chosenColor", initial);
    QList<QToolButton*> buttons;
    for (const QString& colour : kCategorySwatches) {
        auto* button = new QToolButton(swatches);
        button->setObjectName(QStringLiteral("category-color-") + colour);
        button->setProperty("color", colour);
        button->setCheckable(true);
        button->setFixedSize(kSwatchSize, kSwatchSize);
        button->setIconSize(QSize(18, 18));
        button->setCursor(Qt::PointingHandCursor);
        // The swatch's own look stands over the theme's, so it draws the keyboard's ring itself.
        button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: %2px;"
                                             " border: 1px solid rgba(255,255,255,40); }"
                                             "QToolButton:focus { border: 2px solid %3; }")
                                  .arg(parseCategoryColor(colour).name())
                                  .arg(kSwatchSize / 2)
                                  .arg(QColor::fromRgba(theme::kText).name()));
        grid->addWidget(button);
        buttons.append(button);
    }
    // A white check mark on the swatch of the chosen colour (none when it is not a swatch).
    const auto markChosen = [dialog, buttons] {
        const QString chosen = dialog->property("chosenColor").toString();
        for (QToolButton* button : buttons) {
            // The texts are compared exactly, so "#f44336" does not mark the swatch "#F44336"
            // although both parse to the same colour.
            const bool checked = button->property("color").toString() == chosen;
            button->setIcon(checked ? material_icons::icon(QStringLiteral("check"), Qt::white)
                                    : QIcon());
            // A click has already toggled the checkable button, so clicking the chosen swatch
            // again would leave it unchecked without this. setChecked() does not emit clicked, so
            // the handler is not entered again.
            button->setChecked(checked);
        }
    };
    for (QToolButton* button : buttons) {
        QObject::connect(button, &QToolButton::clicked, dialog, [dialog, button, markChosen] {
            dialog->setProperty("chosenColor", button->property("color"));
            markChosen();
        });
    }
    // Marks the starting colour, since no click has run the lambda yet.
    markChosen();
    dialog->body()->addWidget(swatches);

    dialog->addButton(i18n::tr(QStringLiteral("common.cancel")), QVariant());
    QPushButton* save = dialog->addButton(i18n::tr(QStringLiteral("common.save")), kSave,
                                          ButtonStyle::filled, true);
    save->setObjectName(QStringLiteral("save-category"));
    const auto updateSave = [save, name] { save->setEnabled(!name->text().trimmed().isEmpty()); };
    QObject::connect(name, &QLineEdit::textChanged, save, updateSave);
    // The name was set before the signal was connected, so the button's first state is worked out
    // here: off for a new category, on for an edited one with a name.
    updateSave();
    name->setFocus();
    return dialog;
}

// The category only fills the dialog; the draft is read back from the name field and the
// "chosenColor" property.
QCoro::Task<std::optional<CategoryDraft>> showCategoryDialog(
    QWidget* context, std::optional<CategoryRecord> category) {
    Dialog* dialog = makeCategoryDialog(context, category);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("category-name"));
    // Starting the dialog and waiting for it are separate steps, so that the name field can be
    // given the focus in between.
    auto running = dialog->run();
    name->setFocus();
    const QVariant answer = co_await std::move(running);
    // The dialog goes from the event loop: its fields are still there.
    if (answer.toString() != kSave) co_return std::nullopt;
    const QString trimmed = name->text().trimmed();
    // A blank name counts as a cancel, so a returned draft has a name with at least one visible
    // character.
    if (trimmed.isEmpty()) co_return std::nullopt;
    co_return CategoryDraft{trimmed, dialog->property("chosenColor").toString()};
}

// The members are initialised in the order the class declares them, and that order matters: body_
// must exist before loading_ and empty_, and list_ before cards_ and dropLine_. list_ starts
// without a parent and passes to the scroll area below. add_ is a child of the page but in none of
// its layouts, so it floats over the content and placeAddButton() has to position it.
RepositoryCategorySettingsPage::RepositoryCategorySettingsPage(
    std::shared_ptr<CategoriesRepository> repository, DeleteAction deleteAction, IdSource newId,
    QWidget* parent)
    : QWidget(parent),
      repository_(std::move(repository)),
      deleteAction_(std::move(deleteAction)),
      newId_(std::move(newId)),
      body_(new QWidget(this)),
      loading_(new Spinner(40, body_)),
      empty_(new QWidget(body_)),
      list_(new QWidget()),
      cards_(new QVBoxLayout(list_)),
      dropLine_(new QWidget(list_)),
      add_(makeButton(ButtonStyle::filled, QString(), this)) {
    setObjectName(QStringLiteral("category-settings-page"));
    auto* bar = new AppBar(i18n::tr(QStringLiteral("home.category_settings_page.title")), this);

    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch(1);
    auto* folder = new MaterialIcon(QStringLiteral("folder_open"), 80, empty_);
    folder->setColour(QColor::fromRgba(theme::kSecondaryText));
    emptyColumn->addWidget(folder, 0, Qt::AlignHCenter);
    auto* emptyTitle =
        new QLabel(i18n::tr(QStringLiteral("home.categories_common.empty.title")), empty_);
    auto* emptySubtitle =
        new QLabel(i18n::tr(QStringLiteral("home.categories_common.empty.subtitle")), empty_);
    for (QLabel* label : {emptyTitle, emptySubtitle}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        emptyColumn->addWidget(label);
    }
    theme::setTextRole(emptyTitle, theme::TextRole::title);
    theme::setTextRole(emptySubtitle, theme::TextRole::secondary);
    // With one part of stretch above and two below, the notice sits a third of the way down the
    // free height.
    emptyColumn->addStretch(2);

    auto* scroll = new QScrollArea(body_);
    scroll->setObjectName(QStringLiteral("category-list"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The scroll area takes ownership and puts list_ inside its viewport; render() relies on that
    // nesting to find the area again.
    scroll->setWidget(list_);
    // Its rows' buttons take the keyboard; the area itself is no stop of Tab that shows nothing.
    scroll->setFocusPolicy(Qt::NoFocus);
    cards_->setSpacing(8);
    // This stretch stays the last item of the layout and keeps the cards at the top. renderList()
    // and slotAt() count on it being there.
    cards_->addStretch(1);
    // The line is in no layout; the mouse handling in eventFilter() places it while a handle is
    // dragged.
    dropLine_->setFixedHeight(2);
    dropLine_->setStyleSheet(
        QStringLiteral("background: %1;").arg(QColor::fromRgba(theme::kPrimary).name()));
    dropLine_->hide();

    // render() leaves exactly one of these three visible, and the hidden ones take no room, so the
    // visible one fills the body.
    auto* bodyLayout = new QVBoxLayout(body_);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addWidget(loading_, 1, Qt::AlignCenter);
    bodyLayout->addWidget(empty_, 1);
    bodyLayout->addWidget(scroll, 1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(bar);
    column->addWidget(body_, 1);

    add_->setObjectName(QStringLiteral("add-category"));
    add_->setIcon(material_icons::icon(QStringLiteral("add"), QColor::fromRgba(theme::kOnPrimary)));
    // The task that edit() returns is dropped here, so edit() has to tell the user its outcome
    // itself.
    connect(add_, &QPushButton::clicked, this, [this] { edit(std::nullopt); });

    // The listeners hold the page through this pointer, so a call that comes after the page is
    // gone returns at once.
    QPointer<RepositoryCategorySettingsPage> self(this);
    subscription_ = repository_->watchCategories().listen(
        [self](const QList<CategoryRecord>& categories) {
            if (!self) return;
            self->categories_ = categories;
            self->render();
        },
        [self](std::exception_ptr) {
            if (!self) return;
            // After a failure the page goes back to the spinner with the add button disabled until
            // another list arrives. shown_ is kept, so the same list arriving again reuses the
            // cards.
            self->categories_.reset();
            self->render();
        });
    // Gives the page its first state, the spinner, when no list has come during the subscription.
    render();
}

void RepositoryCategorySettingsPage::render() {
    const bool arrived = categories_.has_value();
    const bool none = arrived && categories_->isEmpty();
    loading_->setVisible(!arrived);
    empty_->setVisible(none);
    // Two parents up from list_: first the viewport, then the scroll area itself.
    list_->parentWidget()->parentWidget()->setVisible(arrived && !none);
    // The test for a list comes first because categories_ may be empty of one. With three
    // categories the button works; with four it is disabled.
    add_->setEnabled(arrived && categories_->size() < kMaxCategories);
    placeAddButton();
    // An empty list goes through as well, so that the cards of deleted categories are removed.
    if (arrived) renderList();
}

// Needs categories_ to hold a list. When the list differs from shown_, all cards are made anew,
// which keeps each card's index and the records its buttons hold in step with the order shown.
void RepositoryCategorySettingsPage::renderList() {
    // The cards stay while the list shows the same categories (a drag keeps its card).
    const auto same = [](const CategoryRecord& a, const CategoryRecord& b) {
        return a.id == b.id && a.name == b.name && a.color == b.color;
    };
    if (shown_.size() == categories_->size() &&
        std::equal(shown_.begin(), shown_.end(), categories_->begin(), same)) {
        return;
    }
    shown_ = *categories_;
    // Stops at one item, the trailing stretch.
    while (cards_->count() > 1) {
        QLayoutItem* item = cards_->takeAt(0);
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // The event that led here may still be in delivery to a handle or button of this card,
            // so the card is hidden now and destroyed later from the event loop.
            widget->deleteLater();
        }
        // takeAt() hands over the layout item, which has to be deleted apart from its widget.
        delete item;
    }
    QList<QWidget*> order;
    QWidget* keptHandle = nullptr;
    for (qsizetype index = 0; index < categories_->size(); ++index) {
        // A copy, because the button handlers capture it and categories_ may be replaced before
        // they run.
        const CategoryRecord category = (*categories_)[index];
        auto* card = new QFrame(list_);
        card->setObjectName(QStringLiteral("category-") + category.id);
        card->setProperty("variant", "card");
        // The card's place in the list. eventFilter() reads it, and also knows a category's card
        // by its presence.
        card->setProperty("index", int(index));
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(8, 8, 8, 8);
        QToolButton* handle = makeIconButton(
            QStringLiteral("drag_indicator"),
            i18n::tr(QStringLiteral("home.category_settings_page.tooltips.move")), card);
        handle->setObjectName(QStringLiteral("category-handle"));
        handle->setIcon(material_icons::icon(QStringLiteral("drag_indicator"),
                                             QColor::fromRgba(theme::kSecondaryText)));
        handle->setIconSize(QSize(24, 24));
        handle->setCursor(Qt::OpenHandCursor);
        // The filter takes the parent of the watched widget as the card, so the handle must remain
        // a direct child of it.
        handle->installEventFilter(this);
        if (keepHandleOf_ == category.id) keptHandle = handle;
        row->addWidget(handle);
        row->addWidget(new ColorDot(parseCategoryColor(category.color), 24, true, card));
        // A long name is cut to the card rather than pushing its buttons out of the window.
        auto* name = new ElidedLineLabel(category.name, card);
        name->setObjectName(QStringLiteral("category-name-label"));
        row->addWidget(name, 1);
        QToolButton* edit = makeIconButton(
            QStringLiteral("edit"),
            i18n::tr(QStringLiteral("home.category_settings_page.tooltips.edit")), card);
        edit->setObjectName(QStringLiteral("edit-category-") + category.id);
        edit->setIconSize(QSize(20, 20));
        // The explicit "this" is needed: the local button named edit hides the method, as remove
        // does further down.
        connect(edit, &QToolButton::clicked, this, [this, category] { this->edit(category); });
        row->addWidget(edit);
        QToolButton* remove = makeIconButton(
            QStringLiteral("delete"),
            i18n::tr(QStringLiteral("home.category_settings_page.tooltips.delete")), card);
        remove->setObjectName(QStringLiteral("delete-category-") + category.id);
        remove->setIcon(material_icons::icon(QStringLiteral("delete"), QColor(0xE5, 0x39, 0x35)));
        remove->setIconSize(QSize(20, 20));
        connect(remove, &QToolButton::clicked, this, [this, category] { this->remove(category); });
        row->addWidget(remove);
        cards_->insertWidget(int(index), card);
        order << tab_order::stopsIn(card);
    }
    // The cards made anew join the end of the window's focus chain, after the add button drawn
    // below them: Tab reaches the rows first, then the button.
    order << add_;
    tab_order::chain(order);
    // New rows have the default spacing, so they are fitted now rather than at the next resize.
    fitCardsToWidth();
    // The old handle went with its card, so the new one for the same category gets the keyboard,
    // and repeated presses of Up or Down keep moving it. A list without that category leaves the
    // request standing.
    if (keptHandle) {
        keepHandleOf_.reset();
        keptHandle->setFocus(Qt::TabFocusReason);
    }
}

void RepositoryCategorySettingsPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitCardsToWidth();
    // No layout moves the floating button, so each resize has to.
    placeAddButton();
}

void RepositoryCategorySettingsPage::fitCardsToWidth() {
    const bool narrow = width() < kNarrowBelow;
    // A page 359 pixels wide gets 8 pixels at the sides, one of 360 gets 16.
    const int side = narrow ? 8 : 16;
    cards_->setContentsMargins(side, 8, side, 96);
    for (int index = 0; index < cards_->count(); ++index) {
        // The trailing stretch has no widget, so null is expected here.
        QWidget* card = cards_->itemAt(index)->widget();
        if (auto* row = card ? qobject_cast<QHBoxLayout*>(card->layout()) : nullptr)
            row->setSpacing(narrow ? 4 : 12);
    }
}

void RepositoryCategorySettingsPage::placeAddButton() {
    const bool none = !categories_ || categories_->isEmpty();
    // The label is set before the button is placed because its length can change the button's
    // size. Until a list arrives the wording is that of the empty page.
    labelFloatingButton(add_,
                        i18n::tr(none ? QStringLiteral("home.categories_common.buttons.create")
                                      : QStringLiteral("home.categories_common.buttons.add")));
    placeFloatingButton(add_);
}

// Takes `y` in the coordinates of list_ and answers from 0 (above all cards) to the number of
// cards (below them).
int RepositoryCategorySettingsPage::slotAt(int y) const {
    // The number of cards whose middle lies above `y`.
    int slot = 0;
    for (int index = 0; index < cards_->count() - 1; ++index) {
        const QWidget* card = cards_->itemAt(index)->widget();
        // Cards run downwards, so the last hit counts them all. With 50-pixel cards from 8 down
        // and gaps of 8, the middles are at 32, 90 and 148, and a `y` of 100 gives slot 2.
        if (card && card->geometry().center().y() < y) slot = index + 1;
    }
    return slot;
}

bool RepositoryCategorySettingsPage::eventFilter(QObject* watched, QEvent* event) {
    auto* handle = qobject_cast<QWidget*>(watched);
    QWidget* card = handle ? handle->parentWidget() : nullptr;
    // Events of a widget whose parent is no category card are passed on untouched.
    if (!card || !card->property("index").isValid()) return QWidget::eventFilter(watched, event);
    const auto type = event->type();
    if (type == QEvent::KeyPress) {
        // Up and Down move the category one place, as a drag of its handle does.
        const auto* key = static_cast<QKeyEvent*>(event);
        // Arrow keys carry the keypad modifier on some platforms, so it is ignored; otherwise they
        // would be refused below.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const int step = key->key() == Qt::Key_Up ? -1 : key->key() == Qt::Key_Down ? 1 : 0;
        if (step == 0 || (modifiers != Qt::NoModifier && modifiers != Qt::AltModifier))
            return QWidget::eventFilter(watched, event);
        const int from = card->property("index").toInt();
        const int to = from + step;
        if (categories_ && to >= 0 && to < categories_->size()) {
            // Set before the move is written, so that the rebuild it leads to finds the request.
            keepHandleOf_ = (*categories_)[from].id;
            // The slot counts the card itself: below the next card is two slots on.
            reorder(from, step > 0 ? from + 2 : to);
        }
        // The key is consumed even at the ends of the list, where nothing moves; passed on, the
        // button would use it to shift the focus to another widget.
        return true;
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease) {
        return QWidget::eventFilter(watched, event);
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    switch (type) {
        case QEvent::MouseButtonPress:
            if (mouse->button() == Qt::LeftButton) {
                // Qt sends the moves and the release that follow a press to the same widget, so
                // the handle goes on receiving them when the pointer leaves it.
                dragging_ = card->property("index").toInt();
                return true;
            }
            break;
        case QEvent::MouseMove:
            if (dragging_) {
                // The event's own position is relative to the handle, while the cards are measured
                // in list_.
                const int y = list_->mapFromGlobal(mouse->globalPosition().toPoint()).y();
                const int slot = slotAt(y);
                int lineY = cards_->contentsMargins().top();
                if (slot > 0) {
                    // bottom() is the card's last row of pixels. For a card on rows 8 to 57 the
                    // gap covers 58 to 65, and the line lands on 60 and 61.
                    lineY = cards_->itemAt(slot - 1)->widget()->geometry().bottom() + 3;
                }
                dropLine_->setGeometry(16, lineY, list_->width() - 32, 2);
                dropLine_->show();
                // Cards made after the line are stacked above it, so it has to be raised to be
                // seen.
                dropLine_->raise();
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            if (dragging_) {
                const int from = *dragging_;
                // The drag ends before reorder() is called, so neither the index nor the line is
                // left over when the cards are rebuilt.
                dragging_.reset();
                dropLine_->hide();
                const int y = list_->mapFromGlobal(mouse->globalPosition().toPoint()).y();
                reorder(from, slotAt(y));
                return true;
            }
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

// Writes the complete new order as a list of ids. The cards are not moved here; they change when
// the query delivers the new order.
QCoro::Task<void> RepositoryCategorySettingsPage::reorder(int oldIndex, int newIndex) {
    if (!categories_) co_return;
    QPointer<RepositoryCategorySettingsPage> self(this);
    QList<CategoryRecord> moved = *categories_;
    if (oldIndex < 0 || oldIndex >= moved.size()) co_return;
    const CategoryRecord entry = moved.takeAt(oldIndex);
    // Taking the card out shifts the later slots down by one. Moving card 0 to slot 2 therefore
    // inserts at 1, while moving card 2 to slot 0 inserts at 0. Slots 1 and 2 both leave card 1
    // where it is.
    const int target = oldIndex < newIndex ? newIndex - 1 : newIndex;
    // The bound is taken after the removal, so the highest target appends the card at the end.
    moved.insert(qBound(0, target, int(moved.size())), entry);
    QStringList ids;
    for (const CategoryRecord& category : moved) ids.append(category.id);
    try {
        co_await repository_->reorderCategories(ids);
        if (!self) co_return;
        showMessage(this, i18n::tr(QStringLiteral("home.categories_common.snackbar.reordered")),
                    false);
    } catch (const Error& error) {
        if (!self) co_return;
        // A failed move brings no rebuild to use up this request; left set, it would pull the
        // focus to the handle when some later list arrives.
        keepHandleOf_.reset();
        const QString text =
            dynamic_cast<const LinkedDeleteRejected*>(&error)
                ? categoryErrorMessage(error)
                : i18n::tr(QStringLiteral("home.categories_common.snackbar.reorder_error"));
        showMessage(this, text, true, QStringLiteral("category-reorder-error"));
    }
}

QCoro::Task<void> RepositoryCategorySettingsPage::edit(std::optional<CategoryRecord> category) {
    QPointer<RepositoryCategorySettingsPage> self(this);
    const std::optional<CategoryDraft> draft = co_await showCategoryDialog(this, category);
    if (!draft || !self) co_return;
    try {
        QString message = QStringLiteral("home.categories_common.snackbar.created");
        bool deleted = false;
        if (category) {
            // Only what the user changed in the dialog goes onto the category as it is now; a
            // colour left as the dialog showed it is not a change.
            CategoryRecord edited = *category;
            edited.name = draft->name;
            // A category without a colour comes back from an untouched dialog as "#9E9E9E", which
            // equals the default, so its colour stays unset.
            if (draft->color != category->color.value_or(kDefaultCategoryColor))
                edited.color = draft->color;
            try {
                const bool contested = co_await repository_->updateCategory(*category, edited);
                message = contested
                              ? QStringLiteral("home.categories_common.snackbar.updated_conflict")
                              : QStringLiteral("home.categories_common.snackbar.updated");
            } catch (const EntryDeleted&) {
                // Only noted here, because C++ does not allow co_await inside a catch handler; the
                // save follows below.
                deleted = true;
            }
            if (!self) co_return;
        }
        if (!category || deleted) {
            // A category deleted on another device while the dialog was open stays deleted
            // (bringing it back would undo the delete); what the user typed is not lost but
            // becomes a category of its own, as the dialog showed it.
            CategoryRecord record;
            // A fresh id in both cases, so the deleted category's id is not used again.
            record.id = newId_();
            record.name = draft->name;
            record.color = draft->color;
            co_await repository_->saveCategory(record);
            if (!self) co_return;
            if (deleted) message = QStringLiteral("home.categories_common.snackbar.kept_as_new");
        }
        showMessage(this, i18n::tr(message, {{QStringLiteral("name"), draft->name}}), false);
    } catch (const Error& error) {
        if (!self) co_return;
        showMessage(this, categoryErrorMessage(error), true, QStringLiteral("category-save-error"));
    }
}

// The category is taken by value because its id and name are needed after the waits, when the
// caller's copy may be gone.
QCoro::Task<void> RepositoryCategorySettingsPage::remove(CategoryRecord category) {
    QPointer<RepositoryCategorySettingsPage> self(this);
    const QString message =
        i18n::tr(QStringLiteral("home.categories_common.dialog.delete.message_line1")) +
        QLatin1Char('\n') +
        i18n::tr(QStringLiteral("home.categories_common.dialog.delete.message_line2"));
    const QString title = i18n::tr(QStringLiteral("home.categories_common.dialog.delete.title"),
                                   {{QStringLiteral("name"), category.name}});
    const bool confirmed =
        co_await confirm(this, message, title, QString(), QStringLiteral("delete-category-dialog"));
    if (!confirmed || !self) co_return;

    auto* progress = new Dialog(this);
    progress->setObjectName(QStringLiteral("category-delete-progress"));
    // The user cannot close the spinner while the delete is under way; finish() below ends it.
    progress->setDismissible(false);
    progress->body()->addWidget(new Spinner(40, progress->card()), 0, Qt::AlignCenter);
    // Started but not yet awaited, so the dialog is up while the delete runs.
    auto waiting = progress->run();
    // The dialog may be destroyed together with the page during the delete, so it is reached
    // through a guard afterwards.
    QPointer<Dialog> progressGuard(progress);
    std::optional<QString> failure;
    try {
        co_await deleteAction_(category.id);
    } catch (const Error& error) {
        // Kept for later, so that success and failure both pass through the closing of the
        // progress dialog before anything is told.
        failure = categoryErrorMessage(error);
    }
    if (progressGuard) progressGuard->finish(QVariant());
    // The dialog's run is seen to its end before the snack bar is shown on the page.
    co_await std::move(waiting);
    if (!self) co_return;
    if (failure) {
        showMessage(this, *failure, true, QStringLiteral("category-delete-error"));
    } else {
        showMessage(this,
                    i18n::tr(QStringLiteral("home.categories_common.snackbar.deleted"),
                             {{QStringLiteral("name"), category.name}}),
                    false);
    }
}

}  // namespace vellumby
