#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "data/sync/streaming_sha256.h"
#include "support/transport_fixture.h"
#include "sync/contracts/sync_v5_contract.h"

using namespace vellumby;
using namespace vellumby::test;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kSmallAnswer = 64 * 1024;
// The largest size the kernel lets a socket buffer grow to, from one of its "min default max"
// settings (16 MiB when it cannot be read).
qint64 largestSocketBuffer(const char* setting) {
    QFile file(QString::fromLatin1(setting));
    if (!file.open(QIODevice::ReadOnly)) return 16 * kMiB;
    const QList<QByteArray> values = file.readAll().simplified().split(' ');
    bool ok = false;
    const qint64 largest = values.size() == 3 ? values[2].toLongLong(&ok) : 0;
    return ok && largest > 0 ? largest : 16 * kMiB;
}

// What may be on its way between the peer and the transport besides what the transport took:
// the peer's send buffer and the transport's receive buffer (a slow reader lets the kernel grow
// it up to its largest size), Qt's read-ahead and the peer's own queue.
qint64 inFlight() {
    static const qint64 bytes = largestSocketBuffer("/proc/sys/net/ipv4/tcp_rmem") +
                                largestSocketBuffer("/proc/sys/net/ipv4/tcp_wmem") + 2 * kMiB;
    return bytes;
}
const QByteArray kChunk(16 * 1024, 'a');

// A JSON object whose last member never ends.
const QByteArray kOpenObject = "{\"schema_version\":2,\"filler\":\"";

QByteArray head(const QByteArray& status, const QByteArray& headers = {}) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\n" + headers +
           "Connection: close\r\n\r\n";
}

QString attachmentId() { return QString::fromStdString(kAttachmentId); }

QCoro::Task<void> discard(QCoro::Task<Json> task) { co_await std::move(task); }

}  // namespace

TEST_F(TransportTest, AnAnswerLargerThanItsCallAllowsIsRefusedWhileItArrives) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("five.bin"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write("fives", 5) == 5);
    }
    StreamingSha256 digest;
    digest.addData(QByteArray("fives"));
    const QString hash = QString::fromLatin1(digest.result().toHex());
    const QString key = QStringLiteral("4a5b6c7d-8e9f-4a0b-9c1d-2e3f4a5b6c7d");
    const AttachmentAllocation allocation{
        attachmentId(), key, QStringLiteral("/api/v5/attachments/") + key + "?allocation=t"};
    const Json push = personPush("Ada");
    const qint64 payload = qint64(SyncV5Contract::maxPayloadBytes);

    // Each call with the most that the protocol lets its answer be: the contract's limit of
    // the message, twice over for the spelling, or 64 KiB for a short answer or an error.
    struct Case {
        const char* name;
        std::function<QCoro::Task<void>(HttpSyncV5Transport&)> call;
        qint64 largestAnswer;
    };
    const std::vector<Case> cases = {
        {"state",
         [](HttpSyncV5Transport& t) -> QCoro::Task<void> {
             co_await t.readPersonalDataGeneration();
         },
         kSmallAnswer},
        // One conflict result: both sides' payloads.
        {"push of one mutation", [&](HttpSyncV5Transport& t) { return discard(t.push(push)); },
         2 * (2 * payload + 4096) + kSmallAnswer},
        {"pull", [](HttpSyncV5Transport& t) { return discard(t.pull(0, 3)); },
         2 * qint64(SyncV5Contract::maxBatchBytes) + kSmallAnswer},
        // 100 entities of one payload each.
        {"bootstrap", [](HttpSyncV5Transport& t) { return discard(t.bootstrap(std::nullopt, 3)); },
         2 * 100 * (payload + 4096) + kSmallAnswer},
        {"replacement",
         [](HttpSyncV5Transport& t) -> QCoro::Task<void> {
             co_await t.replacePersonal(QString::fromStdString(kAccount),
                                        QString::fromStdString(kOperationId), 3,
                                        std::make_shared<const std::string>("{}"));
         },
         kSmallAnswer},
        {"allocation",
         [&](HttpSyncV5Transport& t) -> QCoro::Task<void> {
             co_await t.allocateAttachment(attachmentId(), hash, 5);
         },
         kSmallAnswer},
        {"upload",
         [&](HttpSyncV5Transport& t) {
             return t.uploadAttachment(allocation, hash, QStringLiteral("text/plain"), file, 5);
         },
         kSmallAnswer},
        // Only the error answer is read by the transport.
        {"download",
         [](HttpSyncV5Transport& t) -> QCoro::Task<void> {
             co_await t.downloadAttachment(attachmentId());
         },
         kSmallAnswer},
    };
    for (const auto& c : cases) {
        for (const QByteArray& status : {QByteArray("200 OK"), QByteArray("404 Not Found")}) {
            SCOPED_TRACE(std::string(c.name) + " " + status.toStdString());
            // Enough body to show whether the transport stopped reading at its limit.
            EndlessHttpPeer peer(head(status) + kOpenObject, kChunk,
                                 c.largestAnswer + 4 * inFlight());
            // Tens of megabytes pass before a limit is reached: time enough for a busy machine.
            auto transport = makeTransport(2min, nullptr, peer.url());
            const auto failure = transportFailure(c.call(*transport));
            EXPECT_EQ(failure.code(), QStringLiteral("invalid_response"));
            EXPECT_GT(peer.sent(), 0);
            EXPECT_LE(peer.sent(), c.largestAnswer + inFlight());
        }
    }
    expectSignedIn();
}

TEST_F(TransportTest, AnAnnouncedLengthAboveTheLimitIsRefusedBeforeTheBody) {
    EndlessHttpPeer peer(head("200 OK", "Content-Length: 268435456\r\n") + kOpenObject, kChunk,
                         256 * kMiB);
    auto transport = makeTransport(peer.url());
    EXPECT_EQ(transportFailure(transport->readPersonalDataGeneration()).code(),
              QStringLiteral("invalid_response"));
    EXPECT_LE(peer.sent(), inFlight());
}

TEST_F(TransportTest, AnAnswerThatNeverEndsIsATimeout) {
    // A body that keeps coming, a little at a time, far below any size limit.
    EndlessHttpPeer peer(head("200 OK") + kOpenObject, "a", 1 * kMiB, 20ms);
    auto transport = makeTransport(300ms, nullptr, peer.url());
    const auto failure = transportFailure(transport->pull(0, 3));
    EXPECT_EQ(failure.code(), QStringLiteral("timeout"));
    EXPECT_TRUE(failure.retryable());
    EXPECT_GT(peer.sent(), 1);
}

TEST_F(TransportTest, DeeplyNestedAnswersAreRefusedWithoutBeingBuilt) {
    // 60,000 nested lists, 120 KB: within every size limit, far beyond any nesting limit.
    const QByteArray deep = QByteArray(60'000, '[') + QByteArray(60'000, ']');
    struct Case {
        const char* name;
        QByteArray status;
        QByteArray body;
        QString code;
    };
    const std::vector<Case> cases = {
        {"a success answer", "200 OK", "{\"schema_version\":2,\"a\":" + deep + "}",
         QStringLiteral("invalid_response")},
        {"an error answer", "400 Bad Request", "{\"error\":" + deep + "}",
         QStringLiteral("http_400")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpPeer peer(
            head(c.status, "Content-Length: " + QByteArray::number(c.body.size()) + "\r\n") +
            c.body);
        auto transport = makeTransport(peer.url());
        EXPECT_EQ(transportFailure(transport->pull(0, 3)).code(), c.code);
    }
}

TEST_F(TransportTest, ADownloadLongerThanTheLargestAttachmentIsRefused) {
    const QByteArray digest = "Digest: sha-256=" + QByteArray(32, 'a').toBase64() + "\r\n";
    const qint64 largest = qint64(SyncV5Contract::maxAttachmentBytes);
    for (const qint64 length : {largest, largest + 1}) {
        SCOPED_TRACE(length);
        EndlessHttpPeer peer(
            head("200 OK", "Content-Length: " + QByteArray::number(length) + "\r\n" + digest),
            kChunk, 1 * kMiB);
        auto transport = makeTransport(peer.url());
        if (length == largest) {
            EXPECT_EQ(runTask(transport->downloadAttachment(attachmentId()))->expectedLength(),
                      largest);
        } else {
            EXPECT_EQ(transportFailure(transport->downloadAttachment(attachmentId())).code(),
                      QStringLiteral("invalid_response"));
        }
    }
}
