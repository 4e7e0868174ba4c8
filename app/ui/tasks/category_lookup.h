#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "domain/entities/category_record.h"
#include "models/category.h"

namespace vellumby {

// How the task views, cards and dialogs find a category's name and colour: the categories in
// their order (offered by the task editor) and a look-up by id. A plain value; copies share
// the list.
class CategoryLookup {
public:
    CategoryLookup() = default;
    explicit CategoryLookup(QList<Category> categories) : categories_(std::move(categories)) {}

    const QList<Category>& categories() const { return categories_; }
    // The first category of the list with this id, or none.
    std::optional<Category> getCategoryById(const QString& id) const;

private:
    QList<Category> categories_;
};

// The colours that the tasks tab gives categories without a stored colour, by their index in
// the list modulo 4.
inline const QStringList kTasksTabFallbackColors = {
    QStringLiteral("#4CAF50"), QStringLiteral("#2196F3"), QStringLiteral("#FF9800"),
    QStringLiteral("#9C27B0")};

// The tasks tab's lookup over one emission of the categories' live query: each category in
// the emission's order, with its list index as its order and, when it has no stored colour,
// the fallback colour of its index.
CategoryLookup tasksTabCategoryLookup(const QList<CategoryRecord>& records);

}  // namespace vellumby
