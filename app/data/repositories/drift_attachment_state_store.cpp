/*
 * Keeps the state of attachment uploads and downloads in a table with one row per attachment and
 * direction. A transfer is queued as pending, marked in progress, and then either fails with an
 * optional retry time or finishes: a download's row is deleted, while a finished upload is
 * published as sync changes for the attachment and its links. At start-up, transfers left in
 * progress are set back to pending, failed ones without a live link are purged, and the ids whose
 * cached files must stay are gathered. For accounts, a certain kind of refused first publication
 * is also put back into the outbox before that. Broken preconditions are raised as state
 * exceptions with a short code.
 */
#include "data/repositories/drift_attachment_state_store.h"

#include <QRegularExpression>
#include <QUuid>
#include <algorithm>

#include "data/sync/sync_v5_stored_payload.h"
#include "domain/attachments/attachment_errors.h"
#include "sync/contracts/canonical_json.h"
#include "utils/json_text.h"

namespace vellumby {

namespace {

using Json = nlohmann::ordered_json;

const QStringList kTransfers{QStringLiteral("attachment_transfers")};
// Leaves attempt_count alone, so the attempt that was cut off still counts. With the state pending
// and no due time, the transfer is ready again at once.
const QString kRecoverInterrupted = QStringLiteral(
    "UPDATE attachment_transfers SET state = 'pending', next_attempt_at = NULL, last_error_code = "
    "'interrupted', updated_at = ? WHERE state = 'in_progress'");
// One link that is not marked deleted is enough to keep a failed transfer; links with a deleted_at
// do not count.
const QString kPurgeUnreferencedFailed = QStringLiteral(
    "DELETE FROM attachment_transfers WHERE state = 'failed' AND NOT EXISTS (SELECT 1 FROM "
    "attachment_links l WHERE l.attachment_id = attachment_transfers.attachment_id AND "
    "l.deleted_at IS NULL)");
// Retries are the attempts beyond the first: counts of 0, 1 and 3 add up to 0 + 0 + 2 = 2. SUM
// over an empty table is null, which COALESCE turns into 0.
const QString kQueueGauges = QStringLiteral(
    "SELECT count(*), COALESCE(SUM(CASE WHEN attempt_count > 1 THEN attempt_count - 1 ELSE 0 "
    "END), 0) FROM attachment_transfers");
// UNION ALL: the ids go into a set anyway, and a UNION would sort them in a temporary tree first
// (a third of a millisecond on a fresh connection, on the opening's path).
const QString kRetainedIds = QStringLiteral(
    "SELECT id FROM attachments WHERE deleted_at IS NULL UNION ALL SELECT attachment_id FROM "
    "attachment_transfers");

// What an opening needs, in the usual case that no transfer is to be set back or purged: the
// retained ids and, for the gauges, each transfer's state and attempts. One statement to
// compile and run on a fresh connection instead of four.
const QString kOpeningSurvey = QStringLiteral(
    "SELECT 0, id, NULL, 0 FROM attachments WHERE deleted_at IS NULL UNION ALL SELECT 1, "
    "attachment_id, state, attempt_count FROM attachment_transfers");

// What the opening's one unit on the worker gives.
struct OpeningRows {
    // Transfers set back from in_progress to pending; stays 0 when the survey finds nothing to
    // settle.
    int recovered = 0;
    qint64 queueSize = 0;
    qint64 retries = 0;
    QSet<QString> retained;
};

QSet<QString> idsOf(const SqlRows& rows) {
    QSet<QString> ids;
    for (const auto& row : rows) ids.insert(row.at(0).toText());
    return ids;
}
const QString kRecordColumns = QStringLiteral(
    "SELECT attachment_id, direction, local_path, state, attempt_count, last_error_code FROM "
    "attachment_transfers");
// Queueing, metadata and publishing share this query, so all three treat an attachment marked
// deleted as not found.
const QString kLiveAttachment = QStringLiteral(
    "SELECT id, content_hash, storage_key, original_name, mime_type, kind, size_bytes, "
    "server_version FROM attachments WHERE id = ? AND deleted_at IS NULL");

AttachmentStateException stateError(const char* code) {
    return AttachmentStateException(QLatin1String(code));
}

// A direction or state text that the enums do not know raises an error instead of being skipped,
// so one such row fails the whole list it is read with.
AttachmentTransferRecord recordOf(const SqlRow& row) {
    const auto direction =
        attachmentTransferDirectionFromText(row.text(QStringLiteral("direction")));
    const auto state = attachmentTransferStateFromText(row.text(QStringLiteral("state")));
    if (!direction || !state) throw stateError("invalid_transfer_row");
    AttachmentTransferRecord record;
    record.attachmentId = row.text(QStringLiteral("attachment_id"));
    record.direction = *direction;
    record.localPath = row.text(QStringLiteral("local_path"));
    record.state = *state;
    record.attemptCount = row.integer(QStringLiteral("attempt_count"));
    record.lastErrorCode = row.optText(QStringLiteral("last_error_code"));
    return record;
}

QList<AttachmentTransferRecord> recordsOf(const SqlRows& rows) {
    QList<AttachmentTransferRecord> records;
    for (const auto& row : rows) records << recordOf(row);
    return records;
}

// Gives an explicit null for a missing text, so the key is still present in the payload.
Json optionalJson(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json(nullptr);
}

// Whether a failed outbox row is an attachment's first publication that the server refused
// because it counted the attachment's and links' local version 1 as a server version.
bool isRejectedFirstPublication(SqliteConnection& c, const Json& changes, const Json& rollback) {
    // A publication holds the attachment and at least one link, because publishUploaded refuses an
    // attachment without links. A list of fewer than two changes therefore cannot be one.
    if (!changes.is_array() || changes.size() < 2 || !rollback.is_array()) return false;
    const Json& first = changes.front();
    if (!first.is_object() || first.value("entity_type", Json()) != "attachment" ||
        !first.contains("entity_id") || !first["entity_id"].is_string()) {
        return false;
    }
    const std::string attachmentId = first["entity_id"].get<std::string>();
    // Every change has to be an upsert on base version 1, and each one after the first a link to
    // the same attachment. A single exception rules out the whole row, so a mutation that mixes in
    // other edits is left alone.
    for (std::size_t index = 0; index < changes.size(); ++index) {
        const Json& change = changes[index];
        if (!change.is_object() || change.value("operation", Json()) != "upsert" ||
            change.value("base_server_version", Json()) != Json(1)) {
            return false;
        }
        if (index == 0) continue;
        const Json payload = change.value("payload", Json());
        if (change.value("entity_type", Json()) != "attachment_link" || !payload.is_object() ||
            payload.value("attachment_id", Json()) != Json(attachmentId)) {
            return false;
        }
    }
    // The snapshot has to show the attachment without a storage key before the mutation, which
    // means it had not been published yet. A missing key counts like a null one. Without an entry
    // for this attachment the answer stays false, and with several the last one decides.
    bool unpublishedBefore = false;
    for (const Json& entry : rollback) {
        if (!entry.is_object() || entry.value("entity_type", Json()) != "attachment" ||
            entry.value("entity_id", Json()) != Json(attachmentId)) {
            continue;
        }
        const Json row = entry.value("row", Json());
        unpublishedBefore =
            row.is_object() && (!row.contains("storage_key") || row["storage_key"].is_null());
    }
    if (!unpublishedBefore) return false;
    // The upload's row must still exist. Publishing does not remove it, and completeTransfer
    // deletes downloads only.
    return c
        .selectOne(QStringLiteral("SELECT 1 FROM attachment_transfers WHERE attachment_id = ? AND "
                                  "direction = 'upload'"),
                   {QString::fromStdString(attachmentId)})
        .has_value();
}

}  // namespace

DriftAttachmentStateStore::DriftAttachmentStateStore(std::shared_ptr<DriftRepositoryStore> store,
                                                     LocalAttachmentPaths paths)
    : store_(std::move(store)), paths_(std::move(paths)) {}

QCoro::Task<void> DriftAttachmentStateStore::queueTransfer(QString attachmentId,
                                                           AttachmentTransferDirection direction,
                                                           QString file, WriteLeaseContext leases) {
    // Refused before the path is resolved or the database is touched: a local profile may queue
    // downloads but no uploads.
    if (store_->scope().isLocalProfile() && direction == AttachmentTransferDirection::upload)
        throw stateError("upload_forbidden_for_local_profile");
    const QString localPath = paths_.relativeManagedPath(file);
    // Being a managed path is not enough; it has to be the blob file of this very attachment.
    // Comparing the relative forms also gives the text that is stored in the row.
    if (localPath != paths_.relativeManagedPath(paths_.blobFile(attachmentId)))
        throw stateError("invalid_local_path");
    const qint64 now = store_->now();
    const QString directionText = attachmentTransferDirectionText(direction);
    auto action = [attachmentId, directionText, localPath, now](SqliteConnection& c) {
        if (!c.selectOne(kLiveAttachment, {attachmentId})) throw stateError("attachment_not_found");
        // Queueing a pair that already has a row makes it pending again and clears its error and
        // due time, but keeps attempt_count and created_at. It therefore keeps its place in the
        // order of listReadyTransfers, and its earlier attempts still count as retries.
        c.execute(QStringLiteral(
                      "INSERT INTO attachment_transfers (attachment_id, direction, local_path, "
                      "state, attempt_count, next_attempt_at, last_error_code, created_at, "
                      "updated_at) VALUES (?, ?, ?, 'pending', 0, NULL, NULL, ?, ?) ON "
                      "CONFLICT(attachment_id, direction) DO UPDATE SET local_path = "
                      "excluded.local_path, state = 'pending', next_attempt_at = NULL, "
                      "last_error_code = NULL, updated_at = excluded.updated_at"),
                  {attachmentId, directionText, localPath, now, now});
    };
    co_await store_->localWrite(action, std::move(leases));
}

QCoro::Task<QList<AttachmentTransferRecord>> DriftAttachmentStateStore::listReadyTransfers() {
    SqlArgs args{store_->now(), kReadyBatch};
    // A failed transfer is ready once its due time has come: at now = 1000 a due time of 1000 is
    // listed and 1001 is not. One that failed without a due time is not offered until it is queued
    // again. The id and direction settle the order of rows created in the same millisecond.
    const SqlRows rows = co_await store_->select(
        kRecordColumns +
            QStringLiteral(" WHERE state = 'pending' OR (state = 'failed' AND next_attempt_at IS "
                           "NOT NULL AND next_attempt_at <= ?) ORDER BY created_at, "
                           "attachment_id, direction LIMIT ?"),
        std::move(args));
    co_return recordsOf(rows);
}

QCoro::Task<std::optional<AttachmentTransferRecord>> DriftAttachmentStateStore::getTransfer(
    QString attachmentId, AttachmentTransferDirection direction) {
    SqlArgs args{attachmentId, attachmentTransferDirectionText(direction)};
    const auto row = co_await store_->selectOne(
        kRecordColumns + QStringLiteral(" WHERE attachment_id = ? AND direction = ?"),
        std::move(args));
    if (!row) co_return std::nullopt;
    co_return recordOf(*row);
}

// Unlike listReadyTransfers this has no filter on the state and no limit, so transfers that are
// running or have failed for good are shown too. The order is the same.
Stream<QList<AttachmentTransferRecord>> DriftAttachmentStateStore::watchTransfers() {
    return store_
        ->watch(kRecordColumns + QStringLiteral(" ORDER BY created_at, attachment_id, direction"),
                kTransfers)
        .map(recordsOf);
}

// Counts the attempt at its start, so one that is cut off before it can report a failure is
// counted as well. The previous state is not checked; the row only has to exist.
QCoro::Task<void> DriftAttachmentStateStore::markInProgress(QString attachmentId,
                                                            AttachmentTransferDirection direction,
                                                            WriteLeaseContext leases) {
    SqlArgs args{store_->now(), attachmentId, attachmentTransferDirectionText(direction)};
    const int changed = co_await store_->execute(
        QStringLiteral("UPDATE attachment_transfers SET state = 'in_progress', attempt_count = "
                       "attempt_count + 1, next_attempt_at = NULL, last_error_code = NULL, "
                       "updated_at = ? WHERE attachment_id = ? AND direction = ?"),
        kTransfers, std::move(args), std::move(leases));
    // The attachment and direction identify one row, as the conflict target in queueTransfer
    // requires, so any count other than 1 means there was no such transfer.
    if (changed != 1) throw stateError("transfer_not_found");
}

QCoro::Task<void> DriftAttachmentStateStore::markFailed(QString attachmentId,
                                                        AttachmentTransferDirection direction,
                                                        QString code,
                                                        std::optional<qint64> nextAttemptAtMs,
                                                        WriteLeaseContext leases) {
    // Accepts 1 to 64 lower-case letters, digits and underscores, such as "not_found" but not "Not
    // found". It ends in \z because $ would also let a trailing newline through.
    static const QRegularExpression pattern(QStringLiteral("\\A[a-z0-9_]{1,64}\\z"));
    if (!pattern.match(code).hasMatch()) throw stateError("invalid_error_code");
    // The values follow the order of the question marks in the statement below. Without a retry
    // time a null is stored, which takes the transfer out of listReadyTransfers.
    SqlArgs args{nextAttemptAtMs, code, store_->now(), attachmentId,
                 attachmentTransferDirectionText(direction)};
    const int changed = co_await store_->execute(
        QStringLiteral("UPDATE attachment_transfers SET state = 'failed', next_attempt_at = ?, "
                       "last_error_code = ?, updated_at = ? WHERE attachment_id = ? AND "
                       "direction = ?"),
        kTransfers, std::move(args), std::move(leases));
    if (changed != 1) throw stateError("transfer_not_found");
}

QCoro::Task<void> DriftAttachmentStateStore::makeRetriesDue(WriteLeaseContext leases) {
    const qint64 now = store_->now();
    SqlArgs args{now, now};
    // Only due times still ahead are pulled in: at now = 1000 a due time of 5000 becomes 1000,
    // while 900 stays. A null fails the comparison, so failures without a planned retry are not
    // revived.
    co_await store_->execute(QStringLiteral("UPDATE attachment_transfers SET next_attempt_at = ? "
                                            "WHERE state = 'failed' AND next_attempt_at > ?"),
                             kTransfers, std::move(args), std::move(leases));
}

// Removes the download row only, so an upload of the same attachment is untouched. A missing row
// is no error, which makes a repeated call harmless.
QCoro::Task<void> DriftAttachmentStateStore::completeTransfer(QString attachmentId,
                                                              WriteLeaseContext leases) {
    SqlArgs args{attachmentId};
    co_await store_->execute(QStringLiteral("DELETE FROM attachment_transfers WHERE "
                                            "attachment_id = ? AND direction = 'download'"),
                             kTransfers, std::move(args), std::move(leases));
}

QCoro::Task<AttachmentTransferMetadata> DriftAttachmentStateStore::readTransferMetadata(
    QString attachmentId) {
    SqlArgs args{attachmentId};
    const auto row = co_await store_->selectOne(kLiveAttachment, std::move(args));
    if (!row) throw stateError("attachment_not_found");
    AttachmentTransferMetadata metadata;
    metadata.attachmentId = row->text(QStringLiteral("id"));
    metadata.sizeBytes = row->integer(QStringLiteral("size_bytes"));
    metadata.contentHash = row->text(QStringLiteral("content_hash"));
    metadata.storageKey = row->optText(QStringLiteral("storage_key"));
    metadata.mimeType = row->optText(QStringLiteral("mime_type"));
    co_return metadata;
}

// Makes all its checks before the first write, then stores the key and records the attachment and
// its live links in one context. The changes therefore travel together, with the attachment ahead
// of the links that name it.
QCoro::Task<void> DriftAttachmentStateStore::publishUploaded(QString attachmentId,
                                                             QString storageKey,
                                                             WriteLeaseContext leases) {
    auto action = [attachmentId, storageKey](DriftWriteContext& context) {
        const auto attachment = context.selectOne(kLiveAttachment, {attachmentId});
        if (!attachment) throw stateError("attachment_not_found");
        const auto upload = context.selectOne(
            QStringLiteral("SELECT state FROM attachment_transfers WHERE attachment_id = ? AND "
                           "direction = 'upload'"),
            {attachmentId});
        // Publishing has to come after markInProgress. A transfer that has since failed or been
        // set back to pending is refused.
        if (!upload || upload->text(QStringLiteral("state")) != QStringLiteral("in_progress"))
            throw stateError("upload_not_in_progress");
        const SqlRows links = context.select(
            QStringLiteral("SELECT id, parent_type, parent_id, display_name, display_mime_type, "
                           "position, server_version FROM attachment_links WHERE attachment_id = "
                           "? AND deleted_at IS NULL ORDER BY position, id"),
            {attachmentId});
        if (links.empty()) throw stateError("attachment_reference_missing");
        // Taken from the row as it was read before the update below. No storage key yet means the
        // attachment has not been published, so the attachment and its links are sent as new.
        const bool first = !attachment->optText(QStringLiteral("storage_key")).has_value();

        // Has to come before the key is stored: the snapshot must show the row without it, which
        // is what isRejectedFirstPublication later looks for.
        context.captureRollback(SyncV5EntityType::attachment, attachmentId);
        context.execute(QStringLiteral("UPDATE attachments SET storage_key = ? WHERE id = ?"),
                        {storageKey, attachmentId}, {QStringLiteral("attachments")});
        Json payload;
        payload["content_hash"] = attachment->text(QStringLiteral("content_hash")).toStdString();
        payload["storage_key"] = storageKey.toStdString();
        payload["original_name"] =
            optionalJson(attachment->optText(QStringLiteral("original_name")));
        payload["mime_type"] = sync_v5_stored_payload::value(
            SyncV5EntityType::attachment, "mime_type", (*attachment)[QStringLiteral("mime_type")]);
        payload["kind"] = attachment->text(QStringLiteral("kind")).toStdString();
        payload["size_bytes"] = attachment->integer(QStringLiteral("size_bytes"));
        // The local server_version cannot be used for a first publication, since it may read 1
        // before the server knows the attachment. Without a stored key the base is 0 even then;
        // with a key and version 4 it is 4.
        context.upsertChange(SyncV5EntityType::attachment, attachmentId,
                             first ? 0 : attachment->integer(QStringLiteral("server_version")),
                             payload);
        // The link rows themselves are not updated here; each is only captured and recorded. They
        // follow the attachment's rule for the base version, so a first publication sends them
        // with 0 too.
        for (const auto& link : links) {
            const QString linkId = link.text(QStringLiteral("id"));
            context.captureRollback(SyncV5EntityType::attachmentLink, linkId);
            Json linkPayload;
            linkPayload["attachment_id"] = attachmentId.toStdString();
            linkPayload["parent_type"] = link.text(QStringLiteral("parent_type")).toStdString();
            linkPayload["parent_id"] = link.text(QStringLiteral("parent_id")).toStdString();
            linkPayload["display_name"] =
                optionalJson(link.optText(QStringLiteral("display_name")));
            linkPayload["display_mime_type"] =
                optionalJson(link.optText(QStringLiteral("display_mime_type")));
            linkPayload["position"] = link.integer(QStringLiteral("position"));
            context.upsertChange(SyncV5EntityType::attachmentLink, linkId,
                                 first ? 0 : link.integer(QStringLiteral("server_version")),
                                 linkPayload);
        }
    };
    co_await store_->write(action, std::move(leases));
}

QCoro::Task<bool> DriftAttachmentStateStore::uploadPublicationPending(QString attachmentId) {
    // Only an account is asked about its outbox; for any other scope the answer is false without a
    // query.
    if (!store_->isAccount()) co_return false;
    SqlArgs args{attachmentId};
    // json_each opens up each outbox row's list, so the attachment is found at any position in it.
    // The state of the outbox row is not tested, so a failed publication counts as pending as
    // well.
    const auto row = co_await store_->selectOne(
        QStringLiteral("SELECT EXISTS (SELECT 1 FROM sync_outbox AS o, "
                       "json_each(o.ordered_changes_json) AS c WHERE json_extract(c.value, "
                       "'$.entity_type') = 'attachment' AND json_extract(c.value, '$.entity_id') "
                       "= ? AND json_extract(c.value, '$.operation') = 'upsert')"),
        std::move(args));
    co_return row && row->at(0).toInt64() == 1;
}

QCoro::Task<int> DriftAttachmentStateStore::repairRejectedFirstPublications(
    WriteLeaseContext leases) {
    auto action = [](SqliteConnection& c) {
        int repaired = 0;
        // Narrowed to rows that failed with this one code before any JSON is parsed; the finer
        // test on the content follows for each row.
        const SqlRows rows = c.select(
            QStringLiteral("SELECT mutation_id, ordered_changes_json, rollback_snapshot_json FROM "
                           "sync_outbox WHERE state = 'failed' AND last_error_code = 'not_found' "
                           "ORDER BY created_at, rowid"));
        for (const auto& row : rows) {
            Json changes =
                json_text::tryParse(row.text(QStringLiteral("ordered_changes_json")).toStdString());
            const Json rollback = json_text::tryParse(
                row.text(QStringLiteral("rollback_snapshot_json")).toStdString());
            // A row whose JSON does not parse, or that fails the test, is left as it is, and the
            // loop goes on with the next.
            if (changes.is_discarded() || rollback.is_discarded() ||
                !isRejectedFirstPublication(c, changes, rollback)) {
                continue;
            }
            // The test has shown that every change here carries base version 1, so all of them can
            // be set to 0 without looking at them again.
            for (Json& change : changes) change["base_server_version"] = 0;
            // The changed list goes out under a new mutation id, not under the one that was
            // refused; the old id is needed only to find the row. Attempts and error are cleared
            // so the row starts over, and the rollback snapshot is kept.
            c.execute(QStringLiteral("UPDATE sync_outbox SET mutation_id = ?, "
                                     "ordered_changes_json = ?, state = 'pending', attempt_count "
                                     "= 0, next_attempt_at = NULL, last_error_code = NULL WHERE "
                                     "mutation_id = ?"),
                      {QUuid::createUuid().toString(QUuid::WithoutBraces),
                       QString::fromStdString(writeCanonicalJson(changes)),
                       row.text(QStringLiteral("mutation_id"))});
            ++repaired;
        }
        return repaired;
    };
    co_return co_await store_->localWrite(action, std::move(leases));
}

QCoro::Task<int> DriftAttachmentStateStore::recoverInterruptedTransfers(WriteLeaseContext leases) {
    // The leases are copied for the repair and moved only into the last call, as both need them.
    // Repaired outbox rows are not part of the returned count, which covers transfers alone.
    if (store_->isAccount()) co_await repairRejectedFirstPublications(leases);
    SqlArgs args{store_->now()};
    co_return co_await store_->execute(kRecoverInterrupted, kTransfers, std::move(args),
                                       std::move(leases));
}

QCoro::Task<void> DriftAttachmentStateStore::purgeUnreferencedFailedTransfers(
    WriteLeaseContext leases) {
    co_await store_->execute(kPurgeUnreferencedFailed, kTransfers, SqlArgs(), std::move(leases));
}

QCoro::Task<void> DriftAttachmentStateStore::recordObservability() {
    const auto row = co_await store_->selectOne(kQueueGauges);
    // An aggregate without GROUP BY gives one row even over an empty table, so the row can be read
    // without a check.
    recordGauges(row->at(0).toInt64(), row->at(1).toInt64());
}

void DriftAttachmentStateStore::recordGauges(qint64 queueSize, qint64 retries) const {
    const auto& recorder = store_->database().observability();
    recorder.gauge(SyncV5ClientMetric::attachmentQueueSize, queueSize, store_->metricMode(),
                   SyncV5RepositorySurface::attachments);
    recorder.gauge(SyncV5ClientMetric::attachmentRetries, retries, store_->metricMode(),
                   SyncV5RepositorySurface::attachments);
}

// Includes the ids of all transfers, so an attachment marked deleted is still retained while a
// transfer for it exists.
QCoro::Task<QSet<QString>> DriftAttachmentStateStore::retainedCacheAttachmentIds() {
    const SqlRows rows = co_await store_->select(kRetainedIds);
    co_return idsOf(rows);
}

QCoro::Task<DriftAttachmentStateStore::Opening> DriftAttachmentStateStore::prepareOpening() {
    if (store_->isAccount()) co_await repairRejectedFirstPublications({});
    const qint64 now = store_->now();
    // One unit on the worker: each trip to it and back is a wait of its own at start-up.
    // Transfers left in progress or failed are set back and purged first; without any, what
    // the steps would read is what the survey already found and nothing is written.
    const auto action = [now](SqliteConnection& c) {
        OpeningRows rows;
        // Stays true while the survey meets only pending transfers. Then its own counts are final
        // and no second query is needed.
        bool settled = true;
        for (const SqlRow& row : c.select(kOpeningSurvey)) {
            // Both kinds of survey row carry the attachment's id in column 1, so it is added
            // before they are told apart. Kind 0 is an attachment and has no state to look at.
            rows.retained.insert(row.at(1).toText());
            if (row.at(0).toInt64() == 0) continue;
            const QString state = row.at(2).toText();
            if (state == QLatin1String("in_progress") || state == QLatin1String("failed")) {
                settled = false;
                // The counts are incomplete from here on, which does no harm because the branch
                // below replaces them and the ids.
                break;
            }
            ++rows.queueSize;
            // Matches the sum in kQueueGauges: 3 attempts add 2, 1 adds 0, and 0 attempts would
            // give -1 without the lower bound.
            rows.retries += std::max<qint64>(row.at(3).toInt64() - 1, 0);
        }
        // The order matters. Recovery and purge come first, so that the gauges and ids read
        // afterwards leave out the purged transfers. A failed transfer that a live link keeps also
        // leads here, although nothing may be changed for it.
        if (!settled) {
            rows.recovered = c.execute(kRecoverInterrupted, {now});
            c.execute(kPurgeUnreferencedFailed);
            const SqlRow gauges = DriftWriteContext::atMostOneRow(c.select(kQueueGauges)).value();
            rows.queueSize = gauges.at(0).toInt64();
            rows.retries = gauges.at(1).toInt64();
            rows.retained = idsOf(c.select(kRetainedIds));
        }
        // Stands outside the branch, so the table is marked even when the survey found nothing to
        // settle.
        c.markTouched(kTransfers.front());
        return rows;
    };
    const OpeningRows rows = co_await store_->localWrite(action);
    // The gauges are recorded once the unit has returned, from the values it brought back, so no
    // further query is needed.
    recordGauges(rows.queueSize, rows.retries);
    co_return Opening{rows.recovered, rows.retained};
}

}  // namespace vellumby
