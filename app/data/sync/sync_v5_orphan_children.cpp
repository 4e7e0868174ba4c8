#include "data/sync/sync_v5_orphan_children.h"

#include <QMap>
#include <QSet>
#include <algorithm>
#include <map>

#include "data/database/schema_definition.h"
#include "data/repositories/note_rows.h"
#include "data/sync/sync_v5_collision_rules.h"
#include "data/sync/sync_v5_compensation.h"
#include "sync/contracts/sync_v5_contract.h"
#include "sync/contracts/sync_v5_title_key.h"

namespace vellumby {

namespace {

namespace values = SyncV5StoreValues;
using Json = nlohmann::ordered_json;
using Type = SyncV5EntityType;

// The links of the files attached to the parent of the link's type %1 whose id %2 names that
// hold what the server holds: the file uploaded, and no change of the link waiting (a link
// waiting to be sent or to be deleted keeps nothing).
QString liveFilesOfParent(const QString& parentType, const QString& parentId) {
    return QStringLiteral(
               "SELECT l.* FROM attachment_links l JOIN attachments a ON a.id = l.attachment_id "
               "WHERE l.parent_type = '%1' AND l.parent_id = %2 AND l.deleted_at IS NULL AND "
               "a.deleted_at IS NULL AND a.storage_key IS NOT NULL AND NOT EXISTS (SELECT 1 FROM "
               "sync_outbox o WHERE instr(o.ordered_changes_json, l.id) > 0 OR "
               "instr(o.rollback_snapshot_json, l.id) > 0) ORDER BY l.id")
        .arg(parentType, parentId);
}

const Type kPersonChildren[] = {Type::personAlias, Type::personFact, Type::personImportantDate,
                                Type::personEvent};

// The child types of a parent's wire type (a document's notes, a person's lists); none for
// any other type.
std::vector<Type> childrenOf(const QString& parentType) {
    if (parentType == QLatin1String("document")) return {Type::note};
    if (parentType == QLatin1String("person"))
        return {std::begin(kPersonChildren), std::end(kPersonChildren)};
    return {};
}

QString tableOf(Type type) { return values::tableName(syncV5EntityTypeInfo(type)); }

// The live children of the parent, by type, in id order.
std::vector<std::pair<Type, SqlRow>> liveChildren(SyncV5StoreUnit& unit,
                                                  const std::vector<Type>& types,
                                                  const QString& parentId) {
    std::vector<std::pair<Type, SqlRow>> found;
    for (const Type type : types) {
        for (auto& row : unit.select(
                 QStringLiteral("SELECT * FROM %1 WHERE %2 = ? AND deleted_at IS NULL ORDER BY id")
                     .arg(tableOf(type), SyncV5OrphanChildren::parentOf(type)->column),
                 {parentId})) {
            found.emplace_back(type, std::move(row));
        }
    }
    return found;
}

// Whether a change of the entity waits in the outbox (its own change then carries it).
bool hasQueuedChange(SyncV5StoreUnit& unit, const QString& entityId) {
    return unit
        .selectOne(QStringLiteral("SELECT 1 FROM sync_outbox WHERE instr(ordered_changes_json, ?) "
                                  "> 0 LIMIT 1"),
                   {entityId})
        .has_value();
}

// Whether the deleted document can be made live again here: a journal day whose date another
// live day holds cannot. A page whose title another live page holds takes the first free numbered
// title (as a pulled page that gives way does), which its revival carries to the server: the
// children it comes back for are kept whatever page took its title meanwhile. Gives the title the
// page has then (empty for a journal day).
std::optional<QString> makeRevivable(SyncV5StoreUnit& unit, const SqlRow& document) {
    const QString id = document.text(QStringLiteral("id"));
    if (document.text(QStringLiteral("document_type")) == QLatin1String("journal")) {
        if (unit.selectOne(
                QStringLiteral("SELECT 1 FROM documents WHERE document_type = 'journal' "
                               "AND deleted_at IS NULL AND journal_date = ? AND id != ?"),
                {document[QStringLiteral("journal_date")], id}))
            return std::nullopt;
        return QString();
    }
    const QString title = document.optText(QStringLiteral("title")).value_or(QString());
    if (!unit.selectOne(QStringLiteral("SELECT 1 FROM documents WHERE document_type = 'page' AND "
                                       "deleted_at IS NULL AND title_key = ? AND id != ?"),
                        {document[QStringLiteral("title_key")], id}))
        return title;
    const QString free = SyncV5RestoredPositions::freePageTitle(unit, title);
    unit.execute(QStringLiteral("UPDATE documents SET title = ?, title_key = ? WHERE id = ?"),
                 {QStringLiteral("documents")}, {free, normalizeSyncV5TitleKey(free), id});
    return free;
}

// The row with other values in some of its columns.
SqlRow withValues(const SqlRow& row, const std::vector<std::pair<QString, SqlValue>>& changed) {
    std::vector<SqlValue> values = row.values();
    for (const auto& [column, value] : changed)
        values[std::size_t(row.columns().indexOf(column))] = value;
    return SqlRow(std::make_shared<const QStringList>(row.columns()), std::move(values));
}

// Marks the live `row` deleted here as a delete of this device's, recorded in `context` with the
// row as it was for its rollback.
void deleteHere(SyncV5StoreUnit& unit, DriftWriteContext& context, Type type, const SqlRow& row) {
    const QString table = tableOf(type);
    const QString id = row.text(QStringLiteral("id"));
    context.captureRollback(type, id, row);
    QString sql = QStringLiteral("UPDATE %1 SET deleted_at = ?").arg(table);
    SqlArgs args{unit.nowMs()};
    if (schemaTable(table).hasColumn(QStringLiteral("updated_at"))) {
        sql += QStringLiteral(", updated_at = ?");
        args.push_back(unit.nowMs());
    }
    if (schemaTable(table).hasColumn(QStringLiteral("local_revision")))
        sql += QStringLiteral(", local_revision = local_revision + 1");
    sql += QStringLiteral(" WHERE id = ?");
    args.push_back(id);
    context.execute(sql, args, {table});
    context.deleteChange(type, id, row.integer(QStringLiteral("server_version")));
}

// The parent, live here, at the version of the server's tombstone: the upsert that brings it
// back is based on what the server holds now, undoing it restores the tombstone; its live
// children that wait for nothing go with it, for a replica that left them out.
void keepParent(SyncV5StoreUnit& unit, SyncV5QueuedChanges& queued, Type type,
                const QString& parentId, qint64 tombstoneVersion,
                const std::vector<std::pair<Type, SqlRow>>& children) {
    const QString table = tableOf(type);
    unit.execute(QStringLiteral("UPDATE %1 SET server_version = ? WHERE id = ?").arg(table),
                 {table}, {tombstoneVersion, parentId});
    const auto kept =
        unit.selectOne(QStringLiteral("SELECT * FROM %1 WHERE id = ?").arg(table), {parentId});
    const SqlRow tombstone =
        withValues(*kept, {{QStringLiteral("deleted_at"), SqlValue(unit.nowMs())}});
    SyncV5RestoredPositions::queueRow(unit, queued, type, parentId, tombstone);
    QStringList restatedNotes;
    for (const auto& [childType, row] : children) {
        const QString id = row.text(QStringLiteral("id"));
        if (hasQueuedChange(unit, id)) continue;
        SyncV5RestoredPositions::queueRow(unit, queued, childType, id);
        if (childType == Type::note) restatedNotes << id;
    }
    // A replica that left out a note also left out its tag links (and they came to it before
    // the note could be stored): they go again after the notes.
    for (const QString& noteId : restatedNotes) {
        for (const auto& link : unit.select(QStringLiteral("SELECT id FROM note_tags WHERE "
                                                           "note_id = ? AND deleted_at IS NULL "
                                                           "ORDER BY id"),
                                            {noteId})) {
            const QString id = link.at(0).toText();
            if (!hasQueuedChange(unit, id))
                SyncV5RestoredPositions::queueRow(unit, queued, Type::noteTag, id);
        }
    }
}

// The user's decision that deletes a note or a page takes the files attached to it here with it,
// as a delete of it on this device does: each link that the server holds, and its file when it
// is linked nowhere else, marked deleted with its delete queued. None of them brings the note or
// page back then (reviveNotesOfLiveFiles, reviveParentsOfLiveChildren).
void deleteFilesOf(SyncV5StoreUnit& unit, SyncV5QueuedChanges& queued, const QString& parentType,
                   const QString& parentId) {
    for (const auto& link : unit.select(
             QStringLiteral(
                 "SELECT l.* FROM attachment_links l JOIN attachments a ON a.id = l.attachment_id "
                 "WHERE l.parent_type = ? AND l.parent_id = ? AND l.deleted_at IS NULL AND "
                 "a.deleted_at IS NULL AND a.storage_key IS NOT NULL ORDER BY l.id"),
             {parentType, parentId})) {
        deleteHere(unit, queued.next(1), Type::attachmentLink, link);
        const QString attachmentId = link.text(QStringLiteral("attachment_id"));
        if (unit.selectOne(QStringLiteral("SELECT 1 FROM attachment_links WHERE attachment_id = ? "
                                          "AND deleted_at IS NULL LIMIT 1"),
                           {attachmentId}))
            continue;
        const auto attachment = unit.selectOne(
            QStringLiteral("SELECT * FROM attachments WHERE id = ? AND deleted_at IS NULL"),
            {attachmentId});
        if (!attachment) continue;
        unit.execute(QStringLiteral("DELETE FROM attachment_transfers WHERE attachment_id = ?"),
                     {QStringLiteral("attachment_transfers")}, {attachmentId});
        deleteHere(unit, queued.next(1), Type::attachment, *attachment);
    }
}

// The deleted note live again in its live day, at the version of its tombstone, with its live
// file links, and linked again to the tags of its hashtags (its delete took its tag links).
void revive(SyncV5StoreUnit& unit, SyncV5ReplicaApplier& applier, SyncV5QueuedChanges& queued,
            const QString& id, const SqlRow& note, const SqlRows& links) {
    const QString text = note.text(QStringLiteral("raw_content"));
    unit.execute(QStringLiteral("UPDATE notes SET deleted_at = NULL WHERE id = ?"),
                 {QStringLiteral("notes")}, {id});
    applier.replaceFts(QStringLiteral("note"), id, text, QString());
    std::vector<std::pair<Type, SqlRow>> children;
    for (const auto& link : links) children.emplace_back(Type::attachmentLink, link);
    keepParent(unit, queued, Type::note, id, note.integer(QStringLiteral("server_version")),
               children);
    SyncV5OrphanChildren::relinkHashtags(queued, id, text);
}

// The live journal day other than the deleted `document` that holds its date, if any.
std::optional<QString> dayTakingDate(SyncV5StoreUnit& unit, const SqlRow& document) {
    if (document.text(QStringLiteral("document_type")) != QLatin1String("journal"))
        return std::nullopt;
    const auto day = unit.selectOne(
        QStringLiteral("SELECT id FROM documents WHERE document_type = 'journal' AND deleted_at IS "
                       "NULL AND journal_date = ? AND id != ? ORDER BY id LIMIT 1"),
        {document[QStringLiteral("journal_date")], document.text(QStringLiteral("id"))});
    if (!day) return std::nullopt;
    return day->at(0).toText();
}

// A note that another device deleted while a file was attached to it here comes back for the
// file, as a page or person does for the children added under it meanwhile: the note is upserted
// at its tombstone's version, with its day when that was deleted too (when a live day took that
// day's date meanwhile, the note comes back in that day instead, after its last note), and its
// live file links go again for a replica that left them out. Only links that hold what the server
// holds count: a link waiting to be sent or to be deleted (the user removed the file) keeps
// nothing, and a file never uploaded is one that this device's own delete of the note left behind.
// A note with a change of this device's waiting stays as it is.
void reviveNotesOfLiveFiles(SyncV5StoreUnit& unit, SyncV5ReplicaApplier& applier,
                            SyncV5QueuedChanges& queued) {
    static const QString liveFiles = QStringLiteral(
        "SELECT l.* FROM attachment_links l JOIN attachments a ON a.id = l.attachment_id WHERE "
        "l.parent_type = 'note' AND l.parent_id = ? AND l.deleted_at IS NULL AND a.deleted_at IS "
        "NULL AND a.storage_key IS NOT NULL AND NOT EXISTS (SELECT 1 FROM sync_outbox o WHERE "
        "instr(o.ordered_changes_json, l.id) > 0 OR instr(o.rollback_snapshot_json, l.id) > 0) "
        "ORDER BY l.id");
    for (const auto& note : unit.select(QStringLiteral(
             "SELECT n.* FROM notes n WHERE n.deleted_at IS NOT NULL AND EXISTS (SELECT 1 FROM "
             "attachment_links l WHERE l.parent_type = 'note' AND l.parent_id = n.id AND "
             "l.deleted_at IS NULL)"))) {
        const QString id = note.text(QStringLiteral("id"));
        const SqlRows links = unit.select(liveFiles, {id});
        if (links.empty() || hasQueuedChange(unit, id)) continue;
        const QString documentId = note.text(QStringLiteral("document_id"));
        const auto document = unit.selectOne(
            QStringLiteral("SELECT * FROM documents WHERE id = ? AND deleted_at IS NOT NULL"),
            {documentId});
        if (document) {
            if (hasQueuedChange(unit, documentId)) continue;
            if (const auto day = dayTakingDate(unit, *document)) {
                unit.execute(QStringLiteral("UPDATE notes SET document_id = ?, position = "
                                            "COALESCE((SELECT MAX(position) FROM notes WHERE "
                                            "document_id = ? AND deleted_at IS NULL), 0) + 1024 "
                                            "WHERE id = ?"),
                             {QStringLiteral("notes")}, {*day, *day, id});
                revive(unit, applier, queued, id, note, links);
                continue;
            }
            std::optional<QString> title = makeRevivable(unit, *document);
            if (!title) continue;
            unit.execute(QStringLiteral("UPDATE documents SET deleted_at = NULL WHERE id = ?"),
                         {QStringLiteral("documents")}, {documentId});
            if (document->text(QStringLiteral("document_type")) == QLatin1String("page")) {
                applier.replaceFts(QStringLiteral("document"), documentId,
                                   document->text(QStringLiteral("content")), *title);
            }
            keepParent(unit, queued, Type::document, documentId,
                       document->integer(QStringLiteral("server_version")), {});
        }
        // A place that a live note of the day took meanwhile: the note goes after the last one.
        if (unit.selectOne(QStringLiteral("SELECT 1 FROM notes WHERE document_id = ? AND position "
                                          "= ? AND deleted_at IS NULL"),
                           {documentId, note[QStringLiteral("position")]})) {
            unit.execute(QStringLiteral("UPDATE notes SET position = (SELECT MAX(position) FROM "
                                        "notes WHERE document_id = ? AND deleted_at IS NULL) + "
                                        "1024 WHERE id = ?"),
                         {QStringLiteral("notes")}, {documentId, id});
        }
        revive(unit, applier, queued, id, note, links);
    }
}

// An event that another device deleted (with its person, or on its own) while a file was
// attached to it here comes back for the file, as a note does: the person first when it was
// deleted too, then the event at its tombstone's version, with its live file links. An event or
// person with a change of this device's waiting stays as it is.
void reviveEventsOfLiveFiles(SyncV5StoreUnit& unit, SyncV5ReplicaApplier& applier,
                             SyncV5QueuedChanges& queued) {
    const QString liveFiles =
        liveFilesOfParent(QStringLiteral("person_event"), QStringLiteral("?"));
    for (const auto& event : unit.select(
             QStringLiteral("SELECT e.* FROM person_events e WHERE e.deleted_at IS NOT NULL AND "
                            "EXISTS (%1)")
                 .arg(liveFilesOfParent(QStringLiteral("person_event"), QStringLiteral("e.id"))))) {
        const QString id = event.text(QStringLiteral("id"));
        if (hasQueuedChange(unit, id)) continue;
        const QString personId = event.text(QStringLiteral("person_id"));
        const auto person = unit.selectOne(
            QStringLiteral("SELECT * FROM people WHERE id = ? AND deleted_at IS NOT NULL"),
            {personId});
        if (person) {
            if (hasQueuedChange(unit, personId)) continue;
            unit.execute(QStringLiteral("UPDATE people SET deleted_at = NULL WHERE id = ?"),
                         {QStringLiteral("people")}, {personId});
            keepParent(unit, queued, Type::person, personId,
                       person->integer(QStringLiteral("server_version")), {});
        }
        const SqlRows links = unit.select(liveFiles, {id});
        unit.execute(QStringLiteral("UPDATE person_events SET deleted_at = NULL WHERE id = ?"),
                     {QStringLiteral("person_events")}, {id});
        applier.replaceFts(QStringLiteral("person_event"), id,
                           event.optText(QStringLiteral("details")).value_or(QString()),
                           event.optText(QStringLiteral("title")).value_or(QString()));
        std::vector<std::pair<Type, SqlRow>> children;
        for (const auto& link : links) children.emplace_back(Type::attachmentLink, link);
        keepParent(unit, queued, Type::personEvent, id,
                   event.integer(QStringLiteral("server_version")), children);
        applier.refreshPersonFts(personId);
    }
}

}  // namespace

std::optional<SyncV5OrphanChildren::Parent> SyncV5OrphanChildren::parentOf(Type type) {
    switch (type) {
        case Type::note:
            return Parent{QStringLiteral("documents"), QStringLiteral("document_id")};
        case Type::personAlias:
        case Type::personFact:
        case Type::personImportantDate:
        case Type::personEvent:
            return Parent{QStringLiteral("people"), QStringLiteral("person_id")};
        default:
            return std::nullopt;
    }
}

void SyncV5OrphanChildren::relinkHashtags(SyncV5QueuedChanges& queued, const QString& noteId,
                                          const QString& text) {
    // The tag links in a mutation of their own, after the note's; hashtags whose tags and links
    // would not fit one (each new tag costs two changes) leave the note without its tags.
    if (NoteRows::hashtags(text).isEmpty()) return;
    try {
        NoteRows::updateNoteTags(queued.next(SyncV5Contract::maxChangesPerMutation), noteId, text);
    } catch (const TooManyNewTags&) {
    }
}

bool SyncV5OrphanChildren::isParentType(const QString& entityType) {
    return !childrenOf(entityType).empty();
}

bool SyncV5OrphanChildren::meetLiveChildren(SyncV5StoreUnit& unit, SyncV5ReplicaApplier& applier,
                                            SyncV5QueuedChanges& queued, const Json& change,
                                            LiveChildren mode) {
    if (values::optionalText(change, "operation") == QLatin1String("upsert")) return false;
    const QString parentType = values::requiredText(change, "entity_type");
    if (mode == LiveChildren::deleteChildren && parentType == QLatin1String("note") &&
        applier.willWrite(change)) {
        deleteFilesOf(unit, queued, QStringLiteral("note"),
                      values::requiredText(change, "entity_id"));
        return false;
    }
    if (mode == LiveChildren::deleteChildren &&
        (parentType == QLatin1String("document") || parentType == QLatin1String("person_event")) &&
        applier.willWrite(change)) {
        deleteFilesOf(unit, queued,
                      parentType == QLatin1String("document") ? QStringLiteral("page")
                                                              : QStringLiteral("person_event"),
                      values::requiredText(change, "entity_id"));
    }
    const std::vector<Type> types = childrenOf(parentType);
    if (types.empty()) return false;
    // A tombstone that leaves the row as it is meets nothing here.
    if (!applier.willWrite(change)) return false;
    const QString parentId = values::requiredText(change, "entity_id");
    const auto children = liveChildren(unit, types, parentId);
    if (children.empty()) return false;

    if (mode == LiveChildren::leave) return false;
    const Type type = values::entityTable(parentType).type;
    const QString table = tableOf(type);
    if (mode == LiveChildren::keepParent) {
        // Live children under a parent deleted here (the server's tombstone taken in place of a
        // refused revival) cannot change until it is back: the newer tombstone is written, and
        // the parent comes back for them at the end of the pull page.
        if (!unit.selectOne(
                QStringLiteral("SELECT 1 FROM %1 WHERE id = ? AND deleted_at IS NULL").arg(table),
                {parentId}))
            return false;
        keepParent(unit, queued, type, parentId, change.at("server_version").get<qint64>(),
                   children);
        return true;
    }

    bool personChanged = false;
    for (const auto& [childType, row] : children) {
        const QString id = row.text(QStringLiteral("id"));
        deleteHere(unit, queued.next(1), childType, row);
        if (childType == Type::personEvent)
            deleteFilesOf(unit, queued, QStringLiteral("person_event"), id);
        if (childType == Type::note || childType == Type::personEvent) {
            applier.deleteFts(values::wireName(syncV5EntityTypeInfo(childType)), id);
        } else {
            personChanged = true;
        }
    }
    if (personChanged) applier.refreshPersonFts(parentId);
    return false;
}

bool SyncV5OrphanChildren::reviveDeletedParent(SyncV5StoreUnit& unit, SyncV5ReplicaApplier& applier,
                                               SyncV5QueuedChanges& queued, const Json& change) {
    const Type childType = values::entityTable(values::requiredText(change, "entity_type")).type;
    const auto parent = parentOf(childType);
    if (!parent) return false;
    const auto parentId =
        values::optionalText(change.at("payload"), parent->column.toUtf8().constData());
    if (!parentId) return false;
    // A stand-in holds nothing to bring back: the child is left out as under an unknown parent.
    const auto row = unit.selectOne(
        QStringLiteral("SELECT * FROM %1 WHERE id = ? AND deleted_at IS NOT NULL AND %2")
            .arg(parent->table, SyncV5StandIns::received()),
        {*parentId});
    if (!row) return false;
    const bool document = parent->table == QLatin1String("documents");
    std::optional<QString> title;
    if (document && !(title = makeRevivable(unit, *row))) return false;
    unit.execute(QStringLiteral("UPDATE %1 SET deleted_at = NULL WHERE id = ?").arg(parent->table),
                 {parent->table}, {*parentId});
    if (document) {
        if (row->text(QStringLiteral("document_type")) == QLatin1String("page")) {
            applier.replaceFts(QStringLiteral("document"), *parentId,
                               row->text(QStringLiteral("content")), *title);
        }
        SyncV5RestoredPositions::queueRow(unit, queued, Type::document, *parentId, row);
    } else {
        applier.refreshPersonFts(*parentId);
        SyncV5RestoredPositions::queueRow(unit, queued, Type::person, *parentId, row);
    }
    return true;
}

void SyncV5OrphanChildren::reviveParentsOfLiveChildren(SyncV5StoreUnit& unit,
                                                       SyncV5ReplicaApplier& applier,
                                                       SyncV5QueuedChanges& queued) {
    reviveNotesOfLiveFiles(unit, applier, queued);
    reviveEventsOfLiveFiles(unit, applier, queued);
    for (const QString& parentType : {QStringLiteral("document"), QStringLiteral("person")}) {
        const std::vector<Type> types = childrenOf(parentType);
        const Type type = values::entityTable(parentType).type;
        const QString table = tableOf(type);
        QStringList withChildren;
        for (const Type childType : types) {
            withChildren << QStringLiteral(
                                "EXISTS (SELECT 1 FROM %1 c WHERE c.%2 = p.id AND "
                                "c.deleted_at IS NULL)")
                                .arg(tableOf(childType), parentOf(childType)->column);
        }
        // A page that another device deleted while a file was attached to it here comes back for
        // the file, as a note does (reviveNotesOfLiveFiles).
        if (type == Type::document)
            withChildren << QStringLiteral("(p.document_type = 'page' AND EXISTS (%1))")
                                .arg(liveFilesOfParent(QStringLiteral("page"),
                                                       QStringLiteral("p.id")));
        for (const auto& parent : unit.select(
                 QStringLiteral("SELECT * FROM %1 p WHERE p.deleted_at IS NOT NULL AND %2 AND (%3)")
                     .arg(table, SyncV5StandIns::received(QStringLiteral("p")),
                          withChildren.join(QStringLiteral(" OR "))))) {
            const QString id = parent.text(QStringLiteral("id"));
            std::optional<QString> title;
            if (type == Type::document && !(title = makeRevivable(unit, parent))) continue;
            unit.execute(QStringLiteral("UPDATE %1 SET deleted_at = NULL WHERE id = ?").arg(table),
                         {table}, {id});
            if (type == Type::document) {
                if (parent.text(QStringLiteral("document_type")) == QLatin1String("page")) {
                    applier.replaceFts(QStringLiteral("document"), id,
                                       parent.text(QStringLiteral("content")), *title);
                }
            } else {
                applier.refreshPersonFts(id);
            }
            std::vector<std::pair<Type, SqlRow>> children = liveChildren(unit, types, id);
            if (type == Type::document) {
                for (auto& link : unit.select(
                         liveFilesOfParent(QStringLiteral("page"), QStringLiteral("?")), {id}))
                    children.emplace_back(Type::attachmentLink, std::move(link));
            }
            keepParent(unit, queued, type, id, parent.integer(QStringLiteral("server_version")),
                       children);
        }
    }
    // A category that another device deleted while tasks were put under it (here, or on a
    // device whose tasks came with the page) comes back for them in the same way: the tasks
    // keep the category they were given. Only tasks that hold what the server holds count (a
    // task whose change waits here may hold a category the server took off it), and a category
    // whose name a live one took meanwhile, or that has a change of this device's waiting, stays
    // as it is; so does a stand-in for one never received here, whose name is not known (the
    // device that put the tasks under it brings it back).
    for (const auto& category : unit.select(
             QStringLiteral(
                 "SELECT c.id, c.server_version FROM categories c WHERE c.deleted_at IS NOT NULL "
                 "AND %1 AND EXISTS (SELECT 1 FROM notes n JOIN documents d ON d.id = "
                 "n.document_id WHERE n.category_id = c.id AND n.deleted_at IS NULL AND "
                 "d.deleted_at IS NULL AND NOT EXISTS (SELECT 1 FROM sync_outbox o WHERE "
                 "instr(o.ordered_changes_json, n.id) > 0 OR instr(o.rollback_snapshot_json, n.id) "
                 "> 0)) AND NOT EXISTS (SELECT 1 FROM categories o WHERE o.name_key = c.name_key "
                 "AND o.id != c.id AND o.deleted_at IS NULL)")
                 .arg(SyncV5StandIns::received(QStringLiteral("c"))))) {
        const QString id = category.text(QStringLiteral("id"));
        if (hasQueuedChange(unit, id)) continue;
        unit.execute(QStringLiteral("UPDATE categories SET deleted_at = NULL WHERE id = ?"),
                     {QStringLiteral("categories")}, {id});
        keepParent(unit, queued, Type::category, id,
                   category.integer(QStringLiteral("server_version")), {});
    }
}

namespace {

// Each upsert of a parent that an unsent mutation of the engine's own queued and that `drop` (the
// change, its rollback entry, whether it is a revival) takes leaves its mutation; a mutation left
// with no change leaves the outbox. A revival is an upsert whose rollback row is deleted: the row
// before the revival, or the server's tombstone that a pull held back since; any other upsert
// restates a live row (a collision's new title or place). Only the parents of children are looked
// at unless `anyType`.
template <typename Drop>
void dropRevivals(SyncV5StoreUnit& unit, Drop drop, bool anyType = false) {
    const SqlRows rows = unit.select(
        QStringLiteral(
            "SELECT mutation_id, ordered_changes_json, rollback_snapshot_json FROM sync_outbox "
            "WHERE state = 'pending' AND attempt_count = 0 AND conflict_resolution_json IS NULL "
            "AND (? OR instr(ordered_changes_json, '\"document\"') > 0 OR "
            "instr(ordered_changes_json, '\"person\"') > 0) ORDER BY rowid"),
        {SqlValue(qint64(anyType ? 1 : 0))});
    for (const auto& waiting : rows) {
        const QString mutationId = waiting.at(0).toText();
        if (!SyncV5QueuedChanges::isOwnMutation(mutationId)) continue;
        std::vector<Json> changes = values::decodeChanges(waiting.at(1).toText());
        std::vector<Json> rollback = values::decodeRollbackSnapshot(waiting.at(2).toText());
        bool dropped = false;
        for (auto change = changes.begin(); change != changes.end();) {
            const QString type = values::optionalText(*change, "entity_type").value_or(QString());
            if ((!anyType && childrenOf(type).empty()) ||
                values::optionalText(*change, "operation") != QLatin1String("upsert")) {
                ++change;
                continue;
            }
            const QString key = values::entityKey(*change);
            const auto entry = std::find_if(rollback.begin(), rollback.end(), [&](const Json& e) {
                return values::entityKey(e) == key;
            });
            if (entry == rollback.end() || !entry->contains("row") ||
                !entry->at("row").is_object()) {
                ++change;
                continue;
            }
            const bool revival = !entry->at("row").value("deleted_at", Json()).is_null();
            if (!drop(*change, *entry, revival)) {
                ++change;
                continue;
            }
            rollback.erase(entry);
            change = changes.erase(change);
            dropped = true;
        }
        if (dropped) SyncV5OutboxRows::keepRemaining(unit, mutationId, changes, rollback);
    }
}

// Whether the last change of the user's (or decision) of the parent that waits in the outbox is
// an upsert: made on the parent live here, it brings the parent back on the server whatever
// becomes of the engine's revival. The mutations `settled` wait no more.
bool userChangeCarries(SyncV5StoreUnit& unit, const QString& type, const QString& id,
                       const QStringList& settled) {
    bool carries = false;
    for (const auto& queued : SyncV5OutboxRows::queuedChangesOf(unit, type, id)) {
        if (SyncV5QueuedChanges::isOwnMutation(queued.mutationId) ||
            settled.contains(queued.mutationId))
            continue;
        carries = values::optionalText(queued.change, "operation") == QLatin1String("upsert");
    }
    return carries;
}

// Whether a change of the user's waiting in the outbox deletes the row (a file taken off a note
// is deleted here only once the server has taken its delete).
bool userDeletes(SyncV5StoreUnit& unit, const QString& type, const QString& id) {
    for (const auto& queued : SyncV5OutboxRows::queuedChangesOf(unit, type, id)) {
        if (!SyncV5QueuedChanges::isOwnMutation(queued.mutationId) &&
            values::optionalText(queued.change, "operation") == QLatin1String("delete"))
            return true;
    }
    return false;
}

// Whether every queued change that names the parent is an upsert of it in an unsent mutation of
// the engine's own (a revival or a restatement, no change of the user's), and there is one.
bool onlyOwnUpsertsQueued(SyncV5StoreUnit& unit, const QString& type, const QString& id) {
    const SqlRows rows = unit.select(
        QStringLiteral("SELECT mutation_id, ordered_changes_json, state, attempt_count, "
                       "conflict_resolution_json IS NULL FROM sync_outbox WHERE "
                       "instr(ordered_changes_json, ?) > 0"),
        {id});
    if (rows.empty()) return false;
    for (const auto& row : rows) {
        if (!SyncV5QueuedChanges::isOwnMutation(row.at(0).toText()) ||
            row.at(2).toText() != QLatin1String("pending") || row.at(3).toInt64() != 0 ||
            row.at(4).toInt64() == 0)
            return false;
        for (const auto& change : values::decodeChanges(row.at(1).toText())) {
            const bool itself = values::optionalText(change, "entity_type") == type &&
                                values::optionalText(change, "entity_id") == id;
            if (itself ? values::optionalText(change, "operation") != QLatin1String("upsert")
                       : QString::fromStdString(change.dump()).contains(id))
                return false;
        }
    }
    return true;
}

}  // namespace

void SyncV5OrphanChildren::dropChildlessRevivals(SyncV5StoreUnit& unit,
                                                 SyncV5ReplicaApplier& applier,
                                                 const QStringList& settled) {
    dropRevivals(unit, [&](const Json& change, const Json& entry, bool revival) {
        if (!revival) return false;
        const QString type = values::requiredText(change, "entity_type");
        const QString id = values::requiredText(change, "entity_id");
        if (!liveChildren(unit, childrenOf(type), id).empty()) return false;
        // A page that came back for its files stays with them.
        if (type == QLatin1String("document") &&
            unit.selectOne(QStringLiteral("SELECT 1 FROM attachment_links WHERE parent_type = "
                                          "'page' AND parent_id = ? AND deleted_at IS NULL "
                                          "LIMIT 1"),
                           {id}))
            return false;
        // A parent that the user changed since it came back stays with that change.
        if (userChangeCarries(unit, type, id, settled)) return false;
        // Undoing the change leaves the parent deleted.
        const Type parentType = values::entityTable(type).type;
        SyncV5Compensation::restoreRow(unit, syncV5EntityTypeInfo(parentType), entry);
        if (parentType == Type::document) {
            applier.deleteFts(type, id);
        } else {
            applier.refreshPersonFts(id);
        }
        return true;
    });
}

void SyncV5OrphanChildren::dropFilelessRevivals(SyncV5StoreUnit& unit,
                                                SyncV5ReplicaApplier& applier) {
    // The parents that come back for their files: the entity type, the link's parent type.
    struct FileParent {
        QString entityType;
        QString linkParent;
        Type type;
    };
    static const FileParent kFileParents[] = {
        {QStringLiteral("note"), QStringLiteral("note"), Type::note},
        {QStringLiteral("document"), QStringLiteral("page"), Type::document},
        {QStringLiteral("person_event"), QStringLiteral("person_event"), Type::personEvent}};
    static const QString ownUnsent = QStringLiteral(
        "SELECT mutation_id, ordered_changes_json, rollback_snapshot_json FROM sync_outbox WHERE "
        "state = 'pending' AND attempt_count = 0 AND conflict_resolution_json IS NULL AND "
        "instr(ordered_changes_json, ?) > 0 ORDER BY rowid");
    const auto entryOf = [](std::vector<Json>& rollback, const Json& change) {
        const QString key = values::entityKey(change);
        return std::find_if(rollback.begin(), rollback.end(),
                            [&](const Json& e) { return values::entityKey(e) == key; });
    };
    // Each parent going back to its tombstone, by id.
    QMap<QString, const FileParent*> parents;
    for (const FileParent& kind : kFileParents) {
        for (const auto& waiting :
             unit.select(ownUnsent, {QStringLiteral("\"%1\"").arg(kind.entityType)})) {
            if (!SyncV5QueuedChanges::isOwnMutation(waiting.at(0).toText())) continue;
            std::vector<Json> rollback = values::decodeRollbackSnapshot(waiting.at(2).toText());
            for (const Json& change : values::decodeChanges(waiting.at(1).toText())) {
                if (values::optionalText(change, "entity_type") != kind.entityType ||
                    values::optionalText(change, "operation") != QLatin1String("upsert"))
                    continue;
                const auto entry = entryOf(rollback, change);
                if (entry == rollback.end() || !entry->contains("row") ||
                    !entry->at("row").is_object() ||
                    entry->at("row").value("deleted_at", Json()).is_null())
                    continue;
                // A journal day comes back for its notes, not for files.
                if (kind.type == Type::document &&
                    entry->at("row").value("document_type", Json()) != "page")
                    continue;
                const QString id = values::requiredText(change, "entity_id");
                const SqlRows links = unit.select(
                    QStringLiteral("SELECT id FROM attachment_links WHERE parent_type = ? AND "
                                   "parent_id = ? AND deleted_at IS NULL"),
                    {kind.linkParent, id});
                const bool kept = std::any_of(links.begin(), links.end(), [&](const SqlRow& link) {
                    return !userDeletes(unit, QStringLiteral("attachment_link"),
                                        link.at(0).toText());
                });
                if (kept || userChangeCarries(unit, kind.entityType, id, {})) continue;
                // A page or event came back for its files only while it holds some (one that
                // came back for tasks is left to dropChildlessRevivals), and a page that holds
                // live tasks stays for them.
                if (kind.type != Type::note &&
                    (links.empty() || !liveChildren(unit, childrenOf(kind.entityType), id).empty()))
                    continue;
                parents.insert(id, &kind);
            }
        }
    }
    if (parents.isEmpty()) return;
    // The parent a queued change of a tag link or a file link belongs to, as the row is here.
    const auto ownerOf = [&](const QString& type, const QString& id) -> std::optional<SqlRow> {
        if (type == QLatin1String("note_tag"))
            return unit.selectOne(QStringLiteral("SELECT note_id AS owner, 'note' AS kind, "
                                                 "deleted_at FROM note_tags WHERE id = ?"),
                                  {id});
        if (type == QLatin1String("attachment_link"))
            return unit.selectOne(QStringLiteral("SELECT parent_id AS owner, parent_type AS kind, "
                                                 "deleted_at FROM attachment_links WHERE id = ?"),
                                  {id});
        return std::nullopt;
    };
    const auto going = [&](const SqlRow& owner) {
        const auto found = parents.constFind(owner.text(QStringLiteral("owner")));
        return found != parents.constEnd() &&
               (*found)->linkParent == owner.text(QStringLiteral("kind"));
    };
    for (const auto& waiting : unit.select(
             QStringLiteral("SELECT mutation_id, ordered_changes_json, rollback_snapshot_json FROM "
                            "sync_outbox WHERE state = 'pending' AND attempt_count = 0 AND "
                            "conflict_resolution_json IS NULL ORDER BY rowid"))) {
        const QString mutationId = waiting.at(0).toText();
        if (!SyncV5QueuedChanges::isOwnMutation(mutationId)) continue;
        std::vector<Json> changes = values::decodeChanges(waiting.at(1).toText());
        std::vector<Json> rollback = values::decodeRollbackSnapshot(waiting.at(2).toText());
        bool dropped = false;
        for (auto change = changes.begin(); change != changes.end();) {
            const QString type = values::optionalText(*change, "entity_type").value_or(QString());
            const QString id = values::optionalText(*change, "entity_id").value_or(QString());
            const bool upsert =
                values::optionalText(*change, "operation") == QLatin1String("upsert");
            const auto entry = entryOf(rollback, *change);
            const bool hasEntry = entry != rollback.end();
            bool drop = false;
            if (const auto parent = parents.constFind(id);
                parent != parents.constEnd() && (*parent)->entityType == type) {
                // The revival itself: the tombstone it undid is written back.
                drop = upsert && hasEntry;
                if (drop) {
                    SyncV5Compensation::restoreRow(unit, syncV5EntityTypeInfo((*parent)->type),
                                                   *entry);
                    applier.deleteFts(type, id);
                }
            } else if (const auto owner = upsert ? ownerOf(type, id) : std::nullopt;
                       owner && going(*owner)) {
                if (type == QLatin1String("note_tag") && hasEntry) {
                    // The tag link made or brought back for the note goes back as it was.
                    drop = true;
                    if (entry->contains("row") && entry->at("row").is_object()) {
                        SyncV5Compensation::restoreRow(unit, syncV5EntityTypeInfo(Type::noteTag),
                                                       *entry);
                    } else {
                        unit.execute(QStringLiteral("DELETE FROM note_tags WHERE id = ?"),
                                     {QStringLiteral("note_tags")}, {id});
                    }
                } else if (type == QLatin1String("attachment_link")) {
                    // A file link the user deleted since: its delete, queued after, goes alone.
                    drop = owner->optInteger(QStringLiteral("deleted_at")).has_value() ||
                           userDeletes(unit, type, id);
                }
            }
            if (!drop) {
                ++change;
                continue;
            }
            if (hasEntry) rollback.erase(entry);
            change = changes.erase(change);
            dropped = true;
        }
        if (dropped) SyncV5OutboxRows::keepRemaining(unit, mutationId, changes, rollback);
    }
    // A day brought back with a note, or a person with an event, holds no live child now: it goes
    // back too.
    dropChildlessRevivals(unit, applier);
}

bool SyncV5OrphanChildren::leaveRefusedRevivalToPull(SyncV5StoreUnit& unit,
                                                     SyncV5ReplicaApplier& applier,
                                                     const QString& mutationId,
                                                     const Json& conflict) {
    if (!SyncV5QueuedChanges::isOwnMutation(mutationId) ||
        conflict.at("server_change").value("operation", Json()) != "upsert")
        return false;
    const QString type = values::requiredText(conflict, "entity_type");
    const QString id = values::requiredText(conflict, "entity_id");
    if (childrenOf(type).empty()) return false;
    const auto refused = unit.selectOne(
        QStringLiteral("SELECT ordered_changes_json, rollback_snapshot_json FROM sync_outbox "
                       "WHERE mutation_id = ?"),
        {mutationId});
    if (!refused) return false;
    const QString key = type + QChar(u'\0') + id;
    const std::vector<Json> changes = values::decodeChanges(refused->at(0).toText());
    const auto change = std::find_if(changes.begin(), changes.end(),
                                     [&](const Json& c) { return values::entityKey(c) == key; });
    if (change == changes.end() ||
        values::optionalText(*change, "operation") != QLatin1String("upsert"))
        return false;
    const std::vector<Json> rollback = values::decodeRollbackSnapshot(refused->at(1).toText());
    const auto entry = std::find_if(rollback.begin(), rollback.end(),
                                    [&](const Json& e) { return values::entityKey(e) == key; });
    // A revival: the row before it is a tombstone, at the version the row here still holds.
    if (entry == rollback.end() || !entry->contains("row") || !entry->at("row").is_object() ||
        entry->at("row").value("deleted_at", Json()).is_null())
        return false;
    const Type parentType = values::entityTable(type).type;
    const auto row = unit.selectOne(
        QStringLiteral("SELECT server_version FROM %1 WHERE id = ? AND deleted_at IS NULL")
            .arg(tableOf(parentType)),
        {id});
    if (!row || Json(row->at(0).toInt64()) != entry->at("row").value("server_version", Json()))
        return false;
    // Nothing else of this device's waits for the parent.
    if (unit.selectOne(QStringLiteral("SELECT 1 FROM sync_outbox WHERE mutation_id != ? AND "
                                      "instr(ordered_changes_json, ?) > 0 LIMIT 1"),
                       {mutationId, id}))
        return false;
    SyncV5Compensation::restoreRow(unit, syncV5EntityTypeInfo(parentType), *entry);
    if (parentType == Type::document) {
        applier.deleteFts(type, id);
    } else {
        applier.refreshPersonFts(id);
    }
    return true;
}

void SyncV5OrphanChildren::dropDecidedRevivals(SyncV5StoreUnit& unit,
                                               const std::vector<Json>& decided) {
    std::map<QString, bool> kept;
    for (const auto& change : decided) {
        kept[values::entityKey(change)] =
            values::optionalText(change, "operation") == QLatin1String("upsert");
    }
    dropRevivals(
        unit,
        [&](const Json& change, const Json&, bool revival) {
            const auto decision = kept.find(values::entityKey(change));
            if (decision == kept.end()) return false;
            // A page's or category's new title that a collision gave the row before the
            // decision: the decision's row meets the other rows again when it is written.
            const Json& payload = change.value("payload", Json());
            const bool titled =
                change.value("entity_type", Json()) == "category" ||
                (payload.is_object() && payload.value("document_type", Json()) == "page");
            return decision->second == revival || (decision->second && titled);
        },
        true);
}

bool SyncV5OrphanChildren::joinQueuedDelete(SyncV5StoreUnit& unit, const QString& entityType,
                                            const QString& entityId, const std::vector<Json>& rows,
                                            const QString& excludedMutation) {
    // Each row's delete at the version held here, dependents first.
    const std::string changedAt =
        SyncV5Contract::canonicalUtcInstantOfEpochMs(unit.nowMs()).toStdString();
    std::vector<Json> deletes;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        Json change = Json::object();
        change["entity_type"] = it->at("entity_type");
        change["entity_id"] = it->at("entity_id");
        change["operation"] = "delete";
        change["base_server_version"] = it->at("row").value("server_version", Json(0));
        change["client_modified_at"] = changedAt;
        change["payload"] = nullptr;
        deletes.push_back(std::move(change));
    }
    // Rows the server has not answered yet, or refused with a conflict that waits for the user.
    const SqlRows queued = unit.select(
        QStringLiteral(
            "SELECT mutation_id, ordered_changes_json, rollback_snapshot_json FROM "
            "sync_outbox WHERE conflict_resolution_json IS NULL AND ((state = "
            "'pending' AND attempt_count = 0) OR (state = 'failed' AND "
            "next_attempt_at IS NULL AND last_error_code = 'conflict')) AND "
            "mutation_id NOT IN (SELECT mutation_id FROM linked_delete_intents) AND "
            "mutation_id IS NOT ? AND instr(ordered_changes_json, ?) > 0 ORDER BY rowid"),
        {excludedMutation, entityId});
    for (const auto& row : queued) {
        std::vector<Json> changes = values::decodeChanges(row.at(1).toText());
        const auto entityDelete = std::find_if(changes.begin(), changes.end(), [&](const Json& c) {
            return values::optionalText(c, "entity_type") == entityType &&
                   values::optionalText(c, "entity_id") == entityId &&
                   values::optionalText(c, "operation") == QLatin1String("delete");
        });
        if (entityDelete == changes.end()) continue;
        changes.insert(entityDelete, deletes.begin(), deletes.end());
        if (changes.size() > SyncV5Contract::maxChangesPerMutation) return false;
        std::vector<Json> rollback = values::decodeRollbackSnapshot(row.at(2).toText());
        rollback.insert(rollback.end(), rows.begin(), rows.end());
        unit.execute(QStringLiteral("UPDATE sync_outbox SET ordered_changes_json = ?, "
                                    "rollback_snapshot_json = ? WHERE mutation_id = ?"),
                     {QStringLiteral("sync_outbox")},
                     {values::encodeList(changes), values::encodeList(rollback), row.at(0)});
        return true;
    }
    return false;
}

bool SyncV5OrphanChildren::deleteWithQueuedNoteDelete(SyncV5StoreUnit& unit,
                                                      SyncV5ReplicaApplier& applier,
                                                      const Json& change) {
    const Type type = values::entityTable(values::requiredText(change, "entity_type")).type;
    const Json& payload = change.at("payload");
    std::optional<QString> noteId;
    if (type == Type::noteTag) {
        noteId = values::optionalText(payload, "note_id");
    } else if (type == Type::attachmentLink &&
               values::optionalText(payload, "parent_type") == QLatin1String("note")) {
        noteId = values::optionalText(payload, "parent_id");
    }
    if (!noteId) return false;
    // The pulled row, whose version is the change's.
    Json entry = Json::object();
    entry["entity_type"] = change.at("entity_type");
    entry["entity_id"] = change.at("entity_id");
    entry["row"] = applier.storedRow(change);
    return joinQueuedDelete(unit, QStringLiteral("note"), *noteId, {std::move(entry)});
}

bool SyncV5OrphanChildren::noteLeftOut(SyncV5StoreUnit& unit, const Json& change) {
    if (values::optionalText(change, "entity_type") != QLatin1String("note_tag")) return false;
    const auto noteId = values::optionalText(change.at("payload"), "note_id");
    return noteId && !unit.selectOne(QStringLiteral("SELECT 1 FROM notes WHERE id = ?"), {*noteId});
}

bool SyncV5OrphanChildren::fileOfDeletedNote(SyncV5StoreUnit& unit, const Json& change) {
    if (values::optionalText(change, "entity_type") != QLatin1String("attachment_link") ||
        values::optionalText(change, "operation") != QLatin1String("upsert"))
        return false;
    const Json& payload = change.at("payload");
    const auto parentType = values::optionalText(payload, "parent_type");
    const auto parentId = values::optionalText(payload, "parent_id");
    if (!parentId) return false;
    if (parentType == QLatin1String("page")) {
        return unit
            .selectOne(QStringLiteral("SELECT 1 FROM documents WHERE id = ? AND document_type = "
                                      "'page' AND deleted_at IS NOT NULL"),
                       {*parentId})
            .has_value();
    }
    if (parentType == QLatin1String("person_event")) {
        return unit
            .selectOne(QStringLiteral(
                           "SELECT 1 FROM person_events WHERE id = ? AND deleted_at IS NOT NULL"),
                       {*parentId})
            .has_value();
    }
    if (parentType != QLatin1String("note")) return false;
    return unit.selectOne(QStringLiteral("SELECT 1 FROM notes WHERE id = ?"), {*parentId})
        .has_value();
}

bool SyncV5OrphanChildren::linkOfNote(const Json& change) {
    const auto type = values::optionalText(change, "entity_type");
    if (type == QLatin1String("note_tag")) return true;
    if (type != QLatin1String("attachment_link")) return false;
    const auto parentType = values::optionalText(change.at("payload"), "parent_type");
    return parentType == QLatin1String("note") || parentType == QLatin1String("page") ||
           parentType == QLatin1String("person_event");
}

void SyncV5OrphanChildren::deleteUnstoredChild(SyncV5StoreUnit& unit, SyncV5QueuedChanges& queued,
                                               const QString& entityType, const QString& entityId,
                                               qint64 serverVersion) {
    const Type type = values::entityTable(entityType).type;
    DriftWriteContext& context = queued.next(1);
    const auto stored = unit.selectOne(QStringLiteral("SELECT * FROM %1 WHERE id = ?")
                                           .arg(values::tableName(syncV5EntityTypeInfo(type))),
                                       {entityId});
    context.captureRollback(type, entityId, stored);
    context.deleteChange(type, entityId, serverVersion);
}

std::vector<SyncV5OrphanChildren::PulledRevival> SyncV5OrphanChildren::pulledRevivals(
    SyncV5StoreUnit& unit, const Json& entry) {
    std::vector<PulledRevival> revivals;
    if (!SyncV5QueuedChanges::isOwnMutation(
            values::optionalText(entry, "mutation_id").value_or(QString())))
        return revivals;
    for (const auto& change : entry.at("changes")) {
        const QString type = values::optionalText(change, "entity_type").value_or(QString());
        if (childrenOf(type).empty() ||
            values::optionalText(change, "operation") != QLatin1String("upsert"))
            continue;
        const QString id = values::requiredText(change, "entity_id");
        // Deleted here, or live here only by this device's own revival, still unsent (an earlier
        // entry of the page brought a child of the other device's under it).
        const bool deleted =
            unit.selectOne(
                    QStringLiteral("SELECT 1 FROM %1 WHERE id = ? AND deleted_at IS NOT NULL")
                        .arg(tableOf(values::entityTable(type).type)),
                    {id})
                .has_value();
        bool revivedHere = false;
        if (!deleted) {
            const QString key = values::entityKey(change);
            dropRevivals(unit, [&](const Json& queued, const Json&, bool revival) {
                revivedHere = revivedHere || (revival && values::entityKey(queued) == key);
                return false;
            });
        }
        if (!deleted && !revivedHere) continue;
        revivals.push_back({type, id, change.at("server_version").get<qint64>()});
    }
    return revivals;
}

void SyncV5OrphanChildren::deleteChildlessRevivals(SyncV5StoreUnit& unit,
                                                   SyncV5ReplicaApplier& applier,
                                                   SyncV5QueuedChanges& queued,
                                                   const std::vector<PulledRevival>& revivals) {
    for (const auto& revival : revivals) {
        const Type type = values::entityTable(revival.entityType).type;
        const QString table = tableOf(type);
        auto row = unit.selectOne(
            QStringLiteral("SELECT * FROM %1 WHERE id = ? AND deleted_at IS NULL").arg(table),
            {revival.entityId});
        if (!row) continue;
        const std::vector<Type> types = childrenOf(revival.entityType);
        if (!liveChildren(unit, types, revival.entityId).empty()) continue;
        // Live here by this device's own revival, still unsent, which held the pulled one back
        // (the pulled row, recorded as its rollback row, is the revival: nothing changed the
        // parent on the server since): both came back for the children deleted since, and the
        // revival here goes, so that the row stands as the server holds it.
        if (row->integer(QStringLiteral("server_version")) != revival.serverVersion) {
            if (row->integer(QStringLiteral("server_version")) > revival.serverVersion ||
                !onlyOwnUpsertsQueued(unit, revival.entityType, revival.entityId))
                continue;
            const QString key = revival.entityType + QChar(u'\0') + revival.entityId;
            bool heldRevival = true;
            dropRevivals(unit, [&](const Json& change, const Json& entry, bool) {
                if (values::entityKey(change) == key)
                    heldRevival = heldRevival && entry.at("row").value("server_version", Json(0)) ==
                                                     Json(revival.serverVersion);
                return false;
            });
            if (!heldRevival) continue;
            dropRevivals(unit, [&](const Json& change, const Json&, bool) {
                return values::entityKey(change) == key;
            });
            unit.execute(QStringLiteral("UPDATE %1 SET server_version = ? WHERE id = ?").arg(table),
                         {table}, {revival.serverVersion, revival.entityId});
            row = unit.selectOne(QStringLiteral("SELECT * FROM %1 WHERE id = ?").arg(table),
                                 {revival.entityId});
        }
        if (hasQueuedChange(unit, revival.entityId)) continue;
        bool awaitingDecision = false;
        for (const Type childType : types) {
            awaitingDecision =
                awaitingDecision ||
                unit.selectOne(QStringLiteral(
                                   "SELECT 1 FROM %1 c JOIN sync_outbox o ON "
                                   "instr(o.ordered_changes_json, c.id) > 0 WHERE c.%2 = ? AND "
                                   "o.state = 'failed' AND o.last_error_code = 'conflict' LIMIT 1")
                                   .arg(tableOf(childType), parentOf(childType)->column),
                               {revival.entityId})
                    .has_value();
        }
        // A page that holds pictures or files stays (its delete here would leave them behind).
        if (awaitingDecision ||
            unit.selectOne(QStringLiteral("SELECT 1 FROM attachment_links WHERE parent_id = ? AND "
                                          "deleted_at IS NULL LIMIT 1"),
                           {revival.entityId}))
            continue;
        deleteHere(unit, queued.next(1), type, *row);
        if (type == Type::document) {
            applier.deleteFts(revival.entityType, revival.entityId);
        } else {
            applier.refreshPersonFts(revival.entityId);
        }
    }
}

}  // namespace vellumby
