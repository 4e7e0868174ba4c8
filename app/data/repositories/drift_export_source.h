#pragma once

#include <memory>

#include "services/export_snapshot.h"

namespace vellumby {

class DriftRepositoryStore;

// Reads the export's snapshot of one scope in one transaction: the live rows of the content
// tables, without rows whose owner is gone, then the settings, this device's category order
// and, in an account, the shared-page cache.
class DriftExportSource : public ExportSource {
public:
    explicit DriftExportSource(std::shared_ptr<DriftRepositoryStore> store);

    QCoro::Task<ExportSnapshot> readExportSnapshot() override;

private:
    std::shared_ptr<DriftRepositoryStore> store_;
};

}  // namespace vellumby
