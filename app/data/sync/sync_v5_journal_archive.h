#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "data/sync/sync_outbox_mutation.h"
#include "data/sync/sync_v5_store_unit.h"

namespace vellumby {

namespace SyncV5JournalArchive {

// The journal day that a mutation creates: its first upsert of a journal document, and the
// note upserts of that document in the mutation's order.
struct RejectedDay {
    QString documentId;
    QString date;  // the document's journal_date ("" when it has none)
    nlohmann::ordered_json document;
    std::vector<nlohmann::ordered_json> notes;
};
std::optional<RejectedDay> rejectedDay(const std::vector<nlohmann::ordered_json>& changes);

// The note that a change of a tag link or an attachment link names in its payload; nothing for
// any other change, or a delete (whose payload is empty).
std::optional<QString> linkedNote(const nlohmann::ordered_json& change);

// Removes a note that the server has never held from the replica: its row with its tag and
// attachment links and its full-text row.
void removeUnsyncedNote(SyncV5StoreUnit& unit, const QString& noteId);

// Removes from the live tables the journal day that a mutation created and that the server
// refused because it already holds a document of that day ("create_create_journal"); the day
// lives on in the refused mutation's changes, from which the conflict's local side is shown.
//
// Notes of that day that later outbox mutations carry are not the refused mutation's to drop:
// they move to the server's document of the day (the conflict's entity), which is written
// into the replica from the conflict's server side at its current version when it is not
// there yet, and the later mutations (changes and rollback rows) are rewritten to name it.
// When the server side is no journal document of that day, those notes are archived too.
void archiveRejectedJournal(SyncV5StoreUnit& unit, const SyncOutboxMutation& mutation,
                            const nlohmann::ordered_json& conflict);

}  // namespace SyncV5JournalArchive

}  // namespace vellumby
