#pragma once

#include <QHash>
#include <QString>
#include <functional>

#include "utils/errors.h"

namespace vellumby {

// Declaration order matters: the database header text is chosen by the index.
enum class RepositoryScopeType { onlineAccount = 0, localProfile = 1 };

QString repositoryScopeTypeName(RepositoryScopeType type);
// "account" or "local_profile", as stored in the database header.
QString repositoryScopeTypeHeaderText(RepositoryScopeType type);

// The data space that one database and every repository over it belong to.
class RepositoryScope {
public:
    static RepositoryScope localProfile(const QString& uuid);
    static RepositoryScope onlineAccount(const QString& uuid);

    RepositoryScopeType type() const { return type_; }
    const QString& uuid() const { return uuid_; }
    bool isOnlineAccount() const { return type_ == RepositoryScopeType::onlineAccount; }
    bool isLocalProfile() const { return type_ == RepositoryScopeType::localProfile; }

    QString toString() const;

    bool operator==(const RepositoryScope& other) const {
        return type_ == other.type_ && uuid_ == other.uuid_;
    }
    bool operator!=(const RepositoryScope& other) const { return !(*this == other); }

    // True for a canonical UUID in either case (8-4-4-4-12, version 1-8, variant 8/9/a/b).
    static bool isCanonicalUuid(const QString& text);

private:
    RepositoryScope(RepositoryScopeType type, const QString& uuid);

    RepositoryScopeType type_;
    QString uuid_;
};

// The base of every repository: it serves exactly one scope.
class ScopedRepository {
public:
    virtual ~ScopedRepository() = default;
    virtual RepositoryScope scope() const = 0;
};

// The family of errors of a feature that the current scope does not offer (such as a local
// profile's shared pages and synchronization).
class UnavailableForScope : public Error {
public:
    using Error::Error;
};

// A repository feature that a scope does not offer: "<feature> is unavailable for <scope
// type name>".
class RepositoryUnavailableForScope : public UnavailableForScope {
public:
    RepositoryUnavailableForScope(QString feature, RepositoryScope scope);
    const QString& feature() const { return feature_; }
    const RepositoryScope& scope() const { return scope_; }

private:
    QString feature_;
    RepositoryScope scope_;
};

}  // namespace vellumby

template <>
struct std::hash<vellumby::RepositoryScope> {
    size_t operator()(const vellumby::RepositoryScope& scope) const noexcept {
        return qHash(scope.uuid()) ^ static_cast<size_t>(scope.type());
    }
};
