/*
 * Checks both directions of each transport call against a fake server: the request the server
 * logged and the record the caller gets back. The tests in the fixture run a call to its end with
 * runTask, then compare the last logged request, so each request check must come before the next
 * call. transport_ acts for kAccount and otherTransport_ for a second account, with both working
 * on the same server. Times are compared exactly, because the tests count on a server clock that
 * starts at kNow and is moved by hand.
 */
#include <gtest/gtest.h>

#include "data/network/http_shared_pages_transport.h"
#include "domain/repositories/repository_scope.h"
#include "support/shared_pages_fixture.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// This is 2024-05-01T09:00:00Z, which must equal the server clock at the start of a test, or every
// expected time below is off.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1714554000000, Qt::UTC);

class SharedPagesTransportCalls : public SharedPagesServerTest {
protected:
    // The last request the server received: method, target, the headers of every call, and
    // the body with its Content-Type exactly when one is sent.
    void expectLastRequest(const char* method, const QString& target,
                           std::optional<std::string> body = std::nullopt,
                           const std::string& token = kToken) {
        // The log is copied into a local, so the reference to its last entry stays valid until the
        // helper ends.
        const auto log = server_.requestLog();
        // back() on an empty log is undefined. The assertion leaves only this helper, so the
        // calling test still runs on.
        ASSERT_FALSE(log.empty());
        const FakeRequestRecord& request = log.back();
        EXPECT_EQ(request.method, QByteArray(method));
        EXPECT_EQ(QString::fromLatin1(request.target), target);
        EXPECT_EQ(request.header("Authorization"), QByteArray::fromStdString("Bearer " + token));
        EXPECT_EQ(request.header("X-Client-Version"), QByteArray("5"));
        // A missing body and an empty one are different cases here: std::nullopt demands no
        // Content-Type, while an empty string would still demand one.
        if (body) {
            EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
            // The body is compared as text, so key order and spacing count as well as the values.
            EXPECT_EQ(request.body.toStdString(), *body);
        } else {
            EXPECT_TRUE(request.header("Content-Type").isEmpty())
                << request.header("Content-Type").toStdString();
            EXPECT_TRUE(request.body.isEmpty());
        }
    }
};

}  // namespace

TEST_F(SharedPagesTransportCalls, PagesAreCreatedListedReadSavedAndDeleted) {
    const SharedPageRecord created = runTask(transport_->create(QStringLiteral("Plan")));
    expectLastRequest("POST", QStringLiteral("/api/shared/pages"),
                      R"({"title":"Plan","content":""})");
    // The server picks the id, so only its form can be checked; the paths below are built from the
    // id it returned.
    EXPECT_TRUE(RepositoryScope::isCanonicalUuid(created.id));
    EXPECT_EQ(created.ownerId, QString::fromStdString(kAccount));
    EXPECT_EQ(created.title, QStringLiteral("Plan"));
    EXPECT_EQ(created.version, 1);
    EXPECT_EQ(created.role, QStringLiteral("owner"));
    EXPECT_TRUE(created.canEdit);
    // Qt treats a null and an empty QString as equal, so this holds for either.
    EXPECT_EQ(created.content, QString());
    EXPECT_EQ(created.updatedAt, kNow);
    EXPECT_FALSE(created.leaseHolderId);
    EXPECT_FALSE(created.leaseExpiresAt);
    EXPECT_FALSE(created.activeInviteExpiresAt);
    const QString pagePath = QStringLiteral("/api/shared/pages/") + created.id;

    const QList<SharedPageRecord> listed = runTask(transport_->list());
    expectLastRequest("GET", QStringLiteral("/api/shared/pages"));
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].id, created.id);

    // One second passes before the save, so the updatedAt read back later shows the save time and
    // not the creation time.
    server_.advanceTime(1000);
    // The content is itself JSON text holding escaped quotes. Sent as a JSON string it is escaped
    // once more, so \" travels as \\\" and must come back unchanged.
    const QString content = QStringLiteral(R"({"ops":[{"insert":"Hi \"you\"\n"}]})");
    // The expected version 1 is the one create returned. Without a lease the token is sent as an
    // explicit null, not left out.
    const SharedPageSaveResult saved =
        runTask(transport_->save(created.id, QStringLiteral("Plan B"), content, 1, std::nullopt));
    expectLastRequest(
        "PUT", pagePath,
        R"({"title":"Plan B","content":"{\"ops\":[{\"insert\":\"Hi \\\"you\\\"\\n\"}]}","expected_version":1,"lease_token":null})");
    ASSERT_FALSE(saved.isConflict());
    EXPECT_EQ(saved.newVersion(), 2);

    // A save reports only the new version, so title, content and time are checked by reading the
    // page again.
    const SharedPageRecord read = runTask(transport_->get(created.id));
    expectLastRequest("GET", pagePath);
    EXPECT_EQ(read.title, QStringLiteral("Plan B"));
    EXPECT_EQ(read.content, content);
    EXPECT_EQ(read.version, 2);
    EXPECT_EQ(read.updatedAt, kNow.addMSecs(1000));

    runTask(transport_->deletePage(created.id));
    expectLastRequest("DELETE", pagePath);
    EXPECT_TRUE(runTask(transport_->list()).isEmpty());
}

TEST_F(SharedPagesTransportCalls, HistoryAndRestore) {
    // The page starts at version 1, so one save with expected version 1 gives version 2 and a
    // history of two entries.
    const QString id = serverPage("Plan", "one");
    runTask(transport_->save(id, QStringLiteral("Plan"), QStringLiteral("two"), 1, std::nullopt));

    const QList<SharedPageVersion> versions = runTask(transport_->history(id));
    expectLastRequest("GET", QStringLiteral("/api/shared/pages/%1/history").arg(id));
    ASSERT_EQ(versions.size(), 2);
    // The newest version comes first.
    EXPECT_EQ(versions[0].version, 2);
    EXPECT_EQ(versions[0].content, QStringLiteral("two"));
    EXPECT_EQ(versions[0].modifiedBy, QString::fromStdString(kAccount));
    EXPECT_EQ(versions[0].createdAt, kNow);
    EXPECT_EQ(versions[1].version, 1);
    EXPECT_EQ(versions[1].content, QStringLiteral("one"));

    // Restoring does not turn the counter back: the content of version 1 becomes a new version 3
    // after version 2.
    const SharedPageRecord restored = runTask(transport_->restore(id, 1));
    expectLastRequest("POST", QStringLiteral("/api/shared/pages/%1/restore").arg(id),
                      R"({"version":1})");
    EXPECT_EQ(restored.id, id);
    EXPECT_EQ(restored.version, 3);
    EXPECT_EQ(restored.content, QStringLiteral("one"));
}

TEST_F(SharedPagesTransportCalls, MembersAreListedAddedAndRemoved) {
    const QString id = serverPage();
    const QString other = QString::fromStdString(kOtherAccount);

    runTask(transport_->addMember(id, other));
    expectLastRequest("POST", QStringLiteral("/api/shared/pages/%1/members").arg(id),
                      R"({"account_id":")" + kOtherAccount + R"("})");

    const QList<SharedPageMember> members = runTask(transport_->members(id));
    expectLastRequest("GET", QStringLiteral("/api/shared/pages/%1/members").arg(id));
    // The owner is listed too, and first, so one added member makes two.
    ASSERT_EQ(members.size(), 2);
    EXPECT_EQ(members[0].accountId, QString::fromStdString(kAccount));
    EXPECT_TRUE(members[0].isOwner());
    EXPECT_EQ(members[1].accountId, other);
    EXPECT_EQ(members[1].role, QStringLiteral("participant"));

    runTask(transport_->removeMember(id, other));
    expectLastRequest("DELETE", QStringLiteral("/api/shared/pages/%1/members/%2").arg(id, other));
    EXPECT_EQ(runTask(transport_->members(id)).size(), 1);
}

TEST_F(SharedPagesTransportCalls, InviteJoinAndLeave) {
    const QString id = serverPage();
    const SharedPageInvite invite = runTask(transport_->generateInvite(id));
    expectLastRequest("POST", QStringLiteral("/api/shared/pages/%1/invite").arg(id));
    EXPECT_EQ(invite.code.size(), 8);
    // The clock has not moved, so the invite ends exactly seven days after kNow, and the page
    // shows the same instant to its owner.
    EXPECT_EQ(invite.expiresAt, kNow.addDays(7));
    EXPECT_EQ(runTask(transport_->get(id)).activeInviteExpiresAt, kNow.addDays(7));

    // White space around the code, as left by pasting, is trimmed: the body checked next holds the
    // bare code.
    const SharedPageRecord joined = runTask(
        otherTransport_->join(QStringLiteral("  \t") + invite.code + QStringLiteral(" \n")));
    expectLastRequest("POST", QStringLiteral("/api/shared/pages/join"),
                      R"({"invite_code":")" + invite.code.toStdString() + R"("})", kOtherToken);
    EXPECT_EQ(joined.id, id);
    EXPECT_EQ(joined.role, QStringLiteral("participant"));
    EXPECT_TRUE(joined.canEdit);
    EXPECT_EQ(joined.ownerId, QString::fromStdString(kAccount));

    // This call is made by the second account, so the check needs its token in place of the
    // default one.
    runTask(otherTransport_->leave(id));
    expectLastRequest("POST", QStringLiteral("/api/shared/pages/%1/leave").arg(id), std::nullopt,
                      kOtherToken);
    EXPECT_TRUE(runTask(otherTransport_->list()).isEmpty());

    runTask(transport_->revokeInvite(id));
    expectLastRequest("DELETE", QStringLiteral("/api/shared/pages/%1/invite").arg(id));
    // The second account has already left, so it tries to join anew with the old code, which no
    // longer works once revoked.
    EXPECT_EQ(sharedPagesFailure(otherTransport_->join(invite.code)).code(),
              QStringLiteral("invite_not_found"));
}

TEST_F(SharedPagesTransportCalls, LeaseIsAcquiredRenewedAndReleased) {
    const QString id = serverPage();
    addServerMember(id, kOtherAccount, "participant");
    const QString leasePath = QStringLiteral("/api/shared/pages/%1/lease").arg(id);

    const SharedPageLease lease = runTask(transport_->acquireLease(id));
    expectLastRequest("POST", leasePath);
    EXPECT_FALSE(lease.token.isEmpty());
    EXPECT_EQ(lease.expiresAt, kNow.addSecs(300));
    // The other member can see who holds the lease and until when.
    const SharedPageRecord leased = runTask(otherTransport_->get(id));
    EXPECT_EQ(leased.leaseHolderId, QString::fromStdString(kAccount));
    EXPECT_EQ(leased.leaseExpiresAt, kNow.addSecs(300));

    // Renewal counts from the moment it is made: 60 s have passed and 300 s are granted, so the
    // expiry is kNow + 360 s, not kNow + 600 s. The token stays the same.
    server_.advanceTime(60000);
    const SharedPageLease renewed = runTask(transport_->renewLease(id, lease.token));
    expectLastRequest("PUT", leasePath, R"({"token":")" + lease.token.toStdString() + R"("})");
    EXPECT_EQ(renewed.token, lease.token);
    EXPECT_EQ(renewed.expiresAt, kNow.addSecs(360));

    runTask(transport_->releaseLease(id, lease.token));
    // The token travels in the body of the DELETE, since the path names only the page.
    expectLastRequest("DELETE", leasePath, R"({"token":")" + lease.token.toStdString() + R"("})");
    EXPECT_FALSE(runTask(transport_->get(id)).leaseHolderId);
}

TEST_F(SharedPagesTransportCalls, ImagesAreUploadedAndLoaded) {
    const QString id = serverPage();
    const SharedPageLease lease = runTask(transport_->acquireLease(id));
    // These bytes are not valid UTF-8, so they can travel in JSON only as base64. The run of 0xff
    // encodes to '/', which would differ if the URL-safe alphabet were used.
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    bytes += QByteArray(3000, '\xff');

    const QString imageId =
        runTask(transport_->uploadImage(id, bytes, QStringLiteral("image/png"), lease.token));
    expectLastRequest("POST", QStringLiteral("/api/shared/pages/%1/images").arg(id),
                      R"({"content_base64":")" + bytes.toBase64().toStdString() +
                          R"(","mime_type":"image/png","lease_token":")" +
                          lease.token.toStdString() + R"("})");
    EXPECT_TRUE(RepositoryScope::isCanonicalUuid(imageId));

    EXPECT_EQ(runTask(transport_->loadImage(id, imageId)), bytes);
    expectLastRequest("GET", QStringLiteral("/api/shared/pages/%1/images/%2").arg(id, imageId));

    // The lease is given up first, so the next upload can go without a token.
    runTask(transport_->releaseLease(id, lease.token));
    runTask(transport_->uploadImage(id, QByteArray("GIF89a"), QStringLiteral("image/gif"),
                                    std::nullopt));
    const auto log = server_.requestLog();
    // As in a save, a missing token is written as null and the key stays.
    EXPECT_NE(log.back().body.indexOf(R"("lease_token":null)"), -1);
}

TEST_F(SharedPagesTransportCalls, SaveWithTheLeaseTokenSendsIt) {
    const QString id = serverPage();
    const SharedPageLease lease = runTask(transport_->acquireLease(id));
    const SharedPageSaveResult saved =
        runTask(transport_->save(id, QStringLiteral("T"), QStringLiteral("c"), 1, lease.token));
    expectLastRequest("PUT", QStringLiteral("/api/shared/pages/") + id,
                      R"({"title":"T","content":"c","expected_version":1,"lease_token":")" +
                          lease.token.toStdString() + R"("})");
    EXPECT_EQ(saved.newVersion(), 2);
}

// Values in the path travel as one encoded segment each: they can add neither a segment nor
// a query, and what cannot be a segment is refused before anything is sent.
TEST_F(SharedPagesTransportCalls, IdsInThePathAreSingleEncodedSegments) {
    // The percent sign is encoded too, so "%2e%2e" cannot turn into ".." when the server decodes
    // it once. "..." is no dot segment and passes unchanged.
    const struct {
        QString value;
        QString encoded;
    } encoded[] = {
        {QStringLiteral("a/b?c#d"), QStringLiteral("a%2Fb%3Fc%23d")},
        {QStringLiteral("%2e%2e"), QStringLiteral("%252e%252e")},
        {QStringLiteral("x y"), QStringLiteral("x%20y")},
        {QStringLiteral("é"), QStringLiteral("%C3%A9")},
        {QStringLiteral("..."), QStringLiteral("...")},
    };
    const QString page = serverPage();
    for (const auto& c : encoded) {
        // With the log emptied, the targets read below can only come from this round.
        server_.clearRequestLog();
        EXPECT_EQ(sharedPagesFailure(transport_->get(c.value)).code(), QStringLiteral("not_found"));
        EXPECT_EQ(QString::fromLatin1(server_.requestLog().back().target),
                  QStringLiteral("/api/shared/pages/") + c.encoded);
        // Only the target matters here, so the failure that comes back is not looked at.
        sharedPagesFailure(transport_->removeMember(page, c.value));
        EXPECT_EQ(QString::fromLatin1(server_.requestLog().back().target),
                  QStringLiteral("/api/shared/pages/%1/members/%2").arg(page, c.encoded));
        sharedPagesFailure(transport_->loadImage(page, c.value));
        EXPECT_EQ(QString::fromLatin1(server_.requestLog().back().target),
                  QStringLiteral("/api/shared/pages/%1/images/%2").arg(page, c.encoded));
    }

    server_.clearRequestLog();
    // An empty value would leave the segment out, and URL handling removes "." and "..", so each
    // of them would address another resource. No encoding helps, since dots are unreserved
    // characters.
    for (const QString& refused : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
        EXPECT_THROW(runTask(transport_->get(refused)), ArgumentError);
        EXPECT_THROW(runTask(transport_->deletePage(refused)), ArgumentError);
        EXPECT_THROW(runTask(transport_->acquireLease(refused)), ArgumentError);
        EXPECT_THROW(runTask(transport_->removeMember(page, refused)), ArgumentError);
        EXPECT_THROW(runTask(transport_->loadImage(page, refused)), ArgumentError);
    }
    // The count shows that the refusal comes before sending, for the last segment as well as for
    // the page id.
    EXPECT_EQ(server_.requestCount(), 0u);
}
