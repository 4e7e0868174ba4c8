#include "widgets/modal_card.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

#include "ui/app/theme.h"

namespace vellumby {

namespace {

constexpr int kButtonSpacing = 8;

}  // namespace

ModalCard::ModalCard(const QString& variant, const QString& title, QWidget* parent)
    : QFrame(parent),
      title_(new QLabel(title, this)),
      body_(new QVBoxLayout()),
      buttons_(new QHBoxLayout()) {
    setProperty("variant", variant);
    setAutoFillBackground(false);
    title_->setWordWrap(true);
    title_->setVisible(!title.isEmpty());
    theme::setTextRole(title_, theme::TextRole::headline);
    auto* layout = new QVBoxLayout(this);
    // The card's owner sets its size; the content never pushes the card past the window.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    layout->addWidget(title_);
    body_->setSpacing(12);
    layout->addLayout(body_, 1);
    buttons_->setSpacing(kButtonSpacing);
    buttons_->addStretch(1);
    layout->addLayout(buttons_);
}

void ModalCard::setTitle(const QString& title) {
    title_->setText(title);
    title_->setVisible(!title.isEmpty());
}

QPushButton* ModalCard::addButton(const QString& text, QVariant value, ButtonStyle style,
                                  bool isDefault) {
    QPushButton* button = makeWrappingButton(style, text, this);
    button->setAutoDefault(false);
    button->setDefault(isDefault);
    buttons_->addWidget(button);
    connect(button, &QPushButton::clicked, this,
            [this, value = std::move(value)] { emit answered(value); });
    return button;
}

QPushButton* ModalCard::defaultButton() const {
    for (QPushButton* button : findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
        if (button->isDefault()) return button;
    }
    return nullptr;
}

bool ModalCard::isAnswerButton(const QWidget* widget) const {
    return widget && buttons_->indexOf(widget) >= 0;
}

int ModalCard::buttonRowWidth() const {
    const QMargins margins = layout()->contentsMargins();
    int row = 0;
    int count = 0;
    for (int i = 0; i < buttons_->count(); ++i) {
        QWidget* button = buttons_->itemAt(i)->widget();
        if (!button || button->isHidden()) continue;
        row += button->sizeHint().width();
        ++count;
    }
    return margins.left() + row + qMax(0, count - 1) * kButtonSpacing + margins.right();
}

void ModalCard::arrangeButtons(int width) {
    buttons_->setDirection(buttonRowWidth() <= width ? QBoxLayout::LeftToRight
                                                     : QBoxLayout::BottomToTop);
}

int ModalCard::naturalWidth() const {
    // The buttons' row counts at its full width even while they stand one above the other.
    return qMax(layout()->totalSizeHint().width(), buttonRowWidth());
}

int ModalCard::heightFor(int width) {
    arrangeButtons(width);
    QLayout* card = layout();
    return card->hasHeightForWidth() ? card->totalHeightForWidth(width)
                                     : card->totalSizeHint().height();
}

void ModalCard::resizeEvent(QResizeEvent* event) {
    arrangeButtons(event->size().width());
    QFrame::resizeEvent(event);
}

}  // namespace vellumby
