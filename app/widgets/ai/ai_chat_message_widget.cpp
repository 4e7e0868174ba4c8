/*
 * Builds the row for one chat message out of nested widgets. Colours and corner radii are gathered
 * in a RoundedBox::Look, which the box paints itself; the bubble, the themed card, the avatar and
 * the list of actions all rest on that one paint routine. The constructor picks the side and the
 * box by the message's role and fills in the texts once; resizeEvent then fits the text's width to
 * the row. The `dark` flag is read only while building, so a row does not recolour itself
 * afterwards.
 */
#include "widgets/ai/ai_chat_message_widget.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "widgets/material_icon.h"

namespace vellumby {

namespace ai_colours {

QColor accent(bool dark) { return QColor::fromRgba(dark ? kPink : kChocolate); }

// Replaces the alpha of `colour` rather than scaling it, so the 0xFF in the constants has no
// effect here. `opacity` runs from 0 to 1.
QColor withAlpha(QRgb colour, double opacity) {
    QColor result = QColor::fromRgba(colour);
    result.setAlphaF(float(opacity));
    return result;
}

QColor text(bool dark) { return dark ? QColor(Qt::white) : QColor::fromRgba(kDarkBrown); }

}  // namespace ai_colours

namespace {

const QString kGenericActionIcon = QStringLiteral("settings_suggest");

// The label is held as a translation key, not as text, so each lookup gives it in the language
// current at that moment.
struct KnownAction {
    const char* icon;
    const char* labelKey;
};

// The actions the assistant reports, by their normalised name.
const QHash<QString, KnownAction>& knownActions() {
    // Keys must be lower case with underscores, the form aiChatActionInfo looks up; any other
    // spelling would never match. Two names may share an entry's look, as get_notes and read_notes
    // do.
    static const QHash<QString, KnownAction> table = {
        {QStringLiteral("get_tasks"), {"task_alt", "ai_chat.action.get_tasks"}},
        {QStringLiteral("create_task"), {"add_task", "ai_chat.action.create_task"}},
        {QStringLiteral("update_task"), {"edit", "ai_chat.action.update_task"}},
        {QStringLiteral("delete_task"), {"delete_outline", "ai_chat.action.delete_task"}},
        {QStringLiteral("complete_task"), {"check_circle_outline", "ai_chat.action.complete_task"}},
        {QStringLiteral("search_notes"), {"search", "ai_chat.action.search_notes"}},
        {QStringLiteral("get_notes"), {"article", "ai_chat.action.get_notes"}},
        {QStringLiteral("read_notes"), {"article", "ai_chat.action.get_notes"}},
        {QStringLiteral("create_note"), {"note_add", "ai_chat.action.create_note"}},
        {QStringLiteral("update_note"), {"edit_note", "ai_chat.action.update_note"}},
        {QStringLiteral("edit_note"), {"edit_note", "ai_chat.action.update_note"}},
        {QStringLiteral("get_categories"), {"category", "ai_chat.action.get_categories"}},
        {QStringLiteral("reschedule_task"), {"calendar_today", "ai_chat.action.reschedule_task"}},
    };
    return table;
}

QString colourName(const QColor& colour) { return colour.name(QColor::HexArgb); }

QLabel* label(const QString& text, const QColor& colour, int pixelSize, QWidget* parent) {
    auto* result = new QLabel(text, parent);
    result->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; background: transparent;")
                              .arg(colourName(colour))
                              .arg(pixelSize));
    return result;
}

QLabel* contentLabel(const QString& text, bool dark, QWidget* parent) {
    QLabel* result = label(text, ai_colours::text(dark), 15, parent);
    result->setObjectName(QStringLiteral("ai-chat-message-text"));
    // Without this QLabel guesses the format, and a message that looks like markup would be shown
    // as rich text instead of literally.
    result->setTextFormat(Qt::PlainText);
    result->setWordWrap(true);
    result->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return result;
}

// The time is printed in whatever time zone the timestamp carries; nothing is converted here.
QLabel* timestampLabel(const QDateTime& timestamp, QWidget* parent) {
    QLabel* result =
        label(timestamp.toString(QStringLiteral("HH:mm")), QColor(0x9E, 0x9E, 0x9E), 11, parent);
    result->setObjectName(QStringLiteral("ai-chat-message-time"));
    return result;
}

}  // namespace

RoundedBox::RoundedBox(Look look, QWidget* parent) : QFrame(parent), look_(std::move(look)) {
    // The path leaves the corners unpainted, so what lies behind the box has to show through
    // there.
    setAttribute(Qt::WA_TranslucentBackground);
}

// Traces the outline clockwise from the top edge, one line and one quarter arc per corner. Each
// arc sits in a square of twice the radius; Qt counts angles anticlockwise from three o'clock, so
// a sweep of -90 turns clockwise. The radii are not clamped: two corners on one side must fit
// within its length.
void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the path, so half its width would fall outside the widget and be cut
    // off. A border of 1.5 moves the path in by 0.75 on every side.
    const double inset = look_.borderWidth / 2;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    const double tl = look_.radii[0], tr = look_.radii[1], br = look_.radii[2], bl = look_.radii[3];
    QPainterPath path;
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    painter.fillPath(path, look_.fill);
    // A Look whose border colour was never set holds an invalid QColor and gets no outline, even
    // though its width defaults to 1. The inner half of the stroke lies over the fill, so a
    // translucent border blends with it there.
    if (look_.borderWidth > 0 && look_.border.isValid()) {
        painter.setPen(QPen(look_.border, look_.borderWidth));
        painter.drawPath(path);
    }
}

namespace {

RoundedBox::Look themedLook(bool dark, double radius) {
    RoundedBox::Look look;
    look.fill = dark ? ai_colours::withAlpha(ai_colours::kPink, 0.15)
                     : QColor::fromRgba(ai_colours::kCream);
    look.border = dark ? ai_colours::withAlpha(ai_colours::kPink, 0.30)
                       : ai_colours::withAlpha(ai_colours::kChocolate, 0.20);
    look.borderWidth = 1.5;
    for (double& corner : look.radii) corner = radius;
    return look;
}

}  // namespace

// The look is worked out before the base class exists, which is why themedLook is a free function
// and themeIsDark a static one. The palette is read at this moment only.
AIThemedContainer::AIThemedContainer(int padding, double radius, QWidget* parent)
    : RoundedBox(themedLook(themeIsDark(), radius), parent), body_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("ai-themed-container"));
    body_->setContentsMargins(padding, padding, padding, padding);
    body_->setSpacing(8);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    QColor shadowColour = ai_colours::accent(themeIsDark());
    shadowColour.setAlphaF(0.10f);
    shadow->setColor(shadowColour);
    shadow->setOffset(0, 2);
    shadow->setBlurRadius(8);
    setGraphicsEffect(shadow);
}

bool AIThemedContainer::themeIsDark() {
    // Lightness runs from 0 to 255, so a window colour in the lower half counts as dark.
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

// "Get Tasks" becomes "get_tasks" and is found. Only spaces and case are evened out: "get-tasks"
// is not found and keeps its original spelling as the label.
AiChatActionInfo aiChatActionInfo(const QString& action) {
    QString normalised = action.toLower();
    normalised.replace(QLatin1Char(' '), QLatin1Char('_'));
    const auto found = knownActions().constFind(normalised);
    if (found == knownActions().constEnd()) return {kGenericActionIcon, action};
    return {QString::fromLatin1(found->icon), i18n::tr(QString::fromLatin1(found->labelKey))};
}

QWidget* makeAiChatAvatar(bool user, bool dark, QWidget* parent) {
    RoundedBox::Look look;
    QColor iconColour;
    if (user) {
        look.fill = dark ? ai_colours::withAlpha(ai_colours::kChocolate, 0.30)
                         : ai_colours::withAlpha(ai_colours::kCoral, 0.15);
        iconColour = QColor::fromRgba(dark ? ai_colours::kCoral : ai_colours::kChocolate);
    } else {
        look.fill = ai_colours::withAlpha(ai_colours::kPink, 0.30);
        iconColour = QColor::fromRgba(ai_colours::kPink);
    }
    // With no border the path covers the full 36 by 36 square, where four radii of 18 meet in a
    // circle. The default width of 1 would shrink the path to 35, too small for them.
    look.borderWidth = 0;
    for (double& corner : look.radii) corner = 18;
    auto* avatar = new RoundedBox(look, parent);
    avatar->setObjectName(user ? QStringLiteral("ai-chat-user-avatar")
                               : QStringLiteral("ai-chat-assistant-avatar"));
    avatar->setFixedSize(36, 36);
    auto* layout = new QVBoxLayout(avatar);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new MaterialIcon(user ? QStringLiteral("person") : QStringLiteral("auto_awesome"),
                                  20, avatar);
    icon->setColour(iconColour);
    layout->addWidget(icon, 0, Qt::AlignCenter);
    return avatar;
}

// The parameter has been moved from, so the body reads `message_` only. The assistant's card takes
// its colours from the application palette but its text from `dark`, so the two must agree for the
// text to stand out.
AiChatMessageWidget::AiChatMessageWidget(AiChatMessage message, bool dark, QWidget* parent)
    : QWidget(parent), message_(std::move(message)) {
    setObjectName(QStringLiteral("ai-chat-message"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(8);

    // Must exist before the branches below, since the bubble, the card and buildActions use it as
    // their parent.
    column_ = new QWidget(this);
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    QWidget* avatar = makeAiChatAvatar(isUser(), dark, this);
    if (isUser()) {
        RoundedBox::Look look;
        look.fill = dark ? ai_colours::withAlpha(ai_colours::kChocolate, 0.30)
                         : ai_colours::withAlpha(ai_colours::kCoral, 0.15);
        look.border = dark ? ai_colours::withAlpha(ai_colours::kCoral, 0.30)
                           : ai_colours::withAlpha(ai_colours::kChocolate, 0.20);
        look.borderWidth = 1;
        look.radii[1] = 4;  // the corner towards the avatar
        auto* bubble = new RoundedBox(look, column_);
        bubble->setObjectName(QStringLiteral("ai-chat-user-bubble"));
        auto* inner = new QVBoxLayout(bubble);
        // The 14 on the left and right, like the card's padding of 14 below, is what resizeEvent
        // subtracts as 28; change them together.
        inner->setContentsMargins(14, 10, 14, 10);
        text_ = contentLabel(message_.content(), dark, bubble);
        inner->addWidget(text_);
        column->addWidget(bubble, 0, Qt::AlignRight);
        column->addWidget(timestampLabel(message_.timestamp(), column_), 0, Qt::AlignRight);
        // The stretch ahead of the column pushes the message to the right; the other branch puts
        // it last to keep the message on the left.
        row->addStretch(1);
        row->addWidget(column_);
        row->addWidget(avatar, 0, Qt::AlignTop);
    } else {
        auto* card = new AIThemedContainer(14, 16, column_);
        card->setObjectName(QStringLiteral("ai-chat-assistant-card"));
        text_ = contentLabel(message_.content(), dark, card);
        card->body()->addWidget(text_);
        column->addWidget(card, 0, Qt::AlignLeft);
        // Added without an alignment, the box fills the column's width, while the card above keeps
        // to its own.
        if (!message_.actionsPerformed().isEmpty()) column->addWidget(buildActions(dark));
        column->addWidget(timestampLabel(message_.timestamp(), column_), 0, Qt::AlignLeft);
        row->addWidget(avatar, 0, Qt::AlignTop);
        row->addWidget(column_);
        row->addStretch(1);
    }
}

// Adds one line per action in the order reported, repeats included. The box is a child of
// `column_` and owns the icons and labels, so the caller only has to place it.
QWidget* AiChatMessageWidget::buildActions(bool dark) {
    RoundedBox::Look look;
    look.fill = dark ? ai_colours::withAlpha(ai_colours::kPink, 0.08)
                     : ai_colours::withAlpha(ai_colours::kCream, 0.60);
    look.border = ai_colours::withAlpha(ai_colours::kPink, 0.20);
    look.borderWidth = 0.5;
    for (double& corner : look.radii) corner = 10;
    auto* box = new RoundedBox(look, column_);
    box->setObjectName(QStringLiteral("ai-chat-actions"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(4);
    const QColor accent = ai_colours::accent(dark);
    const QColor labelColour =
        dark ? ai_colours::withAlpha(0xFFFFFFFF, 0.70) : QColor::fromRgba(ai_colours::kDarkBrown);

    auto* heading = new QHBoxLayout();
    heading->setSpacing(6);
    auto* tool = new MaterialIcon(QStringLiteral("build"), 14, box);
    tool->setColour(accent);
    heading->addWidget(tool);
    QLabel* title = label(i18n::tr(QStringLiteral("ai_chat.actions_title")), accent, 12, box);
    title->setObjectName(QStringLiteral("ai-chat-actions-title"));
    title->setWordWrap(true);
    // The stretch gives the title the rest of the line, so that it wraps beside the icon.
    heading->addWidget(title, 1);
    layout->addLayout(heading);

    for (const QString& action : message_.actionsPerformed()) {
        const AiChatActionInfo info = aiChatActionInfo(action);
        auto* line = new QHBoxLayout();
        line->setSpacing(6);
        auto* icon = new MaterialIcon(info.icon, 16, box);
        icon->setObjectName(QStringLiteral("ai-chat-action-icon"));
        icon->setColour(accent);
        line->addWidget(icon);
        QLabel* text = label(info.label, labelColour, 13, box);
        text->setObjectName(QStringLiteral("ai-chat-action-label"));
        text->setWordWrap(true);
        line->addWidget(text, 1);
        layout->addLayout(line);
    }
    return box;
}

// In a row 400 wide the column may take 300 and the text 272; a longest line of 100 asks for 102
// and gets it, while one of 500 wraps at 272. A row of 100 still gives the column 120 and the text
// up to 92.
void AiChatMessageWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A message takes at most three quarters of the row; its text is as wide as its longest
    // line up to that (a wrapped label alone would settle on a narrow column).
    const int column = std::max(120, int(width() * 0.75));
    column_->setMaximumWidth(column);
    // The bubble's or card's inner padding: exactly the room the layouts measure the text's
    // height in (at a width of the whole column they take its lines to be this much narrower).
    const int padding = 28;
    // Only explicit line breaks divide the text here; the 2 added to each line leaves slack so
    // that it does not wrap at its own measured width.
    int natural = 0;
    for (const QString& line : message_.content().split(QLatin1Char('\n'))) {
        natural = std::max(natural, text_->fontMetrics().horizontalAdvance(line) + 2);
    }
    // The floor of 24 keeps an empty message, whose natural width is 2, from shrinking its bubble
    // to almost nothing.
    text_->setFixedWidth(std::max(24, std::min(natural, column - padding)));
}

}  // namespace vellumby
