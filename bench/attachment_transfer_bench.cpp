// Upload and download of 20 blobs of 64 MiB through the transfer worker over loopback HTTP
// (the fake account server), with the UI thread's longest stall while they run: a 10 ms timer
// on the UI thread, and the worst lateness of its ticks. The reference is a plain copy of the
// same 20 blob files, made just before each transfer pass in the same run (each file read and
// written in pieces of 1 MiB, no hashing, no network, no sync to the disk); each pass's
// throughput is given as a ratio of its copy (target at least 0.5x), its stall as a ratio of
// 50 ms (target under 1x). The same timer with nothing running shows what the loaded machine
// alone does to the UI thread. Release build; prints the figures.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QTimer>
#include <cstdio>

#include "stall_probe.h"
#include "support/attachment_server_fixture.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

constexpr int kBlobs = 20;
constexpr qint64 kBlobBytes = 64 * 1024 * 1024;

struct Figures {
    double megabytesPerSecond;
    double worstStallMs;
};

template <typename F>
Figures measure(F pass) {
    StallProbe probe;
    QElapsedTimer elapsed;
    elapsed.start();
    pass();
    const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
    return {double(kBlobs) * double(kBlobBytes) / (1024.0 * 1024.0) / seconds, probe.worstMs()};
}

class Bench : public AttachmentServerTest {
public:
    // The reference: the blob files of `ids` copied beside themselves, in MB/s.
    double plainCopy(const std::vector<QString>& ids) {
        QElapsedTimer elapsed;
        elapsed.start();
        QByteArray piece(1024 * 1024, Qt::Uninitialized);
        for (const QString& id : ids) {
            const QString blob = scope->blobs->paths().blobFile(id);
            QFile source(blob);
            QFile copy(blob + QStringLiteral(".copy"));
            if (!source.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly)) {
                std::fprintf(stderr, "the reference copy cannot open its files\n");
                return 0;
            }
            while (true) {
                const qint64 got = source.read(piece.data(), piece.size());
                if (got <= 0) break;
                copy.write(piece.constData(), got);
            }
        }
        const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
        for (const QString& id : ids)
            QFile::remove(scope->blobs->paths().blobFile(id) + QStringLiteral(".copy"));
        return double(kBlobs) * double(kBlobBytes) / (1024.0 * 1024.0) / seconds;
    }

    // The UI thread's longest stall while its event loop runs `ms` with nothing else to do.
    static double idleStallMs(int ms) {
        StallProbe probe;
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
        return probe.worstMs();
    }

    static void print(const char* pass, const Figures& figures, double copyMegabytesPerSecond) {
        std::printf(
            "%s %d x 64 MiB: %.0f MB/s, plain copy just before %.0f MB/s (%.2fx of the copy, "
            "target 0.5x); longest UI stall %.1f ms (%.2fx of 50 ms)\n",
            pass, kBlobs, figures.megabytesPerSecond, copyMegabytesPerSecond,
            figures.megabytesPerSecond / copyMegabytesPerSecond, figures.worstStallMs,
            figures.worstStallMs / 50.0);
    }

    void TestBody() override {}
    void run() {
        SetUp();
        QByteArray bytes = patternBytes(kBlobBytes, 'b');
        std::vector<QString> ids;
        for (int n = 0; n < kBlobs; ++n) {
            bytes[0] = char('A' + n);  // distinct contents
            ids.push_back(attachmentId(500 + n));
            scope->attach(ids.back(), kNote, bytes, n);
        }
        bytes.clear();
        const double copyBeforeUpload = plainCopy(ids);
        int finished = 0;
        const Figures up = measure([&] { finished = runTask(scope->worker->runOnce(), 600000); });
        if (finished != kBlobs) std::fprintf(stderr, "uploads finished: %d\n", finished);

        // The server acknowledged the publications; the local copies go and are fetched again.
        const double copyBeforeDownload = plainCopy(ids);
        scope->execute(QStringLiteral("DELETE FROM attachment_transfers"));
        for (const QString& id : ids) {
            QFile::remove(scope->blobs->paths().blobFile(id));
            runTask(scope->gateway->queueDownload(id));
        }
        const Figures down = measure([&] { finished = runTask(scope->worker->runOnce(), 600000); });
        if (finished != kBlobs) std::fprintf(stderr, "downloads finished: %d\n", finished);
        TearDown();
        const double idleMs = idleStallMs(10000);

        print("upload  ", up, copyBeforeUpload);
        print("download", down, copyBeforeDownload);
        std::printf("longest UI stall with nothing running (10 s): %.1f ms (%.2fx of 50 ms)\n",
                    idleMs, idleMs / 50.0);
    }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("sync_v5.observability=false"));
    Bench bench;
    bench.run();
    return 0;
}
