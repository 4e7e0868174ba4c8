/*
 * Reads and changes shared pages, their members, invites, edit leases and images over an
 * authenticated JSON API. Each public call builds a path and perhaps a body, hands them to Call,
 * which copies the session, client and time-out out of the transport, and awaits exchange. That
 * coroutine checks the token, sends the request and returns a JSON object or throws; small readers
 * then turn the object into records. Failures of the connection, the status or the answer's shape
 * mostly surface as SharedPagesException. A 401 answer can also clear the shared session.
 */
#include "data/network/http_shared_pages_transport.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <limits>

#include "data/network/online_service_errors.h"
#include "domain/shared_pages/shared_pages_exception.h"
#include "utils/canonical_uuid.h"
#include "utils/date_time_utils.h"
#include "utils/format_error.h"
#include "utils/json_text.h"
#include "utils/utf8_text.h"

Q_LOGGING_CATEGORY(lcSharedPagesTransport, "vellumby.shared_pages.transport")

namespace vellumby {

namespace {

const QString kPagesPath = QStringLiteral("/api/shared/pages");

// Only an answer that is not JSON at all is marked retryable; valid JSON of the wrong shape is
// not.
SharedPagesException invalidResponse(bool retryable = false) {
    return SharedPagesException(QStringLiteral("invalid_response"), std::nullopt, retryable);
}

// Carries status 401 although no request was sent, so callers that look at the status treat a
// missing token like a refused one.
SharedPagesException unauthenticated() {
    return SharedPagesException(QStringLiteral("unauthenticated"), 401, false);
}

// None of these failures has a status, and all are retryable. The kinds without a code of their
// own leave the switch and become "connection_lost".
SharedPagesException connectionFailure(OnlineHttpClientError::Kind kind) {
    switch (kind) {
        case OnlineHttpClientError::Kind::timeout:
            return SharedPagesException(QStringLiteral("timeout"), std::nullopt, true);
        case OnlineHttpClientError::Kind::offline:
            return SharedPagesException(QStringLiteral("offline"), std::nullopt, true);
        case OnlineHttpClientError::Kind::connectionLost:
        case OnlineHttpClientError::Kind::unexpectedStatus:
            break;
    }
    return SharedPagesException(QStringLiteral("connection_lost"), std::nullopt, true);
}

// The value must already be known to be a string: on another type get_ref throws the JSON
// library's own exception, which callers here do not expect.
QString text(const Json& value) { return textFromUtf8(value.get_ref<const std::string&>()); }

bool isNonEmptyText(const Json& value) {
    return value.is_string() && !value.get_ref<const std::string&>().empty();
}

// The code of an error answer: "error" as text, the "code" of an "error" object, "detail" as
// text, else "http_" and the status.
QString errorCode(const Json& payload, int status) {
    // An empty or unusable "error" does not end the search. {"error": {"code":
    // "version_conflict"}} gives "version_conflict", and an empty object with status 502 gives
    // "http_502".
    if (const auto error = payload.find("error"); error != payload.end()) {
        if (isNonEmptyText(*error)) return text(*error);
        if (error->is_object()) {
            const auto code = error->find("code");
            if (code != error->end() && isNonEmptyText(*code)) return text(*code);
        }
    }
    if (const auto detail = payload.find("detail");
        detail != payload.end() && isNonEmptyText(*detail)) {
        return text(*detail);
    }
    return QStringLiteral("http_") + QString::number(status);
}

// Forgets the session after the server refused its token, unless the session has been
// replaced since the token was sent. A failure to clear is logged: the caller is told about
// the refused request.
QCoro::Task<void> forgetRefusedSession(std::shared_ptr<SyncV5Session> session, QString sentToken) {
    // A user may sign in again while an old request is under way. If its 401 arrives after the
    // token has changed, clearing would throw away the new session.
    if (session->token() != sentToken) co_return;
    bool cleared = true;
    try {
        co_await session->clear();
    } catch (const std::exception&) {
        cleared = false;
    }
    if (!cleared) qCWarning(lcSharedPagesTransport) << "The refused session could not be cleared";
}

// Holds shared references, not the transport itself, so a suspended call stays valid after the
// transport is gone.
struct Exchange {
    std::shared_ptr<SyncV5Session> session;
    std::shared_ptr<OnlineHttpClient> client;
    std::chrono::milliseconds timeout;
};

// One call: sends it and gives the answer's JSON object ({} for an allowed empty answer), or
// raises the failure that the answer stands for.
QCoro::Task<Json> exchange(Exchange with, QByteArray method, QString path,
                           std::optional<QByteArray> body, bool allowEmpty, qsizetype maxBytes) {
    // Comes before the token test, so a closed transport raises StateError even when nobody is
    // signed in.
    if (with.client->isClosed())
        throw StateError(QStringLiteral("Shared pages transport is closed"));
    // Read once and kept: the same text goes into the header and is later compared with the
    // session's token if the server refuses it.
    const std::optional<QString> token = with.session->token();
    if (!token || !online_headers::isSendableToken(*token)) throw unauthenticated();

    OnlineHttpRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.headers = {online_headers::bearer(*token), online_headers::clientVersion()};
    if (body) request.headers.push_back(online_headers::json());
    request.body = std::move(body);
    request.timeout = with.timeout;
    request.waitFor = OnlineWaitScope::answerStart;
    // The same limit is given to the JSON parser below, so the two must be changed together.
    request.maxBodyBytes = maxBytes;

    OnlineHttpResponse response;
    try {
        // Only client errors are translated; a StateError from the client, for example, passes to
        // the caller unchanged.
        response = co_await with.client->send(std::move(request));
    } catch (const OnlineHttpClientError& failure) {
        throw connectionFailure(failure.kind());
    }

    const bool success = response.status >= 200 && response.status <= 299;
    // Starts as an empty object so that an error answer without a body can still be searched by
    // errorCode and attached to the exception. A body of white space alone counts as empty.
    Json payload = Json::object();
    if (!response.body.trimmed().isEmpty()) {
        try {
            payload = json_text::parse(response.body, static_cast<std::size_t>(maxBytes));
        } catch (const FormatError&) {
            throw invalidResponse(true);
        }
        // An array or a bare value is refused here, whatever the status, because the code below
        // looks members up by key.
        if (!payload.is_object()) throw invalidResponse();
    } else if (success && !allowEmpty) {
        // An empty success is accepted only for calls that drop the answer; for the others the
        // readers would find no fields.
        throw invalidResponse();
    }
    if (success) co_return payload;

    // Taken before the payload is moved into the exception below; the other way round, the code
    // would be searched in an emptied object.
    QString code = errorCode(payload, response.status);
    // Awaited before the throw, so a caller that reacts to the 401 no longer finds the refused
    // token in the session.
    if (response.status == 401) co_await forgetRefusedSession(with.session, *token);
    // Only server faults are retryable: 503 is, 409 is not. The payload travels along as the
    // details, from which save reads the conflicting version.
    throw SharedPagesException(std::move(code), response.status, response.status >= 500,
                               std::move(payload));
}

// Reading the records of the answers; every shape fault is "invalid_response".

const Json& field(const Json& object, const char* key) {
    // A null value counts as present here and is returned; the typed readers then refuse it.
    if (!object.is_object()) throw invalidResponse();
    const auto it = object.find(key);
    if (it == object.end()) throw invalidResponse();
    return *it;
}

QString textField(const Json& object, const char* key) {
    const Json& value = field(object, key);
    if (!value.is_string()) throw invalidResponse();
    return text(value);
}

// Absent and null both mean "no value", but a value of another type is still an error, so a
// changed server format is not mistaken for a missing one.
std::optional<QString> optionalTextField(const Json& object, const char* key) {
    if (!object.is_object()) throw invalidResponse();
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw invalidResponse();
    return text(*it);
}

qint64 integerField(const Json& object, const char* key) {
    const Json& value = field(object, key);
    // True for signed and unsigned integers alike, but not for 3.0, which is stored as a
    // floating-point number.
    if (!value.is_number_integer()) throw invalidResponse();
    // The JSON library stores large positive numbers as unsigned. Without this test
    // 9223372036854775808, one above the largest qint64, would turn negative in the conversion.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())) {
        throw invalidResponse();
    }
    return value.get<qint64>();
}

// An instant ends in "Z" or in an offset "+HH:MM"/"-HH:MM"; it is read as UTC, cut to whole
// milliseconds.
QDateTime instantOf(const Json& value) {
    // The zone is required because parseIsoDateTime is given UTC as its default and would not
    // reveal a missing one. "T12:00:00+02:00" is read as 10:00 UTC; the same text without an
    // offset, or with "+0200", is refused.
    static const QRegularExpression zone(QStringLiteral("(?:Z|[+-]\\d\\d:\\d\\d)\\z"));
    if (!value.is_string()) throw invalidResponse();
    const QString wire = text(value);
    if (!zone.match(wire).hasMatch()) throw invalidResponse();
    const std::optional<QDateTime> instant = parseIsoDateTime(wire, QTimeZone::utc());
    if (!instant) throw invalidResponse();
    return instant->toUTC();
}

QDateTime instantField(const Json& object, const char* key) {
    return instantOf(field(object, key));
}

std::optional<QDateTime> optionalInstantField(const Json& object, const char* key) {
    if (!object.is_object()) throw invalidResponse();
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return instantOf(*it);
}

// A page id is a lower-case canonical UUID: it names the page in paths, stored rows and file
// names, so nothing else from the server is taken for one.
QString pageIdField(const Json& object) {
    QString id = textField(object, "page_id");
    if (!isCanonicalUuid(id)) throw invalidResponse();
    return id;
}

// The role is read first because two members need it. Initialisers run in the order written, so
// canEdit looks at the role before it is moved into the record; moving it earlier would leave
// canEdit an emptied text.
SharedPageRecord pageOf(const Json& object) {
    QString role = textField(object, "role");
    return SharedPageRecord{
        .id = pageIdField(object),
        .ownerId = textField(object, "owner_id"),
        .title = textField(object, "title"),
        .version = integerField(object, "current_version"),
        .canEdit = SharedPageRecord::canEditForRole(role),
        .content = textField(object, "content"),
        .role = std::move(role),
        .updatedAt = instantField(object, "updated_at"),
        .leaseHolderId = optionalTextField(object, "lease_holder_id"),
        .leaseExpiresAt = optionalInstantField(object, "lease_expires_at"),
        .activeInviteExpiresAt = optionalInstantField(object, "active_invite_expires_at"),
    };
}

SharedPageVersion versionOf(const Json& object) {
    return SharedPageVersion{
        .version = integerField(object, "version"),
        .content = textField(object, "content"),
        .modifiedBy = textField(object, "modified_by"),
        .createdAt = instantField(object, "created_at"),
    };
}

SharedPageMember memberOf(const Json& object) {
    SharedPageMember member{textField(object, "account_id"), textField(object, "role")};
    optionalInstantField(object, "created_at");  // checked, not kept
    return member;
}

SharedPageLease leaseOf(const Json& object) {
    return SharedPageLease{textField(object, "token"), instantField(object, "expires_at")};
}

// Takes the reader as a parameter, so one loop serves pages, versions and members. A single bad
// item throws and fails the whole list: nothing is skipped silently.
template <typename T, typename Read>
QList<T> listField(const Json& object, const char* key, Read read) {
    const Json& items = field(object, key);
    if (!items.is_array()) throw invalidResponse();
    QList<T> result;
    result.reserve(qsizetype(items.size()));
    for (const Json& item : items) result.push_back(read(item));
    return result;
}

QByteArray jsonBody(const Json& body) { return QByteArray::fromStdString(body.dump()); }

// An absent token is sent as an explicit null, so "lease_token" is always part of the body.
Json tokenOrNull(const std::optional<QString>& token) {
    return token ? Json(token->toStdString()) : Json(nullptr);
}

// Only the page id is encoded here; `rest` is appended as it stands, so callers must encode any id
// inside it. With "/history" the result is "/api/shared/pages/<id>/history".
QString pagePath(const QString& pageId, const QString& rest = {}) {
    return kPagesPath + QLatin1Char('/') + onlinePathSegment(pageId, QStringLiteral("pageId")) +
           rest;
}

}  // namespace

// Being nested, it may read the transport's members whatever their access. Its functions are not
// coroutines: they copy what they need before returning the task, so the reference to the
// transport is not used after a suspension.
struct HttpSharedPagesTransport::Call {
    // A call whose answer must be a JSON object.
    static QCoro::Task<Json> json(const HttpSharedPagesTransport& transport, QByteArray method,
                                  QString path, std::optional<Json> body = std::nullopt,
                                  qsizetype maxBytes = kMaxAnswerBytes) {
        Exchange with{transport.session_, transport.client_, transport.timeout_};
        std::optional<QByteArray> encoded;
        if (body) encoded = jsonBody(*body);
        return exchange(std::move(with), std::move(method), std::move(path), std::move(encoded),
                        false, maxBytes);
    }

    // A call whose answer may be empty; the answer is dropped.
    static QCoro::Task<Json> empty(const HttpSharedPagesTransport& transport, QByteArray method,
                                   QString path, std::optional<Json> body = std::nullopt) {
        Exchange with{transport.session_, transport.client_, transport.timeout_};
        std::optional<QByteArray> encoded;
        if (body) encoded = jsonBody(*body);
        // Only an empty body is excused. A body that is sent must still be a JSON object, so a
        // plain "OK" is reported as invalid_response.
        return exchange(std::move(with), std::move(method), std::move(path), std::move(encoded),
                        true, kMaxAnswerBytes);
    }
};

HttpSharedPagesTransport::HttpSharedPagesTransport(std::shared_ptr<SyncV5Session> session,
                                                   BaseUriProvider baseUriProvider,
                                                   std::chrono::milliseconds timeout)
    : session_(std::move(session)),
      client_(std::make_shared<OnlineHttpClient>(std::move(baseUriProvider))),
      timeout_(timeout) {
    // Tests the member, since the parameter has already been moved from. The client exists by
    // then, and a throw here destroys it with the other members.
    if (!session_)
        throw ArgumentError(QStringLiteral("session"), QStringLiteral("must not be null"));
    if (timeout_.count() <= 0)
        throw ArgumentError(QStringLiteral("timeout"), QStringLiteral("must be positive"));
}

// Calls under way hold their own reference to the client, so dropping this one would not stop
// them; closing does.
HttpSharedPagesTransport::~HttpSharedPagesTransport() { client_->close(); }

QCoro::Task<QList<SharedPageRecord>> HttpSharedPagesTransport::list() {
    const Json answer = co_await Call::json(*this, "GET", kPagesPath);
    // A missing "pages" is an error, while an empty array is a normal answer and gives an empty
    // list.
    co_return listField<SharedPageRecord>(answer, "pages", pageOf);
}

QCoro::Task<SharedPageRecord> HttpSharedPagesTransport::get(QString pageId) {
    // Built first, so an id that cannot form a path segment fails before anything is sent.
    QString path = pagePath(pageId);
    const Json answer = co_await Call::json(*this, "GET", std::move(path));
    co_return pageOf(answer);
}

QCoro::Task<SharedPageRecord> HttpSharedPagesTransport::create(QString title) {
    Json body = Json::object();
    body["title"] = title.toStdString();
    body["content"] = "";
    const Json answer = co_await Call::json(*this, "POST", kPagesPath, std::move(body));
    co_return pageOf(answer);
}

QCoro::Task<SharedPageSaveResult> HttpSharedPagesTransport::save(
    QString pageId, QString title, QString content, qint64 expectedVersion,
    std::optional<QString> leaseToken) {
    QString path = pagePath(pageId);
    Json body = Json::object();
    body["title"] = title.toStdString();
    body["content"] = content.toStdString();
    // The version this edit is based on. If the server has moved on, from 7 to 9 for instance, it
    // can refuse the save and answer with its own version and text.
    body["expected_version"] = expectedVersion;
    body["lease_token"] = tokenOrNull(leaseToken);
    Json answer;
    std::optional<SharedPageSaveResult> conflict;
    try {
        answer = co_await Call::json(*this, "PUT", std::move(path), std::move(body));
    } catch (const SharedPagesException& failure) {
        const Json& details = failure.details();
        const auto version = details.find("current_version");
        const auto current = details.find("current_content");
        // A conflict becomes a normal result only when the details hold both the version and the
        // text that the caller needs to resolve it. Any other failure, including a bare
        // "version_conflict", is thrown on unchanged.
        if (failure.code() != QLatin1String("version_conflict") || version == details.end() ||
            current == details.end() || !version->is_number_integer() || !current->is_string()) {
            throw;
        }
        // integerField is used again for its range test, so a version beyond qint64 raises
        // invalid_response. The text is copied now because `current` points into the exception,
        // which ends with this block.
        conflict = SharedPageSaveResult::conflict(integerField(details, "current_version"),
                                                  text(*current));
    }
    if (conflict) co_return *conflict;
    co_return SharedPageSaveResult::accepted(integerField(answer, "new_version"));
}

QCoro::Task<void> HttpSharedPagesTransport::deletePage(QString pageId) {
    QString path = pagePath(pageId);
    co_await Call::empty(*this, "DELETE", std::move(path));
}

QCoro::Task<QList<SharedPageVersion>> HttpSharedPagesTransport::history(QString pageId) {
    QString path = pagePath(pageId, QStringLiteral("/history"));
    const Json answer = co_await Call::json(*this, "GET", std::move(path));
    co_return listField<SharedPageVersion>(answer, "versions", versionOf);
}

QCoro::Task<SharedPageRecord> HttpSharedPagesTransport::restore(QString pageId, qint64 version) {
    QString path = pagePath(pageId, QStringLiteral("/restore"));
    Json body = Json::object();
    body["version"] = version;
    const Json answer = co_await Call::json(*this, "POST", std::move(path), std::move(body));
    // Here the record lies under "page", whereas get, create and join receive it as the whole
    // answer.
    co_return pageOf(field(answer, "page"));
}

QCoro::Task<QList<SharedPageMember>> HttpSharedPagesTransport::members(QString pageId) {
    QString path = pagePath(pageId, QStringLiteral("/members"));
    const Json answer = co_await Call::json(*this, "GET", std::move(path));
    co_return listField<SharedPageMember>(answer, "members", memberOf);
}

QCoro::Task<void> HttpSharedPagesTransport::addMember(QString pageId, QString accountId) {
    QString path = pagePath(pageId, QStringLiteral("/members"));
    Json body = Json::object();
    body["account_id"] = accountId.toStdString();
    co_await Call::empty(*this, "POST", std::move(path), std::move(body));
}

QCoro::Task<void> HttpSharedPagesTransport::removeMember(QString pageId, QString accountId) {
    // The account id needs its own encoding, because pagePath encodes only the page id.
    QString path = pagePath(pageId, QStringLiteral("/members/") +
                                        onlinePathSegment(accountId, QStringLiteral("accountId")));
    co_await Call::empty(*this, "DELETE", std::move(path));
}

QCoro::Task<SharedPageInvite> HttpSharedPagesTransport::generateInvite(QString pageId) {
    QString path = pagePath(pageId, QStringLiteral("/invite"));
    const Json answer = co_await Call::json(*this, "POST", std::move(path));
    co_return SharedPageInvite{textField(answer, "invite_code"),
                               instantField(answer, "expires_at")};
}

QCoro::Task<void> HttpSharedPagesTransport::revokeInvite(QString pageId) {
    QString path = pagePath(pageId, QStringLiteral("/invite"));
    co_await Call::empty(*this, "DELETE", std::move(path));
}

QCoro::Task<SharedPageRecord> HttpSharedPagesTransport::join(QString inviteCode) {
    Json body = Json::object();
    // White space picked up when a code is pasted would otherwise be sent as part of it.
    body["invite_code"] = inviteCode.trimmed().toStdString();
    // Built without pagePath: someone joining knows only the invite code, and the page id comes
    // with the answer.
    QString path = kPagesPath + QStringLiteral("/join");
    const Json answer = co_await Call::json(*this, "POST", std::move(path), std::move(body));
    co_return pageOf(answer);
}

QCoro::Task<void> HttpSharedPagesTransport::leave(QString pageId) {
    QString path = pagePath(pageId, QStringLiteral("/leave"));
    co_await Call::empty(*this, "POST", std::move(path));
}

// The lease calls share one path and differ by method: POST acquires, PUT renews, DELETE releases.
// The token returned here is what renewLease and releaseLease expect, and what save and
// uploadImage take as `leaseToken`.
QCoro::Task<SharedPageLease> HttpSharedPagesTransport::acquireLease(QString pageId) {
    QString path = pagePath(pageId, QStringLiteral("/lease"));
    const Json answer = co_await Call::json(*this, "POST", std::move(path));
    co_return leaseOf(answer);
}

QCoro::Task<SharedPageLease> HttpSharedPagesTransport::renewLease(QString pageId, QString token) {
    QString path = pagePath(pageId, QStringLiteral("/lease"));
    Json body = Json::object();
    body["token"] = token.toStdString();
    const Json answer = co_await Call::json(*this, "PUT", std::move(path), std::move(body));
    // Callers should go on with the returned lease, since both its token and its expiry come from
    // the server's new answer.
    co_return leaseOf(answer);
}

QCoro::Task<void> HttpSharedPagesTransport::releaseLease(QString pageId, QString token) {
    QString path = pagePath(pageId, QStringLiteral("/lease"));
    Json body = Json::object();
    body["token"] = token.toStdString();
    // This DELETE carries a body, unlike the others here, because the server has to know which
    // lease is given up.
    co_await Call::empty(*this, "DELETE", std::move(path), std::move(body));
}

QCoro::Task<QString> HttpSharedPagesTransport::uploadImage(QString pageId, QByteArray bytes,
                                                           QString mimeType,
                                                           std::optional<QString> leaseToken) {
    QString path = pagePath(pageId, QStringLiteral("/images"));
    Json body = Json::object();
    // JSON cannot hold raw bytes. Base64 turns each 3 bytes into 4 characters, so the body is
    // about a third larger than the image.
    body["content_base64"] = bytes.toBase64().toStdString();
    body["mime_type"] = mimeType.toStdString();
    body["lease_token"] = tokenOrNull(leaseToken);
    const Json answer = co_await Call::json(*this, "POST", std::move(path), std::move(body));
    QString imageId = textField(answer, "image_id");
    // The id is later used as a path segment by loadImage. The pattern allows only ASCII letters,
    // digits, "_" and "-", up to the length limit, so it can contain neither a slash nor a dot; \z
    // also refuses a trailing line break.
    static const QRegularExpression kImageId(
        QStringLiteral("\\A[A-Za-z0-9_-]{1,%1}\\z").arg(kMaxImageIdLength));
    if (!kImageId.match(imageId).hasMatch()) throw invalidResponse();
    co_return imageId;
}

QCoro::Task<QByteArray> HttpSharedPagesTransport::loadImage(QString pageId, QString imageId) {
    QString path = pagePath(
        pageId, QStringLiteral("/images/") + onlinePathSegment(imageId, QStringLiteral("imageId")));
    // Images have an answer limit of their own; nullopt only fills the place of the body to reach
    // that parameter.
    const Json answer =
        co_await Call::json(*this, "GET", std::move(path), std::nullopt, kMaxImageAnswerBytes);
    const QString encoded = textField(answer, "content_base64");
    // Standard Base64 with its padding, nothing else: the bytes must encode back to the very
    // text (a character outside Latin-1 becomes "?", which no encoding gives).
    const QByteArray latin1 = encoded.toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(
        latin1, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Decoding alone is too lenient. "QQ==" gives "A" and encodes back to itself, so it passes;
    // "QQ" without padding may decode to the same byte but encodes back to "QQ==" and is refused.
    if (!decoded || decoded.decoded.toBase64() != latin1)
        throw FormatError(QStringLiteral("The image is not Base64 text"));
    co_return std::move(decoded.decoded);
}

QCoro::Task<void> HttpSharedPagesTransport::close() {
    // Runs as soon as close is called, because a QCoro task starts at once and does not wait to be
    // awaited. Later calls then meet the closed test in exchange and raise StateError.
    client_->close();
    co_return;
}

}  // namespace vellumby
