/*
 * Checks how the transport reports trouble: error statuses, unreadable or malformed answers,
 * broken connections, missing or refused tokens, and use after close. The usual path is to queue a
 * fault on a server route, make the call that hits this route, and compare code, status and
 * retryable of the resulting exception through expectFailure. A queued fault is consumed by a
 * request, so it must be queued just before its call. Tests that need a time limit or another
 * address build their own transport on the same session_, which a 401 can clear.
 */
#include <gtest/gtest.h>

#include "data/network/http_shared_pages_transport.h"
#include "support/shared_pages_fixture.h"
#include "support/transport_fixture.h"
#include "utils/format_error.h"

using namespace vellumby;
using namespace vellumby::test;
using namespace std::chrono_literals;

namespace {

using Fault = FakeServerFault;

// A page id as the server writes it: a lower-case canonical UUID.
const std::string kWirePageId = "0f8fad5b-d9cb-469f-a165-70867728950f";

class SharedPagesTransportFailures : public SharedPagesServerTest {};

// What a failure must carry. An empty status means that no HTTP status is reported, as for a
// timeout, but also for a 200 whose content is refused.
struct Expected {
    QString code;
    std::optional<int> status;
    bool retryable;
};

// The checks do not stop at the first mismatch, so one run shows all that differ. The label names
// the table row, which the line number alone would not tell.
void expectFailure(const SharedPagesException& failure, const Expected& expected,
                   const std::string& label) {
    EXPECT_EQ(failure.code(), expected.code) << label;
    EXPECT_EQ(failure.httpStatus(), expected.status) << label;
    EXPECT_EQ(failure.retryable(), expected.retryable) << label;
}

}  // namespace

// Every non-2xx answer: the code by the first rule that matches, the status, retryable from
// 500 on, and the whole body as details; answers that cannot be read lose their status.
TEST_F(SharedPagesTransportFailures, ErrorAnswersGiveTheirCodeStatusAndDetails) {
    // The code is taken from error.code, then from error as text, then from detail, and last from
    // the status. So {"error":"","detail":"bad"} gives "bad", and a numeric error.code at status
    // 500 gives "http_500". An empty or blank body also falls back to the status. Text that is not
    // JSON or not UTF-8 gives invalid_response and is retryable, even at 200, while the JSON list
    // at 400 is not retryable.
    const struct {
        std::string label;
        Fault fault;
        Expected expected;
        bool detailsAreBody;
    } cases[] = {
        {"error object",
         Fault::jsonStatus(409, {{"error", {{"code", "lease_expired"}, {"message", "gone"}}}}),
         {QStringLiteral("lease_expired"), 409, false},
         true},
        {"error text",
         Fault::jsonStatus(403, {{"error", "forbidden"}, {"detail", "other"}}),
         {QStringLiteral("forbidden"), 403, false},
         true},
        {"detail",
         Fault::jsonStatus(404, {{"detail", "not_found"}}),
         {QStringLiteral("not_found"), 404, false},
         true},
        {"empty error text falls through",
         Fault::jsonStatus(400, {{"error", ""}, {"detail", "bad"}}),
         {QStringLiteral("bad"), 400, false},
         true},
        {"code of another kind",
         Fault::jsonStatus(500, {{"error", {{"code", 5}}}}),
         {QStringLiteral("http_500"), 500, true},
         true},
        {"empty body", Fault::rawStatus(503, ""), {QStringLiteral("http_503"), 503, true}, false},
        {"white space body",
         Fault::rawStatus(404, " \r\n"),
         {QStringLiteral("http_404"), 404, false},
         false},
        {"redirect", Fault::rawStatus(302, ""), {QStringLiteral("http_302"), 302, false}, false},
        {"HTML page",
         Fault::rawStatus(502, "<html><body>Bad gateway</body></html>", "text/html"),
         {QStringLiteral("invalid_response"), std::nullopt, true},
         false},
        {"JSON that is no object",
         Fault::rawStatus(400, "[1, 2]"),
         {QStringLiteral("invalid_response"), std::nullopt, false},
         false},
        {"text that is not UTF-8",
         Fault::rawStatus(200, "{\"title\": \"\xff\"}"),
         {QStringLiteral("invalid_response"), std::nullopt, true},
         false},
    };
    const QString id = serverPage();
    for (const auto& c : cases) {
        server_.queueFault(FakeServerRoute::sharedPage, c.fault);
        const SharedPagesException failure = sharedPagesFailure(transport_->get(id));
        expectFailure(failure, c.expected, c.label);
        if (c.detailsAreBody) {
            // ordered_json compares objects with their key order, so the details must keep the
            // order of the body too.
            EXPECT_EQ(failure.details(), nlohmann::ordered_json::parse(c.fault.body.toStdString()))
                << c.label;
        } else {
            // Without a readable object the details are an empty object, not null.
            EXPECT_EQ(failure.details(), nlohmann::ordered_json::object()) << c.label;
        }
    }
    // None of these answers ends the session, not even the 403; that is left to a 401.
    EXPECT_EQ(session_->token(), QString::fromStdString(kToken));
}

// A redirect is an answer like any other: the token never follows it.
TEST_F(SharedPagesTransportFailures, RedirectsAreNotFollowed) {
    // This peer would answer with a valid 200, so a followed redirect would show up as a
    // connection here. It must exist first, because its address goes into the Location header
    // below.
    ScriptedHttpPeer elsewhere("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
    const QString id = serverPage();
    // A 307 asks the client to repeat the same request at the new address, which would carry the
    // Authorization header along.
    ScriptedHttpPeer redirecting(QByteArray("HTTP/1.1 307 Temporary Redirect\r\nLocation: ") +
                                 elsewhere.url(QStringLiteral("/api/shared/pages/x")).toEncoded() +
                                 "\r\nContent-Length: 0\r\n\r\n");
    // The transport under test uses the shared session, so it does have a token that could leak to
    // the second peer.
    HttpSharedPagesTransport transport(session_, fixedBaseUri(redirecting.url()));
    expectFailure(sharedPagesFailure(transport.get(id)), {QStringLiteral("http_307"), 307, false},
                  "307");
    EXPECT_EQ(redirecting.connections(), 1);
    EXPECT_EQ(elsewhere.connections(), 0);
    EXPECT_TRUE(elsewhere.received().isEmpty());
}

TEST_F(SharedPagesTransportFailures, EmptySuccessAnswersAreAcceptedOnlyWhereAllowed) {
    const QString id = serverPage();
    addServerMember(id, kOtherAccount, "participant");
    const QString other = QString::fromStdString(kOtherAccount);
    // A 204 has no body by definition; a 200 with an empty body must be treated alike.
    const Fault empty204 = Fault::rawStatus(204, "");
    const Fault empty200 = Fault::rawStatus(200, "");

    // Allowed: delete, addMember, removeMember, revokeInvite, leave, releaseLease.
    const std::vector<std::pair<FakeServerRoute, std::function<QCoro::Task<void>()>>> allowed = {
        {FakeServerRoute::sharedPage, [&] { return transport_->deletePage(id); }},
        {FakeServerRoute::sharedPageMembers, [&] { return transport_->addMember(id, other); }},
        {FakeServerRoute::sharedPageMember, [&] { return transport_->removeMember(id, other); }},
        {FakeServerRoute::sharedPageInvite, [&] { return transport_->revokeInvite(id); }},
        {FakeServerRoute::sharedPageLeave, [&] { return transport_->leave(id); }},
        {FakeServerRoute::sharedPageLease,
         [&] { return transport_->releaseLease(id, QStringLiteral("t")); }},
    };
    // The table holds functions and not tasks, because each row is called twice and every call
    // needs a new task. The captured id and other outlive the loop.
    for (const auto& [route, call] : allowed) {
        server_.queueFault(route, empty204);
        EXPECT_NO_THROW(runTask(call())) << fakeServerRouteName(route);
        server_.queueFault(route, empty200);
        EXPECT_NO_THROW(runTask(call())) << fakeServerRouteName(route);
    }

    // Every call with a result refuses an empty answer, not retryable.
    const Expected invalid{QStringLiteral("invalid_response"), std::nullopt, false};
    // Several calls share a route, such as list and create, or get and save, so each fault is
    // queued right before the call meant to meet it.
    server_.queueFault(FakeServerRoute::sharedPages, empty200);
    expectFailure(sharedPagesFailure(transport_->list()), invalid, "list");
    server_.queueFault(FakeServerRoute::sharedPage, empty200);
    expectFailure(sharedPagesFailure(transport_->get(id)), invalid, "get");
    server_.queueFault(FakeServerRoute::sharedPages, empty204);
    expectFailure(sharedPagesFailure(transport_->create(QStringLiteral("T"))), invalid, "create");
    server_.queueFault(FakeServerRoute::sharedPage, empty200);
    expectFailure(
        sharedPagesFailure(transport_->save(id, QStringLiteral("T"), {}, 1, std::nullopt)), invalid,
        "save");
    server_.queueFault(FakeServerRoute::sharedPageHistory, empty200);
    expectFailure(sharedPagesFailure(transport_->history(id)), invalid, "history");
    server_.queueFault(FakeServerRoute::sharedPageRestore, empty200);
    expectFailure(sharedPagesFailure(transport_->restore(id, 1)), invalid, "restore");
    server_.queueFault(FakeServerRoute::sharedPageMembers, empty200);
    expectFailure(sharedPagesFailure(transport_->members(id)), invalid, "members");
    server_.queueFault(FakeServerRoute::sharedPageInvite, empty200);
    expectFailure(sharedPagesFailure(transport_->generateInvite(id)), invalid, "invite");
    server_.queueFault(FakeServerRoute::sharedPagesJoin, empty200);
    expectFailure(sharedPagesFailure(transport_->join(QStringLiteral("C"))), invalid, "join");
    server_.queueFault(FakeServerRoute::sharedPageLease, empty200);
    expectFailure(sharedPagesFailure(transport_->acquireLease(id)), invalid, "acquire");
    server_.queueFault(FakeServerRoute::sharedPageLease, empty200);
    expectFailure(sharedPagesFailure(transport_->renewLease(id, QStringLiteral("t"))), invalid,
                  "renew");
    server_.queueFault(FakeServerRoute::sharedPageImages, empty200);
    expectFailure(sharedPagesFailure(
                      transport_->uploadImage(id, "x", QStringLiteral("image/png"), std::nullopt)),
                  invalid, "upload");
    // The page id serves as the image id too: it only has to be a valid path segment, since the
    // queued fault gives the answer.
    server_.queueFault(FakeServerRoute::sharedPageImage, empty200);
    expectFailure(sharedPagesFailure(transport_->loadImage(id, id)), invalid, "load");
}

TEST_F(SharedPagesTransportFailures, BrokenExchangesAreRetryableWithoutStatus) {
    const QString id = serverPage();

    // The server waits ten times as long as this transport does, so the time limit is clearly what
    // ends the call.
    auto slow = makeTransport(session_, 200ms);
    server_.queueFault(FakeServerRoute::sharedPage, Fault::delay(2000));
    expectFailure(sharedPagesFailure(slow->get(id)),
                  {QStringLiteral("timeout"), std::nullopt, true}, "timeout");

    // Nothing listens on this port, so no connection comes about. That is "offline", as opposed to
    // "connection_lost", where an open connection breaks.
    HttpSharedPagesTransport nowhere(session_, fixedBaseUri(closedLoopbackPort()));
    expectFailure(sharedPagesFailure(nowhere.get(id)),
                  {QStringLiteral("offline"), std::nullopt, true}, "offline");

    // Two closes are queued so that a second attempt at the same request is closed as well and
    // cannot turn the failure into a success.
    server_.queueFault(FakeServerRoute::sharedPage, Fault::closeBeforeAnswer().times(2));
    expectFailure(sharedPagesFailure(transport_->get(id)),
                  {QStringLiteral("connection_lost"), std::nullopt, true}, "closed");

    // Here the answer has begun before the connection ends, yet the failure still carries no
    // status.
    server_.queueFault(FakeServerRoute::sharedPage, Fault::truncatedBody());
    expectFailure(sharedPagesFailure(transport_->get(id)),
                  {QStringLiteral("connection_lost"), std::nullopt, true}, "truncated");

    // An answer past the size limit is not parsed at all.
    QByteArray huge(HttpSharedPagesTransport::kMaxAnswerBytes, ' ');
    // Leading white space is legal in JSON, so this would parse as an empty object. That would be
    // refused as not retryable, so the expected retryable failure shows that the size limit
    // stopped it, two bytes past the limit.
    huge += "{}";
    server_.queueFault(FakeServerRoute::sharedPage,
                       Fault::rawStatus(200, huge, "application/json"));
    expectFailure(sharedPagesFailure(transport_->get(id)),
                  {QStringLiteral("invalid_response"), std::nullopt, true}, "too large");

    // Losing the connection or the answer says nothing about the token, so the session stays.
    EXPECT_EQ(session_->token(), QString::fromStdString(kToken));
}

TEST_F(SharedPagesTransportFailures, WithoutATokenNothingIsSent) {
    // The page is put in place without a request, which the count of zero at the end relies on.
    const QString id = serverPage();
    runTask(session_->clear());
    // The failure looks like a refusal by the server, with status 401, so callers need to handle
    // only one form of it.
    expectFailure(sharedPagesFailure(transport_->get(id)),
                  {QStringLiteral("unauthenticated"), 401, false}, "no token");
    expectFailure(sharedPagesFailure(transport_->list()),
                  {QStringLiteral("unauthenticated"), 401, false}, "no token");
    // A token that cannot travel in a header counts as none.
    runTask(
        session_->save(QString::fromStdString(kAccount), QStringLiteral("bad\r\nX-Injected: 1")));
    // The session does hold a token now, but its CR and LF would end the header line and start a
    // second header.
    expectFailure(sharedPagesFailure(transport_->list()),
                  {QStringLiteral("unauthenticated"), 401, false}, "unsendable token");
    EXPECT_EQ(server_.requestCount(), 0u);
}

// A 401 clears the session; later calls then fail at once.
TEST_F(SharedPagesTransportFailures, ARefusedTokenClearsTheSession) {
    const QString id = serverPage();
    // Only the server knows of this; the session still holds the token, so the next call is sent
    // and refused.
    server_.revokeToken(kToken);
    const SharedPagesException refused = sharedPagesFailure(transport_->get(id));
    expectFailure(refused, {QStringLiteral("unauthenticated"), 401, false}, "401");
    // This refusal came from the server, so the details hold its answer.
    EXPECT_EQ(refused.details()["error"]["code"], "unauthenticated");
    // Token and account go together, so no half-cleared session is left behind.
    EXPECT_FALSE(session_->token());
    EXPECT_FALSE(session_->accountUuid());

    // The count is taken after the refused call, so that any request sent by the next call would
    // show.
    const std::size_t sent = server_.requestCount();
    expectFailure(sharedPagesFailure(transport_->list()),
                  {QStringLiteral("unauthenticated"), 401, false}, "after 401");
    EXPECT_EQ(server_.requestCount(), sent);
}

// A 401 to a token that has been replaced meanwhile (a new sign-in) leaves the new session.
TEST_F(SharedPagesTransportFailures, ARefusalOfAnOldTokenKeepsANewSession) {
    const QString id = serverPage();
    server_.revokeToken(kToken);
    // The delay keeps the 401 back long enough for the new token to be stored first.
    server_.queueFault(FakeServerRoute::sharedPage, Fault::delay(300));
    // A QCoro::Task starts running when it is created, so the request goes out with the old token
    // although nothing awaits it yet.
    auto call = transport_->get(id);
    // Storing the new token before the request has reached the server could let the request carry
    // the new one, and the test would prove nothing.
    ASSERT_TRUE(processEventsUntil([&] { return server_.requestCount() == 1; }));
    // The account is the same as before, so only comparing the tokens can tell the new session
    // from the old.
    runTask(session_->save(QString::fromStdString(kAccount), QStringLiteral("token-new")));
    // The caller still learns of the refusal; only the clearing of the session is skipped.
    expectFailure(sharedPagesFailure(std::move(call)),
                  {QStringLiteral("unauthenticated"), 401, false}, "old token");
    EXPECT_EQ(session_->token(), QStringLiteral("token-new"));
}

TEST_F(SharedPagesTransportFailures, CloseEndsCallsInFlightAndRefusesLaterOnes) {
    const QString id = serverPage();
    // The long delay keeps the call open until close runs.
    server_.queueFault(FakeServerRoute::sharedPage, Fault::delay(2000));
    auto call = transport_->get(id);
    // Waiting for the request makes sure that close meets a call in flight and not one still to be
    // sent.
    ASSERT_TRUE(processEventsUntil([&] { return server_.requestCount() == 1; }));
    runTask(transport_->close());
    // The pending call must end with an ordinary retryable failure and not hang until the server
    // answers.
    expectFailure(sharedPagesFailure(std::move(call)),
                  {QStringLiteral("connection_lost"), std::nullopt, true}, "in flight");
    // A call made after close throws StateError instead of reporting a lost connection, since no
    // exchange was ever begun.
    EXPECT_THROW(runTask(transport_->list()), StateError);
}

// The page object: required keys and kinds, instants with a zone, optional lease and invite.
TEST_F(SharedPagesTransportFailures, PageObjectsAreReadStrictly) {
    // Builds a valid page and applies the changes, so each row below differs from a good answer
    // only in the field it names.
    const auto page = [](nlohmann::ordered_json changes) {
        nlohmann::ordered_json object = {{"page_id", kWirePageId},
                                         {"owner_id", kAccount},
                                         {"title", "T"},
                                         {"current_version", 3},
                                         {"role", "viewer"},
                                         {"content", ""},
                                         {"updated_at", "2024-05-01T09:00:00.123Z"}};
        for (auto& [key, value] : changes.items()) {
            // The marker text removes the key. A null could not stand for this, because a key set
            // to null is a case of its own, as in the "role null" row.
            if (value.is_string() && value == "(absent)") {
                object.erase(key);
            } else {
                object[key] = value;
            }
        }
        return object;
    };
    const QString id = serverPage();

    // Each row breaks one rule. Ids must be lower-case canonical UUIDs; the explicit length 9
    // keeps the NUL in the string. Versions must be JSON integers that fit a signed 64-bit number,
    // so 3.0 is refused although it is whole, and so is 18446744073709551615. Times need a real
    // day and either "Z" or a full offset such as "+03:00". The optional lease and invite fields
    // may be missing or null, but a value of the wrong kind spoils the whole page.
    const struct {
        std::string label;
        nlohmann::ordered_json changes;
    } refused[] = {
        {"page id climbing out", {{"page_id", "../../../../evil"}}},
        {"page id in capitals", {{"page_id", "0F8FAD5B-D9CB-469F-A165-70867728950F"}}},
        {"page id with a NUL", {{"page_id", std::string("0f8fad5b\0", 9)}}},
        {"version 3.0", {{"current_version", 3.0}}},
        {"version as text", {{"current_version", "3"}}},
        {"version past 64 bits", {{"current_version", 18446744073709551615ULL}}},
        {"no title", {{"title", "(absent)"}}},
        {"role null", {{"role", nullptr}}},
        {"no zone", {{"updated_at", "2024-05-01T09:00:00"}}},
        {"short offset", {{"updated_at", "2024-05-01T09:00:00+03"}}},
        {"lower-case z", {{"updated_at", "2024-05-01T09:00:00z"}}},
        {"no such day", {{"updated_at", "2024-02-30T09:00:00Z"}}},
        {"lease holder 5", {{"lease_holder_id", 5}}},
        {"lease expiry unreadable", {{"lease_expires_at", "soon"}}},
        {"invite expiry number", {{"active_invite_expires_at", 1}}},
    };
    for (const auto& c : refused) {
        // The status is 200 throughout, so these failures come from the content alone.
        server_.queueFault(FakeServerRoute::sharedPage, Fault::jsonStatus(200, page(c.changes)));
        expectFailure(sharedPagesFailure(transport_->get(id)),
                      {QStringLiteral("invalid_response"), std::nullopt, false}, c.label);
    }

    // This answer must be accepted. 12:00 at +03:00 is 09:00 UTC, and the fraction .1239 is cut to
    // .123, not rounded up to .124. 09:00 at -01:30 is 10:30 UTC. The null lease fields count as
    // absent.
    server_.queueFault(
        FakeServerRoute::sharedPage,
        Fault::jsonStatus(200, page({{"updated_at", "2024-05-01T12:00:00.1239+03:00"},
                                     {"lease_holder_id", nullptr},
                                     {"lease_expires_at", nullptr},
                                     {"active_invite_expires_at", "2024-05-08T09:00:00-01:30"}})));
    const SharedPageRecord read = runTask(transport_->get(id));
    EXPECT_EQ(read.updatedAt, utc("2024-05-01T09:00:00.123Z"));
    // QDateTime compares instants whatever their zone, so the check above would not notice a time
    // left in the sender's offset.
    EXPECT_EQ(read.updatedAt.timeSpec(), Qt::UTC);
    EXPECT_EQ(read.role, QStringLiteral("viewer"));
    // The object has no key for this, so the right to edit follows from the role: a viewer has
    // none.
    EXPECT_FALSE(read.canEdit);
    EXPECT_FALSE(read.leaseHolderId);
    EXPECT_EQ(read.activeInviteExpiresAt, utc("2024-05-08T10:30:00Z"));
}

TEST_F(SharedPagesTransportFailures, ListsAreReadWhole) {
    const QString id = serverPage();
    const nlohmann::ordered_json good = {{"page_id", kWirePageId},
                                         {"owner_id", kAccount},
                                         {"title", "T"},
                                         {"current_version", 1},
                                         {"role", "owner"},
                                         {"content", ""},
                                         {"updated_at", "2024-05-01T09:00:00Z"}};
    // Lacks only one required key, so it can stand beside the good page to show that one bad entry
    // is enough.
    nlohmann::ordered_json bad = good;
    bad.erase("content");
    // A bad entry fails the whole list instead of being dropped, so callers never take a shortened
    // list for a full one. The "restore without page" row sends a valid page at the top level,
    // which is refused because the restore answer must hold it under a key. The single objects for
    // lease, invite, image and save are held to the same strictness.
    const struct {
        std::string label;
        FakeServerRoute route;
        nlohmann::ordered_json body;
        // The calls return different types, so each is wrapped in a task without a result to fit
        // one table. The wrappers are coroutines that reach their captures through the stored
        // lambda, so the table must outlive the tasks.
        std::function<QCoro::Task<void>()> call;
    } cases[] = {
        {"pages not a list",
         FakeServerRoute::sharedPages,
         {{"pages", good}},
         [&]() -> QCoro::Task<void> { co_await transport_->list(); }},
        {"one bad page",
         FakeServerRoute::sharedPages,
         {{"pages", {good, bad}}},
         [&]() -> QCoro::Task<void> { co_await transport_->list(); }},
        {"a page that is no object",
         FakeServerRoute::sharedPages,
         {{"pages", {good, "p2"}}},
         [&]() -> QCoro::Task<void> { co_await transport_->list(); }},
        {"versions missing", FakeServerRoute::sharedPageHistory, nlohmann::ordered_json::object(),
         [&]() -> QCoro::Task<void> { co_await transport_->history(id); }},
        {"version without author",
         FakeServerRoute::sharedPageHistory,
         {{"versions",
           {{{"version", 1}, {"content", ""}, {"created_at", "2024-05-01T09:00:00Z"}}}}},
         [&]() -> QCoro::Task<void> { co_await transport_->history(id); }},
        {"member created_at unreadable",
         FakeServerRoute::sharedPageMembers,
         {{"members",
           {{{"account_id", kAccount}, {"role", "owner"}, {"created_at", "yesterday"}}}}},
         [&]() -> QCoro::Task<void> { co_await transport_->members(id); }},
        {"restore without page", FakeServerRoute::sharedPageRestore, good,
         [&]() -> QCoro::Task<void> { co_await transport_->restore(id, 1); }},
        {"lease without expiry",
         FakeServerRoute::sharedPageLease,
         {{"token", "t"}},
         [&]() -> QCoro::Task<void> { co_await transport_->acquireLease(id); }},
        {"invite without code",
         FakeServerRoute::sharedPageInvite,
         {{"expires_at", "2024-05-01T09:00:00Z"}},
         [&]() -> QCoro::Task<void> { co_await transport_->generateInvite(id); }},
        {"image id not text",
         FakeServerRoute::sharedPageImages,
         {{"image_id", 7}},
         [&]() -> QCoro::Task<void> {
             co_await transport_->uploadImage(id, "x", QStringLiteral("image/png"), std::nullopt);
         }},
        {"new version 2.0",
         FakeServerRoute::sharedPage,
         {{"new_version", 2.0}},
         [&]() -> QCoro::Task<void> {
             // The whole-valued 2.0 is refused here just as 3.0 is for a page version.
             co_await transport_->save(id, QStringLiteral("T"), {}, 1, std::nullopt);
         }},
    };
    for (const auto& c : cases) {
        server_.queueFault(c.route, Fault::jsonStatus(200, c.body));
        expectFailure(sharedPagesFailure(c.call()),
                      {QStringLiteral("invalid_response"), std::nullopt, false}, c.label);
    }

    // A member's created_at may be missing; it is checked, not kept.
    server_.queueFault(
        FakeServerRoute::sharedPageMembers,
        Fault::jsonStatus(200, {{"members", {{{"account_id", kAccount}, {"role", "owner"}}}}}));
    // Together with the "yesterday" row this fixes the rule: a missing date passes, an unreadable
    // one does not.
    EXPECT_EQ(runTask(transport_->members(id)).size(), 1);
}

TEST_F(SharedPagesTransportFailures, AVersionConflictIsAResultOnlyWithTheCurrentPage) {
    const QString id = serverPage();
    // Each use makes a new save with expected version 1; the queued answers alone decide how it
    // ends.
    const auto save = [&] {
        return transport_->save(id, QStringLiteral("T"), QStringLiteral("mine"), 1, std::nullopt);
    };

    server_.queueFault(FakeServerRoute::sharedPage,
                       Fault::jsonStatus(409, {{"error", "version_conflict"},
                                               {"current_version", 8},
                                               {"current_content", "theirs"}}));
    // A full conflict comes back as a value although the status is 409, so the caller can compare
    // its text with the current one without catching anything.
    const SharedPageSaveResult conflict = runTask(save());
    ASSERT_TRUE(conflict.isConflict());
    EXPECT_EQ(conflict.currentVersion(), 8);
    EXPECT_EQ(conflict.currentContent(), QStringLiteral("theirs"));
    // A result is either a conflict or a new version, so this stays empty.
    EXPECT_FALSE(conflict.newVersion());

    // A conflict result needs the version_conflict code, an integer version and the content as
    // text. Each row lacks one or more of these and so becomes a normal failure with its own code
    // and status 409. The last row shows that the page fields do not make a conflict under another
    // code.
    const struct {
        std::string label;
        nlohmann::ordered_json body;
        QString code;
    } failing[] = {
        {"no current page", {{"error", "version_conflict"}}, QStringLiteral("version_conflict")},
        {"version as text",
         {{"error", "version_conflict"}, {"current_version", "8"}, {"current_content", "x"}},
         QStringLiteral("version_conflict")},
        {"content missing",
         {{"error", {{"code", "version_conflict"}}}, {"current_version", 8}},
         QStringLiteral("version_conflict")},
        {"another code",
         {{"error", "lease_held"}, {"current_version", 8}, {"current_content", "x"}},
         QStringLiteral("lease_held")},
    };
    for (const auto& c : failing) {
        server_.queueFault(FakeServerRoute::sharedPage, Fault::jsonStatus(409, c.body));
        const SharedPagesException failure = sharedPagesFailure(save());
        expectFailure(failure, {c.code, 409, false}, c.label);
        // Nothing of the answer is lost: whatever part of the current page was sent can still be
        // found in the details.
        EXPECT_EQ(failure.details(), c.body) << c.label;
    }
}

TEST_F(SharedPagesTransportFailures, AnImageIdThatCannotBeASourcePathIsRefused) {
    const QString id = serverPage();
    const SharedPageLease lease = runTask(transport_->acquireLease(id));
    const Expected invalid{QStringLiteral("invalid_response"), std::nullopt, false};
    // The longest id allowed. It is accepted below, and with one more letter it is refused, which
    // pins the limit from both sides.
    const std::string longest(HttpSharedPagesTransport::kMaxImageIdLength, 'a');
    // The id must be usable as a path as it stands, without encoding. Separators, dots, query and
    // fragment signs, spaces and non-ASCII letters are therefore refused, and so is an empty id,
    // even though the server reports 201.
    for (const std::string& refused :
         {std::string(), std::string("a/b"), std::string(".."), std::string("a?b#c"),
          std::string("a b"), std::string("\xc3\xa9"), longest + "a"}) {
        server_.queueFault(FakeServerRoute::sharedPageImages,
                           Fault::jsonStatus(201, {{"image_id", refused}}));
        expectFailure(sharedPagesFailure(transport_->uploadImage(
                          id, "x", QStringLiteral("image/png"), lease.token)),
                      invalid, refused.c_str());
    }
    // Letters of both cases, digits, '_' and '-' pass. The id need not be a UUID, although the
    // calls tests see the server send one.
    for (const std::string& accepted : {longest, std::string("Ab_9-z")}) {
        server_.queueFault(FakeServerRoute::sharedPageImages,
                           Fault::jsonStatus(201, {{"image_id", accepted}}));
        EXPECT_EQ(
            runTask(transport_->uploadImage(id, "x", QStringLiteral("image/png"), lease.token)),
            QString::fromStdString(accepted));
    }
}

TEST_F(SharedPagesTransportFailures, AnImageThatIsNotBase64IsAFormatError) {
    const QString id = serverPage();
    // The first text lies outside the alphabet, the second has a valid group ("ABC") followed by a
    // foreign letter, and the third lacks its padding. A lenient decoder would skip what it does
    // not know and return damaged or shortened bytes as if they were the image.
    for (const char* text : {"***", "QUJD\xc3\xa9", "QUJ"}) {
        server_.queueFault(
            FakeServerRoute::sharedPageImage,
            Fault::jsonStatus(200, {{"content_base64", text}, {"mime_type", "image/png"}}));
        // The answer object itself is well formed, so this is reported as a FormatError about the
        // data and not as invalid_response.
        EXPECT_THROW(runTask(transport_->loadImage(id, id)), FormatError) << text;
    }
}
