// The breakpoint helper, the flow layout, the spinner, the icon font and wrapping buttons.

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "widgets/breakpoint.h"
#include "widgets/buttons.h"
#include "widgets/flow_layout.h"
#include "widgets/material_icon.h"
#include "widgets/spinner.h"

using namespace vellumby;
using vellumby::test::processEventsUntil;

namespace {

class LayoutWidgetsTest : public test::UiTest {};

// A widget of a fixed size hint.
class Box : public QWidget {
public:
    Box(int width, int height) : hint_(width, height) {}
    QSize sizeHint() const override { return hint_; }

private:
    QSize hint_;
};

}  // namespace

TEST_F(LayoutWidgetsTest, BreakpointFollowsTheWidgetsOwnWidth) {
    QWidget* window = makeWindow(700, 500);
    auto* panel = new QWidget(window);
    panel->resize(700, 500);
    panel->show();
    Breakpoint breakpoint(panel, 720);
    QSignalSpy changes(&breakpoint, &Breakpoint::changed);
    EXPECT_FALSE(breakpoint.isWide());

    panel->resize(719, 500);
    EXPECT_EQ(changes.count(), 0);
    panel->resize(720, 500);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_TRUE(changes.at(0).at(0).toBool());
    EXPECT_TRUE(breakpoint.isWide());
    panel->resize(1000, 500);
    EXPECT_EQ(changes.count(), 1);
    // The window's width does not matter, only the panel's.
    window->resize(1400, 500);
    panel->resize(600, 500);
    ASSERT_EQ(changes.count(), 2);
    EXPECT_FALSE(changes.at(1).at(0).toBool());
}

TEST_F(LayoutWidgetsTest, FlowLayoutWrapsItemsIntoRows) {
    QWidget* window = makeWindow(400, 300);
    auto* container = new QWidget(window);
    container->show();
    auto* flow = new FlowLayout(container, 10, 6);
    std::vector<Box*> boxes;
    for (int width : {100, 120, 90, 200, 50}) {
        boxes.push_back(new Box(width, 30));
        flow->addWidget(boxes.back());
    }
    // Widgets added to a shown container show from the event loop.
    ASSERT_TRUE(processEventsUntil([&] { return boxes.back()->isVisible(); }));
    // 100 + 10 + 120 + 10 + 90 = 330 fits 340; 200 starts a new row, 50 follows it.
    EXPECT_EQ(flow->heightForWidth(340), 30 + 6 + 30);
    container->setGeometry(0, 0, 340, flow->heightForWidth(340));
    EXPECT_EQ(boxes[0]->geometry(), QRect(0, 0, 100, 30));
    EXPECT_EQ(boxes[1]->geometry(), QRect(110, 0, 120, 30));
    EXPECT_EQ(boxes[2]->geometry(), QRect(240, 0, 90, 30));
    EXPECT_EQ(boxes[3]->geometry(), QRect(0, 36, 200, 30));
    EXPECT_EQ(boxes[4]->geometry(), QRect(210, 36, 50, 30));

    // Narrower: 100 and 120 share a row, 90 stands alone, 200 and 50 share a row.
    EXPECT_EQ(flow->heightForWidth(260), 3 * 30 + 2 * 6);
    // An item wider than the row is narrowed to it.
    container->setGeometry(0, 0, 150, flow->heightForWidth(150));
    EXPECT_EQ(boxes[3]->geometry(), QRect(0, 108, 150, 30));
}

TEST_F(LayoutWidgetsTest, SpinnerTurnsOnlyWhileVisible) {
    QWidget* window = makeWindow();
    auto* spinner = new Spinner(32, window);
    spinner->show();
    EXPECT_TRUE(spinner->isSpinning());
    const int start = spinner->angle();
    EXPECT_TRUE(processEventsUntil([&] { return spinner->angle() != start; }));
    spinner->hide();
    EXPECT_FALSE(spinner->isSpinning());
    const int stopped = spinner->angle();
    test::settle(60);
    EXPECT_EQ(spinner->angle(), stopped);
}

TEST_F(LayoutWidgetsTest, IconNamesAreDrawnAsSingleGlyphs) {
    ASSERT_TRUE(material_icons::isAvailable());
    const QFontMetrics metrics(material_icons::font(24));
    // A ligature: the whole name is one square glyph, not a word.
    for (const char* name : {"sync", "arrow_back", "tune", "delete"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(metrics.horizontalAdvance(QString::fromLatin1(name)), 24);
    }
    const QPixmap pixmap = material_icons::icon(QStringLiteral("sync")).pixmap(QSize(24, 24));
    const QImage image = pixmap.toImage();
    int painted = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) painted += qAlpha(image.pixel(x, y)) > 128;
    }
    EXPECT_GT(painted, 40);
}

// An icon asked for at no size (a button laid out with no room for it) is no picture, drawn
// without a painter on a picture that cannot be painted (which Qt reports on the program's
// output, once per call).
TEST_F(LayoutWidgetsTest, AnIconOfNoSizeIsAnEmptyPictureAndPaintsNothing) {
    const test::LogCapture log(QStringLiteral("default"));
    const QIcon icon = material_icons::icon(QStringLiteral("sync"));
    for (const QSize size : {QSize(0, 0), QSize(0, 24), QSize(24, 0)}) {
        SCOPED_TRACE(::testing::Message() << size.width() << "x" << size.height());
        EXPECT_TRUE(icon.pixmap(size).isNull());
    }
    EXPECT_EQ(log.lines(), QStringList());
}

TEST_F(LayoutWidgetsTest, AWrappingButtonDrawsItsIconBesideTheWrappedLabel) {
    QWidget* window = makeWindow(400, 300);
    QPushButton* button = makeWrappingButton(
        ButtonStyle::filled, QStringLiteral("Continue without an account on this device"), window);
    constexpr QRgb kBlue = 0xFF0000FF;
    button->setIcon(material_icons::icon(QStringLiteral("smartphone"), QColor::fromRgba(kBlue)));
    const int narrow = button->minimumSizeHint().width() + 40;
    ASSERT_LT(narrow, button->sizeHint().width());
    button->setGeometry(0, 0, narrow, button->heightForWidth(narrow));
    button->show();
    const QImage image = button->grab().toImage();
    QRect icon;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            if (colour.blue() > 200 && colour.red() < 80 && colour.green() < 80)
                icon |= QRect(x, y, 1, 1);
        }
    }
    // Drawn, and at the left of the label rather than under it in the middle.
    EXPECT_GT(icon.width() * icon.height(), 100);
    EXPECT_LT(icon.right(), narrow / 3);
}
