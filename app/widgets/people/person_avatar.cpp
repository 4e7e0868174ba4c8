/*
 * Draws filled round discs, one with initials centred on it and one plain; the avatar's paint
 * event uses the same static routine that outside painters can call.
 */
#include "widgets/people/person_avatar.h"

#include <QPainter>

namespace vellumby {

PersonAvatar::PersonAvatar(QString initials, QColor colour, int diameter, QWidget* parent)
    : QWidget(parent), initials_(std::move(initials)), colour_(colour), diameter_(diameter) {
    setFixedSize(diameter, diameter);
}

void PersonAvatar::paint(QPainter& painter, const QRect& rect, const QString& initials,
                         const QColor& colour) {
    // The painter is the caller's: its pen, brush, font and hints come back at restore().
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(rect);
    QFont font = painter.font();
    font.setBold(true);
    // Two fifths of the height, in whole pixels: 64 gives 25, and heights under 25 get the floor
    // of 10.
    font.setPixelSize(qMax(10, rect.height() * 2 / 5));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(rect, Qt::AlignCenter, initials);
    painter.restore();
}

void PersonAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), initials_, colour_);
}

ColourDot::ColourDot(QColor colour, int diameter, QWidget* parent)
    : QWidget(parent), colour_(colour), diameter_(diameter) {
    setFixedSize(diameter, diameter);
}

void ColourDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A new painter starts with a pen that would outline the dot.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    painter.drawEllipse(rect());
}

}  // namespace vellumby
