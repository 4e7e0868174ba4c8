/*
 * Checks the value records for shared pages and the default account settings. A page record is
 * changed by copying with a set of overrides, and its edit lease is judged against a time the
 * caller passes in, so the results do not depend on the real clock. Records built from the cache
 * derive edit rights from the role and start without a lease. The save result holds either an
 * accepted version or a conflict, never a mix of both in these cases.
 */
#include "domain/entities/shared_page_records.h"

#include <gtest/gtest.h>

#include "domain/entities/account_settings_record.h"
#include "support/qt_printers.h"
#include "utils/clock.h"

using namespace vellumby;

namespace {

// Lease, update and invite times are offsets from this fixed instant, which keeps the expiry
// checks exact to the millisecond.
const QDateTime kNow(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);

// Every optional field is filled, so a copy that drops one is noticed. The lease runs until 60
// seconds after kNow.
SharedPageRecord page() {
    return SharedPageRecord{
        .id = "sp1",
        .ownerId = "owner",
        .title = "Plan",
        .version = 4,
        .canEdit = true,
        .content = "{}",
        .role = "participant",
        .updatedAt = kNow.addDays(-1),
        .leaseHolderId = QStringLiteral("acc-2"),
        .leaseExpiresAt = kNow.addSecs(60),
        .activeInviteExpiresAt = kNow.addDays(2),
    };
}

}  // namespace

TEST(SharedPageRecord, CopyWithReplacesOnlyGivenFields) {
    const SharedPageRecord original = page();
    // With no overrides set, the copy keeps the values, including the optional lease fields.
    const SharedPageRecord same = original.copyWith({});
    EXPECT_EQ(same.title, original.title);
    EXPECT_EQ(same.version, original.version);
    EXPECT_EQ(same.leaseHolderId, original.leaseHolderId);
    EXPECT_EQ(same.leaseExpiresAt, original.leaseExpiresAt);

    const SharedPageRecord changed = original.copyWith({.title = QStringLiteral("New"),
                                                        .version = 5,
                                                        .content = QStringLiteral("x"),
                                                        .updatedAt = kNow,
                                                        .leaseHolderId = QStringLiteral("acc-3")});
    EXPECT_EQ(changed.id, "sp1");
    EXPECT_EQ(changed.ownerId, "owner");
    EXPECT_TRUE(changed.canEdit);
    EXPECT_EQ(changed.role, "participant");
    EXPECT_EQ(changed.activeInviteExpiresAt, original.activeInviteExpiresAt);
    EXPECT_EQ(changed.title, "New");
    EXPECT_EQ(changed.version, 5);
    EXPECT_EQ(changed.content, "x");
    EXPECT_EQ(changed.updatedAt, kNow);
    EXPECT_EQ(changed.leaseHolderId, QStringLiteral("acc-3"));
    // Holder and expiry are replaced independently: the new holder acc-3 keeps the old expiry
    // because no new one was given.
    EXPECT_EQ(changed.leaseExpiresAt, original.leaseExpiresAt);
    EXPECT_EQ(original.title, "Plan");
}

// An unset override means "keep", so it cannot express removal; clearLease exists for that. It
// takes precedence when lease values are given in the same call, and it empties holder and expiry
// together.
TEST(SharedPageRecord, ClearLeaseWinsOverNewLeaseValues) {
    const SharedPageRecord cleared = page().copyWith({.leaseHolderId = QStringLiteral("acc-9"),
                                                      .leaseExpiresAt = kNow.addSecs(600),
                                                      .clearLease = true});
    EXPECT_FALSE(cleared.leaseHolderId.has_value());
    EXPECT_FALSE(cleared.leaseExpiresAt.has_value());
    EXPECT_FALSE(cleared.hasActiveLease(kNow));
}

TEST(SharedPageRecord, LeaseIsActiveStrictlyBeforeItsExpiry) {
    SharedPageRecord record = page();
    // The expiry instant itself no longer belongs to the lease: one millisecond before is active,
    // the exact instant and one millisecond after are not.
    record.leaseExpiresAt = kNow;
    EXPECT_FALSE(record.hasActiveLease(kNow));
    EXPECT_TRUE(record.hasActiveLease(kNow.addMSecs(-1)));
    EXPECT_FALSE(record.hasActiveLease(kNow.addMSecs(1)));
    // Compared as instants whatever the zone of either side.
    EXPECT_TRUE(record.hasActiveLease(kNow.addMSecs(-1).toTimeZone(QTimeZone("Asia/Tokyo"))));
    // In June, 12:00 UTC reads as 14:00 in Berlin. Only a comparison of instants gives the right
    // answer here, and likewise five seconds earlier.
    EXPECT_FALSE(record.hasActiveLease(FixedClock(kNow, QTimeZone("Europe/Berlin")).localNow()));
    EXPECT_TRUE(
        record.hasActiveLease(FixedClock(kNow.addSecs(-5), QTimeZone("Europe/Berlin")).localNow()));
    // A lease without an expiry is not active at any time, even with a holder still set and a
    // moment ten years back.
    record.leaseExpiresAt.reset();
    EXPECT_FALSE(record.hasActiveLease(kNow.addYears(-10)));
}

TEST(SharedPageRecord, FromCacheFillsAMissingOwnerAndCarriesNoLease) {
    // The second argument is the stored owner and the third the current account. An empty owner is
    // filled with the current account, here "me", while "them" below is kept.
    const SharedPageRecord withoutOwner =
        SharedPageRecord::fromCache("sp1", "", "me", "Plan", "{}", 3, "owner", kNow);
    EXPECT_EQ(withoutOwner.ownerId, "me");
    EXPECT_TRUE(withoutOwner.canEdit);
    EXPECT_TRUE(withoutOwner.isOwner());
    EXPECT_FALSE(withoutOwner.leaseHolderId.has_value());
    EXPECT_FALSE(withoutOwner.leaseExpiresAt.has_value());
    EXPECT_FALSE(withoutOwner.activeInviteExpiresAt.has_value());

    const SharedPageRecord withOwner =
        SharedPageRecord::fromCache("sp2", "them", "me", "Plan", "{}", 3, "participant", kNow);
    EXPECT_EQ(withOwner.ownerId, "them");
    EXPECT_TRUE(withOwner.canEdit);
    EXPECT_FALSE(withOwner.isOwner());

    // The role "viewer" denies editing. The comparison is case-sensitive, so "Viewer" is treated
    // like other roles and may edit.
    EXPECT_FALSE(
        SharedPageRecord::fromCache("sp3", "them", "me", "P", "{}", 1, "viewer", kNow).canEdit);
    EXPECT_TRUE(
        SharedPageRecord::fromCache("sp3", "them", "me", "P", "{}", 1, "Viewer", kNow).canEdit);
}

TEST(SharedPageRecord, CompanionRecords) {
    EXPECT_TRUE((SharedPageMember{"a", "owner"}).isOwner());
    EXPECT_FALSE((SharedPageMember{"a", "Owner"}).isOwner());

    // An accepted save fills only the new version. A conflict fills only the current version and
    // content, so a caller must check isConflict before choosing which to read.
    const auto accepted = SharedPageSaveResult::accepted(7);
    EXPECT_FALSE(accepted.isConflict());
    EXPECT_EQ(accepted.newVersion(), 7);
    EXPECT_FALSE(accepted.currentVersion().has_value());
    EXPECT_FALSE(accepted.currentContent().has_value());

    const auto conflict = SharedPageSaveResult::conflict(8, "server text");
    EXPECT_TRUE(conflict.isConflict());
    EXPECT_FALSE(conflict.newVersion().has_value());
    EXPECT_EQ(conflict.currentVersion(), 8);
    EXPECT_EQ(conflict.currentContent(), QStringLiteral("server text"));
}

TEST(AccountSettingsRecord, DefaultsWhenNothingIsStored) {
    // The defaults hold a concrete offset and two reminder times, but leave the locale unset so
    // that "not chosen" stays distinguishable.
    const auto defaults = AccountSettingsRecord::defaults();
    EXPECT_EQ(defaults.utcOffset, "+00:00");
    EXPECT_EQ(defaults.reminderTimes, (QStringList{"09:00", "21:00"}));
    EXPECT_FALSE(defaults.locale.has_value());
    EXPECT_FALSE(defaults.timezoneFirstRunHandled);
}
