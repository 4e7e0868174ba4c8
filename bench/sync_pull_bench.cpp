// Pull and bootstrap of an online account replica.
// 1. A pull of 20,000 ledger entries (half new notes, half edits of stored notes) through the
//    fake account server on 127.0.0.1 into a replica that holds 40,000 notes; prints entries
//    per second. Position preparation reads each parent's maximum through its index, so the
//    cost of an entry does not grow with the table. In the same run, the same rows as the pull
//    leaves them (with their 400 days) are installed through the bootstrap path (staged pages
//    of 500, the last with the install) into an empty replica; prints the ratio of the two
//    times (target: at most 2x).
// 2. The install of a staged snapshot of 50,000 entities (500 journal days, 49,500 notes)
//    against a bulk INSERT of the same rows (with their full-text rows) into an empty replica
//    in the same run; prints the ratio (target: at most 2x).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <cstdio>

#include "data/database/sync_v5_database_opener.h"
#include "data/preferences/memory_sync_v5_session.h"
#include "data/repositories/plaintext_fts_rows.h"
#include "data/sync/sync_v5_pull_round.h"
#include "support/fake_account_server/fake_account_server.h"
#include "support/run_task.h"
#include "sync/contracts/canonical_json.h"

using namespace vellumby;
using vellumby::test::runTask;
using Json = nlohmann::ordered_json;

namespace {

const QString kAccount = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const std::string kAt = "2024-03-05T08:00:00.000Z";

std::string uuidFor(char prefix, qint64 n) {
    return (QString(QLatin1Char(prefix)) +
            QStringLiteral("0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')))
        .toStdString();
}

std::string dateOf(int day) {
    return QDate(2020, 1, 1).addDays(day).toString(Qt::ISODate).toStdString();
}

Json dayPayload(int day) {
    return {{"content", ""},
            {"document_type", "journal"},
            {"journal_date", dateOf(day)},
            {"title", nullptr}};
}

Json notePayload(int day, qint64 position, const std::string& text) {
    return {{"document_id", uuidFor('d', day)},
            {"raw_content", text},
            {"kind", "note"},
            {"task_status", nullptr},
            {"scheduled_at", nullptr},
            {"scheduled_on", nullptr},
            {"scheduled_local_date", nullptr},
            {"scheduled_local_time", nullptr},
            {"utc_offset", nullptr},
            {"has_explicit_time", false},
            {"recurrence_rule", nullptr},
            {"category_id", nullptr},
            {"person_id", nullptr},
            {"reminder_id", nullptr},
            {"important_date_id", nullptr},
            {"position", position}};
}

Json withTimes(Json payload) {
    payload["created_at"] = kAt;
    payload["updated_at"] = kAt;
    return payload;
}

struct Replica {
    QTemporaryDir dir;
    std::shared_ptr<SyncV5Database> database;
    std::shared_ptr<DriftSyncV5Store> sync;

    Replica() {
        database = runTask(SyncV5DatabaseOpener::open(RepositoryScope::onlineAccount(kAccount),
                                                      SyncV5DatabasePaths(dir.path())));
        sync = std::make_shared<DriftSyncV5Store>(database);
    }
    ~Replica() { runTask(database->close()); }
};

// The plain rows of a journal day and a note, as the bulk baseline and the pull's replica
// write them (with the note's full-text row).
void insertDay(SqliteConnection& c, int day) {
    c.execute(QStringLiteral("INSERT INTO documents (id, document_type, journal_date, title, "
                             "title_key, content, created_at, updated_at, deleted_at, "
                             "server_version, local_revision) VALUES (?, 'journal', ?, NULL, "
                             "NULL, '', 1709625600000, 1709625600000, NULL, 1, 0)"),
              {QString::fromStdString(uuidFor('d', day)), QString::fromStdString(dateOf(day))});
}
void insertNote(SqliteConnection& c, qint64 n, int day, qint64 position, const QString& text) {
    const QString id = QString::fromStdString(uuidFor('e', n));
    c.execute(QStringLiteral("INSERT INTO notes (id, document_id, raw_content, kind, "
                             "has_explicit_time, position, created_at, updated_at, deleted_at, "
                             "server_version, local_revision) VALUES (?, ?, ?, 'note', 0, ?, "
                             "1709625600000, 1709625600000, NULL, 1, 0)"),
              {id, QString::fromStdString(uuidFor('d', day)), text, position});
    PlaintextFtsRows::replace(c, QStringLiteral("note"), id, QString(), text);
}

Json mutation(qint64 n, Json changes) {
    return {{"mutation_id", uuidFor('7', n)},
            {"device_id", "d0000000-0000-4000-8000-0000000000cc"},
            {"schema_version", 2},
            {"personal_data_generation", 1},
            {"changes", std::move(changes)}};
}

Json upsert(const std::string& type, const std::string& id, qint64 base, Json payload) {
    return {{"entity_type", type},       {"entity_id", id},
            {"operation", "upsert"},     {"base_server_version", base},
            {"client_modified_at", kAt}, {"payload", std::move(payload)}};
}

// Stages `entities` as the pages of one snapshot (500 entities each) in `replica`; the last page
// installs them. Gives the seconds of all pages, and of the last one in `lastSeconds`.
double installSnapshot(Replica& replica, const std::vector<Json>& entities,
                       double* lastSeconds = nullptr) {
    constexpr std::size_t kPage = 500;
    double seconds = 0;
    for (std::size_t first = 0; first < entities.size(); first += kPage) {
        const bool last = first + kPage >= entities.size();
        Json page = {{"schema_version", 2},
                     {"bootstrap_id", "b0000000-0000-4000-8000-000000000001"},
                     {"snapshot_sequence", 1},
                     {"page_cursor", last ? Json(nullptr) : Json("c" + std::to_string(first))},
                     {"has_more", !last},
                     {"entities", Json::array()}};
        for (std::size_t i = first; i < std::min(first + kPage, entities.size()); ++i)
            page["entities"].push_back(entities[i]);
        QElapsedTimer timer;
        timer.start();
        runTask(replica.sync->stageBootstrapPage(page, 1), 600000);
        const double pageSeconds = double(timer.nsecsElapsed()) / 1e9;
        seconds += pageSeconds;
        if (last && lastSeconds) *lastSeconds = pageSeconds;
    }
    return seconds;
}

void pullBenchmark(vellumby::test::FakeAccountServer& server,
                   std::shared_ptr<HttpSyncV5Transport> transport) {
    constexpr int kDays = 400;
    constexpr int kNotesPerDay = 100;  // 40,000 notes
    constexpr int kEntries = 20000;
    const std::string account = kAccount.toStdString();
    // The same days and notes on the server (version 1) and in the replica.
    qint64 mutations = 0;
    for (int day = 0; day < kDays; ++day) {
        Json changes = Json::array({upsert("document", uuidFor('d', day), 0, dayPayload(day))});
        for (int i = 0; i < kNotesPerDay - 1; ++i) {
            const qint64 n = qint64(day) * kNotesPerDay + i;
            changes.push_back(
                upsert("note", uuidFor('e', n), 0,
                       notePayload(day, (i + 1) * 1024, "note " + std::to_string(n))));
        }
        server.submitMutation(account, mutation(++mutations, changes));
        changes = Json::array();
        const qint64 last = qint64(day) * kNotesPerDay + kNotesPerDay - 1;
        server.submitMutation(
            account, mutation(++mutations,
                              Json::array({upsert("note", uuidFor('e', last), 0,
                                                  notePayload(day, kNotesPerDay * 1024,
                                                              "note " + std::to_string(last)))})));
    }
    Replica replica;
    runTask(replica.database->connection().transaction([&](SqliteConnection& c) {
        for (int day = 0; day < kDays; ++day) {
            insertDay(c, day);
            for (int i = 0; i < kNotesPerDay; ++i) {
                const qint64 n = qint64(day) * kNotesPerDay + i;
                insertNote(c, n, day, (i + 1) * 1024, QStringLiteral("note %1").arg(n));
            }
        }
        c.execute(QStringLiteral("INSERT INTO sync_cursor (singleton_id, after_sequence, "
                                 "updated_at, personal_data_generation) VALUES (1, ?, 1, 1)"),
                  {mutations});
    }),
            600000);
    // The entries to pull: a new note appended to a day, then an edit of a stored note. The
    // same rows as a snapshot: the days, then each note as the pull leaves it.
    std::vector<Json> snapshot;
    for (int day = 0; day < kDays; ++day) {
        snapshot.push_back({{"entity_type", "document"},
                            {"entity_id", uuidFor('d', day)},
                            {"server_version", 1},
                            {"payload", withTimes(dayPayload(day))}});
    }
    for (int k = 0; k < kEntries; ++k) {
        const int day = k % kDays;
        Json change;
        if (k % 2 == 0) {
            const qint64 n = 1000000 + k;
            change = upsert("note", uuidFor('e', n), 0,
                            notePayload(day, (kNotesPerDay + 1 + k / kDays) * 1024, "new"));
        } else {
            const qint64 n = qint64(day) * kNotesPerDay + (k / kDays) % kNotesPerDay;
            change = upsert("note", uuidFor('e', n), 1,
                            notePayload(day, ((k / kDays) % kNotesPerDay + 1) * 1024, "edited"));
        }
        snapshot.push_back({{"entity_type", "note"},
                            {"entity_id", change.at("entity_id")},
                            {"server_version", change.at("base_server_version").get<int>() + 1},
                            {"payload", withTimes(change.at("payload"))}});
        server.submitMutation(account, mutation(++mutations, Json::array({change})));
    }

    QElapsedTimer timer;
    timer.start();
    int entries = 0;
    for (;;) {
        const auto outcome = runTask(SyncV5PullRound::run(replica.sync, transport), 600000);
        entries += outcome.entries;
        if (!outcome.hasMore) break;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("pull: %d ledger entries into a replica of %d notes in %.1f s, %.0f entries/s\n",
                entries, kDays * kNotesPerDay, seconds, double(entries) / seconds);

    Replica installed;
    const double installSeconds = installSnapshot(installed, snapshot);
    std::printf(
        "bootstrap install of the same rows (%zu entities with their days): %.2f s, %.0f "
        "entities/s\n",
        snapshot.size(), installSeconds, double(snapshot.size()) / installSeconds);
    std::printf("pull / bootstrap install of the same rows: %.2fx\n", seconds / installSeconds);
}

void bootstrapBenchmark() {
    constexpr int kDays = 500;
    constexpr int kNotesPerDay = 99;  // 500 + 49,500 = 50,000 entities
    std::vector<Json> entities;
    for (int day = 0; day < kDays; ++day) {
        entities.push_back({{"entity_type", "document"},
                            {"entity_id", uuidFor('d', day)},
                            {"server_version", 1},
                            {"payload", withTimes(dayPayload(day))}});
        for (int i = 0; i < kNotesPerDay; ++i) {
            const qint64 n = qint64(day) * kNotesPerDay + i;
            entities.push_back({{"entity_type", "note"},
                                {"entity_id", uuidFor('e', n)},
                                {"server_version", 1},
                                {"payload", withTimes(notePayload(day, (i + 1) * 1024,
                                                                  "note " + std::to_string(n)))}});
        }
    }
    Replica staged;
    double installSeconds = 0;
    installSnapshot(staged, entities, &installSeconds);

    Replica bulk;
    QElapsedTimer timer;
    timer.start();
    runTask(bulk.database->connection().transaction([&](SqliteConnection& c) {
        for (int day = 0; day < kDays; ++day) {
            insertDay(c, day);
            for (int i = 0; i < kNotesPerDay; ++i) {
                const qint64 n = qint64(day) * kNotesPerDay + i;
                insertNote(c, n, day, (i + 1) * 1024, QStringLiteral("note %1").arg(n));
            }
        }
    }),
            600000);
    const double bulkSeconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf(
        "bootstrap install of %zu entities: %.2f s (last page with the install); bulk INSERT of "
        "the same rows: %.2f s; ratio %.2fx (target at most 2x)\n",
        entities.size(), installSeconds, bulkSeconds, installSeconds / bulkSeconds);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("sync_v5.observability.info=false"));
    vellumby::test::FakeAccountServer server;
    server.addAccount(kAccount.toStdString(), "token", 1);
    server.start();
    auto session = std::make_shared<MemorySyncV5Session>();
    runTask(session->save(kAccount, QStringLiteral("token")));
    const QUrl base = server.baseUrl();
    auto transport = std::make_shared<HttpSyncV5Transport>(
        [base]() -> QCoro::Task<QUrl> { co_return base; }, session, kAccount);

    bootstrapBenchmark();
    pullBenchmark(server, transport);
    runTask(transport->close());
    server.stop();
    return 0;
}
