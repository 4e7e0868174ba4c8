#include "widgets/buttons.h"

#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include "widgets/material_icon.h"

namespace vellumby {

namespace {

const char* variantName(ButtonStyle style) {
    switch (style) {
        case ButtonStyle::text:
            return "text";
        case ButtonStyle::filled:
            return "filled";
        case ButtonStyle::tonal:
            return "tonal";
    }
    return "text";
}

}  // namespace

QPushButton* makeButton(ButtonStyle style, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    setButtonStyle(button, style);
    return button;
}

void setButtonStyle(QPushButton* button, ButtonStyle style) {
    button->setProperty("variant", QString::fromLatin1(variantName(style)));
    // A property change does not restyle by itself.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

QToolButton* makeIconButton(const QString& iconName, const QString& toolTip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(material_icons::icon(iconName));
    button->setIconSize(QSize(24, 24));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    return button;
}

}  // namespace vellumby
