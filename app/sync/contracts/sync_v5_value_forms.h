#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace vellumby {

// The value forms of the sync wire contract and the checks built on them.
//
// The predicates only answer yes or no; the `require*` checks raise
// `SyncV5ContractException` with the form's own code and the given field when
// the value does not have the form. Integers are JSON integers only: a real
// number such as 3.0 is never an integer here.
class SyncV5ValueForms {
public:
    using Json = nlohmann::ordered_json;

    // The 32 UTC offsets that the contract accepts, from "-12:00" to "+14:00".
    static const std::array<std::string_view, 32>& utcOffsets();

    // Lower-case hexadecimal 8-4-4-4-12, any version and variant digit.
    static bool isUuid(std::string_view text);
    // YYYY-MM-DDTHH:MM:SS.mmmZ naming a real UTC instant.
    static bool isInstant(std::string_view text);
    // YYYY-MM-DD naming a day that exists.
    static bool isCalendarDate(std::string_view text);
    // HH:MM from 00:00 to 23:59.
    static bool isLocalTime(std::string_view text);
    // One of utcOffsets().
    static bool isUtcOffset(std::string_view text);
    // A SHA-256 digest in lower-case hexadecimal.
    static bool isContentHash(std::string_view text);
    // Text that is not empty once Unicode white space is trimmed from both ends.
    static bool isNonBlankText(std::string_view utf8);

    // The value as a non-negative integer, when it is a JSON integer from 0 to 2^63 - 1 (the
    // signed 64-bit range that the database stores; a larger one is refused, not wrapped).
    static bool nonNegativeInteger(const Json& value, std::uint64_t& out);
    // The value as a signed 64-bit integer, when it is a JSON integer in that range.
    static bool signedInteger(const Json& value, std::int64_t& out);

    // The closed key set check: every required key in the given order, then every
    // key of the object in its own order against the required and optional keys.
    static void requireKeys(const Json& object, const std::vector<std::string_view>& required,
                            const std::vector<std::string_view>& optional = {});

    static void requireObject(const Json& value, std::string_view field);
    static void requireList(const Json& value, std::string_view field);
    static void requireString(const Json& value, std::string_view field);
    static void requireNullableString(const Json& value, std::string_view field);
    static void requireNonBlankString(const Json& value, std::string_view field);
    static void requireBoolean(const Json& value, std::string_view field);
    static std::uint64_t requirePositiveInteger(const Json& value, std::string_view field);
    static std::uint64_t requireNonNegativeInteger(const Json& value, std::string_view field);

    static void requireUuid(const Json& value, std::string_view field);
    static void requireNullableUuid(const Json& value, std::string_view field);
    static void requireInstant(const Json& value, std::string_view field);
    static void requireCalendarDate(const Json& value, std::string_view field);
    static void requireLocalTime(const Json& value, std::string_view field);
    // Fails with field "utc_offset" whatever the key.
    static void requireUtcOffset(const Json& value);
    static void requireContentHash(const Json& value, std::string_view field);
    // Equal to the protocol's schema version, 2.
    static void requireSchemaVersion(const Json& value);
    // A text among the allowed ones, else "invalid_enum".
    static void requireEnum(const Json& value, std::string_view field,
                            const std::vector<std::string_view>& allowed);

    // True when the value is a string equal to the text.
    static bool isText(const Json& value, std::string_view text);

    [[noreturn]] static void fail(std::string_view code, std::string_view field);
};

}  // namespace vellumby
