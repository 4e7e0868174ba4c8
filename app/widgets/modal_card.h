#pragma once

#include <QFrame>
#include <QVariant>

#include "widgets/buttons.h"

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vellumby {

class CardScrollArea;
class FieldScrollArea;

// The surface of a dialog or a sheet: an optional title, the caller's content, and a row of
// buttons at the end, each of which answers with its value. The buttons stand in a row when
// they fit the card's width, else one above the other (the last added on top); a label too
// long for the card wraps. A card whose content scrolls holds its title and content in a
// field scroll area: held to a short window, it keeps its buttons and scrolls the rest, where
// a card without would squeeze its content.
class ModalCard : public QFrame {
    Q_OBJECT
public:
    enum class Content { fitted, scrolling };
    // A window lower than this is short: its dialog or sheet has a short card (`setShort`).
    static constexpr int kShortWindowHeight = 400;

    // `variant` is the surface's style ("dialog" or "sheet").
    ModalCard(const QString& variant, const QString& title, QWidget* parent = nullptr,
              Content content = Content::fitted);

    // Where the caller puts its content, between the title and the buttons.
    QVBoxLayout* body() const { return body_; }
    // The area in which the title and the content scroll; none in a fitted card.
    FieldScrollArea* scrollArea() const;
    void setTitle(const QString& title);
    QLabel* titleLabel() const { return title_; }
    // Puts `action` (an icon button) at the end of the title's row.
    void addTitleAction(QWidget* action);
    // Adds a button to the end of the button row; clicking it answers `value`. The default
    // button also answers Enter.
    QPushButton* addButton(const QString& text, QVariant value,
                           ButtonStyle style = ButtonStyle::text, bool isDefault = false);
    // The button that Enter clicks, or none.
    QPushButton* defaultButton() const;
    // Whether `widget` is one of the buttons added with addButton().
    bool isAnswerButton(const QWidget* widget) const;
    // Whether `widget` was put in the title's row with addTitleAction().
    bool isTitleAction(const QWidget* widget) const;

    // The room the card keeps inside each of its sides, in a narrow window or not.
    static int sideMargin(bool narrow);
    // A card in a narrow window keeps less room at its sides, so that its content and buttons
    // (a button as narrow as its longest word) have the width the window can give.
    void setNarrow(bool narrow);
    // A card in a short window keeps less room above, below and between its parts, and less of
    // its scrolling content in view, so that its buttons stand whole beside what scrolls.
    void setShort(bool isShort);

    // The width the card asks for with its buttons in a row.
    int naturalWidth() const;
    // The height the card needs at `width`, with its buttons arranged for that width.
    int heightFor(int width);

protected:
    void resizeEvent(QResizeEvent* event) override;

signals:
    void answered(const QVariant& value);

private:
    QLabel* title_;
    QHBoxLayout* titleRow_;
    QVBoxLayout* body_;
    CardScrollArea* scroll_ = nullptr;
    int buttonRowWidth() const;
    void arrangeButtons(int width);

    QBoxLayout* buttons_;
};

}  // namespace vellumby
