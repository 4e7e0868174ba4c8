#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "application/online_app_services.h"
#include "domain/entities/account_settings_record.h"
#include "domain/entities/category_record.h"
#include "domain/repositories/account_settings_repository.h"
#include "domain/repositories/categories_repository.h"
#include "domain/repositories/repository_scope.h"
#include "ui/settings/data_settings_cards.h"
#include "utils/stream.h"
#include "widgets/field_scroll_area.h"

class QCheckBox;
class QPushButton;
class QVBoxLayout;

namespace vellumby {

class AmplitudeService;
class SettingsEditor;
class SettingsEditorModel;
class SettingsTile;

// What the settings screen is given by the shell.
struct MoreRepositoryInputs {
    std::shared_ptr<CategoriesRepository> categories;
    std::shared_ptr<AccountSettingsRepository> accountSettings;
    // The usage of a local profile's database; empty for an online account.
    LocalDatabaseUsageCard::Reader readLocalDatabaseUsage;
    // The scope's export, or none (the card of unavailable actions then names it).
    std::shared_ptr<MarkdownExport> markdownExport;
    std::shared_ptr<OnlineAppServices> services;
    std::shared_ptr<AmplitudeService> analytics;
    // The shell's confirm-and-switch-mode action and the logout of an account.
    std::function<QCoro::Task<void>()> confirmSwitchMode;
    std::function<QCoro::Task<void>()> logout;
    // Makes the category settings page that the categories entry pushes.
    std::function<QWidget*()> makeCategorySettingsPage;
    std::function<void()> openAttachmentManagement;
    std::function<void()> openUpgradePage;
    // Asks where an export's archive goes; empty: the save-file dialog (`chooseZipSavePath`).
    SavePathChooser chooseArchivePath;
    // The device's supported UTC offset, or none; empty: `systemFixedUtcOffset`.
    std::function<std::optional<QString>()> systemUtcOffset;
    // Opens an outside address; empty: `launchExternalUrl`.
    std::function<bool(const QString&)> launchUrl;
};

// The body of the settings screen ("more-tab"), one scrolling column: the scope's usage (a
// local profile's database, or an account's storage and assistant figures), the categories
// entry ("open-category-settings"), the account settings editor over the live settings
// record, the linked sign-in methods of an account, the analytics switch
// ("analytics-enabled"), the mode switch ("switch-app-mode") and an account's logout
// ("logout-online-account"), the export cards and the community links. A failed categories
// or settings query shows its own error entry with a retry ("categories-stream-error" with
// "retry-settings-categories"; "account-settings-stream-error" with
// "retry-account-settings").
class MoreRepositoryView : public FieldScrollArea {
    Q_OBJECT
public:
    // The number of categories the category settings page allows.
    static constexpr int kMaxCategories = 4;

    MoreRepositoryView(RepositoryScope scope, MoreRepositoryInputs inputs,
                       QWidget* parent = nullptr);
    ~MoreRepositoryView() override;

    // The editor's state while a settings record is shown, else none.
    SettingsEditorModel* editorModel() const { return editorModel_; }

private:
    void watchCategories();
    void watchSettings();
    void renderCategories();
    void renderSettings();
    QCoro::Task<void> openCategories();
    void setAnalytics(bool enabled);

    RepositoryScope scope_;
    MoreRepositoryInputs inputs_;

    std::optional<QList<CategoryRecord>> categories_;
    bool categoriesFailed_ = false;
    Subscription categoriesSubscription_;
    std::optional<AccountSettingsRecord> settings_;
    bool settingsFailed_ = false;
    Subscription settingsSubscription_;

    QVBoxLayout* column_;
    SettingsTile* categoriesEntry_;
    QWidget* categoriesError_;
    QWidget* settingsLoading_;
    QWidget* settingsError_;
    QVBoxLayout* editorSlot_;
    // The control that Tab reaches last before the editor.
    QWidget* beforeEditor_ = nullptr;
    SettingsEditorModel* editorModel_ = nullptr;
    SettingsEditor* editor_ = nullptr;
    QCheckBox* analytics_ = nullptr;
};

}  // namespace vellumby
