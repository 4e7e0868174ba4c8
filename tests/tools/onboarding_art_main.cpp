// Draws the three illustrations of the first-run introduction into assets/onboarding/:
//   onboarding_art <assets/onboarding folder>
// The pictures are simple flat drawings in the app's colours; run it again after changing one.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <cmath>
#include <functional>

namespace {

// Paints three pictures of 960 by 640 pixels and saves them as PNG files. `main` hands each
// picture function to `draw`, which gives it a painter on a new image; the picture fills the
// background first and then paints from back to front, so later shapes cover earlier ones.
// Positions are fixed pixels, mostly offsets from the rectangle of a card or bubble. The small
// helpers set the painter's pen and brush and do not put them back, so code after a helper call
// starts with what that call left.
constexpr int kWidth = 960;
constexpr int kHeight = 640;

const QColor kBackgroundTop(0x2B, 0x27, 0x24);
const QColor kBackgroundBottom(0x20, 0x1E, 0x1C);
const QColor kAccent(0xF2, 0x9A, 0x76);
const QColor kAccentDeep(0xC9, 0x6F, 0x4E);
const QColor kPaper(0xF2, 0xEC, 0xE7);
const QColor kPaperShade(0xD9, 0xCF, 0xC7);
const QColor kMuted(0xB9, 0xB0, 0xAA);
const QColor kInk(0x4A, 0x43, 0x3E);
const QColor kCard(0x3A, 0x35, 0x31);

// Must come first in a picture: the image starts with undefined pixels, and this fill is what
// covers all of them.
void background(QPainter& painter) {
    QLinearGradient gradient(0, 0, 0, kHeight);
    gradient.setColorAt(0, kBackgroundTop);
    gradient.setColorAt(1, kBackgroundBottom);
    painter.fillRect(0, 0, kWidth, kHeight, gradient);
    painter.setPen(Qt::NoPen);
    QColor glow = kAccent;
    // Alpha 28 of 255 is about 11 percent, so the circles only tint the gradient. The larger ones
    // run past the edges and are clipped: the one at x 820 with radius 190 would reach x 1010.
    glow.setAlpha(28);
    painter.setBrush(glow);
    painter.drawEllipse(QPointF(180, 140), 150, 150);
    painter.drawEllipse(QPointF(820, 520), 190, 190);
    glow.setAlpha(18);
    painter.setBrush(glow);
    painter.drawEllipse(QPointF(760, 110), 70, 70);
}

// The shadow is the same shape 10 units lower, painted first so that the card hides all but its
// lower rim. The offset follows the painter's transform, so it turns with a rotated card. Leaves
// no pen and `fill` as the brush.
void shadowedCard(QPainter& painter, const QRectF& rect, const QColor& fill, qreal radius) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 70));
    painter.drawRoundedRect(rect.translated(0, 10), radius, radius);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, radius, radius);
}

// Rounded bars that stand for lines of text.
void textLines(QPainter& painter, QPointF origin, const QList<qreal>& widths, qreal step,
               qreal thickness, const QColor& colour) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // Each bar starts `step` below the one before: with step 34 the offsets are 0, 34, 68 and 102.
    // A single bar never uses the step, which is why callers pass 0 for it.
    for (int index = 0; index < widths.size(); ++index) {
        painter.drawRoundedRect(
            QRectF(origin.x(), origin.y() + index * step, widths[index], thickness), thickness / 2,
            thickness / 2);
    }
}

// A four-pointed star. Every curve runs from one tip to the next with the centre as its control
// point, which pulls the sides inwards: for size 28 the tips lie 28 from the centre, but the
// middle of each side is only 7 across and 7 down from it.
void sparkle(QPainter& painter, QPointF centre, qreal size, const QColor& colour) {
    QPainterPath path;
    path.moveTo(centre.x(), centre.y() - size);
    path.quadTo(centre, QPointF(centre.x() + size, centre.y()));
    path.quadTo(centre, QPointF(centre.x(), centre.y() + size));
    path.quadTo(centre, QPointF(centre.x() - size, centre.y()));
    path.quadTo(centre, QPointF(centre.x(), centre.y() - size));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(path);
}

void tick(QPainter& painter, QPointF centre, qreal size, const QColor& colour) {
    QPen pen(colour, size / 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(centre.x() - size * 0.45, centre.y());
    path.lineTo(centre.x() - size * 0.12, centre.y() + size * 0.32);
    path.lineTo(centre.x() + size * 0.48, centre.y() - size * 0.32);
    painter.drawPath(path);
}

// Pages that link to each other: a stack of sheets, a bookmark, and a small graph of links.
void knowledgeBase(QPainter& painter) {
    background(painter);
    // Each sheet is turned about its own translated origin. Without save and restore the turns
    // would add up and the front page would be tilted too.
    painter.save();
    painter.translate(400, 330);
    painter.rotate(-9);
    shadowedCard(painter, QRectF(-170, -210, 300, 390), kMuted, 22);
    painter.restore();
    painter.save();
    painter.translate(420, 330);
    painter.rotate(4);
    shadowedCard(painter, QRectF(-160, -210, 300, 390), kPaperShade, 22);
    painter.restore();

    const QRectF front(300, 120, 300, 400);
    shadowedCard(painter, front, kPaper, 22);
    // Title and lines of text.
    textLines(painter, front.topLeft() + QPointF(36, 56), {170}, 0, 22, kInk);
    textLines(painter, front.topLeft() + QPointF(36, 110), {228, 200, 220, 150}, 34, 12, kMuted);
    textLines(painter, front.topLeft() + QPointF(36, 270), {210, 228, 120}, 34, 12, kMuted);
    // A linked word.
    painter.setBrush(kAccent);
    // Lies over the first bar of the second paragraph: that bar spans y 390 to 402, this one 388
    // to 404, so it hides the grey beneath it from x 420 to 516.
    painter.drawRoundedRect(QRectF(front.left() + 120, front.top() + 268, 96, 16), 8, 8);
    // The bookmark.
    QPainterPath ribbon;
    ribbon.moveTo(front.right() - 80, front.top());
    ribbon.lineTo(front.right() - 40, front.top());
    ribbon.lineTo(front.right() - 40, front.top() + 80);
    // The notch: this point is 16 above the two lower corners and midway between them, which gives
    // the swallowtail end.
    ribbon.lineTo(front.right() - 60, front.top() + 64);
    ribbon.lineTo(front.right() - 80, front.top() + 80);
    ribbon.closeSubpath();
    painter.setBrush(kAccent);
    painter.drawPath(ribbon);

    // The graph of linked pages to the right.
    const QPointF from(front.left() + 216, front.top() + 276);
    const QList<QPointF> nodes = {{720, 200}, {790, 330}, {700, 450}};
    QPen link(kAccent, 5, Qt::DashLine, Qt::RoundCap);
    // Dash lengths count in pen widths: 2.0 and 2.2 at width 5 are 10 pixels of dash and 11 of
    // gap, and the round caps take some of the gap.
    link.setDashPattern({2.0, 2.2});
    // The links go to the centres of the nodes and are drawn before the cards, which then cover
    // their ends.
    for (const QPointF& node : nodes) {
        painter.setPen(link);
        painter.drawLine(from, node);
    }
    painter.setPen(QPen(kAccent, 5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(nodes[0], nodes[1]);
    painter.drawLine(nodes[1], nodes[2]);
    for (int index = 0; index < nodes.size(); ++index) {
        // Centred on the node, as 38 and 30 are half of 76 and 60. The middle node takes the
        // accent colour, and its bars turn light to stay readable.
        shadowedCard(painter, QRectF(nodes[index] - QPointF(38, 30), QSizeF(76, 60)),
                     index == 1 ? kAccent : kCard, 16);
        textLines(painter, nodes[index] - QPointF(22, 10), {44, 30}, 14, 7,
                  index == 1 ? kPaper : kMuted);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(kAccentDeep);
    painter.drawEllipse(from, 9, 9);
}

// A checklist with some tasks done, and a calendar page beside it.
void tasks(QPainter& painter) {
    background(painter);
    const QRectF list(230, 110, 400, 420);
    shadowedCard(painter, list, kPaper, 26);
    textLines(painter, list.topLeft() + QPointF(40, 44), {160}, 0, 22, kInk);
    const QList<qreal> widths = {230, 190, 250, 170};
    for (int index = 0; index < widths.size(); ++index) {
        // The rows are 80 apart, with centres at y 238, 318, 398 and 478; the last circle ends at
        // 499, inside the card's bottom edge at 530.
        const QPointF centre(list.left() + 62, list.top() + 128 + index * 80);
        const bool done = index < 2;
        // A done task is a filled disc without outline, an open one a ring: the transparent brush
        // lets the paper show through.
        painter.setPen(done ? Qt::NoPen : QPen(kMuted, 5));
        painter.setBrush(done ? kAccent : Qt::transparent);
        painter.drawEllipse(centre, 21, 21);
        if (done) tick(painter, centre, 26, kPaper);
        textLines(painter, QPointF(centre.x() + 44, centre.y() - 7), {widths[index]}, 0, 14,
                  done ? kPaperShade : kMuted);
        // The divider lies 40 below the centre, halfway to the next row, so the last row has none.
        if (index < widths.size() - 1) {
            painter.setPen(QPen(QColor(0xE6, 0xDE, 0xD7), 2));
            painter.drawLine(QPointF(list.left() + 36, centre.y() + 40),
                             QPointF(list.right() - 36, centre.y() + 40));
        }
    }

    // The calendar page.
    const QRectF calendar(590, 80, 190, 190);
    shadowedCard(painter, calendar, kCard, 24);
    QPainterPath header;
    header.addRoundedRect(QRectF(calendar.topLeft(), QSizeF(calendar.width(), 70)), 24, 24);
    QPainterPath lower;
    // Squares off the header's lower corners: the rounded shape is 70 high and this strip covers
    // its lowest 30, more than the corner radius of 24. Only the top corners stay round, in line
    // with the card's.
    lower.addRect(QRectF(calendar.left(), calendar.top() + 40, calendar.width(), 30));
    painter.setPen(Qt::NoPen);
    painter.setBrush(kAccent);
    painter.drawPath(header.united(lower));
    for (int ring = 0; ring < 2; ++ring) {
        painter.setBrush(kPaper);
        // The rings stand 14 above the page and reach 20 into it. They are 50 from either side:
        // the second ends at 50 + 78 + 12 = 140 of 190.
        painter.drawRoundedRect(
            QRectF(calendar.left() + 50 + ring * 78, calendar.top() - 14, 12, 34), 6, 6);
    }
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) {
            // The third dot of the second row, at (702, 208), is larger and in the accent colour.
            const bool today = row == 1 && column == 2;
            painter.setBrush(today ? kAccent : kMuted);
            painter.drawEllipse(
                QPointF(calendar.left() + 44 + column * 34, calendar.top() + 98 + row * 30),
                today ? 10 : 6, today ? 10 : 6);
        }
    }
    sparkle(painter, QPointF(810, 330), 22, kAccent);
    sparkle(painter, QPointF(190, 470), 16, kPaperShade);
}

// A conversation with the assistant: a question, an answer, and sparkles.
void aiChat(QPainter& painter) {
    background(painter);
    // The user's question, on the right.
    QPainterPath question;
    const QRectF asked(440, 110, 330, 120);
    question.addRoundedRect(asked, 30, 30);
    QPainterPath askedTail;
    // The tail starts inside the bubble, 10 above its bottom edge, so that the union has no gap
    // between them.
    askedTail.moveTo(asked.right() - 60, asked.bottom() - 10);
    askedTail.lineTo(asked.right() - 10, asked.bottom() + 34);
    askedTail.lineTo(asked.right() - 24, asked.bottom() - 24);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 70));
    // United into one outline because the shadow is translucent: drawn apart, bubble and tail
    // would darken twice where they overlap.
    painter.drawPath(question.united(askedTail).translated(0, 10));
    painter.setBrush(kAccent);
    painter.drawPath(question.united(askedTail));
    textLines(painter, asked.topLeft() + QPointF(34, 38), {250, 170}, 32, 14, kPaper);

    // The assistant's answer, on the left.
    QPainterPath answer;
    const QRectF answered(190, 290, 420, 210);
    answer.addRoundedRect(answered, 30, 30);
    QPainterPath answerTail;
    // The question's tail mirrored, with the same distances taken from the left edge instead of
    // the right.
    answerTail.moveTo(answered.left() + 60, answered.bottom() - 10);
    answerTail.lineTo(answered.left() + 10, answered.bottom() + 34);
    answerTail.lineTo(answered.left() + 24, answered.bottom() - 24);
    painter.setBrush(QColor(0, 0, 0, 70));
    painter.drawPath(answer.united(answerTail).translated(0, 10));
    painter.setBrush(kPaper);
    painter.drawPath(answer.united(answerTail));
    textLines(painter, answered.topLeft() + QPointF(36, 40), {330, 300, 340}, 32, 14, kMuted);
    // A found note inside the answer.
    const QRectF found(answered.left() + 36, answered.top() + 136, 250, 46);
    painter.setBrush(kPaperShade);
    painter.drawRoundedRect(found, 14, 14);
    painter.setBrush(kAccent);
    // Centred in the note's height: (46 - 20) / 2 = 13. The bar beside it is 12 high and so starts
    // at 17.
    painter.drawRoundedRect(QRectF(found.left() + 14, found.top() + 13, 20, 20), 6, 6);
    textLines(painter, found.topLeft() + QPointF(48, 17), {150}, 0, 12, kInk);

    // The assistant's avatar.
    painter.setBrush(kCard);
    painter.drawEllipse(QPointF(150, 250), 46, 46);
    sparkle(painter, QPointF(150, 250), 28, kAccent);

    sparkle(painter, QPointF(800, 330), 30, kAccent);
    sparkle(painter, QPointF(850, 400), 16, kPaperShade);
    sparkle(painter, QPointF(380, 90), 14, kPaperShade);
}

// Paints one picture in memory and writes it, replacing a file of that name. Returns false when it
// can't be saved, for example when the folder does not exist, as nothing here creates it.
bool draw(const QString& path, const std::function<void(QPainter&)>& picture) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    picture(painter);
    // Painting is ended before the image is encoded, so that nothing is still drawing on it.
    painter.end();
    // Qt's quality scale runs from 0 to 100, and for PNG a low value means stronger compression;
    // the pixels are the same either way.
    return image.save(path, "PNG", 9);
}

}  // namespace

int main(int argc, char** argv) {
    // Has to be set before the application object, whose constructor picks the platform plugin;
    // this way the tool runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QTextStream err(stderr);
    // Checked after the application object is made, since that removes the options Qt itself
    // understands from argc.
    if (argc != 2) {
        err << "usage: onboarding_art <assets/onboarding folder>\n";
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // Stops at the first picture that fails; those written before it stay in the folder.
    const bool written =
        draw(folder.filePath(QStringLiteral("knowledge_base.png")), knowledgeBase) &&
        draw(folder.filePath(QStringLiteral("tasks.png")), tasks) &&
        draw(folder.filePath(QStringLiteral("ai_chat.png")), aiChat);
    if (!written) {
        err << "could not write the pictures into " << folder.absolutePath() << "\n";
        return 1;
    }
    return 0;
}
