/*
 * Draws a three-quarter arc that turns while the widget is shown. A repeating timer advances the
 * angle and asks for a repaint; the show and hide events start and stop it, so the arc resumes
 * from where it stood.
 */
#include "widgets/spinner.h"

#include <QPainter>
#include <QTimer>

#include "ui/app/theme.h"

namespace vellumby {

namespace {

constexpr int kFrameMs = 16;
constexpr int kDegreesPerFrame = 6;

}  // namespace

Spinner::Spinner(int diameter, QWidget* parent)
    : QWidget(parent), diameter_(diameter), timer_(new QTimer(this)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    timer_->setInterval(kFrameMs);
    connect(timer_, &QTimer::timeout, this, [this] {
        // Sixty steps of 6 degrees make a turn in about a second; the remainder takes 354 + 6 back
        // to 0.
        angle_ = (angle_ + kDegreesPerFrame) % 360;
        update();
    });
}

bool Spinner::isSpinning() const { return timer_->isActive(); }

QSize Spinner::sizeHint() const { return QSize(diameter_, diameter_); }

void Spinner::showEvent(QShowEvent* event) {
    timer_->start();
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent* event) {
    timer_->stop();
    QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = qMin(width(), height());
    const qreal stroke = qMax(2.0, side / 10.0);
    // A pen is centred on its path, so the circle shrinks by half a stroke on each side: a side of
    // 32 gives a stroke of 3.2 and a circle 28.8 across.
    const QRectF circle((width() - side) / 2.0 + stroke / 2, (height() - side) / 2.0 + stroke / 2,
                        side - stroke, side - stroke);
    QPen pen(QColor::fromRgba(theme::kPrimary), stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // Qt counts angles counter-clockwise in sixteenths of a degree.
    painter.drawArc(circle, -angle_ * 16, 270 * 16);
}

}  // namespace vellumby
