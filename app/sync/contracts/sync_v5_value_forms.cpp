/*
 * Checks single JSON values against the fixed text and number forms of the sync contract. The
 * is... functions test plain text and return a bool; the require... functions add the JSON type
 * check and pass the first failure to fail, which throws SyncV5ContractException with a code and
 * the field name. Date and time forms share one digit reader and one calendar check, and integer
 * forms share one range check. Apart from constant tables there is no state, so calls are
 * independent.
 */
#include "sync/contracts/sync_v5_value_forms.h"

#include <QString>
#include <algorithm>
#include <chrono>
#include <limits>

#include "sync/contracts/sync_v5_contract_exception.h"
#include "utils/utf8_text.h"

namespace vellumby {

namespace {

// Matched exactly by requireSchemaVersion; it is not a minimum.
constexpr std::int64_t kSchemaVersion = 2;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Upper-case digits are refused, so a UUID or hash has a single accepted spelling.
bool isLowerHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

// Reads `count` ASCII digits at `position`; false when any of them is not a digit.
bool readDigits(std::string_view text, std::size_t position, std::size_t count, int& out) {
    // The caller must have checked the text length, as the positions are not bounds-checked here.
    // The output is written only on success.
    int value = 0;
    for (std::size_t i = position; i < position + count; ++i) {
        if (!isDigit(text[i])) return false;
        value = value * 10 + (text[i] - '0');
    }
    out = value;
    return true;
}

bool isRealDay(int year, int month, int day) {
    // The ok() call knows month lengths and leap years: 2024-02-29 passes and 2023-02-29 fails.
    // Year 0 counts as a valid year.
    const std::chrono::year_month_day date{std::chrono::year{year},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    return month >= 1 && month <= 12 && day >= 1 && date.ok();
}

bool contains(const std::vector<std::string_view>& keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

const std::array<std::string_view, 32>& SyncV5ValueForms::utcOffsets() {
    // A closed list, not a range: "+05:45" is refused because it is absent. The count is part of
    // the array type, so adding an entry means changing it here and in the return type.
    static const std::array<std::string_view, 32> offsets{
        "-12:00", "-11:00", "-10:00", "-09:00", "-08:00", "-07:00", "-06:00", "-05:00",
        "-04:00", "-03:00", "-02:00", "-01:00", "+00:00", "+01:00", "+02:00", "+03:00",
        "+03:30", "+04:00", "+04:30", "+05:00", "+05:30", "+06:00", "+06:30", "+07:00",
        "+08:00", "+09:00", "+09:30", "+10:00", "+11:00", "+12:00", "+13:00", "+14:00"};
    return offsets;
}

bool SyncV5ValueForms::isUuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Dashes at these indexes give groups of 8, 4, 4, 4 and 12 digits. The version and variant
        // digits are not examined.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isLowerHex(text[i])) return false;
    }
    return true;
}

bool SyncV5ValueForms::isInstant(std::string_view text) {
    // 2024-02-29T12:00:00.000Z
    if (text.size() != 24) return false;
    // The length test above makes these fixed indexes valid. Exactly three millisecond digits and
    // "Z" are required, so "2024-02-29T12:00:00Z" is refused.
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
        text[19] != '.' || text[23] != 'Z') {
        return false;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    if (!readDigits(text, 0, 4, year) || !readDigits(text, 5, 2, month) ||
        !readDigits(text, 8, 2, day) || !readDigits(text, 11, 2, hour) ||
        !readDigits(text, 14, 2, minute) || !readDigits(text, 17, 2, second) ||
        !readDigits(text, 20, 3, millis)) {
        return false;
    }
    // A leap second written as 60 is refused.
    return isRealDay(year, month, day) && hour <= 23 && minute <= 59 && second <= 59;
}

std::optional<std::int64_t> SyncV5ValueForms::instantEpochMs(std::string_view text) {
    if (!isInstant(text)) return std::nullopt;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    // The results are ignored because isInstant has already proved that these positions hold
    // digits.
    readDigits(text, 0, 4, year);
    readDigits(text, 5, 2, month);
    readDigits(text, 8, 2, day);
    readDigits(text, 11, 2, hour);
    readDigits(text, 14, 2, minute);
    readDigits(text, 17, 2, second);
    readDigits(text, 20, 3, millis);
    // Year 0000 passes isInstant but has no epoch value here, so a text accepted by requireInstant
    // can still give none.
    if (year == 0) return std::nullopt;
    const std::chrono::sys_days date{std::chrono::year{year} /
                                     std::chrono::month{static_cast<unsigned>(month)} /
                                     std::chrono::day{static_cast<unsigned>(day)}};
    // For 1970-01-02T00:00:01.500Z this is one day, 86400000, plus 1500, giving 86401500. Instants
    // before 1970 come out negative.
    const std::chrono::milliseconds since =
        date.time_since_epoch() + std::chrono::hours{hour} + std::chrono::minutes{minute} +
        std::chrono::seconds{second} + std::chrono::milliseconds{millis};
    return since.count();
}

bool SyncV5ValueForms::isCalendarDate(std::string_view text) {
    // The size is tested first, so the index reads after it stay inside the text.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    int year = 0, month = 0, day = 0;
    if (!readDigits(text, 0, 4, year) || !readDigits(text, 5, 2, month) ||
        !readDigits(text, 8, 2, day)) {
        return false;
    }
    return isRealDay(year, month, day);
}

bool SyncV5ValueForms::isLocalTime(std::string_view text) {
    if (text.size() != 5 || text[2] != ':') return false;
    int hour = 0, minute = 0;
    if (!readDigits(text, 0, 2, hour) || !readDigits(text, 3, 2, minute)) return false;
    // "24:00" is refused, and "9:30" already failed the length test: it must be "09:30".
    return hour <= 23 && minute <= 59;
}

bool SyncV5ValueForms::isUtcOffset(std::string_view text) {
    const auto& offsets = utcOffsets();
    return std::find(offsets.begin(), offsets.end(), text) != offsets.end();
}

bool SyncV5ValueForms::isContentHash(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), isLowerHex);
}

bool SyncV5ValueForms::isNonBlankText(std::string_view utf8) {
    // QChar::isSpace is exactly the Unicode White_Space property.
    const QString text =
        textFromUtf8(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
    // Empty text has no character to find, so it counts as blank.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return !c.isSpace(); });
}

bool SyncV5ValueForms::nonNegativeInteger(const Json& value, std::uint64_t& out) {
    // Every such value ends up in a signed 64-bit column: above that range it would wrap.
    std::int64_t signedValue = 0;
    // The output stays untouched on failure, so callers must test the result before using it.
    if (!signedInteger(value, signedValue) || signedValue < 0) return false;
    out = static_cast<std::uint64_t>(signedValue);
    return true;
}

bool SyncV5ValueForms::signedInteger(const Json& value, std::int64_t& out) {
    // This branch must come first, because the library's is_number_integer is also true for
    // unsigned values. Without it 9223372036854775808 would be read as signed and turn negative;
    // here it is refused.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return false;
        }
        out = static_cast<std::int64_t>(unsignedValue);
        return true;
    }
    // Only negative or signed-stored integers arrive here. Floating-point values fall through to
    // false, even 1.0.
    if (value.is_number_integer()) {
        out = value.get<std::int64_t>();
        return true;
    }
    return false;
}

void SyncV5ValueForms::requireKeys(const Json& object,
                                   const std::vector<std::string_view>& required,
                                   const std::vector<std::string_view>& optional) {
    // Missing keys are reported before unexpected ones, and the order of the required list decides
    // which missing key is named. A value that is no object contains no keys, so run requireObject
    // first to get a type error instead.
    for (const auto key : required) {
        if (!object.contains(key)) fail("missing_field", key);
    }
    // Unexpected keys are met in the object's own member order. Optional keys may be absent, but
    // their values are not checked here.
    for (const auto& member : object.items()) {
        const std::string& key = member.key();
        if (!contains(required, key) && !contains(optional, key)) fail("unexpected_field", key);
    }
}

void SyncV5ValueForms::requireObject(const Json& value, std::string_view field) {
    if (!value.is_object()) fail("invalid_type", field);
}

void SyncV5ValueForms::requireList(const Json& value, std::string_view field) {
    if (!value.is_array()) fail("invalid_type", field);
}

void SyncV5ValueForms::requireString(const Json& value, std::string_view field) {
    if (!value.is_string()) fail("invalid_type", field);
}

void SyncV5ValueForms::requireNullableString(const Json& value, std::string_view field) {
    // Null is accepted as a value; whether the key is present at all is for requireKeys to decide.
    if (!value.is_null() && !value.is_string()) fail("invalid_type", field);
}

void SyncV5ValueForms::requireNonBlankString(const Json& value, std::string_view field) {
    // The type test must precede get_ref, which throws the library's own exception on another
    // type. A blank string gives the same code as a wrong type.
    if (!value.is_string() || !isNonBlankText(value.get_ref<const std::string&>())) {
        fail("invalid_type", field);
    }
}

void SyncV5ValueForms::requireBoolean(const Json& value, std::string_view field) {
    if (!value.is_boolean()) fail("invalid_type", field);
}

std::uint64_t SyncV5ValueForms::requirePositiveInteger(const Json& value, std::string_view field) {
    std::uint64_t number = 0;
    // On failure the exception leaves the function, so the value returned below is at least 1.
    if (!nonNegativeInteger(value, number) || number == 0) fail("invalid_type", field);
    return number;
}

std::uint64_t SyncV5ValueForms::requireNonNegativeInteger(const Json& value,
                                                          std::string_view field) {
    std::uint64_t number = 0;
    if (!nonNegativeInteger(value, number)) fail("invalid_type", field);
    return number;
}

void SyncV5ValueForms::requireUuid(const Json& value, std::string_view field) {
    // A value that is not a string also gives "invalid_format" here, not "invalid_type"; the other
    // text form checks do the same.
    if (!value.is_string() || !isUuid(value.get_ref<const std::string&>())) {
        fail("invalid_format", field);
    }
}

void SyncV5ValueForms::requireNullableUuid(const Json& value, std::string_view field) {
    if (!value.is_null()) requireUuid(value, field);
}

void SyncV5ValueForms::requireInstant(const Json& value, std::string_view field) {
    if (!value.is_string() || !isInstant(value.get_ref<const std::string&>())) {
        fail("invalid_format", field);
    }
}

void SyncV5ValueForms::requireCalendarDate(const Json& value, std::string_view field) {
    if (!value.is_string() || !isCalendarDate(value.get_ref<const std::string&>())) {
        fail("invalid_format", field);
    }
}

void SyncV5ValueForms::requireLocalTime(const Json& value, std::string_view field) {
    if (!value.is_string() || !isLocalTime(value.get_ref<const std::string&>())) {
        fail("invalid_format", field);
    }
}

void SyncV5ValueForms::requireUtcOffset(const Json& value) {
    if (!value.is_string() || !isUtcOffset(value.get_ref<const std::string&>())) {
        // The field name is fixed, so a failure is reported as "utc_offset" whatever key the value
        // came from.
        fail("invalid_format", "utc_offset");
    }
}

void SyncV5ValueForms::requireContentHash(const Json& value, std::string_view field) {
    if (!value.is_string() || !isContentHash(value.get_ref<const std::string&>())) {
        fail("invalid_format", field);
    }
}

void SyncV5ValueForms::requireSchemaVersion(const Json& value) {
    std::int64_t version = 0;
    // A string "2" or a floating-point 2.0 fails with the same code as a wrong number.
    if (!signedInteger(value, version) || version != kSchemaVersion) {
        fail("unsupported_schema_version", "schema_version");
    }
}

void SyncV5ValueForms::requireEnum(const Json& value, std::string_view field,
                                   const std::vector<std::string_view>& allowed) {
    // The match is exact and case-sensitive, and a value that is not a string also reports
    // "invalid_enum".
    if (!value.is_string() || !contains(allowed, value.get_ref<const std::string&>())) {
        fail("invalid_enum", field);
    }
}

bool SyncV5ValueForms::isText(const Json& value, std::string_view text) {
    // Returns false for other JSON types instead of throwing, so it can be used to choose between
    // cases.
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

void SyncV5ValueForms::fail(std::string_view code, std::string_view field) {
    // Control never returns to the caller, and the checks above rely on this by having no return
    // after a failure.
    throw SyncV5ContractException(
        QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size())),
        QString::fromUtf8(field.data(), static_cast<qsizetype>(field.size())));
}

}  // namespace vellumby
