// The settings cards of the user's data as a whole: the Markdown export with its save, the
// local database usage, and the data actions the app does not offer.

#include "ui/settings/data_settings_cards.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "data/database/sqlite_error.h"
#include "data/repositories/drift_export_source.h"
#include "services/markdown_export.h"
#include "support/dialog_reach.h"
#include "support/permission_checks.h"
#include "support/run_task.h"
#include "support/store_fixture.h"
#include "support/ui_fixture.h"
#include "ui/app/translation_service.h"
#include "ui/settings/settings_tile.h"
#include "utils/errors.h"
#include "widgets/dialog.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/wrapped_text_view.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

QString tr(const char* key, const Translator::Arguments& args = {}) {
    return i18n::tr(QString::fromLatin1(key), args);
}

// The visible snack bar's text, or empty.
QString snackText(QWidget* window) {
    for (auto* label : window->findChildren<QLabel*>(QStringLiteral("snack-bar-text"))) {
        if (label->isVisible()) return label->text();
    }
    return {};
}

// A local profile's database behind a real export, its archive chosen in a folder of its own.
class ExportCardTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        makeWindow(500, 700);
        layout_ = new QVBoxLayout(window_.get());
    }
    void TearDown() override {
        window_.reset();
        processEventsUntil([] { return false; }, 50);
    }

    std::shared_ptr<MarkdownExport> makeExport() {
        return std::make_shared<MarkdownExport>(
            std::make_shared<DriftExportSource>(f.store),
            [](AttachmentRecord) -> QCoro::Task<QString> {
                throw StateError(QStringLiteral("local_blob_missing"));
                co_return QString();
            });
    }

    MarkdownExportCard* makeCard(SavePathChooser choose) {
        auto* card = new MarkdownExportCard(makeExport(), std::move(choose), window_.get());
        layout_->addWidget(card);
        card->show();
        return card;
    }
    // A chooser that picks `path`.
    static SavePathChooser choosing(QString path) {
        return [path](QWidget*, QString, QString) -> QCoro::Task<std::optional<QString>> {
            co_return path;
        };
    }

    SettingsTile* entry(QWidget* card) {
        return card->findChild<SettingsTile*>(QStringLiteral("settings-export-markdown"));
    }
    QString target() const { return out_.filePath(QStringLiteral("export.zip")); }
    // The list of the files an export started from `card` leaves out, once it shows; null if
    // it never does.
    Dialog* missingFilesOfExport(MarkdownExportCard* card) {
        QTest::mouseClick(entry(card), Qt::LeftButton);
        Dialog* dialog = nullptr;
        const bool shown = processEventsUntil([&] {
            dialog = window_->findChild<Dialog*>(QStringLiteral("settings-export-missing"));
            return dialog && dialog->isVisible();
        });
        return shown ? dialog : nullptr;
    }
    // Everything in the archive's folder.
    QStringList outFolder() const {
        return QDir(out_.path())
            .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    QByteArray targetBytes() const {
        QFile file(target());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    StoreFixture f{false};
    QTemporaryDir out_;
    QVBoxLayout* layout_ = nullptr;
};

// What the entry says and whether its busy bar shows.
struct EntryLook {
    QString subtitle;
    bool enabled = false;
    bool bar = false;
};

// While the save dialog is open the card still looks idle: the progress and the busy bar come
// only with the export itself, once a file was chosen.
TEST_F(ExportCardTest, TwoQuickTapsExportOnceAndAnEmptyScopeSaysSaved) {
    int choices = 0;
    EntryLook whileChoosing;
    MarkdownExportCard* card = nullptr;
    const QString path = target();
    const auto look = [&] {
        return EntryLook{entry(card)->subtitle(), entry(card)->isEnabled(),
                         card->findChild<QProgressBar*>(QStringLiteral("settings-export-progress"))
                             ->isVisible()};
    };
    card = makeCard([&](QWidget*, QString, QString) -> QCoro::Task<std::optional<QString>> {
        ++choices;
        whileChoosing = look();
        card->startExport();  // a second start while the dialog is open
        co_return path;
    });
    EXPECT_EQ(entry(card)->subtitle(), tr("settings.sections.export.markdown_description"));
    QTest::mouseClick(entry(card), Qt::LeftButton);
    card->startExport();  // a second start while the first runs
    EXPECT_TRUE(card->isExporting());
    const EntryLook whileBuilding = look();
    ASSERT_TRUE(processEventsUntil([&] { return !card->isExporting(); }));
    EXPECT_EQ(choices, 1);
    EXPECT_TRUE(targetBytes().startsWith("PK"));
    EXPECT_EQ(whileChoosing.subtitle, tr("settings.sections.export.markdown_description"));
    EXPECT_FALSE(whileChoosing.bar);
    EXPECT_EQ(whileBuilding.subtitle,
              tr("settings.sections.export.progress", {{"done", "0"}, {"total", "0"}}));
    EXPECT_FALSE(whileBuilding.enabled);
    EXPECT_TRUE(whileBuilding.bar);
    EXPECT_EQ(snackText(window_.get()), tr("settings.sections.export.saved"));
    EXPECT_TRUE(entry(card)->isEnabled());
    EXPECT_EQ(entry(card)->subtitle(), tr("settings.sections.export.markdown_description"));
}

TEST_F(ExportCardTest, MissingAttachmentsAreListedInADialogInsteadOfSaved) {
    onWorker(*f.database, [](SqliteConnection& c) {
        c.execute(
            "INSERT INTO attachments (id, content_hash, original_name, kind, size_bytes, "
            "created_at, server_version) VALUES ('aa000000-0000-4000-8000-000000000001', "
            "?, 'report.pdf', 'document', 10, 1000, 1)",
            {QString(64, QLatin1Char('0'))});
    });
    MarkdownExportCard* card = makeCard(choosing(target()));
    card->startExport();
    Dialog* dialog = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        dialog = window_->window()->findChild<Dialog*>(QStringLiteral("settings-export-missing"));
        return dialog && dialog->isVisible();
    }));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("settings-export-missing-message"))->text(),
              tr("settings.sections.export.missing"));
    EXPECT_EQ(dialog->findChild<WrappedTextView*>(QStringLiteral("settings-export-missing-text"))
                  ->toPlainText(),
              "report.pdf (aa000000-0000-4000-8000-000000000001)");
    EXPECT_EQ(snackText(window_.get()), QString());
    EXPECT_FALSE(card->isExporting());
    EXPECT_TRUE(targetBytes().startsWith("PK"));
    QTest::keyClick(dialog, Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil(
        [&] { return !window_->findChild<Dialog*>(QStringLiteral("settings-export-missing")); }));
}

// Names of missing attachments too long for a narrow window break inside themselves in their
// list; the explanation above them stays wrapped to the dialog, every line of it in view.
TEST_F(ExportCardTest, LongNamesOfMissingAttachmentsLeaveTheExplanationWhole) {
    const QString longName =
        QStringLiteral("Quarterly_financial_report_of_the_renovation_project_final_version.pdf");
    onWorker(*f.database, [&](SqliteConnection& c) {
        c.execute(
            "INSERT INTO attachments (id, content_hash, original_name, kind, size_bytes, "
            "created_at, server_version) VALUES ('aa000000-0000-4000-8000-000000000001', "
            "?, ?, 'document', 10, 1000, 1)",
            {QString(64, QLatin1Char('0')), longName});
    });
    window_->resize(390, 600);
    MarkdownExportCard* card = makeCard(choosing(target()));
    Dialog* dialog = missingFilesOfExport(card);
    ASSERT_NE(dialog, nullptr);
    settle();
    QLabel* explanation = nullptr;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->text().startsWith(tr("settings.sections.export.missing"))) explanation = label;
    }
    ASSERT_NE(explanation, nullptr);
    EXPECT_EQ(explanation->visibleRegion().boundingRect(), explanation->rect())
        << explanation->width() << " px wide in a card of " << dialog->card()->width();
    // The name breaks inside itself to be read whole in the dialog's width.
    auto* list =
        dialog->findChild<WrappedTextView*>(QStringLiteral("settings-export-missing-text"));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->toPlainText().contains(longName));
    EXPECT_LE(list->document()->idealWidth(), list->viewport()->width() + 1);
    QTest::keyClick(dialog, Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil(
        [&] { return !window_->findChild<Dialog*>(QStringLiteral("settings-export-missing")); }));
}

// The list of files an export left out, in the narrowest and lowest window at both fonts, a
// phone's and a wide window, in both languages: its texts whole (a name and id longer than a
// line break inside themselves instead of running past the dialog's side), its close button
// whole in view with the keyboard on it, and a click on it closes the list.
TEST_F(ExportCardTest, TheListOfMissingFilesKeepsItsTextsAndCloseInReachInEveryWindow) {
    onWorker(*f.database, [](SqliteConnection& c) {
        for (int index = 1; index <= 6; ++index) {
            c.execute(QStringLiteral("INSERT INTO attachments (id, content_hash, original_name, "
                                     "kind, size_bytes, created_at, server_version) VALUES "
                                     "('aa000000-0000-4000-8000-00000000000%1', ?, "
                                     "'report %1.pdf', 'document', 10, 1000, 1)")
                          .arg(index),
                      {QString(64, QLatin1Char('0'))});
        }
    });
    for (const auto& [look, height] : kDialogWindows) {
        const ScopedScreenLook scoped(look);
        SCOPED_TRACE(height);
        window_->resize(look.width, height);
        MarkdownExportCard* card = makeCard(choosing(target()));
        Dialog* dialog = missingFilesOfExport(card);
        ASSERT_NE(dialog, nullptr);
        settle();
        expectEveryControlInReach(dialog);
        // Every line of the list is read whole, within the dialog's width.
        auto* list =
            dialog->findChild<WrappedTextView*>(QStringLiteral("settings-export-missing-text"));
        ASSERT_NE(list, nullptr);
        EXPECT_LE(list->document()->idealWidth(), list->viewport()->width() + 1);
        EXPECT_GE(list->height(), list->heightForWidth(list->width()));
        QPushButton* close = nullptr;
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (dialog->card()->isAnswerButton(button)) close = button;
        }
        ASSERT_NE(close, nullptr);
        QTest::mouseClick(close, Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] {
            return !window_->findChild<Dialog*>(QStringLiteral("settings-export-missing"));
        }));
        delete card;
        settle();
    }
}

// The chosen file is replaced by the archive; the dialog had the export's title and a
// suggested name of the local time.
TEST_F(ExportCardTest, TheChosenFileIsReplacedByTheArchive) {
    {
        QFile old(target());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(1000, 'x'));
    }
    QString title;
    QString suggested;
    const QString path = target();
    MarkdownExportCard* card =
        makeCard([&](QWidget*, QString t, QString name) -> QCoro::Task<std::optional<QString>> {
            title = t;
            suggested = name;
            co_return path;
        });
    card->startExport();
    ASSERT_TRUE(processEventsUntil([&] { return !card->isExporting(); }));
    EXPECT_TRUE(targetBytes().startsWith("PK"));
    EXPECT_EQ(outFolder(), QStringList{QStringLiteral("export.zip")});
    EXPECT_EQ(title, i18n::tr(QStringLiteral("settings.sections.export.title")));
    EXPECT_TRUE(suggested.startsWith("tessmark-") && suggested.endsWith(".zip"))
        << suggested.toStdString();
    EXPECT_FALSE(suggested.contains(':'));
}

// A failure says so, and a place where no file can be made asks for another folder (at
// once, before the export's work: trying again there would fail the same way); either way
// the card can be used again and nothing of the export is left.
TEST_F(ExportCardTest, AFailedOrCancelledExportLeavesTheCardUsableAndNoFile) {
    const QString locked = out_.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    ASSERT_TRUE(setPermissionBits(locked, 0555));
    // A folder where the archive's file was to be: the finished archive cannot take its name.
    ASSERT_TRUE(QDir().mkpath(target()));
    const QStringList before = outFolder();
    struct Case {
        const char* name;
        std::optional<QString> path;
        QString snack;
    };
    const Case cases[] = {
        {"cancelled", std::nullopt, QString()},
        {"a folder that is gone", out_.filePath(QStringLiteral("no/such/folder/out.zip")),
         tr("settings.sections.export.folder_unwritable")},
        {"a folder without write permission", locked + QStringLiteral("/out.zip"),
         tr("settings.sections.export.folder_unwritable")},
        {"failed", target(), tr("settings.sections.export.failed")},
    };
    // Permission bits stop this thread even when the tests run as root.
    ScopedPermissionChecks checks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.path && c.path->startsWith(locked) && !checks.active()) continue;
        const std::optional<QString> path = c.path;
        MarkdownExportCard* card =
            makeCard([path](QWidget*, QString, QString) -> QCoro::Task<std::optional<QString>> {
                co_return path;
            });
        QTest::mouseClick(entry(card), Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return !card->isExporting(); }));
        processEventsUntil([] { return false; }, 30);
        EXPECT_EQ(snackText(window_.get()), c.snack);
        EXPECT_TRUE(entry(card)->isEnabled());
        EXPECT_EQ(outFolder(), before);
        EXPECT_EQ(QDir(locked).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList());
        EXPECT_EQ(QDir(target()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList());
        delete card;
        SnackBarHost::of(window_.get())->dismiss();
        ASSERT_TRUE(processEventsUntil([&] { return snackText(window_.get()).isEmpty(); }));
    }
    setPermissionBits(locked, 0755);
}

TEST_F(ExportCardTest, ACardRemovedWhileExportingLeavesNoFile) {
    MarkdownExportCard* card = makeCard(choosing(target()));
    card->startExport();
    delete card;
    processEventsUntil([] { return false; }, 300);
    EXPECT_EQ(outFolder(), QStringList());
}

TEST_F(ExportCardTest, BackNavigationIsRefusedWhileExporting) {
    auto* navigator = new Navigator(window_.get());
    layout_->addWidget(navigator);
    navigator->setRoot(new QWidget);
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    int depthWhileChoosing = 0;
    auto* card = new MarkdownExportCard(
        makeExport(),
        [&](QWidget*, QString, QString) -> QCoro::Task<std::optional<QString>> {
            navigator->back();
            QTest::keyClick(navigator, Qt::Key_Escape);
            depthWhileChoosing = navigator->depth();
            co_return std::nullopt;
        },
        page);
    pageLayout->addWidget(card);
    auto pushed = navigator->push(page);
    card->startExport();
    ASSERT_TRUE(processEventsUntil([&] { return depthWhileChoosing != 0; }));
    EXPECT_EQ(depthWhileChoosing, 2);
    ASSERT_TRUE(processEventsUntil([&] { return !card->isExporting(); }));
    navigator->back();
    EXPECT_EQ(navigator->depth(), 1);
}

// The export chosen from the keyboard in the platform's save dialog: Esc on the dialog
// cancels and a typed name saves the archive there; either way the keyboard is back on the
// export's entry afterwards, not on whatever followed it while it was disabled.
TEST_F(ExportCardTest, TheSaveDialogAnswersTheKeyboardAndGivesItBackToTheEntry) {
    MarkdownExportCard* card = makeCard({});
    auto* after = new QPushButton(QStringLiteral("Next"), window_.get());
    layout_->addWidget(after);
    after->show();
    const auto saveDialog = [&] {
        QFileDialog* found = nullptr;
        EXPECT_TRUE(processEventsUntil([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible())
                    found = dialog;
            return found != nullptr;
        }));
        return found;
    };
    for (const bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "typed" : "escape");
        entry(card)->setFocus();
        QTest::keyClick(entry(card), Qt::Key_Space);
        QFileDialog* dialog = saveDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), tr("settings.sections.export.title"));
        // Nothing runs yet: the entry reads as before and no busy bar shows.
        EXPECT_EQ(entry(card)->subtitle(), tr("settings.sections.export.markdown_description"));
        EXPECT_FALSE(card->findChild<QProgressBar*>(QStringLiteral("settings-export-progress"))
                         ->isVisible());
        if (typed) {
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            EXPECT_TRUE(name->text().startsWith(QStringLiteral("tessmark-")))
                << name->text().toStdString();
            // The user has gone to the (empty) folder and types the name over the suggested one.
            dialog->setDirectory(out_.path());
            name->selectAll();
            QTest::keyClicks(name, QStringLiteral("export"));
            QTest::keyClick(name, Qt::Key_Return);
        } else {
            QTest::keyClick(dialog, Qt::Key_Escape);
        }

        ASSERT_TRUE(processEventsUntil([&] { return !card->isExporting(); }));
        settle();
        EXPECT_EQ(window_->focusWidget(), entry(card));
        EXPECT_EQ(entry(card)->subtitle(), tr("settings.sections.export.markdown_description"));
        EXPECT_EQ(outFolder(), typed ? QStringList{QStringLiteral("export.zip")} : QStringList());
        EXPECT_EQ(snackText(window_.get()),
                  typed ? tr("settings.sections.export.saved") : QString());
    }
}

TEST(MarkdownArchiveName, IsTheLocalTimeWithDashes) {
    EXPECT_EQ(markdownArchiveFileName(QDateTime(QDate(2025, 1, 31), QTime(18, 5, 9, 123))),
              QStringLiteral("tessmark-2025-01-31T18-05-09.123.zip"));
}

// ---- Local database usage ----

class UsageCardTest : public UiTest {};

TEST_F(UsageCardTest, AFailedReadOffersRetryWhichShowsProgressThenTheNumbers) {
    QWidget* window = makeWindow();
    int calls = 0;
    bool barDuringSecondRead = false;
    bool buttonEnabledDuringSecondRead = true;
    LocalDatabaseUsageCard* card = nullptr;
    card = new LocalDatabaseUsageCard(
        [&]() -> QCoro::Task<LocalDatabaseUsage> {
            ++calls;
            if (calls == 1) throw SqliteError(10, 10, QStringLiteral("disk I/O error"));
            barDuringSecondRead =
                card->findChild<QProgressBar*>(QStringLiteral("local-usage-progress"))->isVisible();
            buttonEnabledDuringSecondRead =
                card->findChild<QPushButton*>(QStringLiteral("refresh-local-usage"))->isEnabled();
            co_return LocalDatabaseUsage{.noteCount = 12, .allocatedBytes = 409600};
        },
        window);
    card->show();
    auto* refresh = card->findChild<QPushButton*>(QStringLiteral("refresh-local-usage"));
    auto* error = card->findChild<QLabel*>(QStringLiteral("local-usage-error"));
    ASSERT_TRUE(processEventsUntil([&] { return error->isVisible(); }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(refresh->text(), i18n::tr(QStringLiteral("common.retry")));
    EXPECT_TRUE(refresh->isEnabled());

    QTest::mouseClick(refresh, Qt::LeftButton);
    auto* notes = card->findChild<QLabel*>(QStringLiteral("local-usage-notes"));
    ASSERT_TRUE(processEventsUntil([&] { return notes->isVisible(); }));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(barDuringSecondRead);
    EXPECT_FALSE(buttonEnabledDuringSecondRead);
    EXPECT_FALSE(error->isVisible());
    EXPECT_EQ(notes->text(), tr("settings.local_usage.notes", {{"count", "12"}}));
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("local-usage-bytes"))->text(),
              tr("settings.local_usage.bytes", {{"bytes", "409600"}}));
    EXPECT_EQ(refresh->text(), tr("settings.local_usage.refresh"));
}

TEST_F(UsageCardTest, ANewReaderIsReadAtOnce) {
    QWidget* window = makeWindow();
    auto reader = [](qint64 notes) {
        return [notes]() -> QCoro::Task<LocalDatabaseUsage> {
            co_return LocalDatabaseUsage{.noteCount = notes, .allocatedBytes = 4096};
        };
    };
    auto* card = new LocalDatabaseUsageCard(reader(1), window);
    card->show();
    auto* notes = card->findChild<QLabel*>(QStringLiteral("local-usage-notes"));
    ASSERT_TRUE(processEventsUntil([&] { return notes->isVisible(); }));
    card->setReader(reader(7));
    ASSERT_TRUE(processEventsUntil([&] {
        return notes->text() == tr("settings.local_usage.notes", {{"count", "7"}});
    }));
}

TEST_F(UsageCardTest, UnavailableActionsNameTheImportsAndTheExportOnlyWhenMissing) {
    QWidget* window = makeWindow();
    for (const bool exportUnavailable : {false, true}) {
        UnavailableDataActions actions(exportUnavailable, window);
        auto* exportEntry =
            actions.findChild<SettingsTile*>(QStringLiteral("settings-export-unavailable"));
        EXPECT_EQ(exportEntry != nullptr, exportUnavailable);
        if (exportEntry) {
            EXPECT_FALSE(exportEntry->isEnabled());
            EXPECT_EQ(exportEntry->subtitle(), tr("settings.sections.export.unavailable"));
        }
        auto* import =
            actions.findChild<SettingsTile*>(QStringLiteral("settings-import-unavailable"));
        ASSERT_NE(import, nullptr);
        EXPECT_FALSE(import->isEnabled());
        EXPECT_EQ(import->subtitle(), tr("settings.sections.import.unavailable") +
                                          "\nLogseq, Obsidian, Notion, text files");
    }
}

}  // namespace
