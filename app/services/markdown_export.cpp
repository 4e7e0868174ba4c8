/*
 * Gathers a snapshot and its attachments into one message and has the archive written from it. A
 * build is a coroutine with a fixed order: the target's folder is tried, the snapshot read, the
 * attachments located and hashed one after another, and last the writer started on a pool thread.
 * The shared message collects the tables, the checked files and the labels of those left out. The
 * cancellation flag is looked at before each attachment and then handed to the writer.
 */
#include "services/markdown_export.h"

#include <QThreadPool>
#include <algorithm>
#include <optional>

#include "data/attachments/attachment_file_io.h"
#include "domain/entities/repository_enums.h"
#include "services/markdown_archive.h"
#include "utils/utf8_text.h"

namespace vellumby {

namespace {

using Json = nlohmann::ordered_json;

// A column that is absent, null or not a string reads as an empty string, so callers can't tell
// these cases apart.
QString textOf(const Json& row, const char* column) {
    const auto found = row.find(column);
    return found != row.end() && found->is_string() ? textFromUtf8(found->get<std::string>())
                                                    : QString();
}

// Attachment files are hashed in pieces of this size.
constexpr qint64 kExportReadChunkBytes = 1024 * 1024;

// Makes and removes a file beside `target`, so that a place where the archive cannot be
// written is told before the snapshot and the attachments take their time. One small file on
// the calling thread, in the folder the save dialog has just listed.
void tryExportTarget(const QString& target) {
    const QString probe = markdown_archive::workFileBeside(target);
    try {
        attachment_io::FileHandle handle = attachment_io::createExclusive(probe);
        handle.close();
    } catch (const SystemError& error) {
        // Callers tell a bad target from later disk errors by this type, so the plain SystemError
        // is replaced here while its message is kept.
        throw MarkdownExportTargetUnwritable(error.message());
    }
    attachment_io::removeQuietly(probe);
}

// A missing or non-integer column gives -1, a size no file can have, so such a row fails the size
// comparison in build.
qint64 integerOf(const Json& row, const char* column) {
    const auto found = row.find(column);
    return found != row.end() && found->is_number_integer() ? found->get<qint64>() : -1;
}

}  // namespace

// Without a clock the system time is used, so clock_ is never null.
MarkdownExport::MarkdownExport(std::shared_ptr<ExportSource> source, BlobLocator locate,
                               std::shared_ptr<const Clock> clock)
    : source_(std::move(source)),
      locate_(std::move(locate)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

QCoro::Task<MarkdownExportResult> MarkdownExport::build(QString target, ProgressCallback onProgress,
                                                        MarkdownExportCancellation cancellation) {
    // A flag of its own stands in for a missing one, so the code below and the writer can use the
    // pointer without a null check.
    if (!cancellation) cancellation = std::make_shared<std::atomic<bool>>(false);
    tryExportTarget(target);
    std::shared_ptr<ExportSource> source = source_;
    BlobLocator locate = locate_;
    auto message = std::make_shared<MarkdownArchiveMessage>();
    message->tables = co_await source->readExportSnapshot();

    const auto attachments = message->tables.find("attachments");
    // A snapshot without an attachment array counts as one with no attachments, and the archive is
    // still written.
    const Json rows = attachments != message->tables.end() && attachments->is_array()
                          ? *attachments
                          : Json::array();
    const int total = int(rows.size());
    if (onProgress) onProgress(0, total);
    int done = 0;
    for (const Json& row : rows) {
        // Thrown outside the try block below, so that a cancellation ends the build and isn't
        // taken for an unreadable attachment.
        if (cancellation->load()) throw MarkdownExportCancelled();
        const QString id = textOf(row, "id");
        const auto original = row.find("original_name");
        // The id takes the place of a name that is missing or not a string; its label then reads
        // "a1 (a1)".
        const QString name = original != row.end() && original->is_string()
                                 ? textFromUtf8(original->get<std::string>())
                                 : id;
        AttachmentRecord record;
        record.id = id;
        record.displayName = name;
        // This also stays outside the try block: an unknown kind fails the whole build.
        record.kind = repositoryAttachmentKindFromName(textOf(row, "kind"));
        record.sizeBytes = integerOf(row, "size_bytes");
        record.contentHash = textOf(row, "content_hash");
        const QString storageKey = textOf(row, "storage_key");
        if (!storageKey.isEmpty()) record.storageKey = storageKey;
        record.parentType = RepositoryAttachmentParentType::note;
        record.position = 0;
        bool included = false;
        try {
            auto locating = locate(record);  // the record is an aggregate: the compiler trap
            const QString file = co_await std::move(locating);
            const qint64 expectedSize = record.sizeBytes;
            // Read to its end, or one byte past the size the row gives, on a worker thread.
            std::function<std::optional<AttachmentFileDigest>()> hashing = [file, expectedSize] {
                attachment_io::FileHandle handle = attachment_io::openRegularForReading(file, true);
                return attachment_io::digestOf(handle, kExportReadChunkBytes,
                                               std::max<qint64>(expectedSize, 0));
            };
            const std::optional<AttachmentFileDigest> digest =
                co_await attachment_io::offThread(*QThreadPool::globalInstance(), hashing);
            // Both size and hash must match the row; a file without a digest is left out in the
            // same way.
            if (digest && digest->sizeBytes == record.sizeBytes &&
                digest->sha256 == record.contentHash) {
                // The id keeps attachments with equal names apart: id "a1" and name "photo.png"
                // give "assets/a1-photo.png".
                const QString path = QStringLiteral("assets/") +
                                     markdown_archive::safeExportName(id) + QLatin1Char('-') +
                                     markdown_archive::safeExportName(name);
                message->paths.emplace_back(id, path);
                message->files.push_back({path, file, record.sizeBytes, record.contentHash});
                included = true;
            }
        } catch (const std::exception&) {
            // Any failure to locate, open or read costs just this attachment, which is reported as
            // missing.
            included = false;
        }
        if (!included) message->missing.append(name + QStringLiteral(" (") + id + QLatin1Char(')'));
        ++done;
        // Rows left out count as well, so the last call has done equal to total.
        if (onProgress) onProgress(done, total);
    }

    // The time is converted to UTC first because the "Z" is appended as plain text.
    message->exportedAt =
        clock_->now().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
        QLatin1Char('Z');
    // The encoder gets the message alone, on a thread of its own.
    std::function<void()> writing = [message, target, cancellation] {
        // The lambda holds shared pointers to the message and the flag, so the raw pointer passed
        // here stays valid for as long as the writer runs.
        markdown_archive::write(*message, target, cancellation.get());
    };
    // A failure in the writer comes out of this co_await and fails the build, so a result is
    // returned only for a finished archive.
    co_await attachment_io::offThread<void>(*QThreadPool::globalInstance(), writing);
    co_return MarkdownExportResult{target, message->missing};
}

}  // namespace vellumby
