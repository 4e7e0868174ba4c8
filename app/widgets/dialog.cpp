#include "widgets/dialog.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "ui/app/theme.h"
#include "widgets/field_scroll_area.h"

namespace vellumby {

namespace {

constexpr int kMaxCardWidth = 560;
// The card is at least this wide where the window allows.
constexpr int kPreferredCardWidth = 360;
constexpr int kMargin = 24;
// Beside the card in a window narrower than this (a phone's width at a larger scale), the
// margin is kNarrowMargin, and the card keeps less room inside its sides: the card keeps room
// for what it holds.
constexpr int kNarrowWindowWidth = 360;
constexpr int kNarrowMargin = 8;
// The size of a dialog that has no window to lie over.
constexpr QSize kOwnWindowSize(kMaxCardWidth + 2 * kMargin, 400);

}  // namespace

Dialog::Dialog(QWidget* context, const QString& title, ModalCard::Content content)
    : WindowOverlay(context),
      card_(new ModalCard(QStringLiteral("dialog"), title, this, content)),
      previousFocus_(QApplication::focusWidget()) {
    setFocusPolicy(Qt::StrongFocus);
    // A dialog's content may ask for a wider card (such as a form).
    card_->setMaximumWidth(kMaxCardWidth);
    hide();
    connect(card_, &ModalCard::answered, this, &Dialog::finish);
}

Dialog::~Dialog() { result_.deliver(QVariant()); }

int Dialog::contentWidthIn(int windowWidth) {
    const bool narrow = windowWidth < kNarrowWindowWidth;
    const int margin = narrow ? kNarrowMargin : kMargin;
    const int card = qMin(kMaxCardWidth, windowWidth - 2 * margin);
    return qMax(0, card - 2 * ModalCard::sideMargin(narrow));
}

void Dialog::finish(QVariant value) {
    if (result_.isDelivered()) return;
    result_.deliver(std::move(value));
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    hide();
    if (hadFocus || !QApplication::focusWidget()) giveFocusBack(previousFocus_);
}

QCoro::Task<QVariant> Dialog::run() {
    QPointer<Dialog> self(this);
    const PendingResult result = result_;
    QWidget* focused = QApplication::focusWidget();
    if (focused && !isAncestorOf(focused)) previousFocus_ = focused;
    // The card is measured with the fonts and paddings of the style sheet.
    card_->ensurePolished();
    if (parentWidget()) {
        place();
    } else {
        resize(kOwnWindowSize);
    }
    show();
    raise();
    focusFirst();
    const QVariant value = co_await result.wait();
    if (self) self->deleteLater();
    co_return value;
}

void Dialog::focusFirst() {
    // A control that the dialog's content chose keeps the focus; else the first control of the
    // content (not a button of the title's row, such as its close button); else the default
    // button (Enter answers with it), else the first button.
    QWidget* focused = QApplication::focusWidget();
    if (focused && card_->isAncestorOf(focused)) {
        revealFocusWithin(card_);
        return;
    }
    QWidget* chosen = card_->focusWidget();
    if (!(chosen && card_->isAncestorOf(chosen) && takesTabFocus(chosen))) {
        chosen = nullptr;
        QWidget* firstButton = nullptr;
        for (QWidget* next = card_->nextInFocusChain(); next && next != card_;
             next = next->nextInFocusChain()) {
            if (!card_->isAncestorOf(next) || !takesTabFocus(next)) continue;
            if (!card_->isAnswerButton(next) && !card_->isTitleAction(next)) {
                chosen = next;
                break;
            }
            if (!firstButton) firstButton = next;
        }
        QPushButton* byDefault = card_->defaultButton();
        if (!chosen) chosen = byDefault && takesTabFocus(byDefault) ? byDefault : firstButton;
    }
    if (chosen) {
        chosen->setFocus(Qt::PopupFocusReason);
        revealFocusWithin(card_);
    } else {
        setFocus(Qt::PopupFocusReason);
    }
}

bool Dialog::focusNextPrevChild(bool next) {
    // Tab stays within the card.
    return cycleFocusWithin(card_, next);
}

void Dialog::placeIn(const QRect& area) {
    setGeometry(area);
    // Every text wraps to the card's width rather than widening the card past the window.
    for (QLabel* label : card_->findChildren<QLabel*>()) {
        if (!label->wordWrap()) label->setWordWrap(true);
    }
    const bool narrow = area.width() < kNarrowWindowWidth;
    card_->setNarrow(narrow);
    const int margin = narrow ? kNarrowMargin : kMargin;
    const int available = qMax(0, area.width() - 2 * margin);
    const int widest = qMin(card_->maximumWidth(), available);
    const int width = qBound(qMin(kPreferredCardWidth, widest), card_->naturalWidth(), widest);
    // Above and below the card in a short window, the margin is the narrow one too.
    const bool low = area.height() < ModalCard::kShortWindowHeight;
    card_->setShort(low);
    const int vertical = low ? kNarrowMargin : kMargin;
    const int height = qMin(card_->heightFor(width), qMax(0, area.height() - 2 * vertical));
    card_->setGeometry(area.left() + (area.width() - width) / 2,
                       area.top() + (area.height() - height) / 2, width, height);
}

void Dialog::resizeEvent(QResizeEvent* event) {
    WindowOverlay::resizeEvent(event);
    if (!parentWidget()) placeIn(rect());
}

bool Dialog::ownsShortcut(const QKeySequence& keys) const {
    for (const QShortcut* shortcut : findChildren<QShortcut*>()) {
        if (shortcut->isEnabled() && shortcut->keys().contains(keys)) return true;
    }
    for (const QAction* action : findChildren<QAction*>()) {
        if (action->isEnabled() && action->shortcuts().contains(keys)) return true;
    }
    return false;
}

bool Dialog::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::LayoutRequest:
            // The card's content changed its size.
            if (parentWidget()) {
                placeIn(parentWidget()->rect());
            } else {
                placeIn(rect());
            }
            // What was put in or taken out above the control that has the keyboard (a list that
            // loaded, a part rebuilt with the keyboard kept in it) moves it: it stays in view.
            // (Laying out to reveal it asks for no second reveal.)
            FieldScrollArea::keepKeyboardInView(card_, revealing_);
            return true;
        case QEvent::ShortcutOverride: {
            // The window's shortcuts wait while the dialog is open: the key goes to the dialog's
            // controls, unless one of the dialog's own shortcuts takes it.
            auto* key = static_cast<QKeyEvent*>(event);
            if (!ownsShortcut(QKeySequence(key->keyCombination()))) {
                event->accept();
                return true;
            }
            break;
        }
        case QEvent::Wheel:
            event->accept();
            return true;
        default:
            break;
    }
    return WindowOverlay::event(event);
}

void Dialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            // A button of the card that has the keyboard takes Enter itself (the theme's
            // EnterPressesButton); else the default button answers.
            QPushButton* button = card_->defaultButton();
            if (button && button->isEnabled() && button->isVisible()) button->click();
            break;
        }
        case Qt::Key_Escape:
            // Esc rejects, unless the dialog must be answered.
            if (escapeCloses_) finish(QVariant());
            break;
        default:
            // The keys stop here: nothing behind the scrim takes them.
            break;
    }
    event->accept();
}

void Dialog::mousePressEvent(QMouseEvent* event) {
    if (dismissible_ && !card_->geometry().contains(event->position().toPoint()))
        finish(QVariant());
    // Nothing under the scrim takes the click.
    event->accept();
}

void Dialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(theme::kScrim));
}

}  // namespace vellumby
