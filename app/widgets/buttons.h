#pragma once

#include <QString>

class QPushButton;
class QToolButton;
class QWidget;

namespace vellumby {

// The kinds of button of the theme: a plain text button in the accent colour, a filled
// button (the accent as background) for the main action, a tonal button (a faint accent) for
// secondary actions.
enum class ButtonStyle { text, filled, tonal };

// A push button of `style`.
QPushButton* makeButton(ButtonStyle style, const QString& text, QWidget* parent = nullptr);
// A push button of `style` whose label wraps onto more lines when the button is given less
// width than the label needs (the button then grows in height); too narrow for the longest word
// of its label beside its icon, it shows the label alone.
QPushButton* makeWrappingButton(ButtonStyle style, const QString& text, QWidget* parent = nullptr);
// Restyles an existing push button.
void setButtonStyle(QPushButton* button, ButtonStyle style);
// Names what an icon button does: its tip for the pointer resting on it and its name for a
// screen reader.
void nameIconButton(QToolButton* button, const QString& toolTip);
// A round button that shows the Material icon `iconName`; `toolTip` names what it does.
QToolButton* makeIconButton(const QString& iconName, const QString& toolTip,
                            QWidget* parent = nullptr);
// Places a floating button over the bottom right corner of its parent, 16 pixels in, above the
// parent's other children; the snack bar of its window never covers it
// (`keepClearOfSnackBar`).
void placeFloatingButton(QWidget* button);
// Gives a floating button with an icon `label`, shown beside the icon where the button then
// keeps its margins inside its parent, else the icon alone with `label` its tool tip (a narrow
// window at a large font), and sizes the button to it. A screen reader reads `label` either way.
void labelFloatingButton(QPushButton* button, const QString& label);

}  // namespace vellumby
