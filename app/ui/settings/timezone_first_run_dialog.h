#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "domain/entities/account_settings_record.h"
#include "domain/repositories/account_settings_repository.h"
#include "widgets/dialog.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace vellumby {

// Asks a new account once for its fixed UTC offset ("timezone-first-run-dialog"). It starts
// at the device's own offset when that is a supported one, else at the offset of the
// settings it was opened with. Only a successful save closes it: it stores the offset with
// the question marked as answered. A failed save keeps it open with
// "settings.repository.save_error".
class TimezoneFirstRunDialog : public Dialog {
    Q_OBJECT
public:
    // `systemOffset` gives the device's current offset ("+03:00") or none.
    TimezoneFirstRunDialog(QWidget* context, std::shared_ptr<AccountSettingsRepository> repository,
                           AccountSettingsRecord record,
                           std::function<std::optional<QString>()> systemOffset);

    QString offset() const { return offset_; }
    bool isSaving() const { return saving_; }

private:
    QCoro::Task<void> save();
    void render();

    std::shared_ptr<AccountSettingsRepository> repository_;
    AccountSettingsRecord record_;
    QString offset_;
    bool saving_ = false;
    bool saveFailed_ = false;

    QComboBox* offsets_;
    QLabel* error_;
    QPushButton* save_;
};

// Opens the dialog over the window of `context` and completes when it closes after a save.
QCoro::Task<void> showTimezoneFirstRunDialog(QWidget* context,
                                             std::shared_ptr<AccountSettingsRepository> repository,
                                             AccountSettingsRecord record,
                                             std::function<std::optional<QString>()> systemOffset);

}  // namespace vellumby
