/*
 * Gives the application its look from one set of colour constants, which feed both a QPalette and
 * a style sheet so that painted and styled widgets agree. The apply function installs a
 * Fusion-based proxy style, the palette, a 14-pixel font and the sheet. Widgets pick their
 * appearance through dynamic properties (textRole, variant, accent and the like) and object names,
 * which the sheet's selectors match. Those properties are read when a widget is polished, so
 * setTextRole polishes the label again after changing one.
 */
#include "ui/app/theme.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>

#include "widgets/enter_presses_button.h"

namespace vellumby::theme {

namespace {

// The colour as style-sheet text (#AARRGGBB when not opaque).
QString css(QRgb colour) {
    // fromRgba keeps the alpha byte, so a colour constant must carry its own: 0xFF8F4C2F gives
    // "#8f4c2f", while 0x008F4C2F would give the fully transparent "#008f4c2f".
    const QColor value = QColor::fromRgba(colour);
    return value.alpha() == 255 ? value.name(QColor::HexRgb) : value.name(QColor::HexArgb);
}

// Replaces the colour's own alpha with one from 0 to 255 and writes eight digits even when opaque.
// css(kInversePrimary, 31) gives "#1f8f4c2f", about 12% cover, so a hover tint lets whatever
// surface lies beneath show through.
QString css(QRgb colour, int alpha) {
    QColor value = QColor::fromRgba(colour);
    value.setAlpha(alpha);
    return value.name(QColor::HexArgb);
}

// These names must match the textRole selectors in styleSheet letter for letter, since a mismatch
// silently leaves the label in the plain style. "body" has no selector of its own and so takes the
// general QLabel rule.
const char* roleName(TextRole role) {
    switch (role) {
        case TextRole::body:
            return "body";
        case TextRole::secondary:
            return "secondary";
        case TextRole::title:
            return "title";
        case TextRole::headline:
            return "headline";
        case TextRole::display:
            return "display";
        case TextRole::error:
            return "error";
    }
    // Reached only by a value outside the enumerators; the switch has no default, which lets
    // compilers warn when a new role is not handled.
    return "body";
}

// The accent as seen on the inverted surface of a snack bar.
constexpr QRgb kInversePrimary = 0xFF8F4C2F;

// Fusion, with every label (tool tips included) that has not chosen a text format showing
// plain text. A label guessing at rich text would lay out whatever HTML a title, a name or a
// server's message holds, and an image tag in it makes Qt read the named file, however large
// (a device, a network share), to show it. Labels that build their own escaped rich text set
// Qt::RichText and keep it. Every button takes Enter as it takes Space, wherever it stands.
class ThemeStyle : public QProxyStyle {
public:
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;

    using QProxyStyle::QProxyStyle;

    // Qt calls this when a widget is prepared for display and again whenever it is polished anew,
    // so each step here has to bear being repeated on the same widget.
    void polish(QWidget* widget) override {
        QProxyStyle::polish(widget);
        auto* label = qobject_cast<QLabel*>(widget);
        // Only the guessing mode, QLabel's default, is replaced. A format the label has already
        // chosen survives every later polish.
        if (label && label->textFormat() == Qt::AutoText) label->setTextFormat(Qt::PlainText);
        // Every widget is handed over, not only buttons; the matching call is the unwatch in
        // unpolish.
        enterPressesButton_.watch(widget);
    }
    // Undoes polish in reverse order. The label's text format is not restored, so a label switched
    // to plain text stays that way.
    void unpolish(QWidget* widget) override {
        enterPressesButton_.unwatch(widget);
        QProxyStyle::unpolish(widget);
    }

private:
    // One helper serves all the widgets and lives exactly as long as the style that owns it.
    EnterPressesButton enterPressesButton_;
};

}  // namespace

// Colours for whatever is painted from the palette instead of the style sheet.
QPalette palette() {
    QPalette result;
    // Writes the active, inactive and disabled groups at once, which is why the disabled text
    // colours are set after these calls: done earlier, they would be overwritten.
    const auto set = [&](QPalette::ColorRole role, QRgb colour) {
        result.setColor(QPalette::All, role, QColor::fromRgba(colour));
    };
    set(QPalette::Window, kBackground);
    set(QPalette::WindowText, kText);
    set(QPalette::Base, kField);
    set(QPalette::AlternateBase, kCard);
    set(QPalette::Text, kText);
    set(QPalette::PlaceholderText, kSecondaryText);
    set(QPalette::Button, kCard);
    set(QPalette::ButtonText, kText);
    set(QPalette::BrightText, kPrimary);
    set(QPalette::Highlight, kPrimary);
    set(QPalette::HighlightedText, kOnPrimary);
    set(QPalette::Link, kPrimary);
    set(QPalette::LinkVisited, kPrimary);
    set(QPalette::ToolTipBase, kCard);
    set(QPalette::ToolTipText, kText);
    set(QPalette::Light, kOutline);
    set(QPalette::Midlight, kOutline);
    set(QPalette::Mid, kOutline);
    set(QPalette::Dark, kBackground);
    set(QPalette::Shadow, 0xFF000000);
    // darker(220) divides the brightness by 2.2, so a channel of 220 becomes 100. The result is
    // opaque, unlike the translucent disabled text of the style sheet.
    const QColor disabledText = QColor::fromRgba(kText).darker(220);
    result.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    result.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    result.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    return result;
}

// Builds the sheet block by block. Placeholder numbers start again at %1 in each block, so a new
// colour must be added to that block's own arg list in the right position. Selectors such as
// vellumby--JournalDayBlock name a C++ class, with "--" standing for "::"; renaming the class, its
// namespace or an object name makes the rule stop matching without any error.
QString styleSheet() {
    // 97 of 255 is about 38% opacity.
    const QString disabledText = css(kText, 97);
    // 31 of 255 is about 12%, a faint fill behind the disabled text.
    const QString disabledFill = css(kText, 31);
    // Between rules of equal weight the later one wins, so general rules come before variants and
    // :pressed comes after :hover, as a pressed button is usually hovered too. Object names
    // outweigh properties, so the snack bar's label colour holds even for a label with a text
    // role.
    QString sheet;
    // Text styles.
    sheet += QStringLiteral(
                 "QLabel { color: %1; background: transparent; }"
                 "QLabel[textRole=\"secondary\"] { color: %2; }"
                 "QLabel[textRole=\"title\"] { font-size: 20px; font-weight: 600; }"
                 "QLabel[textRole=\"headline\"] { font-size: 24px; font-weight: 600; }"
                 "QLabel[textRole=\"display\"] { font-size: 28px; font-weight: 700; }"
                 "QLabel[textRole=\"error\"] { color: %3; }")
                 .arg(css(kText), css(kSecondaryText), css(kError));
    // Buttons: text (the default), filled, tonal; icon buttons.
    sheet +=
        QStringLiteral(
            "QPushButton { background: transparent; color: %1; border: none;"
            " border-radius: 20px; padding: 10px 16px; min-height: 20px; font-weight: 600; }"
            "QPushButton:hover { background: %2; }"
            "QPushButton:pressed { background: %3; }"
            "QPushButton:disabled { color: %4; }"
            // The keyboard's place: a ring in the accent (a row keeps its own padding).
            "QPushButton:focus { outline: none; border: 2px solid %1; padding: 8px 14px; }"
            "QPushButton[variant=\"row\"] { border-radius: 8px; padding: 0; font-weight: 400; }")
            .arg(css(kPrimary), css(kPrimary, 20), css(kPrimary, 41), disabledText);
    // Must follow the general button rules: [variant="filled"] weighs the same as :focus, so its
    // 24px padding beats the general focus padding and the variant needs a focus rule of its own.
    // There 2px of border plus 8px 22px of padding equals the resting 10px 24px, so the button
    // keeps its size when focused. The ring uses the text colour because an accent ring would
    // vanish on the accent fill. Height stays 20 + 10 + 10 = 40px, which makes the 20px radius a
    // full half circle.
    sheet +=
        QStringLiteral(
            "QPushButton[variant=\"filled\"] { background: %1; color: %2; padding: 10px 24px; }"
            "QPushButton[variant=\"filled\"]:hover { background: %3; }"
            "QPushButton[variant=\"filled\"]:pressed { background: %4; }"
            "QPushButton[variant=\"filled\"]:disabled { background: %5; color: %6; }"
            "QPushButton[variant=\"filled\"]:focus { border: 2px solid %7; padding: 8px 22px; }")
            .arg(css(kPrimary), css(kOnPrimary), QColor::fromRgba(kPrimary).lighter(110).name(),
                 QColor::fromRgba(kPrimary).darker(110).name(), disabledFill, disabledText,
                 css(kText));
    // Same padding arithmetic as the filled variant, but pressing lightens further (145 against
    // 125 for hover) instead of darkening, and the ring takes the button's own text colour.
    sheet +=
        QStringLiteral(
            "QPushButton[variant=\"tonal\"] { background: %1; color: %2; padding: 10px 24px; }"
            "QPushButton[variant=\"tonal\"]:hover { background: %3; }"
            "QPushButton[variant=\"tonal\"]:pressed { background: %4; }"
            "QPushButton[variant=\"tonal\"]:disabled { background: %5; color: %6; }"
            "QPushButton[variant=\"tonal\"]:focus { border: 2px solid %2; padding: 8px 22px; }")
            .arg(css(kTonal), css(kOnTonal), QColor::fromRgba(kTonal).lighter(125).name(),
                 QColor::fromRgba(kTonal).lighter(145).name(), disabledFill, disabledText);
    // The focus ring again trades padding for border, 6 + 2 = 8px, so neighbours do not shift as
    // the keyboard focus moves.
    sheet += QStringLiteral(
                 "QToolButton { background: transparent; color: %1; border: none;"
                 " border-radius: 20px; padding: 8px; }"
                 "QToolButton:hover { background: %2; }"
                 "QToolButton:pressed { background: %3; }"
                 "QToolButton:focus { border: 2px solid %4; padding: 6px; }")
                 .arg(css(kText), css(kText, 20), css(kText, 41), css(kPrimary));
    // Filled input fields with rounded corners.
    sheet += QStringLiteral(
                 "QLineEdit, QPlainTextEdit, QTextEdit { background: %1; color: %2;"
                 " border: 1px solid %1; border-radius: %3px; padding: 10px 12px;"
                 " selection-background-color: %4; selection-color: %5; }"
                 "QLineEdit:hover, QPlainTextEdit:hover, QTextEdit:hover { border-color: %6; }"
                 "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border-color: %4; }"
                 "QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled { color: %7; }"
                 "QLineEdit[invalid=\"true\"] { border-color: %8; }"
                 // The journal's note text reads as plain text until it is tapped.
                 "QPlainTextEdit#note_field { background: transparent; border: none; padding: 0; }"
                 // Rich text that reads as a label's.
                 "vellumby--WrappedTextView { background: transparent; border: none; padding: 0; }")
                 .arg(css(kField), css(kText), QString::number(kFieldRadius), css(kPrimary),
                      css(kOnPrimary), css(kOutline), disabledText, css(kError));
    // Cards, the app bar, modal surfaces and snack bars.
    sheet += QStringLiteral(
                 "QFrame[variant=\"card\"] { background: %1; border: none; border-radius: %2px; }"
                 "QFrame[variant=\"dialog\"] { background: %1; border: 1px solid %3;"
                 " border-radius: 28px; }"
                 "QFrame[variant=\"sheet\"] { background: %1; border: 1px solid %3;"
                 " border-bottom: none; border-top-left-radius: 28px;"
                 " border-top-right-radius: 28px; }"
                 "QFrame#app-bar { background: %4; border: none; }"
                 "QFrame#snack-bar { background: %5; border-radius: 8px; }"
                 "QFrame#snack-bar QLabel { color: %6; }"
                 "QFrame#snack-bar QPushButton { color: %7; }"
                 "QFrame#snack-bar QPushButton:hover { background: %8; }"
                 "QFrame#snack-bar[error=\"true\"] { background: %9; }"
                 // The journal's days and the lines between their notes.
                 "vellumby--JournalDayBlock { border: none; border-bottom: 1px solid %3; }"
                 "QFrame#journal-note-divider { background: %3; }")
                 .arg(css(kCard), QString::number(kCardRadius), css(kOutline), css(kBackground),
                      css(kSnackBar), css(kOnSnackBar), css(kInversePrimary),
                      css(kInversePrimary, 31), css(kError));
    // The journal's day headings: today's in the accent.
    sheet += QStringLiteral(
                 "vellumby--JournalDateHeader#journal_date_today { color: %1; }"
                 "vellumby--JournalDateHeader#journal_date_other { color: %2; }")
                 .arg(css(kPrimary), css(kPastDay));
    // Scrolling, menus, tool tips and progress.
    sheet += QStringLiteral(
                 "QScrollArea { background: transparent; border: none; }"
                 "QScrollArea > QWidget > QWidget { background: transparent; }"
                 "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
                 "QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }"
                 "QScrollBar::handle { background: %1; border-radius: 3px; min-height: 24px;"
                 " min-width: 24px; }"
                 "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
                 "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"
                 "QMenu { background: %2; color: %3; border: 1px solid %1; border-radius: 8px;"
                 " padding: 4px; }"
                 "QMenu::item { padding: 8px 16px; border-radius: 4px; }"
                 "QMenu::item:selected { background: %4; }"
                 "QToolTip { background: %2; color: %3; border: 1px solid %1; padding: 4px 8px; }"
                 "QProgressBar { background: %1; border: none; border-radius: 2px; max-height: 4px;"
                 " text-align: center; }"
                 "QProgressBar::chunk { background: %5; border-radius: 2px; }"
                 "QProgressBar[thick=\"true\"] { max-height: 8px; min-height: 8px;"
                 " border-radius: 4px; }"
                 "QProgressBar[thick=\"true\"]::chunk { border-radius: 4px; }"
                 "QProgressBar[accent=\"warning\"]::chunk { background: %6; }"
                 "QProgressBar[accent=\"error\"]::chunk { background: %7; }")
                 .arg(css(kOutline), css(kCard), css(kText), css(kPrimary, 41), css(kPrimary),
                      css(kWarning), css(kError));
    return sheet;
}

// Needs a constructed QApplication.
void apply(QApplication& application) {
    // The application takes ownership of the proxy style, and the proxy takes ownership of the
    // Fusion style it wraps.
    application.setStyle(new ThemeStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    application.setPalette(palette());
    // Starts from the current font to keep its family and changes only the size. Text roles
    // without a font-size in the sheet, such as secondary and error, show at these 14 pixels.
    QFont font = application.font();
    font.setPixelSize(14);
    application.setFont(font);
    // Qt puts its own style-sheet style around the installed one and forwards polish and unpolish
    // to it, so ThemeStyle keeps working beneath the sheet.
    application.setStyleSheet(styleSheet());
}

// Set as a button's own style sheet, these rules beat the application's whatever their weight. So
// the padding stays 0 under focus, and a pressed button gets no colour of its own but keeps the
// hover one. The sheet sets no size: the 20px radius makes a circle at 40 by 40 pixels, which the
// button must be given elsewhere.
QString accentRoundButtonStyle() {
    return QStringLiteral(
               "QToolButton { background: %1; border-radius: 20px; padding: 0; }"
               "QToolButton:hover { background: %2; }"
               "QToolButton:disabled { background: %3; }"
               "QToolButton:focus { border: 2px solid %4; }")
        .arg(css(kPrimary), QColor::fromRgba(kPrimary).lighter(110).name(), css(kText, 31),
             css(kText));
}

// Works before or after the label is shown; the label must not be null.
void setTextRole(QLabel* label, TextRole role) {
    // Stored as a dynamic property, which the [textRole="..."] selectors compare as text.
    label->setProperty("textRole", QString::fromLatin1(roleName(role)));
    // A property change does not restyle by itself.
    label->style()->unpolish(label);
    // Matches the sheet's rules against the new property value. It also runs ThemeStyle::polish
    // again, so the unpolish before it keeps watch and unwatch in pairs, and a label still
    // guessing its format becomes plain text here.
    label->style()->polish(label);
}

}  // namespace vellumby::theme
