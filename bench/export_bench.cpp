// The Markdown export of a local profile holding 1 GiB of attachments (16 files of 64 MiB,
// random bytes, as photos and videos are incompressible), through the export the settings
// screen uses. Printed: the peak memory above the start (resident set; the kernel's peak
// reset when the export starts) as a ratio of the attachment bytes, target at most 0.1x, and
// the UI thread's longest stall (a 10 ms timer on it, its worst lateness) as a ratio of 50 ms,
// target at most 1x. Release build; needs about 2.2 GB of free disk in the temporary folder.
// (The archive held in memory and hashed on the UI thread gave 3.0x and 14x.)
#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "application/scope/app_dependency_container.h"
#include "stall_probe.h"
#include "support/run_task.h"
#include "support/scope_fixture.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

constexpr int kExportFiles = 16;
constexpr qint64 kExportFileBytes = 64 * 1024 * 1024;
constexpr qint64 kExportChunkBytes = 1024 * 1024;

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
qint64 statusBytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// Sets the kernel's peak resident set to the current one.
bool resetPeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// 64 MiB of random bytes in 1 MiB chunks, different for each seed.
ByteChunkSource randomChunks(quint64 seed) {
    auto state = std::make_shared<std::pair<quint64, qint64>>(seed * 0x9E3779B97F4A7C15ULL + 1, 0);
    return [state]() -> QCoro::Task<QByteArray> {
        if (state->second >= kExportFileBytes) co_return QByteArray();
        QByteArray chunk(kExportChunkBytes, Qt::Uninitialized);
        auto* words = reinterpret_cast<quint64*>(chunk.data());
        for (qint64 i = 0; i < kExportChunkBytes / 8; ++i) {
            quint64& x = state->first;  // xorshift64
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            words[i] = x;
        }
        state->second += kExportChunkBytes;
        co_return chunk;
    };
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("sync_v5.observability=false"));

    ScopeEnvironmentFixture environment;
    auto bindings = runTask(DriftAppBindings::open(kLocalScope, environment.preferences,
                                                   environment.bindingsOptions()));
    auto container = AppDependencyContainer::localProfile(bindings, kLocalScope);
    const QString page = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950f");
    runTask(bindings->pagesRepository->savePage({.id = page,
                                                 .title = QStringLiteral("Media"),
                                                 .content = {},
                                                 .updatedAt = QDateTime::currentDateTimeUtc()}));
    for (int n = 0; n < kExportFiles; ++n) {
        const QString id = QStringLiteral("a0000000-0000-4000-8000-%1").arg(n, 12, 10, QChar('0'));
        const LocalAttachmentBlob blob = runTask(
            bindings->attachmentStore->importBytes(id, randomChunks(quint64(n) + 1)), 120000);
        AttachmentRecord record;
        record.id = id;
        record.parentId = page;
        record.parentType = RepositoryAttachmentParentType::page;
        record.displayName = QStringLiteral("clip %1.mp4").arg(n);
        record.kind = RepositoryAttachmentKind::video;
        record.sizeBytes = blob.sizeBytes;
        record.contentHash = blob.sha256;
        record.position = n;
        record.mimeType = QStringLiteral("video/mp4");
        runTask(bindings->attachmentsRepository->saveMetadata(record));
    }
    const double attachmentBytes = double(kExportFiles) * double(kExportFileBytes);

    // The noise floor of the machine: the same probe over an idle event loop.
    double idleStallMs = 0;
    {
        StallProbe probe;
        QEventLoop idle;
        QTimer::singleShot(5000, &idle, &QEventLoop::quit);
        idle.exec();
        idleStallMs = probe.worstMs();
    }

    std::shared_ptr<MarkdownExport> exporter = container->markdownExport();
    const QString archive = environment.dir.filePath(QStringLiteral("export.zip"));
    malloc_trim(0);
    const qint64 startBytes = statusBytes("VmRSS");
    if (!resetPeakMemory()) std::fprintf(stderr, "the peak memory could not be reset\n");
    QElapsedTimer elapsed;
    double worstStallMs = 0;
    qint64 archiveBytes = 0;
    QStringList missing;
    elapsed.start();
    {
        StallProbe probe;
        MarkdownExportResult result = runTask(exporter->build(archive), 1800000);
        archiveBytes = QFileInfo(result.file).size();
        missing = result.missingAttachments;
        worstStallMs = probe.worstMs();
    }
    const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
    const qint64 peakBytes = statusBytes("VmHWM");
    runTask(container->close());
    QFile::remove(archive);

    if (!missing.isEmpty()) std::fprintf(stderr, "left out: %s\n", qPrintable(missing.join(", ")));
    const double peakAbove = double(peakBytes - startBytes);
    std::printf("export of %d x 64 MiB: archive %.0f MiB in %.1f s\n", kExportFiles,
                double(archiveBytes) / (1024.0 * 1024.0), seconds);
    std::printf("peak memory above start %.0f MiB: %.3fx of the attachment bytes (target 0.1x)\n",
                peakAbove / (1024.0 * 1024.0), peakAbove / attachmentBytes);
    std::printf(
        "longest UI stall %.1f ms: %.2fx of 50 ms (target 1x); idle event loop over "
        "5 s: %.1f ms\n",
        worstStallMs, worstStallMs / 50.0, idleStallMs);
    return 0;
}
