#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace vellumby {

// The fields that SharedPageRecord::copyWith may replace; unset ones keep their value.
// With clearLease the copy has no lease holder and no lease expiry, whatever is given.
struct SharedPageRecordChanges {
    std::optional<QString> title{};
    std::optional<qint64> version{};
    std::optional<QString> content{};
    std::optional<QDateTime> updatedAt{};
    std::optional<QString> leaseHolderId{};
    std::optional<QDateTime> leaseExpiresAt{};
    bool clearLease = false;
};

// One shared page as the user sees it.
struct SharedPageRecord {
    QString id{};
    QString ownerId{};
    QString title{};
    qint64 version = 1;    // the current version on the server
    bool canEdit = false;  // true unless the role is "viewer"
    QString content{};     // page content in its stored JSON form
    QString role{};        // "owner" or another role text from the server
    QDateTime updatedAt{};
    std::optional<QString> leaseHolderId{};
    std::optional<QDateTime> leaseExpiresAt{};
    std::optional<QDateTime> activeInviteExpiresAt{};

    // A record of the local cache: an empty stored owner is replaced by `ownerIdFallback`;
    // a cached page carries no lease and no invite expiry.
    static SharedPageRecord fromCache(QString id, const QString& storedOwnerId,
                                      const QString& ownerIdFallback, QString title,
                                      QString content, qint64 version, QString role,
                                      QDateTime updatedAt);

    static bool canEditForRole(const QString& role) { return role != QLatin1String("viewer"); }

    SharedPageRecord copyWith(const SharedPageRecordChanges& changes) const;

    // True while the lease expiry lies strictly after `now` (compared as instants; callers
    // pass their Clock's now()).
    bool hasActiveLease(const QDateTime& now) const;

    bool isOwner() const { return role == QLatin1String("owner"); }
};

struct SharedPageMember {
    QString accountId{};
    QString role{};

    bool isOwner() const { return role == QLatin1String("owner"); }
};

// One history entry of a shared page.
struct SharedPageVersion {
    qint64 version = 0;
    QString content{};
    QString modifiedBy{};  // account id
    QDateTime createdAt{};
};

// The outcome of a save: either accepted with a new version, or refused as a version
// conflict with the server's current version and content. Exactly one of them.
class SharedPageSaveResult {
public:
    static SharedPageSaveResult accepted(qint64 newVersion) {
        return SharedPageSaveResult(newVersion, std::nullopt, std::nullopt);
    }
    static SharedPageSaveResult conflict(qint64 currentVersion, QString currentContent) {
        return SharedPageSaveResult(std::nullopt, currentVersion, std::move(currentContent));
    }

    bool isConflict() const { return !newVersion_.has_value(); }
    const std::optional<qint64>& newVersion() const { return newVersion_; }
    const std::optional<qint64>& currentVersion() const { return currentVersion_; }
    const std::optional<QString>& currentContent() const { return currentContent_; }

private:
    SharedPageSaveResult(std::optional<qint64> newVersion, std::optional<qint64> currentVersion,
                         std::optional<QString> currentContent)
        : newVersion_(newVersion),
          currentVersion_(currentVersion),
          currentContent_(std::move(currentContent)) {}

    std::optional<qint64> newVersion_;
    std::optional<qint64> currentVersion_;
    std::optional<QString> currentContent_;
};

struct SharedPageInvite {
    QString code{};
    QDateTime expiresAt{};
};

// The edit lease: the token to present with saves, renewals and the release, and the
// instant the server lets it end (renew before then).
struct SharedPageLease {
    QString token{};
    QDateTime expiresAt{};
};

}  // namespace vellumby
