#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_account_server/fake_http_message.h"
#include "support/fake_account_server/fake_server_fault.h"
#include "support/fake_account_server/fake_server_json.h"

namespace vellumby::test {

struct FakeSharedPageMember {
    std::string accountId;
    std::string role;  // "owner", "participant" or "viewer"
    qint64 createdAtMs = 0;
};

struct FakeSharedPageVersion {
    std::int64_t version = 0;
    std::string content;
    std::string modifiedBy;
    qint64 createdAtMs = 0;
};

struct FakeSharedPageLease {
    std::string holderId;
    std::string token;
    qint64 expiresAtMs = 0;
};

struct FakeSharedPageInvite {
    std::string code;
    qint64 expiresAtMs = 0;
};

struct FakeSharedPageImage {
    QByteArray bytes;
    std::string mimeType;
};

// One shared page as the server keeps it.
struct FakeSharedPage {
    std::string id;
    std::string ownerId;
    std::string title;
    std::string content;
    std::int64_t version = 1;
    qint64 updatedAtMs = 0;
    std::vector<FakeSharedPageMember> members;    // in the order they joined
    std::vector<FakeSharedPageVersion> versions;  // oldest first
    std::optional<FakeSharedPageLease> lease;
    std::optional<FakeSharedPageInvite> invite;
    std::map<std::string, FakeSharedPageImage> images;  // by image id
    bool deleted = false;

    const FakeSharedPageMember* member(const std::string& accountId) const;
};

// The shared pages of the fake account server ("/api/shared/pages" and below). Pages belong
// to no single account: every member reads them with its own role. Refusals are
// {"error": {"code", "message", ...}}, except the version conflict of a save, which answers
// 409 {"error": "version_conflict", "current_version", "current_content"}.
//
// Rules: an owner may do everything; a participant reads, saves, restores, holds the lease,
// uploads images and leaves; a viewer reads and leaves. Only the owner deletes the page,
// manages members and invites. A save first checks the expected version, then the lease: an
// active lease of another account refuses it with "lease_held", a lease token that is not
// the active lease's with "lease_expired". The owner cannot leave.
//
// Not thread-safe by itself: FakeAccountService calls it under its lock.
class FakeSharedPages {
public:
    static constexpr qint64 leaseLifetimeMs = 5 * 60 * 1000;
    static constexpr qint64 inviteLifetimeMs = 7 * 24 * 60 * 60 * 1000LL;
    static constexpr std::int64_t maxImageBodyBytes = 32 * 1024 * 1024;

    // The shared-pages route of a (decoded) path, or FakeServerRoute::unknown.
    static FakeServerRoute routeOf(const QString& path);
    static bool isRoute(FakeServerRoute route);

    // Answers a request of an authenticated account.
    FakeHttpResponse handle(const FakeHttpRequest& request, FakeServerRoute route,
                            const std::string& accountId, qint64 nowMs, bool bodyOverLimit);

    // Test control.
    // A new page owned by `ownerId`, at version 1; gives its id.
    std::string addPage(const std::string& ownerId, const std::string& title,
                        const std::string& content, qint64 nowMs);
    void addMember(const std::string& pageId, const std::string& accountId, const std::string& role,
                   qint64 nowMs);
    FakeSharedPage* page(const std::string& pageId);
    const FakeSharedPage* page(const std::string& pageId) const;
    std::size_t pageCount() const { return pages_.size(); }

private:
    std::map<std::string, FakeSharedPage> pages_;
};

}  // namespace vellumby::test
