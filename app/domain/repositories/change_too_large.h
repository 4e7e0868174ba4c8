#pragma once

#include <cstddef>

#include "utils/errors.h"

namespace vellumby {

// A change that no outbox mutation of an account can carry: its payload alone is over what
// the server takes for one entity, or the change alone is over what one mutation may carry.
// Raised while the change is recorded, so that its write (a whole series included) stores
// nothing. A local profile has no outbox and no such limit.
class ChangeTooLarge : public Error {
public:
    // `bytes`: the change's encoded size; `limitBytes`: the limit it is over.
    ChangeTooLarge(std::size_t bytes, std::size_t limitBytes);

    std::size_t bytes() const { return bytes_; }
    std::size_t limitBytes() const { return limitBytes_; }

private:
    std::size_t bytes_;
    std::size_t limitBytes_;
};

}  // namespace vellumby
