#pragma once

#include "application/scope/drift_app_bindings.h"

namespace vellumby {

// The sync engine's pieces of an account: the online sync coordinator (its attachment pass is
// the scope's transfer worker) and the conflicts repository it is notified by.
AccountSyncWiring onlineAccountSync();

}  // namespace vellumby
