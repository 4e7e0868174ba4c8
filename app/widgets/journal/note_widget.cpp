/*
 * Shows one journal entry as an editable plain note, a task row or read-only text, and reports
 * what the user does through the callbacks in params_. build picks the form; setParams refreshes
 * it, or builds again when the form changes. In a plain note NoteField turns mouse and keys into
 * signals, on which NoteWidget opens a page link or starts and ends editing. The drawn text, the
 * field's links and rendering_ belong together, and editing_ keeps redraws away from typed text.
 * The menus and the page check are coroutines that may outlive the widget, so they hold a QPointer
 * to it.
 */
#include "widgets/journal/note_widget.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <cmath>

#include "data/attachments/attachment_input.h"
#include "data/attachments/attachment_ui_adapter.h"
#include "models/category.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "utils/date_formatter.h"
#include "utils/task_schedule.h"
#include "widgets/attachments/attachment_inline_list.h"
#include "widgets/attachments/attachment_manager_widget.h"
#include "widgets/breaking_label.h"
#include "widgets/buttons.h"
#include "widgets/flow_layout.h"
#include "widgets/material_icon.h"
#include "widgets/popup_menu.h"
#include "widgets/tasks/task_card.h"
#include "widgets/wrapped_text_view.h"

Q_LOGGING_CATEGORY(lcNoteWidget, "vellumby.note")

namespace vellumby {

namespace {

constexpr QRgb kLinkUnknown = 0xFF9E9E9E;
constexpr QRgb kLinkExists = 0xFF2196F3;
constexpr QRgb kLinkMissing = 0xFFD32F2F;
constexpr int kTextPixels = 16;

struct RuleText {
    const char* rule;
    const char* key;
};
constexpr RuleText kRuleTexts[] = {
    {"daily", "home.tasks_board_page.quick_add.recurrence.daily"},
    {"weekly", "home.tasks_board_page.quick_add.recurrence.weekly"},
    {"monthly", "home.tasks_board_page.quick_add.recurrence.monthly"},
    {"yearly", "home.tasks_board_page.quick_add.recurrence.yearly"},
};

QFont textFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(kTextPixels);
    return font;
}

QToolButton* moreButton(QWidget* parent) {
    auto* button = makeIconButton(
        QStringLiteral("more_horiz"),
        i18n::tr(QStringLiteral("home.knowledge_base_page.note.tooltips.more")), parent);
    button->setObjectName(QStringLiteral("note_menu"));
    return button;
}

}  // namespace

// The field.

NoteField::NoteField(QWidget* parent) : GrowingTextEdit(1, 100000, parent) {
    setObjectName(QStringLiteral("note_field"));
    setFrameShape(QFrame::NoFrame);
    // Drawn without a field's background, border and padding by the app's style sheet.
    setTabChangesFocus(true);
    setMouseTracking(true);
}

// Keeps the time and place of the press for the release to judge. Any button but the left rules a
// tap out from the start.
void NoteField::mousePressEvent(QMouseEvent* event) {
    downAt_ = event->timestamp();
    downPosition_ = event->position().toPoint();
    tapCancelled_ = event->button() != Qt::LeftButton;
    GrowingTextEdit::mousePressEvent(event);
}

// Leaving the slop once is enough: a drag that comes back to where it began is no tap, and the
// release alone could not tell.
void NoteField::mouseMoveEvent(QMouseEvent* event) {
    if (downAt_) {
        const QPoint moved = event->position().toPoint() - downPosition_;
        if (std::hypot(double(moved.x()), double(moved.y())) > kTapSlop) tapCancelled_ = true;
    }
    GrowingTextEdit::mouseMoveEvent(event);
}

// A tap is a left press that was short and stayed within kTapSlop. A release without a recorded
// press goes to the base class and does nothing more.
void NoteField::mouseReleaseEvent(QMouseEvent* event) {
    GrowingTextEdit::mouseReleaseEvent(event);
    if (!downAt_) return;
    const QPoint moved = event->position().toPoint() - downPosition_;
    if (std::hypot(double(moved.x()), double(moved.y())) > kTapSlop) tapCancelled_ = true;
    if (event->timestamp() - *downAt_ > ulong(kTapMaxMs)) tapCancelled_ = true;
    // The state is cleared before the signal, since the receiver may open a page or start editing.
    downAt_.reset();
    const bool tap = !tapCancelled_ && event->button() == Qt::LeftButton;
    tapCancelled_ = false;
    if (tap) emit tapped(cursorForPosition(event->position().toPoint()).position());
}

// The ranges are positions in the text now in the field, so each replacement of that text needs
// its links set again.
void NoteField::setLinks(QList<NoteFieldLink> links) { links_ = std::move(links); }

// The link the keyboard is on is not stored: it is the one that the selection covers exactly. For
// a link at 4 of length 8 that is a selection from 4 to 12; a shorter or longer one gives -1.
int NoteField::focusedLink() const {
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) return -1;
    for (int index = 0; index < links_.size(); ++index) {
        if (cursor.selectionStart() == links_[index].start &&
            cursor.selectionEnd() == links_[index].start + links_[index].length)
            return index;
    }
    return -1;
}

void NoteField::focusLink(int index) {
    QTextCursor cursor = textCursor();
    if (index >= 0 && index < links_.size()) {
        cursor.setPosition(links_[index].start);
        cursor.setPosition(links_[index].start + links_[index].length, QTextCursor::KeepAnchor);
    } else {
        cursor.clearSelection();
    }
    setTextCursor(cursor);
}

void NoteField::focusInEvent(QFocusEvent* event) {
    GrowingTextEdit::focusInEvent(event);
    // Shift+Tab from below comes back to the last link first, as Tab leaves from it.
    if (isReadOnly() && event->reason() == Qt::BacktabFocusReason && !links_.isEmpty())
        focusLink(int(links_.size()) - 1);
}

void NoteField::focusOutEvent(QFocusEvent* event) {
    // The keyboard leaves the link it was on (it stays on it while a popup or another window
    // has the keyboard for a moment).
    if (isReadOnly() && focusedLink() >= 0 && event->reason() != Qt::PopupFocusReason &&
        event->reason() != Qt::ActiveWindowFocusReason)
        focusLink(-1);
    GrowingTextEdit::focusOutEvent(event);
    // Sent whatever the reason for the loss, and also when nothing is being edited; the receiver
    // looks at editing_.
    emit focusLost();
}

// With two links Tab goes from -1 to 0, then 1, and at 2 leaves the field. Shift+Tab goes back to
// 0, then to -1, and only then leaves. While editing, the links play no part.
bool NoteField::focusNextPrevChild(bool next) {
    if (isReadOnly() && hasFocus() && !links_.isEmpty()) {
        // Forward from the field through the links; back through them to the field.
        const int to = focusedLink() + (next ? 1 : -1);
        if (to >= -1 && to < links_.size()) {
            focusLink(to);
            return true;
        }
    }
    return GrowingTextEdit::focusNextPrevChild(next);
}

void NoteField::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The Enter key of the keypad carries this modifier and would otherwise fail the comparisons
    // below.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Asked before the request for editing, since Enter serves both: on a link it opens the page,
    // elsewhere it edits. The link's start is a position that onTapped finds inside the span.
    if (isReadOnly() && modifiers == Qt::NoModifier && enter && focusedLink() >= 0) {
        event->accept();
        emit linkChosen(links_[focusedLink()].start);
        return;
    }
    if (isReadOnly() && modifiers == Qt::NoModifier && (enter || event->key() == Qt::Key_F2)) {
        event->accept();
        emit editRequested();
        return;
    }
    // Escape submits like Ctrl+Enter and does not discard the text. Enter alone goes on to the
    // base class.
    if (!isReadOnly() &&
        ((enter && (modifiers == Qt::ControlModifier || modifiers == Qt::MetaModifier)) ||
         event->key() == Qt::Key_Escape)) {
        event->accept();
        emit submitRequested();
        return;
    }
    GrowingTextEdit::keyPressEvent(event);
}

bool NoteField::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // The tooltip of a page link under the pointer.
        auto* help = static_cast<QHelpEvent*>(event);
        // The event's position is in the field's coordinates, while the cursor lookup wants those
        // of the viewport.
        const int position = cursorForPosition(viewport()->mapFrom(this, help->pos())).position();
        for (const NoteFieldLink& link : links_) {
            if (position >= link.start && position <= link.start + link.length) {
                QToolTip::showText(help->globalPos(), link.tooltip, this);
                return true;
            }
        }
        QToolTip::hideText();
        return true;
    }
    return GrowingTextEdit::event(event);
}

// The round checkbox.

RoundCheckBox::RoundCheckBox(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab (a click does not take the focus), and then marked by a ring.
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
}

void RoundCheckBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent =
        isEnabled() ? QColor::fromRgba(theme::kPrimary) : QColor::fromRgba(theme::kSecondaryText);
    // Five pixels on each side are kept free for the focus ring, which is given the whole
    // rectangle.
    const QRectF circle = QRectF(rect()).adjusted(5, 5, -5, -5);
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawEllipse(circle);
        painter.setPen(QPen(QColor::fromRgba(theme::kOnPrimary), 2));
        const QPointF c = circle.center();
        painter.drawPolyline(
            QPolygonF({c + QPointF(-4, 0), c + QPointF(-1, 3), c + QPointF(4, -3)}));
    } else {
        painter.setPen(QPen(accent, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle);
    }
    if (hasFocus()) paintFocusRing(painter, QRectF(rect()), width() / 2.0);
}

// The note view.

NoteWidget::NoteWidget(NoteWidgetParams params, QWidget* parent)
    : QFrame(parent), params_(std::move(params)) {
    setObjectName(QStringLiteral("note_widget"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(6);
    build();
    // This starts editing without enterEditing, so editingFrom_ stays empty and leaveEditing
    // compares with the current params_ instead.
    if (!params_.readOnly && !isTask() && params_.note.content().isEmpty()) {
        // A new blank note is ready for typing.
        editing_ = true;
        field_->setReadOnly(false);
        field_->setPlainText(QString());
        updateTrailing();
        // The focus waits for the event loop, when the caller has had the chance to place the
        // widget. The edit may have ended by then.
        QPointer<NoteWidget> self(this);
        QTimer::singleShot(0, this, [self] {
            if (!self || !self->editing_) return;
            self->field_->setFocus(Qt::OtherFocusReason);
            self->field_->moveCursor(QTextCursor::End);
        });
    } else if (!params_.readOnly && !isTask()) {
        checkPages(params_.note.displayText());
    }
}

NoteWidget::~NoteWidget() = default;

bool NoteWidget::hasAttachments() const { return attachments_ && !attachments_->items().isEmpty(); }

// Takes the old form down and builds the one that params_ asks for. Text still being typed would
// be lost here, so setParams ends the editing first. The pointers are cleared because their
// widgets went with content_, and buildTask and buildReadOnly take an empty content_ as the sign
// to create theirs.
void NoteWidget::build() {
    if (content_) {
        column_->removeWidget(content_);
        delete content_;
        content_ = nullptr;
    }
    if (attachments_) {
        delete attachments_;
        attachments_ = nullptr;
    }
    delete panel_;
    field_ = nullptr;
    menuButton_ = saveButton_ = nullptr;
    check_ = nullptr;
    repeatMark_ = nullptr;
    taskText_ = readOnlyText_ = nullptr;
    taskDate_ = taskRule_ = nullptr;
    taskInfo_ = nullptr;
    stripe_ = nullptr;
    editing_ = false;
    editingFrom_.reset();
    builtAsTask_ = isTask();
    builtReadOnly_ = params_.readOnly;
    if (params_.readOnly) {
        buildReadOnly();
    } else if (isTask()) {
        buildTask();
    } else {
        buildPlain();
    }
    // Under every plain note; under a task only in the read-only form.
    if (params_.readOnly || !isTask()) {
        attachments_ = new AttachmentInlineList(params_.note.id(), params_.attachmentUi, this);
        column_->addWidget(attachments_);
    }
}

// The comparisons come before the move, as the old params_ are gone after it. A change of form
// builds anew; a task or read-only text is filled again in place; a plain note is redrawn only
// when its rendering or keywords changed, and not at all while it is edited.
void NoteWidget::setParams(NoteWidgetParams params) {
    const bool keywordsChanged = params.highlightKeywords != params_.highlightKeywords;
    const bool rebuild = params.note.isTask() != builtAsTask_ || params.readOnly != builtReadOnly_;
    const bool wasEditing = editing_;
    params_ = std::move(params);
    if (rebuild) {
        // The note became a task (or the other way round) while the user typed in it: the typed
        // text is handed on before the field goes.
        if (wasEditing && field_) leaveEditing(field_->toPlainText());
        build();
        return;
    }
    if (attachments_) attachments_->setSource(params_.note.id(), params_.attachmentUi);
    if (isTask() || params_.readOnly) {
        if (isTask()) {
            buildTask();
        } else {
            buildReadOnly();
        }
        return;
    }
    updateTrailing();
    if (wasEditing) return;  // the field keeps what the user typed
    const NoteRendering next =
        note_text::render(params_.note.displayText(), keywords(), bool(params_.onOpenWikiLink));
    // Drawing sets the whole text again, which would drop the user's selection, so an equal
    // rendering is left alone.
    if (next != rendering_ || keywordsChanged) renderDisplay();
    checkPages(params_.note.displayText());
}

QStringList NoteWidget::keywords() const {
    return params_.highlightKeywords.value_or(QStringList());
}

// A title absent from pageExistence_ has not been answered yet, which is different from an entry
// that holds false.
QColor NoteWidget::linkColour(const QString& title) const {
    const auto found = pageExistence_.constFind(title);
    if (found == pageExistence_.constEnd()) return QColor::fromRgba(kLinkUnknown);
    return QColor::fromRgba(*found ? kLinkExists : kLinkMissing);
}

void NoteWidget::buildPlain() {
    content_ = new QWidget(this);
    auto* row = new QHBoxLayout(content_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    field_ = new NoteField(content_);
    field_->setFont(textFont(field_->font()));
    field_->setReadOnly(true);
    // setReadOnly sets these flags itself, so they are given after it; they add selection with the
    // keyboard.
    field_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    row->addWidget(field_, 1, Qt::AlignTop);
    menuButton_ = moreButton(content_);
    saveButton_ =
        makeIconButton(QStringLiteral("check"), i18n::tr(QStringLiteral("common.save")), content_);
    saveButton_->setObjectName(QStringLiteral("note_save"));
    row->addWidget(menuButton_, 0, Qt::AlignTop);
    row->addWidget(saveButton_, 0, Qt::AlignTop);
    column_->insertWidget(0, content_);
    connect(field_, &NoteField::tapped, this, &NoteWidget::onTapped);
    // The keyboard's press on a link, as a tap on it.
    connect(field_, &NoteField::linkChosen, this, &NoteWidget::onTapped);
    connect(field_, &NoteField::editRequested, this, &NoteWidget::enterEditing);
    connect(field_, &NoteField::focusLost, this, [this] {
        if (editing_) leaveEditing(field_->toPlainText());
    });
    connect(field_, &NoteField::submitRequested, this,
            [this] { leaveEditing(field_->toPlainText()); });
    connect(saveButton_, &QToolButton::clicked, this, [this] {
        if (editing_) leaveEditing(field_->toPlainText());
    });
    connect(menuButton_, &QToolButton::clicked, this, [this] { showNoteMenu(); });
    renderDisplay();
    updateTrailing();
}

// For the plain form only: the task row can have a menu button but has no save button. The
// read-only text has neither, and the call returns.
void NoteWidget::updateTrailing() {
    if (!menuButton_) return;
    menuButton_->setVisible(!editing_);
    saveButton_->setVisible(editing_);
}

// Does nothing while editing, so a page check that ends meanwhile cannot overwrite the typed text;
// leaveEditing draws again afterwards.
void NoteWidget::renderDisplay() {
    if (!field_ || editing_) return;
    // The link that the keyboard is on keeps it when the links are drawn again.
    const int focusedLink = field_->hasFocus() ? field_->focusedLink() : -1;
    rendering_ =
        note_text::render(params_.note.displayText(), keywords(), bool(params_.onOpenWikiLink));
    field_->setPlainText(rendering_.text);
    QTextCursor cursor(field_->document());
    // One format set on the whole document wipes what an earlier drawing left. The stretches are
    // then merged over it and change only the properties they set.
    QTextCharFormat base;
    base.setForeground(QColor::fromRgba(theme::kText));
    cursor.select(QTextCursor::Document);
    cursor.setCharFormat(base);
    QList<NoteFieldLink> links;
    for (const NoteTextSpan& span : rendering_.spans) {
        QTextCharFormat format;
        switch (span.kind) {
            case NoteTextSpan::Kind::nowPrefix:
                format.setForeground(QColor::fromRgba(theme::kPrimary));
                format.setFontWeight(QFont::Bold);
                break;
            case NoteTextSpan::Kind::keyword:
                format.setBackground(QColor::fromRgba(theme::kTonal));
                format.setForeground(QColor::fromRgba(theme::kOnTonal));
                format.setFontWeight(QFont::DemiBold);
                break;
            case NoteTextSpan::Kind::pageLink:
                format.setForeground(linkColour(span.pageTitle));
                format.setFontUnderline(true);
                links << NoteFieldLink{
                    span.start, span.length,
                    i18n::tr(QStringLiteral("home.knowledge_base_page.note.tooltips.open_page"),
                             {{QStringLiteral("page"), span.pageTitle}})};
                break;
        }
        QTextCursor stretch(field_->document());
        stretch.setPosition(span.start);
        stretch.setPosition(span.start + span.length, QTextCursor::KeepAnchor);
        stretch.mergeCharFormat(format);
    }
    field_->viewport()->setCursor(links.isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
    field_->setLinks(std::move(links));
    // setPlainText dropped the selection that marks the link, and focusLink reads the new list, so
    // this has to come after setLinks.
    if (focusedLink >= 0) field_->focusLink(focusedLink);
}

void NoteWidget::onTapped(int position) {
    if (editing_) return;
    for (const NoteTextSpan& span : rendering_.spans) {
        // The end counts as inside, because a click on the right half of the last character gives
        // the position behind it. For a link at 4 of length 8, positions 4 to 12 open the page.
        if (span.kind == NoteTextSpan::Kind::pageLink && position >= span.start &&
            position <= span.start + span.length && params_.onOpenWikiLink) {
            params_.onOpenWikiLink(span.pageTitle);
            return;
        }
    }
    enterEditing();
}

void NoteWidget::enterEditing() {
    if (editing_ || !field_) return;
    editing_ = true;
    delete panel_;
    field_->setReadOnly(false);
    field_->setTextInteractionFlags(Qt::TextEditorInteraction);
    // The edited text shows no links (they come back with the drawn text).
    field_->setLinks({});
    // The text before rendering: "[[ Plan ]]" is drawn with its title trimmed, and merely opening
    // the note must not change it.
    field_->setPlainText(params_.note.displayText());
    // A copy of all the params, callback included: setParams may bring others while the user
    // types, and the edit still belongs to these.
    editingFrom_ = params_;
    field_->viewport()->setCursor(Qt::IBeamCursor);
    updateTrailing();
    field_->setFocus(Qt::MouseFocusReason);
    field_->moveCursor(QTextCursor::End);
}

// Each way out of an edit comes here: loss of focus, the save button, the submit keys and a change
// of form. A call without an edit does nothing.
void NoteWidget::leaveEditing(const QString& text) {
    if (!editing_ || !field_) return;
    const QString trimmed = text.trimmed();
    // Cleared first: clearFocus below makes the field send focusLost, whose handler would
    // otherwise end the same edit again.
    editing_ = false;
    field_->setReadOnly(true);
    field_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    updateTrailing();
    // What the user changed is measured against the text the editing started from: a text that
    // a rebuild brought meanwhile is not the user's.
    const NoteWidgetParams from = editingFrom_.value_or(params_);
    editingFrom_.reset();
    // Blanks at the ends are no change: "milk " against "milk" reports nothing, unless the note is
    // marked unsaved, which is handed on even when unchanged. If the edit began from "A" and
    // setParams brought "B" meanwhile, an untouched "A" is no edit and "B" is drawn.
    if (trimmed != from.note.displayText().trimmed() || from.unsaved) {
        delete panel_;
        // The copy is made from the newest note, while the callback below is the one from the
        // start of the edit and gets the note of that time as the old one. Storing the copy shows
        // the new text without waiting for a reply.
        const Note copy = params_.note.copyWith(trimmed);
        params_.note = copy;
        field_->clearFocus();
        renderDisplay();
        if (from.onChanged) from.onChanged(from.note, copy);
        if (!note_text::pageLinkTitles(copy.displayText()).isEmpty())
            checkPages(copy.displayText());
        return;
    }
    field_->clearFocus();
    renderDisplay();
}

void NoteWidget::toggleAttachments() {
    if (panel_) {
        delete panel_;
        return;
    }
    // Ends a running edit by way of focusLost, so its text is handed on before the panel opens.
    if (field_) field_->clearFocus();
    AttachmentManagerParams params;
    params.noteId = params_.note.id();
    params.adapter = params_.attachmentUi;
    auto input = params_.attachmentInput;
    QPointer<NoteWidget> self(this);
    if (input) {
        // The panel gives the count first, the input takes the bytes first. The view is held only
        // through self, which gives null once the view is gone.
        params.onPick = [input, self](int count, qint64 bytes) {
            return input->pick(AttachmentPickOptions{bytes, count, false}, self.data());
        };
        params.onPaste = [input](int count, qint64 bytes) {
            return input->pasteImage(bytes, count);
        };
    }
    params.onClose = [self] {
        // From inside the panel's own action: it goes later, out of sight at once.
        if (!self || !self->panel_) return;
        AttachmentManagerWidget* panel = self->panel_;
        // Cleared before the focus moves and the panel is hidden, so whatever that sets off finds
        // no panel to delete.
        self->panel_ = nullptr;
        // The panel closes on its own Cancel or Apply: the keyboard goes back to the menu that
        // opened it, from those buttons or from wherever it went while they were disabled for
        // the save (the note's text, which would start editing it, or the window's next
        // control).
        if (self->menuButton_) self->menuButton_->setFocus(Qt::OtherFocusReason);
        panel->hide();
        panel->deleteLater();
    };
    panel_ = new AttachmentManagerWidget(params, this);
    column_->addWidget(panel_);
}

QCoro::Task<void> NoteWidget::showNoteMenu() {
    QPointer<NoteWidget> self(this);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("note_menu_popup"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    addChoice(menu, QStringLiteral("attachments"),
              i18n::tr(QStringLiteral("home.knowledge_base_page.note.tooltips.attachments")),
              material_icons::icon(QStringLiteral("attach_file")));
    if (params_.onConvertToTask) {
        addChoice(
            menu, QStringLiteral("task"),
            i18n::tr(QStringLiteral("home.knowledge_base_page.note.tooltips.convert_to_task")),
            material_icons::icon(QStringLiteral("task_alt")));
    }
    const QPoint at = menuButton_->mapToGlobal(QPoint(0, menuButton_->height()));
    const QString chosen = co_await choose(menu, at);
    // The view may have been deleted while the menu was open, so no member is read before this.
    // The callback is tested again below, since setParams may have replaced it meanwhile.
    if (!self) co_return;
    if (chosen == QLatin1String("attachments")) {
        toggleAttachments();
    } else if (chosen == QLatin1String("task") && params_.onConvertToTask) {
        params_.onConvertToTask();
    }
}

// Asks for the linked pages one after another and draws the links again once at the end. The text
// is taken by value, because the caller's string may be gone after the first wait. A title already
// answered is not asked again, and a call during a running check returns at once.
QCoro::Task<void> NoteWidget::checkPages(QString text) {
    if (!params_.pageExists || checkingPages_ || params_.readOnly) co_return;
    QStringList titles;
    for (const QString& title : note_text::pageLinkTitles(text)) {
        if (!pageExistence_.contains(title)) titles << title;
    }
    if (titles.isEmpty()) co_return;
    QPointer<NoteWidget> self(this);
    checkingPages_ = true;
    // Copied, because setParams may replace params_ during a wait and would destroy the function
    // being run.
    auto pageExists = params_.pageExists;
    for (const QString& title : titles) {
        // Stays false when the check throws, so such a page is drawn as missing.
        bool exists = false;
        try {
            exists = co_await pageExists(title);
        } catch (const std::exception& error) {
            qCWarning(lcNoteWidget).noquote() << "Error checking page existence for " + title +
                                                     ": " + QString::fromUtf8(error.what());
        }
        if (!self) co_return;
        pageExistence_.insert(title, exists);
    }
    checkingPages_ = false;
    renderDisplay();
}

// The task row.

void NoteWidget::buildTask() {
    // The widgets are made once and kept: setParams comes here on later changes, and then only the
    // part after this block runs.
    if (!content_) {
        content_ = new QWidget(this);
        auto* row = new QHBoxLayout(content_);
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(8);
        stripe_ = new QFrame(content_);
        stripe_->setFixedSize(5, 44);
        row->addWidget(stripe_, 0, Qt::AlignTop);
        check_ = new RoundCheckBox(content_);
        check_->setObjectName(QStringLiteral("journal-task-check"));
        row->addWidget(check_, 0, Qt::AlignTop);
        repeatMark_ = new QWidget(content_);
        repeatMark_->setObjectName(QStringLiteral("journal-task-repeat"));
        // As large as the checkbox it stands in for, so the text starts at the same place in both
        // cases.
        repeatMark_->setFixedSize(check_->sizeHint());
        auto* mark = new MaterialIcon(QStringLiteral("repeat"), 20, repeatMark_);
        mark->setColour(QColor::fromRgba(theme::kPrimary));
        mark->move((repeatMark_->width() - mark->sizeHint().width()) / 2,
                   (repeatMark_->height() - mark->sizeHint().height()) / 2);
        row->addWidget(repeatMark_, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(4);
        taskText_ = new WrappedTextView(content_);
        taskText_->setObjectName(QStringLiteral("journal-task-text"));
        taskText_->setFont(textFont(taskText_->font()));
        texts->addWidget(taskText_);
        taskInfo_ = new QWidget(content_);
        // Wraps: 12 between items, 4 between lines.
        auto* info = new FlowLayout(taskInfo_, 12, 4);
        info->setContentsMargins(0, 0, 0, 0);
        // Makes an icon and a label in a widget of their own and hands the label back through the
        // reference. The code below hides both together through the label's parent.
        auto addItem = [&](const QString& icon, QLabel*& label, const char* name) {
            auto* item = new QWidget(taskInfo_);
            auto* line = new QHBoxLayout(item);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(4);
            auto* mark = new MaterialIcon(icon, 14, item);
            mark->setColour(QColor::fromRgba(theme::kSecondaryText));
            // Breaks at its blanks where the row is narrower than the whole line.
            label = new BreakingLabel(QString(), item);
            label->setObjectName(QString::fromLatin1(name));
            theme::setTextRole(label, theme::TextRole::secondary);
            line->addWidget(mark);
            line->addWidget(label);
            info->addWidget(item);
        };
        addItem(QStringLiteral("calendar_today"), taskDate_, "journal-task-date");
        addItem(QStringLiteral("repeat"), taskRule_, "journal-task-rule");
        texts->addWidget(taskInfo_);
        row->addLayout(texts, 1);
        // Looked at only when the row is made, which is enough because setParams builds anew when
        // readOnly changes.
        if (!params_.readOnly) {
            menuButton_ = moreButton(content_);
            row->addWidget(menuButton_, 0, Qt::AlignTop);
            connect(menuButton_, &QToolButton::clicked, this, [this] { showTaskMenu(); });
        }
        // setChecked below does not send clicked, so filling the row never reports a tick. params_
        // is read at the click, so the newest callback is used.
        connect(check_, &QAbstractButton::clicked, this, [this](bool checked) {
            if (params_.onToggle) params_.onToggle(checked);
        });
        column_->insertWidget(0, content_);
    }
    // A repeating task has no done state to show or change, as on the task cards.
    const bool repeating = TaskSchedule::repeats(params_.recurrenceRule);
    const bool done = !repeating && params_.taskStatus == RepositoryTaskStatus::completed;
    check_->setVisible(!repeating);
    repeatMark_->setVisible(repeating);
    check_->setChecked(done);
    check_->setEnabled(bool(params_.onToggle));
    if (params_.category) {
        const Category category(params_.category->id, params_.category->name,
                                params_.category->color.value_or(QStringLiteral("#9E9E9E")), 0);
        stripe_->setObjectName(QStringLiteral("journal-task-category-") + params_.note.id());
        stripe_->setToolTip(params_.category->name);
        stripe_->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;")
                                   .arg(QColor::fromRgba(category.colorValue()).name()));
        stripe_->show();
    } else {
        stripe_->hide();
    }
    QString html = keywordHtml(params_.note.displayText());
    // Done text is faded to an alpha of 153 of 255, that is 60 percent. HexArgb below keeps it,
    // giving a name that starts with #99; the plain name would drop the alpha.
    const QColor colour =
        done ? QColor(QColor::fromRgba(theme::kText).red(), QColor::fromRgba(theme::kText).green(),
                      QColor::fromRgba(theme::kText).blue(), 153)
             : QColor::fromRgba(theme::kPrimary);
    // The arguments are filled in together in one pass, so a "%1" in the note's text stays as it
    // is.
    taskText_->setRichText(
        QStringLiteral("<span style=\"color: %1;%2\">%3</span>")
            .arg(colour.name(QColor::HexArgb),
                 done ? QStringLiteral(" text-decoration: line-through;") : QString(), html));
    taskDate_->setText(taskDateText());
    taskDate_->parentWidget()->setVisible(!taskDateText().isEmpty());
    taskRule_->setText(taskRuleText());
    taskRule_->parentWidget()->setVisible(!taskRuleText().isEmpty());
    taskInfo_->setVisible(!taskDateText().isEmpty() || !taskRuleText().isEmpty());
    if (menuButton_) menuButton_->setVisible(bool(params_.onConvertToNote));
}

// Joins the parts with commas, for example the date, "14:30" and "UTC+02:00". Without a date
// nothing is shown, and an offset shows only along with a time.
QString NoteWidget::taskDateText() const {
    if (!params_.scheduledDate) return QString();
    QStringList parts{DateFormatter::formatSkeleton(*params_.scheduledDate, QStringLiteral("yMd"),
                                                    translations().locale())};
    if (params_.scheduledLocalTime) {
        parts << *params_.scheduledLocalTime;
        if (params_.utcOffset) parts << QStringLiteral("UTC") + *params_.utcOffset;
    }
    return parts.join(QStringLiteral(", "));
}

// Rules are compared exactly; one outside the table, say "hourly", is shown as "@hourly".
QString NoteWidget::taskRuleText() const {
    if (!params_.recurrenceRule) return QString();
    for (const auto& entry : kRuleTexts) {
        if (*params_.recurrenceRule == QLatin1String(entry.rule))
            return i18n::tr(QString::fromLatin1(entry.key));
    }
    return QStringLiteral("@") + *params_.recurrenceRule;
}

QCoro::Task<void> NoteWidget::showTaskMenu() {
    QPointer<NoteWidget> self(this);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("note_menu_popup"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    addChoice(menu, QStringLiteral("note"),
              i18n::tr(QStringLiteral("home.knowledge_base_page.note.actions.convert_to_note")),
              material_icons::icon(QStringLiteral("notes")));
    const QPoint at = menuButton_->mapToGlobal(QPoint(0, menuButton_->height()));
    const QString chosen = co_await choose(menu, at);
    if (!self || chosen != QLatin1String("note")) co_return;
    if (params_.onConvertToNote) params_.onConvertToNote();
}

QString NoteWidget::keywordHtml(const QString& text) const {
    return note_text::html(text, keywords());
}

// The read-only form.

void NoteWidget::buildReadOnly() {
    // A read-only task uses the task row, which then has no menu and, without onToggle, a disabled
    // checkbox.
    if (isTask()) {
        buildTask();
        return;
    }
    if (!content_) {
        content_ = new QWidget(this);
        auto* box = new QVBoxLayout(content_);
        box->setContentsMargins(0, 10, 0, 10);
        readOnlyText_ = new WrappedTextView(content_);
        readOnlyText_->setObjectName(QStringLiteral("note_text"));
        readOnlyText_->setFont(textFont(readOnlyText_->font()));
        box->addWidget(readOnlyText_);
        column_->insertWidget(0, content_);
    }
    const QString text = params_.note.displayText();
    readOnlyText_->setRichText(keywordHtml(text));
    // An empty text hides the box with its margins of 10 above and below, so that a note with only
    // attachments has no gap over them.
    content_->setVisible(!text.isEmpty());
}

}  // namespace vellumby
