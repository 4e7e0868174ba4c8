#include "widgets/attachments/attachment_manager_widget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/attachments/local_attachment_paths.h"
#include "support/attachment_ui_fixture.h"
#include "support/button_names.h"
#include "support/clipped_texts.h"
#include "support/coordinated_device.h"
#include "support/keyboard.h"
#include "support/menu_clicks.h"
#include "support/opened_urls.h"
#include "support/painted_texts.h"
#include "support/qt_printers.h"
#include "support/ui_fixture.h"
#include "support/write_faults.h"
#include "utils/errors.h"
#include "widgets/attachments/attachment_display.h"
#include "widgets/snack_bar.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const QString kManagerNote = QStringLiteral("e1000000-0000-4000-8000-0000000000bb");

QString managerText(const char* key, const Translator::Arguments& args = {}) {
    return translations().translate(
        QStringLiteral("home.knowledge_base_page.attachment_manager.") + QLatin1String(key), args);
}

// The panel of one note of a local profile, with a picker and a clipboard that give what the
// test queues and record what they were asked with.
class AttachmentManagerTest : public UiTest {
protected:
    explicit AttachmentManagerTest(bool account = false) : ui(account) {
        ui.scope->addNote(kManagerNote);
    }

    AttachmentManagerWidget* open(int width = 400, bool withPaste = true) {
        QWidget* window = makeWindow(width, 800);
        auto* layout = new QVBoxLayout(window);
        AttachmentManagerParams params;
        params.noteId = kManagerNote;
        params.adapter = ui.adapter;
        params.onPick = [this](int count, qint64 bytes) -> QCoro::Task<AttachmentPickResult> {
            pickedWith.append({count, bytes});
            co_return picks.isEmpty() ? AttachmentPickResult() : picks.takeFirst();
        };
        if (withPaste) {
            params.onPaste = [this](int count, qint64 bytes) -> QCoro::Task<AttachmentPickResult> {
                pastedWith.append({count, bytes});
                co_return AttachmentPickResult();
            };
        }
        params.onClose = [this] { ++closed; };
        panel = new AttachmentManagerWidget(params, window);
        layout->addWidget(panel);
        layout->addStretch(1);
        QApplication::processEvents();
        return panel;
    }

    QString countText() {
        return panel->findChild<QLabel*>(QStringLiteral("attachment_manager_count"))->text();
    }
    QPushButton* button(const char* name) {
        return panel->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    QStringList pendingKeys() {
        QStringList keys;
        for (auto* tile : panel->findChildren<QFrame*>()) {
            if (tile->objectName().startsWith(QStringLiteral("attachment_manager_pending_")) &&
                !tile->testAttribute(Qt::WA_WState_Hidden))
                keys << tile->objectName();
        }
        keys.sort();
        return keys;
    }
    // Chooses `entry` in the menu of a stored attachment.
    void chooseInMenu(const QString& attachmentId, const char* entry) {
        auto* more = panel->findChild<QToolButton*>(QStringLiteral("attachment_manager_menu_") +
                                                    attachmentId);
        ASSERT_TRUE(clickShown(more));
        ASSERT_TRUE(
            clickMenuEntry(QStringLiteral("attachment_manager_menu"), QString::fromLatin1(entry)));
    }
    QString snackText() { return SnackBarHost::of(panel)->currentText(); }

    AttachmentUiScope ui;
    AttachmentManagerWidget* panel = nullptr;
    QList<AttachmentPickResult> picks;
    QList<std::pair<int, qint64>> pickedWith;
    QList<std::pair<int, qint64>> pastedWith;
    int closed = 0;
};

// The panel of a note in an account, whose files go to the server.
class AttachmentManagerAccountTest : public AttachmentManagerTest {
protected:
    AttachmentManagerAccountTest() : AttachmentManagerTest(true) {}
};

PendingAttachment file(const QString& name, int size, char seed) {
    return pendingFile(name, patternBytes(size, seed), AttachmentKind::document);
}

}  // namespace

TEST_F(AttachmentManagerTest, TenStoredFilesDisableAddUntilOneIsMarkedForDetaching) {
    QList<PendingAttachment> files;
    for (int i = 0; i < 10; ++i)
        files << file(QStringLiteral("f%1.txt").arg(i), 10 + i, char('a' + i));
    const auto records = ui.add(kManagerNote, files);
    open();
    ASSERT_TRUE(processEventsUntil([&] { return countText() == QStringLiteral("10/10"); }));
    EXPECT_FALSE(button("attachment_manager_add")->isEnabled());

    chooseInMenu(records[3].id, "unlink");
    ASSERT_TRUE(processEventsUntil([&] { return countText() == QStringLiteral("9/10"); }));
    EXPECT_TRUE(button("attachment_manager_add")->isEnabled());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(
        panel->findChild<QFrame*>(QStringLiteral("attachment_manager_saved_") + records[3].id),
        nullptr);
    EXPECT_EQ(ui.liveLinks(kManagerNote), 10);  // only marked until apply

    button("attachment_manager_apply")->click();
    ASSERT_TRUE(processEventsUntil([&] { return closed == 1; }));
    EXPECT_EQ(ui.liveLinks(kManagerNote), 9);
}

TEST_F(AttachmentManagerTest, AStoredFileOpensOnAClickAndFromTheKeyboard) {
    OpenedUrls opened;
    const auto records = ui.add(kManagerNote, {file(QStringLiteral("plan.txt"), 64, 'p')});
    open();
    QFrame* tile = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        tile =
            panel->findChild<QFrame*>(QStringLiteral("attachment_manager_saved_") + records[0].id);
        return tile && tile->isVisible();
    }));
    QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(8, tile->height() / 2));
    ASSERT_TRUE(processEventsUntil([&] { return opened.urls.size() == 1; }));

    // From the panel, as it opens, Tab reaches the file; Enter and Space open it as the click
    // does.
    panel->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return panel->hasFocus(); }));
    for (int step = 0; step < 10 && QApplication::focusWidget() != tile; ++step)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), tile);
    QTest::keyClick(tile, Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil([&] { return opened.urls.size() == 2; }));
    QTest::keyClick(tile, Qt::Key_Space);
    ASSERT_TRUE(processEventsUntil([&] { return opened.urls.size() == 3; }));
    EXPECT_EQ(readFile(opened.urls[2].toLocalFile()), patternBytes(64, 'p'));
}

// The list is drawn anew on each change (a file stored, one taken off): the row that has the
// keyboard, or its menu button, keeps it; when the row goes, the one now in its place takes it.
TEST_F(AttachmentManagerTest, TheKeyboardStaysOnItsRowWhenTheListIsDrawnAgain) {
    const auto records =
        ui.add(kManagerNote, {file("a.txt", 5, 'a'), file("b.txt", 6, 'b'), file("c.txt", 7, 'c')});
    open();
    ASSERT_TRUE(processEventsUntil([&] { return countText() == QStringLiteral("3/10"); }));
    // The widget of that name on screen (a row drawn before may wait to be deleted).
    const auto shown = [&](const QString& name) -> QWidget* {
        for (QWidget* each : panel->findChildren<QWidget*>(name)) {
            if (each->isVisible()) return each;
        }
        return nullptr;
    };
    const auto row = [&](const AttachmentRecord& record) {
        return shown(QStringLiteral("attachment_manager_saved_") + record.id);
    };
    panel->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return panel->hasFocus(); }));
    for (int step = 0; step < 10 && QApplication::focusWidget() != row(records[1]); ++step)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), row(records[1]));

    ui.add(kManagerNote, {file("d.txt", 8, 'd')});
    ASSERT_TRUE(processEventsUntil([&] { return countText() == QStringLiteral("4/10"); }));
    EXPECT_EQ(QApplication::focusWidget(), row(records[1]));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    const QString menuName = QStringLiteral("attachment_manager_menu_") + records[1].id;
    ASSERT_EQ(QApplication::focusWidget(), shown(menuName));
    ui.add(kManagerNote, {file("e.txt", 9, 'e')});
    ASSERT_TRUE(processEventsUntil([&] { return countText() == QStringLiteral("5/10"); }));
    EXPECT_EQ(QApplication::focusWidget(), shown(menuName));

    // Taken off from its menu: the next row comes into its place and takes the keyboard.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(
        clickMenuEntry(QStringLiteral("attachment_manager_menu"), QStringLiteral("unlink")));
    ASSERT_TRUE(processEventsUntil([&] { return countText() == QStringLiteral("4/10"); }));
    ASSERT_NE(row(records[2]), nullptr);
    EXPECT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == row(records[2]); }));
}

// Tab goes through the panel as it reads, top to bottom: each stored file and its menu, the
// pending file's remove button, then add, cancel and apply below them; Shift+Tab goes back.
TEST_F(AttachmentManagerTest, TabGoesThroughTheFilesBeforeTheButtonsBelowThem) {
    const auto records = ui.add(kManagerNote, {file("a.txt", 5, 'a'), file("b.txt", 6, 'b')});
    picks << AttachmentPickResult{{file("c.txt", 7, 'c')}, {}};
    open();
    ASSERT_TRUE(processEventsUntil([&] { return countText() == QStringLiteral("2/10"); }));
    QTest::mouseClick(button("attachment_manager_add"), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return countText() == QStringLiteral("3/10"); }));
    ASSERT_TRUE(processEventsUntil([&] { return !panel->isBusy(); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(tabTo(panel));

    const QStringList expected = {
        QStringLiteral("attachment_manager_saved_") + records[0].id,
        QStringLiteral("attachment_manager_menu_") + records[0].id,
        QStringLiteral("attachment_manager_saved_") + records[1].id,
        QStringLiteral("attachment_manager_menu_") + records[1].id,
        QStringLiteral("attachment_manager_remove_pending"),
        QStringLiteral("attachment_manager_add"),
        QStringLiteral("attachment_manager_cancel"),
        QStringLiteral("attachment_manager_apply"),
    };
    QStringList forward;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(pressKey(Qt::Key_Tab));
        forward << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(forward.join(' ').toStdString(), expected.join(' ').toStdString());
    QStringList back;
    for (qsizetype i = 1; i < expected.size(); ++i) {
        ASSERT_TRUE(pressKey(Qt::Key_Backtab, Qt::ShiftModifier));
        back.prepend(QApplication::focusWidget()->objectName());
    }
    EXPECT_EQ(back.join(' ').toStdString(),
              expected.mid(0, expected.size() - 1).join(' ').toStdString());
}

TEST_F(AttachmentManagerTest, PickingCountsStoredAndPendingFilesAndReportsRefusedOnes) {
    ui.add(kManagerNote, {file("a.txt", 100, 'a'), file("b.txt", 200, 'b')});
    open();
    ASSERT_TRUE(processEventsUntil([&] { return countText() == QStringLiteral("2/10"); }));
    picks << AttachmentPickResult{{file("c.txt", 50, 'c')}, {}};
    picks << AttachmentPickResult{
        {file("d.txt", 7, 'd')},
        {{QStringLiteral("huge.mov"), AttachmentRejectionReason::fileTooLarge},
         {QStringLiteral("x.exe"), std::nullopt}}};
    button("attachment_manager_add")->click();
    ASSERT_TRUE(processEventsUntil([&] { return countText() == QStringLiteral("3/10"); }));
    button("attachment_manager_add")->click();
    ASSERT_TRUE(processEventsUntil([&] { return countText() == QStringLiteral("4/10"); }));
    ASSERT_EQ(pickedWith.size(), 2);
    EXPECT_EQ(pickedWith[0], std::make_pair(2, qint64(300)));
    EXPECT_EQ(pickedWith[1], std::make_pair(3, qint64(350)));
    EXPECT_EQ(snackText(),
              managerText("snackbar.rejected",
                          {{QStringLiteral("files"),
                            attachment_display::isolatedName(QStringLiteral("huge.mov")) + ", " +
                                attachment_display::isolatedName(QStringLiteral("x.exe"))}}));

    // Cancel stores nothing.
    button("attachment_manager_cancel")->click();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(ui.liveAttachments(), 2);
}

// The panel's buttons step aside while a pick or a paste runs: the keyboard, on "Add" when the
// user pressed it, is on it again afterwards (it was once left on the panel, where a second
// Space added nothing), whether the button was clicked or pressed with Space, and Ctrl+V leaves
// it where it was too.
TEST_F(AttachmentManagerTest, TheKeyboardStaysOnAddThroughAPickOrAPaste) {
    open();
    ASSERT_TRUE(processEventsUntil([&] { return countText() == QStringLiteral("0/10"); }));
    QPushButton* add = button("attachment_manager_add");
    const struct {
        const char* how;
        int count;  // shown afterwards
    } cases[] = {{"click", 1}, {"space", 2}, {"paste", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        picks << AttachmentPickResult{
            {file(QStringLiteral("%1.txt").arg(QLatin1String(c.how)), 10, 'a')}, {}};
        const int pastes = int(pastedWith.size());
        add->setFocus();
        ASSERT_TRUE(add->hasFocus());
        if (QLatin1String(c.how) == QLatin1String("click")) {
            QTest::mouseClick(add, Qt::LeftButton);
        } else if (QLatin1String(c.how) == QLatin1String("space")) {
            QTest::keyClick(add, Qt::Key_Space);
        } else {
            QTest::keyClick(add, Qt::Key_V, Qt::ControlModifier);
            ASSERT_TRUE(processEventsUntil([&] { return pastedWith.size() > pastes; }));
        }
        const QString count = QStringLiteral("%1/10").arg(c.count);
        ASSERT_TRUE(processEventsUntil(
            [&] { return countText() == count && !panel->isBusy() && add->isEnabled(); }));
        EXPECT_EQ(QApplication::focusWidget(), add)
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                            : QStringLiteral("none"))
                   .toStdString();
    }
}

// A refused file whose name turns from right to left (an override) shows its name as its marks
// say; the names after it and the message keep their order.
TEST_F(AttachmentManagerTest, ARefusedNameThatTurnsRightToLeftTurnsNothingElseOfTheMessage) {
    open();
    picks << AttachmentPickResult{
        {},
        {{QStringLiteral("a\u202Efdp.exe"), AttachmentRejectionReason::fileTooLarge},
         {QStringLiteral("b.txt"), std::nullopt}}};
    button("attachment_manager_add")->click();
    QLabel* text = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        text = SnackBarHost::of(panel)->findChild<QLabel*>(QStringLiteral("snack-bar-text"));
        return text && text->isVisible() && !snackText().isEmpty();
    }));
    EXPECT_EQ(shownLeftToRight(paintedTexts(text)),
              managerText("snackbar.rejected",
                          {{QStringLiteral("files"), QStringLiteral("aexe.pdf, b.txt")}}));
}

// Every icon button of the panel (a stored file's menu, a failed file's retry, a pending file's
// removal) tells what it does when the pointer rests on it.
TEST_F(AttachmentManagerTest, EveryIconButtonTellsWhatItDoes) {
    const auto records = ui.add(kManagerNote, {file("a.txt", 5, 'a'), file("b.txt", 6, 'b')});
    picks << AttachmentPickResult{{file("c.txt", 7, 'c')}, {}};
    open();
    ASSERT_TRUE(processEventsUntil([&] { return countText() == QStringLiteral("2/10"); }));
    button("attachment_manager_add")->click();
    ASSERT_TRUE(processEventsUntil([&] { return countText() == QStringLiteral("3/10"); }));
    EXPECT_EQ(unnamedIconButtons(panel), QStringList());
    auto* more =
        panel->findChild<QToolButton*>(QStringLiteral("attachment_manager_menu_") + records[0].id);
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(hoverTip(more), translations().translate(
                                  QStringLiteral("home.knowledge_base_page.note.tooltips.more")));
}

TEST_F(AttachmentManagerTest, PastingWithoutAnImageSaysSoAndChangesNothing) {
    open();
    QTest::keyClick(panel, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(
        processEventsUntil([&] { return snackText() == managerText("snackbar.no_image"); }));
    EXPECT_EQ(pastedWith.size(), 1);
    EXPECT_EQ(pastedWith[0], std::make_pair(0, qint64(0)));
    EXPECT_EQ(countText(), QStringLiteral("0/10"));
    EXPECT_TRUE(
        panel->findChild<QWidget*>(QStringLiteral("attachment_manager_paste_hint"))->isVisible());
}

TEST_F(AttachmentManagerTest, WithoutAPasteActionThereIsNoHintAndNoPasteKey) {
    open(400, false);
    QTest::keyClick(panel, Qt::Key_V, Qt::ControlModifier);
    test::settle(50);
    EXPECT_TRUE(pastedWith.isEmpty());
    EXPECT_FALSE(
        panel->findChild<QWidget*>(QStringLiteral("attachment_manager_paste_hint"))->isVisible());
}

TEST_F(AttachmentManagerTest, RemovingAPendingFileRenumbersTheTilesAfterIt) {
    open();
    picks << AttachmentPickResult{
        {file("a.txt", 1, 'a'), file("b.txt", 2, 'b'), file("c.txt", 3, 'c')}, {}};
    button("attachment_manager_add")->click();
    ASSERT_TRUE(processEventsUntil([&] { return panel->pending().size() == 3; }));
    QApplication::processEvents();
    EXPECT_EQ(pendingKeys(), (QStringList{"attachment_manager_pending_a.txt_0",
                                          "attachment_manager_pending_b.txt_1",
                                          "attachment_manager_pending_c.txt_2"}));
    panel->findChild<QFrame*>(QStringLiteral("attachment_manager_pending_a.txt_0"))
        ->findChild<QToolButton*>(QStringLiteral("attachment_manager_remove_pending"))
        ->click();
    QApplication::processEvents();
    EXPECT_EQ(pendingKeys(), (QStringList{"attachment_manager_pending_b.txt_0",
                                          "attachment_manager_pending_c.txt_1"}));
}

TEST_F(AttachmentManagerTest, ApplyStoresPendingFilesAndClosesAndWithNothingJustCloses) {
    open();
    button("attachment_manager_apply")->click();
    ASSERT_TRUE(processEventsUntil([&] { return closed == 1; }));
    EXPECT_EQ(ui.liveAttachments(), 0);

    picks << AttachmentPickResult{{file("a.txt", 5, 'a'), file("b.txt", 6, 'b')}, {}};
    button("attachment_manager_add")->click();
    ASSERT_TRUE(processEventsUntil([&] { return panel->pending().size() == 2; }));
    button("attachment_manager_apply")->click();
    ASSERT_TRUE(processEventsUntil([&] { return closed == 2; }));
    EXPECT_TRUE(panel->pending().isEmpty());
    EXPECT_EQ(ui.liveLinks(kManagerNote), 2);
}

// While the apply stores the picked files, each shows once: the panel never counts a file both
// as stored and as pending (it read 12/10 with ten files on their way).
TEST_F(AttachmentManagerTest, FilesBeingStoredShowOnceAndAreCountedOnce) {
    ui.add(kManagerNote, {file("kept.txt", 4, 'k')});
    open(800);
    ASSERT_TRUE(processEventsUntil([&] { return countText() == QStringLiteral("1/10"); }));
    picks << AttachmentPickResult{{file("a.txt", 5, 'a'), file("b.txt", 6, 'b'),
                                   file("c.txt", 7, 'c'), file("d.txt", 8, 'd')},
                                  {}};
    QTest::mouseClick(button("attachment_manager_add"), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return countText() == QStringLiteral("5/10"); }));
    ASSERT_TRUE(processEventsUntil([&] { return !panel->isBusy(); }));
    QStringList seen;
    QTest::mouseClick(button("attachment_manager_apply"), Qt::LeftButton);
    // Until the panel asks to be closed (the note's view hides it then).
    ASSERT_TRUE(processEventsUntil([&] {
        if (closed == 1) return true;
        if (seen.isEmpty() || seen.last() != countText()) seen << countText();
        return false;
    }));
    EXPECT_EQ(seen.join(' ').toStdString(), "5/10");
    EXPECT_EQ(ui.liveLinks(kManagerNote), 5);
}

TEST_F(AttachmentManagerTest, ADuplicateFailsTheApplyStoresNothingAndKeepsThePendingFiles) {
    ui.add(kManagerNote, {file("a.txt", 5, 'a')});
    open();
    picks << AttachmentPickResult{{file("new.txt", 9, 'n'), file("copy.txt", 5, 'a')}, {}};
    button("attachment_manager_add")->click();
    ASSERT_TRUE(processEventsUntil([&] { return panel->pending().size() == 2; }));
    button("attachment_manager_apply")->click();
    ASSERT_TRUE(processEventsUntil([&] { return snackText() == managerText("errors.duplicate"); }));
    ASSERT_TRUE(processEventsUntil([&] { return !panel->isBusy(); }));
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(panel->pending().size(), 2);
    EXPECT_EQ(ui.liveAttachments(), 1);
}

// Files added while the disk is full (their bytes cannot be written) or while another process
// holds the database (their records cannot be): the error shows, the panel stays open with the
// files still pending, nothing is stored and no file is left in the attachment folder; the same
// apply stores them once the disk or the database is free.
TEST_F(AttachmentManagerTest, AnApplyThatCannotStoreKeepsThePendingFilesAndLeavesNoFileBehind) {
    open();
    picks << AttachmentPickResult{{file("a.txt", 5000, 'a'), file("b.txt", 6000, 'b')}, {}};
    button("attachment_manager_add")->click();
    ASSERT_TRUE(processEventsUntil([&] { return panel->pending().size() == 2; }));
    const QString folder =
        LocalAttachmentPaths(QFileInfo(ui.scope->database->databaseFile()).absolutePath()).root();
    const auto filesIn = [&] {
        QStringList files;
        QDirIterator each(folder, QDir::Files, QDirIterator::Subdirectories);
        while (each.hasNext()) files << each.next();
        return files;
    };
    const QString failed = translations().translate(QStringLiteral("user_errors.operation_failed"));
    for (const bool fullDisk : {true, false}) {
        SCOPED_TRACE(fullDisk);
        {
            std::optional<ScopedFullDisk> full;
            std::optional<HeldDatabaseLock> lock;
            if (fullDisk) {
                full.emplace();
            } else {
                lock.emplace(ui.scope->database->databaseFile());
            }
            button("attachment_manager_apply")->click();
            ASSERT_TRUE(processEventsUntil([&] { return !snackText().isEmpty(); }));
            ASSERT_TRUE(processEventsUntil([&] { return !panel->isBusy(); }));
        }
        EXPECT_EQ(snackText(), failed);
        SnackBarHost::of(panel)->dismiss();
        EXPECT_EQ(closed, 0);
        EXPECT_EQ(panel->pending().size(), 2);
        EXPECT_EQ(ui.liveAttachments(), 0);
        EXPECT_EQ(filesIn(), QStringList());
    }
    button("attachment_manager_apply")->click();
    ASSERT_TRUE(processEventsUntil([&] { return closed == 1; }));
    EXPECT_EQ(ui.liveLinks(kManagerNote), 2);
    EXPECT_EQ(filesIn().size(), 2);
    EXPECT_EQ(integrityOf(*ui.scope->database), QStringLiteral("ok"));
}

// Files added while the attachment folder cannot be written: the error shows, the files stay
// pending and nothing is stored; the same apply stores them once the folder can be written.
TEST_F(AttachmentManagerTest, AnApplyIntoAFolderThatCannotBeWrittenKeepsThePendingFiles) {
    open();
    picks << AttachmentPickResult{{file("a.txt", 50, 'a')}, {}};
    button("attachment_manager_add")->click();
    ASSERT_TRUE(processEventsUntil([&] { return panel->pending().size() == 1; }));
    const LocalAttachmentPaths paths(QFileInfo(ui.scope->database->databaseFile()).absolutePath());
    ASSERT_TRUE(QDir().mkpath(paths.blobDirectory()) && QDir().mkpath(paths.temporaryDirectory()));
    {
        ScopedImmutable temporary(paths.temporaryDirectory());
        ScopedImmutable blobs(paths.blobDirectory());
        ScopedImmutable root(paths.root());
        if (!temporary.active() || !blobs.active() || !root.active())
            GTEST_SKIP() << "this file system has no immutable folders";
        button("attachment_manager_apply")->click();
        ASSERT_TRUE(processEventsUntil([&] { return !snackText().isEmpty(); }));
        ASSERT_TRUE(processEventsUntil([&] { return !panel->isBusy(); }));
    }
    EXPECT_EQ(snackText(),
              translations().translate(QStringLiteral("user_errors.operation_failed")));
    SnackBarHost::of(panel)->dismiss();
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(panel->pending().size(), 1);
    EXPECT_EQ(ui.liveAttachments(), 0);
    button("attachment_manager_apply")->click();
    ASSERT_TRUE(processEventsUntil([&] { return closed == 1; }));
    EXPECT_EQ(ui.liveLinks(kManagerNote), 1);
}

TEST_F(AttachmentManagerTest, DeleteEverywhereStartsAtOnceWithoutApply) {
    const auto records = ui.add(kManagerNote, {file("a.txt", 5, 'a'), file("b.txt", 6, 'b')});
    open();
    ASSERT_TRUE(processEventsUntil([&] { return countText() == QStringLiteral("2/10"); }));
    chooseInMenu(records[0].id, "delete_everywhere");
    ASSERT_TRUE(processEventsUntil([&] { return ui.liveAttachments() == 1; }));
    EXPECT_TRUE(processEventsUntil([&] { return countText() == QStringLiteral("1/10"); }));
    EXPECT_EQ(closed, 0);
}

TEST_F(AttachmentManagerTest, NarrowAndWideFormsPlaceTheListAndTheActions) {
    ui.add(kManagerNote, {file("a.txt", 5, 'a')});
    const struct {
        int width;
        const char* list;
        const char* actions;
    } forms[] = {{400, "attachment_manager_list_compact", "attachment_manager_actions_compact"},
                 {900, "attachment_manager_list_wide", "attachment_manager_actions_wide"}};
    for (const auto& form : forms) {
        open(form.width);
        ASSERT_TRUE(processEventsUntil([&] { return countText() == QStringLiteral("1/10"); }));
        QApplication::processEvents();
        EXPECT_TRUE(panel->findChild<QWidget*>(QString::fromLatin1(form.list))->isVisible())
            << form.width;
        auto* actions = panel->findChild<QWidget*>(QString::fromLatin1(form.actions));
        EXPECT_TRUE(actions->isVisible()) << form.width;
        EXPECT_EQ(button("attachment_manager_apply")->parentWidget(), actions);
        EXPECT_TRUE(panel->hasFocus() || panel->isAncestorOf(QApplication::focusWidget()));
    }
    // Wide: add takes twice the width of cancel and of apply.
    const int add = button("attachment_manager_add")->width();
    const int apply = button("attachment_manager_apply")->width();
    EXPECT_NEAR(add, 2 * apply, 12);
}

// A file name too long for the narrow panel ends in an ellipsis that fits its row, and the
// row's tip holds the whole name; the other texts are shown whole, in both fonts.
TEST_F(AttachmentManagerTest, ALongFileNameIsCutWithAnEllipsisAndReadWholeInItsTip) {
    const QString longName =
        QStringLiteral("Quarterly_financial_report_of_the_renovation_project_final_version.pdf");
    ui.add(kManagerNote, {file(longName, 5, 'a')});
    for (const int pixels : {14, 20}) {
        SCOPED_TRACE(pixels);
        const ScopedFontPixels font(pixels);
        open(390);
        ASSERT_TRUE(processEventsUntil([&] { return countText() == QStringLiteral("1/10"); }));
        settle();
        QLabel* title = nullptr;
        for (QLabel* label : panel->findChildren<QLabel*>(QStringLiteral("attachment_tile_title")))
            if (label->isVisible()) title = label;
        ASSERT_NE(title, nullptr);
        EXPECT_TRUE(title->text().endsWith(QChar(0x2026))) << title->text().toStdString();
        EXPECT_EQ(title->toolTip(), longName);
        EXPECT_EQ(settledClippedTexts(panel), QStringList());
        window_.reset();
        settle();
    }
}

// A file whose upload failed says why under its name in at most two lines of its row, ending in
// an ellipsis where the message is longer, the whole text its tip; nothing overlaps the name or
// is cut at the row's edge, in the narrow and the wide panel and in both fonts.
TEST_F(AttachmentManagerAccountTest, AFailedFilesMessageTakesAtMostTwoLinesOfItsRow) {
    const auto records = ui.add(kManagerNote, {file("notes.pdf", 2048, 'a')});
    runTask(ui.scope->state->markFailed(records[0].id, AttachmentTransferDirection::upload,
                                        QStringLiteral("connection_lost"), std::nullopt));
    const QString whole = QStringLiteral("2.0 KB · ") +
                          translations().translate(QStringLiteral("user_errors.offline"));
    for (const int pixels : {14, 20}) {
        for (const int width : {390, 900}) {
            SCOPED_TRACE(QStringLiteral("%1 px, %2 wide").arg(pixels).arg(width).toStdString());
            const ScopedFontPixels font(pixels);
            open(width);
            ASSERT_TRUE(processEventsUntil([&] {
                auto* retry = panel->findChild<QToolButton*>(QStringLiteral("retry_attachment_") +
                                                             records[0].id);
                return retry && retry->isVisible();
            }));
            settle();
            EXPECT_EQ(settledClippedTexts(panel), QStringList());
            QLabel* subtitle = nullptr;
            for (QLabel* label :
                 panel->findChildren<QLabel*>(QStringLiteral("attachment_tile_subtitle")))
                if (label->isVisible()) subtitle = label;
            ASSERT_NE(subtitle, nullptr);
            const QStringList lines = subtitle->text().split(QLatin1Char('\n'));
            EXPECT_LE(lines.size(), 2) << subtitle->text().toStdString();
            EXPECT_EQ(subtitle->toolTip(), whole);
            EXPECT_TRUE(subtitle->text() == whole || lines.last().endsWith(QChar(0x2026)))
                << subtitle->text().toStdString();
            for (const QString& line : lines)
                EXPECT_LE(subtitle->fontMetrics().horizontalAdvance(line),
                          subtitle->contentsRect().width())
                    << line.toStdString();
            EXPECT_LE(subtitle->sizeHint().height(), subtitle->height());
            window_.reset();
            settle();
        }
    }
}

// Taking a file off a note while the account server answers nothing in time: the apply waits
// for the server's verdict once (the cycle that the delete's own write started carries it), not
// for a second cycle after it, and then says that the server has not confirmed it; the file
// stays marked for another try.
class AttachmentManagerServerTest : public UiTest {};

TEST_F(AttachmentManagerServerTest, TakingAFileOffWhileTheServerDoesNotAnswerWaitsForOnePush) {
    FakeAccountServer server;
    addSyncAccount(server);
    CoordinatedDeviceOptions options;
    options.answerLimit = std::chrono::seconds(1);
    auto device = std::make_unique<CoordinatedDevice>(
        server, QStringLiteral("d0000000-0000-4000-8000-0000000000c4"), options);
    device->initialize();
    device->synchronize();
    runTask(device->tasks->saveTask(taskRecord(kManagerNote, QStringLiteral("Receipts"), 1024)));
    const QString fileId = QStringLiteral("c4000000-0000-4000-8000-0000000000f1");
    attachFile(*device->blobGateway, *device->attachments, fileId, kManagerNote,
               QByteArray(300, 'r'), true, 0, QStringLiteral("receipt.pdf"));
    device->synchronize();
    ASSERT_TRUE(server.entity(kAccountUuid.toStdString(), "attachment", fileId.toStdString()));
    runTask(device->coordinator->start());
    settle(200);
    ASSERT_TRUE(processEventsUntil(
        [&] { return device->coordinator->status().phase() == SyncPhase::idle; }));

    auto deletes =
        std::make_shared<LinkedDeleteUseCases>(device->linkedDeletes, device->coordinator);
    auto adapter =
        std::make_shared<AttachmentUiAdapter>(device->store->scope(), device->attachments,
                                              device->blobGateway, deletes, device->coordinator);
    QWidget* window = makeWindow(600, 700);
    auto* layout = new QVBoxLayout(window);
    AttachmentManagerParams params;
    params.noteId = kManagerNote;
    params.adapter = adapter;
    int closed = 0;
    params.onClose = [&closed] { ++closed; };
    auto* panel = new AttachmentManagerWidget(params, window);
    layout->addWidget(panel);
    layout->addStretch(1);
    auto* count = panel->findChild<QLabel*>(QStringLiteral("attachment_manager_count"));
    ASSERT_TRUE(processEventsUntil([&] { return count->text() == QStringLiteral("1/10"); }));
    settle(200);

    // A server that takes every request and answers none in time.
    server.queueFault(FakeServerRoute::any, FakeServerFault::hold(3000).persistent());
    int cycles = 0;
    Subscription counting = device->coordinator->statuses().listen(
        [&](const SyncStatus& status) { cycles += status.phase() == SyncPhase::synchronizing; });
    auto* more =
        panel->findChild<QToolButton*>(QStringLiteral("attachment_manager_menu_") + fileId);
    ASSERT_TRUE(clickShown(more));
    ASSERT_TRUE(
        clickMenuEntry(QStringLiteral("attachment_manager_menu"), QStringLiteral("unlink")));
    ASSERT_TRUE(processEventsUntil([&] { return count->text() == QStringLiteral("0/10"); }));
    auto* apply = panel->findChild<QPushButton*>(QStringLiteral("attachment_manager_apply"));
    QTest::mouseClick(apply, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return panel->isBusy(); }));
    ASSERT_TRUE(processEventsUntil([&] { return !panel->isBusy(); }, 30000));
    // One cycle, which sent the delete once.
    EXPECT_EQ(cycles, 1);
    EXPECT_EQ(device->count("SELECT attempt_count FROM sync_outbox"), 1);
    EXPECT_EQ(SnackBarHost::of(panel)->currentText(),
              translations().translate(QStringLiteral("user_errors.operation_failed")));
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(count->text(), QStringLiteral("0/10"));
    EXPECT_TRUE(apply->isEnabled());

    counting.cancel();
    window_.reset();
    settle();
    server.clearFaults();
    device.reset();
    server.stop();
}
