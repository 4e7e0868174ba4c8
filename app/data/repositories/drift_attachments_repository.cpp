/*
 * Keeps attachments and their placements in two tables and streams the live attachments of one
 * parent back as records. A save or a deletion is one action given to the store, in which the file
 * row, its link rows and the changes recorded for synchronization are handled together. The
 * storage key steers both paths: a save records changes when the key is known and otherwise stays
 * on the device, and a deletion in an account erases an attachment without a key but marks a
 * published one as deleted. Where a rollback is captured, that happens before the statement that
 * alters the row, while the old content is still there.
 */
#include "data/repositories/drift_attachments_repository.h"

#include "data/repositories/free_position.h"
#include "utils/name_based_uuid.h"

namespace vellumby {

namespace {

using Json = nlohmann::ordered_json;

// The rows are chosen by parent id alone, so the parent type comes out of the link row. Both the
// link and the attachment must be live, and the attachment id settles equal positions, which keeps
// the order stable between two emissions.
const QString kAttachmentsQuery = QStringLiteral(
    "SELECT a.id, l.parent_id, l.parent_type, l.display_name, l.position, a.original_name, "
    "a.kind, a.size_bytes, a.content_hash, a.mime_type, a.storage_key FROM attachment_links l "
    "JOIN attachments a ON a.id = l.attachment_id WHERE l.parent_id = ? AND l.deleted_at IS NULL "
    "AND a.deleted_at IS NULL ORDER BY l.position, a.id");

Json optionalAttachmentJson(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json(nullptr);
}

// The name shown under this parent wins over the file's own name, but only NULL falls through: a
// NULL display_name with the original_name "scan.pdf" gives "scan.pdf", and two NULLs give an
// empty string.
QList<AttachmentRecord> attachmentsFromRows(const SqlRows& rows) {
    QList<AttachmentRecord> records;
    for (const auto& row : rows) {
        AttachmentRecord record;
        record.id = row.text(QStringLiteral("id"));
        record.parentId = row.text(QStringLiteral("parent_id"));
        record.displayName =
            row.optText(QStringLiteral("display_name"))
                .value_or(row.optText(QStringLiteral("original_name")).value_or(QString()));
        record.kind = repositoryAttachmentKindFromName(row.text(QStringLiteral("kind")));
        record.sizeBytes = row.integer(QStringLiteral("size_bytes"));
        record.contentHash = row.text(QStringLiteral("content_hash"));
        record.parentType =
            repositoryAttachmentParentTypeFromStored(row.text(QStringLiteral("parent_type")));
        record.position = row.integer(QStringLiteral("position"));
        record.mimeType = row.optText(QStringLiteral("mime_type"))
                              .value_or(QStringLiteral("application/octet-stream"));
        record.storageKey = row.optText(QStringLiteral("storage_key"));
        records << record;
    }
    return records;
}

}  // namespace

DriftAttachmentsRepository::DriftAttachmentsRepository(std::shared_ptr<DriftRepositoryStore> store)
    : store_(std::move(store)) {}

// The id is derived from its three inputs, so saving the same attachment under the same parent
// again meets the existing row, while another parent gets a row of its own. With the type text
// "note" and the parent "n1" the name is "parent:note:n1". Changing this format would give
// existing placements new ids and add second links beside the old ones.
QString DriftAttachmentsRepository::linkId(const QString& attachmentId,
                                           RepositoryAttachmentParentType parentType,
                                           const QString& parentId) {
    return nameBasedUuid(attachmentId, QStringLiteral("parent:") +
                                           repositoryAttachmentParentTypeText(parentType) +
                                           QLatin1Char(':') + parentId);
}

Stream<QList<AttachmentRecord>> DriftAttachmentsRepository::watchAttachments(QString parentId) {
    return store_
        ->watch(kAttachmentsQuery,
                {QStringLiteral("attachments"), QStringLiteral("attachment_links")}, {parentId})
        .map(attachmentsFromRows);
}

// Upserts the attachment and then its link under record.parentId. Both upserts clear deleted_at,
// so saving a deleted attachment brings it back, together with this one link; its other links stay
// as they are.
QCoro::Task<void> DriftAttachmentsRepository::saveMetadata(AttachmentRecord record) {
    auto action = [record](DriftWriteContext& context) {
        const auto existing = context.selectOne(
            QStringLiteral(
                "SELECT server_version, created_at, storage_key FROM attachments WHERE id = ?"),
            {record.id});
        // A local profile stores no storage key. In an account a key already stored stays when
        // the record carries none: dropping it would make a published file look never uploaded.
        std::optional<QString> storageKey;
        if (context.isAccount()) {
            storageKey = record.storageKey;
            if (!storageKey && existing)
                storageKey = existing->optText(QStringLiteral("storage_key"));
        }
        // In an account, a save with no key in the record and none in the row writes both rows but
        // records no change. The changes then come from publishUploaded of
        // DriftAttachmentStateStore, once the blob has its key.
        const bool synced = storageKey.has_value();

        context.captureRollback(SyncV5EntityType::attachment, record.id);
        const QString kind = repositoryAttachmentKindName(record.kind);
        // On a conflict created_at and server_version are not in the update list, so the row keeps
        // its first creation time and the version on which the change below is based.
        context.execute(
            QStringLiteral(
                "INSERT INTO attachments (id, content_hash, storage_key, original_name, "
                "mime_type, kind, size_bytes, created_at, deleted_at, server_version) VALUES (?, "
                "?, ?, ?, ?, ?, ?, ?, NULL, 1) ON CONFLICT(id) DO UPDATE SET content_hash = "
                "excluded.content_hash, storage_key = excluded.storage_key, original_name = "
                "excluded.original_name, mime_type = excluded.mime_type, kind = excluded.kind, "
                "size_bytes = excluded.size_bytes, deleted_at = NULL"),
            {record.id, record.contentHash, storageKey, record.displayName, record.mimeType, kind,
             record.sizeBytes, context.nowEpochMs()},
            {QStringLiteral("attachments")});
        if (synced) {
            Json payload;
            payload["content_hash"] = record.contentHash.toStdString();
            payload["storage_key"] = optionalAttachmentJson(storageKey);
            payload["original_name"] = record.displayName.toStdString();
            payload["mime_type"] = record.mimeType.toStdString();
            payload["kind"] = kind.toStdString();
            payload["size_bytes"] = record.sizeBytes;
            // The base is the version read before the upsert: a row found at version 4 gives 4,
            // and a row that this save has just created gives 0, although the insert stores 1 in
            // its server_version.
            context.upsertChange(SyncV5EntityType::attachment, record.id,
                                 existing ? existing->integer(QStringLiteral("server_version")) : 0,
                                 payload);
        }

        const QString parentType = repositoryAttachmentParentTypeText(record.parentType);
        const QString link = linkId(record.id, record.parentType, record.parentId);
        // Has to be read before the upsert below; afterwards the row exists in every case, and a
        // new link could no longer be told from an old one when its base version is chosen.
        const auto existingLink = context.selectOne(
            QStringLiteral("SELECT server_version, created_at FROM attachment_links WHERE id = ?"),
            {link});
        // The result may differ from record.position, so the row and the payload both take it from
        // here; using the requested value in one of them would let the device and the server
        // disagree about the order.
        const qint64 position = freePosition(context, PositionScope::attachmentLinks,
                                             {parentType, record.parentId}, link, record.position);
        context.captureRollback(SyncV5EntityType::attachmentLink, link);
        // The update leaves out attachment_id, parent_type and parent_id, because the id is made
        // from exactly these and a conflicting row therefore already holds the same values.
        context.execute(
            QStringLiteral(
                "INSERT INTO attachment_links (id, attachment_id, parent_type, parent_id, "
                "display_name, display_mime_type, position, created_at, deleted_at, "
                "server_version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL, 1) ON CONFLICT(id) DO "
                "UPDATE SET display_name = excluded.display_name, display_mime_type = "
                "excluded.display_mime_type, position = excluded.position, deleted_at = NULL"),
            {link, record.id, parentType, record.parentId, record.displayName, record.mimeType,
             position, context.nowEpochMs()},
            {QStringLiteral("attachment_links")});
        // The link's payload refers to the attachment by id, so its change is recorded after the
        // attachment's and is held back under the same condition.
        if (synced) {
            Json payload;
            payload["attachment_id"] = record.id.toStdString();
            payload["parent_type"] = parentType.toStdString();
            payload["parent_id"] = record.parentId.toStdString();
            payload["display_name"] = record.displayName.toStdString();
            payload["display_mime_type"] = record.mimeType.toStdString();
            payload["position"] = position;
            context.upsertChange(
                SyncV5EntityType::attachmentLink, link,
                existingLink ? existingLink->integer(QStringLiteral("server_version")) : 0,
                payload);
        }
    };
    co_await store_->write(action);
}

// Ends in one of three ways: nothing for an id that is unknown or already deleted, real removal of
// the rows for an unpublished attachment of an account, and otherwise deletion marks with one
// recorded deletion per live link and one for the attachment.
QCoro::Task<void> DriftAttachmentsRepository::deleteAttachment(QString attachmentId) {
    auto action = [attachmentId](DriftWriteContext& context) {
        const auto attachment = context.selectOne(
            QStringLiteral("SELECT storage_key, server_version FROM attachments WHERE id = ? AND "
                           "deleted_at IS NULL"),
            {attachmentId});
        if (!attachment) return;
        // Index 0 is storage_key, so the column order of the SELECT above matters. The account
        // test is needed because saves in a local profile store no key either; there the rows are
        // marked as deleted instead of being removed.
        if (context.isAccount() && attachment->at(0).isNull()) {
            // Never published: the server has never heard of it.
            context.execute(
                QStringLiteral("DELETE FROM attachment_transfers WHERE attachment_id = ?"),
                {attachmentId}, {QStringLiteral("attachment_transfers")});
            // There is no filter on deleted_at, so links that were already marked as deleted go
            // too. The attachment's own row goes last, and no transfer or link is left pointing to
            // a missing row in between.
            context.execute(QStringLiteral("DELETE FROM attachment_links WHERE attachment_id = ?"),
                            {attachmentId}, {QStringLiteral("attachment_links")});
            context.execute(QStringLiteral("DELETE FROM attachments WHERE id = ?"), {attachmentId},
                            {QStringLiteral("attachments")});
            return;
        }
        for (const auto& link :
             context.select(QStringLiteral("SELECT id, server_version FROM attachment_links WHERE "
                                           "attachment_id = ? AND deleted_at IS NULL ORDER BY id"),
                            {attachmentId})) {
            const QString id = link.text(QStringLiteral("id"));
            context.captureRollback(SyncV5EntityType::attachmentLink, id);
            context.execute(
                QStringLiteral("UPDATE attachment_links SET deleted_at = ? WHERE id = ?"),
                {context.nowEpochMs(), id}, {QStringLiteral("attachment_links")});
            context.deleteChange(SyncV5EntityType::attachmentLink, id,
                                 link.integer(QStringLiteral("server_version")));
        }
        // The attachment follows its links, so the deletions are recorded from the dependent rows
        // up to the one they refer to.
        context.captureRollback(SyncV5EntityType::attachment, attachmentId);
        context.execute(QStringLiteral("UPDATE attachments SET deleted_at = ? WHERE id = ?"),
                        {context.nowEpochMs(), attachmentId}, {QStringLiteral("attachments")});
        context.deleteChange(SyncV5EntityType::attachment, attachmentId,
                             attachment->integer(QStringLiteral("server_version")));
    };
    co_await store_->write(action);
}

}  // namespace vellumby
