#include "data/sync/drift_personal_replacement_preparer.h"

#include <QThreadPool>
#include <map>
#include <variant>
#include <vector>

#include "data/attachments/attachment_file_io.h"
#include "data/attachments/local_attachment_store.h"
#include "data/sync/http_sync_v5_transport.h"
#include "data/sync/sync_v5_stored_payload.h"
#include "domain/attachments/attachment_errors.h"
#include "platform/heap_release.h"
#include "sync/contracts/sync_v5_contract.h"
#include "sync/contracts/sync_v5_entity_type.h"
namespace vellumby {

namespace {

using Json = nlohmann::ordered_json;

Json instantOf(const SqlValue& value) {
    if (value.isNull()) return nullptr;
    return SyncV5Contract::canonicalUtcInstantOfEpochMs(value.toInt64()).toStdString();
}

// Where each payload key of a type stands among the columns of the copied rows that share one
// list of columns (-1: not among them), found once for all of them.
class PayloadColumns {
public:
    const std::vector<int>& of(const SyncV5EntityTypeInfo& info,
                               const std::shared_ptr<const QStringList>& columns) {
        if (columns != columns_ || info.type != type_) {
            columns_ = columns;
            type_ = info.type;
            places_.clear();
            for (const std::string_view key : info.payloadKeys)
                places_.push_back(
                    int(columns->indexOf(QLatin1String(key.data(), qsizetype(key.size())))));
        }
        return places_;
    }

private:
    std::shared_ptr<const QStringList> columns_;
    SyncV5EntityType type_{};
    std::vector<int> places_;
};

Json payloadOf(const SyncV5EntityTypeInfo& info, const SqlRow& row,
               const std::vector<int>& places) {
    Json payload = Json::object();
    for (std::size_t i = 0; i < info.payloadKeys.size(); ++i) {
        const std::string_view key = info.payloadKeys[i];
        payload[std::string(key)] =
            places[i] >= 0 ? sync_v5_stored_payload::value(info.type, key, row.at(places[i]))
                           : Json(nullptr);
    }
    if (info.type == SyncV5EntityType::note) {
        payload["scheduled_at"] = instantOf(row[QStringLiteral("scheduled_at")]);
        const SqlValue& explicitTime = row[QStringLiteral("has_explicit_time")];
        payload["has_explicit_time"] = explicitTime.isInteger() && explicitTime.toInt64() == 1;
    } else if (info.type == SyncV5EntityType::attachment) {
        payload["storage_key"] = row.text(QStringLiteral("id")).toStdString();
    }
    const SqlValue& created = row[QStringLiteral("created_at")];
    payload["created_at"] = instantOf(created);
    const QString updatedColumn = QStringLiteral("updated_at");
    payload["updated_at"] = instantOf(
        row.has(updatedColumn) && !row[updatedColumn].isNull() ? row[updatedColumn] : created);
    return payload;
}

// An attachment to verify and upload, and where its storage key stands in the body.
struct Upload {
    std::size_t storageKeyAt;
    QString sourceId;
    QString newId;
    QString contentHash;
    qint64 sizeBytes;
    QString mimeType;
};

// The body written so far: every entity, each attachment's storage key still its new id.
struct Entities {
    PersonalReplacementRequest::Writer body;
    std::vector<Upload> uploads;
};

// Blocking, inside the source's transaction: the copy read once for its ids, checked, and
// read again a piece at a time, each row written into the body as its entity at once. The
// body's limit is checked before anything is read from a blob or sent.
Entities makeEntities(const DriftScopeCopyReader& source, SqliteConnection& connection,
                      DriftScopeCopyRemap::Builder& builder, qint64 expectedGeneration,
                      const QString& operationId) {
    source.readPieces(connection,
                      [&](const QString& table, SqlRows& rows) { builder.add(table, rows); });
    const DriftScopeCopyRemap remap = builder.finish();
    remap.validateAssetLinks();
    QHash<QString, QString> sourceAttachmentOf;
    remap.idMap(QStringLiteral("attachments"))
        .forEach([&](const QString& sourceId, const QString& copyId) {
            sourceAttachmentOf.insert(copyId, sourceId);
        });

    Entities entities{PersonalReplacementRequest::Writer(remap.targetScope().uuid(),
                                                         expectedGeneration, operationId),
                      {}};
    source.readPieces(connection, [&](const QString& table, SqlRows& rows) {
        const char* entityType = nullptr;
        for (const ScopeCopyTableInfo& info : scopeCopyTables())
            if (table == QLatin1String(info.table)) entityType = info.entityType;
        if (!entityType) return;
        const SyncV5EntityTypeInfo& info =
            syncV5EntityTypeInfo(*syncV5EntityTypeFromWireName(entityType));
        std::shared_ptr<const QStringList> columns;
        PayloadColumns payloadColumns;
        for (SqlRow& source : rows) {
            const SqlRow row = remap.remapRow(table, source, columns);
            const QString id = row.text(QStringLiteral("id"));
            Json entity = Json::object();
            entity["entity_type"] = entityType;
            entity["entity_id"] = id.toStdString();
            entity["payload"] = payloadOf(info, row, payloadColumns.of(info, columns));
            SyncV5Contract::validate(QStringLiteral("personal_replacement_entity"), entity);
            const std::size_t at = entities.body.append(entity);
            if (info.type == SyncV5EntityType::attachment) {
                // The payload's only text equal to the id in quotes after this key.
                const std::string key = "\"storage_key\":\"" + id.toStdString() + '"';
                const std::size_t keyAt = entities.body.find(key, at);
                entities.uploads.push_back(
                    {keyAt + key.size() - std::size_t(id.size()) - 1, sourceAttachmentOf.value(id),
                     id, row.text(QStringLiteral("content_hash")),
                     row.integer(QStringLiteral("size_bytes")),
                     QString::fromStdString(entity["payload"]["mime_type"].get<std::string>())});
            }
        }
    });
    entities.body.checkLimit();
    return entities;
}

// Blobs uploaded at the same time.
constexpr int kUploadLanes = 2;

// The uploads still to start, shared by the lanes, the failures met and the storage keys
// given, by upload.
struct UploadQueue {
    const std::vector<Upload>& uploads;
    std::size_t next;
    std::map<std::size_t, std::exception_ptr> failures;
    std::vector<std::string> storageKeys;
};

// One blob: allocated, checked and sent; gives its storage key.
QCoro::Task<std::string> uploadOne(const Upload& upload, LocalAttachmentStore& attachments,
                                   HttpSyncV5Transport& transport) {
    const AttachmentAllocation allocation =
        co_await transport.allocateAttachment(upload.newId, upload.contentHash, upload.sizeBytes);
    if (allocation.attachmentId != upload.newId)
        throw AttachmentFileException(QStringLiteral("copy_allocation_mismatch"));
    // A storage key must be a canonical UUID (the scope's ArgumentError otherwise), as wide as
    // the new id that stands in its place until now.
    RepositoryScope::onlineAccount(allocation.storageKey);
    co_await transport.uploadAttachment(allocation, upload.contentHash, upload.mimeType,
                                        attachments.paths().blobFile(upload.sourceId),
                                        upload.sizeBytes);
    co_return allocation.storageKey.toStdString();
}

// Takes the next upload of the queue until none is left or one has failed anywhere: no blob
// is sent twice, and none is started after a failure (those in flight finish). Never raises;
// the failures are kept in the queue.
QCoro::Task<void> uploadLane(UploadQueue& queue, LocalAttachmentStore& attachments,
                             HttpSyncV5Transport& transport) {
    while (queue.failures.empty() && queue.next < queue.uploads.size()) {
        const std::size_t at = queue.next++;
        try {
            queue.storageKeys[at] = co_await uploadOne(queue.uploads[at], attachments, transport);
        } catch (...) {
            queue.failures.emplace(at, std::current_exception());
        }
    }
}

// Blobs verified at the same time.
constexpr int kVerifyLanes = 2;

// Every blob read and checked against its row's size and hash, a few at a time (the store reads
// each on a thread of its own); the first mismatch or failure in order is raised.
QCoro::Task<void> verifyBlobs(const std::vector<Upload>& uploads,
                              LocalAttachmentStore& attachments) {
    for (std::size_t first = 0; first < uploads.size(); first += kVerifyLanes) {
        const std::size_t end = std::min(uploads.size(), first + kVerifyLanes);
        std::vector<QCoro::Task<AttachmentFileDigest>> digests;
        for (std::size_t at = first; at < end; ++at)
            digests.push_back(
                attachments.calculateDigest(attachments.paths().blobFile(uploads[at].sourceId)));
        // Each one is awaited before anything is raised.
        std::vector<std::variant<AttachmentFileDigest, std::exception_ptr>> results;
        for (QCoro::Task<AttachmentFileDigest>& digest : digests) {
            try {
                results.emplace_back(co_await digest);
            } catch (...) {
                results.emplace_back(std::current_exception());
            }
        }
        for (std::size_t at = first; at < end; ++at) {
            const auto& result = results[at - first];
            if (const auto* failure = std::get_if<std::exception_ptr>(&result))
                std::rethrow_exception(*failure);
            const auto& digest = std::get<AttachmentFileDigest>(result);
            if (digest.sizeBytes != uploads[at].sizeBytes ||
                digest.sha256 != uploads[at].contentHash)
                throw AttachmentFileException(QStringLiteral("copy_source_integrity_mismatch"));
        }
    }
}

}  // namespace

QCoro::Task<PersonalReplacementRequest> DriftPersonalReplacementPreparer::prepare(
    std::shared_ptr<DriftScopeCopyReader> source, RepositoryScope targetScope,
    qint64 expectedGeneration, QString operationId,
    std::shared_ptr<LocalAttachmentStore> attachments,
    std::shared_ptr<HttpSyncV5Transport> transport, DriftScopeCopyRemap::IdGenerator generator) {
    auto builder = std::make_shared<DriftScopeCopyRemap::Builder>(source->scope(), targetScope,
                                                                  std::move(generator));
    if (!source->scope().isLocalProfile() || !targetScope.isOnlineAccount() ||
        attachments->scope() != source->scope()) {
        throw ArgumentError(
            QStringLiteral("remap"),
            QStringLiteral("Replacement requires matching local source and online target"));
    }
    std::function<Entities(SqliteConnection&)> make = [source, builder, expectedGeneration,
                                                       operationId](SqliteConnection& connection) {
        Entities entities =
            makeEntities(*source, connection, *builder, expectedGeneration, operationId);
        // The copy read the whole profile through the connection's page cache, which keeps
        // those pages: the move reads none of them again, so they are given back with the rows.
        connection.executeScript(QStringLiteral("PRAGMA shrink_memory"));
        return entities;
    };
    Entities entities = co_await source->inTransaction(std::move(make));
    // The copy's ids, rows and pages are freed by now: the uploads start without them. (Not
    // while the blobs are verified: the release holds each heap's lock for its time, and the
    // UI thread's next allocation would wait for it.)
    co_await attachment_io::offThread(personalReplacementWorkPool(),
                                      std::function<void()>(releaseFreeHeapMemory));
    // Every blob is verified before the first one is sent.
    co_await verifyBlobs(entities.uploads, *attachments);
    // The body is read back as the journal needs it while the blobs travel (the journal's save
    // would do it otherwise, after them); the storage keys go in once it is done (ids over ids:
    // what was read back stands).
    auto body = std::make_shared<PersonalReplacementRequest::Writer>(std::move(entities.body));
    std::function<void()> readBack = [body] { body->checkReadsBack(); };
    QCoro::Task<void> bodyReadBack =
        attachment_io::offThread(personalReplacementWorkPool(), std::move(readBack));
    // Two blobs travel at once: one alone leaves the link and each end idle while the other
    // end hashes, writes or answers. More lanes gain little and keep more buffers.
    UploadQueue queue{entities.uploads, 0, {}, std::vector<std::string>(entities.uploads.size())};
    std::vector<QCoro::Task<void>> lanes;
    for (int lane = 0; lane < kUploadLanes; ++lane)
        lanes.push_back(uploadLane(queue, *attachments, *transport));
    for (QCoro::Task<void>& lane : lanes) co_await lane;
    std::exception_ptr readBackFailure;
    try {
        co_await bodyReadBack;
    } catch (...) {
        readBackFailure = std::current_exception();
    }
    if (!queue.failures.empty()) std::rethrow_exception(queue.failures.begin()->second);
    if (readBackFailure) std::rethrow_exception(readBackFailure);
    for (std::size_t at = 0; at < entities.uploads.size(); ++at)
        body->overwrite(entities.uploads[at].storageKeyAt, queue.storageKeys[at]);

    std::function<PersonalReplacementRequest()> build = [body] { return body->finish(); };
    co_return co_await attachment_io::offThread(personalReplacementWorkPool(), std::move(build));
}

}  // namespace vellumby
