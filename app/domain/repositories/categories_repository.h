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
    // The edit of a category from a screen: `shown` is the category as the screen read it,
    // `edited` the same with the user's changes. Only the name or colour the user changed goes
    // onto the category as it is now. Gives true when a pull changed one of them too since the
    // screen read it (an account): the edit is based on the version the screen read, for a
    // conflict the user decides. Fails with EntryDeleted, writing nothing, when the category is
    // no longer live, and with CategoryNameTaken as saveCategory does.
    virtual QCoro::Task<bool> updateCategory(CategoryRecord shown, CategoryRecord edited) = 0;
    // Sets this device's order; the list holds every live category exactly once. Nothing of
    // it is synchronized.
    virtual QCoro::Task<void> reorderCategories(QStringList categoryIds) = 0;
    // Deletes a category and takes it off its tasks.
    virtual QCoro::Task<void> deleteCategory(QString id) = 0;
};

}  // namespace vellumby
