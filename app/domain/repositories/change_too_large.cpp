/*
 * Puts both byte counts into the error text and keeps them as numbers, so that callers needn't
 * parse the message.
 */
#include "domain/repositories/change_too_large.h"

namespace vellumby {

ChangeTooLarge::ChangeTooLarge(std::size_t bytes, std::size_t limitBytes)
    : Error(QStringLiteral("A change of %1 bytes is over the %2 bytes that one synchronized "
                           "change may carry")
                .arg(bytes)
                .arg(limitBytes)),
      bytes_(bytes),
      limitBytes_(limitBytes) {}

}  // namespace vellumby
