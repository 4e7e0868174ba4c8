#pragma once

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

namespace vellumby {

// The rows of one scope as the export reads them: an object from table name to the list of
// that table's rows, each row an object from column name to its stored value (integer, real,
// text or null), tables and columns in the order they were read.
using ExportSnapshot = nlohmann::ordered_json;

// Where the export reads its snapshot.
class ExportSource {
public:
    virtual ~ExportSource() = default;
    virtual QCoro::Task<ExportSnapshot> readExportSnapshot() = 0;
};

}  // namespace vellumby
