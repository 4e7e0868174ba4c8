/*
 * Drives the private pages screen through its own widgets and checks what the user sees, what the
 * view model has selected and what is stored. A test adds pages through the fixture, opens the
 * view in a narrow or a wide window, acts by keys and clicks, and waits in the event loop until
 * the live list or the editor shows the result. The selection lives in the view model and outlasts
 * a window, so a test that opens several windows starts each from the selection left before. The
 * second fixture puts the same screen on one of two devices that synchronize through a fake
 * server.
 */
#include "ui/app/pages_repository_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtMath>

#include "data/repositories/drift_journal_repository.h"
#include "domain/documents/page_content.h"
#include "support/button_names.h"
#include "support/clipped_texts.h"
#include "support/conflict_decisions.h"
#include "support/coordinated_device.h"
#include "support/dialog_reach.h"
#include "support/keyboard.h"
#include "support/menu_clicks.h"
#include "support/pages_fixture.h"
#include "support/ui_fixture.h"
#include "support/write_faults.h"
#include "ui/pages/private_page_document.h"
#include "ui/sync/sync_conflicts_page.h"
#include "utils/errors.h"
#include "widgets/bottom_sheet.h"
#include "widgets/dialog.h"
#include "widgets/elided_line_label.h"
#include "widgets/navigator.h"
#include "widgets/page_document_editor.h"
#include "widgets/snack_bar.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// Pages hold an encoded document, not plain characters, so tests put content in and compare it in
// this form; PageContent::plainText() is the way back to what was typed.
QString text(const QString& plain) { return PageContent::fromText(plain); }

// Pages whose live list fails until it is told otherwise.
class FailingPages : public DriftPagesRepository {
public:
    using DriftPagesRepository::DriftPagesRepository;
    // The flag is read when a list is asked for, not when it delivers. A stream handed out while
    // the flag is set stays a failed one, so a retry must call watchPages() again to reach the
    // real list.
    Stream<QList<PrivatePageRecord>> watchPages() override {
        if (failing) {
            return Stream<QList<PrivatePageRecord>>::failing(
                std::make_exception_ptr(StateError(QStringLiteral("list failed"))));
        }
        return DriftPagesRepository::watchPages();
    }
    // Set from the start, so that the first list a view model asks for fails; the test clears it
    // before it presses the retry.
    bool failing = true;
};

class PagesRepositoryViewTest : public UiTest {
protected:
    // Builds the view over the fixture's model and returns once the first list has arrived, seen
    // as either rows or a visible empty state. The editor may still come later, so tests that need
    // it wait for it themselves. The wait is an EXPECT because a function that returns a value
    // cannot use ASSERT.
    PagesRepositoryView* open(int width, PagesRepositoryView::RefreshHook refresh = {},
                              int height = 700) {
        QWidget* window = makeWindow(width, height);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new PagesRepositoryView(f.model.get(), f.attachments, nullptr, refresh);
        layout->addWidget(view);
        view->show();
        EXPECT_TRUE(
            processEventsUntil([&] { return !view->pageList().isEmpty() || emptyShown(view); }));
        return view;
    }
    // Asks for visibility and not just presence. The same widget also appears in the wide layout
    // when there are pages but none is chosen, so it does not by itself mean that the list is
    // empty; hasCreateFirst() tells the two cases apart.
    static bool emptyShown(QWidget* view) {
        auto* empty = view->findChild<QWidget*>(QStringLiteral("pages-empty"));
        return empty && empty->isVisible();
    }
    // The action button is what marks a list without any pages. With pages present and none
    // chosen, the empty state is shown without it.
    static bool hasCreateFirst(QWidget* view) {
        auto* empty = view->findChild<QWidget*>(QStringLiteral("pages-empty"));
        return empty && empty->findChild<QPushButton*>(QStringLiteral("empty-state-action"));
    }
    // Looks for a visible dialog, since one that was closed may still be a child of the window for
    // a while. If several are visible the last one found wins; if none appears before the wait
    // ends the result is null, so callers check it before use.
    Dialog* openDialog() {
        Dialog* dialog = nullptr;
        processEventsUntil([&] {
            for (Dialog* d : window_->findChildren<Dialog*>()) {
                if (d->isVisible()) dialog = d;
            }
            return dialog != nullptr;
        });
        return dialog;
    }
    // Finds the entry by the action's data and not by its label, so it works in any language, then
    // triggers it with Return as a keyboard user would. A failed ASSERT in here leaves this helper
    // alone: the calling test goes on and fails at its next step.
    void chooseOption(PagesRepositoryView* view, const QString& option) {
        view->findChild<QToolButton*>(QStringLiteral("page-options"))->click();
        QMenu* menu = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            menu = view->findChild<QMenu*>(QStringLiteral("page-options-menu"));
            return menu && menu->isVisible();
        }));
        for (QAction* action : menu->actions()) {
            if (action->data().toString() == option) menu->setActiveAction(action);
        }
        QTest::keyClick(menu, Qt::Key_Return);
    }
    // Writes the sidebar as a list of titles with a star after each selected one, so that a single
    // comparison covers order, titles and selection. With Garden selected above Kitchen the result
    // is "Garden*", "Kitchen".
    QStringList sidebarTitles(PagesRepositoryView* view) {
        QStringList titles;
        auto* list = view->findChild<QListWidget*>(QStringLiteral("pages-sidebar"));
        for (int i = 0; i < list->count(); ++i) {
            titles.append(list->item(i)->text() + (list->item(i)->isSelected() ? "*" : ""));
        }
        return titles;
    }

    PagesFixture f;
};

TEST_F(PagesRepositoryViewTest, WithoutASelectionNarrowShowsTheFirstPageAndWideAsksToChoose) {
    f.addPage(1, QStringLiteral("Kitchen"), text(QStringLiteral("Pans")));
    f.addPage(2, QStringLiteral("Garden"), text(QStringLiteral("Beds")));
    {
        // The list goes by title and not by the order of adding: Garden was added second yet comes
        // first, so it is the page that a narrow window falls back to when nothing is selected.
        auto* view = open(400);
        ASSERT_TRUE(processEventsUntil([&] { return view->editor() != nullptr; }));
        EXPECT_FALSE(view->isWide());
        EXPECT_EQ(view->shownPage()->title, "Garden");
        EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("page-document-") + f.pageId(2)));
        EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("pages-selector"))->isVisible());
        auto selecting = view->showPageSelector();
        auto* list = view->window()->findChild<QListWidget*>(QStringLiteral("pages-selector-list"));
        ASSERT_TRUE(list);
        EXPECT_EQ(list->count(), 2);
        // The page on show is a fallback and not a choice, so no row may be marked as selected.
        EXPECT_TRUE(list->selectedItems().isEmpty());
        // Choosing a row selects it in the view model.
        list->itemClicked(list->item(1));
        // The selector's task ends when its sheet is done with, so running it to the end lets the
        // choice take effect before the model is read. The task can only be moved, hence the
        // std::move.
        runTask(std::move(selecting));
        EXPECT_EQ(f.model->selectedPageId(), f.pageId(1));
        EXPECT_EQ(view->shownPage()->title, "Kitchen");
    }
    // The choice made in the narrow window is still in the shared model. Without clearing it the
    // wide view would open Kitchen instead of asking the user to choose.
    f.model->select(std::nullopt);
    auto* view = open(1000);
    EXPECT_TRUE(view->isWide());
    EXPECT_FALSE(view->editor());
    EXPECT_TRUE(processEventsUntil([&] { return emptyShown(view); }));
    EXPECT_FALSE(hasCreateFirst(view));
    EXPECT_EQ(sidebarTitles(view), (QStringList{"Garden", "Kitchen"}));
}

TEST_F(PagesRepositoryViewTest, EnterInEitherPageListOpensThePageThatHasTheKeyboard) {
    f.addPage(1, QStringLiteral("Kitchen"), text(QStringLiteral("Pans")));
    f.addPage(2, QStringLiteral("Garden"), text(QStringLiteral("Beds")));
    {
        // Narrow: the selector sheet's list.
        auto* view = open(400);
        ASSERT_TRUE(processEventsUntil([&] { return view->editor() != nullptr; }));
        ASSERT_EQ(view->shownPage()->title, "Garden");
        QTest::mouseClick(view->findChild<QPushButton*>(QStringLiteral("pages-selector")),
                          Qt::LeftButton);
        QListWidget* list = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            list = view->window()->findChild<QListWidget*>(QStringLiteral("pages-selector-list"));
            return list && list->isVisible();
        }));
        // The page on show is Garden, in row 0. Starting there, Down moves the current row to
        // Kitchen in row 1, so Return opens Kitchen only if it goes by the row that has the
        // keyboard and not by the page on show.
        list->setFocus(Qt::TabFocusReason);
        list->setCurrentRow(0);
        QTest::keyClick(list, Qt::Key_Down);
        ASSERT_EQ(list->currentItem()->text(), QStringLiteral("Kitchen"));
        QTest::keyClick(list, Qt::Key_Return);
        ASSERT_TRUE(processEventsUntil(
            [&] { return view->shownPage() && view->shownPage()->title == "Kitchen"; }));
        EXPECT_EQ(f.model->selectedPageId(), f.pageId(1));
    }
    // Wide: the sidebar.
    auto* view = open(1000);
    // Kitchen is still selected from the narrow part, so the wide window opens with an editor at
    // once. Home then moves the current row to Garden, which again differs from the page on show.
    ASSERT_TRUE(processEventsUntil([&] { return view->editor() != nullptr; }));
    auto* sidebar = view->findChild<QListWidget*>(QStringLiteral("pages-sidebar"));
    sidebar->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sidebar, Qt::Key_Home);
    ASSERT_EQ(sidebar->currentItem()->text(), QStringLiteral("Garden"));
    // Qt reports the keypad's Enter as a key of its own, apart from Return, so the sidebar has to
    // accept both; the selector above was tested with Return.
    QTest::keyClick(sidebar, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(processEventsUntil(
        [&] { return view->shownPage() && view->shownPage()->title == "Garden"; }));
    EXPECT_EQ(f.model->selectedPageId(), f.pageId(2));
}

TEST_F(PagesRepositoryViewTest, AnEmptyListOffersTheFirstPageInBothLayouts) {
    for (const int width : {400, 1000}) {
        auto* view = open(width);
        ASSERT_TRUE(processEventsUntil([&] { return emptyShown(view); }));
        EXPECT_TRUE(hasCreateFirst(view)) << width;
    }
    // The loop ends with the 1000 pixel window, so this is the wide view, and its sidebar can be
    // read at the end of the test.
    auto* view = window_->findChild<PagesRepositoryView*>();
    view->findChild<QPushButton*>(QStringLiteral("empty-state-action"))->click();
    Dialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    // The spaces around the title are part of the test: "  Ideas " has to be stored and listed as
    // "Ideas".
    dialog->findChild<QLineEdit*>(QStringLiteral("page-title-input"))
        ->setText(QStringLiteral("  Ideas "));
    dialog->findChild<QPushButton*>(QStringLiteral("page-title-submit"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return view->editor() != nullptr; }));
    EXPECT_EQ(view->shownPage()->title, "Ideas");
    EXPECT_EQ(sidebarTitles(view), QStringList{"Ideas*"});
}

// In a window 400 px wide at one and a half times the size (267 px of layout) the empty list's
// offer of a first page keeps the window's width, its texts whole.
TEST_F(PagesRepositoryViewTest, TheEmptyListKeepsTheNarrowestWindowsWidth) {
    for (const ScreenLook& c : {ScreenLook{"ru", 267, 14}, ScreenLook{"en", 267, 14}}) {
        // The look is set before the window opens, so the view is built at that font and language.
        // It is also declared before the view is made and ends after window_.reset(), so the
        // window never has to follow the change back.
        const ScopedScreenLook look(c);
        auto* view = open(c.width);
        ASSERT_TRUE(processEventsUntil([&] { return emptyShown(view); }));
        settle(100);
        EXPECT_EQ(window_->width(), c.width);
        EXPECT_EQ(settledClippedTexts(view), QStringList());
        window_.reset();
        settle();
    }
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(PagesRepositoryViewTest, APageCreatedWithEnterOpensWithTheKeyboardInItsEditor) {
    // Narrow from the empty list's action, wide from the sidebar's add button.
    const std::pair<int, const char*> cases[] = {{400, "empty-state-action"}, {1000, "pages-add"}};
    // Both rounds share one store, so the second starts with the first round's page already there.
    // That is why the wide round opens the dialog from the sidebar's button, the empty state's
    // action being gone by then.
    for (const auto& [width, opener] : cases) {
        SCOPED_TRACE(width);
        auto* view = open(width);
        QAbstractButton* button = nullptr;
        const QString name = QString::fromLatin1(opener);
        ASSERT_TRUE(processEventsUntil([&] {
            button = view->findChild<QAbstractButton*>(name);
            return button && button->isVisible();
        }));
        QTest::mouseClick(button, Qt::LeftButton);
        // Submitting may delete the dialog, so it is held by a QPointer, and the check after the
        // submit accepts a dialog that is gone as well as one that is hidden.
        QPointer<Dialog> dialog = openDialog();
        ASSERT_TRUE(dialog);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("page-title-input"));
        ASSERT_TRUE(processEventsUntil([&] { return window_->focusWidget() == field; }));
        // The width in the title keeps the two rounds apart, "Notes 400" and "Notes 1000". A title
        // already in use would be refused in the second round.
        const QString title = QStringLiteral("Notes %1").arg(width);
        QTest::keyClicks(field, title);
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(processEventsUntil(
            [&] { return view->editor() && view->editor()->page().title == title; }));
        // A dialog that closes normally hands the keyboard back to what opened it. Here it has to
        // go on to the new page's text field instead, and if it does not, the message names the
        // widget that has it.
        EXPECT_TRUE(processEventsUntil([&] {
            return window_->focusWidget() == view->editor()->editor()->textEdit();
        })) << (window_->focusWidget() ? window_->focusWidget()->objectName().toStdString()
                                       : std::string("nothing"));
        EXPECT_TRUE(!dialog || !dialog->isVisible());
        // The page is ready for writing: what is typed goes in and is saved. Before, it opened
        // in the preview, and typing did nothing.
        EXPECT_TRUE(view->editor()->isEditing());
        // The keys go to whatever widget has the focus and not to the editor by name, so the text
        // arrives only if the keyboard really is in the page.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("First line"));
        EXPECT_TRUE(processEventsUntil([&] {
            return PageContent::plainText(view->editor()->text()) == QStringLiteral("First line");
        }));
        // Saves at once rather than waiting for the autosave, and the returned value tells whether
        // the text was stored; the row is then read back to prove it.
        ASSERT_TRUE(runTask(view->editor()->save()));
        EXPECT_EQ(PageContent::plainText(f.stored(view->editor()->page().id)->content),
                  QStringLiteral("First line"));
    }
}

TEST_F(PagesRepositoryViewTest, ANarrowWindowKeepsItsWidthWhenTheListOpensAtALargeFont) {
    const ScopedFontPixels large(20);
    translations().setLocale(QStringLiteral("ru"));
    // The empty list comes first because the page added in the second round stays in the store.
    for (const bool withPages : {false, true}) {
        SCOPED_TRACE(withPages ? "with pages" : "no pages");
        if (withPages) f.addPage(1, QStringLiteral("Кухня"), text(QStringLiteral("Кастрюли")));
        auto* view = open(390);
        settle(100);
        EXPECT_FALSE(view->isWide());
        // A Qt layout raises its window's minimum size to what the contents need, so a label that
        // can neither wrap nor shrink would push the window past 390. Comparing the width after
        // the pause finds that growth.
        EXPECT_EQ(window_->width(), 390);
        EXPECT_EQ(view->width(), 390);
    }
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(PagesRepositoryViewTest, TheTitleDialogShowsAProblemAndStaysOpen) {
    f.addPage(1, QStringLiteral("Garden"));
    auto* view = open(1000);
    view->findChild<QToolButton*>(QStringLiteral("pages-add"))->click();
    Dialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("page-title-input"));
    // Differs from the stored "Garden" by its capital alone: titles are compared without regard to
    // case, so this one counts as taken.
    field->setText(QStringLiteral("garden"));
    dialog->findChild<QPushButton*>(QStringLiteral("page-title-submit"))->click();
    auto* error = dialog->findChild<QLabel*>(QStringLiteral("page-title-error"));
    ASSERT_TRUE(processEventsUntil([&] { return error->isVisible(); }));
    EXPECT_EQ(error->text(), "A page with this title already exists");
    // The keyboard is back in the field: typing there clears the problem.
    ASSERT_EQ(dialog->focusWidget(), field);
    QTest::keyClick(dialog->focusWidget(), Qt::Key_X);
    EXPECT_EQ(field->text(), QStringLiteral("gardenx"));
    EXPECT_FALSE(error->isVisible());
    // The second problem is of another kind: the slash is among the characters that a title may
    // not hold, so the same label has to show a different text.
    field->setText(QStringLiteral("a/b"));
    dialog->findChild<QPushButton*>(QStringLiteral("page-title-submit"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return error->isVisible(); }));
    EXPECT_EQ(error->text(), "The title must not contain < > : \" / \\ | ? *");
    EXPECT_TRUE(dialog->isVisible());
    // Neither of the refused titles may have left a page behind, so Garden is still the one page
    // stored.
    EXPECT_EQ(runTask(firstOf(f.pages->watchPages())).size(), 1);
}

TEST_F(PagesRepositoryViewTest, DeletingTheShownPageLeavesNoSelection) {
    f.addPage(1, QStringLiteral("Garden"));
    f.addPage(2, QStringLiteral("Kitchen"));
    // The same deletion ends differently by layout: the narrow window falls back to the first page
    // left and shows Kitchen, while the wide one shows no editor and asks the user to choose. In
    // both the model's selection has to be empty.
    for (const int width : {400, 1000}) {
        auto* view = open(width);
        f.model->select(f.pageId(1));
        ASSERT_TRUE(processEventsUntil([&] { return view->editor() != nullptr; }));
        chooseOption(view, QStringLiteral("delete"));
        auto* remove = openDialog()->findChild<QPushButton*>(QStringLiteral("confirm-delete"));
        remove->click();
        ASSERT_TRUE(processEventsUntil([&] { return view->pageList().size() == 1; }));
        EXPECT_FALSE(f.model->selectedPageId());
        if (width == 400) {
            ASSERT_TRUE(processEventsUntil([&] { return view->editor() != nullptr; }));
            EXPECT_EQ(view->shownPage()->title, "Kitchen");
            // The wide round needs a page to delete as well, so Garden comes back under the same
            // id.
            f.addPage(1, QStringLiteral("Garden"));
        } else {
            EXPECT_FALSE(view->editor());
            EXPECT_TRUE(processEventsUntil([&] { return emptyShown(view); }));
            EXPECT_FALSE(hasCreateFirst(view));
        }
    }
}

TEST_F(PagesRepositoryViewTest, AfterADeleteTheKeyboardIsWhereTheListGoesOn) {
    // Uses mouse clicks at each step rather than calling click(), so that the focus moves through
    // button, menu and dialog as it does for a user. Where the keyboard ends up is what this test
    // is about, and a call to click() would not move it.
    const auto deleteShown = [&](PagesRepositoryView* view) {
        QTest::mouseClick(view->findChild<QToolButton*>(QStringLiteral("page-options")),
                          Qt::LeftButton);
        ASSERT_TRUE(clickMenuEntry(QStringLiteral("page-options-menu"), QStringLiteral("delete")));
        Dialog* dialog = openDialog();
        ASSERT_TRUE(dialog);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("confirm-delete")),
                          Qt::LeftButton);
    };
    const auto focused = [] { return QApplication::focusWidget(); };
    f.addPage(1, QStringLiteral("Garden"));
    f.addPage(2, QStringLiteral("Kitchen"));
    f.addPage(3, QStringLiteral("Pantry"));
    {
        // The wide list: its next row has the keyboard.
        SCOPED_TRACE("wide");
        auto* view = open(1000);
        // Kitchen is the middle of Garden, Kitchen and Pantry. Once it is gone Pantry moves up
        // into its row, and that row has to be the current one.
        f.model->select(f.pageId(2));
        ASSERT_TRUE(processEventsUntil([&] { return view->editor() != nullptr; }));
        deleteShown(view);
        ASSERT_TRUE(processEventsUntil([&] { return view->pageList().size() == 2; }));
        auto* list = view->findChild<QListWidget*>(QStringLiteral("pages-sidebar"));
        EXPECT_TRUE(processEventsUntil([&] { return focused() == list; }));
        ASSERT_TRUE(list->currentItem());
        EXPECT_EQ(list->currentItem()->text(), QStringLiteral("Pantry"));
        // Enter opens it.
        QTest::keyClick(list, Qt::Key_Return);
        EXPECT_TRUE(processEventsUntil([&] { return f.model->selectedPageId() == f.pageId(3); }));
        // focused() reads the focus of the whole application, so each window is closed before the
        // next one opens.
        window_.reset();
    }
    {
        // The narrow window shows the first page: its selector has the keyboard.
        SCOPED_TRACE("narrow");
        auto* view = open(400);
        // Garden and Pantry are left from the part above. Deleting Pantry makes the narrow view
        // fall back to Garden, and the keyboard goes to the selector button since this layout has
        // no list of its own on show.
        f.model->select(f.pageId(3));
        ASSERT_TRUE(processEventsUntil(
            [&] { return view->editor() && view->editor()->page().id == f.pageId(3); }));
        deleteShown(view);
        ASSERT_TRUE(processEventsUntil([&] { return view->pageList().size() == 1; }));
        auto* selector = view->findChild<QPushButton*>(QStringLiteral("pages-selector"));
        EXPECT_TRUE(processEventsUntil([&] { return focused() == selector; }));
        EXPECT_TRUE(selector->isVisible());
        window_.reset();
    }
    {
        // The last page gone: the button that makes a first one.
        SCOPED_TRACE("last page");
        auto* view = open(1000);
        // Garden is now the last page, so deleting it brings the empty state with its action
        // button. That button is created by the change of the list, so the test waits first for it
        // to exist and then for it to have the focus.
        f.model->select(f.pageId(1));
        ASSERT_TRUE(processEventsUntil([&] { return view->editor() != nullptr; }));
        deleteShown(view);
        ASSERT_TRUE(processEventsUntil([&] { return hasCreateFirst(view); }));
        EXPECT_TRUE(processEventsUntil([&] {
            return focused() && focused()->objectName() == QStringLiteral("empty-state-action") &&
                   focused()->isVisible();
        }));
    }
}

// The lines a row's title needs in the text box that the list's style gives it, and that box.
struct PageRowText {
    // Counts every line the title would take at the box's width, also those past the two that a
    // row shows; the caller applies that limit.
    int lines = 0;
    // The height of one line, rounded up to whole pixels so that it can be compared with the box.
    int lineHeight = 0;
    QRect box;
};
// Measures a row without painting it: it rebuilds the style option a view would hand to its
// delegate, asks the style where the text goes, and then wraps the title at that width with a text
// layout of its own. The row must already be laid out, since its rectangle comes from the list.
PageRowText pageRowText(QListWidget* list, int row) {
    // The options a view gives its delegate, as the list's own paint takes them.
    struct Options : QStyledItemDelegate {
        // initStyleOption() is protected in QStyledItemDelegate, so a small subclass is needed to
        // call it from here.
        void fill(QStyleOptionViewItem* option, const QModelIndex& index) const {
            initStyleOption(option, index);
        }
    } options;
    const QModelIndex index = list->model()->index(row, 0);
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.font = list->font();
    option.fontMetrics = QFontMetrics(list->font());
    option.decorationSize = list->iconSize();
    // Tells the style that the text may wrap. It has to be set before the style is asked for the
    // text's box, since otherwise the style would treat the title as a single line.
    option.features |= QStyleOptionViewItem::WrapText;
    option.textElideMode = list->textElideMode();
    option.rect = list->visualRect(index);
    option.widget = list;
    // Adds what depends on the row, its text above all, to the fields filled from the list so far.
    // The text layout below reads option.text and option.font, so this has to come before it.
    options.fill(&option, index);
    PageRowText text;
    text.box = list->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, list);
    // The style's own margin inside the box, on either side.
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, list) + 1;
    QTextLayout layout(option.text, option.font);
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(wrap);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The margin is taken off on both sides: a box 200 pixels wide with a margin of 3 wraps at
        // 194. Measuring at the full width would find fewer lines than are drawn for titles that
        // just fail to fit.
        line.setLineWidth(text.box.width() - 2 * margin);
        ++text.lines;
        text.lineHeight = qCeil(line.height());
    }
    layout.endLayout();
    return text;
}

// Every row of the page list shows its title's lines whole, up to two of them: a title
// that wraps is never given a row of one line, at either font and in either language, in the
// wide layout's list and in the narrow one's selector.
TEST_F(PagesRepositoryViewTest, ARowShowsTheLinesItsTitleTakesUpToTwo) {
    QStringList titles;
    const QStringList words =
        QStringLiteral(
            "Notes from the long meeting about the annual budget of the house and "
            "garden with every bill")
            .split(' ');
    const QStringList ruWords =
        QStringLiteral("Заметки с долгого совещания о годовом бюджете дома и сада со всеми счетами")
            .split(' ');
    // Builds titles that grow by one word: "Notes", "Notes from", "Notes from the" and so on, 17
    // in English and 13 in Russian below. With steps this small some titles fall close to the
    // point of wrapping at each width and font, which is where a row's height is easiest to get
    // wrong.
    for (int count = 1; count <= words.size(); ++count) titles << words.mid(0, count).join(' ');
    for (int count = 1; count <= ruWords.size(); ++count) titles << ruWords.mid(0, count).join(' ');
    for (int n = 0; n < titles.size(); ++n) f.addPage(n + 1, titles[n]);
    for (const ScreenLook& look :
         {ScreenLook{"en", 1000, 14}, ScreenLook{"ru", 1000, 20}, ScreenLook{"en", 1280, 20},
          ScreenLook{"en", 400, 14}, ScreenLook{"ru", 390, 20}}) {
        const ScopedScreenLook scoped(look);
        // The window is 900 pixels high, unlike the 700 of most tests here, to give the list of 30
        // titles more room. Both layouts are then brought to one list pointer, so the check below
        // is the same for sidebar and selector.
        auto* view = open(look.width, {}, 900);
        QListWidget* list = nullptr;
        if (look.width >= 1000) {
            list = view->findChild<QListWidget*>(QStringLiteral("pages-sidebar"));
        } else {
            auto* selector = view->findChild<QPushButton*>(QStringLiteral("pages-selector"));
            ASSERT_TRUE(processEventsUntil([&] { return selector && selector->isVisible(); }));
            QTest::mouseClick(selector, Qt::LeftButton);
            ASSERT_TRUE(processEventsUntil([&] {
                list = window_->findChild<QListWidget*>(QStringLiteral("pages-selector-list"));
                return list && list->isVisible();
            }));
        }
        ASSERT_TRUE(processEventsUntil([&] { return list && list->count() == titles.size(); }));
        settle(200);
        int wrapped = 0;
        for (int row = 0; row < list->count(); ++row) {
            const PageRowText text = pageRowText(list, row);
            // A title of three lines is held to the height of two. With lines of 17 pixels its box
            // must be at least 34 high, and a title of one line needs 17.
            const int shown = std::min(text.lines, 2);
            // Counts the titles of exactly two lines. If the sample held hardly any, the loop
            // would pass without having tested wrapping, so their number is checked after it.
            if (text.lines == 2) ++wrapped;
            EXPECT_GE(text.box.height(), shown * text.lineHeight)
                << list->item(row)->text().toStdString() << ": " << text.lines << " lines in "
                << text.box.height() << " px";
        }
        // The titles cover rows of one line, of two and of more.
        EXPECT_GT(wrapped, 2);
        window_.reset();
        settle();
    }
}

TEST_F(PagesRepositoryViewTest, APageThatCannotBeSavedStaysShown) {
    f.addPage(1, QStringLiteral("Garden"), text(QStringLiteral("Beds")));
    f.addPage(2, QStringLiteral("Kitchen"), text(QStringLiteral("Pans")));
    f.model->select(f.pageId(1));
    auto* view = open(1000);
    ASSERT_TRUE(processEventsUntil([&] { return view->editor() != nullptr; }));
    PrivatePageDocument* editor = view->editor();
    // Puts the autosave off far beyond the length of the test, so that the save made on leaving
    // the page is the one that meets the paused writes.
    editor->setAutosaveDelay(60000);
    editor->findChild<QPushButton*>(QStringLiteral("page-mode-toggle"))->click();
    editor->editor()->textEdit()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor->editor()->textEdit(), QStringLiteral("!"));
    f.pauseWrites();
    // selectPage() saves the shown page before it switches. The save cannot go through now, so the
    // switch has to be given up: selection, editor and starred row all stay with Garden.
    runTask(view->selectPage(f.pageId(2)));
    EXPECT_EQ(f.model->selectedPageId(), f.pageId(1));
    // Compares the pointer and not the page's id, since a rebuilt editor for the same page would
    // have lost the text not yet saved.
    EXPECT_EQ(view->editor(), editor);
    EXPECT_EQ(sidebarTitles(view), (QStringList{"Garden*", "Kitchen"}));
    f.resumeWrites();
    // The same call works once writes go through again, and the exclamation mark typed before the
    // failure is stored on the way out.
    runTask(view->selectPage(f.pageId(2)));
    EXPECT_EQ(view->shownPage()->title, "Kitchen");
    EXPECT_EQ(f.stored(f.pageId(1))->content, text(QStringLiteral("Beds!")));
}

// Text typed into a page while the disk is full: the autosave fails and says so, the text
// stays in the editor, the page can be neither left nor switched, and the retry stores it once
// there is space; a new page's title stays in its dialog the same way.
TEST_F(PagesRepositoryViewTest, TextThatCannotBeStoredStaysInTheEditorUntilARetryStoresIt) {
    f.addPage(1, QStringLiteral("Garden"), text(QStringLiteral("Beds")));
    f.addPage(2, QStringLiteral("Kitchen"), text(QStringLiteral("Pans")));
    f.model->select(f.pageId(1));
    auto* view = open(1000);
    ASSERT_TRUE(processEventsUntil([&] { return view->editor() != nullptr; }));
    PrivatePageDocument* editor = view->editor();
    // A short delay lets the autosave fire by itself soon after the typing, so the failure is met
    // without any action by the test.
    editor->setAutosaveDelay(10);
    editor->findChild<QPushButton*>(QStringLiteral("page-mode-toggle"))->click();
    editor->editor()->textEdit()->moveCursor(QTextCursor::End);
    auto* error = editor->findChild<QLabel*>(QStringLiteral("page-document-error"));
    // Starts after the page was opened and its editor set up, so that it hits the save and nothing
    // before it. It is ended by hand further down, in the middle of the test.
    ScopedFullDisk full;
    QTest::keyClicks(editor->editor()->textEdit(), QStringLiteral(" and roses"));
    ASSERT_TRUE(processEventsUntil([&] { return error->isVisible(); }));
    EXPECT_EQ(error->text(), QStringLiteral("The operation failed."));
    EXPECT_EQ(editor->editor()->textEdit()->toPlainText(), QStringLiteral("Beds and roses"));
    // The stored text is still the old one as a whole: a failed save must not leave half of the
    // new text behind.
    EXPECT_EQ(f.stored(f.pageId(1))->content, text(QStringLiteral("Beds")));
    // leave() answers false while the text cannot be stored, and the attempt to select another
    // page is refused on the same ground.
    EXPECT_FALSE(runTask(editor->leave()));
    runTask(view->selectPage(f.pageId(2)));
    EXPECT_EQ(view->editor(), editor);
    EXPECT_TRUE(editor->isEditing());
    EXPECT_EQ(editor->editor()->textEdit()->toPlainText(), QStringLiteral("Beds and roses"));

    full.release();
    // The retry button saves the text as it stands in the editor, with no further typing needed.
    // The error has to go with it once the status reads "Saved".
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("page-document-retry")),
                      Qt::LeftButton);
    ASSERT_TRUE(
        processEventsUntil([&] { return editor->statusText() == QStringLiteral("Saved"); }));
    EXPECT_FALSE(error->isVisible());
    EXPECT_EQ(f.stored(f.pageId(1))->content, text(QStringLiteral("Beds and roses")));

    view->findChild<QAbstractButton*>(QStringLiteral("pages-add"))->click();
    QPointer<Dialog> dialog = openDialog();
    ASSERT_TRUE(dialog);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("page-title-input"));
    QTest::keyClicks(field, QStringLiteral("Orchard"));
    {
        // Lasts for the first submit alone. When the block ends there is room again, so the second
        // Return can create the page from the title still in the field.
        ScopedFullDisk again;
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(processEventsUntil([&] {
            return dialog->findChild<QLabel*>(QStringLiteral("page-title-error"))->isVisible();
        }));
    }
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("page-title-error"))->text(),
              QStringLiteral("The operation failed."));
    EXPECT_EQ(field->text(), QStringLiteral("Orchard"));
    // The same key in the same field, with nothing retyped: the dialog must have kept both its
    // title and its ability to submit.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil(
        [&] { return view->editor() && view->editor()->page().title == "Orchard"; }));
    // After writes that failed part of the way, the database itself still has to pass its
    // integrity check.
    EXPECT_EQ(integrityOf(*f.scope.database), QStringLiteral("ok"));
}

// Typing in a page far down a long list: each save leaves the sidebar where the user scrolled
// it, with its current row.
TEST_F(PagesRepositoryViewTest, SavingThePageLeavesTheSidebarWhereItWas) {
    // The numbers are padded to two digits, "Page 01" to "Page 60", so that sorting by title
    // equals counting. Page n is then in row n - 1, which puts page 58 in row 57.
    for (int n = 1; n <= 60; ++n)
        f.addPage(n, QStringLiteral("Page %1").arg(n, 2, 10, QLatin1Char('0')),
                  text(QStringLiteral("Text %1").arg(n)));
    f.model->select(f.pageId(58));
    auto* view = open(1000);
    ASSERT_TRUE(processEventsUntil([&] { return view->editor() != nullptr; }));
    auto* sidebar = view->findChild<QListWidget*>(QStringLiteral("pages-sidebar"));
    ASSERT_EQ(sidebar->count(), 60);
    sidebar->scrollToItem(sidebar->item(57));
    // Moves the current row without touching the selection, so that the test does not select
    // anything by this step.
    sidebar->setCurrentRow(57, QItemSelectionModel::NoUpdate);
    test::settle();
    const int place = sidebar->verticalScrollBar()->value();
    // If the list were not scrolled, a jump back to the top could not be noticed and the test
    // would prove nothing.
    ASSERT_GT(place, 0);
    ASSERT_EQ(sidebar->currentRow(), 57);
    PrivatePageDocument* editor = view->editor();
    editor->setAutosaveDelay(10);
    editor->findChild<QPushButton*>(QStringLiteral("page-mode-toggle"))->click();
    editor->editor()->textEdit()->moveCursor(QTextCursor::End);
    // Saves twice, so that a list which comes through the first refresh but has lost its place for
    // the next one is found too.
    for (const QString& typed : {QStringLiteral(" and"), QStringLiteral(" more")}) {
        QTest::keyClicks(editor->editor()->textEdit(), typed);
        const QString shown = editor->editor()->textEdit()->toPlainText();
        // The list brings the saved text back.
        ASSERT_TRUE(processEventsUntil([&] {
            for (const PrivatePageRecord& page : view->pageList())
                if (page.id == f.pageId(58))
                    return PageContent::plainText(page.content).trimmed() == shown.trimmed();
            return false;
        }));
        test::settle();
        // The exact scroll value is compared: scrolling back so that the row is merely visible
        // somewhere would still move the list under the user.
        EXPECT_EQ(sidebar->verticalScrollBar()->value(), place);
        EXPECT_EQ(sidebar->currentRow(), 57);
        EXPECT_EQ(sidebarTitles(view).at(57), QStringLiteral("Page 58*"));
    }
}

// The page shown is the row in view and the one the keyboard goes on from, in the sidebar
// after a page was added far down a long list, and in the narrow window's page selector.
TEST_F(PagesRepositoryViewTest, ThePageShownIsTheListsRowInViewAndItsCurrentRow) {
    for (int n = 1; n <= 60; ++n)
        f.addPage(n, QStringLiteral("Page %1").arg(n, 2, 10, QLatin1Char('0')),
                  text(QStringLiteral("Text %1").arg(n)));
    f.model->select(f.pageId(1));
    // True when the named row is the current one, is selected and lies wholly inside the viewport;
    // a row cut off at the edge does not count.
    const auto inView = [](QListWidget* list, const QString& title) {
        QListWidgetItem* current = list->currentItem();
        if (!current || current->text() != title || !current->isSelected()) return false;
        return list->viewport()->rect().contains(list->visualItemRect(current));
    };
    {
        auto* view = open(1000);
        ASSERT_TRUE(processEventsUntil([&] { return view->editor() != nullptr; }));
        auto* sidebar = view->findChild<QListWidget*>(QStringLiteral("pages-sidebar"));
        QTest::mouseClick(view->findChild<QAbstractButton*>(QStringLiteral("pages-add")),
                          Qt::LeftButton);
        Dialog* dialog = openDialog();
        ASSERT_TRUE(dialog);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("page-title-input"));
        // Sorts after "Page 60", so the new row becomes the last one, far from the first page that
        // was on show. The sidebar has to scroll down by itself to bring it into view.
        QTest::keyClicks(field, QStringLiteral("Zucchini"));
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(processEventsUntil(
            [&] { return view->editor() && view->editor()->page().title == "Zucchini"; }));
        settle();
        EXPECT_TRUE(inView(sidebar, QStringLiteral("Zucchini")));
        // Up from the page shown goes to the one above it.
        sidebar->setFocus(Qt::TabFocusReason);
        // Up reaches "Page 60" only if the current row moved along with the selection. Had it
        // stayed on the first page, the key would have led elsewhere.
        QTest::keyClick(sidebar, Qt::Key_Up);
        EXPECT_EQ(sidebar->currentItem()->text(), QStringLiteral("Page 60"));
    }
    f.model->select(f.pageId(58));
    auto* view = open(400);
    ASSERT_TRUE(processEventsUntil(
        [&] { return view->editor() && view->editor()->page().id == f.pageId(58); }));
    auto selecting = view->showPageSelector();
    QListWidget* list = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        list = view->window()->findChild<QListWidget*>(QStringLiteral("pages-selector-list"));
        return list && list->isVisible();
    }));
    settle();
    EXPECT_TRUE(inView(list, QStringLiteral("Page 58")));
    // Down and Return go from page 58 to page 59. If the selector opened with its current row at
    // the top, the same keys would open page 2.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    runTask(std::move(selecting));
    EXPECT_EQ(f.model->selectedPageId(), f.pageId(59));
}

TEST_F(PagesRepositoryViewTest, RenamingKeepsThePageAndItsTextAndFollowsTheList) {
    f.addPage(1, QStringLiteral("Garden"), text(QStringLiteral("Beds")));
    f.model->select(f.pageId(1));
    auto* view = open(1000);
    ASSERT_TRUE(processEventsUntil([&] { return view->editor() != nullptr; }));
    // Kept to show that renaming updates the open editor in place: after the new title has reached
    // the sidebar, the view must still hold this same object.
    PrivatePageDocument* editor = view->editor();
    chooseOption(view, QStringLiteral("rename"));
    Dialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("page-title-input"));
    // The dialog opens with the present title in its field, ready to be changed.
    EXPECT_EQ(field->text(), "Garden");
    field->setText(QStringLiteral("Backyard"));
    dialog->findChild<QPushButton*>(QStringLiteral("page-title-submit"))->click();
    ASSERT_TRUE(
        processEventsUntil([&] { return sidebarTitles(view) == QStringList{"Backyard*"}; }));
    EXPECT_EQ(view->editor(), editor);
    EXPECT_EQ(editor->page().title, "Backyard");
    EXPECT_EQ(f.stored(f.pageId(1))->content, text(QStringLiteral("Beds")));
}

TEST_F(PagesRepositoryViewTest,
       TheListAndAPageFollowPagesWrittenElsewhereAndDaysTurnedIntoPagesOrBack) {
    f.addPage(1, QStringLiteral("Garden"), text(QStringLiteral("Beds")));
    f.model->select(f.pageId(1));
    auto* view = open(1000);
    ASSERT_TRUE(processEventsUntil([&] { return view->editor() != nullptr; }));
    // What a search result of the page follows: the page of one id.
    std::vector<std::optional<PrivatePageRecord>> garden;
    auto following =
        f.model->watchSearchPage(f.pageId(1))
            .listen([&](const std::optional<PrivatePageRecord>& page) { garden.push_back(page); });
    // The first value is the page as it stands when following begins; the later counts start from
    // this one.
    ASSERT_TRUE(processEventsUntil([&] { return garden.size() == 1; }));
    // Gives the latest text of the followed page, or "-" when the last value was empty because the
    // page is gone.
    const auto gardenText = [&] {
        return garden.back() ? PageContent::plainText(garden.back()->content) : QStringLiteral("-");
    };
    // Writes as a pull applies them: statements of their own on the scope's connection.
    const auto write = [&](const QString& sql, const SqlArgs& args) {
        // The statement runs on the database's worker, so the lambda takes copies of the text and
        // its arguments. It goes past the repositories, which means that the live lists have to
        // learn of the change from the database and not from a repository method.
        onWorker(*f.scope.database, [sql, args](SqliteConnection& c) { c.execute(sql, args); });
    };
    // A journal day and another page come; the list shows the page.
    DriftJournalRepository journal(f.scope.store, QTimeZone::utc());
    // The note makes a journal day, a document that is not a page, so the sidebar must not list
    // it. Its document id is kept, because the test later turns this very document into a page.
    const auto day = runTask(journal.appendNote(
        QStringLiteral("Seeds"), QDateTime::fromMSecsSinceEpoch(kFixedNowMs, QTimeZone::utc()),
        QDate(2024, 3, 5), QStringLiteral("d0000000-0000-4000-8000-0000000000c1"),
        QStringLiteral("e0000000-0000-4000-8000-0000000000c1")));
    f.addPage(2, QStringLiteral("Kitchen"), text(QStringLiteral("Pans")));
    ASSERT_TRUE(processEventsUntil([&] {
        return sidebarTitles(view) == QStringList{"Garden*", "Kitchen"};
    }));
    // The shown page saved elsewhere shows its new text, here and where it is followed.
    f.addPage(1, QStringLiteral("Garden"), text(QStringLiteral("Beds and trees")));
    // The shown editor has no unsaved text, so it can take over the new content. The followed page
    // gets its second value from the same write.
    ASSERT_TRUE(processEventsUntil(
        [&] { return view->editor()->editor()->textEdit()->toPlainText() == "Beds and trees"; }));
    ASSERT_TRUE(processEventsUntil([&] { return gardenText() == "Beds and trees"; }));
    // The journal day and the other page did not read it again.
    EXPECT_EQ(garden.size(), 2u);
    // A day that becomes a page joins the list, a page that becomes a day leaves it.
    write(QStringLiteral("UPDATE documents SET document_type = 'page', journal_date = NULL, title "
                         "= 'Diary', title_key = 'diary' WHERE id = ?"),
          {day.documentId});
    // Diary comes in above Garden by its title, and the star stays with Garden: a row added above
    // the shown page must not move the selection.
    ASSERT_TRUE(processEventsUntil([&] {
        return sidebarTitles(view) == QStringList{"Diary", "Garden*", "Kitchen"};
    }));
    write(QStringLiteral("UPDATE documents SET document_type = 'journal', journal_date = "
                         "'2024-03-01', title = NULL, title_key = NULL WHERE id = ?"),
          {f.pageId(2)});
    ASSERT_TRUE(processEventsUntil([&] {
        return sidebarTitles(view) == QStringList{"Diary", "Garden*"};
    }));
    // A page deleted for good leaves the list; the followed page that becomes a day is gone.
    write(QStringLiteral("DELETE FROM notes WHERE document_id = ?"), {day.documentId});
    // The day's notes point to it by document_id, so they were removed in the statement before and
    // the document itself goes last.
    write(QStringLiteral("DELETE FROM documents WHERE id = ?"), {day.documentId});
    ASSERT_TRUE(processEventsUntil([&] { return sidebarTitles(view) == QStringList{"Garden*"}; }));
    EXPECT_EQ(gardenText(), "Beds and trees");
    write(QStringLiteral("UPDATE documents SET document_type = 'journal', journal_date = "
                         "'2024-03-02', title = NULL, title_key = NULL WHERE id = ?"),
          {f.pageId(1)});
    // The row is still in the table, but as a journal day. Following a page by its id must
    // therefore look at the type too, and report that there is no page any more.
    ASSERT_TRUE(processEventsUntil([&] { return gardenText() == "-"; }));
    ASSERT_TRUE(processEventsUntil([&] { return view->pageList().isEmpty(); }));
}

TEST_F(PagesRepositoryViewTest, APageLinkOpensItsPageAfterSaving) {
    const QString linked = QStringLiteral(
        R"({"format":"vellumby-page","version":1,"ops":[{"insert":"Kitchen","attributes":{"a":"wiki:Kitchen"}},{"insert":"\n"}]})");
    f.addPage(1, QStringLiteral("Garden"), linked);
    f.addPage(2, QStringLiteral("Kitchen"), text(QStringLiteral("Pans")));
    f.model->select(f.pageId(1));
    auto* view = open(1000);
    ASSERT_TRUE(processEventsUntil([&] { return view->editor() != nullptr; }));
    // The link names its target by title, "wiki:Kitchen", and the view has to find the id that
    // belongs to it. Opening the link goes through the same switch of pages as choosing a row, so
    // the shown page is saved first.
    view->editor()->editor()->openLink(QStringLiteral("wiki:Kitchen"));
    ASSERT_TRUE(processEventsUntil([&] { return f.model->selectedPageId() == f.pageId(2); }));
    ASSERT_TRUE(processEventsUntil(
        [&] { return view->editor() && view->editor()->page().id == f.pageId(2); }));
}

TEST_F(PagesRepositoryViewTest, AFollowedPageLinkTakesTheKeyboardIntoThePageItOpens) {
    // Before, the editor that followed the link went with its page and the keyboard fell to the
    // screen's first button.
    const QString linked = QStringLiteral(
        R"({"format":"vellumby-page","version":1,"ops":[{"insert":"Kitchen","attributes":{"a":"wiki:Kitchen"}},{"insert":" and "},{"insert":"Attic","attributes":{"a":"wiki:Attic"}},{"insert":"\n"}]})");
    f.addPage(1, QStringLiteral("Garden"), linked);
    f.addPage(2, QStringLiteral("Kitchen"), text(QStringLiteral("Pans")));
    struct Case {
        const char* name;
        bool editing;  // a link in the text being written is followed with Ctrl
        int position;  // a character inside the link
        QString opens;
        bool created;  // a title with no page: asked, then made and opened for writing
    };
    // The text reads "Kitchen and Attic": Kitchen takes the characters 0 to 6 and Attic 12 to 16,
    // so position 2 is inside the first link and 14 inside the second. The missing page comes last
    // because following its link creates it.
    const Case cases[] = {
        {"read", false, 2, QStringLiteral("Kitchen"), false},
        {"written", true, 2, QStringLiteral("Kitchen"), false},
        {"missing", false, 14, QStringLiteral("Attic"), true},
    };
    auto* view = open(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from Garden, as the case before ended on another page. The editor
        // and its text field are fetched anew for the same reason.
        f.model->select(f.pageId(1));
        ASSERT_TRUE(processEventsUntil(
            [&] { return view->editor() && view->editor()->page().id == f.pageId(1); }));
        if (c.editing) view->editor()->startEditing();
        QTextEdit* edit = view->editor()->editor()->textEdit();
        // A click at a point computed too early would miss the link. The text begins with a link,
        // so finding an anchor at the very first position shows that the text is laid out, and the
        // width check rules out a field not yet sized.
        ASSERT_TRUE(processEventsUntil([&] {
            return edit->isVisible() && edit->viewport()->width() > 100 &&
                   !edit->anchorAt(edit->cursorRect(QTextCursor(edit->document())).center())
                        .isEmpty();
        }));
        QTextCursor cursor(edit->document());
        cursor.setPosition(c.position);
        // Turns the character position into a point of the viewport, the coordinates that both
        // anchorAt() and the click below use.
        const QPoint at = edit->cursorRect(cursor).center();
        ASSERT_FALSE(edit->anchorAt(at).isEmpty());
        QTest::mouseClick(edit->viewport(), Qt::LeftButton,
                          c.editing ? Qt::ControlModifier : Qt::NoModifier, at);
        // A link to a title without a page asks first. The dialog must already have the keyboard,
        // and Return sent to whatever has the focus accepts it.
        if (c.created) {
            Dialog* dialog = nullptr;
            ASSERT_TRUE(processEventsUntil([&] {
                dialog = window_->findChild<Dialog*>(QStringLiteral("wiki-create-dialog"));
                return dialog && dialog->isVisible() && QApplication::focusWidget();
            }));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        }
        ASSERT_TRUE(processEventsUntil(
            [&] { return view->editor() && view->editor()->page().title == c.opens; }));
        EXPECT_TRUE(processEventsUntil([&] {
            return QApplication::focusWidget() == view->editor()->editor()->textEdit();
        })) << (QApplication::focusWidget()
                    ? QApplication::focusWidget()->objectName().toStdString()
                    : std::string("nothing"));
        // Pages that exist open for reading, also when the link was followed out of a text being
        // edited; a page just made opens for writing.
        EXPECT_EQ(view->editor()->isEditing(), c.created);
    }
}

TEST_F(PagesRepositoryViewTest, AFailedListOffersARetryAndAFailedRefreshASnackBar) {
    // This test needs a repository that can fail, so it builds its own view model over it instead
    // of using the fixture's. The delete action passed along does nothing, as nothing is deleted
    // here.
    auto failing = std::make_shared<FailingPages>(f.scope.store);
    PagesViewModel model([](QString) -> QCoro::Task<void> { co_return; }, failing);
    int refreshes = 0;
    QWidget* window = makeWindow(1000, 700);
    auto* layout = new QVBoxLayout(window);
    auto* view =
        new PagesRepositoryView(&model, f.attachments, nullptr, [&]() -> QCoro::Task<void> {
            ++refreshes;
            throw StateError(QStringLiteral("offline"));
            // Never reached, but needed: it makes the lambda a coroutine, so the error above ends
            // up in the returned task and is not thrown out of the call itself.
            co_return;
        });
    layout->addWidget(view);
    view->show();
    QWidget* error = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        error = view->findChild<QWidget*>(QStringLiteral("pages-stream-error"));
        return error && error->isVisible();
    }));
    // Cleared before the click, because the retry asks for a new list at once and would otherwise
    // get another failed one.
    failing->failing = false;
    error->findChild<QPushButton*>(QStringLiteral("feature-state-action"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return emptyShown(view); }));
    ASSERT_TRUE(processEventsUntil(
        [&] { return SnackBarHost::of(view)->currentText() == "The operation failed."; }));
    // The hook ran a single time in the whole test, and its error is reported in the snack bar
    // while the list itself is shown as usual.
    EXPECT_EQ(refreshes, 1);
}

// The question before deleting a page names its whole title: in a window 480 px high, a title
// longer than the window holds scrolls with the question, and its answers stay in view.
TEST_F(PagesRepositoryViewTest, TheDeleteQuestionOfALongTitleScrollsInAShortWindow) {
    const QString longTitle =
        QStringLiteral("Планы на лето и осень: огород, теплица, компост и полив ").repeated(12);
    f.addPage(1, longTitle, text(QStringLiteral("Beds")));
    f.model->select(f.pageId(1));
    const ScreenLook looks[] = {{"ru", 390, 20}, {"en", 1280, 20}};
    for (const ScreenLook& c : looks) {
        const ScopedScreenLook look(c);
        // The title is far longer than 480 pixels of height can hold at this font, in the narrow
        // and in the wide window alike, so the question has to scroll.
        auto* view = open(c.width, {}, 480);
        ASSERT_TRUE(
            processEventsUntil([&] { return view->editor() && view->editor()->isVisible(); }));
        chooseOption(view, QStringLiteral("delete"));
        Dialog* dialog = openDialog();
        ASSERT_TRUE(dialog);
        settle();
        expectEveryControlInReach(dialog);
        // Cancelling keeps the page, which the next look needs for its own question.
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("confirm-cancel")),
                          Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return !dialog->isVisible(); }));
        window_.reset();
        settle();
    }
}

// The rename dialog and the delete question of a page, opened from the page's options, in the
// narrowest and lowest window at both fonts, a phone's and a wide window, in both languages:
// every text whole and every control whole in view as Tab reaches it; the rename takes the
// typed title, and the question's cancel keeps the page.
TEST_F(PagesRepositoryViewTest, ThePagesDialogsKeepTheirControlsInReachInEveryWindow) {
    f.addPage(1, QStringLiteral("Garden"), text(QStringLiteral("Beds")));
    f.model->select(f.pageId(1));
    int round = 0;
    for (const auto& [look, height] : kDialogWindows) {
        const ScopedScreenLook scoped(look);
        SCOPED_TRACE(height);
        auto* view = open(look.width, {}, height);
        ASSERT_TRUE(
            processEventsUntil([&] { return view->editor() && view->editor()->isVisible(); }));
        {
            SCOPED_TRACE("rename");
            chooseOption(view, QStringLiteral("rename"));
            Dialog* dialog = openDialog();
            ASSERT_TRUE(dialog);
            settle();
            expectEveryControlInReach(dialog);
            auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("page-title-input"));
            // Every window gets a title of its own, "Garden 1", "Garden 2" and so on. The rename
            // is stored, so repeating a title would let the wait below succeed without any change.
            const QString title = QStringLiteral("Garden %1").arg(++round);
            field->selectAll();
            QTest::keyClicks(field, title);
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("page-title-submit")),
                              Qt::LeftButton);
            EXPECT_TRUE(processEventsUntil(
                [&] { return view->editor() && view->editor()->page().title == title; }));
        }
        {
            SCOPED_TRACE("delete");
            chooseOption(view, QStringLiteral("delete"));
            Dialog* dialog = openDialog();
            ASSERT_TRUE(dialog);
            settle();
            expectEveryControlInReach(dialog);
            // Closing may delete the dialog, so the wait accepts a pointer that has become null as
            // well as a hidden dialog.
            QPointer<Dialog> asked(dialog);
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("confirm-cancel")),
                              Qt::LeftButton);
            ASSERT_TRUE(processEventsUntil([&] { return !asked || !asked->isVisible(); }));
            // The question was cancelled, so the page must still be stored; the next window opens
            // it again.
            EXPECT_TRUE(f.stored(f.pageId(1)).has_value());
        }
        window_.reset();
        settle();
    }
}

// The pages list and a page of a long title, read and edited, show every text whole and no
// control over another or out of reach in every window the user may have: the title, the
// toolbar, the attachments and the list of pages, as does the empty screen before the first page.
TEST_F(PagesRepositoryViewTest, TheScreenFitsEveryWindow) {
    // Without a page yet, the empty state.
    for (const auto& [look, height] : screenWindows()) {
        const ScopedScreenLook scoped(look);
        SCOPED_TRACE(height);
        open(look.width, {}, height);
        // Measures the whole window and not just the view, so that anything placed outside the
        // view's own widgets is covered too.
        EXPECT_EQ(settledClippedTexts(window_.get()), QStringList());
        EXPECT_EQ(settledMisplacedControls(window_.get()), QStringList());
        window_.reset();
        settle();
    }
    // Long words in the title and the text are hard to fit, as they offer few places to break.
    // They put the narrow windows under the most strain.
    f.addPage(1, QStringLiteral("Достопримечательности Санкт-Петербурга"),
              text(QStringLiteral("Beds and высокопроизводительные электрогенераторы")));
    f.addPage(2, QStringLiteral("Kitchen"), text(QStringLiteral("Pans")));
    f.model->select(f.pageId(1));
    for (const auto& [look, height] : screenWindows()) {
        const ScopedScreenLook scoped(look);
        SCOPED_TRACE(height);
        auto* view = open(look.width, {}, height);
        ASSERT_TRUE(
            processEventsUntil([&] { return view->editor() && view->editor()->isVisible(); }));
        EXPECT_EQ(settledClippedTexts(window_.get()), QStringList());
        EXPECT_EQ(settledMisplacedControls(window_.get()), QStringList());
        // The same page is measured a second time in the editing mode, where the toolbar takes its
        // place among the other controls.
        QTest::mouseClick(
            view->editor()->findChild<QPushButton*>(QStringLiteral("page-mode-toggle")),
            Qt::LeftButton);
        EXPECT_EQ(settledClippedTexts(window_.get()), QStringList());
        EXPECT_EQ(settledMisplacedControls(window_.get()), QStringList());
        window_.reset();
        settle();
    }
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(PagesRepositoryViewTest, TheScreenFitsTheWindowInEveryLook) {
    // Mixes two kinds of length: a sentence repeated three times, which can wrap at its spaces,
    // and then "Unbreakable" twelve times over, a run of 132 letters without a space. A layout
    // that can wrap but not break would pass with the first and be pushed wide by the second.
    const QString longTitle =
        QStringLiteral("Планы на лето и осень: огород, теплица, компост и полив ").repeated(3) +
        QStringLiteral("Unbreakable").repeated(12);
    // The same idea for the page's text: forty sentences that wrap, then 400 letters in one piece.
    const QString longText =
        QStringLiteral("A long paragraph about the garden beds and the kitchen shelves. ")
            .repeated(40) +
        QStringLiteral("x").repeated(400);
    f.addPage(1, longTitle, text(longText));
    f.addPage(2, QStringLiteral("Kitchen"), text(QStringLiteral("Pans")));
    f.model->select(f.pageId(1));
    for (const ScreenLook& c : kScreenLooks) {
        const ScopedScreenLook look(c);
        auto* view = open(c.width);
        ASSERT_TRUE(
            processEventsUntil([&] { return view->editor() && view->editor()->isVisible(); }));
        settle(100);
        // The window was asked to be this wide, and its contents could have forced it wider; the
        // width is compared again after each step that changes what is shown.
        EXPECT_EQ(window_->width(), c.width);
        EXPECT_EQ(settledClippedTexts(view), QStringList());
        // Editing the long text keeps the width too.
        view->editor()->findChild<QPushButton*>(QStringLiteral("page-mode-toggle"))->click();
        settle(50);
        EXPECT_EQ(window_->width(), c.width);
        EXPECT_EQ(settledClippedTexts(view), QStringList());
        // The question before deleting names the whole title.
        chooseOption(view, QStringLiteral("delete"));
        Dialog* dialog = openDialog();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(settledClippedTexts(dialog), QStringList());
        EXPECT_EQ(window_->width(), c.width);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("confirm-cancel")),
                          Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return !dialog->isVisible(); }));
        // The wide layout has its list on show all the time and it was measured above with the
        // view. The narrow one shows its list in a sheet that has to be opened first.
        if (!view->isWide()) {
            // The narrow layout's page selector lists the long title too.
            QTest::mouseClick(view->findChild<QPushButton*>(QStringLiteral("pages-selector")),
                              Qt::LeftButton);
            QWidget* sheet = nullptr;
            ASSERT_TRUE(processEventsUntil([&] {
                sheet = window_->findChild<QWidget*>(QStringLiteral("pages-selector-sheet"));
                return sheet && sheet->isVisible();
            }));
            EXPECT_EQ(settledClippedTexts(sheet), QStringList());
            EXPECT_EQ(window_->width(), c.width);
        }
        window_.reset();
        settle();
    }
    translations().setLocale(QStringLiteral("en"));
}

// A short title is shown whole above the page in the narrowest window (400 px at fonts half as
// large again leave 267 px), in either language and at either font, and the window keeps its
// width. Before, the mode button's label took its room and "Garden plans" read "Garden …"; and
// at the large font the Russian label, shown until the page had its width, pushed the window
// to 297 px, where it stayed with the page's end out of sight.
TEST_F(PagesRepositoryViewTest, AShortTitleIsShownWholeAboveThePageInTheNarrowestWindow) {
    f.addPage(1, QStringLiteral("Garden plans"), text(QStringLiteral("Beds")));
    f.model->select(f.pageId(1));
    // Two languages, two widths and two fonts make eight windows, each opened afresh, so that the
    // first layout is tested as well as the settled one.
    for (const char* locale : {"en", "ru"}) {
        for (const int width : {267, 320}) {
            for (const int fontPixels : {14, 20}) {
                const ScopedScreenLook look({locale, width, fontPixels});
                auto* view = open(width);
                ASSERT_TRUE(processEventsUntil(
                    [&] { return view->editor() && view->editor()->isVisible(); }));
                auto* toggle =
                    view->editor()->findChild<QPushButton*>(QStringLiteral("page-mode-toggle"));
                // The click at the end of a pass switches the mode: the first pass measures the
                // page being read, the second the page being edited, when the button carries its
                // other label.
                for (int pass = 0; pass < 2; ++pass) {
                    settle(50);
                    auto* title =
                        view->editor()->findChild<ElidedLineLabel*>(QStringLiteral("page-title"));
                    ASSERT_TRUE(title);
                    EXPECT_EQ(title->text().simplified(), QStringLiteral("Garden plans"));
                    // The mode button still tells what it does.
                    EXPECT_FALSE(toggle->text().isEmpty() && toggle->toolTip().isEmpty());
                    EXPECT_EQ(settledClippedTexts(view), QStringList());
                    // A window once pushed wider would keep that size, so the width is checked in
                    // both modes.
                    EXPECT_EQ(window_->width(), width);
                    QTest::mouseClick(toggle, Qt::LeftButton);
                }
                window_.reset();
                settle();
            }
        }
    }
    translations().setLocale(QStringLiteral("en"));
}

// Every icon button of the pages (the list's refresh and add, the page's menu), wide and narrow,
// tells what it does when the pointer rests on it.
TEST_F(PagesRepositoryViewTest, EveryIconButtonTellsWhatItDoes) {
    f.addPage(1, QStringLiteral("Garden"), text(QStringLiteral("Beds")));
    f.model->select(f.pageId(1));
    // One width for each layout, since the narrow and the wide one show different buttons. The
    // helper returns the names of icon buttons that say nothing about themselves, so an empty list
    // is the pass.
    for (const int width : {400, 1100}) {
        SCOPED_TRACE(width);
        auto* view = open(width);
        ASSERT_TRUE(
            processEventsUntil([&] { return view->editor() && view->editor()->isVisible(); }));
        settle();
        EXPECT_EQ(unnamedIconButtons(view), QStringList());
        window_.reset();
        settle();
    }
}

TEST_F(PagesRepositoryViewTest, TheKeyboardComesBackWhereItWasWhenAMenuASheetOrADialogCloses) {
    f.addPage(1, QStringLiteral("Garden"), text(QStringLiteral("Beds")));
    f.addPage(2, QStringLiteral("Kitchen"), text(QStringLiteral("Pans")));
    f.model->select(f.pageId(1));
    auto* view = open(400);
    ASSERT_TRUE(processEventsUntil([&] { return view->editor() && view->editor()->isVisible(); }));
    // The options menu, left with Escape.
    auto* options = view->findChild<QToolButton*>(QStringLiteral("page-options"));
    // Goes to the button by Tab, as a keyboard user does, and so also proves that it can be
    // reached that way. The same button is then what the keyboard has to return to.
    ASSERT_TRUE(tabTo(options));
    QTest::keyClick(options, Qt::Key_Space);
    QMenu* menu = shownMenu(QStringLiteral("page-options-menu"));
    ASSERT_TRUE(menu);
    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == options; }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : std::string("nothing"));
    // The page selector sheet, left with Escape.
    auto* selector = view->findChild<QPushButton*>(QStringLiteral("pages-selector"));
    ASSERT_TRUE(tabTo(selector));
    QTest::keyClick(selector, Qt::Key_Space);
    QWidget* sheet = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        sheet = view->window()->findChild<QWidget*>(QStringLiteral("pages-selector-sheet"));
        return sheet && sheet->isVisible();
    }));
    ASSERT_TRUE(pressKey(Qt::Key_Escape));
    EXPECT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == selector; }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : std::string("nothing"));
    // The rename dialog, left with Escape.
    ASSERT_TRUE(tabTo(options));
    QTest::keyClick(options, Qt::Key_Space);
    // Two things open in turn here, the menu and then the dialog. The menu is gone when the dialog
    // closes, so the keyboard has to go back to the button that opened the menu.
    ASSERT_TRUE(clickMenuEntry(QStringLiteral("page-options-menu"), QStringLiteral("rename")));
    Dialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(pressKey(Qt::Key_Escape));
    EXPECT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == options; }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : std::string("nothing"));
}

}  // namespace

namespace {

// The pages tab of device B, and device A of the same account, over the fake account server.
class PagesTwoDevicesTest : public UiTest, protected TwoCoordinatedDevices {
protected:
    // Starts both devices first, as the deletes and the view model are built from parts of device
    // B. The model's last argument hands out ids for new pages from number 100 on, so they cannot
    // meet the low numbers that the tests give to their own pages.
    void SetUp() override {
        UiTest::SetUp();
        startDevices(QStringLiteral("d0000000-0000-4000-8000-0000000000a1"),
                     QStringLiteral("d0000000-0000-4000-8000-0000000000b1"));
        deletes = std::make_shared<LinkedDeleteUseCases>(b->linkedDeletes, b->coordinator);
        model = std::make_unique<PagesViewModel>(
            [deletes = deletes](QString id) { return deletes->deletePage(id); }, b->pages, nullptr,
            [n = 100]() mutable { return PagesFixture::pageId(n++); });
    }
    // Takes things down against the order in which they were built: the window with its view,
    // whatever closing it left in the event queue, the model, and last the devices whose
    // repositories the model uses.
    void TearDown() override {
        window_.reset();
        QApplication::processEvents();
        model.reset();
        stopDevices();
    }
    PagesRepositoryView* openOnB() {
        QWidget* window = makeWindow(1000, 700);
        // The view sits in a navigator rather than straight in the window, so that the Sync
        // conflicts page can open on top of it.
        navigator = new Navigator(window);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        view = new PagesRepositoryView(model.get(), nullptr, nullptr);
        navigator->setRoot(view);
        EXPECT_TRUE(processEventsUntil([&] { return !view->pageList().isEmpty(); }));
        return view;
    }
    // The order matters: A has to send its change to the server before B asks for it. The other
    // way round B would synchronize too early and not see it.
    void pullToB() {
        a->synchronize();
        b->synchronize();
    }
    // The mirror image of pullToB(): B sends first, then A fetches.
    void pushFromB() {
        b->synchronize();
        a->synchronize();
    }
    // Takes the first value of the live page, which is empty when the device has no such page.
    std::optional<PrivatePageRecord> pageOn(CoordinatedDevice& device, const QString& id) {
        return runTask(firstOf(device.pages->watchPage(id)));
    }
    // The title and content on the server, or none for a deleted page.
    std::optional<std::pair<QString, QString>> onServer(const QString& id) {
        const auto entity = server.entity(kAccountUuid.toStdString(), "document", id.toStdString());
        // The server keeps a deleted entity with a mark on it, so a missing one and a marked one
        // both count as gone.
        if (!entity || entity->deleted) return std::nullopt;
        return std::pair{QString::fromStdString(entity->payload.at("title").get<std::string>()),
                         QString::fromStdString(entity->payload.at("content").get<std::string>())};
    }

    std::shared_ptr<LinkedDeleteUseCases> deletes;
    std::unique_ptr<PagesViewModel> model;
    Navigator* navigator = nullptr;
    PagesRepositoryView* view = nullptr;
    // Held by the fixture because the page that this task belongs to stays open after the
    // statement that started it.
    QCoro::Task<void> conflictsPage;
};

}  // namespace

// B's user types into a page while A's change of it reaches B, then saves. A new title from A
// stays beside B's text; a text changed on both devices is a conflict that the editor names
// and that the user decides in Sync conflicts; a page A deleted stays deleted, and what B
// typed becomes a new page of its title (numbered when A gave the title to another page), which
// B's editor shows and names. Before, B's save wrote the editor's text on the version stored
// then: A's text went without a conflict, and the deleted page came back with B's text.
TEST_F(PagesTwoDevicesTest, ASaveKeepsWhatTheOtherDeviceChangedWhileTheEditorWasOpen) {
    const QString typed = text(QStringLiteral("Beds and roses"));
    const QString theirs = text(QStringLiteral("Beds in spring"));
    struct Case {
        const char* name;
        std::function<void(PrivatePageRecord&)> changeOnA;  // none: A deletes the page
        QString status;
        QString title;    // on both devices and the server once decided (of B's new page)
        QString content;  // the same
        bool conflict;
        bool titleTakenOnA = false;  // A gives the deleted page's title to a page of its own
    };
    const std::vector<Case> cases = {
        {"title on A, text on B",
         [](PrivatePageRecord& page) { page.title = page.title + QStringLiteral(" yard"); },
         QStringLiteral("Saved"), QStringLiteral("Garden 1 yard"), typed, false},
        {"deleted on A", nullptr, QString(), QStringLiteral("Garden 2"), typed, false},
        {"deleted on A, its title taken", nullptr, QString(), QStringLiteral("Garden 3 (2)"), typed,
         false, true},
        // Last, as the conflicts page it opens stays on top.
        {"text on both", [&](PrivatePageRecord& page) { page.content = theirs; },
         QStringLiteral("Saved. It was also changed on another device: both versions are kept, "
                        "choose one in Sync conflicts."),
         QStringLiteral("Garden 4"), theirs, true},
    };
    // Case n works on page n, titled "Garden n" with the text "Beds". A makes them all and one
    // exchange brings them to B, so each case begins with both devices agreeing.
    for (int n = 1; n <= int(cases.size()); ++n)
        runTask(a->pages->savePage({PagesFixture::pageId(n),
                                    QStringLiteral("Garden %1").arg(n),
                                    text(QStringLiteral("Beds")),
                                    {}}));
    pullToB();
    model->select(PagesFixture::pageId(1));
    openOnB();
    for (int n = 1; n <= int(cases.size()); ++n) {
        const Case& c = cases[size_t(n - 1)];
        SCOPED_TRACE(c.name);
        const QString id = PagesFixture::pageId(n);
        runTask(view->selectPage(id));
        ASSERT_TRUE(
            processEventsUntil([&] { return view->editor() && view->editor()->page().id == id; }));
        QPointer<PrivatePageDocument> editor = view->editor();
        // Keeps the autosave out of the way, so that B's text is still unsaved when A's change
        // arrives. That overlap is the situation under test.
        editor->setAutosaveDelay(60000);
        QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("page-mode-toggle")),
                          Qt::LeftButton);
        ASSERT_TRUE(editor->isEditing());
        editor->editor()->textEdit()->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor->editor()->textEdit(), QStringLiteral(" and roses"));
        if (c.changeOnA) {
            // A's change starts from A's own stored page, which knows nothing of what is being
            // typed on B.
            PrivatePageRecord changed = *pageOn(*a, id);
            c.changeOnA(changed);
            runTask(a->pages->savePage(changed));
        } else {
            runTask(a->linkedDeletes->deletePage(id));
            if (c.titleTakenOnA) {
                // The delete waits for the server's answer before the title is free.
                a->synchronize();
                // For the third case this gives page 53 the title "Garden 3". B's kept text then
                // cannot use that title and becomes "Garden 3 (2)".
                runTask(a->pages->savePage({PagesFixture::pageId(50 + n),
                                            QStringLiteral("Garden %1").arg(n),
                                            text(QStringLiteral("Pond")),
                                            {}}));
            }
        }
        // Brings A's change to B while B's editor holds text that was never saved.
        pullToB();
        if (!c.changeOnA) {
            // The editor goes with the page, and the text it held opens as a new page.
            ASSERT_TRUE(processEventsUntil([&] { return !editor; }));
            // Editor and selection may change one after the other, so the test waits until both
            // name the same page before it reads the new id.
            ASSERT_TRUE(processEventsUntil([&] {
                return view->editor() && model->selectedPageId() &&
                       view->editor()->page().id == *model->selectedPageId();
            }));
            const QString keptId = view->editor()->page().id;
            EXPECT_NE(keptId, id);
            EXPECT_EQ(view->editor()->text(), typed);
            EXPECT_EQ(view->editor()->findChild<QLabel*>(QStringLiteral("page-title"))->text(),
                      c.title);
            EXPECT_TRUE(processEventsUntil([&] {
                return SnackBarHost::of(view)->currentText() ==
                       QStringLiteral(
                           "This page was deleted on another device. Your text was "
                           "kept as the new page \"%1\".")
                           .arg(c.title);
            })) << SnackBarHost::of(view)->currentText().toStdString();
            // B's new page goes to A through the server, and the second exchange lets both devices
            // settle before they are compared.
            pushFromB();
            pullToB();
            // The model must not hold on to the text under the old id once it lives in the new
            // page, or it could be kept a second time.
            EXPECT_FALSE(model->unsavedText(id));
            EXPECT_FALSE(pageOn(*a, id));
            EXPECT_FALSE(pageOn(*b, id));
            EXPECT_FALSE(onServer(id));
            for (auto* device : {a.get(), b.get()}) {
                const auto page = pageOn(*device, keptId);
                ASSERT_TRUE(page);
                EXPECT_EQ(page->title, c.title);
                EXPECT_EQ(page->content, c.content);
            }
            EXPECT_EQ(onServer(keptId), (std::pair{c.title, c.content}));
            if (c.titleTakenOnA) {
                // A's own page of the same title has to come through unchanged, with its own text.
                EXPECT_EQ(onServer(PagesFixture::pageId(50 + n)),
                          (std::pair{QStringLiteral("Garden %1").arg(n), text("Pond")}));
            }
            continue;
        }
        // Leaving the editing mode saves.
        QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("page-mode-toggle")),
                          Qt::LeftButton);
        // The status tells the cases apart: plain "Saved" when A changed the title alone, and the
        // longer message when both devices changed the text.
        ASSERT_TRUE(processEventsUntil([&] { return editor->statusText() == c.status; }))
            << editor->statusText().toStdString();
        pushFromB();
        pullToB();
        // Until the user decides, B keeps its own text.
        EXPECT_EQ(pageOn(*b, id)->content, typed);
        if (c.conflict) {
            conflictsPage = openSyncConflictsPage(view, b->conflicts);
            SyncConflictsPage* conflicts = conflictsPageWithOneConflict(window_.get());
            ASSERT_TRUE(conflicts);
            const SyncConflictRecord conflict = conflicts->conflicts().front();
            EXPECT_EQ(conflict.entityId, id);
            // The conflict has to carry both versions in full, B's as the local one and A's as the
            // server's, since the user chooses between them.
            EXPECT_EQ(conflict.local.payload()->at("content"), typed.toStdString());
            EXPECT_EQ(conflict.server.payload()->at("content"), theirs.toStdString());
            // Takes the server's version, so in this case the final text on both devices is A's
            // "Beds in spring" and B's own gives way.
            ASSERT_TRUE(decideOnConflictsPage(conflicts, conflict.conflictId,
                                              QStringLiteral("conflict-keep-server")));
            pushFromB();
            pullToB();
        }
        for (auto* device : {a.get(), b.get()}) {
            const auto page = pageOn(*device, id);
            ASSERT_TRUE(page);
            EXPECT_EQ(page->title, c.title);
            EXPECT_EQ(page->content, c.content);
        }
        EXPECT_EQ(onServer(id), (std::pair{c.title, c.content}));
    }
    // Nothing may be left waiting to be sent from B once every case is decided and exchanged.
    EXPECT_EQ(b->count(QStringLiteral("SELECT count(*) FROM sync_outbox")), 0);
}

// B's user types into a page that A deletes meanwhile, saves, types more and saves again, in
// the one editor (before any list shows the change). The first save keeps the text as a new
// page and the editor goes on in it: the second save goes onto that page. Before, the editor
// stayed on the deleted page and every later save made yet another new page.
TEST_F(PagesTwoDevicesTest, TextTypedAfterItWasKeptAsANewPageGoesOntoThatPage) {
    const QString id = PagesFixture::pageId(1);
    runTask(a->pages->savePage({id, QStringLiteral("Garden"), text(QStringLiteral("Beds")), {}}));
    pullToB();
    QWidget* window = makeWindow(800, 600);
    auto* layout = new QVBoxLayout(window);
    PrivatePageDocument::Services services;
    services.model = model.get();
    // The editor is built alone, without the pages view around it. With the view there, the
    // changed list would replace the editor when the page goes; here the same object lives through
    // the deletion and has to cope by itself.
    auto* editor = new PrivatePageDocument(*pageOn(*b, id), nullptr, services);
    layout->addWidget(editor);
    editor->setAutosaveDelay(60000);
    auto* toggle = editor->findChild<QPushButton*>(QStringLiteral("page-mode-toggle"));
    ASSERT_TRUE(processEventsUntil([&] { return toggle->isVisible(); }));
    // Each turn: into the editing mode, type at the end, and leave it, which saves.
    const auto typeAndSave = [&](const QString& typed) {
        // The lambda clicks the same button twice: first to begin editing, then to leave the mode,
        // which is what starts the save. The wait for the mode to end is the wait for that save.
        QTest::mouseClick(toggle, Qt::LeftButton);
        ASSERT_TRUE(editor->isEditing());
        editor->editor()->textEdit()->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor->editor()->textEdit(), typed);
        QTest::mouseClick(toggle, Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return !editor->isEditing(); }));
        EXPECT_FALSE(editor->hasUnsavedText());
    };
    typeAndSave(QStringLiteral(" and roses"));
    ASSERT_EQ(editor->page().id, id);
    // B's first text has to reach A before A deletes the page, so that the deletion applies to the
    // version both of them know.
    pushFromB();
    runTask(a->linkedDeletes->deletePage(id));
    pullToB();
    // The page is already deleted in B's store, yet the editor still shows it. This save is the
    // one that has to make a new page and move the editor over to it.
    typeAndSave(QStringLiteral(" in June"));
    const QString keptId = editor->page().id;
    EXPECT_NE(keptId, id);
    // The object name carries the page's id, so it has to change together with the page that the
    // editor holds.
    EXPECT_EQ(editor->objectName(), QStringLiteral("page-document-") + keptId);
    // The third save finds an existing page, so the id must stay as it is. A different id would
    // mean one more copy.
    typeAndSave(QStringLiteral(" and July"));
    EXPECT_EQ(editor->page().id, keptId);
    // Holds all the turns together: "Beds", then " and roses", " in June" and " and July", none
    // lost or doubled.
    const QString all = text(QStringLiteral("Beds and roses in June and July"));
    EXPECT_EQ(editor->text(), all);
    EXPECT_FALSE(model->unsavedText(id));
    EXPECT_FALSE(model->unsavedText(keptId));

    pushFromB();
    pullToB();
    EXPECT_FALSE(onServer(id));
    // The new page keeps the plain title "Garden" without a number, as the deleted page no longer
    // holds it.
    EXPECT_EQ(onServer(keptId), (std::pair{QStringLiteral("Garden"), all}));
    for (auto* device : {a.get(), b.get()}) {
        const QList<PrivatePageRecord> pages = runTask(firstOf(device->pages->watchPages()));
        // The count is what rules out further copies: exactly one page on each device, and it is
        // the one the editor ended on.
        ASSERT_EQ(pages.size(), 1);
        EXPECT_EQ(pages.front().id, keptId);
        EXPECT_EQ(pages.front().title, QStringLiteral("Garden"));
        EXPECT_EQ(pages.front().content, all);
    }
    EXPECT_EQ(b->count(QStringLiteral("SELECT count(*) FROM sync_outbox")), 0);
}
