#pragma once

#include "utils/errors.h"

namespace vellumby {

// Text or data that does not have the expected form: unreadable JSON, a message that
// breaks the sync contract, page content that is not a page, a name with no key.
// Callers that handle an unreadable answer catch this one family.
class FormatError : public Error {
public:
    using Error::Error;
};

}  // namespace vellumby
