/*
 * Builds an ordered category list from stored records and finds entries by linear scan, handing
 * back a copy that does not depend on the lookup's lifetime.
 */
#include "ui/tasks/category_lookup.h"

namespace vellumby {

std::optional<Category> CategoryLookup::getCategoryById(const QString& id) const {
    for (const Category& category : categories_) {
        if (category.id() == id) return category;
    }
    return std::nullopt;
}

CategoryLookup tasksTabCategoryLookup(const QList<CategoryRecord>& records) {
    QList<Category> categories;
    categories.reserve(records.size());
    for (qsizetype index = 0; index < records.size(); ++index) {
        const CategoryRecord& record = records[index];
        // Records with a stored colour still use up an index, so a fifth record without one (index
        // 4) wraps to the first fallback, #4CAF50.
        const QString& fallback = kTasksTabFallbackColors[index % kTasksTabFallbackColors.size()];
        categories.append(Category(record.id, record.name, record.color.value_or(fallback), index));
    }
    return CategoryLookup(std::move(categories));
}

}  // namespace vellumby
