/*
 * Checks how a note's attachments read, look and act: as labels, decoded pictures, list chips and
 * previews, in the viewer over the window and embedded in a page. Tests add or change files
 * through the AttachmentUiScope, whose adapter feeds the widgets, then poll with
 * processEventsUntil, because delivery, decoding and closing finish in later events. List items
 * are found by object names that end in the attachment's id. The view tests run on a local
 * profile, an account or both; in an account the coordinator counts synchronizations and can be
 * given a scripted one.
 */
#include "widgets/attachments/attachment_display.h"

#include <gtest/gtest.h>

#include <QGraphicsView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "domain/attachments/attachment_errors.h"
#include "support/attachment_ui_fixture.h"
#include "support/clipped_texts.h"
#include "support/keyboard.h"
#include "support/opened_urls.h"
#include "support/painted_texts.h"
#include "support/permission_checks.h"
#include "support/qt_printers.h"
#include "support/ui_fixture.h"
#include "support/unreadable_blob.h"
#include "ui/errors/user_facing_error.h"
#include "utils/async_event.h"
#include "utils/errors.h"
#include "widgets/attachments/attachment_inline_list.h"
#include "widgets/snack_bar.h"

using namespace vellumby;
using namespace vellumby::test;
using vellumby::test::processEventsUntil;

namespace {

// The fixtures add this note to their scope in the constructor, before a test attaches a file to
// it or opens a list on it.
const QString kNote = QStringLiteral("e1000000-0000-4000-8000-0000000000aa");

// Turns a throw into the exception_ptr that errorLabel takes. The pointer keeps the exception
// alive after the catch block ends; a thrower that returns normally gives null.
std::exception_ptr failureOf(const std::function<void()>& thrower) {
    try {
        thrower();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Runs its tests twice, the parameter choosing the scope: false for a local profile, true for an
// account. What is tested here therefore has to hold in both; behaviour of one kind of scope
// belongs in the fixtures further down.
class AttachmentViewsTest : public UiTest, public ::testing::WithParamInterface<bool> {
protected:
    AttachmentViewsTest() : ui(GetParam()) { ui.scope->addNote(kNote); }

    // Opens the list on the fixture's note. The stretch below it takes the spare height, so the
    // list keeps the height its contents ask for instead of being pulled down the window.
    AttachmentInlineList* openList(QWidget* window) {
        auto* layout = new QVBoxLayout(window);
        auto* list = new AttachmentInlineList(kNote, ui.adapter, window);
        layout->addWidget(list);
        layout->addStretch(1);
        return list;
    }

    AttachmentUiScope ui;
};

}  // namespace

// Units step at 1024, and bytes are written without a decimal. The unit is chosen before rounding:
// 1048575 is one byte short of a megabyte, so it stays in kilobytes, and 1023.999 rounds to
// "1024.0 KB" rather than becoming "1.0 MB".
TEST(AttachmentTextTest, SizesReadInBytesKilobytesAndMegabytes) {
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {{0, "0 B"},           {1023, "1023 B"},       {1024, "1.0 KB"},
                 {1536, "1.5 KB"},     {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},
                 {10485760, "10.0 MB"}};
    for (const auto& each : cases) {
        EXPECT_EQ(attachment_display::formatSize(each.bytes), QString::fromLatin1(each.text))
            << each.bytes;
    }
}

TEST(AttachmentTextTest, FailuresAndPhasesReadAsTheirTexts) {
    // These tests have no fixture to set the language, and translations() is shared, so the locale
    // is set here before a text is looked up.
    translations().setLocale(QStringLiteral("en"));
    auto key = [](const char* name) {
        return translations().translate(
            QStringLiteral("home.knowledge_base_page.attachment_manager.") + QLatin1String(name));
    };
    const QString generic =
        translations().translate(QStringLiteral("user_errors.operation_failed"));
    // Four codes have a text of their own. A known exception with another code, such as
    // open_failed, and an exception of another type, such as StateError, both end in the general
    // text. The file name given with duplicate_content does not change the label.
    const struct {
        std::function<void()> thrower;
        QString text;
    } failures[] = {
        {[] {
             throw AttachmentUiException(QStringLiteral("duplicate_content"),
                                         QStringLiteral("a.png"));
         },
         key("errors.duplicate")},
        {[] { throw AttachmentUiException(QStringLiteral("local_blob_missing")); },
         key("errors.missing_local")},
        {[] { throw AttachmentUiException(QStringLiteral("download_failed")); },
         key("errors.download")},
        {[] { throw AttachmentUiException(QStringLiteral("selection_rejected")); },
         key("errors.rejected")},
        {[] { throw AttachmentUiException(QStringLiteral("open_failed")); }, generic},
        {[] { throw StateError(QStringLiteral("broken")); }, generic},
    };
    for (const auto& each : failures) {
        EXPECT_EQ(attachment_display::errorLabel(failureOf(each.thrower)), each.text);
    }

    // Only the phase is set on the item, so the failed case has no error to tell about and reads
    // as the general text; with an error the label can say more, as the failed upload further down
    // shows.
    const struct {
        AttachmentUiPhase phase;
        QString text;
    } phases[] = {{AttachmentUiPhase::ready, key("status.ready")},
                  {AttachmentUiPhase::localOnly, key("status.local_only")},
                  {AttachmentUiPhase::uploadPending, key("status.upload_pending")},
                  {AttachmentUiPhase::uploading, key("status.uploading")},
                  {AttachmentUiPhase::downloadPending, key("status.download_pending")},
                  {AttachmentUiPhase::downloading, key("status.downloading")},
                  {AttachmentUiPhase::failed, generic}};
    for (const auto& each : phases) {
        AttachmentUiItem item;
        item.phase = each.phase;
        EXPECT_EQ(attachment_display::phaseLabel(item), each.text);
    }
}

TEST(AttachmentTextTest, ImagesComeFromDataUrisAndFiles) {
    // The odd size of 3 x 2 tells width from height, so swapped sides would fail as well as a
    // picture that was not decoded.
    const QByteArray png = pngBytes(3, 2, Qt::red);
    const QImage fromData = attachment_display::loadImage(
        QUrl(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64())));
    EXPECT_EQ(fromData.size(), QSize(3, 2));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.png"));
    writeFile(path, png);
    EXPECT_EQ(attachment_display::loadImage(QUrl::fromLocalFile(path)).size(), QSize(3, 2));
    // Overwrites the same path: bytes that do not decode give a null image, and the picture read
    // from this path a moment ago is not handed out again.
    writeFile(path, "not an image");
    EXPECT_TRUE(attachment_display::loadImage(QUrl::fromLocalFile(path)).isNull());
    // A web address gives a null image, so callers have to check isNull() before they use the
    // result.
    EXPECT_TRUE(
        attachment_display::loadImage(QUrl(QStringLiteral("https://x.test/a.png"))).isNull());
}

TEST(AttachmentTextTest, APreviewDecodesAPhotoNoLargerThanItsBox) {
    QTemporaryDir dir;
    const QString large = dir.filePath(QStringLiteral("large.png"));
    const QString small = dir.filePath(QStringLiteral("small.png"));
    writeFile(large, pngBytes(3000, 2000, Qt::red));
    writeFile(small, pngBytes(30, 20, Qt::red));
    // The box has the large picture's proportions: 720 / 3000 and 480 / 2000 are both 0.24, so it
    // fills the box on both sides. The small one already fits and keeps its 30 x 20, since a
    // preview is scaled down but not up.
    const QSize box(720, 480);
    EXPECT_EQ(runTask(attachment_display::decodeImage(QUrl::fromLocalFile(large), box)).size(),
              QSize(720, 480));
    EXPECT_EQ(runTask(attachment_display::decodeImage(QUrl::fromLocalFile(small), box)).size(),
              QSize(30, 20));
    // The viewer still reads the whole picture.
    EXPECT_EQ(attachment_display::loadImage(QUrl::fromLocalFile(large)).size(), QSize(3000, 2000));
}

// The inline list: pictures for images, chips for the rest, in the adapter's order.
TEST_P(AttachmentViewsTest, ListShowsPicturesForImagesAndChipsForOtherFiles) {
    QWidget* window = makeWindow(600, 700);
    AttachmentInlineList* list = openList(window);
    EXPECT_FALSE(list->isVisible());  // nothing attached: nothing shown
    const auto records =
        ui.add(kNote, {pendingFile("photo.png", pngBytes(40, 20, Qt::blue), AttachmentKind::image),
                       pendingFile("notes.pdf", patternBytes(1024), AttachmentKind::document)});
    // Two waits, because the items are delivered first and the picture is decoded afterwards; a
    // list with two items may still have a preview that is not shown.
    ASSERT_TRUE(processEventsUntil([&] { return list->items().size() == 2; }));
    ASSERT_TRUE(processEventsUntil([&] {
        auto* image = list->findChild<AttachmentImage*>();
        return image && image->state() == AttachmentImage::State::shown;
    }));
    EXPECT_TRUE(list->isVisible());
    // Records come back in the order the files were given, so records[0] is the photo and
    // records[1] the document. The preview carries the file's name as its accessible name, since a
    // picture has no text for a screen reader.
    auto* picture =
        list->findChild<QWidget*>(QStringLiteral("attachment_preview_") + records[0].id);
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(picture->isVisible());
    EXPECT_EQ(picture->accessibleName(), QStringLiteral("photo.png"));
    auto* chip = list->findChild<AttachmentChip*>(QStringLiteral("attachment_") + records[1].id);
    ASSERT_NE(chip, nullptr);
    // The name goes through isolatedName before the size is joined to it, so that marks inside a
    // name cannot reorder what follows. The 1024 bytes read as 1.0 KB.
    EXPECT_EQ(chip->label(),
              attachment_display::isolatedName(QStringLiteral("notes.pdf")) + " · 1.0 KB");
    EXPECT_EQ(chip->iconName(), QStringLiteral("description"));

    // Further deliveries keep the preview's request.
    auto* image = list->findChild<AttachmentImage*>();
    ui.add(kNote, {pendingFile("more.txt", patternBytes(10, 'q'), AttachmentKind::document)});
    ASSERT_TRUE(processEventsUntil([&] { return list->items().size() == 3; }));
    // The same pointer shows that the preview was kept and not rebuilt for the new delivery, and
    // one request shows that it was not decoded again either. Rebuilding would make pictures
    // flicker whenever a file is added.
    EXPECT_EQ(list->findChild<AttachmentImage*>(), image);
    EXPECT_EQ(image->requests(), 1);
}

TEST_P(AttachmentViewsTest, OpeningADocumentHandsItToTheSystemAndAnImageShowsTheViewer) {
    OpenedUrls opened;
    QWidget* window = makeWindow(600, 700);
    AttachmentInlineList* list = openList(window);
    const auto records =
        ui.add(kNote, {pendingFile("photo.png", pngBytes(40, 20, Qt::blue), AttachmentKind::image),
                       pendingFile("notes.pdf", patternBytes(1024), AttachmentKind::document)});
    // Waits for the decoded picture as well as for both items, since the preview that is clicked
    // later takes the place of the picture's chip once it is shown.
    ASSERT_TRUE(processEventsUntil([&] {
        auto* image = list->findChild<AttachmentImage*>();
        return image && image->state() == AttachmentImage::State::shown &&
               list->items().size() == 2;
    }));
    auto* chip = list->findChild<AttachmentChip*>(QStringLiteral("attachment_") + records[1].id);
    ASSERT_NE(chip, nullptr);
    QTest::mouseClick(chip, Qt::LeftButton);
    // The click returns before the document is handed over, so the test waits for the count.
    // OpenedUrls collects the addresses, which lets the test read the file that would have been
    // opened.
    ASSERT_TRUE(processEventsUntil([&] { return opened.urls.size() == 1; }));
    EXPECT_TRUE(opened.urls[0].isLocalFile());
    EXPECT_EQ(readFile(opened.urls[0].toLocalFile()), patternBytes(1024));
    // Reached with Tab, the chip shows that it has the keyboard, and Space opens it.
    const QImage unfocused = chip->grab().toImage();
    chip->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return chip->hasFocus(); }));
    EXPECT_NE(chip->grab().toImage(), unfocused);
    QTest::keyClick(chip, Qt::Key_Space);
    ASSERT_TRUE(processEventsUntil([&] { return opened.urls.size() == 2; }));
    chip->clearFocus();

    auto* picture =
        list->findChild<QAbstractButton*>(QStringLiteral("attachment_preview_") + records[0].id);
    QTest::mouseClick(picture, Qt::LeftButton);
    // The viewer is looked up again on each poll, because it does not exist until the click has
    // been handled.
    FullscreenImageViewer* viewer = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        viewer = window->findChild<FullscreenImageViewer*>();
        return viewer && viewer->isVisible();
    }));
    EXPECT_TRUE(viewer->showsImage());
    // Inside the window, over all of it.
    EXPECT_FALSE(viewer->isWindow());
    // A child with the window's full rectangle covers the list and moves with the window, which a
    // window of its own would not do.
    EXPECT_EQ(viewer->geometry(), window->rect());
    auto* close = viewer->findChild<ImageViewerCloseButton*>(QStringLiteral("image_viewer_close"));
    EXPECT_EQ(close->geometry().top(), 16);
    // QRect::right() is the last column inside the rectangle, one less than left plus width, hence
    // the extra 1: in a viewer 600 wide the button ends at column 583, and 600 - 583 - 1 leaves
    // the 16 of the top margin.
    EXPECT_EQ(viewer->width() - close->geometry().right() - 1, 16);
    // A QPointer turns null when its object is destroyed, so the wait below checks that the viewer
    // is deleted and not merely hidden. The raw pointer must not be used after that.
    QPointer<FullscreenImageViewer> guard(viewer);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_TRUE(processEventsUntil([&] { return !guard; }));
    // Still the two openings of the document: the picture went to the viewer and was not handed to
    // the system as well.
    EXPECT_EQ(opened.urls.size(), 2);
}

// A desktop picks the application by the file's name: it gets the document under its display
// name (made safe), as a private read-only copy in the scope's own folder, never the blob.
TEST_P(AttachmentViewsTest, AnOpenedDocumentReachesTheDesktopUnderItsOwnName) {
    // Declared first so that it lives until the test ends. A umask strips bits from the modes of
    // new files, so the exact modes compared below mean something only under a known mask.
    ScopedUmask usualMask;
    OpenedUrls opened;
    QWidget* window = makeWindow(600, 700);
    AttachmentInlineList* list = openList(window);
    const QByteArray sheet = patternBytes(700, 's');
    const QByteArray text = patternBytes(300, 't');
    // The second name tries to climb out of its folder and has an invisible right-to-left mark
    // before "txt". The expected name further down has an underscore for each slash, no leading
    // dots and no mark, which leaves "_.._txt.exe.odt", a plain name inside the folder.
    const auto records = ui.add(
        kNote,
        {pendingFile("Budget 2026.xlsx", sheet, AttachmentKind::document),
         pendingFile(QStringLiteral("../../‮txt.exe.odt"), text, AttachmentKind::document)});
    ASSERT_TRUE(processEventsUntil([&] { return list->items().size() == 2; }));
    const LocalAttachmentPaths& paths = ui.scope->blobs->paths();
    const struct {
        QString id;
        QString name;
        QByteArray bytes;
    } cases[] = {{records[0].id, "Budget 2026.xlsx", sheet},
                 {records[1].id, "_.._txt.exe.odt", text}};
    for (const auto& each : cases) {
        auto* chip = list->findChild<AttachmentChip*>(QStringLiteral("attachment_") + each.id);
        ASSERT_NE(chip, nullptr);
        // Counted before the click, so each round waits for its own opening and last() cannot be
        // the file of the round before.
        const qsizetype before = opened.urls.size();
        QTest::mouseClick(chip, Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return opened.urls.size() == before + 1; }));
        const QString file = opened.urls.last().toLocalFile();
        // The attachment's id is a folder of its own, so two attachments with the same display
        // name do not overwrite each other's copy.
        EXPECT_EQ(file, paths.openedDirectory() + "/" + each.id + "/" + each.name);
        EXPECT_EQ(readFile(file), each.bytes);
        // 0400 lets the owner read the copy and nobody write it, so an application cannot save
        // changes into a file that is not the attachment. 0700 keeps other users out of the folder
        // around it.
        EXPECT_EQ(permissionBitsOf(file), 0400);
        EXPECT_EQ(permissionBitsOf(QFileInfo(file).absolutePath()), 0700);
        // The blob is read after the opening, so a copy made by moving or renaming it would fail
        // here.
        EXPECT_EQ(readFile(paths.blobFile(each.id)), each.bytes);
    }
}

TEST_P(AttachmentViewsTest, AMissingLocalCopyShowsTheChipAndTellsWhyWhenPressed) {
    QWidget* window = makeWindow(600, 700);
    const auto records = ui.add(
        kNote, {pendingFile("photo.png", pngBytes(40, 20, Qt::blue), AttachmentKind::image)});
    // Removes the bytes on this device and leaves the record, which is why the list still has an
    // item to show.
    runTask(ui.scope->gateway->discardLocalBlob(records[0].id));
    // Opened once the copy is gone: a preview decoded before the copy went would stay shown.
    AttachmentInlineList* list = openList(window);
    // Waits for the failed state before looking for the chip: the chip stands in for a picture
    // that could not be loaded, and pressing it is the way to learn the reason.
    ASSERT_TRUE(processEventsUntil([&] {
        auto* image = list->findChild<AttachmentImage*>();
        return image && image->state() == AttachmentImage::State::failed;
    }));
    auto* chip = list->findChild<AttachmentChip*>(QStringLiteral("attachment_") + records[0].id);
    ASSERT_NE(chip, nullptr);
    EXPECT_TRUE(chip->isVisible());
    QTest::mouseClick(chip, Qt::LeftButton);
    const QString expected = translations().translate(
        QStringLiteral("home.knowledge_base_page.attachment_manager.errors.missing_local"));
    // The message appears once the press has been handled, so the snack bar's text is polled. The
    // expected text is the one for a missing local copy, not the general failure.
    EXPECT_TRUE(
        processEventsUntil([&] { return SnackBarHost::of(window)->currentText() == expected; }));
}

// The names follow the parameter, so a failing test says which scope it ran on: Profile for false,
// Account for true.
INSTANTIATE_TEST_SUITE_P(Scopes, AttachmentViewsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Account" : "Profile"; });

// A local profile.
class AttachmentProfileViewsTest : public UiTest {
protected:
    AttachmentProfileViewsTest() : ui(false) { ui.scope->addNote(kNote); }

    // The note's files listed at the top of a window.
    AttachmentInlineList* listIn(QWidget* window) {
        auto* layout = new QVBoxLayout(window);
        auto* list = new AttachmentInlineList(kNote, ui.adapter, window);
        layout->addWidget(list);
        layout->addStretch(1);
        return list;
    }
    // The preview of the picture `id` once it shows, with `items` files listed; null if never.
    static QAbstractButton* shownPicture(AttachmentInlineList* list, const QString& id,
                                         qsizetype items) {
        // Set afresh on each poll, since the preview may not exist yet. The state comes from the
        // first AttachmentImage in the list, so this suits lists with a single picture.
        QAbstractButton* picture = nullptr;
        const bool shown = processEventsUntil([&] {
            auto* image = list->findChild<AttachmentImage*>();
            picture = list->findChild<QAbstractButton*>(QStringLiteral("attachment_preview_") + id);
            return image && image->state() == AttachmentImage::State::shown && picture &&
                   list->items().size() == items;
        });
        // After a timeout the last lookup may still have found a button whose picture is not
        // shown; null keeps the caller from using it.
        return shown ? picture : nullptr;
    }
    // The viewer once it shows in `window`; null if it never does.
    static FullscreenImageViewer* shownViewer(QWidget* window) {
        FullscreenImageViewer* viewer = nullptr;
        const bool shown = processEventsUntil([&] {
            viewer = window->findChild<FullscreenImageViewer*>();
            return viewer && viewer->isVisible();
        });
        return shown ? viewer : nullptr;
    }
    // A picture of `width` x `height` listed in a window, reached with Tab and opened with Space:
    // its preview, the viewer and the viewer's picture (all null if one never shows).
    struct OpenedPicture {
        QAbstractButton* picture = nullptr;
        FullscreenImageViewer* viewer = nullptr;
        QGraphicsView* view = nullptr;
    };
    // Each step needs the one before it, and a step that fails gives an empty result. The view is
    // found last, so a caller that has checked the view may use the picture and the viewer too.
    OpenedPicture openWithTheKeyboard(int width, int height) {
        QWidget* window = makeWindow(600, 700);
        auto* list = listIn(window);
        const auto records = ui.add(
            kNote,
            {pendingFile("photo.png", pngBytes(width, height, Qt::blue), AttachmentKind::image)});
        OpenedPicture opened;
        opened.picture = shownPicture(list, records[0].id, 1);
        // The tests that use this check that the focus comes back to the preview when the viewer
        // closes, so the preview has to have the keyboard when it is opened; a click is not a
        // substitute.
        if (!opened.picture || !tabTo(opened.picture) || !pressKey(Qt::Key_Space)) return {};
        opened.viewer = shownViewer(window);
        if (!opened.viewer) return {};
        opened.view =
            opened.viewer->findChild<QGraphicsView*>(QStringLiteral("image_viewer_image"));
        return opened;
    }

    AttachmentUiScope ui;
};

// An account: a failed transfer and a picture that becomes ready after its download.
class AttachmentAccountViewsTest : public UiTest {
protected:
    AttachmentAccountViewsTest() : ui(true) { ui.scope->addNote(kNote); }
    AttachmentUiScope ui;
};

TEST_F(AttachmentAccountViewsTest, AFailedUploadShowsItsErrorAndPressingRetries) {
    QWidget* window = makeWindow(600, 700);
    auto* layout = new QVBoxLayout(window);
    auto* list = new AttachmentInlineList(kNote, ui.adapter, window);
    layout->addWidget(list);
    const auto records =
        ui.add(kNote, {pendingFile("notes.pdf", patternBytes(2048), AttachmentKind::document)});
    // Writes the failure straight into the transfer's state, so no upload has to run and fail
    // first. The code quota_exceeded is what the label below is built from.
    runTask(ui.scope->state->markFailed(records[0].id, AttachmentTransferDirection::upload,
                                        QStringLiteral("quota_exceeded"), std::nullopt));
    AttachmentChip* chip = nullptr;
    // The chip exists before the failure reaches it, so the wait is for its phase and not just for
    // its presence.
    ASSERT_TRUE(processEventsUntil([&] {
        chip = list->findChild<AttachmentChip*>(QStringLiteral("attachment_") + records[0].id);
        return chip && chip->item().phase == AttachmentUiPhase::failed;
    }));
    EXPECT_EQ(chip->iconName(), QStringLiteral("error_outline"));
    // The chip adds the reason to its usual name and size, in the words used for this code
    // elsewhere. The 2048 bytes read as 2.0 KB, so the label has three parts joined by dots.
    const QString error =
        userFacingErrorForCode(QStringLiteral("quota_exceeded"), {.retryable = true}).message();
    EXPECT_EQ(chip->label(), attachment_display::isolatedName(QStringLiteral("notes.pdf")) +
                                 " · 2.0 KB · " + error);

    QTest::mouseClick(chip, Qt::LeftButton);
    // Pressing a failed chip does two things: it puts the transfer back to pending and asks the
    // coordinator for one synchronization. Without the first the upload would stay marked as
    // failed however often a synchronization ran.
    ASSERT_TRUE(processEventsUntil([&] { return ui.coordinator->synchronizations == 1; }));
    EXPECT_EQ(ui.scope->transfer(records[0].id, AttachmentTransferDirection::upload)->state,
              AttachmentTransferState::pending);
}

TEST_F(AttachmentAccountViewsTest, APictureReplacesItsChipOnceItsDownloadMadeItReady) {
    const QByteArray png = pngBytes(40, 20, Qt::green);
    const auto records = ui.add(kNote, {pendingFile("photo.png", png, AttachmentKind::image)});
    // Uploaded from another device: on the server, not on this one.
    ui.scope->execute(QStringLiteral("DELETE FROM attachment_transfers"));
    // With no transfer left and a storage key set, the record looks like one that the server
    // holds. Discarding the local copy below then leaves a download as the way to get the picture.
    ui.scope->execute(QStringLiteral(
        "UPDATE attachments SET storage_key = 'a1b2c3d4-0000-4000-8000-000000000000'"));
    runTask(ui.scope->gateway->discardLocalBlob(records[0].id));

    QWidget* window = makeWindow(600, 700);
    auto* layout = new QVBoxLayout(window);
    auto* list = new AttachmentInlineList(kNote, ui.adapter, window);
    layout->addWidget(list);
    AttachmentImage* image = nullptr;
    // Both conditions are needed: the image has tried and failed to load, and its item already
    // says that a download is pending. Stopping at the first would let the request count below be
    // read too early.
    ASSERT_TRUE(processEventsUntil([&] {
        image = list->findChild<AttachmentImage*>();
        return image && image->state() == AttachmentImage::State::failed &&
               image->item().phase == AttachmentUiPhase::downloadPending;
    }));
    EXPECT_EQ(image->requests(), 1);
    // The download arrives.
    runTask(ui.scope->gateway->importPending(records[0].id,
                                             pendingFile("photo.png", png, AttachmentKind::image)));
    // The bytes are imported before the transfer is completed, so the file is in place when the
    // item turns ready and the preview asks for it again.
    runTask(ui.scope->state->completeTransfer(records[0].id));
    EXPECT_TRUE(
        processEventsUntil([&] { return image->state() == AttachmentImage::State::shown; }));
    // One request failed without a copy and one came after the item turned ready. A higher count
    // would mean that the preview keeps asking while it waits.
    EXPECT_EQ(image->requests(), 2);
    EXPECT_TRUE(list->findChild<QWidget*>(QStringLiteral("attachment_preview_") + records[0].id)
                    ->isVisible());
}

// A picture whose copy is not here while the server does not answer: its place shows a card
// with the file's name and the download under way (never an empty space); once the
// synchronization gives up, why, and a Retry that asks again and shows the picture when the
// download arrives.
TEST_F(AttachmentAccountViewsTest,
       APictureWaitingForAServerThatDoesNotAnswerShowsItsPlaceThenARetry) {
    const QByteArray png = pngBytes(40, 20, Qt::green);
    const auto records = ui.add(kNote, {pendingFile("photo.png", png, AttachmentKind::image)});
    // Uploaded from another device: on the server, not on this one.
    ui.scope->execute(QStringLiteral("DELETE FROM attachment_transfers"));
    ui.scope->execute(QStringLiteral(
        "UPDATE attachments SET storage_key = 'a1b2c3d4-0000-4000-8000-000000000000'"));
    runTask(ui.scope->gateway->discardLocalBlob(records[0].id));
    // The synchronization waits for a server that does not answer, until it gives up.
    AsyncEvent givesUp;
    bool arrives = false;
    // Stands in for the server. With arrives still false it waits for givesUp and ends without
    // bringing a file; with it true it does what a finished download does, bytes first and then
    // the state. arrives is held by reference, so a later change counts for the next
    // synchronization.
    ui.coordinator->onSynchronizeAsync = [&, givesUp]() mutable -> QCoro::Task<void> {
        if (arrives) {
            co_await ui.scope->gateway->importPending(
                records[0].id, pendingFile("photo.png", png, AttachmentKind::image));
            co_await ui.scope->state->completeTransfer(records[0].id);
            co_return;
        }
        co_await givesUp;
    };

    QWidget* window = makeWindow(600, 700);
    auto* layout = new QVBoxLayout(window);
    auto* list = new AttachmentInlineList(kNote, ui.adapter, window);
    layout->addWidget(list);
    layout->addStretch(1);
    const QString id = records[0].id;
    QWidget* place = nullptr;
    // The count is part of the wait: the picture asks for the synchronization by itself, with
    // nothing pressed, and the card shows while that one is still running.
    ASSERT_TRUE(processEventsUntil([&] {
        place = list->findChild<QWidget*>(QStringLiteral("attachment_placeholder_") + id);
        return place && place->isVisible() && ui.coordinator->synchronizations == 1;
    }));
    auto* image = list->findChild<AttachmentImage*>();
    EXPECT_EQ(image->state(), AttachmentImage::State::pending);
    auto* text = place->findChild<QLabel*>(QStringLiteral("attachment_placeholder_text_") + id);
    ASSERT_NE(text, nullptr);
    // The card names the file first and then says that its download is pending. The streamed text
    // tells what stood there if the wait runs out.
    EXPECT_TRUE(processEventsUntil([&] {
        return text->isVisible() &&
               text->text().startsWith(
                   attachment_display::isolatedName(QStringLiteral("photo.png"))) &&
               text->text().contains(translations().translate(QStringLiteral(
                   "home.knowledge_base_page.attachment_manager.status.download_pending")));
    })) << text->text().toStdString();
    // An empty list means that no text of the card is cut off; it is checked again below, where
    // the error and the button take its place.
    EXPECT_EQ(settledClippedTexts(image), QStringList());

    // Ends the waiting synchronization without an error and without a file. The preview has to
    // conclude from the copy that is still absent that the download failed.
    givesUp.set();
    auto* problem = list->findChild<QLabel*>(QStringLiteral("attachment_image_problem_") + id);
    auto* retry = list->findChild<QPushButton*>(QStringLiteral("attachment_image_retry_") + id);
    ASSERT_NE(problem, nullptr);
    ASSERT_NE(retry, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return problem->isVisible() && retry->isVisible(); }));
    EXPECT_EQ(image->state(), AttachmentImage::State::failed);
    EXPECT_EQ(problem->text(), translations().translate(QStringLiteral(
                                   "home.knowledge_base_page.attachment_manager.errors.download")));
    EXPECT_EQ(retry->text(), translations().translate(QStringLiteral("common.retry")));
    EXPECT_EQ(settledClippedTexts(image), QStringList());

    // Set before the click, because the hook reads it as soon as the retry starts the second
    // synchronization; the other way round that one could wait on the event again.
    arrives = true;
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_TRUE(
        processEventsUntil([&] { return image->state() == AttachmentImage::State::shown; }));
    EXPECT_TRUE(list->findChild<QWidget*>(QStringLiteral("attachment_preview_") + id)->isVisible());
}

// A name whose own marks turn it from right to left (an override) shows as they say, and the
// size after it still reads in its place and order: the marks turn nothing beyond the name.
TEST_F(AttachmentProfileViewsTest, ANameThatTurnsRightToLeftTurnsNothingElseOfItsChip) {
    QWidget* window = makeWindow(600, 700);
    auto* layout = new QVBoxLayout(window);
    auto* list = new AttachmentInlineList(kNote, ui.adapter, window);
    layout->addWidget(list);
    layout->addStretch(1);
    // After the mark, "gnp.exe" is drawn from right to left and so appears as "exe.png". The file
    // is stored as a document and has no preview, so the name on the chip is what the user goes
    // by.
    const auto records =
        ui.add(kNote, {pendingFile(QStringLiteral("photo\u202Egnp.exe"), patternBytes(10, 'r'),
                                   AttachmentKind::document)});
    AttachmentChip* chip = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        chip = list->findChild<AttachmentChip*>(QStringLiteral("attachment_") + records[0].id);
        return chip && chip->isVisible();
    }));
    QList<PaintedText> texts = paintedTexts(chip);
    // The icon is painted as text too, a run holding its name, which would otherwise stand in
    // front of the file's name.
    texts.removeIf([&](const PaintedText& run) { return run.text == chip->iconName(); });
    // Runs are joined as they stand on the screen. The name reads "photoexe.png", as its mark
    // asks, while the dot and "10 B" keep their order after it; a mark that reached past the name
    // would turn them as well.
    EXPECT_EQ(shownLeftToRight(texts), QStringLiteral("photoexe.png · 10 B"));
}

// The viewer keeps the keyboard as a dialog does: Tab goes round its own controls, never to the
// files behind it; the close button shows that it has the keyboard, and Return closes it.
TEST_F(AttachmentProfileViewsTest, TheViewerKeepsTheKeyboardAndItsCloseButtonTakesReturn) {
    QWidget* window = makeWindow(600, 700);
    auto* list = listIn(window);
    const auto records =
        ui.add(kNote, {pendingFile("photo.png", pngBytes(40, 20, Qt::blue), AttachmentKind::image),
                       pendingFile("notes.pdf", patternBytes(64), AttachmentKind::document)});
    QAbstractButton* picture = shownPicture(list, records[0].id, 2);
    ASSERT_NE(picture, nullptr);
    ASSERT_TRUE(tabTo(picture));
    ASSERT_TRUE(pressKey(Qt::Key_Space));
    FullscreenImageViewer* viewer = shownViewer(window);
    ASSERT_NE(viewer, nullptr);
    auto* close = viewer->findChild<ImageViewerCloseButton*>(QStringLiteral("image_viewer_close"));
    const QImage unfocused = close->grab().toImage();
    bool reached = false;
    // Six presses are more than the viewer's own controls should need. The focus is checked after
    // each press, so a Tab that slips to the files behind fails at once, even if a later one would
    // come back.
    for (int press = 0; press < 6; ++press) {
        ASSERT_TRUE(pressKey(Qt::Key_Tab));
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused == viewer || viewer->isAncestorOf(focused))
            << focused->objectName().toStdString();
        reached = reached || focused == close;
        if (focused == close) break;
    }
    ASSERT_TRUE(reached);
    EXPECT_NE(close->grab().toImage(), unfocused);
    QPointer<FullscreenImageViewer> guard(viewer);
    // Sent while the close button has the focus, which the loop left there, so this is the button
    // taking Return.
    ASSERT_TRUE(pressKey(Qt::Key_Return));
    EXPECT_TRUE(processEventsUntil([&] { return !guard; }));
    // The focus goes back to the preview that opened the viewer, so a keyboard user carries on
    // from the same place in the list.
    EXPECT_EQ(QApplication::focusWidget(), picture);
}

// The keyboard zooms the picture as the wheel does: + (or =) brings it closer, - takes it
// further, 0 fits it again; from the opened viewer and from the picture reached with Tab.
TEST_F(AttachmentProfileViewsTest, TheKeysPlusMinusAndZeroZoomThePicture) {
    // At 400 x 200 the picture is smaller than the 600 x 700 window and is shown at its own size,
    // which makes 400 the fitted width the steps below start from.
    const OpenedPicture opened = openWithTheKeyboard(400, 200);
    ASSERT_TRUE(opened.view);
    QAbstractButton* picture = opened.picture;
    FullscreenImageViewer* viewer = opened.viewer;
    QGraphicsView* view = opened.view;
    // The width the picture takes on the screen.
    const auto shownWidth = [&] {
        return view->mapFromScene(view->sceneRect()).boundingRect().width();
    };
    ASSERT_TRUE(processEventsUntil([&] { return qAbs(shownWidth() - 400) <= 2; }));
    // A step is a factor of 1.25 and builds on the one before: 400 becomes 500, then 625, and
    // minus divides back to 500. Zero returns to 400 from any zoom, and minus from there gives
    // 320. The last step is zero, so the second round starts from 400 again.
    const struct {
        Qt::Key key;
        int width;
    } steps[] = {{Qt::Key_Plus, 500}, {Qt::Key_Equal, 625}, {Qt::Key_Minus, 500},
                 {Qt::Key_0, 400},    {Qt::Key_Minus, 320}, {Qt::Key_0, 400}};
    // The first round sends the keys with the focus where the opened viewer put it, the second
    // with the focus on the picture itself; the two may handle keys in different places.
    for (const bool onPicture : {false, true}) {
        if (onPicture) {
            for (int press = 0; press < 4 && QApplication::focusWidget() != view; ++press)
                ASSERT_TRUE(pressKey(Qt::Key_Tab));
            ASSERT_EQ(QApplication::focusWidget(), view);
        }
        for (const auto& step : steps) {
            SCOPED_TRACE(step.key);
            ASSERT_TRUE(pressKey(step.key));
            EXPECT_NEAR(shownWidth(), step.width, 2);
        }
    }
    QPointer<FullscreenImageViewer> guard(viewer);
    ASSERT_TRUE(pressKey(Qt::Key_Escape));
    EXPECT_TRUE(processEventsUntil([&] { return !guard; }));
    EXPECT_EQ(QApplication::focusWidget(), picture);
}

// A picture zoomed past the window moves under the arrow keys with the keyboard on the viewer as
// it opens, as on the picture itself: Right and Down show more of its right and its bottom, Left
// and Up go back; Escape still closes the viewer.
TEST_F(AttachmentProfileViewsTest, TheArrowKeysMoveAZoomedPicture) {
    const OpenedPicture opened = openWithTheKeyboard(400, 400);
    ASSERT_TRUE(opened.view);
    QAbstractButton* picture = opened.picture;
    FullscreenImageViewer* viewer = opened.viewer;
    QGraphicsView* view = opened.view;
    // Four steps of 1.25 take 400 to about 977, more than the window's 600 x 700, so there is
    // something to scroll in both directions.
    for (int step = 0; step < 4; ++step) ASSERT_TRUE(pressKey(Qt::Key_Plus));
    // Makes sure that the keys below are not simply handled by the view's own scrolling: they go
    // to the viewer, which has to pass them on.
    ASSERT_NE(QApplication::focusWidget(), view);
    // The order matters: Left and Up start from where Right and Down left the bar, so there is
    // room to go back.
    const struct {
        Qt::Key key;
        QScrollBar* bar;
        int direction;
    } moves[] = {{Qt::Key_Right, view->horizontalScrollBar(), 1},
                 {Qt::Key_Left, view->horizontalScrollBar(), -1},
                 {Qt::Key_Down, view->verticalScrollBar(), 1},
                 {Qt::Key_Up, view->verticalScrollBar(), -1}};
    for (const auto& move : moves) {
        SCOPED_TRACE(move.key);
        ASSERT_TRUE(processEventsUntil([&] { return move.bar->maximum() > 0; }));
        // Right and Down start from the beginning of the bar, so a bar already at its end cannot
        // hide a key that works.
        if (move.direction > 0) move.bar->setValue(move.bar->minimum());
        const int before = move.bar->value();
        ASSERT_TRUE(pressKey(move.key));
        // Multiplying by the direction makes a move the right way positive for all four keys: from
        // 30 back to 10 with Left gives -20 times -1, which is 20. A bar that stays put gives 0
        // and fails.
        EXPECT_EQ((move.bar->value() - before) * move.direction > 0, true)
            << before << " " << move.bar->value();
    }
    QPointer<FullscreenImageViewer> guard(viewer);
    ASSERT_TRUE(pressKey(Qt::Key_Escape));
    EXPECT_TRUE(processEventsUntil([&] { return !guard; }));
    EXPECT_EQ(QApplication::focusWidget(), picture);
}

// A picture whose file cannot be read for a while: its preview fails and pressing its chip
// says why, the file stays, and once it reads again pressing the chip shows the picture.
TEST_F(AttachmentProfileViewsTest, APictureThatCannotBeReadForAWhileIsShownOnceItCanBe) {
    const auto records = ui.add(
        kNote, {pendingFile("photo.png", pngBytes(40, 20, Qt::blue), AttachmentKind::image)});
    // Made before the list is opened, so the first try at the preview already meets the unreadable
    // file.
    UnreadableBlob unreadable(ui.scope->blobs->paths().blobFile(records[0].id),
                              BlobReadFailure::unreadable);
    QWidget* window = makeWindow(600, 700);
    auto* layout = new QVBoxLayout(window);
    auto* list = new AttachmentInlineList(kNote, ui.adapter, window);
    layout->addWidget(list);
    ASSERT_TRUE(processEventsUntil([&] {
        auto* image = list->findChild<AttachmentImage*>();
        return image && image->state() == AttachmentImage::State::failed;
    }));
    auto* chip = list->findChild<AttachmentChip*>(QStringLiteral("attachment_") + records[0].id);
    ASSERT_NE(chip, nullptr);
    QTest::mouseClick(chip, Qt::LeftButton);
    // A file that is there but cannot be read has its own text, different from the one for a
    // missing copy, since the user need not fetch it again.
    const QString expected = translations().translate(
        QStringLiteral("home.knowledge_base_page.attachment_manager.errors.unreadable_local"));
    EXPECT_TRUE(
        processEventsUntil([&] { return SnackBarHost::of(window)->currentText() == expected; }));
    // A failed read must not lead to the blob being deleted or replaced: on a local profile there
    // is no server to get it back from.
    EXPECT_TRUE(unreadable.present());

    unreadable.restore();
    // The same chip is pressed again without reopening the list, so the press has to read the file
    // anew and not repeat the earlier failure.
    QTest::mouseClick(chip, Qt::LeftButton);
    FullscreenImageViewer* viewer = shownViewer(window);
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->showsImage());
    QPointer<FullscreenImageViewer> guard(viewer);
    QTest::mouseClick(
        viewer->findChild<ImageViewerCloseButton*>(QStringLiteral("image_viewer_close")),
        Qt::LeftButton);
    EXPECT_TRUE(processEventsUntil([&] { return !guard; }));
}

// The keyboard on an attachment stays there while the list follows other changes; when that
// attachment goes, the one now in its place takes it, and the last one's place is the new last.
TEST_F(AttachmentProfileViewsTest, TheKeyboardStaysOnItsAttachmentOrGoesToTheNextWhenItGoes) {
    QWidget* window = makeWindow(600, 700);
    auto* layout = new QVBoxLayout(window);
    auto* list = new AttachmentInlineList(kNote, ui.adapter, window);
    layout->addWidget(list);
    // A place for the focus outside the list, from which Tab has to find its way to the chips.
    auto* other = new QLabel(window);
    other->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(other);
    layout->addStretch(1);
    const auto records =
        ui.add(kNote, {pendingFile("a.txt", patternBytes(5, 'a'), AttachmentKind::document),
                       pendingFile("b.txt", patternBytes(6, 'b'), AttachmentKind::document),
                       pendingFile("c.txt", patternBytes(7, 'c'), AttachmentKind::document)});
    ASSERT_TRUE(processEventsUntil([&] { return list->items().size() == 3; }));
    const auto chip = [&](const AttachmentRecord& record) {
        return list->findChild<AttachmentChip*>(QStringLiteral("attachment_") + record.id);
    };
    window->activateWindow();
    // A widget gets the keyboard focus only in an active window, so the focus checks below would
    // fail for the wrong reason without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    other->setFocus(Qt::OtherFocusReason);
    // Stops at the middle chip, which has a neighbour on both sides. The limit of ten keeps a
    // broken tab order from looping for ever; the assertion after it then fails.
    for (int step = 0; step < 10 && QApplication::focusWidget() != chip(records[1]); ++step)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), chip(records[1]));

    ui.add(kNote, {pendingFile("d.txt", patternBytes(8, 'd'), AttachmentKind::document)});
    ASSERT_TRUE(processEventsUntil([&] { return list->items().size() == 4; }));
    EXPECT_EQ(QApplication::focusWidget(), chip(records[1]));

    // With d.txt added the order is a, b, c, d. Removing b at index 1 moves c into that index, so
    // c takes the focus.
    runTask(ui.adapter->deleteEverywhere(records[1]));
    ASSERT_TRUE(processEventsUntil([&] { return list->items().size() == 3; }));
    EXPECT_EQ(QApplication::focusWidget(), chip(records[2]));

    // The last one goes: the new last takes the keyboard.
    const QString last = list->items().last().record.id;
    // One Tab from c has to land on d, which also checks that the tab order follows the list after
    // a chip was added and another removed.
    ASSERT_TRUE(test::pressKey(Qt::Key_Tab));
    ASSERT_EQ(QApplication::focusWidget(),
              list->findChild<AttachmentChip*>(QStringLiteral("attachment_") + last));
    runTask(ui.adapter->deleteEverywhere(list->items().last().record));
    ASSERT_TRUE(processEventsUntil([&] { return list->items().size() == 2; }));
    // Only a and c are left, so the index of d is past the end and the focus falls on the new last
    // one, c.
    EXPECT_EQ(QApplication::focusWidget(), chip(records[2]));
}

TEST_F(AttachmentProfileViewsTest, APageEmbedShowsItsImageUntilTheAttachmentIsDeleted) {
    QWidget* window = makeWindow(600, 700);
    auto* layout = new QVBoxLayout(window);
    const auto records = ui.add(
        kNote, {pendingFile("photo.png", pngBytes(40, 20, Qt::blue), AttachmentKind::image)});
    auto* embed = new DocumentAttachmentImage(kNote, records[0].id, ui.adapter, window);
    // An id that was not attached to the note: this embed shows its notice from the start, beside
    // one that has its picture.
    auto* missing = new DocumentAttachmentImage(kNote, attachmentId(99), ui.adapter, window);
    layout->addWidget(embed);
    layout->addWidget(missing);
    auto* unavailable = missing->findChild<QLabel*>(QStringLiteral("document_image_unavailable"));
    ASSERT_TRUE(processEventsUntil([&] {
        return embed->image() && embed->image()->state() == AttachmentImage::State::shown;
    }));
    EXPECT_TRUE(unavailable->isVisible());
    EXPECT_EQ(unavailable->text(),
              translations().translate(QStringLiteral("document_editor.image_unavailable")));

    runTask(ui.adapter->deleteEverywhere(records[0]));
    // image() turns null when the attachment goes, so code that uses an embed must not keep the
    // pointer across a deletion. The notice then takes the picture's place, as in the embed with
    // the unknown id.
    EXPECT_TRUE(processEventsUntil([&] { return !embed->image(); }));
    EXPECT_TRUE(
        embed->findChild<QLabel*>(QStringLiteral("document_image_unavailable"))->isVisible());
}
