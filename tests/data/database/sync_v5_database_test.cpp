#include "data/database/sync_v5_database.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "data/database/account_sync_v5_database.h"
#include "data/database/local_profile_sync_v5_database.h"
#include "data/database/sqlite_error.h"
#include "data/database/sync_v5_database_errors.h"
#include "support/database_fixture.h"
#include "support/log_capture.h"
#include "support/permission_checks.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

struct Header {
    qint64 singleton, version;
    QString type, uuid;
    qint64 createdAt;
};

Header readHeader(SyncV5Database& db) {
    return onWorker(db, [](SqliteConnection& c) {
        auto row = *c.selectOne("SELECT * FROM database_header");
        return Header{row.integer("singleton_id"), row.integer("schema_version"),
                      row.text("scope_type"), row.text("scope_uuid"), row.integer("created_at")};
    });
}

qint64 userVersion(SyncV5Database& db) {
    return onWorker(db, [](SqliteConnection& c) {
        return c.selectOne("PRAGMA user_version")->at(0).toInt64();
    });
}

// Changes a closed database file directly, bypassing every check.
void tamper(const QString& file, const QString& script) {
    SqliteConnection c(file);
    c.executeScript("PRAGMA foreign_keys = OFF");
    c.executeScript(
        "DROP TRIGGER IF EXISTS database_header_scope_immutable; DROP TRIGGER IF EXISTS "
        "database_header_not_deletable");
    c.executeScript(script);
}

int countMetricLines(const QStringList& lines, const QString& metric) {
    int n = 0;
    for (const auto& line : lines) n += line.contains("\"metric\":\"" + metric + "\"");
    return n;
}

}  // namespace

TEST(SyncV5Database, CreatesAnAccountDatabaseWithItsHeader) {
    DatabaseFixture fixture;
    LogCapture log("sync_v5.observability");
    auto db = fixture.openAccount();
    const QString file =
        QDir(fixture.root()).filePath("vellumby/" + kAccountUuid + "/sync_v5.sqlite3");
    EXPECT_EQ(db->databaseFile(), file);
    EXPECT_TRUE(QFileInfo::exists(file));
    const auto header = readHeader(*db);
    EXPECT_EQ(header.singleton, 1);
    EXPECT_EQ(header.version, 20);
    EXPECT_EQ(header.type, "account");
    EXPECT_EQ(header.uuid, kAccountUuid);
    EXPECT_EQ(header.createdAt, db->creationTime());
    EXPECT_EQ(userVersion(*db), 20);
    EXPECT_EQ(onWorker(*db,
                       [](SqliteConnection& c) {
                           return c.selectOne("PRAGMA journal_mode")->at(0).toText();
                       }),
              "wal");
    EXPECT_EQ(onWorker(*db,
                       [](SqliteConnection& c) {
                           return c.selectOne("PRAGMA synchronous")->at(0).toInt64();
                       }),
              2);
    EXPECT_EQ(countMetricLines(log.lines(), "databaseMigrationDuration"), 1);
    EXPECT_EQ(countMetricLines(log.lines(), "databaseOpenDuration"), 1);
    EXPECT_TRUE(log.lines().last().contains("\"mode\":\"onlineAccount\",\"surface\":\"database\""));
    runTask(db->close());
}

TEST(SyncV5Database, CreatesALocalProfileDatabaseUnderLocal) {
    DatabaseFixture fixture;
    auto db = fixture.openProfile();
    EXPECT_EQ(db->databaseFile(),
              QDir(fixture.root()).filePath("vellumby/local/" + kProfileUuid + "/sync_v5.sqlite3"));
    EXPECT_NE(dynamic_cast<LocalProfileSyncV5Database*>(db.get()), nullptr);
    EXPECT_EQ(readHeader(*db).type, "local_profile");
    runTask(db->close());
}

// Other users of the computer can neither list a scope's folders nor read its database, its
// write-ahead log or its shared memory, whatever the file-creation mask lets other programs'
// files be.
TEST(SyncV5Database, TheScopeFoldersAndDatabaseFilesAreTheOwnersAlone) {
    ScopedUmask usualMask;
    DatabaseFixture fixture;
    struct Case {
        RepositoryScope scope;
        QStringList folders;
    };
    const QList<Case> cases{
        {RepositoryScope::onlineAccount(kAccountUuid), {"vellumby", "vellumby/" + kAccountUuid}},
        {RepositoryScope::localProfile(kProfileUuid),
         {"vellumby", "vellumby/local", "vellumby/local/" + kProfileUuid}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scope.uuid().toStdString());
        auto db = fixture.open(c.scope);
        onWorker(*db, [](SqliteConnection& connection) {
            connection.executeScript(
                "CREATE TABLE mode_probe(x); INSERT INTO mode_probe VALUES (1)");
        });
        for (const QString& folder : c.folders)
            EXPECT_EQ(permissionBitsOf(QDir(fixture.root()).filePath(folder)), 0700)
                << folder.toStdString();
        const QString file = db->databaseFile();
        for (const QString& name : {file, file + "-wal", file + "-shm"})
            EXPECT_EQ(permissionBitsOf(name), 0600) << name.toStdString();
        runTask(db->close());
    }
}

TEST(SyncV5Database, ReopeningRunsOnlyTheChecks) {
    DatabaseFixture fixture;
    auto first = fixture.openAccount();
    const auto created = readHeader(*first).createdAt;
    runTask(first->close());
    LogCapture log("sync_v5.observability");
    auto again = fixture.openAccount();
    EXPECT_EQ(readHeader(*again).createdAt, created);
    EXPECT_EQ(countMetricLines(log.lines(), "databaseMigrationDuration"), 0);
    EXPECT_EQ(countMetricLines(log.lines(), "databaseOpenDuration"), 1);
    runTask(again->ensureReady());
    runTask(again->ensureReady());
    EXPECT_EQ(userVersion(*again), 20);
    runTask(again->close());
}

TEST(SyncV5Database, ClassesAcceptOnlyTheirOwnScopeType) {
    DatabaseFixture fixture;
    const auto& recorder = syncV5ClientObservability();
    try {
        AccountSyncV5Database db("x", recorder, RepositoryScope::localProfile(kProfileUuid));
        FAIL() << "accepted a local profile";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), "scope");
        EXPECT_EQ(e.message(), "must be an online account");
    }
    try {
        LocalProfileSyncV5Database db("x", recorder, RepositoryScope::onlineAccount(kAccountUuid));
        FAIL() << "accepted an account";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.message(), "must be a local profile");
    }
}

TEST(SyncV5Database, AFileOfAnotherScopeIsRefusedUntouched) {
    DatabaseFixture fixture;
    auto profile = fixture.openProfile();
    const QString profileFile = profile->databaseFile();
    runTask(profile->close());

    // The profile's file, placed where the account with the same UUID would look.
    const auto account = RepositoryScope::onlineAccount(kProfileUuid);
    QDir().mkpath(fixture.paths().directoryFor(account));
    ASSERT_TRUE(QFile::copy(profileFile, fixture.paths().databaseFileFor(account)));
    try {
        fixture.open(account);
        FAIL() << "opened a local profile's file as an account";
    } catch (const SyncV5DatabaseScopeMismatch& e) {
        EXPECT_EQ(e.foundScopeType(), "local_profile");
        EXPECT_EQ(e.foundScopeUuid(), kProfileUuid);
        EXPECT_EQ(e.expected(), account);
        EXPECT_EQ(QString::fromUtf8(e.what()), "Database belongs to local_profile:" + kProfileUuid +
                                                   ", expected onlineAccount:" + kProfileUuid);
    }

    // Another UUID in the header.
    auto db = fixture.openAccount();
    const QString file = db->databaseFile();
    runTask(db->close());
    const QString other = QStringLiteral("11111111-2222-4333-8444-555555555555");
    tamper(file, "UPDATE database_header SET scope_uuid = '" + other + "'");
    try {
        fixture.openAccount();
        FAIL() << "opened a file of another account";
    } catch (const SyncV5DatabaseScopeMismatch& e) {
        EXPECT_EQ(e.foundScopeUuid(), other);
        EXPECT_EQ(e.foundScopeType(), "account");
    }
    // The file is left as it was.
    SqliteConnection check(file);
    EXPECT_EQ(check.selectOne("SELECT scope_uuid FROM database_header")->at(0).toText(), other);
}

TEST(SyncV5Database, HeaderProblemsAreReportedInOrder) {
    struct Case {
        const char* name;
        QString script;
        QString message;
    };
    const std::vector<Case> cases = {
        {"outdated header", "UPDATE database_header SET schema_version = 19",
         "header schema 19 does not match 20"},
        {"missing header", "DELETE FROM database_header", "expected exactly one row, found 0"},
        {"two header rows",
         "CREATE TABLE h AS SELECT * FROM database_header; DROP TABLE database_header; "
         "CREATE TABLE database_header (singleton_id INTEGER, schema_version INTEGER, scope_type "
         "TEXT, "
         "scope_uuid TEXT, created_at INTEGER); INSERT INTO database_header SELECT * FROM h; "
         "INSERT INTO database_header SELECT 2, schema_version, scope_type, scope_uuid, created_at "
         "FROM h",
         "expected exactly one row, found 2"},
    };
    for (const auto& test : cases) {
        DatabaseFixture fixture;
        auto db = fixture.openAccount();
        const QString file = db->databaseFile();
        runTask(db->close());
        tamper(file, test.script);
        LogCapture log("sync_v5.observability");
        try {
            fixture.openAccount();
            ADD_FAILURE() << test.name << " was accepted";
        } catch (const SyncV5DatabaseHeaderInvalid& e) {
            EXPECT_EQ(e.message(), test.message) << test.name;
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      "Invalid sync-v5 database header: " + test.message);
        }
        EXPECT_EQ(countMetricLines(log.lines(), "databaseOpenDuration"), 1) << test.name;
        // Nothing was repaired: the next opening fails the same way.
        EXPECT_THROW(fixture.openAccount(), SyncV5DatabaseHeaderInvalid) << test.name;
    }
}

TEST(SyncV5Database, ANewerFileIsRefusedAndLeftAsItIs) {
    DatabaseFixture fixture;
    auto db = fixture.openAccount();
    const QString file = db->databaseFile();
    runTask(db->close());
    tamper(file, "PRAGMA user_version = 21");
    try {
        fixture.openAccount();
        FAIL() << "opened a newer file";
    } catch (const UnsupportedSyncV5DatabaseVersion& e) {
        EXPECT_EQ(e.fromVersion(), 21);
        EXPECT_EQ(e.toVersion(), 20);
        EXPECT_STREQ(e.what(), "Unsupported sync-v5 migration from 21 to 20");
    }
    SqliteConnection check(file);
    EXPECT_EQ(check.selectOne("PRAGMA user_version")->at(0).toInt64(), 21);
}

// A damaged file (not a database at all, pages overwritten, cut short) fails the opening with
// SQLite's own error, every time, and stays byte for byte as it was: nothing is made anew over
// the user's data.
TEST(SyncV5Database, ADamagedFileFailsTheOpeningAndIsLeftAsItIs) {
    struct Case {
        const char* name;
        std::function<void(QFile&)> damage;
    };
    const std::vector<Case> cases = {
        {"not a database",
         [](QFile& file) {
             file.resize(0);
             file.write(QByteArray(5000, 'z'));
         }},
        {"schema page overwritten",
         [](QFile& file) {
             file.seek(100);  // past the file header, into the table of the schema
             file.write(QByteArray(3996, '\x7f'));
         }},
        {"cut short", [](QFile& file) { file.resize(4096 * 5); }},
    };
    for (const auto& test : cases) {
        DatabaseFixture fixture;
        auto db = fixture.openAccount();
        const QString file = db->databaseFile();
        runTask(db->close());
        {
            // Rows enough for many pages past the schema's.
            SqliteConnection c(file);
            c.executeScript(
                "CREATE TABLE filler (x TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT "
                "i + 1 FROM n WHERE i < 400) INSERT INTO filler SELECT hex(randomblob(500)) FROM "
                "n");
        }
        QFile damaged(file);
        ASSERT_TRUE(damaged.open(QIODevice::ReadWrite)) << test.name;
        test.damage(damaged);
        damaged.close();
        ASSERT_TRUE(damaged.open(QIODevice::ReadOnly)) << test.name;
        const QByteArray before = damaged.readAll();
        damaged.close();

        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                fixture.openAccount();
                ADD_FAILURE() << test.name << " opened";
            } catch (const SqliteError& e) {
                EXPECT_TRUE(e.code() == 11 || e.code() == 26)  // SQLITE_CORRUPT, SQLITE_NOTADB
                    << test.name << ": " << e.message().toStdString();
            }
        }
        ASSERT_TRUE(damaged.open(QIODevice::ReadOnly)) << test.name;
        EXPECT_TRUE(damaged.readAll() == before) << test.name;
    }
}

TEST(SyncV5Database, AnInterruptedCreationIsRepeatedCleanlyNextTime) {
    DatabaseFixture fixture;
    const auto scope = RepositoryScope::onlineAccount(kAccountUuid);
    SyncV5Database::creationStatementHook() = [](int index) {
        if (index == 60) throw std::runtime_error("power lost");
    };
    EXPECT_THROW(fixture.open(scope), std::runtime_error);
    SyncV5Database::creationStatementHook() = {};
    {
        SqliteConnection check(fixture.paths().databaseFileFor(scope));
        EXPECT_EQ(check.selectOne("PRAGMA user_version")->at(0).toInt64(), 0);
        EXPECT_EQ(check.selectOne("SELECT count(*) FROM sqlite_schema")->at(0).toInt64(), 0);
    }
    auto db = fixture.open(scope);
    EXPECT_EQ(readHeader(*db).version, 20);
    EXPECT_EQ(userVersion(*db), 20);
    runTask(db->close());
}

TEST(SyncV5Database, UnitsFailAfterClose) {
    DatabaseFixture fixture;
    auto db = fixture.openAccount();
    runTask(db->close());
    try {
        runTask(db->ensureReady());
        FAIL() << "a unit ran after close";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "Database is closed");
    }
}

TEST(SyncV5Database, CloseLeavesTheWriteGatePausedForGood) {
    DatabaseFixture fixture;
    auto db = fixture.openAccount();
    auto& gate = db->repositoryWriteGate();
    runTask(db->close());
    EXPECT_TRUE(gate.paused());
    // Whoever paused the gate for its own work and resumes it afterwards does not open it.
    gate.resume();
    EXPECT_TRUE(gate.paused());
    std::function<QCoro::Task<void>(WriteLeaseContext)> write =
        [](WriteLeaseContext) -> QCoro::Task<void> { co_return; };
    EXPECT_THROW(runTask(gate.run<void>(write)), RepositoryWritesPaused);
}
