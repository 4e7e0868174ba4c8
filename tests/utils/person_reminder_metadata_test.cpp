/*
 * Checks the HTML comment that ties a text to a person reminder, from building it to reading and
 * removing it. suffix() writes the identifiers separated by colons, tryParse() reads them back
 * from the end of a text, and strip() returns the text without the marker. The constructor throws
 * on identifiers that the marker could not hold, so a bad one is refused before any text is
 * written.
 */
#include "utils/person_reminder_metadata.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"
#include "utils/errors.h"

using namespace vellumby;

TEST(PersonReminderMetadata, WritesTheSuffix) {
    EXPECT_EQ(PersonReminderMetadata("p1", "r1", QStringLiteral("d_1")).suffix(),
              "<!-- tessmark:person-reminder:p1:r1:d_1 -->");
    // A missing date identifier is written as a dash, which keeps the marker at three fields. A
    // null QString inside the optional counts as missing too.
    EXPECT_EQ(PersonReminderMetadata("p1", "r1").suffix(),
              "<!-- tessmark:person-reminder:p1:r1:- -->");
    EXPECT_EQ(PersonReminderMetadata("p1", "r1", QString()).suffix(),
              "<!-- tessmark:person-reminder:p1:r1:- -->");
}

TEST(PersonReminderMetadata, ParsesASuffixAtTheEnd) {
    const auto parsed = PersonReminderMetadata::tryParse(
        "Call · Anna <!-- tessmark:person-reminder:9f0c-AB_1:rem-7:date-3 -->\n");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->personId(), "9f0c-AB_1");
    EXPECT_EQ(parsed->reminderId(), "rem-7");
    EXPECT_EQ(parsed->importantDateId(), QStringLiteral("date-3"));

    const auto withoutDate =
        PersonReminderMetadata::tryParse("x <!-- tessmark:person-reminder:a:b:- -->");
    ASSERT_TRUE(withoutDate.has_value());
    // The dash reads back as no value, not as the text "-", so writing the parsed object again
    // gives the same marker.
    EXPECT_FALSE(withoutDate->importantDateId().has_value());
    EXPECT_TRUE(PersonReminderMetadata::tryParse("x <!-- tessmark:person-reminder:a:b:- -->\u00A0")
                    .has_value());
    EXPECT_EQ(withoutDate->suffix(), "<!-- tessmark:person-reminder:a:b:- -->");
}

TEST(PersonReminderMetadata, RefusesMarkersThatAreNotExactlyAtTheEnd) {
    // Each text but the last breaks one rule: words after the marker, an extra space before the
    // closing, two or four fields, a space inside an identifier, an empty identifier, or no space
    // after the opening.
    const char* refused[] = {
        "<!-- tessmark:person-reminder:a:b:c --> more text",
        "<!-- tessmark:person-reminder:a:b:c  -->",
        "<!-- tessmark:person-reminder:a:b -->",
        "<!-- tessmark:person-reminder:a b:c:d -->",
        "<!-- tessmark:person-reminder:a:b:c:d -->",
        "<!-- tessmark:person-reminder::b:c -->",
        "<!--tessmark:person-reminder:a:b:c -->",
        "plain text",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(PersonReminderMetadata::tryParse(QString::fromUtf8(text)).has_value()) << text;
        // strip() leaves a refused marker in place. Comparing with trimmed() works because none of
        // these texts starts with white space, which strip() would keep.
        EXPECT_EQ(PersonReminderMetadata::strip(QString::fromUtf8(text)),
                  QString::fromUtf8(text).trimmed())
            << text;
    }
}

TEST(PersonReminderMetadata, StripRemovesTheMarkerAndTrailingSpace) {
    const std::pair<const char*, const char*> cases[] = {
        {"Call Anna <!-- tessmark:person-reminder:a:b:c -->", "Call Anna"},
        {"Call Anna\n\n<!-- tessmark:person-reminder:a:b:- -->  \n", "Call Anna"},
        {"  Call Anna  ", "  Call Anna"},
        {"<!-- tessmark:person-reminder:a:b:c -->", ""},
        // White space beyond ASCII around the marker, as trimming sees it.
        {"Call Anna\u00A0<!-- tessmark:person-reminder:a:b:c -->\u00A0", "Call Anna"},
        {"Call Anna\u2003<!-- tessmark:person-reminder:a:b:- -->\u3000\n", "Call Anna"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(PersonReminderMetadata::strip(QString::fromUtf8(input)),
                  QString::fromUtf8(expected))
            << input;
    }
}

TEST(PersonReminderMetadata, RoundTripsThroughTheSuffix) {
    const PersonReminderMetadata metadata("person_1", "reminder-2", QStringLiteral("date3"));
    const auto parsed = PersonReminderMetadata::tryParse("Text " + metadata.suffix());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->personId(), metadata.personId());
    EXPECT_EQ(parsed->reminderId(), metadata.reminderId());
    EXPECT_EQ(parsed->importantDateId(), metadata.importantDateId());
}

TEST(PersonReminderMetadata, RefusesIdentifiersTheMarkerCannotCarry) {
    // A colon would be read as a field separator, and tryParse() refuses spaces inside a field, so
    // such identifiers could not be read back.
    EXPECT_THROW(PersonReminderMetadata("", "r"), ArgumentError);
    EXPECT_THROW(PersonReminderMetadata("p:1", "r"), ArgumentError);
    EXPECT_THROW(PersonReminderMetadata("p", "r -->"), ArgumentError);
    EXPECT_THROW(PersonReminderMetadata("p", "r", QStringLiteral("d ")), ArgumentError);
    EXPECT_THROW(PersonReminderMetadata("p", QString::fromUtf8("пр")), ArgumentError);
}
