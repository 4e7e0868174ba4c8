#pragma once

#include <QCoro/QCoroTask>
#include <memory>

#include "data/repositories/drift_repository_store.h"

namespace vellumby {

// What the Markdown export reads of a scope, in one read transaction. The export fills in
// the content; the bindings only hand it out.
struct DriftExportSnapshot {};

// Reads the export snapshot of a scope over its repository store.
class DriftExportSource {
public:
    explicit DriftExportSource(std::shared_ptr<DriftRepositoryStore> store)
        : store_(std::move(store)) {}

    QCoro::Task<DriftExportSnapshot> readSnapshot();

private:
    std::shared_ptr<DriftRepositoryStore> store_;
};

}  // namespace vellumby
