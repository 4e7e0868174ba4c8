#pragma once

#include <nlohmann/json.hpp>

// The rules of each entity type's payload values (after the key set check), as the entity type
// table (sync_v5_entity_type.h) names them. Each raises SyncV5ContractException at the first
// rule that fails.
namespace vellumby::sync_v5_payload_rules {

using Json = nlohmann::ordered_json;

void document(const Json& payload);
void note(const Json& payload);
void person(const Json& payload);
void personAlias(const Json& payload);
void personFact(const Json& payload);
void personImportantDate(const Json& payload);
void personEvent(const Json& payload);
void tag(const Json& payload);
void noteTag(const Json& payload);
void category(const Json& payload);
void attachment(const Json& payload);
void attachmentLink(const Json& payload);
void accountSetting(const Json& payload);

}  // namespace vellumby::sync_v5_payload_rules
