#pragma once

#include <QString>

#include "utils/errors.h"

namespace vellumby {

// An edit made on a screen whose entry is no longer live: it was deleted meanwhile (on this
// device, or on another one and pulled since the screen read it). The edit is refused with
// nothing written, so that it never brings the entry back over that delete.
class EntryDeleted : public Error {
public:
    // `entityType`: the entry's kind, such as "task" or "person"; `id`: its id.
    EntryDeleted(const QString& entityType, const QString& id);
};

}  // namespace vellumby
