#pragma once

#include <QTimeZone>
#include <memory>

#include "application/use_cases/linked_delete_use_cases.h"
#include "data/repositories/drift_linked_delete_repository.h"
#include "data/repositories/drift_people_repository.h"
#include "data/repositories/drift_tasks_repository.h"
#include "support/store_fixture.h"
#include "support/test_sync_coordinator.h"
#include "utils/clock.h"

namespace vellumby::test {

// The people screens' neighbours over a real scope database (an account for true): the
// people and tasks repositories, the linked-delete use cases with a test coordinator, a clock
// standing at 2024-03-05 10:15:30 UTC in Berlin and an id source that counts
// ("f0000000-0000-4000-8000-000000000001", ...).
class PeopleFixture {
public:
    explicit PeopleFixture(bool account, QTimeZone zone = QTimeZone("Europe/Berlin"))
        : f(account),
          clock(std::make_shared<FixedClock>(QDateTime::fromMSecsSinceEpoch(kFixedNowMs, Qt::UTC),
                                             zone)),
          people(std::make_shared<DriftPeopleRepository>(f.store)),
          tasks(std::make_shared<DriftTasksRepository>(f.store, zone)),
          coordinator(std::make_shared<TestSyncCoordinator>()),
          linkedDeletes(std::make_shared<LinkedDeleteUseCases>(
              std::make_shared<DriftLinkedDeleteRepository>(f.store), coordinator)) {}

    bool account() const { return f.store->isAccount(); }

    // The next id of the counting source.
    QString nextId() { return countedId(++ids); }
    static QString countedId(int n) {
        return QStringLiteral("f0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
    }

    // A person saved through the repository.
    PersonRecord savePerson(const QString& id, const QString& name,
                            RepositoryPersonCircle circle = RepositoryPersonCircle::friends) {
        PersonRecord record;
        record.id = id;
        record.displayName = name;
        record.circle = circle;
        record.createdAt = QDateTime::fromMSecsSinceEpoch(kFixedNowMs, Qt::UTC);
        record.updatedAt = record.createdAt;
        runTask(people->savePerson(record));
        return record;
    }

    PersonEventRecord saveEvent(const QString& id, const QString& personId, QDate day,
                                const QString& title, const QString& details = {}) {
        const PersonEventRecord record{id, personId, day, title, details, 0};
        runTask(people->saveEvent(record));
        return record;
    }

    // What the sync engine does when the server accepts the pending deletes: the entities go
    // and the intents are applied.
    void engineAcceptsDeletes() {
        coordinator->onSynchronize = [this] {
            onWorker(*f.database, [](SqliteConnection& c) {
                const QList<std::pair<QString, QString>> tables = {
                    {QStringLiteral("person"), QStringLiteral("people")},
                    {QStringLiteral("event"), QStringLiteral("person_events")},
                    {QStringLiteral("reminder"), QStringLiteral("notes")},
                    {QStringLiteral("task"), QStringLiteral("notes")}};
                for (const auto& [kind, table] : tables) {
                    c.execute(QStringLiteral("UPDATE %1 SET deleted_at = ? WHERE id IN (SELECT "
                                             "entity_id FROM linked_delete_intents WHERE state = "
                                             "'pending' AND entity_kind = ?)")
                                  .arg(table),
                              {kFixedNowMs, kind});
                }
                c.execute(
                    "UPDATE linked_delete_intents SET state = 'applied', completed_at = ? WHERE "
                    "state = 'pending'",
                    {kFixedNowMs});
            });
        };
    }

    // What the sync engine does when the server refuses the pending deletes.
    void engineRejectsDeletes(const QString& code, const QString& detailsJson) {
        coordinator->onSynchronize = [this, code, detailsJson] {
            onWorker(*f.database, [&](SqliteConnection& c) {
                c.execute(
                    "UPDATE linked_delete_intents SET state = 'rejected', error_code = ?, "
                    "error_details_json = ?, completed_at = ? WHERE state = 'pending'",
                    {code, detailsJson, kFixedNowMs});
            });
        };
    }

    StoreFixture f;
    std::shared_ptr<FixedClock> clock;
    std::shared_ptr<DriftPeopleRepository> people;
    std::shared_ptr<DriftTasksRepository> tasks;
    std::shared_ptr<TestSyncCoordinator> coordinator;
    std::shared_ptr<LinkedDeleteUseCases> linkedDeletes;
    int ids = 0;
};

}  // namespace vellumby::test
