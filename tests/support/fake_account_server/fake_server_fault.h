#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <string>

#include "support/fake_account_server/fake_server_json.h"

namespace vellumby::test {

// The endpoints of the account server, as faults address them.
enum class FakeServerRoute {
    any,
    state,
    push,
    pull,
    bootstrap,
    replacePersonal,
    allocate,
    upload,
    download,
    // The shared pages, by path (one route may serve several methods).
    sharedPages,        // "/api/shared/pages": list (GET), create (POST)
    sharedPagesJoin,    // "/api/shared/pages/join" (POST)
    sharedPage,         // "/<page>": get (GET), save (PUT), delete (DELETE)
    sharedPageHistory,  // "/<page>/history" (GET)
    sharedPageRestore,  // "/<page>/restore" (POST)
    sharedPageMembers,  // "/<page>/members": list (GET), add (POST)
    sharedPageMember,   // "/<page>/members/<account>" (DELETE)
    sharedPageInvite,   // "/<page>/invite": generate (POST), revoke (DELETE)
    sharedPageLeave,    // "/<page>/leave" (POST)
    sharedPageLease,    // "/<page>/lease": acquire (POST), renew (PUT), release (DELETE)
    sharedPageImages,   // "/<page>/images" (POST)
    sharedPageImage,    // "/<page>/images/<image>" (GET)
    // The services besides sync (fake_online_services.h).
    emailSendCode,
    emailVerifyCode,
    telegramGenerateCode,
    telegramCheckCode,
    telegramConfirm,
    sessionCheck,
    logout,
    providers,
    telegramLink,
    telegramLinkCheck,
    aiChat,
    aiSearch,
    aiParseTask,
    storage,
    aiUsage,
    appVersion,
    unknown,
};

const char* fakeServerRouteName(FakeServerRoute route);

// A fault that the fake account server injects into the next matching request(s).
//
// Note on retries of the HTTP client: Qt's QNetworkAccessManager silently sends a request again,
// once, when its connection closes before any byte of the answer has arrived (POST included).
// To make such a client see the closed connection, queue closeBeforeAnswer and closeAfterCommit
// with `times(2)` or `persistent()`. Faults that send part of an answer are not retried.
struct FakeServerFault {
    enum class Kind {
        status,                  // answer with `status` and `body` (after `delayMs`); the request
                                 // is not processed
        delay,                   // process, then hold the answer back for `delayMs`
        closeBeforeAnswer,       // close the connection; the request is not processed
        closeAfterCommit,        // process (commit), then close without answering
        statusAfterCommit,       // process (commit), then answer with `status` and `body` instead
        invalidBodyAfterCommit,  // process (commit), then answer 200 with `body`, which is not the
                                 // answer's form, instead
        truncatedBody,           // process, announce the full length, send half the body, close
        wrongDigest,             // process, send a Digest header that does not match the body
        corruptBody,             // process, change the body's first byte after its headers
                                 // (Digest and length) were made: a body damaged on the way
        wrongLength,             // process, announce length + `lengthDelta`, send what fits, close
        partialContent,          // process, answer 206 (or 200) with a Content-Range header
        expiredBootstrapCursor,  // the snapshot of the request's page cursor expires before
                                 // processing
    };

    Kind kind = Kind::status;
    int status = 500;
    QByteArray body;
    QByteArray contentType = "application/json";
    int delayMs = 0;
    std::int64_t lengthDelta = 0;
    bool malformedDigest = false;  // wrongDigest: a digest of 31 bytes instead of 32
    bool as206 = true;             // partialContent: status 206, else 200 with Content-Range
    int remaining = 1;             // requests still affected; negative: every request
    int skip = 0;                  // matching requests let through before the fault applies

    // An error answer with the retryable flag of the protocol's table, or the one given.
    static FakeServerFault error(int status, const std::string& code,
                                 const std::string& message = {},
                                 std::optional<bool> retryable = std::nullopt);
    static FakeServerFault jsonStatus(int status, const FakeJson& body);
    static FakeServerFault rawStatus(int status, QByteArray body,
                                     QByteArray contentType = "text/plain");
    static FakeServerFault delay(int ms);
    // Holds the request unprocessed for `ms`, then refuses it (503 "database_unavailable"):
    // a server that has received a request but not yet acted on it.
    static FakeServerFault hold(int ms);
    static FakeServerFault closeBeforeAnswer();
    static FakeServerFault closeAfterCommit();
    // An error answer (as `error` gives it) to a request that the server has processed.
    static FakeServerFault errorAfterCommit(int status = 500,
                                            const std::string& code = "database_unavailable");
    // A 200 answer with `body` (by default JSON text cut short) to a request that the server has
    // processed.
    static FakeServerFault invalidBodyAfterCommit(QByteArray body = R"({"schema_version":2,)");
    static FakeServerFault truncatedBody();
    static FakeServerFault wrongDigest(bool malformed = false);
    static FakeServerFault corruptBody();
    static FakeServerFault wrongLength(std::int64_t delta);
    static FakeServerFault partialContent(bool as206 = true);
    static FakeServerFault expiredBootstrapCursor();

    FakeServerFault times(int count) const;
    // The fault applies from the (count + 1)-th matching request on.
    FakeServerFault after(int count) const;
    FakeServerFault persistent() const;
};

}  // namespace vellumby::test
