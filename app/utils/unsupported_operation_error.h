#pragma once

#include "utils/errors.h"

namespace vellumby {

// An operation that this kind of data does not support: the value is well formed, but what
// is asked of it cannot be done (a legacy asset link that a copy cannot carry).
class UnsupportedOperationError : public Error {
public:
    using Error::Error;
};

}  // namespace vellumby
