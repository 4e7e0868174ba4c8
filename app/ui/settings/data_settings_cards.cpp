/*
 * Provides the settings cards for a user's data: one exports a Markdown archive, one shows how
 * much the local database holds, and one lists actions that are switched off. The first two run
 * their slow work as coroutines on the card, keep its state in members and let render() bring the
 * widgets in line with that state. A card can be destroyed while such a coroutine waits, so each
 * holds a QPointer to it and checks that before touching members again. The export also shares a
 * cancellation flag with the exporter, which the card's destructor sets.
 */
#include "ui/settings/data_settings_cards.h"

#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "data/attachments/file_dialog_choice.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/settings/settings_tile.h"
#include "utils/errors.h"
#include "widgets/buttons.h"
#include "widgets/dialog.h"
#include "widgets/material_icon.h"
#include "widgets/snack_bar.h"
#include "widgets/wrapped_text_view.h"

namespace vellumby {

namespace {

QString cardText(const char* key, const Translator::Arguments& args = {}) {
    return i18n::tr(QString::fromLatin1(key), args);
}

QFrame* makeDataCard(QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setProperty("variant", QStringLiteral("card"));
    return card;
}

}  // namespace

// The colons of the time become hyphens because Windows does not allow a colon in a file name. A
// time of 14:07:09.042 ends the name with T14-07-09.042.zip; the dot before the milliseconds
// stays.
QString markdownArchiveFileName(const QDateTime& localTime) {
    QString stamp = localTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
    return QStringLiteral("tessmark-") + stamp + QStringLiteral(".zip");
}

QCoro::Task<std::optional<QString>> chooseZipSavePath(QWidget* context, QString title,
                                                      QString suggestedName) {
    // The context is used only here, before the wait, to find the window that the dialog belongs
    // to; without a context the dialog has no parent.
    auto* dialog = new QFileDialog(context ? context->window() : nullptr, title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("ZIP (*.zip)"));
    // A name typed without an extension gets this one, so notes is returned as notes.zip.
    dialog->setDefaultSuffix(QStringLiteral("zip"));
    dialog->setDirectory(file_dialog::startFolder());
    dialog->selectFile(suggestedName);
    const QStringList chosen = co_await file_dialog::chosenFiles(dialog);
    if (chosen.isEmpty()) co_return std::nullopt;
    co_return chosen.first();
}

// ---- Export card ----

MarkdownExportCard::MarkdownExportCard(std::shared_ptr<MarkdownExport> exporter,
                                       SavePathChooser choose, QWidget* parent)
    : QFrame(parent), exporter_(std::move(exporter)), choose_(std::move(choose)) {
    // With no chooser given, the save-file dialog is used, so runExport() can rely on choose_
    // being callable.
    if (!choose_) choose_ = chooseZipSavePath;
    setObjectName(QStringLiteral("markdown-export-card"));
    setProperty("variant", QStringLiteral("card"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    entry_ = new SettingsTile(QStringLiteral("download"),
                              cardText("settings.sections.export.title"), {}, {}, this);
    entry_->setObjectName(QStringLiteral("settings-export-markdown"));
    connect(entry_, &QPushButton::clicked, this, &MarkdownExportCard::startExport);
    layout->addWidget(entry_);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("settings-export-progress"));
    // A range from 0 to 0 makes the bar a busy indicator without a percentage; the counts appear
    // in the entry's subtitle instead.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    layout->addWidget(progress_);
    render();
}

MarkdownExportCard::~MarkdownExportCard() {
    // The flag is shared with the running build, which can outlive the card, and setting it is how
    // the build learns that it should stop. The pointer is null until the first export starts.
    if (cancellation_) cancellation_->store(true);
}

void MarkdownExportCard::startExport() {
    // The entry stays enabled while the save dialog is open, so a second click can still arrive
    // here and has to be dropped. The Task returned by runExport() is discarded, which does not
    // stop the coroutine.
    if (isExporting()) return;
    runExport();
}

void MarkdownExportCard::setChoosing(bool choosing) {
    // There is no render() here, unlike in setExporting(): choosing a file changes nothing that
    // the card shows.
    choosing_ = choosing;
    // The page this card is on refuses the user's back while an export is under way.
    setProperty("blocksBack", isExporting());
}

void MarkdownExportCard::setExporting(bool exporting) {
    // The flag has to change first, since both isExporting() and render() read it.
    exporting_ = exporting;
    setProperty("blocksBack", isExporting());
    render();
}

void MarkdownExportCard::render() {
    entry_->setTitle(cardText("settings.sections.export.title"));
    // Both counts are reset when an export starts, so the text begins with 0 of 0 until the first
    // progress report arrives.
    entry_->setSubtitle(exporting_ ? cardText("settings.sections.export.progress",
                                              {{QStringLiteral("done"), QString::number(done_)},
                                               {QStringLiteral("total"), QString::number(total_)}})
                                   : cardText("settings.sections.export.markdown_description"));
    entry_->setEnabled(!exporting_);
    progress_->setVisible(exporting_);
}

QCoro::Task<void> MarkdownExportCard::runExport() {
    QPointer<MarkdownExportCard> self(this);
    done_ = 0;
    total_ = 0;
    // Each export gets a flag of its own. The coroutine holds it together with the card, so it
    // still exists for the build after the card is gone.
    auto cancellation = std::make_shared<std::atomic<bool>>(false);
    cancellation_ = cancellation;
    // The exporter and the chooser are copied into the coroutine, because the card's own members
    // vanish with the card while either may still be at work.
    std::shared_ptr<MarkdownExport> exporter = exporter_;
    SavePathChooser choose = choose_;
    bool hadKeyboard = false;
    QPointer<QWidget> keyboardWhileExporting;
    bool failed = false;
    bool unwritable = false;
    std::optional<QStringList> missing;
    // Nothing shows as running while the user picks the file: a cancelled dialog leaves the
    // card as it was.
    setChoosing(true);
    try {
        const std::optional<QString> path =
            co_await choose(this, cardText("settings.sections.export.title"),
                            markdownArchiveFileName(QDateTime::currentDateTime()));
        if (!self) co_return;
        // No wait lies between this call and setExporting(true), so although blocksBack turns
        // false for a moment, no user input can come in between.
        setChoosing(false);
        // A missing path and an empty one both count as cancelled: nothing is built, missing stays
        // unset and no message follows.
        if (path && !path->isEmpty()) {
            // The disabled entry hands the keyboard on to the next control; it takes it back
            // when the export ends unless the user went elsewhere meanwhile.
            hadKeyboard = window()->focusWidget() == entry_;
            setExporting(true);
            // Disabling the entry has just moved the focus; its new holder is remembered so that
            // the end of the export can tell this automatic move from one the user made.
            keyboardWhileExporting = window()->focusWidget();
            MarkdownExport::ProgressCallback onProgress = [self](int done, int total) {
                // A progress report can still come after the card was removed, so the callback
                // checks for itself.
                if (!self) return;
                self->done_ = done;
                self->total_ = total;
                self->render();
            };
            MarkdownExportResult result = co_await exporter->build(*path, onProgress, cancellation);
            if (!self) co_return;
            // From here on missing has a value. An empty list stands for a complete archive, while
            // no value at all means that nothing was built.
            missing = result.missingAttachments;
        }
    } catch (const MarkdownExportCancelled&) {
        // The card went: nothing to tell.
    } catch (const MarkdownExportTargetUnwritable&) {
        // Trying again would fail the same way: the user is asked for another folder.
        unwritable = true;
    } catch (const std::exception&) {
        failed = true;
    }
    // This check is needed again because an exception from either wait skips the checks inside the
    // try block.
    if (!self) co_return;
    // If the chooser threw, setChoosing(false) was never reached and the flag is still set. It is
    // cleared before setExporting(false), which works out blocksBack from both flags.
    choosing_ = false;
    setExporting(false);
    QWidget* focused = window()->focusWidget();
    // The entry must be enabled again by now, as a disabled widget cannot take the focus. If the
    // focus went from the entry to a neighbour and is still there, or is nowhere, the entry gets
    // it back; if the user moved it to a third control, it stays there.
    if (hadKeyboard && (!focused || focused == keyboardWhileExporting))
        entry_->setFocus(Qt::OtherFocusReason);
    // At most one message is shown. When none of the branches applies, the export was cancelled
    // and the card simply returns to its idle look.
    if (unwritable) {
        showSnackBar(
            this, {.text = cardText("settings.sections.export.folder_unwritable"), .error = true});
    } else if (failed) {
        showSnackBar(this, {.text = cardText("settings.sections.export.failed"), .error = true});
    } else if (missing && missing->isEmpty()) {
        showSnackBar(this, {.text = cardText("settings.sections.export.saved")});
    } else if (missing) {
        co_await showMissing(*missing);
    }
}

QCoro::Task<void> MarkdownExportCard::showMissing(QStringList missing) {
    auto* dialog = new Dialog(this, cardText("settings.sections.export.partial"));
    dialog->setObjectName(QStringLiteral("settings-export-missing"));
    // The explanation wraps to the dialog; below it the labels, one per line, each broken
    // inside itself where it is longer than the dialog is wide (a file name, its id), so that
    // every one is read whole; the card scrolls a long list.
    auto* message = new QLabel(cardText("settings.sections.export.missing"), dialog->card());
    message->setObjectName(QStringLiteral("settings-export-missing-message"));
    message->setWordWrap(true);
    dialog->body()->addWidget(message);
    auto* text = new WrappedTextView(dialog->card());
    text->setObjectName(QStringLiteral("settings-export-missing-text"));
    QStringList lines;
    // The view takes rich text, so each label is escaped before joining: R&D.png becomes
    // R&amp;D.png. Only the line breaks added by the join then act as markup.
    for (const QString& line : missing) lines << line.toHtmlEscaped();
    text->setRichText(lines.join(QStringLiteral("<br>")));
    dialog->body()->addWidget(text);
    dialog->addButton(i18n::tr(QStringLiteral("common.close")), true, ButtonStyle::text, true);
    co_await dialog->run();
}

// ---- Local database usage ----

LocalDatabaseUsageCard::LocalDatabaseUsageCard(Reader reader, QWidget* parent)
    : QFrame(parent), reader_(std::move(reader)) {
    setObjectName(QStringLiteral("local-database-usage"));
    setProperty("variant", QStringLiteral("card"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 8);
    layout->setSpacing(6);
    auto* title = new QLabel(cardText("settings.local_usage.title"), this);
    title->setWordWrap(true);
    theme::setTextRole(title, theme::TextRole::title);
    layout->addWidget(title);
    auto* description = new QLabel(cardText("settings.local_usage.description"), this);
    description->setWordWrap(true);
    theme::setTextRole(description, theme::TextRole::secondary);
    layout->addWidget(description);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("local-usage-progress"));
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    layout->addWidget(progress_);
    notes_ = new QLabel(this);
    notes_->setObjectName(QStringLiteral("local-usage-notes"));
    notes_->setWordWrap(true);
    layout->addWidget(notes_);
    bytes_ = new QLabel(this);
    bytes_->setObjectName(QStringLiteral("local-usage-bytes"));
    bytes_->setWordWrap(true);
    layout->addWidget(bytes_);
    error_ = new QLabel(cardText("settings.local_usage.error"), this);
    error_->setObjectName(QStringLiteral("local-usage-error"));
    error_->setWordWrap(true);
    theme::setTextRole(error_, theme::TextRole::error);
    layout->addWidget(error_);
    refresh_ = makeButton(ButtonStyle::text, {}, this);
    refresh_->setObjectName(QStringLiteral("refresh-local-usage"));
    refresh_->setIcon(material_icons::icon(QStringLiteral("refresh")));
    // This has to be filled before the render() at the end of the constructor, which dereferences
    // it.
    refreshKeyboard_.emplace(refresh_);
    connect(refresh_, &QPushButton::clicked, this, &LocalDatabaseUsageCard::refresh);
    layout->addWidget(refresh_, 0, Qt::AlignLeft);
    render();
}

void LocalDatabaseUsageCard::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // A show event comes each time the card becomes visible again, for instance after a change of
    // page; the flag limits the automatic read to the first one.
    if (!started_) {
        started_ = true;
        refresh();
    }
}

void LocalDatabaseUsageCard::setReader(Reader reader) {
    reader_ = std::move(reader);
    // Before the first showing the new reader is only stored, and showEvent() will use it. Later
    // the numbers on screen belong to the old reader, so a new read starts at once.
    if (started_) refresh();
}

void LocalDatabaseUsageCard::refresh() {
    // Setting the flag here too keeps a refresh() made before the first showing from being
    // followed by a second read in showEvent().
    started_ = true;
    read();
}

QCoro::Task<void> LocalDatabaseUsageCard::read() {
    QPointer<LocalDatabaseUsageCard> self(this);
    // Each read takes the next number and compares it after its wait. If read 1 is still waiting
    // when setReader() starts read 2, generation_ is 2, so read 1 finds 1 against 2 and leaves
    // without touching the state, whichever of them ends first.
    const int generation = ++generation_;
    state_ = ReadState::pending;
    render();
    // The copy keeps the callable alive during the wait, even if setReader() replaces reader_ or
    // the card goes.
    Reader reader = reader_;
    std::optional<LocalDatabaseUsage> usage;
    try {
        if (!reader) throw StateError(QStringLiteral("No local usage reader"));
        usage = co_await reader();
    } catch (const std::exception&) {
        usage.reset();
    }
    // Only the newest read is shown.
    if (!self || generation != generation_) co_return;
    state_ = usage ? ReadState::done : ReadState::failed;
    // A failed read leaves the earlier numbers in usage_, but render() shows them only in the done
    // state.
    if (usage) usage_ = *usage;
    render();
}

void LocalDatabaseUsageCard::render() {
    // The state decides which one of three views is visible: the busy bar, the error, or the two
    // lines of numbers. As state_ starts as pending, a new card shows the busy bar even before its
    // first read.
    progress_->setVisible(state_ == ReadState::pending);
    error_->setVisible(state_ == ReadState::failed);
    notes_->setVisible(state_ == ReadState::done);
    bytes_->setVisible(state_ == ReadState::done);
    if (state_ == ReadState::done) {
        notes_->setText(cardText("settings.local_usage.notes",
                                 {{QStringLiteral("count"), QString::number(usage_.noteCount)}}));
        bytes_->setText(
            cardText("settings.local_usage.bytes",
                     {{QStringLiteral("bytes"), QString::number(usage_.allocatedBytes)}}));
    }
    refresh_->setText(state_ == ReadState::failed ? i18n::tr(QStringLiteral("common.retry"))
                                                  : cardText("settings.local_usage.refresh"));
    // Pressed with Space or a click, the button keeps the keyboard through the read: the card
    // holds it meanwhile, so the page neither scrolls to the next control nor leaves Space there.
    refreshKeyboard_->setEnabled(state_ != ReadState::pending, this);
}

// ---- Unavailable data actions ----

UnavailableDataActions::UnavailableDataActions(bool exportUnavailable, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("unavailable-data-actions"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The key is used as the tile's object name, not looked up as a translation. The lambda
    // captures by reference and is called only inside this constructor.
    auto addEntry = [&](const char* key, const QString& icon, const QString& title,
                        const QString& subtitle) {
        QFrame* card = makeDataCard(this);
        auto* cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(4, 4, 4, 4);
        auto* tile = new SettingsTile(icon, title, subtitle, {}, card);
        tile->setObjectName(QString::fromLatin1(key));
        tile->setEnabled(false);
        cardLayout->addWidget(tile);
        layout->addWidget(card);
    };
    if (exportUnavailable) {
        addEntry("settings-export-unavailable", QStringLiteral("download"),
                 cardText("settings.sections.export.title"),
                 cardText("settings.sections.export.unavailable"));
    }
    QStringList sources;
    // Each name completes a translation key, as in settings.sections.import.logseq. The translated
    // names are joined with commas into a second line below the explanation.
    for (const char* source : {"logseq", "obsidian", "notion", "text_files"}) {
        sources << i18n::tr(QStringLiteral("settings.sections.import.") +
                            QString::fromLatin1(source));
    }
    addEntry("settings-import-unavailable", QStringLiteral("upload"),
             cardText("settings.sections.import.title"),
             cardText("settings.sections.import.unavailable") + QLatin1Char('\n') +
                 sources.join(QStringLiteral(", ")));
}

}  // namespace vellumby
