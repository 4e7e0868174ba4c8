#pragma once

#include "support/fake_account_server/fake_account.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vellumby::test {

// Two live entities that the clients' unique indexes would not hold together.
struct FakeUniquenessViolation {
    std::string constraint;
    std::string entityType;
    std::string entityId;
    std::string otherEntityId;
};

// Looks for two live entities with the same unique key, where at least one of them is in
// `touched`. `live` holds every live entity of the touched types as it will be. A touched
// entity whose title key is empty fails with FakeServerError "validation_error".
std::optional<FakeUniquenessViolation> fakeFindUniquenessViolation(const std::vector<const FakeEntity*>& live,
                                                                   const std::set<FakeEntityKey>& touched);

}  // namespace vellumby::test
