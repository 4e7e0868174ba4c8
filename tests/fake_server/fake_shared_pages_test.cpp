// The fake account server's shared pages, as the shared-pages tests rely on them.

#include <gtest/gtest.h>

#include "support/fake_server_fixture.h"

using namespace vellumby::test;
using namespace vellumby::test::fake_server;

namespace {

// The client's own account owns the page and kOtherAccount takes part in it, so the viewer role
// needs a third account.
const std::string kViewer = "a0000000-0000-4000-8000-000000000003";
const std::string kViewerToken = "token-three";

// Each test starts with one page titled "Plan" at version 1, owned by the account behind client,
// with other as participant and viewer as viewer. The members are entered directly in the server's
// state, where the role can be chosen; the requests in the tests then go over HTTP.
class FakeSharedPagesTest : public FakeServerTest {
protected:
    void SetUp() override {
        // The base fixture is set up first and torn down last, because the two extra clients talk
        // to its server.
        FakeServerTest::SetUp();
        server.addAccount(kOtherAccount, kOtherToken);
        server.addAccount(kViewer, kViewerToken);
        other = std::make_unique<TestHttpClient>(server.baseUrl(), kOtherToken);
        viewer = std::make_unique<TestHttpClient>(server.baseUrl(), kViewerToken);
        const HttpResult created = client->post(QStringLiteral("/api/shared/pages"),
                                                FakeJson{{"title", "Plan"}, {"content", ""}});
        EXPECT_EQ(created.status, 201) << created.body.toStdString();
        // If the creation was answered with an object that has no page_id, such as an error, the
        // id becomes empty instead of value() throwing.
        page = QString::fromStdString(created.json().value("page_id", std::string()));
        server.withSharedPages([&](FakeSharedPages& pages, qint64 now) {
            pages.addMember(page.toStdString(), kOtherAccount, "participant", now);
            pages.addMember(page.toStdString(), kViewer, "viewer", now);
        });
    }
    void TearDown() override {
        other.reset();
        viewer.reset();
        FakeServerTest::TearDown();
    }

    // Usable only after SetUp has stored the page id. A rest must bring its own leading slash;
    // without one the result is the page itself.
    QString path(const QString& rest = {}) const {
        return QStringLiteral("/api/shared/pages/") + page + rest;
    }
    // The argument expected is the version the edit is based on. The default token is sent as an
    // explicit JSON null, meaning a save without a lease.
    FakeJson save(std::int64_t expected, FakeJson leaseToken = nullptr) const {
        return FakeJson{{"title", "Plan"},
                        {"content", "x"},
                        {"expected_version", expected},
                        {"lease_token", leaseToken}};
    }

    std::unique_ptr<TestHttpClient> other;
    std::unique_ptr<TestHttpClient> viewer;
    QString page;
};

}  // namespace

TEST_F(FakeSharedPagesTest, EveryPathHasItsRoute) {
    const std::string id = page.toStdString();
    // The first twelve rows are valid paths. The last two must not match: one has an id that is
    // not a UUID, the other a further segment after a complete path.
    const struct {
        std::string path;
        FakeServerRoute route;
        const char* name;
    } routes[] = {
        {"/api/shared/pages", FakeServerRoute::sharedPages, "shared-pages"},
        {"/api/shared/pages/join", FakeServerRoute::sharedPagesJoin, "shared-pages-join"},
        {"/api/shared/pages/" + id, FakeServerRoute::sharedPage, "shared-page"},
        {"/api/shared/pages/" + id + "/history", FakeServerRoute::sharedPageHistory,
         "shared-page-history"},
        {"/api/shared/pages/" + id + "/restore", FakeServerRoute::sharedPageRestore,
         "shared-page-restore"},
        {"/api/shared/pages/" + id + "/members", FakeServerRoute::sharedPageMembers,
         "shared-page-members"},
        {"/api/shared/pages/" + id + "/members/" + kAccount, FakeServerRoute::sharedPageMember,
         "shared-page-member"},
        {"/api/shared/pages/" + id + "/invite", FakeServerRoute::sharedPageInvite,
         "shared-page-invite"},
        {"/api/shared/pages/" + id + "/leave", FakeServerRoute::sharedPageLeave,
         "shared-page-leave"},
        {"/api/shared/pages/" + id + "/lease", FakeServerRoute::sharedPageLease,
         "shared-page-lease"},
        {"/api/shared/pages/" + id + "/images", FakeServerRoute::sharedPageImages,
         "shared-page-images"},
        {"/api/shared/pages/" + id + "/images/" + kAccount, FakeServerRoute::sharedPageImage,
         "shared-page-image"},
        {"/api/shared/pages/NOT-A-UUID", FakeServerRoute::unknown, "unknown"},
        {"/api/shared/pages/" + id + "/lease/x", FakeServerRoute::unknown, "unknown"},
    };
    for (const auto& r : routes) {
        EXPECT_EQ(FakeAccountService::routeOf(QString::fromStdString(r.path)), r.route) << r.path;
        // Compares the text of the C strings; EXPECT_EQ would compare their addresses.
        EXPECT_STREQ(fakeServerRouteName(r.route), r.name) << r.path;
    }
    expectErrorBody(client->send("PATCH", path()), 405, "validation_error", false);
    // The method is checked before the content type: POST is not allowed on a page and gives 405,
    // while PUT is allowed, so the same text/plain body gets as far as a 422 below.
    expectErrorBody(
        client->send("POST", path(), fakeJsonBytes(save(1)), {{"Content-Type", "text/plain"}}), 405,
        "validation_error", false);
    expectErrorBody(
        client->send("PUT", path(), fakeJsonBytes(save(1)), {{"Content-Type", "text/plain"}}), 422,
        "validation_error", false);
}

TEST_F(FakeSharedPagesTest, RolesDecideWhoMayDoWhat) {
    // Every row is a refusal, so one page can serve them all. Where a role is tested, the rest of
    // the request is kept valid: the viewer saves with version 1, the current one, so the 403
    // cannot be mistaken for a version conflict.
    const struct {
        std::string label;
        // Borrowed from the fixture, whose clients outlive the table.
        TestHttpClient* as;
        QByteArray method;
        QString path;
        // Without a value the request goes out with an empty body.
        std::optional<FakeJson> body;
        int status;
        std::string code;
    } cases[] = {
        {"viewer saves", viewer.get(), "PUT", path(), save(1), 403, "forbidden"},
        {"viewer takes the lease", viewer.get(), "POST", path(QStringLiteral("/lease")),
         std::nullopt, 403, "forbidden"},
        {"participant deletes", other.get(), "DELETE", path(), std::nullopt, 403, "forbidden"},
        {"participant adds a member", other.get(), "POST", path(QStringLiteral("/members")),
         FakeJson{{"account_id", kAccount}}, 403, "forbidden"},
        {"participant invites", other.get(), "POST", path(QStringLiteral("/invite")), std::nullopt,
         403, "forbidden"},
        {"owner leaves", client.get(), "POST", path(QStringLiteral("/leave")), std::nullopt, 422,
         "owner_cannot_leave"},
        {"owner removed", client.get(), "DELETE",
         path(QStringLiteral("/members/")) + QString::fromStdString(kAccount), std::nullopt, 422,
         "cannot_remove_owner"},
        {"member twice", client.get(), "POST", path(QStringLiteral("/members")),
         FakeJson{{"account_id", kViewer}}, 409, "already_member"},
        {"unknown version", client.get(), "POST", path(QStringLiteral("/restore")),
         FakeJson{{"version", 9}}, 404, "version_not_found"},
        {"blank title", client.get(), "POST", QStringLiteral("/api/shared/pages"),
         FakeJson{{"title", "  "}, {"content", ""}}, 422, "validation_error"},
        {"unknown invite", other.get(), "POST", QStringLiteral("/api/shared/pages/join"),
         FakeJson{{"invite_code", "NOPE"}}, 404, "invite_not_found"},
    };
    for (const auto& c : cases) {
        const HttpResult result =
            c.as->send(c.method, c.path, c.body ? fakeJsonBytes(*c.body) : QByteArray());
        // Names the row in a failure message, since expectErrorBody reports from the same place
        // for all of them.
        SCOPED_TRACE(c.label);
        expectErrorBody(result, c.status, c.code, false);
    }
    // A stranger learns nothing; a missing page is 404.
    server.addAccount("a0000000-0000-4000-8000-000000000004", "token-four");
    // This account is known to the server but is not a member, so the 403 comes from the page's
    // access check and not from an unknown token.
    TestHttpClient stranger(server.baseUrl(), "token-four");
    expectErrorBody(stranger.get(path()), 403, "forbidden", false);
    expectErrorBody(
        client->get(QStringLiteral("/api/shared/pages/") + QString::fromStdString(uuid(9))), 404,
        "not_found", false);
    EXPECT_EQ(viewer->get(path()).json()["role"], "viewer");
}

TEST_F(FakeSharedPagesTest, TheLeaseProtectsItsHoldersEditUntilItEnds) {
    const HttpResult leased = client->send("POST", path(QStringLiteral("/lease")));
    ASSERT_EQ(leased.status, 200) << leased.body.toStdString();
    const std::string token = leased.json()["token"];
    // A fixed time can be expected because the server runs on its own clock, which advanceTime
    // moves.
    EXPECT_EQ(leased.json()["expires_at"], "2024-05-01T09:05:00.000Z");

    expectErrorBody(other->send("POST", path(QStringLiteral("/lease"))), 409, "lease_held", false);
    // The version is checked before the lease: with the outdated version 0 the answer is a
    // conflict although someone else holds the lease, and with the current version 1 the same
    // sender gets lease_held below.
    const HttpResult stale = other->send("PUT", path(), fakeJsonBytes(save(0)));
    EXPECT_EQ(stale.status, 409);
    // Compared as a whole because this error also carries the current version and content, which a
    // client needs to reconcile its edit.
    EXPECT_EQ(
        stale.json(),
        (FakeJson{{"error", "version_conflict"}, {"current_version", 1}, {"current_content", ""}}));
    expectErrorBody(other->send("PUT", path(), fakeJsonBytes(save(1))), 409, "lease_held", false);
    // The holder's account is not enough, the token has to match too. A wrong one is answered with
    // lease_expired, not with lease_held.
    expectErrorBody(client->send("PUT", path(), fakeJsonBytes(save(1, "not-the-token"))), 409,
                    "lease_expired", false);
    EXPECT_EQ(client->send("PUT", path(), fakeJsonBytes(save(1, token))).json()["new_version"], 2);

    // Advancing by exactly the lifetime tests the boundary: at that moment the lease is already
    // over.
    server.advanceTime(FakeSharedPages::leaseLifetimeMs);  // the lease has ended
    // An ended lease cannot be renewed with its old token; this is the refusal a client meets when
    // it renews too late.
    expectErrorBody(client->send("PUT", path(QStringLiteral("/lease")),
                                 fakeJsonBytes(FakeJson{{"token", token}})),
                    409, "lease_expired", false);
    // With no lease in force, a participant may save without a token, and version 2 becomes 3.
    EXPECT_EQ(other->send("PUT", path(), fakeJsonBytes(save(2))).json()["new_version"], 3);
    EXPECT_TRUE(other->get(path()).json()["lease_holder_id"].is_null());
}

TEST_F(FakeSharedPagesTest, InvitesEndAfterAWeekAndFaultsTakeTheirRoute) {
    const HttpResult invited = client->send("POST", path(QStringLiteral("/invite")));
    const std::string code = invited.json()["invite_code"];
    EXPECT_EQ(code.size(), 8u);
    // As with the lease, the invite is already invalid when exactly its lifetime has passed. The
    // code is still recognised, hence 410 and not the 404 an unknown code gets.
    server.advanceTime(FakeSharedPages::inviteLifetimeMs);
    expectErrorBody(
        other->post(QStringLiteral("/api/shared/pages/join"), FakeJson{{"invite_code", code}}), 410,
        "invite_expired", false);

    server.queueFault(FakeServerRoute::sharedPageHistory, FakeServerFault::rawStatus(503, ""));
    // The page and its history are separate routes although one path begins with the other, so
    // this request leaves the fault queued.
    EXPECT_EQ(client->get(path()).status, 200);  // another route
    EXPECT_EQ(client->get(path(QStringLiteral("/history"))).status, 503);
    EXPECT_EQ(client->get(path(QStringLiteral("/history"))).status, 200);
    const auto log = server.requestLog();
    EXPECT_EQ(log.back().route, FakeServerRoute::sharedPageHistory);
    // The last two entries are the history requests: the one before last took the fault, the last
    // was answered normally.
    EXPECT_TRUE(log[log.size() - 2].faulted);
}
