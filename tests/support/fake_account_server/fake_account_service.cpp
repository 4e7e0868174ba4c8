/*
 * Answers the sync and attachment requests of a test client from accounts held in memory, and lets
 * the test inspect and steer them. A request enters through handle(), which takes the mutex, picks
 * a queued fault, runs the online services or process(), then bends the finished answer if the
 * fault asks for it and logs the request. Handlers refuse by throwing, and process() turns that
 * into an error answer. The private helpers take no lock themselves, so they have to be called
 * with the mutex held, as handle() and the public control methods do.
 */
#include "support/fake_account_server/fake_account_service.h"

#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>

#include "support/fake_account_server/fake_entity_rules.h"
#include "support/fake_account_server/fake_push_processor.h"
#include "support/fake_account_server/fake_server_error.h"

namespace vellumby::test {

namespace {

// Compared with the computed size of a whole pull page, envelope and commas included, not with the
// sum of its entries alone.
constexpr std::int64_t maxPullPageBytes = 4194304;
constexpr std::int64_t maxPullLimit = 100;
constexpr std::int64_t maxBootstrapLimit = 500;
constexpr std::int64_t defaultPageLimit = 100;
constexpr std::int64_t maxReplacementBytes = 33554432;
constexpr std::int64_t maxAttachmentBytes = 67108864;
constexpr std::int64_t maxPushBodyBytes = 16 * 1024 * 1024;
constexpr std::int64_t maxSmallBodyBytes = 1024 * 1024;
// Measured on the canonical text of one replacement payload while created_at and updated_at are
// still in it.
constexpr std::size_t maxPayloadBytes = 262144;

// Both prefixes end with a slash. The upload and download handlers cut the prefix off by its
// length, so a change here moves the place where they read the id.
const QString syncPrefix = QStringLiteral("/api/v5/sync/");
const QString attachmentsPrefix = QStringLiteral("/api/v5/attachments/");

FakeHttpResponse jsonResponse(int status, const FakeJson& body) {
    FakeHttpResponse response;
    response.status = status;
    response.setHeader("Content-Type", "application/json");
    response.body = fakeJsonBytes(body);
    return response;
}

FakeJson details(std::initializer_list<std::pair<const char*, FakeJson>> members) {
    FakeJson result = FakeJson::object();
    for (const auto& [key, value] : members) result[key] = value;
    return result;
}

// Declared noreturn because callers rely on it: code after a refusal uses the value just checked,
// and the switch over oversized bodies has no breaks.
[[noreturn]] void refuseAccountCall(int status, const std::string& code, const std::string& message,
                                    FakeJson errorDetails = FakeJson::object()) {
    throw FakeServerError(status, code, message, std::move(errorDetails));
}

// The answer that a status fault gives in place of the server's.
FakeHttpResponse faultAnswer(const FakeServerFault& fault) {
    FakeHttpResponse response;
    response.status = fault.status;
    response.setHeader("Content-Type", fault.contentType);
    response.body = fault.body;
    return response;
}

// Arrays, numbers and other bare values are refused along with broken JSON, so the handlers can
// ask the result for members straight away.
FakeJson parseBody(const FakeHttpRequest& request) {
    auto parsed = fakeParseJson(request.body);
    if (!parsed || !parsed->is_object())
        refuseAccountCall(400, "validation_error", "The body is not a JSON object");
    return std::move(*parsed);
}

// Without a fallback the parameter is required. A repeated parameter is refused even when its
// values agree: limit=5&limit=5 gives 400, while a missing limit gives the caller's fallback of
// 100.
std::int64_t queryNumber(const QUrlQuery& query, const QString& name,
                         std::optional<std::int64_t> fallback) {
    const QStringList values = query.allQueryItemValues(name, QUrl::FullyDecoded);
    if (values.isEmpty()) {
        if (fallback) return *fallback;
        refuseAccountCall(400, "validation_error", "Missing query parameter " + name.toStdString(),
                          details({{"field", name.toStdString()}}));
    }
    const auto number = values.size() == 1 ? fakeParseNonNegative(values.first()) : std::nullopt;
    if (!number) {
        refuseAccountCall(400, "validation_error", "Invalid query parameter " + name.toStdString(),
                          details({{"field", name.toStdString()}}));
    }
    return *number;
}

// The member has to be present and a string, so callers check the shape first; otherwise the JSON
// library throws, and process() turns just FakeServerError into an answer. The reference points
// into the value and lasts no longer than it.
const std::string& text(const FakeJson& value, const char* key) {
    return value.at(key).get_ref<const std::string&>();
}

// Asked after the shared-page routes have been handed over, so the default covers the plain reads:
// state, pull, bootstrap and download.
const char* methodOf(FakeServerRoute route) {
    switch (route) {
        case FakeServerRoute::push:
        case FakeServerRoute::replacePersonal:
        case FakeServerRoute::allocate:
            return "POST";
        case FakeServerRoute::upload:
            return "PUT";
        default:
            return "GET";
    }
}

// Entities of a replacement request, checked; gives them as server entities at version 1.
// Each payload is moved out of `list` into its entity, never copied: a request of many
// entities is held once.
std::vector<FakeEntity> replacementEntities(FakeJson list) {
    std::vector<FakeEntity> result;
    result.reserve(list.size());
    std::set<FakeEntityKey> seen;
    for (auto& item : list) {
        // Three members in number and these three by name together mean that nothing else is in
        // the item; an unknown fourth member is refused rather than dropped.
        if (!item.is_object() || item.size() != 3 || !item.contains("entity_type") ||
            !item.contains("entity_id") || !item.contains("payload")) {
            refuseAccountCall(400, "validation_error",
                              "A replacement entity has exactly entity_type, entity_id and payload",
                              details({{"field", "personal_replacement_entity"}}));
        }
        const auto& type = item.at("entity_type");
        // An account setting is refused because a replacement leaves the account's own one in
        // place, see keptOnReplacement.
        if (!type.is_string() || !fakeIsEntityType(type.get_ref<const std::string&>()) ||
            type == "account_setting") {
            refuseAccountCall(400, "validation_error", "Invalid replacement entity type",
                              details({{"field", "entity_type"}}));
        }
        if (!fakeIsUuid(item.at("entity_id"))) {
            refuseAccountCall(400, "validation_error", "Invalid replacement entity id",
                              details({{"field", "entity_id"}}));
        }
        auto& payload = item.at("payload");
        fakeCheckPayload(type.get_ref<const std::string&>(), payload, FakePayloadForm::replica);
        // Live shared-page links stay with the account through a replacement, so a request may not
        // bring its own.
        if (type == "attachment_link" && payload.at("parent_type") == "shared_page") {
            refuseAccountCall(400, "validation_error", "A replacement carries no shared-page links",
                              details({{"field", "parent_type"}}));
        }
        if (fakeCanonicalSize(payload) > maxPayloadBytes) {
            refuseAccountCall(413, "mutation_limit_exceeded",
                              "Entity payload is larger than 256 KiB",
                              details({{"field", "change_payload"}}));
        }
        FakeEntity entity;
        entity.type = type.get<std::string>();
        entity.id = item.at("entity_id").get<std::string>();
        // Two items clash when both type and id agree; the same id under two types is accepted.
        // Without this check the later item would silently overwrite the earlier one in the
        // account's map.
        if (!seen.insert({entity.type, entity.id}).second) {
            refuseAccountCall(400, "validation_error", "A replacement names an entity twice",
                              details({{"entity_type", entity.type}, {"entity_id", entity.id}}));
        }
        entity.serverVersion = 1;
        // The times are read before the payload is moved out, since `payload` refers to the very
        // value that the move empties. They then leave the payload, because an entity stores them
        // beside it and replicaPayload() puts them back.
        entity.createdAt = text(payload, "created_at");
        entity.updatedAt = text(payload, "updated_at");
        entity.payload = std::move(payload);
        entity.payload.erase("created_at");
        entity.payload.erase("updated_at");
        result.push_back(std::move(entity));
    }
    // Runs once the whole list has passed the other checks, so a malformed item near the end is
    // reported before a title key problem near the start.
    for (const auto& entity : result) fakeCheckTitleKeys(entity.type, entity.payload);
    return result;
}

// The rows of `live` that one installation's data can hold: a replacement is the copy of a
// profile, whose schema keeps no live row under a parent that is not live (a note needs its
// document, a person's list entry its person, a tag link its note, an attachment link its note,
// page or event). The account's rows can hold such children (the server keeps no rule between
// rows; the device that added one brings its parent back later), so a replacement made of them
// leaves those out, and what hangs under them.
std::vector<FakeEntity> installableOnReplacement(std::vector<FakeEntity> live) {
    // Gives the row that this one hangs under, or nothing for a row that stands alone. Rows
    // without a parent here are not dropped by the loop below, whatever else is missing.
    auto parentOf = [](const FakeEntity& entity) -> std::optional<FakeEntityKey> {
        const FakeJson& payload = entity.payload;
        if (entity.type == "note") return FakeEntityKey{"document", text(payload, "document_id")};
        if (entity.type == "person_alias" || entity.type == "person_fact" ||
            entity.type == "person_important_date" || entity.type == "person_event")
            return FakeEntityKey{"person", text(payload, "person_id")};
        if (entity.type == "note_tag") return FakeEntityKey{"note", text(payload, "note_id")};
        if (entity.type == "attachment_link") {
            const std::string& parentType = text(payload, "parent_type");
            const std::string& parentId = text(payload, "parent_id");
            if (parentType == "note") return FakeEntityKey{"note", parentId};
            if (parentType == "page") return FakeEntityKey{"document", parentId};
            if (parentType == "person_event") return FakeEntityKey{"person_event", parentId};
        }
        return std::nullopt;
    };
    // Repeats until a pass removes nothing, as removing a row can orphan others. Say a person is
    // missing, an event names that person, and an attachment link names the event: the first pass
    // drops the event, the second the link, and the third finds nothing and ends the loop.
    for (bool dropped = true; dropped;) {
        std::set<FakeEntityKey> present;
        for (const auto& entity : live) present.insert({entity.type, entity.id});
        const std::size_t before = live.size();
        // `present` is fixed for the length of a pass, so the result does not depend on the order
        // of the rows; a child of a row dropped in this pass goes in the next.
        std::erase_if(live, [&](const FakeEntity& entity) {
            const auto parent = parentOf(entity);
            return parent && present.count(*parent) == 0;
        });
        dropped = live.size() != before;
    }
    return live;
}

// The categories deleted on the server that a live task of `live` names, as their last upserts
// left them: the installation whose data hold the task holds its category too (the schema keeps
// no task under a category it lacks; the device that put the task under it while the other
// deleted it brings the category back).
std::vector<FakeEntity> categoriesNamedOnReplacement(const FakeAccount& account,
                                                     const std::vector<FakeEntity>& live) {
    std::set<std::string> held;
    std::set<std::string> named;
    for (const auto& entity : live) {
        if (entity.type == "category") held.insert(entity.id);
        // The rows that carry a category_id are those of type note. A null or absent category_id
        // means no category and is passed over.
        if (entity.type != "note") continue;
        const auto category = entity.payload.find("category_id");
        if (category != entity.payload.end() && category->is_string())
            named.insert(category->get<std::string>());
    }
    std::vector<FakeEntity> result;
    for (const auto& id : named) {
        // Skips a category that is live already, which would otherwise be listed twice, and an id
        // that the account holds no row for.
        if (held.count(id) != 0 || account.entities.count({"category", id}) == 0) continue;
        // The stored tombstone has no payload left, so the fields come from the ledger. It is read
        // from front to back over every generation, and the last upsert wins: with upserts at
        // sequences 4 and 9 and a delete at 12, the payload of 9 is used.
        const FakeJson* last = nullptr;
        for (const auto& entry : account.ledger) {
            for (const auto& change : entry.changes) {
                if (change.at("entity_type") == "category" && change.at("entity_id") == id &&
                    change.at("operation") == "upsert")
                    last = &change.at("payload");
            }
        }
        if (last == nullptr) continue;
        FakeEntity entity;
        entity.type = "category";
        entity.id = id;
        entity.serverVersion = 1;
        entity.createdAt = text(*last, "created_at");
        entity.updatedAt = text(*last, "updated_at");
        // Copied, not moved, since the ledger entry has to keep its payload. The copy then loses
        // the two times, which the entity holds as fields of its own.
        entity.payload = *last;
        entity.payload.erase("created_at");
        entity.payload.erase("updated_at");
        result.push_back(std::move(entity));
    }
    return result;
}

// What a replacement of the personal data leaves in place: the account setting, and the
// shared-page data (live links to shared pages with the attachments they show).
std::set<FakeEntityKey> keptOnReplacement(const FakeAccount& account) {
    std::set<FakeEntityKey> kept;
    for (const auto& [key, entity] : account.entities) {
        // The setting is kept whether it is live or deleted, unlike the links below, where a
        // deleted one is let go.
        if (key.type == "account_setting") kept.insert(key);
        if (key.type != "attachment_link" || entity.deleted ||
            entity.payload.at("parent_type") != "shared_page") {
            continue;
        }
        kept.insert(key);
        const FakeEntityKey shown{"attachment", text(entity.payload, "attachment_id")};
        const auto attachment = account.entities.find(shown);
        // A link may name an attachment that is deleted or absent; then the link alone is kept.
        // Several links to one attachment add its key once, as the result is a set.
        if (attachment != account.entities.end() && !attachment->second.deleted) kept.insert(shown);
    }
    return kept;
}

// Parameters after the semicolon and letter case do not count: "Application/JSON; charset=utf-8"
// passes. An absent header compares as empty text and fails.
bool isJsonContentType(const QByteArray& value) {
    const qsizetype parameters = value.indexOf(';');
    return (parameters < 0 ? value : value.left(parameters))
               .trimmed()
               .compare("application/json", Qt::CaseInsensitive) == 0;
}

}  // namespace

// Maps a path to its route without looking at the method, which process() checks later. The
// expressions are static, so they are compiled once. They accept lower-case hexadecimal ids; an
// upper-case id matches neither and is passed on to the shared pages like other leftover paths.
FakeServerRoute FakeAccountService::routeOf(const QString& path) {
    static const QRegularExpression uploadPath(QStringLiteral(
        "^/api/v5/attachments/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    static const QRegularExpression downloadPath(
        QStringLiteral("^/api/v5/attachments/"
                       "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/content$"));
    if (const auto online = FakeOnlineServices::routeOf(path); online != FakeServerRoute::unknown)
        return online;
    if (path == syncPrefix + QStringLiteral("state")) return FakeServerRoute::state;
    if (path == syncPrefix + QStringLiteral("push")) return FakeServerRoute::push;
    if (path == syncPrefix + QStringLiteral("pull")) return FakeServerRoute::pull;
    if (path == syncPrefix + QStringLiteral("bootstrap")) return FakeServerRoute::bootstrap;
    if (path == syncPrefix + QStringLiteral("replace-personal"))
        return FakeServerRoute::replacePersonal;
    if (path == attachmentsPrefix + QStringLiteral("allocate")) return FakeServerRoute::allocate;
    if (uploadPath.match(path).hasMatch()) return FakeServerRoute::upload;
    if (downloadPath.match(path).hasMatch()) return FakeServerRoute::download;
    return FakeSharedPages::routeOf(path);
}

// Decided from the path alone, before token and method are known. A body beyond the limit is not
// refused here: process() gets that as a flag and chooses the error code by route.
std::int64_t FakeAccountService::bodyLimit(const FakeHttpRequest& head) const {
    switch (routeOf(head.path())) {
        case FakeServerRoute::sharedPageImages:
            return FakeSharedPages::maxImageBodyBytes;
        case FakeServerRoute::push:
            return maxPushBodyBytes;
        case FakeServerRoute::replacePersonal:
            return maxReplacementBytes;
        case FakeServerRoute::upload:
            return maxAttachmentBytes;
        default:
            return maxSmallBodyBytes;
    }
}

// One clock serves expiry checks and the times written into answers, so a test that sets it moves
// both together.
qint64 FakeAccountService::nowMs() const {
    return manualNow_ ? *manualNow_ : QDateTime::currentMSecsSinceEpoch();
}

// Gives the online services their access to accounts and tokens as callbacks. They capture this
// object and take no lock, because they are handed over inside handle(), which holds the mutex.
FakeOnlineServices::Accounts FakeAccountService::onlineAccounts() {
    FakeOnlineServices::Accounts accounts;
    accounts.accountOfToken = [this](const FakeHttpRequest& request) {
        const FakeAccount* owner = accountOfToken(request);
        return owner ? owner->id : std::string();
    };
    accounts.issueToken = [this](const std::string& accountId) {
        // A sign-in may name an account that the test has not added; it starts empty at generation
        // 1. For a known account a further token is issued, and the earlier ones stay valid until
        // revoked.
        if (accounts_.count(accountId) == 0) {
            FakeAccount fresh;
            fresh.id = accountId;
            fresh.generation = 1;
            fresh.firstGeneration = 1;
            accounts_.emplace(accountId, std::move(fresh));
        }
        const std::string token = fakeRandomToken();
        tokens_[token] = accountId;
        return token;
    };
    accounts.revokeToken = [this](const std::string& token) { tokens_.erase(token); };
    accounts.nowMs = [this] { return nowMs(); };
    return accounts;
}

// An unknown id is a mistake in the test, not in a request, so it throws invalid_argument instead
// of a server error. Callers hold the mutex.
FakeAccount& FakeAccountService::account(const std::string& accountId) {
    const auto it = accounts_.find(accountId);
    if (it == accounts_.end()) throw std::invalid_argument("unknown account " + accountId);
    return it->second;
}

const FakeAccount& FakeAccountService::account(const std::string& accountId) const {
    const auto it = accounts_.find(accountId);
    if (it == accounts_.end()) throw std::invalid_argument("unknown account " + accountId);
    return it->second;
}

// Gives null for a missing header, another scheme, an unknown or revoked token, and a token whose
// account is gone; the caller cannot tell these apart. Seven characters are cut, the length of
// "Bearer " with its space.
FakeAccount* FakeAccountService::accountOfToken(const FakeHttpRequest& request) {
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Bearer ")) return nullptr;
    const auto token = tokens_.find(authorization.mid(7).toStdString());
    if (token == tokens_.end()) return nullptr;
    const auto it = accounts_.find(token->second);
    return it == accounts_.end() ? nullptr : &it->second;
}

// Takes the first queued fault that fits, so the order of queueing counts. With skip 2 and
// remaining 1, two matching requests pass, the third gets the fault, and the entry leaves the
// queue. A negative remaining is not counted down, so that fault stays until cleared.
std::optional<FakeServerFault> FakeAccountService::takeFault(FakeServerRoute route,
                                                             const FakeHttpRequest& request) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->first != FakeServerRoute::any && it->first != route) continue;
        // The fault waits for a bootstrap request that carries a cursor. Otherwise the first page,
        // which has none to expire, would use it up.
        if (it->second.kind == FakeServerFault::Kind::expiredBootstrapCursor &&
            (route != FakeServerRoute::bootstrap ||
             !request.query().hasQueryItem(QStringLiteral("page_cursor")))) {
            continue;
        }
        // A skipped fault does not end the search: a later entry may still hit this request, and
        // one request can count down the skips of several entries.
        if (it->second.skip > 0) {
            --it->second.skip;
            continue;
        }
        // Copied first, because the erase on the next line destroys the entry.
        FakeServerFault fault = it->second;
        if (it->second.remaining > 0 && --it->second.remaining == 0) faults_.erase(it);
        return fault;
    }
    return std::nullopt;
}

// Serves requests that could not be read as HTTP. They are logged, so a test sees them, but they
// use up no fault and reach no account.
FakeHttpOutcome FakeAccountService::malformed(const FakeHttpRequest& partial,
                                              const QString& reason) {
    std::lock_guard lock(mutex_);
    FakeRequestRecord record;
    record.method = partial.method;
    record.target = partial.target;
    record.headers = partial.headers;
    record.status = 400;
    log_.push_back(std::move(record));
    FakeHttpOutcome outcome;
    outcome.response = jsonResponse(
        400, fakeErrorBody("validation_error", "Malformed request: " + reason.toStdString()));
    outcome.delivery = FakeHttpOutcome::Delivery::answer;
    return outcome;
}

// Holds the mutex for the whole request, so requests run one after another and a control call from
// the test sees the state before or after a request, not the middle of one.
FakeHttpOutcome FakeAccountService::handle(const FakeHttpRequest& request, bool bodyOverLimit) {
    std::lock_guard lock(mutex_);
    const FakeServerRoute route = routeOf(request.path());
    FakeRequestRecord record;
    record.method = request.method;
    record.target = request.target;
    record.headers = request.headers;
    record.body = request.body;
    record.route = route;

    FakeHttpOutcome outcome;
    // Taken before the token is looked at, so a request that would be refused with 401 uses up a
    // fault too.
    const std::optional<FakeServerFault> fault = takeFault(route, request);
    record.faulted = fault.has_value();
    // The handler does not run, so the account stays as it was. The token is looked up just for
    // the log, a task that process() does on the normal path.
    if (fault && fault->kind == FakeServerFault::Kind::status) {
        outcome.response = faultAnswer(*fault);
        outcome.delayMs = fault->delayMs;
        if (FakeAccount* owner = accountOfToken(request)) record.accountId = owner->id;
        record.status = fault->status;
        log_.push_back(std::move(record));
        return outcome;
    }
    // The connection closes with nothing done on the account. Compare closeAfterCommit below,
    // where the change has been made and the client does not learn of it.
    if (fault && fault->kind == FakeServerFault::Kind::closeBeforeAnswer) {
        if (FakeAccount* owner = accountOfToken(request)) record.accountId = owner->id;
        outcome.delivery = FakeHttpOutcome::Delivery::close;
        log_.push_back(std::move(record));
        return outcome;
    }
    // Does not answer by itself. It ends the snapshot's life at the present moment, and the normal
    // bootstrap handling below then drops it and refuses the cursor with its usual 422. An unknown
    // cursor changes nothing here and is refused the same way.
    if (fault && fault->kind == FakeServerFault::Kind::expiredBootstrapCursor) {
        if (FakeAccount* owner = accountOfToken(request)) {
            const auto cursor = owner->bootstrapCursors.find(
                request.query()
                    .queryItemValue(QStringLiteral("page_cursor"), QUrl::FullyDecoded)
                    .toStdString());
            if (cursor != owner->bootstrapCursors.end())
                owner->snapshots.at(cursor->second.bootstrapId).expiresAtMs = nowMs();
        }
    }

    std::string accountId;
    // A route with a name among the online services goes to them; the rest goes to process(). Both
    // fill accountId, so the log can tell whose request it was even when it was refused.
    outcome.response = FakeOnlineServices::routeName(route) != nullptr
                           ? online_.process(request, route, onlineAccounts(), accountId)
                           : process(request, route, bodyOverLimit, accountId);
    record.accountId = accountId;

    // From here the request has been carried out in full, and what the fault changes is the answer
    // alone. A retry by the client therefore meets an account that already holds the first
    // attempt's changes.
    if (fault) {
        FakeHttpResponse& response = outcome.response;
        switch (fault->kind) {
            case FakeServerFault::Kind::delay:
                outcome.delayMs = fault->delayMs;
                break;
            case FakeServerFault::Kind::closeAfterCommit:
                outcome.delivery = FakeHttpOutcome::Delivery::close;
                break;
            case FakeServerFault::Kind::statusAfterCommit:
            case FakeServerFault::Kind::invalidBodyAfterCommit:
                response = faultAnswer(*fault);
                break;
            case FakeServerFault::Kind::truncatedBody:
                outcome.delivery = FakeHttpOutcome::Delivery::truncate;
                break;
            case FakeServerFault::Kind::wrongDigest: {
                // The digest is that of the body with extra bytes at its end, so it is well formed
                // but does not fit. With malformedDigest it is also one byte short, which tests
                // the reading of the header rather than the comparison.
                QByteArray digest = fakeSha256(response.body + QByteArrayLiteral("tampered"));
                if (fault->malformedDigest) digest.chop(1);
                response.setHeader("Digest", fakeDigestHeader(digest));
                break;
            }
            case FakeServerFault::Kind::corruptBody:
                // Changes one byte and keeps the length: a leading '{' (0x7b) becomes '!' (0x21).
                // Headers set by the handler stay, so a Digest sent along no longer fits the body.
                if (!response.body.isEmpty()) response.body[0] = char(response.body[0] ^ 0x5a);
                break;
            case FakeServerFault::Kind::wrongLength:
                outcome.delivery = FakeHttpOutcome::Delivery::announceLength;
                // Clamped at zero: a body of 100 bytes with a delta of -30 is announced as 70,
                // with -200 as 0.
                outcome.announcedLength =
                    std::max<std::int64_t>(0, response.body.size() + fault->lengthDelta);
                break;
            case FakeServerFault::Kind::partialContent:
                // Errors pass unchanged. A success keeps its whole body and gains a range that
                // covers it, for 10 bytes "bytes 0-9/10"; without as206 the status stays as it
                // was, so a client can meet the header on a plain 200.
                if (response.status >= 200 && response.status < 300) {
                    if (fault->as206) response.status = 206;
                    const qsizetype size = response.body.size();
                    response.setHeader("Content-Range",
                                       "bytes 0-" +
                                           QByteArray::number(std::max<qsizetype>(size - 1, 0)) +
                                           '/' + QByteArray::number(size));
                }
                break;
            // The first two have returned above, and the expired cursor did its work before the
            // handler ran, so nothing is left to change.
            case FakeServerFault::Kind::status:
            case FakeServerFault::Kind::closeBeforeAnswer:
            case FakeServerFault::Kind::expiredBootstrapCursor:
                break;
        }
    }
    // Zero in the log means that the client got no status. A truncated answer keeps its real
    // status, as its head is still sent.
    record.status =
        outcome.delivery == FakeHttpOutcome::Delivery::close ? 0 : outcome.response.status;
    log_.push_back(std::move(record));
    return outcome;
}

// The order of the checks decides which error a request with several faults gets: token, client
// version, route, method, size, content type. So an unknown path without a token gives 401, not
// 404.
FakeHttpResponse FakeAccountService::process(const FakeHttpRequest& request, FakeServerRoute route,
                                             bool bodyOverLimit, std::string& accountId) {
    try {
        FakeAccount* owner = accountOfToken(request);
        if (owner == nullptr)
            refuseAccountCall(401, "unauthenticated", "A valid bearer token is required");
        // Set before the later checks, so that a request refused by one of them is still logged
        // under its account.
        accountId = owner->id;
        if (request.header("X-Client-Version") != "5") {
            refuseAccountCall(426, "minimum_client_version", "Client version 5 is required",
                              details({{"minimum_client_version", 5}}));
        }
        if (route == FakeServerRoute::unknown)
            refuseAccountCall(404, "not_found", "No such endpoint");
        // Handed over before the method and size checks, so the shared pages have to make both
        // themselves; the size flag goes along for that.
        if (FakeSharedPages::isRoute(route))
            return sharedPages_.handle(request, route, owner->id, nowMs(), bodyOverLimit);
        if (request.method != methodOf(route))
            refuseAccountCall(405, "validation_error", "Method not allowed");
        if (bodyOverLimit) {
            // Each refusal throws, so no case runs on into the next.
            switch (route) {
                case FakeServerRoute::push:
                    refuseAccountCall(413, "batch_limit_exceeded", "Push request is too large");
                case FakeServerRoute::replacePersonal:
                    refuseAccountCall(413, "request_too_large",
                                      "Replacement request is larger than 32 MiB");
                case FakeServerRoute::upload:
                    refuseAccountCall(413, "object_too_large", "Attachment is larger than 64 MiB");
                default:
                    refuseAccountCall(413, "validation_error", "Request body is too large");
            }
        }
        // An upload is left out because its body is the raw content of the attachment.
        const bool jsonBody = route == FakeServerRoute::push ||
                              route == FakeServerRoute::replacePersonal ||
                              route == FakeServerRoute::allocate;
        if (jsonBody && !isJsonContentType(request.header("Content-Type"))) {
            refuseAccountCall(422, "validation_error", "The body must be sent as application/json",
                              details({{"field", "Content-Type"}}));
        }
        switch (route) {
            case FakeServerRoute::state:
                return state(*owner);
            case FakeServerRoute::push:
                return push(*owner, request);
            case FakeServerRoute::pull:
                return pull(*owner, request);
            case FakeServerRoute::bootstrap:
                return bootstrap(*owner, request);
            case FakeServerRoute::replacePersonal:
                return replacePersonal(*owner, request);
            case FakeServerRoute::allocate:
                return allocate(*owner, request);
            case FakeServerRoute::upload:
                return upload(*owner, request);
            case FakeServerRoute::download:
                return download(*owner, request);
            default:  // the shared pages and the other services are served above
                break;
        }
        refuseAccountCall(404, "not_found", "No such endpoint");
    } catch (const FakeServerError& error) {
        return jsonResponse(error.status(), error.body(route == FakeServerRoute::replacePersonal));
    }
}

FakeHttpResponse FakeAccountService::state(const FakeAccount& account) const {
    FakeJson body = FakeJson::object();
    body["schema_version"] = 2;
    body["personal_data_generation"] = account.generation;
    return jsonResponse(200, body);
}

// The request is checked as a whole first, so a refusal there leaves the account untouched. The
// mutations are then applied in order by one processor with one time, so later ones meet the
// effects of earlier ones, and the results stand in the order of the mutations.
FakeHttpResponse FakeAccountService::push(FakeAccount& account, const FakeHttpRequest& request) {
    const FakeJson body = parseBody(request);
    FakePushProcessor::checkRequest(body);
    FakePushProcessor processor(account, fakeFormatInstant(nowMs()));
    FakeJson results = FakeJson::array();
    for (const auto& mutation : body.at("mutations"))
        results.push_back(processor.process(mutation));
    FakeJson answer = FakeJson::object();
    answer["schema_version"] = 2;
    answer["results"] = std::move(results);
    return jsonResponse(200, answer);
}

// Gives the ledger entries after a sequence number, limited by count and by bytes. The page's
// cursor is the sequence of its last entry, to be sent as the next after_sequence; an empty page
// repeats the number it was asked with.
FakeHttpResponse FakeAccountService::pull(const FakeAccount& account,
                                          const FakeHttpRequest& request) const {
    const QUrlQuery query = request.query();
    const std::int64_t after = queryNumber(query, QStringLiteral("after_sequence"), std::nullopt);
    const std::int64_t generation =
        queryNumber(query, QStringLiteral("personal_data_generation"), std::nullopt);
    const std::int64_t limit = queryNumber(query, QStringLiteral("limit"), defaultPageLimit);
    if (limit < 1 || limit > maxPullLimit) {
        refuseAccountCall(400, "validation_error", "limit must be between 1 and 100",
                          details({{"field", "limit"}}));
    }
    // Checked before the position, because a client from an older generation has to learn of the
    // change, whatever position it sends.
    if (generation != account.generation) {
        refuseAccountCall(409, "stale_generation", "The personal data generation has changed",
                          details({{"personal_data_generation", account.generation}}));
    }
    // Being exactly at the end is normal and gives an empty page; a number past it is refused.
    if (after > account.lastSequence) {
        refuseAccountCall(
            422, "validation_error", "after_sequence lies beyond the end of the ledger",
            details({{"field", "after_sequence"}, {"last_sequence", account.lastSequence}}));
    }

    // Builds the envelope for two uses: below to measure it with an empty list, and at the end to
    // send it, so the measured and the sent form cannot drift apart.
    auto page = [&](std::int64_t cursor, bool hasMore, FakeJson entries) {
        FakeJson result = FakeJson::object();
        result["schema_version"] = 2;
        result["after_sequence"] = after;
        result["cursor"] = cursor;
        result["has_more"] = hasMore;
        result["entries"] = std::move(entries);
        return result;
    };

    // A binary search, so the ledger has to stay in rising order of sequence. With entries 3, 5
    // and 8 and after_sequence 5 it starts at 8; with 6, a number that no entry has, it starts at
    // 8 as well.
    auto it = std::upper_bound(
        account.ledger.begin(), account.ledger.end(), after,
        [](std::int64_t value, const FakeLedgerEntry& entry) { return value < entry.sequence; });
    FakeJson entries = FakeJson::array();
    std::size_t entriesBytes = 0;
    std::int64_t cursor = after;
    for (; it != account.ledger.end() && static_cast<std::int64_t>(entries.size()) < limit; ++it) {
        // Entries from before a replacement stay in the ledger but are passed over here, and they
        // do not count towards the limit.
        if (it->generation != account.generation) continue;
        // Adds the envelope, the entries so far, this entry and the commas: with two entries held,
        // a third brings the commas to two, which is entries.size() before it is added. The
        // envelope is measured with this entry's sequence, as its digits take room, and with
        // "false", one character longer than "true".
        const std::size_t total = fakeCanonicalSize(page(it->sequence, false, FakeJson::array())) +
                                  entriesBytes + it->canonicalSize + entries.size();
        // The first entry goes in however large it is. If it were held back, the page would be
        // empty with the cursor unmoved, and the client would ask for the same page for ever.
        if (!entries.empty() && total > static_cast<std::size_t>(maxPullPageBytes)) break;
        entries.push_back(it->toWire());
        entriesBytes += it->canonicalSize;
        cursor = it->sequence;
    }
    // Looks on from where the loop stopped, but for this generation alone; leftover entries of an
    // older one must not promise a page that would come back empty.
    const bool hasMore = std::any_of(it, account.ledger.end(), [&](const FakeLedgerEntry& entry) {
        return entry.generation == account.generation;
    });
    return jsonResponse(200, page(cursor, hasMore, std::move(entries)));
}

// Without a cursor this takes a new snapshot and gives its first page; with one it goes on in the
// snapshot that the cursor names. The pages together show the account at one moment, even when
// pushes arrive between them, and the client then pulls from snapshot_sequence.
FakeHttpResponse FakeAccountService::bootstrap(FakeAccount& account,
                                               const FakeHttpRequest& request) {
    const QUrlQuery query = request.query();
    const std::int64_t limit = queryNumber(query, QStringLiteral("limit"), defaultPageLimit);
    if (limit < 1 || limit > maxBootstrapLimit) {
        refuseAccountCall(400, "validation_error", "limit must be between 1 and 500",
                          details({{"field", "limit"}}));
    }
    const std::int64_t generation =
        queryNumber(query, QStringLiteral("personal_data_generation"), std::nullopt);
    if (generation != account.generation) {
        refuseAccountCall(409, "stale_generation", "The personal data generation has changed",
                          details({{"personal_data_generation", account.generation}}));
    }

    // Expired snapshots are cleared here, on the next request, not by a timer. One whose time
    // equals the present counts as expired.
    const qint64 now = nowMs();
    for (auto it = account.snapshots.begin(); it != account.snapshots.end();) {
        if (it->second.expiresAtMs > now) {
            ++it;
            continue;
        }
        // The cursors go first, while the snapshot's id can still be read through the iterator.
        // Removing both together keeps the rule that a known cursor has its snapshot, on which the
        // at() below depends.
        std::erase_if(account.bootstrapCursors,
                      [&](const auto& cursor) { return cursor.second.bootstrapId == it->first; });
        it = account.snapshots.erase(it);
    }

    FakeBootstrapSnapshot* snapshot = nullptr;
    std::size_t offset = 0;
    if (query.hasQueryItem(QStringLiteral("page_cursor"))) {
        const QStringList values =
            query.allQueryItemValues(QStringLiteral("page_cursor"), QUrl::FullyDecoded);
        // A cursor given twice is treated as unknown, not resolved to one of the two.
        const auto cursor = values.size() == 1
                                ? account.bootstrapCursors.find(values.first().toStdString())
                                : account.bootstrapCursors.end();
        if (cursor == account.bootstrapCursors.end()) {
            refuseAccountCall(422, "validation_error",
                              "The bootstrap cursor is unknown or has expired",
                              details({{"field", "page_cursor"}}));
        }
        snapshot = &account.snapshots.at(cursor->second.bootstrapId);
        if (snapshot->generation != account.generation) {
            refuseAccountCall(422, "validation_error",
                              "The bootstrap cursor belongs to another generation",
                              details({{"field", "page_cursor"}}));
        }
        offset = cursor->second.offset;
    } else {
        FakeBootstrapSnapshot fresh;
        fresh.bootstrapId = fakeRandomUuid();
        fresh.snapshotSequence = account.lastSequence;
        fresh.generation = account.generation;
        fresh.expiresAtMs = now + snapshotLifetimeMs_;
        // Only the keys now: each text is written when its page is asked for, or before the
        // entities change.
        for (const auto& [key, entity] : account.entities)
            if (!entity.deleted) fresh.keys.push_back(key);
        // One empty text per key, at the same index. The paging below counts these slots, so the
        // number must be right before any text exists.
        fresh.entities.resize(fresh.keys.size());
        // The id is copied because the same call moves the snapshot that holds it. The pointer
        // taken from the map stays good, as map elements do not move.
        const std::string id = fresh.bootstrapId;
        snapshot = &account.snapshots.emplace(id, std::move(fresh)).first->second;
    }

    // The end is exclusive. With 250 entities and a limit of 100 the pages run 0 to 100, 100 to
    // 200 and 200 to 250, and the last has no cursor. The limit may differ from page to page, as a
    // cursor holds just the start.
    const std::size_t end =
        std::min(snapshot->entities.size(), offset + static_cast<std::size_t>(limit));
    const bool hasMore = end < snapshot->entities.size();
    FakeJson nextCursor = nullptr;
    if (hasMore) {
        auto& token = snapshot->cursorByOffset[end];
        // The cursor for a position is made once and reused, so a client that repeats a page
        // request gets the same next cursor and not a second one for the same place.
        if (token.empty()) {
            token = "bc_" + fakeRandomToken();
            account.bootstrapCursors[token] = FakeBootstrapCursor{snapshot->bootstrapId, end};
        }
        nextCursor = token;
    }
    FakeJson page = FakeJson::object();
    page["schema_version"] = 2;
    page["bootstrap_id"] = snapshot->bootstrapId;
    page["snapshot_sequence"] = snapshot->snapshotSequence;
    page["page_cursor"] = std::move(nextCursor);
    page["has_more"] = hasMore;
    // The empty list has to be the last thing in the written page, because its closing brackets
    // are cut off and the entities are put in at that point. A member added after it would break
    // the page.
    page["entities"] = FakeJson::array();
    // The page's text with the entities' texts in its empty list, as the whole page would be
    // written.
    QByteArray text = fakeJsonBytes(page);
    text.chop(2);  // "]}"
    for (std::size_t i = offset; i < end; ++i) {
        if (i != offset) text += ',';
        // Writes the text on first use and keeps it in the snapshot, so a repeated page gives the
        // same bytes without writing them again.
        const std::string& entity = account.snapshotText(*snapshot, i);
        text.append(entity.data(), qsizetype(entity.size()));
    }
    text += "]}";
    FakeHttpResponse response;
    response.status = 200;
    response.setHeader("Content-Type", "application/json");
    response.body = std::move(text);
    return response;
}

// Swaps the personal data for the given entities and starts a new generation. Personal tombstones
// go as well, while the ledger and its numbering stay; pull() hides the old entries by their
// generation.
void FakeAccountService::replaceEntities(FakeAccount& account, std::vector<FakeEntity> fresh) {
    const std::set<FakeEntityKey> kept = keptOnReplacement(account);
    // Checked over the whole list before anything is erased, so that a refusal leaves the account
    // as it was.
    for (const auto& entity : fresh) {
        if (kept.count({entity.type, entity.id}) != 0) {
            refuseAccountCall(422, "validation_error",
                              "The replacement names an entity that the account keeps",
                              details({{"entity_type", entity.type}, {"entity_id", entity.id}}));
        }
    }
    std::erase_if(account.entities,
                  [&kept](const auto& item) { return kept.count(item.first) == 0; });
    for (auto& entity : fresh) {
        // The key is built first, since the move on the next line empties the entity's own type
        // and id.
        FakeEntityKey key{entity.type, entity.id};
        account.entities[key] = std::move(entity);
    }
    account.generation += 1;
    // The snapshots have to go with the entities they name: a text not yet written would be looked
    // up by a key that may no longer exist. Their cursors are dropped too, so a client has to
    // start its bootstrap afresh.
    account.expireSnapshots();
}

// Checks the request in full before it changes the account, then stores a receipt under the
// operation id, so that a client which lost the answer can send the same request again.
FakeHttpResponse FakeAccountService::replacePersonal(FakeAccount& account,
                                                     const FakeHttpRequest& request) {
    FakeJson body = parseBody(request);
    const bool shaped =
        body.size() == 5 && body.contains("schema_version") &&
        body.contains("confirmed_account_id") && body.contains("operation_id") &&
        body.contains("expected_generation") && body.contains("entities") &&
        body.at("confirmed_account_id").is_string() && fakeIsUuid(body.at("operation_id")) &&
        fakeIsNonNegativeInteger(body.at("expected_generation")) && body.at("entities").is_array();
    if (!shaped) refuseAccountCall(400, "validation_error", "Invalid replacement request");
    if (body.at("schema_version") != 2)
        refuseAccountCall(400, "unsupported_schema_version", "Schema version 2 is required");
    // The token already names the account; the body has to name it too, so a client that holds
    // another account's token by mistake does not overwrite that account.
    if (body.at("confirmed_account_id") != account.id) {
        refuseAccountCall(403, "account_confirmation_mismatch",
                          "The confirmed account is not the signed-in account");
    }
    const std::string operationId = text(body, "operation_id");
    // Has to come before the generation check. A request that expects generation 3 moves the
    // account to 4; sent again, it still says 3 and would be refused below, though it succeeded.
    if (const auto known = account.replacements.find(operationId);
        known != account.replacements.end()) {
        // Compares the raw bytes, so the same JSON with other spacing or member order counts as
        // another request.
        if (known->second.body == request.body) return jsonResponse(200, known->second.receipt);
        refuseAccountCall(409, "operation_reused",
                          "The operation id was used for another replacement",
                          details({{"operation_id", operationId}}));
    }
    if (*fakeInteger(body.at("expected_generation")) != account.generation) {
        refuseAccountCall(409, "invalid_generation", "The expected generation is not the account's",
                          details({{"personal_data_generation", account.generation}}));
    }
    // The entities are moved out of the body, which must not be asked for them afterwards.
    std::vector<FakeEntity> checked = replacementEntities(std::move(body.at("entities")));
    // The content has to be uploaded before the data that refer to it. The blob is looked up by
    // storage key, so an earlier upload for the same attachment under another key does not count.
    for (const auto& entity : checked) {
        if (entity.type != "attachment") continue;
        const std::string& storageKey = text(entity.payload, "storage_key");
        if (account.blobs.count(storageKey) == 0) {
            refuseAccountCall(409, "blob_not_uploaded",
                              "An attachment's blob has not been uploaded",
                              details({{"attachment_id", entity.id}, {"storage_key", storageKey}}));
        }
    }
    replaceEntities(account, std::move(checked));

    FakeJson receipt = FakeJson::object();
    receipt["schema_version"] = 2;
    receipt["operation_id"] = operationId;
    // Read after the replacement, so this is the new generation, the one the client has to use
    // from now on.
    receipt["personal_data_generation"] = account.generation;
    receipt["committed_at"] = fakeFormatInstant(nowMs());
    account.replacements[operationId] = FakeReplacementRecord{operationId, request.body, receipt};
    return jsonResponse(200, receipt);
}

// Promises a place for one upload and fixes its size and hash in advance; upload() holds the body
// to both. The attachment need not exist as an entity yet, and a repeated call gives a new storage
// key beside the old one.
FakeHttpResponse FakeAccountService::allocate(FakeAccount& account,
                                              const FakeHttpRequest& request) {
    const FakeJson body = parseBody(request);
    const bool shaped = body.size() == 3 && body.contains("attachment_id") &&
                        body.contains("size_bytes") && body.contains("content_hash");
    if (!shaped)
        refuseAccountCall(400, "validation_error",
                          "An allocation names attachment_id, size_bytes and content_hash");
    if (!fakeIsUuid(body.at("attachment_id"))) {
        refuseAccountCall(400, "validation_error", "Invalid attachment id",
                          details({{"field", "attachment_id"}}));
    }
    if (!fakeIsPositiveInteger(body.at("size_bytes"))) {
        refuseAccountCall(400, "validation_error", "Invalid size",
                          details({{"field", "size_bytes"}}));
    }
    const std::int64_t size = *fakeInteger(body.at("size_bytes"));
    if (size > maxAttachmentBytes) {
        refuseAccountCall(413, "object_too_large", "Attachments are at most 64 MiB",
                          details({{"field", "size_bytes"}}));
    }
    if (!fakeIsContentHash(body.at("content_hash"))) {
        refuseAccountCall(400, "validation_error", "Invalid content hash",
                          details({{"field", "content_hash"}}));
    }
    FakeAllocation allocation;
    allocation.attachmentId = text(body, "attachment_id");
    allocation.storageKey = fakeRandomUuid();
    allocation.token = fakeRandomToken();
    allocation.contentHash = text(body, "content_hash");
    allocation.sizeBytes = size;
    allocation.expiresAtMs = nowMs() + allocationLifetimeMs_;

    FakeJson answer = FakeJson::object();
    answer["attachment_id"] = allocation.attachmentId;
    answer["storage_key"] = allocation.storageKey;
    // A path without host, to be joined to the server's address. The token travels in the query,
    // where upload() looks for it, in addition to the bearer token in the header.
    answer["put_path"] = (attachmentsPrefix.toStdString() + allocation.storageKey +
                          "?allocation=" + allocation.token);
    answer["expires_at"] = fakeFormatInstant(allocation.expiresAtMs);
    account.allocations[allocation.storageKey] = allocation;
    return jsonResponse(200, answer);
}

// Checks the request against its allocation from the cheap to the telling: key and token, expiry,
// attachment, size, announced digest and at last the hash of the body. Nothing is stored before
// the last of these has passed.
FakeHttpResponse FakeAccountService::upload(FakeAccount& account, const FakeHttpRequest& request) {
    if (!request.hasHeader("Content-Length") || request.hasHeader("Transfer-Encoding")) {
        refuseAccountCall(422, "validation_error",
                          "An upload announces its length with Content-Length",
                          details({{"field", "Content-Length"}}));
    }
    const std::string storageKey = request.path().mid(attachmentsPrefix.size()).toStdString();
    const QStringList tokens =
        request.query().allQueryItemValues(QStringLiteral("allocation"), QUrl::FullyDecoded);
    const auto allocationIt = account.allocations.find(storageKey);
    // An unknown key, a missing or repeated token and a wrong token give the same answer, so the
    // client does not learn whether the key exists.
    if (allocationIt == account.allocations.end() || tokens.size() != 1 ||
        tokens.first().toStdString() != allocationIt->second.token) {
        refuseAccountCall(404, "not_found", "No such upload allocation");
    }
    const FakeAllocation& allocation = allocationIt->second;
    // An allocation stops working at the very millisecond of its expiry, like a snapshot.
    if (allocation.expiresAtMs <= nowMs())
        refuseAccountCall(404, "not_found", "The upload allocation has expired");
    if (request.header("X-Attachment-Id").toStdString() != allocation.attachmentId) {
        refuseAccountCall(400, "validation_error",
                          "X-Attachment-Id does not name the allocated attachment",
                          details({{"field", "X-Attachment-Id"}}));
    }
    if (request.body.size() != allocation.sizeBytes) {
        refuseAccountCall(
            400, "size_mismatch", "The body does not have the allocated size",
            details({{"expected_size_bytes", allocation.sizeBytes},
                     {"received_size_bytes", static_cast<std::int64_t>(request.body.size())}}));
    }
    // Compares what the client announces with what it allocated. This comes apart from the check
    // of the body below, so a wrong header is reported even when the bytes are right.
    if (request.header("Digest") != fakeDigestHeader(fakeHashBytes(allocation.contentHash))) {
        refuseAccountCall(400, "hash_mismatch",
                          "The Digest header does not match the allocated content hash",
                          details({{"field", "Digest"}}));
    }
    const std::string& received = request.bodySha256;
    if (received != allocation.contentHash) {
        refuseAccountCall(400, "hash_mismatch",
                          "The body does not match the allocated content hash",
                          details({{"received_content_hash", received}}));
    }
    const auto existing = account.blobs.find(storageKey);
    if (existing != account.blobs.end() && existing->second.contentHash != received) {
        refuseAccountCall(409, "storage_key_conflict", "The storage key holds other content");
    }
    // A repeated upload of the same content stores nothing and does not move the upload counter,
    // but gets the same answer. The allocation is kept after use, which is what lets such a retry
    // through until it expires.
    if (existing == account.blobs.end()) {
        account.blobs[storageKey] =
            FakeBlob{allocation.attachmentId, storageKey, allocation.contentHash, request.body,
                     ++account.uploads};
    }
    FakeJson answer = FakeJson::object();
    answer["attachment_id"] = allocation.attachmentId;
    answer["storage_key"] = storageKey;
    answer["size_bytes"] = allocation.sizeBytes;
    answer["content_hash"] = allocation.contentHash;
    return jsonResponse(200, answer);
}

FakeHttpResponse FakeAccountService::download(const FakeAccount& account,
                                              const FakeHttpRequest& request) const {
    const QString path = request.path();
    // The 8 is the length of "/content". The path has passed the download expression, so what
    // remains between prefix and ending is the 36 characters of the id.
    const std::string attachmentId =
        path.mid(attachmentsPrefix.size(), path.size() - attachmentsPrefix.size() - 8)
            .toStdString();
    const FakeBlob* blob = nullptr;
    const auto entity = account.entities.find({"attachment", attachmentId});
    // A known attachment is served by the storage key in its payload, and when that blob is
    // missing the answer is 404, without a look at other uploads.
    if (entity != account.entities.end()) {
        if (entity->second.deleted)
            refuseAccountCall(404, "not_found", "The attachment has been deleted");
        const auto stored = account.blobs.find(text(entity->second.payload, "storage_key"));
        if (stored != account.blobs.end()) blob = &stored->second;
    } else {
        // Before the attachment is pushed there is no entity to name a key, so the latest upload
        // for it is taken: of orders 2 and 5, the one with 5. The map is sorted by random keys,
        // which is why the order has to be compared.
        for (const auto& [key, candidate] : account.blobs) {
            if (candidate.attachmentId == attachmentId &&
                (blob == nullptr || candidate.uploadOrder > blob->uploadOrder)) {
                blob = &candidate;
            }
        }
    }
    if (blob == nullptr) refuseAccountCall(404, "not_found", "No content for this attachment");
    FakeHttpResponse response;
    response.status = 200;
    response.setHeader("Content-Type", "application/octet-stream");
    // The stored hash is that of the stored bytes (both are kept only together).
    response.setHeader("Digest", fakeDigestHeader(fakeHashBytes(blob->contentHash)));
    response.body = blob->bytes;
    return response;
}

// The given generation is also recorded as the first one, to which mutations without a generation
// belong. An empty token adds an account that no request can reach until addToken() is called.
void FakeAccountService::addAccount(const std::string& accountId, const std::string& token,
                                    std::int64_t generation) {
    if (!fakeIsUuidText(accountId))
        throw std::invalid_argument("account id must be a lower-case UUID");
    if (generation < 0) throw std::invalid_argument("generation must not be negative");
    std::lock_guard lock(mutex_);
    if (accounts_.count(accountId) != 0)
        throw std::invalid_argument("account exists: " + accountId);
    FakeAccount fresh;
    fresh.id = accountId;
    fresh.generation = generation;
    fresh.firstGeneration = generation;
    accounts_.emplace(accountId, std::move(fresh));
    if (!token.empty()) tokens_[token] = accountId;
}

void FakeAccountService::addToken(const std::string& accountId, const std::string& token) {
    std::lock_guard lock(mutex_);
    // Called for its exception: without it a token could be bound to an account that does not
    // exist.
    account(accountId);
    tokens_[token] = accountId;
}

void FakeAccountService::revokeToken(const std::string& token) {
    std::lock_guard lock(mutex_);
    tokens_.erase(token);
}

std::int64_t FakeAccountService::generation(const std::string& accountId) const {
    std::lock_guard lock(mutex_);
    return account(accountId).generation;
}

// Takes the checks and the swap of a real replacement request, but asks for no uploaded blobs and
// leaves no receipt. A bad entity throws FakeServerError straight to the test.
void FakeAccountService::replacePersonalData(const std::string& accountId,
                                             const std::vector<FakeJson>& entities) {
    std::lock_guard lock(mutex_);
    FakeAccount& target = account(accountId);
    replaceEntities(target, replacementEntities(FakeJson(entities)));
}

// Acts as if another installation had replaced the account's data with what it already holds: the
// personal rows stay, as far as an installation could hold them, and the generation rises by one.
void FakeAccountService::bumpGeneration(const std::string& accountId) {
    std::lock_guard lock(mutex_);
    FakeAccount& target = account(accountId);
    const std::set<FakeEntityKey> kept = keptOnReplacement(target);
    std::vector<FakeEntity> personal;
    for (const auto& [key, entity] : target.entities) {
        // Kept rows have to be left out, not just for tidiness: replaceEntities() refuses a list
        // that names one of them.
        if (entity.deleted || kept.count(key) != 0) continue;
        FakeEntity copy = entity;
        copy.serverVersion = 1;
        personal.push_back(std::move(copy));
    }
    // The categories are gathered from the rows as they stand before the orphans are dropped, so a
    // category can come back for a note that is itself left out afterwards.
    for (auto& category : categoriesNamedOnReplacement(target, personal))
        personal.push_back(std::move(category));
    replaceEntities(target, installableOnReplacement(std::move(personal)));
}

// Runs one mutation through the same processor as a push, so it leaves the same traces in the
// account. A malformed one throws to the test instead of becoming an error answer.
FakeJson FakeAccountService::submitMutation(const std::string& accountId,
                                            const FakeJson& mutation) {
    std::lock_guard lock(mutex_);
    FakeAccount& target = account(accountId);
    FakePushProcessor::checkMutation(mutation);
    FakePushProcessor processor(target, fakeFormatInstant(nowMs()));
    return processor.process(mutation);
}

// Tombstones are included, and the order is by type and then id. The result is a copy, as are
// those of the readers below, so the test can use it after the lock is released while requests go
// on.
std::vector<FakeEntity> FakeAccountService::entities(const std::string& accountId) const {
    std::lock_guard lock(mutex_);
    std::vector<FakeEntity> result;
    for (const auto& [key, entity] : account(accountId).entities) result.push_back(entity);
    return result;
}

std::optional<FakeEntity> FakeAccountService::entity(const std::string& accountId,
                                                     const std::string& type,
                                                     const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto& all = account(accountId).entities;
    const auto it = all.find({type, id});
    // Nothing means that the account holds no row for the key; a deleted entity is still returned,
    // with its deleted flag set.
    if (it == all.end()) return std::nullopt;
    return it->second;
}

std::vector<FakeLedgerEntry> FakeAccountService::ledger(const std::string& accountId) const {
    std::lock_guard lock(mutex_);
    // Holds entries of earlier generations too, which pull() would pass over.
    return account(accountId).ledger;
}

std::optional<FakeJson> FakeAccountService::mutationResult(const std::string& accountId,
                                                           const std::string& mutationId) const {
    std::lock_guard lock(mutex_);
    const auto& results = account(accountId).mutationResults;
    const auto it = results.find(mutationId);
    if (it == results.end()) return std::nullopt;
    return it->second;
}

std::vector<FakeBlob> FakeAccountService::blobs(const std::string& accountId) const {
    std::lock_guard lock(mutex_);
    std::vector<FakeBlob> result;
    for (const auto& [key, blob] : account(accountId).blobs) result.push_back(blob);
    // The map is ordered by random storage keys, so the blobs are sorted to give a test a stable
    // order, oldest upload first.
    std::sort(result.begin(), result.end(),
              [](const FakeBlob& a, const FakeBlob& b) { return a.uploadOrder < b.uploadOrder; });
    return result;
}

// Stores content without allocation or checks and gives back the storage key, which an
// attachment's payload has to name. It draws on the same upload counter, so download() sees it as
// newer than earlier uploads.
std::string FakeAccountService::putBlob(const std::string& accountId,
                                        const std::string& attachmentId, const QByteArray& bytes) {
    std::lock_guard lock(mutex_);
    FakeAccount& target = account(accountId);
    const std::string storageKey = fakeRandomUuid();
    target.blobs[storageKey] =
        FakeBlob{attachmentId, storageKey, fakeSha256Hex(bytes), bytes, ++target.uploads};
    return storageKey;
}

std::optional<FakeJson> FakeAccountService::replacementReceipt(
    const std::string& accountId, const std::string& operationId) const {
    std::lock_guard lock(mutex_);
    const auto& replacements = account(accountId).replacements;
    const auto it = replacements.find(operationId);
    if (it == replacements.end()) return std::nullopt;
    return it->second.receipt;
}

// Expired snapshots are counted until the next bootstrap request with the right generation clears
// them.
std::size_t FakeAccountService::snapshotCount(const std::string& accountId) const {
    std::lock_guard lock(mutex_);
    return account(accountId).snapshots.size();
}

void FakeAccountService::expireBootstrapSnapshots(const std::string& accountId) {
    std::lock_guard lock(mutex_);
    account(accountId).expireSnapshots();
}

void FakeAccountService::queueFault(FakeServerRoute route, const FakeServerFault& fault) {
    // A fault with no uses left is dropped here, because takeFault() ends just those that count
    // down to zero; a zero in the queue would stay for ever.
    if (fault.remaining == 0) return;
    std::lock_guard lock(mutex_);
    faults_.emplace_back(route, fault);
}

void FakeAccountService::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

// A fault with a negative remaining counts as one for as long as it is queued, so this does not
// reach zero without clearFaults().
std::size_t FakeAccountService::pendingFaultCount() const {
    std::lock_guard lock(mutex_);
    return faults_.size();
}

std::vector<FakeRequestRecord> FakeAccountService::requestLog() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::size_t FakeAccountService::requestCount() const {
    std::lock_guard lock(mutex_);
    return log_.size();
}

void FakeAccountService::clearRequestLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

// The clock then stands still at this moment until it is moved again or given back to the system.
void FakeAccountService::setTime(qint64 epochMs) {
    std::lock_guard lock(mutex_);
    manualNow_ = epochMs;
}

void FakeAccountService::advanceTime(qint64 ms) {
    std::lock_guard lock(mutex_);
    // From a set time of 1000, advancing by 500 gives 1500. On the system clock the first call
    // also stops the clock, at the present plus the given time.
    manualNow_ = (manualNow_ ? *manualNow_ : QDateTime::currentMSecsSinceEpoch()) + ms;
}

void FakeAccountService::useSystemClock() {
    std::lock_guard lock(mutex_);
    manualNow_.reset();
}

void FakeAccountService::setSnapshotLifetime(qint64 ms) {
    std::lock_guard lock(mutex_);
    // The expiry is worked out when a snapshot is taken, so those that already exist keep their
    // old one.
    snapshotLifetimeMs_ = ms;
}

void FakeAccountService::setAllocationLifetime(qint64 ms) {
    std::lock_guard lock(mutex_);
    // Like the snapshot lifetime, this counts for allocations made from now on.
    allocationLifetimeMs_ = ms;
}

}  // namespace vellumby::test
