#include "application/scope/drift_app_bindings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include "application/no_network_online_app_services.h"
#include "application/scope/app_dependency_container.h"
#include "data/database/sqlite_error.h"
#include "data/in_memory/in_memory_sync_coordinator.h"
#include "domain/sync/local_only_sync_coordinator.h"
#include "support/scope_fixture.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// Has to be the key readSyncDeviceId uses: the tests seed this preference and then expect the
// returned id to be stored under it.
const QString kDeviceIdKey = QStringLiteral("sync_v5.device_id");
const RepositoryScope kBindingsAccountScope =
    RepositoryScope::onlineAccount(QString::fromStdString(kAccount));

class DriftAppBindingsTest : public ::testing::Test {
protected:
    std::shared_ptr<DriftAppBindings> open(const RepositoryScope& scope,
                                           DriftAppBindingsOptions options) {
        // Exceptions thrown inside the coroutine come out of runTask, which is why the tests can
        // wrap this helper in EXPECT_THROW or try.
        return runTask(DriftAppBindings::open(scope, fixture_.preferences, std::move(options)));
    }

    ScopeEnvironmentFixture fixture_;
};

}  // namespace

TEST_F(DriftAppBindingsTest, ALocalProfileGetsTheLocalVariantsAndNoDeviceId) {
    auto bindings = open(kLocalScope, fixture_.bindingsOptions());
    EXPECT_EQ(bindings->scope(), kLocalScope);
    EXPECT_EQ(bindings->syncCoordinator->mode(), SyncCoordinatorMode::localOnly);
    EXPECT_NE(std::dynamic_pointer_cast<LocalOnlySyncCoordinator>(bindings->syncCoordinator),
              nullptr);
    EXPECT_FALSE(bindings->sharedPagesRepository->isAvailable());
    EXPECT_EQ(bindings->syncStore, nullptr);
    // The preference has to be absent: a local profile must not create a sync identity as a side
    // effect of opening.
    EXPECT_EQ(runTask(fixture_.preferences->readText(kDeviceIdKey)), std::nullopt);
    runTask(bindings->close());
    // The test still holds the bindings here, so a count of zero shows that close() released the
    // file, not the destructor.
    EXPECT_EQ(openDescriptorsOf(fixture_.databaseFile(kLocalScope)), 0);
}

// The attachment folders are made ready while the database opens: a database that cannot
// open is still the failure given, and the next opening has its attachments at once.
TEST_F(DriftAppBindingsTest, ADatabaseThatCannotOpenIsTheFailureGiven) {
    const QString file = fixture_.databaseFile(kLocalScope);
    ASSERT_TRUE(QDir().mkpath(file));  // a folder where the database file belongs
    EXPECT_THROW(open(kLocalScope, fixture_.bindingsOptions()), SqliteError);
    // The obstacle has to go first, or the second opening would fail in the same way as the first.
    ASSERT_TRUE(QDir(file).removeRecursively());

    auto bindings = open(kLocalScope, fixture_.bindingsOptions());
    const QString id = QStringLiteral("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
    const auto blob = runTask(
        bindings->attachmentStore->importBytes(id, LocalAttachmentStore::singleChunk("bytes")));
    // "bytes" is five characters long, so a complete import reports a size of 5.
    EXPECT_EQ(blob.sizeBytes, 5);
    EXPECT_TRUE(QFileInfo::exists(bindings->attachmentStore->paths().blobFile(id)));
    runTask(bindings->close());
}

TEST_F(DriftAppBindingsTest, AnAccountWithoutTransportsGetsTheInMemoryVariants) {
    auto bindings = open(kBindingsAccountScope, fixture_.bindingsOptions());
    EXPECT_NE(std::dynamic_pointer_cast<InMemorySyncCoordinator>(bindings->syncCoordinator),
              nullptr);
    EXPECT_EQ(bindings->syncCoordinator->status().phase(), SyncPhase::idle);
    EXPECT_TRUE(bindings->syncCoordinator->status().hasInstalledSnapshot());
    EXPECT_TRUE(bindings->sharedPagesRepository->isAvailable());
    EXPECT_EQ(bindings->sharedPagesRepository->scope(), kBindingsAccountScope);
    // An account scope alone does not create a device id; in these tests it appears once options
    // carry a sync transport.
    EXPECT_EQ(runTask(fixture_.preferences->readText(kDeviceIdKey)), std::nullopt);
    // Such bindings pass the online container's checks.
    auto container = AppDependencyContainer::onlineAccount(
        bindings, std::make_shared<NoNetworkOnlineAppServices>(kBindingsAccountScope),
        kBindingsAccountScope);
    EXPECT_EQ(container->readLocalDatabaseUsage, nullptr);
    // The bindings are not closed separately here, so the descriptor count below also proves that
    // closing the container closes the bindings it was given.
    runTask(container->close());
    EXPECT_EQ(openDescriptorsOf(fixture_.databaseFile(kBindingsAccountScope)), 0);
}

TEST_F(DriftAppBindingsTest, AStoredDeviceIdIsKeptOnlyInCanonicalLowerCase) {
    const QString valid = QStringLiteral("3f2b8c1e-4d5a-4b6c-9d7e-0f1a2b3c4d5e");
    // An empty stored value means the key is absent; kept says whether the stored id must come
    // back unchanged or be replaced by a new one.
    struct Case {
        std::optional<QString> stored;
        bool kept;
    };
    // The refused UUIDs each break one rule. The third group must start with version digit 4, and
    // the fourth must start with 8, 9, a or b: the c in cd7e is 1100 in binary, outside the 10xx
    // pattern. The upper-case row is the valid id with only its case changed.
    const Case cases[] = {
        {std::nullopt, false},
        {valid, true},
        {valid.toUpper(), false},
        {QStringLiteral("3f2b8c1e-4d5a-9b6c-9d7e-0f1a2b3c4d5e"), false},  // version 9
        {QStringLiteral("3f2b8c1e-4d5a-4b6c-cd7e-0f1a2b3c4d5e"), false},  // variant c
        {QStringLiteral("not a uuid"), false},
    };
    for (const auto& c : cases) {
        // The preferences outlive each round, and the previous round left an id behind, so a case
        // without a value has to remove the key explicitly.
        if (c.stored)
            runTask(fixture_.preferences->write(kDeviceIdKey, *c.stored));
        else
            runTask(fixture_.preferences->remove(kDeviceIdKey));
        const QString id = runTask(readSyncDeviceId(fixture_.preferences));
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("(none)")).toStdString());
        if (c.kept) {
            EXPECT_EQ(id, *c.stored);
        } else {
            // A refused value must be replaced, not repaired: for the upper-case case, the new id
            // may not be the stored one, and it must itself be canonical and lower case.
            EXPECT_NE(id, c.stored.value_or(QString()));
            EXPECT_TRUE(RepositoryScope::isCanonicalUuid(id));
            EXPECT_EQ(id, id.toLower());
        }
        // Whether kept or newly made, the returned id must be the persisted one, so that the next
        // read gives the same device id.
        EXPECT_EQ(runTask(fixture_.preferences->readText(kDeviceIdKey)), id);
    }
}

TEST_F(DriftAppBindingsTest, AnAccountWithASyncTransportGetsTheWiredCoordinatorAndTheDeviceId) {
    auto session = std::make_shared<MemorySyncV5Session>();
    auto options = fixture_.bindingsOptions();
    // The transport gets a loopback address and a port meant to be closed, so the test depends on
    // no server; it only needs a transport to be present.
    options.syncTransport = std::make_shared<HttpSyncV5Transport>(
        fixedBaseUri(closedLoopbackPort()), session, kBindingsAccountScope.uuid());
    auto bindings = open(kBindingsAccountScope, options);
    // The fixture's factory records the coordinator it built last. Copying the shared pointer
    // keeps it alive for the checks, which compare it with the one in the bindings.
    auto coordinator = *fixture_.accountSync.last;
    ASSERT_NE(coordinator, nullptr);
    EXPECT_EQ(bindings->syncCoordinator, coordinator);
    EXPECT_EQ(coordinator->initializations, 1);
    EXPECT_EQ(coordinator->inputs.deviceId, runTask(fixture_.preferences->readText(kDeviceIdKey)));
    EXPECT_EQ(coordinator->inputs.store, bindings->syncStore);
    EXPECT_NE(coordinator->inputs.attachmentWorker, nullptr);
    runTask(bindings->close());
    // The test made this transport and closes it itself, after the bindings whose coordinator was
    // wired to it.
    runTask(options.syncTransport->close());
}

// Every step of the opening after the database is open, failing in turn, leaves nothing open
// and passes its own failure on: also when what failed still holds the database (here the
// coordinator's factory, which keeps its inputs).
TEST_F(DriftAppBindingsTest, AFailingOpeningStepClosesTheDatabase) {
    const char* const kCoordinator = "coordinator";
    // The binding_steps names are announced through beforeStep. kCoordinator is this test's own
    // name for a failure inside the factory, which beforeStep does not report.
    for (const char* failing : {binding_steps::deviceId, binding_steps::wiring, kCoordinator,
                                binding_steps::attachmentStorage, binding_steps::syncInitialize}) {
        SCOPED_TRACE(failing);
        auto session = std::make_shared<MemorySyncV5Session>();
        auto options = fixture_.bindingsOptions();
        options.syncTransport = std::make_shared<HttpSyncV5Transport>(
            fixedBaseUri(closedLoopbackPort()), session, kBindingsAccountScope.uuid());
        QStringList reached;
        // Compares the text of the names, not their addresses, since equal C strings need not
        // share a pointer.
        const auto fail = [failing](const char* step) {
            if (QLatin1String(step) == QLatin1String(failing))
                throw SystemError(QStringLiteral("step failed: ") + QLatin1String(step));
        };
        // The step is recorded before it may throw, so the failing step is the last entry in
        // reached. Capturing reached by reference is fine because the opening ends within this
        // iteration.
        options.beforeStep = [&reached, fail](const char* step) {
            reached.push_back(QString::fromLatin1(step));
            fail(step);
        };
        // Keeps a copy of the coordinator's inputs beyond the failure, so the database cannot be
        // closed merely by its last reference going away.
        auto kept = std::make_shared<std::optional<OnlineSyncInputs>>();
        // The original factory is saved before the option is replaced; calling through the option
        // inside the wrapper would make it call itself.
        const auto build = options.accountSync.onlineCoordinator;
        options.accountSync.onlineCoordinator = [kept, build, fail,
                                                 kCoordinator](OnlineSyncInputs inputs) {
            *kept = inputs;
            fail(kCoordinator);
            return build(std::move(inputs));
        };
        try {
            open(kBindingsAccountScope, options);
            ADD_FAILURE() << "opened";
        } catch (const SystemError& error) {
            // The exact message shows that cleaning up after the failure did not replace the
            // original error with another one.
            EXPECT_EQ(error.message(), QStringLiteral("step failed: ") + QLatin1String(failing));
        }
        if (QLatin1String(failing) != QLatin1String(kCoordinator)) {
            EXPECT_EQ(reached.back(), QLatin1String(failing));
        }
        // Checked while kept still holds the inputs. Resetting it first could release a leaked
        // connection and hide the leak.
        EXPECT_EQ(openDescriptorsOf(fixture_.databaseFile(kBindingsAccountScope)), 0);
        // Drops the references held by the test, so the next round starts without the inputs or
        // the coordinator of this one.
        kept->reset();
        *fixture_.accountSync.last = nullptr;
        runTask(options.syncTransport->close());
    }
}

// Writes in flight when the bindings close are finished, not dropped: every write that was
// acknowledged is there after reopening.
TEST_F(DriftAppBindingsTest, CloseFinishesEveryAcknowledgedWrite) {
    auto bindings = open(kLocalScope, fixture_.bindingsOptions());
    const QDate day(2024, 5, 1);
    // The close comes after the write with i = 100, so 101 writes start before it and 99 after it.
    // That gives both outcomes, acknowledged and refused, a chance to occur.
    constexpr int kWrites = 200;
    auto acknowledged = std::make_shared<QStringList>();
    auto refused = std::make_shared<int>(0);
    auto finished = std::make_shared<int>(0);
    std::vector<QCoro::Task<void>> writes;
    auto journal = bindings->journalRepository;
    for (int i = 0; i < kWrites; ++i) {
        // The coroutine lambda captures nothing and takes its state as parameters. Parameters are
        // copied into the coroutine frame, while captures would live in the lambda object, which
        // is gone at the end of the iteration while the write may still be suspended.
        auto write = [](std::shared_ptr<DriftJournalRepository> journal, QDate day, int i,
                        std::shared_ptr<QStringList> acknowledged, std::shared_ptr<int> refused,
                        std::shared_ptr<int> finished) -> QCoro::Task<void> {
            const QString text = QStringLiteral("note %1").arg(i);
            try {
                co_await journal->appendNote(text, QDateTime::currentDateTimeUtc(), day,
                                             QStringLiteral("20000000-0000-4000-8000-000000000001"),
                                             QUuid::createUuid().toString(QUuid::WithoutBraces));
                acknowledged->push_back(text);
            } catch (const RepositoryWritesPaused&) {
                ++*refused;
            }
            // Reached after an acknowledgement and after a refusal. Any other exception skips it,
            // so the wait below would not see the full count.
            ++*finished;
        };
        // A QCoro task starts running when it is called; keeping it in the vector holds on to it
        // while later writes are started.
        writes.push_back(write(journal, day, i, acknowledged, refused, finished));
        // Let part of the storm get going before the close.
        if (i == kWrites / 2) runTask(bindings->close());
    }
    ASSERT_TRUE(processEventsUntil([&] { return *finished == kWrites; }));
    EXPECT_GT(acknowledged->size(), 0);
    EXPECT_GT(*refused, 0);
    // Each write must have had one of the two answers: none may vanish without being acknowledged
    // or refused.
    EXPECT_EQ(acknowledged->size() + *refused, kWrites);
    // Lets go of the test's own handles, so what follows is read through a fresh opening of the
    // file.
    journal.reset();
    bindings.reset();

    auto reopened = open(kLocalScope, fixture_.bindingsOptions());
    const auto stored = runTask(firstOf(reopened->journalRepository->watchJournal(day)));
    ASSERT_TRUE(stored.has_value());
    QStringList texts;
    for (const auto& note : stored->notes) texts.push_back(note.rawContent);
    for (const auto& text : *acknowledged) EXPECT_TRUE(texts.contains(text)) << text.toStdString();
    // Together with the loop above this works both ways: acknowledged notes are stored, and
    // refused ones left no row behind.
    EXPECT_EQ(texts.size(), acknowledged->size());
    runTask(reopened->close());
}

TEST_F(DriftAppBindingsTest, CloseMayBeRepeated) {
    auto bindings = open(kLocalScope, fixture_.bindingsOptions());
    // Both closes are started before either is awaited, so the second may meet one still in
    // progress as well as one that has finished.
    auto first = bindings->close();
    auto second = bindings->close();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(openDescriptorsOf(fixture_.databaseFile(kLocalScope)), 0);
}
