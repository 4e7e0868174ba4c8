/*
 * Names scopes for error texts and the database header, and builds them so that each holds a
 * canonical UUID. Both factories go through the private constructor, which checks the id and keeps
 * it in lower case, so equality, hashing and toString() treat two spellings of one id alike.
 */
#include "domain/repositories/repository_scope.h"

#include "utils/canonical_uuid.h"
#include "utils/errors.h"

namespace vellumby {

QString repositoryScopeTypeName(RepositoryScopeType type) {
    return type == RepositoryScopeType::onlineAccount ? QStringLiteral("onlineAccount")
                                                      : QStringLiteral("localProfile");
}

QString repositoryScopeTypeHeaderText(RepositoryScopeType type) {
    return static_cast<int>(type) > 0 ? QStringLiteral("local_profile") : QStringLiteral("account");
}

bool RepositoryScope::isCanonicalUuid(const QString& text) {
    // The qualified name is needed because the member hides the free function of the same name.
    return vellumby::isCanonicalUuid(text, UuidLetters::eitherCase);
}

RepositoryScope::RepositoryScope(RepositoryScopeType type, const QString& uuid)
    : type_(type), uuid_(uuid.toLower()) {
    // Tests the text as passed, not the lowered copy, so the error carries the caller's own
    // spelling.
    if (!isCanonicalUuid(uuid)) {
        throw ArgumentError(QStringLiteral("uuid"), QStringLiteral("must be a canonical UUID"),
                            uuid);
    }
}

RepositoryScope RepositoryScope::localProfile(const QString& uuid) {
    return RepositoryScope(RepositoryScopeType::localProfile, uuid);
}

RepositoryScope RepositoryScope::onlineAccount(const QString& uuid) {
    return RepositoryScope(RepositoryScopeType::onlineAccount, uuid);
}

QString RepositoryScope::toString() const {
    return repositoryScopeTypeName(type_) + QLatin1Char(':') + uuid_;
}

// The base is built first, so the message reads both arguments before the members move them away.
RepositoryUnavailableForScope::RepositoryUnavailableForScope(QString feature, RepositoryScope scope)
    : UnavailableForScope(feature + QStringLiteral(" is unavailable for ") +
                          repositoryScopeTypeName(scope.type())),
      feature_(std::move(feature)),
      scope_(std::move(scope)) {}

}  // namespace vellumby
