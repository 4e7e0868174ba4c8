#include "ui/errors/user_facing_error.h"

#include <array>

#include "ui/app/translation_service.h"

namespace vellumby {

// The fixed answers, one per row of the mapping.
struct UserFacingErrorRow {
    enum Id {
        invalidTime,
        versionConflict,
        referenceConflict,
        quota,
        update,
        signIn,
        database,
        schema,
        offline,
        invalidResponse,
        failedRetryable,
        failed,
    };

    static const UserFacingError& value(Id id) {
        static const std::array<UserFacingError, 12> rows = {
            row("invalid_timestamp", UserRecoveryAction::retry, "retry"),
            row("version_conflict", UserRecoveryAction::reviewConflicts, "review_conflicts"),
            row("reference_conflict", UserRecoveryAction::reviewReferences, "review_references"),
            row("quota_exceeded", UserRecoveryAction::manageStorage, "manage_storage"),
            row("update_required", UserRecoveryAction::updateApp, "update"),
            row("auth_expired", UserRecoveryAction::signIn, "sign_in"),
            row("database_unavailable", UserRecoveryAction::retry, "retry"),
            row("schema_unavailable", UserRecoveryAction::updateApp, "update"),
            row("offline", UserRecoveryAction::retry, "retry"),
            row("invalid_response", UserRecoveryAction::retry, "retry"),
            row("operation_failed", UserRecoveryAction::retry, "retry"),
            row("operation_failed", UserRecoveryAction::none, nullptr),
        };
        return rows.at(size_t(id));
    }

private:
    static UserFacingError row(const char* message, UserRecoveryAction action,
                               const char* actionLabel) {
        return UserFacingError(QStringLiteral("user_errors.") + QLatin1String(message), action,
                               actionLabel
                                   ? std::optional<QString>(QStringLiteral("user_errors.actions.") +
                                                            QLatin1String(actionLabel))
                                   : std::nullopt);
    }
};

namespace {

struct CodeRow {
    const char* code;
    UserFacingErrorRow::Id row;
};

// The recognised codes, in the order they are tried.
constexpr std::array<CodeRow, 23> kCodes = {{
    {"invalid_timestamp", UserFacingErrorRow::invalidTime},
    {"invalid_datetime", UserFacingErrorRow::invalidTime},
    {"version_conflict", UserFacingErrorRow::versionConflict},
    {"journal_create_conflict", UserFacingErrorRow::versionConflict},
    {"storage_key_conflict", UserFacingErrorRow::versionConflict},
    {"reference_conflict", UserFacingErrorRow::referenceConflict},
    {"quota_exceeded", UserFacingErrorRow::quota},
    {"attachment_quota_exceeded", UserFacingErrorRow::quota},
    {"token_limit_exceeded", UserFacingErrorRow::quota},
    {"minimum_client_version", UserFacingErrorRow::update},
    {"update_required", UserFacingErrorRow::update},
    {"unauthenticated", UserFacingErrorRow::signIn},
    {"auth_required", UserFacingErrorRow::signIn},
    {"expired_auth", UserFacingErrorRow::signIn},
    {"token_expired", UserFacingErrorRow::signIn},
    {"database_unavailable", UserFacingErrorRow::database},
    {"schema_unavailable", UserFacingErrorRow::schema},
    {"migration_required", UserFacingErrorRow::schema},
    {"offline", UserFacingErrorRow::offline},
    {"timeout", UserFacingErrorRow::offline},
    {"connection_lost", UserFacingErrorRow::offline},
    {"invalid_response", UserFacingErrorRow::invalidResponse},
    {"malformed_response", UserFacingErrorRow::invalidResponse},
}};

// A validation error of one of these fields is an invalid time.
constexpr std::array<const char*, 3> kTimestampFields = {"timestamp", "changed_at", "expires_at"};

}  // namespace

QString UserFacingError::message() const { return message(translations()); }

QString UserFacingError::message(const Translator& translator) const {
    return translator.translate(messageKey_);
}

std::optional<QString> UserFacingError::actionLabel() const { return actionLabel(translations()); }

std::optional<QString> UserFacingError::actionLabel(const Translator& translator) const {
    if (!actionLabelKey_) return std::nullopt;
    return translator.translate(*actionLabelKey_);
}

UserFacingError userFacingErrorForCode(const std::optional<QString>& code,
                                       const UserErrorContext& context) {
    using Row = UserFacingErrorRow;
    const QString normalizedCode = code ? code->trimmed().toLower() : QString();
    const QString field = context.field.value_or(QString()).trimmed().toLower();
    if (code) {
        if (normalizedCode == QLatin1String("validation_error")) {
            for (const char* name : kTimestampFields) {
                if (field.contains(QLatin1String(name))) return Row::value(Row::invalidTime);
            }
        } else {
            for (const CodeRow& entry : kCodes) {
                if (normalizedCode == QLatin1String(entry.code)) {
                    return Row::value(entry.row);
                }
            }
        }
    }
    if (context.httpStatus == 401) return Row::value(Row::signIn);
    if (context.httpStatus == 426) return Row::value(Row::update);
    return Row::value(context.retryable ? Row::failedRetryable : Row::failed);
}

}  // namespace vellumby
