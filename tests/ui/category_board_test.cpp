#include "ui/app/category_board.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QGraphicsEffect>
#include <QLabel>
#include <QListView>
#include <QPaintEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>

#include "support/clipped_texts.h"
#include "support/keyboard.h"
#include "support/painted_texts.h"
#include "support/run_task.h"
#include "support/task_fixtures.h"
#include "support/ui_fixture.h"
#include "ui/tasks/category_lookup.h"
#include "widgets/material_icon.h"
#include "widgets/tasks/task_entry_model.h"

using namespace vellumby;
using vellumby::test::processEventsUntil;

namespace {

const QDate kToday(2026, 3, 4);
const QString kWork = QStringLiteral("c0000000-0000-4000-8000-000000000001");
const QString kHome = QStringLiteral("c0000000-0000-4000-8000-000000000002");

// The board in a window of its own with the two categories "Work" and "Home"; every action
// it asks for is recorded.
class CategoryBoardTest : public test::UiTest {
protected:
    CategoryBoard* show(QList<Task> list, CategoryLookup lookup = test::twoCategories(),
                        int width = 420) {
        QWidget* window = makeWindow(width, 700);
        inputs.tasks = std::move(list);
        inputs.categoryLookup = std::move(lookup);
        inputs.onMove = [this](const Task& task, std::optional<QString> id) {
            acted.append("move " + task.id() + " " + id.value_or(QStringLiteral("none")));
        };
        inputs.onOpen = [this](const Task& task) { acted.append("open " + task.id()); };
        inputs.onToggle = [this](const Task& task) { acted.append("toggle " + task.id()); };
        inputs.onDelete = [this](const Task& task) { acted.append("delete " + task.id()); };
        inputs.onManage = [this] { acted.append(QStringLiteral("manage")); };
        board = new CategoryBoard(inputs, window);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(board);
        QApplication::processEvents();
        return board;
    }

    QStringList tiles(const QString& column) {
        return board->column(QStringLiteral("category-drop-") + column)->model()->keys();
    }
    // The centre of the tile of `taskId` in its column's viewport.
    QPoint tileCentre(CategoryColumn* column, const QString& taskId) {
        const int row = column->model()->rowOf(QStringLiteral("category-drag-") + taskId);
        return column->list()->visualRect(column->model()->index(row)).center();
    }
    // Drags the tile of `taskId` from `from` with `button` to the middle of `to`.
    void drag(const QString& from, const QString& taskId, const QString& to,
              Qt::MouseButton button = Qt::LeftButton) {
        CategoryColumn* source = board->column(QStringLiteral("category-drop-") + from);
        CategoryColumn* target = board->column(QStringLiteral("category-drop-") + to);
        QWidget* viewport = source->list()->viewport();
        const QPoint start = tileCentre(source, taskId);
        QTest::mousePress(viewport, button, {}, start);
        QTest::mouseMove(viewport, start + QPoint(QApplication::startDragDistance(), 0));
        const QPoint end = viewport->mapFromGlobal(target->mapToGlobal(target->rect().center()));
        QTest::mouseMove(viewport, end);
        QTest::mouseRelease(viewport, button, {}, end);
        QApplication::processEvents();
    }

    test::TaskFactory tasks{QDateTime(kToday, QTime(10, 0))};
    CategoryBoardInputs inputs;
    CategoryBoard* board = nullptr;
    QStringList acted;
};

}  // namespace

TEST_F(CategoryBoardTest, WithoutCategoriesTheBoardOffersToCreateOne) {
    show({tasks.undated("a", "One")}, CategoryLookup());
    EXPECT_TRUE(board->columns().isEmpty());
    QWidget* empty = board->findChild<QWidget*>(QStringLiteral("category-board-empty"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isVisible());
    board->findChild<QPushButton*>(QStringLiteral("empty-state-action"))->click();
    EXPECT_EQ(acted, QStringList{"manage"});
}

TEST_F(CategoryBoardTest, TwoCategoriesGiveThreeColumnsAndTasksGoToTheirOwn) {
    show({tasks.dated("a", "Report", kToday, kWork), tasks.dated("b", "Laundry", kToday, kHome),
          tasks.undated("c", "Loose"), tasks.dated("d", "Lost", kToday, QStringLiteral("gone")),
          tasks.dated("e", "Slides", kToday, kWork)});
    QStringList keys;
    for (CategoryColumn* column : board->columns()) keys << column->objectName();
    EXPECT_EQ(keys, (QStringList{"category-drop-" + kWork, "category-drop-" + kHome,
                                 "category-drop-none"}));
    EXPECT_EQ(board->columns().last()->title()->text(), QStringLiteral("No category"));
    EXPECT_EQ(tiles(kWork), (QStringList{"category-drag-a", "category-drag-e"}));
    EXPECT_EQ(tiles(kHome), QStringList{"category-drag-b"});
    // A task of an unknown category is in no column.
    EXPECT_EQ(tiles(QStringLiteral("none")), QStringList{"category-drag-c"});
}

TEST_F(CategoryBoardTest, ARenamedOrRecolouredCategoryShowsItsNewNameAndColourAtOnce) {
    show({tasks.dated("a", "Report", kToday, kWork)});
    const auto dotOf = [&](const QString& id) {
        return board->column(QStringLiteral("category-drop-") + id)
            ->findChild<MaterialIcon*>(QStringLiteral("category-column-dot"));
    };
    ASSERT_NE(dotOf(kWork), nullptr);
    EXPECT_EQ(dotOf(kWork)->colour(), QColor(QStringLiteral("#E53935")));

    // The settings page changes the category: the tab hands the board the new lookup.
    const auto changed = [&](const QString& name, const QString& colour) {
        CategoryBoardInputs next = inputs;
        next.categoryLookup = tasksTabCategoryLookup(
            {CategoryRecord{kWork, name, colour, 0},
             CategoryRecord{kHome, QStringLiteral("Home"), std::nullopt, 1}});
        board->setInputs(next);
    };
    changed(QStringLiteral("Work"), QStringLiteral("#43A047"));
    EXPECT_EQ(dotOf(kWork)->colour(), QColor(QStringLiteral("#43A047")));
    EXPECT_EQ(board->column(QStringLiteral("category-drop-") + kWork)->title()->text(),
              QStringLiteral("Work"));
    changed(QStringLiteral("Office"), QStringLiteral("#43A047"));
    EXPECT_EQ(board->column(QStringLiteral("category-drop-") + kWork)->title()->text(),
              QStringLiteral("Office"));
    EXPECT_EQ(tiles(kWork), QStringList{"category-drag-a"});
}

TEST_F(CategoryBoardTest, AMouseDragMovesATaskToAnotherColumnOnly) {
    show({tasks.dated("a", "Report", kToday, kWork), tasks.undated("c", "Loose")});
    drag(kWork, "a", kWork);  // its own column refuses it
    drag(kWork, "a", kHome);
    drag(kWork, "a", QStringLiteral("none"));
    drag(QStringLiteral("none"), "c", kWork);
    drag(QStringLiteral("none"), "c", kHome, Qt::RightButton);  // no drag with that button
    EXPECT_EQ(acted, (QStringList{"move a " + kHome, "move a none", "move c " + kWork}));
    EXPECT_FALSE(board->draggedTask());
    EXPECT_FALSE(board->dragFeedback());
}

// In a short narrow window the stacked columns scroll: a task let go over the board's top row,
// where a column scrolled out of view lies beneath, goes to no column; over the part of a column
// in view it goes to that column.
TEST_F(CategoryBoardTest, ADropOutsideTheColumnsInViewMovesNothing) {
    show({tasks.undated("c", "Loose")}, test::twoCategories(), 420);
    window_->resize(420, 360);
    auto* scroll = board->findChild<QScrollArea*>(QStringLiteral("category-board-columns"));
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_TRUE(processEventsUntil([&] { return bar->maximum() > 0; }));
    bar->setValue(bar->maximum());
    CategoryColumn* none = board->column(QStringLiteral("category-drop-none"));
    CategoryColumn* home = board->column("category-drop-" + kHome);
    QWidget* viewport = none->list()->viewport();

    // Just above the columns' view, over the board's top row: the hidden part of a column.
    const auto above = [&] {
        return scroll->viewport()->mapToGlobal(QPoint(scroll->viewport()->width() / 2, -10));
    };
    ASSERT_TRUE(processEventsUntil([&] {
        return bar->value() == bar->maximum() &&
               std::any_of(board->columns().begin(), board->columns().end(),
                           [&](CategoryColumn* column) {
                               return column->rect().contains(column->mapFromGlobal(above()));
                           });
    }));
    const QPoint start = tileCentre(none, "c");
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    QTest::mouseMove(viewport, start + QPoint(QApplication::startDragDistance(), 0));
    ASSERT_TRUE(board->draggedTask());
    QTest::mouseMove(viewport, viewport->mapFromGlobal(above()));
    for (CategoryColumn* column : board->columns()) EXPECT_FALSE(column->isHovered());
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, viewport->mapFromGlobal(above()));
    QApplication::processEvents();
    EXPECT_EQ(acted, QStringList());

    // The visible part of the column above the last one still takes it.
    const QRect shown =
        QRect(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size())
            .intersected(QRect(home->mapToGlobal(QPoint(0, 0)), home->size()));
    ASSERT_FALSE(shown.isEmpty());
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    QTest::mouseMove(viewport, start + QPoint(QApplication::startDragDistance(), 0));
    QTest::mouseMove(viewport, viewport->mapFromGlobal(shown.center()));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, viewport->mapFromGlobal(shown.center()));
    QApplication::processEvents();
    EXPECT_EQ(acted, QStringList{"move c " + kHome});
}

// A card held near the edge of the columns' view scrolls the columns, so a column out of view
// can be reached: down the stacked columns of a narrow window, across the side-by-side ones of
// a wide one.
TEST_F(CategoryBoardTest, ACardHeldNearTheEdgeScrollsToAColumnOutOfView) {
    const struct {
        int width;
        int height;
    } cases[] = {{420, 360}, {760, 500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        acted.clear();
        show({tasks.dated("a", "Report", kToday, kWork)}, test::twoCategories(), c.width);
        window_->resize(c.width, c.height);
        auto* scroll = board->findChild<QScrollArea*>(QStringLiteral("category-board-columns"));
        QScrollBar* bar =
            board->isWide() ? scroll->horizontalScrollBar() : scroll->verticalScrollBar();
        ASSERT_TRUE(processEventsUntil([&] { return bar->maximum() > 0; }));
        ASSERT_EQ(bar->value(), 0);
        CategoryColumn* source = board->column("category-drop-" + kWork);
        CategoryColumn* none = board->column(QStringLiteral("category-drop-none"));
        QWidget* view = scroll->viewport();
        const QRect viewArea(view->mapToGlobal(QPoint(0, 0)), view->size());
        const auto inView = [&] {
            const QRect column(none->mapToGlobal(QPoint(0, 0)), none->size());
            return viewArea.intersected(column).size() == column.size() ||
                   viewArea.intersected(column).width() * viewArea.intersected(column).height() >
                       column.width() * column.height() / 2;
        };
        ASSERT_FALSE(inView());

        QWidget* viewport = source->list()->viewport();
        const QPoint start = tileCentre(source, "a");
        QTest::mousePress(viewport, Qt::LeftButton, {}, start);
        QTest::mouseMove(viewport, start + QPoint(QApplication::startDragDistance(), 0));
        ASSERT_TRUE(board->draggedTask());
        // Just inside the far edge of the view, moved a pixel at a time.
        const QPoint edge = board->isWide() ? QPoint(viewArea.right() - 4, viewArea.center().y())
                                            : QPoint(viewArea.center().x(), viewArea.bottom() - 4);
        for (int move = 0; move < 200 && !inView(); ++move) {
            QTest::mouseMove(viewport, viewport->mapFromGlobal(edge + QPoint(move % 2, move % 2)));
        }
        EXPECT_TRUE(inView());
        EXPECT_GT(bar->value(), 0);
        const QPoint target = viewport->mapFromGlobal(
            viewArea.intersected(QRect(none->mapToGlobal(QPoint(0, 0)), none->size())).center());
        QTest::mouseMove(viewport, target);
        EXPECT_TRUE(none->isHovered());
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, target);
        QApplication::processEvents();
        EXPECT_EQ(acted, QStringList{"move a none"});
        EXPECT_FALSE(board->draggedTask());
        window_.reset();
    }
}

TEST_F(CategoryBoardTest, AHoveredColumnLightsUpOnlyWhenItTakesTheTask) {
    show({tasks.dated("a", "Report", kToday, kWork)});
    CategoryColumn* work = board->column("category-drop-" + kWork);
    CategoryColumn* home = board->column("category-drop-" + kHome);
    QWidget* viewport = work->list()->viewport();
    const QPoint start = tileCentre(work, "a");
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    QTest::mouseMove(viewport, start + QPoint(2, 0));
    EXPECT_FALSE(board->draggedTask());  // a shaking hand is not a drag yet
    QTest::mouseMove(viewport, start + QPoint(QApplication::startDragDistance(), 0));
    ASSERT_TRUE(board->draggedTask());
    EXPECT_TRUE(board->dragFeedback()->isVisible());
    EXPECT_EQ(board->dragFeedback()->width(), CategoryBoard::kFeedbackWidth);
    EXPECT_FALSE(work->isHovered());
    QTest::mouseMove(viewport, viewport->mapFromGlobal(home->mapToGlobal(home->rect().center())));
    EXPECT_TRUE(home->isHovered());
    QTest::mouseRelease(viewport, Qt::LeftButton, {},
                        viewport->mapFromGlobal(home->mapToGlobal(home->rect().center())));
    EXPECT_FALSE(home->isHovered());
}

// Everything that the pointer's card painted, its shadow outside its box as well, is painted
// over again when it goes, so no trace of it stays on the screen.
TEST_F(CategoryBoardTest, TheCardLeavesNoTraceOfItsShadowWhenTheDragEnds) {
    show({tasks.dated("a", "Report", kToday, kWork)}, test::twoCategories(), 900);
    CategoryColumn* work = board->column("category-drop-" + kWork);
    CategoryColumn* home = board->column("category-drop-" + kHome);
    QWidget* viewport = work->list()->viewport();
    const QPoint start = tileCentre(work, "a");
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    QTest::mouseMove(viewport, start + QPoint(QApplication::startDragDistance(), 0));
    const QPoint end = viewport->mapFromGlobal(home->mapToGlobal(home->rect().center()));
    QTest::mouseMove(viewport, end);
    QWidget* card = board->dragFeedback();
    ASSERT_NE(card, nullptr);
    ASSERT_NE(card->graphicsEffect(), nullptr);
    QApplication::processEvents();
    const QRect painted = card->graphicsEffect()
                              ->boundingRectFor(QRectF(card->rect()))
                              .toAlignedRect()
                              .translated(card->mapTo(window_.get(), QPoint(0, 0)));
    // The shadow reaches beyond the card's box.
    ASSERT_GT(painted.height(), card->height());

    struct PaintedAgain : QObject {
        QWidget* window = nullptr;
        QRegion region;
        bool eventFilter(QObject* watched, QEvent* event) override {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (event->type() == QEvent::Paint && widget && widget->window() == window) {
                region += static_cast<QPaintEvent*>(event)->region().translated(
                    widget->mapTo(window, QPoint(0, 0)));
            }
            return false;
        }
    } paintedAgain;
    paintedAgain.window = window_.get();
    qApp->installEventFilter(&paintedAgain);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, end);
    test::settle(50);
    qApp->removeEventFilter(&paintedAgain);
    EXPECT_EQ(QRegion(painted).subtracted(paintedAgain.region), QRegion())
        << "left unpainted of the card's " << painted.x() << "," << painted.y() << " "
        << painted.width() << "x" << painted.height();
}

// The card that follows the pointer shows a long task's text cut with an ellipsis within its
// width, not cut off in the middle of a letter.
TEST_F(CategoryBoardTest, TheDraggedCardShowsALongTextEndingInAnEllipsis) {
    show({tasks.dated("a",
                      "Call the bank about the long mortgage question that needs more room "
                      "than the card has",
                      kToday, kWork)});
    CategoryColumn* work = board->column("category-drop-" + kWork);
    QWidget* viewport = work->list()->viewport();
    const QPoint start = tileCentre(work, "a");
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    QTest::mouseMove(viewport, start + QPoint(QApplication::startDragDistance(), 0));
    ASSERT_TRUE(board->dragFeedback());
    QApplication::processEvents();
    EXPECT_EQ(test::clippedTexts(board->dragFeedback()), QStringList());
    auto* text = board->dragFeedback()->findChild<QLabel*>();
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().endsWith(QChar(0x2026))) << text->text().toStdString();
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, start);
}

TEST_F(CategoryBoardTest, ColumnsStackBelow720PixelsAndStandSideBySideFrom720) {
    show({tasks.dated("a", "Report", kToday, kWork)}, test::twoCategories(), 719);
    EXPECT_FALSE(board->isWide());
    for (CategoryColumn* column : board->columns()) {
        EXPECT_EQ(column->height(), CategoryBoard::kStackedColumnHeight);
    }
    EXPECT_LT(board->columns()[0]->y(), board->columns()[1]->y());
    window_->resize(720, 700);
    QApplication::processEvents();
    EXPECT_TRUE(board->isWide());
    for (CategoryColumn* column : board->columns()) {
        EXPECT_EQ(column->width(), CategoryBoard::kWideColumnWidth);
    }
    EXPECT_EQ(board->columns()[0]->y(), board->columns()[1]->y());
    EXPECT_LT(board->columns()[0]->x(), board->columns()[1]->x());
}

TEST_F(CategoryBoardTest, TheCheckboxTogglesAndATapOpens) {
    show({tasks.dated("a", "Report", kToday, kWork)});
    CategoryColumn* work = board->column("category-drop-" + kWork);
    const int row = work->model()->rowOf(QStringLiteral("category-drag-a"));
    const QRect rect = work->list()->visualRect(work->model()->index(row));
    QTest::mouseClick(work->list()->viewport(), Qt::LeftButton, {},
                      BoardTileDelegate::checkboxRect(rect).center());
    QTest::mouseClick(work->list()->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(acted, (QStringList{"toggle a", "open a"}));

    // A click whose hand shook by two pixels between press and release still opens the task,
    // and one on the checkbox still ticks it; neither drags.
    acted.clear();
    QWidget* viewport = work->list()->viewport();
    for (const QPoint at : {BoardTileDelegate::checkboxRect(rect).center(), rect.center()}) {
        QTest::mousePress(viewport, Qt::LeftButton, {}, at);
        QTest::mouseMove(viewport, at + QPoint(2, 1));
        EXPECT_FALSE(board->dragFeedback());
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, at + QPoint(2, 1));
        QApplication::processEvents();
    }
    EXPECT_EQ(acted, (QStringList{"toggle a", "open a"}));
    EXPECT_FALSE(board->draggedTask());
}

// A tile's keys and its right click: Return opens the task, Space ticks a one-off task and opens
// a repeating one (as a click on its mark does), and the Menu key, Shift+F10 and a right click
// open it too, since its details hold every action of the task; Delete asks the tab to delete it.
TEST_F(CategoryBoardTest, ATilesKeysAndRightClickOpenTickOrDeleteItsTask) {
    show({tasks.dated("a", "Report", kToday),
          tasks.repeating("r", "Stand-up", kToday, QTime(9, 0), QStringLiteral("daily"))});
    CategoryColumn* work = board->column(QStringLiteral("category-drop-none"));
    const struct {
        const char* task;
        Qt::Key key;  // none: a right click
        Qt::KeyboardModifiers modifiers;
        const char* expected;
    } cases[] = {
        {"a", Qt::Key_Return, Qt::NoModifier, "open a"},
        {"a", Qt::Key_Space, Qt::NoModifier, "toggle a"},
        {"a", Qt::Key_Menu, Qt::NoModifier, "open a"},
        {"a", Qt::Key_F10, Qt::ShiftModifier, "open a"},
        {"a", Qt::Key_Delete, Qt::NoModifier, "delete a"},
        {"a", Qt::Key_unknown, Qt::NoModifier, "open a"},
        {"r", Qt::Key_Return, Qt::NoModifier, "open r"},
        {"r", Qt::Key_Space, Qt::NoModifier, "open r"},
        {"r", Qt::Key_Menu, Qt::NoModifier, "open r"},
        {"r", Qt::Key_Delete, Qt::NoModifier, "delete r"},
        {"r", Qt::Key_unknown, Qt::NoModifier, "open r"},
    };
    ASSERT_TRUE(test::tabTo(work->list()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        SCOPED_TRACE(c.key);
        acted.clear();
        const int row = work->model()->rowOf(QStringLiteral("category-drag-") + c.task);
        if (c.key == Qt::Key_unknown) {
            const QPoint at = work->list()->visualRect(work->model()->index(row)).center();
            QContextMenuEvent click(QContextMenuEvent::Mouse, at,
                                    work->list()->viewport()->mapToGlobal(at));
            QApplication::sendEvent(work->list()->viewport(), &click);
        } else {
            work->list()->setCurrentIndex(work->model()->index(row));
            ASSERT_TRUE(work->list()->hasFocus());
            QTest::keyClick(work->list(), c.key, c.modifiers);
        }
        EXPECT_EQ(acted, QStringList{QString::fromLatin1(c.expected)});
    }
}

// The board at a phone's, a tablet's and a desktop's width, in both languages and at both font
// sizes, with a category of a long name and a task of a long text: the column's title and the
// tile's text are cut with an ellipsis inside the column, and nothing reaches past the board.
TEST_F(CategoryBoardTest, ALongCategoryNameAndTaskStayInsideTheirColumnAtEveryLook) {
    const QString longName = QStringLiteral(
        "Renovation of the summer house, the garden and the old barn behind the orchard");
    const CategoryLookup lookup =
        tasksTabCategoryLookup({CategoryRecord{kWork, longName, QStringLiteral("#E53935"), 0}});
    const QString text = QStringLiteral(
        "Ask the carpenter about the new shelves for the barn and the price of the oak boards");
    for (const test::ScreenLook& look : test::kScreenLooks) {
        const test::ScopedScreenLook scoped(look);
        show({tasks.dated("a", text, kToday, kWork)}, lookup, look.width);
        EXPECT_EQ(window_->width(), look.width);
        EXPECT_EQ(test::settledClippedTexts(board), QStringList());
        CategoryColumn* column = board->column(QStringLiteral("category-drop-") + kWork);
        ASSERT_NE(column, nullptr);
        QWidget* viewport = column->list()->viewport();
        EXPECT_EQ(test::overlappingTexts(test::paintedTexts(viewport), QRectF(viewport->rect())),
                  QStringList());
        EXPECT_LE(column->mapTo(board, QPoint(column->width(), 0)).x(), board->width());
    }
    translations().setLocale(QStringLiteral("en"));
}
