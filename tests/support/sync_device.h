#pragma once

#include <QTimeZone>
#include <memory>

#include "data/database/sqlite_error.h"
#include "data/preferences/memory_sync_v5_session.h"
#include "data/repositories/drift_categories_repository.h"
#include "data/repositories/drift_journal_repository.h"
#include "data/repositories/drift_pages_repository.h"
#include "data/repositories/drift_people_repository.h"
#include "data/sync/sync_v5_bootstrap_round.h"
#include "data/sync/sync_v5_pull_round.h"
#include "data/sync/sync_v5_push_round.h"
#include "support/fake_account_server/fake_account_server.h"
#include "support/sync_store_fixture.h"

namespace vellumby::test {

// One device of the account kAccountUuid: its own replica file, repositories and transport to
// the fake account server, and the push, pull and bootstrap rounds.
class SyncDevice {
public:
    SyncDevice(FakeAccountServer& server, QString deviceId) : deviceId(std::move(deviceId)) {
        auto session = std::make_shared<MemorySyncV5Session>();
        runTask(session->save(kAccountUuid, QStringLiteral("token")));
        // The server may start after the device is made.
        FakeAccountServer* target = &server;
        transport = std::make_shared<HttpSyncV5Transport>(
            [target]() -> QCoro::Task<QUrl> { co_return target->baseUrl(); }, session,
            kAccountUuid);
    }

    // Downloads and installs the account's snapshot; gives the number of pages.
    int bootstrap() { return runTask(SyncV5BootstrapRound::run(f.sync, transport)); }
    // Pushes until nothing is ready.
    void push() {
        while (runTask(SyncV5PushRound::run(f.sync, transport, deviceId))) {
        }
    }
    // Pulls until the server has nothing more; gives the number of entries.
    int pull() {
        int entries = 0;
        for (;;) {
            const auto outcome = runTask(SyncV5PullRound::run(f.sync, transport));
            entries += outcome.entries;
            if (!outcome.hasMore) return entries;
        }
    }
    // Push, then pull, as a cycle does.
    void sync() {
        push();
        pull();
    }

    QString deviceId;
    SyncStoreFixture f;
    std::shared_ptr<HttpSyncV5Transport> transport;
    DriftJournalRepository journal{f.store, QTimeZone::utc()};
    DriftPagesRepository pages{f.store};
    DriftCategoriesRepository categories{f.store};
    DriftPeopleRepository people{f.store};
};

// The fake account server with the account kAccountUuid ("token") at `generation`, started.
inline void addSyncAccount(FakeAccountServer& server, qint64 generation = 1) {
    server.addAccount(kAccountUuid.toStdString(), "token", generation);
    server.start();
}

}  // namespace vellumby::test
