#include "widgets/tasks/task_list_empty_state.h"

#include <QApplication>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "widgets/tasks/task_card.h"

namespace vellumby {

namespace {

// Room between the texts and the focus ring around them.
constexpr int kRingMargin = 8;

bool holdsKeyboard(const QWidget* part) {
    const QWidget* focused = QApplication::focusWidget();
    return focused && (focused == part || part->isAncestorOf(focused));
}

}  // namespace

TaskListEmptyState::TaskListEmptyState(QWidget* parent)
    : QWidget(parent), area_(new QScrollArea(this)), body_(new QWidget()) {
    // Never a Tab stop of its own: it holds the keyboard only as the list's heir.
    setFocusPolicy(Qt::NoFocus);
    area_->setFocusPolicy(Qt::NoFocus);
    area_->setFrameShape(QFrame::NoFrame);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setWidgetResizable(true);
    area_->setWidget(body_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(area_);
}

void TaskListEmptyState::showInPlaceOf(QWidget* list, bool empty) {
    if (!empty) {
        const bool hadKeyboard = holdsKeyboard(this) && isVisible();
        list->setVisible(true);
        setVisible(false);
        if (hadKeyboard) list->setFocus(Qt::OtherFocusReason);
        return;
    }
    const bool listHadKeyboard = holdsKeyboard(list) && list->isVisible();
    setVisible(true);
    // The keyboard moves before the list hides, so that it never passes through another control.
    if (listHadKeyboard) setFocus(Qt::OtherFocusReason);
    list->setVisible(false);
}

void TaskListEmptyState::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void TaskListEmptyState::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void TaskListEmptyState::paintEvent(QPaintEvent*) {
    if (!hasFocus()) return;
    QRect texts;
    for (const QWidget* child : body_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible()) texts |= QRect(child->mapTo(this, QPoint(0, 0)), child->size());
    }
    if (texts.isEmpty()) return;
    QPainter painter(this);
    const QRect ring = texts.adjusted(-kRingMargin, -kRingMargin, kRingMargin, kRingMargin);
    paintFocusRing(painter, ring.intersected(rect()), 12);
}

}  // namespace vellumby
