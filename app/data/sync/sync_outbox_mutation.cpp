/*
 * Builds the JSON map that pushes one outbox mutation, and collects the UUIDs that a list of
 * changes mentions. The two jobs share no state. `toWire` copies the mutation's fields, while `of`
 * walks the change values and keeps the texts that `isFootprintUuid` accepts.
 */
#include "data/sync/sync_outbox_mutation.h"

#include <vector>

namespace vellumby {

SyncOutboxMutation::Json SyncOutboxMutation::toWire(const QString& deviceId) const {
    Json wire = Json::object();
    wire["mutation_id"] = mutationId.toStdString();
    wire["device_id"] = deviceId.toStdString();
    wire["schema_version"] = schemaVersion;
    wire["personal_data_generation"] = personalDataGeneration;
    Json list = Json::array();
    for (const auto& change : changes) list.push_back(change);
    wire["changes"] = std::move(list);
    // Without a resolution the key is left out rather than sent as null.
    if (conflictResolution) wire["conflict_resolution"] = *conflictResolution;
    return wire;
}

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool SyncOutboxFootprint::isFootprintUuid(const std::string& text) {
    // 8-4-4-4-12 lower-case hexadecimal, version digit 1-8, variant digit 8, 9, a or b.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!isHex(c)) {
            return false;
        }
    }
    // The length check above keeps these fixed indexes in range: 14 opens the third group
    // (8+1+4+1) and 19 the fourth.
    if (text[14] < '1' || text[14] > '8') return false;
    const char variant = text[19];
    return variant == '8' || variant == '9' || variant == 'a' || variant == 'b';
}

QSet<QString> SyncOutboxFootprint::of(const std::vector<nlohmann::ordered_json>& changes) {
    QSet<QString> ids;
    // A stack of its own, so that any nesting is walked without recursion.
    std::vector<const nlohmann::ordered_json*> pending;
    // The stack holds pointers into `changes`, not copies, which stay valid because the walk
    // modifies nothing.
    for (const auto& change : changes) pending.push_back(&change);
    while (!pending.empty()) {
        const nlohmann::ordered_json* value = pending.back();
        pending.pop_back();
        if (value->is_string()) {
            const auto& text = value->get_ref<const std::string&>();
            if (isFootprintUuid(text)) ids.insert(QString::fromLatin1(text.data(), 36));
        } else if (value->is_structured()) {
            // Iterating an object gives its values, so a UUID used as a key is not collected.
            for (const auto& element : *value) pending.push_back(&element);
        }
    }
    return ids;
}

}  // namespace vellumby
