#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "data/sync/sync_v5_queued_changes.h"
#include "data/sync/sync_v5_replica_applier.h"
#include "data/sync/sync_v5_store_unit.h"
#include "sync/contracts/sync_v5_entity_type.h"

namespace vellumby {

// Children (the notes of a document, the aliases, facts, important dates and events of a
// person) of a parent that another device deletes. The server stores what devices send and
// cascades nothing, so a device that adds or edits a child while another deletes its parent
// leaves a live child under a deleted parent there, which no replica can store.
//
// An add wins over a concurrent delete of its parent. A device that deletes a parent deletes
// the children it holds with it (dependents first, in the same mutation or in the ones just
// before; its delete is not sent while a delete of a child queued before it waits, for a retry
// or for the user's decision on its conflict), so a child that is still live here when the parent's
// tombstone is applied is one that the deleting device did not know: created or changed meanwhile
// (or changed here, with its own tombstone held back by the queued change). Such a device keeps the
// parent and brings it back everywhere with a mutation of the sync engine's own (an upsert of the
// parent as this device holds it, based on the tombstone's version, followed by the live children
// that have no change of their own waiting, for a replica that left them out). The device that
// deleted the parent, when it pulls a live child under it, brings the parent back the same way
// before storing the child. Whether the parent comes back is decided by the children still live at
// the end of the pull: one brought back for children that later entries delete again goes back to
// its tombstone before it is sent. When both send the parent, the second meets a version
// conflict, which the engine settles by taking the server's tombstone and leaving the children
// as they are until the end of the pull page that follows; one that meets the other's revival
// takes back its tombstone, and the pull brings that revival. The user who deleted the parent sees
// it again, with the new child, and can delete it again with all its children.
//
// A decision of the user on a conflict that deletes the parent is not concurrent with the
// children this device holds: they go with it (marked deleted, their deletes queued).
namespace SyncV5OrphanChildren {

// The parent of a child type: the parent table and the child's column that names the parent;
// nothing for a type without such a parent.
struct Parent {
    QString table;
    QString column;
};
std::optional<Parent> parentOf(SyncV5EntityType type);
// Whether rows of the wire type `entityType` have such children (documents, people).
bool isParentType(const QString& entityType);

// What the delete of a parent does with the live children that this device holds of it.
enum class LiveChildren {
    keepParent,      // a pulled delete: the parent stays and comes back on the server
    deleteChildren,  // the user's decision: the children are deleted with the parent
    leave            // the children stay as they are (reviveParentsOfLiveChildren decides)
};

// Before the ledger `change` is written: when it is a delete of a document or person that will
// be written here while this device holds live children of it. With `keepParent` the parent
// stays live at the tombstone's version and is queued again (with its live children that wait
// for nothing; undoing that change restores the tombstone); gives true, and the caller writes
// nothing of the change. A parent deleted here already (its live children left so by the
// server's tombstone taken in place of a refused revival, which nothing may change under it)
// takes the newer tombstone as it is; gives false (reviveParentsOfLiveChildren brings it back).
// With `leave` the change is written as it is; gives false. With `deleteChildren` the children are
// marked deleted (with their full-text rows) and their deletes queued, which the schema requires
// before the parent's delete; gives false. A note deleted by the user's decision takes the files
// attached to it here with it in the same way.
bool meetLiveChildren(SyncV5StoreUnit& unit, SyncV5ReplicaApplier& applier,
                      SyncV5QueuedChanges& queued, const nlohmann::ordered_json& change,
                      LiveChildren mode);

// Before a pulled upsert of a note or a person's child whose parent is deleted here: the
// parent comes back live and is queued again, so that the child can be written; gives whether
// it did. A page whose title another live page holds now comes back under the first free
// numbered title. A parent that is not stored here, or a journal day whose date another live day
// holds now, stays as it is (the child is left out; the device that holds the child brings the
// parent back with it).
bool reviveDeletedParent(SyncV5StoreUnit& unit, SyncV5ReplicaApplier& applier,
                         SyncV5QueuedChanges& queued, const nlohmann::ordered_json& change);

// At the end of a pull page: a parent deleted here that holds live children (left so by the
// server's tombstone taken in place of a refused revival) comes back like one that a pulled
// delete meets (`keepParent`); so do a category that live tasks name and a note (with its day)
// that live file links the server holds name.
void reviveParentsOfLiveChildren(SyncV5StoreUnit& unit, SyncV5ReplicaApplier& applier,
                                 SyncV5QueuedChanges& queued);

// After a pulled entry that deleted something: whether a parent comes back is decided by the
// children still live once the later entries are applied. A parent that an unsent mutation of
// the engine's own brings back (its rollback row is deleted: the row before the revival, or the
// server's tombstone that a pull held back since) and that holds no live child any more (the
// children that brought it back were deleted since, by the device that deleted the parent) goes
// back to that row, and its change leaves the mutation. A parent whose last change of the user's
// waiting in the outbox upserts it (made on the parent live here) stays with that change; the
// mutations `settled` (an acknowledged decision, which leaves the outbox with its
// acknowledgement) wait no more.
void dropChildlessRevivals(SyncV5StoreUnit& unit, SyncV5ReplicaApplier& applier,
                           const QStringList& settled = {});

// Links the live note `noteId` to the tags of the hashtags of its `text` by a change of the
// engine's own (a delete of the note took its tag links): a note brought back for its files, or by
// the user's decision over another device's delete. Hashtags whose tags and links would not fit
// one mutation leave the note without its tags.
void relinkHashtags(SyncV5QueuedChanges& queued, const QString& noteId, const QString& text);

// Before a push: a note, a page or a person's event that an unsent mutation of the engine's own
// brings back for the files attached to it here, whose files the user has taken off since (no
// live file link is left under it but those whose delete the user queued) and that the user has
// not changed since (a page: that holds no live task either), goes back to its tombstone: the
// delete that the revival undid stands again. Its revival leaves the mutation, with the tag links
// queued for a note (their rows restored) and the upserts of its file links that the user deleted
// since, whose deletes go alone; a day brought back with a note, or a person with an event, goes
// back too when no live child is left under it.
void dropFilelessRevivals(SyncV5StoreUnit& unit, SyncV5ReplicaApplier& applier);

// A revival of this device's engine (the mutation `mutationId`, unsent until this push) that the
// server refused because it holds a newer live version of the parent (another device brought it
// back first, or changed it): when nothing else of this device's waits for the parent and the
// row is still as the revival left it, the revival goes and the row takes back the tombstone it
// revived, with its children as they are; gives true. The pull that follows brings the server's
// version from the ledger, which tells whether it is another device's revival (so that the end of
// its page sends the delete again when the children it came back for are gone by then). The
// caller leaves the server's side of the conflict unwritten then. Gives false, with nothing done,
// for any other change.
bool leaveRefusedRevivalToPull(SyncV5StoreUnit& unit, SyncV5ReplicaApplier& applier,
                               const QString& mutationId, const nlohmann::ordered_json& conflict);

// A decision of the user on an entry (among the changes `decided` of its acknowledged resolution)
// says what it is: an upsert of it that an unsent mutation of the engine's own still carries was
// queued before the decision, from the row this device held then, and goes without being undone
// (the decision's changes are written next, meeting the other rows again as a pulled row does)
// when it would undo the decision once sent: a revival of an entry the decision keeps, or a
// collision's new title of a page or category it keeps (either would bring back the row as it
// was before, over what the user chose), or a live row's restatement of one it deletes (it would
// bring the entry back). A revival of a parent the decision deletes is left as it is.
void dropDecidedRevivals(SyncV5StoreUnit& unit, const std::vector<nlohmann::ordered_json>& decided);

// Before a pulled upsert of a live link of a note (a tag link, an attachment link) whose note is
// deleted here by a delete of this device that the server has not taken yet (unsent, or refused
// and waiting for the user's decision): the link goes with that delete. Its delete joins the
// mutation, ahead of the note's, with the pulled row as its rollback row, so it reaches the
// server with the note's delete, and a decision that keeps the note brings the link back with
// it. Gives false, with nothing done, when no such delete waits (or the mutation has no room).
bool deleteWithQueuedNoteDelete(SyncV5StoreUnit& unit, SyncV5ReplicaApplier& applier,
                                const nlohmann::ordered_json& change);

// Joins the deletes of `rows` (rollback entries of rows under the entity, from the entity down;
// each deleted at the version it holds, dependents first) to a delete of the entity that this
// device queued and the server has not taken yet (unsent, or refused and waiting for the user's
// decision; not `excludedMutation`): ahead of the entity's delete, so they reach the server with
// it, with `rows` as their rollback rows, so a decision that keeps the entity brings them back.
// Gives false, with nothing done, when no such delete waits (or the mutation has no room).
bool joinQueuedDelete(SyncV5StoreUnit& unit, const QString& entityType, const QString& entityId,
                      const std::vector<nlohmann::ordered_json>& rows,
                      const QString& excludedMutation = QString());

// Whether the pulled `change` is an upsert of a note's tag link whose note is not stored here at
// all (left out under a parent deleted here).
bool noteLeftOut(SyncV5StoreUnit& unit, const nlohmann::ordered_json& change);

// Whether the pulled `change` is an upsert of a file's link to a note that is stored here and
// deleted (or in a deleted day), or to a page or a person's event deleted here: it is left out,
// and the device that attached the file brings the note, page or event back with its links
// (reviveParentsOfLiveChildren).
bool fileOfDeletedNote(SyncV5StoreUnit& unit, const nlohmann::ordered_json& change);

// Whether the staged `change` is a note's tag link or a file's link to a note, a page or an event:
// installed
// without a live parent, it is left out with it and not deleted on the server. The parent is
// deleted there while another device holds the link live under it, which that device brings the
// parent back for (reviveParentsOfLiveChildren), sending its links again.
bool linkOfNote(const nlohmann::ordered_json& change);

// A live link (a note's tag link, an attachment link) at `serverVersion` on the server that
// this device cannot store, because its parent is not live here: its delete is queued (a row
// stored here, deleted with its parent, stays as it is).
void deleteUnstoredChild(SyncV5StoreUnit& unit, SyncV5QueuedChanges& queued,
                         const QString& entityType, const QString& entityId, qint64 serverVersion);

// A parent deleted here that a pulled entry brings back with an upsert of another device's sync
// engine (a revival for children that device holds or pulled): its wire type, id and the version
// the revival gave it.
struct PulledRevival {
    QString entityType;
    QString entityId;
    qint64 serverVersion = 0;
};
// The revivals of the pulled `entry`, read before it is applied.
std::vector<PulledRevival> pulledRevivals(SyncV5StoreUnit& unit,
                                          const nlohmann::ordered_json& entry);

// At the end of a pull page: a parent that a pulled revival brought back, which no one has
// changed since (here or on the server) and which holds no live child here, goes back to its
// tombstone, and its delete is queued (based on the revival's version): the children it came back
// for were deleted since, here or by the server, so nothing is left to keep it for, and the
// delete that the revival undid stands again. A parent with a child in a change that the server
// refused (its decision waits) stays: the decision may bring the child back.
void deleteChildlessRevivals(SyncV5StoreUnit& unit, SyncV5ReplicaApplier& applier,
                             SyncV5QueuedChanges& queued,
                             const std::vector<PulledRevival>& revivals);

}  // namespace SyncV5OrphanChildren

}  // namespace vellumby
