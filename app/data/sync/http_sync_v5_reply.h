#pragma once

#include <QCoro/QCoroTask>
#include <QNetworkReply>
#include <chrono>

#include "data/sync/sync_v5_transport_exception.h"

namespace vellumby {

// How long a wait for an answer of the account server lasts.
enum class ReplyWaitEnd {
    finished,  // the whole answer, headers and body
    headers,   // the answer's status and headers (or its end, whichever comes first)
};

// Waits for `reply` up to `limit`; when the limit passes first, aborts the reply and gives
// true. With `restartOnUploadProgress`, every chunk of request body sent starts the limit
// again (so a large upload is bounded by its stalls, and its answer by the limit after the
// last chunk).
QCoro::Task<bool> waitForReply(QNetworkReply* reply, std::chrono::milliseconds limit,
                               ReplyWaitEnd end, bool restartOnUploadProgress = false);

// Whether `error` means the exchange broke (no usable answer, or an answer cut short) rather
// than an HTTP status that Qt reports as an error. A reply without a status never holds a
// usable answer, whatever its error.
bool isConnectionFailure(QNetworkReply::NetworkError error);

// The transport failure for a broken exchange: "timeout" when our limit aborted it,
// "offline" for socket-level failures, "connection_lost" for a connection that broke or was
// aborted otherwise. All retryable.
SyncV5TransportException connectionFailure(QNetworkReply::NetworkError error, bool timedOut);

}  // namespace vellumby
