/*
 * Turns raw bytes into HTTP/1.x requests and builds the head of a response. The parser is a state
 * machine: advance() eats bytes from the front of the caller's buffer and pauses at headReady, so
 * that the caller can set the body limit, then runs on to complete. Body bytes come through that
 * buffer or, when the length was announced, straight from the device by receiveBody(); both ways
 * feed the same size count and digest. A finished or failed parser stays as it is until reset()
 * readies it for the next request.
 */
#include "support/fake_account_server/fake_http_message.h"

#include <sys/mman.h>

#include <QIODevice>
#include <QUrl>
#include <algorithm>
#include <cstdint>

namespace vellumby::test {

namespace {

bool sameName(const QByteArray& a, const QByteArray& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Accepts the characters HTTP allows in methods and header names. Space and colon are not among
// them, so a header written "Host : x" is refused.
bool isToken(const QByteArray& text) {
    if (text.isEmpty()) return false;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok) return false;
    }
    return true;
}

// Splits a comma-separated header value and lowers its case, so callers compare with lower-case
// literals. Empty parts are dropped: "Keep-Alive, ,Close" gives "keep-alive" and "close".
std::vector<QByteArray> tokens(const QByteArray& value) {
    std::vector<QByteArray> result;
    for (const QByteArray& part : value.split(',')) {
        const QByteArray token = part.trimmed().toLower();
        if (!token.isEmpty()) result.push_back(token);
    }
    return result;
}

// Room for a large body in pages of 2 MiB where the system offers them: the server keeps
// every uploaded blob, and with pages of 4 KiB filling and later sending them costs a page
// fault and many TLB misses per 4 KiB, more than the copies themselves.
void adviseLargePages(QByteArray& room) {
    constexpr std::uintptr_t kLargePage = 2 * 1024 * 1024;
    const auto start = reinterpret_cast<std::uintptr_t>(room.data());
    // madvise needs an aligned start, and only whole large pages inside the room may be named, so
    // the start is rounded up and the end down. Room of 4 MiB starting at 3 MiB spans 3 to 7 and
    // gives 4 to 6, one large page.
    const std::uintptr_t from = (start + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t to = (start + std::uintptr_t(room.capacity())) & ~(kLargePage - 1);
    // Room without a whole large page inside is left alone. The result is ignored because this is
    // only a hint: the room works the same without it.
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace

// The first field of that name wins. An absent header and one with an empty value both come back
// empty; hasHeader tells them apart.
QByteArray FakeHttpRequest::header(const QByteArray& name) const {
    for (const auto& field : headers) {
        if (sameName(field.name, name)) return field.value;
    }
    return {};
}

bool FakeHttpRequest::hasHeader(const QByteArray& name) const { return headerCount(name) > 0; }

int FakeHttpRequest::headerCount(const QByteArray& name) const {
    int count = 0;
    for (const auto& field : headers) {
        if (sameName(field.name, name)) ++count;
    }
    return count;
}

// The query is cut off before decoding, so an encoded question mark stays in the path:
// "/a%3Fb?c=1" gives "/a?b".
QString FakeHttpRequest::path() const {
    const qsizetype question = target.indexOf('?');
    return QUrl::fromPercentEncoding(question < 0 ? target : target.left(question));
}

QUrlQuery FakeHttpRequest::query() const {
    const qsizetype question = target.indexOf('?');
    if (question < 0) return {};
    return QUrlQuery(QString::fromLatin1(target.mid(question + 1)));
}

// Looks through every Connection field, as the options may be spread over several. "close" wins
// over "keep-alive"; with neither, HTTP/1.1 keeps the connection and HTTP/1.0 does not.
bool FakeHttpRequest::keepAlive() const {
    bool close = false;
    bool keep = false;
    for (const auto& field : headers) {
        if (!sameName(field.name, "Connection")) continue;
        for (const QByteArray& token : tokens(field.value)) {
            if (token == "close") close = true;
            if (token == "keep-alive") keep = true;
        }
    }
    if (close) return false;
    return version == "HTTP/1.1" || keep;
}

// A replaced header keeps its place and the spelling of its name; only the value changes.
void FakeHttpResponse::setHeader(const QByteArray& name, const QByteArray& value) {
    for (auto& field : headers) {
        if (sameName(field.name, name)) {
            field.value = value;
            return;
        }
    }
    headers.push_back({name, value});
}

QByteArray FakeHttpResponse::header(const QByteArray& name) const {
    for (const auto& field : headers) {
        if (sameName(field.name, name)) return field.value;
    }
    return {};
}

void FakeHttpResponse::removeHeader(const QByteArray& name) {
    std::erase_if(headers, [&](const FakeHttpHeader& field) { return sameName(field.name, name); });
}

// The length is passed in rather than taken from the body, so a head can announce more or less
// than is sent. Content-Length and Connection set among the headers are left out, since both are
// written here and would otherwise appear twice.
QByteArray FakeHttpResponse::head(std::int64_t contentLength, bool keepAlive) const {
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + fakeHttpReason(status) + "\r\n";
    for (const auto& field : headers) {
        if (sameName(field.name, "Content-Length") || sameName(field.name, "Connection")) continue;
        out += field.name + ": " + field.value + "\r\n";
    }
    out += "Content-Length: " + QByteArray::number(static_cast<qlonglong>(contentLength)) + "\r\n";
    out += keepAlive ? QByteArrayLiteral("Connection: keep-alive\r\n")
                     : QByteArrayLiteral("Connection: close\r\n");
    out += "\r\n";
    return out;
}

QByteArray fakeHttpReason(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 413:
            return "Content Too Large";
        case 422:
            return "Unprocessable Content";
        case 426:
            return "Upgrade Required";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Status";
    }
}

// The body limit falls back to 0, so it has to be set again after each headReady. The caller's
// buffer is not touched and may already hold the next request.
void FakeHttpRequestParser::reset() {
    state_ = State::head;
    request_ = FakeHttpRequest{};
    chunked_ = false;
    remaining_ = 0;
    bodyLimit_ = 0;
    bodySize_ = 0;
    bodyOverLimit_ = false;
    failure_.clear();
    bodyDigest_.reset();
}

FakeHttpRequestParser::Step FakeHttpRequestParser::fail(const QString& reason) {
    state_ = State::failed;
    failure_ = reason;
    return Step::failed;
}

// Counting goes on past the limit while the bytes are dropped, so the whole body is still consumed
// and the next request starts at the right place. With a limit of 10, two pieces of 6 make 12: the
// first 6 are thrown away and the flag is set. Exactly 10 is still kept.
void FakeHttpRequestParser::appendBody(const QByteArray& bytes) {
    bodySize_ += bytes.size();
    if (bodyOverLimit_) return;
    if (bodySize_ > bodyLimit_) {
        bodyOverLimit_ = true;
        request_.body.clear();
        return;
    }
    request_.body += bytes;
    bodyDigest_.add(bytes.constData(), bytes.size());
}

void FakeHttpRequestParser::receiveBody(QIODevice& device) {
    // Here bodySize_ + remaining_ is the whole announced length. A body over the limit is left to
    // advance(), where appendBody raises the flag, and a chunked one too, since its framing has to
    // be parsed. The caller's buffer must be empty, because bytes waiting there come before those
    // in the device.
    if (state_ != State::body || bodyOverLimit_ || bodySize_ + remaining_ > bodyLimit_) return;
    const auto wanted =
        static_cast<qsizetype>(std::min<std::int64_t>(remaining_, device.bytesAvailable()));
    if (wanted <= 0) return;
    // Within the room reserved for the announced length: no allocation, no copy but this one.
    const qsizetype start = request_.body.size();
    request_.body.resize(start + wanted);
    // The read may give fewer bytes or fail with -1, so the body is cut back to what came: with
    // 100 bytes present, 50 wanted and 30 read, it ends at 130.
    const qint64 got = device.read(request_.body.data() + start, wanted);
    const qsizetype taken = got > 0 ? static_cast<qsizetype>(got) : 0;
    request_.body.resize(start + taken);
    bodyDigest_.add(request_.body.constData() + start, taken);
    bodySize_ += taken;
    // Reaching 0 does not change the state; the next advance() sees nothing left and moves on to
    // complete.
    remaining_ -= taken;
}

// Takes the head without its closing blank line. On failure the fields read so far stay in
// request_, so the caller can still report the partial request.
bool FakeHttpRequestParser::parseHead(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty()) return false;
    auto stripCr = [](QByteArray line) {
        if (line.endsWith('\r')) line.chop(1);
        return line;
    };
    const QList<QByteArray> parts = stripCr(lines.first()).split(' ');
    // A doubled space makes a fourth part and is refused, as are targets that do not begin with a
    // slash, such as "*" or a full URL.
    if (parts.size() != 3 || !isToken(parts[0]) || !parts[1].startsWith('/')) return false;
    if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0") return false;
    request_.method = parts[0];
    request_.target = parts[1];
    request_.version = parts[2];

    std::optional<std::int64_t> contentLength;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = stripCr(lines[i]);
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon as well as one with an empty name.
        if (colon <= 0) return false;
        const QByteArray name = line.left(colon);
        if (!isToken(name)) return false;
        const QByteArray value = line.mid(colon + 1).trimmed();
        request_.headers.push_back({name, value});
        if (sameName(name, "Content-Length")) {
            bool ok = false;
            const qlonglong length = value.toLongLong(&ok);
            // The cap of 2^40 bytes keeps the sum of bodySize_ and remaining_ for an announced
            // body far from overflow.
            if (!ok || length < 0 || length > (std::int64_t{1} << 40)) return false;
            // Repeating the same length is harmless, but two different ones would leave the end of
            // the body undecided.
            if (contentLength && *contentLength != length) return false;
            contentLength = length;
        } else if (sameName(name, "Transfer-Encoding")) {
            const auto codings = tokens(value);
            // Only a final "chunked" marks where the body ends.
            if (codings.empty() || codings.back() != "chunked") return false;
            chunked_ = true;
        }
    }
    // Chunked framing overrides a Content-Length; with neither header the request has no body.
    remaining_ = chunked_ ? 0 : contentLength.value_or(0);
    return true;
}

FakeHttpRequestParser::Step FakeHttpRequestParser::advance(QByteArray& buffer) {
    for (;;) {
        switch (state_) {
            case State::head: {
                while (buffer.startsWith("\r\n")) buffer.remove(0, 2);
                const qsizetype end = buffer.indexOf("\r\n\r\n");
                if (end < 0) {
                    // An unfinished head is measured too, or a client that never sends the blank
                    // line could make the buffer grow without end.
                    if (buffer.size() > maxHeadBytes)
                        return fail(QStringLiteral("header block too large"));
                    return Step::needMore;
                }
                if (end > maxHeadBytes) return fail(QStringLiteral("header block too large"));
                const QByteArray head = buffer.left(end);
                buffer.remove(0, end + 4);
                if (!parseHead(head)) return fail(QStringLiteral("malformed request head"));
                state_ = State::headDone;
                return Step::headReady;
            }
            case State::headDone:
                if (chunked_) {
                    state_ = State::chunkSize;
                } else {
                    state_ = remaining_ > 0 ? State::body : State::complete;
                    // A body within the limit is received into room of its announced size:
                    // a large upload is copied once, not again at every growth.
                    if (remaining_ > 0 && remaining_ <= bodyLimit_) {
                        request_.body.reserve(static_cast<qsizetype>(remaining_));
                        adviseLargePages(request_.body);
                    }
                }
                continue;
            // Both states count down remaining_, which is the rest of the body or of the current
            // chunk. A chunk of 5 with 3 bytes buffered takes 3, asks for more and keeps 2
            // outstanding.
            case State::body:
            case State::chunkData: {
                const auto take =
                    static_cast<qsizetype>(std::min<std::int64_t>(remaining_, buffer.size()));
                if (take > 0) {
                    appendBody(buffer.left(take));
                    // Taken whole, the buffer is let go rather than copied to be emptied.
                    if (take == buffer.size()) {
                        buffer.clear();
                    } else {
                        buffer.remove(0, take);
                    }
                    remaining_ -= take;
                }
                if (remaining_ > 0) return Step::needMore;
                state_ = state_ == State::body ? State::complete : State::chunkDataEnd;
                continue;
            }
            case State::chunkDataEnd:
                // The line break after a chunk may arrive split, so both bytes are awaited before
                // judging.
                if (buffer.size() < 2) return Step::needMore;
                if (!buffer.startsWith("\r\n")) return fail(QStringLiteral("malformed chunk"));
                buffer.remove(0, 2);
                state_ = State::chunkSize;
                continue;
            case State::chunkSize: {
                const qsizetype end = buffer.indexOf("\r\n");
                if (end < 0) {
                    if (buffer.size() > 1024) return fail(QStringLiteral("malformed chunk size"));
                    return Step::needMore;
                }
                QByteArray line = buffer.left(end);
                buffer.remove(0, end + 2);
                const qsizetype extension = line.indexOf(';');
                if (extension >= 0) line.truncate(extension);
                bool ok = false;
                // The size is hexadecimal and anything after a semicolon is ignored: "1A;name=x"
                // means 26 bytes. A size of 0 ends the data and leads to the trailer.
                const qlonglong size = line.trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0 || size > (std::int64_t{1} << 40))
                    return fail(QStringLiteral("malformed chunk size"));
                if (size == 0) {
                    state_ = State::trailer;
                } else {
                    remaining_ = size;
                    state_ = State::chunkData;
                }
                continue;
            }
            case State::trailer: {
                const qsizetype end = buffer.indexOf("\r\n");
                if (end < 0) {
                    if (buffer.size() > maxHeadBytes)
                        return fail(QStringLiteral("trailer too large"));
                    return Step::needMore;
                }
                // Trailer lines are dropped unread. The empty one, with its line break at position
                // 0, ends the request.
                buffer.remove(0, end + 2);
                if (end == 0) state_ = State::complete;
                continue;
            }
            case State::complete:
                // A body over the limit was dropped and gets no digest; a request without a body
                // gets the digest of empty input.
                if (!bodyOverLimit_)
                    request_.bodySha256 = bodyDigest_.result().toHex().toStdString();
                return Step::complete;
            case State::failed:
                return Step::failed;
        }
    }
}

}  // namespace vellumby::test
