/*
 * Draws a circle as a solid disc or a bare ring, from values set once at construction.
 */
#include "widgets/tasks/color_dot.h"

#include <QPainter>

namespace vellumby {

ColorDot::ColorDot(QColor colour, int diameter, bool filled, QWidget* parent)
    : QWidget(parent), colour_(colour), diameter_(diameter), filled_(filled) {
    setFixedSize(diameter, diameter);
}

void ColorDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline is centred on the ellipse's edge, so 0.75 of its 1.5 width falls outside; the
    // inset of 1 keeps it unclipped.
    const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (filled_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
    } else {
        painter.setPen(QPen(colour_, 1.5));
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawEllipse(circle);
}

}  // namespace vellumby
