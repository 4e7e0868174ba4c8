#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFrame>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "domain/entities/local_database_usage.h"
#include "services/markdown_export.h"
#include "widgets/keyboard_return.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace vellumby {

class SettingsTile;

// Asks where to save a file: the dialog's context, its title and the suggested file name in;
// the chosen path out, or none when the user cancelled.
using SavePathChooser = std::function<QCoro::Task<std::optional<QString>>(
    QWidget* context, QString title, QString suggestedName)>;

// "tessmark-<local time as yyyy-MM-ddTHH-mm-ss.zzz>.zip".
QString markdownArchiveFileName(const QDateTime& localTime);

// The save-file dialog of the platform (opened without a nested event loop), for ZIP files.
QCoro::Task<std::optional<QString>> chooseZipSavePath(QWidget* context, QString title,
                                                      QString suggestedName);

// The settings card that exports the open scope's Markdown archive
// ("settings-export-markdown"): it asks where the archive goes (`choose`, by default the
// save-file dialog, under the export's title and the archive's suggested name), then builds
// the archive into that file, which it replaces only with the complete archive. While the
// dialog is open the card looks as before (a tap meanwhile starts nothing); once a file was
// chosen and the archive is built, the entry is disabled, shows the progress and a busy bar
// ("settings-export-progress"). From the tap to the end the page it is on refuses back
// navigation; removing the card stops the export and leaves no file. A complete archive is
// announced by a snack bar, one without some attachments by a dialog that lists them
// ("settings-export-missing"); a failure by the snack bar "settings.sections.export.failed"; a
// cancelled dialog by nothing.
class MarkdownExportCard : public QFrame {
    Q_OBJECT
public:
    MarkdownExportCard(std::shared_ptr<MarkdownExport> exporter, SavePathChooser choose = {},
                       QWidget* parent = nullptr);
    ~MarkdownExportCard() override;

    // Whether an export is under way: its save dialog is open or its archive is being built.
    bool isExporting() const { return choosing_ || exporting_; }
    // Starts an export unless one runs.
    void startExport();

private:
    QCoro::Task<void> runExport();
    QCoro::Task<void> showMissing(QStringList missing);
    void setChoosing(bool choosing);
    void setExporting(bool exporting);
    void render();

    std::shared_ptr<MarkdownExport> exporter_;
    SavePathChooser choose_;
    // Of the running export; set when the card goes.
    MarkdownExportCancellation cancellation_;
    // The save dialog is open.
    bool choosing_ = false;
    // The archive is being built.
    bool exporting_ = false;
    int done_ = 0;
    int total_ = 0;

    SettingsTile* entry_;
    QProgressBar* progress_;
};

// The settings card of a local profile's database ("local-database-usage"): its live notes
// and allocated bytes, read when the card is first shown and again by the refresh button
// ("refresh-local-usage"). A failed read shows "settings.local_usage.error" and a retry.
class LocalDatabaseUsageCard : public QFrame {
    Q_OBJECT
public:
    using Reader = std::function<QCoro::Task<LocalDatabaseUsage>()>;

    explicit LocalDatabaseUsageCard(Reader reader, QWidget* parent = nullptr);

    // Reads through another reader.
    void setReader(Reader reader);
    // Starts a new read and shows it.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum class ReadState { pending, failed, done };

    QCoro::Task<void> read();
    void render();

    Reader reader_;
    ReadState state_ = ReadState::pending;
    LocalDatabaseUsage usage_;
    int generation_ = 0;
    bool started_ = false;

    QProgressBar* progress_;
    QLabel* notes_;
    QLabel* bytes_;
    QLabel* error_;
    QPushButton* refresh_;
    // The refresh button steps aside while a read runs and gets the keyboard back after it.
    std::optional<KeyboardReturn> refreshKeyboard_;
};

// The data actions the app does not offer, each a disabled entry on its own card: the export
// when `exportUnavailable` ("settings-export-unavailable"), and always the imports
// ("settings-import-unavailable").
class UnavailableDataActions : public QWidget {
    Q_OBJECT
public:
    explicit UnavailableDataActions(bool exportUnavailable, QWidget* parent = nullptr);
};

}  // namespace vellumby
