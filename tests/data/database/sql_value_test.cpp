#include "data/database/sql_value.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"
#include "utils/errors.h"

using namespace vellumby;

TEST(SqlRow, AColumnThatTheRowDoesNotHaveIsAnArgumentError) {
    const SqlRow row(std::make_shared<const QStringList>(QStringList{"id", "title"}),
                     {SqlValue("n-1"), SqlValue()});
    EXPECT_EQ(row.text(QStringLiteral("id")), "n-1");
    EXPECT_TRUE(row[QStringLiteral("title")].isNull());
    try {
        static_cast<void>(row[QStringLiteral("position")]);
        ADD_FAILURE() << "found a missing column";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.name(), "column");
        EXPECT_EQ(error.invalidValue(), "position");
    }
}
