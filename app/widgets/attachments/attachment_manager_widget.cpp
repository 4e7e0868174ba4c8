/*
 * Edits a note's attachments as a draft, in a panel with a narrow and a wide form. The adapter's
 * watched list supplies the stored items, while picked or pasted files and records marked for
 * unlinking stay in the panel until Apply hands them to the adapter, additions first. A change to
 * the draft, the stored list or the busy flag ends in a render that builds the rows anew from that
 * state. Picking, pasting and applying are coroutines that shut one another out through busy_ and
 * check after each await that the panel still exists. Retrying and deleting everywhere bypass the
 * draft and reach the adapter at once.
 */
#include "widgets/attachments/attachment_manager_widget.h"

#include <QAction>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/attachments/attachment_ui_adapter.h"
#include "domain/attachments/attachment_policy.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "widgets/attachments/attachment_display.h"
#include "widgets/buttons.h"
#include "widgets/elided_line_label.h"
#include "widgets/flow_layout.h"
#include "widgets/layout_now.h"
#include "widgets/material_icon.h"
#include "widgets/popup_menu.h"
#include "widgets/row_focus.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/tab_order.h"

namespace vellumby {

namespace {

// Joins the panel's translation prefix and a short key: "buttons.add" becomes
// "home.knowledge_base_page.attachment_manager.buttons.add". Keys outside that prefix, such as
// "common.cancel", are written out in full where they are used.
QString managerKey(const char* rest) {
    return QStringLiteral("home.knowledge_base_page.attachment_manager.") + QLatin1String(rest);
}

// Icon for a file that is not stored yet; rows of stored items take theirs from
// attachment_display::iconOf instead.
QString pendingKindIcon(AttachmentKind kind) {
    switch (kind) {
        case AttachmentKind::image:
            return QStringLiteral("image");
        case AttachmentKind::document:
            return QStringLiteral("description");
        case AttachmentKind::video:
            return QStringLiteral("movie");
    }
    // Reached by a kind with no case above. With no default in the switch, compilers that check
    // enum switches can still point out a kind left out.
    return QStringLiteral("insert_drive_file");
}

// One row of the list: an icon, a one-line title, a subtitle of at most two lines and
// trailing buttons. A row with an action runs it when pressed (outside its buttons), and takes
// the keyboard: Enter or Space runs it too.
class AttachmentTile : public QFrame {
public:
    // The object name has to be set before the style is built from it, and has to differ between
    // rows, since the style rule and lookups by name both go by it.
    AttachmentTile(const QString& objectName, const QString& icon, const QString& title,
                   const QString& subtitle, QWidget* parent)
        : QFrame(parent) {
        setObjectName(objectName);
        setProperty("variant", "card");
        // All four values go into one arg() call, which fills the places in a single pass, so a
        // "%2" that happens to stand in the object name is not replaced by a colour.
        setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; "
                                     "border-radius: 12px; } QFrame#%1:focus { border: 2px solid "
                                     "%4; }")
                          .arg(objectName, QColor::fromRgba(theme::kCard).name(),
                               QColor::fromRgba(theme::kOutline).name(),
                               QColor::fromRgba(theme::kPrimary).name()));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 4, 8);
        row->setSpacing(12);
        auto* mark = new MaterialIcon(icon, 22, this);
        mark->setColour(QColor::fromRgba(theme::kPrimary));
        row->addWidget(mark, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        // A name too long for the row ends in an ellipsis; its tip is the whole name.
        title_ = new ElidedLineLabel(title, this);
        title_->setObjectName(QStringLiteral("attachment_tile_title"));
        title_->setMinimumWidth(40);
        // The size and the state (a failure's message can be long) end likewise after two lines.
        subtitle_ = new ElidedLineLabel(subtitle, this);
        subtitle_->setObjectName(QStringLiteral("attachment_tile_subtitle"));
        subtitle_->setMaxLines(2);
        subtitle_->setMinimumWidth(40);
        theme::setTextRole(subtitle_, theme::TextRole::secondary);
        texts->addWidget(title_);
        texts->addWidget(subtitle_);
        // Stretch 1 gives the texts all the spare width, so the icon and the trailing buttons keep
        // their own size and the buttons sit at the right edge.
        row->addLayout(texts, 1);
        // The same layout that holds the icon and the texts: widgets added later line up after
        // them in the order of the calls, so Retry comes before the menu button.
        trailing_ = row;
        setCursor(Qt::PointingHandCursor);
    }
    void addTrailing(QWidget* widget) { trailing_->addWidget(widget, 0, Qt::AlignVCenter); }
    // The focus policy is set here and not in the constructor, so a row without an action, such as
    // a pending file, is no Tab stop itself; its button still is.
    void setAction(std::function<void()> action) {
        onPressed_ = std::move(action);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    // A press counts only if the left button is let go inside the row, so dragging off it cancels.
    // The action runs before the base class handler, which still needs this object: whatever the
    // action triggers must not delete the tile directly, which is why renderList() uses
    // deleteLater().
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            onPressed_) {
            onPressed_();
        }
        QFrame::mouseReleaseEvent(event);
    }
    // The keypad's Enter arrives with KeypadModifier, so that one modifier is masked out;
    // Ctrl+Enter or Shift+Space goes on to the base class. A handled key returns early and stays
    // accepted, so it does not travel up to the panel.
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if (onPressed_ && !(event->modifiers() & ~Qt::KeypadModifier) &&
            (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
            onPressed_();
            return;
        }
        QFrame::keyPressEvent(event);
    }

private:
    std::function<void()> onPressed_;
    ElidedLineLabel* title_;
    ElidedLineLabel* subtitle_;
    QHBoxLayout* trailing_;
};

}  // namespace

// Builds both forms of the list and of the button row once; later code only fills, shows or hides
// them. The adapter, onPick, onPaste and onClose may each be absent when the panel is built.
AttachmentManagerWidget::AttachmentManagerWidget(AttachmentManagerParams params, QWidget* parent)
    : QFrame(parent), params_(std::move(params)) {
    setObjectName(QStringLiteral("attachment_manager"));
    setFocusPolicy(Qt::StrongFocus);
    // The rule names the panel's id because QLabel and the row tiles are QFrames too: a bare
    // QFrame rule would draw this border and background around them as well.
    setStyleSheet(
        QStringLiteral("QFrame#attachment_manager { background: %1; border: 1px solid "
                       "%2; border-radius: 16px; }")
            .arg(QColor::fromRgba(theme::kField).name(), QColor::fromRgba(theme::kOutline).name()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(12);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    title_ = new QLabel(this);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("attachment_manager_count"));
    theme::setTextRole(count_, theme::TextRole::secondary);
    spinner_ = new Spinner(18, this);
    spinner_->setObjectName(QStringLiteral("attachment_manager_busy"));
    header->addWidget(title_);
    header->addWidget(count_);
    header->addWidget(spinner_);
    header->addStretch(1);
    column->addLayout(header);

    compactList_ = new QWidget(this);
    compactList_->setObjectName(QStringLiteral("attachment_manager_list_compact"));
    compactLayout_ = new QVBoxLayout(compactList_);
    compactLayout_->setContentsMargins(0, 0, 0, 0);
    compactLayout_->setSpacing(8);
    wideList_ = new QWidget(this);
    wideList_->setObjectName(QStringLiteral("attachment_manager_list_wide"));
    wideLayout_ = new FlowLayout(wideList_, 8, 8);
    wideLayout_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(compactList_);
    column->addWidget(wideList_);

    empty_ = new QLabel(this);
    empty_->setObjectName(QStringLiteral("attachment_manager_empty"));
    theme::setTextRole(empty_, theme::TextRole::secondary);
    column->addWidget(empty_);

    pasteHint_ = new QWidget(this);
    pasteHint_->setObjectName(QStringLiteral("attachment_manager_paste_hint"));
    auto* hint = new QHBoxLayout(pasteHint_);
    hint->setContentsMargins(0, 0, 0, 0);
    hint->setSpacing(8);
    auto* pasteIcon = new MaterialIcon(QStringLiteral("content_paste"), 18, pasteHint_);
    pasteIcon->setColour(QColor::fromRgba(theme::kSecondaryText));
    auto* hintText = new QLabel(pasteHint_);
    hintText->setObjectName(QStringLiteral("attachment_manager_paste_hint_text"));
    hintText->setWordWrap(true);
    theme::setTextRole(hintText, theme::TextRole::secondary);
    hint->addWidget(pasteIcon, 0, Qt::AlignTop);
    hint->addWidget(hintText, 1);
    // Whether onPaste is set decides both this hint and the shortcuts below, so the hint never
    // names a shortcut that does not exist.
    pasteHint_->setVisible(bool(params_.onPaste));
    column->addWidget(pasteHint_);

    // The three buttons start without text. render() labels them, so the first showing and a
    // change of language take the same path.
    add_ = makeButton(ButtonStyle::tonal, QString(), this);
    add_->setObjectName(QStringLiteral("attachment_manager_add"));
    add_->setIcon(
        material_icons::icon(QStringLiteral("attach_file"), QColor::fromRgba(theme::kOnTonal)));
    cancel_ = makeButton(ButtonStyle::text, QString(), this);
    cancel_->setObjectName(QStringLiteral("attachment_manager_cancel"));
    apply_ = makeButton(ButtonStyle::filled, QString(), this);
    apply_->setObjectName(QStringLiteral("attachment_manager_apply"));
    connect(add_, &QPushButton::clicked, this, [this] { pick(); });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (params_.onClose) params_.onClose();
    });
    connect(apply_, &QPushButton::clicked, this, [this] { apply(); });

    compactActions_ = new QWidget(this);
    compactActions_->setObjectName(QStringLiteral("attachment_manager_actions_compact"));
    auto* compact = new QVBoxLayout(compactActions_);
    compact->setContentsMargins(0, 0, 0, 0);
    compact->setSpacing(8);
    wideActions_ = new QWidget(this);
    wideActions_->setObjectName(QStringLiteral("attachment_manager_actions_wide"));
    auto* wide = new QHBoxLayout(wideActions_);
    wide->setContentsMargins(0, 0, 0, 0);
    wide->setSpacing(8);
    column->addWidget(compactActions_);
    column->addWidget(wideActions_);

    if (params_.onPaste) {
        // On macOS Qt reports the Command key as CTRL and the Control key as META, so the pair
        // covers both keys there as well as Ctrl+V elsewhere.
        for (const QKeySequence& keys :
             {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::META | Qt::Key_V)}) {
            auto* shortcut = new QShortcut(keys, this);
            // The shortcut fires only while the panel or a child has the keyboard, so pasting into
            // an editor elsewhere in the window is left alone. showEvent() takes the focus, which
            // makes it work as soon as the panel opens.
            shortcut->setContext(Qt::WidgetWithChildrenShortcut);
            connect(shortcut, &QShortcut::activated, this, [this] { paste(); });
        }
    }

    // Starts in the narrow form whatever the width; the first resizeEvent() with enough room
    // switches to the wide one. The flag must be set before placeActions(), which reads it.
    narrow_ = true;
    placeActions();
    // Subscribing comes after every child widget and layout is made, because the listener calls
    // render(), which uses them all, and a list may arrive as early as the listen call.
    if (params_.adapter) {
        QPointer<AttachmentManagerWidget> self(this);
        subscription_ = params_.adapter->watch(params_.noteId)
                            .listen(
                                [self](const QList<AttachmentUiItem>& items) {
                                    // A list delivered after the panel is gone is dropped here.
                                    // The error handler below does nothing, so a failing watch
                                    // leaves the last list on show.
                                    if (!self) return;
                                    self->stored_ = items;
                                    // Must run before render(): if this list is the one that holds
                                    // the files just added, their pending rows have to go in the
                                    // same redraw that brings their stored rows.
                                    self->takeStoredFiles(false);
                                    self->render();
                                },
                                [](std::exception_ptr) {});
    }
    connect(&translations(), &TranslationService::localeChanged, this, [this] { render(); });
    render();
}

// The number the panel would have after Apply, with marked items left out and pending files
// included: 4 stored, 1 of them marked, and 2 pending give 5.
int AttachmentManagerWidget::count() const { return int(visibleStored().size() + pending_.size()); }

// While an add is under way the list from before it is used, so that a file is not counted both as
// stored and as pending. With 2 stored and 3 pending, a new list that already has 1 of the added
// files would give 3 + 3 = 6 without the snapshot; with it the count stays 5.
QList<AttachmentUiItem> AttachmentManagerWidget::visibleStored() const {
    QList<AttachmentUiItem> visible;
    for (const auto& item : storedBeforeAdd_ ? *storedBeforeAdd_ : stored_) {
        const bool marked = std::any_of(marked_.begin(), marked_.end(), [&](const auto& record) {
            return record.id == item.record.id;
        });
        if (!marked) visible << item;
    }
    return visible;
}

// Only notes the record and hides its row; the adapter is not called until apply(). A second mark
// for the same id is ignored, so apply() unlinks it once.
void AttachmentManagerWidget::markForUnlink(const AttachmentRecord& record) {
    for (const auto& each : marked_) {
        if (each.id == record.id) return;
    }
    marked_ << record;
    render();
}

// Refused while busy, because apply() has already handed a copy of the list to the adapter and a
// removal now would not reach it. An index outside the list is ignored.
void AttachmentManagerWidget::removePending(int index) {
    if (busy_ || index < 0 || index >= pending_.size()) return;
    pending_.removeAt(index);
    render();
}

// A plain flag and not a counter: callers check busy_ before setting it, so two operations do not
// overlap. Each call redraws, since the flag also enables and disables buttons inside the rows.
void AttachmentManagerWidget::setBusy(bool busy) {
    busy_ = busy;
    render();
}

void AttachmentManagerWidget::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // A width of exactly kNarrowBelow counts as wide. Work is done only when the form flips, so
    // dragging the window's edge does not rebuild the rows at every step.
    const bool narrow = width() < kNarrowBelow;
    if (narrow != narrow_) {
        narrow_ = narrow;
        placeActions();
        // The rows sit in only one of the two lists, so a change of form has to move them over by
        // building them again.
        renderList();
    }
}

void AttachmentManagerWidget::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // Runs at every showing, unlike the scrolling below, which revealed_ limits to the first.
    setFocus(Qt::OtherFocusReason);
    // Opened under a note at the bottom of the view, it would lie below the fold with the
    // keyboard in it: shown whole once the views around it have made room for it.
    if (!std::exchange(revealed_, true))
        QTimer::singleShot(0, this, &AttachmentManagerWidget::revealInScrollAreas);
}

// Goes outward from the panel, so with nested scroll areas the inner one scrolls first and the
// outer one then works with the panel's new position.
void AttachmentManagerWidget::revealInScrollAreas() {
    constexpr int kMargin = 8;
    layOutAbove(this);
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(up);
        // ensureWidgetVisible() needs a descendant of the area's content widget, so an area that
        // holds the panel in some other way is passed over.
        if (area && area->widget() && area->widget()->isAncestorOf(this))
            area->ensureWidgetVisible(this, 0, kMargin);
    }
}

void AttachmentManagerWidget::placeActions() {
    // The same three buttons, moved between the two forms.
    auto* compact = static_cast<QVBoxLayout*>(compactActions_->layout());
    auto* wide = static_cast<QHBoxLayout*>(wideActions_->layout());
    // takeAt() hands over the layout item but not its widget: deleting the item leaves the button
    // alive for its next place. The narrow form nests a second layout for Cancel and Apply, so
    // that one is emptied before it is deleted.
    while (compact->count() > 0) {
        QLayoutItem* item = compact->takeAt(0);
        if (auto* inner = item->layout()) {
            while (inner->count() > 0) delete inner->takeAt(0);
        }
        delete item;
    }
    while (wide->count() > 0) delete wide->takeAt(0);
    if (narrow_) {
        compact->addWidget(add_);
        auto* pair = new QHBoxLayout();
        pair->setSpacing(8);
        pair->addWidget(cancel_, 1);
        pair->addWidget(apply_, 1);
        compact->addLayout(pair);
    } else {
        // Stretch 2:1:1: in a row 416 wide, the two gaps of 8 leave 400, which makes about 200,
        // 100 and 100 if the buttons' own sizes allow it.
        wide->addWidget(add_, 2);
        wide->addWidget(cancel_, 1);
        wide->addWidget(apply_, 1);
    }
    compactActions_->setVisible(narrow_);
    wideActions_->setVisible(!narrow_);
}

// Sets the texts again each time, which is how a change of language reaches the panel, and ends by
// rebuilding the rows. It needs everything the constructor makes.
void AttachmentManagerWidget::render() {
    title_->setText(i18n::tr(managerKey("title")));
    const int shown = count();
    count_->setText(QStringLiteral("%1/%2").arg(shown).arg(AttachmentPolicy::kMaxFilesPerParent));
    spinner_->setVisible(busy_);
    empty_->setText(i18n::tr(managerKey("empty")));
    empty_->setVisible(shown == 0);
    // The label is not kept as a member but found by name, so this name has to match the one given
    // in the constructor.
    pasteHint_->findChild<QLabel*>(QStringLiteral("attachment_manager_paste_hint_text"))
        ->setText(i18n::tr(managerKey("paste_hint")));
    add_->setText(i18n::tr(managerKey("buttons.add")));
    cancel_->setText(i18n::tr(QStringLiteral("common.cancel")));
    apply_->setText(i18n::tr(managerKey("buttons.apply")));
    QPushButton* const buttons[] = {add_, cancel_, apply_};
    // Same order as buttons, and as keyboards_, which is filled from it once: the loop below pairs
    // them by index. At the file limit only Add is disabled, so removals can still be applied.
    const bool enabled[] = {!busy_ && shown < AttachmentPolicy::kMaxFilesPerParent, !busy_, !busy_};
    if (keyboards_.empty()) {
        for (QPushButton* button : buttons) keyboards_.emplace_back(button);
    }
    // The panel holds the keyboard while its button steps aside, and gives it back after.
    for (size_t i = 0; i < keyboards_.size(); ++i) keyboards_[i].setEnabled(enabled[i], this);
    renderList();
}

void AttachmentManagerWidget::renderList() {
    // At most ten small tiles: rebuilt on every change. The row that has the keyboard keeps it.
    QList<QWidget*> oldTiles;
    // Both lists are searched, because after a change of form the old rows are in the one that is
    // about to be hidden.
    for (QWidget* list : {compactList_, wideList_}) {
        QLayout* layout = list->layout();
        for (int index = 0; index < layout->count(); ++index) {
            if (QWidget* tile = layout->itemAt(index)->widget()) oldTiles << tile;
        }
    }
    // Has to be read while the old rows are still in place; hiding them below takes the keyboard
    // from them.
    const row_focus::FocusedRow focused = row_focus::find(oldTiles);
    for (QWidget* list : {compactList_, wideList_}) {
        QLayout* layout = list->layout();
        while (layout->count() > 0) {
            QLayoutItem* item = layout->takeAt(0);
            // Later: the press that led here may come from the tile itself.
            if (QWidget* tile = item->widget()) {
                // Deletion waits for the event loop, so the row is hidden now to keep it from
                // showing beside its replacement until then.
                tile->hide();
                tile->deleteLater();
            }
            delete item;
        }
    }
    const int shown = count();
    compactList_->setVisible(narrow_ && shown > 0);
    wideList_->setVisible(!narrow_ && shown > 0);
    QWidget* list = narrow_ ? compactList_ : wideList_;
    QLayout* layout = list->layout();
    QList<QWidget*> tiles;
    auto place = [&](QWidget* tile) {
        if (!narrow_) tile->setFixedWidth(kWideTileWidth);
        layout->addWidget(tile);
        // A child created under a visible parent starts hidden. Showing it here, rather than
        // leaving that to the layout, has the row visible before the keyboard is given back below.
        tile->show();
        tiles << tile;
    };
    // Stored items come first and pending files after them. Both kinds are built into the list of
    // the current form only.
    for (const auto& item : visibleStored()) {
        const QString id = item.record.id;
        auto* tile = new AttachmentTile(
            QStringLiteral("attachment_manager_saved_") + id,
            attachment_display::iconOf(item.record.kind), item.record.displayName,
            attachment_display::formatSize(item.record.sizeBytes) + QStringLiteral(" · ") +
                attachment_display::phaseLabel(item),
            list);
        if (item.phase == AttachmentUiPhase::failed) {
            auto* retryButton =
                makeIconButton(QStringLiteral("refresh"), i18n::tr(QStringLiteral("common.retry")));
            retryButton->setObjectName(QStringLiteral("retry_attachment_") + id);
            retryButton->setEnabled(!busy_);
            // The item is captured by value, and the coroutine takes its own copy as well, so it
            // outlasts this row, which the next redraw replaces.
            connect(retryButton, &QToolButton::clicked, this, [this, item] { retry(item); });
            tile->addTrailing(retryButton);
        }
        auto* more =
            makeIconButton(QStringLiteral("more_vert"),
                           i18n::tr(QStringLiteral("home.knowledge_base_page.note.tooltips.more")));
        more->setObjectName(QStringLiteral("attachment_manager_menu_") + id);
        connect(more, &QToolButton::clicked, this, [this, item, more] { showMenu(item, more); });
        tile->addTrailing(more);
        tile->setAction([this, item] { open(item); });
        place(tile);
    }
    // The index in the object name keeps two pending files with the same name apart.
    for (int index = 0; index < pending_.size(); ++index) {
        const PendingAttachment& file = pending_[index];
        auto* tile = new AttachmentTile(
            QStringLiteral("attachment_manager_pending_%1_%2").arg(file.name).arg(index),
            pendingKindIcon(file.kind), file.name,
            attachment_display::formatSize(file.sizeBytes) + QStringLiteral(" · ") +
                i18n::tr(managerKey("status.pending")),
            list);
        auto* remove =
            makeIconButton(QStringLiteral("close"), i18n::tr(QStringLiteral("common.delete")));
        remove->setObjectName(QStringLiteral("attachment_manager_remove_pending"));
        remove->setEnabled(!busy_);
        // The captured index holds because changes to pending_ are followed by a redraw: after
        // removing 1 from a, b, c, the row of c is made again with index 1.
        connect(remove, &QToolButton::clicked, this, [this, index] { removePending(index); });
        tile->addTrailing(remove);
        place(tile);
    }
    row_focus::restore(focused, tiles, this);
    // Rows made now would follow the actions below them: Tab goes as the panel reads instead,
    // each row with its buttons, then add, cancel and apply.
    QList<QWidget*> order{this};
    for (QWidget* tile : tiles) order += tab_order::stopsIn(tile);
    order << add_ << cancel_ << apply_;
    tab_order::chain(order);
}

// Unlinking joins the draft and waits for Apply, whereas deleting everywhere happens straight away
// and Cancel does not bring it back. Any other result of the menu changes nothing.
QCoro::Task<void> AttachmentManagerWidget::showMenu(AttachmentUiItem item, QWidget* anchor) {
    QPointer<AttachmentManagerWidget> self(this);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("attachment_manager_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    addChoice(menu, QStringLiteral("unlink"), i18n::tr(managerKey("actions.unlink")),
              material_icons::icon(QStringLiteral("link_off")));
    addChoice(menu, QStringLiteral("delete_everywhere"),
              i18n::tr(managerKey("actions.delete_everywhere")),
              material_icons::icon(QStringLiteral("delete")));
    // The anchor is used only before the await: a new list may replace the rows while the menu is
    // open, and the button with them.
    const QPoint at = anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QCursor::pos();
    const QString chosen = co_await choose(menu, at);
    if (!self) co_return;
    if (chosen == QLatin1String("unlink")) {
        markForUnlink(item.record);
    } else if (chosen == QLatin1String("delete_everywhere")) {
        co_await deleteEverywhere(item);
    }
}

// Returns how many files and bytes the note would have, for the pick and paste callbacks. It
// awaits a list of its own instead of reading stored_, which is empty until the first one arrives.
// Three stored files of 100 bytes, one of them marked, and a pending one of 50 give 3 and 250.
QCoro::Task<std::pair<int, qint64>> AttachmentManagerWidget::existingAmounts() {
    QList<AttachmentUiItem> first;
    if (params_.adapter) {
        auto watching = params_.adapter->watch(params_.noteId);
        first = co_await firstOf(std::move(watching));
    }
    int count = 0;
    qint64 bytes = 0;
    for (const auto& item : first) {
        const bool marked = std::any_of(marked_.begin(), marked_.end(), [&](const auto& record) {
            return record.id == item.record.id;
        });
        if (marked) continue;
        ++count;
        bytes += item.record.sizeBytes;
    }
    for (const auto& file : pending_) {
        ++count;
        bytes += file.sizeBytes;
    }
    co_return std::make_pair(count, bytes);
}

// Does nothing while busy or without onPick. Accepted files are only added to pending_; storing
// them is left to apply().
QCoro::Task<void> AttachmentManagerWidget::pick() {
    if (busy_ || !params_.onPick) co_return;
    QPointer<AttachmentManagerWidget> self(this);
    setBusy(true);
    std::exception_ptr failure;
    try {
        const auto amounts = co_await existingAmounts();
        if (!self) co_return;
        auto picking = params_.onPick(amounts.first, amounts.second);
        const AttachmentPickResult result = co_await std::move(picking);
        if (!self) co_return;
        pending_ += result.accepted;
        reportRejected(result.rejected);
    } catch (...) {
        // Kept rather than handled here, so that success and failure share the way out below,
        // where the busy state is cleared as long as the panel exists.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) showError(failure);
    setBusy(false);
}

// Works like pick() with onPaste as the source, except that an empty result gets a message, since
// a shortcut that does nothing would look broken.
QCoro::Task<void> AttachmentManagerWidget::paste() {
    if (busy_ || !params_.onPaste) co_return;
    QPointer<AttachmentManagerWidget> self(this);
    setBusy(true);
    std::exception_ptr failure;
    try {
        const auto amounts = co_await existingAmounts();
        if (!self) co_return;
        auto pasting = params_.onPaste(amounts.first, amounts.second);
        const AttachmentPickResult result = co_await std::move(pasting);
        if (!self) co_return;
        if (result.isEmpty()) {
            showSnackBar(this, {i18n::tr(managerKey("snackbar.no_image"))});
        } else {
            pending_ += result.accepted;
            reportRejected(result.rejected);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) showError(failure);
    setBusy(false);
}

// Adds the pending files, then unlinks the marked records, then closes. A failure stops at that
// step and keeps the panel open with what is left to do, so that Apply can be pressed again.
QCoro::Task<void> AttachmentManagerWidget::apply() {
    if (busy_) co_return;
    QPointer<AttachmentManagerWidget> self(this);
    setBusy(true);
    const QList<PendingAttachment> files = pending_;
    auto adapter = params_.adapter;
    std::exception_ptr failure;
    try {
        if (!files.isEmpty()) {
            // Taken before add() is called, because the adapter's list may already show new files
            // while the add is still awaited.
            storedBeforeAdd_ = stored_;
            auto adding = adapter->add(params_.noteId, RepositoryAttachmentParentType::note, files);
            const QList<AttachmentRecord> added = co_await std::move(adding);
            if (!self) co_return;
            // From here the ids tell which list is the one that includes the new files. The call
            // after the loop covers the case where that list came before the ids were known.
            for (const auto& record : added) storing_.insert(record.id);
            takeStoredFiles(false);
            render();
        }
        // A record leaves marked_ only once its unlink succeeded, so after a failure it and those
        // behind it stay marked. Records marked during an await go to the end, so the first is
        // still the one just unlinked, and the loop reaches the new ones too.
        while (self && !marked_.isEmpty()) {
            const AttachmentRecord record = marked_.first();
            auto unlinking = adapter->unlink(record);
            co_await std::move(unlinking);
            if (!self) co_return;
            marked_.removeFirst();
        }
        if (!self) co_return;
        // Set directly and not through setBusy(), which would redraw a panel that is about to
        // close. onClose may destroy it, hence the check that follows.
        busy_ = false;
        if (params_.onClose) params_.onClose();
        if (!self) co_return;
        // The panel outlived onClose, so the stored files are dropped from pending_ without
        // waiting for the list; otherwise another Apply would add them again.
        takeStoredFiles(true);
        render();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // A failed add stored nothing: its files stay pending. Files stored before a later step
    // failed are pending no more.
    if (storing_.isEmpty()) storedBeforeAdd_.reset();
    takeStoredFiles(true);
    showError(failure);
    setBusy(false);
}

// Ends the handover from pending to stored rows. Without now it waits until the list holds every
// added id: with a and b being stored, a list of x and a changes nothing, and one of x, a and b
// clears the pending files and the snapshot. With now it does not wait.
void AttachmentManagerWidget::takeStoredFiles(bool now) {
    // No stored files are awaiting their list, so whatever is in pending_ is still to be added and
    // must stay.
    if (storing_.isEmpty()) return;
    if (!now) {
        QSet<QString> listed;
        for (const auto& item : stored_) listed.insert(item.record.id);
        if (!listed.contains(storing_)) return;
    }
    storing_.clear();
    storedBeforeAdd_.reset();
    pending_.clear();
}

void AttachmentManagerWidget::reportRejected(const QList<RejectedAttachment>& rejected) {
    if (rejected.isEmpty()) return;
    showSnackBar(this, {attachment_display::rejectedText(rejected)});
}

void AttachmentManagerWidget::showError(std::exception_ptr failure) {
    showSnackBar(this, {attachment_display::errorLabel(failure)});
}

// Success shows nothing here: the row changes when the watched list reports the item's new phase.
// busy_ is left alone, so the rest of the panel stays usable meanwhile.
QCoro::Task<void> AttachmentManagerWidget::retry(AttachmentUiItem item) {
    QPointer<AttachmentManagerWidget> self(this);
    std::exception_ptr failure;
    try {
        co_await params_.adapter->retry(item);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure) showError(failure);
}

QCoro::Task<void> AttachmentManagerWidget::open(AttachmentUiItem item) {
    QPointer<AttachmentManagerWidget> self(this);
    std::exception_ptr failure;
    try {
        co_await attachment_display::openAttachment(this, params_.adapter, item);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure) showError(failure);
}

// The row is not removed here; it goes when the watched list no longer has the item, so after a
// failure it is still there along with the message.
QCoro::Task<void> AttachmentManagerWidget::deleteEverywhere(AttachmentUiItem item) {
    QPointer<AttachmentManagerWidget> self(this);
    std::exception_ptr failure;
    try {
        co_await params_.adapter->deleteEverywhere(item.record);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure) showError(failure);
}

}  // namespace vellumby
