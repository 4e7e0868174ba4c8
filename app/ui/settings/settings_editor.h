#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTime>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "domain/entities/account_settings_record.h"
#include "domain/repositories/account_settings_repository.h"
#include "widgets/keyboard_return.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace vellumby {

class SettingsTile;

// The state of the account settings editor: the chosen UTC offset and the morning and
// evening reminder times, kept apart from the stored record until they are saved. A record
// is taken when the editor is made and whenever a new one arrives while no save runs.
class SettingsEditorModel : public QObject {
    Q_OBJECT
public:
    using SaveAction =
        std::function<QCoro::Task<void>(AccountSettingsRecord, AccountLocalePatch, bool)>;
    using SystemOffset = std::function<std::optional<QString>()>;

    // `systemOffset` null: the device's own offset (`systemFixedUtcOffset`).
    SettingsEditorModel(AccountSettingsRecord record, SaveAction save,
                        SystemOffset systemOffset = {}, QObject* parent = nullptr);

    // "H:M" with hours 0 to 23 and minutes 0 to 59 (each part a decimal integer, white space
    // and a sign allowed around it); anything else gives 09:00.
    static QTime parseTime(const QString& text);
    // "HH:mm".
    static QString formatTime(QTime time);

    // Takes a newly delivered record unless a save runs.
    void takeRecord(const AccountSettingsRecord& record);
    void setOffset(const QString& offset);
    void setMorning(QTime time);
    void setEvening(QTime time);
    // The device's offset when it is a supported one; else the error
    // "settings.repository.unsupported_system_timezone".
    void useSystemTimezone();
    // Saves the chosen values (the locale of the taken record, the stored locale and first-run
    // flag kept). A failure becomes the error; nothing happens while a save runs.
    QCoro::Task<void> save();

    const QString& offset() const { return offset_; }
    QTime morning() const { return morning_; }
    QTime evening() const { return evening_; }
    const std::optional<QString>& error() const { return error_; }
    bool isSaving() const { return saving_; }

signals:
    void changed();

private:
    AccountSettingsRecord record_;
    SaveAction save_;
    SystemOffset systemOffset_;
    QString offset_;
    QTime morning_;
    QTime evening_;
    std::optional<QString> error_;
    bool saving_ = false;
};

// The editor's two cards (UTC offset; reminder times), the error line and the save button.
// Element names: "settings-utc-offset", "use-system-timezone", "settings-morning-time",
// "settings-evening-time", "settings-editor-error", "save-repository-settings".
class SettingsEditor : public QWidget {
    Q_OBJECT
public:
    explicit SettingsEditor(SettingsEditorModel* model, QWidget* parent = nullptr);

    SettingsEditorModel* model() const { return model_; }

private:
    QCoro::Task<void> pickTime(bool morning);
    void render();

    SettingsEditorModel* model_;
    QComboBox* offsets_;
    QPushButton* systemOffset_;
    SettingsTile* morning_;
    SettingsTile* evening_;
    QLabel* error_;
    QPushButton* save_;
    // The controls that step aside while a save runs, each getting the keyboard back after it.
    std::vector<KeyboardReturn> keyboards_;
};

}  // namespace vellumby
