// Draining the outbox of an online account through the fake account server on 127.0.0.1:
// 5,000 mutations on distinct entities (people), and 1,000 mutations that share one journal
// day (each waits for the one before it). Prints mutations per second for both, and the cost
// of choosing a batch per mutation taken with 5,000 pending rows against 500 (target: at most
// 1.5x, since reading stops once the batch is full).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimeZone>
#include <cstdio>

#include "data/database/sync_v5_database_opener.h"
#include "data/preferences/memory_sync_v5_session.h"
#include "data/repositories/drift_people_repository.h"
#include "data/repositories/drift_repository_store.h"
#include "data/repositories/drift_tasks_repository.h"
#include "data/sync/sync_v5_push_round.h"
#include "support/fake_account_server/fake_account_server.h"
#include "support/run_task.h"

using namespace vellumby;
using vellumby::test::runTask;

namespace {

const QString kAccount = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kDevice = QStringLiteral("d0000000-0000-4000-8000-0000000000aa");
const QString kDay = QStringLiteral("d1000000-0000-4000-8000-000000000001");

// The prefix becomes the first digit and n is padded to twelve decimal digits: ('b', 42) gives
// b0000000-0000-4000-8000-000000000042. The prefix must be a hex digit to keep the id in UUID
// form; people use 'b' and tasks 'e', so their ids cannot meet.
QString uuidFor(char prefix, qint64 n) {
    return QString(QLatin1Char(prefix)) +
           QStringLiteral("0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// One account replica with an installed snapshot and its stores.
struct Replica {
    // Declared first so that it is destroyed last: the directory is removed only after the stores
    // and the database pointer are gone.
    QTemporaryDir dir;
    std::shared_ptr<SyncV5Database> database;
    std::shared_ptr<DriftRepositoryStore> store;
    std::shared_ptr<DriftSyncV5Store> sync;

    Replica() {
        database = runTask(SyncV5DatabaseOpener::open(RepositoryScope::onlineAccount(kAccount),
                                                      SyncV5DatabasePaths(dir.path())));
        store = std::make_shared<DriftRepositoryStore>(database);
        sync = std::make_shared<DriftSyncV5Store>(database);
        // The cursor row is written by hand, at sequence 0 and generation 1, so no snapshot page
        // has to be staged before the first push round.
        runTask(database->connection().run([](SqliteConnection& c) {
            c.execute(
                QStringLiteral("INSERT INTO sync_cursor (singleton_id, after_sequence, "
                               "updated_at, personal_data_generation) VALUES (1, 0, 1, 1)"));
        }));
    }
    ~Replica() { runTask(database->close()); }

    // Ids run from `first` to first + count - 1, so (3, 10) saves numbers 10, 11 and 12. A second
    // call on the same replica needs a `first` beyond the earlier range, or it saves the same
    // people again.
    void addPeople(qint64 count, qint64 first = 0) {
        DriftPeopleRepository people(store);
        for (qint64 n = first; n < first + count; ++n) {
            PersonRecord person;
            person.id = uuidFor('b', n);
            person.displayName = QStringLiteral("Person %1").arg(n);
            runTask(people.savePerson(person));
        }
    }
    // Every task names kDay as its document; this shared parent is what chains the mutations,
    // whereas addPeople gives each mutation an entity of its own.
    void addTasksOfOneDay(qint64 count) {
        DriftTasksRepository tasks(store, QTimeZone::utc());
        for (qint64 n = 0; n < count; ++n) {
            RepositoryTaskRecord task;
            task.id = uuidFor('e', n);
            task.documentId = kDay;
            task.rawContent = QStringLiteral("Task %1 #chain").arg(n);
            task.position = (n + 1) * 1024;
            // A fixed creation time keeps the rows the same whatever the machine's clock or time
            // zone.
            task.createdAt = QDateTime(QDate(2024, 3, 5), QTime(8, 0), QTimeZone::utc());
            runTask(tasks.saveTask(task));
        }
    }
};

// The replica must be filled before the call, since the clock starts on entry and covers whole
// rounds: choosing the batch, the HTTP exchange and recording the result.
double drainRate(Replica& replica, std::shared_ptr<HttpSyncV5Transport> transport) {
    QElapsedTimer timer;
    timer.start();
    qint64 pushed = 0;
    // Only an empty outcome ends the loop. A round that returns an outcome with 0 mutations is
    // followed by another.
    while (const auto outcome =
               runTask(SyncV5PushRound::run(replica.sync, transport, kDevice), 600000))
        pushed += outcome->mutations;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    return double(pushed) / seconds;
}

// Microseconds per mutation taken, choosing batches of 50 among `pending` waiting rows.
double selectionCost(qint64 pending) {
    Replica replica;
    replica.addPeople(pending);
    constexpr int kRepeats = 40;
    qint64 nanos = 0;
    qint64 taken = 0;
    for (int i = 0; i < kRepeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        // The timer is read straight after this call, so the reset of the rows below stays out of
        // the measured time.
        const auto batch = runTask(replica.sync->takeOutboxBatch(50, false));
        nanos += timer.nsecsElapsed();
        taken += qint64(batch.size());
        // Puts the taken rows back to pending, so each repeat chooses among the same number of
        // rows. Without it, 500 rows would be used up after ten full batches of 50, well short of
        // the 40 repeats.
        runTask(replica.database->connection().run([](SqliteConnection& c) {
            c.execute(
                QStringLiteral("UPDATE sync_outbox SET state = 'pending', attempt_count = 0"));
        }));
    }
    // Dividing by the mutations really taken, not by 50 a repeat, keeps the figure right for short
    // batches. With full ones, 40 repeats take 2,000, so 4,000,000 ns in total would give 2 us
    // each.
    return double(nanos) / 1000.0 / double(taken);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("sync_v5.observability.info=false"));
    vellumby::test::FakeAccountServer server;
    server.addAccount(kAccount.toStdString(), "token", 1);
    server.start();
    auto session = std::make_shared<MemorySyncV5Session>();
    // The token must be the one given to addAccount above, because the transport takes its
    // credentials from this session.
    runTask(session->save(kAccount, QStringLiteral("token")));
    const QUrl base = server.baseUrl();
    auto transport = std::make_shared<HttpSyncV5Transport>(
        [base]() -> QCoro::Task<QUrl> { co_return base; }, session, kAccount);

    {
        // The inner block closes this replica and removes its directory before the next one opens,
        // so the two drains share no rows, only the server and its account.
        Replica replica;
        replica.addPeople(5000);
        std::printf("distinct entities: 5000 mutations, %.0f mutations/s\n",
                    drainRate(replica, transport));
    }
    {
        Replica replica;
        replica.addTasksOfOneDay(1000);
        std::printf("one journal day (footprint chain): 1000 mutations, %.0f mutations/s\n",
                    drainRate(replica, transport));
    }
    const double small = selectionCost(500);
    const double large = selectionCost(5000);
    std::printf(
        "batch selection per mutation: %.1f us at 500 pending, %.1f us at 5000 pending, "
        "ratio %.2fx (target at most 1.5x)\n",
        small, large, large / small);
    // The transport is closed while the server is still running, and the server stops last.
    runTask(transport->close());
    server.stop();
    return 0;
}
