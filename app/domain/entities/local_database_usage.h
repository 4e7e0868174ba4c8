#pragma once

#include <QtGlobal>

namespace vellumby {

// The size figures of a local profile's database.
struct LocalDatabaseUsage {
    qint64 noteCount = 0;       // live notes in live documents
    qint64 allocatedBytes = 0;  // page count times page size
};

}  // namespace vellumby
