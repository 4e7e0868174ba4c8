/*
 * Sets up a local profile on disk, moves it into an account of a server through the transfer
 * classes, and lets tests compare what was there before and after. The world opens the profile's
 * database and blob store, wires them to a source, a journal and a transfer, and passes the
 * transfer a coordinator that runs steps on the current container under one lock. Seeding has to
 * come before the move that should carry the rows. Two scopes are compared through text in which
 * labels replace the ids, one scope with its earlier self through a digest. The large request at
 * the end is built in memory, without a database.
 */
#pragma once

#include <QCryptographicHash>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "data/attachments/local_attachment_store.h"
#include "data/database/sync_v5_database.h"
#include "data/database/sync_v5_database_opener.h"
#include "data/preferences/memory_sync_v5_session.h"
#include "data/sync/drift_personal_replacement_transfer.h"
#include "data/sync/drift_sync_v5_store.h"
#include "data/sync/http_personal_transfer_target.h"
#include "support/database_fixture.h"
#include "support/fake_server_fixture.h"
#include "support/run_task.h"
#include "support/test_constants.h"

namespace vellumby::test {

// An open scope as the mode coordinator holds it.
class TestTransferContainer : public LocalTransferContainer {
public:
    explicit TestTransferContainer(std::shared_ptr<SyncV5Database> database)
        : database_(std::move(database)) {}
    RepositoryScope scope() const override { return database_->scope(); }
    std::shared_ptr<SyncV5Database> database() const override { return database_; }
    QCoro::Task<void> close() override {
        // Counted before the await, so a close that fails still counts as a call.
        ++closes;
        co_await database_->close();
    }
    int closes = 0;

private:
    std::shared_ptr<SyncV5Database> database_;
};

// The transfer side of the app mode coordinator, kept simple: the lock with its lease, the
// nested steps, and the hand-over (which records the selected account). `onAdopted` runs
// when the replica has become the current container.
class TestTransferCoordinator : public LocalTransferCoordinator {
public:
    // `current` has to be a local profile for a transfer to start; this is checked when one is
    // requested, not here.
    explicit TestTransferCoordinator(Container current) : current_(std::move(current)) {}

    QCoro::Task<void> runLocalTransferWorkflow(WorkflowStep action) override {
        // A second workflow does not queue behind a running one: it fails here with a StateError
        // while the lock is held.
        requireAvailable();
        // A new key for each workflow. Nothing here reads the int; the key serves to tell this
        // run's lease from that of another run.
        auto key = std::make_shared<int>(0);
        // The captures of a coroutine lambda live in the closure, not in the coroutine's frame, so
        // the closure must outlive the run. runLocked keeps it in its by-value parameter until the
        // action has finished.
        Step step = [action, key](Container container) -> QCoro::Task<void> {
            co_await action(LocalTransferLease(key), std::move(container));
        };
        co_await runLocked(key, std::move(step));
    }

    QCoro::Task<void> runLocalTransfer(LocalTransferLease lease, Step action) override {
        // A step nested in the running workflow shows the lease it was given and runs at once,
        // without taking the lock again or releasing it. An empty or outdated lease falls through
        // to requireAvailable(), which throws while another run holds the lock; with no lock held,
        // the action gets a run of its own.
        if (lock_ && !lease.isEmpty() && lease == LocalTransferLease(lock_)) {
            // Checked again for nested steps, because the hand-over may already have happened in
            // the same workflow: from then on the current container is an online account and the
            // same lease no longer gives access to a source.
            if (!current_ || !current_->scope().isLocalProfile())
                throw StateError(QStringLiteral("Transfer source is no longer active"));
            co_await action(current_);
            co_return;
        }
        requireAvailable();
        co_await runLocked(std::make_shared<int>(0), std::move(action));
    }

    QCoro::Task<void> adoptTransferredAccount(LocalTransferLease lease, Container source,
                                              Container replica,
                                              std::function<QCoro::Task<void>()> finish) override {
        // The hand-over goes through runLocalTransfer like any other step, so it runs either
        // nested under the caller's lease or under a lock of its own, and only while a local
        // profile is current.
        Step step = [this, source, replica, finish](Container current) -> QCoro::Task<void> {
            // The source must be the very container that is current, not another one of the same
            // scope. The order of the tests also guards against a null replica, which is not
            // dereferenced here or in the store query below.
            bool ready = current == source && replica && replica->scope().isOnlineAccount();
            if (ready) {
                DriftSyncV5Store store(replica->database());
                ready = co_await store.hasInstalledSnapshot();
            }
            if (!ready) {
                throw StateError(
                    QStringLiteral("Transfer handoff requires the source and ready replica"));
            }
            // `finish` comes first: if it throws, no account is selected, the source stays open
            // and current, and the move can be tried again. The source is closed only after that,
            // and the replica becomes current last.
            co_await finish();
            selectedAccount = replica->scope().uuid();
            co_await source->close();
            current_ = replica;
            // The lock is still held here, so isLocalTransferRunning() gives true inside the
            // callback, while currentContainer() already gives the replica.
            if (onAdopted) onAdopted();
        };
        co_await runLocalTransfer(std::move(lease), std::move(step));
    }

    Container currentContainer() const override { return current_; }
    bool isLocalTransferRunning() const { return lock_ != nullptr; }

    std::optional<QString> selectedAccount;
    std::function<void()> onAdopted;

private:
    // The running transfer is reported before the wrong kind of container, so a call made during a
    // run gets the "in progress" error even after the replica has been adopted.
    void requireAvailable() const {
        if (lock_) throw StateError(QStringLiteral("Local transfer is in progress"));
        if (!current_ || !current_->scope().isLocalProfile())
            throw StateError(QStringLiteral("Transfer requires a ready local profile"));
    }
    // Takes the lock without looking at it, so callers must have passed requireAvailable() first.
    QCoro::Task<void> runLocked(std::shared_ptr<int> key, Step action) {
        lock_ = key;
        // The exception is kept until the lock has been released, so success and failure share one
        // way out and a test that catches the error can start another transfer straight away.
        std::exception_ptr failure;
        try {
            co_await action(current_);
        } catch (...) {
            failure = std::current_exception();
        }
        lock_.reset();
        if (failure) std::rethrow_exception(failure);
    }

    Container current_;
    // Set exactly while a run is in progress. Leases are checked against this pointer, so it must
    // be the key that the workflow put into its lease.
    std::shared_ptr<int> lock_;
};

// The sizes of a seeded profile.
struct TransferContentSize {
    // The defaults give 3 * 4 = 12 live journal notes, one more deleted note for each day, and a
    // single note on a page that does not depend on these sizes.
    int days = 3;
    int notesPerDay = 4;
    int attachments = 3;
    // At least 12 for the blobs to have this size, since seed() writes a counter of 12 digits over
    // their start.
    qint64 attachmentBytes = 2048;
};

// An id in the form of an attachment's that seed() puts into a page without adding a row for it.
// mappedContent() finds no label for it and leaves it as it stands, so a move has to keep it
// unchanged.
inline const QString kTransferDanglingImage =
    QStringLiteral("dddddddd-0000-4000-8000-00000000000d");

// A local profile (kProfileUuid) with its blob store under an application-support folder,
// the move of it into an account of a server, and what the tests read back. The same folder
// may be opened again (by a helper process or after one was killed). `pieces`: how the move
// reads the profile's copy.
class TransferWorld {
public:
    TransferWorld(QString root, QUrl server, ScopeCopyPieces pieces = {})
        : paths(root),
          server(std::move(server)),
          profileScope(RepositoryScope::localProfile(kProfileUuid)) {
        // The database is opened first because the folder of its file decides where the blob store
        // lies, and the store's root in turn decides where the journal lies.
        profile = runTask(SyncV5DatabaseOpener::open(profileScope, paths));
        blobs = std::make_shared<LocalAttachmentStore>(
            profileScope, LocalAttachmentPaths(QFileInfo(profile->databaseFile()).absolutePath()));
        runTask(blobs->initialize());
        // `this->server` is needed: the plain name is the constructor's parameter, which has
        // already been moved from and no longer holds the URL.
        journal = std::make_shared<PersonalReplacementJournal>(
            blobs->paths().root() + QStringLiteral("/personal_replacement.json"), this->server,
            profileScope);
        profileContainer = std::make_shared<TestTransferContainer>(profile);
        coordinator = std::make_shared<TestTransferCoordinator>(profileContainer);
        source = std::make_shared<DriftLocalTransferSource>(
            LocalTransferBindings{profileScope, profile, blobs}, std::move(pieces));
        // The opener below captures `this`, so the world must stay at its address for as long as
        // the transfer is in use.
        transfer = std::make_shared<DriftPersonalReplacementTransfer>(
            source, journal, paths,
            [this](RepositoryScope scope,
                   QUrl) -> QCoro::Task<LocalTransferCoordinator::Container> {
                // Counted before the hook runs, so an opening that the hook breaks off by throwing
                // is counted too, while `account` keeps its former value.
                ++accountOpenings;
                if (beforeAccountOpens) beforeAccountOpens();
                auto database = co_await SyncV5DatabaseOpener::open(scope, paths);
                // Kept as a member so that close() can reach the database and tests can look at
                // the container that the transfer was given.
                account = std::make_shared<TestTransferContainer>(database);
                // A copy: GCC 12 moves from a member named in co_return.
                co_return LocalTransferCoordinator::Container(account);
            });
        sessionStore = std::make_shared<MemorySyncV5Session>();
    }
    // Closes again even if the test has already called close(), because the pointers are not
    // reset.
    ~TransferWorld() { close(); }

    void close() {
        // Closes the databases directly and not through their containers, so the `closes` counters
        // show only what the transfer and the coordinator did. After a hand-over this is the
        // second close of the profile's database, so closing has to be repeatable.
        if (account) runTask(account->database()->close());
        if (profile) runTask(profile->close());
    }

    // A target signed in to `accountId` with `token`.
    std::shared_ptr<HttpPersonalTransferTarget> target(const std::string& accountId = kAccount,
                                                       const std::string& token = kToken) {
        // Confirmation uses a session of its own. The world's `sessionStore` is not signed in
        // here, so a test can see what the move itself writes to it.
        auto session = std::make_shared<MemorySyncV5Session>();
        runTask(session->save(QString::fromStdString(accountId), QString::fromStdString(token)));
        return runTask(HttpPersonalTransferTarget::confirm(session, server,
                                                           QString::fromStdString(accountId)));
    }
    // The whole move into `accountId`.
    QCoro::Task<void> move(const std::string& accountId = kAccount,
                           const std::string& token = kToken) {
        // This is no coroutine: target() blocks until the account is confirmed, and a failure
        // there leaves move() before any task exists to await.
        return transfer->execute(coordinator, sessionStore, target(accountId, token));
    }

    // The account's database as the move leaves it (opened anew).
    std::shared_ptr<SyncV5Database> openAccount(const std::string& accountId = kAccount) {
        // The world does not keep this handle, so close() does not close it; it belongs to the
        // caller.
        return runTask(SyncV5DatabaseOpener::open(
            RepositoryScope::onlineAccount(QString::fromStdString(accountId)), paths));
    }

    // Fills the profile: journal days with notes and tasks, two pages (one showing an image of
    // the first attachment and one of an attachment that no longer exists), two people with an
    // alias, a fact, a date and an event, categories with their order, tags, reminders, and
    // attachments with real blobs linked to notes, a page and an event. Deleted rows too, which
    // a copy leaves out.
    void seed(const TransferContentSize& size = {}) {
        // The blobs are imported before any row is written, because the attachment rows need the
        // hash and size that the import returns.
        std::vector<std::pair<QString, LocalAttachmentBlob>> files;
        for (int i = 0; i < size.attachments; ++i) {
            const QString id = idOf('a', i);
            // The fill letter repeats after 26 files, so the counter at the start is what keeps
            // the hashes apart: file 0 and file 26 are both filled with 'a' but begin with
            // 000000000000 and 000000000026.
            QByteArray bytes(size.attachmentBytes, char('a' + i % 26));
            bytes.replace(0, 12, QByteArray::number(i).rightJustified(12, '0'));
            files.emplace_back(
                id,
                runTask(blobs->importBytes(id, LocalAttachmentStore::singleChunk(bytes)), 60000));
        }
        std::function<void(SqliteConnection&)> unit = [size, files](SqliteConnection& c) {
            c.transaction([&] { seedRows(c, size, files); });
        };
        runTask(profile->connection().run(std::move(unit)), 120000);
    }

    // Gives a stable id for each kind and number: idOf('e', 100) is
    // e0000000-0000-4000-8000-000000000100, and idOf('e', 2000003) is
    // e0000002-0000-4000-8000-000002000003. `kind` must be a lower-case hex digit, or
    // mappedContent() would not recognise the id in a page.
    static QString idOf(char kind, int n) {
        return QStringLiteral("%1%2-0000-4000-8000-%3")
            .arg(QLatin1Char(kind))
            .arg(n / 1000000, 7, 10, QLatin1Char('0'))
            .arg(n, 12, 10, QLatin1Char('0'));
    }

    // Paths, server and scope are declared ahead of the objects built from them; the constructor's
    // body relies on all three being ready.
    SyncV5DatabasePaths paths;
    QUrl server;
    RepositoryScope profileScope;
    std::shared_ptr<SyncV5Database> profile;
    std::shared_ptr<LocalAttachmentStore> blobs;
    std::shared_ptr<PersonalReplacementJournal> journal;
    std::shared_ptr<TestTransferContainer> profileContainer;
    std::shared_ptr<TestTransferCoordinator> coordinator;
    std::shared_ptr<DriftLocalTransferSource> source;
    std::shared_ptr<DriftPersonalReplacementTransfer> transfer;
    std::shared_ptr<MemorySyncV5Session> sessionStore;
    std::shared_ptr<TestTransferContainer> account;
    std::function<void()> beforeAccountOpens;
    int accountOpenings = 0;

private:
    static void seedRows(SqliteConnection& c, const TransferContentSize& size,
                         const std::vector<std::pair<QString, LocalAttachmentBlob>>& files) {
        // Rows are stamped with this instant plus small offsets. Where created_at and updated_at
        // differ, as in t and t + 1 for Bob, a copy that mixes up the two columns shows in the
        // mapped text.
        const qint64 t = kFixedNowMs;
        // The numbers of one kind must not meet. For 'e', 1 is the reminder, 2 the page's note,
        // 100 and up the journal notes, and 900000 and up the deleted ones, which leaves room for
        // 899900 journal notes. For 'd', the pages start at 900000, above the days.
        const QString person = idOf('b', 1), otherPerson = idOf('b', 2), date = idOf('b', 3),
                      event = idOf('b', 4), category = idOf('c', 1), otherCategory = idOf('c', 2),
                      deletedCategory = idOf('c', 3), tag = idOf('9', 1), otherTag = idOf('9', 2),
                      deletedTag = idOf('9', 3), page = idOf('d', 900000),
                      plainPage = idOf('d', 900001), reminder = idOf('e', 1);
        c.execute(
            "INSERT INTO people (id, display_name, how_we_met, important_now, circle, created_at, "
            "updated_at, server_version, local_revision) VALUES (?, 'Bob', 'school', 'moving', "
            "'friends', ?, ?, 1, 1), (?, 'Ann', '', '', 'work', ?, ?, 1, 1)",
            {person, t, t + 1, otherPerson, t + 2, t + 3});
        c.execute(
            "INSERT INTO person_aliases (id, person_id, alias, alias_key, position, created_at, "
            "updated_at, server_version) VALUES (?, ?, 'Bobby', 'bobby', 0, ?, ?, 1)",
            {idOf('b', 5), person, t, t});
        c.execute(
            "INSERT INTO person_facts (id, person_id, value, position, created_at, updated_at, "
            "server_version) VALUES (?, ?, 'Likes tea', 0, ?, ?, 1)",
            {idOf('b', 6), person, t, t});
        c.execute(
            "INSERT INTO person_important_dates (id, person_id, label, day, month, year, "
            "position, created_at, updated_at, server_version) VALUES (?, ?, 'Birthday', 10, 3, "
            "NULL, 0, ?, ?, 1)",
            {date, person, t, t});
        c.execute(
            "INSERT INTO person_events (id, person_id, occurred_on, title, details, position, "
            "created_at, updated_at, server_version) VALUES (?, ?, '2024-02-01', 'Met', 'at the "
            "park', 0, ?, ?, 1)",
            {event, person, t, t});
        c.execute(
            "INSERT INTO categories (id, name, name_key, color, created_at, updated_at, "
            "server_version, deleted_at) VALUES (?, 'Home', 'home', '#4CAF50', ?, ?, 1, NULL), "
            "(?, 'Work', 'work', NULL, ?, ?, 1, NULL), (?, 'Old', 'old', NULL, ?, ?, 1, ?)",
            {category, t, t, otherCategory, t, t, deletedCategory, t, t, t});
        // Work stands before Home, the reverse of the order in which the categories were inserted,
        // so the positions cannot be had from the row order. The deleted category has a position
        // as well.
        c.execute(
            "INSERT INTO category_local_order (category_id, position) VALUES (?, 0), (?, 1), (?, "
            "2)",
            {otherCategory, category, deletedCategory});
        c.execute(
            "INSERT INTO tags (id, name, name_key, created_at, updated_at, server_version, "
            "deleted_at) VALUES (?, 'home', 'home', ?, ?, 1, NULL), (?, 'garden', 'garden', ?, "
            "?, 1, NULL), (?, 'gone', 'gone', ?, ?, 1, ?)",
            {tag, t, t, otherTag, t, t, deletedTag, t, t, t});
        // The first image points to the first attachment, or to the dangling id if no files were
        // seeded; the second is dangling in either case. So both a reference to be rewritten and
        // one to be kept are covered.
        const QString pageContent =
            QStringLiteral(
                R"({"format":"vellumby-page","version":1,"ops":[{"insert":"Garden plan\n"},{"insert":{"source":"attachment:%1","_type":"image","_inline":false}},{"insert":"\n"},{"insert":{"source":"attachment:%2","_type":"image","_inline":false}},{"insert":"\n"}]})")
                .arg(files.empty() ? kTransferDanglingImage : files.front().first,
                     kTransferDanglingImage);
        c.execute(
            "INSERT INTO documents (id, document_type, journal_date, title, title_key, content, "
            "created_at, updated_at, server_version, local_revision) VALUES (?, 'page', NULL, "
            "'Garden', 'garden', ?, ?, ?, 1, 1), (?, 'page', NULL, 'Plain', 'plain', ?, ?, ?, 1, "
            "1)",
            {page, pageContent, t, t + 5, plainPage,
             QStringLiteral(
                 R"({"format":"vellumby-page","version":1,"ops":[{"insert":"Nothing here\n"}]})"),
             t, t});
        // 22 columns but 20 placeholders, since server_version and local_revision are literals.
        // The code below sets values by index: 3 is kind, 4 task_status, 5 scheduled_at, 7 to 9
        // the local date, time and offset, 10 has_explicit_time, 11 the rule, 12 to 15 category,
        // person, reminder and important date, 18 updated_at, 19 deleted_at. A change in the
        // column list moves these indexes.
        const QString insertNote = QStringLiteral(
            "INSERT INTO notes (id, document_id, raw_content, kind, task_status, scheduled_at, "
            "scheduled_on, scheduled_local_date, scheduled_local_time, utc_offset, "
            "has_explicit_time, recurrence_rule, category_id, person_id, reminder_id, "
            "important_date_id, position, created_at, updated_at, server_version, "
            "local_revision, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, ?, 1, 1, ?)");
        const QString insertNoteTag = QStringLiteral(
            "INSERT INTO note_tags (id, note_id, tag_id, created_at, server_version) VALUES (?, ?, "
            "?, ?, 1)");
        // Counts on across the days and so gives unique ids. The variants below depend on it and
        // not on `n`, so they spread over the days.
        int noteNumber = 0;
        std::vector<QString> notes;
        for (int day = 0; day < size.days; ++day) {
            const QString document = idOf('d', day);
            c.execute(
                "INSERT INTO documents (id, document_type, journal_date, content, created_at, "
                "updated_at, server_version, local_revision) VALUES (?, 'journal', ?, '', ?, ?, "
                "1, 1)",
                {document, QDate(2024, 1, 1).addDays(day).toString(Qt::ISODate), t, t});
            for (int n = 0; n < size.notesPerDay; ++n, ++noteNumber) {
                const QString id = idOf('e', 100 + noteNumber);
                notes.push_back(id);
                const QString text = QStringLiteral("note %1 of day %2").arg(n).arg(day);
                SqlArgs args{id,       document,       text,    QStringLiteral("note"),
                             nullptr,  nullptr,        nullptr, nullptr,
                             nullptr,  nullptr,        0,       nullptr,
                             nullptr,  nullptr,        nullptr, nullptr,
                             n * 1024, t + noteNumber, nullptr, nullptr};
                // The three cases build on one another and are not exclusive. With 12 notes, 1, 4,
                // 7 and 10 come here, 2, 5, 8 and 11 take the next case, and 0 and 1 the last one.
                if (noteNumber % 3 == 1) {  // a task at a time of day
                    args[3] = QStringLiteral("task");
                    args[4] = QStringLiteral("active");
                    args[5] = t + 3600000;
                    args[7] = QStringLiteral("2024-03-05");
                    args[8] = QStringLiteral("11:15");
                    args[9] = QStringLiteral("+01:00");
                    args[10] = 1;
                    args[11] = QStringLiteral("weekly");
                    args[12] = category;
                }
                if (noteNumber % 3 == 2) {  // an undated task about a person
                    args[3] = QStringLiteral("task");
                    args[4] = QStringLiteral("completed");
                    args[12] = otherCategory;
                    args[13] = otherPerson;
                }
                // Note 1 keeps the time, rule and category it got above and gains the person,
                // reminder and date; note 0 becomes a task without a time. Both share one reminder
                // id, which is what the grouping in mappedContent() needs to be tested.
                if (noteNumber < 2) {  // two reminders of the same birthday
                    args[3] = QStringLiteral("task");
                    args[4] = QStringLiteral("active");
                    args[13] = person;
                    args[14] = reminder;
                    args[15] = date;
                }
                // Differs from created_at by 7 in each note and from note to note by 1, so neither
                // stamp can stand in for the other.
                args[18] = t + noteNumber + 7;
                c.execute(insertNote, args);
                // Links to live tags take even numbers and links to the deleted tag odd ones: note
                // 5 gets 10 here and 11 below, so the ids never clash.
                c.execute(insertNoteTag,
                          {idOf('f', noteNumber * 2), id, noteNumber % 2 ? tag : otherTag, t});
                if (noteNumber % 5 == 0)  // a link to a deleted tag: not copied
                    c.execute(insertNoteTag, {idOf('f', noteNumber * 2 + 1), id, deletedTag, t});
            }
            // A deleted note with a tag: not copied.
            const QString gone = idOf('e', 900000 + day);
            // Has the same shape as a live note apart from the last value, deleted_at. Its
            // position of 99 * 1024 puts it behind the live notes of the day as long as there are
            // no more than 99.
            c.execute(insertNote, {gone,
                                   document,
                                   QStringLiteral("gone"),
                                   QStringLiteral("note"),
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   99 * 1024,
                                   t,
                                   t,
                                   t});
        }
        c.execute(insertNote, {idOf('e', 2),
                               page,
                               QStringLiteral("Plant roses"),
                               QStringLiteral("note"),
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               0,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               1024,
                               t,
                               t,
                               nullptr});
        // With this entry `notes` is never empty, even for a profile of zero days, so the
        // remainder by its size below is always defined.
        notes.push_back(idOf('e', 2));
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto& [id, blob] = files[i];
            // The hash and size come from the imported blob, so row and file agree. Name, type and
            // kind are made up: the bytes are neither a PNG nor a PDF.
            c.execute(
                "INSERT INTO attachments (id, content_hash, storage_key, original_name, "
                "mime_type, kind, size_bytes, created_at, server_version) VALUES (?, ?, NULL, ?, "
                "?, ?, ?, ?, 1)",
                {id, blob.sha256, QStringLiteral("file-%1.bin").arg(i),
                 i % 2 ? QStringLiteral("image/png") : QStringLiteral("application/pdf"),
                 i % 2 ? QStringLiteral("image") : QStringLiteral("document"), blob.sizeBytes,
                 t + qint64(i)});
            // The first file is shown on the page and placed under the event as well.
            QString parentType = QStringLiteral("note");
            // Files go round the notes in turn. With 13 entries, file 1 hangs on notes[1], file 12
            // on the page's note, and file 13 on notes[0] again.
            QString parent = notes[i % notes.size()];
            if (i == 0) {
                parentType = QStringLiteral("page");
                parent = page;
                // The first file gets two links, so a copy has to carry one attachment under
                // several parents. The number 999999 keeps this id clear of the links below, which
                // are numbered by file.
                c.execute(
                    "INSERT INTO attachment_links (id, attachment_id, parent_type, parent_id, "
                    "display_name, display_mime_type, position, created_at, server_version) "
                    "VALUES (?, ?, 'person_event', ?, 'event file', NULL, 0, ?, 1)",
                    {idOf('8', 999999), id, event, t});
            }
            c.execute(
                "INSERT INTO attachment_links (id, attachment_id, parent_type, parent_id, "
                "display_name, display_mime_type, position, created_at, server_version) VALUES "
                "(?, ?, ?, ?, ?, NULL, ?, ?, 1)",
                {idOf('8', int(i)), id, parentType, parent, QStringLiteral("shown %1").arg(i),
                 qint64(i) * 1024, t});
        }
    }
};

// The content that a move carries, with every id replaced by a label that depends on the
// content alone: equal texts mean equal content, whatever ids the two scopes gave the rows.
// Only live rows count; storage keys are left out (the account has them, the profile not).
inline QString mappedContent(SyncV5Database& database) {
    std::function<QString(SqliteConnection&)> unit = [](SqliteConnection& c) {
        struct TableShape {
            const char* table;
            const char* columns;
            std::vector<std::pair<const char*, const char*>> references;  // column, table
        };
        // The order matters: a table must come after those it refers to, because ids are replaced
        // by labels that the earlier tables have already filled in. Attachments precede documents
        // for the images in pages, and attachment_links comes last because its parents may be
        // notes, pages or events.
        const std::vector<TableShape> specs = {
            {"attachments",
             "content_hash, original_name, mime_type, kind, size_bytes, created_at",
             {}},
            {"documents",
             "document_type, journal_date, title, title_key, content, created_at, updated_at",
             {}},
            {"people",
             "display_name, how_we_met, important_now, circle, created_at, updated_at",
             {}},
            {"categories", "name, name_key, color, created_at, updated_at", {}},
            {"tags", "name, name_key, created_at, updated_at", {}},
            {"person_aliases",
             "person_id, alias, alias_key, position, created_at, updated_at",
             {{"person_id", "people"}}},
            {"person_facts",
             "person_id, value, position, created_at, updated_at",
             {{"person_id", "people"}}},
            {"person_important_dates",
             "person_id, label, day, month, year, position, created_at, updated_at",
             {{"person_id", "people"}}},
            {"person_events",
             "person_id, occurred_on, title, details, position, created_at, updated_at",
             {{"person_id", "people"}}},
            {"notes",
             "document_id, raw_content, kind, task_status, scheduled_at, scheduled_on, "
             "scheduled_local_date, scheduled_local_time, utc_offset, has_explicit_time, "
             "recurrence_rule, category_id, person_id, important_date_id, position, created_at, "
             "updated_at",
             {{"document_id", "documents"},
              {"category_id", "categories"},
              {"person_id", "people"},
              {"important_date_id", "person_important_dates"}}},
            {"note_tags",
             "note_id, tag_id, created_at",
             {{"note_id", "notes"}, {"tag_id", "tags"}}},
            {"attachment_links",
             "attachment_id, parent_type, parent_id, display_name, display_mime_type, position, "
             "created_at",
             {{"attachment_id", "attachments"}}},
        };
        // Holds only the rows that made it into the text. A lookup that fails therefore means that
        // the target is deleted or was itself left out.
        std::map<QString, QHash<QString, QString>> labels;  // table -> id -> label
        static const QRegularExpression image(QStringLiteral("attachment:([0-9a-f-]{36})"));
        QString text;
        for (const TableShape& shape : specs) {
            const QString table = QString::fromLatin1(shape.table);
            QString sql = QStringLiteral("SELECT id, %1 FROM %2 WHERE deleted_at IS NULL")
                              .arg(QLatin1String(shape.columns), table);
            // Notes carry their reminder id as an extra second column. It is not put in the row's
            // text, because it has no table to take a label from and would differ between scopes;
            // it gets its label after sorting.
            if (table == QLatin1String("notes"))
                sql.replace(QStringLiteral("SELECT id, "),
                            QStringLiteral("SELECT id, reminder_id, "));
            std::vector<std::tuple<QString, QString, QString>> rows;  // text, id, reminder
            for (const SqlRow& row : c.select(sql)) {
                QStringList values;
                // Skips the id, and for notes the reminder id too, so that neither raw id gets
                // into the text.
                for (int i = table == QLatin1String("notes") ? 2 : 1; i < row.size(); ++i) {
                    const QString column = row.columns().at(i);
                    QString value =
                        row.at(i).isNull() ? QStringLiteral("NULL") : row.at(i).toText();
                    // An id without a label becomes "?", which drops the whole row further down. A
                    // note_tags row for the deleted tag, for example, turns into "tag_id=?" and is
                    // left out.
                    for (const auto& [refColumn, refTable] : shape.references)
                        if (column == QLatin1String(refColumn) && !row.at(i).isNull())
                            value = labels[QString::fromLatin1(refTable)].value(
                                value, QStringLiteral("?"));
                    if (table == QLatin1String("attachment_links") &&
                        column == QLatin1String("parent_id")) {
                        // The table of the parent depends on another column of the same row, so it
                        // cannot be listed among the fixed references. Anything other than a note
                        // or a page is taken for a person's event.
                        const QString type = row.text(QStringLiteral("parent_type"));
                        const QString parentTable =
                            type == QLatin1String("note")   ? QStringLiteral("notes")
                            : type == QLatin1String("page") ? QStringLiteral("documents")
                                                            : QStringLiteral("person_events");
                        value = labels[parentTable].value(value, QStringLiteral("?"));
                    }
                    if (table == QLatin1String("documents") && column == QLatin1String("content")) {
                        // The matches run over the untouched `value` while the replacements go
                        // into a copy, so a label of another length does not disturb the search.
                        // Ids without a label stay, and the page is kept, unlike a row with a
                        // failed reference.
                        QString rewritten = value;
                        auto matches = image.globalMatch(value);
                        while (matches.hasNext()) {
                            const QString id = matches.next().captured(1);
                            if (labels[QStringLiteral("attachments")].contains(id))
                                rewritten.replace(id,
                                                  labels[QStringLiteral("attachments")].value(id));
                        }
                        value = rewritten;
                    }
                    values << column + QLatin1Char('=') + value;
                }
                // A row that refers to a row the copy leaves out is not carried either.
                if (values.contains(QStringLiteral("?"), Qt::CaseSensitive) ||
                    std::any_of(values.begin(), values.end(),
                                [](const QString& v) { return v.endsWith(QLatin1String("=?")); }))
                    continue;
                rows.emplace_back(values.join(QLatin1Char('|')), row.text(QStringLiteral("id")),
                                  table == QLatin1String("notes") && !row.at(1).isNull()
                                      ? row.at(1).toText()
                                      : QString());
            }
            // Sorting by text makes the numbering independent of ids and insertion order. The id
            // decides only between rows of equal text, and the seeded rows differ in theirs.
            std::sort(rows.begin(), rows.end());
            QHash<QString, QString> reminders;
            text += table + QLatin1Char('\n');
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const auto& [content, id, reminder] = rows[i];
                // The label is the table and the place in the sorted list: Ann sorts before Bob,
                // so she is people#0 and he is people#1 in both scopes.
                labels[table].insert(id, table + QLatin1Char('#') + QString::number(i));
                QString line = content;
                if (!reminder.isEmpty()) {
                    // Reminders are numbered by first appearance in the sorted notes. The two
                    // birthday notes share an id, so both lines end in "|reminder=reminder#0"; had
                    // a copy given them separate ids, the second would read reminder#1.
                    if (!reminders.contains(reminder))
                        reminders.insert(reminder,
                                         QStringLiteral("reminder#%1").arg(reminders.size()));
                    line += QStringLiteral("|reminder=") + reminders.value(reminder);
                }
                text += line + QLatin1Char('\n');
            }
        }
        return text;
    };
    return runTask(database.connection().run(std::move(unit)));
}

// Every row of the 13 content tables (deleted ones too), hashed: equal digests mean that
// nothing of the profile changed.
inline QByteArray contentDigest(SyncV5Database& database) {
    // Unlike mappedContent(), this takes in the raw ids and all columns, so it fits a comparison
    // of one database before and after, not of a profile with an account.
    std::function<QByteArray(SqliteConnection&)> unit = [](SqliteConnection& c) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const ScopeCopyTableInfo& info : scopeCopyTables()) {
            hash.addData(QByteArray(info.table));
            for (const SqlRow& row : c.select(QStringLiteral("SELECT * FROM %1 ORDER BY rowid")
                                                  .arg(QLatin1String(info.table)))) {
                // The '|' after each value and the line break after each row keep the boundaries
                // in the hash: "ab", "c" and "a", "bc" give different input.
                for (const SqlValue& value : row.values())
                    hash.addData(
                        (value.isNull() ? QStringLiteral("NULL") : value.toText()).toUtf8() + '|');
                hash.addData(QByteArray("\n"));
            }
        }
        return hash.result().toHex();
    };
    return runTask(database.connection().run(std::move(unit)));
}

// A request of `notes` journal notes (about 200 bytes each) for kAccount.
inline PersonalReplacementRequest largeReplacementRequest(
    int notes = 2000, const QString& operationId = QString::fromStdString(kOperationId),
    qint64 expectedGeneration = 3) {
    using Json = nlohmann::ordered_json;
    // Takes the payload by value and adds the same two stamps to each entity. The ordered JSON
    // type keeps them behind the payload's own keys, so repeated calls serialise in the same
    // order.
    auto stamped = [](Json payload) {
        payload["created_at"] = "2024-03-05T10:15:30.123Z";
        payload["updated_at"] = "2024-03-05T10:15:30.123Z";
        return payload;
    };
    Json entities = Json::array();
    const std::string day = TransferWorld::idOf('d', 0).toStdString();
    // The document goes in ahead of the notes that name it as theirs. It adds one entity to the
    // count, so 2000 notes make 2001 entities.
    entities.push_back({{"entity_type", "document"},
                        {"entity_id", day},
                        {"payload", stamped(fake_server::journalPayload("2024-01-01"))}});
    for (int i = 0; i < notes; ++i) {
        // The quotes have to be escaped in JSON and the "ü" takes two bytes in UTF-8, so the
        // serialised size differs from the number of characters.
        Json payload = stamped(fake_server::notePayload(
            day, i, QStringLiteral("note %1 \"quoted\" ü").arg(i).toStdString()));
        entities.push_back({{"entity_type", "note"},
                            {"entity_id", TransferWorld::idOf('e', i).toStdString()},
                            {"payload", std::move(payload)}});
    }
    // With the default arguments each call uses the same operation id and generation, so a test
    // that needs a separate operation must pass its own id.
    return PersonalReplacementRequest(QString::fromStdString(kAccount), std::move(entities),
                                      expectedGeneration, operationId);
}

}  // namespace vellumby::test
