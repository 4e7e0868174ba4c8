#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_account_server/fake_account.h"

namespace vellumby::test {

// The account server's handling of pushed mutations for one account.
//
// Per mutation, in this order: a known mutation id gives its stored result; a generation other
// than the account's (none given: the account's first) is refused with "stale_generation"
// unless every change is an account setting; account settings carry the account's id; a
// conflict resolution names a conflict this server issued; each change's base version must be
// the entity's current version (conflicts edit_edit / edit_delete); a journal document whose
// date belongs to another live journal document gives create_create_journal; names keep a
// non-empty comparison key; every published attachment needs its uploaded blob; then the
// mutation applies as a whole, its changes in their order, each entity at its current version
// + 1, with one ledger entry.
//
// The clients' uniqueness of live rows (title keys, names, positions) is no rule of the server:
// colliding rows are stored as sent, and each client resolves the collision when it pulls.
class FakePushProcessor {
public:
    FakePushProcessor(FakeAccount& account, std::string nowInstant);

    // Checks the envelope of a push request and the shape of every mutation; throws
    // FakeServerError.
    static void checkRequest(const FakeJson& request);
    static void checkMutation(const FakeJson& mutation);

    // The result of one checked mutation, applied when it passes.
    FakeJson process(const FakeJson& mutation);

private:
    FakeJson remember(const std::string& mutationId, FakeJson result);
    FakeJson rejected(const std::string& mutationId, const std::string& code,
                      const std::string& message, FakeJson details) const;
    FakeJson conflict(const std::string& mutationId, const std::string& kind,
                      const FakeJson& change, const FakeEntity& server,
                      const std::optional<std::string>& journalDate);
    const FakeEntity* current(const FakeEntityKey& key) const;

    FakeAccount& account_;
    std::string now_;
};

}  // namespace vellumby::test
