#pragma once

#include <QString>
#include <optional>

#include "utils/translator.h"

namespace vellumby {

// What the user can do about a failure; the status banner dispatches on it.
enum class UserRecoveryAction {
    none,
    reviewConflicts,
    reviewReferences,
    manageStorage,
    updateApp,
    signIn,
    retry,
};

// What a failure carries besides its code.
struct UserErrorContext {
    std::optional<QString> field{};
    std::optional<int> httpStatus{};
    bool retryable = false;
};

// What the user is told about a failure: the translation key of the message, the recovery
// action, and the translation key of the label of the button that offers the action (none
// exactly when the action is none). Only `userFacingErrorForCode` makes these.
class UserFacingError {
public:
    const QString& messageKey() const { return messageKey_; }
    UserRecoveryAction action() const { return action_; }
    const std::optional<QString>& actionLabelKey() const { return actionLabelKey_; }

    // The message in the current language of `translator` (the app's service by default).
    QString message() const;
    QString message(const Translator& translator) const;
    // The label of the action's button, or none when there is no action.
    std::optional<QString> actionLabel() const;
    std::optional<QString> actionLabel(const Translator& translator) const;

    bool operator==(const UserFacingError&) const = default;

private:
    friend UserFacingError userFacingErrorForCode(const std::optional<QString>& code,
                                                  const UserErrorContext& context);
    UserFacingError(QString messageKey, UserRecoveryAction action,
                    std::optional<QString> actionLabelKey)
        : messageKey_(std::move(messageKey)),
          action_(action),
          actionLabelKey_(std::move(actionLabelKey)) {}

    QString messageKey_;
    UserRecoveryAction action_;
    std::optional<QString> actionLabelKey_;
};

// Maps a machine error code (snake case, any case and surrounding space; none for an
// unexpected failure) to what the user is told. A recognised code wins over the HTTP status
// and the retryable flag; otherwise status 401 asks to sign in, 426 to update, and the
// retryable flag decides whether "retry" is offered. Never fails.
UserFacingError userFacingErrorForCode(const std::optional<QString>& code,
                                       const UserErrorContext& context = {});

// What the user is told of an edit refused because its entry was deleted meanwhile
// (EntryDeleted), in the app's current language.
QString entryDeletedMessage();

}  // namespace vellumby
