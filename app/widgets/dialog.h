#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVariant>

#include "widgets/modal_card.h"
#include "widgets/pending_result.h"
#include "widgets/window_overlay.h"

class QVBoxLayout;

namespace vellumby {

// A modal dialog: a card centred over its window behind a dimmed scrim, drawn inside the
// window as a child (never a window of its own, which would need a compositor to show the
// window through, and could not be placed over its parent on every desktop). It is opened
// with `run()` and answers with the value of the button that closed it, or with no value (an
// empty QVariant) for Esc, a click beside the card or any other close. Enter clicks the
// button of the card that has the keyboard, else the default button; a dialog without a
// control of its own opens with the keyboard on the default button. While open it keeps the
// keyboard: Tab cycles through its controls and the window's shortcuts wait; the focus goes
// back where it was when it closes. A dialog opened from a dialog lies over it.
//
//     auto* dialog = new Dialog(this, title);
//     dialog->body()->addWidget(new QLabel(message));
//     dialog->addButton(i18n::tr("common.cancel"), false);
//     dialog->addButton(i18n::tr("common.delete"), true, ButtonStyle::filled, true);
//     const QVariant answer = co_await dialog->run();
//
// Every text of the card wraps to the card's width, and the card grows to hold it; in a
// window too short for it, the card keeps its buttons and scrolls its title and content.
class Dialog : public WindowOverlay {
    Q_OBJECT
public:
    // A dialog over the window of `context`. A dialog that keeps its actions under a scrolling
    // part of its own has a fitted card.
    explicit Dialog(QWidget* context, const QString& title = {},
                    ModalCard::Content content = ModalCard::Content::scrolling);
    ~Dialog() override;

    // The width a card at its widest leaves its content in a window `windowWidth` wide: for a
    // content that measures itself before the card is placed.
    static int contentWidthIn(int windowWidth);

    QVBoxLayout* body() const { return card_->body(); }
    ModalCard* card() const { return card_; }
    QPushButton* addButton(const QString& text, QVariant value,
                           ButtonStyle style = ButtonStyle::text, bool isDefault = false) {
        return card_->addButton(text, std::move(value), style, isDefault);
    }
    // Whether a click beside the card closes the dialog (true by default).
    void setDismissible(bool dismissible) { dismissible_ = dismissible; }
    // Whether Esc closes the dialog (true by default); a dialog that must be answered turns
    // both off.
    void setEscapeCloses(bool closes) { escapeCloses_ = closes; }

    // Closes the dialog with `value`.
    void finish(QVariant value);
    // Opens the dialog and completes with its answer. The dialog deletes itself afterwards,
    // from the event loop: read its fields before the caller's next co_await.
    QCoro::Task<QVariant> run();

protected:
    void placeIn(const QRect& area) override;
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void focusFirst();
    bool ownsShortcut(const QKeySequence& keys) const;

    ModalCard* card_;
    PendingResult result_;
    bool dismissible_ = true;
    bool escapeCloses_ = true;
    bool revealing_ = false;
    QPointer<QWidget> previousFocus_;
};

}  // namespace vellumby
