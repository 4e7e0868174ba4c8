/*
 * Runs attachment uploads and downloads against a fake server, and against scripted peers where
 * raw header bytes or a stalled body matter. An upload first allocates a target for an id, hash
 * and size, then sends a file to it; a download first has its headers checked, then its body read
 * in chunks or in one verified pass. The tests fix which step must report a failure, with which
 * code, and whether it may be retried. The session is shared with the transport, so a 401 answer
 * clears it and later steps must sign in again.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "data/sync/streaming_sha256.h"
#include "support/transport_fixture.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;
using Json = nlohmann::ordered_json;

namespace {

// The fixed seed gives the same bytes on each run. The array starts uninitialized, which is fine
// because the loop writes each position.
QByteArray randomBytes(qint64 size, quint32 seed) {
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) bytes[i] = char(generator.bounded(256));
    return bytes;
}

// Returns 64 lower-case hex digits, the form the upload calls below accept; the upper-case form is
// refused.
QString sha256Hex(const QByteArray& bytes) {
    StreamingSha256 digest;
    digest.addData(bytes);
    return QString::fromLatin1(digest.result().toHex());
}

class AttachmentTransportTest : public TransportTest {
protected:
    // Throws on a short write, so a test stops instead of uploading a partial file. The file is
    // closed when the function returns, before the transport opens the path.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            throw std::runtime_error("write");
        return path;
    }

    // Allocates and uploads `bytes` as the attachment.
    void upload(const QByteArray& bytes) {
        // Hash and size are taken from the same bytes that go into the file, so allocation and
        // body agree and the server ends up holding a valid attachment.
        const QString hash = sha256Hex(bytes);
        const auto allocation = runTask(transport_->allocateAttachment(id(), hash, bytes.size()));
        runTask(transport_->uploadAttachment(allocation, hash, QStringLiteral("image/png"),
                                             writeFile(QStringLiteral("upload.bin"), bytes),
                                             bytes.size()));
    }

    static QString id() { return QString::fromStdString(kAttachmentId); }

    // The directory lives as long as the fixture, so returned paths stay valid until the test
    // ends.
    QTemporaryDir dir_;
};

}  // namespace

TEST_F(AttachmentTransportTest, FiveMebibytesGoUpAndComeBackWithMatchingDigests) {
    const QByteArray bytes = randomBytes(5 * 1024 * 1024, 7);
    const QString hash = sha256Hex(bytes);
    const auto allocation = runTask(transport_->allocateAttachment(id(), hash, bytes.size()));
    runTask(transport_->uploadAttachment(allocation, hash, QStringLiteral("image/png"),
                                         writeFile(QStringLiteral("blob.bin"), bytes),
                                         bytes.size()));

    const auto blobs = server_.blobs(kAccount);
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_EQ(blobs[0].bytes, bytes);
    EXPECT_EQ(QString::fromStdString(blobs[0].contentHash), hash);
    // Taken before the download starts, because back() is the latest request and would then be the
    // GET.
    const auto put = server_.requestLog().back();
    EXPECT_EQ(put.method, QByteArray("PUT"));
    EXPECT_EQ(QString::fromLatin1(put.target), allocation.putPath);
    EXPECT_EQ(put.header("Authorization"), "Bearer " + QByteArray::fromStdString(kToken));
    EXPECT_EQ(put.header("X-Client-Version"), QByteArray("5"));
    EXPECT_EQ(put.header("X-Attachment-Id"), id().toLatin1());
    // The header carries the raw digest in base64, not the hex text: 64 hex digits become 32
    // bytes, which encode to 44 characters.
    EXPECT_EQ(put.header("Digest"), "sha-256=" + QByteArray::fromHex(hash.toLatin1()).toBase64());
    EXPECT_EQ(put.header("Content-Type"), QByteArray("image/png"));
    EXPECT_EQ(put.header("Content-Length"), QByteArray::number(bytes.size()));

    auto download = runTask(transport_->downloadAttachment(id()));
    EXPECT_EQ(download->expectedLength(), bytes.size());
    EXPECT_EQ(download->expectedSha256(), hash);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    // Opening the download yields the announced length and digest; the body is compared with them
    // in this call.
    runTask(download->readVerifiedInto(&sink));
    EXPECT_EQ(sink.data(), bytes);
    const auto get = server_.requestLog().back();
    EXPECT_EQ(get.target, "/api/v5/attachments/" + id().toLatin1() + "/content");
    EXPECT_EQ(get.header("Authorization"), "Bearer " + QByteArray::fromStdString(kToken));
}

TEST_F(AttachmentTransportTest, TheBodyCanBeReadChunkByChunk) {
    // The 17 extra bytes make 3145745 in total, so the body does not end on a round block boundary
    // and the last chunk has to be handled as a remainder.
    const QByteArray bytes = randomBytes(3 * 1024 * 1024 + 17, 11);
    upload(bytes);
    auto download = runTask(transport_->downloadAttachment(id()));
    QByteArray received;
    int chunks = 0;
    while (true) {
        const QByteArray chunk = runTask(download->read());
        // An empty chunk marks the end of the body, so a read must not return one earlier.
        if (chunk.isEmpty()) break;
        received += chunk;
        ++chunks;
    }
    EXPECT_EQ(received, bytes);
    EXPECT_GT(chunks, 1);
    // Reading again after the end must give another empty chunk, not an error.
    EXPECT_TRUE(runTask(download->read()).isEmpty());
}

TEST_F(AttachmentTransportTest, AFileThatDoesNotMatchItsHashIsNeverSentInFull) {
    const QByteArray bytes = randomBytes(600 * 1024, 3);
    const QString hash = sha256Hex(bytes);
    const auto allocation = runTask(transport_->allocateAttachment(id(), hash, bytes.size()));
    QByteArray changed = bytes;
    // XOR with a non-zero value always changes the byte. The size stays the same, so the size
    // check cannot catch it, and as it is the last byte the mismatch shows only once the whole
    // file has been hashed.
    changed[changed.size() - 1] = char(changed[changed.size() - 1] ^ 0x5a);
    const auto failure = transportFailure(transport_->uploadAttachment(
        allocation, hash, QStringLiteral("image/png"),
        writeFile(QStringLiteral("changed.bin"), changed), bytes.size()));
    EXPECT_EQ(failure.code(), QStringLiteral("invalid_hash"));
    EXPECT_FALSE(failure.retryable());
    // Gives a late request the chance to arrive before the server is examined.
    settle(100);
    EXPECT_TRUE(server_.blobs(kAccount).empty());
    // The log already contains the allocation request, so the test looks for a PUT instead of
    // expecting an empty log.
    for (const auto& record : server_.requestLog())
        EXPECT_NE(record.method, QByteArray("PUT")) << record.status;
}

TEST_F(AttachmentTransportTest, UploadChecksBeforeSending) {
    const QByteArray bytes("twelve bytes");
    const QString hash = sha256Hex(bytes);
    const QString file = writeFile(QStringLiteral("small.bin"), bytes);
    const QString key = QStringLiteral("4a5b6c7d-8e9f-4a0b-9c1d-2e3f4a5b6c7d");
    // Built by hand instead of allocated, because an allocation would itself be a request and the
    // count at the end must be zero.
    const AttachmentAllocation local{
        id(), key, QStringLiteral("/api/v5/attachments/") + key + QStringLiteral("?allocation=t")};

    struct Case {
        const char* name;
        AttachmentAllocation allocation;
        QString hash;
        QString code;
        bool retryable;
    };
    // A bad target counts as a faulty server answer and may be retried, while a bad hash is the
    // caller's argument and may not. The targets keep the expected path and differ in where they
    // point, so checking the path alone would not be enough. The line break case matters because a
    // pattern ending in "$" can match just before a final newline and let 65 characters through.
    const std::vector<Case> cases = {
        {"a target on another host",
         {id(), key, QStringLiteral("https://elsewhere.example/api/v5/attachments/") + key},
         hash,
         QStringLiteral("invalid_response"),
         true},
        {"a target on another port",
         {id(), key, QStringLiteral("http://127.0.0.1:1/api/v5/attachments/") + key},
         hash,
         QStringLiteral("invalid_response"),
         true},
        {"a hash in upper case", local, hash.toUpper(), QStringLiteral("invalid_hash"), false},
        {"a short hash", local, hash.left(63), QStringLiteral("invalid_hash"), false},
        {"a hash with a final line break", local, hash + QLatin1Char('\n'),
         QStringLiteral("invalid_hash"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto failure = transportFailure(transport_->uploadAttachment(
            c.allocation, c.hash, QStringLiteral("text/plain"), file, bytes.size()));
        EXPECT_EQ(failure.code(), c.code);
        EXPECT_EQ(failure.retryable(), c.retryable);
    }
    // A local file that cannot be read, or that does not have the announced size, is the
    // caller's problem, not the server's.
    EXPECT_THROW(runTask(transport_->uploadAttachment(local, hash, QStringLiteral("text/plain"),
                                                      dir_.filePath(QStringLiteral("missing.bin")),
                                                      bytes.size())),
                 SystemError);
    // The file holds 12 bytes and 13 are announced.
    EXPECT_THROW(runTask(transport_->uploadAttachment(local, hash, QStringLiteral("text/plain"),
                                                      file, bytes.size() + 1)),
                 SystemError);
    // Covers the whole test: neither the refused cases nor the unreadable file may have reached
    // the server.
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(AttachmentTransportTest, UploadAnswersAreCheckedWhateverTheirStatus) {
    const QByteArray bytes("some attachment bytes");
    const QString hash = sha256Hex(bytes);
    const QString file = writeFile(QStringLiteral("a.bin"), bytes);
    struct Case {
        const char* name;
        // A function rather than a ready fault, because the echo has to contain the storage key,
        // which is known only after the case has made its allocation.
        std::function<FakeServerFault(const AttachmentAllocation&)> fault;
        QString code;
        bool clearsSession;
    };
    // Builds the answer that the transport accepts. Each echo case then spoils one member, so a
    // refusal can be traced to that member.
    const auto echo = [&](const AttachmentAllocation& a) {
        return Json{{"attachment_id", a.attachmentId.toStdString()},
                    {"storage_key", a.storageKey.toStdString()},
                    {"size_bytes", bytes.size()},
                    {"content_hash", hash.toStdString()}};
    };
    const std::vector<Case> cases = {
        {"502 with HTML",
         [](const AttachmentAllocation&) {
             // The body is not a JSON error, so there is no server code to pass on and the
             // transport reports its own. The two cases after this one do carry a code, and it
             // reaches the caller unchanged.
             return FakeServerFault::rawStatus(502, "<html/>", "text/html");
         },
         QStringLiteral("invalid_response"), false},
        {"401 with an error body",
         [](const AttachmentAllocation&) {
             return FakeServerFault::error(401, "unauthenticated", "expired");
         },
         QStringLiteral("unauthenticated"), true},
        {"hash mismatch from the server",
         [](const AttachmentAllocation&) {
             return FakeServerFault::error(400, "hash_mismatch", "bad");
         },
         QStringLiteral("hash_mismatch"), false},
        {"an echo of another size",
         [&](const AttachmentAllocation& a) {
             Json e = echo(a);
             // The real size is 21 bytes.
             e["size_bytes"] = 1;
             return FakeServerFault::jsonStatus(200, e);
         },
         QStringLiteral("invalid_response"), false},
        {"an echo of another storage key",
         [&](const AttachmentAllocation& a) {
             Json e = echo(a);
             // The key is well formed but not the allocated one, so a check of its format would
             // let it pass; it has to be compared with the allocation.
             e["storage_key"] = "0b7e6f2c-1d3a-4c5b-9e8f-0a1b2c3d4e5f";
             return FakeServerFault::jsonStatus(200, e);
         },
         QStringLiteral("invalid_response"), false},
        {"an echo without the hash",
         [&](const AttachmentAllocation& a) {
             Json e = echo(a);
             e.erase("content_hash");
             return FakeServerFault::jsonStatus(200, e);
         },
         QStringLiteral("invalid_response"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 401 case clears the token, so each round signs in again before it allocates.
        runTask(session_->save(QString::fromStdString(kAccount), QString::fromStdString(kToken)));
        const auto allocation = runTask(transport_->allocateAttachment(id(), hash, bytes.size()));
        server_.queueFault(FakeServerRoute::upload, c.fault(allocation));
        const auto failure = transportFailure(transport_->uploadAttachment(
            allocation, hash, QStringLiteral("text/plain"), file, bytes.size()));
        EXPECT_EQ(failure.code(), c.code);
        // Of these cases only the 401 may sign the user out; a bad echo or a 502 must leave the
        // token in place.
        EXPECT_EQ(session_->token().has_value(), !c.clearsSession);
    }
    // An echo with further members is accepted.
    const auto allocation = runTask(transport_->allocateAttachment(id(), hash, bytes.size()));
    // Here the status is 201 where the spoiled echoes used 200. The upload passes if it does not
    // throw.
    Json extended = echo(allocation);
    extended["uploaded_at"] = "2024-01-01T00:00:00.000Z";
    server_.queueFault(FakeServerRoute::upload, FakeServerFault::jsonStatus(201, extended));
    runTask(transport_->uploadAttachment(allocation, hash, QStringLiteral("text/plain"), file,
                                         bytes.size()));
}

TEST_F(AttachmentTransportTest, AMimeTypeThatCannotTravelInAHeaderIsSentAsOctetStream) {
    const QByteArray bytes("x");
    const QString hash = sha256Hex(bytes);
    const auto allocation = runTask(transport_->allocateAttachment(id(), hash, 1));
    // The CR LF would end the Content-Type line and turn the rest into a header of its own. The
    // whole type is replaced, not cut at the line break, so "text/plain" is not sent either.
    runTask(transport_->uploadAttachment(allocation, hash,
                                         QStringLiteral("text/plain\r\nX-Evil: 1"),
                                         writeFile(QStringLiteral("x.bin"), bytes), 1));
    const auto put = server_.requestLog().back();
    EXPECT_EQ(put.header("Content-Type"), QByteArray("application/octet-stream"));
    EXPECT_TRUE(put.header("X-Evil").isEmpty());
}

TEST_F(AttachmentTransportTest, PartialOrUnverifiableDownloadsAreInvalidResponses) {
    // The attachment really exists, so the refusals below come from the queued answers and not
    // from missing content.
    upload(randomBytes(64 * 1024, 5));
    const std::vector<std::pair<const char*, FakeServerFault>> cases = {
        {"206 partial content", FakeServerFault::partialContent(true)},
        {"200 with a Content-Range", FakeServerFault::partialContent(false)},
        {"a digest of 31 bytes", FakeServerFault::wrongDigest(true)},
        {"404 with plain text", FakeServerFault::rawStatus(404, "missing")},
        {"500 with HTML", FakeServerFault::rawStatus(500, "<html/>", "text/html")},
    };
    for (const auto& [name, fault] : cases) {
        SCOPED_TRACE(name);
        server_.queueFault(FakeServerRoute::download, fault);
        // These answers must fail while the download is being opened, before the caller gets an
        // object to read from. Even the 404 is an invalid response here, since plain text carries
        // no error code.
        const auto failure = transportFailure(transport_->downloadAttachment(id()));
        EXPECT_EQ(failure.code(), QStringLiteral("invalid_response"));
        EXPECT_TRUE(failure.retryable());
    }
    // A well-formed digest that does not match the bytes is found by the verified read.
    server_.queueFault(FakeServerRoute::download, FakeServerFault::wrongDigest(false));
    // Opening succeeds, because the headers are well formed and nothing has been compared with the
    // body yet.
    auto download = runTask(transport_->downloadAttachment(id()));
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    EXPECT_EQ(transportFailure(download->readVerifiedInto(&sink)).code(),
              QStringLiteral("invalid_response"));
}

TEST_F(AttachmentTransportTest, DownloadErrorsAndBrokenBodies) {
    // Nothing uploaded: the server's own error.
    auto failure = transportFailure(transport_->downloadAttachment(id()));
    // Unlike a 404 with plain text, this answer has an error code, which is passed on together
    // with the status.
    EXPECT_EQ(failure.code(), QStringLiteral("not_found"));
    EXPECT_EQ(failure.httpStatus(), 404);

    upload(randomBytes(2 * 1024 * 1024, 9));
    server_.queueFault(FakeServerRoute::download,
                       FakeServerFault::error(401, "unauthenticated", "expired"));
    failure = transportFailure(transport_->downloadAttachment(id()));
    EXPECT_TRUE(failure.isAuthFailure());
    // The failed download has also removed the token, hence the new sign-in before the next part.
    EXPECT_EQ(session_->token(), std::nullopt);
    runTask(session_->save(QString::fromStdString(kAccount), QString::fromStdString(kToken)));

    // The connection drops half way through the body.
    server_.queueFault(FakeServerRoute::download, FakeServerFault::truncatedBody().times(3));
    // The headers arrive intact, so the loss shows up in the read and not here. The fault is
    // queued three times so that a repeated request would meet it too.
    auto download = runTask(transport_->downloadAttachment(id()));
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    failure = transportFailure(download->readVerifiedInto(&sink));
    EXPECT_EQ(failure.code(), QStringLiteral("connection_lost"));
    // Bytes may already be in the sink when the read fails, so a caller must not treat its
    // contents as a finished file.
    EXPECT_LT(sink.size(), 2 * 1024 * 1024);

    // The id becomes part of the request path, so it must be exactly a lower-case id. With
    // "../sync/state" the path would lead to another resource. These are argument errors, not
    // transport failures.
    EXPECT_THROW(runTask(transport_->downloadAttachment(id().toUpper())), ArgumentError);
    EXPECT_THROW(runTask(transport_->downloadAttachment(id() + QLatin1Char('\n'))), ArgumentError);
    EXPECT_THROW(runTask(transport_->downloadAttachment(QStringLiteral("../sync/state"))),
                 ArgumentError);
}

TEST_F(AttachmentTransportTest, DownloadHeadersAreCheckedWhateverTheirLetterCase) {
    const QByteArray body = "0123456789";
    // The "sha-256=" prefix is 8 characters long, which is why mid(8) below leaves just the base64
    // part.
    const QByteArray digest =
        "sha-256=" + QByteArray::fromHex(sha256Hex(body).toLatin1()).toBase64();
    struct Case {
        const char* name;
        QByteArray headers;
        bool accepted;
    };
    // Header names match in any letter case, but the digest value must be exact. 32 bytes encode
    // to 44 characters with a single "=" at the end, so cutting one character removes just the
    // padding. The range 0-9/10 covers the full body and is still refused. Without a length the
    // body could end with the connection, which HTTP allows, but the transport needs the announced
    // size.
    const std::vector<Case> cases = {
        {"lower-case names", "content-length: 10\r\ndigest: " + digest + "\r\n", true},
        {"upper-case names", "CONTENT-LENGTH: 10\r\nDIGEST: " + digest + "\r\n", true},
        {"a content range in mixed case",
         "Content-Length: 10\r\nDigest: " + digest + "\r\ncOnTeNt-RaNgE: bytes 0-9/10\r\n", false},
        {"a digest prefix in upper case",
         "Content-Length: 10\r\nDigest: SHA-256=" + digest.mid(8) + "\r\n", false},
        {"a digest without padding",
         "Content-Length: 10\r\nDigest: " + digest.left(digest.size() - 1) + "\r\n", false},
        {"no digest", "Content-Length: 10\r\n", false},
        {"no length", "Digest: " + digest + "\r\nConnection: close\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer sends these bytes as written, so the letter case of the headers is exactly that
        // of the case.
        ScriptedHttpPeer peer("HTTP/1.1 200 OK\r\n" + c.headers + "\r\n" + body);
        // Each peer has its own address, so each round needs its own transport.
        auto transport = makeTransport(peer.url());
        if (c.accepted) {
            auto download = runTask(transport->downloadAttachment(id()));
            QBuffer sink;
            sink.open(QIODevice::WriteOnly);
            runTask(download->readVerifiedInto(&sink));
            EXPECT_EQ(sink.data(), body);
        } else {
            EXPECT_EQ(transportFailure(transport->downloadAttachment(id())).code(),
                      QStringLiteral("invalid_response"));
        }
    }
}

TEST_F(AttachmentTransportTest, ADownloadThatStallsTimesOut) {
    // Announces 100 bytes but sends 16. The digest is well formed, 32 bytes in base64, so that
    // opening succeeds; it is never compared because the body does not complete.
    ScriptedHttpPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nDigest: sha-256=" +
                              QByteArray(32, 'a').toBase64() + "\r\n\r\nfirst bytes only",
                          false);
    auto transport = makeTransport(std::chrono::milliseconds(300), nullptr, peer.url());
    auto download = runTask(transport->downloadAttachment(id()));
    QByteArray received = runTask(download->read());
    // Data that has arrived is handed out at once instead of being held back until the body is
    // complete.
    EXPECT_EQ(received, QByteArray("first bytes only"));
    // The timeout also applies between chunks, after the headers and a first part have come in on
    // time.
    const auto failure = transportFailure(download->read());
    EXPECT_EQ(failure.code(), QStringLiteral("timeout"));
    EXPECT_TRUE(failure.retryable());
}

TEST_F(AttachmentTransportTest, SlowAnswersToUploadsAndDownloadsTimeOut) {
    const QByteArray bytes = randomBytes(256 * 1024, 13);
    const QString hash = sha256Hex(bytes);
    // The limit of 300 milliseconds is far below the queued delay, so the outcome does not depend
    // on close timing.
    auto quick = makeTransport(std::chrono::milliseconds(300));
    const auto allocation = runTask(quick->allocateAttachment(id(), hash, bytes.size()));
    const QString file = writeFile(QStringLiteral("slow.bin"), bytes);

    server_.queueFault(FakeServerRoute::upload, FakeServerFault::delay(3000).times(3));
    auto failure = transportFailure(
        quick->uploadAttachment(allocation, hash, QStringLiteral("image/png"), file, bytes.size()));
    EXPECT_EQ(failure.code(), QStringLiteral("timeout"));
    EXPECT_TRUE(failure.retryable());
    // Drops delays that are still queued; otherwise the next upload could meet one and time out as
    // well.
    server_.clearFaults();

    // The same allocation is used again, so a timed-out upload must not make it unusable. This
    // upload has to succeed, as the download below needs existing content.
    runTask(
        quick->uploadAttachment(allocation, hash, QStringLiteral("image/png"), file, bytes.size()));
    server_.queueFault(FakeServerRoute::download, FakeServerFault::delay(3000).times(3));
    // The delay holds back the whole answer, so the timeout comes from opening the download, not
    // from a read.
    failure = transportFailure(quick->downloadAttachment(id()));
    EXPECT_EQ(failure.code(), QStringLiteral("timeout"));
}
