#include "widgets/buttons.h"

#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolButton>

#include "widgets/material_icon.h"
#include "widgets/snack_bar.h"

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

constexpr int kWrapFlags = Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;
// Between a button's icon and its label, as the style puts it.
constexpr int kIconSpacing = 4;
// A floating button's distance from its parent's edges.
constexpr int kFloatingButtonMargin = 16;

// A push button whose label wraps: it can be narrower than its label, and is then as tall as
// the wrapped label needs.
class WrappingButton : public QPushButton {
public:
    using QPushButton::QPushButton;

    bool hasHeightForWidth() const override { return true; }

    int heightForWidth(int width) const override {
        const QSize natural = QPushButton::sizeHint();
        const QFontMetrics metrics = fontMetrics();
        const int line = metrics.size(Qt::TextShowMnemonic, text()).height();
        const int room = width - chrome() + (keepsIcon(width) ? 0 : iconRoom());
        const int wrapped =
            metrics.boundingRect(QRect(0, 0, qMax(1, room), 1 << 20), kWrapFlags, text()).height();
        return natural.height() + qMax(0, wrapped - line);
    }

    QSize minimumSizeHint() const override {
        // As narrow as its longest word, its icon left out where that is what it takes.
        return {chrome() - iconRoom() + widestWord(), QPushButton::sizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QStyleOptionButton option;
        initStyleOption(&option);
        const QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
        const int iconRoom = keepsIcon(width()) ? this->iconRoom() : 0;
        if (iconRoom + fontMetrics().size(Qt::TextShowMnemonic, text()).width() <= area.width()) {
            QPushButton::paintEvent(event);
            return;
        }
        QStylePainter painter(this);
        const QString label = option.text;
        const QIcon icon = iconRoom > 0 ? option.icon : QIcon();
        option.text.clear();
        option.icon = QIcon();
        painter.drawControl(QStyle::CE_PushButton, option);
        // The icon and the wrapped label beside it, centred together.
        const QRect wrapped = fontMetrics().boundingRect(
            QRect(0, 0, qMax(1, area.width() - iconRoom), 1 << 20), kWrapFlags, label);
        const int left = area.left() + qMax(0, (area.width() - iconRoom - wrapped.width()) / 2);
        if (!icon.isNull()) {
            const QRect iconArea(QPoint(left, area.center().y() - option.iconSize.height() / 2),
                                 option.iconSize);
            icon.paint(&painter, iconArea, Qt::AlignCenter,
                       isEnabled() ? QIcon::Normal : QIcon::Disabled);
        }
        painter.setPen(option.palette.color(QPalette::ButtonText));
        painter.drawText(QRect(left + iconRoom, area.top(), wrapped.width(), area.height()),
                         kWrapFlags, label);
    }

private:
    // The room the icon takes beside the label (none without an icon).
    int iconRoom() const { return icon().isNull() ? 0 : iconSize().width() + kIconSpacing; }
    int widestWord() const {
        const QFontMetrics metrics = fontMetrics();
        int widest = 0;
        for (const QString& word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
            widest = qMax(widest, metrics.size(Qt::TextShowMnemonic, word).width());
        return widest;
    }
    // Whether the button `width` wide shows its icon: only where the longest word of its label
    // fits beside it, else the label alone (a word is never cut for an icon).
    bool keepsIcon(int width) const { return chrome() + widestWord() <= width; }
    // The width the button takes beside its label (its icon included).
    int chrome() const {
        return QPushButton::sizeHint().width() -
               fontMetrics().size(Qt::TextShowMnemonic, text()).width();
    }
};

}  // namespace

QPushButton* makeButton(ButtonStyle style, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    setButtonStyle(button, style);
    return button;
}

QPushButton* makeWrappingButton(ButtonStyle style, const QString& text, QWidget* parent) {
    auto* button = new WrappingButton(text, parent);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    button->setSizePolicy(policy);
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

void nameIconButton(QToolButton* button, const QString& toolTip) {
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
}

QToolButton* makeIconButton(const QString& iconName, const QString& toolTip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(material_icons::icon(iconName));
    button->setIconSize(QSize(24, 24));
    nameIconButton(button, toolTip);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    return button;
}

void labelFloatingButton(QPushButton* button, const QString& label) {
    button->setText(label);
    button->setToolTip(QString());
    button->setAccessibleName(label);
    button->adjustSize();
    const QWidget* parent = button->parentWidget();
    if (parent && button->width() > parent->width() - 2 * kFloatingButtonMargin) {
        button->setText(QString());
        button->setToolTip(label);
        button->adjustSize();
    }
}

void placeFloatingButton(QWidget* button) {
    keepClearOfSnackBar(button);
    if (const QWidget* parent = button->parentWidget()) {
        button->move(parent->width() - button->width() - kFloatingButtonMargin,
                     parent->height() - button->height() - kFloatingButtonMargin);
    }
    button->raise();
}

}  // namespace vellumby
