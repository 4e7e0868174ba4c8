/*
 * Checks what PersonalReplacementReceipt::fromJson accepts and the message of each refusal. Both
 * tests build on one well-formed receipt, and the refusal table alters a single member of a fresh
 * copy, apart from the row that passes a list. A row therefore fails for one reason, and its
 * expected message shows which check caught it.
 */
#include "data/sync/personal_replacement_receipt.h"

#include <gtest/gtest.h>

#include "utils/format_error.h"

using namespace vellumby;
using Json = nlohmann::ordered_json;

namespace {
// Every value here must stay valid, or the refusal rows would fail for the wrong reason. The time
// is the last millisecond of a leap day, and the operation ID is in upper case so that the
// lowering shows.
Json sampleReceipt() {
    return Json{{"schema_version", 2},
                {"operation_id", "3B4C5D6E-7F80-4912-A3B4-C5D6E7F80912"},
                {"personal_data_generation", 9},
                {"committed_at", "2024-02-29T23:59:59.999Z"}};
}
}  // namespace

TEST(PersonalReplacementReceipt, ReadsTheFourMembersAndKeepsTheOperationInLowerCase) {
    const auto read = PersonalReplacementReceipt::fromJson(sampleReceipt());
    EXPECT_EQ(read.operationId, QStringLiteral("3b4c5d6e-7f80-4912-a3b4-c5d6e7f80912"));
    EXPECT_EQ(read.personalDataGeneration, 9);
}

TEST(PersonalReplacementReceipt, RefusesEveryMalformedReceiptWithItsMessage) {
    const auto with = [](const char* key, Json value) {
        Json r = sampleReceipt();
        // Assigning through the key replaces a member that exists and inserts one that doesn't, so
        // "extra" makes a fifth member.
        r[key] = std::move(value);
        return r;
    };
    const auto without = [](const char* key) {
        Json r = sampleReceipt();
        r.erase(key);
        return r;
    };
    const QString shape = QStringLiteral("Invalid personal replacement receipt");
    const QString time = QStringLiteral("Invalid replacement commit time");
    const QString operation = QStringLiteral("Invalid replacement operation ID");
    // A member of the wrong JSON type gets the shape message; text of the right type but bad
    // content gets the time or operation message. 2.0 needs a type check, since nlohmann finds it
    // equal to 2. 1 << 63 is 9223372036854775808, one above the signed 64-bit maximum.
    const std::vector<std::tuple<const char*, Json, QString>> cases = {
        {"a list", Json::array(), shape},
        {"a fifth member", with("extra", nullptr), shape},
        {"no commit time", without("committed_at"), shape},
        {"schema version 1", with("schema_version", 1), shape},
        {"schema version as text", with("schema_version", "2"), shape},
        {"schema version 2.0", with("schema_version", 2.0), shape},
        {"generation 0", with("personal_data_generation", 0), shape},
        {"negative generation", with("personal_data_generation", -4), shape},
        {"generation beyond 64 bits", with("personal_data_generation", std::uint64_t(1) << 63),
         shape},
        {"generation as a real", with("personal_data_generation", 9.0), shape},
        {"operation as a number", with("operation_id", 5), shape},
        {"commit time as a number", with("committed_at", 5), shape},
        {"no milliseconds", with("committed_at", "2024-01-01T12:00:00Z"), time},
        {"an offset", with("committed_at", "2024-01-01T12:00:00.000+00:00"), time},
        {"hour 24", with("committed_at", "2024-01-01T24:00:00.000Z"), time},
        {"29 February of a common year", with("committed_at", "2023-02-29T12:00:00.000Z"), time},
        {"second 60", with("committed_at", "2024-01-01T12:00:60.000Z"), time},
        {"a final line break", with("committed_at", "2024-01-01T12:00:00.000Z\n"), time},
        {"not a UUID", with("operation_id", "operation-1"), operation},
        {"a UUID with braces", with("operation_id", "{3b4c5d6e-7f80-4912-a3b4-c5d6e7f80912}"),
         operation},
    };
    for (const auto& [name, json, message] : cases) {
        SCOPED_TRACE(name);
        try {
            PersonalReplacementReceipt::fromJson(json);
            // Records the failure without leaving the loop, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), message);
        }
    }
}
