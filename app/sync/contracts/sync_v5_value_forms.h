#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace vellumby {

// The value forms of the sync wire contract and the checks built on them.
//
// The predicates only answer yes or no; the `require*` checks raise
// `SyncV5ContractException` with the form's own code and the given field when
// the value does not have the form. Integers are JSON integers only: a real
// number such as 3.0 is never an integer here.
namespace SyncV5ValueForms {

using Json = nlohmann::ordered_json;

// The 32 UTC offsets that the contract accepts, from "-12:00" to "+14:00".
const std::array<std::string_view, 32>& utcOffsets();

// Lower-case hexadecimal 8-4-4-4-12, any version and variant digit.
bool isUuid(std::string_view text);
// YYYY-MM-DDTHH:MM:SS.mmmZ naming a real UTC instant.
bool isInstant(std::string_view text);
// The milliseconds since 1970-01-01T00:00:00.000Z that an instant (isInstant) names, for the
// years 1 to 9999; nothing for text of another form or year 0.
std::optional<std::int64_t> instantEpochMs(std::string_view text);
// YYYY-MM-DD naming a day that exists.
bool isCalendarDate(std::string_view text);
// HH:MM from 00:00 to 23:59.
bool isLocalTime(std::string_view text);
// One of utcOffsets().
bool isUtcOffset(std::string_view text);
// A SHA-256 digest in lower-case hexadecimal.
bool isContentHash(std::string_view text);
// Text that is not empty once Unicode white space is trimmed from both ends.
bool isNonBlankText(std::string_view utf8);

// The value as a non-negative integer, when it is a JSON integer from 0 to 2^63 - 1 (the
// signed 64-bit range that the database stores; a larger one is refused, not wrapped).
bool nonNegativeInteger(const Json& value, std::uint64_t& out);
// The value as a signed 64-bit integer, when it is a JSON integer in that range.
bool signedInteger(const Json& value, std::int64_t& out);

// The closed key set check: every required key in the given order, then every
// key of the object in its own order against the required and optional keys.
void requireKeys(const Json& object, const std::vector<std::string_view>& required,
                 const std::vector<std::string_view>& optional = {});

void requireObject(const Json& value, std::string_view field);
void requireList(const Json& value, std::string_view field);
void requireString(const Json& value, std::string_view field);
void requireNullableString(const Json& value, std::string_view field);
void requireNonBlankString(const Json& value, std::string_view field);
void requireBoolean(const Json& value, std::string_view field);
std::uint64_t requirePositiveInteger(const Json& value, std::string_view field);
std::uint64_t requireNonNegativeInteger(const Json& value, std::string_view field);

void requireUuid(const Json& value, std::string_view field);
void requireNullableUuid(const Json& value, std::string_view field);
void requireInstant(const Json& value, std::string_view field);
void requireCalendarDate(const Json& value, std::string_view field);
void requireLocalTime(const Json& value, std::string_view field);
// Fails with field "utc_offset" whatever the key.
void requireUtcOffset(const Json& value);
void requireContentHash(const Json& value, std::string_view field);
// Equal to the protocol's schema version, 2.
void requireSchemaVersion(const Json& value);
// A text among the allowed ones, else "invalid_enum".
void requireEnum(const Json& value, std::string_view field,
                 const std::vector<std::string_view>& allowed);

// True when the value is a string equal to the text.
bool isText(const Json& value, std::string_view text);

[[noreturn]] void fail(std::string_view code, std::string_view field);

}  // namespace SyncV5ValueForms

}  // namespace vellumby
