#include "data/sync/http_sync_v5_transport.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QUrlQuery>
#include <algorithm>
#include <cstring>
#include <limits>

#include "data/attachments/attachment_stream_thread.h"
#include "data/network/network_module.h"
#include "data/sync/hashing_file_body.h"
#include "data/sync/http_sync_v5_reply.h"
#include "domain/repositories/repository_scope.h"
#include "sync/contracts/canonical_json.h"
#include "sync/contracts/sync_v5_contract.h"
#include "sync/contracts/sync_v5_contract_exception.h"
#include "sync/contracts/sync_v5_value_forms.h"
#include "utils/errors.h"
#include "utils/format_error.h"
#include "utils/json_text.h"

#ifndef VELLUMBY_ACCOUNT_SERVER_ORIGIN
#define VELLUMBY_ACCOUNT_SERVER_ORIGIN "https://sync.vellumby.app"
#endif

Q_LOGGING_CATEGORY(lcSyncTransport, "vellumby.sync.transport")

namespace vellumby {

namespace {

// The HTTP client of a transport's blob exchanges: made on the attachment stream thread on
// first use and used only there. Whoever holds it keeps its replies alive; the last holder,
// on whatever thread, has it deleted there.
struct BlobClient {
    QObject* network = nullptr;

    BlobClient() = default;
    BlobClient(const BlobClient&) = delete;
    BlobClient& operator=(const BlobClient&) = delete;
    ~BlobClient() {
        if (network) network->deleteLater();
    }
    QObject* client() {
        if (!network) network = networkModule().makeAccess(nullptr);
        return network;
    }
};

}  // namespace

struct HttpSyncV5Transport::State {
    BaseUriProvider baseUri;
    std::shared_ptr<SyncV5Session> session;
    // The account this transport serves, in lower case.
    QString accountUuid;
    Options options;
    // Made for the first request (the network module is loaded then, not with the account).
    std::unique_ptr<QObject> network;
    // The client of the blob exchanges, on the attachment stream thread.
    std::shared_ptr<BlobClient> blobs = std::make_shared<BlobClient>();
    // Whether a blob exchange was handed to the stream thread (set on this thread).
    bool blobsUsed = false;
    bool closed = false;

    QObject* client() {
        if (!network) network.reset(networkModule().makeAccess(nullptr));
        return network.get();
    }

    void abortAll() {
        if (network) networkModule().abortAll(network.get());
        if (!blobsUsed) return;
        postToContext(attachment_stream::context(), [blobs = blobs] {
            if (blobs->network) networkModule().abortAll(blobs->network);
        });
    }
};

namespace {

using Json = nlohmann::ordered_json;
using State = HttpSyncV5Transport::State;
namespace Contract = SyncV5Contract;

// How far Qt's HTTP thread may read ahead of what a call has taken of an answer: without a
// bound it buffers a fast answer faster than any size check could stop it.
constexpr qint64 kReadAheadBytes = 1024 * 1024;

// ---- Answer size limits ------------------------------------------------------------------
// Each call refuses an answer body larger than the protocol lets its message be. The
// contract counts sizes in canonical JSON; a server may spell the same value longer (an
// escape such as \uXXXX for every non-ASCII character at most doubles its UTF-8 bytes, and
// separators may carry spaces), so a wire limit is twice the canonical size.
constexpr qint64 kSpelling = 2;
// The answers of the state, allocation, upload and replacement calls are a handful of short
// members; an error answer is the error object, whose "details" has no limit of its own.
// Both fit in 64 KiB, the least that any call accepts.
constexpr qint64 kSmallAnswerBytes = 64 * 1024;
// The room for a message's ids, versions, times and codes around its payloads.
constexpr qint64 kEnvelopeBytes = 4 * 1024;
// The entries of a pull page and the entities of a bootstrap page asked for.
constexpr qint64 kPageSize = 100;
// A pull page is at most maxBatchBytes (4 MiB) canonical, whatever its entries.
constexpr qint64 kPullAnswerBytes = kSpelling * qint64(Contract::maxBatchBytes) + kSmallAnswerBytes;
// A bootstrap page of kPageSize entities: each entity is one payload (at most maxPayloadBytes,
// 256 KiB, as it was pushed) with its envelope.
constexpr qint64 kBootstrapAnswerBytes =
    kSpelling * kPageSize * (qint64(Contract::maxPayloadBytes) + kEnvelopeBytes) +
    kSmallAnswerBytes;
// One push result per mutation sent (at most maxMutationsPerPush, 50): the largest is a
// conflict that carries both sides' payloads (each at most maxPayloadBytes) with its
// envelope; an applied result (at most maxChangesPerMutation acknowledgements of under 256
// bytes each) and a rejection (an error object) are smaller.
constexpr qint64 kPushResultBytes =
    kSpelling * (2 * qint64(Contract::maxPayloadBytes) + kEnvelopeBytes);
static_assert(kPushResultBytes >= kSmallAnswerBytes &&
              kPushResultBytes >= kSpelling * qint64(Contract::maxChangesPerMutation) * 256);
qint64 pushAnswerBytes(std::size_t mutations) {
    return qint64(mutations) * kPushResultBytes + kSmallAnswerBytes;
}
// A download is at most the largest attachment, maxAttachmentBytes (64 MiB).
constexpr qint64 kMaxDownloadBytes = qint64(Contract::maxAttachmentBytes);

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

SyncV5TransportException unauthenticated() {
    return SyncV5TransportException(QStringLiteral("unauthenticated"), false, 401);
}

SyncV5TransportException httpFailure(int status) {
    return SyncV5TransportException(QStringLiteral("http_") + QString::number(status),
                                    status >= 500, status);
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// A request body read piece by piece from a shared text, which it keeps alive: the upload
// never copies the whole text.
class SharedTextBody : public QIODevice {
public:
    explicit SharedTextBody(std::shared_ptr<const std::string> text) : text_(std::move(text)) {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return qint64(text_->size()); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 count = std::max<qint64>(0, std::min(maxSize, size() - pos()));
        if (count == 0) return 0;
        std::memcpy(data, text_->data() + pos(), std::size_t(count));
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::shared_ptr<const std::string> text_;
};

bool isPrintableAscii(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) return false;
    }
    return true;
}

void requireOpen(const State& state) {
    if (state.closed) throw StateError(QStringLiteral("Sync transport is closed"));
}

// The token of the session, when the session is this transport's account's and its token
// can travel in a header; otherwise "unauthenticated", and nothing is sent. Another account's
// session is the same as none for this account (its token must never carry this account's
// requests), and the session is left as it is.
QString requireSession(const State& state) {
    const auto token = state.session->token();
    if (!token || token->isEmpty() || !isPrintableAscii(*token)) throw unauthenticated();
    if (state.session->accountUuid() != state.accountUuid) throw unauthenticated();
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

// What a request is sent with, checked just before it is sent.
struct Sending {
    QUrl base;
    QString token;
};

// The checks before every request: the transport is open and the session is this account's
// (made again after the base address has been awaited, since the session may change
// meanwhile).
QCoro::Task<Sending> prepareSending(std::shared_ptr<State> state) {
    requireOpen(*state);
    requireSession(*state);
    const QUrl base = co_await baseAddress(state);
    requireOpen(*state);
    co_return Sending{base, requireSession(*state)};
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    const int defaultPortA = a.scheme().toLower() == QLatin1String("https") ? 443 : 80;
    const int defaultPortB = b.scheme().toLower() == QLatin1String("https") ? 443 : 80;
    return a.scheme().toLower() == b.scheme().toLower() &&
           a.host().toLower() == b.host().toLower() && a.port(defaultPortA) == b.port(defaultPortB);
}

NetworkRequest makeRequest(const QUrl& url, NetworkMethod method, const QString& token,
                           bool jsonBody) {
    NetworkRequest request;
    request.url = url;
    request.method = method;
    request.setHeader("Authorization", "Bearer " + token.toLatin1());
    request.setHeader("X-Client-Version", "5");
    if (jsonBody) request.setHeader("Content-Type", "application/json");
    return request;
}

std::optional<Json> decodeObject(const QByteArray& bytes) {
    auto parsed =
        json_text::tryParse(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

// The failure that an error answer's JSON object stands for.
SyncV5TransportException errorOfBody(const Json& body, int status, bool replacement) {
    // The replacement call's own codes are checked as the server code whose flag they carry.
    std::optional<Json> standIn;
    if (replacement) {
        const auto error = body.find("error");
        if (error != body.end() && error->is_object()) {
            const auto code = error->find("code");
            if (code != error->end() && code->is_string()) {
                const auto found = replacementCodes().find(code->get<std::string>());
                if (found != replacementCodes().end()) {
                    standIn = body;
                    (*standIn)["error"]["code"] = found->second;
                }
            }
        }
    }
    try {
        SyncV5Contract::validate(QStringLiteral("error_response"), standIn ? *standIn : body);
    } catch (const SyncV5ContractException&) {
        return httpFailure(status);
    }
    const Json& error = body["error"];
    return SyncV5TransportException(QString::fromStdString(error["code"].get<std::string>()),
                                    error["retryable"].get<bool>(), status,
                                    QString::fromStdString(error["message"].get<std::string>()));
}

// Clears the session before an auth failure is raised, but only while it is still the
// session that the refused request carried: a sign-in since then (a new token) stays. A
// failure of the clearing itself is logged: the caller is told about the refused request,
// not about the credential storage.
QCoro::Task<void> clearSessionOnAuthFailure(std::shared_ptr<State> state,
                                            SyncV5TransportException failure, QString sentToken) {
    if (!failure.isAuthFailure()) co_return;
    if (state->session->token() != sentToken ||
        state->session->accountUuid() != state->accountUuid) {
        co_return;
    }
    std::exception_ptr clearing;
    try {
        co_await state->session->clear();
    } catch (...) {
        clearing = std::current_exception();
    }
    if (clearing)
        qCWarning(lcSyncTransport) << "The session could not be cleared after an auth failure";
}

// One request to the account server, from the checks before sending to the failure of a
// non-success answer.
struct Call {
    // Makes and sends the request once session and base address are checked; may raise
    // before anything is sent.
    std::function<QIODevice*(QObject* network, const Sending&)> send;
    // The largest answer body that the call accepts, success or error.
    qint64 maxAnswerBytes = kSmallAnswerBytes;
    // The replacement call's additional error codes are accepted.
    bool replacement = false;
    // An error answer whose body is not a JSON object is "invalid_response" rather than
    // "http_<status>" (the attachment calls).
    bool errorNeedsObject = false;
    // Each chunk of request body sent starts the answer limit again (uploads).
    bool streamsBody = false;
    // A success answer is handed over as soon as it begins, its body unread (downloads).
    bool successUnread = false;
};

struct Answer {
    QUrl base;
    int status = 0;
    QByteArray body;  // empty when unread
    NetworkReplyPtr reply;
};

// Sends the call's request on `network` and reads its answer within the answer limit and the
// call's size limit, whatever its status (the success of a `successUnread` call with its body
// unread); raises the failure of a broken exchange.
QCoro::Task<Answer> sendAndRead(QObject* network, Call call, Sending sending,
                                std::chrono::milliseconds limit) {
    NetworkReplyPtr reply(call.send(network, sending));
    networkModule().setReadBufferSize(reply.get(), kReadAheadBytes);
    WholeAnswer whole;
    if (call.successUnread) {
        const int status = co_await waitForAnswerStart(reply.get(), limit);
        if (isSuccess(status)) co_return Answer{sending.base, status, {}, std::move(reply)};
        whole = co_await readWholeAnswer(reply.get(), limit, call.maxAnswerBytes);
    } else {
        whole = co_await readWholeAnswer(reply.get(), limit, call.maxAnswerBytes, call.streamsBody);
    }
    co_return Answer{sending.base, whole.status, std::move(whole.body), std::move(reply)};
}

// Gives a success answer, and raises the failure of any other (clearing the session first on
// an auth failure).
QCoro::Task<Answer> successOf(std::shared_ptr<State> state, Call call, QString sentToken,
                              Answer answer) {
    if (isSuccess(answer.status)) co_return std::move(answer);
    const auto object = decodeObject(answer.body);
    const SyncV5TransportException failure =
        object                  ? errorOfBody(*object, answer.status, call.replacement)
        : call.errorNeedsObject ? invalidResponse()
                                : httpFailure(answer.status);
    co_await clearSessionOnAuthFailure(state, failure, sentToken);
    throw failure;
}

// Sends the call's request and reads its answer (within the answer limit and the call's
// size limit); gives a success answer, and raises the failure of any other (clearing the
// session first on an auth failure).
QCoro::Task<Answer> exchange(std::shared_ptr<State> state, Call call) {
    const Sending sending = co_await prepareSending(state);
    Answer answer =
        co_await sendAndRead(state->client(), call, sending, state->options.answerLimit);
    co_return co_await successOf(state, std::move(call), sending.token, std::move(answer));
}

// What an exchange on the attachment stream thread gives back: its answer without the reply
// (none when the exchange broke, with its `failure`), and what the call kept of the reply.
template <typename R>
struct StreamedAnswer {
    std::optional<Answer> answer;
    std::exception_ptr failure;
    R kept{};
};

// Sends the call's request and reads its answer as `sendAndRead` does, on the attachment
// stream thread; `keep` runs there over the outcome (the reply still open; a failure it
// raises is the exchange's), then the reply closes there. The checks before sending and the
// failure of a non-success answer are the caller's.
template <typename R>
QCoro::Task<StreamedAnswer<R>> sendOnStream(std::shared_ptr<State> state, Call call,
                                            Sending sending,
                                            std::function<R(std::optional<Answer>&)> keep) {
    state->blobsUsed = true;
    std::function<QCoro::Task<StreamedAnswer<R>>()> streaming =
        [blobs = state->blobs, call, sending, limit = state->options.answerLimit,
         keep]() -> QCoro::Task<StreamedAnswer<R>> {
        StreamedAnswer<R> streamed;
        try {
            streamed.answer = co_await sendAndRead(blobs->client(), call, sending, limit);
        } catch (...) {
            streamed.failure = std::current_exception();
        }
        try {
            streamed.kept = keep(streamed.answer);
        } catch (...) {
            if (!streamed.failure) streamed.failure = std::current_exception();
        }
        if (streamed.answer) streamed.answer->reply.reset();
        co_return streamed;
    };
    co_return co_await attachment_stream::run(std::move(streaming));
}

// A call whose request and success answer are JSON texts.
Call jsonCall(QByteArray verb, QString path, QString query, std::optional<QByteArray> body,
              qint64 maxAnswerBytes) {
    Call call;
    call.send = [verb, path, query, body](QObject* network, const Sending& sending) {
        QUrl url = sending.base.resolved(QUrl(path));
        if (!query.isEmpty()) url.setQuery(query, QUrl::StrictMode);
        NetworkRequest request =
            makeRequest(url, NetworkMethod::custom, sending.token, body.has_value());
        request.customVerb = verb;
        return networkModule().send(network, request, body, nullptr);
    };
    call.maxAnswerBytes = maxAnswerBytes;
    return call;
}

struct JsonAnswer {
    Json object;
    QUrl base;
};

// The JSON object of a call's success answer; any other body is "invalid_response".
QCoro::Task<JsonAnswer> exchangeJson(std::shared_ptr<State> state, Call call) {
    Answer answer = co_await exchange(state, std::move(call));
    auto object = decodeObject(answer.body);
    if (!object) throw invalidResponse();
    co_return JsonAnswer{std::move(*object), answer.base};
}

QString generationQuery(qint64 generation) { return QString::number(generation); }

void requireNonNegativeGeneration(qint64 generation) {
    if (generation < 0) {
        throw ArgumentError(QStringLiteral("personalDataGeneration"),
                            QStringLiteral("must not be negative"), QString::number(generation));
    }
}

bool isContentHash(const QString& text) {
    return SyncV5ValueForms::isContentHash(text.toStdString());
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
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]{1,18}\\z"));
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
                                         std::shared_ptr<SyncV5Session> session,
                                         QString accountUuid, Options options)
    : state_(std::make_shared<State>()) {
    if (!session)
        throw ArgumentError(QStringLiteral("session"), QStringLiteral("must not be null"));
    if (options.answerLimit.count() <= 0) {
        throw ArgumentError(QStringLiteral("answerLimit"), QStringLiteral("must be positive"));
    }
    state_->accountUuid = RepositoryScope::onlineAccount(accountUuid).uuid();
    state_->baseUri = baseUriProvider ? std::move(baseUriProvider) : defaultBaseUriProvider();
    state_->session = std::move(session);
    state_->options = options;
}

HttpSyncV5Transport::~HttpSyncV5Transport() {
    state_->closed = true;
    state_->abortAll();
}

QCoro::Task<qint64> HttpSyncV5Transport::readPersonalDataGeneration() {
    auto state = state_;
    Call call = jsonCall("GET", QStringLiteral("/api/v5/sync/state"), {}, {}, kSmallAnswerBytes);
    const JsonAnswer answer = co_await exchangeJson(state, std::move(call));
    // Checked outside the call: a contract failure is raised as it is. The contract keeps
    // the generation within the signed 64-bit range.
    SyncV5Contract::validate(QStringLiteral("sync_state"), answer.object);
    co_return answer.object["personal_data_generation"].get<qint64>();
}

QCoro::Task<Json> HttpSyncV5Transport::push(Json request) {
    auto state = state_;
    SyncV5Contract::validate(QStringLiteral("push_request"), request);
    const std::string text = writeCanonicalJson(request);
    Call call =
        jsonCall("POST", QStringLiteral("/api/v5/sync/push"), {}, QByteArray::fromStdString(text),
                 pushAnswerBytes(request.at("mutations").size()));
    JsonAnswer answer = co_await exchangeJson(state, std::move(call));
    co_return std::move(answer.object);
}

QCoro::Task<Json> HttpSyncV5Transport::pull(qint64 afterSequence, qint64 personalDataGeneration) {
    auto state = state_;
    requireNonNegativeGeneration(personalDataGeneration);
    const QString query = QStringLiteral("after_sequence=") + QString::number(afterSequence) +
                          QStringLiteral("&personal_data_generation=") +
                          generationQuery(personalDataGeneration) + QStringLiteral("&limit=") +
                          QString::number(kPageSize);
    Call call = jsonCall("GET", QStringLiteral("/api/v5/sync/pull"), query, {}, kPullAnswerBytes);
    JsonAnswer answer = co_await exchangeJson(state, std::move(call));
    co_return std::move(answer.object);
}

QCoro::Task<Json> HttpSyncV5Transport::bootstrap(std::optional<QString> pageCursor,
                                                 qint64 personalDataGeneration) {
    auto state = state_;
    requireNonNegativeGeneration(personalDataGeneration);
    QString query = QStringLiteral("limit=") + QString::number(kPageSize) +
                    QStringLiteral("&personal_data_generation=") +
                    generationQuery(personalDataGeneration);
    if (pageCursor) {
        query += QStringLiteral("&page_cursor=") +
                 QString::fromLatin1(QUrl::toPercentEncoding(*pageCursor));
    }
    Call call =
        jsonCall("GET", QStringLiteral("/api/v5/sync/bootstrap"), query, {}, kBootstrapAnswerBytes);
    JsonAnswer answer = co_await exchangeJson(state, std::move(call));
    co_return std::move(answer.object);
}

QCoro::Task<PersonalReplacementReceipt> HttpSyncV5Transport::replacePersonal(
    QString confirmedAccountId, QString operationId, qint64 expectedGeneration,
    std::shared_ptr<const std::string> encodedBody) {
    auto state = state_;
    if (!encodedBody)
        throw ArgumentError(QStringLiteral("encodedBody"), QStringLiteral("must not be null"));
    Call call;
    call.replacement = true;
    call.send = [state, confirmedAccountId, encodedBody](QObject* network, const Sending& sending) {
        // Just before sending: the session must be the confirmed account's.
        if (state->session->accountUuid() != confirmedAccountId.toLower()) {
            throw SyncV5TransportException(QStringLiteral("account_confirmation_mismatch"), false);
        }
        NetworkRequest request = makeRequest(
            sending.base.resolved(QUrl(QStringLiteral("/api/v5/sync/replace-personal"))),
            NetworkMethod::post, sending.token, true);
        request.contentLength = qint64(encodedBody->size());
        auto* body = new SharedTextBody(encodedBody);
        QIODevice* reply = networkModule().send(network, request, std::nullopt, body);
        body->setParent(reply);
        return reply;
    };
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
    const std::string text = writeCanonicalJson(body);
    Call call = jsonCall("POST", QStringLiteral("/api/v5/attachments/allocate"), {},
                         QByteArray::fromStdString(text), kSmallAnswerBytes);
    const JsonAnswer answer = co_await exchangeJson(state, std::move(call));
    try {
        co_return checkedAllocation(answer.object, answer.base, attachmentId);
    } catch (const FormatError&) {
        throw invalidResponse();
    }
}

QCoro::Task<void> HttpSyncV5Transport::uploadAttachment(AttachmentAllocation allocation,
                                                        QString contentHash, QString mimeType,
                                                        QString filePath, qint64 sizeBytes) {
    auto state = state_;
    if (sizeBytes <= 0) {
        throw ArgumentError(QStringLiteral("sizeBytes"), QStringLiteral("must be positive"),
                            QString::number(sizeBytes));
    }
    // Made on the stream thread just before sending and owned by the reply; the reply is
    // deleted only once that thread's event loop runs again, so the body still tells its
    // failure after the exchange.
    auto body = std::make_shared<QPointer<HashingFileBody>>();
    Call call;
    call.send = [body, allocation, contentHash, mimeType, filePath, sizeBytes](
                    QObject* network, const Sending& sending) {
        const QUrl target = resolvePutPath(sending.base, allocation.putPath);
        if (!isContentHash(contentHash))
            throw SyncV5TransportException(QStringLiteral("invalid_hash"), false);
        if (!isWireUuid(allocation.attachmentId)) throw invalidResponse();

        const QFileInfo info(filePath);
        if (!info.isFile())
            throw SystemError(QStringLiteral("Attachment file cannot be read: it does not exist"));
        if (info.size() != sizeBytes)
            throw SystemError(QStringLiteral("Attachment file does not have the announced size"));

        const QByteArray digest = QByteArray::fromHex(contentHash.toLatin1());
        NetworkRequest request = makeRequest(target, NetworkMethod::put, sending.token, false);
        request.setHeader("X-Attachment-Id", allocation.attachmentId.toLatin1());
        request.setHeader("Digest", "sha-256=" + digest.toBase64());
        request.setHeader("Content-Type", isPrintableAscii(mimeType) && !mimeType.isEmpty()
                                              ? mimeType.toLatin1()
                                              : QByteArray("application/octet-stream"));
        request.contentLength = sizeBytes;
        request.streamsUpload = true;

        auto fileBody = std::make_unique<HashingFileBody>(filePath, sizeBytes, digest);
        if (!fileBody->openBody()) {
            throw SystemError(QStringLiteral("Attachment file cannot be read: ") +
                              fileBody->fileError());
        }
        QIODevice* reply = networkModule().send(network, request, std::nullopt, fileBody.get());
        *body = fileBody.release();
        (*body)->setParent(reply);
        return reply;
    };
    call.errorNeedsObject = true;
    call.streamsBody = true;

    // Why the body could not be sent as it is, read where it lives.
    struct BodyOutcome {
        HashingFileBody::Failure failure = HashingFileBody::Failure::none;
        QString fileError;
    };
    std::function<BodyOutcome(std::optional<Answer>&)> explain = [body](std::optional<Answer>&) {
        BodyOutcome outcome;
        if (*body) outcome = {(*body)->failure(), (*body)->fileError()};
        *body = nullptr;
        return outcome;
    };
    const Sending sending = co_await prepareSending(state);
    StreamedAnswer<BodyOutcome> streamed =
        co_await sendOnStream(state, call, sending, std::move(explain));
    // A body that could not be sent as it is explains the broken exchange.
    switch (streamed.kept.failure) {
        case HashingFileBody::Failure::digestMismatch:
            throw SyncV5TransportException(QStringLiteral("invalid_hash"), false);
        case HashingFileBody::Failure::unreadable:
            throw SystemError(QStringLiteral("Attachment file cannot be read: ") +
                              streamed.kept.fileError);
        case HashingFileBody::Failure::changedSize:
            throw SystemError(QStringLiteral("Attachment file changed its size while it was sent"));
        case HashingFileBody::Failure::none:
            break;
    }
    if (streamed.failure) std::rethrow_exception(streamed.failure);
    const Answer answer =
        co_await successOf(state, std::move(call), sending.token, std::move(*streamed.answer));

    const auto object = decodeObject(answer.body);
    if (!object) throw invalidResponse();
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
    Call call;
    call.send = [attachmentId](QObject* network, const Sending& sending) {
        const QUrl url = sending.base.resolved(QUrl(QStringLiteral("/api/v5/attachments/") +
                                                    attachmentId + QStringLiteral("/content")));
        return networkModule().send(network,
                                    makeRequest(url, NetworkMethod::get, sending.token, false),
                                    std::nullopt, nullptr);
    };
    call.errorNeedsObject = true;
    call.successUnread = true;
    // A success answer's body stays on the stream thread, where the blob store reads it.
    std::function<std::unique_ptr<AttachmentDownload>(std::optional<Answer>&)> take =
        [blobs = state->blobs, limit = state->options.answerLimit](
            std::optional<Answer>& answer) -> std::unique_ptr<AttachmentDownload> {
        if (!answer || !isSuccess(answer->status)) return nullptr;
        QIODevice* reply = answer->reply.get();
        NetworkModule& network = networkModule();
        if (answer->status == 206 || network.hasRawHeader(reply, "content-range"))
            throw invalidResponse();
        const auto length = positiveLength(network.rawHeader(reply, "content-length"));
        const auto digest = digestFromHeader(network.rawHeader(reply, "digest"));
        if (!length || *length > kMaxDownloadBytes || !digest) throw invalidResponse();
        return std::make_unique<AttachmentDownload>(
            answer->reply.release(), *length, QString::fromLatin1(digest->toHex()), limit, blobs);
    };
    const Sending sending = co_await prepareSending(state);
    StreamedAnswer<std::unique_ptr<AttachmentDownload>> streamed =
        co_await sendOnStream(state, call, sending, std::move(take));
    if (streamed.failure) std::rethrow_exception(streamed.failure);
    co_await successOf(state, std::move(call), sending.token, std::move(*streamed.answer));
    co_return std::move(streamed.kept);
}

QCoro::Task<void> HttpSyncV5Transport::close() {
    state_->closed = true;
    state_->abortAll();
    co_return;
}

}  // namespace vellumby
