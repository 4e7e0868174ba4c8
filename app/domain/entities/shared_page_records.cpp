/*
 * Builds shared page records and derives changed copies of them. A record starts from cached
 * values without a lease, and copyWith can add or drop one, which hasActiveLease then checks
 * against the caller's time. No method here changes an existing record.
 */
#include "domain/entities/shared_page_records.h"

namespace vellumby {

SharedPageRecord SharedPageRecord::fromCache(QString id, const QString& storedOwnerId,
                                             const QString& ownerIdFallback, QString title,
                                             QString content, qint64 version, QString role,
                                             QDateTime updatedAt) {
    // Read from the role text before that text is moved into the record below.
    const bool canEdit = canEditForRole(role);
    return SharedPageRecord{
        .id = std::move(id),
        .ownerId = storedOwnerId.isEmpty() ? ownerIdFallback : storedOwnerId,
        .title = std::move(title),
        .version = version,
        .canEdit = canEdit,
        .content = std::move(content),
        .role = std::move(role),
        .updatedAt = std::move(updatedAt),
        .leaseHolderId = std::nullopt,
        .leaseExpiresAt = std::nullopt,
        .activeInviteExpiresAt = std::nullopt,
    };
}

// Id, owner, role, canEdit and the invite expiry can't be changed here, so canEdit keeps matching
// the role.
SharedPageRecord SharedPageRecord::copyWith(const SharedPageRecordChanges& changes) const {
    SharedPageRecord copy = *this;
    if (changes.title) copy.title = *changes.title;
    if (changes.version) copy.version = *changes.version;
    if (changes.content) copy.content = *changes.content;
    if (changes.updatedAt) copy.updatedAt = *changes.updatedAt;
    // An unset optional means "keep", so it can't remove a holder; clearLease does that.
    if (changes.leaseHolderId) copy.leaseHolderId = changes.leaseHolderId;
    if (changes.leaseExpiresAt) copy.leaseExpiresAt = changes.leaseExpiresAt;
    // Runs after the lease assignments so that it wins over them.
    if (changes.clearLease) {
        copy.leaseHolderId.reset();
        copy.leaseExpiresAt.reset();
    }
    return copy;
}

bool SharedPageRecord::hasActiveLease(const QDateTime& now) const {
    // An expiry equal to now no longer counts: 5000 ms against 5000 ms gives false.
    return leaseExpiresAt.has_value() &&
           leaseExpiresAt->toMSecsSinceEpoch() > now.toMSecsSinceEpoch();
}

}  // namespace vellumby
