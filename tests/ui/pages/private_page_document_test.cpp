/*
 * Drives the page document as a user would: switching between preview and edit, typing, waiting
 * for the autosave, inserting images and leaving the page. Typed text goes to the model as unsaved
 * text at once and reaches the store when the autosave, an explicit save or a step out of editing
 * writes it. The fixture opens a document on a stored page, replaces the file dialog with a list
 * of paths and can pause writes to make saves fail. Tests that look at the state between typing
 * and saving raise the autosave delay to a minute, so that the timer does not interfere.
 */
#include "ui/pages/private_page_document.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "domain/documents/page_content.h"
#include "support/pages_fixture.h"
#include "support/ui_fixture.h"
#include "ui/app/translation_service.h"
#include "ui/pages/page_image_views.h"
#include "widgets/attachments/attachment_inline_list.h"
#include "widgets/navigator.h"
#include "widgets/page_document_editor.h"
#include "widgets/snack_bar.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// Puts plain text into the stored page format, so that it can be compared with a page's content or
// with the model's unsaved text.
QString text(const QString& plain) { return PageContent::fromText(plain); }

class PrivatePageDocumentTest : public UiTest {
protected:
    // Opens the page in a new window, or in the given widget, whose layout is reused if it has
    // one. The document comes back shown, in preview, with a short autosave delay that a test can
    // change afterwards.
    PrivatePageDocument* open(const PrivatePageRecord& page, QWidget* into = nullptr) {
        if (!into) into = makeWindow(700, 600);
        PrivatePageDocument::Services services;
        services.model = f.model.get();
        services.attachments = f.attachments;
        // The list is read when the picker is called, not when the document is opened, so a test
        // can change the choice between two inserts.
        services.pickFiles = [this](AttachmentPickOptions options, QWidget*) {
            return AttachmentInput::readChosenFiles(chosen, options);
        };
        auto* document = new PrivatePageDocument(page, new QLabel(page.title), services);
        if (into->layout()) {
            into->layout()->addWidget(document);
        } else {
            auto* layout = new QVBoxLayout(into);
            layout->addWidget(document);
        }
        document->setAutosaveDelay(20);
        document->show();
        settle(20);
        return document;
    }
    // The cursor goes to the end so that typed keys are added after the stored text. A failed
    // assertion here ends only this helper and marks the test as failed; the caller carries on.
    void startEditing(PrivatePageDocument* document) {
        document->findChild<QPushButton*>(QStringLiteral("page-mode-toggle"))->click();
        ASSERT_TRUE(document->isEditing());
        document->editor()->textEdit()->setFocus();
        document->editor()->textEdit()->moveCursor(QTextCursor::End);
    }
    QString stored(const QString& id) { return f.stored(id)->content; }

    PagesFixture f;
    // Paths that the replaced file picker hands over, in this order.
    QStringList chosen;
};

// The file dialog that picks the page's images speaks the app's language: its title and its
// filter. Before, it read "Attach files" and "Images" in the Russian app.
TEST_F(PrivatePageDocumentTest, TheImageFileDialogSpeaksTheAppsLanguage) {
    // The language is set before the document is built and put back to English at the end, because
    // the other tests compare English texts.
    translations().setLocale(QStringLiteral("ru"));
    const auto page = f.addPage(1, QStringLiteral("Garden"), text(QStringLiteral("Beds")));
    auto* window = makeWindow(700, 600);
    PrivatePageDocument::Services services;
    services.model = f.model.get();
    services.attachments = f.attachments;
    // Built by hand instead of with open(), which would set a picker of its own; with none set,
    // the image button brings up the real file dialog.
    auto* document = new PrivatePageDocument(page, new QLabel(page.title), services);
    (new QVBoxLayout(window))->addWidget(document);
    document->show();
    document->findChild<QPushButton*>(QStringLiteral("page-mode-toggle"))->click();
    ASSERT_TRUE(document->isEditing());
    auto* image = document->findChild<QToolButton*>(QStringLiteral("document-image"));
    ASSERT_TRUE(image && image->isVisible());
    QTest::mouseClick(image, Qt::LeftButton);
    // The dialog may be destroyed once it is closed. The guarded pointer then becomes null, which
    // the wait after reject() accepts as closed.
    QPointer<QFileDialog> dialog;
    ASSERT_TRUE(processEventsUntil([&] {
        // The dialog is a window of its own, so it is looked for among the application's top-level
        // widgets.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<QFileDialog*>(widget); found && found->isVisible())
                dialog = found;
        return !dialog.isNull();
    }));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Прикрепить файлы"));
    EXPECT_TRUE(dialog->nameFilters().first().startsWith(QStringLiteral("Изображения (")))
        << dialog->nameFilters().first().toStdString();
    dialog->reject();
    ASSERT_TRUE(processEventsUntil([&] { return !dialog || !dialog->isVisible(); }));
    settle(50);
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(PrivatePageDocumentTest, TypingIsSavedAfterThePauseWithTheStatusOfEachStep) {
    const auto page = f.addPage(1, QStringLiteral("Garden"), text(QStringLiteral("Beds")));
    auto* document = open(page);
    EXPECT_EQ(document->objectName(), "page-document-" + page.id);
    EXPECT_TRUE(document->editor()->isReadOnly());
    EXPECT_EQ(document->findChild<QPushButton*>(QStringLiteral("page-mode-toggle"))->text(),
              "Edit");
    EXPECT_EQ(document->statusText(), "Saved");
    startEditing(document);
    EXPECT_EQ(document->findChild<QPushButton*>(QStringLiteral("page-mode-toggle"))->text(),
              "Preview");
    QTest::keyClicks(document->editor()->textEdit(), QStringLiteral(" and roses"));
    EXPECT_TRUE(document->autosavePending());
    EXPECT_EQ(document->statusText(), "Unsaved changes");
    // The model has the new text before a save has run, so it would survive the loss of the
    // document.
    EXPECT_EQ(f.model->unsavedText(page.id), text(QStringLiteral("Beds and roses")));
    // The pause ends in one save of the whole text.
    ASSERT_TRUE(
        processEventsUntil([&] { return !document->hasUnsavedText() && !document->isSaving(); }));
    EXPECT_FALSE(document->autosavePending());
    EXPECT_EQ(document->statusText(), "Saved");
    EXPECT_EQ(stored(page.id), text(QStringLiteral("Beds and roses")));
    EXPECT_FALSE(f.model->unsavedText(page.id));
    // While a save runs the status says so and the mode cannot change.
    document->setAutosaveDelay(60000);
    // With the delay now a minute, the save seen below is the explicit one and not the timer's.
    QTest::keyClicks(document->editor()->textEdit(), QStringLiteral("."));
    // The task is kept and not yet awaited, which leaves the document in its saving state for the
    // checks that follow.
    auto saving = document->save();
    EXPECT_TRUE(document->isSaving());
    EXPECT_EQ(document->statusText(), "Saving…");
    auto* toggle = document->findChild<QPushButton*>(QStringLiteral("page-mode-toggle"));
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_TRUE(runTask(std::move(saving)));
    EXPECT_EQ(document->statusText(), "Saved");
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_EQ(stored(page.id), text(QStringLiteral("Beds and roses.")));
}

// Edit from the keyboard puts the keyboard in the page's text, so typing goes on at once; Preview
// gives it back to the mode button once the text is saved.
TEST_F(PrivatePageDocumentTest, EditPutsTheKeyboardInTheTextAndPreviewBackOnTheButton) {
    const auto page = f.addPage(1, QStringLiteral("Garden"), text(QStringLiteral("Beds")));
    auto* document = open(page);
    // A widget gets the keyboard focus only in the active window, so the window is activated
    // before the button is focused.
    document->window()->activateWindow();
    auto* toggle = document->findChild<QPushButton*>(QStringLiteral("page-mode-toggle"));
    toggle->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return toggle->hasFocus(); }));
    QTest::keyClick(toggle, Qt::Key_Space);
    ASSERT_TRUE(processEventsUntil([&] { return document->isEditing(); }));
    EXPECT_EQ(QApplication::focusWidget(), document->editor()->textEdit());
    // This test does not use startEditing(), so it has to move the cursor to the end of the text
    // itself.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" and roses"));
    EXPECT_EQ(f.model->unsavedText(page.id), text(QStringLiteral("Beds and roses")));

    toggle->setFocus(Qt::BacktabFocusReason);
    QTest::keyClick(toggle, Qt::Key_Space);
    // Editing ends only after the text is saved, so the store can be checked straight after this
    // wait.
    ASSERT_TRUE(processEventsUntil([&] { return !document->isEditing(); }));
    EXPECT_EQ(stored(page.id), text(QStringLiteral("Beds and roses")));
    EXPECT_EQ(QApplication::focusWidget(), toggle);
}

TEST_F(PrivatePageDocumentTest, TypingAgainBeforeThePauseEndsPutsTheSaveOff) {
    const auto page = f.addPage(1, QStringLiteral("Garden"), text(QStringLiteral("Beds")));
    auto* document = open(page);
    startEditing(document);
    // Neither key's pause can run out during the test, so the store keeps the old text until
    // save() is called.
    document->setAutosaveDelay(60000);
    QTest::keyClicks(document->editor()->textEdit(), QStringLiteral("1"));
    EXPECT_TRUE(document->autosavePending());
    QTest::keyClicks(document->editor()->textEdit(), QStringLiteral("2"));
    EXPECT_TRUE(document->autosavePending());
    EXPECT_EQ(stored(page.id), text(QStringLiteral("Beds")));
    EXPECT_TRUE(runTask(document->save()));
    // The explicit save takes over from the waiting autosave, which would otherwise write the same
    // text again later.
    EXPECT_FALSE(document->autosavePending());
    EXPECT_EQ(stored(page.id), text(QStringLiteral("Beds12")));
}

TEST_F(PrivatePageDocumentTest, AFailedSaveKeepsEditingUntilARetrySucceeds) {
    const auto page = f.addPage(1, QStringLiteral("Garden"), text(QStringLiteral("Beds")));
    auto* document = open(page);
    startEditing(document);
    document->setAutosaveDelay(60000);
    QTest::keyClicks(document->editor()->textEdit(), QStringLiteral("!"));
    // With writes paused the save fails, and leaving edit mode depends on that save.
    f.pauseWrites();
    document->findChild<QPushButton*>(QStringLiteral("page-mode-toggle"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return !document->isSaving(); }));
    EXPECT_TRUE(document->isEditing());
    auto* retry = document->findChild<QPushButton*>(QStringLiteral("page-document-retry"));
    EXPECT_TRUE(retry->isVisible());
    EXPECT_EQ(document->statusText(), "The operation failed.");
    // After the failure the text is still held by the model, so the retry can save it without more
    // typing.
    EXPECT_EQ(f.model->unsavedText(page.id), text(QStringLiteral("Beds!")));
    f.resumeWrites();
    retry->click();
    ASSERT_TRUE(processEventsUntil([&] { return !document->hasUnsavedText(); }));
    EXPECT_FALSE(retry->isVisible());
    EXPECT_EQ(document->statusText(), "Saved");
    EXPECT_EQ(stored(page.id), text(QStringLiteral("Beds!")));
    // Nothing is unsaved any more, so the same button that was held back before now ends editing.
    document->findChild<QPushButton*>(QStringLiteral("page-mode-toggle"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return !document->isEditing(); }));
}

TEST_F(PrivatePageDocumentTest, BackNavigationWaitsForTheSave) {
    const auto page = f.addPage(1, QStringLiteral("Garden"), text(QStringLiteral("Beds")));
    QWidget* window = makeWindow(700, 600);
    auto* navigator = new Navigator(window);
    navigator->resize(700, 600);
    // The root counts as depth 1 and the pushed holder makes it 2, which is what the checks on
    // depth() rely on.
    navigator->setRoot(new QLabel(QStringLiteral("root")));
    static_cast<QWidget*>(navigator)->show();
    auto* holder = new QWidget();
    // This task ends when the holder is popped, so it is kept and awaited after the way back has
    // succeeded.
    auto pushed = navigator->push(holder);
    auto* document = open(page, holder);
    startEditing(document);
    document->setAutosaveDelay(60000);
    QTest::keyClicks(document->editor()->textEdit(), QStringLiteral("?"));
    f.pauseWrites();
    // Escape in the text asks to go back, which first saves. The save fails here, so the page has
    // to stay on the navigator with its text.
    QTest::keyClick(document->editor()->textEdit(), Qt::Key_Escape);
    ASSERT_TRUE(processEventsUntil([&] { return !document->isSaving(); }));
    EXPECT_EQ(navigator->depth(), 2);
    f.resumeWrites();
    // The same key works once writes are possible again: the text is saved and the page is popped.
    QTest::keyClick(document->editor()->textEdit(), Qt::Key_Escape);
    ASSERT_TRUE(processEventsUntil([&] { return navigator->depth() == 1; }));
    runTask(std::move(pushed));
    EXPECT_EQ(stored(page.id), text(QStringLiteral("Beds?")));
}

TEST_F(PrivatePageDocumentTest, TextLeftUnsavedComesBackWhenThePageOpensAgain) {
    const auto page = f.addPage(1, QStringLiteral("Garden"), text(QStringLiteral("Beds")));
    {
        auto* document = open(page);
        startEditing(document);
        document->setAutosaveDelay(60000);
        QTest::keyClicks(document->editor()->textEdit(), QStringLiteral(" left"));
        f.pauseWrites();
        delete document;  // the background save fails
        // Gives the background save time to fail while writes are still paused; resumed too early,
        // it could succeed and leave nothing to restore.
        settle(100);
    }
    EXPECT_EQ(stored(page.id), text(QStringLiteral("Beds")));
    f.resumeWrites();
    // The record passed in still holds "Beds", so the longer text can only come from what the
    // model kept. The window already has a layout from the first opening, and open() adds the
    // document to it.
    auto* again = open(page, window_.get());
    EXPECT_EQ(again->text(), text(QStringLiteral("Beds left")));
    EXPECT_EQ(again->editor()->textEdit()->toPlainText(), "Beds left");
    EXPECT_EQ(again->statusText(), "Unsaved changes");
    delete again;  // this time the background save succeeds
    ASSERT_TRUE(
        processEventsUntil([&] { return stored(page.id) == text(QStringLiteral("Beds left")); }));
}

TEST_F(PrivatePageDocumentTest, PickedImagesBecomeAttachmentsAndEmbedsInOrder) {
    const auto page = f.addPage(1, QStringLiteral("Garden"), text(QStringLiteral("Beds")));
    // Two pictures of different colours and a text file, which the image picker has to refuse.
    chosen = {f.imageFile(QStringLiteral("one.png"), 8, Qt::red),
              f.imageFile(QStringLiteral("two.png"), 8, Qt::blue),
              f.imageFile(QStringLiteral("notes.txt"))};
    auto* document = open(page);
    startEditing(document);
    runTask(document->editor()->insertImages());
    const auto items = runTask(firstOf(f.attachments->watch(page.id)));
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].record.displayName, "one.png");
    EXPECT_EQ(items[1].record.displayName, "two.png");
    // Each embed stands on a line of its own, in the order picked. The text ends with a line break
    // before the first image, and the two breaks after the last one leave an empty line below it.
    const QString expected =
        QStringLiteral(
            R"({"format":"vellumby-page","version":1,"ops":[{"insert":"Beds\n"},{"insert":{"source":"attachment:%1","_type":"image","_inline":false}},{"insert":"\n"},{"insert":{"source":"attachment:%2","_type":"image","_inline":false}},{"insert":"\n\n"}]})")
            .arg(items[0].record.id, items[1].record.id);
    EXPECT_EQ(document->text(), expected);
    // The refused text file is reported; the images show once read.
    EXPECT_TRUE(SnackBarHost::of(document)->currentText().startsWith("Some files were not added"));
    EXPECT_TRUE(processEventsUntil([&] {
        const auto views = document->findChildren<DocumentAttachmentImage*>();
        return views.size() == 2 &&
               std::all_of(views.cbegin(), views.cend(), [](DocumentAttachmentImage* view) {
                   return view->image() && view->image()->state() == AttachmentImage::State::shown;
               });
    }));
}

TEST_F(PrivatePageDocumentTest, PicturesFarBelowAreReadOnlyOnceScrolledNear) {
    // Ten pictures with forty lines of text between each two: only the first is near the part
    // in view, the last ends the page.
    const QString pageId = PagesFixture::pageId(1);
    QStringList ids;
    QString ops;
    for (int n = 0; n < 10; ++n) {
        ids << QStringLiteral("a0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
        // The test on n skips the text before the first picture, which therefore opens the page;
        // the other nine get forty lines each, 360 in all.
        for (int line = 0; n > 0 && line < 40; ++line)
            ops += QStringLiteral(R"({"insert":"line %1 %2\n"},)").arg(n).arg(line);
        ops += QStringLiteral(
                   R"({"insert":{"source":"attachment:%1","_type":"image","_inline":false}},)")
                   .arg(ids.last()) +
               QStringLiteral(R"({"insert":"\n"},)");
    }
    // Every entry was added with a comma after it, and JSON allows none after the last.
    ops.chop(1);
    const auto page =
        f.addPage(1, QStringLiteral("Garden"),
                  QStringLiteral(R"({"format":"vellumby-page","version":1,"ops":[%1]})").arg(ops));
    for (int n = 0; n < ids.size(); ++n) {
        QImage image(60, 40, QImage::Format_RGB32);
        // The hue runs from 0 to 270 in steps of 30, so no two pictures have the same content.
        image.fill(QColor::fromHsv(n * 30, 200, 200));
        f.addImageAttachment(pageId, ids[n], image, n);
    }
    auto* document = open(page);
    // A preview widget is named after its attachment's id, so finding it visible tells that this
    // picture has been read.
    auto shown = [&](const QString& id) {
        auto* picture = document->findChild<QWidget*>(QStringLiteral("attachment_preview_") + id);
        return picture && picture->isVisible();
    };
    ASSERT_TRUE(processEventsUntil([&] { return shown(ids.first()); }));
    // The check below is for something absent, so a picture read too early is first given time to
    // appear.
    settle(50);
    EXPECT_FALSE(document->findChild<QWidget*>(QStringLiteral("attachment_preview_") + ids.last()));

    // The mouse wheel down to the end of the page: the last picture is read and shown in view.
    // Pictures read on the way down can still grow the page after the end is first reached, so
    // the wheel turns until the last picture stands in view.
    QWidget* viewport = document->editor()->textEdit()->viewport();
    QScrollBar* bar = document->editor()->textEdit()->verticalScrollBar();
    // In Qt a widget scrolled out of sight still counts as visible. The picture's rectangle is
    // therefore mapped into the viewport and tested for overlap with it.
    auto lastInView = [&] {
        auto* last =
            document->findChild<QWidget*>(QStringLiteral("attachment_preview_") + ids.last());
        return last && last->isVisible() &&
               viewport->rect().intersects(QRect(last->mapTo(viewport, QPoint()), last->size()));
    };
    // The condition turns the wheel itself each time it is evaluated. One turn is five notches of
    // 120 units downwards, and it ends only when the bar is at its maximum and the last picture is
    // in view.
    EXPECT_TRUE(processEventsUntil([&] {
        const QPointF at(viewport->width() / 2, viewport->height() / 2);
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120 * 5),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        return bar->value() == bar->maximum() && shown(ids.last()) && lastInView();
    }));
}

TEST_F(PrivatePageDocumentTest, ImagesOfOtherSchemesAreUnavailable) {
    const auto page = f.addPage(
        1, QStringLiteral("Garden"),
        QStringLiteral(
            R"({"format":"vellumby-page","version":1,"ops":[{"insert":{"source":"file:///etc/passwd","_type":"image","_inline":false}},{"insert":"\n"}]})"));
    auto* document = open(page);
    // The notice is there as soon as the page is open, so no wait is needed: the source is turned
    // down by its scheme.
    auto* label = document->findChild<QLabel*>(QStringLiteral("page-image-unavailable"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "Image unavailable");
}

TEST_F(PrivatePageDocumentTest, NewPageDataReplacesTheTextOnlyWhenNothingIsUnsaved) {
    // The record is not const because the test edits its copy to stand for a change saved
    // elsewhere.
    auto page = f.addPage(1, QStringLiteral("Garden"), text(QStringLiteral("Beds")));
    auto* document = open(page);
    page.content = text(QStringLiteral("Saved elsewhere"));
    document->setPage(page);
    EXPECT_EQ(document->editor()->textEdit()->toPlainText(), "Saved elsewhere");
    startEditing(document);
    document->setAutosaveDelay(60000);
    QTest::keyClicks(document->editor()->textEdit(), QStringLiteral("!"));
    page.content = text(QStringLiteral("Again elsewhere"));
    document->setPage(page);
    // The typed mark makes the text unsaved, so the newer content is passed over and the typing
    // stays.
    EXPECT_EQ(document->editor()->textEdit()->toPlainText(), "Saved elsewhere!");
    // Another page: back to preview with that page's content.
    const auto other = f.addPage(2, QStringLiteral("Kitchen"), text(QStringLiteral("Pans")));
    // A record with another id replaces the text even though something was unsaved, unlike newer
    // content for the same page.
    document->setPage(other);
    EXPECT_FALSE(document->isEditing());
    EXPECT_EQ(document->editor()->textEdit()->toPlainText(), "Pans");
    EXPECT_EQ(document->objectName(), "page-document-" + other.id);
}

TEST_F(PrivatePageDocumentTest, AnImageTheAttachmentsRefuseInsertsNothing) {
    const auto page = f.addPage(1, QStringLiteral("Garden"), text(QStringLiteral("Beds")));
    // This file and the later one are made with the same default size and colour, so only their
    // names differ.
    chosen = {f.imageFile(QStringLiteral("one.png"))};
    auto* document = open(page);
    startEditing(document);
    runTask(document->editor()->insertImages());
    const QString withOne = document->text();
    // The same picture again has the same content: the adapter refuses it.
    chosen = {f.imageFile(QStringLiteral("again.png"))};
    runTask(document->editor()->insertImages());
    EXPECT_EQ(document->text(), withOne);
    // The refused picture leaves no trace: neither an embed in the text nor a second attachment.
    EXPECT_EQ(runTask(firstOf(f.attachments->watch(page.id))).size(), 1);
    EXPECT_EQ(SnackBarHost::of(document)->currentText(), "The operation failed.");
}

TEST_F(PrivatePageDocumentTest, ANetworkImageThatCannotLoadShowsABrokenImage) {
    makeWindow(300, 300);
    // The address points at the local machine, at a port where no server is expected, so loading
    // fails without needing a network.
    auto* view = makeNetworkImageView(QUrl(QStringLiteral("http://127.0.0.1:9/missing.png")));
    view->setParent(window_.get());
    // setParent() hides a widget, so show() has to come after it.
    view->show();
    ASSERT_TRUE(processEventsUntil([&] { return view->isBroken(); }));
    EXPECT_FALSE(view->isLoaded());
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("document-broken-image")));
}

}  // namespace
