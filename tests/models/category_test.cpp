#include "models/category.h"

#include <gtest/gtest.h>

#include <QSet>
#include <unordered_set>

#include "support/qt_printers.h"

using namespace vellumby;

TEST(Category, ColorValue) {
    const std::pair<std::optional<QString>, quint32> cases[] = {
        {QStringLiteral("#4caf50"), 0xFF4CAF50u},
        {QStringLiteral("#4CAF50"), 0xFF4CAF50u},
        {QStringLiteral("4caf50"), 0xFF4CAF50u},
        {QStringLiteral("##4c#af50"), 0xFF4CAF50u},  // every "#" goes
        {QStringLiteral("#000000"), 0xFF000000u},
        {QStringLiteral("#abc"), 0x000FFABCu},              // five digits in all: transparent
        {QStringLiteral("#80ff0000"), 0x80FF0000u},         // eight digits: their own alpha
        {QStringLiteral(""), 0x000000FFu},                  // "FF" alone
        {QStringLiteral("#4caf50 "), 0xFF4CAF50u},          // trailing white space is tolerated
        {QStringLiteral("#12345678901234"), 0x78901234u},   // 16 digits with "FF" still fit
        {QStringLiteral("#123456789012345"), 0xFF9E9E9Eu},  // 17 digits do not
        {QStringLiteral("red"), 0xFF9E9E9Eu},
        {QStringLiteral("#4caf5g"), 0xFF9E9E9Eu},
        {QStringLiteral(" #4caf50"), 0xFF9E9E9Eu},
        {QStringLiteral("-#4caf50"), 0xFF9E9E9Eu},
        {QStringLiteral("#４caf50"), 0xFF9E9E9Eu},  // a full-width digit is no hex digit
        {std::nullopt, 0xFF9E9E9Eu},
    };
    for (const auto& [color, expected] : cases) {
        EXPECT_EQ(Category("c", "Work", color, 0).colorValue(), expected)
            << color.value_or("none").toStdString();
    }
}

TEST(Category, EqualityAndHashUseAllFourFields) {
    const Category a("c1", "Work", QStringLiteral("#4caf50"), 2);
    EXPECT_EQ(a, Category("c1", "Work", QStringLiteral("#4caf50"), 2));
    EXPECT_NE(a, Category("c2", "Work", QStringLiteral("#4caf50"), 2));
    EXPECT_NE(a, Category("c1", "Home", QStringLiteral("#4caf50"), 2));
    EXPECT_NE(a, Category("c1", "Work", QStringLiteral("#4CAF50"), 2));
    EXPECT_NE(a, Category("c1", "Work", std::nullopt, 2));
    EXPECT_NE(a, Category("c1", "Work", QStringLiteral("#4caf50"), 3));
    EXPECT_EQ(qHash(a), qHash(Category("c1", "Work", QStringLiteral("#4caf50"), 2)));

    QSet<Category> set{a, Category("c1", "Work", QStringLiteral("#4caf50"), 2),
                       Category("c1", "Work", std::nullopt, 2)};
    EXPECT_EQ(set.size(), 2);
    std::unordered_set<Category> stdSet{a, a};
    EXPECT_EQ(stdSet.size(), 1u);
}

TEST(Category, JsonAndTextForms) {
    const Category a("c1", "Work", QStringLiteral("#4caf50"), 2);
    EXPECT_EQ(a.toJson().dump(), R"({"id":"c1","name":"Work","color":"#4caf50","order":2})");
    EXPECT_EQ(a.toString(), "Category(id: c1, name: Work, color: #4caf50, order: 2)");
    const Category b("c2", QString::fromUtf8("Дом"), std::nullopt, -1);
    EXPECT_EQ(b.toJson().dump(),
              "{\"id\":\"c2\",\"name\":\"\xD0\x94\xD0\xBE\xD0\xBC\",\"color\":null,\"order\":-1}");
    EXPECT_EQ(b.toString(),
              QString::fromUtf8("Category(id: c2, name: Дом, color: null, order: -1)"));
}
