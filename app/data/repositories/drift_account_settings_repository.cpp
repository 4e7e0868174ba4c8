/*
 * Stores the account settings in a single cached row and records each save as a sync change. A
 * save validates the record and then hands the store a step that runs once per context of a
 * series. Each run lists the tasks still to be moved to a new offset, puts the settings write
 * after them and executes as many pieces as fit. The set of moved ids is shared between the runs,
 * so a later one continues where the earlier one stopped. Reading goes the other way, from the
 * watched row back to a record, with defaults while no row exists.
 */
#include "data/repositories/drift_account_settings_repository.h"

#include <QSet>
#include <memory>

#include "data/repositories/account_settings_validation.h"
#include "data/repositories/drift_tasks_repository.h"
#include "data/repositories/series_step.h"

namespace vellumby {

namespace {

const QString kSettingsTable = QStringLiteral("account_settings_cache");
const QString kSettingsQuery =
    QStringLiteral("SELECT * FROM account_settings_cache WHERE singleton_id = ?");

// The tasks that a new offset moves: every active timed task that an earlier context of the
// same save has not moved yet (`moved`: their ids).
SqlRows tasksToMove(DriftWriteContext& context, const QSet<QString>& moved) {
    SqlRows pending;
    for (auto& task : DriftTasksRepository::timedTasks(context)) {
        if (!moved.contains(task.text(QStringLiteral("id")))) pending.push_back(std::move(task));
    }
    return pending;
}

// Needs a validated record, since it reads both reminder times by index. The row and the queued
// change are written through the same context.
void storeSettings(DriftWriteContext& context, const AccountSettingsRecord& record,
                   const std::optional<QString>& locale, bool handled, qint64 baseServerVersion) {
    const QString entityId = context.scope().uuid();
    // Comes before the upsert, because a snapshot taken after it would already hold the new
    // values.
    context.captureRollback(SyncV5EntityType::accountSetting, entityId);
    const QString morning = record.reminderTimes.at(0);
    const QString evening = record.reminderTimes.at(1);
    // A first save inserts both versions as 1. A later one leaves server_version as it is stored
    // and raises only local_revision, for example from 4 to 5.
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
    // The first-run flag is left out of the payload and stays in the local row. The locale key is
    // present even without a locale, as an explicit null.
    nlohmann::ordered_json payload;
    payload["utc_offset"] = record.utcOffset.toStdString();
    payload["morning_reminder_time"] = morning.toStdString();
    payload["evening_reminder_time"] = evening.toStdString();
    payload["locale"] =
        locale ? nlohmann::ordered_json(locale->toStdString()) : nlohmann::ordered_json(nullptr);
    context.upsertChange(SyncV5EntityType::accountSetting, entityId, baseServerVersion, payload);
}

// One context of a settings save: the tasks to move, then the settings, as far as they fit
// one mutation; gives false when the settings wait for the next context of the series. The
// tasks it moves are added to `moved`.
bool saveSettingsStep(DriftWriteContext& context, const AccountSettingsRecord& record,
                      const AccountLocalePatch& localePatch, bool markTimezoneFirstRunHandled,
                      QSet<QString>& moved) {
    const auto stored = context.selectOne(
        QStringLiteral("SELECT utc_offset, locale, server_version, timezone_first_run_handled "
                       "FROM account_settings_cache WHERE singleton_id = ?"),
        {kSingleRowKey});
    // With preserve, a stored locale wins over the record's, which is used only when there is no
    // row or its locale is null.
    std::optional<QString> locale;
    if (localePatch.kind == AccountLocalePatchKind::preserve) {
        const auto storedLocale =
            stored ? stored->optText(QStringLiteral("locale")) : std::optional<QString>();
        locale = storedLocale ? storedLocale : record.locale;
    }
    // Once stored as 1 the flag stays set, whatever later saves pass. The record's own
    // timezoneFirstRunHandled is not consulted.
    const bool handled =
        markTimezoneFirstRunHandled ||
        (stored && stored->integer(QStringLiteral("timezone_first_run_handled")) == 1);
    std::vector<SeriesStep> pieces;
    if (stored && stored->text(QStringLiteral("utc_offset")) != record.utcOffset) {
        for (const auto& task : tasksToMove(context, moved)) {
            // Each task is a piece of its own, so a series can break between any two tasks. The
            // lambda copies the task and the offset because it runs after this loop's rows are
            // gone.
            pieces.push_back({[task, offset = record.utcOffset](DriftWriteContext& c) {
                DriftTasksRepository::rescheduleTask(c, task, offset);
            }});
        }
    }
    const qint64 baseServerVersion = stored ? stored->integer(QStringLiteral("server_version")) : 0;
    // The settings must stay the last piece. Until they are stored, the row still holds the old
    // offset, and that difference is what makes the next context list the remaining tasks again.
    pieces.push_back({[record, locale, handled, baseServerVersion](DriftWriteContext& c) {
        storeSettings(c, record, locale, handled, baseServerVersion);
    }});
    const bool done = runSeriesSteps(context, pieces);
    // The ids come from the changes the context recorded and not from the pieces, since only some
    // of the pieces may have run.
    for (const auto& change : context.changes()) {
        if (change.at("entity_type") == "note")
            moved.insert(QString::fromStdString(change.at("entity_id").get<std::string>()));
    }
    return done;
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

// The query is bound to the single row's key, so the first row is the only one of interest; before
// any save the stream gives the defaults.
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
    // Held by shared pointer so that each context sees the ids added by earlier ones, even where
    // the step itself is copied.
    auto moved = std::make_shared<QSet<QString>>();
    auto step = [record, localePatch, markTimezoneFirstRunHandled,
                 moved](DriftWriteContext& context) {
        return saveSettingsStep(context, record, localePatch, markTimezoneFirstRunHandled, *moved);
    };
    co_await store_->writeSeries(step);
}

}  // namespace vellumby
