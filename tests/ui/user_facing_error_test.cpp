/*
 * Pins down how an error code and its context become the message and the action shown to the user.
 * One table of inputs and expected rows drives two of the tests: the first compares message key,
 * action and label key, the last looks the resulting keys up in the real translations. The
 * remaining test follows a value through a fake translator to see which keys are requested, and in
 * which order. A new code or context rule needs a row in the table to be covered by both loops.
 */
#include "ui/errors/user_facing_error.h"

#include <gtest/gtest.h>

#include "support/fake_translator.h"
#include "ui/app/translation_service.h"

using namespace vellumby;
using Action = UserRecoveryAction;

namespace {

// The keys are string literals, so the pointers stay valid however often a row is copied into the
// case table.
struct Expected {
    const char* messageKey;
    Action action;
    const char* actionLabelKey;  // null for none
};

const Expected kInvalidTime{"user_errors.invalid_timestamp", Action::retry,
                            "user_errors.actions.retry"};
const Expected kVersionConflict{"user_errors.version_conflict", Action::reviewConflicts,
                                "user_errors.actions.review_conflicts"};
const Expected kReferenceConflict{"user_errors.reference_conflict", Action::reviewReferences,
                                  "user_errors.actions.review_references"};
const Expected kQuota{"user_errors.quota_exceeded", Action::manageStorage,
                      "user_errors.actions.manage_storage"};
const Expected kUpdate{"user_errors.update_required", Action::updateApp,
                       "user_errors.actions.update"};
const Expected kSignIn{"user_errors.auth_expired", Action::signIn, "user_errors.actions.sign_in"};
const Expected kDatabase{"user_errors.database_unavailable", Action::retry,
                         "user_errors.actions.retry"};
const Expected kSchema{"user_errors.schema_unavailable", Action::updateApp,
                       "user_errors.actions.update"};
const Expected kOffline{"user_errors.offline", Action::retry, "user_errors.actions.retry"};
const Expected kInvalidResponse{"user_errors.invalid_response", Action::retry,
                                "user_errors.actions.retry"};
// Shares its message with kFailed below and differs only in offering a retry, so checking the
// message key alone could not tell the two apart.
const Expected kFailedRetryable{"user_errors.operation_failed", Action::retry,
                                "user_errors.actions.retry"};
const Expected kFailed{"user_errors.operation_failed", Action::none, nullptr};

// An absent code and an empty one are separate inputs, both expected to end in the general
// failure. Context members that a row does not name stay unset, which is not the same as false or
// 0.
struct Case {
    std::optional<QString> code;
    UserErrorContext context;
    Expected expected;
};

// The rows also fix the precedence. A code with its own meaning beats the status: "offline" with
// 426 stays offline. Under "validation_error" a time field gives the timestamp message, whatever
// its letter case, outer spaces or "Payload." prefix; with the field "title" the status decides
// (401 signs in, 426 updates), and without such a status the retryable flag does. Status also
// beats that flag: 401 with retryable set still asks for sign-in. Statuses match exactly, so 4010
// is not taken for 401.
const std::vector<Case> kCases = {
    {"invalid_timestamp", {}, kInvalidTime},
    {"invalid_datetime", {}, kInvalidTime},
    {"validation_error", {.field = "timestamp"}, kInvalidTime},
    {"validation_error", {.field = " Payload.CHANGED_AT "}, kInvalidTime},
    {"validation_error", {.field = "lease_expires_at"}, kInvalidTime},
    {"validation_error", {.field = "title", .httpStatus = 401}, kSignIn},
    {"validation_error", {.field = "title", .httpStatus = 426}, kUpdate},
    {"validation_error", {.field = "title", .retryable = true}, kFailedRetryable},
    {"validation_error", {}, kFailed},
    {"version_conflict", {}, kVersionConflict},
    {"journal_create_conflict", {}, kVersionConflict},
    {"storage_key_conflict", {}, kVersionConflict},
    {"reference_conflict", {}, kReferenceConflict},
    {"  Quota_EXCEEDED \n", {}, kQuota},
    {"attachment_quota_exceeded", {}, kQuota},
    {"token_limit_exceeded", {}, kQuota},
    {"minimum_client_version", {}, kUpdate},
    {"update_required", {}, kUpdate},
    {"unauthenticated", {}, kSignIn},
    {"auth_required", {}, kSignIn},
    {"expired_auth", {}, kSignIn},
    {"token_expired", {}, kSignIn},
    {"database_unavailable", {}, kDatabase},
    {"schema_unavailable", {}, kSchema},
    {"migration_required", {}, kSchema},
    {"offline", {.httpStatus = 426}, kOffline},
    {"timeout", {}, kOffline},
    {"connection_lost", {.retryable = false}, kOffline},
    {"invalid_response", {}, kInvalidResponse},
    {"malformed_response", {.httpStatus = 401}, kInvalidResponse},
    {std::nullopt, {.httpStatus = 426}, kUpdate},
    {std::nullopt, {.httpStatus = 401, .retryable = true}, kSignIn},
    {std::nullopt, {.retryable = true}, kFailedRetryable},
    {std::nullopt, {}, kFailed},
    {"", {}, kFailed},
    {"http_500", {.httpStatus = 500}, kFailed},
    {"http_500", {.httpStatus = 500, .retryable = true}, kFailedRetryable},
    {"stale_generation", {.httpStatus = 4010}, kFailed},
};

}  // namespace

TEST(UserFacingErrorTest, EachCodeMapsToItsRow) {
    for (const Case& testCase : kCases) {
        SCOPED_TRACE(testCase.code.value_or(QStringLiteral("<none>")).toStdString() + " field " +
                     testCase.context.field.value_or(QString()).toStdString() + " status " +
                     std::to_string(testCase.context.httpStatus.value_or(0)));
        const UserFacingError error = userFacingErrorForCode(testCase.code, testCase.context);
        EXPECT_EQ(error.messageKey(), QString::fromLatin1(testCase.expected.messageKey));
        EXPECT_EQ(error.action(), testCase.expected.action);
        // The null pointer needs its own branch: QString::fromLatin1 would turn it into a null
        // string, and an optional without a value does not equal a string, not even an empty one.
        if (testCase.expected.actionLabelKey) {
            EXPECT_EQ(error.actionLabelKey(),
                      QString::fromLatin1(testCase.expected.actionLabelKey));
        } else {
            EXPECT_EQ(error.actionLabelKey(), std::nullopt);
        }
    }
}

TEST(UserFacingErrorTest, MessageAndActionLabelAreLookedUpByTheirKeys) {
    const test::FakeTranslator translator;
    const UserFacingError quota = userFacingErrorForCode(QStringLiteral("quota_exceeded"));
    EXPECT_EQ(quota.message(translator), QStringLiteral("user_errors.quota_exceeded"));
    EXPECT_EQ(quota.actionLabel(translator), QStringLiteral("user_errors.actions.manage_storage"));
    // Texts are looked up when asked for, one key per call, so the list holds the message key
    // first and the label key second. Swapping the two calls above would break this check.
    EXPECT_EQ(translator.requested(),
              QStringList({"user_errors.quota_exceeded", "user_errors.actions.manage_storage"}));

    const UserFacingError failed =
        userFacingErrorForCode(QStringLiteral("validation_error"), {.field = std::nullopt});
    // An error without an action has no label to translate, so the result is an empty optional and
    // not an empty text.
    EXPECT_EQ(failed.actionLabel(translator), std::nullopt);
    // The same row gives the same value every time.
    EXPECT_EQ(failed, userFacingErrorForCode(std::nullopt));
}

TEST(UserFacingErrorTest, EveryRowHasEnglishAndRussianTexts) {
    const TranslationService translations;
    for (const Case& testCase : kCases) {
        // Takes the keys from the mapped error and not from the expected row, so the lookup covers
        // what a user would really be shown. Rows that share a key merely repeat the check.
        const UserFacingError error = userFacingErrorForCode(testCase.code, testCase.context);
        QStringList keys = {error.messageKey()};
        // The label key must be tested before it is dereferenced, because rows with no action have
        // none.
        if (error.actionLabelKey()) keys.append(*error.actionLabelKey());
        for (const QString& key : keys) {
            for (const QString& locale : TranslationService::supportedLocales()) {
                EXPECT_TRUE(translations.contains(locale, key))
                    << key.toStdString() << " in " << locale.toStdString();
            }
        }
    }
}
