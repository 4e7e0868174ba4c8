/*
 * Pins the value forms that payload checks are built from: ids, instants, dates, times, offsets,
 * hashes, text, integers and key sets. The is... functions answer yes or no for a text and are
 * tested with tables of accepted and refused spellings. The require... functions take a JSON value
 * and a field name and are tested through failureOf, which gives "passed" or "code/field". Near
 * misses make up much of the tables, since the forms demand one exact spelling and convert
 * nothing.
 */
#include "sync/contracts/sync_v5_value_forms.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <limits>
#include <optional>

#include "support/contract_fixtures.h"

namespace vellumby {
namespace {

using test::failureOf;
using test::Json;

struct TextCase {
    const char* text;
    bool accepted;
};

TEST(SyncV5ValueFormsTest, Uuid) {
    // The refused rows each miss the form in one way: letter case, a length of 35 or 37, a missing
    // hyphen made up for by an extra digit, braces, or a letter beyond f. The third keeps the
    // length at 36, so counting characters is not enough.
    const TextCase cases[] = {
        {"0b7e6f2c-1d3a-4c5b-9e8f-0a1b2c3d4e5f", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"ffffffff-ffff-ffff-ffff-ffffffffffff", true},   // any version and variant digit
        {"0B7E6F2C-1D3A-4C5B-9E8F-0A1B2C3D4E5F", false},  // upper case
        {"0b7e6f2c-1d3a-4c5b-9e8f-0a1b2c3d4e5", false},
        {"0b7e6f2c-1d3a-4c5b-9e8f-0a1b2c3d4e5f0", false},
        {"0b7e6f2c1d3a-4c5b-9e8f-0a1b2c3d4e5f0", false},
        {"{0b7e6f2c-1d3a-4c5b-9e8f-0a1b2c3d4e5f}", false},
        {"0b7e6f2g-1d3a-4c5b-9e8f-0a1b2c3d4e5f", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SyncV5ValueForms::isUuid(c.text), c.accepted) << c.text;
}

TEST(SyncV5ValueFormsTest, Instant) {
    // One spelling per moment: three millisecond digits, a capital T and Z, no numeric offset.
    // Year 0000 is valid in this form, although the next test shows that it has no epoch value.
    const TextCase cases[] = {
        {"2024-02-29T12:00:00.000Z", true},   {"1970-01-01T00:00:00.000Z", true},
        {"0000-01-01T00:00:00.000Z", true},   {"9999-12-31T23:59:59.999Z", true},
        {"2023-02-29T12:00:00.000Z", false},  // no leap day
        {"2024-01-01T24:00:00.000Z", false},  {"2024-01-01T12:60:00.000Z", false},
        {"2024-01-01T12:00:60.000Z", false},  // no leap second
        {"2024-01-01T12:00:00Z", false},      {"2024-01-01T12:00:00.00Z", false},
        {"2024-01-01T12:00:00.0000Z", false}, {"2024-01-01T12:00:00.000+00:00", false},
        {"2024-01-01T12:00:00.000z", false},  {"2024-01-01 12:00:00.000Z", false},
        {"2024-00-10T12:00:00.000Z", false},  {"2024-13-10T12:00:00.000Z", false},
        {"2024-04-31T12:00:00.000Z", false},  {"2024-04-00T12:00:00.000Z", false},
        {"+2024-01-01T12:00:00.000Z", false}, {"2024-1-01T12:00:00.000Z", false},
        {"２024-01-01T12:00:00.000Z", false},  // full-width digit
    };
    for (const auto& c : cases)
        EXPECT_EQ(SyncV5ValueForms::isInstant(c.text), c.accepted) << c.text;
}

TEST(SyncV5ValueFormsTest, InstantEpochMsReadsTheInstantTheCalendarNames) {
    // epochMs is empty where no number can be given, either because the form is wrong or because
    // the year is 0000. A valid instant therefore does not guarantee a value.
    const struct {
        const char* text;
        std::optional<std::int64_t> epochMs;
    } cases[] = {
        {"1970-01-01T00:00:00.000Z", 0},
        {"1969-12-31T23:59:59.999Z", -1},
        {"2024-02-29T12:34:56.789Z", 1709210096789},
        {"0001-01-01T00:00:00.000Z", -62135596800000},
        {"1582-10-10T00:00:00.000Z", -12219724800000},
        {"9999-12-31T23:59:59.999Z", 253402300799999},
        {"0000-01-01T00:00:00.000Z", std::nullopt},  // no year of Qt's calendar
        {"2023-02-29T12:00:00.000Z", std::nullopt},
        {"2024-01-01T12:00:00Z", std::nullopt},
        {"2024-01-01T24:00:00.000Z", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SyncV5ValueForms::instantEpochMs(c.text), c.epochMs) << c.text;
        // Compares the expected number itself with Qt's reading of the same text, which guards the
        // table against a wrong constant. Rows without a number are left out, as there is nothing
        // to compare.
        if (c.epochMs) {
            EXPECT_EQ(QDateTime::fromString(QString::fromLatin1(c.text), Qt::ISODateWithMs)
                          .toMSecsSinceEpoch(),
                      *c.epochMs)
                << c.text;
        }
    }
}

TEST(SyncV5ValueFormsTest, CalendarDate) {
    // The century years show the full leap rule: 2000 divides by 400 and has a 29 February, 1900
    // divides by 100 but not by 400 and has none.
    const TextCase cases[] = {
        {"2024-02-29", true},  {"2000-02-29", true},  {"0001-01-01", true},  {"2023-02-29", false},
        {"1900-02-29", false}, {"2024-06-31", false}, {"2024-13-01", false}, {"2024-00-01", false},
        {"2024-01-00", false}, {"2024-1-1", false},   {"20240101", false},   {"2024-01-01T", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SyncV5ValueForms::isCalendarDate(c.text), c.accepted) << c.text;
}

TEST(SyncV5ValueFormsTest, LocalTime) {
    // Hours run from 00 to 23 and both parts need two digits, so 24:00 is refused rather than read
    // as midnight of the next day.
    const TextCase cases[] = {
        {"00:00", true}, {"23:59", true}, {"09:05", true},     {"24:00", false}, {"12:60", false},
        {"9:05", false}, {"09:5", false}, {"09:05:00", false}, {"0905", false},  {"-1:00", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SyncV5ValueForms::isLocalTime(c.text), c.accepted) << c.text;
}

TEST(SyncV5ValueFormsTest, UtcOffsetIsOneOfTheFixedList) {
    // The size is fixed along with the members, so adding an offset to the list needs a change
    // here as well.
    EXPECT_EQ(SyncV5ValueForms::utcOffsets().size(), 32u);
    for (const auto offset : SyncV5ValueForms::utcOffsets())
        EXPECT_TRUE(SyncV5ValueForms::isUtcOffset(offset));
    for (const char* refused :
         {"+00:30", "+05:45", "-00:00", "+15:00", "-13:00", "05:30", "+5:30", "Z"}) {
        EXPECT_FALSE(SyncV5ValueForms::isUtcOffset(refused)) << refused;
    }
    EXPECT_EQ(failureOf([] { SyncV5ValueForms::requireUtcOffset(Json("+05:45")); }),
              "invalid_format/utc_offset");
    // 330 is +05:30 counted in minutes, yet a number is refused. The wrong type gives the same
    // format failure as an unlisted text.
    EXPECT_EQ(failureOf([] { SyncV5ValueForms::requireUtcOffset(Json(330)); }),
              "invalid_format/utc_offset");
}

TEST(SyncV5ValueFormsTest, ContentHash) {
    // The form is 64 characters from 0-9 and a-f. The refusals below are one short, one long,
    // upper case, and the first letter past f.
    EXPECT_TRUE(SyncV5ValueForms::isContentHash(std::string(64, 'f')));
    EXPECT_TRUE(SyncV5ValueForms::isContentHash(
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_FALSE(SyncV5ValueForms::isContentHash(std::string(63, 'a')));
    EXPECT_FALSE(SyncV5ValueForms::isContentHash(std::string(65, 'a')));
    EXPECT_FALSE(SyncV5ValueForms::isContentHash(std::string(64, 'A')));
    EXPECT_FALSE(SyncV5ValueForms::isContentHash(std::string(64, 'g')));
}

TEST(SyncV5ValueFormsTest, NonBlankTextTrimsUnicodeWhiteSpace) {
    EXPECT_TRUE(SyncV5ValueForms::isNonBlankText("a"));
    EXPECT_TRUE(SyncV5ValueForms::isNonBlankText("  a  "));
    EXPECT_TRUE(
        SyncV5ValueForms::isNonBlankText("\xE2\x80\x8B"));  // zero-width space is not white space
    EXPECT_FALSE(SyncV5ValueForms::isNonBlankText(""));
    EXPECT_FALSE(SyncV5ValueForms::isNonBlankText("   "));
    EXPECT_FALSE(SyncV5ValueForms::isNonBlankText("\t\n\r\v\f"));
    EXPECT_FALSE(SyncV5ValueForms::isNonBlankText(
        "\xC2\xA0\xE3\x80\x80\xE2\x80\xA8"));  // NBSP, ideographic, LS
}

// Runs each value through both integer rules. They differ only at 0, which is non-negative but not
// positive; the other refusals concern the type or the range.
TEST(SyncV5ValueFormsTest, IntegersAreJsonIntegersOnly) {
    struct Case {
        Json value;
        std::string positive;
        std::string nonNegative;
    };
    const Case cases[] = {
        {Json(1), "passed", "passed"},
        {Json(0), "invalid_type/n", "passed"},
        {Json(-1), "invalid_type/n", "invalid_type/n"},
        {Json::parse("3"), "passed", "passed"},  // parsed as unsigned
        {Json::parse("3.0"), "invalid_type/n", "invalid_type/n"},
        {Json::parse("1e3"), "invalid_type/n", "invalid_type/n"},
        {Json(2.5), "invalid_type/n", "invalid_type/n"},
        {Json("1"), "invalid_type/n", "invalid_type/n"},
        {Json(true), "invalid_type/n", "invalid_type/n"},
        {Json(nullptr), "invalid_type/n", "invalid_type/n"},
        // Only the signed 64-bit range: the database would store anything above it wrapped.
        {Json(std::numeric_limits<std::int64_t>::max()), "passed", "passed"},
        {Json::parse("9223372036854775807"), "passed", "passed"},
        {Json::parse("9223372036854775808"), "invalid_type/n", "invalid_type/n"},
        {Json(std::uint64_t(1) << 63), "invalid_type/n", "invalid_type/n"},
        {Json(std::numeric_limits<std::uint64_t>::max()), "invalid_type/n", "invalid_type/n"},
        {Json::parse("18446744073709551615"), "invalid_type/n", "invalid_type/n"},
        {Json(std::numeric_limits<std::int64_t>::min()), "invalid_type/n", "invalid_type/n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf([&] { SyncV5ValueForms::requirePositiveInteger(c.value, "n"); }),
                  c.positive)
            << c.value.dump();
        EXPECT_EQ(failureOf([&] { SyncV5ValueForms::requireNonNegativeInteger(c.value, "n"); }),
                  c.nonNegative)
            << c.value.dump();
    }
    // This is 2 to the power of 53, plus 1. A detour through a double would give 9007199254740992,
    // so the exact result shows that the value stays an integer.
    EXPECT_EQ(SyncV5ValueForms::requirePositiveInteger(Json::parse("9007199254740993"), "n"),
              9007199254740993u);  // exact beyond double precision
}

TEST(SyncV5ValueFormsTest, SchemaVersionIsTheInteger2) {
    EXPECT_EQ(failureOf([] { SyncV5ValueForms::requireSchemaVersion(Json::parse("2")); }),
              "passed");
    EXPECT_EQ(failureOf([] { SyncV5ValueForms::requireSchemaVersion(Json(2)); }), "passed");
    // Another number, a real 2.0, a text and null all end in one failure, so a caller sees an
    // unsupported version and never a type error for this field.
    for (const Json& refused : {Json(1), Json(3), Json::parse("2.0"), Json("2"), Json(nullptr)}) {
        EXPECT_EQ(failureOf([&] { SyncV5ValueForms::requireSchemaVersion(refused); }),
                  "unsupported_schema_version/schema_version")
            << refused.dump();
    }
}

TEST(SyncV5ValueFormsTest, ClosedKeySetReportsMissingKeysInOrderThenUnexpectedKeysInMemberOrder) {
    const std::vector<std::string_view> required{"a", "b", "c"};
    const std::vector<std::string_view> optional{"d"};
    // Parses the text afresh for each check, so the members stand in the order written, which the
    // expectations on unexpected keys rely on.
    const auto check = [&](const char* text) {
        return failureOf(
            [&] { SyncV5ValueForms::requireKeys(Json::parse(text), required, optional); });
    };
    EXPECT_EQ(check(R"({"c":1,"b":2,"a":3})"), "passed");
    EXPECT_EQ(check(R"({"a":1,"b":2,"c":3,"d":null})"), "passed");
    EXPECT_EQ(check(R"({"c":1,"a":3})"), "missing_field/b");
    EXPECT_EQ(check(R"({"z":0})"), "missing_field/a");
    // Two unknown keys stand around the required ones. "y" is reported because it comes first in
    // the text; sorted members would give "x".
    EXPECT_EQ(check(R"({"y":0,"a":1,"b":2,"c":3,"x":0})"), "unexpected_field/y");
    EXPECT_EQ(check(R"({"b":2,"z":0})"), "missing_field/a");  // missing keys come first
    EXPECT_EQ(check(R"({"a":null,"b":null,"c":null})"), "passed");
}

TEST(SyncV5ValueFormsTest, FormsRefuseValuesOfAnotherType) {
    // The code depends on the rule asked, not on the type found: ids, instants and dates give
    // invalid_format, plain types give invalid_type, and enums give invalid_enum even for a
    // number.
    EXPECT_EQ(failureOf([] { SyncV5ValueForms::requireUuid(Json(5), "id"); }), "invalid_format/id");
    EXPECT_EQ(failureOf([] { SyncV5ValueForms::requireInstant(Json(nullptr), "at"); }),
              "invalid_format/at");
    EXPECT_EQ(failureOf([] { SyncV5ValueForms::requireCalendarDate(Json::array(), "on"); }),
              "invalid_format/on");
    EXPECT_EQ(failureOf([] { SyncV5ValueForms::requireNullableUuid(Json(nullptr), "id"); }),
              "passed");
    EXPECT_EQ(failureOf([] { SyncV5ValueForms::requireNullableString(Json(1), "s"); }),
              "invalid_type/s");
    EXPECT_EQ(failureOf([] { SyncV5ValueForms::requireString(Json(nullptr), "s"); }),
              "invalid_type/s");
    EXPECT_EQ(failureOf([] { SyncV5ValueForms::requireString(Json(""), "s"); }), "passed");
    EXPECT_EQ(failureOf([] { SyncV5ValueForms::requireBoolean(Json(0), "b"); }), "invalid_type/b");
    EXPECT_EQ(failureOf([] { SyncV5ValueForms::requireObject(Json::array(), "o"); }),
              "invalid_type/o");
    EXPECT_EQ(failureOf([] { SyncV5ValueForms::requireList(Json::object(), "l"); }),
              "invalid_type/l");
    EXPECT_EQ(failureOf([] { SyncV5ValueForms::requireEnum(Json(1), "e", {"1"}); }),
              "invalid_enum/e");
    EXPECT_EQ(failureOf([] {
                  SyncV5ValueForms::requireEnum(Json("B"), "e", {"a", "b"});
              }),
              "invalid_enum/e");
}

}  // namespace
}  // namespace vellumby
