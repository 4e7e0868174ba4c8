#include "application/scope/drift_export_source.h"

namespace vellumby {

QCoro::Task<DriftExportSnapshot> DriftExportSource::readSnapshot() {
    // The Markdown export defines what the snapshot holds and reads it here.
    co_return DriftExportSnapshot{};
}

}  // namespace vellumby
