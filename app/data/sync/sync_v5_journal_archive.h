#pragma once

#include <nlohmann/json.hpp>

#include "data/sync/sync_outbox_mutation.h"
#include "data/sync/sync_v5_store_unit.h"

namespace vellumby {

namespace SyncV5JournalArchive {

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
