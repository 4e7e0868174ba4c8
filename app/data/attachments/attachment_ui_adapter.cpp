/*
 * Joins stored attachment records with the transfer queue into the items the screens show, and
 * runs the steps that change or open them. Reading goes through watch, which hands the latest
 * value of both sources to merge. Adding, opening and retrying check the blob through the gateway,
 * queue a transfer where one is needed and then turn to the coordinator, so the queue entry has to
 * exist before the synchronization starts. Deleting and unlinking go to the linked-delete use
 * cases, which add also uses to undo a half-finished import.
 */
#include "data/attachments/attachment_ui_adapter.h"

#include <QDesktopServices>
#include <QHash>
#include <QSet>
#include <QThreadPool>
#include <QUuid>

#include "data/attachments/attachment_file_io.h"
#include "data/sync/streaming_sha256.h"
#include "domain/attachments/attachment_errors.h"
#include "domain/attachments/attachment_policy.h"
#include "utils/list_positions.h"

namespace vellumby {

namespace {

RepositoryAttachmentKind repositoryKindOf(AttachmentKind kind) {
    switch (kind) {
        case AttachmentKind::image:
            return RepositoryAttachmentKind::image;
        case AttachmentKind::document:
            return RepositoryAttachmentKind::document;
        case AttachmentKind::video:
            return RepositoryAttachmentKind::video;
    }
    return RepositoryAttachmentKind::other;
}

// Takes the bytes by value so that the coroutine and the pool's thread each hold their own
// reference to the shared buffer. The hash is computed off the calling thread and comes back as
// hex text, the form in which add compares it with the stored content hashes.
QCoro::Task<QString> sha256Of(QByteArray bytes) {
    std::function<QString()> hashing = [bytes] {
        StreamingSha256 sha256;
        sha256.addData(bytes);
        return QString::fromLatin1(sha256.result().toHex());
    };
    co_return co_await attachment_io::offThread(*QThreadPool::globalInstance(), std::move(hashing));
}

}  // namespace

AttachmentUiAdapter::AttachmentUiAdapter(RepositoryScope scope,
                                         std::shared_ptr<AttachmentsRepository> attachments,
                                         std::shared_ptr<AttachmentBlobGateway> gateway,
                                         std::shared_ptr<LinkedDeleteUseCases> deletes,
                                         std::shared_ptr<SyncCoordinator> coordinator, IdSource ids)
    : scope_(std::move(scope)),
      attachments_(std::move(attachments)),
      gateway_(std::move(gateway)),
      deletes_(std::move(deletes)),
      coordinator_(std::move(coordinator)),
      ids_(std::move(ids)) {
    if (!ids_) ids_ = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
}

QString AttachmentUiAdapter::mimeTypeOf(const QString& fileName) {
    static const QHash<QString, QString> types = {
        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},     {"png", "image/png"},
        {"gif", "image/gif"},       {"bmp", "image/bmp"},       {"webp", "image/webp"},
        {"pdf", "application/pdf"}, {"txt", "text/plain"},      {"csv", "text/csv"},
        {"mp4", "video/mp4"},       {"mov", "video/quicktime"}, {"webm", "video/webm"}};
    QString name = fileName.toLower();
    // Cut before the dot is looked for, or a dot in the query would win: "Plan.PDF?v=1.2" becomes
    // "plan.pdf" and gives "pdf", where the uncut name would give "2".
    if (const qsizetype query = name.indexOf(QLatin1Char('?')); query >= 0) name.truncate(query);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name without a dot has an empty extension and falls to application/octet-stream; ".pdf"
    // has its dot at 0 and still counts as a PDF.
    const QString extension = dot >= 0 ? name.mid(dot + 1) : QString();
    return types.value(extension, QStringLiteral("application/octet-stream"));
}

QList<AttachmentUiItem> AttachmentUiAdapter::merge(const QList<AttachmentRecord>& records,
                                                   const QList<AttachmentTransferRecord>& transfers,
                                                   bool account) {
    QHash<QString, AttachmentTransferRecord> byAttachment;
    // One transfer is kept per attachment: if the list held two for the same id, the later one
    // would replace the earlier.
    for (const auto& transfer : transfers) byAttachment.insert(transfer.attachmentId, transfer);
    QList<AttachmentUiItem> items;
    for (const auto& record : records) {
        AttachmentUiItem item;
        item.record = record;
        const auto found = byAttachment.constFind(record.id);
        if (found == byAttachment.constEnd()) {
            // Without a transfer the storage key decides, and only in an account: no key means the
            // blob has not reached the server. Outside an account a record without a transfer is
            // ready.
            item.phase = account && !record.storageKey ? AttachmentUiPhase::localOnly
                                                       : AttachmentUiPhase::ready;
        } else {
            const bool upload = found->direction == AttachmentTransferDirection::upload;
            switch (found->state) {
                case AttachmentTransferState::failed:
                    item.phase = AttachmentUiPhase::failed;
                    break;
                case AttachmentTransferState::pending:
                    item.phase = upload ? AttachmentUiPhase::uploadPending
                                        : AttachmentUiPhase::downloadPending;
                    break;
                case AttachmentTransferState::inProgress:
                    item.phase =
                        upload ? AttachmentUiPhase::uploading : AttachmentUiPhase::downloading;
                    break;
            }
            // Copied in each state, not just failed, so a pending transfer that waits for another
            // try can still show why the last one did not succeed.
            item.lastErrorCode = found->lastErrorCode;
        }
        items << item;
    }
    return items;
}

Stream<QList<AttachmentUiItem>> AttachmentUiAdapter::watch(QString parentId) {
    auto records = attachments_->watchAttachments(parentId);
    auto transfers = gateway_->watchTransfers();
    const bool account = scope_.isOnlineAccount();
    return Stream<QList<AttachmentUiItem>>(
        [records, transfers, account](Stream<QList<AttachmentUiItem>>::DataSink onData,
                                      Stream<QList<AttachmentUiItem>>::ErrorSink onError) {
            struct Latest {
                QList<AttachmentRecord> records;
                QList<AttachmentTransferRecord> transfers;
                bool haveRecords = false;
                bool haveTransfers = false;
                bool open = true;
            };
            // Shared by both listeners and the cancel action, which outlive this call.
            auto latest = std::make_shared<Latest>();
            // Nothing until both sources have spoken: a list made of one of them alone would
            // show no attachments, or phases without their transfers.
            auto publish = [latest, onData, account] {
                if (latest->open && latest->haveRecords && latest->haveTransfers)
                    onData(merge(latest->records, latest->transfers, account));
            };
            auto first = std::make_shared<Subscription>(records.listen(
                [latest, publish](const QList<AttachmentRecord>& value) {
                    latest->records = value;
                    latest->haveRecords = true;
                    publish();
                },
                onError));
            auto second = std::make_shared<Subscription>(transfers.listen(
                [latest, publish](const QList<AttachmentTransferRecord>& value) {
                    latest->transfers = value;
                    latest->haveTransfers = true;
                    publish();
                },
                onError));
            // Closing comes first, so a value that still arrives while the two sources are being
            // cancelled is dropped by publish. The captured subscriptions live as long as the one
            // returned here.
            return Subscription([latest, first, second] {
                latest->open = false;
                first->cancel();
                second->cancel();
            });
        });
}

// Checks the whole selection first, then takes the files one by one: hash, blob, metadata, upload
// entry. A failure at any file undoes the earlier ones too and is thrown again after the clean-up.
QCoro::Task<QList<AttachmentRecord>> AttachmentUiAdapter::add(
    QString parentId, RepositoryAttachmentParentType parentType, QList<PendingAttachment> files) {
    if (files.isEmpty()) co_return QList<AttachmentRecord>();
    if (parentType == RepositoryAttachmentParentType::personEvent)
        throw AttachmentUiException(QStringLiteral("unsupported_plaintext_parent"));

    const QList<AttachmentRecord> existing =
        co_await firstOf(attachments_->watchAttachments(parentId));
    qint64 existingBytes = 0;
    qint64 basePosition = 0;
    QSet<QString> hashes;
    for (const auto& record : existing) {
        existingBytes += record.sizeBytes;
        hashes.insert(record.contentHash);
        // Ends as the highest value over the present attachments, so the new files are placed
        // relative to the last one whatever order the list came in. It stays 0 for a parent
        // without attachments.
        basePosition = std::max(basePosition, positionAfter(record.position, 1));
    }
    // The present bytes and count go in as well, so the selection is judged together with what the
    // parent already holds.
    const AttachmentPickResult checked =
        AttachmentPolicy::validateSelection(files, existingBytes, int(existing.size()));
    // One rejected file refuses the whole selection, before anything is stored; the exception
    // carries the names of the rejected files.
    if (!checked.rejected.isEmpty()) {
        QStringList names;
        for (const auto& rejected : checked.rejected) names << rejected.name;
        throw AttachmentUiException(QStringLiteral("selection_rejected"),
                                    names.join(QStringLiteral(", ")));
    }

    QList<AttachmentRecord> saved;
    QStringList imported;
    std::exception_ptr failure;
    try {
        for (int index = 0; index < checked.accepted.size(); ++index) {
            const PendingAttachment& file = checked.accepted[index];
            const QString hash = co_await sha256Of(file.bytes);
            // The set grows with each file of this call, so it catches copies within the selection
            // as well as copies of present attachments. With the same picture picked twice, the
            // second one throws and the first is taken back.
            if (hashes.contains(hash))
                throw AttachmentUiException(QStringLiteral("duplicate_content"), file.name);
            hashes.insert(hash);
            const QString id = ids_();
            // Noted before the import starts, so that a blob whose import fails midway is
            // discarded too.
            imported << id;
            auto importing = gateway_->importPending(id, file);  // an aggregate: the trap
            const ImportedAttachmentBlob blob = co_await std::move(importing);
            AttachmentRecord record;
            record.id = id;
            record.parentId = parentId;
            record.displayName = file.name;
            record.kind = repositoryKindOf(file.kind);
            // Size and hash come from the blob as it was stored, since later verification compares
            // the file with exactly these two values.
            record.sizeBytes = blob.sizeBytes;
            record.contentHash = blob.sha256;
            record.parentType = parentType;
            record.position = positionAfter(basePosition, index);
            record.mimeType = mimeTypeOf(file.name);
            auto saving = attachments_->saveMetadata(record);
            co_await std::move(saving);
            // Listed before the upload is queued: if queueing throws, the record is already among
            // those to delete.
            saved << record;
            if (scope_.isOnlineAccount()) co_await gateway_->queueUpload(id);
        }
    } catch (...) {
        // A catch block cannot contain co_await, so the exception is kept here and the clean-up
        // runs after the block.
        failure = std::current_exception();
    }
    if (failure) {
        // All or nothing: what was stored goes again, newest first; failures of this
        // clean-up are ignored.
        for (auto it = saved.crbegin(); it != saved.crend(); ++it) {
            try {
                co_await deletes_->deleteAttachment(it->id);
            } catch (...) {
            }
        }
        // Covers more than the loop above: it also reaches ids whose metadata was never saved.
        // Each call has its own try, so one failure does not keep the rest from being removed.
        for (const QString& id : imported) {
            try {
                co_await gateway_->discardLocalBlob(id);
            } catch (...) {
            }
        }
        std::rethrow_exception(failure);
    }
    if (scope_.isOnlineAccount()) coordinator_->notifyLocalChange();
    co_return saved;
}

QCoro::Task<bool> AttachmentUiAdapter::verifiedLocally(AttachmentRecord record) {
    try {
        co_return co_await gateway_->hasVerifiedLocalBlob(record);
    } catch (const AttachmentFileException&) {
        // Kept by the gateway: a later look may read it.
        throw AttachmentUiException(QStringLiteral("local_blob_unreadable"));
    }
}

// An empty result covers a damaged blob as well as an absent one, because the gateway deletes a
// damaged file and then reports it as missing. Other file errors must not end as empty, or
// prepareOpen would download over a blob that is merely unreadable for now.
QCoro::Task<std::optional<QUrl>> AttachmentUiAdapter::locatedLocally(AttachmentRecord record) {
    try {
        co_return co_await gateway_->verifiedLocalUri(record);
    } catch (const AttachmentFileException& error) {
        if (error.code() == QLatin1String("local_blob_missing")) co_return std::nullopt;
        throw AttachmentUiException(QStringLiteral("local_blob_unreadable"));
    }
}

QCoro::Task<QUrl> AttachmentUiAdapter::prepareOpen(AttachmentUiItem item) {
    const AttachmentRecord record = item.record;
    // One verification when the blob is here; a download and another look when it is not.
    auto locating = locatedLocally(record);
    std::optional<QUrl> located = co_await std::move(locating);
    if (!located) {
        // Without an account or a storage key there is no server copy to fetch, so a missing blob
        // is final here.
        if (scope_.isLocalProfile() || !record.storageKey)
            throw AttachmentUiException(QStringLiteral("local_blob_missing"));
        co_await gateway_->queueDownload(record.id);
        co_await coordinator_->synchronize();
        auto again = locatedLocally(record);
        // Success is judged by the verified file, not by the synchronization having returned,
        // which may leave the download unfinished.
        located = co_await std::move(again);
        if (!located) throw AttachmentUiException(QStringLiteral("download_failed"));
    }
    co_return *located;
}

QCoro::Task<void> AttachmentUiAdapter::open(AttachmentUiItem item) {
    auto preparing = prepareOpen(item);
    // The address is not used: this step only makes sure that an intact blob is here, from which
    // the copy is then made.
    co_await std::move(preparing);
    std::optional<QUrl> copy;
    try {
        auto copying = gateway_->openableCopyUri(item.record);
        copy = co_await std::move(copying);
    } catch (const Error&) {
        // Told as the opening's failure.
    }
    // Without a copy the desktop is not asked at all; both cases give the same code.
    if (!copy || !QDesktopServices::openUrl(*copy))
        throw AttachmentUiException(QStringLiteral("open_failed"));
}

// The blob and the storage key decide. Intact with a key: nothing is left to do, and no
// synchronization runs. Intact without a key: upload. Not intact with a key: download. Neither:
// there is no source left, so it throws.
QCoro::Task<void> AttachmentUiAdapter::retry(AttachmentUiItem item) {
    const AttachmentRecord record = item.record;
    auto verifying = verifiedLocally(record);
    const bool verified = co_await std::move(verifying);
    if (verified && record.storageKey) co_return;
    if (verified) {
        co_await gateway_->queueUpload(record.id);
    } else if (!record.storageKey) {
        throw AttachmentUiException(QStringLiteral("local_blob_missing"));
    } else {
        co_await gateway_->queueDownload(record.id);
    }
    co_await coordinator_->synchronize();
}

QCoro::Task<void> AttachmentUiAdapter::deleteEverywhere(AttachmentRecord record) {
    co_await deletes_->deleteAttachment(record.id);
}

QCoro::Task<void> AttachmentUiAdapter::unlink(AttachmentRecord record) {
    co_await deletes_->unlinkAttachment(record.id, record.parentId, record.parentType);
}

}  // namespace vellumby
