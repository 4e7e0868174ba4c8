#pragma once

#include <QString>
#include <nlohmann/json.hpp>

namespace vellumby {

// The server's answer to a replacement of an account's personal data.
struct PersonalReplacementReceipt {
    QString operationId;            // canonical lower-case UUID
    qint64 personalDataGeneration;  // the account's new generation, above 0

    // Reads the receipt object: exactly "schema_version" (2), "operation_id" (a canonical
    // UUID), "personal_data_generation" (an integer above 0) and "committed_at" (an instant
    // YYYY-MM-DDTHH:MM:SS.mmmZ, checked but not kept). Fails with FormatError "Invalid
    // personal replacement receipt", "Invalid replacement commit time" or "Invalid
    // replacement operation ID".
    static PersonalReplacementReceipt fromJson(const nlohmann::ordered_json& json);
};

}  // namespace vellumby
