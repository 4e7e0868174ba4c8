/*
 * Deletes an entity together with the rows that depend on it, by one of two routes chosen in
 * run(). In a local profile, or for a file that was never uploaded, the matching repository
 * deletes the rows at once. Otherwise a graph function reads the live rows and records changes for
 * them without touching the rows, over as many writes as the series needs. The set of entities
 * recorded so far travels through the whole series, so that each write continues where the last
 * one stopped. The caller gets a ticket, and refresh() later turns its pending state into the
 * stored result.
 */
#include "data/repositories/drift_linked_delete_repository.h"

#include <QSet>

#include "data/repositories/note_rows.h"

namespace vellumby {

namespace {

using Parents = QList<QPair<QString, QString>>;
// The entities (entity type, ":" and id) whose changes the earlier writes of a deferred
// delete's series recorded.
using Recorded = QSet<QString>;

// run() builds the same text from the entity_type and entity_id of each recorded change. The two
// forms must stay alike, or a later write of a series would no longer recognise what an earlier
// one recorded.
QString entityKey(SyncV5EntityType type, const QString& id) {
    return syncV5EntityTypeWireName(type) + QLatin1Char(':') + id;
}

// The only conditions that an entity read adds to its statement text.
enum class ExtraPredicate { none, page };

// The entity's server version while it is live (and, with a predicate, meets it).
std::optional<qint64> liveVersion(DriftWriteContext& context, SyncV5EntityType type,
                                  const QString& id, ExtraPredicate extra = ExtraPredicate::none) {
    QString sql = QStringLiteral("SELECT id, server_version FROM ") +
                  DriftWriteContext::tableOf(type) +
                  QStringLiteral(" WHERE id = ? AND deleted_at IS NULL ");
    // The statement text ends in a space so that this condition can follow it directly. It names a
    // column of documents, so the page predicate belongs with the document type alone.
    if (extra == ExtraPredicate::page) sql += QStringLiteral("AND document_type = 'page'");
    const auto row = context.selectOne(sql, {id});
    if (!row) return std::nullopt;
    return row->integer(QStringLiteral("server_version"));
}

// The deferred building blocks: they only read rows and record changes. A deferred delete
// changes no row, so an entity recorded by this write or an earlier write of its series is
// still live here: it counts as deleted (recorded once, and no longer keeping an attachment).

bool isRecorded(DriftWriteContext& context, const Recorded& earlier, SyncV5EntityType type,
                const QString& id) {
    // `earlier` knows the finished writes of the series and the context knows the current one;
    // neither covers the other, so both are asked.
    return earlier.contains(entityKey(type, id)) || context.hasChange(type, id);
}

void recordDelete(DriftWriteContext& context, const Recorded& earlier, SyncV5EntityType type,
                  const QString& id, qint64 serverVersion) {
    if (!isRecorded(context, earlier, type, id)) context.deleteChange(type, id, serverVersion);
}

// Records the delete of each row, read with its id and server_version.
void recordDeletes(DriftWriteContext& context, const Recorded& earlier, SyncV5EntityType type,
                   const SqlRows& rows) {
    // The version sent with each delete is the one read with the row, so the rows passed in must
    // select both id and server_version.
    for (const auto& row : rows) {
        recordDelete(context, earlier, type, row.text(QStringLiteral("id")),
                     row.integer(QStringLiteral("server_version")));
    }
}

// Reads the entity again at the moment of recording. One that is gone, or that fails the
// predicate, is passed over silently, so callers need no check of their own before this step.
void queueEntityDelete(DriftWriteContext& context, const Recorded& earlier, SyncV5EntityType type,
                       const QString& id, ExtraPredicate extra = ExtraPredicate::none) {
    if (const auto version = liveVersion(context, type, id, extra))
        recordDelete(context, earlier, type, id, *version);
}

// A count of 3 gives "?,?,?" and a count of 0 gives an empty text. The count must equal the number
// of ids bound with the statement.
QString placeholders(qsizetype count) {
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i) marks << QStringLiteral("?");
    return marks.join(QLatin1Char(','));
}

// The live links of the parents whose attachment is live and uploaded (with `attachmentId`,
// only that attachment's), in link id order.
SqlRows uploadedLinks(DriftWriteContext& context, const Parents& parents,
                      const std::optional<QString>& attachmentId = std::nullopt) {
    // A person without events arrives here with no parents: there is nothing to look for, and the
    // conditions are not built from an empty list.
    if (parents.isEmpty()) return {};
    SqlArgs args;
    QString sql =
        QStringLiteral(
            "SELECT l.id, l.attachment_id, l.server_version FROM attachment_links l JOIN "
            "attachments a ON a.id = l.attachment_id WHERE l.deleted_at IS NULL AND a.deleted_at "
            "IS NULL AND a.storage_key IS NOT NULL AND ") +
        NoteRows::parentConditions(QString(), parents, args);
    // This placeholder comes after those of the parent conditions, so its value has to be pushed
    // after theirs.
    if (attachmentId) {
        sql += QStringLiteral(" AND a.id = ?");
        args.push_back(*attachmentId);
    }
    return context.select(sql + QStringLiteral(" ORDER BY l.id"), args);
}

// The live links of the parents whose attachment is live and uploaded, and each of those
// attachments that is left without another live link.
void queueAttachmentGraph(DriftWriteContext& context, const Recorded& earlier,
                          const Parents& parents,
                          const std::optional<QString>& attachmentId = std::nullopt) {
    const SqlRows links = uploadedLinks(context, parents, attachmentId);
    // The links are recorded before the check below, which counts a recorded link as gone. In the
    // other order each attachment would still seem to be held by the very links being deleted, and
    // none would be recorded.
    recordDeletes(context, earlier, SyncV5EntityType::attachmentLink, links);
    QStringList attachments;
    // Two notes of the same page may hold the same attachment, which then appears once per link;
    // it is examined once.
    for (const auto& link : links) {
        const QString attachment = link.text(QStringLiteral("attachment_id"));
        if (!attachments.contains(attachment)) attachments << attachment;
    }
    // Example: attachment A has link L1 on note N1 and link L2 on note N2. Deleting N1 alone
    // records L1, finds L2 unrecorded and keeps A. Deleting a page with both notes records L1 and
    // L2, finds no other link and records A too, even when L1 was recorded in an earlier write.
    for (const auto& attachment : attachments) {
        bool linkedElsewhere = false;
        for (const auto& other : context.select(
                 QStringLiteral(
                     "SELECT id FROM attachment_links WHERE attachment_id = ? AND deleted_at IS "
                     "NULL"),
                 {attachment})) {
            linkedElsewhere =
                linkedElsewhere || !isRecorded(context, earlier, SyncV5EntityType::attachmentLink,
                                               other.text(QStringLiteral("id")));
        }
        if (!linkedElsewhere)
            queueEntityDelete(context, earlier, SyncV5EntityType::attachment, attachment);
    }
}

// The rows of `table` with one of the note ids in `column`, live, in id order.
SqlRows liveRowsOfNotes(DriftWriteContext& context, const QString& table, const QString& column,
                        const QStringList& noteIds) {
    // The ids are bound as values, while the table and column names go into the statement text
    // itself and must therefore stay fixed names from this code.
    SqlArgs args(noteIds.begin(), noteIds.end());
    return context.select(
        QStringLiteral("SELECT id, server_version FROM %1 WHERE %2 IN (").arg(table, column) +
            placeholders(noteIds.size()) + QStringLiteral(") AND deleted_at IS NULL ORDER BY id"),
        args);
}

Parents noteParents(const QStringList& noteIds) {
    Parents parents;
    for (const auto& id : noteIds) parents.append({QStringLiteral("note"), id});
    return parents;
}

void queueTagLinks(DriftWriteContext& context, const Recorded& earlier,
                   const QStringList& noteIds) {
    recordDeletes(
        context, earlier, SyncV5EntityType::noteTag,
        liveRowsOfNotes(context, QStringLiteral("note_tags"), QStringLiteral("note_id"), noteIds));
}

void queueNoteRows(DriftWriteContext& context, const Recorded& earlier,
                   const QStringList& noteIds) {
    recordDeletes(context, earlier, SyncV5EntityType::note,
                  liveRowsOfNotes(context, QStringLiteral("notes"), QStringLiteral("id"), noteIds));
}

// Runs the three blocks for all the notes together: links and attachments, then tag links, then
// the notes themselves. An empty list, as from a page without notes, records nothing.
void queueNotes(DriftWriteContext& context, const Recorded& earlier, const QStringList& noteIds) {
    if (noteIds.isEmpty()) return;
    queueAttachmentGraph(context, earlier, noteParents(noteIds));
    queueTagLinks(context, earlier, noteIds);
    queueNoteRows(context, earlier, noteIds);
}

// The graphs as pieces of a series (series_step.h). Each piece runs the graph's own
// building block; one too large for a mutation splits as finely as needed.

SeriesStep attachmentGraphPiece(const Recorded& earlier, const Parents& parents) {
    // `parents` is copied into the piece but `earlier` is held by reference, here and in the other
    // pieces. The set belongs to run(), whose step keeps it alive, so a piece must not outlive
    // that step.
    auto run = [&earlier, parents](DriftWriteContext& c) {
        queueAttachmentGraph(c, earlier, parents);
    };
    // Splits by attachment, not by link, so that the links of one attachment among these parents
    // stay in one piece with the decision about the attachment. Links L1 to A, L2 to B and L3 to A
    // give two pieces: A with L1 and L3, then B with L2.
    auto parts = [&earlier, parents](DriftWriteContext& c) {
        std::vector<SeriesStep> pieces;
        QStringList attachments;
        for (const auto& link : uploadedLinks(c, parents)) {
            const QString attachment = link.text(QStringLiteral("attachment_id"));
            if (attachments.contains(attachment)) continue;
            attachments << attachment;
            pieces.push_back({[&earlier, parents, attachment](DriftWriteContext& context) {
                queueAttachmentGraph(context, earlier, parents, attachment);
            }});
        }
        return pieces;
    };
    return {run, parts};
}

// Splits in two stages. Several notes become one piece per note, and each of those can split again
// into attachments, tag links and the note row.
SeriesStep notesPiece(const Recorded& earlier, const QStringList& noteIds) {
    auto run = [&earlier, noteIds](DriftWriteContext& c) { queueNotes(c, earlier, noteIds); };
    auto parts = [&earlier, noteIds](DriftWriteContext&) {
        std::vector<SeriesStep> pieces;
        if (noteIds.size() > 1) {
            for (const auto& id : noteIds) {
                // A note recorded earlier was recorded with its whole graph.
                if (!earlier.contains(entityKey(SyncV5EntityType::note, id)))
                    pieces.push_back(notesPiece(earlier, {id}));
            }
            return pieces;
        }
        pieces.push_back(attachmentGraphPiece(earlier, noteParents(noteIds)));
        pieces.push_back(
            {[&earlier, noteIds](DriftWriteContext& c) { queueTagLinks(c, earlier, noteIds); }});
        // The note row must stay last: the check above skips a note found in `earlier` and relies
        // on its attachments and tag links having been recorded before it.
        pieces.push_back(
            {[&earlier, noteIds](DriftWriteContext& c) { queueNoteRows(c, earlier, noteIds); }});
        return pieces;
    };
    return {run, parts};
}

SeriesStep entityDeletePiece(const Recorded& earlier, SyncV5EntityType type, const QString& id,
                             ExtraPredicate extra = ExtraPredicate::none) {
    return {[&earlier, type, id, extra](DriftWriteContext& c) {
        queueEntityDelete(c, earlier, type, id, extra);
    }};
}

// An upsert of a note that stays, with the given columns cleared in its payload.
SeriesStep detachPiece(const Recorded& earlier, const SqlRow& note,
                       std::initializer_list<const char*> clearedColumns) {
    // The array behind an initializer list may be gone by the time the piece runs, so the column
    // names are copied into a vector that the lambda owns. They are string literals, so the
    // pointers themselves stay valid.
    const std::vector<const char*> columns(clearedColumns);
    return {[&earlier, note, columns](DriftWriteContext& c) {
        const QString id = note.text(QStringLiteral("id"));
        // The stored note keeps its old reference until the delete takes effect, so every write of
        // the series selects it again. Without this check each of them would record the same
        // upsert once more.
        if (isRecorded(c, earlier, SyncV5EntityType::note, id)) return;
        // The payload starts from the whole row as it was read, so the columns not listed keep
        // their values, and only the listed ones are sent as null.
        auto payload = NoteRows::notePayloadFromRow(note);
        for (const char* column : columns) payload[column] = nullptr;
        c.upsertChange(SyncV5EntityType::note, id, note.integer(QStringLiteral("server_version")),
                       payload);
    }};
}

// One write of each deferred graph: the pieces in the order of the graph, the entity itself
// last; false when the rest waits for the next write of the series.

// A task or a note: nothing unless the note itself is live.
bool queueNoteGraph(DriftWriteContext& context, const Recorded& earlier, const QString& id) {
    // True means that the series is finished, here with nothing recorded.
    if (!liveVersion(context, SyncV5EntityType::note, id)) return true;
    return runSeriesSteps(context, {notesPiece(earlier, {id})});
}

bool queuePageGraph(DriftWriteContext& context, const Recorded& earlier, const QString& id) {
    // Only a live page: the same id of a journal day deletes nothing, as a local delete does.
    if (!liveVersion(context, SyncV5EntityType::document, id, ExtraPredicate::page)) return true;
    // The list is read afresh in every write of the series and still contains the notes recorded
    // before, because their rows are unchanged. Their repetition is harmless, since recording
    // checks `earlier`.
    QStringList notes;
    for (const auto& note :
         context.select(QStringLiteral("SELECT id FROM notes WHERE document_id = ? AND deleted_at "
                                       "IS NULL ORDER BY id"),
                        {id})) {
        notes << note.text(QStringLiteral("id"));
    }
    return runSeriesSteps(
        context,
        {attachmentGraphPiece(earlier, {{QStringLiteral("page"), id}}), notesPiece(earlier, notes),
         entityDeletePiece(earlier, SyncV5EntityType::document, id, ExtraPredicate::page)});
}

bool queuePersonGraph(DriftWriteContext& context, const Recorded& earlier, const QString& id) {
    if (!liveVersion(context, SyncV5EntityType::person, id)) return true;
    // Only the parents of attachments are collected here. The events themselves are recorded
    // further down with the person's other child rows, after their attachments.
    Parents events;
    for (const auto& event :
         context.select(QStringLiteral("SELECT id FROM person_events WHERE person_id = ? AND "
                                       "deleted_at IS NULL ORDER BY id"),
                        {id})) {
        events.append({QStringLiteral("person_event"), event.text(QStringLiteral("id"))});
    }
    std::vector<SeriesStep> pieces = {attachmentGraphPiece(earlier, events)};
    for (const auto& note : context.select(
             QStringLiteral(
                 "SELECT * FROM notes WHERE person_id = ? AND deleted_at IS NULL ORDER BY id"),
             {id})) {
        // A note with a reminder_id is deleted with its whole graph. Any other note of the person
        // stays and only loses its references to the person.
        if (!note[QStringLiteral("reminder_id")].isNull()) {
            pieces.push_back(notesPiece(earlier, {note.text(QStringLiteral("id"))}));
        } else {
            pieces.push_back(
                detachPiece(earlier, note, {"person_id", "reminder_id", "important_date_id"}));
        }
    }
    // Each child row becomes a piece of its own, so a person with a long history can be spread
    // over several writes between any two rows.
    for (const auto type : {SyncV5EntityType::personAlias, SyncV5EntityType::personFact,
                            SyncV5EntityType::personImportantDate, SyncV5EntityType::personEvent}) {
        for (const auto& child : context.select(
                 QStringLiteral("SELECT id, server_version FROM ") +
                     DriftWriteContext::tableOf(type) +
                     QStringLiteral(" WHERE person_id = ? AND deleted_at IS NULL ORDER BY id"),
                 {id})) {
            // The row is copied into the piece with the version it had when the pieces were built;
            // it is not read again when the piece runs.
            pieces.push_back({[&earlier, type, child](DriftWriteContext& c) {
                recordDeletes(c, earlier, type, {child});
            }});
        }
    }
    pieces.push_back(entityDeletePiece(earlier, SyncV5EntityType::person, id));
    return runSeriesSteps(context, pieces);
}

bool queueEventGraph(DriftWriteContext& context, const Recorded& earlier, const QString& id) {
    if (!liveVersion(context, SyncV5EntityType::personEvent, id)) return true;
    return runSeriesSteps(context,
                          {attachmentGraphPiece(earlier, {{QStringLiteral("person_event"), id}}),
                           entityDeletePiece(earlier, SyncV5EntityType::personEvent, id)});
}

bool queueCategoryGraph(DriftWriteContext& context, const Recorded& earlier, const QString& id) {
    if (!liveVersion(context, SyncV5EntityType::category, id)) return true;
    std::vector<SeriesStep> pieces;
    for (const auto& note : context.select(
             QStringLiteral(
                 "SELECT * FROM notes WHERE category_id = ? AND deleted_at IS NULL ORDER BY id"),
             {id})) {
        // Notes outlive their category: each one gets an upsert without category_id, and the
        // category follows only after the last of them.
        pieces.push_back(detachPiece(earlier, note, {"category_id"}));
    }
    pieces.push_back(entityDeletePiece(earlier, SyncV5EntityType::category, id));
    return runSeriesSteps(context, pieces);
}

// Takes every live link whatever its parent, unlike the attachment graph, which is limited to
// given parents. There is no test of storage_key, because run() has already sent a file without
// one down the local route.
bool queueAttachmentDelete(DriftWriteContext& context, const Recorded& earlier, const QString& id) {
    if (!liveVersion(context, SyncV5EntityType::attachment, id)) return true;
    std::vector<SeriesStep> pieces;
    for (const auto& link : context.select(
             QStringLiteral("SELECT id, server_version FROM attachment_links WHERE attachment_id "
                            "= ? AND deleted_at IS NULL ORDER BY id"),
             {id})) {
        pieces.push_back({[&earlier, link](DriftWriteContext& c) {
            recordDeletes(c, earlier, SyncV5EntityType::attachmentLink, {link});
        }});
    }
    pieces.push_back(entityDeletePiece(earlier, SyncV5EntityType::attachment, id));
    return runSeriesSteps(context, pieces);
}

// Records at most two changes, the link and perhaps its attachment, so it is not cut into pieces
// and always finishes in one write.
bool queueUnlink(DriftWriteContext& context, const Recorded& earlier, const QString& attachmentId,
                 const QString& parentType, const QString& parentId) {
    const auto link = context.selectOne(
        QStringLiteral("SELECT id, server_version FROM attachment_links WHERE attachment_id = ? "
                       "AND parent_type = ? AND parent_id = ? AND deleted_at IS NULL"),
        {attachmentId, parentType, parentId});
    if (!link) return true;
    const QString linkId = link->text(QStringLiteral("id"));
    recordDeletes(context, earlier, SyncV5EntityType::attachmentLink, {*link});
    // The link just recorded is still live in the table, so it has to be left out by its id;
    // otherwise it would keep its own attachment from being deleted.
    if (!context.selectOne(QStringLiteral("SELECT 1 FROM attachment_links WHERE attachment_id = ? "
                                          "AND id != ? AND deleted_at IS NULL LIMIT 1"),
                           {attachmentId, linkId})) {
        queueEntityDelete(context, earlier, SyncV5EntityType::attachment, attachmentId);
    }
    return true;
}

// The deferred delete of one entity's graph.
std::function<bool(DriftWriteContext&, const Recorded&)> graphOf(
    bool (*graph)(DriftWriteContext&, const Recorded&, const QString&), const QString& id) {
    // The id is copied, so the function can be called in each write of the series without
    // depending on the caller's string.
    return [graph, id](DriftWriteContext& context, const Recorded& earlier) {
        return graph(context, earlier, id);
    };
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
    // Reached only by a value outside the three enumerators; such a state counts as undecided.
    // Leaving out a default label lets compilers point out an enumerator added later.
    return LinkedDeleteState::pending;
}

}  // namespace

// The repositories are built from the member, as the parameter has been moved from by then.
// Members are initialised in the order of their declaration, so store_ must be declared before
// them.
DriftLinkedDeleteRepository::DriftLinkedDeleteRepository(
    std::shared_ptr<DriftRepositoryStore> store)
    : store_(std::move(store)),
      tasks_(store_),
      journal_(store_),
      pages_(store_),
      people_(store_),
      categories_(store_),
      attachments_(store_) {}

// Exactly one of the two deletes is used. The ticket starts as applied, which holds for the local
// route, and becomes pending only when a mutation id comes back.
QCoro::Task<LinkedDeleteTicket> DriftLinkedDeleteRepository::run(
    LinkedDeleteKind kind, QString entityId, LocalDelete localDelete, DeferredDelete deferredDelete,
    std::optional<QString> unpublishedAttachment) {
    LinkedDeleteTicket ticket;
    ticket.kind = kind;
    ticket.entityId = entityId;
    ticket.state = LinkedDeleteState::applied;
    // A file that was never uploaded is known to this device alone: the server has nothing to
    // delete, so it (or its placement) goes at once, as in a local profile.
    bool local = !store_->isAccount();
    if (!local && unpublishedAttachment) local = co_await isUnpublished(*unpublishedAttachment);
    if (local) {
        co_await localDelete();
        co_return ticket;
    }
    // Shared ownership, because a std::function copies its captures: every copy of the step must
    // add to and read from the same set.
    auto earlier = std::make_shared<Recorded>();
    std::function<bool(DriftWriteContext&)> step = [deferredDelete,
                                                    earlier](DriftWriteContext& context) {
        const bool done = deferredDelete(context, *earlier);
        // The keys are added after the graph has run, so that the next write sees them. Example: a
        // page has notes n1 to n3 and the first write has room for n1 and n2. It returns false;
        // the second write skips those two, records n3 and the document, and returns true.
        for (const auto& change : context.changes()) {
            earlier->insert(QString::fromStdString(change.at("entity_type").get<std::string>()) +
                            QLatin1Char(':') +
                            QString::fromStdString(change.at("entity_id").get<std::string>()));
        }
        return done;
    };
    const auto mutationId =
        co_await store_->queueDeferredDeleteSeries(step, entityId, linkedDeleteKindText(kind));
    // Without an id there is no result to ask for later, so the ticket stays applied.
    if (mutationId) {
        ticket.state = LinkedDeleteState::pending;
        ticket.mutationId = mutationId;
    }
    co_return ticket;
}

// `reminder` changes only the kind on the ticket and in the queued series; both kinds are deleted
// in the same way.
QCoro::Task<LinkedDeleteTicket> DriftLinkedDeleteRepository::deleteTask(QString id, bool reminder) {
    // Nothing is deleted here: the call is made only if run() chooses the local route. The same
    // holds for the local deletes below.
    LocalDelete local = [this, id] { return tasks_.deleteTask(id); };
    co_return co_await run(reminder ? LinkedDeleteKind::reminder : LinkedDeleteKind::task, id,
                           local, graphOf(queueNoteGraph, id));
}

QCoro::Task<LinkedDeleteTicket> DriftLinkedDeleteRepository::deleteNote(QString id) {
    LocalDelete local = [this, id] { return journal_.deleteNote(id); };
    // Uses the same graph as a task, since both are rows of notes; only the local route goes
    // through the journal repository.
    co_return co_await run(LinkedDeleteKind::note, id, local, graphOf(queueNoteGraph, id));
}

QCoro::Task<LinkedDeleteTicket> DriftLinkedDeleteRepository::deletePage(QString id) {
    LocalDelete local = [this, id] { return pages_.deletePage(id); };
    co_return co_await run(LinkedDeleteKind::page, id, local, graphOf(queuePageGraph, id));
}

QCoro::Task<LinkedDeleteTicket> DriftLinkedDeleteRepository::deletePerson(QString id) {
    LocalDelete local = [this, id] { return people_.deletePerson(id); };
    co_return co_await run(LinkedDeleteKind::person, id, local, graphOf(queuePersonGraph, id));
}

QCoro::Task<LinkedDeleteTicket> DriftLinkedDeleteRepository::deleteEvent(QString id) {
    LocalDelete local = [this, id] { return people_.deleteEvent(id); };
    co_return co_await run(LinkedDeleteKind::event, id, local, graphOf(queueEventGraph, id));
}

QCoro::Task<LinkedDeleteTicket> DriftLinkedDeleteRepository::deleteCategory(QString id) {
    LocalDelete local = [this, id] { return categories_.deleteCategory(id); };
    co_return co_await run(LinkedDeleteKind::category, id, local, graphOf(queueCategoryGraph, id));
}

QCoro::Task<bool> DriftLinkedDeleteRepository::isUnpublished(QString attachmentId) {
    SqlArgs args{attachmentId};
    const auto row = co_await store_->selectOne(
        QStringLiteral("SELECT storage_key FROM attachments WHERE id = ? AND deleted_at IS NULL"),
        std::move(args));
    // A missing or deleted row gives false, not true. The delete then takes the deferred route,
    // where the graph finds nothing live and records nothing.
    co_return row && row->at(0).isNull();
}

QCoro::Task<LinkedDeleteTicket> DriftLinkedDeleteRepository::deleteAttachment(QString id) {
    LocalDelete local = [this, id] { return attachments_.deleteAttachment(id); };
    // The second id asks run() to check whether this file was ever uploaded. The deletes above
    // pass none, so in an account they are always deferred.
    co_return co_await run(LinkedDeleteKind::attachment, id, local,
                           graphOf(queueAttachmentDelete, id), id);
}

QCoro::Task<LinkedDeleteTicket> DriftLinkedDeleteRepository::unlinkAttachment(
    QString attachmentId, QString parentId, RepositoryAttachmentParentType parentType) {
    const QString type = repositoryAttachmentParentTypeText(parentType);
    // The placement and, when it was the last one, the file: the attachment delete of the
    // placement's parent, narrowed to this file.
    LocalDelete local = [this, attachmentId, parentId, type] {
        // The values are captured again by copy, so the write owns them and does not depend on the
        // outer function object.
        return store_->write([attachmentId, parentId, type](DriftWriteContext& context) {
            NoteRows::deleteAttachmentsForParents(context, {{type, parentId}}, attachmentId);
        });
    };
    DeferredDelete deferred = [attachmentId, parentId, type](DriftWriteContext& context,
                                                             const Recorded& earlier) {
        return queueUnlink(context, earlier, attachmentId, type, parentId);
    };
    // The ticket names the placement, not the file: file a1 on parent n7 gives "a1:n7". The bare
    // attachment id goes along separately for the upload check.
    co_return co_await run(LinkedDeleteKind::attachmentLink,
                           attachmentId + QLatin1Char(':') + parentId, local, deferred,
                           attachmentId);
}

QCoro::Task<LinkedDeleteTicket> DriftLinkedDeleteRepository::refresh(LinkedDeleteTicket ticket) {
    // A delete that was applied at once has no mutation id, and its ticket is already final.
    if (!ticket.mutationId) co_return ticket;
    const auto result = co_await store_->deferredDeleteResult(*ticket.mutationId);
    // No result to report leaves the ticket as it was, so the caller can ask again later.
    if (!result) co_return ticket;
    // Built from an empty ticket, so that the error code and details come from this result alone
    // and nothing is carried over from an earlier refresh.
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
