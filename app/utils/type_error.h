#pragma once

#include "utils/errors.h"

namespace vellumby {

// A value of another kind than the one required (a text where an integer belongs, a
// preference stored as another type, ...).
class TypeError : public Error {
public:
    using Error::Error;
};

}  // namespace vellumby
