#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

#include "models/ai_chat_message.h"

class QLabel;
class QVBoxLayout;

namespace vellumby {

// The assistant's colours: its accent (pink on the dark theme, chocolate on a light one) and
// the second accent, coral.
namespace ai_colours {
inline constexpr QRgb kPink = 0xFFE6B3D6;
inline constexpr QRgb kChocolate = 0xFFD2691E;
inline constexpr QRgb kCoral = 0xFFFF7F50;
inline constexpr QRgb kCream = 0xFFFFF2E6;
inline constexpr QRgb kDarkBrown = 0xFF3E2723;

QColor accent(bool dark);
QColor withAlpha(QRgb colour, double opacity);
// Message text: white on the dark theme, dark brown on a light one.
QColor text(bool dark);
}  // namespace ai_colours

// A box painted with a fill, a border and rounded corners (each corner its own radius).
class RoundedBox : public QFrame {
    Q_OBJECT
public:
    struct Look {
        QColor fill;
        QColor border;
        double borderWidth = 1;
        // Top-left, top-right, bottom-right, bottom-left.
        double radii[4] = {16, 16, 16, 16};
    };

    explicit RoundedBox(Look look, QWidget* parent = nullptr);
    const Look& look() const { return look_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
};

// The card in the assistant's colours: the assistant's messages, the chat's welcome card,
// Telegram hint and typing indicator. Children go into `body()`; the inner padding and the
// corner radius (16 when not given) are fixed at construction. It takes the theme's
// brightness from the application palette.
class AIThemedContainer : public RoundedBox {
    Q_OBJECT
public:
    explicit AIThemedContainer(int padding = 16, double radius = 16, QWidget* parent = nullptr);
    QVBoxLayout* body() const { return body_; }
    // Whether the application's palette is a dark one.
    static bool themeIsDark();

private:
    QVBoxLayout* body_;
};

// How an action the assistant performed is shown: a Material icon and a label.
struct AiChatActionInfo {
    QString icon;
    QString label;
    bool operator==(const AiChatActionInfo&) const = default;
};

// The action lower-cased with every space made "_" and looked up among the known actions
// (translated label); any other action shows its own text with the generic icon.
AiChatActionInfo aiChatActionInfo(const QString& action);

// One message of the assistant chat: the user's as a bubble on the right with their avatar,
// any other role as the assistant's themed card on the left with the actions it performed;
// the time (HH:mm) under each. Texts are selectable.
class AiChatMessageWidget : public QWidget {
    Q_OBJECT
public:
    AiChatMessageWidget(AiChatMessage message, bool dark, QWidget* parent = nullptr);

    const AiChatMessage& message() const { return message_; }
    bool isUser() const { return message_.role() == QLatin1String("user"); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildActions(bool dark);

    AiChatMessage message_;
    QWidget* column_ = nullptr;
    QLabel* text_ = nullptr;
};

// A round avatar: the user's (person icon) or the assistant's (sparkle).
QWidget* makeAiChatAvatar(bool user, bool dark, QWidget* parent = nullptr);

}  // namespace vellumby
