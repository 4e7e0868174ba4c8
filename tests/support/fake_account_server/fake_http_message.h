#pragma once

#include <QByteArray>
#include <QFile>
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
    // The body, unless it went to `bodyFile`.
    QByteArray body;
    // The file that received the body as it arrived, for a request whose handler keeps its body
    // on the disk (empty otherwise). The file is removed after the request was handled unless
    // the handler took it (moved it elsewhere).
    QString bodyFile;
    // The length of the body received, in memory or in the file.
    std::int64_t bodyBytes = 0;
    // The SHA-256 of the body (lower-case hexadecimal), taken as its bytes arrived.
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
    // A body sent from this file, piece by piece as the connection takes it, instead of `body`
    // (empty: `body` is sent). It has `bodyFileSize` bytes and stays while it is sent.
    QString bodyFile;
    std::int64_t bodyFileSize = 0;

    // The body in memory: a body in a file is read into `body`.
    void loadBody();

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
// read and dropped. A body of announced length may go to a file as it arrives instead of
// memory (`setBodyFile`).
class FakeHttpRequestParser {
public:
    enum class Step { needMore, headReady, complete, failed };

    FakeHttpRequestParser() = default;
    ~FakeHttpRequestParser();
    FakeHttpRequestParser(const FakeHttpRequestParser&) = delete;
    FakeHttpRequestParser& operator=(const FakeHttpRequestParser&) = delete;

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
    // Writes the body to a new file at `path` as it arrives (set after headReady and the limit;
    // only a body of announced length within the limit goes there, any other stays in memory).
    // The complete request names the file; a request not completed removes it.
    void setBodyFile(const QString& path);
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
    // Removes the body file of a request that was not completed.
    void dropBodyFile();

    State state_ = State::head;
    FakeHttpRequest request_;
    bool chunked_ = false;
    std::int64_t remaining_ = 0;
    std::int64_t bodyLimit_ = 0;
    std::int64_t bodySize_ = 0;
    bool bodyOverLimit_ = false;
    bool bodyStoreFailed_ = false;
    QString failure_;
    // The hash of the body kept so far: a large upload is hashed while it arrives.
    FakeSha256 bodyDigest_;
    // The file that receives the body, open while it does; the room a piece of the body is
    // read into on its way there (kept for the next pieces and requests).
    QFile bodyFile_;
    QByteArray piece_;
};

}  // namespace vellumby::test
