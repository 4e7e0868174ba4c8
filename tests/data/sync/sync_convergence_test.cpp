#include <gtest/gtest.h>

#include "domain/documents/page_content.h"
#include "support/content_graph.h"
#include "support/coordinated_device.h"
#include "support/sync_soak.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// A few seeds of the soak (scripts/soak-sync runs as many as asked for): two devices converge
// with the server after random writes, colliding names and days, deletes and synchronizations,
// with and without server faults.
class SyncConvergence : public ::testing::TestWithParam<std::pair<std::uint32_t, bool>> {};

TEST_P(SyncConvergence, TwoDevicesEndWithTheServersEntities) {
    const auto [seed, faults] = GetParam();
    SyncSoakOptions options;
    options.steps = 60;
    options.faults = faults;
    // Cycles only at the soak's steps: each seed plays the same way on every run.
    options.started = false;
    const SyncSoakResult result = runSyncSoak(seed, options);
    EXPECT_TRUE(result.converged) << result.problems.join(QLatin1Char('\n')).toStdString()
                                  << "\n--- log ---\n"
                                  << result.log.join(QLatin1Char('\n')).toStdString();
    // The run wrote: writes that went through on at least a sixth of its steps (writes are
    // refused while a replica waits for its reset or bootstrap).
    EXPECT_GE(result.writes, options.steps / 6);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SyncConvergence,
                         ::testing::Values(std::pair{1u, false}, std::pair{2u, true},
                                           std::pair{3u, true}, std::pair{4u, true}));

const std::string kConvergenceAccountId = kAccountUuid.toStdString();

QString convergenceId(char prefix, int n) {
    return QString(QLatin1Char(prefix)) +
           QStringLiteral("0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Two synchronized devices of one account; what the soak found, one case at a time.
class TwoDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        addSyncAccount(server);
        CoordinatedDeviceOptions options;
        options.clock = [this] { return nowMs += 1000; };
        a = std::make_unique<CoordinatedDevice>(server, convergenceId('d', 10), options);
        b = std::make_unique<CoordinatedDevice>(server, convergenceId('d', 11), options);
        for (auto* device : {a.get(), b.get()}) {
            device->initialize();
            device->synchronize();
        }
    }
    void TearDown() override {
        a.reset();
        b.reset();
        server.stop();
    }
    // Both devices end idle with the server's entities and their own full-text rows.
    void expectConverged() {
        const SyncedEntities onServer = syncedEntities(server, kConvergenceAccountId);
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(device->coordinator->status().phase(), SyncPhase::idle)
                << device->coordinator->status().errorCode().value_or(QString()).toStdString();
            EXPECT_EQ(device->count("SELECT count(*) FROM sync_outbox"), 0);
            EXPECT_EQ(
                entityDifferences(syncedEntities(*device->database), "device", onServer, "server"),
                QStringList());
            EXPECT_EQ(fullTextDifferences(*device->database), QStringList());
        }
    }

    FakeAccountServer server;
    qint64 nowMs = kFixedNowMs;
    std::unique_ptr<CoordinatedDevice> a;
    std::unique_ptr<CoordinatedDevice> b;
};

// A parent deleted with its children on the device that pulled them (and on both devices): the
// acknowledgement of the delete and the tombstones in the ledger leave the children, which the
// schema no longer lets change, as they are (the push and the pull used to stop there for good).
TEST_F(TwoDevicesTest, AParentDeletedWithItsChildrenOnTheOtherDevice) {
    struct Case {
        const char* name;
        std::function<void(CoordinatedDevice&, int)> create;
        std::function<void(CoordinatedDevice&, int)> remove;
    };
    const std::vector<Case> cases{
        {"person with an event",
         [](CoordinatedDevice& device, int n) {
             PersonRecord person;
             person.id = convergenceId('b', n);
             person.displayName = QStringLiteral("Ann");
             runTask(device.people->savePerson(person));
             PersonEventRecord event;
             event.id = convergenceId('c', n);
             event.personId = person.id;
             event.occurredOn = QDate(2024, 3, 5);
             event.title = QStringLiteral("Met");
             runTask(device.people->saveEvent(event));
         },
         [](CoordinatedDevice& device, int n) {
             runTask(device.people->deletePerson(convergenceId('b', n)));
         }},
        {"page with a task",
         [](CoordinatedDevice& device, int n) {
             PrivatePageRecord page;
             page.id = convergenceId('e', n);
             page.title = QStringLiteral("Plans %1").arg(n);
             page.content = PageContent::fromText(QStringLiteral("text"));
             runTask(device.pages->savePage(page));
             RepositoryTaskRecord task =
                 taskRecord(convergenceId('f', n), QStringLiteral("Call"), 1024);
             task.documentId = page.id;
             runTask(device.tasks->saveTask(task));
         },
         [](CoordinatedDevice& device, int n) {
             runTask(device.pages->deletePage(convergenceId('e', n)));
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        for (const bool both : {false, true}) {
            ++n;
            SCOPED_TRACE(std::string(c.name) + (both ? ", deleted on both" : ""));
            c.create(*a, n);
            a->synchronize();
            b->synchronize();
            c.remove(*b, n);
            if (both) c.remove(*a, n);
            b->synchronize();
            a->synchronize();
            b->synchronize();
            expectConverged();
        }
    }
}

// One device gives a person an alias and a fact, then deletes the person; the other, which
// never saw the alias and the fact, deletes the person too. Its pull meets the alias and the
// fact under the person it has deleted and leaves them out (it used to stop there for good).
TEST_F(TwoDevicesTest, ChildrenPulledUnderAPersonDeletedHereAreLeftOut) {
    PersonRecord person;
    person.id = convergenceId('b', 1);
    person.displayName = QStringLiteral("Ann");
    runTask(b->people->savePerson(person));
    b->synchronize();
    a->synchronize();
    person.aliases = {QStringLiteral("Annie")};
    person.facts = {QStringLiteral("Likes tea")};
    runTask(a->people->savePerson(person));
    a->synchronize();
    runTask(a->people->deletePerson(person.id));
    runTask(b->people->deletePerson(person.id));
    a->synchronize();
    b->synchronize();
    EXPECT_EQ(b->count("SELECT count(*) FROM person_aliases"), 0);
    a->synchronize();
    b->synchronize();
    expectConverged();
}

// One device gives a person an event while the other deletes the person: the server keeps the
// event live under the deleted person. The device that deleted the person leaves the event out
// of its pull, and a new installation leaves it out of its snapshot; neither stops there (the
// pull and the bootstrap used to fail on it for good).
TEST_F(TwoDevicesTest, AnEventAddedWhileThePersonIsDeletedElsewhereStopsNoDevice) {
    PersonRecord person;
    person.id = convergenceId('b', 1);
    person.displayName = QStringLiteral("Ann");
    runTask(a->people->savePerson(person));
    a->synchronize();
    b->synchronize();
    PersonEventRecord event;
    event.id = convergenceId('c', 1);
    event.personId = person.id;
    event.occurredOn = QDate(2024, 3, 5);
    event.title = QStringLiteral("Met");
    runTask(a->people->saveEvent(event));
    runTask(b->people->deletePerson(person.id));
    b->synchronize();
    a->synchronize();
    b->synchronize();
    ASSERT_TRUE(
        server.entity(kConvergenceAccountId, "person_event", convergenceId('c', 1).toStdString()));
    CoordinatedDevice c(server, convergenceId('d', 12));
    c.initialize();
    c.synchronize();
    for (auto* device : {a.get(), b.get(), &c}) {
        SCOPED_TRACE(device->deviceId.toStdString());
        EXPECT_EQ(device->coordinator->status().phase(), SyncPhase::idle)
            << device->coordinator->status().errorCode().value_or(QString()).toStdString();
        EXPECT_EQ(device->count("SELECT count(*) FROM sync_outbox"), 0);
        EXPECT_EQ(device->count("SELECT count(*) FROM people WHERE deleted_at IS NULL"), 0);
    }
    EXPECT_EQ(b->count("SELECT count(*) FROM person_events"), 0);
    EXPECT_EQ(c.count("SELECT count(*) FROM person_events"), 0);
}

}  // namespace
