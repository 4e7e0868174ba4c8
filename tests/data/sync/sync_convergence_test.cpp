#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>
#include <QUuid>
#include <map>

#include "data/repositories/drift_account_settings_repository.h"
#include "data/sync/sync_v5_pull_round.h"
#include "data/sync/sync_v5_push_round.h"
#include "domain/documents/page_content.h"
#include "domain/repositories/entry_deleted.h"
#include "support/attachment_scope.h"
#include "support/content_graph.h"
#include "support/coordinated_device.h"
#include "support/fake_server_fixture.h"
#include "support/sync_soak.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// The event a person's cases below give them: met on one day.
void saveMetEvent(CoordinatedDevice& device, const QString& personId, const QString& eventId,
                  const QString& title = QStringLiteral("Met")) {
    PersonEventRecord event;
    event.id = eventId;
    event.personId = personId;
    event.occurredOn = QDate(2024, 3, 5);
    event.title = title;
    runTask(device.people->saveEvent(event));
}

// A few seeds of the soak (scripts/soak-sync runs as many as asked for): two devices converge
// with the server after random writes, colliding names and days, deletes, clock steps and
// synchronizations, with and without server faults, and keep every write of the user that no
// decision of the user discarded.
class SyncConvergence : public ::testing::TestWithParam<std::pair<std::uint32_t, bool>> {};

TEST_P(SyncConvergence, TwoDevicesEndWithTheServersEntitiesAndTheUsersWrites) {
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
    EXPECT_TRUE(result.preserved) << result.losses.join(QLatin1Char('\n')).toStdString()
                                  << "\n--- log ---\n"
                                  << result.log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(result.refusedWrites.isEmpty())
        << result.refusedWrites.join(QLatin1Char('\n')).toStdString() << "\n--- log ---\n"
        << result.log.join(QLatin1Char('\n')).toStdString();
    // The run wrote: writes that went through on at least a sixth of its steps (writes are
    // refused while a replica waits for its reset or bootstrap).
    EXPECT_GE(result.writes, options.steps / 6);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SyncConvergence,
                         ::testing::Values(std::pair{1u, false}, std::pair{2u, true},
                                           std::pair{3u, true}, std::pair{4u, true},
                                           // Seeds that used to diverge: a journal day refused
                                           // and decided while its notes were edited, parents
                                           // deleted under children, restored positions.
                                           std::pair{8u, false},
                                           // Moves of rows that gave way, made on one device
                                           // only; a decision that dropped the rest of its
                                           // mutation; moves stacked on one row.
                                           std::pair{20u, false}, std::pair{25u, false},
                                           std::pair{36u, true},
                                           // Clock steps, hashtags and decided conflicts.
                                           std::pair{6u, false}, std::pair{14u, false}));

const std::string kConvergenceAccountId = kAccountUuid.toStdString();

QString convergenceId(char prefix, int n) {
    return QString(QLatin1Char(prefix)) +
           QStringLiteral("0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Two synchronized devices of one account; what the soak found, one case at a time.
class TwoDevicesTest : public ::testing::Test, protected TwoCoordinatedDevices {
protected:
    void SetUp() override { startDevices(convergenceId('d', 10), convergenceId('d', 11)); }
    void TearDown() override { stopDevices(); }
    // The bytes of the file `id` as `device` downloads it in its next synchronization.
    static QByteArray downloaded(CoordinatedDevice& device, const QString& id) {
        runTask(device.blobGateway->queueDownload(id));
        device.synchronize();
        QFile blob(device.blobs->paths().blobFile(id));
        return blob.open(QIODevice::ReadOnly) ? blob.readAll() : QByteArray();
    }
    // Both devices end idle with the server's entities and their own full-text rows; a `third`
    // device holds the server's entities too.
    void expectConverged(CoordinatedDevice* third = nullptr) {
        const SyncedEntities onServer = syncedEntities(server, kConvergenceAccountId);
        if (third) {
            EXPECT_EQ(
                entityDifferences(syncedEntities(*third->database), "third", onServer, "server"),
                QStringList());
        }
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

    // A page that both devices hold; `pageTask` makes tasks on the default one.
    void sharePage(const QString& id = kSharedPage,
                   const QString& title = QStringLiteral("Plans")) {
        runTask(a->pages->savePage(pageRecord(id, title, QStringLiteral("text"))));
        a->synchronize();
        b->synchronize();
    }
    static int livePages(CoordinatedDevice& device, const QString& id) {
        return device.count("SELECT count(*) FROM documents WHERE id = ? AND deleted_at IS NULL",
                            {id});
    }
    // A person `name` with the event `event` (see saveMetEvent), which both devices hold.
    PersonRecord sharePersonWithAnEvent(const QString& person, const QString& event,
                                        const QString& name) {
        PersonRecord record;
        record.id = person;
        record.displayName = name;
        runTask(a->people->savePerson(record));
        saveMetEvent(*a, person, event);
        a->synchronize();
        b->synchronize();
        return record;
    }
    // B deletes the person's event, or with `wholePerson` the person, and sends the delete.
    void deleteOnB(const QString& person, const QString& event, bool wholePerson) {
        if (wholePerson) {
            runTask(b->people->deletePerson(person));
        } else {
            runTask(b->people->deleteEvent(event));
        }
        b->synchronize();
    }
    // A adds the file `id` of `bytes` under the page or the person's event `parent`; its upload
    // waits for A's next synchronization.
    void attachOnA(const QString& id, RepositoryAttachmentParentType parentType,
                   const QString& parent, const QByteArray& bytes, const QString& name) {
        attachFile(*a->blobGateway, *a->attachments, id, parent, bytes, true, 0, name, parentType);
    }
    static auto filesOf(CoordinatedDevice& device, const QString& parent) {
        return runTask(firstOf(device.attachments->watchAttachments(parent)));
    }
    // The one conflict A lists, on `entity`, decided with `resolution`.
    void decideTheOnlyConflictOnA(const QString& entity, SyncConflictResolution resolution) {
        const auto conflicts = runTask(firstOf(a->conflicts->watchUnresolved()));
        ASSERT_EQ(conflicts.size(), 1);
        EXPECT_EQ(conflicts.front().entityId, entity);
        runTask(a->conflicts->resolve(conflicts.front().conflictId, resolution, {}, {}));
    }
    // `rounds` synchronizations of A, B and `third`, ten minutes apart (retries come due).
    void synchronizeLater(int rounds, CoordinatedDevice* third = nullptr) {
        for (int round = 0; round < rounds; ++round) {
            nowMs += 600000;
            a->synchronize();
            b->synchronize();
            if (third) third->synchronize();
        }
    }
    static RepositoryTaskRecord pageTask(char prefix, qint64 position) {
        RepositoryTaskRecord record =
            taskRecord(convergenceId(prefix, 1), QStringLiteral("Call"), position);
        record.documentId = kSharedPage;
        return record;
    }

    // A person with an event, or a page with a task under it: the parent and the child of the
    // cases where one device deletes the parent while the other adds the child.
    struct Family {
        bool person;
        QString parent;
        QString child;
        const char* name() const { return person ? "event of a person" : "task of a page"; }
    };
    // Both devices hold the parent; A deletes it and sends the delete, and B adds the child
    // meanwhile (not sent yet).
    Family deletedOnAWhileBAddsAChild(bool person, int n) {
        const Family family{person, convergenceId('b', n), convergenceId('c', n)};
        if (person) {
            PersonRecord record;
            record.id = family.parent;
            record.displayName = QStringLiteral("Ann %1").arg(n);
            runTask(a->people->savePerson(record));
        } else {
            runTask(a->pages->savePage(pageRecord(family.parent, QStringLiteral("Plans %1").arg(n),
                                                  QStringLiteral("text"))));
        }
        a->synchronize();
        b->synchronize();
        if (person) {
            runTask(a->people->deletePerson(family.parent));
        } else {
            runTask(a->pages->deletePage(family.parent));
        }
        a->synchronize();
        if (person) {
            saveMetEvent(*b, family.parent, family.child);
        } else {
            RepositoryTaskRecord task = taskRecord(family.child, QStringLiteral("Call"), 1024);
            task.documentId = family.parent;
            runTask(b->tasks->saveTask(task));
        }
        return family;
    }
    static void deleteChild(CoordinatedDevice& device, const Family& family) {
        if (family.person) {
            runTask(device.people->deleteEvent(family.child));
        } else {
            runTask(device.tasks->deleteTask(family.child));
        }
    }
    static int liveParents(CoordinatedDevice& device, const Family& family) {
        if (!family.person) return livePages(device, family.parent);
        return device.count("SELECT count(*) FROM people WHERE id = ? AND deleted_at IS NULL",
                            {family.parent});
    }
    // The parent's delete stands on the server and both devices, which end converged.
    void expectParentDeletedEverywhere(const Family& family) {
        EXPECT_TRUE(server
                        .entity(kConvergenceAccountId, family.person ? "person" : "document",
                                family.parent.toStdString())
                        ->deleted);
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(liveParents(*device, family), 0);
        }
        expectConverged();
    }

    inline static const QString kSharedPage = convergenceId('e', 1);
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
             saveMetEvent(device, person.id, convergenceId('c', n));
         },
         [](CoordinatedDevice& device, int n) {
             runTask(device.people->deletePerson(convergenceId('b', n)));
         }},
        {"page with a task",
         [](CoordinatedDevice& device, int n) {
             PrivatePageRecord page = pageRecord(
                 convergenceId('e', n), QStringLiteral("Plans %1").arg(n), QStringLiteral("text"));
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
// fact under the person it has deleted (it used to stop there for good), and then their deletes:
// no child of the person is live at the end of the pull, so the person does not come back.
TEST_F(TwoDevicesTest, ChildrenPulledAndDeletedAgainDoNotBringBackAPersonDeletedHere) {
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
    EXPECT_EQ(b->count("SELECT count(*) FROM person_aliases WHERE deleted_at IS NULL"), 0);
    EXPECT_EQ(b->count("SELECT count(*) FROM people WHERE deleted_at IS NULL"), 0);
    a->synchronize();
    b->synchronize();
    expectConverged();
}

// One device adds a child (an event to a person, a task to a page) while the other deletes the
// parent with the children it holds (the screens' linked delete); the server cascades nothing
// and stores both. An add wins over the concurrent delete: whichever push goes first, the
// parent comes back, and both devices end with the parent and the new child, nothing listed as a
// conflict (the child used to be deleted everywhere). A child that no one changed after the
// delete goes with the parent. The user who deleted the parent sees it again and deletes it
// again, with the new child.
TEST_F(TwoDevicesTest, AChildAddedWhileItsParentIsDeletedElsewhereBringsTheParentBack) {
    struct Case {
        const char* name;
        std::string parentType;
        std::string childType;
        std::function<void(CoordinatedDevice&, const QString& parent, int n)> createParent;
        std::function<void(CoordinatedDevice&, const QString& parent, const QString& child)>
            addChild;
    };
    const std::vector<Case> cases{
        {"event of a person", "person", "person_event",
         [](CoordinatedDevice& device, const QString& parent, int n) {
             PersonRecord person;
             person.id = parent;
             person.displayName = QStringLiteral("Ann %1").arg(n);
             runTask(device.people->savePerson(person));
         },
         [](CoordinatedDevice& device, const QString& parent, const QString& child) {
             saveMetEvent(device, parent, child, QStringLiteral("Met ") + child.left(1));
         }},
        {"task of a page", "document", "note",
         [](CoordinatedDevice& device, const QString& parent, int n) {
             PrivatePageRecord page =
                 pageRecord(parent, QStringLiteral("Plans %1").arg(n), QStringLiteral("text"));
             runTask(device.pages->savePage(page));
         },
         [](CoordinatedDevice& device, const QString& parent, const QString& child) {
             RepositoryTaskRecord task =
                 taskRecord(child, QStringLiteral("Call ") + child.left(1),
                            child.startsWith(QLatin1Char('c')) ? 4096 : 1024);
             task.documentId = parent;
             runTask(device.tasks->saveTask(task));
         }},
    };
    auto deleteParent = [](CoordinatedDevice& device, const std::string& type,
                           const QString& parent) {
        if (type == "person") {
            runTask(device.linkedDeletes->deletePerson(parent));
        } else {
            runTask(device.linkedDeletes->deletePage(parent));
        }
    };
    auto live = [](CoordinatedDevice& device, const std::string& type, const QString& id) {
        const QString table = type == "person"         ? QStringLiteral("people")
                              : type == "document"     ? QStringLiteral("documents")
                              : type == "person_event" ? QStringLiteral("person_events")
                                                       : QStringLiteral("notes");
        return device.count(
                   QStringLiteral("SELECT count(*) FROM %1 WHERE id = ? AND deleted_at IS NULL")
                       .arg(table),
                   {id}) == 1;
    };
    auto onServer = [this](const std::string& type, const QString& id) {
        const auto entity = server.entity(kConvergenceAccountId, type, id.toStdString());
        return entity && !entity->deleted;
    };
    auto settle = [this] {
        for (int round = 0; round < 3; ++round) {
            a->synchronize();
            b->synchronize();
        }
    };
    int n = 0;
    for (const auto& c : cases) {
        for (const bool childFirst : {false, true}) {
            ++n;
            SCOPED_TRACE(std::string(c.name) +
                         (childFirst ? ", child pushed first" : ", delete pushed first"));
            const QString parent = convergenceId('b', n);
            const QString added = convergenceId('c', n);
            const QString old = convergenceId('f', n);
            c.createParent(*a, parent, n);
            c.addChild(*a, parent, old);
            a->synchronize();
            b->synchronize();

            c.addChild(*b, parent, added);
            deleteParent(*a, c.parentType, parent);
            if (childFirst) {
                b->synchronize();
                a->synchronize();
            } else {
                a->synchronize();
                b->synchronize();
            }
            settle();
            EXPECT_TRUE(onServer(c.parentType, parent));
            EXPECT_TRUE(onServer(c.childType, added));
            EXPECT_FALSE(onServer(c.childType, old));
            for (auto* device : {a.get(), b.get()}) {
                SCOPED_TRACE(device->deviceId.toStdString());
                EXPECT_TRUE(live(*device, c.parentType, parent));
                EXPECT_TRUE(live(*device, c.childType, added));
                EXPECT_FALSE(live(*device, c.childType, old));
                EXPECT_EQ(device->count("SELECT count(*) FROM sync_conflicts"), 0);
            }
            expectConverged();

            // Deleted again, now with the child that A holds too.
            deleteParent(*a, c.parentType, parent);
            settle();
            EXPECT_FALSE(onServer(c.parentType, parent));
            EXPECT_FALSE(onServer(c.childType, added));
            for (auto* device : {a.get(), b.get()}) {
                EXPECT_FALSE(live(*device, c.parentType, parent));
                EXPECT_FALSE(live(*device, c.childType, added));
            }
            expectConverged();
        }
    }
}

// A deletes a parent (a person, a page) while B adds a child to it (an event, a task), then B
// deletes that child again before it has heard of A's delete. A, pulling the child, brings the
// parent back for it and sends that at once; B's delete of the child reaches the server after
// it. B pulls the parent brought back for a child that B has deleted since: nothing is left to
// keep it for, and A's delete stands again (the parent used to stay, empty, on both devices).
TEST_F(TwoDevicesTest, AParentBroughtBackForAChildDeletedSinceGoesBackToItsDelete) {
    struct Case {
        const char* name;
        std::string parentType;
        std::function<void(CoordinatedDevice&, const QString&)> createParent;
        std::function<void(CoordinatedDevice&, const QString&, const QString&)> addChild;
        std::function<void(CoordinatedDevice&, const QString&)> deleteChild;
        std::function<void(CoordinatedDevice&, const QString&)> deleteParent;
    };
    const std::vector<Case> cases{
        {"event of a person", "person",
         [](CoordinatedDevice& device, const QString& parent) {
             PersonRecord person;
             person.id = parent;
             person.displayName = QStringLiteral("Ann");
             runTask(device.people->savePerson(person));
         },
         [](CoordinatedDevice& device, const QString& parent, const QString& child) {
             saveMetEvent(device, parent, child);
         },
         [](CoordinatedDevice& device, const QString& child) {
             runTask(device.people->deleteEvent(child));
         },
         [](CoordinatedDevice& device, const QString& parent) {
             runTask(device.people->deletePerson(parent));
         }},
        {"task of a page", "document",
         [](CoordinatedDevice& device, const QString& parent) {
             PrivatePageRecord page =
                 pageRecord(parent, QStringLiteral("Plans"), QStringLiteral("text"));
             runTask(device.pages->savePage(page));
         },
         [](CoordinatedDevice& device, const QString& parent, const QString& child) {
             RepositoryTaskRecord task = taskRecord(child, QStringLiteral("Call"), 1024);
             task.documentId = parent;
             runTask(device.tasks->saveTask(task));
         },
         [](CoordinatedDevice& device, const QString& child) {
             runTask(device.tasks->deleteTask(child));
         },
         [](CoordinatedDevice& device, const QString& parent) {
             runTask(device.pages->deletePage(parent));
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const QString parent = convergenceId('b', 60 + n);
        const QString child = convergenceId('c', 60 + n);
        c.createParent(*a, parent);
        a->synchronize();
        b->synchronize();
        c.addChild(*b, parent, child);
        b->synchronize();
        c.deleteParent(*a, parent);
        a->synchronize();
        a->synchronize();
        ASSERT_FALSE(
            server.entity(kConvergenceAccountId, c.parentType, parent.toStdString())->deleted);
        c.deleteChild(*b, child);
        for (int round = 0; round < 3; ++round) {
            b->synchronize();
            a->synchronize();
        }
        EXPECT_TRUE(
            server.entity(kConvergenceAccountId, c.parentType, parent.toStdString())->deleted);
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(device->count(c.parentType == "person"
                                        ? "SELECT count(*) FROM people WHERE id = ? AND "
                                          "deleted_at IS NULL"
                                        : "SELECT count(*) FROM documents WHERE id = ? AND "
                                          "deleted_at IS NULL",
                                    {parent}),
                      0);
        }
        expectConverged();
    }
}

// The device that added the child pulls the other device's delete of the parent and brings the
// parent back for it (with the child, for a replica that left it out); its user deletes that
// child afterwards. The deleting device pulls the child, the revival and the child's delete in
// one page: it brought the parent back for the child too, and that revival, still unsent, held
// the pulled one back. Nothing is left to keep the parent for and no user has written under it
// since: the delete stands again everywhere (the parent used to stay, undoing the delete for a
// child that is gone).
TEST_F(TwoDevicesTest, AParentBroughtBackForAChildItsOwnDeviceDeletedGoesBackToItsDelete) {
    int n = 0;
    for (const bool person : {true, false}) {
        const Family family = deletedOnAWhileBAddsAChild(person, 80 + ++n);
        SCOPED_TRACE(family.name());
        // B sends its child and pulls the delete: the parent comes back there.
        b->synchronize();
        ASSERT_EQ(liveParents(*b, family), 1);
        deleteChild(*b, family);
        for (int round = 0; round < 3; ++round) {
            b->synchronize();
            a->synchronize();
        }
        expectParentDeletedEverywhere(family);
    }
}

// Both devices bring the parent back for the child: the adding device when it pulls the delete,
// the deleting device when it pulls the child. The adding device's revival reaches the server
// first, and its user deletes the child afterwards; the deleting device's revival meets the
// server's as a conflict that the sync engine settles, and the pull that follows brings the other
// revival and the child's delete in one page. Nothing is left to keep the parent for: the delete
// stands again everywhere (the deleting device used to take the server's revival as settled, and
// the parent stayed, its delete undone for a child that is gone).
TEST_F(TwoDevicesTest, AParentBroughtBackOnBothDevicesWhoseRevivalsMetGoesBackToItsDelete) {
    int n = 0;
    for (const bool person : {true, false}) {
        const Family family = deletedOnAWhileBAddsAChild(person, 90 + ++n);
        SCOPED_TRACE(family.name());
        // B sends the child and pulls the delete: it keeps the parent, its revival not sent yet.
        b->synchronize();
        // A pulls the child and brings the parent back too, its revival not sent yet.
        a->synchronize();
        ASSERT_EQ(liveParents(*a, family), 1);
        // B's revival goes first; then B's user deletes the child.
        b->synchronize();
        deleteChild(*b, family);
        b->synchronize();
        for (int round = 0; round < 3; ++round) {
            a->synchronize();
            b->synchronize();
        }
        expectParentDeletedEverywhere(family);
    }
}

// Both devices bring the parent back for the child; the adding device's revival reaches the
// server first, so the deleting device's is refused and its row takes back its tombstone until
// its pull brings the server's version, the child live under it meanwhile. That pull fails, and
// the user ticks and deletes the child (the screen still shows it): the tick is refused as on a
// deleted entry and the delete is kept, neither refused with a database error. It was made on the
// child as this device held it, before the other device's revival sent it again unchanged: the
// server refuses it over that version, which holds what the delete was made on, so the delete goes
// again on it and stands everywhere, the user asked nothing (they were asked to choose between the
// child as they had it and the same child).
TEST_F(TwoDevicesTest, AChildDeletedWhileItsParentWaitsForThePullAfterARefusedRevivalStaysDeleted) {
    int n = 0;
    for (const bool person : {true, false}) {
        const Family family = deletedOnAWhileBAddsAChild(person, 100 + ++n);
        SCOPED_TRACE(family.name());
        b->synchronize();
        a->synchronize();
        ASSERT_EQ(liveParents(*a, family), 1);
        b->synchronize();
        // A's revival meets B's; the pull that would bring B's fails.
        server.queueFault(FakeServerRoute::pull,
                          FakeServerFault::error(500, "database_unavailable"));
        a->synchronize();
        ASSERT_EQ(liveParents(*a, family), 0);
        // Meanwhile the child can no more change than a deleted one: the screen says so.
        if (family.person) {
            PersonEventRecord shown;
            shown.id = family.child;
            shown.personId = family.parent;
            PersonEventRecord edited = shown;
            edited.title = QStringLiteral("Met again");
            EXPECT_THROW(runTask(a->people->updateEvent(shown, edited)), EntryDeleted);
        } else {
            EXPECT_FALSE(
                runTask(a->tasks->setStatus(family.child, RepositoryTaskStatus::completed)));
        }
        deleteChild(*a, family);
        for (int round = 0; round < 3; ++round) {
            a->synchronize();
            EXPECT_EQ(a->count("SELECT count(*) FROM sync_conflicts"), 0);
            b->synchronize();
        }
        EXPECT_EQ(a->count("SELECT count(*) FROM sync_outbox"), 0);
        EXPECT_TRUE(server
                        .entity(kConvergenceAccountId, family.person ? "person_event" : "note",
                                family.child.toStdString())
                        ->deleted);
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(device->count(family.person ? "SELECT count(*) FROM person_events WHERE id "
                                                    "= ? AND deleted_at IS NULL"
                                                  : "SELECT count(*) FROM notes WHERE id = ? AND "
                                                    "deleted_at IS NULL",
                                    {family.child}),
                      0);
        }
        expectConverged();
    }
}

// A device brings back a page that it deleted, for a task that the other device added
// meanwhile; before it sends the page, the other device (which kept the page for its task too)
// deletes the page again with the task. The revival meets the server's newer delete: the
// device takes the delete and decides only once it has pulled what the server knew (the task's
// delete), so the page stays deleted everywhere (the revival used to go again at once, and the
// page came back empty).
TEST_F(TwoDevicesTest, ARevivalRefusedByANewerDeleteWaitsForThePull) {
    PrivatePageRecord page =
        pageRecord(kSharedPage, QStringLiteral("Plans"), QStringLiteral("text"));
    runTask(a->pages->savePage(page));
    a->synchronize();
    b->synchronize();

    RepositoryTaskRecord task = pageTask('c', 1024);
    runTask(b->tasks->saveTask(task));
    runTask(a->linkedDeletes->deletePage(kSharedPage));
    b->synchronize();
    // A sends its delete and brings the page back for B's task (queued, not sent yet).
    a->synchronize();
    EXPECT_EQ(a->count("SELECT count(*) FROM documents WHERE id = ? AND deleted_at IS NULL",
                       {kSharedPage}),
              1);
    // B keeps the page for its task, then deletes it with the task.
    b->synchronize();
    runTask(b->linkedDeletes->deletePage(kSharedPage));
    b->synchronize();
    for (int round = 0; round < 2; ++round) {
        a->synchronize();
        b->synchronize();
    }
    const auto onServer =
        server.entity(kConvergenceAccountId, "document", kSharedPage.toStdString());
    ASSERT_TRUE(onServer.has_value());
    EXPECT_TRUE(onServer->deleted);
    for (auto* device : {a.get(), b.get()}) {
        SCOPED_TRACE(device->deviceId.toStdString());
        EXPECT_EQ(
            device->count("SELECT count(*) FROM documents WHERE id = ? AND deleted_at IS NULL",
                          {kSharedPage}),
            0);
        EXPECT_EQ(device->count("SELECT count(*) FROM notes WHERE id = ? AND deleted_at IS NULL",
                                {task.id}),
                  0);
    }
    expectConverged();
}

// B holds a task under a page whose delete it took in place of its refused revival (the page
// deleted here, the task live under it, which the schema lets nothing change), when A's delete of
// the page with the task reaches it. A third device, which had not heard of the delete, adds a
// task to the page, and B brings the page back for it: the task A deleted stays deleted (B used to
// leave its delete out, as a change the schema refuses under a deleted page, and the task came
// back with the page, live on B alone). Also when B has given the page's title to a new page.
TEST_F(TwoDevicesTest, ATaskDeletedWhileItsPageIsDeletedHereStaysDeletedWhenThePageComesBack) {
    CoordinatedDevice third(server, convergenceId('d', 12));
    third.initialize();
    const QString livePage =
        QStringLiteral("SELECT count(*) FROM documents WHERE id = ? AND deleted_at IS NULL");
    const QString liveNote =
        QStringLiteral("SELECT count(*) FROM notes WHERE id = ? AND deleted_at IS NULL");
    int n = 0;
    for (const bool titleTaken : {false, true}) {
        SCOPED_TRACE(titleTaken ? "title taken on B" : "title free");
        ++n;
        const PrivatePageRecord page = pageRecord(
            convergenceId('e', 80 + n), QStringLiteral("Plans %1").arg(n), QStringLiteral("text"));
        runTask(a->pages->savePage(page));
        a->synchronize();
        b->synchronize();
        third.synchronize();
        RepositoryTaskRecord task =
            taskRecord(convergenceId('c', 80 + n), QStringLiteral("Call"), 1024);
        task.documentId = page.id;
        runTask(b->tasks->saveTask(task));
        b->synchronize();
        a->synchronize();
        runTask(a->linkedDeletes->deletePage(page.id));
        a->synchronize();
        const auto deleted =
            server.entity(kConvergenceAccountId, "document", page.id.toStdString());
        ASSERT_TRUE(deleted.has_value() && deleted->deleted);
        // What B holds once its revival met that delete and it took the tombstone, before its
        // pull.
        onWorker(*b->database, [&, version = deleted->serverVersion](SqliteConnection& c) {
            c.execute(QStringLiteral("UPDATE documents SET deleted_at = ?, server_version = ? "
                                     "WHERE id = ?"),
                      {nowMs, version, page.id});
            return 0;
        });
        if (titleTaken) {
            PrivatePageRecord other = page;
            other.id = convergenceId('0', 80 + n);
            other.content = PageContent::fromText(QStringLiteral("new"));
            runTask(b->pages->savePage(other));
        }
        RepositoryTaskRecord added =
            taskRecord(convergenceId('f', 80 + n), QStringLiteral("Pack"), 2048);
        added.documentId = page.id;
        runTask(third.tasks->saveTask(added));
        third.synchronize();
        third.synchronize();
        for (int round = 0; round < 3; ++round) {
            b->synchronize();
            a->synchronize();
            third.synchronize();
        }
        const auto onServer = server.entity(kConvergenceAccountId, "note", task.id.toStdString());
        ASSERT_TRUE(onServer.has_value());
        EXPECT_TRUE(onServer->deleted);
        for (auto* device : {a.get(), b.get(), &third}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(device->count(liveNote, {task.id}), 0);
            EXPECT_EQ(device->count(liveNote, {added.id}), 1);
            EXPECT_EQ(device->count(livePage, {page.id}), 1);
        }
        expectConverged(&third);
    }
}

// A and B both ask the server to delete a note; B's user edits the note while B's delete waits
// for the server, which takes B's delete over A's (both deleted). B's edit was made on the note
// before A's delete: it meets that delete as a conflict for B's user to decide (it used to go on
// top of B's delete and bring the note back everywhere, A's delete and B's own lost unasked).
// Also when the answer to B's delete was lost and the delete went again after the edit.
TEST_F(TwoDevicesTest, AnEditMadeWhileADeleteWaitedMeetsTheOtherDevicesDeleteItWentOver) {
    int n = 0;
    for (const bool answerLost : {false, true}) {
        for (const auto resolution :
             {SyncConflictResolution::keepServer, SyncConflictResolution::useLocal}) {
            SCOPED_TRACE(answerLost ? "answer lost" : "answered");
            SCOPED_TRACE(syncConflictResolutionText(resolution).toStdString());
            const QDate day = QDate(2024, 3, 6).addDays(n++);
            JournalNoteRecord note = runTask(b->journal->appendNote(
                QStringLiteral("note"), QDateTime(day, QTime(9, 0), QTimeZone::utc()), day,
                QUuid::createUuid().toString(QUuid::WithoutBraces),
                QUuid::createUuid().toString(QUuid::WithoutBraces)));
            b->synchronize();
            a->synchronize();
            runTask(a->linkedDeletes->deleteNote(note.id));
            a->synchronize();
            runTask(b->linkedDeletes->deleteNote(note.id));
            if (answerLost) {
                server.queueFault(FakeServerRoute::push,
                                  FakeServerFault::closeAfterCommit().times(2));
                b->synchronize();
            }
            note.rawContent = QStringLiteral("edited");
            runTask(b->journal->saveNote(day, note));
            b->synchronize();
            a->synchronize();
            const std::string id = note.id.toStdString();
            ASSERT_TRUE(server.entity(kConvergenceAccountId, "note", id)->deleted);
            const auto conflicts = runTask(firstOf(b->conflicts->watchUnresolved()));
            ASSERT_EQ(conflicts.size(), 1);
            EXPECT_EQ(conflicts.front().entityId, note.id);
            runTask(b->conflicts->resolve(conflicts.front().conflictId, resolution, {}, {}));
            for (int round = 0; round < 2; ++round) {
                b->synchronize();
                a->synchronize();
            }
            const bool kept = resolution == SyncConflictResolution::useLocal;
            EXPECT_EQ(server.entity(kConvergenceAccountId, "note", id)->deleted, !kept);
            for (auto* device : {a.get(), b.get()}) {
                SCOPED_TRACE(device->deviceId.toStdString());
                EXPECT_EQ(device->count("SELECT count(*) FROM notes WHERE id = ? AND deleted_at "
                                        "IS NULL AND raw_content = 'edited'",
                                        {note.id}),
                          kept ? 1 : 0);
                EXPECT_EQ(device->count("SELECT count(*) FROM sync_conflicts"), 0);
            }
            expectConverged();
        }
    }
}

// A adds a task to a page and sends it, then deletes the page with the task; before the delete
// goes, A pulls a task that B added to the page and brings the page back for it (queued after the
// delete). B, which has not pulled A's task, deletes the page with its own task, then pulls A's
// task and brings the page back for that one. A's delete goes over B's (both deleted: the server
// takes it), then its revival, though A has not pulled that B's task is gone: the revival meets
// B's delete as a conflict, and A takes that delete. Once each device has pulled the other's
// deletes, nothing is left to keep the page for: it stays deleted everywhere (A's revival used to
// go on top of A's own delete, B's then took it, and the page stayed, empty, on every device:
// both deletes were lost).
TEST_F(TwoDevicesTest, ARevivalQueuedAfterADeleteThatWentOverTheOtherDevicesDeleteMeetsThatDelete) {
    sharePage();
    const RepositoryTaskRecord onB = pageTask('c', 1024);
    runTask(b->tasks->saveTask(onB));
    b->synchronize();
    const RepositoryTaskRecord onA = pageTask('f', 2048);
    runTask(a->tasks->saveTask(onA));
    ASSERT_TRUE(runTask(SyncV5PushRound::run(a->sync, a->transport, a->deviceId)).has_value());
    runTask(a->pages->deletePage(kSharedPage));
    // A pulls before its delete goes: the page comes back for B's task.
    runTask(SyncV5PullRound::run(a->sync, a->transport));
    const QString livePage =
        QStringLiteral("SELECT count(*) FROM documents WHERE id = ? AND deleted_at IS NULL");
    ASSERT_EQ(a->count(livePage, {kSharedPage}), 1);
    // B deletes the page with its task, then pulls A's task: the page comes back for it.
    runTask(b->pages->deletePage(kSharedPage));
    b->synchronize();
    ASSERT_EQ(b->count(livePage, {kSharedPage}), 1);
    for (int round = 0; round < 3; ++round) {
        a->synchronize();
        b->synchronize();
    }
    const auto onServer =
        server.entity(kConvergenceAccountId, "document", kSharedPage.toStdString());
    ASSERT_TRUE(onServer.has_value());
    EXPECT_TRUE(onServer->deleted);
    for (auto* device : {a.get(), b.get()}) {
        SCOPED_TRACE(device->deviceId.toStdString());
        EXPECT_EQ(device->count(livePage, {kSharedPage}), 0);
        EXPECT_EQ(device->count("SELECT count(*) FROM notes WHERE document_id = ? AND deleted_at "
                                "IS NULL",
                                {kSharedPage}),
                  0);
        EXPECT_EQ(device->count("SELECT count(*) FROM sync_conflicts"), 0);
    }
    expectConverged();
}

// A deletes a page and gives its title to a new page; B, which has not heard of the delete yet,
// adds a task with a hashtag to the old page. A cannot bring the old page back for the task (its
// title is taken here) and leaves the task and its tag link out; B keeps the page for its task
// and sends it again with the task. A then stores the page, the task and its tag link, which
// stays everywhere (A used to delete the link on the server, as a link of a note gone here).
TEST_F(TwoDevicesTest, ATagLinkLeftOutWithItsTaskUnderAPageDeletedHereIsNotDeleted) {
    sharePage();
    runTask(a->pages->deletePage(kSharedPage));
    PrivatePageRecord other;
    other.id = convergenceId('e', 2);
    other.title = QStringLiteral("Plans");
    other.content = PageContent::fromText(QStringLiteral("other"));
    runTask(a->pages->savePage(other));
    a->synchronize();

    RepositoryTaskRecord task = pageTask('c', 1024);
    task.rawContent = QStringLiteral("Call #home");
    runTask(b->tasks->saveTask(task));
    const SqlRows links = b->rows("SELECT id FROM note_tags WHERE note_id = ?", {task.id});
    ASSERT_EQ(links.size(), 1u);
    const QString link = links.front().at(0).toText();
    for (int round = 0; round < 5; ++round) {
        b->synchronize();
        a->synchronize();
    }
    const auto linkOnServer = server.entity(kConvergenceAccountId, "note_tag", link.toStdString());
    ASSERT_TRUE(linkOnServer.has_value());
    EXPECT_FALSE(linkOnServer->deleted);
    for (auto* device : {a.get(), b.get()}) {
        SCOPED_TRACE(device->deviceId.toStdString());
        EXPECT_EQ(device->count("SELECT count(*) FROM notes WHERE id = ? AND deleted_at IS NULL",
                                {task.id}),
                  1);
        EXPECT_EQ(device->count(
                      "SELECT count(*) FROM note_tags WHERE id = ? AND deleted_at IS NULL", {link}),
                  1);
    }
    expectConverged();
}

// A new installation whose snapshot holds a live event under a deleted person (one device
// added it while the other deleted the person, and the person has not come back yet) leaves the
// event out without deleting it; the event comes with the person once it is back.
TEST_F(TwoDevicesTest, AnInstallationLeavesOutAChildUnderADeletedParentUntilItComesBack) {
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
    runTask(b->linkedDeletes->deletePerson(person.id));
    b->synchronize();
    a->synchronize();
    const std::string eventId = convergenceId('c', 1).toStdString();
    ASSERT_TRUE(server.entity(kConvergenceAccountId, "person", person.id.toStdString())->deleted);
    ASSERT_FALSE(server.entity(kConvergenceAccountId, "person_event", eventId)->deleted);

    CoordinatedDevice third(server, convergenceId('d', 12));
    third.initialize();
    third.synchronize();
    EXPECT_EQ(third.count("SELECT count(*) FROM person_events"), 0);
    EXPECT_EQ(third.count("SELECT count(*) FROM sync_outbox"), 0);
    for (int round = 0; round < 3; ++round) {
        a->synchronize();
        b->synchronize();
        third.synchronize();
    }
    EXPECT_FALSE(server.entity(kConvergenceAccountId, "person_event", eventId)->deleted);
    EXPECT_EQ(third.count("SELECT count(*) FROM person_events WHERE deleted_at IS NULL"), 1);
    EXPECT_EQ(third.count("SELECT count(*) FROM sync_outbox"), 0);
    expectConverged(&third);
}

}  // namespace

// B deletes a page that A edits and adds a task to meanwhile, then makes a new page of the same
// title; the server refuses B's delete for A's edit. B pulls A's task under the page it deleted,
// whose title its new page holds now: the page comes back for the task under a free numbered
// title (the task used to be left out, and B never had it, whatever the user decided about the
// page). Whichever way the user decides, both devices end with A's task and B's new page.
TEST_F(TwoDevicesTest, ATaskPulledUnderAPageDeletedHereWhoseTitleIsTakenIsKept) {
    int n = 0;
    for (const auto resolution :
         {SyncConflictResolution::keepServer, SyncConflictResolution::useLocal}) {
        ++n;
        SCOPED_TRACE(resolution == SyncConflictResolution::keepServer ? "keep server"
                                                                      : "use local");
        PrivatePageRecord page = pageRecord(
            convergenceId('e', 70 + n), QStringLiteral("Trips %1").arg(n), QStringLiteral("text"));
        runTask(a->pages->savePage(page));
        a->synchronize();
        b->synchronize();

        page.content = PageContent::fromText(QStringLiteral("edited"));
        runTask(a->pages->savePage(page));
        RepositoryTaskRecord task =
            taskRecord(convergenceId('c', 70 + n), QStringLiteral("Book the train"), 1024);
        task.documentId = page.id;
        runTask(a->tasks->saveTask(task));
        a->synchronize();

        runTask(b->pages->deletePage(page.id));
        PrivatePageRecord again = page;
        again.id = convergenceId('0', 70 + n);
        again.content = PageContent::fromText(QStringLiteral("new"));
        runTask(b->pages->savePage(again));
        b->synchronize();
        EXPECT_EQ(
            b->count("SELECT count(*) FROM notes WHERE id = ? AND deleted_at IS NULL", {task.id}),
            1);

        for (int round = 0; round < 3; ++round) {
            for (const auto& conflict : runTask(firstOf(b->conflicts->watchUnresolved()))) {
                if (!conflict.resolutionPending)
                    runTask(b->conflicts->resolve(conflict.conflictId, resolution, {}, {}));
            }
            b->synchronize();
            a->synchronize();
        }
        const auto onServer = server.entity(kConvergenceAccountId, "note", task.id.toStdString());
        ASSERT_TRUE(onServer.has_value());
        EXPECT_FALSE(onServer->deleted);
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(device->count("SELECT count(*) FROM notes WHERE id = ? AND document_id = ? "
                                    "AND deleted_at IS NULL",
                                    {task.id, page.id}),
                      1);
            EXPECT_EQ(device->count("SELECT count(*) FROM documents WHERE id IN (?, ?) AND "
                                    "deleted_at IS NULL",
                                    {page.id, again.id}),
                      2);
            EXPECT_EQ(device->count("SELECT count(*) FROM sync_conflicts"), 0);
        }
        expectConverged();
    }
}

// A device's own note gives way to a pulled note (the smaller id) through a queued move; a
// second pulled note meets it at the place that move chose, which the server does not hold for
// it yet. The moved note gives way again, through the server; the pulled note used to give way
// on this device only, and kept a place there that the server never had once the move was
// refused.
TEST_F(TwoDevicesTest, APulledNoteMeetingALocalNotesQueuedMoveKeepsTheServersPlace) {
    sharePage();
    auto task = [](char prefix, qint64 position) { return pageTask(prefix, position); };
    runTask(a->tasks->saveTask(task('5', 1024)));
    a->synchronize();
    // The other device, which has not seen that note, writes a note of a smaller id at 1024 and
    // one of a greater id at 2048.
    runTask(b->tasks->saveTask(task('1', 1024)));
    runTask(b->tasks->saveTask(task('f', 2048)));
    b->synchronize();
    // The note of 1024 moves this device's note to 2048, where the note of 2048 meets it. The
    // other device completes that note (at the place it holds there) before the move is sent, and
    // this device keeps the server's version: the move never reaches the server.
    a->synchronize();
    runTask(b->tasks->setStatus(convergenceId('5', 1), RepositoryTaskStatus::completed));
    for (int round = 0; round < 3; ++round) {
        b->synchronize();
        a->synchronize();
        for (const auto& conflict : runTask(firstOf(a->conflicts->watchUnresolved()))) {
            if (!conflict.resolutionPending)
                runTask(a->conflicts->resolve(conflict.conflictId,
                                              SyncConflictResolution::keepServer, {}, {}));
        }
    }
    b->synchronize();
    a->synchronize();
    EXPECT_EQ(a->count("SELECT position FROM notes WHERE id = ?", {convergenceId('f', 1)}), 2048);
    expectConverged();
}

// A note edited here and deleted on the other device meanwhile: the pulled delete waits for the
// queued edit (the row used to be deleted here while the edit went on, so that "use local" put
// the note back on the server only), the push meets the delete, and the user decides.
TEST_F(TwoDevicesTest, APulledDeleteWaitsForAQueuedEditUntilTheUserDecides) {
    for (const auto resolution :
         {SyncConflictResolution::useLocal, SyncConflictResolution::keepServer}) {
        const bool keep = resolution == SyncConflictResolution::useLocal;
        SCOPED_TRACE(keep ? "use local" : "keep server");
        const QString id = convergenceId(keep ? '1' : '2', 1);
        runTask(a->tasks->saveTask(taskRecord(id, QStringLiteral("Call"), keep ? 1024 : 2048)));
        a->synchronize();
        b->synchronize();
        RepositoryTaskRecord edited =
            taskRecord(id, QStringLiteral("Call Ann"), keep ? 1024 : 2048);
        runTask(a->tasks->saveTask(edited));
        runTask(b->tasks->deleteTask(id));
        b->synchronize();
        a->synchronize();
        EXPECT_EQ(a->count("SELECT count(*) FROM notes WHERE id = ? AND deleted_at IS NULL", {id}),
                  1);
        const auto conflicts = runTask(firstOf(a->conflicts->watchUnresolved()));
        ASSERT_EQ(conflicts.size(), 1);
        EXPECT_EQ(conflicts.front().kind, SyncConflictKind::editDelete);
        runTask(a->conflicts->resolve(conflicts.front().conflictId, resolution, {}, {}));
        a->synchronize();
        b->synchronize();
        const auto onServer = server.entity(kConvergenceAccountId, "note", id.toStdString());
        ASSERT_TRUE(onServer.has_value());
        EXPECT_EQ(onServer->deleted, !keep);
        if (keep) {
            EXPECT_EQ(onServer->payload.at("raw_content"), "Call Ann");
        }
        expectConverged();
    }
}

// A note that this device holds live while the server has deleted it, and that a note pulled
// to the same place moves (a change of the sync engine's own): the device asked the server to
// delete it (the screens' linked delete) and the delete waits behind an edit in conflict, or
// the other device deleted it and the pulled delete waits behind this device's edit in conflict.
// The user keeps the server's version (a delete asked for here then meets the other device's
// edit as a conflict of its own, and the user keeps the delete); once the delete stands on the
// server, the move is moot and the note stays deleted everywhere, no conflict listed (the move
// used to go on top of the delete and bring the note back).
TEST_F(TwoDevicesTest, AMoveOfANoteDeletedOnTheServerDoesNotBringTheNoteBack) {
    const std::vector<std::pair<const char*, bool>> cases{{"asked here to be deleted", true},
                                                          {"deleted on the other device", false}};
    sharePage();
    int n = 0;
    for (const auto& [name, here] : cases) {
        SCOPED_TRACE(name);
        ++n;
        const QString id = convergenceId('5', n);
        RepositoryTaskRecord task = pageTask('5', 1024 * n);
        task.id = id;
        runTask(a->tasks->saveTask(task));
        a->synchronize();
        b->synchronize();
        task.rawContent = QStringLiteral("Call Bea");
        if (here) {
            // Moved too, so that the other device's next note takes the place.
            RepositoryTaskRecord moved = task;
            moved.position += 512;
            runTask(b->tasks->saveTask(moved));
        } else {
            runTask(b->tasks->deleteTask(id));
        }
        b->synchronize();
        task.rawContent = QStringLiteral("Call Ann");
        runTask(a->tasks->saveTask(task));
        if (here) runTask(a->linkedDeletes->deleteNote(id));
        // A note of a smaller id at the same place, which the note gives way to.
        RepositoryTaskRecord other = pageTask('1', 1024 * n);
        other.id = convergenceId('1', n);
        runTask(b->tasks->saveTask(other));
        b->synchronize();
        a->synchronize();
        const auto conflicts = runTask(firstOf(a->conflicts->watchUnresolved()));
        ASSERT_EQ(conflicts.size(), 1);
        EXPECT_EQ(conflicts.front().entityId, id);
        runTask(a->conflicts->resolve(conflicts.front().conflictId,
                                      SyncConflictResolution::keepServer, {}, {}));
        if (here) {
            a->synchronize();
            const auto deleteConflicts = runTask(firstOf(a->conflicts->watchUnresolved()));
            ASSERT_EQ(deleteConflicts.size(), 1);
            EXPECT_EQ(deleteConflicts.front().entityId, id);
            EXPECT_EQ(deleteConflicts.front().kind, SyncConflictKind::editDelete);
            runTask(a->conflicts->resolve(deleteConflicts.front().conflictId,
                                          SyncConflictResolution::useLocal, {}, {}));
        }
        for (int round = 0; round < 3; ++round) {
            a->synchronize();
            b->synchronize();
        }
        EXPECT_EQ(a->count("SELECT count(*) FROM sync_conflicts"), 0);
        const auto onServer = server.entity(kConvergenceAccountId, "note", id.toStdString());
        ASSERT_TRUE(onServer.has_value());
        EXPECT_TRUE(onServer->deleted);
        expectConverged();
    }
}

// A task edited twice here while the other device deleted it: the first edit meets the delete
// and the user keeps the server's version (the delete). The second edit, queued before that
// decision, was made on the version the user decided against: it meets the delete as a conflict
// of its own, listed with its text (it used to go on top of the delete unasked and bring the task
// back); kept by the user, it stands everywhere.
TEST_F(TwoDevicesTest, AnEditQueuedBeforeAKeepServerDecisionIsAskedAboutAgain) {
    const QString id = convergenceId('5', 1);
    RepositoryTaskRecord task = taskRecord(id, QStringLiteral("Call"), 1024);
    runTask(a->tasks->saveTask(task));
    a->synchronize();
    b->synchronize();
    runTask(b->tasks->deleteTask(id));
    b->synchronize();
    task.rawContent = QStringLiteral("Call Ann");
    runTask(a->tasks->saveTask(task));
    task.rawContent = QStringLiteral("Call Ann at five");
    runTask(a->tasks->saveTask(task));
    a->synchronize();
    auto conflicts = runTask(firstOf(a->conflicts->watchUnresolved()));
    ASSERT_EQ(conflicts.size(), 1);
    runTask(a->conflicts->resolve(conflicts.front().conflictId, SyncConflictResolution::keepServer,
                                  {}, {}));
    a->synchronize();
    conflicts = runTask(firstOf(a->conflicts->watchUnresolved()));
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts.front().kind, SyncConflictKind::editDelete);
    ASSERT_TRUE(conflicts.front().local.payload().has_value());
    EXPECT_EQ(conflicts.front().local.payload()->at("raw_content"), "Call Ann at five");
    const auto deleted = server.entity(kConvergenceAccountId, "note", id.toStdString());
    ASSERT_TRUE(deleted.has_value());
    EXPECT_TRUE(deleted->deleted);
    runTask(a->conflicts->resolve(conflicts.front().conflictId, SyncConflictResolution::useLocal,
                                  {}, {}));
    for (int round = 0; round < 2; ++round) {
        a->synchronize();
        b->synchronize();
    }
    const auto kept = server.entity(kConvergenceAccountId, "note", id.toStdString());
    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(kept->deleted);
    EXPECT_EQ(kept->payload.at("raw_content"), "Call Ann at five");
    expectConverged();
}

// A note's edit that adds a hashtag meets the other device's delete of the note; the user keeps
// the server's version, the delete. The tag link that came with the edit was part of what the
// decision discarded: it goes no more, and it leaves this device too (it used to go again with
// the rest of the refused mutation and stand live under the deleted note on the server, where a
// device installed since, which never held the note, left it out). For a task and for a journal
// note.
TEST_F(TwoDevicesTest, AHashtagOfAnEditDiscardedByAKeepServerDecisionGoesWithIt) {
    const QString liveLinks =
        QStringLiteral("SELECT count(*) FROM note_tags WHERE note_id = ? AND deleted_at IS NULL");
    for (const bool task : {true, false}) {
        SCOPED_TRACE(task ? "task" : "journal note");
        const QDate day(2024, 3, task ? 10 : 11);
        QString id;
        RepositoryTaskRecord taskRecordSaved;
        JournalNoteRecord note;
        if (task) {
            taskRecordSaved = taskRecord(convergenceId('7', 1), QStringLiteral("Call"), 1024);
            runTask(a->tasks->saveTask(taskRecordSaved));
            id = taskRecordSaved.id;
        } else {
            note = runTask(a->journal->appendNote(
                QStringLiteral("note"), QDateTime(day, QTime(9, 0), QTimeZone::utc()), day,
                convergenceId('7', 2), convergenceId('7', 3)));
            id = note.id;
        }
        a->synchronize();
        b->synchronize();
        runTask(b->journal->deleteNote(id));
        b->synchronize();
        // A edits the note, not knowing of the delete, and adds a hashtag.
        if (task) {
            taskRecordSaved.rawContent = QStringLiteral("Call Ann #home");
            runTask(a->tasks->saveTask(taskRecordSaved));
        } else {
            note.rawContent = QStringLiteral("note #home");
            runTask(a->journal->saveNote(day, note));
        }
        ASSERT_EQ(a->count(liveLinks, {id}), 1);
        a->synchronize();
        const auto conflicts = runTask(firstOf(a->conflicts->watchUnresolved()));
        ASSERT_EQ(conflicts.size(), 1);
        EXPECT_EQ(conflicts.front().entityId, id);
        runTask(a->conflicts->resolve(conflicts.front().conflictId,
                                      SyncConflictResolution::keepServer, {}, {}));
        for (int round = 0; round < 2; ++round) a->synchronize();
        EXPECT_TRUE(server.entity(kConvergenceAccountId, "note", id.toStdString())->deleted);
        for (const auto& entity : server.entities(kConvergenceAccountId)) {
            if (entity.type == "note_tag" && !entity.deleted)
                EXPECT_NE(entity.payload.value("note_id", std::string()), id.toStdString());
        }
        EXPECT_EQ(a->count(liveLinks, {id}), 0);
        for (int round = 0; round < 2; ++round) {
            b->synchronize();
            a->synchronize();
        }
        expectConverged();
    }
}

// The same with a delete the user asked the server for between the two edits (the task stays
// live here until the server takes the delete): the decision's acknowledgement moves the delete
// onto the server's version and leaves the second edit on the version the user decided against.
// The delete's own acknowledgement does not move that edit on either: it still meets the delete
// as a conflict of its own (it used to go on top of the delete's version unasked and bring the
// task back). Keeping the server's version there leaves the task deleted everywhere.
TEST_F(TwoDevicesTest, AnEditQueuedAfterADeleteAskedForIsAskedAboutAgainAfterAKeepServerDecision) {
    const QString id = convergenceId('5', 2);
    RepositoryTaskRecord task = taskRecord(id, QStringLiteral("Call"), 1024);
    runTask(a->tasks->saveTask(task));
    a->synchronize();
    b->synchronize();
    runTask(b->tasks->deleteTask(id));
    b->synchronize();
    task.rawContent = QStringLiteral("Call Ann");
    runTask(a->tasks->saveTask(task));
    runTask(a->linkedDeletes->deleteNote(id));
    task.rawContent = QStringLiteral("Call Ann at five");
    runTask(a->tasks->saveTask(task));
    a->synchronize();
    auto conflicts = runTask(firstOf(a->conflicts->watchUnresolved()));
    ASSERT_EQ(conflicts.size(), 1);
    runTask(a->conflicts->resolve(conflicts.front().conflictId, SyncConflictResolution::keepServer,
                                  {}, {}));
    a->synchronize();
    a->synchronize();
    const auto deleted = server.entity(kConvergenceAccountId, "note", id.toStdString());
    ASSERT_TRUE(deleted.has_value());
    EXPECT_TRUE(deleted->deleted);
    conflicts = runTask(firstOf(a->conflicts->watchUnresolved()));
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts.front().kind, SyncConflictKind::editDelete);
    ASSERT_TRUE(conflicts.front().local.payload().has_value());
    EXPECT_EQ(conflicts.front().local.payload()->at("raw_content"), "Call Ann at five");
    runTask(a->conflicts->resolve(conflicts.front().conflictId, SyncConflictResolution::keepServer,
                                  {}, {}));
    for (int round = 0; round < 2; ++round) {
        a->synchronize();
        b->synchronize();
    }
    const auto kept = server.entity(kConvergenceAccountId, "note", id.toStdString());
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->deleted);
    EXPECT_EQ(a->count("SELECT count(*) FROM notes WHERE id = ? AND deleted_at IS NULL", {id}), 0);
    expectConverged();
}

// The same with the other device's edit on the server instead of its delete: A edits a task and
// then asks the server to delete it, while B completes it. A's edit is refused and the user keeps
// the server's version (B's completion). The delete, asked for on the version before B's change,
// meets that change as a conflict of its own (it used to go on top of it unasked and delete the
// task B had completed, on every device). Whatever the user decides there stands everywhere;
// keeping the server's task, the user is told that the delete was refused.
TEST_F(TwoDevicesTest, ADeleteAskedForBeforeAKeepServerDecisionMeetsTheOtherDevicesEdit) {
    int n = 0;
    for (const auto resolution :
         {SyncConflictResolution::keepServer, SyncConflictResolution::useLocal}) {
        SCOPED_TRACE(static_cast<int>(resolution));
        const QString id = convergenceId('5', 3 + n++);
        RepositoryTaskRecord task = taskRecord(id, QStringLiteral("Call"), 1024 * n);
        runTask(a->tasks->saveTask(task));
        a->synchronize();
        b->synchronize();
        runTask(b->tasks->setStatus(id, RepositoryTaskStatus::completed));
        b->synchronize();
        task.rawContent = QStringLiteral("Call Ann");
        runTask(a->tasks->saveTask(task));
        const LinkedDeleteTicket ticket = runTask(a->linkedDeletes->deleteNote(id));
        a->synchronize();
        auto conflicts = runTask(firstOf(a->conflicts->watchUnresolved()));
        ASSERT_EQ(conflicts.size(), 1);
        EXPECT_EQ(conflicts.front().kind, SyncConflictKind::editEdit);
        runTask(a->conflicts->resolve(conflicts.front().conflictId,
                                      SyncConflictResolution::keepServer, {}, {}));
        a->synchronize();
        a->synchronize();
        const auto completed = server.entity(kConvergenceAccountId, "note", id.toStdString());
        ASSERT_TRUE(completed.has_value());
        EXPECT_FALSE(completed->deleted);
        conflicts = runTask(firstOf(a->conflicts->watchUnresolved()));
        ASSERT_EQ(conflicts.size(), 1);
        EXPECT_EQ(conflicts.front().kind, SyncConflictKind::editDelete);
        EXPECT_EQ(conflicts.front().entityId, id);
        ASSERT_TRUE(conflicts.front().server.payload().has_value());
        EXPECT_EQ(conflicts.front().server.payload()->at("task_status"), "completed");
        runTask(a->conflicts->resolve(conflicts.front().conflictId, resolution, {}, {}));
        for (int round = 0; round < 2; ++round) {
            a->synchronize();
            b->synchronize();
        }
        const auto decided = server.entity(kConvergenceAccountId, "note", id.toStdString());
        ASSERT_TRUE(decided.has_value());
        if (resolution == SyncConflictResolution::keepServer) {
            EXPECT_FALSE(decided->deleted);
            EXPECT_EQ(decided->payload.at("task_status"), "completed");
            EXPECT_EQ(decided->payload.at("raw_content"), "Call");
            EXPECT_EQ(runTask(a->linkedDeletes->refresh(ticket)).state,
                      LinkedDeleteState::rejected);
        } else {
            EXPECT_TRUE(decided->deleted);
        }
        expectConverged();
    }
}

// A edits a task of a page while B deletes the page with the task. A's edit is refused; A's pull
// meets the page's tombstone while the task, held by the refused edit, is live here, and brings
// the page back for it (an engine change that waits behind the refused edit). A keeps the
// server's side (the task deleted): the page has no live child left, and its revival goes with
// the decision (it used to go after it and bring the empty page back everywhere).
TEST_F(TwoDevicesTest, ARevivalForAChildThatADecisionDeletesGoesWithIt) {
    sharePage();
    RepositoryTaskRecord task = pageTask('7', 1024);
    runTask(b->tasks->saveTask(task));
    b->synchronize();
    a->synchronize();
    task.rawContent = QStringLiteral("Call Ann");
    runTask(a->tasks->saveTask(task));
    runTask(b->pages->deletePage(kSharedPage));
    b->synchronize();
    a->synchronize();
    const auto conflicts = runTask(firstOf(a->conflicts->watchUnresolved()));
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts.front().entityId, task.id);
    EXPECT_EQ(conflicts.front().kind, SyncConflictKind::editDelete);
    runTask(a->conflicts->resolve(conflicts.front().conflictId, SyncConflictResolution::keepServer,
                                  {}, {}));
    for (int round = 0; round < 2; ++round) {
        a->synchronize();
        b->synchronize();
    }
    for (const auto& [type, id] :
         {std::pair{"document", kSharedPage}, std::pair{"note", task.id}}) {
        const auto onServer = server.entity(kConvergenceAccountId, type, id.toStdString());
        ASSERT_TRUE(onServer.has_value());
        EXPECT_TRUE(onServer->deleted) << type;
    }
    expectConverged();
}

// A person deleted with an event that the other device changed meanwhile: the server refuses
// the whole mutation over the event. Whatever the user decides for the event, the person's
// delete, refused only because it came with it, still reaches the server (it used to stay on
// this device only). When the user keeps the server's event, that event, changed after the
// delete, brings the person back (an add or a change wins over a concurrent delete of its
// parent); when the user's delete of the event stands, the person goes with it.
// A replaces a person's facts, which deletes the fact that both devices held. B, not knowing,
// saves the person with that fact and one more, and then deletes the person, which deletes the
// fact here too (the server's delete of it, pulled then, is taken on top). The save is refused
// over the person, and the user keeps the server's person each time it is asked. The save's
// other changes go again: the fact it restated was deleted here since, so that change is not
// moved onto the version held here; it meets A's delete as a conflict of its own (it used to go
// on top of the delete unasked and bring the fact back everywhere). Kept as the server has it,
// the fact stays deleted.
TEST_F(TwoDevicesTest, AFactDeletedOnBothDevicesDoesNotComeBackWithARefusedSave) {
    PersonRecord person;
    person.id = convergenceId('b', 9);
    person.displayName = QStringLiteral("Carl");
    person.facts = {QStringLiteral("Plays chess")};
    runTask(a->people->savePerson(person));
    a->synchronize();
    b->synchronize();
    const SqlRows facts = a->rows("SELECT id FROM person_facts WHERE person_id = ?", {person.id});
    ASSERT_EQ(facts.size(), 1u);
    const std::string factId = facts.front().text("id").toStdString();
    PersonRecord replaced = person;
    replaced.facts = {QStringLiteral("Sings")};
    replaced.importantNow = QStringLiteral("Moving house");
    runTask(a->people->savePerson(replaced));
    a->synchronize();
    PersonRecord added = person;
    added.aliases = {QStringLiteral("C")};
    added.facts = {QStringLiteral("Plays chess"), QStringLiteral("Cooks")};
    runTask(b->people->savePerson(added));
    runTask(b->people->deletePerson(person.id));
    bool factAsked = false;
    for (int round = 0; round < 8; ++round) {
        b->synchronize();
        a->synchronize();
        const auto conflicts = runTask(firstOf(b->conflicts->watchUnresolved()));
        for (const auto& conflict : conflicts) {
            if (conflict.resolutionPending) continue;
            factAsked = factAsked || (conflict.entityType == QLatin1String("person_fact") &&
                                      conflict.entityId.toStdString() == factId &&
                                      conflict.kind == SyncConflictKind::editDelete);
            runTask(b->conflicts->resolve(conflict.conflictId, SyncConflictResolution::keepServer,
                                          {}, {}));
        }
    }
    EXPECT_TRUE(factAsked);
    const auto fact = server.entity(kConvergenceAccountId, "person_fact", factId);
    ASSERT_TRUE(fact.has_value());
    EXPECT_TRUE(fact->deleted);
    const auto kept = server.entity(kConvergenceAccountId, "person", person.id.toStdString());
    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(kept->deleted);
    EXPECT_EQ(kept->payload.at("important_now"), "Moving house");
    expectConverged();
}

TEST_F(TwoDevicesTest, TheOtherChangesOfARefusedMutationGoAgainOnceItIsDecided) {
    int n = 0;
    for (const auto resolution :
         {SyncConflictResolution::keepServer, SyncConflictResolution::useLocal}) {
        ++n;
        SCOPED_TRACE(resolution == SyncConflictResolution::keepServer ? "keep server"
                                                                      : "use local");
        PersonRecord person;
        person.id = convergenceId('b', n);
        person.displayName = QStringLiteral("Ann");
        runTask(a->people->savePerson(person));
        PersonEventRecord event;
        event.id = convergenceId('c', n);
        event.personId = person.id;
        event.occurredOn = QDate(2024, 3, 5);
        event.title = QStringLiteral("Met");
        runTask(a->people->saveEvent(event));
        a->synchronize();
        b->synchronize();
        event.title = QStringLiteral("Met at the station");
        runTask(a->people->saveEvent(event));
        a->synchronize();
        runTask(b->people->deletePerson(person.id));
        b->synchronize();
        const auto conflicts = runTask(firstOf(b->conflicts->watchUnresolved()));
        ASSERT_EQ(conflicts.size(), 1);
        EXPECT_EQ(conflicts.front().entityId, event.id);
        runTask(b->conflicts->resolve(conflicts.front().conflictId, resolution, {}, {}));
        for (int round = 0; round < 3; ++round) {
            b->synchronize();
            a->synchronize();
        }
        const bool kept = resolution == SyncConflictResolution::keepServer;
        for (const auto& [type, id] :
             {std::pair{"person", person.id}, {"person_event", event.id}}) {
            const auto onServer = server.entity(kConvergenceAccountId, type, id.toStdString());
            ASSERT_TRUE(onServer.has_value());
            EXPECT_EQ(onServer->deleted, !kept) << type;
        }
        expectConverged();
    }
}

// One device deletes a parent with its child (the page's task, the person's event) while the
// other changes the parent; the delete is refused over the parent and the user keeps the delete.
// The decision reaches the server before the child's delete, which went with it and goes again
// once it is decided. The other device pulls both: the parent's tombstone meets the child still
// live there and brings the parent back (with the child, for a replica that left it out), then
// the child's delete takes the child, and with it the reason to bring the parent back. The
// parent stays deleted everywhere (it used to come back, empty, on the server: the pulled delete
// of the child waited for the engine's own restatement of it, so the revival went out).
TEST_F(TwoDevicesTest, AParentDeletedByADecisionDoesNotComeBackForChildrenItsDeleteTook) {
    struct Case {
        const char* name;
        std::string parentType;
        std::function<void(CoordinatedDevice&, const QString& parent, const QString& child,
                           const QString& text)>
            save;
        std::function<void(CoordinatedDevice&, const QString& parent)> remove;
    };
    const std::vector<Case> cases{
        {"page with a task", "document",
         [](CoordinatedDevice& device, const QString& parent, const QString& child,
            const QString& text) {
             PrivatePageRecord page =
                 pageRecord(parent, QStringLiteral("Trips ") + parent.left(1), text);
             runTask(device.pages->savePage(page));
             if (child.isEmpty()) return;
             RepositoryTaskRecord task = taskRecord(child, QStringLiteral("Pack"), 1024);
             task.documentId = parent;
             runTask(device.tasks->saveTask(task));
         },
         [](CoordinatedDevice& device, const QString& parent) {
             runTask(device.pages->deletePage(parent));
         }},
        {"person with an event", "person",
         [](CoordinatedDevice& device, const QString& parent, const QString& child,
            const QString& text) {
             PersonRecord person;
             person.id = parent;
             person.displayName = QStringLiteral("Ann");
             person.howWeMet = text;
             runTask(device.people->savePerson(person));
             if (child.isEmpty()) return;
             saveMetEvent(device, parent, child);
         },
         [](CoordinatedDevice& device, const QString& parent) {
             runTask(device.people->deletePerson(parent));
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        ++n;
        SCOPED_TRACE(c.name);
        const QString parent = convergenceId('e', 10 + n);
        c.save(*a, parent, convergenceId('f', 10 + n), QStringLiteral("first"));
        a->synchronize();
        b->synchronize();
        c.save(*b, parent, QString(), QStringLiteral("changed"));
        b->synchronize();
        c.remove(*a, parent);
        a->synchronize();
        const auto conflicts = runTask(firstOf(a->conflicts->watchUnresolved()));
        ASSERT_EQ(conflicts.size(), 1);
        EXPECT_EQ(conflicts.front().entityId, parent);
        runTask(a->conflicts->resolve(conflicts.front().conflictId,
                                      SyncConflictResolution::useLocal, {}, {}));
        for (int round = 0; round < 3; ++round) {
            a->synchronize();
            b->synchronize();
        }
        const auto onServer =
            server.entity(kConvergenceAccountId, c.parentType, parent.toStdString());
        ASSERT_TRUE(onServer.has_value());
        EXPECT_TRUE(onServer->deleted);
        expectConverged();
    }
}

// As above, but the child's delete, gone again once the decision was acknowledged, waits for a
// retry: the other device pulls only the parent's tombstone, brings the parent back with the
// child restated, and pushes that before it pulls the child's delete. The server refuses the
// restatement over the delete; the engine takes the delete, and the revival, left without a
// live child, goes with it (it used to go again on its own and bring the parent back, empty).
TEST_F(TwoDevicesTest, ARevivalWhoseChildTheServerDeletedMeanwhileGoesWithTheChild) {
    PrivatePageRecord page =
        pageRecord(kSharedPage, QStringLiteral("Plans"), QStringLiteral("first"));
    runTask(a->pages->savePage(page));
    const RepositoryTaskRecord task = pageTask('c', 1024);
    runTask(a->tasks->saveTask(task));
    a->synchronize();
    b->synchronize();
    page.content = PageContent::fromText(QStringLiteral("changed"));
    runTask(b->pages->savePage(page));
    b->synchronize();
    runTask(a->pages->deletePage(kSharedPage));
    a->synchronize();
    const auto conflicts = runTask(firstOf(a->conflicts->watchUnresolved()));
    ASSERT_EQ(conflicts.size(), 1);
    runTask(a->conflicts->resolve(conflicts.front().conflictId, SyncConflictResolution::useLocal,
                                  {}, {}));
    // The decision goes; the task's delete after it meets a failure and waits for a retry.
    server.queueFault(FakeServerRoute::push,
                      FakeServerFault::error(500, "database_unavailable").after(1));
    a->synchronize();
    ASSERT_TRUE(
        server.entity(kConvergenceAccountId, "document", kSharedPage.toStdString())->deleted);
    ASSERT_FALSE(server.entity(kConvergenceAccountId, "note", task.id.toStdString())->deleted);
    b->synchronize();
    a->synchronize();
    for (int round = 0; round < 3; ++round) {
        b->synchronize();
        a->synchronize();
    }
    EXPECT_TRUE(
        server.entity(kConvergenceAccountId, "document", kSharedPage.toStdString())->deleted);
    EXPECT_TRUE(server.entity(kConvergenceAccountId, "note", task.id.toStdString())->deleted);
    expectConverged();
}

// A task asked to be deleted stays on the screen until the server's verdict; a save of it that
// changes nothing in the meantime (its done mark set again, the editor saved as it was) queues
// nothing. It used to queue an upsert that, based on the version the delete's acknowledgement
// gave, brought the deleted task back on the server and on both devices.
TEST_F(TwoDevicesTest, ASaveThatChangesNothingDoesNotBringBackATaskAskedToBeDeleted) {
    struct Case {
        const char* name;
        std::function<void(CoordinatedDevice&, const RepositoryTaskRecord&)> save;
    };
    const std::vector<Case> cases{
        {"done mark set again",
         [](CoordinatedDevice& device, const RepositoryTaskRecord& task) {
             runTask(device.tasks->setStatus(task.id, RepositoryTaskStatus::completed));
         }},
        {"saved as it was",
         [](CoordinatedDevice& device, const RepositoryTaskRecord& task) {
             runTask(device.tasks->saveTask(task));
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        ++n;
        SCOPED_TRACE(c.name);
        const QString id = convergenceId('c', 20 + n);
        runTask(a->tasks->saveTask(taskRecord(id, QStringLiteral("Call"), 1024)));
        runTask(a->tasks->setStatus(id, RepositoryTaskStatus::completed));
        a->synchronize();
        b->synchronize();
        const auto tasks = runTask(a->tasks->getTasks());
        const auto task = std::find_if(tasks.begin(), tasks.end(),
                                       [&id](const auto& record) { return record.id == id; });
        ASSERT_NE(task, tasks.end());
        const qint64 queued = a->count("SELECT count(*) FROM sync_outbox");
        runTask(a->linkedDeletes->deleteNote(id));
        c.save(*a, *task);
        EXPECT_EQ(a->count("SELECT count(*) FROM sync_outbox"), queued + 1);
        for (int round = 0; round < 2; ++round) {
            a->synchronize();
            b->synchronize();
        }
        const auto onServer = server.entity(kConvergenceAccountId, "note", id.toStdString());
        ASSERT_TRUE(onServer.has_value());
        EXPECT_TRUE(onServer->deleted);
        expectConverged();
    }
}

// Both devices meet the same two notes on one place and move the same one: the second move
// meets the first on the server as a version conflict, which the device settles by taking the
// server's row; the user is asked nothing.
TEST_F(TwoDevicesTest, TwoDevicesMovingTheSameNoteAskTheUserNothing) {
    sharePage();
    auto task = [](char prefix) { return pageTask(prefix, 1024); };
    runTask(a->tasks->saveTask(task('5')));
    runTask(b->tasks->saveTask(task('1')));
    // Both notes reach the server at 1024; each device then meets the other's note there and
    // moves the note of the greater id.
    for (int round = 0; round < 3; ++round) {
        a->synchronize();
        b->synchronize();
    }
    for (auto* device : {a.get(), b.get()})
        EXPECT_EQ(device->count("SELECT count(*) FROM sync_conflicts"), 0);
    const auto moved =
        server.entity(kConvergenceAccountId, "note", convergenceId('5', 1).toStdString());
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->serverVersion, 2);
    EXPECT_EQ(moved->payload.at("position"), 2048);
    expectConverged();
}

// The live notes of a device with the names of their live tags: "text [tag]", in text order.
QStringList taggedNotes(CoordinatedDevice& device) {
    QStringList notes;
    for (const auto& row : device.rows(
             "SELECT n.raw_content, coalesce((SELECT group_concat(t.name, ' ') FROM note_tags l "
             "JOIN tags t ON t.id = l.tag_id WHERE l.note_id = n.id AND l.deleted_at IS NULL AND "
             "t.deleted_at IS NULL), '') AS tags FROM notes n WHERE n.deleted_at IS NULL ORDER BY "
             "n.raw_content")) {
        notes << row.text("raw_content") + QStringLiteral(" [") + row.text("tags") +
                     QLatin1Char(']');
    }
    return notes;
}

// The same new hashtag written on both devices: tag ids are derived from the name, so the second
// push meets the first tag as a version conflict between two identical tags. The device takes
// the server's tag and its note goes on at once; the user is asked nothing (the note used to
// wait for a decision about two equal tags).
TEST_F(TwoDevicesTest, TheSameNewHashtagOnBothDevicesAsksTheUserNothing) {
    runTask(a->tasks->saveTask(taskRecord(convergenceId('5', 1), QStringLiteral("Plan"), 1024)));
    a->synchronize();
    b->synchronize();
    runTask(a->tasks->saveTask(
        taskRecord(convergenceId('5', 2), QStringLiteral("Buy milk #errand"), 2048)));
    runTask(b->tasks->saveTask(
        taskRecord(convergenceId('5', 3), QStringLiteral("Post the letter #errand"), 3072)));
    a->synchronize();
    b->synchronize();
    EXPECT_EQ(b->count("SELECT count(*) FROM sync_conflicts"), 0);
    EXPECT_EQ(b->count("SELECT count(*) FROM sync_outbox"), 0);
    const auto posted =
        server.entity(kConvergenceAccountId, "note", convergenceId('5', 3).toStdString());
    ASSERT_TRUE(posted.has_value());
    EXPECT_FALSE(posted->deleted);
    a->synchronize();
    const QStringList expected{QStringLiteral("Buy milk #errand [errand]"),
                               QStringLiteral("Plan []"),
                               QStringLiteral("Post the letter #errand [errand]")};
    for (auto* device : {a.get(), b.get()}) {
        SCOPED_TRACE(device->deviceId.toStdString());
        EXPECT_EQ(taggedNotes(*device), expected);
        EXPECT_EQ(device->count("SELECT count(*) FROM sync_conflicts"), 0);
    }
    expectConverged();
}

// A note with a hashtag saved and deleted at once (the tasks repository's immediate delete)
// before a synchronization: the ledger's echo of its creation carries the tag link at version 1
// while the link is deleted here at a higher version. The echo leaves the row as it is and the
// pull goes on (the link's insert trigger refused the echo, and every later pull stopped there:
// this device never received another device's changes again).
TEST_F(TwoDevicesTest, TheEchoOfATagLinkOfANoteDeletedHereLeavesThePullsGoing) {
    runTask(a->tasks->saveTask(taskRecord(convergenceId('7', 1), QStringLiteral("Plan"), 1024)));
    a->synchronize();
    b->synchronize();
    runTask(a->tasks->saveTask(
        taskRecord(convergenceId('7', 2), QStringLiteral("Buy milk #errand"), 2048)));
    runTask(a->tasks->deleteTask(convergenceId('7', 2)));
    a->synchronize();
    EXPECT_EQ(a->coordinator->status().phase(), SyncPhase::idle)
        << a->coordinator->status().errorCode().value_or(QString()).toStdString();
    b->synchronize();
    runTask(
        b->tasks->saveTask(taskRecord(convergenceId('7', 3), QStringLiteral("Call Bob"), 3072)));
    b->synchronize();
    a->synchronize();
    a->synchronize();
    EXPECT_EQ(a->coordinator->status().phase(), SyncPhase::idle)
        << a->coordinator->status().errorCode().value_or(QString()).toStdString();
    EXPECT_EQ(a->rows("SELECT after_sequence FROM sync_cursor").at(0).integer("after_sequence"),
              server.ledger(kConvergenceAccountId).back().sequence);
    EXPECT_EQ(taggedNotes(*a),
              (QStringList{QStringLiteral("Call Bob []"), QStringLiteral("Plan []")}));
    expectConverged();
}

// B attaches a file to a task while A deletes the task: the server stores the link under the
// deleted task, whichever of the two reaches it first, or with B's link there before A made its
// delete, or with the task's day deleted too by a third device (and, once, a new day of its date
// made on A after that). An add wins over a concurrent delete: the task comes back on both
// devices (with its day, or in the new day of its date after that day's note) with the text the
// server last held and the file under it, whose bytes A can download, and its hashtag links it to
// its tag again. Before, the task was deleted everywhere (B kept a live link under it that no
// screen showed, and the file was lost); a task whose day's date a new day held stayed so; and a
// task that came back had lost its tag links. A later pull of another device's change goes on as
// usual.
TEST_F(TwoDevicesTest, AFileAttachedToANoteDeletedOnTheOtherDeviceBringsTheNoteBack) {
    enum class First { aDelete, bLink, bLinkBeforeADeleted, aDeleteWithTheDay, aNewDayOfItsDate };
    int index = 0;
    for (const First first : {First::aDelete, First::bLink, First::bLinkBeforeADeleted,
                              First::aDeleteWithTheDay, First::aNewDayOfItsDate}) {
        SCOPED_TRACE(index);
        ++index;
        const QString note = convergenceId('7', 10 * index + 4);
        const qint64 position = 1024 * index;
        RepositoryTaskRecord task =
            taskRecord(note, QStringLiteral("Scan receipts #tax"), position);
        const bool dayDeleted =
            first == First::aDeleteWithTheDay || first == First::aNewDayOfItsDate;
        if (dayDeleted) {
            task.documentId = convergenceId('7', 10 * index + 7);
            task.createdAt = utcAt(2024, 4, index - 3, 8, 0);
        }
        runTask(a->tasks->saveTask(task));
        QString day =
            a->rows("SELECT document_id FROM notes WHERE id = ?", {note}).at(0).text("document_id");
        a->synchronize();
        b->synchronize();
        task.rawContent = QStringLiteral("Scan receipts from March #tax");
        runTask(a->tasks->saveTask(task));
        a->synchronize();
        const QString attachment = convergenceId('7', 10 * index + 5);
        const QByteArray bytes(300 + index, char('a' + index));
        if (first == First::bLinkBeforeADeleted) {
            attachFile(*b->blobGateway, *b->attachments, attachment, note, bytes, true);
            b->synchronize();
        }
        runTask(a->tasks->deleteTask(note));
        if (first == First::aDelete || dayDeleted) a->synchronize();
        if (dayDeleted) {
            const auto onServer =
                server.entity(kConvergenceAccountId, "document", day.toStdString());
            ASSERT_TRUE(onServer.has_value());
            const FakeJson result = server.submitMutation(
                kConvergenceAccountId,
                fake_server::mutation(
                    convergenceId('7', 10 * index + 8).toStdString(),
                    {fake_server::remove("document", day.toStdString(), onServer->serverVersion)},
                    server.generation(kConvergenceAccountId)));
            ASSERT_EQ(result.at("status"), "applied") << result.dump();
        }
        if (first == First::aNewDayOfItsDate) {
            // A writes a new note on that date after the day's delete: a new day holds the date,
            // and the note comes back in it, after its note.
            a->synchronize();
            RepositoryTaskRecord later =
                taskRecord(convergenceId('7', 10 * index + 3), QStringLiteral("Pay rent"), 1024);
            later.documentId = convergenceId('7', 10 * index + 9);
            later.createdAt = task.createdAt;
            runTask(a->tasks->saveTask(later));
            day = later.documentId;
            a->synchronize();
        }
        if (first != First::bLinkBeforeADeleted) {
            attachFile(*b->blobGateway, *b->attachments, attachment, note, bytes, true);
            b->synchronize();
        }
        a->synchronize();
        EXPECT_EQ(a->coordinator->status().phase(), SyncPhase::idle)
            << a->coordinator->status().errorCode().value_or(QString()).toStdString();
        runTask(b->tasks->saveTask(taskRecord(convergenceId('7', 10 * index + 6),
                                              QStringLiteral("Call Bob"), position + 512)));
        for (int round = 0; round < 2; ++round) {
            b->synchronize();
            a->synchronize();
        }
        const auto onServer = server.entity(kConvergenceAccountId, "note", note.toStdString());
        ASSERT_TRUE(onServer.has_value());
        ASSERT_FALSE(onServer->deleted);
        EXPECT_EQ(onServer->payload.value("raw_content", FakeJson()),
                  "Scan receipts from March #tax");
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(device->count("SELECT count(*) FROM notes n JOIN documents d ON d.id = "
                                    "n.document_id WHERE n.id = ? AND n.raw_content = ? AND "
                                    "d.id = ? AND n.deleted_at IS NULL AND d.deleted_at IS NULL",
                                    {note, QStringLiteral("Scan receipts from March #tax"), day}),
                      1);
            if (first == First::aNewDayOfItsDate) {
                EXPECT_EQ(device->count("SELECT count(*) FROM notes WHERE document_id = ? AND "
                                        "deleted_at IS NULL AND (raw_content = 'Pay rent' OR "
                                        "(id = ? AND position > 1024))",
                                        {day, note}),
                          2);
            }
            // Its hashtag links it to its tag again.
            EXPECT_EQ(device->count("SELECT count(*) FROM note_tags l JOIN tags t ON t.id = "
                                    "l.tag_id WHERE l.note_id = ? AND l.deleted_at IS NULL AND "
                                    "t.deleted_at IS NULL AND t.name = 'tax'",
                                    {note}),
                      1);
            const auto files = runTask(firstOf(device->attachments->watchAttachments(note)));
            ASSERT_EQ(files.size(), 1);
            EXPECT_EQ(files.front().id, attachment);
            EXPECT_EQ(device->count("SELECT count(*) FROM sync_conflicts"), 0);
            EXPECT_EQ(device->count("SELECT count(*) FROM sync_outbox"), 0);
        }
        EXPECT_EQ(downloaded(*a, attachment), bytes);
        EXPECT_EQ(a->rows("SELECT after_sequence FROM sync_cursor").at(0).integer("after_sequence"),
                  server.ledger(kConvergenceAccountId).back().sequence);
        expectConverged();
    }
}

// B deletes a page while A, not yet told, attaches a file to it: the page comes back for the file
// on both devices, as it does for a task put under it meanwhile, and B gets the file's bytes.
TEST_F(TwoDevicesTest, AFileAttachedToAPageDeletedOnTheOtherDeviceBringsThePageBack) {
    enum class Order { deletedBeforeTheUpload, uploadedBeforeTheDelete, uploadFailedFirst };
    int n = 0;
    for (const Order order : {Order::deletedBeforeTheUpload, Order::uploadedBeforeTheDelete,
                              Order::uploadFailedFirst}) {
        SCOPED_TRACE(n);
        ++n;
        const QString page = convergenceId('6', 900 + n);
        sharePage(page, QStringLiteral("Plans %1").arg(n));
        const QString attachment = convergenceId('8', 900 + n);
        const QByteArray bytes(5000 + n, char('a' + n));
        attachOnA(attachment, RepositoryAttachmentParentType::page, page, bytes,
                  QStringLiteral("plan.pdf"));
        if (order == Order::uploadedBeforeTheDelete) a->synchronize();
        if (order == Order::uploadFailedFirst) {
            server.queueFault(FakeServerRoute::upload,
                              FakeServerFault::error(503, "object_storage_unavailable"));
        }
        runTask(b->pages->deletePage(page));
        b->synchronize();
        synchronizeLater(3);
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(livePages(*device, page), 1);
            const auto files = filesOf(*device, page);
            ASSERT_EQ(files.size(), 1);
            EXPECT_EQ(files.front().id, attachment);
            EXPECT_EQ(device->count("SELECT count(*) FROM sync_conflicts"), 0);
        }
        EXPECT_EQ(downloaded(*b, attachment), bytes);
        expectConverged();
    }
}

// A edits a page and attaches a file to it while B deletes the page: the edit meets the delete as
// a conflict, and the user's decision settles the file with the page: kept with it, or deleted
// with it (the file then brings nothing back).
TEST_F(TwoDevicesTest, AFileAttachedToAPageWhoseEditMeetsItsDeleteFollowsTheDecision) {
    int n = 0;
    for (const auto resolution :
         {SyncConflictResolution::useLocal, SyncConflictResolution::keepServer}) {
        const bool kept = resolution == SyncConflictResolution::useLocal;
        SCOPED_TRACE(kept ? "kept" : "deleted");
        ++n;
        const QString page = convergenceId('6', 950 + n);
        sharePage(page, QStringLiteral("Trip %1").arg(n));
        PrivatePageRecord edited =
            pageRecord(page, QStringLiteral("Trip %1").arg(n), QStringLiteral("more text"));
        edited.serverVersion =
            a->count("SELECT server_version FROM documents WHERE id = ?", {page});
        runTask(a->pages->savePage(edited));
        const QString attachment = convergenceId('8', 950 + n);
        const QByteArray bytes(7000 + n, char('k' + n));
        attachOnA(attachment, RepositoryAttachmentParentType::page, page, bytes,
                  QStringLiteral("map.pdf"));
        runTask(b->pages->deletePage(page));
        b->synchronize();
        a->synchronize();
        ASSERT_NO_FATAL_FAILURE(decideTheOnlyConflictOnA(page, resolution));
        synchronizeLater(3);
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(livePages(*device, page), kept ? 1 : 0);
            EXPECT_EQ(filesOf(*device, page).size(), kept ? 1 : 0);
            EXPECT_EQ(device->count("SELECT count(*) FROM sync_conflicts"), 0);
        }
        if (kept) EXPECT_EQ(downloaded(*b, attachment), bytes);
        expectConverged();
    }
}

// The same file reaches the server under the page B deleted, and A's pull is cut off before A
// brings the page back: a third device, C, set up meanwhile leaves the file's link out with the
// page instead of deleting it on the server, and then shows the page with the file too.
TEST_F(TwoDevicesTest, AFileOfAPageDeletedElsewhereOutlivesADeviceSetUpBeforeThePageComesBack) {
    const QString page = convergenceId('6', 980);
    sharePage(page, QStringLiteral("Garden"));
    runTask(b->pages->deletePage(page));
    b->synchronize();
    const QString attachment = convergenceId('8', 980);
    const QByteArray bytes(4321, 'g');
    attachOnA(attachment, RepositoryAttachmentParentType::page, page, bytes,
              QStringLiteral("beds.pdf"));
    server.queueFault(FakeServerRoute::pull, FakeServerFault::closeBeforeAnswer().times(2));
    a->synchronize();
    const QString link =
        DriftAttachmentsRepository::linkId(attachment, RepositoryAttachmentParentType::page, page);
    ASSERT_TRUE(server.entity(kConvergenceAccountId, "attachment_link", link.toStdString()));
    ASSERT_TRUE(server.entity(kConvergenceAccountId, "document", page.toStdString())->deleted);

    CoordinatedDevice c(server, convergenceId('d', 14));
    c.initialize();
    c.synchronize();
    EXPECT_FALSE(
        server.entity(kConvergenceAccountId, "attachment_link", link.toStdString())->deleted);
    synchronizeLater(2, &c);
    for (auto* device : {a.get(), b.get(), &c}) {
        SCOPED_TRACE(device->deviceId.toStdString());
        EXPECT_EQ(livePages(*device, page), 1);
        ASSERT_EQ(filesOf(*device, page).size(), 1);
        EXPECT_EQ(device->count("SELECT count(*) FROM sync_conflicts"), 0);
        EXPECT_EQ(device->count("SELECT count(*) FROM sync_outbox"), 0);
    }
    EXPECT_EQ(downloaded(c, attachment), bytes);
    expectConverged(&c);
}

// B deletes a person's event, or the person with it, while A, not yet told, attaches a file to the
// event: the event (and its person) comes back for the file on both devices.
TEST_F(TwoDevicesTest, AFileAttachedToAnEventDeletedOnTheOtherDeviceBringsTheEventBack) {
    int n = 0;
    for (const bool wholePerson : {false, true}) {
        SCOPED_TRACE(wholePerson ? "the person deleted" : "the event deleted");
        ++n;
        const QString person = convergenceId('b', 960 + n);
        const QString event = convergenceId('c', 960 + n);
        sharePersonWithAnEvent(person, event, QStringLiteral("Ann %1").arg(n));
        const QString attachment = convergenceId('8', 960 + n);
        const QByteArray bytes(6000 + n, char('m' + n));
        attachOnA(attachment, RepositoryAttachmentParentType::personEvent, event, bytes,
                  QStringLiteral("photo.pdf"));
        deleteOnB(person, event, wholePerson);
        synchronizeLater(3);
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(device->count("SELECT count(*) FROM person_events e JOIN people p ON p.id = "
                                    "e.person_id WHERE e.id = ? AND e.deleted_at IS NULL AND "
                                    "p.deleted_at IS NULL",
                                    {event}),
                      1);
            ASSERT_EQ(filesOf(*device, event).size(), 1);
            EXPECT_EQ(device->count("SELECT count(*) FROM sync_conflicts"), 0);
            EXPECT_EQ(device->count("SELECT count(*) FROM sync_outbox"), 0);
        }
        EXPECT_EQ(downloaded(*b, attachment), bytes);
        expectConverged();
    }
}

// A renames a person's event, or the person, and attaches a file to the event while B deletes the
// event, or the person: the rename meets the delete as a conflict, and the user's decision to keep
// the delete takes the file with it (the file brings nothing back).
TEST_F(TwoDevicesTest, AFileAttachedToAnEventGoesWithTheDeleteTheUserKeeps) {
    int n = 0;
    for (const bool wholePerson : {false, true}) {
        SCOPED_TRACE(wholePerson ? "the person deleted" : "the event deleted");
        ++n;
        const QString person = convergenceId('b', 970 + n);
        const QString event = convergenceId('c', 970 + n);
        const PersonRecord record =
            sharePersonWithAnEvent(person, event, QStringLiteral("Bob %1").arg(n));
        if (wholePerson) {
            PersonRecord renamed = record;
            renamed.displayName = QStringLiteral("Robert %1").arg(n);
            runTask(a->people->savePerson(renamed));
        } else {
            saveMetEvent(*a, person, event, QStringLiteral("Met at the lake"));
        }
        const QString attachment = convergenceId('8', 970 + n);
        const QByteArray bytes(6500 + n, char('p' + n));
        attachOnA(attachment, RepositoryAttachmentParentType::personEvent, event, bytes,
                  QStringLiteral("lake.pdf"));
        deleteOnB(person, event, wholePerson);
        a->synchronize();
        ASSERT_NO_FATAL_FAILURE(decideTheOnlyConflictOnA(wholePerson ? person : event,
                                                         SyncConflictResolution::keepServer));
        synchronizeLater(3);
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(device->count("SELECT count(*) FROM person_events WHERE id = ? AND "
                                    "deleted_at IS NULL",
                                    {event}),
                      0);
            EXPECT_EQ(
                device->count("SELECT count(*) FROM people WHERE id = ? AND deleted_at IS NULL",
                              {person}),
                wholePerson ? 0 : 1);
            EXPECT_EQ(filesOf(*device, event).size(), 0);
            EXPECT_EQ(device->count("SELECT count(*) FROM sync_conflicts"), 0);
        }
        expectConverged();
    }
}

// B attaches a file to a task, and A deletes the task, or the page that holds it, meanwhile. A
// third device, C, is set up from the server's data before B hears of the delete: it leaves the
// file's link out with the task, as a pull leaves out a link under a note deleted here, and
// deletes nothing on the server. B brings the task (and its page) back for the file, and C then
// shows the task with the file, whose bytes it can download (C deleted the link on the server,
// and the file was lost everywhere).
TEST_F(TwoDevicesTest, AFileOfANoteDeletedElsewhereOutlivesADeviceSetUpBeforeTheNoteComesBack) {
    for (const bool page : {false, true}) {
        SCOPED_TRACE(page ? "the page deleted" : "the task deleted");
        const int n = page ? 2 : 1;
        const QString note = convergenceId('5', 10 * n + 1);
        RepositoryTaskRecord task = taskRecord(note, QStringLiteral("Scan receipts"), 1024);
        if (page) {
            runTask(a->pages->savePage(pageRecord(
                convergenceId('5', 10 * n + 3), QStringLiteral("Taxes"), QStringLiteral("text"))));
            task.documentId = convergenceId('5', 10 * n + 3);
        }
        runTask(a->tasks->saveTask(task));
        a->synchronize();
        b->synchronize();
        const QString attachment = convergenceId('5', 10 * n + 2);
        const QByteArray bytes(321 + n, char('q' + n));
        attachFile(*b->blobGateway, *b->attachments, attachment, note, bytes, true);
        b->synchronize();
        if (page) {
            runTask(a->pages->deletePage(task.documentId));
        } else {
            runTask(a->tasks->deleteTask(note));
        }
        a->synchronize();
        ASSERT_TRUE(server.entity(kConvergenceAccountId, "note", note.toStdString())->deleted);

        CoordinatedDevice c(server, convergenceId('d', 11 + n));
        c.initialize();
        c.synchronize();
        for (int round = 0; round < 2; ++round) {
            b->synchronize();
            a->synchronize();
            c.synchronize();
        }
        EXPECT_FALSE(server.entity(kConvergenceAccountId, "note", note.toStdString())->deleted);
        for (auto* device : {a.get(), b.get(), &c}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(device->count("SELECT count(*) FROM notes n JOIN documents d ON d.id = "
                                    "n.document_id WHERE n.id = ? AND n.deleted_at IS NULL AND "
                                    "d.deleted_at IS NULL",
                                    {note}),
                      1);
            const auto files = runTask(firstOf(device->attachments->watchAttachments(note)));
            ASSERT_EQ(files.size(), 1);
            EXPECT_EQ(files.front().id, attachment);
            EXPECT_EQ(device->count("SELECT count(*) FROM sync_conflicts"), 0);
            EXPECT_EQ(device->count("SELECT count(*) FROM sync_outbox"), 0);
        }
        EXPECT_EQ(downloaded(c, attachment), bytes);
        expectConverged(&c);
    }
}

// A renames one page (or category) to "Plans", and B renames another to "Plans" while B's change
// of that one waits for the user's decision on a conflict: B's pull of A's rename makes B's entry
// give way under a numbered title before B's rename ever reached the server. Once decided, B's
// rename goes with that title: A's entry keeps "Plans" (B sent "Plans" first and the numbered
// title after it, and A, pulling "Plans", let its own entry give way, then again to the numbered
// title: neither kept the name that both users gave, and a link to "Plans" led nowhere).
TEST_F(TwoDevicesTest, RenamesToOneTitleOnBothDevicesLeaveTheTitleToOneOfThem) {
    struct Kind {
        const char* name;
        const char* table;
        const char* column;
        std::function<void(CoordinatedDevice&, const QString&, const QString&, const QString&)>
            save;
    };
    const Kind kinds[] = {
        {"page", "documents", "title",
         [](CoordinatedDevice& device, const QString& id, const QString& title,
            const QString& body) { runTask(device.pages->savePage(pageRecord(id, title, body))); }},
        {"category", "categories", "name",
         [](CoordinatedDevice& device, const QString& id, const QString& title,
            const QString& body) {
             CategoryRecord category;
             category.id = id;
             category.name = title;
             category.color = body;
             // As a screen read it.
             category.serverVersion = device.count(
                 "SELECT coalesce(max(server_version), 0) FROM categories WHERE id = ?", {id});
             runTask(device.categories->saveCategory(category));
         }},
    };
    int n = 0;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ++n;
        // B's entry has the smaller id: A's is the one that gives way to a pulled "Plans".
        const QString mine = convergenceId('9', 10 * n + 2);
        const QString theirs = convergenceId('9', 10 * n + 1);
        const QString title = QStringLiteral("Plans %1").arg(n);
        kind.save(*a, mine, QStringLiteral("One %1").arg(n), QStringLiteral("#111111"));
        kind.save(*a, theirs, QStringLiteral("Two %1").arg(n), QStringLiteral("#222222"));
        a->synchronize();
        b->synchronize();
        // Both change B's entry: B's change waits for the user.
        kind.save(*a, theirs, QStringLiteral("Two %1").arg(n), QStringLiteral("#333333"));
        a->synchronize();
        kind.save(*b, theirs, QStringLiteral("Two %1").arg(n), QStringLiteral("#444444"));
        b->synchronize();
        ASSERT_EQ(runTask(firstOf(b->conflicts->watchUnresolved())).size(), 1u);
        kind.save(*a, mine, title, QStringLiteral("#111111"));
        a->synchronize();
        kind.save(*b, theirs, title, QStringLiteral("#444444"));
        b->synchronize();
        const auto conflicts = runTask(firstOf(b->conflicts->watchUnresolved()));
        ASSERT_EQ(conflicts.size(), 1u);
        runTask(b->conflicts->resolve(conflicts.front().conflictId,
                                      SyncConflictResolution::useLocal, {}, {}));
        for (int round = 0; round < 3; ++round) {
            b->synchronize();
            a->synchronize();
        }
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            const QString sql = QStringLiteral(
                                    "SELECT %1 FROM %2 WHERE id = ? AND deleted_at IS "
                                    "NULL")
                                    .arg(QLatin1String(kind.column), QLatin1String(kind.table));
            EXPECT_EQ(device->rows(sql, {mine}).at(0).text(QLatin1String(kind.column)), title);
            const QString other =
                device->rows(sql, {theirs}).at(0).text(QLatin1String(kind.column));
            // It gives way once, to the first free numbered form.
            EXPECT_EQ(other, title + QStringLiteral(" (2)"));
        }
        expectConverged();
    }
}

// A writes over 200 changes while away (tasks added, each edited twice, every tenth deleted), and
// the connection drops in the middle of the push: the answer to the third batch is lost after the
// server committed it. Once the push goes on, every write reached the server once, in the order
// it was made, and both devices hold each task as its last write left it.
TEST_F(TwoDevicesTest, HundredsOfWritesCutOffMidPushArriveOnceInOrder) {
    constexpr int kTasks = 70;
    const auto idOf = [](int i) { return convergenceId('4', i + 1); };
    for (int i = 0; i < kTasks; ++i)
        runTask(a->tasks->saveTask(
            taskRecord(idOf(i), QStringLiteral("Task %1").arg(i), 1024 * (i + 1))));
    for (const char* text : {"Task %1 edited", "Task %1 final"}) {
        for (int i = 0; i < kTasks; ++i) {
            RepositoryTaskRecord task =
                taskRecord(idOf(i), QString::fromLatin1(text).arg(i), 1024 * (i + 1));
            task.serverVersion =
                a->count("SELECT server_version FROM notes WHERE id = ?", {idOf(i)});
            runTask(a->tasks->saveTask(task));
        }
    }
    for (int i = 0; i < kTasks; i += 10) runTask(a->tasks->deleteTask(idOf(i)));
    QStringList queued;
    std::map<QString, QString> changesOf;
    for (const auto& row :
         a->rows("SELECT mutation_id, ordered_changes_json FROM sync_outbox ORDER BY rowid")) {
        queued << row.text("mutation_id");
        changesOf[queued.back()] = row.text("ordered_changes_json");
    }
    ASSERT_GE(queued.size(), 3 * kTasks);
    server.queueFault(FakeServerRoute::push, FakeServerFault::closeAfterCommit().after(2));
    for (int round = 0; round < 6 && a->count("SELECT count(*) FROM sync_outbox") > 0; ++round)
        a->synchronize();
    b->synchronize();
    QStringList sent;
    for (const auto& entry : server.ledger(kConvergenceAccountId))
        if (entry.deviceId == a->deviceId.toStdString())
            sent << QString::fromStdString(entry.mutationId);
    // Each once; the writes of one task in the order they were made.
    EXPECT_EQ(QSet<QString>(sent.begin(), sent.end()).size(), sent.size());
    EXPECT_EQ(QSet<QString>(sent.begin(), sent.end()), QSet<QString>(queued.begin(), queued.end()));
    const auto writesOf = [&](const QStringList& mutations, const QString& id) {
        QStringList found;
        for (const QString& mutation : mutations)
            if (changesOf[mutation].contains(id)) found << mutation;
        return found;
    };
    for (int i = 0; i < kTasks; ++i) {
        EXPECT_EQ(writesOf(sent, idOf(i)), writesOf(queued, idOf(i))) << i;
        const auto onServer = server.entity(kConvergenceAccountId, "note", idOf(i).toStdString());
        ASSERT_TRUE(onServer.has_value()) << i;
        EXPECT_EQ(onServer->deleted, i % 10 == 0) << i;
        for (auto* device : {a.get(), b.get()}) {
            EXPECT_EQ(device->count("SELECT count(*) FROM notes WHERE id = ? AND deleted_at IS "
                                    "NULL AND raw_content = ?",
                                    {idOf(i), QStringLiteral("Task %1 final").arg(i)}),
                      i % 10 == 0 ? 0 : 1)
                << device->deviceId.toStdString() << " " << i;
        }
    }
    expectConverged();
}

// B's edit of a task meets A's as a conflict, and A edits the task again before B's user decides:
// the decision, based on the version B was shown, meets A's newer one and is asked about again
// with it; deciding again the same way ends with the text the user chose, B's own or A's latest
// (never A's older text, which neither user holds any more).
TEST_F(TwoDevicesTest, ADecisionOvertakenByANewerEditIsAskedAboutAgainWithIt) {
    int n = 0;
    for (const auto resolution :
         {SyncConflictResolution::useLocal, SyncConflictResolution::keepServer}) {
        SCOPED_TRACE(syncConflictResolutionText(resolution).toStdString());
        ++n;
        const QString id = convergenceId('3', n);
        const auto save = [&](CoordinatedDevice& device, const QString& text) {
            RepositoryTaskRecord task = taskRecord(id, text, 1024 * n);
            task.serverVersion = device.count(
                "SELECT coalesce(max(server_version), 0) FROM notes WHERE id = ?", {id});
            runTask(device.tasks->saveTask(task));
        };
        save(*a, QStringLiteral("one"));
        a->synchronize();
        b->synchronize();
        save(*a, QStringLiteral("two"));
        a->synchronize();
        save(*b, QStringLiteral("three"));
        b->synchronize();
        auto conflicts = runTask(firstOf(b->conflicts->watchUnresolved()));
        ASSERT_EQ(conflicts.size(), 1);
        save(*a, QStringLiteral("four"));
        a->synchronize();
        runTask(b->conflicts->resolve(conflicts.front().conflictId, resolution, {}, {}));
        b->synchronize();
        conflicts = runTask(firstOf(b->conflicts->watchUnresolved()));
        ASSERT_EQ(conflicts.size(), 1);
        ASSERT_TRUE(conflicts.front().server.payload().has_value());
        EXPECT_EQ(conflicts.front().server.payload()->value("raw_content", FakeJson()), "four");
        runTask(b->conflicts->resolve(conflicts.front().conflictId, resolution, {}, {}));
        for (int round = 0; round < 2; ++round) {
            b->synchronize();
            a->synchronize();
        }
        const QString kept = resolution == SyncConflictResolution::useLocal
                                 ? QStringLiteral("three")
                                 : QStringLiteral("four");
        EXPECT_EQ(server.entity(kConvergenceAccountId, "note", id.toStdString())
                      ->payload.value("raw_content", FakeJson()),
                  kept.toStdString());
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(device->count("SELECT count(*) FROM notes WHERE id = ? AND raw_content = ? "
                                    "AND deleted_at IS NULL",
                                    {id, kept}),
                      1);
            EXPECT_EQ(device->count("SELECT count(*) FROM sync_conflicts"), 0);
        }
        expectConverged();
    }
}

// B renames an entry while A changes it, and A gives another entry that title meanwhile: B's pull
// of it lets B's entry give way under a numbered title while B's rename waits for the user, and
// the user keeps B's rename ("Use mine"). One entry keeps the title and the other takes a
// numbered form of it once, and each keeps what its user wrote (the engine's new title for B's
// entry, queued before the decision, went after it: B's entry gave way twice, to "Trips (2) (2)",
// and A's to "Trips (2)", so the title both users gave was nowhere).
TEST_F(TwoDevicesTest, KeepingARenameWhoseTitleTheOtherDeviceTookNumbersItOnce) {
    int n = 0;
    for (const bool page : {true, false}) {
        SCOPED_TRACE(page ? "page" : "category");
        ++n;
        const char* table = page ? "documents" : "categories";
        const char* column = page ? "title" : "name";
        const auto save = [&](CoordinatedDevice& device, const QString& id, const QString& title,
                              const QString& body) {
            if (page) {
                runTask(device.pages->savePage(pageRecord(id, title, body)));
                return;
            }
            CategoryRecord category;
            category.id = id;
            category.name = title;
            category.color = body;
            category.serverVersion = device.count(
                "SELECT coalesce(max(server_version), 0) FROM categories WHERE id = ?", {id});
            runTask(device.categories->saveCategory(category));
        };
        const QString renamed = convergenceId('6', 10 * n + 1);
        const QString other = convergenceId('6', 10 * n + 2);
        const QString title = QStringLiteral("Trips %1").arg(n);
        save(*a, renamed, QStringLiteral("Old %1").arg(n), QStringLiteral("#111111"));
        a->synchronize();
        b->synchronize();
        save(*a, renamed, QStringLiteral("Old %1").arg(n), QStringLiteral("#222222"));
        a->synchronize();
        save(*b, renamed, title, QStringLiteral("#333333"));
        b->synchronize();
        ASSERT_EQ(runTask(firstOf(b->conflicts->watchUnresolved())).size(), 1u);
        save(*a, other, title, QStringLiteral("#444444"));
        a->synchronize();
        b->synchronize();
        const auto conflicts = runTask(firstOf(b->conflicts->watchUnresolved()));
        ASSERT_EQ(conflicts.size(), 1u);
        runTask(b->conflicts->resolve(conflicts.front().conflictId,
                                      SyncConflictResolution::useLocal, {}, {}));
        for (int round = 0; round < 3; ++round) {
            b->synchronize();
            a->synchronize();
        }
        const QString body = page ? QStringLiteral("content") : QStringLiteral("color");
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            const QString sql =
                QStringLiteral(
                    "SELECT %1 AS name, %2 AS body FROM %3 WHERE id = ? AND deleted_at "
                    "IS NULL")
                    .arg(QLatin1String(column), body, QLatin1String(table));
            const SqlRows mine = device->rows(sql, {renamed});
            const SqlRows theirs = device->rows(sql, {other});
            ASSERT_EQ(mine.size(), 1u);
            ASSERT_EQ(theirs.size(), 1u);
            const QStringList titles{mine[0].text("name"), theirs[0].text("name")};
            EXPECT_TRUE(titles.contains(title)) << titles.join(" | ").toStdString();
            // The other takes one numbered form of it.
            EXPECT_EQ(
                titles
                    .filter(QRegularExpression(
                        QStringLiteral("^%1 \\(\\d+\\)$").arg(QRegularExpression::escape(title))))
                    .size(),
                1)
                << titles.join(" | ").toStdString();
            EXPECT_TRUE(mine[0].text("body").contains(QStringLiteral("#333333")));
            EXPECT_TRUE(theirs[0].text("body").contains(QStringLiteral("#444444")));
        }
        expectConverged();
    }
}

// B attaches a file to a task while A deletes the task, and the file cannot be uploaded yet (the
// server refuses the upload for a while): the task stays deleted here until the file is on the
// server, and then comes back with it on both devices, the file's bytes whole.
TEST_F(TwoDevicesTest, AFileUploadedOnlyAfterItsNoteWasDeletedElsewhereBringsTheNoteBack) {
    const QString note = convergenceId('5', 51);
    runTask(a->tasks->saveTask(taskRecord(note, QStringLiteral("Scan receipts"), 1024)));
    a->synchronize();
    b->synchronize();
    const QString attachment = convergenceId('5', 52);
    const QByteArray bytes(777, 'u');
    server.queueFault(FakeServerRoute::upload,
                      FakeServerFault::error(503, "database_unavailable").persistent());
    attachFile(*b->blobGateway, *b->attachments, attachment, note, bytes, true);
    b->synchronize();
    runTask(a->tasks->deleteTask(note));
    a->synchronize();
    b->synchronize();
    b->synchronize();
    // The delete has reached B while the file waits for its upload.
    EXPECT_EQ(b->count("SELECT count(*) FROM notes WHERE id = ? AND deleted_at IS NULL", {note}),
              0);
    EXPECT_FALSE(server.entity(kConvergenceAccountId, "attachment", attachment.toStdString()));
    EXPECT_TRUE(server.entity(kConvergenceAccountId, "note", note.toStdString())->deleted);
    server.clearFaults();
    for (int round = 0; round < 3; ++round) {
        b->synchronize();
        a->synchronize();
    }
    const auto onServer = server.entity(kConvergenceAccountId, "note", note.toStdString());
    ASSERT_TRUE(onServer.has_value());
    EXPECT_FALSE(onServer->deleted);
    for (auto* device : {a.get(), b.get()}) {
        SCOPED_TRACE(device->deviceId.toStdString());
        EXPECT_EQ(
            device->count("SELECT count(*) FROM notes WHERE id = ? AND deleted_at IS NULL", {note}),
            1);
        const auto files = runTask(firstOf(device->attachments->watchAttachments(note)));
        ASSERT_EQ(files.size(), 1);
        EXPECT_EQ(files.front().id, attachment);
    }
    EXPECT_EQ(downloaded(*a, attachment), bytes);
    expectConverged();
}

// A third device whose clock runs six hours ahead of the others, or behind them, edits a task
// and a page; then B, which pulled those edits, edits them again. B's later edits stay everywhere,
// though the other device stamped its own edits later (or earlier): what decides is the order in
// which the server took the edits, not the devices' clocks.
TEST_F(TwoDevicesTest, ALaterEditStaysWhateverTheClocksOfTheDevicesSay) {
    constexpr qint64 kSixHours = 6 * 3600 * 1000;
    int n = 0;
    for (const qint64 skew : {kSixHours, -kSixHours}) {
        SCOPED_TRACE(skew > 0 ? "ahead" : "behind");
        ++n;
        const QString taskId = convergenceId('4', 10 * n + 1);
        const QString pageId = convergenceId('4', 10 * n + 2);
        const QString title = QStringLiteral("Trips %1").arg(n);
        runTask(a->tasks->saveTask(taskRecord(taskId, QStringLiteral("Call"), 1024 * n)));
        runTask(a->pages->savePage(pageRecord(pageId, title, QStringLiteral("first"))));
        a->synchronize();
        CoordinatedDeviceOptions options;
        options.clock = [this, skew] { return nowMs + skew; };
        CoordinatedDevice c(server, convergenceId('d', 20 + n), options);
        c.initialize();
        c.synchronize();
        runTask(c.tasks->saveTask(taskRecord(taskId, QStringLiteral("Call Ann"), 1024 * n)));
        runTask(c.pages->savePage(pageRecord(pageId, title, QStringLiteral("second"))));
        c.synchronize();
        b->synchronize();
        runTask(b->tasks->saveTask(taskRecord(taskId, QStringLiteral("Call Ann at 5"), 1024 * n)));
        runTask(b->pages->savePage(pageRecord(pageId, title, QStringLiteral("third"))));
        for (int round = 0; round < 2; ++round) {
            b->synchronize();
            c.synchronize();
            a->synchronize();
        }
        for (auto* device : {a.get(), b.get(), &c}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(device->rows("SELECT raw_content FROM notes WHERE id = ?", {taskId})
                          .at(0)
                          .text("raw_content"),
                      QStringLiteral("Call Ann at 5"));
            EXPECT_EQ(PageContent::plainText(
                          device->rows("SELECT content FROM documents WHERE id = ?", {pageId})
                              .at(0)
                              .text("content"))
                          .trimmed(),
                      QStringLiteral("third"));
            EXPECT_EQ(device->count("SELECT count(*) FROM sync_conflicts"), 0);
            EXPECT_EQ(device->count("SELECT count(*) FROM sync_outbox"), 0);
        }
        expectConverged(&c);
    }
}

// B attaches a file to a task while A deletes the task, and then B removes the file (before it
// hears of the delete, or once its pull brought the task back for the file but before that was
// sent), or B's edit of the task meets A's delete and B's user keeps the delete: nothing comes
// back. The task (with its tag links) and the file stay deleted everywhere, and nothing waits or
// asks the user any more.
TEST_F(TwoDevicesTest, AFileRemovedOrDecidedAwayWithADeletedNoteBringsNothingBack) {
    enum class Then { bRemovesTheFile, bKeepsTheDelete, bRemovesTheFileOnceTheNoteCameBack };
    int index = 0;
    for (const Then then :
         {Then::bRemovesTheFile, Then::bKeepsTheDelete, Then::bRemovesTheFileOnceTheNoteCameBack}) {
        SCOPED_TRACE(index);
        ++index;
        const QString note = convergenceId('8', 10 * index + 4);
        RepositoryTaskRecord task =
            taskRecord(note, QStringLiteral("Scan receipts #tax"), 1024 * index);
        runTask(a->tasks->saveTask(task));
        a->synchronize();
        b->synchronize();
        const QString attachment = convergenceId('8', 10 * index + 5);
        attachFile(*b->blobGateway, *b->attachments, attachment, note, QByteArray(300, 'x'), true);
        b->synchronize();
        runTask(a->tasks->deleteTask(note));
        a->synchronize();
        if (then == Then::bRemovesTheFileOnceTheNoteCameBack) {
            // B's pull of the delete brings the note back for the file; the user removes the
            // file before that revival is sent.
            b->synchronize();
            ASSERT_EQ(
                b->count("SELECT count(*) FROM notes WHERE id = ? AND deleted_at IS NULL", {note}),
                1);
            ASSERT_GT(b->count("SELECT count(*) FROM sync_outbox"), 0);
            ASSERT_TRUE(server.entity(kConvergenceAccountId, "note", note.toStdString())->deleted);
        }
        if (then != Then::bKeepsTheDelete) {
            runTask(b->linkedDeletes->unlinkAttachment(attachment, note,
                                                       RepositoryAttachmentParentType::note));
        } else {
            task.rawContent = QStringLiteral("Scan receipts from March");
            runTask(b->tasks->saveTask(task));
            b->synchronize();
            const auto conflicts = runTask(firstOf(b->conflicts->watchUnresolved()));
            ASSERT_EQ(conflicts.size(), 1);
            EXPECT_EQ(conflicts.front().kind, SyncConflictKind::editDelete);
            runTask(b->conflicts->resolve(conflicts.front().conflictId,
                                          SyncConflictResolution::keepServer, {}, {}));
        }
        for (int round = 0; round < 2; ++round) {
            b->synchronize();
            a->synchronize();
        }
        const auto onServer = server.entity(kConvergenceAccountId, "note", note.toStdString());
        ASSERT_TRUE(onServer.has_value());
        EXPECT_TRUE(onServer->deleted);
        const auto file =
            server.entity(kConvergenceAccountId, "attachment", attachment.toStdString());
        ASSERT_TRUE(file.has_value());
        EXPECT_TRUE(file->deleted);
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(device->count(
                          "SELECT count(*) FROM notes WHERE id = ? AND deleted_at IS NULL", {note}),
                      0);
            EXPECT_EQ(
                device->count("SELECT count(*) FROM attachment_links WHERE deleted_at IS NULL"), 0);
            EXPECT_EQ(device->count(
                          "SELECT count(*) FROM note_tags WHERE note_id = ? AND deleted_at IS NULL",
                          {note}),
                      0);
            EXPECT_EQ(device->count("SELECT count(*) FROM sync_conflicts"), 0);
            EXPECT_EQ(device->count("SELECT count(*) FROM sync_outbox"), 0);
        }
        expectConverged();
    }
}

// B deletes a page (or a person's event, or the person) that holds a file A attached and sent;
// A's pull of the delete brings the page back for the file, and A's user removes the file before
// that revival is sent: the page (the event, with its person) stays deleted everywhere, as a note
// does, and the file's link goes with it; nothing waits or asks the user any more. A page that
// A's user edited after it came back stays with the edit.
TEST_F(TwoDevicesTest, AFileRemovedFromAPageBroughtBackForItLeavesThePageDeleted) {
    struct Case {
        const char* name;
        bool event;
        bool wholePerson;
        bool editedAfter;
    };
    const Case cases[] = {{"page", false, false, false},
                          {"event", true, false, false},
                          {"event with its person", true, true, false},
                          {"page edited after it came back", false, false, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const QString person = convergenceId('b', 990 + n);
        const QString parent = convergenceId(c.event ? 'c' : '6', 990 + n);
        const QString title = QStringLiteral("Plans %1").arg(n);
        const auto parentType = c.event ? RepositoryAttachmentParentType::personEvent
                                        : RepositoryAttachmentParentType::page;
        if (c.event)
            sharePersonWithAnEvent(person, parent, QStringLiteral("Ann %1").arg(n));
        else
            sharePage(parent, title);
        const QString attachment = convergenceId('8', 990 + n);
        attachOnA(attachment, parentType, parent, QByteArray(3000 + n, 'r'),
                  QStringLiteral("plan.pdf"));
        a->synchronize();
        if (c.event) {
            deleteOnB(person, parent, c.wholePerson);
        } else {
            runTask(b->pages->deletePage(parent));
            b->synchronize();
        }
        const char* liveParent =
            c.event ? "SELECT count(*) FROM person_events WHERE id = ? AND deleted_at IS NULL"
                    : "SELECT count(*) FROM documents WHERE id = ? AND deleted_at IS NULL";
        // A's pull brings the parent back for the file; the revival waits for A's next push.
        a->synchronize();
        ASSERT_EQ(a->count(liveParent, {parent}), 1);
        ASSERT_GT(a->count("SELECT count(*) FROM sync_outbox"), 0);
        ASSERT_TRUE(server
                        .entity(kConvergenceAccountId, c.event ? "person_event" : "document",
                                parent.toStdString())
                        ->deleted);
        if (c.editedAfter) {
            PrivatePageRecord edited = pageRecord(parent, title, QStringLiteral("kept text"));
            edited.serverVersion =
                a->count("SELECT server_version FROM documents WHERE id = ?", {parent});
            runTask(a->pages->savePage(edited));
        }
        runTask(a->linkedDeletes->unlinkAttachment(attachment, parent, parentType));
        for (int round = 0; round < 2; ++round) {
            a->synchronize();
            b->synchronize();
        }
        EXPECT_EQ(server
                      .entity(kConvergenceAccountId, c.event ? "person_event" : "document",
                              parent.toStdString())
                      ->deleted,
                  !c.editedAfter);
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(device->count(liveParent, {parent}), c.editedAfter ? 1 : 0);
            if (c.editedAfter) {
                EXPECT_EQ(PageContent::plainText(
                              device->rows("SELECT content FROM documents WHERE id = ?", {parent})
                                  .at(0)
                                  .text("content"))
                              .trimmed(),
                          QStringLiteral("kept text"));
            }
            EXPECT_EQ(
                device->count("SELECT count(*) FROM people WHERE id = ? AND deleted_at IS NULL",
                              {person}),
                c.event && !c.wholePerson ? 1 : 0);
            EXPECT_EQ(filesOf(*device, parent).size(), 0);
            EXPECT_EQ(device->count("SELECT count(*) FROM sync_conflicts"), 0);
            EXPECT_EQ(device->count("SELECT count(*) FROM sync_outbox"), 0);
        }
        expectConverged();
    }
}

// A deletes a page that holds a task with a hashtag while B edits the page, the task, or both;
// A's delete reaches the server first, and B's user keeps B's side of every conflict: what B
// edited stays with B's text everywhere (the page, for a task kept under it), and a task kept so
// keeps its tag link, which A's delete took (it came back without it, its hashtag linking
// nothing); a task B did not edit stays deleted with A's delete.
TEST_F(TwoDevicesTest, KeepingEditsOverAPagesDeleteKeepsTheTasksTagLink) {
    struct Case {
        const char* name;
        bool editPage;
        bool editTask;
    };
    const Case cases[] = {
        {"page edited", true, false}, {"task edited", false, true}, {"both edited", true, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const QString page = convergenceId('6', 940 + n);
        const QString title = QStringLiteral("Errands %1").arg(n);
        sharePage(page, title);
        RepositoryTaskRecord task =
            taskRecord(convergenceId('c', 940 + n), QStringLiteral("Call n%1 #work").arg(n), 1024);
        task.documentId = page;
        runTask(a->tasks->saveTask(task));
        a->synchronize();
        b->synchronize();
        runTask(a->linkedDeletes->deletePage(page));
        if (c.editPage) {
            PrivatePageRecord edited = pageRecord(page, title, QStringLiteral("kept text"));
            edited.serverVersion =
                b->count("SELECT server_version FROM documents WHERE id = ?", {page});
            runTask(b->pages->savePage(edited));
        }
        if (c.editTask) {
            task.rawContent = QStringLiteral("Call Ann n%1 #work").arg(n);
            task.serverVersion =
                b->count("SELECT server_version FROM notes WHERE id = ?", {task.id});
            runTask(b->tasks->saveTask(task));
        }
        a->synchronize();
        for (int round = 0; round < 4; ++round) {
            b->synchronize();
            for (const auto& conflict : runTask(firstOf(b->conflicts->watchUnresolved())))
                runTask(b->conflicts->resolve(conflict.conflictId, SyncConflictResolution::useLocal,
                                              {}, {}));
            b->synchronize();
            a->synchronize();
        }
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(device->count("SELECT count(*) FROM sync_conflicts"), 0);
            EXPECT_EQ(device->count("SELECT count(*) FROM sync_outbox"), 0);
            EXPECT_EQ(livePages(*device, page), 1);
            EXPECT_EQ(taggedNotes(*device).filter(QStringLiteral("n%1 ").arg(n)),
                      c.editTask ? QStringList{task.rawContent + QStringLiteral(" [work]")}
                                 : QStringList());
        }
        expectConverged();
    }
}

// The device clock steps back 5 s between the creation of a note and its edit: the edit still
// goes after the creation (ordered by its stamp it went first, was refused as a change of a note
// the server did not know, and its undo lost "second text" everywhere).
TEST_F(TwoDevicesTest, AnEditMadeAfterTheClockSteppedBackGoesAfterTheCreation) {
    RepositoryTaskRecord note =
        taskRecord(convergenceId('6', 1), QStringLiteral("first text"), 1024);
    runTask(a->tasks->saveTask(note));
    // The next stamp lies 5 s before the creation's.
    nowMs -= 6000;
    note.rawContent = QStringLiteral("second text");
    runTask(a->tasks->saveTask(note));
    a->synchronize();
    b->synchronize();
    const auto onServer = server.entity(kConvergenceAccountId, "note", note.id.toStdString());
    ASSERT_TRUE(onServer.has_value());
    EXPECT_FALSE(onServer->deleted);
    EXPECT_EQ(onServer->payload.value("raw_content", FakeJson()), "second text");
    for (auto* device : {a.get(), b.get()}) {
        SCOPED_TRACE(device->deviceId.toStdString());
        EXPECT_EQ(taggedNotes(*device), QStringList{QStringLiteral("second text []")});
    }
    expectConverged();
}

// A device that took the server's tombstone of a page in place of its refused revival holds the
// task it brought the page back for live under the tombstone until the end of the pull page that
// follows. When that page starts with a still newer delete of the page, the delete meets the
// task: the page comes back for it at the end of the pull page (the device used to try to delete
// the task, which the schema refuses under a deleted page, and the pull stopped there for good).
TEST_F(TwoDevicesTest, ANewerDeleteOfAPageWhoseRevivalWasRefusedLeavesThePullsGoing) {
    sharePage();
    const RepositoryTaskRecord task = pageTask('c', 1024);
    runTask(b->tasks->saveTask(task));
    runTask(a->linkedDeletes->deletePage(kSharedPage));
    b->synchronize();
    // A sends its delete and brings the page back for B's task (queued, not sent yet).
    a->synchronize();
    const std::string page = kSharedPage.toStdString();
    int deletes = 0;
    // Another device's decision deletes the page again.
    auto deleteAgain = [&] {
        const auto onServer = server.entity(kConvergenceAccountId, "document", page);
        ASSERT_TRUE(onServer.has_value());
        const FakeJson result = server.submitMutation(
            kConvergenceAccountId,
            fake_server::mutation(convergenceId('a', ++deletes).toStdString(),
                                  {fake_server::remove("document", page, onServer->serverVersion)},
                                  server.generation(kConvergenceAccountId)));
        ASSERT_EQ(result.at("status"), "applied") << result.dump();
    };
    deleteAgain();
    // What A holds once its revival met that delete and it took the tombstone, before its pull.
    onWorker(*a->database, [this](SqliteConnection& c) {
        c.execute(QStringLiteral("UPDATE documents SET deleted_at = ?, server_version = 3 WHERE "
                                 "id = ?"),
                  {nowMs, kSharedPage});
        c.execute(QStringLiteral("DELETE FROM sync_outbox"));
        return 0;
    });
    ASSERT_EQ(a->count("SELECT count(*) FROM notes WHERE id = ? AND deleted_at IS NULL", {task.id}),
              1);

    deleteAgain();
    a->synchronize();
    EXPECT_EQ(a->coordinator->status().phase(), SyncPhase::idle)
        << a->coordinator->status().errorCode().value_or(QString()).toStdString();
    for (int round = 0; round < 3; ++round) {
        a->synchronize();
        b->synchronize();
    }
    // The task keeps its page on the server and on both devices.
    const auto onServer = server.entity(kConvergenceAccountId, "document", page);
    ASSERT_TRUE(onServer.has_value());
    EXPECT_FALSE(onServer->deleted);
    for (auto* device : {a.get(), b.get()}) {
        SCOPED_TRACE(device->deviceId.toStdString());
        EXPECT_EQ(
            device->count("SELECT count(*) FROM documents WHERE id = ? AND deleted_at IS NULL",
                          {kSharedPage}),
            1);
        EXPECT_EQ(device->count("SELECT count(*) FROM notes WHERE id = ? AND deleted_at IS NULL",
                                {task.id}),
                  1);
    }
    expectConverged();
}

// As above, with the page's title taken here meanwhile by another page: the page comes back for
// the task's pulled change under a free numbered title, and the change is taken (the task used to
// stay frozen under the tombstone, its pulled changes left out; before that, its move was refused
// by the schema, and the pull stopped there for good).
TEST_F(TwoDevicesTest, AChangeOfATaskHeldUnderATombstoneLeavesThePullsGoing) {
    sharePage();
    RepositoryTaskRecord task = pageTask('c', 1024);
    runTask(b->tasks->saveTask(task));
    runTask(a->linkedDeletes->deletePage(kSharedPage));
    b->synchronize();
    a->synchronize();
    onWorker(*a->database, [this](SqliteConnection& c) {
        c.execute(QStringLiteral("UPDATE documents SET deleted_at = ? WHERE id = ?"),
                  {nowMs, kSharedPage});
        c.execute(QStringLiteral("DELETE FROM sync_outbox"));
        return 0;
    });
    PrivatePageRecord other;
    other.id = convergenceId('e', 2);
    other.title = QStringLiteral("Plans");
    other.content = PageContent::fromText(QStringLiteral("other"));
    runTask(a->pages->savePage(other));
    task.rawContent = QStringLiteral("Call back");
    runTask(b->tasks->saveTask(task));
    b->synchronize();
    a->synchronize();
    EXPECT_EQ(a->coordinator->status().phase(), SyncPhase::idle)
        << a->coordinator->status().errorCode().value_or(QString()).toStdString();
    // A holds B's change under the page that came back, and B's later changes still reach it.
    EXPECT_EQ(a->count("SELECT count(*) FROM notes WHERE id = ? AND deleted_at IS NULL AND "
                       "raw_content = 'Call back'",
                       {task.id}),
              1);
    EXPECT_EQ(a->count("SELECT count(*) FROM documents WHERE id = ? AND deleted_at IS NULL AND "
                       "title = 'Plans (2)'",
                       {kSharedPage}),
              1);
    const RepositoryTaskRecord later =
        taskRecord(convergenceId('c', 2), QStringLiteral("Later"), 1024);
    runTask(b->tasks->saveTask(later));
    b->synchronize();
    a->synchronize();
    EXPECT_EQ(a->coordinator->status().phase(), SyncPhase::idle);
    EXPECT_EQ(
        a->count("SELECT count(*) FROM notes WHERE id = ? AND deleted_at IS NULL", {later.id}), 1);
}

// The answer to a page's creation is lost after the server committed it; the other device edits
// the page, and this device adds a task to the page before the creation's retry is due. Its next
// pull meets the edit while the creation waits and holds it back; the retry's acknowledgement
// then takes the edit. The task's mutation names the page only as its parent, no change of the
// page that could meet the edit later (this device used to keep its own text for good).
TEST_F(TwoDevicesTest, AnEditHeldBackWhileAnAnswerWasLostIsTakenBesideATaskAddedToThePage) {
    PrivatePageRecord page =
        pageRecord(kSharedPage, QStringLiteral("Plans"), QStringLiteral("first"));
    runTask(a->pages->savePage(page));
    server.queueFault(FakeServerRoute::push, FakeServerFault::closeAfterCommit().times(2));
    a->synchronize();
    ASSERT_EQ(a->count("SELECT count(*) FROM sync_outbox WHERE state = 'failed'"), 1);
    b->synchronize();
    page.content = PageContent::fromText(QStringLiteral("changed on B"));
    runTask(b->pages->savePage(page));
    b->synchronize();
    runTask(a->tasks->saveTask(pageTask('c', 1024)));
    // A cycle of A while the creation waits for its retry: nothing goes, the pull runs.
    runTask(SyncV5PullRound::run(a->sync, a->transport));
    a->synchronize();
    b->synchronize();
    EXPECT_EQ(a->count("SELECT count(*) FROM documents WHERE id = ? AND content LIKE "
                       "'%changed on B%'",
                       {kSharedPage}),
              1);
    EXPECT_EQ(a->count("SELECT count(*) FROM notes WHERE document_id = ? AND deleted_at IS NULL",
                       {kSharedPage}),
              1);
    expectConverged();
}

// A deletes a page while B adds a task to it; A's pull brings the page back for the task before
// A's delete goes, and the user edits the page on A. B then deletes its task, and A pulls that
// before anything of its own goes: the revival has no child left to keep the page for, yet the
// user's edit keeps it, with the user's text, on both devices and on the server (A used to put
// the page back to its delete, the text with it, while the edit went and brought the page back
// everywhere else).
TEST_F(TwoDevicesTest, AnEditOfAPageBroughtBackForATaskDeletedSinceKeepsThePage) {
    sharePage();
    const RepositoryTaskRecord task = pageTask('c', 1024);
    runTask(b->tasks->saveTask(task));
    b->synchronize();
    runTask(a->pages->deletePage(kSharedPage));
    runTask(SyncV5PullRound::run(a->sync, a->transport));
    ASSERT_EQ(a->count("SELECT count(*) FROM documents WHERE id = ? AND deleted_at IS NULL",
                       {kSharedPage}),
              1);
    PrivatePageRecord page =
        pageRecord(kSharedPage, QStringLiteral("Plans"), QStringLiteral("kept on A"));
    runTask(a->pages->savePage(page));
    runTask(b->tasks->deleteTask(task.id));
    b->synchronize();
    runTask(SyncV5PullRound::run(a->sync, a->transport));
    for (int round = 0; round < 2; ++round) {
        a->synchronize();
        b->synchronize();
    }
    const auto onServer =
        server.entity(kConvergenceAccountId, "document", kSharedPage.toStdString());
    ASSERT_TRUE(onServer.has_value());
    EXPECT_FALSE(onServer->deleted);
    for (auto* device : {a.get(), b.get()}) {
        SCOPED_TRACE(device->deviceId.toStdString());
        EXPECT_EQ(device->count("SELECT count(*) FROM documents WHERE id = ? AND deleted_at IS "
                                "NULL AND content LIKE '%kept on A%'",
                                {kSharedPage}),
                  1);
    }
    expectConverged();
}

// B deletes a page with its task while A edits the page; A then adds a task to it, and B's pull
// brings the page back for that task (B's own task stays deleted: B's refused delete still
// carries it). B deletes the page again and keeps the server's page in the first conflict: B's
// task cannot come back under the page deleted again here, so it goes with that later delete,
// and the decision on that one says what becomes of it (it used to stay deleted on B for good
// while the server kept it).
TEST_F(TwoDevicesTest, ATaskKeptByADecisionGoesWithTheLaterDeleteOfItsPage) {
    int n = 0;
    for (const auto second :
         {SyncConflictResolution::keepServer, SyncConflictResolution::useLocal}) {
        SCOPED_TRACE(syncConflictResolutionText(second).toStdString());
        ++n;
        PrivatePageRecord page = pageRecord(
            convergenceId('e', 10 + n), QStringLiteral("Plans %1").arg(n), QStringLiteral("text"));
        runTask(a->pages->savePage(page));
        a->synchronize();
        b->synchronize();
        RepositoryTaskRecord mine = taskRecord(convergenceId('c', 10 + n), "Call", 1024);
        mine.documentId = page.id;
        runTask(b->tasks->saveTask(mine));
        b->synchronize();
        a->synchronize();
        page.content = PageContent::fromText(QStringLiteral("changed on A"));
        runTask(a->pages->savePage(page));
        a->synchronize();
        runTask(b->pages->deletePage(page.id));
        RepositoryTaskRecord theirs = taskRecord(convergenceId('d', 10 + n), "Write", 2048);
        theirs.documentId = page.id;
        runTask(a->tasks->saveTask(theirs));
        a->synchronize();
        b->synchronize();
        ASSERT_EQ(b->count("SELECT count(*) FROM documents WHERE id = ? AND deleted_at IS NULL",
                           {page.id}),
                  1);
        runTask(b->pages->deletePage(page.id));
        b->synchronize();
        for (const auto resolution : {SyncConflictResolution::keepServer, second}) {
            const auto conflicts = runTask(firstOf(b->conflicts->watchUnresolved()));
            ASSERT_EQ(conflicts.size(), 1);
            EXPECT_EQ(conflicts.front().entityId, page.id);
            runTask(b->conflicts->resolve(conflicts.front().conflictId, resolution, {}, {}));
            b->synchronize();
        }
        a->synchronize();
        b->synchronize();
        const bool kept = second == SyncConflictResolution::keepServer;
        for (const auto& id : {page.id, mine.id, theirs.id}) {
            const auto onServer = server.entity(
                kConvergenceAccountId, id.startsWith('e') ? "document" : "note", id.toStdString());
            ASSERT_TRUE(onServer.has_value());
            EXPECT_EQ(onServer->deleted, !kept) << id.toStdString();
        }
        expectConverged();
    }
}

// A changes a child (an event of a person, a task of a page) while B deletes the child: B's
// delete is refused and waits for the user. B then deletes the parent; the child, deleted here,
// does not go with it. The parent's delete waits behind the child's: had it gone first, the
// server would hold the child live under the deleted parent, and A's pull would bring the parent
// back for it (B was then asked about the child again, and the parent stayed live whatever B
// decided). When B keeps its delete of the child, the parent goes after it; when B keeps A's
// change of the child, that change brings the parent back, as a change does that meets a
// concurrent delete of its parent.
TEST_F(TwoDevicesTest, AParentDeletedWhileTheDeleteOfAChildWaitsForTheUserGoesAfterIt) {
    struct Case {
        const char* name;
        std::string parentType;
        std::string childType;
        std::function<void(CoordinatedDevice&, const QString& parent, const QString& child,
                           const QString& text)>
            save;
        std::function<void(CoordinatedDevice&, const QString& child)> removeChild;
        std::function<void(CoordinatedDevice&, const QString& parent)> removeParent;
    };
    const std::vector<Case> cases{
        {"person with an event", "person", "person_event",
         [](CoordinatedDevice& device, const QString& parent, const QString& child,
            const QString& text) {
             if (!device.count("SELECT count(*) FROM people WHERE id = ?", {parent})) {
                 PersonRecord person;
                 person.id = parent;
                 person.displayName = QStringLiteral("Ann");
                 runTask(device.people->savePerson(person));
             }
             saveMetEvent(device, parent, child, text);
         },
         [](CoordinatedDevice& device, const QString& child) {
             runTask(device.people->deleteEvent(child));
         },
         [](CoordinatedDevice& device, const QString& parent) {
             runTask(device.people->deletePerson(parent));
         }},
        {"page with a task", "document", "note",
         [](CoordinatedDevice& device, const QString& parent, const QString& child,
            const QString& text) {
             if (!device.count("SELECT count(*) FROM documents WHERE id = ?", {parent})) {
                 PrivatePageRecord page = pageRecord(
                     parent, QStringLiteral("Plans ") + parent.right(2), QStringLiteral("text"));
                 runTask(device.pages->savePage(page));
             }
             RepositoryTaskRecord task = taskRecord(child, text, 1024);
             task.documentId = parent;
             runTask(device.tasks->saveTask(task));
         },
         [](CoordinatedDevice& device, const QString& child) {
             runTask(device.journal->deleteNote(child));
         },
         [](CoordinatedDevice& device, const QString& parent) {
             runTask(device.pages->deletePage(parent));
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        for (const auto resolution :
             {SyncConflictResolution::useLocal, SyncConflictResolution::keepServer}) {
            ++n;
            SCOPED_TRACE(std::string(c.name) + ", " +
                         syncConflictResolutionText(resolution).toStdString());
            const QString parent = convergenceId('e', 20 + n);
            const QString child = convergenceId('f', 20 + n);
            c.save(*b, parent, child, QStringLiteral("Met"));
            b->synchronize();
            a->synchronize();
            c.save(*a, parent, child, QStringLiteral("Met at the station"));
            a->synchronize();
            c.removeChild(*b, child);
            b->synchronize();
            const auto conflicts = runTask(firstOf(b->conflicts->watchUnresolved()));
            ASSERT_EQ(conflicts.size(), 1);
            EXPECT_EQ(conflicts.front().entityId, child);
            c.removeParent(*b, parent);
            b->synchronize();
            a->synchronize();
            a->synchronize();
            b->synchronize();
            runTask(b->conflicts->resolve(conflicts.front().conflictId, resolution, {}, {}));
            for (int round = 0; round < 3; ++round) {
                b->synchronize();
                a->synchronize();
            }
            // B is asked once.
            EXPECT_TRUE(runTask(firstOf(b->conflicts->watchUnresolved())).isEmpty());
            const bool kept = resolution == SyncConflictResolution::keepServer;
            for (const auto& [type, id] : {std::pair{c.parentType, parent}, {c.childType, child}}) {
                const auto onServer = server.entity(kConvergenceAccountId, type, id.toStdString());
                ASSERT_TRUE(onServer.has_value());
                EXPECT_EQ(onServer->deleted, !kept) << type;
            }
            expectConverged();
        }
    }
}

// As above, but A edits the page after its pull brought it back. The decision takes the task; the
// page stays, with A's edit, which was made on the page live here and brings it back on the
// server (the revival used to go back to the tombstone here while the edit went: A held the page
// deleted, the server and B held it live). When A deletes the page again after the edit, the
// revival goes with the decision and the page stays deleted everywhere.
TEST_F(TwoDevicesTest, APageEditedAfterItsRevivalStaysWhenADecisionDeletesTheChild) {
    for (const bool deletedAgain : {false, true}) {
        SCOPED_TRACE(deletedAgain ? "deleted again" : "edited");
        const QString pageId = convergenceId('e', deletedAgain ? 3 : 2);
        PrivatePageRecord page = pageRecord(
            pageId, QStringLiteral("Plans %1").arg(deletedAgain ? 3 : 2), QStringLiteral("text"));
        runTask(a->pages->savePage(page));
        a->synchronize();
        b->synchronize();
        RepositoryTaskRecord task =
            taskRecord(convergenceId('7', deletedAgain ? 3 : 2), QStringLiteral("Call"), 1024);
        task.documentId = pageId;
        runTask(b->tasks->saveTask(task));
        b->synchronize();
        a->synchronize();
        task.rawContent = QStringLiteral("Call Ann");
        runTask(a->tasks->saveTask(task));
        runTask(b->pages->deletePage(pageId));
        b->synchronize();
        a->synchronize();
        ASSERT_EQ(a->count("SELECT count(*) FROM documents WHERE id = ? AND deleted_at IS NULL",
                           {pageId}),
                  1);
        page.content = PageContent::fromText(QStringLiteral("edited after the revival"));
        runTask(a->pages->savePage(page));
        if (deletedAgain) runTask(a->pages->deletePage(pageId));
        const auto conflicts = runTask(firstOf(a->conflicts->watchUnresolved()));
        ASSERT_EQ(conflicts.size(), 1);
        EXPECT_EQ(conflicts.front().entityId, task.id);
        runTask(a->conflicts->resolve(conflicts.front().conflictId,
                                      SyncConflictResolution::keepServer, {}, {}));
        for (int round = 0; round < 2; ++round) {
            a->synchronize();
            b->synchronize();
        }
        const auto onServer =
            server.entity(kConvergenceAccountId, "document", pageId.toStdString());
        ASSERT_TRUE(onServer.has_value());
        EXPECT_EQ(onServer->deleted, deletedAgain);
        EXPECT_EQ(a->count("SELECT count(*) FROM documents WHERE id = ? AND deleted_at IS NULL",
                           {pageId}),
                  deletedAgain ? 0 : 1);
        expectConverged();
    }
}

// A deletes a page that B edited meanwhile; the delete meets B's edit as a conflict, and the
// task B added to the page brings it back on A (the engine's revival waits behind the refused
// delete). A edits the page there, B deletes the task, and A keeps its delete by deciding the
// conflict: the decision's acknowledgement used to take the revival back, for the page holds no
// task, as though the decision were A's last word on the page; A then held the page deleted while
// its edit, queued before the decision, went on and brought the page back on the server and B.
// The edit keeps the page live on A too.
TEST_F(TwoDevicesTest, APageEditedAfterItsRevivalStaysWhenADecisionKeepsItsDelete) {
    const QString pageId = convergenceId('e', 4);
    PrivatePageRecord page = pageRecord(pageId, QStringLiteral("Plans 4"), QStringLiteral("text"));
    runTask(a->pages->savePage(page));
    a->synchronize();
    b->synchronize();
    PrivatePageRecord edited = page;
    edited.content = PageContent::fromText(QStringLiteral("edited on B"));
    runTask(b->pages->savePage(edited));
    RepositoryTaskRecord task = taskRecord(convergenceId('7', 4), QStringLiteral("Call"), 1024);
    task.documentId = pageId;
    runTask(b->tasks->saveTask(task));
    b->synchronize();
    runTask(a->pages->deletePage(pageId));
    a->synchronize();
    ASSERT_EQ(
        a->count("SELECT count(*) FROM documents WHERE id = ? AND deleted_at IS NULL", {pageId}),
        1);
    page.content = PageContent::fromText(QStringLiteral("edited after the revival"));
    runTask(a->pages->savePage(page));
    runTask(b->tasks->deleteTask(task.id));
    b->synchronize();
    a->synchronize();
    const auto conflicts = runTask(firstOf(a->conflicts->watchUnresolved()));
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts.front().entityId, pageId);
    EXPECT_TRUE(conflicts.front().local.isDelete());
    runTask(a->conflicts->resolve(conflicts.front().conflictId, SyncConflictResolution::useLocal,
                                  {}, {}));
    for (int round = 0; round < 2; ++round) {
        a->synchronize();
        b->synchronize();
    }
    const auto onServer = server.entity(kConvergenceAccountId, "document", pageId.toStdString());
    ASSERT_TRUE(onServer.has_value());
    EXPECT_FALSE(onServer->deleted);
    EXPECT_EQ(a->count("SELECT count(*) FROM documents WHERE id = ? AND deleted_at IS NULL AND "
                       "instr(content, 'edited after the revival') > 0",
                       {pageId}),
              1);
    expectConverged();
}

// A deletes a page while B adds a tagged task to it: B's pull brings the page back for the task
// (the revival queued with the task and its tag link), and B deletes the page again before the
// revival goes. A edits the page it holds again, and B's delete is refused over that edit; B keeps
// A's page. The task comes back on B with its tag link, as on the server and on A (the link's
// row to restore was left at its version before the revival was acknowledged, older than the
// link here, and the link stayed deleted on B).
TEST_F(TwoDevicesTest, ALinkDeletedWithARevivedPageComesBackWhenTheDeleteIsGivenUp) {
    PrivatePageRecord page =
        pageRecord(kSharedPage, QStringLiteral("Plans"), QStringLiteral("text"));
    runTask(a->pages->savePage(page));
    a->synchronize();
    b->synchronize();
    runTask(a->pages->deletePage(kSharedPage));
    a->synchronize();
    RepositoryTaskRecord task = pageTask('c', 1024);
    task.rawContent = QStringLiteral("Call #home");
    runTask(b->tasks->saveTask(task));
    b->synchronize();
    ASSERT_EQ(b->count("SELECT count(*) FROM documents WHERE id = ? AND deleted_at IS NULL",
                       {kSharedPage}),
              1);
    runTask(b->pages->deletePage(kSharedPage));
    a->synchronize();
    ASSERT_EQ(a->count("SELECT count(*) FROM documents WHERE id = ? AND deleted_at IS NULL",
                       {kSharedPage}),
              1);
    page.content = PageContent::fromText(QStringLiteral("changed on A"));
    runTask(a->pages->savePage(page));
    a->synchronize();
    b->synchronize();
    const auto conflicts = runTask(firstOf(b->conflicts->watchUnresolved()));
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts.front().entityId, kSharedPage);
    runTask(b->conflicts->resolve(conflicts.front().conflictId, SyncConflictResolution::keepServer,
                                  {}, {}));
    for (int round = 0; round < 2; ++round) {
        b->synchronize();
        a->synchronize();
    }
    for (auto* device : {a.get(), b.get()}) {
        SCOPED_TRACE(device->deviceId.toStdString());
        EXPECT_EQ(device->count("SELECT count(*) FROM notes n JOIN note_tags l ON l.note_id = n.id "
                                "AND l.deleted_at IS NULL JOIN tags t ON t.id = l.tag_id WHERE "
                                "n.id = ? AND n.deleted_at IS NULL AND t.name = 'home'",
                                {task.id}),
                  1);
    }
    expectConverged();
}

namespace {

// B deletes a category while A, not knowing it yet, puts one of its tasks under it and adds a
// new task to it. A's writes are kept as made: both tasks stay everywhere with their texts and
// under the category, which comes back for them (as a page does for a task added under it while
// another device deleted it); nothing waits and every device holds what the server holds (the
// tasks stayed under the deleted category, which no screen lists).
TEST_F(TwoDevicesTest, TasksPutUnderACategoryDeletedElsewhereBringItBack) {
    CategoryRecord category;
    category.id = convergenceId('a', 70);
    category.name = QStringLiteral("Garden");
    runTask(a->categories->saveCategory(category));
    RepositoryTaskRecord moved = taskRecord(convergenceId('c', 70), QStringLiteral("Rake"), 1024);
    runTask(a->tasks->saveTask(moved));
    a->synchronize();
    b->synchronize();

    runTask(b->categories->deleteCategory(category.id));
    b->synchronize();
    moved.categoryId = category.id;
    moved.rawContent = QStringLiteral("Rake the leaves");
    runTask(a->tasks->saveTask(moved));
    RepositoryTaskRecord added = taskRecord(convergenceId('c', 71), QStringLiteral("Plant"), 2048);
    added.categoryId = category.id;
    runTask(a->tasks->saveTask(added));
    for (int round = 0; round < 2; ++round) {
        a->synchronize();
        b->synchronize();
    }

    expectConverged();
    for (auto* device : {a.get(), b.get()}) {
        SCOPED_TRACE(device->deviceId.toStdString());
        EXPECT_EQ(device->count("SELECT count(*) FROM sync_conflicts"), 0);
        EXPECT_EQ(device->count("SELECT count(*) FROM categories WHERE id = ? AND name = ? AND "
                                "deleted_at IS NULL",
                                {category.id, category.name}),
                  1);
        for (const auto& [id, text] :
             {std::pair{moved.id, moved.rawContent}, std::pair{added.id, added.rawContent}}) {
            const SqlRows rows = device->rows(
                "SELECT raw_content, category_id FROM notes WHERE id = ? AND "
                "deleted_at IS NULL",
                {id});
            ASSERT_EQ(rows.size(), 1u) << text.toStdString();
            EXPECT_EQ(rows[0].text("raw_content"), text);
            EXPECT_EQ(rows[0].text("category_id"), category.id);
        }
    }
}

// B deletes a category (or a person) while A, not knowing it yet, puts a task under it and sends
// the task before its pull brings the delete: the server holds the task naming a category (or
// person) that it holds deleted. A third device that never held that row (set up after the
// delete, or set up now) takes the account all the same in its first synchronization, instead of
// failing on the task it cannot store: the task is there with its text, under nothing the screens
// show, and keeps the row it names as the server does. Once A brings the category back for its
// task, every device holds it live with the task under it; the person, which nothing brings back,
// stays deleted everywhere with the task still naming it.
TEST_F(TwoDevicesTest, ADeviceNewToARowDeletedOnTheServerTakesTheTasksThatStillNameIt) {
    struct Case {
        const char* name;
        bool person;
        // The third device is set up before A sends the task (it then pulls the task), else
        // after (it then takes the task with the account).
        bool setUpBefore;
    };
    const Case cases[] = {{"category, taken with the account", false, false},
                          {"category, pulled", false, true},
                          {"person, taken with the account", true, false},
                          {"person, pulled", true, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const QString named = convergenceId(c.person ? 'b' : 'a', 170 + n);
        if (c.person) {
            PersonRecord person;
            person.id = named;
            person.displayName = QStringLiteral("Ann %1").arg(n);
            runTask(a->people->savePerson(person));
        } else {
            CategoryRecord category;
            category.id = named;
            category.name = QStringLiteral("Garden %1").arg(n);
            runTask(a->categories->saveCategory(category));
        }
        RepositoryTaskRecord task =
            taskRecord(convergenceId('c', 170 + n), QStringLiteral("Rake %1").arg(n), 1024 * n);
        runTask(a->tasks->saveTask(task));
        a->synchronize();
        b->synchronize();
        if (c.person)
            runTask(b->people->deletePerson(named));
        else
            runTask(b->categories->deleteCategory(named));
        b->synchronize();

        std::unique_ptr<CoordinatedDevice> third;
        const auto setUpThird = [&] {
            third = std::make_unique<CoordinatedDevice>(server, convergenceId('d', 170 + n));
            third->initialize();
            third->synchronize();
        };
        if (c.setUpBefore) setUpThird();
        (c.person ? task.personId : task.categoryId) = named;
        task.rawContent = QStringLiteral("Rake the leaves %1").arg(n);
        runTask(a->tasks->saveTask(task));
        a->synchronize();
        const auto onServer = server.entity(kConvergenceAccountId, c.person ? "person" : "category",
                                            named.toStdString());
        ASSERT_TRUE(onServer.has_value() && onServer->deleted);
        if (c.setUpBefore)
            third->synchronize();
        else
            setUpThird();

        EXPECT_EQ(third->coordinator->status().phase(), SyncPhase::idle)
            << third->coordinator->status().errorCode().value_or(QString()).toStdString();
        const QList<RepositoryTaskRecord> shown = runTask(third->tasks->getTasks());
        const auto it =
            std::find_if(shown.begin(), shown.end(),
                         [&](const RepositoryTaskRecord& r) { return r.id == task.id; });
        ASSERT_NE(it, shown.end());
        EXPECT_EQ(it->rawContent, task.rawContent);
        EXPECT_EQ(third->count(c.person ? "SELECT count(*) FROM people WHERE id = ? AND "
                                          "deleted_at IS NULL"
                                        : "SELECT count(*) FROM categories WHERE id = ? AND "
                                          "deleted_at IS NULL",
                               {named}),
                  0);

        for (int round = 0; round < 2; ++round) {
            a->synchronize();
            b->synchronize();
            third->synchronize();
        }
        expectConverged(third.get());
        for (auto* device : {a.get(), b.get(), third.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(device->count("SELECT count(*) FROM sync_conflicts"), 0);
            EXPECT_EQ(device->count(c.person ? "SELECT count(*) FROM people WHERE id = ? AND "
                                               "deleted_at IS NULL"
                                             : "SELECT count(*) FROM categories WHERE id = ? AND "
                                               "deleted_at IS NULL AND name = 'Garden ' || ?",
                                    c.person ? SqlArgs{named} : SqlArgs{named, qint64(n)}),
                      c.person ? 0 : 1);
            EXPECT_EQ(device->count(QStringLiteral("SELECT count(*) FROM notes WHERE id = ? AND "
                                                   "deleted_at IS NULL AND %1 = ?")
                                        .arg(c.person ? "person_id" : "category_id"),
                                    {task.id, named}),
                      1);
        }
        third->close();
    }
}

}  // namespace

// B removes a person's important date, or deletes the person, while A, not knowing it yet, makes a
// reminder of the person on that date and sends it before its pull brings the delete: a third
// device set up then takes the account at once, with the reminder (it failed on the date it had
// never received, and for good: nothing brings the date back).
TEST_F(TwoDevicesTest, ADeviceNewToAnImportantDateDeletedOnTheServerTakesTheReminderOnIt) {
    int n = 0;
    for (const bool wholePerson : {false, true}) {
        SCOPED_TRACE(wholePerson ? "the person deleted" : "the date removed");
        ++n;
        PersonRecord person;
        person.id = convergenceId('b', 180 + n);
        person.displayName = QStringLiteral("Ann %1").arg(n);
        PersonImportantDateRecord date;
        date.id = convergenceId('9', 180 + n);
        date.label = QStringLiteral("Anniversary");
        date.day = 5;
        date.month = 3;
        person.importantDates = {date};
        runTask(a->people->savePerson(person));
        a->synchronize();
        b->synchronize();
        if (wholePerson) {
            runTask(b->people->deletePerson(person.id));
        } else {
            PersonRecord removed = runTask(firstOf(b->people->watchPerson(person.id))).value();
            removed.importantDates.clear();
            runTask(b->people->savePerson(removed));
        }
        b->synchronize();
        RepositoryTaskRecord task = taskRecord(convergenceId('c', 180 + n),
                                               QStringLiteral("Buy flowers %1").arg(n), 1024 * n);
        task.personId = person.id;
        task.importantDateId = date.id;
        task.reminderId = convergenceId('7', 180 + n);
        runTask(a->tasks->saveTask(task));
        a->synchronize();
        ASSERT_TRUE(
            server.entity(kConvergenceAccountId, "person_important_date", date.id.toStdString())
                ->deleted);

        CoordinatedDevice third(server, convergenceId('d', 180 + n));
        third.initialize();
        third.synchronize();
        EXPECT_EQ(third.coordinator->status().phase(), SyncPhase::idle)
            << third.coordinator->status().errorCode().value_or(QString()).toStdString();
        const QList<RepositoryTaskRecord> shown = runTask(third.tasks->getTasks());
        EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const RepositoryTaskRecord& r) {
            return r.id == task.id && r.rawContent == task.rawContent;
        }));
        for (int round = 0; round < 2; ++round) {
            a->synchronize();
            b->synchronize();
            third.synchronize();
        }
        expectConverged(&third);
    }
}

// Pages already hold numbered forms of a title when two devices give a new page that title at
// once: the page that gives way takes the first number no page holds, never one another page
// holds or takes in the same pull, and every page keeps a title of its own on both devices.
TEST_F(TwoDevicesTest, APageGivingWayTakesTheFirstNumberNoPageHolds) {
    struct Case {
        const char* name;
        // Pages both devices hold first, then A's and B's new pages (made before either sends).
        std::vector<std::pair<int, QString>> shared;
        std::vector<std::pair<int, QString>> onA;
        std::vector<std::pair<int, QString>> onB;
    };
    const Case cases[] = {
        {"(2) held by both, A's page first", {{2, "Title (2)"}}, {{1, "Title"}}, {{3, "Title"}}},
        {"(2) held by both, B's page first", {{2, "Title (2)"}}, {{3, "Title"}}, {{1, "Title"}}},
        {"(2) and (3) held by both",
         {{2, "Title (2)"}, {3, "Title (3)"}},
         {{4, "Title"}},
         {{1, "Title"}}},
        {"(2) made by A beside its page", {}, {{1, "Title"}, {2, "Title (2)"}}, {{3, "Title"}}},
        {"(2) made by A, B's page first", {}, {{2, "Title"}, {3, "Title (2)"}}, {{1, "Title"}}},
        {"(2) made by B beside its page", {}, {{1, "Title"}}, {{2, "Title"}, {3, "Title (2)"}}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        const auto idOf = [&](int n) { return convergenceId('7', 100 * round + n); };
        const auto titled = [&](QString title) {
            return title.replace(QStringLiteral("Title"), QStringLiteral("Title %1").arg(round));
        };
        for (const auto& [n, title] : c.shared)
            runTask(a->pages->savePage(pageRecord(idOf(n), titled(title), QStringLiteral("x"))));
        a->synchronize();
        b->synchronize();
        for (const auto& [n, title] : c.onA)
            runTask(a->pages->savePage(pageRecord(idOf(n), titled(title), QStringLiteral("a"))));
        for (const auto& [n, title] : c.onB)
            runTask(b->pages->savePage(pageRecord(idOf(n), titled(title), QStringLiteral("b"))));
        for (int i = 0; i < 3; ++i) {
            b->synchronize();
            a->synchronize();
        }
        const int pages = int(c.shared.size() + c.onA.size() + c.onB.size());
        QStringList expected{titled(QStringLiteral("Title"))};
        for (int n = 2; n <= pages; ++n) expected << titled(QStringLiteral("Title (%1)").arg(n));
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            QStringList titles;
            for (const auto& row : device->rows(
                     "SELECT title FROM documents WHERE document_type = 'page' AND deleted_at IS "
                     "NULL AND title LIKE ? ORDER BY title",
                     {QStringLiteral("Title %1%").arg(round)}))
                titles << row.text("title");
            EXPECT_EQ(titles, expected);
        }
        expectConverged();
    }
}

// The answer to a change is lost after the server committed it, and the user changes the same
// entry again (or deletes it) before the retry goes, from a screen that read the entry while the
// first change waited. The retry is taken as the first change, the later one goes after it and
// neither device nor the server is left with anything but the user's last write, with no
// conflict that the user would have to decide about their own writes.
TEST_F(TwoDevicesTest, AChangeMadeWhileTheAnswerToTheLastWasLostGoesAfterIt) {
    enum class Step { create, edit };
    enum class Then { edit, remove };
    struct Kind {
        const char* name;
        const char* table;
        const char* column;
        // Saves the entry with `text` as its screen would, reading it first (the entry is made
        // when it does not exist).
        std::function<void(CoordinatedDevice&, const QString&, const QString&)> save;
        std::function<void(CoordinatedDevice&, const QString&)> remove;
        const char* serverType;
    };
    const Kind kinds[] = {
        {"task", "notes", "raw_content",
         [](CoordinatedDevice& device, const QString& id, const QString& text) {
             for (const auto& shown : runTask(device.tasks->getTasks())) {
                 if (shown.id != id) continue;
                 RepositoryTaskRecord edited = shown;
                 edited.rawContent = text;
                 runTask(device.tasks->updateTask(shown, edited));
                 return;
             }
             runTask(device.tasks->saveTask(taskRecord(id, text, 1024)));
         },
         [](CoordinatedDevice& device, const QString& id) {
             runTask(device.tasks->deleteTask(id));
         },
         "note"},
        {"page", "documents", "title",
         [](CoordinatedDevice& device, const QString& id, const QString& text) {
             const auto shown = runTask(firstOf(device.pages->watchPage(id)));
             if (!shown) {
                 runTask(device.pages->savePage(pageRecord(id, text, QStringLiteral("body"))));
                 return;
             }
             PrivatePageRecord edited = *shown;
             edited.title = text;
             runTask(device.pages->updatePage(*shown, edited));
         },
         [](CoordinatedDevice& device, const QString& id) {
             runTask(device.pages->deletePage(id));
         },
         "document"},
        {"person", "people", "display_name",
         [](CoordinatedDevice& device, const QString& id, const QString& text) {
             const auto shown = runTask(firstOf(device.people->watchPerson(id)));
             if (!shown) {
                 PersonRecord person;
                 person.id = id;
                 person.displayName = text;
                 runTask(device.people->savePerson(person));
                 return;
             }
             PersonRecord edited = *shown;
             edited.displayName = text;
             runTask(device.people->updatePerson(*shown, edited));
         },
         [](CoordinatedDevice& device, const QString& id) {
             runTask(device.people->deletePerson(id));
         },
         "person"},
    };
    int n = 0;
    for (const Kind& kind : kinds) {
        for (const Step step : {Step::create, Step::edit}) {
            for (const Then then : {Then::edit, Then::remove}) {
                ++n;
                SCOPED_TRACE(::testing::Message()
                             << kind.name << (step == Step::create ? " created" : " edited")
                             << (then == Then::edit ? ", then edited" : ", then deleted"));
                const QString id = convergenceId('7', n);
                const QString first = QStringLiteral("First %1").arg(n);
                const QString lost = QStringLiteral("Lost answer %1").arg(n);
                const QString last = QStringLiteral("Last %1").arg(n);
                if (step == Step::edit) {
                    kind.save(*a, id, first);
                    a->synchronize();
                    b->synchronize();
                }
                kind.save(*a, id, lost);
                server.queueFault(FakeServerRoute::push,
                                  FakeServerFault::closeAfterCommit().times(2));
                a->synchronize();
                ASSERT_EQ(a->count("SELECT count(*) FROM sync_outbox WHERE state = 'failed'"), 1);
                if (then == Then::edit) {
                    kind.save(*a, id, last);
                } else {
                    kind.remove(*a, id);
                }
                for (int round = 0; round < 4; ++round) {
                    a->synchronize();
                    b->synchronize();
                }
                const auto onServer =
                    server.entity(kConvergenceAccountId, kind.serverType, id.toStdString());
                ASSERT_TRUE(onServer.has_value());
                EXPECT_EQ(onServer->deleted, then == Then::remove);
                const QString sql = QStringLiteral(
                                        "SELECT count(*) FROM %1 WHERE id = ? AND "
                                        "deleted_at IS NULL AND %2 = ?")
                                        .arg(QLatin1String(kind.table), QLatin1String(kind.column));
                for (auto* device : {a.get(), b.get()}) {
                    SCOPED_TRACE(device->deviceId.toStdString());
                    EXPECT_EQ(device->count(sql, {id, last}), then == Then::edit ? 1 : 0);
                    EXPECT_EQ(device->count(QStringLiteral("SELECT count(*) FROM %1 WHERE id = "
                                                           "? AND deleted_at IS NULL")
                                                .arg(QLatin1String(kind.table)),
                                            {id}),
                              then == Then::edit ? 1 : 0);
                    EXPECT_TRUE(runTask(firstOf(device->conflicts->watchUnresolved())).empty());
                }
                expectConverged();
            }
        }
    }
}

// Two devices whose clocks stand still: a push that failed waits for its retry time over the
// cycles that follow.
class ReplacedAccountDataTest : public ::testing::Test, protected TwoCoordinatedDevices {
protected:
    void SetUp() override {
        startDevices(convergenceId('d', 20), convergenceId('d', 21), [this] { return nowMs; });
    }
    void TearDown() override { stopDevices(); }

    static AccountSettingsRecord settings(const QString& offset) {
        return AccountSettingsRecord{
            .utcOffset = offset,
            .reminderTimes = {QStringLiteral("08:30"), QStringLiteral("20:00")}};
    }
    // A task at 10:00 on 6 March, local time at `offset`.
    static RepositoryTaskRecord timedTask(const QString& id, const QString& offset) {
        RepositoryTaskRecord task = taskRecord(id, QStringLiteral("Dentist"), 1024);
        task.scheduledAt = QDateTime(QDate(2024, 3, 6), QTime(7, 0), QTimeZone::utc());
        task.scheduledLocalDate = QDate(2024, 3, 6);
        task.scheduledLocalTime = QStringLiteral("10:00");
        task.utcOffset = offset;
        return task;
    }
    // Another device replaces the account's data while device A's last push waits for its
    // retry: the cycle that the app's start runs finds the retry not due yet, and its pull meets
    // the replacement.
    void replaceWhileARetryWaits() {
        server.bumpGeneration(kConvergenceAccountId);
        runTask(a->coordinator->start(), 60000);
        ASSERT_EQ(a->coordinator->status().errorCode(), QStringLiteral("stale_generation"));
        runTask(a->coordinator->stop());
    }
};

// The user moves to another UTC offset while a timed task is active (the settings and the task's
// new time go in one change), and the push of that change fails without an answer. Before its
// retry is due, another device replaces the account's data. The replaced data drops the task's
// new time, as any unsent write of personal data; the new offset, an account setting, reaches
// the server, and the device goes on synchronizing with its new replica (it used to stop for
// good, asking for a full reset that would have dropped the new offset too).
TEST_F(ReplacedAccountDataTest, ASettingSentWithoutAnAnswerReachesTheServerAfterAReplacement) {
    const struct {
        const char* name;
        FakeServerFault fault;
    } cases[] = {
        {"connection closed before the server took it",
         FakeServerFault::closeBeforeAnswer().times(2)},
        {"answer lost after the server took it", FakeServerFault::closeAfterCommit().times(2)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        DriftAccountSettingsRepository repository(a->store);
        runTask(repository.saveSettings(settings(QStringLiteral("+03:00"))));
        runTask(a->tasks->saveTask(timedTask(convergenceId('8', n), QStringLiteral("+03:00"))));
        a->synchronize();
        ASSERT_EQ(a->count("SELECT count(*) FROM sync_outbox"), 0);
        const QString offset = QStringLiteral("+0%1:00").arg(n);
        server.queueFault(FakeServerRoute::push, c.fault);
        runTask(repository.saveSettings(settings(offset)));
        a->synchronize();
        ASSERT_EQ(a->count("SELECT count(*) FROM sync_outbox WHERE state = 'failed' AND "
                           "next_attempt_at IS NOT NULL"),
                  1);
        replaceWhileARetryWaits();
        for (int round = 0; round < 2; ++round) a->synchronize();
        EXPECT_EQ(a->coordinator->status().phase(), SyncPhase::idle)
            << a->coordinator->status().errorCode().value_or(QString()).toStdString();
        EXPECT_EQ(a->count("SELECT count(*) FROM sync_outbox"), 0);
        EXPECT_EQ(runTask(firstOf(repository.watchSettings())).utcOffset, offset);
        const auto onServer =
            server.entity(kConvergenceAccountId, "account_setting", kConvergenceAccountId);
        ASSERT_TRUE(onServer.has_value());
        EXPECT_EQ(onServer->payload.value("utc_offset", std::string()), offset.toStdString());
        // B learns of the replacement, then takes the new replica.
        b->synchronize();
        b->synchronize();
        EXPECT_EQ(
            runTask(firstOf(DriftAccountSettingsRepository(b->store).watchSettings())).utcOffset,
            offset);
        // Writes go again on the new replica.
        runTask(
            a->tasks->saveTask(taskRecord(convergenceId('6', n), QStringLiteral("Later"), 4096)));
        a->synchronize();
        b->synchronize();
        EXPECT_EQ(b->count("SELECT count(*) FROM notes WHERE id = ? AND deleted_at IS NULL",
                           {convergenceId('6', n)}),
                  1);
    }
}

// A task rescheduled on one device while its text is edited on the other. An edit made once the
// new time arrived keeps both, asking nothing; an edit and a new time made at once are listed
// on the device whose change reached the server second, and its user's decision to keep its own
// change ends with that change on both devices and the server (nothing waits unseen).
TEST_F(TwoDevicesTest, ATaskRescheduledOnOneDeviceWhileEditedOnTheOtherKeepsBoth) {
    enum class Order { editAfterPull, editSentSecond, editSentFirst };
    const struct {
        const char* name;
        Order order;
    } cases[] = {
        {"edited after the new time arrived", Order::editAfterPull},
        {"edit sent after the new time", Order::editSentSecond},
        {"edit sent before the new time", Order::editSentFirst},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const QString id = convergenceId('5', n);
        runTask(a->tasks->saveTask(taskRecord(id, QStringLiteral("Call"), 1024 * n)));
        a->synchronize();
        b->synchronize();
        const auto shownOn = [&](CoordinatedDevice& device) {
            for (const auto& task : runTask(device.tasks->getTasks()))
                if (task.id == id) return task;
            ADD_FAILURE() << "no task";
            return RepositoryTaskRecord();
        };
        const RepositoryTaskRecord shownOnA = shownOn(*a);
        const RepositoryTaskRecord shownOnB = shownOn(*b);
        RepositoryTaskRecord rescheduled = shownOnA;
        rescheduled.scheduledOn = QDate(2024, 4, n);
        RepositoryTaskRecord edited = shownOnB;
        edited.rawContent = QStringLiteral("Call the bank %1").arg(n);
        if (c.order == Order::editSentFirst) {
            runTask(b->tasks->updateTask(shownOnB, edited));
            b->synchronize();
            runTask(a->tasks->updateTask(shownOnA, rescheduled));
            a->synchronize();
        } else {
            runTask(a->tasks->updateTask(shownOnA, rescheduled));
            a->synchronize();
            if (c.order == Order::editAfterPull) b->synchronize();
            runTask(b->tasks->updateTask(shownOnB, edited));
            b->synchronize();
        }
        a->synchronize();
        b->synchronize();
        RepositoryTaskRecord expected = edited;
        expected.scheduledOn = rescheduled.scheduledOn;
        if (c.order != Order::editAfterPull) {
            CoordinatedDevice& second = c.order == Order::editSentFirst ? *a : *b;
            const auto listed = runTask(firstOf(second.conflicts->watchUnresolved()));
            ASSERT_EQ(listed.size(), 1u);
            runTask(second.conflicts->resolve(listed.front().conflictId,
                                              SyncConflictResolution::useLocal, {}, {}));
            expected = c.order == Order::editSentFirst ? rescheduled : edited;
        }
        for (int round = 0; round < 2; ++round) {
            a->synchronize();
            b->synchronize();
        }
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_TRUE(runTask(firstOf(device->conflicts->watchUnresolved())).empty());
            const RepositoryTaskRecord task = shownOn(*device);
            EXPECT_EQ(task.rawContent, expected.rawContent);
            EXPECT_EQ(task.scheduledOn, expected.scheduledOn);
        }
        expectConverged();
    }
}

// Two devices rename different pages (or categories) to one title, and the answer to this
// device's rename is lost after the server took it: whichever page holds the smaller id, both
// pages stay, one with the title and the other with the first numbered form, each with its own
// text, on both devices and the server.
TEST_F(TwoDevicesTest, RenamesToOneTitleWhileTheAnswerToOneIsLostKeepBothPages) {
    int n = 0;
    for (const bool mineFirst : {true, false}) {
        SCOPED_TRACE(mineFirst ? "A's page has the smaller id" : "B's page has the smaller id");
        ++n;
        const QString mine = convergenceId('3', 10 * n + (mineFirst ? 1 : 2));
        const QString theirs = convergenceId('3', 10 * n + (mineFirst ? 2 : 1));
        const QString title = QStringLiteral("Budget %1").arg(n);
        runTask(a->pages->savePage(
            pageRecord(mine, QStringLiteral("Mine %1").arg(n), QStringLiteral("mine"))));
        runTask(a->pages->savePage(
            pageRecord(theirs, QStringLiteral("Theirs %1").arg(n), QStringLiteral("theirs"))));
        a->synchronize();
        b->synchronize();
        const auto rename = [&](CoordinatedDevice& device, const QString& id) {
            const auto shown = runTask(firstOf(device.pages->watchPage(id)));
            ASSERT_TRUE(shown.has_value());
            PrivatePageRecord edited = *shown;
            edited.title = title;
            runTask(device.pages->updatePage(*shown, edited));
        };
        rename(*a, mine);
        server.queueFault(FakeServerRoute::push, FakeServerFault::closeAfterCommit().times(2));
        a->synchronize();
        rename(*b, theirs);
        b->synchronize();
        for (int round = 0; round < 3; ++round) {
            a->synchronize();
            b->synchronize();
        }
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            QStringList pages;
            for (const auto& row : device->rows(
                     "SELECT title, content FROM documents WHERE id IN (?, ?) AND deleted_at IS "
                     "NULL ORDER BY title",
                     {mine, theirs}))
                pages << row.text("title") + (row.text("content").contains(QStringLiteral("mine"))
                                                  ? QStringLiteral(": mine")
                                                  : QStringLiteral(": theirs"));
            EXPECT_EQ(pages.size(), 2);
            ASSERT_FALSE(pages.isEmpty());
            EXPECT_TRUE(pages.front().startsWith(title + QStringLiteral(":")))
                << pages.join(", ").toStdString();
            EXPECT_TRUE(pages.back().startsWith(title + QStringLiteral(" (2):")))
                << pages.join(", ").toStdString();
        }
        expectConverged();
    }
}

// Another device replaces the account's data, and this device's download of the new data is cut
// off after its first page: by a lost connection (the app is then closed and opened again), or
// by the server forgetting the download. Meanwhile the user's writes are refused, not taken and
// lost; once the download ends they go again, and every entry sent before the replacement is
// back on both devices.
TEST_F(TwoDevicesTest, ADownloadCutOffAfterAReplacementRefusesWritesUntilItEndsAndLosesNothing) {
    constexpr int kTasks = 130;
    const struct {
        const char* name;
        FakeServerFault fault;
        bool reopen;
    } cases[] = {
        {"connection lost, app closed", FakeServerFault::closeBeforeAnswer().after(1).times(2),
         true},
        {"download forgotten by the server", FakeServerFault::expiredBootstrapCursor().after(1),
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        for (int i = 0; i < kTasks; ++i)
            runTask(
                a->tasks->saveTask(taskRecord(convergenceId('2', 1000 * n + i),
                                              QStringLiteral("Task %1").arg(i), 1024 * (i + 1))));
        a->synchronize();
        ASSERT_EQ(a->count("SELECT count(*) FROM sync_outbox"), 0);
        server.bumpGeneration(kConvergenceAccountId);
        a->synchronize();
        ASSERT_EQ(a->coordinator->status().errorCode(), QStringLiteral("stale_generation"));
        server.queueFault(FakeServerRoute::bootstrap, c.fault);
        a->synchronize();
        const QString late = convergenceId('1', n);
        if (c.reopen) {
            // Writes wait for the new data: the user's save is refused, not kept and lost.
            EXPECT_THROW(runTask(a->tasks->saveTask(
                             taskRecord(late, QStringLiteral("Written while away"), 1))),
                         RepositoryWritesPaused);
            a->reopen();
            a->initialize();
            EXPECT_THROW(runTask(a->tasks->saveTask(
                             taskRecord(late, QStringLiteral("Written while away"), 1))),
                         RepositoryWritesPaused);
            a->synchronize();
        }
        ASSERT_EQ(a->coordinator->status().phase(), SyncPhase::idle)
            << a->coordinator->status().errorCode().value_or(QString()).toStdString();
        runTask(a->tasks->saveTask(taskRecord(late, QStringLiteral("Written after"), 1)));
        for (int round = 0; round < 2; ++round) {
            a->synchronize();
            b->synchronize();
        }
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(device->count("SELECT count(*) FROM notes WHERE id LIKE '2%' AND "
                                    "deleted_at IS NULL AND raw_content LIKE 'Task %'"),
                      n * kTasks);
            EXPECT_EQ(device->count("SELECT count(*) FROM notes WHERE id = ? AND deleted_at IS "
                                    "NULL",
                                    {late}),
                      1);
        }
        expectConverged();
    }
}

// The session runs out while a file goes to the server (its place asked for, or its bytes sent)
// or comes to the other device. Once the user has signed in again, the synchronization they ask
// for takes the file on its way: it reaches the other device whole, and nothing waits. The
// transfer used to fail for good, so a file added on one device never reached the account.
TEST_F(TwoDevicesTest, AFileOnItsWayWhenTheSessionRanOutGoesOnceTheUserSignsInAgain) {
    const struct {
        const char* name;
        FakeServerRoute route;
        bool onA;  // the file's upload; else B's download
    } cases[] = {
        {"place asked for", FakeServerRoute::allocate, true},
        {"bytes sent", FakeServerRoute::upload, true},
        {"bytes fetched", FakeServerRoute::download, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const QString note = convergenceId('7', 600 + n);
        runTask(a->tasks->saveTask(taskRecord(note, QStringLiteral("Receipts"), 1024 * n)));
        a->synchronize();
        b->synchronize();
        const QString attachment = convergenceId('8', 600 + n);
        const QByteArray bytes(2000 + n, char('a' + n));
        attachFile(*a->blobGateway, *a->attachments, attachment, note, bytes, true);
        CoordinatedDevice& device = c.onA ? *a : *b;
        if (!c.onA) {
            a->synchronize();
            b->synchronize();
            runTask(b->blobGateway->queueDownload(attachment));
        }
        server.queueFault(c.route, FakeServerFault::error(401, "unauthenticated"));
        device.synchronize();
        ASSERT_EQ(device.coordinator->status().phase(), SyncPhase::authRequired);
        runTask(device.session->save(kAccountUuid, QStringLiteral("token")));
        device.synchronize();
        EXPECT_EQ(device.coordinator->status().phase(), SyncPhase::idle)
            << device.coordinator->status().errorCode().value_or(QString()).toStdString();
        if (c.onA) {
            ASSERT_TRUE(
                server.entity(kConvergenceAccountId, "attachment", attachment.toStdString()));
            b->synchronize();
            runTask(b->blobGateway->queueDownload(attachment));
            b->synchronize();
        }
        QFile blob(b->blobs->paths().blobFile(attachment));
        ASSERT_TRUE(blob.open(QIODevice::ReadOnly));
        EXPECT_EQ(blob.readAll(), bytes);
        for (auto* each : {a.get(), b.get()}) {
            SCOPED_TRACE(each->deviceId.toStdString());
            EXPECT_EQ(each->count("SELECT count(*) FROM attachment_transfers"), 0);
            EXPECT_EQ(each->count("SELECT count(*) FROM sync_outbox"), 0);
        }
    }
}

// A file is attached to a note and uploaded, and its entry does not reach the server (the push
// fails) before another device replaces the account's data. The attachment goes with the other
// unsent writes; the device is left with no transfer or change waiting for it, and a file
// attached afterwards reaches the other device.
TEST_F(TwoDevicesTest, AFileUploadedButNotSentBeforeAReplacementLeavesNothingWaiting) {
    const QString note = convergenceId('5', 61);
    runTask(a->tasks->saveTask(taskRecord(note, QStringLiteral("Scan receipts"), 1024)));
    a->synchronize();
    b->synchronize();
    server.queueFault(FakeServerRoute::push, FakeServerFault::closeBeforeAnswer().times(2));
    attachFile(*b->blobGateway, *b->attachments, convergenceId('5', 62), note, QByteArray(500, 'x'),
               true);
    b->synchronize();
    ASSERT_EQ(server.blobs(kConvergenceAccountId).size(), 1u);
    ASSERT_FALSE(
        server.entity(kConvergenceAccountId, "attachment", convergenceId('5', 62).toStdString()));
    server.bumpGeneration(kConvergenceAccountId);
    for (int round = 0; round < 3; ++round) b->synchronize();
    EXPECT_EQ(b->count("SELECT count(*) FROM attachment_transfers"), 0);
    EXPECT_EQ(b->count("SELECT count(*) FROM notes WHERE id = ? AND deleted_at IS NULL", {note}),
              1);
    const QString later = convergenceId('5', 63);
    const QByteArray bytes(700, 'y');
    attachFile(*b->blobGateway, *b->attachments, later, note, bytes, true);
    for (int round = 0; round < 2; ++round) {
        b->synchronize();
        a->synchronize();
        a->synchronize();
    }
    const auto files = runTask(firstOf(a->attachments->watchAttachments(note)));
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files.front().id, later);
    EXPECT_EQ(downloaded(*a, later), bytes);
    expectConverged();
}

// A person is renamed on one device to the name that the other device gives a new person (with
// the same alias): both people stay, each with its own name, alias and event, on both devices
// and the server, whichever change reaches the server first.
TEST_F(TwoDevicesTest, APersonRenamedToTheNameOfAPersonAddedElsewhereKeepsBothPeople) {
    int n = 0;
    for (const bool renameFirst : {true, false}) {
        SCOPED_TRACE(renameFirst ? "rename sent first" : "new person sent first");
        ++n;
        const QString renamed = convergenceId('b', 70 + n);
        const QString added = convergenceId('b', 80 + n);
        PersonRecord bob;
        bob.id = renamed;
        bob.displayName = QStringLiteral("Bob %1").arg(n);
        runTask(a->people->savePerson(bob));
        a->synchronize();
        b->synchronize();
        const QString name = QStringLiteral("Ann %1").arg(n);
        const auto shown = runTask(firstOf(a->people->watchPerson(renamed)));
        ASSERT_TRUE(shown.has_value());
        PersonRecord edited = *shown;
        edited.displayName = name;
        edited.aliases = {QStringLiteral("Annie %1").arg(n)};
        runTask(a->people->updatePerson(*shown, edited));
        PersonRecord ann;
        ann.id = added;
        ann.displayName = name;
        ann.aliases = {QStringLiteral("Annie %1").arg(n)};
        runTask(b->people->savePerson(ann));
        saveMetEvent(*b, added, convergenceId('c', 80 + n), QStringLiteral("Met Ann"));
        if (renameFirst) {
            a->synchronize();
            b->synchronize();
        } else {
            b->synchronize();
            a->synchronize();
        }
        for (int round = 0; round < 2; ++round) {
            a->synchronize();
            b->synchronize();
        }
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_TRUE(runTask(firstOf(device->conflicts->watchUnresolved())).empty());
            for (const QString& id : {renamed, added}) {
                const auto person = runTask(firstOf(device->people->watchPerson(id)));
                ASSERT_TRUE(person.has_value());
                EXPECT_EQ(person->displayName, name);
                EXPECT_EQ(person->aliases, QStringList{QStringLiteral("Annie %1").arg(n)});
            }
            EXPECT_EQ(device->count("SELECT count(*) FROM person_events WHERE person_id = ? AND "
                                    "deleted_at IS NULL",
                                    {added}),
                      1);
        }
        expectConverged();
    }
}

// The answer to a person's rename is lost after the server took it; the other device pulls the
// rename and writes down how they met, and this device renames the person again before its
// retry. The retry is taken as the first rename; the second meets the other device's change and
// is listed for the user, whose decision to keep it ends with the last name on both devices and
// the server, and nothing waits unseen.
TEST_F(TwoDevicesTest, ARenameMadeWhileTheLastWasUnansweredMeetsTheOtherDevicesEditOnce) {
    const QString id = convergenceId('b', 91);
    PersonRecord person;
    person.id = id;
    person.displayName = QStringLiteral("Bob");
    runTask(a->people->savePerson(person));
    a->synchronize();
    b->synchronize();
    const auto rename = [&](CoordinatedDevice& device, auto change) {
        const auto shown = runTask(firstOf(device.people->watchPerson(id)));
        ASSERT_TRUE(shown.has_value());
        PersonRecord edited = *shown;
        change(edited);
        runTask(device.people->updatePerson(*shown, edited));
    };
    rename(*a, [](PersonRecord& p) { p.displayName = QStringLiteral("Robert"); });
    server.queueFault(FakeServerRoute::push, FakeServerFault::closeAfterCommit().times(2));
    a->synchronize();
    ASSERT_EQ(a->count("SELECT count(*) FROM sync_outbox WHERE state = 'failed'"), 1);
    b->synchronize();
    rename(*b, [](PersonRecord& p) { p.howWeMet = QStringLiteral("At the lake"); });
    b->synchronize();
    rename(*a, [](PersonRecord& p) { p.displayName = QStringLiteral("Rob"); });
    for (int round = 0; round < 2; ++round) {
        a->synchronize();
        b->synchronize();
    }
    const auto listed = runTask(firstOf(a->conflicts->watchUnresolved()));
    ASSERT_LE(listed.size(), 1u);
    if (!listed.isEmpty())
        runTask(a->conflicts->resolve(listed.front().conflictId, SyncConflictResolution::useLocal,
                                      {}, {}));
    for (int round = 0; round < 2; ++round) {
        a->synchronize();
        b->synchronize();
    }
    for (auto* device : {a.get(), b.get()}) {
        SCOPED_TRACE(device->deviceId.toStdString());
        EXPECT_TRUE(runTask(firstOf(device->conflicts->watchUnresolved())).empty());
        const auto now = runTask(firstOf(device->people->watchPerson(id)));
        ASSERT_TRUE(now.has_value());
        EXPECT_EQ(now->displayName, QStringLiteral("Rob"));
        // Asked nothing, the user keeps the other device's change too.
        if (listed.isEmpty()) EXPECT_EQ(now->howWeMet, QStringLiteral("At the lake"));
    }
    expectConverged();
}

// Both devices change the account's settings; B's change reaches the server first, then another
// device replaces the account's data while A still holds its change and a task it wrote. A's
// settings change is listed for the user, who can keep it: it reaches the server and both
// devices, and A goes on synchronizing with the new data (the task went with the replacement).
TEST_F(ReplacedAccountDataTest, ASettingsConflictMetDuringAReplacementCanBeDecided) {
    DriftAccountSettingsRepository onA(a->store);
    DriftAccountSettingsRepository onB(b->store);
    runTask(onA.saveSettings(settings(QStringLiteral("+01:00"))));
    a->synchronize();
    b->synchronize();
    runTask(onA.saveSettings(settings(QStringLiteral("+02:00"))));
    runTask(a->tasks->saveTask(taskRecord(convergenceId('6', 90), QStringLiteral("Unsent"), 1)));
    runTask(onB.saveSettings(settings(QStringLiteral("+05:00"))));
    b->synchronize();
    server.bumpGeneration(kConvergenceAccountId);
    for (int round = 0; round < 3; ++round) a->synchronize();
    const auto listed = runTask(firstOf(a->conflicts->watchUnresolved()));
    ASSERT_EQ(listed.size(), 1u)
        << a->coordinator->status().errorCode().value_or(QString()).toStdString();
    runTask(
        a->conflicts->resolve(listed.front().conflictId, SyncConflictResolution::useLocal, {}, {}));
    for (int round = 0; round < 3; ++round) {
        a->synchronize();
        b->synchronize();
    }
    EXPECT_EQ(a->coordinator->status().phase(), SyncPhase::idle)
        << a->coordinator->status().errorCode().value_or(QString()).toStdString();
    EXPECT_EQ(a->count("SELECT count(*) FROM sync_outbox"), 0);
    EXPECT_TRUE(runTask(firstOf(a->conflicts->watchUnresolved())).empty());
    EXPECT_EQ(runTask(firstOf(onA.watchSettings())).utcOffset, QStringLiteral("+02:00"));
    EXPECT_EQ(runTask(firstOf(onB.watchSettings())).utcOffset, QStringLiteral("+02:00"));
}

// Another device replaces the account's data while this device holds a new UTC offset, and the
// connection drops while the offset is being sent ahead of the new data. A synchronization the
// user then asks for sends it at once, as it does any change waiting for its retry (a cycle of
// the app's own waits for the retry time): the offset reaches the server and the other device,
// and the device goes on with the new data. Both used to report that the settings could not be
// sent, offering only the full reset that drops them, until the retry time came.
TEST_F(ReplacedAccountDataTest, ASettingCutOffOnItsWayBeforeAReplacementGoesWhenTheUserSyncs) {
    DriftAccountSettingsRepository onA(a->store);
    runTask(onA.saveSettings(settings(QStringLiteral("+01:00"))));
    runTask(a->tasks->saveTask(timedTask(convergenceId('8', 40), QStringLiteral("+01:00"))));
    a->synchronize();
    b->synchronize();
    runTask(onA.saveSettings(settings(QStringLiteral("+04:00"))));
    server.bumpGeneration(kConvergenceAccountId);
    a->synchronize();
    ASSERT_EQ(a->coordinator->status().errorCode(), QStringLiteral("stale_generation"));
    server.queueFault(FakeServerRoute::push, FakeServerFault::closeBeforeAnswer().times(2));
    a->synchronize();
    ASSERT_EQ(a->coordinator->status().phase(), SyncPhase::offline)
        << a->coordinator->status().errorCode().value_or(QString()).toStdString();
    // The cycle that the app's start runs before the retry time waits for it too.
    runTask(a->coordinator->start(), 60000);
    EXPECT_EQ(a->coordinator->status().errorCode(), QStringLiteral("stale_generation"));
    runTask(a->coordinator->stop());
    a->synchronize();
    EXPECT_EQ(a->coordinator->status().phase(), SyncPhase::idle)
        << a->coordinator->status().errorCode().value_or(QString()).toStdString();
    EXPECT_EQ(a->count("SELECT count(*) FROM sync_outbox"), 0);
    const auto onServer =
        server.entity(kConvergenceAccountId, "account_setting", kConvergenceAccountId);
    ASSERT_TRUE(onServer.has_value());
    EXPECT_EQ(onServer->payload.value("utc_offset", std::string()), "+04:00");
    EXPECT_EQ(runTask(firstOf(onA.watchSettings())).utcOffset, QStringLiteral("+04:00"));
    b->synchronize();
    b->synchronize();
    EXPECT_EQ(runTask(firstOf(DriftAccountSettingsRepository(b->store).watchSettings())).utcOffset,
              QStringLiteral("+04:00"));
}

// The user moves to another UTC offset while a timed task is active, and the server refuses that
// change over the task, which the other device changed first; the answer is lost on its way.
// Another device then replaces the account's data before the retry is due. The reset sends the
// change again to learn what became of it, and the answer, the refusal, does not stop it: the task
// goes with the replaced data, the offset reaches the server and the other device in the same
// synchronization, and nothing is left to decide. That synchronization used to end reporting
// settings that could not be sent, offering only the full reset that drops them.
TEST_F(ReplacedAccountDataTest, AnOffsetRefusedOverATaskWithItsAnswerLostGoesWithTheReset) {
    DriftAccountSettingsRepository onA(a->store);
    runTask(onA.saveSettings(settings(QStringLiteral("+01:00"))));
    const QString id = convergenceId('8', 60);
    runTask(a->tasks->saveTask(timedTask(id, QStringLiteral("+01:00"))));
    a->synchronize();
    b->synchronize();
    RepositoryTaskRecord shown;
    for (const auto& task : runTask(b->tasks->getTasks()))
        if (task.id == id) shown = task;
    RepositoryTaskRecord edited = shown;
    edited.rawContent = QStringLiteral("Dentist, bring the card");
    runTask(b->tasks->updateTask(shown, edited));
    b->synchronize();
    runTask(onA.saveSettings(settings(QStringLiteral("+03:00"))));
    server.queueFault(FakeServerRoute::push, FakeServerFault::closeAfterCommit().times(2));
    a->synchronize();
    ASSERT_EQ(a->count("SELECT count(*) FROM sync_outbox WHERE state = 'failed' AND "
                       "next_attempt_at IS NOT NULL"),
              1);
    replaceWhileARetryWaits();
    a->synchronize();
    EXPECT_EQ(a->coordinator->status().phase(), SyncPhase::idle)
        << a->coordinator->status().errorCode().value_or(QString()).toStdString();
    EXPECT_EQ(a->count("SELECT count(*) FROM sync_outbox"), 0);
    EXPECT_TRUE(runTask(firstOf(a->conflicts->watchUnresolved())).empty());
    const auto onServer =
        server.entity(kConvergenceAccountId, "account_setting", kConvergenceAccountId);
    ASSERT_TRUE(onServer.has_value());
    EXPECT_EQ(onServer->payload.value("utc_offset", std::string()), "+03:00");
    b->synchronize();
    b->synchronize();
    for (auto* device : {a.get(), b.get()}) {
        SCOPED_TRACE(device->deviceId.toStdString());
        EXPECT_EQ(runTask(firstOf(DriftAccountSettingsRepository(device->store).watchSettings()))
                      .utcOffset,
                  QStringLiteral("+03:00"));
        EXPECT_EQ(device->count("SELECT count(*) FROM notes WHERE id = ? AND raw_content = ? AND "
                                "deleted_at IS NULL",
                                {id, edited.rawContent}),
                  1);
    }
}

// The server refuses a new UTC offset for good (alone, or with the timed task it moves), and this
// device undoes it, as it does any change the server refuses so. Another device then replaces
// the account's data: the refused change, with nothing left to send, does not hold up the reset;
// the device goes on with the new data and its next writes reach the other device. It used to
// stop for good, asking for the full reset.
TEST_F(ReplacedAccountDataTest, ASettingRefusedForGoodDoesNotHoldUpAReplacement) {
    const struct {
        const char* name;
        bool withTask;
    } cases[] = {{"offset alone", false}, {"offset with a timed task", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        DriftAccountSettingsRepository onA(a->store);
        runTask(onA.saveSettings(settings(QStringLiteral("+01:00"))));
        const QString id = convergenceId('8', 80 + n);
        if (c.withTask) runTask(a->tasks->saveTask(timedTask(id, QStringLiteral("+01:00"))));
        a->synchronize();
        runTask(onA.saveSettings(settings(QStringLiteral("+04:00"))));
        server.queueFault(FakeServerRoute::push, FakeServerFault::error(400, "validation_error"));
        a->synchronize();
        ASSERT_EQ(a->coordinator->status().errorCode(), QStringLiteral("validation_error"));
        ASSERT_EQ(runTask(firstOf(onA.watchSettings())).utcOffset, QStringLiteral("+01:00"));
        server.bumpGeneration(kConvergenceAccountId);
        for (int round = 0; round < 2; ++round) a->synchronize();
        EXPECT_EQ(a->coordinator->status().phase(), SyncPhase::idle)
            << a->coordinator->status().errorCode().value_or(QString()).toStdString();
        EXPECT_EQ(a->count("SELECT count(*) FROM sync_outbox"), 0);
        EXPECT_EQ(runTask(firstOf(onA.watchSettings())).utcOffset, QStringLiteral("+01:00"));
        const QString later = convergenceId('6', 80 + n);
        runTask(a->tasks->saveTask(taskRecord(later, QStringLiteral("Later"), 4096 * n)));
        a->synchronize();
        b->synchronize();
        b->synchronize();
        EXPECT_EQ(
            b->count("SELECT count(*) FROM notes WHERE id = ? AND deleted_at IS NULL", {later}), 1);
        EXPECT_EQ(
            runTask(firstOf(DriftAccountSettingsRepository(b->store).watchSettings())).utcOffset,
            QStringLiteral("+01:00"));
    }
}

// Both devices change the UTC offset, this one's change (alone, or with the move of a timed task
// it had just added) meets the other's, and another device then replaces the account's data. The
// user's decision on the listed settings conflict, whichever side it keeps, reaches the server and
// both devices, also when the app is closed and opened again before it is sent; nothing is left
// waiting. A change that carried a task's move used to stop the reset for good.
TEST_F(ReplacedAccountDataTest, EachDecisionOnOffsetsMetDuringAReplacementReachesBothDevices) {
    const struct {
        const char* name;
        SyncConflictResolution resolution;
        bool mixed;
        bool reopen;
    } cases[] = {
        {"keep theirs", SyncConflictResolution::keepServer, false, false},
        {"keep theirs, mixed", SyncConflictResolution::keepServer, true, false},
        {"keep mine, reopened", SyncConflictResolution::useLocal, false, true},
        {"keep mine, mixed, reopened", SyncConflictResolution::useLocal, true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        DriftAccountSettingsRepository onA(a->store);
        DriftAccountSettingsRepository onB(b->store);
        runTask(onA.saveSettings(settings(QStringLiteral("+01:00"))));
        a->synchronize();
        b->synchronize();
        if (c.mixed) {
            // The new task goes on its own; the offset's move of it goes with the offset.
            runTask(a->tasks->saveTask(
                timedTask(convergenceId('8', 90 + n), QStringLiteral("+01:00"))));
        }
        const QString mine = QStringLiteral("+0%1:00").arg(n + 1);
        const QString theirs = QStringLiteral("-0%1:00").arg(n + 1);
        runTask(onB.saveSettings(settings(theirs)));
        b->synchronize();
        runTask(onA.saveSettings(settings(mine)));
        a->synchronize();
        server.bumpGeneration(kConvergenceAccountId);
        for (int round = 0; round < 3; ++round) a->synchronize();
        const auto listed = runTask(firstOf(a->conflicts->watchUnresolved()));
        ASSERT_EQ(listed.size(), 1u)
            << a->coordinator->status().errorCode().value_or(QString()).toStdString();
        EXPECT_EQ(listed.front().entityType, QStringLiteral("account_setting"));
        runTask(a->conflicts->resolve(listed.front().conflictId, c.resolution, {}, {}));
        if (c.reopen) {
            a->reopen();
            a->initialize();
        }
        for (int round = 0; round < 3; ++round) {
            a->synchronize();
            b->synchronize();
        }
        const QString kept = c.resolution == SyncConflictResolution::useLocal ? mine : theirs;
        EXPECT_EQ(a->coordinator->status().phase(), SyncPhase::idle)
            << a->coordinator->status().errorCode().value_or(QString()).toStdString();
        EXPECT_EQ(a->count("SELECT count(*) FROM sync_outbox"), 0);
        EXPECT_TRUE(runTask(firstOf(a->conflicts->watchUnresolved())).empty());
        EXPECT_EQ(
            runTask(firstOf(DriftAccountSettingsRepository(a->store).watchSettings())).utcOffset,
            kept);
        EXPECT_EQ(
            runTask(firstOf(DriftAccountSettingsRepository(b->store).watchSettings())).utcOffset,
            kept);
        const auto onServer =
            server.entity(kConvergenceAccountId, "account_setting", kConvergenceAccountId);
        EXPECT_EQ(onServer->payload.value("utc_offset", std::string()), kept.toStdString());
        if (c.mixed) runTask(a->tasks->deleteTask(convergenceId('8', 90 + n)));
        a->synchronize();
        b->synchronize();
    }
}
