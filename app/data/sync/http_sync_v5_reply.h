#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <chrono>

#include "data/network/network_module.h"
#include "data/sync/sync_v5_transport_exception.h"

namespace vellumby {

// An answer of the account server read whole: its HTTP status and body.
struct WholeAnswer {
    int status = 0;
    QByteArray body;
};

// How long a wait for an answer lasts.
enum class ReplyWaitEnd {
    finished,  // the whole answer, headers and body
    headers,   // the answer's status and headers (or its end, whichever comes first)
};

// Waits for `reply` up to `limit`; when the limit passes first, aborts the reply and gives
// true. With `restartOnUploadProgress`, every chunk of request body sent starts the limit
// again. The reply may be deleted meanwhile (the wait then ends).
QCoro::Task<bool> waitForReply(QIODevice* reply, std::chrono::milliseconds limit, ReplyWaitEnd end,
                               bool restartOnUploadProgress = false);

// Waits up to `limit` for the answer of `reply` to begin and gives its HTTP status. Raises
// "timeout" when the limit passes first (the reply is aborted), and the connection failure of
// a reply that ended without a status. A reply that has a status is left to its reader, even
// when it has already ended with an error (the reader meets that error in the body).
QCoro::Task<int> waitForAnswerStart(QIODevice* reply, std::chrono::milliseconds limit);

// Reads the whole answer of `reply`, headers and body, within `limit`, taking the body as it
// arrives. An answer that announces or sends more than `maxBytes` of body is aborted at once
// and raises "invalid_response". The limit passing raises "timeout"; a broken exchange raises
// its connection failure, and so does a body that ends short of its announced length (Qt may
// report such an end as a success). With `restartOnUploadProgress`, every chunk of request
// body sent starts the limit again (so a large upload is bounded by its stalls, and its answer
// by the limit after the last chunk).
QCoro::Task<WholeAnswer> readWholeAnswer(QIODevice* reply, std::chrono::milliseconds limit,
                                         qint64 maxBytes, bool restartOnUploadProgress = false);

// Whether `failure` means the exchange broke (no usable answer, or an answer cut short) rather
// than an HTTP status that Qt reports as an error. A reply without a status never holds a
// usable answer, whatever its failure.
bool isConnectionFailure(NetworkFailure failure);

// The transport failure for a broken exchange: "timeout" when our limit aborted it,
// "offline" for socket-level failures, "connection_lost" for a connection that broke or was
// aborted otherwise. All retryable.
SyncV5TransportException connectionFailure(NetworkFailure failure, bool timedOut);

// "connection_lost": a connection that broke, or a body that ended early.
SyncV5TransportException connectionLost();
// "invalid_response": an answer that is malformed, too large or does not match the request.
SyncV5TransportException invalidResponse();

}  // namespace vellumby
