#pragma once

#include "domain/sync/sync_status.h"
#include "utils/broadcast.h"

namespace vellumby {

// The broadcast stream of a coordinator's statuses.
using SyncStatusBroadcast = Broadcast<SyncStatus>;

}  // namespace vellumby
