#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;
class QLabel;

namespace vellumby::theme {

// The app's one colour scheme: dark and warm, whatever the system's light or dark setting.
inline constexpr QRgb kBackground = 0xFF191918;  // windows, pages and the app bar
inline constexpr QRgb kCard = 0xFF242321;
inline constexpr QRgb kField = 0xFF211F1E;  // filled input fields
inline constexpr QRgb kPrimary = 0xFFF29A76;
inline constexpr QRgb kText = 0xFFF2ECE7;
inline constexpr QRgb kSecondaryText = 0xFFB9B0AA;
inline constexpr QRgb kOutline = 0xFF3B3936;
// Derived from the colours above.
inline constexpr QRgb kOnPrimary = 0xFF191918;  // text on the accent
inline constexpr QRgb kTonal = 0xFF3D2E27;      // tonal buttons: the accent faint on a card
inline constexpr QRgb kOnTonal = 0xFFF7C3AC;    // text on tonal buttons
inline constexpr QRgb kError = 0xFFFFB4AB;      // error texts
inline constexpr QRgb kWarning = 0xFFFF9800;    // warnings short of an error (orange)
inline constexpr QRgb kSuccess = 0xFF66BB6A;    // a finished step (green)
inline constexpr QRgb kScrim = 0x99000000;      // behind dialogs and sheets
inline constexpr QRgb kSnackBar = 0xFFF2ECE7;   // snack bars: inverted surface
inline constexpr QRgb kOnSnackBar = 0xFF191918;
inline constexpr QRgb kPastDay = 0xFFF2C3AE;  // a journal day's heading before today: halfway
                                              // between the text and the accent

inline constexpr int kCardRadius = 16;
inline constexpr int kFieldRadius = 12;

// Text styles set on labels (the style sheet sizes each one).
enum class TextRole { body, secondary, title, headline, display, error };

// The palette of the scheme.
QPalette palette();
// The application's whole style sheet, built from the scheme.
QString styleSheet();
// Fusion, the palette, the style sheet and the default font for the whole application.
void apply(QApplication& application);

// The style of a composer's round send button: filled with the accent, its keyboard ring in the
// text's colour (the theme's accent ring would vanish on the fill).
QString accentRoundButtonStyle();

// Gives `label` one of the text styles.
void setTextRole(QLabel* label, TextRole role);

}  // namespace vellumby::theme
