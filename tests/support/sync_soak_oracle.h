#pragma once

#include <QSet>
#include <QStringList>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain/sync/sync_conflict_records.h"
#include "support/replica_comparison.h"

namespace vellumby::test {

// One outbox row left failed on a device at the end of a run.
struct SoakFailedRow {
    int device = 0;
    QString mutationId;
    QString errorCode;
    // The (entity type, id) of each of its changes.
    std::vector<std::pair<std::string, std::string>> entities;
};

// A mutation in a device's outbox, as the outbox holds it.
struct SoakQueuedMutation {
    QString mutationId;
    QString changes;   // its ordered changes (JSON)
    QString rollback;  // its rollback rows (JSON)
};

// What the user of the two soak devices meant: every write that a repository acknowledged,
// with the state it left each entity in, and every decision the soak took for the user (a
// conflict's resolution, another installation replacing the account's data). At the end of a
// run it checks a replica's or the server's live entities against that model:
//   - every write is there (its entity's synced fields, positions and collision renames aside,
//     are what it wrote) unless a later write superseded it (on the same device, or on the
//     other device after that device had received it) or a decision discarded it;
//   - every live row was written by the user or derives from such writes;
//   - no outbox row stays failed unless a decision of its device explains it.
// Each problem line starts with its class ("lost", "lost child", "lost tag link", "unwritten",
// "failed row").
class SyncSoakOracle {
public:
    using Key = std::pair<std::string, std::string>;  // (entity type, id)

    // A write acknowledged on `device`: the entities that the action may have touched
    // (`ids` and the rows that name one of them) as they were before and after it.
    void recordWrite(int device, const QString& what, const QSet<QString>& ids,
                     const SyncedEntities& before, const SyncedEntities& after);
    // A delete that the server carries out later (a linked delete): as if the named rows and
    // what is under them were deleted at once.
    // Gives the moment of the write, for `recordRefusal`.
    int recordDeferredDelete(int device, const QString& what, const QSet<QString>& ids,
                             const SyncedEntities& before);
    // The server refused the deferred delete written at `moment`, and the user was told so.
    void recordRefusal(int moment, const QString& why);
    // A conflict decided on `device` (`local` and `server`: the journal notes kept by a merge).
    void recordDecision(int device, const SyncConflictRecord& conflict,
                        SyncConflictResolution resolution, const QSet<QString>& local,
                        const QSet<QString>& server);
    // Another installation replaced the account's data: what each device had queued
    // (`queued[device]`: entity ids) and what it writes until it has been reset is discarded,
    // and so is every write of the rows `left` out of the installation's data (live rows under
    // a parent deleted meanwhile, which no installation's data holds).
    void recordReplacement(const std::vector<QSet<QString>>& queued,
                           const QSet<QString>& left = {});
    // `device` has been reset to the replaced data.
    void recordReset(int device);

    // The problems of `entities` (a replica's or the server's live entities).
    QStringList check(const SyncedEntities& entities) const;
    // The problems of the outbox rows left failed at the end.
    QStringList checkFailedRows(const std::vector<SoakFailedRow>& rows) const;

    // The rows as a write found them, for `recordWrite`, when the device applied pulled changes
    // while the write ran (before its transaction or after it), so that `before` and `after`,
    // taken around the write, hold the pull's changes too. The write is what its mutations say
    // (those of `queued` that are neither in `queuedBefore` nor the sync engine's own): every
    // row they do not change is taken as `after` holds it, so that nothing the pull changed
    // counts as the write. A row they change is taken as the write found it (its first rollback
    // row) when the pull brought the row meanwhile, when the write deleted it, or when the write
    // kept what the pull changed in it (it wrote on the row as it was, as a status change does);
    // a write that replaced the pull's change (an edit made from the row as the user had it) is
    // taken from `before`. Gives `before` when none of `queued` is the write's. A mutation of the
    // write that the device sent meanwhile is given with its changes alone (no rollback rows).
    static SyncedEntities foundByWrite(const std::vector<SoakQueuedMutation>& queued,
                                       const QSet<QString>& queuedBefore,
                                       const SyncedEntities& before, const SyncedEntities& after);
    // The rows as the write left them, for `recordWrite`, in the same case: `after` without the
    // rows that the write's mutations (as for `foundByWrite`) delete last, which a pull applied
    // after the write may have brought back (a parent brought back for a child that the other
    // device added under it).
    static SyncedEntities madeByWrite(const std::vector<SoakQueuedMutation>& queued,
                                      const QSet<QString>& queuedBefore,
                                      const SyncedEntities& after);

    // The user-visible state of an entity (its synced fields without positions, collision
    // suffixes of titles and names taken off, a journal note's document as its day).
    static nlohmann::json userState(const Key& key, const std::string& payload,
                                    const SyncedEntities& context);

private:
    struct Write {
        int device = 0;
        int moment = 0;
        QString what;
        std::optional<nlohmann::json> state;  // none: deleted
        // The latest moment of a write of the other device to this entity that this device had
        // received when it wrote (-1: none); for a row it wrote again after the other device's
        // delete, that delete's.
        int seenMoment = -1;
        // Why a decision discarded it, or empty.
        QString discardedBy;
    };
    // A keep-server decision of a device on an entity id (what explains a failed row).
    struct KeptServer {
        int device = 0;
        std::string entityId;
    };

    // `ids`, and the rows of `before` or `after` that name one of them, and so on down.
    static QSet<QString> namedClosure(const QSet<QString>& ids, const SyncedEntities& before,
                                      const SyncedEntities& after);
    static bool superseded(const std::vector<Write>& writes, const Write& write);
    // The ids of the rows written under `id`, and under those, and so on.
    std::set<std::string> descendants(const std::string& id) const;
    // "lost tag link", "lost child" (under a parent the other device deleted) or "lost".
    QString lossClass(const Key& key, const Write& write) const;
    // Marks the writes of `device` to `entityId` made so far as discarded by `why`.
    void discard(int device, const std::string& entityId, const QString& why);

    int moment_ = 0;
    std::map<Key, std::vector<Write>> writes_;
    std::vector<KeptServer> keptServer_;
    // Per device: a replacement of the account's data waits for its reset.
    bool stale_[2] = {false, false};
};

}  // namespace vellumby::test
