#pragma once

#include <QByteArray>
#include <QString>
#include <QUrlQuery>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_account_server/fake_server_json.h"

class QIODevice;

namespace vellumby::test {

struct FakeHttpHeader {
    QByteArray name;
    QByteArray value;
};

// One HTTP/1.1 request as the fake account server received it.
struct FakeHttpRequest {
    QByteArray method;
    QByteArray target;   // origin form: path and query as sent
    QByteArray version;  // "HTTP/1.1"
    std::vector<FakeHttpHeader> headers;
    QByteArray body;
    // The SHA-256 of `body` (lower-case hexadecimal), taken as its bytes arrived.
    std::string bodySha256;

    // The first header of that name (names compare without regard to letter case).
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    int headerCount(const QByteArray& name) const;
    QString path() const;
    QUrlQuery query() const;
    bool keepAlive() const;
};

// One answer. `headers` are written as given, after the status line; Content-Length and
// Connection are added when the answer is written.
struct FakeHttpResponse {
    int status = 200;
    std::vector<FakeHttpHeader> headers;
    QByteArray body;

    void setHeader(const QByteArray& name, const QByteArray& value);
    QByteArray header(const QByteArray& name) const;
    void removeHeader(const QByteArray& name);

    // The status line and the header block, with the given Content-Length and connection mode.
    QByteArray head(std::int64_t contentLength, bool keepAlive) const;
};

QByteArray fakeHttpReason(int status);

// What the connection does with an answer: send it, close without it, or send it broken.
struct FakeHttpOutcome {
    enum class Delivery {
        answer,          // the whole answer
        close,           // no answer: the connection is closed
        truncate,        // the full Content-Length announced, half of the body sent, then closed
        announceLength,  // `announcedLength` announced, as much of the body as fits sent, then
                         // closed
    };

    FakeHttpResponse response;
    Delivery delivery = Delivery::answer;
    int delayMs = 0;
    std::int64_t announcedLength = 0;
};

// Reads requests from a connection's byte stream: the request line, header fields, and a body
// given by Content-Length or in chunks, hashed as it arrives. Bodies longer than the limit are
// read and dropped.
class FakeHttpRequestParser {
public:
    enum class Step { needMore, headReady, complete, failed };

    // Consumes bytes from `buffer`. Gives headReady once when the header block has been read,
    // complete when the whole request has, failed on a malformed request.
    Step advance(QByteArray& buffer);
    // While a body of announced length that fits the limit is being received: reads as much
    // of it as `device` has straight into the body (none of the next request's bytes); then
    // `advance` goes on. Does nothing at any other point of a request.
    void receiveBody(QIODevice& device);

    FakeHttpRequest& request() { return request_; }
    const FakeHttpRequest& request() const { return request_; }
    // Longest body that is kept; set it after headReady.
    void setBodyLimit(std::int64_t limit) { bodyLimit_ = limit; }
    bool bodyOverLimit() const { return bodyOverLimit_; }
    std::int64_t bodySize() const { return bodySize_; }
    const QString& failure() const { return failure_; }
    // Ready for the next request of the connection.
    void reset();

    static constexpr std::int64_t maxHeadBytes = 64 * 1024;

private:
    enum class State {
        head,
        headDone,
        body,
        chunkSize,
        chunkData,
        chunkDataEnd,
        trailer,
        complete,
        failed
    };

    Step fail(const QString& reason);
    bool parseHead(const QByteArray& head);
    void appendBody(const QByteArray& bytes);

    State state_ = State::head;
    FakeHttpRequest request_;
    bool chunked_ = false;
    std::int64_t remaining_ = 0;
    std::int64_t bodyLimit_ = 0;
    std::int64_t bodySize_ = 0;
    bool bodyOverLimit_ = false;
    QString failure_;
    // The hash of the body kept so far: a large upload is hashed while it arrives.
    FakeSha256 bodyDigest_;
};

}  // namespace vellumby::test
