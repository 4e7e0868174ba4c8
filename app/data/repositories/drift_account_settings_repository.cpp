#include "data/repositories/drift_account_settings_repository.h"

#include "data/repositories/account_settings_validation.h"
#include "data/repositories/drift_tasks_repository.h"
#include "sync/contracts/sync_v5_contract.h"

namespace vellumby {

namespace {

const QString kSettingsTable = QStringLiteral("account_settings_cache");
const QString kSettingsQuery =
    QStringLiteral("SELECT * FROM account_settings_cache WHERE singleton_id = ?");

// Moves the active timed tasks to `utcOffset` inside a settings write; gives whether all of
// them are moved, so that the settings change can follow in the same write. One mutation
// holds the settings change and at most `limit - 1` task changes; in an account with more
// timed tasks, one write moves up to `limit` tasks that are not on the offset yet and the
// settings wait for a later write.
bool moveTimedTasks(DriftWriteContext& context, const QString& utcOffset) {
    constexpr std::size_t limit = SyncV5Contract::maxChangesPerMutation;
    const SqlRows tasks = DriftTasksRepository::timedTasks(context);
    if (!context.isAccount() || tasks.size() < limit) {
        for (const auto& task : tasks)
            DriftTasksRepository::rescheduleTask(context, task, utcOffset);
        return true;
    }
    std::vector<const SqlRow*> pending;
    for (const auto& task : tasks) {
        if (task.optText(QStringLiteral("utc_offset")) != utcOffset) pending.push_back(&task);
    }
    const std::size_t moved = std::min(pending.size(), limit);
    for (std::size_t i = 0; i < moved; ++i) {
        DriftTasksRepository::rescheduleTask(context, *pending[i], utcOffset);
    }
    return pending.size() < limit;
}

// One write of a settings save; gives false when the settings must wait for another write.
bool saveSettingsStep(DriftWriteContext& context, const AccountSettingsRecord& record,
                      const AccountLocalePatch& localePatch, bool markTimezoneFirstRunHandled) {
    const auto stored = context.selectOne(
        QStringLiteral("SELECT utc_offset, locale, server_version, timezone_first_run_handled "
                       "FROM account_settings_cache WHERE singleton_id = ?"),
        {kSingleRowKey});
    std::optional<QString> locale;
    if (localePatch.kind == AccountLocalePatchKind::preserve) {
        const auto storedLocale =
            stored ? stored->optText(QStringLiteral("locale")) : std::optional<QString>();
        locale = storedLocale ? storedLocale : record.locale;
    }
    const bool handled =
        markTimezoneFirstRunHandled ||
        (stored && stored->integer(QStringLiteral("timezone_first_run_handled")) == 1);
    if (stored && stored->text(QStringLiteral("utc_offset")) != record.utcOffset &&
        !moveTimedTasks(context, record.utcOffset)) {
        return false;
    }
    const QString entityId = context.scope().uuid();
    context.captureRollback(SyncV5EntityType::accountSetting, entityId);
    const QString morning = record.reminderTimes.at(0);
    const QString evening = record.reminderTimes.at(1);
    context.execute(
        QStringLiteral(
            "INSERT INTO account_settings_cache (singleton_id, utc_offset, morning_reminder_time, "
            "evening_reminder_time, locale, timezone_first_run_handled, updated_at, "
            "server_version, local_revision) VALUES (?, ?, ?, ?, ?, ?, ?, 1, 1) "
            "ON CONFLICT(singleton_id) DO UPDATE SET utc_offset = excluded.utc_offset, "
            "morning_reminder_time = excluded.morning_reminder_time, evening_reminder_time = "
            "excluded.evening_reminder_time, locale = excluded.locale, "
            "timezone_first_run_handled = excluded.timezone_first_run_handled, updated_at = "
            "excluded.updated_at, local_revision = account_settings_cache.local_revision + 1"),
        {kSingleRowKey, record.utcOffset, morning, evening, locale, handled ? 1 : 0,
         context.nowEpochMs()},
        {kSettingsTable});
    nlohmann::ordered_json payload;
    payload["utc_offset"] = record.utcOffset.toStdString();
    payload["morning_reminder_time"] = morning.toStdString();
    payload["evening_reminder_time"] = evening.toStdString();
    payload["locale"] =
        locale ? nlohmann::ordered_json(locale->toStdString()) : nlohmann::ordered_json(nullptr);
    context.upsertChange(SyncV5EntityType::accountSetting, entityId,
                         stored ? stored->integer(QStringLiteral("server_version")) : 0, payload);
    return true;
}

}  // namespace

DriftAccountSettingsRepository::DriftAccountSettingsRepository(
    std::shared_ptr<DriftRepositoryStore> store)
    : store_(std::move(store)) {}

AccountSettingsRecord DriftAccountSettingsRepository::recordFromRow(const SqlRow& row) {
    return AccountSettingsRecord{
        .utcOffset = row.text(QStringLiteral("utc_offset")),
        .reminderTimes = {row.text(QStringLiteral("morning_reminder_time")),
                          row.text(QStringLiteral("evening_reminder_time"))},
        .locale = row.optText(QStringLiteral("locale")),
        .timezoneFirstRunHandled = row.integer(QStringLiteral("timezone_first_run_handled")) == 1,
    };
}

Stream<AccountSettingsRecord> DriftAccountSettingsRepository::watchSettings() {
    SqlArgs args;
    args.push_back(kSingleRowKey);
    return store_->watch(kSettingsQuery, {kSettingsTable}, std::move(args))
        .map([](const SqlRows& rows) {
            return rows.empty() ? AccountSettingsRecord::defaults() : recordFromRow(rows.front());
        });
}

QCoro::Task<void> DriftAccountSettingsRepository::saveSettings(AccountSettingsRecord record,
                                                               AccountLocalePatch localePatch,
                                                               bool markTimezoneFirstRunHandled) {
    AccountSettingsValidation::validate(record);
    auto action = [record, localePatch, markTimezoneFirstRunHandled](DriftWriteContext& context) {
        return saveSettingsStep(context, record, localePatch, markTimezoneFirstRunHandled);
    };
    // Every write but the last moves a full mutation of tasks off the old offset, so the
    // series ends.
    for (;;) {
        const bool saved = co_await store_->write(action);
        if (saved) break;
    }
}

}  // namespace vellumby
