#include "services/markdown_export.h"

#include <QCryptographicHash>
#include <QThreadPool>

#include "data/attachments/attachment_file_io.h"
#include "domain/entities/repository_enums.h"
#include "services/markdown_archive.h"
#include "utils/utf8_text.h"

namespace vellumby {

namespace {

using Json = nlohmann::ordered_json;

QString textOf(const Json& row, const char* column) {
    const auto found = row.find(column);
    return found != row.end() && found->is_string() ? textFromUtf8(found->get<std::string>())
                                                    : QString();
}

qint64 integerOf(const Json& row, const char* column) {
    const auto found = row.find(column);
    return found != row.end() && found->is_number_integer() ? found->get<qint64>() : -1;
}

}  // namespace

MarkdownExport::MarkdownExport(std::shared_ptr<ExportSource> source, BlobReader readBlob,
                               std::shared_ptr<const Clock> clock)
    : source_(std::move(source)),
      readBlob_(std::move(readBlob)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

QCoro::Task<MarkdownExportResult> MarkdownExport::build(ProgressCallback onProgress) {
    std::shared_ptr<ExportSource> source = source_;
    BlobReader readBlob = readBlob_;
    auto message = std::make_shared<MarkdownArchiveMessage>();
    message->tables = co_await source->readExportSnapshot();

    const auto attachments = message->tables.find("attachments");
    const Json rows = attachments != message->tables.end() && attachments->is_array()
                          ? *attachments
                          : Json::array();
    const int total = int(rows.size());
    if (onProgress) onProgress(0, total);
    int done = 0;
    for (const Json& row : rows) {
        const QString id = textOf(row, "id");
        const auto original = row.find("original_name");
        const QString name = original != row.end() && original->is_string()
                                 ? textFromUtf8(original->get<std::string>())
                                 : id;
        AttachmentRecord record;
        record.id = id;
        record.displayName = name;
        record.kind = repositoryAttachmentKindFromName(textOf(row, "kind"));
        record.sizeBytes = integerOf(row, "size_bytes");
        record.contentHash = textOf(row, "content_hash");
        const QString storageKey = textOf(row, "storage_key");
        if (!storageKey.isEmpty()) record.storageKey = storageKey;
        record.parentType = RepositoryAttachmentParentType::note;
        record.position = 0;
        bool included = false;
        try {
            const QByteArray bytes = co_await readBlob(record);
            if (bytes.size() == record.sizeBytes &&
                QString::fromLatin1(
                    QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()) ==
                    record.contentHash) {
                const QString path = QStringLiteral("assets/") +
                                     markdown_archive::safeExportName(id) + QLatin1Char('-') +
                                     markdown_archive::safeExportName(name);
                message->paths.emplace_back(id, path);
                message->files.emplace_back(path, bytes);
                included = true;
            }
        } catch (const std::exception&) {
            included = false;
        }
        if (!included) message->missing.append(name + QStringLiteral(" (") + id + QLatin1Char(')'));
        ++done;
        if (onProgress) onProgress(done, total);
    }

    message->exportedAt =
        clock_->now().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
        QLatin1Char('Z');
    // The encoder gets the message alone, on a thread of its own.
    std::function<QByteArray()> encoding = [message] { return markdown_archive::encode(*message); };
    QByteArray archive =
        co_await attachment_io::offThread<QByteArray>(*QThreadPool::globalInstance(), encoding);
    co_return MarkdownExportResult{std::move(archive), message->missing};
}

}  // namespace vellumby
