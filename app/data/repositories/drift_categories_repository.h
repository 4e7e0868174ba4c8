#pragma once

#include <memory>

#include "data/repositories/drift_repository_store.h"
#include "domain/repositories/categories_repository.h"

namespace vellumby {

// Categories over the scope's database; their order lives in the device-local
// "category_local_order" and never leaves the device.
class DriftCategoriesRepository : public CategoriesRepository {
public:
    explicit DriftCategoriesRepository(std::shared_ptr<DriftRepositoryStore> store);

    RepositoryScope scope() const override { return store_->scope(); }

    Stream<QList<CategoryRecord>> watchCategories() override;
    QCoro::Task<void> saveCategory(CategoryRecord record) override;
    QCoro::Task<bool> updateCategory(CategoryRecord shown, CategoryRecord edited) override;
    QCoro::Task<void> reorderCategories(QStringList categoryIds) override;
    QCoro::Task<void> deleteCategory(QString id) override;

private:
    std::shared_ptr<DriftRepositoryStore> store_;
};

}  // namespace vellumby
