// The move of a local profile into an account over loopback HTTP, against a reference that
// does the same network work plainly: the same files allocated and sent with streamed PUTs
// (each hashed once for its Digest), then one POST of a body as large as the move's request.
// The fake account server runs in a process of its own (the fake_account_server tool). Prints
// the ratios of seconds and of the client's peak memory (the growth of the resident set above
// what it was before each run; targets 1.5x and 2x) and the longest stall of the UI thread
// during the move (target under 100 ms). Release build.
//
// Scale: 20,000 notes (200 journal days of 100) and 200 attachments of 1 MiB, so that the run
// takes well under a minute.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <cstdio>
#include <cstring>

#include "data/sync/streaming_sha256.h"
#include "stall_probe.h"
#include "support/transfer_fixture.h"
#include "utils/json_text.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

constexpr int kDays = 200;
constexpr int kNotesPerDay = 100;
constexpr int kFiles = 200;
constexpr qint64 kFileBytes = 1024 * 1024;

// The resident set now and its peak, in KiB (Linux); `resetPeak` starts a new peak.
qint64 statusKib(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field)))
                .trimmed()
                .split(' ')
                .front()
                .toLongLong();
    return 0;
}
void resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

struct Figures {
    double seconds = 0;
    qint64 peakGrowthKib = 0;
    double worstStallMs = 0;
};

template <typename F>
Figures measure(F run) {
    resetPeak();
    const qint64 before = statusKib("VmRSS:");
    StallProbe probe;
    QElapsedTimer elapsed;
    elapsed.start();
    run();
    Figures figures;
    figures.seconds = double(elapsed.nsecsElapsed()) / 1e9;
    figures.peakGrowthKib = statusKib("VmHWM:") - before;
    figures.worstStallMs = probe.worstMs();
    return figures;
}

QNetworkRequest request(const QUrl& url) {
    QNetworkRequest r(url);
    r.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(kToken));
    r.setRawHeader("X-Client-Version", "5");
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return r;
}

QByteArray finished(QNetworkReply* reply) {
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    const QByteArray body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status >= 300) std::fprintf(stderr, "reference call answered %d\n", status);
    reply->deleteLater();
    return body;
}

// The plain reference: every file allocated, hashed and PUT as a stream, then one POST of
// `body` (the move's own request, which the server answers from its record).
void plainReference(const QUrl& base, TransferWorld& world, const std::string& body) {
    QNetworkAccessManager network;
    for (int i = 0; i < kFiles; ++i) {
        const QString path = world.blobs->paths().blobFile(TransferWorld::idOf('a', i));
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        StreamingSha256 hash;
        while (!file.atEnd()) hash.addData(file.read(1024 * 1024));
        const QByteArray digest = hash.result();
        const QString attachmentId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        nlohmann::ordered_json allocate = {{"attachment_id", attachmentId.toStdString()},
                                           {"size_bytes", file.size()},
                                           {"content_hash", digest.toHex().toStdString()}};
        QNetworkRequest post =
            request(base.resolved(QUrl(QStringLiteral("/api/v5/attachments/allocate"))));
        post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        const auto allocation = json_text::parse(
            finished(network.post(post, QByteArray::fromStdString(allocate.dump()))));
        file.seek(0);
        QNetworkRequest put = request(
            base.resolved(QUrl(QString::fromStdString(allocation["put_path"].get<std::string>()))));
        put.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/octet-stream"));
        put.setHeader(QNetworkRequest::ContentLengthHeader, file.size());
        put.setRawHeader("X-Attachment-Id", attachmentId.toUtf8());
        put.setRawHeader("Digest", "sha-256=" + digest.toBase64());
        finished(network.put(put, &file));
    }
    QNetworkRequest post =
        request(base.resolved(QUrl(QStringLiteral("/api/v5/sync/replace-personal"))));
    post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    finished(network.post(post, QByteArray::fromStdString(body)));
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("sync_v5.observability=false"));
    QProcess server;
    server.setProgram(QCoreApplication::applicationDirPath() +
                      QStringLiteral("/fake_account_server"));
    server.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--account"),
                         QString::fromStdString(kAccount), QStringLiteral("--token"),
                         QString::fromStdString(kToken), QStringLiteral("--generation"),
                         QStringLiteral("1")});
    server.start();
    QByteArray banner;
    while (!banner.contains("\naccount") && server.waitForReadyRead(10000))
        banner += server.readAllStandardOutput();
    const QByteArray marker = "fake account server at ";
    const qsizetype at = banner.indexOf(marker);
    if (at < 0) {
        std::fprintf(stderr, "the fake account server did not start\n");
        return 1;
    }
    const QUrl base(
        QString::fromUtf8(banner.mid(at + marker.size()).split('\n').front().trimmed()));

    QTemporaryDir dir;
    Figures move;
    Figures reference;
    std::size_t bodyBytes = 0;
    {
        TransferWorld world(dir.path(), base);
        world.seed(TransferContentSize{kDays, kNotesPerDay, kFiles, kFileBytes});
        // The move's journal is kept aside as it is handed over (a file copy), for the
        // reference to post the same body.
        const QString keptJournal = dir.path() + QStringLiteral("/sent_request.json");
        world.coordinator->onAdopted = [&] { QFile::copy(world.journal->file(), keptJournal); };
        move = measure([&] { runTask(world.move(), 600000); });
        world.coordinator->onAdopted = nullptr;
        PersonalReplacementJournal kept(keptJournal, base, world.profileScope);
        const std::string body = runTask(kept.load())->encodedBody();
        bodyBytes = body.size();
        reference = measure([&] { plainReference(base, world, body); });
    }
    server.terminate();
    server.waitForFinished(10000);

    std::printf("scale: %d notes, %d attachments of %lld KiB, request body %.1f MiB\n",
                kDays * kNotesPerDay, kFiles, kFileBytes / 1024, double(bodyBytes) / 1048576.0);
    std::printf("move:      %.2f s, peak memory +%lld KiB, longest UI stall %.1f ms\n",
                move.seconds, move.peakGrowthKib, move.worstStallMs);
    std::printf("reference: %.2f s, peak memory +%lld KiB\n", reference.seconds,
                reference.peakGrowthKib);
    std::printf("time ratio: %.2fx (target 1.5x)\n", move.seconds / reference.seconds);
    std::printf("peak memory ratio: %.2fx (target 2x)\n",
                double(move.peakGrowthKib) / double(std::max<qint64>(reference.peakGrowthKib, 1)));
    std::printf("longest UI stall: %.1f ms (target under 100 ms)\n", move.worstStallMs);
    return 0;
}
