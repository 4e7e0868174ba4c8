#pragma once

#include <memory>

#include "data/repositories/drift_repository_store.h"
#include "domain/repositories/people_repository.h"

namespace vellumby {

// People over the scope's database.
class DriftPeopleRepository : public PeopleRepository {
public:
    explicit DriftPeopleRepository(std::shared_ptr<DriftRepositoryStore> store);

    RepositoryScope scope() const override { return store_->scope(); }

    Stream<QList<PersonRecord>> watchPeople(int windowSize) override;
    Stream<std::optional<PersonRecord>> watchPerson(QString personId) override;
    Stream<QList<PersonEventRecord>> watchEvents(QString personId,
                                                 std::optional<int> limit = std::nullopt) override;
    QCoro::Task<void> savePerson(PersonRecord record) override;
    QCoro::Task<void> saveEvent(PersonEventRecord record) override;
    QCoro::Task<void> deleteEvent(QString eventId) override;
    QCoro::Task<void> deletePerson(QString personId) override;

    // Inside a running write: the person's reminders whose text ends with " · " and the old
    // name end with " · " and the new name instead.
    static void renameReminders(DriftWriteContext& context, const QString& personId,
                                const QString& oldName, const QString& newName);

private:
    std::shared_ptr<DriftRepositoryStore> store_;
};

}  // namespace vellumby
