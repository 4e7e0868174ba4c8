/*
 * Checks the contract shared by the project's exception types: each one listed can be caught as
 * Error, carries its full text in both toString() and what(), and stays outside std::runtime_error
 * and std::logic_error. A table holds the errors as exception pointers, which the tests rethrow to
 * see which handlers match. Further tests cover the families that let a caller handle related
 * errors together, the shorter message that some types offer next to the full text, and the
 * lifetime and encoding of that text. A new error type is covered by the first test only once it
 * has a row in the table.
 */
#include "utils/errors.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>

#include "data/database/repository_write_gate.h"
#include "data/database/sqlite_error.h"
#include "data/database/sync_v5_database_errors.h"
#include "data/preferences/device_preferences.h"
#include "data/preferences/secure_credential_store.h"
#include "data/sync/sync_v5_transport_exception.h"
#include "domain/repositories/repository_scope.h"
#include "domain/sync/sync_conflict_errors.h"
#include "domain/sync/sync_coordinator.h"
#include "support/qt_printers.h"
#include "support/test_constants.h"
#include "sync/contracts/sync_v5_contract_exception.h"
#include "utils/format_error.h"
#include "utils/type_error.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// An exception pointer keeps the concrete type of what it holds, so unrelated classes fit in one
// table without being sliced to their base.
struct ErrorCase {
    const char* name;
    std::exception_ptr error;
    QString text;
};

// std::make_exception_ptr stores a copy of its argument's static type. Each error is therefore
// built in place under its own class; passing it through a reference to Error would lose the
// derived type.
std::vector<ErrorCase> everyProjectError() {
    const auto profile = RepositoryScope::localProfile(kProfileUuid);
    const auto account = RepositoryScope::onlineAccount(kAccountUuid);
    // The texts also settle which constructor arguments become visible. SqliteError shows its
    // message but neither 19 nor 1811, and the transport error shows code and status but not
    // "down". ArgumentError puts the name in parentheses and the offending value last.
    return {
        {"ArgumentError",
         std::make_exception_ptr(ArgumentError("uuid", "must be a canonical UUID", "x")),
         "Invalid argument (uuid): must be a canonical UUID: x"},
        {"StateError", std::make_exception_ptr(StateError("Database is closed")),
         "Database is closed"},
        {"SystemError", std::make_exception_ptr(SystemError("SHA-256 update failed")),
         "SHA-256 update failed"},
        {"TypeError", std::make_exception_ptr(TypeError("Line indent must be an integer")),
         "Line indent must be an integer"},
        {"FormatError", std::make_exception_ptr(FormatError("Unsupported page document")),
         "Unsupported page document"},
        {"SqliteError",
         std::make_exception_ptr(SqliteError(19, 1811, "note parent must be an active document")),
         "note parent must be an active document"},
        {"SyncV5DatabaseScopeMismatch",
         std::make_exception_ptr(SyncV5DatabaseScopeMismatch(account, "local_profile", "u")),
         "Database belongs to local_profile:u, expected onlineAccount:" + kAccountUuid},
        {"SyncV5DatabaseHeaderInvalid",
         std::make_exception_ptr(SyncV5DatabaseHeaderInvalid("foreign keys are disabled")),
         "Invalid sync-v5 database header: foreign keys are disabled"},
        {"UnsupportedSyncV5DatabaseVersion",
         std::make_exception_ptr(UnsupportedSyncV5DatabaseVersion(21, 20)),
         "Unsupported sync-v5 migration from 21 to 20"},
        {"RepositoryWritesPaused", std::make_exception_ptr(RepositoryWritesPaused()),
         "RepositoryWritesPaused"},
        {"CredentialStorageError",
         std::make_exception_ptr(
             CredentialStorageError(CredentialStorageError::Reason::unavailable, "no keyring")),
         "no keyring"},
        {"PreferenceTypeError",
         std::make_exception_ptr(PreferenceTypeError("k", PreferenceType::integer, "text")),
         "Preference k is stored as text, not as integer"},
        {"SyncV5TransportException",
         std::make_exception_ptr(SyncV5TransportException("http_502", true, 502, "down")),
         "SyncV5TransportException(http_502, 502)"},
        {"SyncV5ContractException",
         std::make_exception_ptr(SyncV5ContractException("missing_field", "payload")),
         "SyncV5ContractException(missing_field, payload)"},
        {"RepositoryUnavailableForScope",
         std::make_exception_ptr(RepositoryUnavailableForScope("Shared Pages", profile)),
         "Shared Pages is unavailable for localProfile"},
        {"SyncUnavailableForScope", std::make_exception_ptr(SyncUnavailableForScope()),
         "Server synchronization is unavailable in local mode"},
        {"ConflictResolutionInProgress",
         std::make_exception_ptr(ConflictResolutionInProgress("c-1")),
         "Conflict c-1 already has a pending resolution"},
        {"ConflictResolutionUnavailable",
         std::make_exception_ptr(
             ConflictResolutionUnavailable(ConflictResolutionUnavailable::kLocalProfile)),
         "Conflict resolution is unavailable: local_profile"},
    };
}

// Which of the standard bases catch the error (none may).
bool caughtAsStandardBase(const std::exception_ptr& error) {
    // Rethrowing is the way to ask an exception pointer for its type: the first matching handler
    // answers. The pointer must not be null, because std::rethrow_exception requires an exception
    // to throw.
    try {
        std::rethrow_exception(error);
    } catch (const std::runtime_error&) {
        return true;
    } catch (const std::logic_error&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Matches the family itself and anything publicly derived from it. Any other exception ends in the
// catch-all and gives false, so nothing escapes into the test.
template <typename Family>
bool caughtAs(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Family&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

TEST(Errors, EveryProjectErrorIsAnErrorWithItsTextAndNoStandardBase) {
    for (const auto& c : everyProjectError()) {
        SCOPED_TRACE(c.name);
        try {
            std::rethrow_exception(c.error);
        } catch (const Error& error) {
            EXPECT_EQ(error.toString(), c.text);
            // what() returns bytes, which have to be decoded as UTF-8 to match the text.
            EXPECT_EQ(QString::fromUtf8(error.what()), c.text);
        } catch (...) {
            // Without this handler, an error outside the hierarchy would leave the loop and the
            // remaining rows would go unchecked.
            ADD_FAILURE() << "not a vellumby::Error";
        }
        // A handler for the standard bases must not pick up a project error by accident, so code
        // that expects both kinds needs a handler for each.
        EXPECT_FALSE(caughtAsStandardBase(c.error));
    }
}

TEST(Errors, FamiliesCatchTheirMembers) {
    const auto profile = RepositoryScope::localProfile(kProfileUuid);
    // These relations are what callers depend on: changing the base class of one of these errors
    // would still compile but send it past the handlers written for its family.
    EXPECT_TRUE(caughtAs<TypeError>(
        std::make_exception_ptr(PreferenceTypeError("k", PreferenceType::boolean, "text"))));
    EXPECT_TRUE(caughtAs<UnavailableForScope>(
        std::make_exception_ptr(RepositoryUnavailableForScope("Shared Pages", profile))));
    EXPECT_TRUE(caughtAs<UnavailableForScope>(std::make_exception_ptr(SyncUnavailableForScope())));
    EXPECT_TRUE(caughtAs<SystemError>(std::make_exception_ptr(
        CredentialStorageError(CredentialStorageError::Reason::failed, "failed"))));
    EXPECT_TRUE(caughtAs<FormatError>(
        std::make_exception_ptr(SyncV5ContractException("invalid_type", "canonical_json"))));
    // Unrelated kinds stay apart.
    EXPECT_FALSE(caughtAs<FormatError>(std::make_exception_ptr(TypeError("t"))));
    EXPECT_FALSE(caughtAs<StateError>(std::make_exception_ptr(ArgumentError("a", "b"))));
    // Despite the similar name, this error is not in the family for unavailable scopes, so a
    // handler for that family lets it through.
    EXPECT_FALSE(caughtAs<UnavailableForScope>(std::make_exception_ptr(
        ConflictResolutionUnavailable(ConflictResolutionUnavailable::kConflictNotFound))));
}

TEST(Errors, ANarrowedMessageLeavesTheWholeTextToToString) {
    const ArgumentError argument("value", "unsupported preference", "QSize");
    EXPECT_EQ(argument.message(), "unsupported preference");
    EXPECT_EQ(argument.toString(), "Invalid argument (value): unsupported preference: QSize");
    // The static type decides which message() is called. Through ArgumentError it is the short
    // reason, through a reference to Error the whole text. Generic handlers therefore get the full
    // description, and making the function virtual would break this check.
    EXPECT_EQ(static_cast<const Error&>(argument).message(), argument.toString());

    // With no value given, the text ends after the reason, without a trailing colon.
    const ArgumentError withoutValue("store", "must not be null");
    EXPECT_EQ(withoutValue.toString(), "Invalid argument (store): must not be null");

    const SyncV5DatabaseHeaderInvalid header("expected exactly one row, found 2");
    EXPECT_EQ(header.message(), "expected exactly one row, found 2");
    EXPECT_EQ(header.toString(),
              "Invalid sync-v5 database header: expected exactly one row, found 2");

    const SyncV5TransportException transport("quota_exceeded", false, 507, "Storage is full");
    // Here the narrowed message is optional, and its text does not appear in toString(); code that
    // logs only the whole text loses "Storage is full".
    EXPECT_EQ(transport.message(), std::optional<QString>("Storage is full"));
    EXPECT_EQ(static_cast<const Error&>(transport).message(),
              "SyncV5TransportException(quota_exceeded, 507)");
}

TEST(Errors, TheTextSurvivesCopiesAndKeepsNonAsciiCharacters) {
    const QString text = QStringLiteral("Ошибка запуска: ключ «sync_v5» 🔑");
    // Held in an optional so that the original can be destroyed before the copy is read. A copy
    // that merely pointed into the original's text would be left dangling by the reset.
    std::optional<StateError> original(std::in_place, text);
    const StateError copy = *original;
    original.reset();
    EXPECT_EQ(copy.message(), text);
    // Compares the raw bytes, so a conversion through a narrower encoding, which would damage the
    // Cyrillic letters or the emoji, is noticed.
    EXPECT_EQ(QByteArray(copy.what()), text.toUtf8());
}
