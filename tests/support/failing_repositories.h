/*
 * Lets a test take a live category query through failure and recovery: a counter kept in the
 * object makes the first call return a failing stream, and later calls reach the real repository.
 */
#pragma once

#include <QList>

#include "data/repositories/drift_categories_repository.h"
#include "utils/errors.h"
#include "utils/stream.h"

namespace vellumby::test {

// The scope's categories, except that the first live query fails.
class FailingOnceCategories : public DriftCategoriesRepository {
public:
    using DriftCategoriesRepository::DriftCategoriesRepository;
    Stream<QList<CategoryRecord>> watchCategories() override {
        if (watches++ == 0) {
            return Stream<QList<CategoryRecord>>::failing(
                std::make_exception_ptr(StateError(QStringLiteral("Database is closed"))));
        }
        return DriftCategoriesRepository::watchCategories();
    }
    int watches = 0;
};

}  // namespace vellumby::test
