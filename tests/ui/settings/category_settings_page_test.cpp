#include "ui/settings/category_settings_page.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/repositories/drift_categories_repository.h"
#include "domain/repositories/linked_delete_repository.h"
#include "support/button_names.h"
#include "support/clipped_texts.h"
#include "support/conflict_decisions.h"
#include "support/coordinated_device.h"
#include "support/dialog_reach.h"
#include "support/keyboard.h"
#include "support/menu_clicks.h"
#include "support/painted_texts.h"
#include "support/run_task.h"
#include "support/store_fixture.h"
#include "support/ui_fixture.h"
#include "ui/sync/sync_conflicts_page.h"
#include "utils/errors.h"
#include "widgets/dialog.h"
#include "widgets/field_scroll_area.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

QString categoryId(int number) {
    return QStringLiteral("c0000000-0000-4000-8000-%1").arg(number, 12, 10, QLatin1Char('0'));
}

// The page over a local profile's real categories repository, in a window; the delete action
// is the test's.
class CategorySettingsPageTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        repository = std::make_shared<DriftCategoriesRepository>(f.store);
    }
    void TearDown() override {
        window_.reset();
        QApplication::processEvents();
    }

    void seed(int count) {
        for (int index = 1; index <= count; ++index) {
            runTask(repository->saveCategory(CategoryRecord{
                categoryId(index), QStringLiteral("Category %1").arg(index), std::nullopt, 0}));
        }
    }
    RepositoryCategorySettingsPage* show() {
        QWidget* window = makeWindow(420, 700);
        page = new RepositoryCategorySettingsPage(
            repository,
            [this](QString id) -> QCoro::Task<void> {
                deleted.append(id);
                if (deleteFailure) std::rethrow_exception(deleteFailure);
                co_await repository->deleteCategory(id);
            },
            [this] { return categoryId(100 + ++drawn); }, window);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        EXPECT_TRUE(processEventsUntil([&] { return page->categories().has_value(); }));
        return page;
    }
    QList<CategoryRecord> stored() { return runTask(firstOf(repository->watchCategories())); }
    QStringList storedNames() {
        QStringList names;
        for (const CategoryRecord& category : stored()) names << category.name;
        return names;
    }
    // The dialog `name` once shown.
    Dialog* dialog(const char* name) {
        Dialog* found = nullptr;
        EXPECT_TRUE(processEventsUntil([&] {
            found = window_->findChild<Dialog*>(QString::fromLatin1(name));
            return found && found->isVisible();
        }));
        return found;
    }
    SnackBarHost* snacks() { return SnackBarHost::of(page); }

    StoreFixture f{false};
    // An account's store, for the tests that need one instead of f.
    std::unique_ptr<StoreFixture> accountStore;
    std::shared_ptr<DriftCategoriesRepository> repository;
    RepositoryCategorySettingsPage* page = nullptr;
    QStringList deleted;
    std::exception_ptr deleteFailure;
    int drawn = 0;
};

}  // namespace

TEST_F(CategorySettingsPageTest, TheAddButtonCreatesUpToFourCategories) {
    const struct {
        int count;
        QString label;
        bool enabled;
    } cases[] = {{0, QStringLiteral("Create category"), true},
                 {3, QStringLiteral("Add category"), true},
                 {4, QStringLiteral("Add category"), false}};
    for (const auto& entry : cases) {
        seed(entry.count);
        show();
        EXPECT_EQ(page->addButton()->text(), entry.label) << entry.count;
        EXPECT_EQ(page->addButton()->isEnabled(), entry.enabled) << entry.count;
        for (const CategoryRecord& category : stored())
            runTask(repository->deleteCategory(category.id));
    }
}

TEST_F(CategorySettingsPageTest, TabGoesThroughTheRowsBeforeTheAddButtonDrawnBelowThem) {
    seed(2);
    show();
    const QString first = QStringLiteral("edit-category-") + categoryId(1);
    ASSERT_TRUE(processEventsUntil([&] {
        auto* edit = page->findChild<QWidget*>(first);
        return edit && edit->isVisible();
    }));
    // From nothing focused, Tab goes through the page in the order it is drawn: the rows' handles
    // and buttons, then the add button (the list around them is no stop of its own, which would
    // show nothing).
    QWidget* window = page->window();
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    QStringList order;
    QList<QWidget*> reached;
    QTest::keyClick(window, Qt::Key_Tab);
    for (int step = 0; step < 12; ++step) {
        QWidget* focused = QApplication::focusWidget();
        if (!focused || reached.contains(focused)) break;
        reached << focused;
        if (!focused->objectName().isEmpty()) order << focused->objectName();
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    EXPECT_EQ(order, QStringList({QStringLiteral("category-handle"), first,
                                  QStringLiteral("delete-category-") + categoryId(1),
                                  QStringLiteral("category-handle"),
                                  QStringLiteral("edit-category-") + categoryId(2),
                                  QStringLiteral("delete-category-") + categoryId(2),
                                  QStringLiteral("add-category")}));
    // The add button stays below the rows it follows.
    EXPECT_GT(page->addButton()->mapTo(window, QPoint(0, 0)).y(),
              page->findChild<QWidget*>(first)->mapTo(window, QPoint(0, 0)).y());
}

TEST_F(CategorySettingsPageTest, MovingTheFirstOfFourToTheEndStoresTheNewOrder) {
    seed(4);
    show();
    runTask(page->reorder(0, 4));
    EXPECT_EQ(storedNames(), (QStringList{"Category 2", "Category 3", "Category 4", "Category 1"}));
    EXPECT_EQ(snacks()->currentText(), QStringLiteral("Order saved"));
    ASSERT_TRUE(
        processEventsUntil([&] { return page->categories()->first().id == categoryId(2); }));
    // Dragging the handle of the last card above the first puts it first.
    QWidget* last = nullptr;
    QWidget* first = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        last = page->findChild<QWidget*>(QStringLiteral("category-") + categoryId(1));
        first = page->findChild<QWidget*>(QStringLiteral("category-") + categoryId(2));
        return last && first && last->isVisible() && first->isVisible() && first->y() < last->y();
    }));
    QWidget* handle = last->findChild<QWidget*>(QStringLiteral("category-handle"));
    QTest::mousePress(handle, Qt::LeftButton, {}, handle->rect().center());
    const QPoint above = handle->mapFromGlobal(first->mapToGlobal(QPoint(10, 2)));
    QTest::mouseMove(handle, above);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, above);
    ASSERT_TRUE(processEventsUntil([&] { return stored().first().id == categoryId(1); }));
    EXPECT_EQ(storedNames(), (QStringList{"Category 1", "Category 2", "Category 3", "Category 4"}));
}

// The keyboard moves a category as a drag of its handle does: Up and Down on the handle that has
// the keyboard move its category one place, and the keyboard stays on that category's handle.
TEST_F(CategorySettingsPageTest, UpAndDownOnAHandleMoveItsCategory) {
    seed(3);
    show();
    const auto handleOf = [&](int number) -> QWidget* {
        auto* card = page->findChild<QWidget*>(QStringLiteral("category-") + categoryId(number));
        return card ? card->findChild<QWidget*>(QStringLiteral("category-handle")) : nullptr;
    };
    ASSERT_TRUE(processEventsUntil([&] { return handleOf(1) && handleOf(1)->isVisible(); }));
    ASSERT_FALSE(hoverTip(handleOf(1)).isEmpty());
    ASSERT_TRUE(tabTo(handleOf(1)));
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QStringList order;
    } steps[] = {
        {Qt::Key_Down, Qt::NoModifier, {"Category 2", "Category 1", "Category 3"}},
        {Qt::Key_Down, Qt::AltModifier, {"Category 2", "Category 3", "Category 1"}},
        {Qt::Key_Up, Qt::NoModifier, {"Category 2", "Category 1", "Category 3"}},
        {Qt::Key_Up, Qt::NoModifier, {"Category 1", "Category 2", "Category 3"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.order.join(QStringLiteral(", ")).toStdString());
        ASSERT_TRUE(pressKey(step.key, step.modifiers));
        ASSERT_TRUE(processEventsUntil([&] { return storedNames() == step.order; }));
        // The card moved on screen, and the keyboard is on its handle.
        ASSERT_TRUE(processEventsUntil([&] {
            QWidget* handle = handleOf(1);
            return handle && handle->hasFocus() &&
                   page->categories()->at(step.order.indexOf("Category 1")).id == categoryId(1);
        }));
    }
    // Up on the first category goes nowhere.
    ASSERT_TRUE(pressKey(Qt::Key_Up));
    settle(200);
    EXPECT_EQ(storedNames(), (QStringList{"Category 1", "Category 2", "Category 3"}));
    EXPECT_TRUE(handleOf(1)->hasFocus());
}

TEST_F(CategorySettingsPageTest, ANewCategoryIsSavedTrimmedWithTheDefaultColour) {
    show();
    page->addButton()->click();
    Dialog* editor = dialog("category-dialog");
    auto* name = editor->findChild<QLineEdit*>(QStringLiteral("category-name"));
    auto* save = editor->findChild<QPushButton*>(QStringLiteral("save-category"));
    name->setText(QStringLiteral("   "));
    EXPECT_FALSE(save->isEnabled());
    QTest::keyClick(editor, Qt::Key_Return);  // a blank name keeps the dialog open
    QApplication::processEvents();
    EXPECT_TRUE(editor->isVisible());
    name->setText(QStringLiteral("  Errands  "));
    save->click();
    ASSERT_TRUE(processEventsUntil([&] { return stored().size() == 1; }));
    EXPECT_EQ(stored().first().name, QStringLiteral("Errands"));
    EXPECT_EQ(stored().first().color, QStringLiteral("#9E9E9E"));
    EXPECT_EQ(stored().first().id, categoryId(101));
    ASSERT_TRUE(processEventsUntil(
        [&] { return snacks()->currentText() == QStringLiteral("Category \"Errands\" created"); }));
}

TEST_F(CategorySettingsPageTest, EditingKeepsTheIdAndTakesATappedSwatch) {
    seed(1);
    show();
    page->findChild<QToolButton*>(QStringLiteral("edit-category-") + categoryId(1))->click();
    Dialog* editor = dialog("category-dialog");
    EXPECT_EQ(editor->findChild<QLineEdit*>(QStringLiteral("category-name"))->text(),
              QStringLiteral("Category 1"));
    auto* grey = editor->findChild<QToolButton*>(QStringLiteral("category-color-#9E9E9E"));
    EXPECT_TRUE(grey->isChecked());
    editor->findChild<QToolButton*>(QStringLiteral("category-color-#2196F3"))->click();
    EXPECT_FALSE(grey->isChecked());
    editor->findChild<QPushButton*>(QStringLiteral("save-category"))->click();
    ASSERT_TRUE(
        processEventsUntil([&] { return stored().first().color == QStringLiteral("#2196F3"); }));
    EXPECT_EQ(stored().first().id, categoryId(1));
    EXPECT_EQ(stored().size(), 1);
}

// With the keyboard only: Tab goes from the name to the swatches, the swatch that has the
// keyboard shows it (it is drawn otherwise than without it), and Space picks its colour.
TEST_F(CategorySettingsPageTest, TheSwatchThatHasTheKeyboardShowsItAndSpacePicksIt) {
    show();
    QTest::mouseClick(page->addButton(), Qt::LeftButton);
    Dialog* editor = dialog("category-dialog");
    auto* name = editor->findChild<QLineEdit*>(QStringLiteral("category-name"));
    ASSERT_TRUE(processEventsUntil([&] { return name->hasFocus(); }));
    QTest::keyClicks(name, QStringLiteral("Errands"));
    auto* red = editor->findChild<QToolButton*>(QStringLiteral("category-color-#F44336"));
    const QImage unfocused = red->grab().toImage();
    QTest::keyClick(name, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), red);
    QApplication::processEvents();
    EXPECT_NE(red->grab().toImage(), unfocused);
    QTest::keyClick(red, Qt::Key_Space);
    EXPECT_TRUE(red->isChecked());
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("save-category")),
                      Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return stored().size() == 1; }));
    EXPECT_EQ(stored().first().color, QStringLiteral("#F44336"));
}

// In a narrow window the snack bar of a save stands above the add button: a click where the
// button is drawn reaches the button and opens the dialog for the next category.
TEST_F(CategorySettingsPageTest, TheAddButtonTakesAClickWhileASnackBarShows) {
    seed(2);
    show();
    runTask(page->reorder(0, 2));
    ASSERT_EQ(snacks()->currentText(), QStringLiteral("Order saved"));
    QWidget* window = page->window();
    QPushButton* add = page->addButton();
    const QPoint point = add->mapTo(window, add->rect().center());
    QWidget* hit = window->childAt(point);
    ASSERT_NE(hit, nullptr);
    EXPECT_TRUE(hit == add || add->isAncestorOf(hit)) << hit->objectName().toStdString();
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(window, point));
    ASSERT_NE(dialog("category-dialog"), nullptr);
    EXPECT_TRUE(snacks()->isVisible());
    EXPECT_LE(snacks()->geometry().bottom(), add->mapTo(window, QPoint(0, 0)).y());
}

// A name that another category has, up to case and spacing, is told by that name.
TEST_F(CategorySettingsPageTest, ATakenNameIsToldByItsNameAndAddsNothing) {
    seed(1);
    show();
    QTest::mouseClick(page->addButton(), Qt::LeftButton);
    Dialog* editor = dialog("category-dialog");
    QTest::keyClicks(editor->findChild<QLineEdit*>(QStringLiteral("category-name")),
                     QStringLiteral(" category   1 "));
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("save-category")),
                      Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil(
        [&] { return snacks()->currentKey() == QStringLiteral("category-save-error"); }));
    EXPECT_EQ(snacks()->currentText(),
              QStringLiteral("A category named \"category   1\" already exists"));
    EXPECT_EQ(stored().size(), 1);
}

// In an account, deleting a category whose task is too large to synchronize is refused with
// its own message, and nothing of the delete is stored.
TEST_F(CategorySettingsPageTest, ADeleteTooLargeToSynchronizeIsToldAndChangesNothing) {
    accountStore = std::make_unique<StoreFixture>(true);
    repository = std::make_shared<DriftCategoriesRepository>(accountStore->store);
    seed(1);
    onWorker(*accountStore->database, [](SqliteConnection& c) {
        c.execute(
            "INSERT INTO documents (id, document_type, journal_date, created_at, updated_at, "
            "server_version, local_revision) VALUES ('d0000000-0000-4000-8000-000000000001', "
            "'journal', '2024-03-05', 1, 1, 1, 1)");
        c.execute(
            "INSERT INTO notes (id, document_id, raw_content, kind, task_status, "
            "has_explicit_time, position, category_id, created_at, updated_at, server_version, "
            "local_revision) VALUES ('e0000000-0000-4000-8000-000000000001', "
            "'d0000000-0000-4000-8000-000000000001', ?, 'task', 'active', 0, 1024, ?, 1, 1, 1, "
            "1)",
            {QString(300000, QLatin1Char('t')), categoryId(1)});
    });
    show();
    QWidget* remove = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        remove = page->findChild<QToolButton*>(QStringLiteral("delete-category-") + categoryId(1));
        return remove && remove->isVisible();
    }));
    QTest::mouseClick(remove, Qt::LeftButton);
    QTest::mouseClick(
        dialog("delete-category-dialog")->findChild<QPushButton*>(QStringLiteral("confirm-delete")),
        Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil(
        [&] { return snacks()->currentKey() == QStringLiteral("category-delete-error"); }));
    EXPECT_EQ(snacks()->currentText(),
              QStringLiteral("This change is too large to sync with your account. Shorten it "
                             "and try again."));
    EXPECT_EQ(stored().size(), 1);
    EXPECT_EQ(accountStore->count("SELECT count(*) FROM notes WHERE category_id IS NOT NULL"), 1);
    EXPECT_EQ(accountStore->outbox().size(), 1u);  // the category's own creation
}

TEST_F(CategorySettingsPageTest, CancellingTheDeleteWritesNothing) {
    seed(1);
    show();
    page->remove(stored().first());
    Dialog* question = dialog("delete-category-dialog");
    QTest::keyClick(question, Qt::Key_Escape);
    settle(100);
    EXPECT_TRUE(deleted.isEmpty());
    EXPECT_EQ(stored().size(), 1);
}

TEST_F(CategorySettingsPageTest, AConfirmedDeleteIsToldAndAFailedOneShowsItsReason) {
    seed(3);
    show();
    const struct {
        std::exception_ptr failure;
        QString message;
    } cases[] = {
        {nullptr, QStringLiteral("Category \"Category 1\" deleted")},
        {std::make_exception_ptr(LinkedDeleteRejected(
             LinkedDeleteKind::category, categoryId(2), QStringLiteral("validation_error"),
             nlohmann::ordered_json{{"field", "category_id"}})),
         QStringLiteral("This item is still used elsewhere, so the change could not be applied.")},
        {std::make_exception_ptr(StateError(QStringLiteral("Not decided yet"))),
         QStringLiteral("The operation failed.")},
    };
    int index = 1;
    for (const auto& entry : cases) {
        deleteFailure = entry.failure;
        CategoryRecord category;
        for (const CategoryRecord& record : stored()) {
            if (record.id == categoryId(index)) category = record;
        }
        page->remove(category);
        dialog("delete-category-dialog")
            ->findChild<QPushButton*>(QStringLiteral("confirm-delete"))
            ->click();
        ASSERT_TRUE(processEventsUntil([&] { return snacks()->currentText() == entry.message; }));
        EXPECT_FALSE(
            window_->findChild<Dialog*>(QStringLiteral("category-delete-progress")) &&
            window_->findChild<Dialog*>(QStringLiteral("category-delete-progress"))->isVisible());
        snacks()->dismiss();
        ++index;
    }
    EXPECT_EQ(deleted, (QStringList{categoryId(1), categoryId(2), categoryId(3)}));
    EXPECT_EQ(stored().size(), 2);
}

// A name of any length (one typed on a wide screen, or synchronized from another device) is
// cut to its card; the page and its dialog fit the window in every look, down to a 320 pixel
// window at the large font, where the add button shows its icon alone and tells its label when
// the pointer rests on it (its Russian label "Добавить категорию" ran off the window's side).
TEST_F(CategorySettingsPageTest, ThePageAndItsDialogFitTheWindowInEveryLook) {
    const QString longName =
        QStringLiteral("Errands for the house renovation and everything around the garden");
    runTask(repository->saveCategory(
        CategoryRecord{categoryId(1), QStringLiteral("Work"), QStringLiteral("#2196F3"), 0}));
    runTask(repository->saveCategory(CategoryRecord{categoryId(2), longName, std::nullopt, 1}));
    for (const ScreenLook& c : screenLooksDownTo320()) {
        const ScopedScreenLook look(c);
        show();
        window_->resize(c.width, 700);
        settle(100);
        EXPECT_EQ(window_->width(), c.width);
        auto* list = page->findChild<QScrollArea*>(QStringLiteral("category-list"));
        ASSERT_NE(list, nullptr);
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
        for (const QString& id : {categoryId(1), categoryId(2)}) {
            QWidget* remove = page->findChild<QWidget*>(QStringLiteral("delete-category-") + id);
            ASSERT_NE(remove, nullptr);
            EXPECT_LE(remove->mapTo(list->viewport(), QPoint(remove->width(), 0)).x(),
                      list->viewport()->width());
        }
        EXPECT_EQ(settledClippedTexts(page), QStringList());
        auto* add = page->findChild<QPushButton*>(QStringLiteral("add-category"));
        ASSERT_NE(add, nullptr);
        EXPECT_TRUE(page->rect().contains(add->geometry()));
        EXPECT_EQ(add->text().isEmpty() ? add->toolTip() : add->text(),
                  i18n::tr(QStringLiteral("home.categories_common.buttons.add")));
        auto* name = page->findChild<QWidget*>(QStringLiteral("category-") + categoryId(2))
                         ->findChild<QLabel*>(QStringLiteral("category-name-label"));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->toolTip(), longName);

        QTest::mouseClick(
            page->findChild<QWidget*>(QStringLiteral("edit-category-") + categoryId(2)),
            Qt::LeftButton);
        Dialog* editor = dialog("category-dialog");
        ASSERT_NE(editor, nullptr);
        settle(100);
        EXPECT_TRUE(editor->rect().contains(editor->card()->geometry()));
        EXPECT_EQ(settledClippedTexts(editor->card()), QStringList());
        // The window has room for the whole card: its title, field and every swatch show
        // without scrolling (a title wrapped to two lines included).
        ASSERT_NE(editor->card()->scrollArea(), nullptr);
        EXPECT_TRUE(processEventsUntil(
            [&] { return editor->card()->scrollArea()->verticalScrollBar()->maximum() == 0; },
            3000));
        QWidget* view = editor->card()->scrollArea()->viewport();
        QWidget* lastSwatch = editor->findChild<QWidget*>(QStringLiteral("category-color-#000000"));
        ASSERT_NE(lastSwatch, nullptr);
        EXPECT_TRUE(view->rect().contains(
            QRect(lastSwatch->mapTo(view, QPoint(0, 0)), lastSwatch->size())));
        QTest::keyClick(editor, Qt::Key_Escape);
        window_.reset();
        settle();
    }
    translations().setLocale(QStringLiteral("en"));
}

// In the narrowest window, at both fonts, a short name shows whole beside the card's handle,
// colour and two buttons (it showed as "…" alone), and the wide window keeps its room.
TEST_F(CategorySettingsPageTest, AShortNameShowsWholeInTheNarrowestWindow) {
    runTask(repository->saveCategory(
        CategoryRecord{categoryId(1), QStringLiteral("Work"), QStringLiteral("#2196F3"), 0}));
    for (const ScreenLook& c :
         {ScreenLook{"en", 267, 14}, ScreenLook{"ru", 267, 20}, ScreenLook{"en", 1280, 20}}) {
        const ScopedScreenLook look(c);
        show();
        window_->resize(c.width, 700);
        settle(100);
        QWidget* card = page->findChild<QWidget*>(QStringLiteral("category-") + categoryId(1));
        ASSERT_NE(card, nullptr);
        auto* name = card->findChild<QLabel*>(QStringLiteral("category-name-label"));
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(processEventsUntil(
            [&] { return shownLeftToRight(paintedTexts(name)) == QStringLiteral("Work"); }, 3000))
            << c.width << " " << c.fontPixels << ": "
            << qPrintable(shownLeftToRight(paintedTexts(name)));
        auto* remove =
            card->findChild<QWidget*>(QStringLiteral("delete-category-") + categoryId(1));
        ASSERT_NE(remove, nullptr);
        EXPECT_LE(remove->mapTo(page, QPoint(remove->width(), 0)).x(), page->width());
        window_.reset();
        settle();
    }
    translations().setLocale(QStringLiteral("en"));
}

// The dialogs of a category (the new one, the edit and the delete's question), opened with
// clicks, in the narrowest and lowest window at both fonts, a phone's and a wide window, in both
// languages: every text whole, every control whole in view as Tab brings the keyboard to it,
// and their buttons do what they say (the edit's name and colour show in the list, a cancelled
// delete keeps the category).
TEST_F(CategorySettingsPageTest, EveryCategoryDialogKeepsItsControlsInReachInEveryWindow) {
    runTask(repository->saveCategory(
        CategoryRecord{categoryId(1), QStringLiteral("Work"), QStringLiteral("#2196F3"), 0}));
    int round = 0;
    for (const auto& [look, height] : kDialogWindows) {
        const ScopedScreenLook shown(look);
        SCOPED_TRACE(height);
        show();
        window_->resize(look.width, height);
        settle(100);
        {
            SCOPED_TRACE("new category");
            ASSERT_TRUE(clickShown(page->addButton()));
            Dialog* editor = dialog("category-dialog");
            ASSERT_NE(editor, nullptr);
            settle();
            expectEveryControlInReach(editor);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            ASSERT_TRUE(processEventsUntil([&] { return !editor->isVisible(); }));
        }
        {
            SCOPED_TRACE("edit");
            ASSERT_TRUE(clickShown(
                page->findChild<QWidget*>(QStringLiteral("edit-category-") + categoryId(1))));
            Dialog* editor = dialog("category-dialog");
            ASSERT_NE(editor, nullptr);
            settle();
            expectEveryControlInReach(editor);
            const QString renamed = QStringLiteral("Work %1").arg(++round);
            auto* name = editor->findChild<QLineEdit*>(QStringLiteral("category-name"));
            name->selectAll();
            QTest::keyClicks(name, renamed);
            const QString colour =
                round % 2 ? QStringLiteral("#000000") : QStringLiteral("#2196F3");
            ASSERT_TRUE(clickShown(
                editor->findChild<QWidget*>(QStringLiteral("category-color-") + colour)));
            ASSERT_TRUE(clickShown(editor->findChild<QWidget*>(QStringLiteral("save-category"))));
            EXPECT_TRUE(processEventsUntil([&] {
                auto* row = page->findChild<QWidget*>(QStringLiteral("category-") + categoryId(1));
                auto* label =
                    row ? row->findChild<QLabel*>(QStringLiteral("category-name-label")) : nullptr;
                return label && label->toolTip() == renamed;
            }));
            EXPECT_EQ(stored().first().color, colour);
        }
        {
            SCOPED_TRACE("delete");
            ASSERT_TRUE(clickShown(
                page->findChild<QWidget*>(QStringLiteral("delete-category-") + categoryId(1))));
            Dialog* question = dialog("delete-category-dialog");
            ASSERT_NE(question, nullptr);
            settle();
            expectEveryControlInReach(question);
            ASSERT_TRUE(
                clickShown(question->findChild<QWidget*>(QStringLiteral("confirm-cancel"))));
            ASSERT_TRUE(processEventsUntil([&] { return !question->isVisible(); }));
            EXPECT_TRUE(deleted.isEmpty());
            EXPECT_EQ(stored().size(), 1);
        }
        window_.reset();
        settle();
    }
}

TEST(CategoryColour, TheLowestTwentyFourBitsOfTheTextOrGrey) {
    EXPECT_EQ(parseCategoryColor(QStringLiteral("#2196F3")), QColor(0x21, 0x96, 0xF3));
    EXPECT_EQ(parseCategoryColor(QStringLiteral("#2196F3")).alpha(), 255);
    EXPECT_EQ(parseCategoryColor(QStringLiteral("blue")), QColor(0x9E, 0x9E, 0x9E));
    EXPECT_EQ(parseCategoryColor(std::nullopt), QColor(0x9E, 0x9E, 0x9E));
    EXPECT_EQ(parseCategoryColor(QStringLiteral("#80FF0000")), QColor(0xFF, 0x00, 0x00));
}

namespace {

// The category page of device B, and device A of the same account, over the fake account
// server.
class CategorySettingsPageTwoDevicesTest : public UiTest, protected TwoCoordinatedDevices {
protected:
    void SetUp() override {
        UiTest::SetUp();
        startDevices(QStringLiteral("d0000000-0000-4000-8000-0000000000a1"),
                     QStringLiteral("d0000000-0000-4000-8000-0000000000b1"));
    }
    void TearDown() override {
        window_.reset();
        QApplication::processEvents();
        stopDevices();
    }
    void openOnB() {
        QWidget* window = makeWindow(420, 700);
        navigator = new Navigator(window);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        page = new RepositoryCategorySettingsPage(
            b->categories,
            [this](QString id) -> QCoro::Task<void> { co_await b->categories->deleteCategory(id); },
            [] { return categoryId(100); });
        navigator->setRoot(page);
        ASSERT_TRUE(processEventsUntil([&] { return page->categories().has_value(); }));
    }
    void pullToB() {
        a->synchronize();
        b->synchronize();
    }
    void pushFromB() {
        b->synchronize();
        a->synchronize();
    }
    std::optional<CategoryRecord> categoryOn(CoordinatedDevice& device, const QString& id) {
        for (const auto& category : runTask(firstOf(device.categories->watchCategories())))
            if (category.id == id) return category;
        return std::nullopt;
    }
    // The name and colour on the server, or none for a deleted category.
    std::optional<std::pair<QString, QString>> onServer(const QString& id) {
        const auto entity = server.entity(kAccountUuid.toStdString(), "category", id.toStdString());
        if (!entity || entity->deleted) return std::nullopt;
        return std::pair{QString::fromStdString(entity->payload.at("name").get<std::string>()),
                         QString::fromStdString(entity->payload.at("color").get<std::string>())};
    }

    Navigator* navigator = nullptr;
    RepositoryCategorySettingsPage* page = nullptr;
    QCoro::Task<void> conflictsPage;
};

}  // namespace

// B's dialog is open on a category while A's change of it reaches B, then B's user renames
// it. A colour A chose stays beside B's name; a name changed on both devices is a conflict
// that the page names and that the user decides in Sync conflicts; a category A deleted stays
// deleted and what B's user typed becomes a new category, as the page says. Before, B's save
// wrote the name and colour the dialog had read on the version stored then: A's colour went,
// A's name went without a conflict, and the deleted category came back.
TEST_F(CategorySettingsPageTwoDevicesTest,
       ASaveKeepsWhatTheOtherDeviceChangedWhileTheDialogWasOpen) {
    const QString grey = QStringLiteral("#9E9E9E");
    const QString blue = QStringLiteral("#2196F3");
    struct Case {
        const char* name;
        std::function<void(CategoryRecord&)> changeOnA;  // none: A deletes the category
        QString typed;                                   // B's new name
        QString message;
        QString finalName;  // on both devices and the server once decided
        QString colour;
        bool conflict;
    };
    const std::vector<Case> cases = {
        {"colour on A, name on B", [&](CategoryRecord& category) { category.color = blue; },
         QStringLiteral("Errands"), QStringLiteral("Category \"Errands\" saved"),
         QStringLiteral("Errands"), blue, false},
        {"deleted on A", nullptr, QStringLiteral("Garden"),
         QStringLiteral("This category was deleted on another device. Your changes were kept as "
                        "the new category \"Garden\"."),
         QStringLiteral("Garden"), grey, false},
        // Last, as the conflicts page it opens stays on top.
        {"name on both",
         [&](CategoryRecord& category) { category.name = QStringLiteral("Chores"); },
         QStringLiteral("Shopping"),
         QStringLiteral("Category \"Shopping\" saved. It was also changed on another device: both "
                        "versions are kept, choose one in Sync conflicts."),
         QStringLiteral("Chores"), grey, true},
    };
    for (int n = 0; n < int(cases.size()); ++n)
        runTask(a->categories->saveCategory(
            CategoryRecord{categoryId(n + 1), QStringLiteral("Category %1").arg(n + 1), grey, 0}));
    pullToB();
    openOnB();
    SnackBarHost* snacks = SnackBarHost::of(page);
    for (int n = 0; n < int(cases.size()); ++n) {
        const Case& c = cases[size_t(n)];
        SCOPED_TRACE(c.name);
        const QString id = categoryId(n + 1);
        QToolButton* edit = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            edit = page->findChild<QToolButton*>(QStringLiteral("edit-category-") + id);
            return edit && edit->isVisible();
        }));
        QTest::mouseClick(edit, Qt::LeftButton);
        Dialog* editor = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            editor = window_->findChild<Dialog*>(QStringLiteral("category-dialog"));
            return editor && editor->isVisible();
        }));
        if (c.changeOnA) {
            CategoryRecord changed = *categoryOn(*a, id);
            c.changeOnA(changed);
            runTask(a->categories->saveCategory(changed));
        } else {
            runTask(a->categories->deleteCategory(id));
        }
        pullToB();
        auto* name = editor->findChild<QLineEdit*>(QStringLiteral("category-name"));
        name->selectAll();
        QTest::keyClicks(name, c.typed);
        QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("save-category")),
                          Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return snacks->currentText() == c.message; }))
            << snacks->currentText().toStdString();
        snacks->dismiss();
        pushFromB();
        pullToB();
        if (!c.changeOnA) {
            EXPECT_FALSE(categoryOn(*a, id));
            EXPECT_FALSE(categoryOn(*b, id));
            EXPECT_FALSE(onServer(id));
            // The page's new id: what B's user typed, on both devices and the server.
            const QString kept = categoryId(100);
            for (auto* device : {a.get(), b.get()}) {
                const auto category = categoryOn(*device, kept);
                ASSERT_TRUE(category);
                EXPECT_EQ(category->name, c.finalName);
                EXPECT_EQ(category->color, c.colour);
            }
            EXPECT_EQ(onServer(kept), (std::pair{c.finalName, c.colour}));
            continue;
        }
        // Until the user decides, B keeps its own name.
        EXPECT_EQ(categoryOn(*b, id)->name, c.typed);
        EXPECT_EQ(categoryOn(*b, id)->color, c.colour);
        if (c.conflict) {
            conflictsPage = openSyncConflictsPage(page, b->conflicts);
            SyncConflictsPage* conflicts = conflictsPageWithOneConflict(window_.get());
            ASSERT_TRUE(conflicts);
            const SyncConflictRecord conflict = conflicts->conflicts().front();
            EXPECT_EQ(conflict.entityId, id);
            EXPECT_EQ(conflict.local.payload()->at("name"), c.typed.toStdString());
            EXPECT_EQ(conflict.server.payload()->at("name"), c.finalName.toStdString());
            ASSERT_TRUE(decideOnConflictsPage(conflicts, conflict.conflictId,
                                              QStringLiteral("conflict-keep-server")));
            pushFromB();
            pullToB();
        }
        for (auto* device : {a.get(), b.get()}) {
            const auto category = categoryOn(*device, id);
            ASSERT_TRUE(category);
            EXPECT_EQ(category->name, c.finalName);
            EXPECT_EQ(category->color, c.colour);
        }
        EXPECT_EQ(onServer(id), (std::pair{c.finalName, c.colour}));
    }
    EXPECT_EQ(b->count(QStringLiteral("SELECT count(*) FROM sync_outbox")), 0);
}
