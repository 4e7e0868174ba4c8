/*
 * Finds a clash of unique keys in one pass over the live entities, with a map recording which
 * entity first claimed each constraint and key. A later entity that meets a claimed key is
 * reported if either side was touched, and the search ends at that first clash. Two untouched
 * entities that clash with each other are passed over.
 */
#include "support/fake_account_server/fake_uniqueness_check.h"

#include "support/fake_account_server/fake_entity_rules.h"
#include "support/fake_account_server/fake_server_error.h"

#include <map>

namespace vellumby::test {

std::optional<FakeUniquenessViolation> fakeFindUniquenessViolation(const std::vector<const FakeEntity*>& live,
                                                                   const std::set<FakeEntityKey>& touched) {
    // Touched entities first, so that a key they share with an untouched one is found from their side.
    std::vector<const FakeEntity*> ordered;
    ordered.reserve(live.size());
    for (const FakeEntity* entity : live) {
        if (touched.count({entity->type, entity->id}) != 0) ordered.push_back(entity);
    }
    for (const FakeEntity* entity : live) {
        if (touched.count({entity->type, entity->id}) == 0) ordered.push_back(entity);
    }

    std::map<std::pair<std::string, std::string>, const FakeEntity*> owners;
    for (const FakeEntity* entity : ordered) {
        const bool isTouched = touched.count({entity->type, entity->id}) != 0;
        std::vector<FakeUniqueKey> keys;
        if (isTouched) {
            keys = fakeUniqueKeys(entity->type, entity->payload);
        } else {
            try {
                keys = fakeUniqueKeys(entity->type, entity->payload);
            } catch (const FakeServerError&) {
                // An untouched entity whose keys cannot be computed claims none, whereas the same
                // error from a touched one reaches the caller.
                continue;
            }
        }
        for (const auto& key : keys) {
            const auto [it, inserted] = owners.emplace(std::make_pair(key.constraint, key.key), entity);
            // An entity that yields the same key twice meets its own claim here, which is no
            // clash.
            if (inserted || it->second->id == entity->id) continue;
            const FakeEntity* owner = it->second;
            const bool ownerTouched = touched.count({owner->type, owner->id}) != 0;
            if (!isTouched && !ownerTouched) continue;
            // If touched A and untouched B share a key, A has claimed it first and is the culprit;
            // of two touched ones, the earlier in `live` is.
            const FakeEntity* culprit = ownerTouched ? owner : entity;
            const FakeEntity* other = ownerTouched ? entity : owner;
            return FakeUniquenessViolation{key.constraint, culprit->type, culprit->id, other->id};
        }
    }
    return std::nullopt;
}

}  // namespace vellumby::test
