/*
 * Drives two devices of one account through a seeded random series of user actions,
 * synchronizations, restarts and server faults, then judges the outcome. Each write goes through
 * one wrapper, which tells an oracle how the replica looked before and after it. When the steps
 * are done, faults are cleared and both devices synchronize and decide their conflicts until
 * nothing waits. Then each replica is compared with the server, which gives `converged`, and the
 * oracle looks for lost writes in the replicas, the server and the failed outbox rows, which gives
 * `preserved`. For whatever differs, the log gets a trace by entity id.
 */
#include "support/sync_soak.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <set>
#include <typeinfo>

#include "data/database/sqlite_error.h"
#include "domain/documents/page_content.h"
#include "domain/repositories/entry_deleted.h"
#include "domain/sync/sync_conflict_errors.h"
#include "support/coordinated_device.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/sync_soak_oracle.h"
#include "sync/contracts/sync_v5_title_key.h"
#include "utils/errors.h"

namespace vellumby::test {

namespace {

// The shared time starts on the middle day of kDays. It moves only when `run` begins a step or
// `settle` begins a round, so timestamps don't depend on how long the test takes.
constexpr qint64 kStartMs = 1709629200000;  // 2024-03-05T09:00:00.000Z
// With three days to choose from, both devices soon write to the same journal day, which is what
// brings journal conflicts about. The same holds for the short lists of titles, names and
// categories below.
const QDate kDays[] = {QDate(2024, 3, 4), QDate(2024, 3, 5), QDate(2024, 3, 6)};
const char* const kTitles[] = {"Plans", "Ideas", "Books", "Trips"};
const char* const kNames[] = {"Ann", "Bea", "Carl", "Dora"};
const char* const kAliases[] = {"Annie", "B", "Captain", "Doc"};
const char* const kCategories[] = {"Work", "Home", "Errands"};
// Hashtags; two differ only by case, which names one tag.
const char* const kTags[] = {"errand", "home", "Errand"};
// The user cases of `act`; the fault cases follow them.
constexpr std::size_t kUserCases = 22;

// Holds the whole state of one run. The devices' clocks capture `this`, so the object must stay
// where it was made: the unique_ptr members rule out copying, and the declared destructor means
// that there is no implicit move.
class Soak {
public:
    // The account is added and the server started before a device is made, so the first
    // synchronization in `run` finds both.
    Soak(std::uint32_t seed, SyncSoakOptions options) : rng_(seed), options_(options) {
        addSyncAccount(server_);
        // The ids differ in their last digit, which `traceDifferences` prints to tell who sent a
        // ledger entry: "a" is the device named A, "b" the one named B.
        const QString ids[] = {QStringLiteral("d0000000-0000-4000-8000-00000000000a"),
                               QStringLiteral("d0000000-0000-4000-8000-00000000000b")};
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            // The clock reads nowMs_ and the offset anew at each call, so moving either changes
            // what the device sees at once. `i` is captured by value because the loop variable is
            // gone by then.
            CoordinatedDeviceOptions deviceOptions;
            // Each device's own clock, which a clock step can set back.
            deviceOptions.clock = [this, i] { return nowMs_ + clockOffsetMs_[i]; };
            // Short waits, so that a held answer is a time-out.
            deviceOptions.answerLimit = std::chrono::milliseconds(options.faults ? 1500 : 15000);
            devices_[i] = std::make_unique<CoordinatedDevice>(server_, ids[i], deviceOptions);
        }
    }

    // Closes the devices while the server still runs, so that no device is left working against a
    // stopped server. Members are destroyed only after this body.
    ~Soak() {
        for (auto& device : devices_) device->close();
        server_.stop();
    }

    // Goes through the phases in a fixed order: first synchronization, steps, `settle`, `compare`,
    // `checkPreservation`. It can run once for an object, since the result is moved out at the
    // end.
    SyncSoakResult run() {
        for (auto& device : devices_) {
            device->initialize();
            if (options_.started) {
                runTask(device->coordinator->start(), 60000);
            } else {
                device->synchronize();
            }
        }
        // Each step moves the time on by 1000 to 5999 ms and chooses one device. With restarts
        // allowed, one step in fifteen on average is a restart in place of an action. Without them
        // the short circuit skips that draw, so one seed gives different runs under different
        // options.
        for (int step = 0; step < options_.steps; ++step) {
            nowMs_ += 1000 + qint64(pick(5000));
            CoordinatedDevice& device = *devices_[pick(2)];
            if (options_.restarts && pick(15) == 0) {
                restart(device);
                continue;
            }
            act(device, step);
        }
        settle();
        compare();
        // Problems from `resolveConflicts` and `settle` count here as well as the differences
        // found by `compare`. Refused writes and remarks are kept in lists of their own and don't
        // change this verdict.
        result_.converged = result_.problems.isEmpty();
        checkPreservation();
        result_.preserved = result_.losses.isEmpty();
        // The move is written out because result_ is a member: a plain return would copy the log
        // and the lists.
        return std::move(result_);
    }

private:
    // Both bounds are inclusive, so pick(3) gives 0, 1 or 2. `n` must not be 0, because n - 1
    // would wrap to the largest size_t; callers check for an empty list first. The standard leaves
    // the distribution's algorithm open, so one seed can give other choices with another standard
    // library.
    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }
    // Takes the length from the array's type, so it works for real arrays and not for pointers,
    // and a list can grow without a change here.
    template <typename T, std::size_t N>
    const T& any(const T (&items)[N]) {
        return items[pick(N)];
    }

    // Draws ids from rng_ instead of asking Qt for a random one, so that ids follow from the seed
    // like the other choices. One id takes sixteen draws.
    QString uuid() {
        std::array<unsigned, 16> b{};
        for (auto& byte : b) byte = unsigned(pick(256));
        // Sets the version 4 and variant bits of a random UUID and keeps the other bits. A byte
        // 0xff becomes 0x4f at index 6 and 0xbf at index 8.
        b[6] = (b[6] & 0x0f) | 0x40;
        b[8] = (b[8] & 0x3f) | 0x80;
        QString text;
        for (int i = 0; i < 16; ++i) {
            // A hyphen before bytes 4, 6, 8 and 10 gives groups of 8, 4, 4, 4 and 12 digits.
            // `traceDifferences` finds ids in problem texts by this form, in lower case.
            if (i == 4 || i == 6 || i == 8 || i == 10) text += QLatin1Char('-');
            // Pads to two digits, so that a byte 5 gives "05" and the text keeps its length of 36.
            text += QStringLiteral("%1").arg(b[i], 2, 16, QLatin1Char('0'));
        }
        return text;
    }

    // Goes by the object's address, which stays the same through a restart because `restart`
    // reopens the same object. A device that isn't the first one counts as B, so this fits only
    // the two in devices_.
    QString name(const CoordinatedDevice& device) const {
        return &device == devices_[0].get() ? QStringLiteral("A") : QStringLiteral("B");
    }

    int index(const CoordinatedDevice& device) const {
        return &device == devices_[0].get() ? 0 : 1;
    }

    void note(const QString& line) { result_.log << line; }

    // Text for a note or task: with a hashtag now and then.
    QString withTag(const QString& text) {
        // One text in three on average gets a hashtag; the others return before a tag is drawn.
        if (pick(3) != 0) return text;
        return text + QStringLiteral(" #") + QString::fromLatin1(any(kTags));
    }

    // A device's reset to replaced data ends the time in which its writes are discarded.
    void noteResets() {
        // Called before a write is recorded, after a synchronization and before the final check,
        // so that the oracle learns of a reset before it judges what came later. Several resets
        // between two calls are recorded as one.
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            if (devices_[i]->resetCallbacks == resetsSeen_[i]) continue;
            resetsSeen_[i] = devices_[i]->resetCallbacks;
            oracle_.recordReset(int(i));
        }
    }

    // A random live row's id of `sql`, or nothing.
    std::optional<QString> anyRow(CoordinatedDevice& device, const QString& sql) {
        // `sql` must give the id as its first column and choose the live rows itself. An empty
        // table returns before anything is drawn, which also keeps pick from getting 0.
        const SqlRows rows = device.rows(sql);
        if (rows.empty()) return std::nullopt;
        return rows[pick(rows.size())].at(0).toText();
    }

    // Where a device's pulls and queue stand: the last ledger entry pulled, and the mutations
    // waiting; and the server's last ledger entry.
    struct QueueMark {
        qint64 pulled = 0;
        QSet<QString> queued;
        std::int64_t committed = 0;
    };

    // Fields without a source row stay 0: a device with no cursor has pulled nothing, and an empty
    // ledger has committed nothing. `attempt` takes a mark before the action and compares `pulled`
    // after it.
    QueueMark queueMark(CoordinatedDevice& device) {
        QueueMark mark;
        for (const auto& entry : server_.ledger(kAccountUuid.toStdString()))
            mark.committed = std::max(mark.committed, entry.sequence);
        for (const auto& row :
             device.rows(QStringLiteral("SELECT after_sequence FROM sync_cursor")))
            mark.pulled = row.at(0).toInt64();
        for (const auto& row : device.rows(QStringLiteral("SELECT mutation_id FROM sync_outbox")))
            mark.queued.insert(row.at(0).toText());
        return mark;
    }

    // Runs one user action; refusals that a user can meet are logged, others are problems.
    // `ticket`: the action asks the server to delete `ids` (and what is under them) and gives
    // the delete's ticket there.
    template <typename F>
    void attempt(CoordinatedDevice& device, const QString& what, const QSet<QString>& ids, F action,
                 LinkedDeleteTicket* ticket = nullptr) {
        // A reset since the last action must be recorded before this write; otherwise the oracle
        // would count the write among those that the reset discards.
        noteResets();
        try {
            // The mark is taken before the snapshot, and below the second snapshot before the
            // second mark. A pull between mark and snapshot then shows as a moved cursor, instead
            // of passing for something the action did.
            const QueueMark mark = queueMark(device);
            SyncedEntities before = syncedEntities(*device.database);
            // If the action throws, nothing below runs: the oracle hears of no write and `writes`
            // isn't counted.
            action();
            // A delete asked of the server has no final outcome yet, so the oracle gets only the
            // state before it. The moment is stored with the ticket, so that `checkPreservation`
            // can take the delete back if the server refuses it.
            if (ticket) {
                const int moment = oracle_.recordDeferredDelete(index(device), what, ids, before);
                tickets_.push_back({index(device), moment, *ticket});
            } else {
                const SyncedEntities after = syncedEntities(*device.database);
                // A moved cursor means that `after` holds the other device's changes too, so a
                // plain comparison would credit them to this write. The write's own part is then
                // worked out from its mutations, both those already sent and those still queued.
                if (queueMark(device).pulled != mark.pulled) {
                    // Its cycles applied pulled changes while the write ran.
                    note(name(device) + QStringLiteral(": a pull came in while it wrote"));
                    // The write's mutations that its cycle sent meanwhile are on the server.
                    std::vector<SoakQueuedMutation> queued;
                    // Takes what this device committed since the mark. If `committed` was 40 and
                    // the ledger now has 41 from this device and 42 from the other, only 41 is
                    // taken. The ledger holds no rollback snapshot, so an empty list stands in its
                    // place.
                    for (const auto& entry : server_.ledger(kAccountUuid.toStdString())) {
                        if (entry.sequence > mark.committed &&
                            entry.deviceId == device.deviceId.toStdString())
                            queued.push_back({QString::fromStdString(entry.mutationId),
                                              QString::fromStdString(entry.changes.dump()),
                                              QStringLiteral("[]")});
                    }
                    // Rows still waiting follow the sent ones, in the order of their insertion, so
                    // that the list runs from older to newer mutations.
                    for (const auto& row : device.rows(QStringLiteral(
                             "SELECT mutation_id, ordered_changes_json, rollback_snapshot_json "
                             "FROM sync_outbox ORDER BY rowid")))
                        queued.push_back(
                            {row.at(0).toText(), row.at(1).toText(), row.at(2).toText()});
                    // mark.queued names the mutations that already waited before the action, so
                    // that they can be told from those of this write. `before` is replaced here
                    // because the record below must start from what the write really found.
                    before = SyncSoakOracle::foundByWrite(queued, mark.queued, before, after);
                    oracle_.recordWrite(index(device), what, ids, before,
                                        SyncSoakOracle::madeByWrite(queued, mark.queued, after));
                } else {
                    oracle_.recordWrite(index(device), what, ids, before, after);
                }
            }
            ++result_.writes;
            note(name(device) + QStringLiteral(": ") + what);
        } catch (const SqliteError& failure) {
            const QString refusal = name(device) + QStringLiteral(": ") + what +
                                    QStringLiteral(" failed in the database: ") +
                                    failure.toString();
            // In the log too, where it happened among the steps.
            note(refusal);
            // Kept apart from `problems`, so a database refusal doesn't make the run count as not
            // converged; the caller finds it in its own list.
            result_.refusedWrites << refusal;
        } catch (const Error& failure) {
            // The StateError thrown in `act` for a title or name taken meanwhile is meant for this
            // branch: it is logged as a refusal and leaves no other mark on the result.
            note(name(device) + QStringLiteral(": ") + what + QStringLiteral(" refused: ") +
                 failure.toString());
        }
    }

    // Runs one random action on `device`. Cases that find no row to work on leave quietly, so a
    // step needn't write anything. `step` goes into the texts, which lets a text in the log or a
    // trace be tied to the step that wrote it.
    void act(CoordinatedDevice& device, int step) {
        const QDate day = any(kDays);
        // Starts at 09:00 and adds a minute for each step: step 90 gives 10:30. QTime wraps at
        // midnight, so step 900 gives 00:00 of the same day. The value is independent of the
        // device's clock.
        const QDateTime at(day, QTime(9, 0).addSecs(step * 60), QTimeZone::utc());
        // Without faults the draw is 0 to 21, all user cases. With faults it is 0 to 23: 22
        // injects a fault, and 23 replaces the data one time in four and injects a fault
        // otherwise. Replacement thus comes about once in 96 actions. A new user case needs
        // kUserCases raised with it.
        switch (pick(options_.faults ? kUserCases + 2 : kUserCases)) {
            case 0:
            case 1:
            case 21: {
                RepositoryTaskRecord task;
                task.id = uuid();
                task.documentId = uuid();
                task.rawContent = withTag(QStringLiteral("task %1").arg(step));
                // Each added task asks for the same position, so tasks that both devices add to
                // one page meet at one place in its list.
                task.position = 1024;
                task.createdAt = at;
                // Now and then on a page, which the other device may be deleting.
                const auto page = anyRow(device, QStringLiteral("SELECT id FROM documents WHERE "
                                                                "document_type = 'page' AND "
                                                                "deleted_at IS NULL"));
                // The second draw happens only when a live page exists. Otherwise the task keeps
                // the document id made above.
                const bool onPage = page && pick(2) == 0;
                if (onPage) task.documentId = *page;
                // The ids name the document only when the task brings its own. A page chosen from
                // the database existed before, so it isn't part of what this action adds.
                attempt(device,
                        QStringLiteral("adds task ") + task.id +
                            (onPage ? QStringLiteral(" to page ") + *page : QString()),
                        {task.id, onPage ? QString() : task.documentId},
                        [&] { runTask(device.tasks->saveTask(task)); });
                break;
            }
            case 2:
            case 3: {
                // The id is made here and handed in, so that the log line and the oracle can name
                // the note before it is saved.
                const QString noteId = uuid();
                const QString text = withTag(QStringLiteral("note %1").arg(step));
                attempt(device,
                        QStringLiteral("appends note ") + noteId + QStringLiteral(" to ") +
                            day.toString(Qt::ISODate),
                        {noteId}, [&] {
                            runTask(device.journal->appendNote(text, at, day, uuid(), noteId));
                        });
                break;
            }
            case 4: {
                const auto tasks = runTask(device.tasks->getTasks());
                if (tasks.isEmpty()) break;
                // The task editor: what it read, and the user's change of it.
                const RepositoryTaskRecord shown =
                    tasks[qsizetype(pick(std::size_t(tasks.size())))];
                // `shown` stays untouched and goes to updateTask beside the changed copy, so the
                // repository can see which fields the user changed and which merely came along.
                RepositoryTaskRecord task = shown;
                // What the editor changes: the text, the category, or the schedule (a day that
                // repeats, or none).
                QString change;
                switch (pick(4)) {
                    case 0:
                        task.rawContent = withTag(QStringLiteral("task %1 edited").arg(step));
                        change = QStringLiteral("text");
                        break;
                    case 1:
                        // With no live category this gives nothing, which takes the task's
                        // category away. It may also choose the category that the task already
                        // has.
                        task.categoryId =
                            anyRow(device, QStringLiteral("SELECT id FROM categories "
                                                          "WHERE deleted_at IS NULL"));
                        change = QStringLiteral("category ") + task.categoryId.value_or(QString());
                        break;
                    case 2: {
                        static const char* const kRules[] = {"daily", "weekly", "monthly"};
                        // The two kinds of schedule exclude each other here: a task planned for a
                        // day loses its time before it gets the day and the rule.
                        task.scheduledAt.reset();
                        task.scheduledOn = day;
                        task.recurrenceRule = QString::fromLatin1(any(kRules));
                        change = QStringLiteral("repeat ") + *task.recurrenceRule;
                        break;
                    }
                    default:
                        task.scheduledAt.reset();
                        task.scheduledOn.reset();
                        task.recurrenceRule.reset();
                        change = QStringLiteral("no schedule");
                        break;
                }
                attempt(device,
                        QStringLiteral("edits task ") + task.id + QStringLiteral(" (") + change +
                            QLatin1Char(')'),
                        {task.id}, [&] { runTask(device.tasks->updateTask(shown, task)); });
                break;
            }
            // The query doesn't look at the status, so a task can be completed a second time, on
            // this device or after the other one did it.
            case 5: {
                const auto id = anyRow(device, QStringLiteral("SELECT id FROM notes WHERE kind = "
                                                              "'task' AND deleted_at IS NULL"));
                if (!id) break;
                attempt(device, QStringLiteral("completes task ") + *id, {*id}, [&] {
                    runTask(device.tasks->setStatus(*id, RepositoryTaskStatus::completed));
                });
                break;
            }
            // Chooses among journal notes and tasks alike, since both live in `notes`, whichever
            // of the three ways of deleting follows.
            case 6: {
                const auto id = anyRow(device, QStringLiteral("SELECT id FROM notes WHERE "
                                                              "deleted_at IS NULL"));
                if (!id) break;
                switch (pick(3)) {
                    case 0:
                        attempt(device, QStringLiteral("deletes note ") + *id, {*id},
                                [&] { runTask(device.journal->deleteNote(*id)); });
                        break;
                    case 1: {
                        // The lambda fills the ticket by reference, and `attempt` copies it after
                        // the action has returned. The local variable has to outlive that call,
                        // which it does.
                        LinkedDeleteTicket ticket;
                        attempt(
                            device, QStringLiteral("asks the server to delete note ") + *id, {*id},
                            [&] { ticket = runTask(device.linkedDeletes->deleteNote(*id)); },
                            &ticket);
                        break;
                    }
                    default:
                        // The tasks repository's immediate delete (the screens delete through
                        // the linked delete).
                        attempt(device, QStringLiteral("deletes task at once ") + *id, {*id},
                                [&] { runTask(device.tasks->deleteTask(*id)); });
                        break;
                }
                break;
            }
            case 7: {
                PrivatePageRecord page;
                page.id = uuid();
                page.title = QString::fromLatin1(any(kTitles));
                page.content = PageContent::fromText(QStringLiteral("page %1").arg(step));
                // A title known to be taken ends the case before `attempt`, so it leaves neither a
                // log line nor a refusal. With four titles this becomes common as pages pile up.
                if (runTask(device.pages->pageTitleExists(page.title, std::nullopt))) break;
                attempt(
                    device, QStringLiteral("adds page ") + page.title + QLatin1Char(' ') + page.id,
                    {page.id}, [&] {
                        // A synchronization between the check and the save may bring a page
                        // of that title: the pages screen then tells the user the title is
                        // taken, as here.
                        try {
                            runTask(device.pages->savePage(page));
                        } catch (const SqliteError&) {
                            // Looks again to find out why the save failed. If the title is there
                            // now, the failure is an ordinary refusal; if not, the database error
                            // goes on unchanged and lands in refusedWrites.
                            if (runTask(device.pages->pageTitleExists(page.title)))
                                throw StateError(QStringLiteral("the title was taken meanwhile"));
                            throw;
                        }
                    });
                break;
            }
            case 8: {
                const auto pages = runTask(firstOf(device.pages->watchPages()));
                if (pages.isEmpty()) break;
                // The page editor's save: the page as it read it, and the typed text.
                const PrivatePageRecord shown = pages[qsizetype(pick(std::size_t(pages.size())))];
                PrivatePageRecord page = shown;
                page.content = PageContent::fromText(QStringLiteral("edited %1").arg(step));
                // Drawn even though most saves may not need it, so that the number of draws
                // doesn't depend on whether the page was deleted meanwhile. It is among the ids
                // for the same reason: the oracle must know it if the text moves to the new page.
                const QString keptId = uuid();
                attempt(device, QStringLiteral("edits page ") + page.id, {page.id, keptId}, [&] {
                    // A synchronization may give the title to another page between the read and
                    // the save: the page screen shows that save as failed and keeps the text for
                    // a retry, which saves it with the page as it is now; here it counts as
                    // refused.
                    try {
                        runTask(device.pages->updatePage(shown, page));
                    } catch (const EntryDeleted&) {
                        // Deleted meanwhile: the text becomes a page of its own, as the editor
                        // keeps it.
                        runTask(device.pages->addPageUnderFreeTitle(
                            PrivatePageRecord{keptId, page.title, page.content, page.updatedAt}));
                    } catch (const SqliteError&) {
                        // A database error counts as a refusal only if the title now belongs to
                        // another page; otherwise it goes on to `attempt` as a database failure.
                        if (!runTask(device.pages->pageTitleExists(page.title, page.id))) throw;
                        throw StateError(QStringLiteral("the title was taken meanwhile"));
                    }
                });
                break;
            }
            case 9: {
                const auto id = anyRow(device, QStringLiteral("SELECT id FROM documents WHERE "
                                                              "document_type = 'page' AND "
                                                              "deleted_at IS NULL"));
                if (!id) break;
                attempt(device, QStringLiteral("deletes page ") + *id, {*id},
                        [&] { runTask(device.pages->deletePage(*id)); });
                break;
            }
            // Names aren't checked for being taken, unlike page titles and category names, so
            // several people can share one name and differ by id alone.
            case 10: {
                PersonRecord person;
                person.id = uuid();
                person.displayName = QString::fromLatin1(any(kNames));
                person.howWeMet = QStringLiteral("met at step %1").arg(step);
                if (pick(2) == 0) person.facts = {QStringLiteral("first fact %1").arg(step)};
                attempt(device, QStringLiteral("adds person ") + person.id, {person.id},
                        [&] { runTask(device.people->savePerson(person)); });
                break;
            }
            case 11: {
                const auto id = anyRow(device, QStringLiteral("SELECT id FROM people WHERE "
                                                              "deleted_at IS NULL"));
                if (!id) break;
                const auto person = runTask(firstOf(device.people->watchPerson(*id)));
                if (!person) break;
                PersonRecord edited = *person;
                // The alias list is replaced by a single alias, while the facts below are either
                // added to or replaced. Lists that both devices change therefore meet as additions
                // as well as removals.
                edited.aliases = {QString::fromLatin1(any(kAliases))};
                // A fact added to the ones there, or the facts replaced.
                if (pick(2) == 0)
                    edited.facts << QStringLiteral("fact %1").arg(step);
                else
                    edited.facts = {QStringLiteral("fact %1").arg(step)};
                edited.importantNow = QStringLiteral("now %1").arg(step);
                // The person form: what it read, and the user's change of it.
                attempt(device, QStringLiteral("edits person ") + *id, {*id},
                        [&] { runTask(device.people->updatePerson(*person, edited)); });
                break;
            }
            case 12: {
                const auto id = anyRow(device, QStringLiteral("SELECT id FROM people WHERE "
                                                              "deleted_at IS NULL"));
                if (!id) break;
                attempt(device, QStringLiteral("deletes person ") + *id, {*id},
                        [&] { runTask(device.people->deletePerson(*id)); });
                break;
            }
            case 13: {
                const auto id = anyRow(device, QStringLiteral("SELECT id FROM people WHERE "
                                                              "deleted_at IS NULL"));
                if (!id) break;
                PersonEventRecord event;
                event.id = uuid();
                // The person is live on this device but may already be deleted on the other, so an
                // event can arrive under a deleted parent.
                event.personId = *id;
                event.occurredOn = day;
                event.title = QStringLiteral("event %1").arg(step);
                event.details = QStringLiteral("details %1").arg(step);
                attempt(device,
                        QStringLiteral("adds event ") + event.id + QStringLiteral(" to ") + *id,
                        {event.id}, [&] { runTask(device.people->saveEvent(event)); });
                break;
            }
            case 14: {
                // Now and then the category dialog's edit of a live category: its name or its
                // colour.
                const auto categories = runTask(firstOf(device.categories->watchCategories()));
                // The one-in-three draw is made only when a category exists. In the other cases
                // the code goes on to add one.
                if (!categories.isEmpty() && pick(3) == 0) {
                    const CategoryRecord shown =
                        categories[qsizetype(pick(std::size_t(categories.size())))];
                    CategoryRecord edited = shown;
                    if (pick(2) == 0) {
                        // Half of the new names are bare ones from the list, which another
                        // category may have, and half carry the step, such as "Work 57".
                        edited.name = QString::fromLatin1(any(kCategories)) +
                                      (pick(2) == 0 ? QStringLiteral(" %1").arg(step) : QString());
                    } else {
                        // Pads to six hex digits, so that a draw of 255 gives "#0000ff". The
                        // largest draw is 0xfffffe.
                        edited.color =
                            QStringLiteral("#%1").arg(pick(0xffffff), 6, 16, QLatin1Char('0'));
                    }
                    attempt(device,
                            QStringLiteral("edits category ") + shown.id + QStringLiteral(" to ") +
                                edited.name,
                            {shown.id},
                            [&] { runTask(device.categories->updateCategory(shown, edited)); });
                    break;
                }
                CategoryRecord category;
                category.id = uuid();
                category.name = QString::fromLatin1(any(kCategories));
                // Leaves before `attempt` when this device already has the name, as for page
                // titles. The lookup after a failed save goes by the normalized key instead, and
                // so also finds a name spelled differently that has the same key.
                if (device.count(QStringLiteral("SELECT count(*) FROM categories WHERE name = ? "
                                                "AND deleted_at IS NULL"),
                                 {category.name}) > 0) {
                    break;
                }
                attempt(
                    device, QStringLiteral("adds category ") + category.name, {category.id}, [&] {
                        // As for a page's title: a synchronization between the check and
                        // the save may bring a category of that name, and the screen says
                        // the name is taken.
                        try {
                            runTask(device.categories->saveCategory(category));
                        } catch (const SqliteError&) {
                            if (device.count(QStringLiteral("SELECT count(*) FROM categories WHERE "
                                                            "name_key = ? AND deleted_at IS NULL"),
                                             {normalizeSyncV5TitleKey(category.name)}) == 0)
                                throw;
                            throw StateError(QStringLiteral("the name was taken meanwhile"));
                        }
                    });
                break;
            }
            case 15: {
                const auto id = anyRow(device, QStringLiteral("SELECT id FROM categories WHERE "
                                                              "deleted_at IS NULL"));
                if (!id) break;
                attempt(device, QStringLiteral("deletes category ") + *id, {*id},
                        [&] { runTask(device.categories->deleteCategory(*id)); });
                break;
            }
            // Two of the 22 user cases are a synchronization asked for by hand. It writes nothing
            // of the user's, so it doesn't go through `attempt`.
            case 16:
            case 17:
                synchronize(device);
                break;
            case 18: {
                // Asks for the note and its journal document both to be live, and brings the day
                // along because editNote needs it.
                const SqlRows rows = device.rows(QStringLiteral(
                    "SELECT n.id, n.document_id, n.position, n.created_at, n.raw_content, "
                    "n.server_version, d.journal_date FROM notes n JOIN documents d ON d.id = "
                    "n.document_id WHERE n.kind = 'note' AND d.document_type = 'journal' AND "
                    "n.deleted_at IS NULL AND d.deleted_at IS NULL"));
                if (rows.empty()) break;
                const SqlRow& row = rows[pick(rows.size())];
                // The journal feed's edit: the note as the feed showed it, and the typed text
                // (a new note of its day when the note was deleted meanwhile).
                JournalNoteRecord shown;
                // Builds the record from the raw row, with the position and server version as they
                // were read, so that the edit carries the state the user saw and not the one at
                // the time of saving.
                shown.id = row.text(QStringLiteral("id"));
                shown.documentId = row.text(QStringLiteral("document_id"));
                shown.position = row.integer(QStringLiteral("position"));
                shown.createdAt = QDateTime::fromMSecsSinceEpoch(
                    row.integer(QStringLiteral("created_at")), QTimeZone::utc());
                shown.rawContent = row.text(QStringLiteral("raw_content"));
                shown.serverVersion = row.integer(QStringLiteral("server_version"));
                const QString text = withTag(QStringLiteral("note %1 edited").arg(step));
                // Named in the ids beside the old note, because the text ends up under one or the
                // other depending on whether the note was deleted meanwhile.
                const QString newNoteId = uuid();
                const QDate noteDay =
                    QDate::fromString(row.text(QStringLiteral("journal_date")), Qt::ISODate);
                attempt(
                    device, QStringLiteral("edits note ") + shown.id, {shown.id, newNoteId},
                    [&] { runTask(device.journal->editNote(noteDay, shown, text, newNoteId)); });
                break;
            }
            case 19: {
                const SqlRows rows = device.rows(
                    QStringLiteral("SELECT e.id, e.person_id, e.occurred_on, e.title, e.details, "
                                   "e.position, e.server_version FROM person_events e JOIN people "
                                   "p ON p.id = e.person_id WHERE e.deleted_at IS NULL AND "
                                   "p.deleted_at IS NULL"));
                if (rows.empty()) break;
                const SqlRow& row = rows[pick(rows.size())];
                const QString id = row.text(QStringLiteral("id"));
                // One draw in three deletes the event; the others change its title alone, so the
                // remaining fields of `shown` and `event` are equal.
                if (pick(3) == 0) {
                    attempt(device, QStringLiteral("deletes event ") + id, {id},
                            [&] { runTask(device.people->deleteEvent(id)); });
                    break;
                }
                // The event form: what it read, and the user's change of it.
                PersonEventRecord shown;
                shown.id = id;
                shown.personId = row.text(QStringLiteral("person_id"));
                shown.occurredOn =
                    QDate::fromString(row.text(QStringLiteral("occurred_on")), Qt::ISODate);
                shown.title = row.text(QStringLiteral("title"));
                shown.details = row.text(QStringLiteral("details"));
                shown.position = row.integer(QStringLiteral("position"));
                shown.serverVersion = row.integer(QStringLiteral("server_version"));
                PersonEventRecord event = shown;
                event.title = QStringLiteral("event %1 edited").arg(step);
                attempt(device, QStringLiteral("edits event ") + id, {id},
                        [&] { runTask(device.people->updateEvent(shown, event)); });
                break;
            }
            case 20: {
                // The device's clock steps back (now and then forward), as after a time
                // synchronization of the system.
                const std::size_t i = std::size_t(index(device));
                // One step in four goes forward by 0 to 59999 ms, the others back by 1000 to 9999
                // ms. The draw is cast to qint64 before the minus, because negating a size_t would
                // wrap to a huge positive number.
                const qint64 stepMs =
                    pick(4) == 0 ? qint64(pick(60000)) : -(1000 + qint64(pick(9000)));
                // Offsets add up and are kept through restarts and settling. A step back of 9000
                // ms followed by a step of the run of 2000 ms leaves the device 7000 ms earlier
                // than it was.
                clockOffsetMs_[i] += stepMs;
                note(name(device) + QStringLiteral(": clock steps %1 ms").arg(stepMs));
                break;
            }
            case kUserCases:
                injectFault();
                break;
            default:
                if (pick(4) == 0) {
                    replaceData();
                } else {
                    injectFault();
                }
                break;
        }
    }

    // Another installation replaces the account's data: the server's data generation moves on,
    // and what the devices have not sent goes, with what the server held that no installation's
    // data can hold.
    void replaceData() {
        // The outboxes must be read before the generation moves on, since afterwards the devices
        // may drop what they held. The sets are stored in the order of devices_, so the position
        // in the vector is the device's index.
        std::vector<QSet<QString>> queued;
        for (auto& device : devices_) {
            QSet<QString> ids;
            for (const auto& row :
                 device->rows(QStringLiteral("SELECT json_extract(c.value, '$.entity_id') FROM "
                                             "sync_outbox o, json_each(o.ordered_changes_json) c")))
                ids.insert(row.at(0).toText());
            queued.push_back(ids);
        }
        // Snapshots on both sides of the bump show what the server dropped by it. A key is a type
        // and an id, and the oracle gets the id.
        const SyncedEntities before = syncedEntities(server_, kAccountUuid.toStdString());
        server_.bumpGeneration(kAccountUuid.toStdString());
        // The live rows that the installation's data cannot hold (under a parent deleted
        // meanwhile) are not in it.
        const SyncedEntities after = syncedEntities(server_, kAccountUuid.toStdString());
        QSet<QString> left;
        for (const auto& [key, value] : before)
            if (!after.count(key)) left.insert(QString::fromStdString(key.second));
        // From here until `noteResets` sees a device's reset, that device still writes to data
        // that will be replaced; the oracle needs both moments to know which writes may go.
        oracle_.recordReplacement(queued, left);
        ++result_.faultsInjected;
        note(QStringLiteral("server: new data generation"));
    }

    // The app on `device` quits and starts again; a cycle still running is ended first, as
    // closing the scope does.
    void restart(CoordinatedDevice& device) {
        // Reopens the same object, so names, indexes, the clock offset and the reset count kept
        // here stay valid. The coordinator is started again only in runs that started it at first.
        device.reopen();
        device.initialize();
        if (options_.started) runTask(device.coordinator->start(), 60000);
        note(name(device) + QStringLiteral(": restarts"));
    }

    void synchronize(CoordinatedDevice& device) {
        // Runs a cycle and keeps its outcome in lastFailure_. The entry is overwritten each time,
        // so a good cycle wipes an earlier failure and `settle` sees the last one alone. A failed
        // phase without a logged warning leaves the entry empty.
        device.synchronize();
        noteResets();
        const SyncStatus status = device.coordinator->status();
        note(name(device) + QStringLiteral(": synchronized, ") + syncPhaseName(status.phase()) +
             QLatin1Char(' ') + status.errorCode().value_or(QString()));
        // Takes the lines captured since the last call and then clears them, so that a warning is
        // logged once and isn't held against a later cycle.
        const QStringList warnings = warnings_.lines();
        for (const auto& warning : warnings) note(QStringLiteral("  ") + warning);
        warnings_.clear();
        // A cycle that failed for a reason of its own (a row left failed in the outbox fails
        // cycles too; the model's check reports it).
        lastFailure_[std::size_t(index(device))] =
            status.phase() == SyncPhase::failed && !warnings.isEmpty()
                ? status.errorCode().value_or(QString()) + QStringLiteral(": ") +
                      warnings.join(QStringLiteral("; ")).left(300)
                : QString();
    }

    // Queues one fault for the next request on a random route, from whichever device it comes.
    // Faults that no request has met by the end of the steps are cleared by `settle`.
    void injectFault() {
        static const FakeServerRoute kRoutes[] = {FakeServerRoute::push, FakeServerRoute::pull,
                                                  FakeServerRoute::bootstrap,
                                                  FakeServerRoute::state};
        const FakeServerRoute route = any(kRoutes);
        FakeServerFault fault;
        QString kind;
        switch (pick(5)) {
            case 0:
                // Half of these answers carry an error code and half a bare text, so the client
                // meets a failure that it can parse and one that it can't.
                fault = pick(2) == 0 ? FakeServerFault::error(500, "database_unavailable")
                                     : FakeServerFault::rawStatus(500, "failure");
                kind = QStringLiteral("500");
                break;
            case 1:
                // Longer than the 1500 ms that a device waits when faults are on, so the device
                // gives up before the answer comes.
                fault = FakeServerFault::delay(2500);
                kind = QStringLiteral("time-out");
                break;
            case 2:
                // The client sends again once when a connection closes without an answer.
                fault = FakeServerFault::closeAfterCommit().times(2);
                kind = QStringLiteral("answer lost after commit");
                break;
            case 3:
                fault = FakeServerFault::truncatedBody();
                kind = QStringLiteral("truncated body");
                break;
            default:
                // The change is committed although the answer says that it failed, so the device
                // may send a mutation that the server already has.
                fault = FakeServerFault::errorAfterCommit(503, "database_unavailable");
                kind = QStringLiteral("503 after commit");
                break;
        }
        server_.queueFault(route, fault);
        ++result_.faultsInjected;
        note(QStringLiteral("server: next %1 gets %2")
                 .arg(QString::fromLatin1(fakeServerRouteName(route)), kind));
    }

    // Rows that still want to go to the server, and conflicts waiting for a decision.
    qint64 unsettled(CoordinatedDevice& device) {
        // Failed rows without a retry time and with an error other than a conflict aren't counted,
        // since no further round would move them; `checkPreservation` judges those. A failed row
        // with a retry time is counted, and so is one that failed on a conflict.
        return device.count(QStringLiteral(
                   "SELECT count(*) FROM sync_outbox WHERE state != 'failed' OR next_attempt_at "
                   "IS NOT NULL OR last_error_code = 'conflict'")) +
               device.count(QStringLiteral("SELECT count(*) FROM sync_conflicts"));
    }

    // Whether both sides of an edit-edit conflict hold the same synced fields (the server's
    // side also carries its bookkeeping: times, version, id).
    static bool sameSyncedFields(const SyncConflictRecord& conflict) {
        // A side without a payload can't be compared, so the answer is no.
        if (conflict.kind != SyncConflictKind::editEdit || !conflict.local.payload() ||
            !conflict.server.payload())
            return false;
        const auto& local = *conflict.local.payload();
        const auto& server = *conflict.server.payload();
        static const std::set<std::string> kBookkeeping = {"created_at", "updated_at",
                                                           "server_version", "entity_id"};
        // Goes through the local fields alone: a field that only the server has doesn't matter.
        // With local {title: "Plans", created_at: 1} and server {title: "Plans", created_at: 2,
        // server_version: 5} the sides count as equal.
        for (const auto& [key, value] : local.items()) {
            if (kBookkeeping.count(key)) continue;
            if (!server.contains(key) || server.at(key) != value) return false;
        }
        return true;
    }

    // Decides each open conflict at random, as a user would. A decision that can't be made yet is
    // left for the next round of `settle`.
    void resolveConflicts(CoordinatedDevice& device) {
        auto conflicts = runTask(firstOf(device.conflicts->watchUnresolved()));
        // In an order of their own: the server's conflict ids are random.
        std::sort(conflicts.begin(), conflicts.end(), [](const auto& a, const auto& b) {
            return std::tie(a.entityType, a.entityId) < std::tie(b.entityType, b.entityId);
        });
        for (const auto& conflict : conflicts) {
            // Already decided and waiting to be carried out. Skipped before anything is drawn, so
            // that it isn't decided twice.
            if (conflict.resolutionPending) continue;
            SyncConflictResolution resolution = pick(2) == 0 ? SyncConflictResolution::keepServer
                                                             : SyncConflictResolution::useLocal;
            QSet<QString> local;
            QSet<QString> server;
            // Merging is tried for a third of the conflicts between two new journal days, and
            // replaces the choice drawn above. Each note is then chosen with even odds, so either
            // set can be empty. For other resolutions both sets stay empty.
            if (conflict.kind == SyncConflictKind::createCreateJournal && pick(3) == 0) {
                resolution = SyncConflictResolution::mergePlaintextNotes;
                for (const auto& note : conflict.localNotes)
                    if (pick(2) == 0) local.insert(note.entityId);
                for (const auto& note : conflict.serverNotes)
                    if (pick(2) == 0) server.insert(note.entityId);
            }
            // Asking the user about equal versions is noted as a remark, which changes neither
            // verdict. The conflict is decided all the same.
            if (sameSyncedFields(conflict)) {
                result_.remarks << name(device) +
                                       QStringLiteral(
                                           " is asked to decide between "
                                           "two equal versions of ") +
                                       conflict.entityType + QLatin1Char(' ') + conflict.entityId;
            }
            try {
                // The decision is recorded after resolve has returned, so the oracle doesn't count
                // one that was refused by an exception.
                runTask(device.conflicts->resolve(conflict.conflictId, resolution, local, server));
                oracle_.recordDecision(index(device), conflict, resolution, local, server);
                ++result_.conflictsResolved;
                note(name(device) + QStringLiteral(": resolves ") +
                     syncConflictKindText(conflict.kind) + QStringLiteral(" on ") +
                     conflict.entityType + QLatin1Char(' ') + conflict.entityId +
                     QStringLiteral(" with ") + syncConflictResolutionText(resolution));
            } catch (const ConflictResolutionUnavailable& failure) {
                note(name(device) + QStringLiteral(": cannot resolve yet: ") + failure.reason());
            } catch (const RepositoryWritesPaused&) {
                // A stale replica waits for its reset; the next round resolves what is left.
                note(name(device) + QStringLiteral(": cannot resolve while writes are paused"));
            } catch (const Error& failure) {
                // Errors other than the two above aren't expected while deciding, so they go to
                // `problems` and the run doesn't count as converged.
                result_.problems << name(device) + QStringLiteral(": resolving ") +
                                        syncConflictKindText(conflict.kind) +
                                        QStringLiteral(" on ") + conflict.entityType +
                                        QStringLiteral(" with ") +
                                        syncConflictResolutionText(resolution) +
                                        QStringLiteral(" failed: ") + failure.toString();
            }
        }
    }

    // Brings both devices to rest, or says what keeps them from it. `compare` relies on this, as
    // replicas still waiting to send would differ from the server for no fault of theirs.
    void settle() {
        // Faults still queued would otherwise hit the rounds below and keep them from becoming
        // quiet.
        server_.clearFaults();
        note(QStringLiteral("settling"));
        int quiet = 0;
        // Ends after two settled rounds in a row, or after 16 rounds. One isn't enough: A
        // synchronizes before B, so what B sends in a round reaches A in the next.
        for (int round = 0; round < 16 && quiet < 2; ++round) {
            // Past every retry wait.
            nowMs_ += 10 * 60 * 1000;
            // Both devices synchronize before either decides, so that decisions start from
            // conflicts both have had a chance to receive. What a decision queues is sent in the
            // following round.
            for (auto& device : devices_) synchronize(*device);
            for (auto& device : devices_) resolveConflicts(*device);
            const bool settled = unsettled(*devices_[0]) == 0 && unsettled(*devices_[1]) == 0;
            // An unsettled round starts the count again: settled, unsettled, settled, settled
            // counts 1, 0, 1, 2 and ends with the fourth round.
            quiet = settled ? quiet + 1 : 0;
        }
        // A device whose cycles fail while nothing waits in its outbox stops receiving.
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            if (!lastFailure_[i].isEmpty())
                result_.problems << name(*devices_[i]) +
                                        QStringLiteral("'s synchronization fails: ") +
                                        lastFailure_[i];
        }
        // Reached when the rounds ran out. Lists each row left in the outboxes, with its changes
        // cut to 300 characters, and then the coordinator's state, since a device can also be held
        // up by a conflict with no row behind it.
        if (quiet < 2) {
            for (auto& device : devices_) {
                for (const auto& row : device->rows(QStringLiteral(
                         "SELECT mutation_id, state, last_error_code, next_attempt_at, "
                         "ordered_changes_json FROM sync_outbox"))) {
                    result_.problems
                        << name(*device) + QStringLiteral(" keeps ") +
                               row.text(QStringLiteral("mutation_id")) + QLatin1Char(' ') +
                               row.text(QStringLiteral("state")) + QLatin1Char(' ') +
                               row.optText(QStringLiteral("last_error_code")).value_or(QString()) +
                               QLatin1Char(' ') +
                               row.text(QStringLiteral("ordered_changes_json")).left(300);
                }
                result_.problems << name(*device) + QStringLiteral(" does not settle: ") +
                                        syncPhaseName(device->coordinator->status().phase()) +
                                        QLatin1Char(' ') +
                                        device->coordinator->status().errorCode().value_or(
                                            QString());
            }
        }
    }

    // Compares each device with one snapshot of the server. Two devices that both equal the server
    // equal each other, so they needn't be compared directly.
    void compare() {
        const SyncedEntities server = syncedEntities(server_, kAccountUuid.toStdString());
        for (auto& device : devices_) {
            // Entities and the full-text index are checked separately: the index is compared
            // within its own replica and can be off even when all entities agree.
            result_.problems << entityDifferences(syncedEntities(*device->database), name(*device),
                                                  server, QStringLiteral("server"));
            for (const auto& line : fullTextDifferences(*device->database))
                result_.problems << name(*device) + QStringLiteral(": ") + line;
        }
        // Has to come last, because the trace takes its ids from the problems collected so far,
        // those of `settle` included.
        traceDifferences();
    }

    // The model's check of each replica and of the server, and of the rows left failed.
    void checkPreservation() {
        // Resets seen since the last write must be known to the oracle before it judges the
        // replicas.
        noteResets();
        // A delete that the server refused is shown to the user as failed: nothing is lost.
        for (const auto& sent : tickets_) {
            // Asks again for each delete's state, as the ticket was stored before the server's
            // decision. Refusals have to be recorded before the checks below, or the rows that
            // stayed would look like deletes that were lost.
            const LinkedDeleteTicket now =
                runTask(devices_[std::size_t(sent.device)]->linkedDeletes->refresh(sent.ticket));
            if (now.state == LinkedDeleteState::rejected)
                oracle_.recordRefusal(sent.moment,
                                      QStringLiteral("the delete was refused and shown so (") +
                                          now.errorCode.value_or(QString()) + QLatin1Char(')'));
        }
        // Gathers equal problems under one key, so that a loss seen in both replicas and on the
        // server becomes one line ending in [A B server]. The map also sorts the lines by their
        // text.
        QMap<QString, QStringList> seen;  // problem -> where
        auto add = [&seen](const QStringList& problems, const QString& where) {
            for (const auto& problem : problems) seen[problem] << where;
        };
        for (auto& device : devices_)
            add(oracle_.check(syncedEntities(*device->database)), name(*device));
        add(oracle_.check(syncedEntities(server_, kAccountUuid.toStdString())),
            QStringLiteral("server"));
        std::vector<SoakFailedRow> failed;
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            // Takes every failed row, including those that `unsettled` doesn't count, because a
            // row that will not be sent again can mean a lost write.
            for (const auto& row : devices_[i]->rows(QStringLiteral(
                     "SELECT mutation_id, last_error_code, ordered_changes_json FROM sync_outbox "
                     "WHERE state = 'failed'"))) {
                SoakFailedRow failedRow;
                failedRow.device = int(i);
                failedRow.mutationId = row.text(QStringLiteral("mutation_id"));
                failedRow.errorCode =
                    row.optText(QStringLiteral("last_error_code")).value_or(QString());
                // One row can hold several changes, so it can name several entities. A change
                // without a type or an id gives an empty text instead of an exception.
                for (const auto& change : nlohmann::json::parse(
                         row.text(QStringLiteral("ordered_changes_json")).toStdString())) {
                    failedRow.entities.emplace_back(change.value("entity_type", ""),
                                                    change.value("entity_id", ""));
                }
                failed.push_back(failedRow);
            }
        }
        add(oracle_.checkFailedRows(failed), QStringLiteral("outbox"));
        for (auto it = seen.cbegin(); it != seen.cend(); ++it)
            result_.losses << it.key() + QStringLiteral(" [") + it.value().join(QLatin1Char(' ')) +
                                  QLatin1Char(']');
        if (!result_.losses.isEmpty()) {
            // The history of what was lost.
            const QStringList problems = result_.problems;
            // `traceDifferences` reads the ids from `problems`, so the losses take that place for
            // the call. The real problems are put back afterwards, as the caller gets them with
            // the result.
            result_.problems = result_.losses;
            traceDifferences();
            result_.problems = problems;
        }
    }

    // The history of every entity that differs: the server's ledger entries naming it, and
    // each device's outbox rows and conflicts naming it.
    void traceDifferences() {
        static const QRegularExpression kId(
            QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
        // Each id is traced once, in the order in which the problems first name it, however many
        // lines mention it.
        QStringList ids;
        for (const auto& problem : result_.problems) {
            for (auto it = kId.globalMatch(problem); it.hasNext();) {
                const QString id = it.next().captured();
                if (!ids.contains(id)) ids << id;
            }
        }
        for (const auto& id : ids) {
            note(QStringLiteral("trace of ") + id);
            for (const auto& entity : server_.entities(kAccountUuid.toStdString())) {
                if (entity.id != id.toStdString()) continue;
                note(QStringLiteral("  server holds %1 v%2%3")
                         .arg(QString::fromStdString(entity.type))
                         .arg(entity.serverVersion)
                         .arg(entity.deleted ? QStringLiteral(" deleted") : QString()));
            }
            for (const auto& entry : server_.ledger(kAccountUuid.toStdString())) {
                // Each change of the entry that names the entity (as itself or in its payload).
                for (const auto& change : entry.changes) {
                    // Searching the change's whole text also finds entries in which the id is a
                    // parent or another reference, not just the entity changed.
                    const std::string text = change.dump();
                    if (text.find(id.toStdString()) == std::string::npos) continue;
                    // The last two values go into one arg call, which replaces both marks at once.
                    // With a call for each, a "%3" inside the first text would be taken for the
                    // next mark.
                    note(QStringLiteral("  server #%1 from %2: %3")
                             .arg(entry.sequence)
                             .arg(QString::fromStdString(entry.deviceId).right(1),
                                  QString::fromStdString(text).left(600)));
                }
            }
            // Table names can't be bound as SQL parameters, so they are put into the text from
            // this fixed list, while the id is bound. The type behind an id isn't known here, so
            // each table is asked.
            static const char* const kTables[] = {"notes",          "documents",
                                                  "people",         "person_facts",
                                                  "person_aliases", "person_important_dates",
                                                  "person_events",  "categories",
                                                  "tags",           "note_tags"};
            for (auto& device : devices_) {
                for (const char* table : kTables) {
                    for (const auto& row :
                         device->rows(QStringLiteral(
                                          "SELECT deleted_at, server_version FROM %1 WHERE id = ?")
                                          .arg(QLatin1String(table)),
                                      {id})) {
                        // A row that isn't deleted shows 0, as the empty deleted_at is replaced by
                        // it; a deleted one shows its time.
                        note(QStringLiteral("  %1 row v%2 deleted %3")
                                 .arg(name(*device))
                                 .arg(row.integer(QStringLiteral("server_version")))
                                 .arg(row.optInteger(QStringLiteral("deleted_at")).value_or(0)));
                    }
                }
                // A parent's children, live or not: whether an add or a change under it brings
                // it back.
                static const std::pair<const char*, const char*> kChildren[] = {
                    {"notes", "document_id"},
                    {"person_facts", "person_id"},
                    {"person_aliases", "person_id"},
                    {"person_events", "person_id"},
                    {"person_important_dates", "person_id"}};
                // An id that isn't a parent simply finds no rows, so the loop needn't know what
                // kind of entity it traces. Child ids are cut to their first eight digits.
                for (const auto& [table, parent] : kChildren) {
                    for (const auto& row :
                         device->rows(QStringLiteral("SELECT id, deleted_at, server_version FROM "
                                                     "%1 WHERE %2 = ?")
                                          .arg(QLatin1String(table), QLatin1String(parent)),
                                      {id})) {
                        note(QStringLiteral("  %1 child %2 %3 v%4 deleted %5")
                                 .arg(name(*device), QLatin1String(table),
                                      row.text(QStringLiteral("id")).left(8))
                                 .arg(row.integer(QStringLiteral("server_version")))
                                 .arg(row.optInteger(QStringLiteral("deleted_at")).value_or(0)));
                    }
                }
                // A note's neighbours: collisions are about positions in one list.
                for (const auto& row :
                     device->rows(QStringLiteral(
                                      "SELECT n.id, n.position, n.server_version, n.local_revision "
                                      "FROM notes n JOIN notes m ON m.document_id = "
                                      "n.document_id WHERE m.id = ? AND n.deleted_at IS NULL "
                                      "ORDER BY n.position"),
                                  {id})) {
                    // The query joins the traced note with the live notes of the same document, so
                    // the list includes the note itself while it is live. Two entries with the
                    // same position are a collision; "v" is the server's version and "r" the local
                    // revision.
                    note(QStringLiteral("  %1 list %2 at %3 v%4 r%5")
                             .arg(name(*device), row.text(QStringLiteral("id")).left(8))
                             .arg(row.integer(QStringLiteral("position")))
                             .arg(row.integer(QStringLiteral("server_version")))
                             .arg(row.integer(QStringLiteral("local_revision"))));
                }
                // instr looks for the id as plain text anywhere in the changes and gives 0 when it
                // isn't there, so rows that only refer to the entity are found too.
                for (const auto& row : device->rows(
                         QStringLiteral("SELECT state, last_error_code, ordered_changes_json FROM "
                                        "sync_outbox WHERE instr(ordered_changes_json, ?) > 0"),
                         {id})) {
                    note(
                        QStringLiteral("  %1 outbox %2 %3: %4")
                            .arg(name(*device), row.text(QStringLiteral("state")),
                                 row.optText(QStringLiteral("last_error_code")).value_or(QString()),
                                 row.text(QStringLiteral("ordered_changes_json")).left(600)));
                }
            }
        }
    }

    // Why cycles failed.
    LogCapture warnings_{QStringLiteral("vellumby.sync.coordinator")};
    // The one source of randomness in the class. Adding, removing or reordering a draw changes
    // everything that follows it for a given seed.
    std::mt19937 rng_;
    SyncSoakOptions options_;
    // Declared before devices_, so it is made before them and destroyed after them; the devices
    // are given a reference to it.
    FakeAccountServer server_;
    qint64 nowMs_ = kStartMs;
    // What each device's clock is ahead (positive) or behind (negative) of nowMs_, by device
    // index.
    std::array<qint64, 2> clockOffsetMs_{};
    // Held by pointer, so that a device can be made in the constructor's body and keeps the
    // address that `name` and `index` compare.
    std::array<std::unique_ptr<CoordinatedDevice>, 2> devices_;
    // The reset counts last reported to the oracle; `noteResets` compares them with the devices'
    // own counts.
    std::array<int, 2> resetsSeen_{};
    // Per device: why its last synchronization failed, or empty.
    std::array<QString, 2> lastFailure_;
    SyncSoakOracle oracle_;
    // The linked deletes sent, with the moment of their write.
    struct SentDelete {
        int device = 0;
        // The value that recordDeferredDelete gave; recordRefusal needs the same one to find the
        // delete again.
        int moment = 0;
        LinkedDeleteTicket ticket;
    };
    std::vector<SentDelete> tickets_;
    // Filled throughout the run and moved out by `run`, after which it must not be read.
    SyncSoakResult result_;
};

}  // namespace

// The result has left the object before its destructor closes the devices and stops the server, so
// the caller can use it without either.
SyncSoakResult runSyncSoak(std::uint32_t seed, SyncSoakOptions options) {
    Soak soak(seed, options);
    return soak.run();
}

}  // namespace vellumby::test
