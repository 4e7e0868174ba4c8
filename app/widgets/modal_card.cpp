#include "widgets/modal_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/app/theme.h"

namespace vellumby {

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
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    layout->addWidget(title_);
    body_->setSpacing(12);
    layout->addLayout(body_, 1);
    buttons_->setSpacing(8);
    buttons_->addStretch(1);
    layout->addLayout(buttons_);
}

void ModalCard::setTitle(const QString& title) {
    title_->setText(title);
    title_->setVisible(!title.isEmpty());
}

QPushButton* ModalCard::addButton(const QString& text, QVariant value, ButtonStyle style,
                                  bool isDefault) {
    QPushButton* button = makeButton(style, text, this);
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

}  // namespace vellumby
