/*
 * Slides pages laid side by side by changing one fractional position, and draws the matching row
 * of dots. Drags, animation steps and jumps all go through setPosition, which moves the page
 * widgets and announces a new current page once the rounded position changes. The target page is
 * kept apart from the current one, because during a slide they differ. The dots run their own
 * animation and learn of a page change only through setCurrentIndex.
 */
#include "widgets/page_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

#include "ui/app/theme.h"

namespace vellumby {

namespace {

// A swipe of this share of the width moves to the neighbouring page.
constexpr qreal kSwipeShare = 0.2;
constexpr int kSettleMs = 250;

constexpr int kDotWidth = 8;
constexpr int kCurrentDotWidth = 24;
constexpr int kDotSpacing = 8;
constexpr int kDotChangeMs = 200;

}  // namespace

PageView::PageView(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this)) {
    setFocusPolicy(Qt::StrongFocus);
    animation_->setEasingCurve(QEasingCurve::InOutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setPosition(value.toReal()); });
}

void PageView::addPage(QWidget* page) {
    // Changing the parent hides a widget, so the page has to be shown afterwards; laying out first
    // puts it in place before it is visible.
    page->setParent(this);
    pages_.push_back(page);
    layoutPages();
    page->show();
}

void PageView::animateToPage(int index, int durationMs) {
    if (pages_.empty()) return;
    targetIndex_ = qBound(0, index, count() - 1);
    animation_->stop();
    animation_->setDuration(durationMs);
    // Starting from the fractional position lets a slide that interrupts another continue without
    // a jump.
    animation_->setStartValue(position_);
    // The animation interpolates only between values of one type, so the index is converted to
    // match position_.
    animation_->setEndValue(qreal(targetIndex_));
    animation_->start();
}

void PageView::jumpToPage(int index) {
    if (pages_.empty()) return;
    // A slide left running would overwrite the new position at its next step.
    animation_->stop();
    targetIndex_ = qBound(0, index, count() - 1);
    setPosition(targetIndex_);
}

void PageView::setPosition(qreal position) {
    position_ = position;
    layoutPages();
    // Halves round up here: 1.4 still counts as page 1, 1.5 as page 2.
    const int index = qBound(0, int(std::lround(position_)), qMax(0, count() - 1));
    if (index != currentIndex_) {
        currentIndex_ = index;
        emit currentIndexChanged(index);
    }
}

void PageView::layoutPages() {
    for (size_t index = 0; index < pages_.size(); ++index) {
        // With a width of 400 and position 1.5, page 1 lands at -200 and page 2 at 200.
        const int x = int(std::lround((qreal(index) - position_) * width()));
        pages_[index]->setGeometry(x, 0, width(), height());
    }
}

void PageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The position is counted in pages, not pixels, so the same page stays in view at the new
    // width.
    layoutPages();
}

void PageView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || pages_.empty()) return QWidget::mousePressEvent(event);
    // A press catches a slide midway, so the drag may start from a fractional position.
    animation_->stop();
    dragging_ = true;
    dragStartX_ = event->position().x();
    dragStartPosition_ = position_;
    event->accept();
}

void PageView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || width() == 0) return QWidget::mouseMoveEvent(event);
    const qreal moved = (event->position().x() - dragStartX_) / width();
    // Dragging left makes `moved` negative and so raises the position; the bounds stop the drag at
    // the first and last page.
    setPosition(qBound(0.0, dragStartPosition_ - moved, qreal(count() - 1)));
    event->accept();
}

void PageView::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_) return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
    const qreal moved = position_ - dragStartPosition_;
    const int start = int(std::lround(dragStartPosition_));
    int target = start;
    // Each further page needs a full width beyond the share: moving by 0.3 or 1.1 pages goes one
    // page on, 1.3 goes two. Within 0.2 either way the target stays the start page and the view
    // slides back.
    if (moved > kSwipeShare) target = start + int(std::ceil(moved - kSwipeShare));
    if (moved < -kSwipeShare) target = start - int(std::ceil(-moved - kSwipeShare));
    // The target may lie past the last page and is clamped there: with two pages, a drag caught at
    // 0.6 and pulled to 1.0 asks for page 2 and gets page 1.
    animateToPage(target, kSettleMs);
    event->accept();
}

void PageView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Right) {
        // Counting from the target makes two quick presses move two pages, even while the first
        // slide is still running.
        animateToPage(targetIndex_ + 1);
    } else if (event->key() == Qt::Key_Left) {
        animateToPage(targetIndex_ - 1);
    } else {
        return QWidget::keyPressEvent(event);
    }
    event->accept();
}

PageIndicator::PageIndicator(int count, QWidget* parent)
    : QWidget(parent), count_(count), animation_(new QVariantAnimation(this)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    animation_->setDuration(kDotChangeMs);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toReal();
        update();
    });
}

void PageIndicator::setCurrentIndex(int index) {
    if (index == currentIndex_) return;
    // The old index must be saved before it is overwritten, since its dot is the one that shrinks.
    previousIndex_ = currentIndex_;
    currentIndex_ = index;
    progress_ = 0;
    animation_->stop();
    animation_->start();
    update();
}

qreal PageIndicator::dotWidth(int index) const {
    const qreal grow = kCurrentDotWidth - kDotWidth;
    // The current dot is tested first because both indexes start at 0, where the dot must have its
    // full width. At progress 0.25 the new dot is 12 wide and the old one 20; the sum stays 32, so
    // the row keeps its length.
    if (index == currentIndex_) return kDotWidth + grow * progress_;
    if (index == previousIndex_) return kDotWidth + grow * (1 - progress_);
    return kDotWidth;
}

QSize PageIndicator::sizeHint() const {
    // One wide dot plus a narrow dot and a gap for each other page: three pages need 24 + 2 * 16 =
    // 56.
    return QSize(count_ > 0 ? kCurrentDotWidth + (count_ - 1) * (kDotWidth + kDotSpacing) : 0,
                 kDotWidth);
}

void PageIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor idle = QColor::fromRgba(theme::kSecondaryText);
    idle.setAlphaF(0.4f);
    qreal x = (width() - sizeHint().width()) / 2.0;
    const qreal y = (height() - kDotWidth) / 2.0;
    for (int index = 0; index < count_; ++index) {
        const qreal dot = dotWidth(index);
        painter.setBrush(index == currentIndex_ ? QColor::fromRgba(theme::kPrimary) : idle);
        painter.drawRoundedRect(QRectF(x, y, dot, kDotWidth), kDotWidth / 2.0, kDotWidth / 2.0);
        x += dot + kDotSpacing;
    }
}

}  // namespace vellumby
