/*
 * Plays the shared-pages part of the account server in memory. A path is first mapped to a route;
 * `handle` then checks method, membership, role and body before it changes a page. Refusals leave
 * as a FakeServerError exception, successes as a returned answer, and nothing is changed before
 * the last check of a request has passed. Pages live in one map with their members, versions,
 * images, invite and lease. Time comes in as `nowMs` with each call, so expiry is judged by
 * comparison at the time of use and no timer runs.
 */
#include "support/fake_account_server/fake_shared_pages.h"

#include <QRegularExpression>
#include <algorithm>
#include <random>

#include "support/fake_account_server/fake_server_error.h"

namespace vellumby::test {

namespace {

// Has no anchors, so that it can be joined into the path patterns below. It matches lower-case
// digits only; a path with an upper-case id is no known route.
const QString kUuid =
    QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");

// Being marked as not returning, it lets a check stand as a plain guard: the code after it may
// rely on the condition, for instance dereference a pointer just tested for null.
[[noreturn]] void refusePage(int status, const std::string& code, const std::string& message) {
    throw FakeServerError(status, code, message);
}

FakeHttpResponse answer(int status, const FakeJson& body) {
    FakeHttpResponse response;
    response.status = status;
    response.setHeader("Content-Type", "application/json");
    response.body = fakeJsonBytes(body);
    return response;
}

FakeHttpResponse noContent() {
    FakeHttpResponse response;
    // 204 means an answer without a body, so no content type is set either.
    response.status = 204;
    return response;
}

// An absent time goes out as JSON null, so the member itself is still there.
FakeJson instantOrNull(std::optional<qint64> ms) {
    return ms ? FakeJson(fakeFormatInstant(*ms)) : FakeJson(nullptr);
}

// The request's JSON object; refused unless it is sent as JSON.
FakeJson bodyOf(const FakeHttpRequest& request) {
    const QByteArray type = request.header("Content-Type");
    const qsizetype parameters = type.indexOf(';');
    // Parameters after the first semicolon are cut off, so "application/json; charset=utf-8"
    // passes. Without a semicolon the index is -1 and the whole value is compared; a missing
    // header fails if it reads as empty.
    if ((parameters < 0 ? type : type.left(parameters))
            .trimmed()
            .compare("application/json", Qt::CaseInsensitive) != 0) {
        refusePage(422, "validation_error", "The body must be sent as application/json");
    }
    auto parsed = fakeParseJson(request.body);
    if (!parsed || !parsed->is_object())
        refusePage(400, "validation_error", "The body is not a JSON object");
    return std::move(*parsed);
}

// The result refers into `body`, so the body must outlive it. Callers that pass a temporary
// bodyOf(...) therefore copy the text into a std::string within the same statement.
const std::string& textOf(const FakeJson& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string())
        refusePage(422, "validation_error", std::string(key) + " must be text");
    return it->get_ref<const std::string&>();
}

// A missing key and null both give nothing, while any other non-text value is refused. Callers for
// which the key must be present test that themselves.
std::optional<std::string> optionalTextOf(const FakeJson& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_string())
        refusePage(422, "validation_error", std::string(key) + " must be text or null");
    return it->get<std::string>();
}

std::int64_t integerOf(const FakeJson& body, const char* key) {
    const auto it = body.find(key);
    // fakeInteger gives nothing for fractions and for numbers beyond signed 64 bits, so 1.0 is
    // refused just like a missing key.
    const auto value = it == body.end() ? std::nullopt : fakeInteger(*it);
    if (!value) refusePage(422, "validation_error", std::string(key) + " must be an integer");
    return *value;
}

std::string titleOf(const FakeJson& body) {
    const std::string& title = textOf(body, "title");
    // Trimming serves the test only; the title is kept with its outer spaces.
    if (QString::fromStdString(title).trimmed().isEmpty())
        refusePage(422, "validation_error", "The title must not be blank");
    return title;
}

std::string inviteCode() {
    // Seeded once, on the first call; later calls draw on from the same generator.
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> digit(0, 15);
    std::string code;
    for (int i = 0; i < 8; ++i) code.push_back("0123456789ABCDEF"[digit(random)]);
    return code;
}

// The end is exclusive: a lease that expires at 1000 is active at 999 and over at 1000. An expired
// lease stays stored until something replaces or resets it, so test with this function and not
// with `page.lease` alone.
bool activeLease(const FakeSharedPage& page, qint64 nowMs) {
    return page.lease && page.lease->expiresAtMs > nowMs;
}

// The role is passed in because it belongs to the asking account, not to the page. Lease and
// invite are shown only while they run; once expired they read as null although the page may still
// store them.
FakeJson pageObject(const FakeSharedPage& page, const std::string& role, qint64 nowMs) {
    const bool leased = activeLease(page, nowMs);
    const bool invited = page.invite && page.invite->expiresAtMs > nowMs;
    FakeJson object = FakeJson::object();
    object["page_id"] = page.id;
    object["owner_id"] = page.ownerId;
    object["title"] = page.title;
    object["current_version"] = page.version;
    object["role"] = role;
    object["content"] = page.content;
    object["updated_at"] = fakeFormatInstant(page.updatedAtMs);
    object["lease_holder_id"] = leased ? FakeJson(page.lease->holderId) : FakeJson(nullptr);
    object["lease_expires_at"] =
        instantOrNull(leased ? std::optional<qint64>(page.lease->expiresAtMs) : std::nullopt);
    object["active_invite_expires_at"] =
        instantOrNull(invited ? std::optional<qint64>(page.invite->expiresAtMs) : std::nullopt);
    return object;
}

// Refuses a change by `accountId` while another account holds the lease, or with a lease
// token that is not the active lease's.
void requireLeaseAllows(const FakeSharedPage& page, const std::string& accountId,
                        const std::optional<std::string>& leaseToken, qint64 nowMs) {
    const bool leased = activeLease(page, nowMs);
    // The holder passes this test, and so does everyone once the lease has run out.
    if (leased && page.lease->holderId != accountId)
        refusePage(409, "lease_held", "Another member is editing the page");
    // A token that is sent must be the running lease's. So a save with a stale token is refused
    // even when nobody holds the page, while one without a token goes through.
    if (leaseToken && (!leased || page.lease->token != *leaseToken))
        refusePage(409, "lease_expired", "The edit lease has expired");
}

void addVersion(FakeSharedPage& page, const std::string& content, const std::string& author,
                qint64 nowMs) {
    // The number goes up first, so that the new history entry carries it. This keeps the last
    // entry equal to the page's current version and content, with numbers rising by one from 1.
    page.version += 1;
    page.content = content;
    page.updatedAtMs = nowMs;
    page.versions.push_back({page.version, content, author, nowMs});
}

}  // namespace

// Gives null for an account that is not a member. The pointer refers into `members` and must not
// be used after that list changes.
const FakeSharedPageMember* FakeSharedPage::member(const std::string& accountId) const {
    const auto it =
        std::find_if(members.begin(), members.end(),
                     [&](const FakeSharedPageMember& m) { return m.accountId == accountId; });
    return it == members.end() ? nullptr : &*it;
}

// Looks at the path alone; which methods a route takes is decided in `handle`. No path fits two
// patterns, since "join" is not a UUID, so their order does not matter.
FakeServerRoute FakeSharedPages::routeOf(const QString& path) {
    static const QString prefix = QStringLiteral("^/api/shared/pages/") + kUuid;
    // Each pattern ends in \z because $ would also match before a trailing line break.
    static const std::vector<std::pair<QRegularExpression, FakeServerRoute>> routes = {
        {QRegularExpression(QStringLiteral("^/api/shared/pages\\z")), FakeServerRoute::sharedPages},
        {QRegularExpression(QStringLiteral("^/api/shared/pages/join\\z")),
         FakeServerRoute::sharedPagesJoin},
        {QRegularExpression(prefix + QStringLiteral("\\z")), FakeServerRoute::sharedPage},
        {QRegularExpression(prefix + QStringLiteral("/history\\z")),
         FakeServerRoute::sharedPageHistory},
        {QRegularExpression(prefix + QStringLiteral("/restore\\z")),
         FakeServerRoute::sharedPageRestore},
        {QRegularExpression(prefix + QStringLiteral("/members\\z")),
         FakeServerRoute::sharedPageMembers},
        {QRegularExpression(prefix + QStringLiteral("/members/") + kUuid + QStringLiteral("\\z")),
         FakeServerRoute::sharedPageMember},
        {QRegularExpression(prefix + QStringLiteral("/invite\\z")),
         FakeServerRoute::sharedPageInvite},
        {QRegularExpression(prefix + QStringLiteral("/leave\\z")),
         FakeServerRoute::sharedPageLeave},
        {QRegularExpression(prefix + QStringLiteral("/lease\\z")),
         FakeServerRoute::sharedPageLease},
        {QRegularExpression(prefix + QStringLiteral("/images\\z")),
         FakeServerRoute::sharedPageImages},
        {QRegularExpression(prefix + QStringLiteral("/images/") + kUuid + QStringLiteral("\\z")),
         FakeServerRoute::sharedPageImage},
    };
    for (const auto& [pattern, route] : routes) {
        if (pattern.match(path).hasMatch()) return route;
    }
    return FakeServerRoute::unknown;
}

// A new shared-page route has to be added here as well as to routeOf and `handle`; otherwise this
// function denies it.
bool FakeSharedPages::isRoute(FakeServerRoute route) {
    switch (route) {
        case FakeServerRoute::sharedPages:
        case FakeServerRoute::sharedPagesJoin:
        case FakeServerRoute::sharedPage:
        case FakeServerRoute::sharedPageHistory:
        case FakeServerRoute::sharedPageRestore:
        case FakeServerRoute::sharedPageMembers:
        case FakeServerRoute::sharedPageMember:
        case FakeServerRoute::sharedPageInvite:
        case FakeServerRoute::sharedPageLeave:
        case FakeServerRoute::sharedPageLease:
        case FakeServerRoute::sharedPageImages:
        case FakeServerRoute::sharedPageImage:
            return true;
        default:
            return false;
    }
}

// The owner is entered as a member too, so later checks only need the member list, and the first
// text becomes version 1 of the history. The arguments are not checked here; `handle` does that
// for requests.
std::string FakeSharedPages::addPage(const std::string& ownerId, const std::string& title,
                                     const std::string& content, qint64 nowMs) {
    FakeSharedPage page;
    page.id = fakeRandomUuid();
    page.ownerId = ownerId;
    page.title = title;
    page.content = content;
    page.version = 1;
    page.updatedAtMs = nowMs;
    page.members.push_back({ownerId, "owner", nowMs});
    page.versions.push_back({1, content, ownerId, nowMs});
    // Taken before the page is moved into the map, after which its fields can no longer be relied
    // on.
    const std::string id = page.id;
    pages_.emplace(id, std::move(page));
    return id;
}

void FakeSharedPages::addMember(const std::string& pageId, const std::string& accountId,
                                const std::string& role, qint64 nowMs) {
    FakeSharedPage* target = page(pageId);
    // Misuse by a test, not a refusal to a client, hence not a FakeServerError. A page marked as
    // deleted is still found here.
    if (target == nullptr) throw std::invalid_argument("unknown shared page " + pageId);
    // An earlier entry is removed first, so an account is listed once and a second call changes
    // its role. Roles other than "participant" can be given this way, which the member requests
    // below do not offer.
    std::erase_if(target->members, [&](const auto& m) { return m.accountId == accountId; });
    target->members.push_back({accountId, role, nowMs});
}

// Also finds pages marked as deleted, so callers that serve requests must test that flag.
FakeSharedPage* FakeSharedPages::page(const std::string& pageId) {
    const auto it = pages_.find(pageId);
    return it == pages_.end() ? nullptr : &it->second;
}

const FakeSharedPage* FakeSharedPages::page(const std::string& pageId) const {
    const auto it = pages_.find(pageId);
    return it == pages_.end() ? nullptr : &it->second;
}

// Serves the list, creation and joining first, as these name no page in the path. Every other
// route then passes one common gate, which finds the page and the caller's membership, before the
// switch.
FakeHttpResponse FakeSharedPages::handle(const FakeHttpRequest& request, FakeServerRoute route,
                                         const std::string& accountId, qint64 nowMs,
                                         bool bodyOverLimit) {
    // Comes before everything else, so an oversized body is refused whatever the method, page or
    // role.
    if (bodyOverLimit) refusePage(413, "validation_error", "Request body is too large");
    const QByteArray& method = request.method;
    // In "/api/shared/pages/<page>/members/<account>" the leading slash makes index 0 empty, which
    // puts the page at 4 and the account, or an image id, at 6.
    const QStringList segments =
        request.path().split(QLatin1Char('/'));  // "", api, shared, pages, ...
    const auto notAllowed = [] { refusePage(405, "validation_error", "Method not allowed"); };

    if (route == FakeServerRoute::sharedPages) {
        if (method == "GET") {
            std::vector<const FakeSharedPage*> listed;
            for (const auto& [id, page] : pages_) {
                if (!page.deleted && page.member(accountId)) listed.push_back(&page);
            }
            // Newest change first; pages changed in the same millisecond are ordered by id, so the
            // list has one definite order.
            std::sort(listed.begin(), listed.end(), [](const auto* a, const auto* b) {
                return a->updatedAtMs != b->updatedAtMs ? a->updatedAtMs > b->updatedAtMs
                                                        : a->id < b->id;
            });
            FakeJson pages = FakeJson::array();
            for (const FakeSharedPage* page : listed)
                pages.push_back(pageObject(*page, page->member(accountId)->role, nowMs));
            FakeJson body = FakeJson::object();
            body["pages"] = std::move(pages);
            return answer(200, body);
        }
        if (method != "POST") notAllowed();
        const FakeJson body = bodyOf(request);
        const std::string title = titleOf(body);
        // The content is checked while the arguments are evaluated, before addPage runs, so a bad
        // field creates no page.
        const std::string id = addPage(accountId, title, textOf(body, "content"), nowMs);
        return answer(201, pageObject(*page(id), "owner", nowMs));
    }

    if (route == FakeServerRoute::sharedPagesJoin) {
        if (method != "POST") notAllowed();
        const std::string code = textOf(bodyOf(request), "invite_code");
        for (auto& [id, page] : pages_) {
            // A revoked invite is simply absent here, so its code ends in the 404 after the loop,
            // whereas an expired one is still stored and gives 410.
            if (page.deleted || !page.invite || page.invite->code != code) continue;
            if (page.invite->expiresAtMs <= nowMs)
                refusePage(410, "invite_expired", "The invite has expired");
            // A member who joins again keeps the role held so far, so an owner using the page's
            // own code stays owner. The invite is not used up and serves further accounts until it
            // expires.
            if (!page.member(accountId)) page.members.push_back({accountId, "participant", nowMs});
            return answer(200, pageObject(page, page.member(accountId)->role, nowMs));
        }
        refusePage(404, "invite_not_found", "No page has this invite code");
    }

    FakeSharedPage* found = page(segments.value(4).toStdString());
    // A deleted page answers as if it had never existed, and this comes before the membership
    // test, so its former members get 404 and not 403.
    if (found == nullptr || found->deleted) refusePage(404, "not_found", "No such shared page");
    FakeSharedPage& target = *found;
    const FakeSharedPageMember* self = target.member(accountId);
    if (self == nullptr) refusePage(403, "forbidden", "Not a member of this page");
    // Copied, because `self` points into the member list, which some cases below change.
    const std::string role = self->role;
    const bool owner = role == "owner";
    // Any other role given through addMember may read the page but fails requireEditor.
    const bool editor = role == "owner" || role == "participant";
    const auto requireOwner = [&] {
        if (!owner) refusePage(403, "forbidden", "Only the owner may do this");
    };
    const auto requireEditor = [&] {
        if (!editor) refusePage(403, "forbidden", "Viewers cannot change the page");
    };

    switch (route) {
        case FakeServerRoute::sharedPage: {
            if (method == "GET") return answer(200, pageObject(target, role, nowMs));
            if (method == "DELETE") {
                requireOwner();
                // The page stays in the map and is only marked; the list, the join loop and the
                // gate above each skip marked pages.
                target.deleted = true;
                return noContent();
            }
            if (method != "PUT") notAllowed();
            requireEditor();
            const FakeJson body = bodyOf(request);
            const std::string title = titleOf(body);
            // Refers into `body`, which lives until the end of this case.
            const std::string& content = textOf(body, "content");
            const std::int64_t expected = integerOf(body, "expected_version");
            // The key must be there even if it is null; optionalTextOf alone would treat a missing
            // key as null.
            if (!body.contains("lease_token"))
                refusePage(422, "validation_error", "lease_token is required");
            const std::optional<std::string> leaseToken = optionalTextOf(body, "lease_token");
            // Comes before the lease test, so an outdated save learns of the conflict even while
            // another member holds the lease. With the page at version 5, an expected 4 is
            // answered with version 5 and its content, for the client to merge.
            if (expected != target.version) {
                FakeJson conflict = FakeJson::object();
                // Here "error" is plain text beside the current state, not the usual error object,
                // so the answer is returned and not thrown.
                conflict["error"] = "version_conflict";
                conflict["current_version"] = target.version;
                conflict["current_content"] = target.content;
                return answer(409, conflict);
            }
            requireLeaseAllows(target, accountId, leaseToken, nowMs);
            // Only the page holds the title. History entries record the content, so restoring an
            // old version leaves the title as it is.
            target.title = title;
            addVersion(target, content, accountId, nowMs);
            FakeJson saved = FakeJson::object();
            saved["new_version"] = target.version;
            return answer(200, saved);
        }
        case FakeServerRoute::sharedPageHistory: {
            if (method != "GET") notAllowed();
            FakeJson versions = FakeJson::array();
            // Entries are stored oldest first and sent newest first.
            for (auto it = target.versions.rbegin(); it != target.versions.rend(); ++it) {
                versions.push_back({{"version", it->version},
                                    {"content", it->content},
                                    {"modified_by", it->modifiedBy},
                                    {"created_at", fakeFormatInstant(it->createdAtMs)}});
            }
            return answer(200, FakeJson{{"versions", std::move(versions)}});
        }
        case FakeServerRoute::sharedPageRestore: {
            if (method != "POST") notAllowed();
            requireEditor();
            const std::int64_t wanted = integerOf(bodyOf(request), "version");
            const auto old = std::find_if(target.versions.begin(), target.versions.end(),
                                          [&](const auto& v) { return v.version == wanted; });
            if (old == target.versions.end())
                refusePage(404, "version_not_found", "No such version");
            // No token is sent with a restore, so it passes for the lease holder and, when no
            // lease is running, for every editor.
            requireLeaseAllows(target, accountId, std::nullopt, nowMs);
            // Copied out first, because `old` points into the list that addVersion extends.
            const std::string content = old->content;
            // Restoring adds to the history and does not rewind it: with the page at version 5,
            // restoring version 2 creates version 6 with the text of version 2.
            addVersion(target, content, accountId, nowMs);
            return answer(200, FakeJson{{"page", pageObject(target, role, nowMs)}});
        }
        case FakeServerRoute::sharedPageMembers: {
            if (method == "GET") {
                FakeJson members = FakeJson::array();
                for (const auto& m : target.members) {
                    members.push_back({{"account_id", m.accountId},
                                       {"role", m.role},
                                       {"created_at", fakeFormatInstant(m.createdAtMs)}});
                }
                return answer(200, FakeJson{{"members", std::move(members)}});
            }
            if (method != "POST") notAllowed();
            requireOwner();
            const std::string added = textOf(bodyOf(request), "account_id");
            // Only the form is checked; whether such an account exists is not asked here.
            if (!fakeIsUuidText(added))
                refusePage(422, "validation_error", "account_id must be a UUID");
            if (target.member(added)) refusePage(409, "already_member", "Already a member");
            target.members.push_back({added, "participant", nowMs});
            return noContent();
        }
        case FakeServerRoute::sharedPageMember: {
            if (method != "DELETE") notAllowed();
            requireOwner();
            const std::string removed = segments.value(6).toStdString();
            const FakeSharedPageMember* member = target.member(removed);
            if (member == nullptr) refusePage(404, "member_not_found", "Not a member");
            // Keeps a page from losing its owner; owners cannot leave either, only delete the
            // page. The role is read before the erase below, which ends the life of `member`.
            if (member->role == "owner") refusePage(422, "cannot_remove_owner", "The owner stays");
            std::erase_if(target.members, [&](const auto& m) { return m.accountId == removed; });
            // A removed member no longer passes the gate above and so could not release the lease;
            // left in place, it would block the others until it expired.
            if (target.lease && target.lease->holderId == removed) target.lease.reset();
            return noContent();
        }
        case FakeServerRoute::sharedPageInvite: {
            requireOwner();
            if (method == "DELETE") {
                // Revoking when there is no invite also succeeds.
                target.invite.reset();
                return noContent();
            }
            if (method != "POST") notAllowed();
            // A page holds one invite at a time, so generating another ends the previous code at
            // once.
            target.invite = FakeSharedPageInvite{inviteCode(), nowMs + inviteLifetimeMs};
            return answer(200,
                          FakeJson{{"invite_code", target.invite->code},
                                   {"expires_at", fakeFormatInstant(target.invite->expiresAtMs)}});
        }
        case FakeServerRoute::sharedPageLeave: {
            if (method != "POST") notAllowed();
            if (owner) refusePage(422, "owner_cannot_leave", "The owner cannot leave the page");
            std::erase_if(target.members, [&](const auto& m) { return m.accountId == accountId; });
            // As with removal, a lease of the leaving member would otherwise outlast the
            // membership.
            if (target.lease && target.lease->holderId == accountId) target.lease.reset();
            return noContent();
        }
        case FakeServerRoute::sharedPageLease: {
            requireEditor();
            if (method == "POST") {
                // With no token to compare, this refuses only while another account holds the
                // lease. The holder may acquire again and gets a new token, which makes the
                // earlier one useless.
                requireLeaseAllows(target, accountId, std::nullopt, nowMs);
                target.lease =
                    FakeSharedPageLease{accountId, fakeRandomToken(), nowMs + leaseLifetimeMs};
            } else if (method == "PUT") {
                const std::string token = textOf(bodyOf(request), "token");
                // An expired lease cannot be renewed, even if nobody has taken it since; the
                // client has to acquire a new one.
                if (!activeLease(target, nowMs) || target.lease->token != token)
                    refusePage(409, "lease_expired", "The edit lease has expired");
                // Counted from now, not from the previous end, so early renewals do not add up.
                target.lease->expiresAtMs = nowMs + leaseLifetimeMs;
            } else if (method == "DELETE") {
                const std::string token = textOf(bodyOf(request), "token");
                // A token that no longer fits changes nothing and still gets 204, so a late
                // release cannot drop a newer lease.
                if (target.lease && target.lease->token == token) target.lease.reset();
                return noContent();
            } else {
                // Throws, so the answer below is reached only after POST or PUT, both of which
                // leave a lease in place.
                notAllowed();
            }
            return answer(200,
                          FakeJson{{"token", target.lease->token},
                                   {"expires_at", fakeFormatInstant(target.lease->expiresAtMs)}});
        }
        case FakeServerRoute::sharedPageImages: {
            if (method != "POST") notAllowed();
            requireEditor();
            const FakeJson body = bodyOf(request);
            const std::string& encoded = textOf(body, "content_base64");
            const std::string& mimeType = textOf(body, "mime_type");
            if (!body.contains("lease_token"))
                refusePage(422, "validation_error", "lease_token is required");
            // With this option a character outside Base64 makes decoding fail; by default Qt would
            // skip it and return the remaining bytes.
            auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(encoded),
                                                          QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded || decoded.decoded.isEmpty())
                refusePage(422, "validation_error", "content_base64 must be Base64 of an image");
            // Adding an image follows the same lease rule as a save, but it neither creates a
            // version nor changes the page's update time.
            requireLeaseAllows(target, accountId, optionalTextOf(body, "lease_token"), nowMs);
            const std::string imageId = fakeRandomUuid();
            target.images[imageId] = FakeSharedPageImage{decoded.decoded, mimeType};
            return answer(201, FakeJson{{"image_id", imageId}});
        }
        case FakeServerRoute::sharedPageImage: {
            if (method != "GET") notAllowed();
            // Searched within this page only, so an image id from another page gives 404. Reading
            // is open to every member.
            const auto image = target.images.find(segments.value(6).toStdString());
            if (image == target.images.end()) refusePage(404, "image_not_found", "No such image");
            return answer(200,
                          FakeJson{{"content_base64", image->second.bytes.toBase64().toStdString()},
                                   {"mime_type", image->second.mimeType}});
        }
        default:
            break;
    }
    // Reached for a route that is not a shared-page one. As refusePage does not return, no answer
    // is needed after it.
    refusePage(404, "not_found", "No such endpoint");
}

}  // namespace vellumby::test
