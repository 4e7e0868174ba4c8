#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include "domain/entities/category_record.h"
#include "domain/repositories/repository_scope.h"
#include "utils/stream.h"

namespace vellumby {

// The task categories of one scope, in this device's own order.
class CategoriesRepository : public ScopedRepository {
public:
    // The position a category without an order on this device reads with (it sorts last).
    static constexpr qint64 kUnorderedPosition = 2147483647;

    // All live categories by this device's position, then name key, then id.
    virtual Stream<QList<CategoryRecord>> watchCategories() = 0;
    // Creates or updates a category; a new one goes after every ordered category. The
    // record's position is not used.
    virtual QCoro::Task<void> saveCategory(CategoryRecord record) = 0;
    // Sets this device's order; the list holds every live category exactly once. Nothing of
    // it is synchronized.
    virtual QCoro::Task<void> reorderCategories(QStringList categoryIds) = 0;
    // Deletes a category and takes it off its tasks.
    virtual QCoro::Task<void> deleteCategory(QString id) = 0;
};

}  // namespace vellumby
