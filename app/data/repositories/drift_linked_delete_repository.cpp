#include "data/repositories/drift_linked_delete_repository.h"

#include <QSet>

#include "data/repositories/note_rows.h"

namespace vellumby {

namespace {

using Parents = QList<QPair<QString, QString>>;

QString tableOf(SyncV5EntityType type) {
    const auto table = syncV5EntityTypeInfo(type).table;
    return QString::fromLatin1(table.data(), qsizetype(table.size()));
}

// The only conditions that an entity read adds to its statement text.
enum class ExtraPredicate { none, page };

// The entity's server version while it is live (and, with a predicate, meets it).
std::optional<qint64> liveVersion(DriftWriteContext& context, SyncV5EntityType type,
                                  const QString& id, ExtraPredicate extra = ExtraPredicate::none) {
    QString sql = QStringLiteral("SELECT id, server_version FROM ") + tableOf(type) +
                  QStringLiteral(" WHERE id = ? AND deleted_at IS NULL ");
    if (extra == ExtraPredicate::page) sql += QStringLiteral("AND document_type = 'page'");
    const auto row = context.selectOne(sql, {id});
    if (!row) return std::nullopt;
    return row->integer(QStringLiteral("server_version"));
}

// The deferred building blocks: they only read rows and record changes.

void queueEntityDelete(DriftWriteContext& context, SyncV5EntityType type, const QString& id,
                       ExtraPredicate extra = ExtraPredicate::none) {
    if (const auto version = liveVersion(context, type, id, extra))
        context.deleteChange(type, id, *version);
}

QString placeholders(qsizetype count) {
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i) marks << QStringLiteral("?");
    return marks.join(QLatin1Char(','));
}

// The live links of the parents whose attachment is live and uploaded, and each of those
// attachments that is left without another live link.
void queueAttachmentGraph(DriftWriteContext& context, const Parents& parents) {
    if (parents.isEmpty()) return;
    QStringList conditions;
    SqlArgs args;
    for (const auto& [type, id] : parents) {
        conditions << QStringLiteral("(parent_type = ? AND parent_id = ?)");
        args.push_back(type);
        args.push_back(id);
    }
    const auto links = context.select(
        QStringLiteral(
            "SELECT l.id, l.attachment_id, l.server_version FROM attachment_links l JOIN "
            "attachments a ON a.id = l.attachment_id WHERE l.deleted_at IS NULL AND a.deleted_at "
            "IS NULL AND a.storage_key IS NOT NULL AND (") +
            conditions.join(QStringLiteral(" OR ")) + QStringLiteral(") ORDER BY l.id"),
        args);
    QSet<QString> linkIds;
    QStringList attachments;
    for (const auto& link : links) {
        const QString id = link.text(QStringLiteral("id"));
        context.deleteChange(SyncV5EntityType::attachmentLink, id,
                             link.integer(QStringLiteral("server_version")));
        linkIds.insert(id);
        const QString attachment = link.text(QStringLiteral("attachment_id"));
        if (!attachments.contains(attachment)) attachments << attachment;
    }
    for (const auto& attachment : attachments) {
        bool linkedElsewhere = false;
        for (const auto& other : context.select(
                 QStringLiteral(
                     "SELECT id FROM attachment_links WHERE attachment_id = ? AND deleted_at IS "
                     "NULL"),
                 {attachment})) {
            linkedElsewhere =
                linkedElsewhere || !linkIds.contains(other.text(QStringLiteral("id")));
        }
        if (!linkedElsewhere) queueEntityDelete(context, SyncV5EntityType::attachment, attachment);
    }
}

void queueNotes(DriftWriteContext& context, const QStringList& noteIds) {
    if (noteIds.isEmpty()) return;
    Parents parents;
    SqlArgs args;
    for (const auto& id : noteIds) {
        parents.append({QStringLiteral("note"), id});
        args.push_back(id);
    }
    queueAttachmentGraph(context, parents);
    const QString in = placeholders(noteIds.size());
    for (const auto& link :
         context.select(QStringLiteral("SELECT id, server_version FROM note_tags "
                                       "WHERE note_id IN (") +
                            in + QStringLiteral(") AND deleted_at IS NULL ORDER BY id"),
                        args)) {
        context.deleteChange(SyncV5EntityType::noteTag, link.text(QStringLiteral("id")),
                             link.integer(QStringLiteral("server_version")));
    }
    for (const auto& note :
         context.select(QStringLiteral("SELECT id, server_version FROM notes WHERE id IN (") + in +
                            QStringLiteral(") AND deleted_at IS NULL ORDER BY id"),
                        args)) {
        context.deleteChange(SyncV5EntityType::note, note.text(QStringLiteral("id")),
                             note.integer(QStringLiteral("server_version")));
    }
}

void queueChildren(DriftWriteContext& context, SyncV5EntityType type, const QString& personId) {
    for (const auto& row : context.select(
             QStringLiteral("SELECT id, server_version FROM ") + tableOf(type) +
                 QStringLiteral(" WHERE person_id = ? AND deleted_at IS NULL ORDER BY id"),
             {personId})) {
        context.deleteChange(type, row.text(QStringLiteral("id")),
                             row.integer(QStringLiteral("server_version")));
    }
}

// An upsert of a note that stays, with the given columns cleared in its payload.
void queueDetach(DriftWriteContext& context, const SqlRow& note,
                 std::initializer_list<const char*> clearedColumns) {
    auto payload = NoteRows::notePayloadFromRow(note);
    for (const char* column : clearedColumns) payload[column] = nullptr;
    context.upsertChange(SyncV5EntityType::note, note.text(QStringLiteral("id")),
                         note.integer(QStringLiteral("server_version")), payload);
}

// A task or a note: nothing unless the note itself is live.
void queueNoteGraph(DriftWriteContext& context, const QString& id) {
    if (!liveVersion(context, SyncV5EntityType::note, id)) return;
    queueNotes(context, {id});
}

void queuePageGraph(DriftWriteContext& context, const QString& id) {
    // Only a live page: the same id of a journal day deletes nothing, as a local delete does.
    if (!liveVersion(context, SyncV5EntityType::document, id, ExtraPredicate::page)) return;
    queueAttachmentGraph(context, {{QStringLiteral("page"), id}});
    QStringList notes;
    for (const auto& note :
         context.select(QStringLiteral("SELECT id FROM notes WHERE document_id = ? AND deleted_at "
                                       "IS NULL ORDER BY id"),
                        {id})) {
        notes << note.text(QStringLiteral("id"));
    }
    queueNotes(context, notes);
    queueEntityDelete(context, SyncV5EntityType::document, id, ExtraPredicate::page);
}

void queuePersonGraph(DriftWriteContext& context, const QString& id) {
    if (!liveVersion(context, SyncV5EntityType::person, id)) return;
    Parents events;
    for (const auto& event :
         context.select(QStringLiteral("SELECT id FROM person_events WHERE person_id = ? AND "
                                       "deleted_at IS NULL ORDER BY id"),
                        {id})) {
        events.append({QStringLiteral("person_event"), event.text(QStringLiteral("id"))});
    }
    queueAttachmentGraph(context, events);
    for (const auto& note : context.select(
             QStringLiteral(
                 "SELECT * FROM notes WHERE person_id = ? AND deleted_at IS NULL ORDER BY id"),
             {id})) {
        if (!note[QStringLiteral("reminder_id")].isNull()) {
            queueNotes(context, {note.text(QStringLiteral("id"))});
        } else {
            queueDetach(context, note, {"person_id", "reminder_id", "important_date_id"});
        }
    }
    for (const auto type : {SyncV5EntityType::personAlias, SyncV5EntityType::personFact,
                            SyncV5EntityType::personImportantDate, SyncV5EntityType::personEvent}) {
        queueChildren(context, type, id);
    }
    queueEntityDelete(context, SyncV5EntityType::person, id);
}

void queueEventGraph(DriftWriteContext& context, const QString& id) {
    if (!liveVersion(context, SyncV5EntityType::personEvent, id)) return;
    queueAttachmentGraph(context, {{QStringLiteral("person_event"), id}});
    queueEntityDelete(context, SyncV5EntityType::personEvent, id);
}

void queueCategoryGraph(DriftWriteContext& context, const QString& id) {
    if (!liveVersion(context, SyncV5EntityType::category, id)) return;
    for (const auto& note : context.select(
             QStringLiteral(
                 "SELECT * FROM notes WHERE category_id = ? AND deleted_at IS NULL ORDER BY id"),
             {id})) {
        queueDetach(context, note, {"category_id"});
    }
    queueEntityDelete(context, SyncV5EntityType::category, id);
}

void queueAttachmentDelete(DriftWriteContext& context, const QString& id) {
    if (!liveVersion(context, SyncV5EntityType::attachment, id)) return;
    for (const auto& link : context.select(
             QStringLiteral("SELECT id, server_version FROM attachment_links WHERE attachment_id "
                            "= ? AND deleted_at IS NULL ORDER BY id"),
             {id})) {
        context.deleteChange(SyncV5EntityType::attachmentLink, link.text(QStringLiteral("id")),
                             link.integer(QStringLiteral("server_version")));
    }
    queueEntityDelete(context, SyncV5EntityType::attachment, id);
}

void queueUnlink(DriftWriteContext& context, const QString& attachmentId, const QString& parentType,
                 const QString& parentId) {
    const auto link = context.selectOne(
        QStringLiteral("SELECT id, server_version FROM attachment_links WHERE attachment_id = ? "
                       "AND parent_type = ? AND parent_id = ? AND deleted_at IS NULL"),
        {attachmentId, parentType, parentId});
    if (!link) return;
    const QString linkId = link->text(QStringLiteral("id"));
    context.deleteChange(SyncV5EntityType::attachmentLink, linkId,
                         link->integer(QStringLiteral("server_version")));
    if (!context.selectOne(QStringLiteral("SELECT 1 FROM attachment_links WHERE attachment_id = ? "
                                          "AND id != ? AND deleted_at IS NULL LIMIT 1"),
                           {attachmentId, linkId})) {
        queueEntityDelete(context, SyncV5EntityType::attachment, attachmentId);
    }
}

// The local deletes of a note, a page and a category, as their repositories perform them.

void deletePageLocally(DriftWriteContext& context, const QString& id) {
    const auto page = context.selectOne(
        QStringLiteral("SELECT server_version FROM documents WHERE id = ? AND document_type = "
                       "'page' AND deleted_at IS NULL"),
        {id});
    if (!page) return;
    NoteRows::deleteAttachmentsForParents(context, {{QStringLiteral("page"), id}});
    for (const auto& note : context.select(
             QStringLiteral("SELECT id FROM notes WHERE document_id = ? AND deleted_at IS NULL"),
             {id})) {
        NoteRows::deleteNoteWithLinks(context, note.text(QStringLiteral("id")));
    }
    context.captureRollback(SyncV5EntityType::document, id);
    context.execute(QStringLiteral("UPDATE documents SET deleted_at = ?, updated_at = ?, "
                                   "local_revision = local_revision + 1 WHERE id = ?"),
                    {context.nowEpochMs(), context.nowEpochMs(), id},
                    {QStringLiteral("documents")});
    NoteRows::deleteFts(context, QStringLiteral("document"), id);
    context.deleteChange(SyncV5EntityType::document, id, page->at(0).toInt64());
}

void deleteCategoryLocally(DriftWriteContext& context, const QString& id) {
    const auto category = context.selectOne(
        QStringLiteral("SELECT server_version FROM categories WHERE id = ? AND deleted_at IS NULL"),
        {id});
    if (!category) return;
    for (const auto& note : context.select(
             QStringLiteral(
                 "SELECT * FROM notes WHERE category_id = ? AND deleted_at IS NULL ORDER BY id"),
             {id})) {
        const QString noteId = note.text(QStringLiteral("id"));
        context.captureRollback(SyncV5EntityType::note, noteId, note);
        context.execute(QStringLiteral("UPDATE notes SET category_id = NULL, updated_at = ?, "
                                       "local_revision = local_revision + 1 WHERE id = ?"),
                        {context.nowEpochMs(), noteId}, {QStringLiteral("notes")});
        const auto row =
            context.selectOne(QStringLiteral("SELECT * FROM notes WHERE id = ?"), {noteId});
        context.upsertChange(SyncV5EntityType::note, noteId,
                             note.integer(QStringLiteral("server_version")),
                             NoteRows::notePayloadFromRow(*row));
    }
    context.captureRollback(SyncV5EntityType::category, id);
    context.execute(
        QStringLiteral("UPDATE categories SET deleted_at = ?, updated_at = ? WHERE id = ?"),
        {context.nowEpochMs(), context.nowEpochMs(), id}, {QStringLiteral("categories")});
    context.deleteChange(SyncV5EntityType::category, id, category->at(0).toInt64());
}

LinkedDeleteState stateOf(DeferredDeleteState state) {
    switch (state) {
        case DeferredDeleteState::pending:
            return LinkedDeleteState::pending;
        case DeferredDeleteState::applied:
            return LinkedDeleteState::applied;
        case DeferredDeleteState::rejected:
            return LinkedDeleteState::rejected;
    }
    return LinkedDeleteState::pending;
}

}  // namespace

DriftLinkedDeleteRepository::DriftLinkedDeleteRepository(
    std::shared_ptr<DriftRepositoryStore> store)
    : store_(std::move(store)), tasks_(store_), people_(store_), attachments_(store_) {}

QCoro::Task<LinkedDeleteTicket> DriftLinkedDeleteRepository::run(LinkedDeleteKind kind,
                                                                 QString entityId,
                                                                 LocalDelete localDelete,
                                                                 DeferredDelete deferredDelete) {
    LinkedDeleteTicket ticket;
    ticket.kind = kind;
    ticket.entityId = entityId;
    ticket.state = LinkedDeleteState::applied;
    if (!store_->isAccount()) {
        co_await localDelete();
        co_return ticket;
    }
    const auto mutationId =
        co_await store_->queueDeferredDelete(deferredDelete, entityId, linkedDeleteKindText(kind));
    if (mutationId) {
        ticket.state = LinkedDeleteState::pending;
        ticket.mutationId = mutationId;
    }
    co_return ticket;
}

QCoro::Task<LinkedDeleteTicket> DriftLinkedDeleteRepository::deleteTask(QString id, bool reminder) {
    LocalDelete local = [this, id] { return tasks_.deleteTask(id); };
    DeferredDelete deferred = [id](DriftWriteContext& context) { queueNoteGraph(context, id); };
    co_return co_await run(reminder ? LinkedDeleteKind::reminder : LinkedDeleteKind::task, id,
                           local, deferred);
}

QCoro::Task<LinkedDeleteTicket> DriftLinkedDeleteRepository::deleteNote(QString id) {
    LocalDelete local = [this, id] {
        return store_->write(
            [id](DriftWriteContext& context) { NoteRows::deleteNoteWithLinks(context, id); });
    };
    DeferredDelete deferred = [id](DriftWriteContext& context) { queueNoteGraph(context, id); };
    co_return co_await run(LinkedDeleteKind::note, id, local, deferred);
}

QCoro::Task<LinkedDeleteTicket> DriftLinkedDeleteRepository::deletePage(QString id) {
    LocalDelete local = [this, id] {
        return store_->write([id](DriftWriteContext& context) { deletePageLocally(context, id); });
    };
    DeferredDelete deferred = [id](DriftWriteContext& context) { queuePageGraph(context, id); };
    co_return co_await run(LinkedDeleteKind::page, id, local, deferred);
}

QCoro::Task<LinkedDeleteTicket> DriftLinkedDeleteRepository::deletePerson(QString id) {
    LocalDelete local = [this, id] { return people_.deletePerson(id); };
    DeferredDelete deferred = [id](DriftWriteContext& context) { queuePersonGraph(context, id); };
    co_return co_await run(LinkedDeleteKind::person, id, local, deferred);
}

QCoro::Task<LinkedDeleteTicket> DriftLinkedDeleteRepository::deleteEvent(QString id) {
    LocalDelete local = [this, id] { return people_.deleteEvent(id); };
    DeferredDelete deferred = [id](DriftWriteContext& context) { queueEventGraph(context, id); };
    co_return co_await run(LinkedDeleteKind::event, id, local, deferred);
}

QCoro::Task<LinkedDeleteTicket> DriftLinkedDeleteRepository::deleteCategory(QString id) {
    LocalDelete local = [this, id] {
        return store_->write(
            [id](DriftWriteContext& context) { deleteCategoryLocally(context, id); });
    };
    DeferredDelete deferred = [id](DriftWriteContext& context) { queueCategoryGraph(context, id); };
    co_return co_await run(LinkedDeleteKind::category, id, local, deferred);
}

QCoro::Task<bool> DriftLinkedDeleteRepository::isUnpublished(QString attachmentId) {
    SqlArgs args{attachmentId};
    const auto row = co_await store_->selectOne(
        QStringLiteral("SELECT storage_key FROM attachments WHERE id = ? AND deleted_at IS NULL"),
        std::move(args));
    co_return row && row->at(0).isNull();
}

QCoro::Task<LinkedDeleteTicket> DriftLinkedDeleteRepository::deleteAttachment(QString id) {
    LocalDelete local = [this, id] { return attachments_.deleteAttachment(id); };
    // A file that was never uploaded is known to this device alone: deleted at once.
    bool unpublished = false;
    if (store_->isAccount()) unpublished = co_await isUnpublished(id);
    if (unpublished) {
        co_await local();
        LinkedDeleteTicket ticket;
        ticket.kind = LinkedDeleteKind::attachment;
        ticket.entityId = id;
        co_return ticket;
    }
    DeferredDelete deferred = [id](DriftWriteContext& context) {
        queueAttachmentDelete(context, id);
    };
    co_return co_await run(LinkedDeleteKind::attachment, id, local, deferred);
}

QCoro::Task<void> DriftLinkedDeleteRepository::unlinkLocally(
    QString attachmentId, QString parentId, RepositoryAttachmentParentType parentType) {
    const QString type = repositoryAttachmentParentTypeText(parentType);
    auto action = [attachmentId, parentId, type](DriftWriteContext& context) {
        context.execute(QStringLiteral("UPDATE attachment_links SET deleted_at = ? WHERE "
                                       "attachment_id = ? AND parent_type = ? AND parent_id = ? "
                                       "AND deleted_at IS NULL"),
                        {context.nowEpochMs(), attachmentId, type, parentId},
                        {QStringLiteral("attachment_links")});
        if (context.selectOne(QStringLiteral("SELECT 1 FROM attachment_links WHERE attachment_id "
                                             "= ? AND deleted_at IS NULL LIMIT 1"),
                              {attachmentId})) {
            return;
        }
        context.execute(QStringLiteral("DELETE FROM attachment_transfers WHERE attachment_id = ?"),
                        {attachmentId}, {QStringLiteral("attachment_transfers")});
        context.execute(QStringLiteral("UPDATE attachments SET deleted_at = ? WHERE id = ?"),
                        {context.nowEpochMs(), attachmentId}, {QStringLiteral("attachments")});
    };
    co_await store_->write(action);
}

QCoro::Task<LinkedDeleteTicket> DriftLinkedDeleteRepository::unlinkAttachment(
    QString attachmentId, QString parentId, RepositoryAttachmentParentType parentType) {
    const QString entityId = attachmentId + QLatin1Char(':') + parentId;
    LocalDelete local = [this, attachmentId, parentId, parentType] {
        return unlinkLocally(attachmentId, parentId, parentType);
    };
    // A placement of a file that was never uploaded was never sent either: the server has
    // nothing to delete, so it goes at once.
    bool unpublished = false;
    if (store_->isAccount()) unpublished = co_await isUnpublished(attachmentId);
    if (unpublished) {
        co_await local();
        LinkedDeleteTicket ticket;
        ticket.kind = LinkedDeleteKind::attachmentLink;
        ticket.entityId = entityId;
        co_return ticket;
    }
    const QString type = repositoryAttachmentParentTypeText(parentType);
    DeferredDelete deferred = [attachmentId, parentId, type](DriftWriteContext& context) {
        queueUnlink(context, attachmentId, type, parentId);
    };
    co_return co_await run(LinkedDeleteKind::attachmentLink, entityId, local, deferred);
}

QCoro::Task<LinkedDeleteTicket> DriftLinkedDeleteRepository::refresh(LinkedDeleteTicket ticket) {
    if (!ticket.mutationId) co_return ticket;
    const auto result = co_await store_->deferredDeleteResult(*ticket.mutationId);
    if (!result) co_return ticket;
    LinkedDeleteTicket fresh;
    fresh.kind = ticket.kind;
    fresh.entityId = ticket.entityId;
    fresh.state = stateOf(result->state);
    fresh.mutationId = ticket.mutationId;
    fresh.errorCode = result->errorCode;
    fresh.details = result->errorDetails;
    co_return fresh;
}

}  // namespace vellumby
