/*
 * Checks the scope value that ties a repository to an online account or a local profile,
 * identified by a UUID. The UUID is validated and lowercased when the scope is created, so later
 * comparisons and texts can rely on one spelling. The type is part of the identity: the same UUID
 * under the other type is a different scope.
 */
#include "domain/repositories/repository_scope.h"

#include <gtest/gtest.h>

#include "utils/errors.h"

using namespace vellumby;

namespace {
const QString kUuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
}

TEST(RepositoryScope, KeepsUuidInLowerCaseAndComparesByTypeAndUuid) {
    const auto upper = RepositoryScope::onlineAccount(kUuid.toUpper());
    EXPECT_EQ(upper.uuid(), kUuid);
    EXPECT_EQ(upper, RepositoryScope::onlineAccount(kUuid));
    EXPECT_NE(upper, RepositoryScope::localProfile(kUuid));
    EXPECT_EQ(upper.toString(), QStringLiteral("onlineAccount:") + kUuid);
    EXPECT_EQ(RepositoryScope::localProfile(kUuid).toString(),
              QStringLiteral("localProfile:") + kUuid);
}

TEST(RepositoryScope, RefusesNonCanonicalUuids) {
    // Most entries differ from the valid UUID in one respect only. The version is the first digit
    // of the third group, where 0 and 9 are refused, and the variant is the first digit of the
    // fourth group, where c and 7 are refused. Braces, missing hyphens and surrounding white space
    // are not repaired.
    const QStringList refused = {
        "",
        "0f8fad5b-d9cb-069f-a165-70867728950e",  // version 0
        "0f8fad5b-d9cb-969f-a165-70867728950e",  // version 9
        "0f8fad5b-d9cb-469f-c165-70867728950e",  // variant c
        "0f8fad5b-d9cb-469f-7165-70867728950e",  // variant 7
        "{0f8fad5b-d9cb-469f-a165-70867728950e}",
        "0f8fad5bd9cb469fa16570867728950e",
        " 0f8fad5b-d9cb-469f-a165-70867728950e",
        "0f8fad5b-d9cb-469f-a165-70867728950e\n",
        "00000000-0000-0000-0000-000000000000",
    };
    for (const auto& text : refused) {
        try {
            RepositoryScope::localProfile(text);
            ADD_FAILURE() << "accepted " << text.toStdString();
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.name(), "uuid");
            EXPECT_EQ(error.message(), "must be a canonical UUID");
            // The error carries the text as passed in, including a leading space or trailing
            // newline.
            EXPECT_EQ(error.invalidValue(), text);
        }
    }
}

TEST(RepositoryScope, UnavailableFeatureNamesTheScopeType) {
    RepositoryUnavailableForScope error(QStringLiteral("Shared Pages"),
                                        RepositoryScope::localProfile(kUuid));
    EXPECT_EQ(error.toString(), "Shared Pages is unavailable for localProfile");
    EXPECT_STREQ(error.what(), "Shared Pages is unavailable for localProfile");
}
