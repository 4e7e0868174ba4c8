/*
 * Renders real widgets and compares their pixels and palette colours with the theme's constants.
 * Both tests apply the theme to the shared application object first, build a small window, and
 * process events so that layout and styling have taken effect before a colour is read. Colours are
 * compared as whole QRgb values, alpha included.
 */
#include "ui/app/theme.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "support/ui_fixture.h"
#include "widgets/attachments/attachment_manager_widget.h"
#include "widgets/buttons.h"
#include "widgets/journal/journal_feed.h"

using namespace vellumby;

namespace {

class ThemeTest : public test::UiTest {};

// The colour drawn at `point` of `widget`, as its window shows it.
QRgb pixelAt(QWidget* widget, QPoint point) {
    // The whole window is grabbed, not the widget alone, so a corner the widget leaves unpainted
    // shows what lies behind it.
    const QImage image = widget->window()->grab().toImage();
    return image.pixel(widget->mapTo(widget->window(), point));
}

QRgb pixelAtCentre(QWidget* widget) { return pixelAt(widget, widget->rect().center()); }

}  // namespace

TEST_F(ThemeTest, SurfacesAndControlsAreDrawnInTheSchemesColours) {
    // A light palette set before the theme changes nothing.
    qApp->setPalette(QPalette(Qt::white));
    theme::apply(*qApp);
    QWidget* window = makeWindow(300, 400);
    auto* card = new QFrame(window);
    card->setProperty("variant", "card");
    auto* field = new QLineEdit(window);
    // Both buttons get an empty text and the field stays empty, so no glyph can cover the centre
    // pixel that is sampled.
    QPushButton* filled = makeButton(ButtonStyle::filled, QString(), window);
    QPushButton* tonal = makeButton(ButtonStyle::tonal, QString(), window);
    auto* layout = new QVBoxLayout(window);
    card->setMinimumHeight(80);
    layout->addWidget(card);
    layout->addWidget(field);
    layout->addWidget(filled);
    layout->addWidget(tonal);
    // Takes the spare height, leaving bare window at the bottom for the sample at y = 398.
    layout->addStretch(1);
    window->resize(300, 401);
    QApplication::processEvents();

    EXPECT_EQ(pixelAt(window, QPoint(150, 398)), theme::kBackground);
    EXPECT_EQ(window->palette().color(QPalette::Window).rgba(), theme::kBackground);
    EXPECT_EQ(pixelAtCentre(card), theme::kCard);
    EXPECT_EQ(pixelAtCentre(field), theme::kField);
    EXPECT_EQ(pixelAtCentre(filled), theme::kPrimary);
    EXPECT_EQ(pixelAtCentre(tonal), theme::kTonal);
    // Rounded: the card's corner shows the window behind it.
    EXPECT_EQ(pixelAt(card, QPoint(0, 0)), theme::kBackground);
}

TEST_F(ThemeTest, JournalDayHeadingsTakeTheirColourFromTheAppsSheet) {
    theme::apply(*qApp);
    QWidget* window = makeWindow(300, 200);
    // The first flag picks the colour: true gives kPrimary, false gives kPastDay.
    auto* today = new JournalDateHeader(QStringLiteral("Today"), true, false, window);
    auto* past = new JournalDateHeader(QStringLiteral("Monday"), false, false, window);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(today);
    layout->addWidget(past);
    QApplication::processEvents();
    const auto textColour = [](QLabel* label) {
        return label->palette().color(label->foregroundRole()).rgba();
    };
    // With no sheet of its own, the heading can't have set the colour itself.
    EXPECT_TRUE(today->styleSheet().isEmpty());
    EXPECT_EQ(textColour(today), theme::kPrimary);
    EXPECT_EQ(textColour(past), theme::kPastDay);
    EXPECT_EQ(past->colour().rgba(), theme::kPastDay);

    // A heading whose day stops being today is drawn in the other colour at once.
    today->set(QStringLiteral("Yesterday"), false, true);
    past->set(QStringLiteral("Today"), true, false);
    // No events run after set(), so it must refresh the colours before it returns.
    EXPECT_EQ(textColour(today), theme::kPastDay);
    EXPECT_EQ(textColour(past), theme::kPrimary);
    EXPECT_EQ(today->font().pixelSize(), 17);
}
