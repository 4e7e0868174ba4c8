#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include "domain/entities/category_record.h"
#include "domain/repositories/repository_scope.h"
#include "utils/errors.h"
#include "utils/stream.h"

namespace vellumby {

// A category save refused because another live category has a name with the same title key
// (the same name up to case, spacing and accents): "Category name taken: <name>". Nothing is
// stored.
class CategoryNameTaken : public Error {
public:
    explicit CategoryNameTaken(QString name)
        : Error(QStringLiteral("Category name taken: ") + name), name_(std::move(name)) {}

    // The name as the save would have stored it (trimmed).
    const QString& name() const { return name_; }

private:
    QString name_;
};

// The task categories of one scope, in this device's own order.
class CategoriesRepository : public ScopedRepository {
public:
    // The position a category without an order on this device reads with (it sorts last).
    static constexpr qint64 kUnorderedPosition = 2147483647;

    // All live categories by this device's position, then name key, then id.
    virtual Stream<QList<CategoryRecord>> watchCategories() = 0;
    // Creates or updates a category; a new one goes after every ordered category. The
    // record's position is not used. A name that another live category has (by title key)
    // fails with CategoryNameTaken.
    virtual QCoro::Task<void> saveCategory(CategoryRecord record) = 0;
    // Sets this device's order; the list holds every live category exactly once. Nothing of
    // it is synchronized.
    virtual QCoro::Task<void> reorderCategories(QStringList categoryIds) = 0;
    // Deletes a category and takes it off its tasks.
    virtual QCoro::Task<void> deleteCategory(QString id) = 0;
};

}  // namespace vellumby
