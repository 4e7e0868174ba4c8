/*
 * Pins down how error codes and HTTP statuses become sync phases, what a SyncStatus holds by
 * default, and the text name of the phases. A listed code decides the phase whatever the status
 * is; for the other codes tested, a 426 gives updateRequired and anything else gives failed. The
 * tests walk plain tables, so a new code or phase is covered by adding a row.
 */
#include "domain/sync/sync_status.h"

#include <gtest/gtest.h>

using namespace vellumby;

TEST(SyncPhaseForErrorCode, MapsEachListedCodeWhateverTheStatus) {
    const std::vector<std::pair<const char*, SyncPhase>> cases = {
        {"minimum_client_version", SyncPhase::updateRequired},
        {"migration_required", SyncPhase::migrationRequired},
        {"database_unavailable", SyncPhase::databaseUnavailable},
        {"schema_unavailable", SyncPhase::schemaUnavailable},
        {"quota_exceeded", SyncPhase::quotaExceeded},
        {"attachment_quota_exceeded", SyncPhase::quotaExceeded},
        {"storage_unavailable", SyncPhase::storageUnavailable},
        {"object_storage_unavailable", SyncPhase::storageUnavailable},
    };
    for (const auto& [code, phase] : cases) {
        // Eight codes with three statuses give 24 checks. The 426 is the telling one: it would
        // turn an unlisted code into updateRequired, but here it must not override the listed
        // code.
        for (const std::optional<int> status :
             {std::optional<int>(), std::optional<int>(426), std::optional<int>(503)}) {
            SCOPED_TRACE(std::string(code) + " " + (status ? std::to_string(*status) : "none"));
            EXPECT_EQ(syncPhaseForErrorCode(QString::fromUtf8(code), status), phase);
        }
    }
}

TEST(SyncPhaseForErrorCode, OtherCodesFailUnlessTheStatusIs426) {
    // The code is matched exactly, so capitals or a trailing space make a listed code an unknown
    // one. The text "http_426" without a status also fails, which shows that the 426 is read from
    // the status argument and not from the code.
    const std::vector<std::tuple<const char*, std::optional<int>, SyncPhase>> cases = {
        {"http_426", std::nullopt, SyncPhase::failed},
        {"http_426", 426, SyncPhase::updateRequired},
        {"validation_error", 426, SyncPhase::updateRequired},
        {"validation_error", 422, SyncPhase::failed},
        {"QUOTA_EXCEEDED", std::nullopt, SyncPhase::failed},
        {"quota_exceeded ", std::nullopt, SyncPhase::failed},
        {"Migration_Required", std::nullopt, SyncPhase::failed},
        {"offline", std::nullopt, SyncPhase::failed},
        {"", std::nullopt, SyncPhase::failed},
        {"unauthenticated", 401, SyncPhase::failed},
    };
    for (const auto& [code, status, phase] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(syncPhaseForErrorCode(QString::fromUtf8(code), status), phase);
    }
}

TEST(SyncStatus, KeepsItsFieldsAndNamesEveryPhase) {
    const SyncStatus status(SyncPhase::failed, QStringLiteral("stale_generation"), true);
    EXPECT_EQ(status.phase(), SyncPhase::failed);
    EXPECT_EQ(status.errorCode(), QStringLiteral("stale_generation"));
    EXPECT_TRUE(status.hasInstalledSnapshot());
    // With the phase alone given, there is no error code and no installed snapshot.
    const SyncStatus bare(SyncPhase::bootstrapRequired);
    EXPECT_EQ(bare.errorCode(), std::nullopt);
    EXPECT_FALSE(bare.hasInstalledSnapshot());

    // The table does not follow the enum by itself: a phase added there goes unchecked until it
    // gets a row here.
    const std::vector<std::pair<SyncPhase, const char*>> names = {
        {SyncPhase::idle, "idle"},
        {SyncPhase::bootstrapRequired, "bootstrapRequired"},
        {SyncPhase::bootstrapping, "bootstrapping"},
        {SyncPhase::synchronizing, "synchronizing"},
        {SyncPhase::offline, "offline"},
        {SyncPhase::authRequired, "authRequired"},
        {SyncPhase::updateRequired, "updateRequired"},
        {SyncPhase::migrationRequired, "migrationRequired"},
        {SyncPhase::databaseUnavailable, "databaseUnavailable"},
        {SyncPhase::schemaUnavailable, "schemaUnavailable"},
        {SyncPhase::quotaExceeded, "quotaExceeded"},
        {SyncPhase::storageUnavailable, "storageUnavailable"},
        {SyncPhase::failed, "failed"},
    };
    for (const auto& [phase, name] : names)
        EXPECT_EQ(syncPhaseName(phase), QString::fromUtf8(name));
}
