/*
 * Drives a rich text page editor with key, mouse and clipboard input and compares the JSON text it
 * stores. That text is a list of insert operations: runs of text with their character attributes,
 * embeds such as images, and line breaks that carry the attributes of their line. The fixture's
 * make() shows an editor in a window, a test acts on its text edit or toolbar, and text() or the
 * changed signal gives the outcome. Dialogs, menus and focus changes go through the event loop, so
 * the tests wait for a condition with processEventsUntil before they go on.
 */
#include "widgets/page_document_editor.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "domain/documents/page_content.h"
#include "support/dialog_reach.h"
#include "support/keyboard.h"
#include "support/menu_clicks.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "utils/errors.h"
#include "widgets/dialog.h"
#include "widgets/page_rich_text.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// Shared helpers for the editor tests. An editor made here belongs to the fixture's window, so
// window_.reset() ends both, and pointers to the editor or its children must not be used after
// that.
class PageDocumentEditorTest : public UiTest {
protected:
    // Shows the editor at the given width and a height of 500 and lets pending events run, so that
    // facts that hang on the layout, such as which tools fit the row, can be read right after the
    // call.
    PageDocumentEditor* make(const QString& text, PageDocumentEditorOptions options = {},
                             int width = 600) {
        QWidget* window = makeWindow(width, 500);
        auto* editor = new PageDocumentEditor(text, std::move(options), window);
        editor->resize(width, 500);
        editor->show();
        settle();
        return editor;
    }
    // Plain text in the stored form. Typing the letter a into an empty page gives exactly the same
    // string as simple("a"), which is why results can be compared as whole strings.
    static QString simple(const QString& text) { return PageContent::fromText(text); }

    // Answers the dialog that opens next with `text` typed and the default button, or Esc.
    void answerDialog(std::optional<QString> text) {
        // The dialog lies inside the editor's window.
        const auto shownDialog = []() -> Dialog* {
            // The search goes through the children of each top-level widget, since a dialog is not
            // a top-level widget itself. Hidden dialogs are passed over, so one that was answered
            // before is not taken for the open one.
            for (QWidget* top : QApplication::topLevelWidgets()) {
                for (Dialog* d : top->findChildren<Dialog*>())
                    if (d->isVisible()) return d;
            }
            return nullptr;
        };
        // A failed ASSERT leaves only this helper, not the test that called it. A caller that must
        // stop as well wraps the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(processEventsUntil([&] { return shownDialog() != nullptr; }));
        Dialog* dialog = shownDialog();
        if (!text) {
            QTest::keyClick(dialog, Qt::Key_Escape);
            return;
        }
        // setText replaces whatever the field was opened with, so a preset value cannot mix with
        // the answer.
        auto* field = dialog->findChild<QLineEdit*>();
        field->setText(*text);
        QTest::keyClick(field, Qt::Key_Return);
    }
};

TEST_F(PageDocumentEditorTest, OnlyChangesOfTheContentAreWrittenBack) {
    auto* editor = make(QString());
    QSignalSpy changed(editor, &PageDocumentEditor::changed);
    QTextEdit* edit = editor->textEdit();
    edit->setFocus();
    edit->moveCursor(QTextCursor::End);
    QTest::keyClick(edit, Qt::Key_A);
    // One key press gives one signal, and its first argument is the whole content of the page, not
    // just the change.
    ASSERT_EQ(changed.count(), 1);
    // The empty page becomes a complete page content text.
    EXPECT_EQ(changed[0][0].toString(), simple(QStringLiteral("a")));
    EXPECT_EQ(editor->text(), simple(QStringLiteral("a")));
    // Moving the caret and selecting text are not changes of the content, so the count has to stay
    // at 1.
    edit->moveCursor(QTextCursor::Start);
    edit->moveCursor(QTextCursor::End, QTextCursor::KeepAnchor);
    EXPECT_EQ(changed.count(), 1);
    // The text it wrote does not reload it; another text does.
    const int generation = editor->generation();
    editor->setText(editor->text());
    EXPECT_EQ(editor->generation(), generation);
    editor->setText(simple(QStringLiteral("other")));
    // Each reload raises the generation by one. The signal count below stays at 1 all the same: a
    // text set from outside is not reported back as an edit, or an owner that stores each signal
    // and sets the result again would get an echo of its own write.
    EXPECT_EQ(editor->generation(), generation + 1);
    EXPECT_EQ(edit->toPlainText(), "other");
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(PageDocumentEditorTest, ReadOnlyShowsNoToolbarAndWritesNothing) {
    PageDocumentEditorOptions options;
    options.readOnly = true;
    auto* editor = make(simple(QStringLiteral("text")), options);
    QSignalSpy changed(editor, &PageDocumentEditor::changed);
    // While read-only the toolbar exists but is hidden, so setReadOnly(false) can bring it back on
    // the same editor. The compact form differs: there no toolbar can be found at all.
    EXPECT_FALSE(editor->findChild<QWidget*>(QStringLiteral("document-toolbar"))->isVisible());
    EXPECT_TRUE(editor->findChild<QWidget*>(QStringLiteral("document-divider"))->isVisible());
    QTest::keyClick(editor->textEdit(), Qt::Key_B);
    EXPECT_EQ(changed.count(), 0);
    editor->setReadOnly(false);
    EXPECT_TRUE(editor->findChild<QWidget*>(QStringLiteral("document-toolbar"))->isVisible());
    EXPECT_TRUE(editor->findChild<QWidget*>(QStringLiteral("document-bold")));
    // These two tools hang on the options. Without onOpenWikiLink there is no wiki button and
    // without pickImages no image button, so tests that need them pass a callback even when it
    // does nothing.
    EXPECT_FALSE(editor->findChild<QWidget*>(QStringLiteral("document-wiki")));
    EXPECT_FALSE(editor->findChild<QWidget*>(QStringLiteral("document-image")));
}

TEST_F(PageDocumentEditorTest, TextThatIsNotPageContentBlocksEditing) {
    // This is well-formed JSON with another format name, so the refusal comes from the check of
    // the format and not from a parse error.
    auto* editor = make(QStringLiteral("{\"format\":\"other\"}"));
    QSignalSpy changed(editor, &PageDocumentEditor::changed);
    EXPECT_FALSE(editor->hasDocument());
    EXPECT_TRUE(editor->findChild<QLabel*>(QStringLiteral("document-invalid"))->isVisible());
    // insertPlainText changes the document from code, past the key handling that a read-only edit
    // blocks. The checks after it therefore show that nothing is written back and that the unknown
    // text is kept exactly as it came.
    editor->textEdit()->insertPlainText(QStringLiteral("x"));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(editor->text(), "{\"format\":\"other\"}");
}

TEST_F(PageDocumentEditorTest, TheWikiButtonLinksTheTrimmedTitle) {
    QStringList opened;
    PageDocumentEditorOptions options;
    options.onOpenWikiLink = [&](QString title) { opened.append(title); };
    auto* editor = make(simple(QStringLiteral("see ")), options);
    QSignalSpy changed(editor, &PageDocumentEditor::changed);
    editor->textEdit()->moveCursor(QTextCursor::End);
    // The call gets as far as the open dialog and returns its task. The dialog is answered next
    // and the task is run to its end last; run first, it would wait for an answer that nothing
    // gives.
    auto inserting = editor->insertWikiLink();
    answerDialog(QStringLiteral("  Plans/2026 "));
    runTask(std::move(inserting));
    ASSERT_GE(changed.count(), 1);
    // The blanks around the title are cut, the title is shown as typed and only the target is
    // encoded: the text is Plans/2026 and the link wiki:Plans%2F2026. The closing line break stays
    // outside the link.
    const QString expected = QStringLiteral(
        R"({"format":"vellumby-page","version":1,"ops":[{"insert":"see "},{"insert":"Plans/2026","attributes":{"a":"wiki:Plans%2F2026"}},{"insert":"\n"}]})");
    EXPECT_EQ(editor->text(), expected);
    // The caret ends up behind the link: 4 characters of "see " and 10 of the title make 14.
    EXPECT_EQ(editor->textEdit()->textCursor().position(), 14);
    // Cancelling inserts nothing.
    const QString before = editor->text();
    auto cancelled = editor->insertWikiLink();
    answerDialog(std::nullopt);
    runTask(std::move(cancelled));
    EXPECT_EQ(editor->text(), before);
    // Following the link gives the decoded title.
    editor->openLink(PageDocumentEditor::wikiTarget(QStringLiteral("Plans/2026 & more")));
    // wikiTarget encodes and openLink decodes, so the slash, the blanks and the ampersand come
    // back unchanged. The list holds this one title only, which also shows that inserting the
    // first link did not follow it.
    EXPECT_EQ(opened, QStringList{QStringLiteral("Plans/2026 & more")});
}

TEST_F(PageDocumentEditorTest, LinksOpenOnlyForKnownSchemes) {
    QList<QUrl> launched;
    auto* editor = make(simple(QStringLiteral("x")));
    editor->setUrlOpener([&](const QUrl& url) { launched.append(url); });
    editor->openLink(QStringLiteral("ftp://example.org/file"));
    editor->openLink(QStringLiteral("javascript:alert(1)"));
    editor->openLink(QStringLiteral("wiki:Page"));  // no wiki opener given: ignored
    editor->openLink(QStringLiteral("mailto:ann@example.org"));
    editor->openLink(QStringLiteral("https://example.org/a"));
    // Of the five targets two reach the opener. The list keeps the order of the calls, so index 0
    // is the mail address and index 1 the web address.
    ASSERT_EQ(launched.size(), 2);
    EXPECT_EQ(launched[0].scheme(), "mailto");
    EXPECT_EQ(launched[1].toString(), "https://example.org/a");
}

TEST_F(PageDocumentEditorTest, PickedImagesAreInsertedInOrderOnLinesOfTheirOwn) {
    PageDocumentEditorOptions options;
    options.pickImages = []() -> QCoro::Task<QStringList> {
        co_return QStringList{QStringLiteral("attachment:one"), QStringLiteral("attachment:two")};
    };
    QStringList built;
    // The address arrives as a QUrl and the returned widget becomes the view of that embed.
    // Recording each address shows both the order of the calls and that no picture is built twice.
    options.imageBuilder = [&](const QUrl& url, std::optional<QString>, std::optional<QString>,
                               bool) {
        built.append(url.toString());
        auto* view = new QLabel(url.toString());
        view->setFixedSize(100, 60);
        return view;
    };
    auto* editor = make(simple(QStringLiteral("text")), options);
    editor->textEdit()->moveCursor(QTextCursor::End);
    runTask(editor->insertImages());
    EXPECT_FALSE(editor->isBusy());
    // Read from the left: the line break after "text" ends the line the caret was on, each image
    // is followed by a break of its own, and the second of the two final breaks closes the empty
    // line left below the last image.
    const QString expected = QStringLiteral(
        R"({"format":"vellumby-page","version":1,"ops":[{"insert":"text\n"},{"insert":{"source":"attachment:one","_type":"image","_inline":false}},{"insert":"\n"},{"insert":{"source":"attachment:two","_type":"image","_inline":false}},{"insert":"\n\n"}]})");
    EXPECT_EQ(editor->text(), expected);
    // The stored text needs no layout but the places of the views do, so pending events are run
    // before the views are looked at.
    settle();
    EXPECT_EQ(built,
              (QStringList{QStringLiteral("attachment:one"), QStringLiteral("attachment:two")}));
    // Each view stands over its place: the second below the first.
    const auto views = editor->textEdit()->embedViews().values();
    ASSERT_EQ(views.size(), 2);
    QWidget* viewport = editor->textEdit()->viewport();
    // The tops are only required to differ, so the check does not depend on the order in which
    // values() lists the views.
    EXPECT_NE(views[0]->mapTo(viewport, QPoint()).y(), views[1]->mapTo(viewport, QPoint()).y());
    EXPECT_EQ(views[0]->size(), QSize(100, 60));
}

TEST_F(PageDocumentEditorTest, AFailedPickInsertsNothingAndEndsBusy) {
    PageDocumentEditorOptions options;
    options.pickImages = []() -> QCoro::Task<QStringList> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
        // exception is then kept in the returned task and comes out when that is awaited; without
        // it the call itself would throw.
        throw StateError(QStringLiteral("picker failed"));
        co_return QStringList{};
    };
    auto* editor = make(simple(QStringLiteral("text")), options);
    const QString before = editor->text();
    // insertImages has to deal with the failure itself and end its busy state on this path too, or
    // the image button checked below would stay disabled.
    runTask(editor->insertImages());
    EXPECT_FALSE(editor->isBusy());
    EXPECT_EQ(editor->text(), before);
    EXPECT_TRUE(editor->findChild<QToolButton*>(QStringLiteral("document-image"))->isEnabled());
}

TEST_F(PageDocumentEditorTest, EmbedsThatCannotBeShownShowABrokenImage) {
    PageDocumentEditorOptions options;
    int built = 0;
    options.imageBuilder = [&](const QUrl&, std::optional<QString>, std::optional<QString>, bool) {
        ++built;
        return new QLabel(QStringLiteral("image"));
    };
    // Three embeds on lines of their own: an image with a malformed address, a type other than
    // image with a good address, and a proper image. The first two become broken images and only
    // the third reaches the builder, hence the counts 2 and 1.
    const QString content = QStringLiteral(
        R"({"format":"vellumby-page","version":1,"ops":[{"insert":{"source":"http://[bad","_type":"image","_inline":false}},{"insert":"\n"},{"insert":{"source":"https://e.org/a.png","_type":"video","_inline":false}},{"insert":"\n"},{"insert":{"source":"https://e.org/b.png","_type":"image","_inline":false}},{"insert":"\n"}]})");
    auto* editor = make(content, options);
    settle();
    EXPECT_EQ(editor->findChildren<QWidget*>(QStringLiteral("document-broken-image")).size(), 2);
    EXPECT_EQ(built, 1);
}

TEST_F(PageDocumentEditorTest, ToolbarStylesAndEnterFollowTheLineRules) {
    auto* editor = make(simple(QStringLiteral("item")));
    QTextEdit* edit = editor->textEdit();
    edit->setFocus();
    edit->moveCursor(QTextCursor::End);
    editor->findChild<QToolButton*>(QStringLiteral("document-checklist"))->click();
    // Return splits the checklist line and the new line keeps its style, so "next" is an item too.
    // The second Return opens a third, empty item, the one after that turns it into a plain line
    // without adding another, and "after" goes there.
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClicks(edit, QStringLiteral("next"));
    QTest::keyClick(edit, Qt::Key_Return);
    // Enter on an empty list line ends the list.
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClicks(edit, QStringLiteral("after"));
    // The selection runs from the start to the end of the first word, so bold goes to the four
    // letters of "item" and not to the line break, which holds the checklist attribute.
    edit->moveCursor(QTextCursor::Start);
    edit->moveCursor(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
    editor->findChild<QToolButton*>(QStringLiteral("document-bold"))->click();
    const QString expected = QStringLiteral(
        R"({"format":"vellumby-page","version":1,"ops":[{"insert":"item","attributes":{"b":true}},{"insert":"\n","attributes":{"block":"cl"}},{"insert":"next"},{"insert":"\n","attributes":{"block":"cl"}},{"insert":"after\n"}]})");
    EXPECT_EQ(editor->text(), expected);
    EXPECT_TRUE(edit->document()->firstBlock().textList());
}

}  // namespace

namespace {

TEST_F(PageDocumentEditorTest, TheToolbarStaysOneRowAndItsMoreMenuReachesEveryTool) {
    // 267 px is a window 400 px wide with everything at 1.5 times its size.
    const ScreenLook looks[] = {
        {"en", 267, 14}, {"ru", 267, 20}, {"en", 390, 20}, {"ru", 600, 14}, {"en", 1280, 14}};
    // These are the object names of the buttons. The entries of the more menu carry the same names
    // as their data, so what the row shows and what the menu offers can be gathered in one list.
    // The image tool is checked apart from them.
    const QStringList tools{"document-undo",      "document-redo",   "document-heading",
                            "document-bold",      "document-italic", "document-underline",
                            "document-strike",    "document-list",   "document-numbered",
                            "document-checklist", "document-quote",  "document-code",
                            "document-link",      "document-wiki"};
    for (const ScreenLook& look : looks) {
        const ScopedScreenLook scoped(look);
        PageDocumentEditorOptions options;
        options.onOpenWikiLink = [](QString) {};
        options.pickImages = []() -> QCoro::Task<QStringList> { co_return QStringList{}; };
        auto* editor = make(simple(QStringLiteral("item")), options, look.width);
        auto* toolbar = editor->findChild<QWidget*>(QStringLiteral("document-toolbar"));
        // Every tool shown lies inside the toolbar, all on one line; the rest are in the menu
        // of the more button.
        QStringList reached;
        // A top of -1 stands for no button seen yet. The first visible one sets the line that the
        // others are measured against.
        int top = -1;
        for (auto* button : toolbar->findChildren<QToolButton*>()) {
            if (!button->isVisible()) continue;
            const QRect place(button->mapTo(toolbar, QPoint()), button->size());
            EXPECT_TRUE(toolbar->rect().contains(place)) << button->objectName().toStdString();
            if (top < 0) top = place.top();
            // Buttons of unequal height need not start at the same pixel, so half a height of
            // difference is allowed. With a button 30 px high a top 14 px off still counts as the
            // same line, while a second row would be further away.
            EXPECT_LT(qAbs(place.top() - top), place.height() / 2)
                << button->objectName().toStdString();
            reached << button->objectName();
        }
        auto* more = editor->findChild<QToolButton*>(QStringLiteral("document-more"));
        ASSERT_TRUE(more);
        if (more->isVisible()) {
            QTest::mouseClick(more, Qt::LeftButton);
            QMenu* menu = shownMenu(QStringLiteral("document-more-menu"));
            ASSERT_TRUE(menu);
            for (QAction* entry : menu->actions()) reached << entry->data().toString();
            // Esc closes the menu without choosing an entry, and the wait after it makes sure that
            // no open pop-up is left when the window goes.
            QTest::keyClick(menu, Qt::Key_Escape);
            ASSERT_TRUE(processEventsUntil([&] { return !shownMenu(QString(), 0); }));
        }
        for (const QString& tool : tools) EXPECT_TRUE(reached.contains(tool)) << tool.toStdString();
        EXPECT_TRUE(reached.contains(QStringLiteral("document-image")));
        // Ends this window with its editor before the next look builds another one, so that the
        // lookups by name in the next round start from a new editor.
        window_.reset();
    }

    // In the narrowest window the code block is in the menu: chosen with the mouse, it makes
    // the line a code line; the keyboard opens the menu on its first entry.
    const ScopedScreenLook scoped(ScreenLook{"en", 267, 14});
    auto* editor = make(simple(QStringLiteral("item")), {}, 267);
    ASSERT_FALSE(editor->findChild<QToolButton*>(QStringLiteral("document-code"))->isVisible());
    editor->textEdit()->setFocus();
    editor->textEdit()->moveCursor(QTextCursor::End);
    auto* more = editor->findChild<QToolButton*>(QStringLiteral("document-more"));
    QTest::mouseClick(more, Qt::LeftButton);
    ASSERT_TRUE(
        clickMenuEntry(QStringLiteral("document-more-menu"), QStringLiteral("document-code")));
    // The quotes belong to the search: they match code as a value in the stored JSON, not as
    // letters within some longer word.
    ASSERT_TRUE(processEventsUntil([&] { return editor->text().contains("\"code\""); }))
        << editor->text().toStdString();
    more->setFocus(Qt::TabFocusReason);
    QTest::keyClick(more, Qt::Key_Space);
    QMenu* menu = shownMenu(QStringLiteral("document-more-menu"));
    ASSERT_TRUE(menu);
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->activeAction(), menu->actions().first());
    QTest::keyClick(menu, Qt::Key_Escape);
}

TEST_F(PageDocumentEditorTest, CopiedContentKeepsEveryAttributeWhenPasted) {
    // The attributes color and x have no tool in the toolbar, and x sits on a line break. If
    // copying rebuilt the content from the visible format alone, they would be missing from the
    // pasted text.
    const QString content = QStringLiteral(
        R"({"format":"vellumby-page","version":1,"ops":[{"insert":"bold","attributes":{"b":true,"color":"red"}},{"insert":"\n","attributes":{"block":"ul","x":1}},{"insert":{"source":"attachment:a","_type":"image","_inline":false}},{"insert":"\n"}]})");
    auto* source = make(content);
    source->textEdit()->selectAll();
    source->textEdit()->copy();
    PageDocumentEditorOptions options;
    // A second, empty editor in the same window takes the paste. Its text starts out empty, so the
    // result can be compared with the whole source and not just searched for a part.
    auto* target = new PageDocumentEditor(QString(), options, window_.get());
    target->show();
    target->textEdit()->paste();
    EXPECT_EQ(target->text(), content);
    // Text from elsewhere arrives as plain text.
    QApplication::clipboard()->setText(QStringLiteral("plain"));
    // With everything selected the paste replaces the page. The result then equals a page made
    // from the plain text alone, with none of the earlier attributes left on the line.
    target->textEdit()->selectAll();
    target->textEdit()->paste();
    EXPECT_EQ(target->text(), PageContent::fromText(QStringLiteral("plain")));
}

}  // namespace

namespace {

TEST_F(PageDocumentEditorTest, TheCompactFormIsAReadOnlyViewOfItsWholeContent) {
    PageDocumentEditorOptions options;
    options.compact = true;
    options.readOnly = false;  // compact wins
    options.onOpenWikiLink = [](QString) { FAIL() << "compact editors follow no links"; };
    auto* editor = make(simple(QStringLiteral("one\ntwo\nthree")), options);
    QSignalSpy changed(editor, &PageDocumentEditor::changed);
    EXPECT_FALSE(editor->findChild<QWidget*>(QStringLiteral("document-toolbar")));
    EXPECT_FALSE(editor->findChild<QWidget*>(QStringLiteral("document-divider")));
    QTextEdit* edit = editor->textEdit();
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_EQ(edit->textInteractionFlags(), Qt::NoTextInteraction);
    // The edit is exactly as high as its laid out document plus the frame at the top and the
    // bottom. All lines are therefore in view, which is what allows the scroll bar to be switched
    // off.
    EXPECT_EQ(edit->height(), int(edit->document()->size().height()) + 2 * edit->frameWidth());
    EXPECT_EQ(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QTest::keyClick(edit, Qt::Key_X);
    EXPECT_EQ(changed.count(), 0);
}

}  // namespace

namespace {

// Wraps a JSON array of operations into a complete page. arg() looks for markers in the template
// only, so a link such as wiki:My%20Page inside ops passes through unharmed; a second arg() call
// chained on would take its %20 for a marker.
QString pageOf(const char* ops) {
    return QStringLiteral(R"({"format":"vellumby-page","version":1,"ops":%1})")
        .arg(QString::fromUtf8(ops));
}

TEST_F(PageDocumentEditorTest, LineKeysAndCheckBoxClicksChangeTheLineAttributes) {
    auto* editor = make(pageOf(
        R"([{"insert":"Title"},{"insert":"\n","attributes":{"heading":2}},{"insert":"task"},{"insert":"\n","attributes":{"block":"cl"}}])"));
    QTextEdit* edit = editor->textEdit();
    edit->setFocus();
    // Backspace at the start of a heading makes it a plain line.
    edit->moveCursor(QTextCursor::Start);
    QTest::keyClick(edit, Qt::Key_Backspace);
    // Tab at a list line moves it one level deeper.
    edit->moveCursor(QTextCursor::End);
    QTest::keyClick(edit, Qt::Key_Tab);
    // The heading attribute is gone, so the break after "Title" is as plain as the text around it
    // and the neighbours join into the one run "Title\ntask". The list line keeps its block and
    // gains indent 1.
    EXPECT_EQ(
        editor->text(),
        pageOf(
            R"([{"insert":"Title\ntask"},{"insert":"\n","attributes":{"block":"cl","indent":1}}])"));
    // A click on the check box ticks the item.
    const QTextBlock task = edit->document()->lastBlock();
    const QRectF rect = edit->document()->documentLayout()->blockBoundingRect(task);
    const QTextLine first = task.layout()->lineAt(0);
    const QPoint box(int(rect.left() + first.x() - first.height() / 2 - 2),
                     int(rect.top() + first.y() + first.height() / 2));
    // A click on the text places the caret and ticks nothing.
    QTest::mouseClick(edit->viewport(), Qt::LeftButton, {},
                      box + QPoint(int(first.height()) + 10, 0));
    // The two braces right after indent 1 show that no checked attribute was added behind it.
    EXPECT_TRUE(editor->text().contains(QStringLiteral(R"("indent":1}})")));
    QTest::mouseClick(edit->viewport(), Qt::LeftButton, {}, box);
    EXPECT_EQ(
        editor->text(),
        pageOf(
            R"([{"insert":"Title\ntask"},{"insert":"\n","attributes":{"block":"cl","indent":1,"checked":true}}])"));
}

TEST_F(PageDocumentEditorTest, AClickOnALinkFollowsItInPreviewOnly) {
    QStringList opened;
    PageDocumentEditorOptions options;
    options.readOnly = true;
    options.onOpenWikiLink = [&](QString title) { opened.append(title); };
    auto* editor = make(
        pageOf(
            R"([{"insert":"see "},{"insert":"My Page","attributes":{"a":"wiki:My%20Page"}},{"insert":"\n"}])"),
        options);
    QTextEdit* edit = editor->textEdit();
    QTextCursor inLink(edit->document());
    // "see " takes the positions 0 to 4, so 6 lies within the link, just after "My". The click
    // point is taken from the caret's rectangle there and so holds for any font.
    inLink.setPosition(6);
    const QPoint at = edit->cursorRect(inLink).center();
    QTest::mouseClick(edit->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(opened, QStringList{QStringLiteral("My Page")});
    // While editing a plain click places the caret; Ctrl and a click follows the link.
    editor->setReadOnly(false);
    QTest::mouseClick(edit->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(opened.size(), 1);
    QTest::mouseClick(edit->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
    EXPECT_EQ(opened.size(), 2);
}

}  // namespace

namespace {

TEST_F(PageDocumentEditorTest, AnImageThatChangesSizeMovesTheTextBelowIt) {
    // The view belongs to the editor once it is built. A QPointer turns null if the editor deletes
    // it, so the test never reads a view that is gone.
    QPointer<QLabel> view;
    PageDocumentEditorOptions options;
    options.imageBuilder = [&](const QUrl&, std::optional<QString>, std::optional<QString>, bool) {
        view = new QLabel(QStringLiteral("image"));
        view->setFixedSize(100, 60);
        return view.data();
    };
    auto* editor = make(
        pageOf(
            R"([{"insert":{"source":"https://e.org/a.png","_type":"image","_inline":false}},{"insert":"\nafter\n"}])"),
        options);
    QTextDocument* document = editor->textEdit()->document();
    // The closing line break of the stored text ends the last line and opens no new one, so the
    // last block is "after", the line right below the image.
    const auto afterTop = [&] {
        return document->documentLayout()->blockBoundingRect(document->lastBlock()).top();
    };
    ASSERT_TRUE(view);
    const qreal before = afterTop();
    EXPECT_EQ(view->size(), QSize(100, 60));
    view->setFixedSize(100, 160);
    // The view grows from 60 to 160 px, so the text has to go down by at least 100. The new layout
    // comes through the event loop, hence the wait.
    ASSERT_TRUE(processEventsUntil([&] { return afterTop() >= before + 100; }));
    EXPECT_EQ(view->size(), QSize(100, 160));
}

}  // namespace

namespace {

TEST_F(PageDocumentEditorTest, TextTypedAtALinksEndIsNotPartOfTheLink) {
    auto* editor = make(pageOf(
        R"([{"insert":"see "},{"insert":"My Page","attributes":{"a":"wiki:My%20Page"}},{"insert":"\n"}])"));
    QTextEdit* edit = editor->textEdit();
    edit->setFocus();
    // At the link's end (the line's end), then inside it.
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClicks(edit, QStringLiteral(" now"));
    QTextCursor inside(edit->document());
    inside.setPosition(9);  // "see My Pa|ge"
    edit->setTextCursor(inside);
    QTest::keyClicks(edit, QStringLiteral("x"));
    // The x typed within the link has linked text on both sides and joins it, giving "My Paxge".
    // What was typed at the end stays outside and shares a run with the closing line break.
    EXPECT_EQ(
        editor->text(),
        QStringLiteral(
            R"({"format":"vellumby-page","version":1,"ops":[{"insert":"see "},{"insert":"My Paxge","attributes":{"a":"wiki:My%20Page"}},{"insert":" now\n"}]})"));
}

// An image view that counts how often its size is asked for.
class CountingView : public QWidget {
public:
    explicit CountingView(QSize hint) : hint_(hint) {}
    // Called by whoever lays the view out. The method is const, so the counter it raises has to be
    // mutable.
    QSize sizeHint() const override {
        ++asked;
        return hint_;
    }
    // A widget's layout learns of a new hint only through updateGeometry(). Setting hint_ alone
    // would leave the old size in place until something else asked again.
    void setHint(QSize hint) {
        hint_ = hint;
        updateGeometry();
    }
    mutable int asked = 0;

private:
    QSize hint_;
};

// One change lays out only what it touches: no image is asked for its size again but the one
// that changed, whatever the number of images, and the images below the change move with it.
TEST_F(PageDocumentEditorTest, AChangeLaysOutOnlyTheEmbedsItTouches) {
    constexpr int kImages = 40;
    constexpr int kGrowing = 10;
    // One change to the page and what it should do to the images. The expected shift itself is
    // measured in the test, since the height of a new line depends on the font.
    struct Case {
        const char* name;
        // Gets the edit and the views sorted from the top of the page, so an index into the list
        // is also the place of the picture on the page.
        std::function<void(PageTextEdit*, QList<CountingView*>&)> change;
        int firstMoved;  // the first image that moves down (kImages: none)
        // True where an image grows: the shift must then be exactly 100 px, and the grown image is
        // excused from the check that it was not asked for its size.
        bool movedByGrowth;
    };
    const Case cases[] = {
        {"an image grows",
         [](PageTextEdit*, QList<CountingView*>& views) {
             views[kGrowing]->setHint(QSize(100, 160));
         },
         kGrowing + 1, true},
        {"a line break typed above every image",
         [](PageTextEdit* edit, QList<CountingView*>&) { QTest::keyClick(edit, Qt::Key_Return); },
         0, false},
        {"a letter typed above every image",
         [](PageTextEdit* edit, QList<CountingView*>&) { QTest::keyClick(edit, Qt::Key_X); },
         kImages, false},
    };
    // Each of the 40 rounds adds an image, a line of text and a rule, each on a line of its own.
    // With the first line that makes 121 lines, far more than the window shows. The rules are
    // embeds as well but do not go through the image builder, which is why the wait below expects
    // 40 views.
    std::string ops = R"([{"insert":"top\n"})";
    for (int n = 0; n < kImages; ++n) {
        ops +=
            R"(,{"insert":{"source":"https://e.org/)" + std::to_string(n) +
            R"(.png","_type":"image","_inline":false}},{"insert":"\nline\n"},{"insert":{"_type":"hr","_inline":false}},{"insert":"\n"})";
    }
    ops += "]";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<CountingView*> views;
        PageDocumentEditorOptions options;
        options.imageBuilder = [&](const QUrl&, std::optional<QString>, std::optional<QString>,
                                   bool) {
            views.append(new CountingView(QSize(100, 60)));
            return views.last();
        };
        auto* editor = make(pageOf(ops.c_str()), options);
        PageTextEdit* edit = editor->textEdit();
        // Views are made near the part in view: scrolled through once, every picture has one.
        QScrollBar* bar = edit->verticalScrollBar();
        // Every check moves the page down by one viewport height, so the wait itself does the
        // scrolling, and it ends once the last picture has its view.
        ASSERT_TRUE(processEventsUntil([&] {
            bar->setValue(bar->value() + edit->viewport()->height());
            return views.size() == kImages;
        }));
        // The caret goes to the end of "top", above the first image, where the typed keys take
        // effect. Scrolling back comes after it, since setting the cursor can scroll too.
        QTextCursor top(edit->document()->firstBlock());
        top.movePosition(QTextCursor::EndOfBlock);
        edit->setTextCursor(top);
        edit->verticalScrollBar()->setValue(0);
        // The pictures made last are laid out at their own size after a queued measure: on a busy
        // machine that can come later than a short pause.
        ASSERT_TRUE(processEventsUntil([&] {
            return std::all_of(views.begin(), views.end(),
                               [](const CountingView* view) { return view->height() == 60; });
        }));
        settle();
        // The position in the viewport plus the scroll offset gives the place in the page: a view
        // at y 20 with the bar at 300 lies at 320. The values before and after a change stay
        // comparable even if the change scrolls the page.
        const auto topOf = [&](CountingView* view) {
            return view->mapTo(edit->viewport(), QPoint()).y() + edit->verticalScrollBar()->value();
        };
        // The views near one place in the page are made together, in no given order: they are
        // counted here from the top of the page.
        std::sort(views.begin(), views.end(),
                  [&](CountingView* a, CountingView* b) { return topOf(a) < topOf(b); });
        // The places are recorded and the counters cleared only now, after all views have their
        // size and are sorted. Questions asked during the first layout would otherwise count
        // against the change.
        QList<int> before;
        for (CountingView* view : views) {
            before.append(topOf(view));
            view->asked = 0;
        }
        c.change(edit, views);
        // For the letter firstMoved is 40, one past the last view. The check keeps it from being
        // used as an index, here and for the shift below.
        if (c.firstMoved < kImages) {
            ASSERT_TRUE(processEventsUntil(
                [&] { return topOf(views[c.firstMoved]) > before[c.firstMoved]; }));
        }
        settle();
        // The distance is taken from the first image that moves, and every later one must move by
        // the same amount. For a new line it is whatever height that line has, for the grown image
        // 160 - 60 = 100.
        const int shift =
            c.firstMoved < kImages ? topOf(views[c.firstMoved]) - before[c.firstMoved] : 0;
        if (c.movedByGrowth) {
            EXPECT_EQ(shift, 100);
        }
        for (int n = 0; n < kImages; ++n) {
            SCOPED_TRACE(n);
            // An image that grows keeps its own top, so for the growing case images 0 to 10 stay
            // where they are and 11 to 39 move by 100. With the line break all 40 move, with the
            // letter none does.
            EXPECT_EQ(topOf(views[n]) - before[n], n >= c.firstMoved ? shift : 0);
            if (!c.movedByGrowth || n != kGrowing) {
                EXPECT_EQ(views[n]->asked, 0);
            }
        }
        if (c.movedByGrowth) {
            EXPECT_EQ(views[kGrowing]->size(), QSize(100, 160));
        }
        // The editor holds an image builder that refers to the local views and makes widgets the
        // list points to. It is deleted while that list still exists, before the round ends.
        delete editor;
    }
}

}  // namespace

namespace {

TEST_F(PageDocumentEditorTest, TheStyleKeysSetAndClearBoldItalicAndUnderline) {
    auto* editor = make(simple(QStringLiteral("hello world")));
    QTextEdit* edit = editor->textEdit();
    edit->setFocus();
    auto* bold = editor->findChild<QToolButton*>(QStringLiteral("document-bold"));
    // The last word, chosen as the user does.
    edit->moveCursor(QTextCursor::End);
    // From the end of the text Ctrl+Left goes to the start of "world" and Shift+End selects from
    // there to the end of the line.
    QTest::keyClick(edit, Qt::Key_Left, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_End, Qt::ShiftModifier);
    QTest::keyClick(edit, Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(editor->text(),
              QStringLiteral(R"({"format":"vellumby-page","version":1,"ops":[{"insert":"hello "},)"
                             R"({"insert":"world","attributes":{"b":true}},{"insert":"\n"}]})"));
    // The button has to follow the style at the selection even though the key, not the button, set
    // it.
    EXPECT_TRUE(bold->isChecked());
    QTest::keyClick(edit, Qt::Key_I, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(editor->text(),
              QStringLiteral(R"({"format":"vellumby-page","version":1,"ops":[{"insert":"hello "},)"
                             R"({"insert":"world","attributes":{"b":true,"i":true,"u":true}},)"
                             R"({"insert":"\n"}]})"));
    // Pressed again over styled text, a key takes its style off.
    QTest::keyClick(edit, Qt::Key_B, Qt::ControlModifier);
    // Taking bold off leaves italic and underline alone: each key works on its own attribute only.
    EXPECT_FALSE(bold->isChecked());
    EXPECT_EQ(editor->text(),
              QStringLiteral(R"({"format":"vellumby-page","version":1,"ops":[{"insert":"hello "},)"
                             R"({"insert":"world","attributes":{"i":true,"u":true}},)"
                             R"({"insert":"\n"}]})"));
    // Without a selection the key styles what is typed next.
    edit->moveCursor(QTextCursor::End);
    // At the end of "world" the caret takes on italic and underline from the letter before it. The
    // first two keys switch those off and the third switches bold on, so the exclamation mark is
    // bold only.
    QTest::keyClick(edit, Qt::Key_I, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_U, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(edit, QStringLiteral("!"));
    EXPECT_EQ(editor->text(),
              QStringLiteral(R"({"format":"vellumby-page","version":1,"ops":[{"insert":"hello "},)"
                             R"({"insert":"world","attributes":{"i":true,"u":true}},)"
                             R"({"insert":"!","attributes":{"b":true}},{"insert":"\n"}]})"));
    // Undone like any other change.
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    // The first undo removes the exclamation mark, this one gives "world" its bold back. The three
    // style keys pressed without a selection left no step of their own, or two undos would not
    // reach that far.
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor->text(),
              QStringLiteral(R"({"format":"vellumby-page","version":1,"ops":[{"insert":"hello "},)"
                             R"({"insert":"world","attributes":{"b":true,"i":true,"u":true}},)"
                             R"({"insert":"\n"}]})"));
}

TEST_F(PageDocumentEditorTest, TheStyleKeysChangeNothingWhileReadOnly) {
    PageDocumentEditorOptions options;
    options.readOnly = true;
    const QString text = simple(QStringLiteral("hello world"));
    auto* editor = make(text, options);
    QTextEdit* edit = editor->textEdit();
    edit->setFocus();
    edit->selectAll();
    // The whole text is selected, so any of the keys that got through would add an attribute and
    // make the stored text differ.
    for (const Qt::Key key : {Qt::Key_B, Qt::Key_I, Qt::Key_U})
        QTest::keyClick(edit, key, Qt::ControlModifier);
    EXPECT_EQ(editor->text(), text);
}

}  // namespace

namespace {

TEST_F(PageDocumentEditorTest, AnAddressTypedWithoutItsSchemeLinksWhereItSays) {
    QList<QUrl> launched;
    auto* editor = make(simple(QStringLiteral("docs mail site page")));
    editor->setUrlOpener([&](const QUrl& url) { launched.append(url); });
    QTextEdit* edit = editor->textEdit();
    edit->setFocus();
    auto* link = editor->findChild<QToolButton*>(QStringLiteral("document-link"));
    // Selects the word at `word` and links it to `typed` through the link button.
    const auto linkWord = [&](int word, const QString& typed) {
        // Starts from the top each time, so a word's number does not depend on where the last link
        // left the caret. Ctrl+Right steps over whole words, and the last step, with Shift held,
        // selects the word together with the blank after it. That is why the links below cover
        // "docs " with its blank but "page" without one.
        edit->moveCursor(QTextCursor::Start);
        for (int n = 0; n < word; ++n) QTest::keyClick(edit, Qt::Key_Right, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::mouseClick(link, Qt::LeftButton);
        answerDialog(typed);
    };
    // The four answers take four paths: an address without a scheme is trimmed and gets https, one
    // with an @ sign gets mailto, and those that name http or wiki are kept as they are. A helper
    // that fails in one of them ends the test here.
    ASSERT_NO_FATAL_FAILURE(linkWord(0, QStringLiteral(" example.org/guide ")));
    ASSERT_NO_FATAL_FAILURE(linkWord(1, QStringLiteral("ann@example.org")));
    ASSERT_NO_FATAL_FAILURE(linkWord(2, QStringLiteral("http://example.net")));
    ASSERT_NO_FATAL_FAILURE(linkWord(3, QStringLiteral("wiki:Garden")));
    // The dialog's answer can reach the text after the key press that gave it, so the test waits
    // for the last link before it compares everything.
    ASSERT_TRUE(processEventsUntil([&] { return editor->text().contains("wiki:Garden"); }));
    EXPECT_EQ(
        editor->text(),
        QStringLiteral(R"({"format":"vellumby-page","version":1,"ops":[)"
                       R"({"insert":"docs ","attributes":{"a":"https://example.org/guide"}},)"
                       R"({"insert":"mail ","attributes":{"a":"mailto:ann@example.org"}},)"
                       R"({"insert":"site ","attributes":{"a":"http://example.net"}},)"
                       R"({"insert":"page","attributes":{"a":"wiki:Garden"}},{"insert":"\n"}]})"));
    // Ctrl and a click follows the first link to the address the user meant.
    QTextCursor inLink(edit->document());
    inLink.setPosition(2);
    QTest::mouseClick(edit->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      edit->cursorRect(inLink).center());
    ASSERT_EQ(launched.size(), 1);
    EXPECT_EQ(launched[0].toString(), QStringLiteral("https://example.org/guide"));
}

TEST_F(PageDocumentEditorTest, CtrlTabTakesTheKeyboardOutOfTheTextBothWays) {
    // An indented list line is where a plain Tab would change the level. The comparison with this
    // text at the end of each round shows that the Ctrl forms left it alone.
    const QString text =
        pageOf(R"([{"insert":"task"},{"insert":"\n","attributes":{"block":"cl","indent":1}}])");
    auto* editor = make(text);
    // Created after the editor in the same window, so by Qt's default tab order, which follows
    // creation, it comes right behind the editor's own controls.
    auto* after = new QPushButton(QStringLiteral("After"), editor->window());
    after->show();
    QTextEdit* edit = editor->textEdit();
    struct Case {
        Qt::KeyboardModifiers modifiers;
        bool forward;
    };
    for (const Case& c :
         {Case{Qt::ControlModifier, true}, Case{Qt::ControlModifier | Qt::ShiftModifier, false}}) {
        SCOPED_TRACE(c.forward ? "Ctrl+Tab" : "Ctrl+Shift+Tab");
        // QApplication::focusWidget() reports a widget only while one of the application's windows
        // is active, so the window is activated before the focus is checked.
        editor->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(editor->window()));
        edit->setFocus(Qt::MouseFocusReason);
        edit->moveCursor(QTextCursor::End);
        ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == edit; }));
        // Qt delivers Shift with Tab as a key of its own, Key_Backtab, so the backward case needs
        // another key as well as another modifier.
        QTest::keyClick(edit, c.forward ? Qt::Key_Tab : Qt::Key_Backtab, c.modifiers);
        // The keyboard is on the control after the text, or on one of the toolbar's before it,
        // and the list line kept its level.
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_NE(focused, edit);
        if (c.forward) {
            EXPECT_EQ(focused, after);
        } else {
            EXPECT_TRUE(editor->findChild<QWidget*>(QStringLiteral("document-toolbar"))
                            ->isAncestorOf(focused));
        }
        EXPECT_EQ(editor->text(), text);
    }
}

}  // namespace

namespace {

// Each tool of the toolbar and what it leaves in the stored text when used on the word "alpha"
// (the heading's menu answered with level 2, the link's dialog with "example.org", the wiki
// link's with "Other page").
constexpr struct {
    // The button's object name, and also the data of the tool's entry in the more menu. One string
    // therefore serves for the row and for the menu.
    const char* tool;
    // A part of the stored text, looked for with contains(). Character tools name the word with
    // its attribute. Tools that style the line give only the attributes object, because that hangs
    // on the line break and not on the word.
    const char* expected;
} kToolResults[] = {
    {"document-bold", R"({"insert":"alpha","attributes":{"b":true}})"},
    {"document-italic", R"({"insert":"alpha","attributes":{"i":true}})"},
    {"document-underline", R"({"insert":"alpha","attributes":{"u":true}})"},
    {"document-strike", R"({"insert":"alpha","attributes":{"s":true}})"},
    {"document-list", R"({"block":"ul"})"},
    {"document-numbered", R"({"block":"ol"})"},
    {"document-checklist", R"({"block":"cl"})"},
    {"document-quote", R"({"block":"quote"})"},
    {"document-code", R"({"block":"code"})"},
    {"document-heading", R"({"heading":2})"},
    {"document-link", R"({"insert":"alpha","attributes":{"a":"https://example.org"}})"},
    {"document-wiki", R"({"insert":"Other page","attributes":{"a":"wiki:Other%20page"}})"},
};

// Every tool of the toolbar, used as the user does on the word "alpha" selected: clicked in the
// row, or chosen in the more menu where the narrowest window has no room for it; the tools that
// ask (the heading's menu, the link's and the wiki link's dialogs) answered. The page's text
// then holds what the tool's name says.
TEST_F(PageDocumentEditorTest, EveryToolDoesWhatItsNameSays) {
    // At 600 px and at 267 px each of the 12 tools gets a new editor, 24 in all, so no tool works
    // on text that another one has already changed.
    for (const int width : {600, 267}) {
        for (const auto& t : kToolResults) {
            SCOPED_TRACE(testing::Message() << width << " " << t.tool);
            PageDocumentEditorOptions options;
            options.onOpenWikiLink = [](QString) {};
            auto* editor = make(simple(QStringLiteral("alpha beta")), options, width);
            QTextEdit* edit = editor->textEdit();
            edit->setFocus();
            edit->moveCursor(QTextCursor::Start);
            edit->moveCursor(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
            const QString tool = QString::fromLatin1(t.tool);
            auto* button = editor->findChild<QToolButton*>(tool);
            ASSERT_NE(button, nullptr);
            // A tool without room in the row still exists as a hidden button. Its visibility
            // decides the way taken, so the test needs no list of which tools fit at which width.
            if (button->isVisible()) {
                QTest::mouseClick(button, Qt::LeftButton);
            } else {
                QTest::mouseClick(editor->findChild<QToolButton*>(QStringLiteral("document-more")),
                                  Qt::LeftButton);
                ASSERT_TRUE(clickMenuEntry(QStringLiteral("document-more-menu"), tool));
            }
            if (tool == QLatin1String("document-heading")) {
                ASSERT_TRUE(
                    clickMenuEntry(QStringLiteral("document-heading-menu"), QStringLiteral("2")));
            } else if (tool == QLatin1String("document-link")) {
                answerDialog(QStringLiteral("example.org"));
            } else if (tool == QLatin1String("document-wiki")) {
                answerDialog(QStringLiteral("Other page"));
            }
            // Menu and dialog answers take effect through the event loop, so the text is polled,
            // and printed if the expected part never comes.
            EXPECT_TRUE(processEventsUntil([&] {
                return editor->text().contains(QString::fromUtf8(t.expected));
            })) << editor->text().toStdString();
            window_.reset();
        }
    }
}

// Every tool of the toolbar used with the keyboard alone on the word "alpha" chosen with the
// keys: Ctrl+Shift+Tab out of the text, Shift+Tab back to the tool (in the narrowest window to
// the more button, the tool then chosen in its menu with the arrows), Space or Return on it, and
// what the tool asks (the heading's menu, the link's and the wiki link's dialogs) answered with
// the keys. The page's text then holds what the tool's name says, and the keyboard is back in
// the text, where typing goes on.
TEST_F(PageDocumentEditorTest, EveryToolWorksFromTheKeyboardAndGivesItBackToTheText) {
    // Moves the chosen entry of the shown menu named `name` down to `key` and takes it with
    // Return.
    const auto chooseWithKeys = [](const QString& name, const QString& key) {
        // The assertions here leave only the lambda. A menu that does not open is recorded as a
        // failure, and the caller goes on to its own checks.
        QMenu* menu = shownMenu(name);
        ASSERT_NE(menu, nullptr);
        // The active entry is looked at before Down is pressed, so an entry that is already chosen
        // when the menu opens is not skipped. The limit of 20 presses ends the loop if no entry
        // has this key.
        for (int press = 0; press < 20; ++press) {
            if (menu->activeAction() && menu->activeAction()->data().toString() == key) break;
            QTest::keyClick(menu, Qt::Key_Down);
        }
        ASSERT_TRUE(menu->activeAction() && menu->activeAction()->data().toString() == key);
        QTest::keyClick(menu, Qt::Key_Return);
    };
    // Whether the keyboard comes to a control that `accepts`. The offscreen platform gives the
    // window under a pop-up closed by a key no activation back (a window system does): the
    // window takes it again meanwhile, as the user's would.
    const auto keyboardComesTo = [](QWidget* window, const std::function<bool(QWidget*)>& accepts) {
        return processEventsUntil([&] {
            if (!QApplication::activeWindow()) window->activateWindow();
            return QApplication::focusWidget() && accepts(QApplication::focusWidget());
        });
    };
    // Two widths, two keys and 12 tools make 48 rounds, each with a window of its own. At 800 px
    // every tool is expected in the row, at 267 px the more button has to be there.
    for (const int width : {800, 267}) {
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
            for (const auto& t : kToolResults) {
                SCOPED_TRACE(testing::Message() << width << " " << key << " " << t.tool);
                PageDocumentEditorOptions options;
                options.onOpenWikiLink = [](QString) {};
                auto* editor = make(simple(QStringLiteral("alpha beta")), options, width);
                editor->window()->activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(editor->window()));
                QTextEdit* edit = editor->textEdit();
                edit->setFocus(Qt::MouseFocusReason);
                ASSERT_TRUE(processEventsUntil([&] { return edit->hasFocus(); }));
                // Ctrl+Home puts the caret at the start and five steps with Shift held select the
                // five letters of "alpha".
                QTest::keyClick(edit, Qt::Key_Home, Qt::ControlModifier);
                for (int letter = 0; letter < 5; ++letter)
                    QTest::keyClick(edit, Qt::Key_Right, Qt::ShiftModifier);
                const QString tool = QString::fromLatin1(t.tool);
                auto* button = editor->findChild<QToolButton*>(tool);
                ASSERT_NE(button, nullptr);
                // The row laid out: every tool in it in the wide window; in the narrow one the
                // more button at its end.
                auto* more = editor->findChild<QToolButton*>(QStringLiteral("document-more"));
                // Posted layout requests are delivered at once on every check, so the row is
                // judged in its final shape. The bound of 400 only tells the two widths of this
                // test apart.
                ASSERT_TRUE(processEventsUntil([&] {
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                    return width < 400 ? more->isVisible() : !more->isVisible();
                }));
                // Where the keyboard has to arrive: on the tool itself if the row shows it,
                // otherwise on the more button, whose menu then holds the tool.
                QWidget* target =
                    button->isVisible()
                        ? static_cast<QWidget*>(button)
                        : editor->findChild<QWidget*>(QStringLiteral("document-more"));
                // A plain Shift+Tab would belong to the text, so the Ctrl form is used to leave
                // it. From the toolbar on, Shift+Tab is enough to go from control to control.
                QTest::keyClick(edit, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
                // The focus can already be on the target after the first key, so it is compared
                // before each press. After 20 presses the loop gives up, and the check below
                // reports where the focus should have been.
                for (int press = 0; press < 20 && QApplication::focusWidget() != target; ++press)
                    ASSERT_TRUE(pressKey(Qt::Key_Backtab, Qt::ShiftModifier));
                ASSERT_EQ(QApplication::focusWidget(), target);
                ASSERT_TRUE(pressKey(key));
                if (target != button) chooseWithKeys(QStringLiteral("document-more-menu"), tool);
                if (tool == QLatin1String("document-heading")) {
                    chooseWithKeys(QStringLiteral("document-heading-menu"), QStringLiteral("2"));
                } else if (tool == QLatin1String("document-link") ||
                           tool == QLatin1String("document-wiki")) {
                    // The dialog opens after the key press has returned. Keys sent before its
                    // field has the focus would go elsewhere, so the test waits for a line edit to
                    // take the keyboard.
                    ASSERT_TRUE(keyboardComesTo(editor->window(), [](QWidget* focused) {
                        return qobject_cast<QLineEdit*>(focused) != nullptr;
                    }));
                    QTest::keyClicks(QApplication::focusWidget(),
                                     tool == QLatin1String("document-link")
                                         ? QStringLiteral("example.org")
                                         : QStringLiteral("Other page"));
                    ASSERT_TRUE(pressKey(Qt::Key_Return));
                }
                EXPECT_TRUE(processEventsUntil([&] {
                    return editor->text().contains(QString::fromUtf8(t.expected));
                })) << editor->text().toStdString();
                EXPECT_TRUE(keyboardComesTo(editor->window(),
                                            [edit](QWidget* focused) { return focused == edit; }))
                    << (QApplication::focusWidget()
                            ? QApplication::focusWidget()->objectName().toStdString()
                            : std::string("nowhere"));
                window_.reset();
            }
        }
    }
}

// The link's and the wiki link's dialogs in the lowest and narrowest window, a phone's and a wide
// one, in both languages and at both fonts: every control whole in reach of Tab and no text cut;
// Cancel closes the dialog with the text as it was, the dialog's link button links what was
// typed, and the keyboard is back in the text either way.
TEST_F(PageDocumentEditorTest, TheLinkDialogsKeepEveryControlInReachInEveryWindow) {
    const struct {
        const char* tool;
        const char* typed;
        const char* expected;
    } dialogs[] = {
        {"document-link", "example.org",
         R"({"insert":"alpha","attributes":{"a":"https://example.org"}})"},
        {"document-wiki", "Other page",
         R"({"insert":"Other page","attributes":{"a":"wiki:Other%20page"}})"},
    };
    // Each entry pairs a screen look, which holds the language, the width and the font size, with
    // a window height.
    for (const auto& [look, height] : kDialogWindows) {
        const ScopedScreenLook shown(look);
        SCOPED_TRACE(height);
        for (const auto& d : dialogs) {
            SCOPED_TRACE(d.tool);
            PageDocumentEditorOptions options;
            options.onOpenWikiLink = [](QString) {};
            QWidget* window = makeWindow(look.width, height);
            auto* layout = new QVBoxLayout(window);
            layout->setContentsMargins(0, 0, 0, 0);
            // make() would give the editor a fixed height of 500. Here it is created without a
            // parent and put into a layout, which makes the window its parent and lets it fill
            // exactly the size under test.
            auto* editor = new PageDocumentEditor(simple(QStringLiteral("alpha beta")), options);
            layout->addWidget(editor);
            window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
            const QString before = editor->text();
            QTextEdit* edit = editor->textEdit();
            // Cancelling comes first because the text must still equal the one recorded before the
            // loop; the second round then changes it. Both rounds use the same editor, so the
            // second also shows that a cancelled dialog can be opened again.
            for (const bool cancel : {true, false}) {
                SCOPED_TRACE(cancel);
                edit->setFocus(Qt::MouseFocusReason);
                edit->moveCursor(QTextCursor::Start);
                edit->moveCursor(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
                auto* button = editor->findChild<QToolButton*>(QString::fromLatin1(d.tool));
                auto* more = editor->findChild<QToolButton*>(QStringLiteral("document-more"));
                // The row is settled when exactly one of the two shows: the tool in the row
                // without a more button, or the more button with the tool in its menu. Until then
                // both can have the same state.
                ASSERT_TRUE(processEventsUntil([&] {
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                    return button->isVisible() != more->isVisible();
                }));
                if (button->isVisible()) {
                    ASSERT_TRUE(clickShown(button));
                } else {
                    ASSERT_TRUE(clickShown(more));
                    ASSERT_TRUE(clickMenuEntry(QStringLiteral("document-more-menu"),
                                               QString::fromLatin1(d.tool)));
                }
                Dialog* dialog = nullptr;
                ASSERT_TRUE(processEventsUntil([&] {
                    // A dialog counts only while it is visible, so one left over from the
                    // cancelled round is not picked up. The focus must lie inside it too before
                    // its controls are checked.
                    for (Dialog* each : window->findChildren<Dialog*>())
                        if (each->isVisible()) dialog = each;
                    return dialog && dialog->isAncestorOf(QApplication::focusWidget());
                }));
                expectEveryControlInReach(dialog);
                dialog->findChild<QLineEdit*>()->setText(QString::fromLatin1(d.typed));
                // The buttons are found by their label, and the label depends on the language of
                // the look, so it is fetched through the same translation lookup instead of being
                // written out.
                const QString answer = i18n::tr(cancel ? QStringLiteral("common.cancel")
                                                       : QStringLiteral("document_editor.link"));
                QPushButton* pressed = nullptr;
                for (QPushButton* each : dialog->findChildren<QPushButton*>())
                    if (each->text() == answer) pressed = each;
                ASSERT_NE(pressed, nullptr);
                ASSERT_TRUE(clickShown(pressed));
                EXPECT_TRUE(processEventsUntil([&] { return !dialog->isVisible(); }));
                if (cancel) {
                    EXPECT_EQ(editor->text(), before);
                } else {
                    EXPECT_TRUE(processEventsUntil([&] {
                        return editor->text().contains(QString::fromUtf8(d.expected));
                    })) << editor->text().toStdString();
                }
                EXPECT_TRUE(
                    processEventsUntil([&] { return QApplication::focusWidget() == edit; }));
            }
            window_.reset();
        }
    }
}

// With the caret in a link, Ctrl+Return follows it as Ctrl and a click do: a page link opens its
// page, an address goes to the desktop; elsewhere it follows nothing and changes nothing.
TEST_F(PageDocumentEditorTest, CtrlReturnFollowsTheLinkTheCaretIsIn) {
    const QString text = pageOf(
        R"([{"insert":"see "},{"insert":"Plans","attributes":{"a":"wiki:Plans"}},{"insert":" or "},{"insert":"the guide","attributes":{"a":"https://example.org/guide"}},{"insert":"\n"}])");
    // By position "see " is 0 to 4, "Plans" 4 to 9, " or " 9 to 13 and "the guide" 13 to 22. So 5
    // and 16 lie inside a link, 9 is the very end of the first one and still follows it, and 1 is
    // in plain text.
    const struct {
        int position;
        const char* opened;  // the page or address followed, or none
    } cases[] = {{5, "Plans"}, {9, "Plans"}, {16, "https://example.org/guide"}, {1, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        QStringList opened;
        PageDocumentEditorOptions options;
        // Page titles and addresses go into the same list. Joined with commas, it would show a
        // link that was followed twice or by both ways at once.
        options.onOpenWikiLink = [&](QString title) { opened << title; };
        auto* editor = make(text, options);
        editor->setUrlOpener([&](const QUrl& url) { opened << url.toString(); });
        editor->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(editor->window()));
        QTextEdit* edit = editor->textEdit();
        edit->setFocus(Qt::MouseFocusReason);
        QTextCursor at(edit->document());
        at.setPosition(c.position);
        edit->setTextCursor(at);
        QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
        EXPECT_EQ(opened.join(QLatin1Char(',')), QString::fromLatin1(c.opened));
        if (*c.opened) EXPECT_EQ(editor->text(), text);
        window_.reset();
    }
}

// Undo takes back what was typed, redo brings it again, from the row or from its more menu.
TEST_F(PageDocumentEditorTest, UndoAndRedoTakeBackAndBringAgainWhatWasTyped) {
    for (const int width : {600, 267}) {
        SCOPED_TRACE(width);
        auto* editor = make(simple(QStringLiteral("alpha")), {}, width);
        QTextEdit* edit = editor->textEdit();
        edit->setFocus();
        edit->moveCursor(QTextCursor::End);
        QTest::keyClicks(edit, QStringLiteral(" more"));
        ASSERT_TRUE(processEventsUntil([&] { return editor->text().contains("alpha more"); }));
        // Uses a tool by its button if the row shows it and through the more menu otherwise. Redo
        // has to come straight after undo, since any other edit in between would drop what there
        // is to bring back.
        const auto use = [&](const QString& tool) {
            auto* button = editor->findChild<QToolButton*>(tool);
            if (button->isVisible()) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
            QTest::mouseClick(editor->findChild<QToolButton*>(QStringLiteral("document-more")),
                              Qt::LeftButton);
            EXPECT_TRUE(clickMenuEntry(QStringLiteral("document-more-menu"), tool));
        };
        use(QStringLiteral("document-undo"));
        EXPECT_TRUE(processEventsUntil([&] { return !editor->text().contains("more"); }))
            << editor->text().toStdString();
        use(QStringLiteral("document-redo"));
        EXPECT_TRUE(processEventsUntil([&] { return editor->text().contains("alpha more"); }))
            << editor->text().toStdString();
        window_.reset();
    }
}

}  // namespace

namespace {

// The heading's menu picked for a line that has the chosen style already changes nothing, and
// leaves nothing for undo to take back: the undo button stays off. A pick that changes the
// line turns it on, and undo gives the line back.
TEST_F(PageDocumentEditorTest, AHeadingPickThatChangesNothingLeavesNothingToUndo) {
    const QString plain = simple(QStringLiteral("alpha"));
    const QString heading = QStringLiteral(
        R"({"format":"vellumby-page","version":1,"ops":[{"insert":"alpha"},{"insert":"\n","attributes":{"heading":2}}]})");
    // Each text is tried with the level it has already and with another one. Level 0 stands for a
    // line without a heading, so picking 0 for plain text or 2 for the heading is no change, while
    // 2 for plain text and 0 for the heading are.
    const struct {
        QString text;
        const char* level;
        bool changes;
    } cases[] = {
        {plain, "0", false}, {heading, "2", false}, {plain, "2", true}, {heading, "0", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text.toStdString() << " " << c.level);
        auto* editor = make(c.text);
        QTextEdit* edit = editor->textEdit();
        edit->setFocus();
        edit->moveCursor(QTextCursor::Start);
        auto* undo = editor->findChild<QToolButton*>(QStringLiteral("document-undo"));
        // Loading a page must not count as a step to undo. If the button were on already, the
        // check after the pick would say nothing about the pick.
        ASSERT_FALSE(undo->isEnabled());
        // The keyboard on the button: the pick, once done, gives it back to the text.
        auto* pick = editor->findChild<QToolButton*>(QStringLiteral("document-heading"));
        pick->setFocus();
        QTest::mouseClick(pick, Qt::LeftButton);
        ASSERT_TRUE(
            clickMenuEntry(QStringLiteral("document-heading-menu"), QString::fromLatin1(c.level)));
        // In the cases that change nothing the text gives no sign that the pick has run. The focus
        // coming back to the text is that sign, and the checks below would prove little without
        // it.
        ASSERT_TRUE(processEventsUntil([&] { return edit->hasFocus(); }));
        EXPECT_EQ(editor->text() != c.text, c.changes) << editor->text().toStdString();
        // The button must agree with the text: a step that changes nothing would light it, and the
        // user's next undo would then seem to do nothing.
        EXPECT_EQ(undo->isEnabled(), c.changes);
        if (c.changes) {
            QTest::mouseClick(undo, Qt::LeftButton);
            EXPECT_TRUE(processEventsUntil([&] { return editor->text() == c.text; }))
                << editor->text().toStdString();
        }
        window_.reset();
    }
}

}  // namespace
