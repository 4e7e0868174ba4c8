/*
 * Checks that category records turn into a lookup with a colour and an order for each entry, and
 * that ids resolve through it.
 */
#include "ui/tasks/category_lookup.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"

using namespace vellumby;

TEST(CategoryLookupTest, TheTasksTabFillsMissingColoursByIndexAndOrdersByPosition) {
    QList<CategoryRecord> records;
    for (int index = 0; index < 6; ++index) {
        // The last field runs from 100 and the duplicate below has 7, so an order copied or sorted
        // from it would fail the checks.
        records.append(
            {QStringLiteral("c%1").arg(index), QStringLiteral("Category %1").arg(index),
             index == 2 ? std::optional<QString>(QStringLiteral("#123456")) : std::nullopt,
             100 + index});
    }
    // A later duplicate id: the first one wins the look-up.
    records.append({QStringLiteral("c1"), QStringLiteral("Duplicate"), std::nullopt, 7});
    const CategoryLookup lookup = tasksTabCategoryLookup(records);

    // Missing colours repeat every four positions, and a record with its own colour still uses up
    // its place: index 6 gives 6 % 4 = 2, the colour index 2 would have had.
    const QStringList expectedColours = {"#4CAF50", "#2196F3", "#123456", "#9C27B0",
                                         "#4CAF50", "#2196F3", "#FF9800"};
    // Stops the test on a size mismatch, since the loop indexes both lists; the duplicate stays in
    // the list.
    ASSERT_EQ(lookup.categories().size(), expectedColours.size());
    for (qsizetype index = 0; index < expectedColours.size(); ++index) {
        const Category& category = lookup.categories()[index];
        EXPECT_EQ(category.color(), expectedColours[index]) << index;
        EXPECT_EQ(category.order(), index);
        EXPECT_EQ(category.id(), records[index].id);
    }
    EXPECT_EQ(lookup.getCategoryById(QStringLiteral("c1"))->name(), QStringLiteral("Category 1"));
    // The colour's six hex digits follow an opaque FF alpha byte.
    EXPECT_EQ(lookup.getCategoryById(QStringLiteral("c3"))->colorValue(), 0xFF9C27B0u);
    EXPECT_FALSE(lookup.getCategoryById(QStringLiteral("gone")));
    EXPECT_TRUE(CategoryLookup().categories().isEmpty());
}
