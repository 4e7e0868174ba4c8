/*
 * Stores which mode the app runs in, together with the UUIDs of the last online account and of the
 * local profile, under three separate preference keys. UUIDs pass through RepositoryScope on the
 * way in and out, so callers get the canonical form. The select operations write the UUID before
 * the mode, so an interrupted selection does not leave a mode whose UUID was never stored.
 */
#include "data/preferences/app_mode_selection_store.h"

#include <QUuid>

#include "utils/errors.h"

namespace vellumby {

// This text is the stored form, and load() compares against it, so changing it would make saved
// choices unreadable.
QString appModeSelectionText(AppModeSelection mode) {
    return mode == AppModeSelection::onlineAccount ? QStringLiteral("online_account")
                                                   : QStringLiteral("local_profile");
}

AppModeSelectionStore::AppModeSelectionStore(std::shared_ptr<DevicePreferences> preferences,
                                             std::function<QString()> newUuid)
    : preferences_(std::move(preferences)), newUuid_(std::move(newUuid)) {
    // Tests the member, since the parameter has been moved from.
    if (!preferences_)
        throw ArgumentError(QStringLiteral("preferences"), QStringLiteral("must not be null"));
    if (!newUuid_) {
        newUuid_ = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    }
}

QCoro::Task<std::optional<QString>> AppModeSelectionStore::readValidUuid(QString key,
                                                                         RepositoryScopeType kind) {
    const auto stored = co_await preferences_->readText(key);
    if (!stored) co_return std::nullopt;
    // Stays empty when the text is refused. The removal waits until after the try block because
    // co_await is not allowed inside a catch handler.
    std::optional<QString> canonical;
    try {
        canonical = kind == RepositoryScopeType::localProfile
                        ? RepositoryScope::localProfile(*stored).uuid()
                        : RepositoryScope::onlineAccount(*stored).uuid();
    } catch (const ArgumentError& error) {
        // Only this exact message marks a bad stored UUID; another ArgumentError goes on to the
        // caller. The comparison depends on RepositoryScope's wording.
        if (error.message() != QStringLiteral("must be a canonical UUID")) throw;
    }
    // The stored text is left as it is when valid (even in upper case) and dropped otherwise.
    if (!canonical) co_await preferences_->remove(key);
    co_return canonical;
}

// Not purely a read: an invalid stored UUID is removed on the way. An absent or unknown mode text
// matches neither comparison and leaves the mode empty.
QCoro::Task<SavedAppModeSelection> AppModeSelectionStore::load() {
    const auto modeText = co_await preferences_->readText(kSelectedModeKey);
    auto lastAccount =
        co_await readValidUuid(kLastAccountUuidKey, RepositoryScopeType::onlineAccount);
    auto localProfile =
        co_await readValidUuid(kLocalProfileUuidKey, RepositoryScopeType::localProfile);
    SavedAppModeSelection saved;
    if (modeText == appModeSelectionText(AppModeSelection::onlineAccount)) {
        saved.mode = AppModeSelection::onlineAccount;
    } else if (modeText == appModeSelectionText(AppModeSelection::localProfile)) {
        saved.mode = AppModeSelection::localProfile;
    }
    saved.lastAccountUuid = std::move(lastAccount);
    saved.localProfileUuid = std::move(localProfile);
    co_return saved;
}

QCoro::Task<QString> AppModeSelectionStore::selectLocalProfile() {
    auto uuid = co_await readValidUuid(kLocalProfileUuidKey, RepositoryScopeType::localProfile);
    if (!uuid) {
        // Reached on first use, or after an invalid UUID was dropped. The new one is checked like
        // a stored one, so an unusable result of newUuid_ throws before anything is written.
        uuid = RepositoryScope::localProfile(newUuid_()).uuid();
        co_await preferences_->write(kLocalProfileUuidKey, *uuid);
    }
    co_await preferences_->write(kSelectedModeKey,
                                 appModeSelectionText(AppModeSelection::localProfile));
    co_return *uuid;
}

QCoro::Task<void> AppModeSelectionStore::selectOnlineAccount(QString accountUuid) {
    // Checked before the first write, so a bad UUID changes nothing.
    const QString canonical = RepositoryScope::onlineAccount(accountUuid).uuid();
    co_await preferences_->write(kLastAccountUuidKey, canonical);
    co_await preferences_->write(kSelectedModeKey,
                                 appModeSelectionText(AppModeSelection::onlineAccount));
}

// Leaves the last account's UUID in place, so load() may still report one with this mode.
QCoro::Task<void> AppModeSelectionStore::selectOnlineWithoutAccount() {
    co_await preferences_->write(kSelectedModeKey,
                                 appModeSelectionText(AppModeSelection::onlineAccount));
}

// Both UUIDs stay, so a later selectLocalProfile() returns to the same profile.
QCoro::Task<void> AppModeSelectionStore::clearActiveMode() {
    co_await preferences_->remove(kSelectedModeKey);
}

}  // namespace vellumby
