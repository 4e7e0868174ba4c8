#pragma once

#include <chrono>
#include <memory>

#include "data/network/online_http_client.h"
#include "data/preferences/sync_v5_session.h"
#include "domain/shared_pages/shared_pages_transport.h"

namespace vellumby {

// The client of the account server's shared pages under "/api/shared/pages": one request per
// operation with the session's bearer token and the client version, read into the
// shared-page records. Every failure is a SharedPagesException with a machine code: the
// server's own code, "http_" and the status, "unauthenticated" (no stored token; nothing is
// sent), "invalid_response", "timeout", "offline" or "connection_lost". A 401 answer clears
// the session (unless it has been replaced meanwhile). Ids that go into the path travel as
// single percent-encoded segments; an empty id, "." or ".." fails with ArgumentError before
// anything is sent.
//
// Each call waits at most the time-out for its answer to begin, and as long again for the
// rest of the body; answers are bounded in size. Runs on the thread that made it; calls may
// overlap, and the transport may go while one runs (the call then fails).
class HttpSharedPagesTransport final : public SharedPagesTransport {
public:
    // The longest answer read, images apart.
    static constexpr qsizetype kMaxAnswerBytes = 16 * 1024 * 1024;
    // The longest answer of `loadImage` (Base64 of an image of about 24 MiB).
    static constexpr qsizetype kMaxImageAnswerBytes = 32 * 1024 * 1024;

    // `baseUriProvider` empty: the build's server address.
    explicit HttpSharedPagesTransport(
        std::shared_ptr<SyncV5Session> session, BaseUriProvider baseUriProvider = {},
        std::chrono::milliseconds timeout = OnlineTimeouts{}.sharedPages);
    ~HttpSharedPagesTransport() override;
    HttpSharedPagesTransport(const HttpSharedPagesTransport&) = delete;
    HttpSharedPagesTransport& operator=(const HttpSharedPagesTransport&) = delete;

    QCoro::Task<QList<SharedPageRecord>> list() override;
    QCoro::Task<SharedPageRecord> get(QString pageId) override;
    QCoro::Task<SharedPageRecord> create(QString title) override;
    QCoro::Task<SharedPageSaveResult> save(QString pageId, QString title, QString content,
                                           qint64 expectedVersion,
                                           std::optional<QString> leaseToken) override;
    QCoro::Task<void> deletePage(QString pageId) override;
    QCoro::Task<QList<SharedPageVersion>> history(QString pageId) override;
    QCoro::Task<SharedPageRecord> restore(QString pageId, qint64 version) override;
    QCoro::Task<QList<SharedPageMember>> members(QString pageId) override;
    QCoro::Task<void> addMember(QString pageId, QString accountId) override;
    QCoro::Task<void> removeMember(QString pageId, QString accountId) override;
    QCoro::Task<SharedPageInvite> generateInvite(QString pageId) override;
    QCoro::Task<void> revokeInvite(QString pageId) override;
    // Sends the code without surrounding white space.
    QCoro::Task<SharedPageRecord> join(QString inviteCode) override;
    QCoro::Task<void> leave(QString pageId) override;
    QCoro::Task<SharedPageLease> acquireLease(QString pageId) override;
    QCoro::Task<SharedPageLease> renewLease(QString pageId, QString token) override;
    QCoro::Task<void> releaseLease(QString pageId, QString token) override;
    // The longest image id taken from the server.
    static constexpr qsizetype kMaxImageIdLength = 128;

    // The image id of the answer must be 1 to kMaxImageIdLength letters, digits, "-" or "_"
    // (it becomes the path of an "attachment:" source in the page), else "invalid_response".
    QCoro::Task<QString> uploadImage(QString pageId, QByteArray bytes, QString mimeType,
                                     std::optional<QString> leaseToken) override;
    // A "content_base64" that is not Base64 fails with FormatError.
    QCoro::Task<QByteArray> loadImage(QString pageId, QString imageId) override;
    // Closes the HTTP client: calls in flight fail with "connection_lost", later ones with
    // StateError.
    QCoro::Task<void> close() override;

    struct Call;

private:
    std::shared_ptr<SyncV5Session> session_;
    std::shared_ptr<OnlineHttpClient> client_;
    std::chrono::milliseconds timeout_;
};

}  // namespace vellumby
