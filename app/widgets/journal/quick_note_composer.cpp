/*
 * Collects a short text and attached files and hands both to the host's callbacks, which do the
 * saving, picking and pasting. params_ holds what the host wants shown, while the draft lives in
 * the input and attachments_. render() and renderChips() redraw from that state, so code that
 * changes a flag or the file list calls them afterwards. Submitting, picking and pasting are
 * coroutines that each set a flag against a second start, wait for the host, then check that the
 * widget still exists before touching it. Keyboard shortcuts reach the same methods through the
 * input's event filter and keyPressEvent.
 */
#include "widgets/journal/quick_note_composer.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "widgets/attachments/attachment_display.h"
#include "widgets/buttons.h"
#include "widgets/flow_layout.h"
#include "widgets/material_icon.h"
#include "widgets/spinner.h"
#include "widgets/tasks/growing_text_edit.h"

namespace vellumby {

namespace {

constexpr int kControlSize = 40;

// The card around the field and its buttons: at least kMinCardHeight high, and never lower than
// what its field and buttons need (the field shows its whole hint, many lines in a narrow window
// at a large font), which a fixed least height would cut, the field drawn over the buttons.
class ComposerCard : public QFrame {
public:
    using QFrame::QFrame;

    // The larger of what the layout needs and kMinCardHeight, so a tall hint can raise the card
    // but a short one cannot shrink it.
    QSize minimumSizeHint() const override {
        const QSize least = QFrame::minimumSizeHint();
        return {least.width(), qMax(least.height(), QuickNoteComposer::kMinCardHeight)};
    }
    // QFrame's own hint knows nothing of kMinCardHeight, so it is raised to the minimum in both
    // dimensions.
    QSize sizeHint() const override { return QFrame::sizeHint().expandedTo(minimumSizeHint()); }
};

// HexArgb keeps the alpha in the style sheet: opaque black becomes "#ff000000", and a translucent
// colour stays translucent.
QString css(const QColor& colour) { return colour.name(QColor::HexArgb); }

QString kindIcon(AttachmentKind kind) {
    switch (kind) {
        case AttachmentKind::image:
            return QStringLiteral("image");
        case AttachmentKind::document:
            return QStringLiteral("description");
        case AttachmentKind::video:
            return QStringLiteral("movie");
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new kind lacks its icon.
    return QStringLiteral("insert_drive_file");
}

enum class Shortcut { none, submit, paste };

// Ctrl+Enter / Meta+Enter submit, Ctrl+V / Meta+V paste: exactly that one modifier.
Shortcut shortcutOf(const QKeyEvent* event) {
    // Enter on the number pad carries KeypadModifier, so Ctrl with that key arrives as two flags.
    // Masking it leaves Ctrl alone and the comparison below holds, while Ctrl+Shift+V still has
    // two flags and gives none.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::ControlModifier && modifiers != Qt::MetaModifier) return Shortcut::none;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return Shortcut::submit;
    if (event->key() == Qt::Key_V) return Shortcut::paste;
    return Shortcut::none;
}

// submit() deals with the host's failure itself, whereas pasteFromClipboard() throws it on, so
// only the paste needs a wrapper that catches.
void runShortcut(QuickNoteComposer* composer, Shortcut shortcut) {
    if (shortcut == Shortcut::submit) {
        composer->submit();
    } else if (shortcut == Shortcut::paste) {
        // The composer is a parameter, not a capture: the lambda object is gone after this
        // statement, while parameters are copied into the coroutine's frame and outlast the first
        // suspension.
        [](QuickNoteComposer* pasting) -> QCoro::Task<void> {
            try {
                co_await pasting->pasteFromClipboard();
            } catch (...) {
                // A failing paste adds nothing.
            }
        }(composer);
    }
}

}  // namespace

QuickNoteComposer::QuickNoteComposer(QuickNoteComposerParams params, QWidget* parent)
    : QFrame(parent), params_(std::move(params)) {
    setObjectName(QStringLiteral("quick_note_composer"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    date_ = new QPushButton(this);
    date_->setObjectName(QStringLiteral("quick_note_date"));
    date_->setFlat(true);
    // The keyboard's place: a ring in the accent around the date (kept clear of it).
    date_->setStyleSheet(
        QStringLiteral("QPushButton { border: 2px solid transparent; border-radius: 8px;"
                       " padding: 0; background: transparent; }"
                       "QPushButton:focus { border-color: %1; }")
            .arg(css(QColor::fromRgba(theme::kPrimary))));
    auto* dateRow = new QHBoxLayout(date_);
    // The button is as large as its date and icon, again whenever they change (a font size
    // from a style sheet arrives only once the date is polished).
    dateRow->setSizeConstraint(QLayout::SetFixedSize);
    dateRow->setContentsMargins(6, 4, 6, 4);
    dateRow->setSpacing(2);
    dateText_ = new QLabel(date_);
    dateText_->setObjectName(QStringLiteral("quick_note_date_text"));
    dateText_->setStyleSheet(QStringLiteral("color: %1; font-size: 15px; font-weight: 500;")
                                 .arg(css(QColor::fromRgba(theme::kSecondaryText))));
    dateIcon_ = new MaterialIcon(QStringLiteral("expand_more"), 20, date_);
    dateIcon_->setColour(QColor::fromRgba(theme::kSecondaryText));
    dateRow->addWidget(dateText_);
    dateRow->addWidget(dateIcon_);
    // The callback is looked up at the click, so one that setParams() brings later works without a
    // new connection.
    connect(date_, &QPushButton::clicked, this, [this] {
        if (params_.onDateTap) params_.onDateTap();
    });
    column->addWidget(date_, 0, Qt::AlignLeft);

    card_ = new ComposerCard(this);
    card_->setObjectName(QStringLiteral("quick_note_card"));
    card_->setStyleSheet(
        QStringLiteral("QFrame#quick_note_card { background: %1; border: 1px solid %2;"
                       " border-radius: 16px; }")
            .arg(css(QColor::fromRgba(theme::kCard)), css(QColor::fromRgba(theme::kOutline))));
    auto* inside = new QVBoxLayout(card_);
    inside->setContentsMargins(14, 10, 10, 10);
    inside->setSpacing(8);
    input_ = new GrowingTextEdit(4, 8, card_);
    input_->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: transparent; border: none;"
                       " padding: 0; }"));
    input_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets eventFilter() see the input's keys before the input acts on them.
    input_->installEventFilter(this);
    inside->addWidget(input_);

    chips_ = new QWidget(card_);
    chips_->setObjectName(QStringLiteral("quick_note_attachments"));
    chipLayout_ = new FlowLayout(chips_, 8, 8);
    chipLayout_->setContentsMargins(0, 0, 0, 0);
    inside->addWidget(chips_);

    auto* controls = new QHBoxLayout();
    controls->setSpacing(8);
    attach_ = makeIconButton(QStringLiteral("attach_file"), params_.attachTooltip, card_);
    attach_->setObjectName(QStringLiteral("quick_note_attach"));
    // The spinner sits in a layout inside the button, centred where the icon is drawn. render()
    // empties the icon while the spinner shows, so the two don't overlap.
    attachProgress_ = new Spinner(18, attach_);
    auto* attachLayout = new QHBoxLayout(attach_);
    attachLayout->setContentsMargins(0, 0, 0, 0);
    attachLayout->addWidget(attachProgress_, 0, Qt::AlignCenter);
    attachProgress_->hide();
    connect(attach_, &QToolButton::clicked, this, [this] { pickAttachments(); });
    controls->addWidget(attach_);
    controls->addStretch(1);
    submit_ = new QToolButton(card_);
    submit_->setFixedSize(kControlSize, kControlSize);
    submit_->setIconSize(QSize(22, 22));
    submit_->setCursor(Qt::PointingHandCursor);
    submit_->setStyleSheet(theme::accentRoundButtonStyle());
    submitProgress_ = new Spinner(18, submit_);
    auto* submitLayout = new QHBoxLayout(submit_);
    submitLayout->setContentsMargins(0, 0, 0, 0);
    submitLayout->addWidget(submitProgress_, 0, Qt::AlignCenter);
    submitProgress_->hide();
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
    // anyone holding it.
    connect(submit_, &QToolButton::clicked, this, [this] { submit(); });
    controls->addWidget(submit_);
    inside->addLayout(controls);
    column->addWidget(card_);

    // Whether the note can be submitted depends on the text, so each change redraws the button.
    // render() must not change the text itself, or it would call itself again through this signal.
    connect(input_, &QPlainTextEdit::textChanged, this, [this] { render(); });
    render();
    // Hides the still empty row of files, which would otherwise take up its place and spacing in
    // the card.
    renderChips();
}

// Replaces only what the host supplies. The draft, the files and the running flags stay, so a
// rebuild in the middle of typing loses nothing; the file chips don't depend on the params and are
// left alone.
void QuickNoteComposer::setParams(QuickNoteComposerParams params) {
    params_ = std::move(params);
    render();
}

// Blank text counts as none: "  " without files gives false, while an empty text with one file
// gives true. It is also false during a submit, which is what stops a second one.
bool QuickNoteComposer::canSubmit() const {
    return !submitting_ && (!input_->toPlainText().trimmed().isEmpty() || !attachments_.isEmpty());
}

qint64 QuickNoteComposer::attachmentBytes() const {
    qint64 total = 0;
    for (const auto& file : attachments_) total += file.sizeBytes;
    return total;
}

// Sets every value anew from params_ and the flags, so it can be called at any time and any number
// of times.
void QuickNoteComposer::render() {
    dateText_->setText(params_.dateLabel);
    dateIcon_->setVisible(bool(params_.onDateTap));
    date_->setAccessibleName(params_.dateLabel);
    date_->setEnabled(bool(params_.onDateTap));
    date_->setCursor(params_.onDateTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    input_->setObjectName(params_.inputKey);
    input_->setPlaceholderText(params_.hintText);
    submit_->setObjectName(params_.submitKey);
    nameIconButton(submit_, i18n::tr(QStringLiteral("common.save")));
    submit_->setEnabled(canSubmit());
    // The icon's colour follows the same condition as the enabled state, and the icon gives way to
    // the spinner during a submit.
    submit_->setIcon(
        submitting_ ? QIcon()
                    : material_icons::icon(QStringLiteral("arrow_upward"),
                                           QColor::fromRgba(canSubmit() ? theme::kOnPrimary
                                                                        : theme::kSecondaryText)));
    submitProgress_->setVisible(submitting_);
    attach_->setVisible(bool(params_.onPickAttachments));
    nameIconButton(attach_, params_.attachTooltip);
    attach_->setEnabled(!picking_ && !submitting_);
    attach_->setIcon(picking_ ? QIcon() : material_icons::icon(QStringLiteral("attach_file")));
    attachProgress_->setVisible(picking_);
}

// Builds the whole row anew, since each remove button remembers its file by index. After the first
// of three files goes, the other two must answer to 0 and 1, not 1 and 2. Every change to
// attachments_ therefore has to be followed by this call.
void QuickNoteComposer::renderChips() {
    while (chipLayout_->count() > 0) {
        QLayoutItem* item = chipLayout_->takeAt(0);
        if (QWidget* chip = item->widget()) {
            chip->hide();
            // The call may come from a click on this very chip's remove button, so the chip must
            // outlive the signal. It is hidden at once and deleted when control is back in the
            // event loop.
            chip->deleteLater();
        }
        // takeAt() hands over the layout item, which is separate from the widget it held.
        delete item;
    }
    for (int index = 0; index < attachments_.size(); ++index) {
        const PendingAttachment& file = attachments_[index];
        auto* chip = new QFrame(chips_);
        chip->setObjectName(QStringLiteral("quick_note_attachment_") + file.name);
        chip->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3;"
                                           " border-radius: 8px; }")
                                .arg(chip->objectName(), css(QColor::fromRgba(theme::kField)),
                                     css(QColor::fromRgba(theme::kOutline))));
        auto* row = new QHBoxLayout(chip);
        row->setContentsMargins(8, 2, 2, 2);
        row->setSpacing(6);
        auto* icon = new MaterialIcon(kindIcon(file.kind), 16, chip);
        icon->setColour(QColor::fromRgba(theme::kPrimary));
        const QString text = attachment_display::isolatedName(file.name) + QStringLiteral(" · ") +
                             attachment_display::formatSize(file.sizeBytes);
        auto* label = new QLabel(chip);
        // Long names are cut to 220 pixels on the chip; the tooltip keeps the full name and size.
        label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, 220));
        label->setToolTip(text);
        row->addWidget(icon);
        row->addWidget(label);
        // Files being submitted can't be removed. This is why submit() rebuilds the chips both
        // when it starts and when it ends.
        if (!submitting_) {
            auto* remove = makeIconButton(QStringLiteral("close"),
                                          i18n::tr(QStringLiteral("common.delete")), chip);
            remove->setObjectName(QStringLiteral("quick_note_attachment_remove"));
            remove->setIconSize(QSize(16, 16));
            connect(remove, &QToolButton::clicked, this,
                    [this, index] { removeAttachment(index); });
            row->addWidget(remove);
        }
        chipLayout_->addWidget(chip);
        chip->show();
    }
    chips_->setVisible(!attachments_.isEmpty());
}

void QuickNoteComposer::removeAttachment(int index) {
    if (index < 0 || index >= attachments_.size()) return;
    attachments_.removeAt(index);
    renderChips();
    render();
}

// Sends the trimmed text and a copy of the file list. On success the draft is emptied; if the host
// throws, the draft stays and can be submitted again.
QCoro::Task<void> QuickNoteComposer::submit() {
    if (!canSubmit()) co_return;
    // The composer may be destroyed while the host is saving; the pointer then turns null, and no
    // member may be touched after the wait.
    QPointer<QuickNoteComposer> self(this);
    const QString text = input_->toPlainText().trimmed();
    const QList<PendingAttachment> files = attachments_;
    // Kept in the coroutine's frame until submit() returns, past the redraw at its end.
    // saveUnsavedText() relies on submitRunning_ to wait for a submit under way.
    const auto running = submitRunning_.start();
    submitting_ = true;
    render();
    renderChips();
    bool saved = false;
    try {
        auto submitting = params_.onSubmit(text, files);
        co_await std::move(submitting);
        saved = true;
    } catch (...) {
        // The host has told the user; the text and the files stay.
    }
    if (!self) co_return;
    if (saved) {
        input_->clear();
        attachments_.clear();
    }
    // Reset before the last redraw: clear() above has already called render() through textChanged,
    // at a time when the flag still showed a running submit.
    submitting_ = false;
    input_->setFocus(Qt::OtherFocusReason);
    render();
    renderChips();
}

// Completes after a failed save too, since submit() swallows the host's exception.
// holdsUnsavedText() tells afterwards whether a draft remains.
QCoro::Task<void> QuickNoteComposer::saveUnsavedText() {
    // A note on its way stores its files after its text.
    if (submitRunning_.isRunning()) {
        // A second submit() would return at once here, before the running one has finished, so its
        // end is awaited instead.
        co_await submitRunning_.ended();
    } else if (!isHidden()) {
        co_await submit();
    }
}

// isHidden() concerns the composer's own hiding, so a draft under a hidden parent still counts.
// During a submit the answer is false, because canSubmit() is.
bool QuickNoteComposer::holdsUnsavedText() const { return !isHidden() && canSubmit(); }

// Passes the number and total size of the files already held, so that the host can take them into
// account. If it throws, result stays empty: nothing is added or reported, and the button is
// released.
QCoro::Task<void> QuickNoteComposer::pickAttachments() {
    if (!params_.onPickAttachments || picking_ || submitting_) co_return;
    QPointer<QuickNoteComposer> self(this);
    picking_ = true;
    render();
    std::optional<AttachmentPickResult> result;
    try {
        auto picking = params_.onPickAttachments(int(attachments_.size()), attachmentBytes());
        result = co_await std::move(picking);
    } catch (...) {
    }
    if (!self) co_return;
    picking_ = false;
    if (result) {
        attachments_ += result->accepted;
        if (!result->rejected.isEmpty() && params_.onRejected) params_.onRejected(result->rejected);
    }
    render();
    renderChips();
}

// Offers the clipboard to the host's image paste first and falls back to plain text when there is
// no such callback or its result is empty. A failure of the host is thrown on to the caller.
QCoro::Task<void> QuickNoteComposer::pasteFromClipboard() {
    if (pasting_ || submitting_) co_return;
    if (!params_.onPasteImage) {
        pastePlainText();
        co_return;
    }
    QPointer<QuickNoteComposer> self(this);
    pasting_ = true;
    std::exception_ptr failure;
    std::optional<AttachmentPickResult> result;
    try {
        auto pasting = params_.onPasteImage(int(attachments_.size()), attachmentBytes());
        result = co_await std::move(pasting);
    } catch (...) {
        // Held back until the flag is reset; throwing on at once would leave pasting_ set and
        // block every later paste.
        failure = std::current_exception();
    }
    if (!self) co_return;
    pasting_ = false;
    if (failure) std::rethrow_exception(failure);
    // result holds a value here, since a failure has already left through the rethrow above.
    if (!result->accepted.isEmpty()) attachments_ += result->accepted;
    if (result->isEmpty()) pastePlainText();
    if (!result->rejected.isEmpty() && params_.onRejected) params_.onRejected(result->rejected);
    render();
    renderChips();
}

void QuickNoteComposer::pastePlainText() {
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty()) return;
    QTextCursor cursor = input_->textCursor();
    // A null cursor belongs to no document and would insert nothing, so the text then goes to the
    // end.
    if (cursor.isNull()) {
        cursor = QTextCursor(input_->document());
        cursor.movePosition(QTextCursor::End);
    }
    cursor.insertText(text);
    // textCursor() gives a copy; setting it back puts the input's own cursor behind the inserted
    // text and scrolls it into view.
    input_->setTextCursor(cursor);
}

bool QuickNoteComposer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == input_ &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Shortcut shortcut = shortcutOf(key);
        if (shortcut != Shortcut::none) {
            // Taken from the input (its own paste, its line break) in both phases.
            event->accept();
            if (event->type() == QEvent::KeyPress) runShortcut(this, shortcut);
            // With the event accepted and filtered, the press doesn't travel on to
            // keyPressEvent(), which would run the shortcut a second time.
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void QuickNoteComposer::keyPressEvent(QKeyEvent* event) {
    // Esc from the input or a button of the composer, which none of them takes.
    if (event->key() == Qt::Key_Escape && params_.onCancel) {
        event->accept();
        params_.onCancel();
        return;
    }
    // The shortcuts hold around the whole composer: from its buttons too (the input's own
    // are taken before it sees them).
    const Shortcut shortcut = shortcutOf(event);
    if (shortcut != Shortcut::none) {
        event->accept();
        runShortcut(this, shortcut);
        return;
    }
    QFrame::keyPressEvent(event);
}

void QuickNoteComposer::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // Focus is taken on the first show with autofocus set; showing the composer again leaves the
    // keyboard where it is.
    if (params_.autofocus && !focusedOnce_) {
        focusedOnce_ = true;
        QPointer<GrowingTextEdit> input(input_);
        // Waits for the event loop so that the show is finished before the focus moves. With this
        // as its context, the timer does nothing once the composer is gone.
        QTimer::singleShot(0, this, [input] {
            if (input) input->setFocus(Qt::OtherFocusReason);
        });
    }
}

}  // namespace vellumby
