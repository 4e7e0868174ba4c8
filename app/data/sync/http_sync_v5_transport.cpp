#include "data/sync/http_sync_v5_transport.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrlQuery>
#include <limits>

#include "data/sync/http_sync_v5_reply.h"
#include "data/sync/streaming_sha256.h"
#include "sync/contracts/sync_v5_contract.h"
#include "sync/contracts/sync_v5_contract_exception.h"
#include "sync/contracts/sync_v5_value_forms.h"
#include "utils/errors.h"
#include "utils/format_error.h"

#ifndef VELLUMBY_ACCOUNT_SERVER_ORIGIN
#define VELLUMBY_ACCOUNT_SERVER_ORIGIN "https://sync.vellumby.app"
#endif

Q_LOGGING_CATEGORY(lcSyncTransport, "vellumby.sync.transport")

namespace vellumby {

struct HttpSyncV5Transport::State {
    BaseUriProvider baseUri;
    std::shared_ptr<SyncV5Session> session;
    Options options;
    std::unique_ptr<QNetworkAccessManager> network = std::make_unique<QNetworkAccessManager>();
    bool closed = false;

    void abortAll() {
        for (QNetworkReply* reply : network->findChildren<QNetworkReply*>()) {
            if (!reply->isFinished()) reply->abort();
        }
    }
};

namespace {

using Json = nlohmann::ordered_json;
using State = HttpSyncV5Transport::State;

constexpr qint64 kDownloadReadBuffer = 1024 * 1024;

// The additional error codes of the replacement call, with the server code whose retryable
// flag each one must carry.
const std::map<std::string, std::string>& replacementCodes() {
    static const std::map<std::string, std::string> codes = {
        {"account_confirmation_mismatch", "validation_error"},
        {"account_not_found", "validation_error"},
        {"operation_reused", "validation_error"},
        {"blob_not_uploaded", "validation_error"},
        {"request_too_large", "validation_error"},
        {"invalid_generation", "validation_error"},
        {"replacement_unavailable", "database_unavailable"},
    };
    return codes;
}

SyncV5TransportException invalidResponse() {
    return SyncV5TransportException(QStringLiteral("invalid_response"), true);
}

SyncV5TransportException unauthenticated() {
    return SyncV5TransportException(QStringLiteral("unauthenticated"), false, 401);
}

SyncV5TransportException httpFailure(int status) {
    return SyncV5TransportException(QStringLiteral("http_") + QString::number(status),
                                    status >= 500, status);
}

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        if (!reply) return;
        if (!reply->isFinished()) reply->abort();
        reply->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

void requireOpen(const State& state) {
    if (state.closed) throw StateError(QStringLiteral("Sync transport is closed"));
}

// The session's token; none, an empty one or one that cannot travel in a header fails with
// "unauthenticated" and nothing is sent.
QString requireToken(const State& state) {
    const auto token = state.session->token();
    if (!token || token->isEmpty()) throw unauthenticated();
    for (const QChar c : *token) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) throw unauthenticated();
    }
    return *token;
}

QCoro::Task<QUrl> baseAddress(std::shared_ptr<State> state) {
    const QUrl base = co_await state->baseUri();
    const QString scheme = base.scheme().toLower();
    if (!base.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        base.host().isEmpty()) {
        throw StateError(QStringLiteral("Invalid account server address"));
    }
    co_return base;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    const int defaultPortA = a.scheme().toLower() == QLatin1String("https") ? 443 : 80;
    const int defaultPortB = b.scheme().toLower() == QLatin1String("https") ? 443 : 80;
    return a.scheme().toLower() == b.scheme().toLower() &&
           a.host().toLower() == b.host().toLower() && a.port(defaultPortA) == b.port(defaultPortB);
}

bool isPrintableAscii(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) return false;
    }
    return true;
}

QNetworkRequest makeRequest(const QUrl& url, const QString& token, bool jsonBody) {
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    request.setRawHeader("X-Client-Version", "5");
    if (jsonBody) request.setRawHeader("Content-Type", "application/json");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}

std::optional<Json> decodeObject(const QByteArray& bytes) {
    auto parsed = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

// The failure that an error answer's JSON object stands for.
SyncV5TransportException errorOfBody(const Json& body, int status, bool replacement) {
    Json checked = body;
    if (replacement) {
        const auto error = body.find("error");
        if (error != body.end() && error->is_object()) {
            const auto code = error->find("code");
            if (code != error->end() && code->is_string()) {
                const auto standIn = replacementCodes().find(code->get<std::string>());
                if (standIn != replacementCodes().end()) checked["error"]["code"] = standIn->second;
            }
        }
    }
    try {
        SyncV5Contract::validate(QStringLiteral("error_response"), checked);
    } catch (const SyncV5ContractException&) {
        return httpFailure(status);
    }
    const Json& error = body["error"];
    return SyncV5TransportException(QString::fromStdString(error["code"].get<std::string>()),
                                    error["retryable"].get<bool>(), status,
                                    QString::fromStdString(error["message"].get<std::string>()));
}

// Clears the session before an auth failure is raised. A failure of the clearing itself is
// logged: the caller is told about the refused request, not about the credential storage.
QCoro::Task<void> clearSessionOnAuthFailure(std::shared_ptr<State> state,
                                            SyncV5TransportException failure) {
    if (!failure.isAuthFailure()) co_return;
    std::exception_ptr clearing;
    try {
        co_await state->session->clear();
    } catch (...) {
        clearing = std::current_exception();
    }
    if (clearing)
        qCWarning(lcSyncTransport) << "The session could not be cleared after an auth failure";
}

struct JsonAnswer {
    Json object;
    QUrl base;
};

struct JsonCall {
    QByteArray verb;
    QString path;
    QString query;  // already percent-encoded
    std::optional<QByteArray> body;
    bool replacement = false;
    std::function<void()> beforeSend;
};

// One request with a JSON answer: sends it, waits for the complete answer and gives the
// success object, or raises the failure that the answer stands for.
QCoro::Task<JsonAnswer> exchangeJson(std::shared_ptr<State> state, JsonCall call) {
    requireOpen(*state);
    requireToken(*state);
    const QUrl base = co_await baseAddress(state);
    requireOpen(*state);
    const QString token = requireToken(*state);
    if (call.beforeSend) call.beforeSend();

    QUrl url = base.resolved(QUrl(call.path));
    if (!call.query.isEmpty()) url.setQuery(call.query, QUrl::StrictMode);
    const QNetworkRequest request = makeRequest(url, token, call.body.has_value());
    ReplyPtr reply(call.body ? state->network->sendCustomRequest(request, call.verb, *call.body)
                             : state->network->sendCustomRequest(request, call.verb));

    const bool timedOut =
        co_await waitForReply(reply.get(), state->options.answerLimit, ReplyWaitEnd::finished);
    if (timedOut || isConnectionFailure(reply->error()))
        throw connectionFailure(reply->error(), timedOut);
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        throw connectionFailure(QNetworkReply::RemoteHostClosedError, false);
    const int status = statusAttribute.toInt();
    const auto object = decodeObject(reply->readAll());

    if (status >= 200 && status <= 299) {
        if (!object) throw invalidResponse();
        co_return JsonAnswer{*object, base};
    }
    const SyncV5TransportException failure =
        object ? errorOfBody(*object, status, call.replacement) : httpFailure(status);
    co_await clearSessionOnAuthFailure(state, failure);
    throw failure;
}

QString generationQuery(qint64 generation) { return QString::number(generation); }

void requireNonNegativeGeneration(qint64 generation) {
    if (generation < 0) {
        throw ArgumentError(QStringLiteral("personalDataGeneration"),
                            QStringLiteral("must not be negative"), QString::number(generation));
    }
}

bool isContentHash(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{64}$"));
    return form.match(text).hasMatch();
}

bool isWireUuid(const QString& text) { return SyncV5ValueForms::isUuid(text.toStdString()); }

// The put path resolved against the base address; invalid_response unless it keeps the base
// address's origin.
QUrl resolvePutPath(const QUrl& base, const QString& putPath) {
    const QUrl reference(putPath, QUrl::StrictMode);
    if (!reference.isValid()) throw invalidResponse();
    const QUrl target = base.resolved(reference);
    if (!target.isValid() || !sameOrigin(target, base)) throw invalidResponse();
    return target;
}

// The whole allocation answer check, past the contract: the put path's target and form and
// the echoed attachment id.
AttachmentAllocation checkedAllocation(const Json& answer, const QUrl& base,
                                       const QString& attachmentId) {
    SyncV5Contract::validate(QStringLiteral("attachment_allocate_response"), answer);
    const QString answeredId = QString::fromStdString(answer["attachment_id"].get<std::string>());
    const QString storageKey = QString::fromStdString(answer["storage_key"].get<std::string>());
    const QString putPath = QString::fromStdString(answer["put_path"].get<std::string>());
    const QUrl target = resolvePutPath(base, putPath);
    if (target.path(QUrl::FullyEncoded) != QStringLiteral("/api/v5/attachments/") + storageKey) {
        throw invalidResponse();
    }
    if (target.hasFragment()) throw invalidResponse();
    if (target.hasQuery()) {
        const QUrlQuery query(target);
        const auto items = query.queryItems(QUrl::FullyEncoded);
        if (items.size() != 1 || items[0].first != QLatin1String("allocation") ||
            items[0].second.isEmpty()) {
            throw invalidResponse();
        }
    }
    if (answeredId != attachmentId) throw invalidResponse();
    return AttachmentAllocation{answeredId, storageKey, putPath};
}

// The attachment file as a request body: read in chunks and hashed as it is read. When the
// last byte has been read and the digest is not the expected one, the last chunk is withheld
// (the read fails), so the server never receives the complete body.
class HashingFileBody : public QIODevice {
public:
    enum class Failure { none, unreadable, changedSize, digestMismatch };

    HashingFileBody(const QString& path, qint64 size, QByteArray expectedDigest)
        : file_(path), size_(size), expectedDigest_(std::move(expectedDigest)) {}

    bool openBody() {
        if (!file_.open(QIODevice::ReadOnly)) return false;
        return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    Failure failure() const { return failure_; }
    QString fileError() const { return file_.errorString(); }

    bool isSequential() const override { return false; }
    qint64 size() const override { return size_; }
    bool seek(qint64 position) override {
        if (position == hashed_) return QIODevice::seek(position);
        if (position != 0 || !file_.seek(0)) return false;
        digest_.reset();
        hashed_ = 0;
        return QIODevice::seek(0);
    }
    bool reset() override { return seek(0); }
    bool atEnd() const override { return hashed_ >= size_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (failure_ != Failure::none) return -1;
        const qint64 wanted = std::min(maxSize, size_ - hashed_);
        if (wanted <= 0) return 0;
        const qint64 got = file_.read(data, wanted);
        if (got < 0) return fail(Failure::unreadable);
        if (got == 0) return fail(Failure::changedSize);
        digest_.addData(data, got);
        hashed_ += got;
        if (hashed_ == size_) {
            char extra = 0;
            if (file_.read(&extra, 1) != 0) return fail(Failure::changedSize);
            if (digest_.result() != expectedDigest_) return fail(Failure::digestMismatch);
        }
        return got;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 fail(Failure failure) {
        failure_ = failure;
        return -1;
    }

    QFile file_;
    qint64 size_;
    QByteArray expectedDigest_;
    StreamingSha256 digest_;
    qint64 hashed_ = 0;
    Failure failure_ = Failure::none;
};

// A strict "sha-256=" digest header: exactly the Base64 text (with padding) of 32 bytes.
std::optional<QByteArray> digestFromHeader(const QByteArray& header) {
    static const QByteArray prefix("sha-256=");
    if (!header.startsWith(prefix)) return std::nullopt;
    const QByteArray encoded = header.mid(prefix.size());
    auto decoded = QByteArray::fromBase64Encoding(
        encoded, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32 || decoded.decoded.toBase64() != encoded)
        return std::nullopt;
    return decoded.decoded;
}

std::optional<qint64> positiveLength(const QByteArray& header) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    const QString text = QString::fromLatin1(header);
    if (!digits.match(text).hasMatch()) return std::nullopt;
    const qint64 length = text.toLongLong();
    if (length <= 0) return std::nullopt;
    return length;
}

}  // namespace

QUrl HttpSyncV5Transport::defaultBaseUri() {
    return QUrl(QStringLiteral(VELLUMBY_ACCOUNT_SERVER_ORIGIN));
}

HttpSyncV5Transport::BaseUriProvider HttpSyncV5Transport::defaultBaseUriProvider() {
    return []() -> QCoro::Task<QUrl> { co_return defaultBaseUri(); };
}

HttpSyncV5Transport::HttpSyncV5Transport(BaseUriProvider baseUriProvider,
                                         std::shared_ptr<SyncV5Session> session, Options options)
    : state_(std::make_shared<State>()) {
    if (!session)
        throw ArgumentError(QStringLiteral("session"), QStringLiteral("must not be null"));
    if (options.answerLimit.count() <= 0) {
        throw ArgumentError(QStringLiteral("answerLimit"), QStringLiteral("must be positive"));
    }
    state_->baseUri = baseUriProvider ? std::move(baseUriProvider) : defaultBaseUriProvider();
    state_->session = std::move(session);
    state_->options = options;
    state_->network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpSyncV5Transport::~HttpSyncV5Transport() {
    state_->closed = true;
    state_->abortAll();
}

QCoro::Task<qint64> HttpSyncV5Transport::readPersonalDataGeneration() {
    auto state = state_;
    JsonCall call{"GET", QStringLiteral("/api/v5/sync/state"), {}, {}, false, {}};
    const JsonAnswer answer = co_await exchangeJson(state, std::move(call));
    // Checked outside the call: a contract failure is raised as it is.
    SyncV5Contract::validate(QStringLiteral("sync_state"), answer.object);
    const Json& generation = answer.object["personal_data_generation"];
    if (generation.is_number_unsigned() &&
        generation.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())) {
        throw SyncV5ContractException(QStringLiteral("invalid_type"),
                                      QStringLiteral("personal_data_generation"));
    }
    co_return generation.get<qint64>();
}

QCoro::Task<Json> HttpSyncV5Transport::push(Json request) {
    auto state = state_;
    SyncV5Contract::validate(QStringLiteral("push_request"), request);
    const std::string text = SyncV5Contract::canonicalJson(request);
    JsonCall call{"POST", QStringLiteral("/api/v5/sync/push"),
                  {},     QByteArray::fromStdString(text),
                  false,  {}};
    const JsonAnswer answer = co_await exchangeJson(state, std::move(call));
    co_return answer.object;
}

QCoro::Task<Json> HttpSyncV5Transport::pull(qint64 afterSequence, qint64 personalDataGeneration) {
    auto state = state_;
    requireNonNegativeGeneration(personalDataGeneration);
    const QString query = QStringLiteral("after_sequence=") + QString::number(afterSequence) +
                          QStringLiteral("&personal_data_generation=") +
                          generationQuery(personalDataGeneration) + QStringLiteral("&limit=100");
    JsonCall call{"GET", QStringLiteral("/api/v5/sync/pull"), query, {}, false, {}};
    const JsonAnswer answer = co_await exchangeJson(state, std::move(call));
    co_return answer.object;
}

QCoro::Task<Json> HttpSyncV5Transport::bootstrap(std::optional<QString> pageCursor,
                                                 qint64 personalDataGeneration) {
    auto state = state_;
    requireNonNegativeGeneration(personalDataGeneration);
    QString query = QStringLiteral("limit=100&personal_data_generation=") +
                    generationQuery(personalDataGeneration);
    if (pageCursor) {
        query += QStringLiteral("&page_cursor=") +
                 QString::fromLatin1(QUrl::toPercentEncoding(*pageCursor));
    }
    JsonCall call{"GET", QStringLiteral("/api/v5/sync/bootstrap"), query, {}, false, {}};
    const JsonAnswer answer = co_await exchangeJson(state, std::move(call));
    co_return answer.object;
}

QCoro::Task<PersonalReplacementReceipt> HttpSyncV5Transport::replacePersonal(
    QString confirmedAccountId, QString operationId, qint64 expectedGeneration,
    QString encodedBody) {
    auto state = state_;
    const auto confirmAccount = [state, confirmedAccountId] {
        if (state->session->accountUuid() != confirmedAccountId.toLower()) {
            throw SyncV5TransportException(QStringLiteral("account_confirmation_mismatch"), false);
        }
    };
    JsonCall call{"POST", QStringLiteral("/api/v5/sync/replace-personal"),
                  {},     encodedBody.toUtf8(),
                  true,   confirmAccount};
    const JsonAnswer answer = co_await exchangeJson(state, std::move(call));
    try {
        const PersonalReplacementReceipt receipt =
            PersonalReplacementReceipt::fromJson(answer.object);
        if (receipt.operationId != operationId.toLower() ||
            expectedGeneration == std::numeric_limits<qint64>::max() ||
            receipt.personalDataGeneration != expectedGeneration + 1) {
            throw FormatError(QStringLiteral("Receipt does not match the operation"));
        }
        co_return receipt;
    } catch (const FormatError&) {
        throw invalidResponse();
    }
}

QCoro::Task<AttachmentAllocation> HttpSyncV5Transport::allocateAttachment(QString attachmentId,
                                                                          QString contentHash,
                                                                          qint64 sizeBytes) {
    auto state = state_;
    const Json body = {{"attachment_id", attachmentId.toStdString()},
                       {"size_bytes", sizeBytes},
                       {"content_hash", contentHash.toStdString()}};
    SyncV5Contract::validate(QStringLiteral("attachment_allocate_request"), body);
    const std::string text = SyncV5Contract::canonicalJson(body);
    JsonCall call{"POST", QStringLiteral("/api/v5/attachments/allocate"),
                  {},     QByteArray::fromStdString(text),
                  false,  {}};
    const JsonAnswer answer = co_await exchangeJson(state, std::move(call));
    try {
        co_return checkedAllocation(answer.object, answer.base, attachmentId);
    } catch (const SyncV5ContractException&) {
        throw invalidResponse();
    } catch (const FormatError&) {
        throw invalidResponse();
    }
}

QCoro::Task<void> HttpSyncV5Transport::uploadAttachment(AttachmentAllocation allocation,
                                                        QString contentHash, QString mimeType,
                                                        QString filePath, qint64 sizeBytes) {
    auto state = state_;
    requireOpen(*state);
    requireToken(*state);
    if (sizeBytes <= 0) {
        throw ArgumentError(QStringLiteral("sizeBytes"), QStringLiteral("must be positive"),
                            QString::number(sizeBytes));
    }
    const QUrl base = co_await baseAddress(state);
    const QUrl target = resolvePutPath(base, allocation.putPath);
    if (!isContentHash(contentHash))
        throw SyncV5TransportException(QStringLiteral("invalid_hash"), false);
    if (!isWireUuid(allocation.attachmentId)) throw invalidResponse();
    requireOpen(*state);
    const QString token = requireToken(*state);

    const QFileInfo info(filePath);
    if (!info.isFile())
        throw SystemError(QStringLiteral("Attachment file cannot be read: it does not exist"));
    if (info.size() != sizeBytes)
        throw SystemError(QStringLiteral("Attachment file does not have the announced size"));

    const QByteArray digest = QByteArray::fromHex(contentHash.toLatin1());
    QNetworkRequest request = makeRequest(target, token, false);
    request.setRawHeader("X-Attachment-Id", allocation.attachmentId.toLatin1());
    request.setRawHeader("Digest", "sha-256=" + digest.toBase64());
    request.setRawHeader("Content-Type", isPrintableAscii(mimeType) && !mimeType.isEmpty()
                                             ? mimeType.toLatin1()
                                             : QByteArray("application/octet-stream"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, sizeBytes);
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);

    // A failed read of the body makes Qt end the request at once.
    auto* body = new HashingFileBody(filePath, sizeBytes, digest);
    if (!body->openBody()) {
        const QString error = body->fileError();
        delete body;
        throw SystemError(QStringLiteral("Attachment file cannot be read: ") + error);
    }
    ReplyPtr reply(state->network->put(request, body));
    body->setParent(reply.get());

    const bool timedOut = co_await waitForReply(reply.get(), state->options.answerLimit,
                                                ReplyWaitEnd::finished, true);
    switch (body->failure()) {
        case HashingFileBody::Failure::digestMismatch:
            throw SyncV5TransportException(QStringLiteral("invalid_hash"), false);
        case HashingFileBody::Failure::unreadable:
            throw SystemError(QStringLiteral("Attachment file cannot be read: ") +
                              body->fileError());
        case HashingFileBody::Failure::changedSize:
            throw SystemError(QStringLiteral("Attachment file changed its size while it was sent"));
        case HashingFileBody::Failure::none:
            break;
    }
    if (timedOut || isConnectionFailure(reply->error()))
        throw connectionFailure(reply->error(), timedOut);
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        throw connectionFailure(QNetworkReply::RemoteHostClosedError, false);
    const int status = statusAttribute.toInt();
    const auto object = decodeObject(reply->readAll());
    if (!object) throw invalidResponse();
    if (status < 200 || status > 299) {
        const SyncV5TransportException failure = errorOfBody(*object, status, false);
        co_await clearSessionOnAuthFailure(state, failure);
        throw failure;
    }
    const auto echoed = [&](const char* key, const Json& expected) {
        const auto it = object->find(key);
        return it != object->end() && *it == expected;
    };
    if (!echoed("attachment_id", Json(allocation.attachmentId.toStdString())) ||
        !echoed("storage_key", Json(allocation.storageKey.toStdString())) ||
        !echoed("size_bytes", Json(sizeBytes)) ||
        !echoed("content_hash", Json(contentHash.toStdString()))) {
        throw invalidResponse();
    }
}

QCoro::Task<std::unique_ptr<AttachmentDownload>> HttpSyncV5Transport::downloadAttachment(
    QString attachmentId) {
    auto state = state_;
    if (!isWireUuid(attachmentId)) {
        throw ArgumentError(QStringLiteral("attachmentId"),
                            QStringLiteral("must be a canonical UUID"), attachmentId);
    }
    requireOpen(*state);
    requireToken(*state);
    const QUrl base = co_await baseAddress(state);
    requireOpen(*state);
    const QString token = requireToken(*state);

    const QUrl url = base.resolved(
        QUrl(QStringLiteral("/api/v5/attachments/") + attachmentId + QStringLiteral("/content")));
    ReplyPtr reply(state->network->get(makeRequest(url, token, false)));
    reply->setReadBufferSize(kDownloadReadBuffer);

    const auto limit = state->options.answerLimit;
    bool timedOut = co_await waitForReply(reply.get(), limit, ReplyWaitEnd::headers);
    if (timedOut || isConnectionFailure(reply->error()))
        throw connectionFailure(reply->error(), timedOut);
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        throw connectionFailure(QNetworkReply::RemoteHostClosedError, false);
    const int status = statusAttribute.toInt();

    if (status < 200 || status > 299) {
        reply->setReadBufferSize(0);
        timedOut = co_await waitForReply(reply.get(), limit, ReplyWaitEnd::finished);
        if (timedOut || isConnectionFailure(reply->error()))
            throw connectionFailure(reply->error(), timedOut);
        const auto object = decodeObject(reply->readAll());
        if (!object) throw invalidResponse();
        const SyncV5TransportException failure = errorOfBody(*object, status, false);
        co_await clearSessionOnAuthFailure(state, failure);
        throw failure;
    }
    if (status == 206 || reply->hasRawHeader("content-range")) throw invalidResponse();
    const auto length = positiveLength(reply->rawHeader("content-length"));
    const auto digest = digestFromHeader(reply->rawHeader("digest"));
    if (!length || !digest) throw invalidResponse();
    co_return std::make_unique<AttachmentDownload>(reply.release(), *length,
                                                   QString::fromLatin1(digest->toHex()), limit);
}

QCoro::Task<void> HttpSyncV5Transport::close() {
    state_->closed = true;
    state_->abortAll();
    co_return;
}

}  // namespace vellumby
