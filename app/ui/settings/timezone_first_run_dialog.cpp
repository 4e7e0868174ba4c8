/*
 * Builds a dialog with one choice and one button and keeps it open until its choice is stored. The
 * constructor picks the starting offset and fills the box; from then on offset_ follows the user's
 * choice. save() sends a copy of the record with that offset, and render() shows the two flags
 * saving_ and saveFailed_ as disabled controls and the error line. After a failure the controls
 * come back, so the same button tries again.
 */
#include "ui/settings/timezone_first_run_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "data/repositories/account_settings_validation.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "widgets/choice_box.h"

namespace vellumby {

namespace {

Q_LOGGING_CATEGORY(settingsLog, "vellumby.settings")

bool isSupported(const QString& offset) {
    // The match is by exact text: an offset written "+3:00" does not equal an entry "+03:00".
    const QList<FixedUtcOffsetEntry>& offsets = AccountSettingsValidation::supportedOffsets();
    return std::any_of(offsets.begin(), offsets.end(),
                       [&](const FixedUtcOffsetEntry& entry) { return entry.offset == offset; });
}

}  // namespace

TimezoneFirstRunDialog::TimezoneFirstRunDialog(
    QWidget* context, std::shared_ptr<AccountSettingsRepository> repository,
    AccountSettingsRecord record, std::function<std::optional<QString>()> systemOffset)
    : Dialog(context, i18n::tr(QStringLiteral("settings.repository.first_run_title"))),
      repository_(std::move(repository)),
      record_(std::move(record)) {
    setObjectName(QStringLiteral("timezone-first-run-dialog"));
    setDismissible(false);
    // With the click beside already ignored, Escape is turned off too, which leaves the save as
    // the way out.
    setEscapeCloses(false);
    // An empty function counts as a device without a known offset.
    const std::optional<QString> device = systemOffset ? systemOffset() : std::nullopt;
    offset_ = device && isSupported(*device) ? *device : record_.utcOffset;

    auto* content = new QWidget(card());
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* description =
        new QLabel(i18n::tr(QStringLiteral("settings.repository.first_run_description")), content);
    description->setWordWrap(true);
    theme::setTextRole(description, theme::TextRole::secondary);
    layout->addWidget(description);

    auto* label =
        new QLabel(i18n::tr(QStringLiteral("settings.repository.select_timezone")), content);
    layout->addWidget(label);
    offsets_ = new ChoiceBox(content);
    offsets_->setObjectName(QStringLiteral("timezone-first-run-offset"));
    for (const FixedUtcOffsetEntry& entry : AccountSettingsValidation::supportedOffsets()) {
        offsets_->addItem(entry.label(), entry.offset);
    }
    // The item data, not the label, is searched. findData() gives -1 for an offset missing from
    // the list, and the box then starts with nothing selected.
    offsets_->setCurrentIndex(offsets_->findData(offset_));
    // activated is sent for a choice by the user and not for setCurrentIndex(), so the
    // preselection above does not pass through here.
    connect(offsets_, &QComboBox::activated, this,
            [this](int index) { offset_ = offsets_->itemData(index).toString(); });
    layout->addWidget(offsets_);

    error_ = new QLabel(i18n::tr(QStringLiteral("settings.repository.save_error")), content);
    error_->setObjectName(QStringLiteral("timezone-first-run-error"));
    error_->setWordWrap(true);
    theme::setTextRole(error_, theme::TextRole::error);
    layout->addWidget(error_);

    body()->addWidget(content);

    save_ = card()->addButton(i18n::tr(QStringLiteral("common.save")), QVariant(),
                              ButtonStyle::filled, true);
    save_->setObjectName(QStringLiteral("timezone-first-run-save"));
    // The button saves instead of answering: only a stored answer closes the dialog.
    save_->disconnect(card());
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    render();
}

void TimezoneFirstRunDialog::render() {
    offsets_->setEnabled(!saving_);
    save_->setEnabled(!saving_);
    save_->setText(saving_ ? i18n::tr(QStringLiteral("settings.repository.saving"))
                           : i18n::tr(QStringLiteral("common.save")));
    error_->setVisible(saveFailed_);
}

QCoro::Task<void> TimezoneFirstRunDialog::save() {
    if (saving_) co_return;
    QPointer<TimezoneFirstRunDialog> self(this);
    saving_ = true;
    saveFailed_ = false;
    render();
    AccountSettingsRecord next = record_;
    next.utcOffset = offset_;
    next.timezoneFirstRunHandled = false;
    // Held locally so that the repository outlasts the request even if the dialog is destroyed.
    std::shared_ptr<AccountSettingsRepository> repository = repository_;
    bool saved = false;
    try {
        co_await repository->saveSettings(next, {}, true);
        saved = true;
    } catch (const std::exception& error) {
        qCWarning(settingsLog) << "the account's UTC offset was not saved:" << error.what();
    }
    if (!self) co_return;
    if (saved) {
        // saving_ stays true on this path, so the button stays disabled and a further save()
        // returns at once while the dialog closes.
        finish(true);
        co_return;
    }
    saving_ = false;
    saveFailed_ = true;
    render();
}

QCoro::Task<void> showTimezoneFirstRunDialog(QWidget* context,
                                             std::shared_ptr<AccountSettingsRepository> repository,
                                             AccountSettingsRecord record,
                                             std::function<std::optional<QString>()> systemOffset) {
    auto* dialog = new TimezoneFirstRunDialog(context, std::move(repository), std::move(record),
                                              std::move(systemOffset));
    // The answer of run() is not used: callers learn just that the dialog has closed.
    co_await dialog->run();
}

}  // namespace vellumby
