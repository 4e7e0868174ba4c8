/*
 * Turns a failure's code and context into what the user is told, in two lookups: the code, or
 * failing that the HTTP status and the retryable flag, selects a Row, and the Row selects a
 * message, an action and a label. The result holds translation keys rather than text, so the words
 * are looked up each time they are asked for and follow the translator's current language.
 */
#include "ui/errors/user_facing_error.h"

#include <array>

#include "ui/app/translation_service.h"

namespace vellumby {

namespace {

// The rows of the mapping: each gives one fixed answer.
enum class Row {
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
    // This row and the next share one message and differ only in whether a retry is offered.
    failedRetryable,
    failed,
};

// The answer of each row, in the order of `Row`: the message under "user_errors." and the
// action's label under "user_errors.actions." (none for no action).
struct RowAnswer {
    const char* message;
    UserRecoveryAction action;
    const char* actionLabel;
};

// Indexed by the numeric value of Row, so the entries must keep the order of the enumerators. Two
// swapped entries would still compile and give the wrong answer, and a new Row needs its entry at
// the same position here.
constexpr std::array<RowAnswer, 12> kRowAnswers = {{
    {"invalid_timestamp", UserRecoveryAction::retry, "retry"},
    {"version_conflict", UserRecoveryAction::reviewConflicts, "review_conflicts"},
    {"reference_conflict", UserRecoveryAction::reviewReferences, "review_references"},
    {"quota_exceeded", UserRecoveryAction::manageStorage, "manage_storage"},
    {"update_required", UserRecoveryAction::updateApp, "update"},
    {"auth_expired", UserRecoveryAction::signIn, "sign_in"},
    {"database_unavailable", UserRecoveryAction::retry, "retry"},
    {"schema_unavailable", UserRecoveryAction::updateApp, "update"},
    {"offline", UserRecoveryAction::retry, "retry"},
    {"invalid_response", UserRecoveryAction::retry, "retry"},
    {"operation_failed", UserRecoveryAction::retry, "retry"},
    {"operation_failed", UserRecoveryAction::none, nullptr},
}};

struct CodeRow {
    const char* code;
    Row row;
};

// The recognised codes.
constexpr std::array<CodeRow, 23> kCodes = {{
    {"invalid_timestamp", Row::invalidTime},
    {"invalid_datetime", Row::invalidTime},
    {"version_conflict", Row::versionConflict},
    {"journal_create_conflict", Row::versionConflict},
    {"storage_key_conflict", Row::versionConflict},
    {"reference_conflict", Row::referenceConflict},
    {"quota_exceeded", Row::quota},
    {"attachment_quota_exceeded", Row::quota},
    {"token_limit_exceeded", Row::quota},
    {"minimum_client_version", Row::update},
    {"update_required", Row::update},
    {"unauthenticated", Row::signIn},
    {"auth_required", Row::signIn},
    {"expired_auth", Row::signIn},
    {"token_expired", Row::signIn},
    {"database_unavailable", Row::database},
    {"schema_unavailable", Row::schema},
    {"migration_required", Row::schema},
    {"offline", Row::offline},
    {"timeout", Row::offline},
    {"connection_lost", Row::offline},
    {"invalid_response", Row::invalidResponse},
    {"malformed_response", Row::invalidResponse},
}};

// A validation error of a field whose name contains one of these is an invalid time.
constexpr std::array<const char*, 3> kTimestampFields = {"timestamp", "changed_at", "expires_at"};

// A validation error is judged by its field alone and never looked up in kCodes. With the field "
// Task.Changed_At " the normalized name contains "changed_at" and the result is invalidTime; with
// an unlisted field, or none, it falls through to the status checks, as an unknown code does.
Row rowFor(const std::optional<QString>& code, const UserErrorContext& context) {
    if (code) {
        const QString normalized = code->trimmed().toLower();
        if (normalized == QLatin1String("validation_error")) {
            const QString field = context.field.value_or(QString()).trimmed().toLower();
            for (const char* name : kTimestampFields) {
                if (field.contains(QLatin1String(name))) return Row::invalidTime;
            }
        } else {
            for (const CodeRow& entry : kCodes) {
                if (normalized == QLatin1String(entry.code)) return entry.row;
            }
        }
    }
    // An absent status compares unequal to both numbers, so it leads on to the retryable flag.
    // Both statuses are tested before that flag: a retryable 401 still asks the user to sign in.
    if (context.httpStatus == 401) return Row::signIn;
    if (context.httpStatus == 426) return Row::update;
    return context.retryable ? Row::failedRetryable : Row::failed;
}

}  // namespace

QString UserFacingError::message() const { return message(translations()); }

QString UserFacingError::message(const Translator& translator) const {
    return translator.translate(messageKey_);
}

std::optional<QString> UserFacingError::actionLabel() const { return actionLabel(translations()); }

std::optional<QString> UserFacingError::actionLabel(const Translator& translator) const {
    // Without a key there is nothing to translate, and the caller gets no label rather than an
    // empty one.
    if (!actionLabelKey_) return std::nullopt;
    return translator.translate(*actionLabelKey_);
}

UserFacingError userFacingErrorForCode(const std::optional<QString>& code,
                                       const UserErrorContext& context) {
    const RowAnswer& answer = kRowAnswers.at(size_t(rowFor(code, context)));
    // A null label in the table becomes an absent key, which keeps the label and the action absent
    // together.
    return UserFacingError(
        QStringLiteral("user_errors.") + QLatin1String(answer.message), answer.action,
        answer.actionLabel ? std::optional<QString>(QStringLiteral("user_errors.actions.") +
                                                    QLatin1String(answer.actionLabel))
                           : std::nullopt);
}

QString entryDeletedMessage() {
    // The same words as for a search hit whose entry went.
    return i18n::tr(QStringLiteral("home.knowledge_base_page.search.panel.destination_missing"));
}

}  // namespace vellumby
