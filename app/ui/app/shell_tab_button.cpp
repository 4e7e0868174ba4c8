/*
 * Draws and sizes one entry of the shell's tab bar or navigation bar and sorts presses into plain
 * clicks and requests for the section chooser. layoutFor is the single source of geometry:
 * painting, the arrow's hit area and the eliding of the label all take their rectangles from it,
 * so what is drawn and what reacts to the mouse stay in step. Selection comes from outside through
 * setSelected; a click does not change it here. Whether the arrow exists follows from the
 * selection, so selecting an entry also changes its layout.
 */
#include "ui/app/shell_tab_button.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/app/theme.h"
#include "widgets/material_icon.h"

namespace vellumby {

namespace {

constexpr int kTabHeight = 48;
constexpr int kTabIcon = 20;
constexpr int kNavigationHeight = 68;
constexpr int kNavigationIcon = 24;
constexpr int kChooserIcon = 26;  // the compact chooser's icon is a little larger
constexpr int kArrow = 18;
constexpr int kGap = 6;
constexpr int kPillWidth = 64;
constexpr int kPillHeight = 32;
constexpr int kLabelPixelSize = 12;
// A navigation label too long for its entry is drawn smaller, down to this size, before it is
// cut: a narrow window at a large scale leaves each entry little more than its pill.
constexpr int kSmallestLabelPixelSize = 9;

}  // namespace

ShellTabButton::ShellTabButton(Form form, bool hasChooser, QWidget* parent)
    : QAbstractButton(parent), form_(form), hasChooser_(hasChooser) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The keyboard has no arrow to aim at: a key that presses the selected tab-bar entry asks
    // for its chooser. (A selected navigation entry opens its chooser on any press already.)
    if (form_ == Form::tab) {
        // Connected in the constructor, so it runs before slots that the owner connects later and
        // still sees the selection as it was before the press. A key on an unselected entry
        // therefore just clicks, while a key on the selected one clicks and asks for the chooser
        // as well.
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (!releasingMouse_ && arrowShown()) emit chooserRequested();
        });
    }
}

void ShellTabButton::setEntry(QString icon, QString selectedIcon, QString label) {
    icon_ = std::move(icon);
    selectedIcon_ = std::move(selectedIcon);
    label_ = std::move(label);
    setText(label_);
    setAccessibleName(label_);
    if (hasChooser_) setToolTip(label_);
    updateGeometry();
    update();
}

void ShellTabButton::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

QString ShellTabButton::currentIcon() const {
    return selected_ && !selectedIcon_.isEmpty() ? selectedIcon_ : icon_;
}

// A plain tab entry 89 pixels wide shows its icon alone, one of 90 its label too. An entry with a
// chooser answers true at any width, but layoutFor can still leave its label rectangle empty when
// no room is left.
bool ShellTabButton::labelShown() const {
    if (form_ == Form::navigation || hasChooser_) return true;
    return width() >= kMinLabelledWidth;
}

QRect ShellTabButton::arrowRect() const { return arrowShown() ? layoutFor().arrow : QRect(); }

// The navigation branch must return without calling labelFont(): for that form labelFont() asks
// layoutFor() for the label's width, and the two would otherwise call each other without end.
ShellTabButton::Layout ShellTabButton::layoutFor() const {
    Layout result;
    const bool arrow = arrowShown();
    if (form_ == Form::navigation) {
        const int iconSize = hasChooser_ ? kChooserIcon : kNavigationIcon;
        result.pill = QRect((width() - kPillWidth) / 2, 8, kPillWidth, kPillHeight);
        // The arrow counts 4 pixels less than its size because it overlaps the icon. At width 80
        // the pill spans x 8 to 71 and its centre rounds down to 39, which the + 1 makes up for: a
        // plain 24-pixel icon spans 28 to 51, while a chooser's icon spans 20 to 45 and its arrow
        // 42 to 59.
        const int contentWidth = iconSize + (arrow ? kArrow - 4 : 0);
        const int left = result.pill.center().x() - contentWidth / 2 + 1;
        const int top = result.pill.center().y() - iconSize / 2 + 1;
        result.icon = QRect(left, top, iconSize, iconSize);
        if (arrow)
            result.arrow = QRect(result.icon.right() - 3, result.pill.center().y() - kArrow / 2 + 1,
                                 kArrow, kArrow);
        result.label = QRect(0, result.pill.bottom() + 4, width(), 18);
        return result;
    }
    const QFont labelFont = this->labelFont();
    // With an arrow at width 200 this gives 132, so the label gets at most 126. In a very narrow
    // entry it goes below zero; the labelWidth > 0 tests then leave the label out and keep the
    // icon and arrow centred.
    const int available = width() - 24 - kTabIcon - (arrow ? kArrow + kGap : 0);
    const int labelWidth =
        labelShown()
            // A little beyond the advance: eliding also counts the last glyph's bearing.
            ? std::min(QFontMetrics(labelFont).horizontalAdvance(label_) + 4, available - kGap)
            : 0;
    const int contentWidth =
        kTabIcon + (labelWidth > 0 ? kGap + labelWidth : 0) + (arrow ? kArrow : 0);
    int x = (width() - contentWidth) / 2;
    const int middle = height() / 2;
    result.icon = QRect(x, middle - kTabIcon / 2, kTabIcon, kTabIcon);
    x += kTabIcon;
    if (labelWidth > 0) {
        result.label = QRect(x + kGap, 0, labelWidth, height());
        x += kGap + labelWidth;
    }
    if (arrow) result.arrow = QRect(x, middle - kArrow / 2, kArrow, kArrow);
    return result;
}

QSize ShellTabButton::sizeHint() const {
    if (form_ == Form::navigation) return QSize(kPillWidth + 8, kNavigationHeight);
    // The room of the whole label as layoutFor gives it, in the selected entry's (wider) weight,
    // and of the arrow that a selected chooser shows.
    QFont font = labelFont();
    // Measuring in the selected weight, and counting the arrow for an unselected chooser too,
    // keeps the hint the same when the selection changes, so setSelected needs just a repaint. A
    // label with an advance of 60 asks for 114 pixels, or 138 with a chooser.
    font.setWeight(QFont::DemiBold);
    const int labelWidth = QFontMetrics(font).horizontalAdvance(label_) + 4;
    return QSize(24 + kTabIcon + kGap + labelWidth + (hasChooser_ ? kGap + kArrow : 0), kTabHeight);
}

QString ShellTabButton::shownLabel() const {
    const Layout layout = layoutFor();
    if (layout.label.isEmpty()) return QString();
    return QFontMetrics(labelFont()).elidedText(label_, Qt::ElideRight, layout.label.width());
}

QSize ShellTabButton::minimumSizeHint() const {
    return QSize(form_ == Form::navigation ? 48 : 40,
                 form_ == Form::navigation ? kNavigationHeight : kTabHeight);
}

// Navigation labels start at 12 pixels and shrink one at a time until eliding leaves the text
// unchanged or 9 is reached; at 9 shownLabel() may still cut it. Tab labels keep the widget's font
// size and are cut straight away.
QFont ShellTabButton::labelFont() const {
    QFont result = font();
    result.setWeight(selected_ ? QFont::DemiBold : QFont::Medium);
    if (form_ == Form::navigation) {
        const int room = layoutFor().label.width();
        int pixels = kLabelPixelSize;
        result.setPixelSize(pixels);
        while (pixels > kSmallestLabelPixelSize &&
               QFontMetrics(result).elidedText(label_, Qt::ElideRight, room) != label_)
            result.setPixelSize(--pixels);
    }
    return result;
}

void ShellTabButton::focusInEvent(QFocusEvent* event) {
    // Only focus that the keyboard moved here is drawn.
    keyboardFocus_ =
        event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void ShellTabButton::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
}

bool ShellTabButton::hitButton(const QPoint& position) const { return rect().contains(position); }

void ShellTabButton::mouseReleaseEvent(QMouseEvent* event) {
    // The base class does not get this release, so no clicked signal follows; setDown(false) ends
    // the pressed look in its place. Where the button is released decides, not where the press
    // began.
    if (event->button() == Qt::LeftButton && isDown() && arrowShown() &&
        arrowRect().contains(event->position().toPoint())) {
        setDown(false);
        event->accept();
        emit chooserRequested();
        return;
    }
    // The base class emits clicked inside this call, and the flag tells the constructor's slot
    // that the click came from the mouse.
    releasingMouse_ = true;
    QAbstractButton::mouseReleaseEvent(event);
    releasingMouse_ = false;
}

void ShellTabButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Layout layout = layoutFor();
    const QColor accent = QColor::fromRgba(theme::kPrimary);
    const QColor quiet = QColor::fromRgba(theme::kSecondaryText);
    const QColor text = QColor::fromRgba(theme::kText);
    QColor iconColour;
    QColor labelColour;
    if (form_ == Form::navigation) {
        if (selected_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgba(theme::kTonal));
            painter.drawRoundedRect(layout.pill, kPillHeight / 2.0, kPillHeight / 2.0);
        }
        iconColour = selected_ ? QColor::fromRgba(theme::kOnTonal) : quiet;
        labelColour = selected_ ? text : quiet;
    } else {
        if (selected_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(accent);
            // An empty rectangle's right() is -1, so a missing label or arrow drops out of the
            // maximum. With the icon alone the width would come out too small, and the lower bound
            // of 28 lets the line reach 4 pixels past the icon on both sides.
            const int lineWidth =
                std::max(layout.label.right(), layout.arrow.right()) - layout.icon.left() + 8;
            painter.drawRoundedRect(
                QRect(layout.icon.left() - 4, height() - 3, std::max(lineWidth, kTabIcon + 8), 3),
                1.5, 1.5);
        }
        iconColour = selected_ ? accent : quiet;
        labelColour = selected_ ? accent : quiet;
    }
    if (keyboardFocus_) {
        painter.setPen(QPen(accent, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(rect().adjusted(2, 2, -3, -3), 8, 8);
    }
    painter.setFont(material_icons::font(layout.icon.height()));
    painter.setPen(iconColour);
    painter.drawText(layout.icon, Qt::AlignCenter, currentIcon());
    if (!layout.arrow.isEmpty()) {
        painter.setFont(material_icons::font(layout.arrow.height()));
        painter.drawText(layout.arrow, Qt::AlignCenter, QStringLiteral("arrow_drop_down"));
    }
    if (!layout.label.isEmpty()) {
        const QFont labelFont = this->labelFont();
        painter.setFont(labelFont);
        painter.setPen(labelColour);
        painter.drawText(layout.label,
                         (form_ == Form::navigation ? Qt::AlignHCenter | Qt::AlignTop
                                                    : Qt::AlignLeft | Qt::AlignVCenter),
                         shownLabel());
    }
}

}  // namespace vellumby
