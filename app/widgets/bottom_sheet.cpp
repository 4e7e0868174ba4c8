#include "widgets/bottom_sheet.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVariantAnimation>

#include "ui/app/theme.h"
#include "widgets/field_scroll_area.h"

namespace vellumby {

namespace {

constexpr int kSlideMs = 200;
// The sheet never covers the top of the window entirely.
constexpr qreal kMaxHeightShare = 0.9;

}  // namespace

BottomSheet::BottomSheet(QWidget* context, const QString& title, int maxWidth,
                         ModalCard::Content content)
    : WindowOverlay(context),
      panel_(new ModalCard(QStringLiteral("sheet"), title, this, content)),
      maxWidth_(maxWidth),
      animation_(new QVariantAnimation(this)) {
    setFocusPolicy(Qt::StrongFocus);
    hide();
    animation_->setDuration(kSlideMs);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shown_ = value.toReal();
        place();
        update();
    });
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        if (result_.isDelivered()) deleteLater();
    });
    connect(panel_, &ModalCard::answered, this, &BottomSheet::finish);
}

BottomSheet::~BottomSheet() { result_.deliver(QVariant()); }

QCoro::Task<QVariant> BottomSheet::run(QWidget* start) {
    const PendingResult result = result_;
    previousFocus_ = QApplication::focusWidget();
    place();
    show();
    raise();
    // Focus moves into the sheet: the control chosen to start on, else its first focusable
    // control, else the sheet itself.
    QWidget* first = start && panel_->isAncestorOf(start) && takesTabFocus(start)
                         ? start
                         : panel_->nextInFocusChain();
    while (first && first != panel_ &&
           !(panel_->isAncestorOf(first) && first->focusPolicy() & Qt::TabFocus)) {
        first = first->nextInFocusChain();
    }
    if (first && panel_->isAncestorOf(first)) {
        first->setFocus(Qt::PopupFocusReason);
        revealFocusWithin(panel_);
    } else {
        setFocus(Qt::PopupFocusReason);
    }
    slide(1);
    co_return co_await result.wait();
}

void BottomSheet::finish(QVariant value) {
    if (result_.isDelivered()) return;
    result_.deliver(std::move(value));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    giveFocusBack(previousFocus_);
    // Sliding away, it takes no keyboard either: Tab passes over it to the screen's controls.
    setFocusPolicy(Qt::NoFocus);
    for (QWidget* child : findChildren<QWidget*>()) child->setFocusPolicy(Qt::NoFocus);
    slide(0);
}

void BottomSheet::slide(qreal to) {
    animation_->stop();
    animation_->setStartValue(shown_);
    animation_->setEndValue(to);
    animation_->start();
}

void BottomSheet::placeIn(const QRect& area) {
    setGeometry(area);
    const int width = qMin(area.width(), maxWidth_);
    panel_->setShort(area.height() < ModalCard::kShortWindowHeight);
    const int height = qMin(panel_->heightFor(width), int(area.height() * kMaxHeightShare));
    const int top = area.height() - int(height * shown_);
    panel_->setGeometry((area.width() - width) / 2, top, width, height);
}

bool BottomSheet::event(QEvent* event) {
    // The panel's content changed its size (a text box grew by a line): the panel takes the
    // height it now needs, within the window's share.
    if (event->type() == QEvent::LayoutRequest) {
        place();
        // The control that has the keyboard stays in view when the content moves it (laying
        // out to reveal it asks for no second reveal).
        FieldScrollArea::keepKeyboardInView(panel_, revealing_);
        return true;
    }
    return WindowOverlay::event(event);
}

bool BottomSheet::focusNextPrevChild(bool next) {
    // Tab stays within the panel.
    return cycleFocusWithin(panel_, next);
}

void BottomSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (dismissible_) finish(QVariant());
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // A button that has the keyboard takes Return itself, as it takes Space (the theme's
        // EnterPressesButton); else the default button answers.
        QPushButton* button = panel_->defaultButton();
        if (button && button->isEnabled()) button->click();
        event->accept();
        return;
    }
    WindowOverlay::keyPressEvent(event);
}

void BottomSheet::mousePressEvent(QMouseEvent* event) {
    if (dismissible_ && !panel_->geometry().contains(event->position().toPoint()))
        finish(QVariant());
    event->accept();
}

void BottomSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor scrim = QColor::fromRgba(theme::kScrim);
    scrim.setAlphaF(scrim.alphaF() * float(shown_));
    painter.fillRect(rect(), scrim);
}

}  // namespace vellumby
