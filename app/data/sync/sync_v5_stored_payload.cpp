#include "data/sync/sync_v5_stored_payload.h"

#include "domain/entities/repository_enums.h"
#include "sync/contracts/sync_v5_value_forms.h"

namespace vellumby::sync_v5_stored_payload {

namespace {

using Json = nlohmann::ordered_json;

Json asStored(const SqlValue& value) {
    if (value.isNull()) return nullptr;
    if (value.isInteger()) return value.toInt64();
    if (value.isReal()) return value.toDouble();
    return value.toText().toStdString();
}

}  // namespace

Json value(SyncV5EntityType type, std::string_view key, const SqlValue& stored) {
    if (type == SyncV5EntityType::person) {
        if ((key == "how_we_met" || key == "important_now") && stored.isNull())
            return std::string();
        if (key == "circle") {
            return repositoryPersonCircleName(
                       repositoryPersonCircleFromStored(stored.toOptionalText()))
                .toStdString();
        }
    }
    if (type == SyncV5EntityType::attachment && key == "mime_type") {
        const std::string text = stored.isNull() ? std::string() : stored.toText().toStdString();
        if (!SyncV5ValueForms::isNonBlankText(text)) return "application/octet-stream";
        return text;
    }
    return asStored(stored);
}

}  // namespace vellumby::sync_v5_stored_payload
