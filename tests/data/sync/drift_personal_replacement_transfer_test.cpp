#include "data/sync/drift_personal_replacement_transfer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <map>
#include <set>

#include "data/repositories/drift_attachments_repository.h"
#include "data/repositories/drift_pages_repository.h"
#include "data/repositories/drift_repository_store.h"
#include "data/sync/personal_replacement_bootstrap.h"
#include "data/sync/personal_transfer_access.h"
#include "domain/attachments/attachment_errors.h"
#include "support/content_graph.h"
#include "support/fake_account_server/fake_account_server.h"
#include "support/transfer_fixture.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

template <typename E, typename T>
QString failureText(QCoro::Task<T> task) {
    try {
        runTask(std::move(task), 60000);
    } catch (const E& error) {
        return error.toString();
    } catch (const std::exception& other) {
        return QStringLiteral("other: ") + QString::fromUtf8(other.what());
    }
    return QStringLiteral("(no failure)");
}

// A seeded profile, the fake account server (kAccount at generation 3, kOtherAccount at 1)
// and the move between them.
class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.addAccount(kAccount, kToken, 3);
        server.addAccount(kOtherAccount, kOtherToken, 1);
        server.start();
        world = std::make_unique<TransferWorld>(dir.path(), server.baseUrl());
        world->seed(size);
        profileDigest = contentDigest(*world->profile);
        profileContent = mappedContent(*world->profile);
    }
    void TearDown() override {
        world.reset();
        server.stop();
    }

    std::vector<FakeRequestRecord> requests(FakeServerRoute route) const {
        std::vector<FakeRequestRecord> found;
        for (auto& record : server.requestLog())
            if (record.route == route) found.push_back(record);
        return found;
    }
    // A move whose request the server takes but whose answer fails: a receipt with the expected
    // generation + 2 fails the publish as an invalid answer.
    void failAnswerOfATakenMove() {
        nlohmann::ordered_json wrongReceipt = {{"schema_version", 2},
                                               {"operation_id", kOperationId},
                                               {"personal_data_generation", 5},
                                               {"committed_at", kAt}};
        server.queueFault(FakeServerRoute::replacePersonal,
                          FakeServerFault::invalidBodyAfterCommit(
                              QByteArray::fromStdString(wrongReceipt.dump())));
        EXPECT_EQ(failureText<SyncV5TransportException>(world->move()),
                  QStringLiteral("SyncV5TransportException(invalid_response, null)"));
    }
    // Attaches a file to a note of the profile, as the attachment panel does; its bytes.
    QByteArray attachFileInProfile() {
        const QString note = onWorker(*world->profile, [](SqliteConnection& c) {
            return c
                .selectOne(QStringLiteral(
                    "SELECT id FROM notes WHERE deleted_at IS NULL ORDER BY id LIMIT 1"))
                ->at(0)
                .toText();
        });
        const QString file = QStringLiteral("a2000000-0000-4000-8000-000000000001");
        const QByteArray bytes("receipt attached after the failure");
        auto store = std::make_shared<DriftRepositoryStore>(world->profile);
        DriftAttachmentsRepository attachments(store);
        const LocalAttachmentBlob blob =
            runTask(world->blobs->importBytes(file, LocalAttachmentStore::singleChunk(bytes)));
        AttachmentRecord record;
        record.id = file;
        record.parentId = note;
        record.displayName = QStringLiteral("receipt.txt");
        record.kind = RepositoryAttachmentKind::document;
        record.sizeBytes = blob.sizeBytes;
        record.contentHash = blob.sha256;
        record.mimeType = QStringLiteral("text/plain");
        record.position = 1 << 20;
        runTask(attachments.saveMetadata(record));
        return bytes;
    }
    bool uploaded(const QByteArray& bytes) const {
        for (const auto& blob : server.blobs(kAccount))
            if (blob.bytes == bytes) return true;
        return false;
    }
    int liveServerEntities(const std::string& account) const {
        int live = 0;
        for (const auto& entity : server.entities(account)) live += entity.deleted ? 0 : 1;
        return live;
    }
    // The account holds exactly the profile's content, nothing doubled, the profile is as it
    // was and the app runs on the account with its session.
    void expectMoved(const std::string& account = kAccount) {
        auto replica = world->openAccount(account);
        const QString moved = mappedContent(*replica);
        EXPECT_EQ(moved, profileContent);
        if (moved != profileContent && qEnvironmentVariableIsSet("TRANSFER_DUMP")) {
            QFile a(QStringLiteral("/tmp/moved.txt")), b(QStringLiteral("/tmp/profile.txt"));
            a.open(QIODevice::WriteOnly);
            a.write(moved.toUtf8());
            b.open(QIODevice::WriteOnly);
            b.write(profileContent.toUtf8());
        }
        int replicaRows = 0;
        for (const ScopeCopyTableInfo& table : scopeCopyTables()) {
            if (!table.entityType) continue;
            replicaRows += int(onWorker(*replica, [&](SqliteConnection& c) {
                return c
                    .selectOne(QStringLiteral("SELECT count(*) FROM %1 WHERE deleted_at IS NULL")
                                   .arg(QLatin1String(table.table)))
                    ->at(0)
                    .toInt64();
            }));
        }
        EXPECT_EQ(liveServerEntities(account), replicaRows);
        runTask(replica->close());
        // The hand-over closed the profile; it is opened again as the next start would.
        auto profile = runTask(SyncV5DatabaseOpener::open(world->profileScope, world->paths));
        EXPECT_EQ(contentDigest(*profile), profileDigest);
        runTask(profile->close());
        EXPECT_FALSE(QFile::exists(world->journal->file()));
    }

    TransferContentSize size;
    QTemporaryDir dir;
    FakeAccountServer server;
    std::unique_ptr<TransferWorld> world;
    QByteArray profileDigest;
    QString profileContent;
};

}  // namespace

TEST_F(TransferTest, MovesTheProfileIntoTheAccountAndHandsTheAppOver) {
    runTask(world->move(), 60000);
    EXPECT_EQ(world->coordinator->selectedAccount, QString::fromStdString(kAccount));
    EXPECT_EQ(world->coordinator->currentContainer(), world->account);
    EXPECT_EQ(world->profileContainer->closes, 1);
    EXPECT_EQ(world->sessionStore->accountUuid(), QString::fromStdString(kAccount));
    EXPECT_EQ(world->sessionStore->token(), QString::fromStdString(kToken));
    EXPECT_EQ(server.generation(kAccount), 4);
    EXPECT_FALSE(world->coordinator->isLocalTransferRunning());
    // Every blob went up before the replacement, once.
    EXPECT_EQ(requests(FakeServerRoute::upload).size(), std::size_t(size.attachments));
    EXPECT_EQ(server.blobs(kAccount).size(), std::size_t(size.attachments));
    // The page keeps its image of an attachment that no longer exists.
    bool danglingKept = false;
    for (const auto& entity : server.entities(kAccount))
        if (entity.type == "document" &&
            entity.payload["content"].get<std::string>().find(
                kTransferDanglingImage.toStdString()) != std::string::npos)
            danglingKept = true;
    EXPECT_TRUE(danglingKept);
    // The category order is read but not sent; every attachment carries its allocated key.
    const auto body = nlohmann::ordered_json::parse(
        requests(FakeServerRoute::replacePersonal).front().body.toStdString());
    std::set<std::string> keys;
    for (const auto& blob : server.blobs(kAccount)) keys.insert(blob.storageKey);
    int attachments = 0;
    for (const auto& entity : body["entities"]) {
        EXPECT_NE(entity["entity_type"], "category_local_order");
        if (entity["entity_type"] != "attachment") continue;
        ++attachments;
        EXPECT_EQ(keys.count(entity["payload"]["storage_key"].get<std::string>()), 1u);
        EXPECT_NE(entity["payload"]["storage_key"], entity["entity_id"]);
    }
    EXPECT_EQ(attachments, size.attachments);
    expectMoved();
}

// A profile whose request is several MiB, with texts that the JSON text escapes and UTF-8
// sequences of two and three bytes: the journal keeps the body exactly, the server receives
// it byte for byte and the account ends up with the profile's content.
TEST_F(TransferTest, ALargeProfileArrivesIntact) {
    const QString text = QStringLiteral("ё“\"\\\n\t ").repeated(16000);
    onWorker(*world->profile, [&](SqliteConnection& c) {
        c.execute(QStringLiteral("UPDATE notes SET raw_content = ? || id"), {text});
    });
    profileDigest = contentDigest(*world->profile);
    profileContent = mappedContent(*world->profile);
    const QString keptJournal = dir.filePath(QStringLiteral("sent_request.json"));
    world->coordinator->onAdopted = [&] { QFile::copy(world->journal->file(), keptJournal); };
    runTask(world->move(), 120000);
    world->coordinator->onAdopted = nullptr;

    PersonalReplacementJournal kept(keptJournal, server.baseUrl(), world->profileScope);
    const auto saved = runTask(kept.load());
    ASSERT_TRUE(saved);
    EXPECT_GT(saved->encodedBody().size(), std::size_t(2 * 1024 * 1024));
    const auto sent = requests(FakeServerRoute::replacePersonal);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].body == QByteArray::fromStdString(saved->encodedBody()));
    expectMoved();
}

// Rows that an older schema or the import of the old app's files left with NULL in text
// columns whose payload value must be text are sent as the app reads them.
TEST_F(TransferTest, NullTextColumnsAreSentAsTheAppReadsThem) {
    onWorker(*world->profile, [&](SqliteConnection& c) {
        c.execute(
            QStringLiteral("UPDATE people SET how_we_met = NULL, important_now = NULL, "
                           "circle = NULL WHERE display_name = 'Bob'"));
        c.execute(QStringLiteral("UPDATE attachments SET mime_type = NULL"));
    });
    runTask(world->move(), 60000);
    const auto body = nlohmann::ordered_json::parse(
        requests(FakeServerRoute::replacePersonal).front().body.toStdString());
    int people = 0, attachments = 0;
    for (const auto& entity : body["entities"]) {
        const auto& payload = entity["payload"];
        if (entity["entity_type"] == "person" && payload["display_name"] == "Bob") {
            ++people;
            EXPECT_EQ(payload["how_we_met"], "");
            EXPECT_EQ(payload["important_now"], "");
            EXPECT_EQ(payload["circle"], "acquaintances");
        } else if (entity["entity_type"] == "attachment") {
            ++attachments;
            EXPECT_EQ(payload["mime_type"], "application/octet-stream");
        }
    }
    EXPECT_EQ(people, 1);
    EXPECT_EQ(attachments, size.attachments);
    EXPECT_EQ(server.generation(kAccount), 4);
}

// A kill after the journal was saved: the next attempt sends the same bytes, the same
// operation id, without a new snapshot or upload.
TEST_F(TransferTest, ASecondAttemptAfterAFailedPublishSendsTheSameBody) {
    failAnswerOfATakenMove();
    EXPECT_FALSE(world->profile->repositoryWriteGate().paused());
    ASSERT_TRUE(QFile::exists(world->journal->file()));
    const auto pending = runTask(world->transfer->pendingResend());
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->confirmedAccountId, QString::fromStdString(kAccount));
    EXPECT_EQ(pending->expectedGeneration, 3);
    EXPECT_TRUE(pending->copiedAt.isValid());
    const std::size_t uploads = requests(FakeServerRoute::upload).size();

    runTask(world->move(), 60000);
    const auto sent = requests(FakeServerRoute::replacePersonal);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].body, sent[0].body);
    EXPECT_EQ(requests(FakeServerRoute::upload).size(), uploads);
    EXPECT_EQ(server.generation(kAccount), 4);
    expectMoved();
}

// A saved request that the server refuses for good (the account moved on meanwhile) fails on
// every attempt; discarding it lets a fresh copy move.
TEST_F(TransferTest, DiscardingARefusedPendingMoveLetsAFreshMoveSucceed) {
    server.queueFault(FakeServerRoute::replacePersonal,
                      FakeServerFault::error(503, "database_unavailable"));
    EXPECT_EQ(failureText<SyncV5TransportException>(world->move()),
              QStringLiteral("SyncV5TransportException(database_unavailable, 503)"));
    server.bumpGeneration(kAccount);
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(failureText<SyncV5TransportException>(world->move()),
                  QStringLiteral("SyncV5TransportException(invalid_generation, 409)"));
    // Another account is refused while the move waits, before anything is read from it.
    EXPECT_EQ(failureText<StateError>(world->move(kOtherAccount, kOtherToken)),
              QStringLiteral("Pending replacement belongs to another account"));
    for (const auto& record : server.requestLog()) EXPECT_NE(record.accountId, kOtherAccount);
    EXPECT_FALSE(world->profile->repositoryWriteGate().paused());

    EXPECT_TRUE(runTask(world->transfer->discardPending()));
    EXPECT_FALSE(runTask(world->transfer->pendingResend()));
    runTask(world->move(), 60000);
    EXPECT_EQ(server.generation(kAccount), 5);
    expectMoved();
}

// The server refuses the move after its request was saved, and the user writes on in the
// profile (a page added, one renamed, one deleted) before trying again: the next attempt moves the
// profile with those writes (it sent the saved copy again, and the account lacked them).
TEST_F(TransferTest, WritesMadeAfterARefusedMoveGoWithTheNextAttempt) {
    server.queueFault(FakeServerRoute::replacePersonal,
                      FakeServerFault::error(503, "database_unavailable"));
    EXPECT_EQ(failureText<SyncV5TransportException>(world->move()),
              QStringLiteral("SyncV5TransportException(database_unavailable, 503)"));
    ASSERT_TRUE(QFile::exists(world->journal->file()));
    {
        auto store = std::make_shared<DriftRepositoryStore>(world->profile);
        DriftPagesRepository pages(store);
        runTask(pages.savePage(pageRecord(QStringLiteral("a1000000-0000-4000-8000-000000000001"),
                                          QStringLiteral("Written after the failure"),
                                          QStringLiteral("kept"))));
        const auto listed = runTask(firstOf(pages.watchPages()));
        ASSERT_GE(listed.size(), 2);
        PrivatePageRecord renamed = listed.front();
        renamed.title = QStringLiteral("Renamed after the failure");
        runTask(pages.savePage(renamed));
        runTask(pages.deletePage(listed.back().id));
    }
    profileDigest = contentDigest(*world->profile);
    profileContent = mappedContent(*world->profile);
    runTask(world->move(), 60000);
    EXPECT_EQ(server.generation(kAccount), 4);
    expectMoved();
}

// The server refuses the move after its request was saved, and the user attaches a file to a note
// of the profile before trying again (a write that changes no note, only adds the file's rows):
// the next attempt moves the profile with the file, whose bytes reach the account.
TEST_F(TransferTest, AFileAttachedAfterARefusedMoveGoesWithTheNextAttempt) {
    server.queueFault(FakeServerRoute::replacePersonal,
                      FakeServerFault::error(503, "database_unavailable"));
    EXPECT_EQ(failureText<SyncV5TransportException>(world->move()),
              QStringLiteral("SyncV5TransportException(database_unavailable, 503)"));
    ASSERT_TRUE(QFile::exists(world->journal->file()));
    const QByteArray bytes = attachFileInProfile();
    profileDigest = contentDigest(*world->profile);
    profileContent = mappedContent(*world->profile);
    runTask(world->move(), 60000);
    EXPECT_EQ(server.generation(kAccount), 4);
    EXPECT_FALSE(world->transfer->laterWritesLeftInProfile());
    EXPECT_TRUE(uploaded(bytes));
    expectMoved();
}

// The same file attached after a move whose answer was lost (the server took the saved copy):
// the move completes with that copy, and says that the file stays in the profile only.
TEST_F(TransferTest, AFileAttachedAfterATakenMoveStaysInTheProfileAndTheMoveSaysSo) {
    failAnswerOfATakenMove();
    const QByteArray bytes = attachFileInProfile();
    runTask(world->move(), 60000);
    EXPECT_EQ(server.generation(kAccount), 4);
    EXPECT_TRUE(world->transfer->laterWritesLeftInProfile());
    EXPECT_FALSE(uploaded(bytes));
    auto replica = world->openAccount(kAccount);
    EXPECT_EQ(mappedContent(*replica), profileContent);
    runTask(replica->close());
}

TEST_F(TransferTest, RefusalsLeaveTheProfileAsItWasAndItsWritesOpen) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<QString()> attempt;
        QString error;
        std::function<void()> undo = [] {};
    };
    const QString blob = world->blobs->paths().blobFile(TransferWorld::idOf('a', 1));
    const std::vector<Case> cases = {
        {"a changed blob",
         [&] {
             QFile f(blob);
             f.open(QIODevice::ReadWrite);
             f.write("X");
         },
         [&] { return failureText<AttachmentFileException>(world->move()); },
         "AttachmentFileException(copy_source_integrity_mismatch)",
         [&] {
             QFile f(blob);
             f.open(QIODevice::ReadWrite);
             f.write("0");
         }},
        {"writes paused by someone else",
         [&] { runTask(world->profile->repositoryWriteGate().pauseAndDrain()); },
         [&] { return failureText<StateError>(world->move()); },
         "Transfer source writes are already paused",
         [&] { world->profile->repositoryWriteGate().resume(); }},
        {"a target of another server", [] {},
         [&] {
             auto session = std::make_shared<MemorySyncV5Session>();
             runTask(
                 session->save(QString::fromStdString(kAccount), QString::fromStdString(kToken)));
             auto target = runTask(HttpPersonalTransferTarget::confirm(
                 session, QUrl("http://127.0.0.1:1"), QString::fromStdString(kAccount)));
             return failureText<StateError>(
                 world->transfer->execute(world->coordinator, world->sessionStore, target));
         },
         "Transfer workflow source/server mismatch"},
        {"a transfer already running", [] {},
         [&] {
             LocalTransferCoordinator::WorkflowStep nested =
                 [&](LocalTransferLease, LocalTransferCoordinator::Container) -> QCoro::Task<void> {
                 co_await world->move();
             };
             return failureText<StateError>(world->coordinator->runLocalTransferWorkflow(nested));
         },
         "Local transfer is in progress"},
    };
    for (const Case& c : cases) {
        c.arrange();
        EXPECT_EQ(c.attempt(), c.error) << c.name;
        c.undo();
        EXPECT_FALSE(world->profile->repositoryWriteGate().paused()) << c.name;
        EXPECT_FALSE(QFile::exists(world->journal->file())) << c.name;
        EXPECT_EQ(world->coordinator->currentContainer(), world->profileContainer) << c.name;
    }
    // Nothing was allocated for the damaged profile: every blob is checked first.
    EXPECT_TRUE(requests(FakeServerRoute::allocate).empty());
    EXPECT_EQ(contentDigest(*world->profile), profileDigest);
    runTask(world->move(), 60000);
    expectMoved();
}

// When the hand-over fails after the account container was opened, that container is closed
// and the local profile stays the app's scope.
TEST_F(TransferTest, AFailedHandOverClosesTheAccountContainerAndKeepsTheProfile) {
    world->beforeAccountOpens = [&] { QFile::remove(world->journal->file()); };
    EXPECT_EQ(failureText<StateError>(world->move()),
              QStringLiteral("Transfer handoff has no matching request"));
    ASSERT_TRUE(world->account);
    EXPECT_EQ(world->account->closes, 1);
    EXPECT_EQ(world->coordinator->currentContainer(), world->profileContainer);
    EXPECT_EQ(world->profileContainer->closes, 0);
    EXPECT_FALSE(world->coordinator->selectedAccount);
    EXPECT_FALSE(world->sessionStore->token());
    EXPECT_FALSE(world->profile->repositoryWriteGate().paused());
}

// Once the app runs on the account, a journal that cannot be deleted does not fail the move;
// the next start removes it.
TEST_F(TransferTest, AJournalLeftAfterTheHandOverIsNotAFailureAndGoesAtTheNextStart) {
    std::optional<QCoro::Task<std::optional<PersonalReplacementRequest>>> holding;
    world->coordinator->onAdopted = [&] { holding.emplace(world->journal->load()); };
    runTask(world->move(), 60000);
    EXPECT_EQ(world->coordinator->selectedAccount, QString::fromStdString(kAccount));
    ASSERT_TRUE(holding);
    EXPECT_TRUE(runTask(std::move(*holding)));
    ASSERT_TRUE(QFile::exists(world->journal->file()));

    auto replica = world->openAccount();
    // Not for another account, and not before the replica has the receipt's generation.
    EXPECT_FALSE(runTask(DriftPersonalReplacementTransfer::removeHandedOverJournal(
        world->journal, RepositoryScope::onlineAccount(QString::fromStdString(kOtherAccount)),
        world->openAccount(kOtherAccount))));
    EXPECT_TRUE(runTask(DriftPersonalReplacementTransfer::removeHandedOverJournal(
        world->journal, RepositoryScope::onlineAccount(QString::fromStdString(kAccount)),
        replica)));
    runTask(replica->close());
    expectMoved();
}

// Profiles large enough for bootstrap pages of 100 entities.
class LargeTransferTest : public TransferTest {
protected:
    LargeTransferTest() { size = TransferContentSize{10, 12, 3, 4096}; }

    // A move that fails on the second bootstrap page: the account database keeps an
    // unfinished download at generation 4.
    void moveUntilTheSecondPage() {
        server.queueFault(FakeServerRoute::bootstrap, FakeServerFault::delay(0));
        server.queueFault(FakeServerRoute::bootstrap,
                          FakeServerFault::error(503, "database_unavailable"));
        EXPECT_EQ(failureText<SyncV5TransportException>(world->move()),
                  QStringLiteral("SyncV5TransportException(database_unavailable, 503)"));
        server.clearRequestLog();
    }
    PersonalReplacementReceipt receipt(qint64 generation) const {
        return PersonalReplacementReceipt{QString::fromStdString(kOperationId), generation};
    }
};

// The profile read two rows at a time, so that every table comes in several pieces: each note,
// tag, attachment and link reaches the account once. A move stopped between two pieces has
// sent nothing and left the profile as it was; the next one completes.
TEST_F(LargeTransferTest, AProfileReadInPiecesArrivesOnceAndAMoveStoppedBetweenThemCompletesLater) {
    std::map<QString, int> pieces;
    int stopAtNotesPiece = -1;
    ScopeCopyPieces twoRows{
        2, [&](const QString& table, std::size_t) {
            if (++pieces[table] == stopAtNotesPiece && table == QLatin1String("notes"))
                throw StateError(QStringLiteral("stopped between two pieces"));
        }};
    world.reset();
    world = std::make_unique<TransferWorld>(dir.path(), server.baseUrl(), twoRows);
    const DriftScopeCopySnapshot copy = runTask(DriftScopeCopyReader(world->profile).read());
    std::map<std::string, std::size_t> copied;
    for (const ScopeCopyTableInfo& table : scopeCopyTables())
        if (table.entityType)
            copied[table.entityType] = copy.rows(QString::fromLatin1(table.table)).size();
    const int notePieces = int(copied["note"] + 1) / 2;
    ASSERT_GT(notePieces, 10);
    ASSERT_GE(copied["attachment"], 3u);
    ASSERT_GE(copied["attachment_link"], 3u);

    // Stopped in the second reading, after some notes were written into the request.
    stopAtNotesPiece = notePieces + 3;
    EXPECT_EQ(failureText<StateError>(world->move()), QStringLiteral("stopped between two pieces"));
    EXPECT_EQ(pieces[QStringLiteral("notes")], notePieces + 3);
    EXPECT_TRUE(requests(FakeServerRoute::upload).empty());
    EXPECT_TRUE(requests(FakeServerRoute::replacePersonal).empty());
    EXPECT_EQ(server.generation(kAccount), 3);
    EXPECT_FALSE(QFile::exists(world->journal->file()));
    EXPECT_FALSE(world->profile->repositoryWriteGate().paused());
    EXPECT_EQ(world->coordinator->currentContainer(), world->profileContainer);
    EXPECT_EQ(contentDigest(*world->profile), profileDigest);

    stopAtNotesPiece = -1;
    pieces.clear();
    runTask(world->move(), 120000);
    // Both readings came in pieces of every table that has more than two rows.
    EXPECT_EQ(pieces[QStringLiteral("notes")], 2 * notePieces);
    EXPECT_GE(pieces[QStringLiteral("attachments")], 4);
    EXPECT_GE(pieces[QStringLiteral("attachment_links")], 4);
    const auto sent = requests(FakeServerRoute::replacePersonal);
    ASSERT_EQ(sent.size(), 1u);
    const auto body = nlohmann::ordered_json::parse(sent[0].body.toStdString());
    std::map<std::string, std::set<std::string>> ids;
    std::size_t entities = 0;
    for (const auto& entity : body["entities"]) {
        ids[entity["entity_type"].get<std::string>()].insert(
            entity["entity_id"].get<std::string>());
        ++entities;
    }
    std::size_t expected = 0;
    for (const auto& [type, rows] : copied) {
        EXPECT_EQ(ids[type].size(), rows) << type;
        expected += rows;
    }
    EXPECT_EQ(entities, expected);
    EXPECT_EQ(requests(FakeServerRoute::upload).size(), copied["attachment"]);
    expectMoved();
}

TEST_F(LargeTransferTest, AnUnfinishedBootstrapHighEnoughResumesFromItsCursor) {
    moveUntilTheSecondPage();
    auto database = world->openAccount();
    runTask(PersonalReplacementBootstrap::install(database, receipt(4), world->target()), 60000);
    EXPECT_TRUE(requests(FakeServerRoute::state).empty());
    const auto pages = requests(FakeServerRoute::bootstrap);
    ASSERT_FALSE(pages.empty());
    EXPECT_TRUE(pages.front().query().hasQueryItem(QStringLiteral("page_cursor")));
    DriftSyncV5Store store(database);
    EXPECT_EQ(runTask(store.personalDataGeneration()), 4);
    EXPECT_FALSE(database->repositoryWriteGate().paused());
    // Installed at the receipt's generation: not bootstrapped again.
    server.clearRequestLog();
    runTask(PersonalReplacementBootstrap::install(database, receipt(4), world->target()));
    EXPECT_TRUE(server.requestLog().empty());
    runTask(database->close());
}

// The install writes its pages without waiting for the disk at each one, and goes back to the
// database's synced commits when it ends, also when it fails. An install cut off after more
// pages were staged goes on from the page after them: every entity of the account is in the
// replica once, and what the install wrote is in the database file, not only in its log.
TEST_F(LargeTransferTest, AnInstallCutOffAgainResumesAndLeavesEveryEntityOnceOnDisk) {
    moveUntilTheSecondPage();
    auto database = world->openAccount();
    const auto synchronous = [&] {
        return onWorker(*database, [](SqliteConnection& c) {
            return c.selectOne(QStringLiteral("PRAGMA synchronous"))->at(0).toInt64();
        });
    };
    ASSERT_EQ(synchronous(), 2);
    DriftSyncV5Store store(database);
    const auto cursorBefore = runTask(store.bootstrapProgress());
    ASSERT_TRUE(cursorBefore);
    // The page after the staged one comes; the one after it is refused.
    server.queueFault(FakeServerRoute::bootstrap, FakeServerFault::delay(0));
    server.queueFault(FakeServerRoute::bootstrap,
                      FakeServerFault::error(503, "database_unavailable"));
    EXPECT_EQ(failureText<SyncV5TransportException>(
                  PersonalReplacementBootstrap::install(database, receipt(4), world->target())),
              QStringLiteral("SyncV5TransportException(database_unavailable, 503)"));
    EXPECT_EQ(synchronous(), 2);
    EXPECT_FALSE(database->repositoryWriteGate().paused());
    const auto cursorAfter = runTask(store.bootstrapProgress());
    ASSERT_TRUE(cursorAfter);
    ASSERT_TRUE(cursorAfter->pageCursor);
    EXPECT_NE(cursorAfter->pageCursor, cursorBefore->pageCursor);

    server.clearRequestLog();
    runTask(PersonalReplacementBootstrap::install(database, receipt(4), world->target()), 60000);
    const auto pages = requests(FakeServerRoute::bootstrap);
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(
        pages.front().query().queryItemValue(QStringLiteral("page_cursor"), QUrl::FullyDecoded),
        *cursorAfter->pageCursor);
    EXPECT_EQ(runTask(store.personalDataGeneration()), 4);
    EXPECT_EQ(synchronous(), 2);
    // Everything is in the database file: the log is empty.
    EXPECT_EQ(QFileInfo(database->databaseFile() + QStringLiteral("-wal")).size(), 0);
    std::map<std::string, std::set<std::string>> live;
    for (const auto& entity : server.entities(kAccount))
        if (!entity.deleted) live[entity.type].insert(entity.id);
    for (const ScopeCopyTableInfo& table : scopeCopyTables()) {
        if (!table.entityType) continue;
        const auto rows = onWorker(*database, [&](SqliteConnection& c) {
            return c.select(QStringLiteral("SELECT id FROM %1 WHERE deleted_at IS NULL")
                                .arg(QLatin1String(table.table)));
        });
        std::multiset<std::string> ids;
        for (const auto& row : rows) ids.insert(row.at(0).toText().toStdString());
        EXPECT_EQ(ids.size(), live[table.entityType].size()) << table.table;
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), live[table.entityType])
            << table.table;
    }
    runTask(database->close());
}

TEST_F(LargeTransferTest, AnUnfinishedBootstrapOfAnOlderGenerationIsResetFirst) {
    moveUntilTheSecondPage();
    server.bumpGeneration(kAccount);
    auto database = world->openAccount();
    runTask(PersonalReplacementBootstrap::install(database, receipt(5), world->target()), 60000);
    const auto pages = requests(FakeServerRoute::bootstrap);
    ASSERT_FALSE(pages.empty());
    EXPECT_FALSE(pages.front().query().hasQueryItem(QStringLiteral("page_cursor")));
    DriftSyncV5Store store(database);
    EXPECT_EQ(runTask(store.personalDataGeneration()), 5);
    runTask(database->close());
}

// A profile with more blobs than travel at once.
class ManyBlobsTransferTest : public TransferTest {
protected:
    ManyBlobsTransferTest() { size = TransferContentSize{3, 4, 8, 4096}; }
};

// Blobs travel a few at a time: a refused upload fails the move with its error once the
// uploads in flight have ended; none starts after it, no blob goes twice, nothing is published
// and no journal is left. The next attempt sends every blob and moves.
TEST_F(ManyBlobsTransferTest, ARefusedUploadFailsTheMoveAndLeavesNoJournal) {
    server.queueFault(FakeServerRoute::upload,
                      FakeServerFault::error(503, "database_unavailable").after(2).persistent());
    EXPECT_EQ(failureText<SyncV5TransportException>(world->move()),
              QStringLiteral("SyncV5TransportException(database_unavailable, 503)"));
    EXPECT_FALSE(QFile::exists(world->journal->file()));
    EXPECT_TRUE(requests(FakeServerRoute::replacePersonal).empty());
    EXPECT_EQ(server.generation(kAccount), 3);
    EXPECT_FALSE(world->profile->repositoryWriteGate().paused());
    EXPECT_EQ(world->coordinator->currentContainer(), world->profileContainer);
    const auto sent = requests(FakeServerRoute::upload);
    std::set<QString> targets;
    for (const auto& upload : sent) targets.insert(upload.path());
    EXPECT_EQ(targets.size(), sent.size());
    EXPECT_GE(sent.size(), 3u);
    EXPECT_LT(sent.size(), 8u);

    server.clearFaults();
    server.clearRequestLog();
    runTask(world->move(), 60000);
    targets.clear();
    for (const auto& upload : requests(FakeServerRoute::upload)) targets.insert(upload.path());
    EXPECT_EQ(targets.size(), 8u);
    EXPECT_EQ(requests(FakeServerRoute::upload).size(), 8u);
    expectMoved();
}

TEST_F(TransferTest, InstallRefusesAnotherAccountABusyDatabaseAndAServerBehindTheReceipt) {
    auto database = world->openAccount();
    auto other = world->openAccount(kOtherAccount);
    const PersonalReplacementReceipt ahead{QString::fromStdString(kOperationId), 9};
    EXPECT_TRUE(failureText<ArgumentError>(
                    PersonalReplacementBootstrap::install(other, ahead, world->target()))
                    .contains(QStringLiteral("Replacement bootstrap account mismatch")));
    EXPECT_EQ(failureText<StateError>(
                  PersonalReplacementBootstrap::install(database, ahead, world->target())),
              QStringLiteral("Server generation precedes replacement receipt"));
    EXPECT_FALSE(database->repositoryWriteGate().paused());
    runTask(database->repositoryWriteGate().pauseAndDrain());
    EXPECT_EQ(failureText<StateError>(
                  PersonalReplacementBootstrap::install(database, ahead, world->target())),
              QStringLiteral("Account database is already in use"));
    database->repositoryWriteGate().resume();
    runTask(database->close());
    runTask(other->close());
}

// The move runs in a process of its own that is killed (SIGKILL) at a stage; a second attempt
// then completes, sending the saved body again where a journal existed.
struct KillStage {
    const char* name;
    FakeServerRoute route;  // the request to wait for (with `faults` queued)
    std::vector<FakeServerFault> faults;
    const char* stop;  // or the helper's own stopping point
    bool journalLeft;
};

class KilledMove : public LargeTransferTest, public ::testing::WithParamInterface<KillStage> {};

TEST_P(KilledMove, ASecondAttemptCompletesTheMove) {
    const KillStage stage = GetParam();
    world.reset();
    for (const auto& fault : stage.faults) server.queueFault(stage.route, fault);
    QProcess helper;
    helper.setProgram(QCoreApplication::applicationDirPath() +
                      QStringLiteral("/personal_transfer"));
    helper.setArguments({QStringLiteral("move"), dir.path(), server.baseUrl().toString(),
                         QString::fromLatin1(stage.stop)});
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start();
    ASSERT_TRUE(helper.waitForStarted(10000));
    QByteArray out;
    const auto reached = [&] {
        if (stage.faults.empty()) return out.contains("stage");
        return requests(stage.route).size() >= stage.faults.size();
    };
    ASSERT_TRUE(processEventsUntil(
        [&] {
            helper.waitForReadyRead(20);
            out += helper.readAllStandardOutput();
            return reached() || helper.state() == QProcess::NotRunning;
        },
        120000));
    ASSERT_EQ(helper.state(), QProcess::Running) << out.constData();
    helper.kill();
    ASSERT_TRUE(helper.waitForFinished(10000));
    EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit);
    server.clearFaults();

    world = std::make_unique<TransferWorld>(dir.path(), server.baseUrl());
    const bool journalLeft = QFile::exists(world->journal->file());
    EXPECT_EQ(journalLeft, stage.journalLeft);
    std::optional<PersonalReplacementRequest> saved;
    if (journalLeft) saved = runTask(world->journal->load());
    if (QString::fromLatin1(stage.stop) == QLatin1String("adopted")) {
        // At the next start the app runs on the account: the journal of the finished move goes.
        auto replica = world->openAccount();
        EXPECT_TRUE(runTask(DriftPersonalReplacementTransfer::removeHandedOverJournal(
            world->journal, RepositoryScope::onlineAccount(QString::fromStdString(kAccount)),
            replica)));
        runTask(replica->close());
        saved.reset();
    }
    const std::size_t sentBefore = requests(FakeServerRoute::replacePersonal).size();
    runTask(world->move(), 120000);
    const auto sent = requests(FakeServerRoute::replacePersonal);
    ASSERT_EQ(sent.size(), sentBefore + 1);
    if (saved) {
        EXPECT_EQ(sent.back().body.toStdString(), saved->encodedBody());
        const auto body = nlohmann::ordered_json::parse(sent.back().body.toStdString());
        EXPECT_EQ(QString::fromStdString(body["operation_id"].get<std::string>()),
                  saved->operationId());
        for (const auto& earlier : std::vector(sent.begin(), sent.end() - 1))
            EXPECT_EQ(earlier.body, sent.back().body);
    }
    expectMoved();
}

INSTANTIATE_TEST_SUITE_P(
    Stages, KilledMove,
    ::testing::Values(KillStage{"during_the_uploads",
                                FakeServerRoute::upload,
                                {FakeServerFault::hold(60000)},
                                "none",
                                false},
                      KillStage{"after_the_journal_save",
                                FakeServerRoute::replacePersonal,
                                {FakeServerFault::hold(60000)},
                                "none",
                                true},
                      KillStage{"after_the_server_applied_it",
                                FakeServerRoute::replacePersonal,
                                {FakeServerFault::delay(60000)},
                                "none",
                                true},
                      KillStage{"mid_bootstrap",
                                FakeServerRoute::bootstrap,
                                {FakeServerFault::delay(0), FakeServerFault::hold(60000)},
                                "none",
                                true},
                      KillStage{
                          "after_the_install", FakeServerRoute::any, {}, "account_opening", true},
                      KillStage{"after_the_hand_over", FakeServerRoute::any, {}, "adopted", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, TheAccessOfTheSignInPageNeedsReadyBindingsAndMovesWithItsOwnSession) {
    const auto make = [&](std::optional<LocalTransferBindings> bindings) {
        return makePersonalTransferAccess(
            server.baseUrl(), std::move(bindings), world->paths, world->coordinator,
            world->sessionStore,
            [](RepositoryScope, QUrl) -> QCoro::Task<LocalTransferCoordinator::Container> {
                co_return LocalTransferCoordinator::Container();
            });
    };
    try {
        make(std::nullopt);
        ADD_FAILURE() << "made without bindings";
    } catch (const StateError& error) {
        EXPECT_EQ(error.toString(), QStringLiteral("Local transfer source is unavailable"));
    }
    PersonalTransferAccess access = make(world->source->bindings());
    ASSERT_TRUE(access.authenticator);
    EXPECT_EQ(access.replacement->journal()->file(), world->journal->file());
    // Nobody signed in through the page's authenticator: the move is refused before anything.
    try {
        runTask(access.transfer(QString::fromStdString(kAccount)));
        ADD_FAILURE() << "moved without a sign-in";
    } catch (const SyncV5TransportException& failure) {
        EXPECT_EQ(failure.code(), QStringLiteral("unauthenticated"));
    }
    runTask(access.close());
    EXPECT_TRUE(server.requestLog().empty());
    EXPECT_FALSE(world->sessionStore->token());
}

// The server takes the move but its answer is lost, and the user writes on in the profile (a page
// added) before trying again: the move completes with the copy the server took, the page stays
// in the profile, not in the account, and the move says so (the screen tells the user).
TEST_F(TransferTest, WritesMadeAfterATakenMoveStayInTheProfileAndTheMoveSaysSo) {
    failAnswerOfATakenMove();
    EXPECT_EQ(server.generation(kAccount), 4);
    const QString later = QStringLiteral("a1000000-0000-4000-8000-000000000002");
    {
        auto store = std::make_shared<DriftRepositoryStore>(world->profile);
        DriftPagesRepository pages(store);
        runTask(pages.savePage(pageRecord(later, QStringLiteral("Written after the move"),
                                          QStringLiteral("kept here"))));
    }
    const QByteArray profileWithPage = contentDigest(*world->profile);
    runTask(world->move(), 60000);
    EXPECT_TRUE(world->transfer->laterWritesLeftInProfile());
    EXPECT_EQ(server.generation(kAccount), 4);
    // The account holds the copy the server took, without the page.
    auto replica = world->openAccount(kAccount);
    EXPECT_EQ(mappedContent(*replica), profileContent);
    runTask(replica->close());
    EXPECT_FALSE(QFile::exists(world->journal->file()));
    for (const auto& entity : server.entities(kAccount))
        EXPECT_EQ(entity.payload.dump().find("Written after the move"), std::string::npos);
    // The profile keeps the page.
    auto profile = runTask(SyncV5DatabaseOpener::open(world->profileScope, world->paths));
    EXPECT_EQ(contentDigest(*profile), profileWithPage);
    EXPECT_EQ(onWorker(*profile,
                       [&](SqliteConnection& c) {
                           return c
                               .selectOne(QStringLiteral("SELECT count(*) FROM documents WHERE "
                                                         "id = ? AND deleted_at IS NULL"),
                                          {later})
                               ->at(0)
                               .toInt64();
                       }),
              1);
    runTask(profile->close());
}
