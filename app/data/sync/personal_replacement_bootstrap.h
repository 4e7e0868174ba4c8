#pragma once

#include <QCoro/QCoroTask>
#include <memory>

#include "data/sync/personal_replacement_receipt.h"

namespace vellumby {

class SyncV5Database;
class HttpPersonalTransferTarget;

// The install of an account's new replica after its personal data were replaced.
namespace PersonalReplacementBootstrap {

// Brings the account database to the receipt's generation: nothing when its snapshot is
// already there; otherwise an older replica (or an unfinished download of an older
// generation) is reset, and the snapshot is downloaded (resuming an unfinished download of a
// generation high enough from its page cursor) and installed. The database's writes are paused
// meanwhile and resumed when the install ends, also on failure. ArgumentError "Replacement
// bootstrap account mismatch"; StateError "Account database is already in use", "Server
// generation precedes replacement receipt"; reset, bootstrap and transport errors as they are.
QCoro::Task<void> install(std::shared_ptr<SyncV5Database> database,
                          PersonalReplacementReceipt receipt,
                          std::shared_ptr<HttpPersonalTransferTarget> target);

}  // namespace PersonalReplacementBootstrap

}  // namespace vellumby
