#include "utils/canonical_uuid.h"

#include <gtest/gtest.h>

#include "domain/repositories/repository_scope.h"

using namespace vellumby;

namespace {

struct UuidCase {
    const char* text;
    bool lowerCase;   // taken as a stored id (lower case only)
    bool eitherCase;  // taken as a scope's id (either case)
};

const UuidCase kCases[] = {
    {"0f8fad5b-d9cb-469f-a165-70867728950e", true, true},
    {"0F8FAD5B-D9CB-469F-A165-70867728950E", false, true},
    {"0f8fad5b-d9cb-169f-8165-70867728950e", true, true},
    {"0f8fad5b-d9cb-869f-b165-70867728950e", true, true},
    // The version digit: 1 to 8.
    {"0f8fad5b-d9cb-069f-a165-70867728950e", false, false},
    {"0f8fad5b-d9cb-969f-a165-70867728950e", false, false},
    // The variant digit: 8, 9, a or b.
    {"0f8fad5b-d9cb-469f-7165-70867728950e", false, false},
    {"0f8fad5b-d9cb-469f-c165-70867728950e", false, false},
    {"0f8fad5b-d9cb-469f-C165-70867728950e", false, false},
    // Not hexadecimal, a dash out of place, a length other than 36.
    {"0f8fad5g-d9cb-469f-a165-70867728950e", false, false},
    {"0f8fad5b0d9cb-469f-a165-70867728950e", false, false},
    {"0f8fad5-bd9cb-469f-a165-70867728950e", false, false},
    {"0f8fad5b-d9cb-469f-a165-70867728950", false, false},
    {"0f8fad5b-d9cb-469f-a165-70867728950e0", false, false},
    {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false, false},
    {"0f8fad5bd9cb469fa16570867728950e", false, false},
    {"", false, false},
    // Digits of other scripts are no hexadecimal digits.
    {"\xef\xbc\x90"
     "f8fad5b-d9cb-469f-a165-70867728950e",
     false, false},
};

TEST(CanonicalUuidTest, TakesOnlyTheCanonicalForm) {
    for (const UuidCase& item : kCases) {
        const QString text = QString::fromUtf8(item.text);
        EXPECT_EQ(isCanonicalUuid(text), item.lowerCase) << item.text;
        EXPECT_EQ(isCanonicalUuid(text, UuidLetters::eitherCase), item.eitherCase) << item.text;
        EXPECT_EQ(RepositoryScope::isCanonicalUuid(text), item.eitherCase) << item.text;
    }
}

TEST(CanonicalUuidTest, AScopeKeepsItsIdInLowerCase) {
    EXPECT_EQ(RepositoryScope::localProfile(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"))
                  .uuid(),
              QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
}

}  // namespace
