#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "data/preferences/sync_v5_session.h"
#include "data/sync/attachment_allocation.h"
#include "data/sync/attachment_download.h"
#include "data/sync/personal_replacement_receipt.h"
#include "data/sync/sync_v5_transport_exception.h"

namespace vellumby {

struct HttpSyncV5TransportOptions {
    // The limit of each wait for the server (see HttpSyncV5Transport).
    std::chrono::milliseconds answerLimit = std::chrono::seconds(15);
};

// The client of the account server's versioned sync API: the sync state, push, pull and
// bootstrap, the replacement of an account's personal data, and the allocation, upload and
// download of attachment blobs. It adds the session's bearer token to every request, checks
// outgoing and incoming messages against the sync contract, and turns every failure into a
// SyncV5TransportException with a machine code and a retryable flag.
//
// A transport serves one account: it sends only while the stored session is that account's,
// and a refused token clears the session only while it still holds that token.
//
// Redirect answers are never followed (the token only ever goes to the base address) and an
// upload target must have the base address's origin. Each call waits at most the answer
// limit (15 s): for the complete answer of the JSON calls, for the start of a download's
// answer, and, for an upload, after each chunk of body sent. Each call also refuses an
// answer larger than its message can be ("invalid_response"), while the answer arrives.
//
// Runs on the thread that made it; several calls may be in flight. The calls keep what they
// need alive, so the transport may be destroyed while one runs (the call then fails with
// "connection_lost").
class HttpSyncV5Transport {
public:
    using Json = nlohmann::ordered_json;
    using BaseUriProvider = std::function<QCoro::Task<QUrl>()>;

    using Options = HttpSyncV5TransportOptions;

    // The account server's HTTPS origin, a setting of the build.
    static QUrl defaultBaseUri();
    static BaseUriProvider defaultBaseUriProvider();

    // `baseUriProvider` gives the server's base address (the default one when empty);
    // `accountUuid` (a canonical UUID in any letter case) is the account the transport serves.
    // While the session holds no token, or another account's session, every call fails with
    // "unauthenticated" (not retryable, status 401), sends nothing and leaves the session as
    // it is.
    HttpSyncV5Transport(BaseUriProvider baseUriProvider, std::shared_ptr<SyncV5Session> session,
                        QString accountUuid, Options options = {});
    ~HttpSyncV5Transport();
    HttpSyncV5Transport(const HttpSyncV5Transport&) = delete;
    HttpSyncV5Transport& operator=(const HttpSyncV5Transport&) = delete;

    // GET "/api/v5/sync/state"; the answer is checked as "sync_state" (a contract failure is
    // raised as SyncV5ContractException); gives "personal_data_generation".
    QCoro::Task<qint64> readPersonalDataGeneration();

    // POST "/api/v5/sync/push" with the canonical JSON text of `request`, first checked as
    // "push_request" (a failure raises SyncV5ContractException and nothing is sent). Gives the
    // answer object unchecked.
    QCoro::Task<Json> push(Json request);

    // GET "/api/v5/sync/pull" (after_sequence, personal_data_generation, limit 100). A negative
    // generation fails with ArgumentError before anything is sent. Gives the answer unchecked.
    QCoro::Task<Json> pull(qint64 afterSequence, qint64 personalDataGeneration);

    // GET "/api/v5/sync/bootstrap" (limit 100, personal_data_generation, page_cursor when
    // given). A negative generation fails with ArgumentError. Gives the answer unchecked.
    QCoro::Task<Json> bootstrap(std::optional<QString> pageCursor, qint64 personalDataGeneration);

    // POST "/api/v5/sync/replace-personal" with `encodedBody` (UTF-8) as it is, streamed from
    // the shared text with its length announced, after checking that the session belongs to
    // `confirmedAccountId` ("account_confirmation_mismatch"). The receipt must name
    // `operationId` and the generation `expectedGeneration` + 1.
    QCoro::Task<PersonalReplacementReceipt> replacePersonal(
        QString confirmedAccountId, QString operationId, qint64 expectedGeneration,
        std::shared_ptr<const std::string> encodedBody);

    // POST "/api/v5/attachments/allocate"; the request is checked as
    // "attachment_allocate_request" first (a failure raises SyncV5ContractException).
    QCoro::Task<AttachmentAllocation> allocateAttachment(QString attachmentId, QString contentHash,
                                                         qint64 sizeBytes);

    // PUT the file at `filePath` (exactly `sizeBytes` long) to the allocation's put path,
    // streamed, with its "Digest". The bytes are hashed as they are sent; a file whose
    // SHA-256 is not `contentHash` is never sent in full and fails with "invalid_hash".
    QCoro::Task<void> uploadAttachment(AttachmentAllocation allocation, QString contentHash,
                                       QString mimeType, QString filePath, qint64 sizeBytes);

    // GET "/api/v5/attachments/<id>/content"; gives the unread body with its announced length
    // and digest. A partial answer, a missing length, a length above the largest attachment
    // or a malformed digest is "invalid_response".
    QCoro::Task<std::unique_ptr<AttachmentDownload>> downloadAttachment(QString attachmentId);

    // Closes the HTTP client: calls in flight fail with "connection_lost", later calls with
    // StateError("Sync transport is closed").
    QCoro::Task<void> close();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vellumby
