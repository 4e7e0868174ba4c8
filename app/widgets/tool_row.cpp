/*
 * Lays icon buttons out by hand on one line and offers those that do not fit in a menu. Adding a
 * button, a resize, and layout, font or style events all lead to arrange(), which sets geometry
 * and visibility. That visibility is then the only record of what overflowed, read by shownFor()
 * and showMore(). The menu finds its button again by object name, so the names must differ.
 */
#include "widgets/tool_row.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

#include "widgets/buttons.h"
#include "widgets/enter_presses_button.h"
#include "widgets/popup_menu.h"

namespace vellumby {

namespace {

constexpr int kToolRowSpacing = 2;

}  // namespace

ToolRow::ToolRow(const QString& moreName, QWidget* parent) : QWidget(parent) {
    more_ = makeIconButton(QStringLiteral("keyboard_double_arrow_right"), QString(), this);
    more_->setObjectName(moreName);
    more_->hide();
    connect(more_, &QToolButton::clicked, this, [this] { showMore(); });
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ToolRow::addButton(QToolButton* button) {
    button->setParent(this);
    buttons_.append(button);
    // A tool is a command, its checked state (bold on) only shown: Enter uses it as Space does.
    button->setProperty(kEnterPressesCheckable, true);
    // The more button follows the last button in the Tab order.
    QWidget::setTabOrder(button, more_);
    updateGeometry();
    arrange();
}

QWidget* ToolRow::shownFor(QWidget* button) const {
    return button && button->isVisibleTo(this) ? button : more_;
}

// Hidden buttons count too, so the row keeps asking for the width that would show them all. Three
// 28-pixel buttons ask for 28 + 2 + 28 + 2 + 28 = 88.
QSize ToolRow::sizeHint() const {
    int width = 0;
    int height = more_->sizeHint().height();
    for (const QToolButton* button : buttons_) {
        const QSize hint = button->sizeHint();
        width += (width > 0 ? kToolRowSpacing : 0) + hint.width();
        height = qMax(height, hint.height());
    }
    return {width, height};
}

QSize ToolRow::minimumSizeHint() const { return {more_->sizeHint().width(), sizeHint().height()}; }

void ToolRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

bool ToolRow::event(QEvent* event) {
    // A button's new icon or font changes what fits.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange)
        arrange();
    return QWidget::event(event);
}

void ToolRow::arrange() {
    const int available = width();
    const int height = sizeHint().height();
    const bool all = sizeHint().width() <= available;
    // Without room for all, the more button takes the end of the row.
    const QSize moreSize = more_->sizeHint();
    const int room = all ? available : available - moreSize.width() - kToolRowSpacing;
    int x = 0;
    bool full = false;
    for (QToolButton* button : buttons_) {
        const QSize hint = button->sizeHint();
        // Once one button does not fit, the later ones hide as well, even a narrower one, which
        // keeps the order. With three 28-pixel buttons and a more button as wide in 70 pixels,
        // room is 70 - 28 - 2 = 40: the first ends at 28 and stays, the second would end at 58 and
        // hides.
        full = full || x + hint.width() > room;
        if (full) {
            button->hide();
            continue;
        }
        button->setGeometry(x, (height - hint.height()) / 2, hint.width(), hint.height());
        button->show();
        x += hint.width() + kToolRowSpacing;
    }
    more_->setVisible(!all);
    if (!all) {
        more_->setGeometry(available - moreSize.width(), (height - moreSize.height()) / 2,
                           moreSize.width(), moreSize.height());
    }
}

QCoro::Task<void> ToolRow::showMore() {
    // The row may be destroyed while the menu is open, so this pointer is checked after the await
    // before the row is touched again.
    QPointer<ToolRow> self(this);
    auto* menu = new QMenu(this);
    menu->setObjectName(more_->objectName() + QStringLiteral("-menu"));
    for (QToolButton* button : buttons_) {
        if (button->isVisibleTo(this)) continue;
        QAction* entry = addChoice(menu, button->objectName(), button->toolTip(), button->icon());
        entry->setCheckable(button->isCheckable());
        entry->setChecked(button->isChecked());
        entry->setEnabled(button->isEnabled());
    }
    // The keyboard that opened the menu starts on its first entry.
    if (!menu->actions().isEmpty()) menu->setActiveAction(menu->actions().first());
    const QString chosen =
        co_await choose(menu, more_->mapToGlobal(QPoint(more_->width(), more_->height())));
    if (!self || chosen.isEmpty()) co_return;
    // Looked up afresh, since the buttons and their enabled state may have changed during the
    // wait.
    for (QToolButton* button : self->buttons_) {
        if (button->objectName() == chosen && button->isEnabled()) {
            button->click();
            break;
        }
    }
}

}  // namespace vellumby
