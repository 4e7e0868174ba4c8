#pragma once

#include <memory>

#include "data/repositories/drift_repository_store.h"
#include "domain/repositories/people_repository.h"
#include "utils/errors.h"

namespace vellumby {

// A save of a person whose changes would not fit one outbox mutation, in an account: nothing
// is stored. `maxDetails` is how many aliases, facts and important dates that save could hold
// (one mutation holds at most SyncV5Contract::maxChangesPerMutation changes, the person's own
// and those of details removed or of reminders moved by the save included).
class TooManyPersonDetails : public Error {
public:
    explicit TooManyPersonDetails(int maxDetails);

    int maxDetails() const { return maxDetails_; }

private:
    int maxDetails_;
};

// The person's full-text row: one rule for every writer of it (this repository, the sync
// store's replica applier and the rebuild after a compensation).
namespace PersonSearchText {

// The body: the aliases, how we met, what is important now, the facts and the labels of the
// important dates (empty for the birthday), joined by single spaces.
QString body(const QStringList& aliases, const QString& howWeMet, const QString& importantNow,
             const QStringList& facts, const QStringList& dateLabels);
// Rewrites the person's row from the stored rows (title the display name, the live children
// in position order), or removes it when the person is not live.
void refresh(SqliteConnection& connection, const QString& personId);

}  // namespace PersonSearchText

// People over the scope's database. In an account, deleting a person or an event with more
// changes than one mutation holds is a series (one transaction, several mutations): what
// hangs on it first, the person or event itself in the last mutation.
class DriftPeopleRepository : public PeopleRepository {
public:
    explicit DriftPeopleRepository(std::shared_ptr<DriftRepositoryStore> store);

    RepositoryScope scope() const override { return store_->scope(); }

    Stream<QList<PersonRecord>> watchPeople(int windowSize) override;
    Stream<std::optional<PersonRecord>> watchPerson(QString personId) override;
    Stream<QList<PersonEventRecord>> watchEvents(QString personId,
                                                 std::optional<int> limit = std::nullopt) override;
    Stream<PersonEventsById> watchEventsOfEveryone(int limitPerPerson) override;
    QCoro::Task<void> savePerson(PersonRecord record) override;
    QCoro::Task<bool> updatePerson(PersonRecord shown, PersonRecord edited) override;
    QCoro::Task<void> saveEvent(PersonEventRecord record) override;
    QCoro::Task<bool> updateEvent(PersonEventRecord shown, PersonEventRecord edited) override;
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
