#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "data/database/sqlite_connection.h"
#include "utils/async_event.h"
#include "utils/errors.h"
#include "utils/stream.h"
#include "utils/thread_context.h"

namespace vellumby {

// The rows of a watched table that a live query reads: those whose `column` holds `value`. A
// commit wakes the query for that table only when it wrote such a row (one holding the value
// before the write or after it), so that writes of other rows of the table cost the query
// nothing.
struct WatchedRows {
    QString table;
    QString column;
    QString value;
};

// One SQLite connection served by a worker thread of its own. Every unit of database work
// (a read, a whole write transaction) is one synchronous function that runs on the worker,
// in submission order; the caller awaits its result. Exceptions thrown by a unit reach the
// awaiting caller with their type.
//
// The file is opened by the first unit: the connection is made, the pragmas run, then the
// opening hook (creation, upgrade, checks). A failing hook leaves the connection closed, so
// the next unit repeats the whole opening.
//
// Live queries: `watch` runs its query once for each listener and again after every
// committed unit that wrote one of its tables (of a table named in its `WatchedRows`, one of
// those rows). Rolled-back work emits nothing. A listener's
// callbacks run, and are released, only on the listener's own thread: the worker never
// holds the last reference to them.
class BackgroundConnection {
public:
    using OpenHook = std::function<void(SqliteConnection&)>;
    // The time that spaces live-query re-runs. Called on the worker thread, so it must be
    // thread-safe; the steady clock when none is given.
    using TimeSource = std::function<std::chrono::steady_clock::time_point()>;

    BackgroundConnection(QString path, QStringList pragmas, OpenHook onOpen, TimeSource now = {});
    // Closes as `close` does and waits for the worker to end.
    ~BackgroundConnection();
    BackgroundConnection(const BackgroundConnection&) = delete;
    BackgroundConnection& operator=(const BackgroundConnection&) = delete;

    const QString& path() const { return path_; }
    bool isClosed() const;

    // Runs `fn(connection)` on the worker. A unit must not leave a transaction open; one
    // that does is rolled back.
    template <typename F>
    auto run(F fn) -> QCoro::Task<std::invoke_result_t<F, SqliteConnection&>> {
        using R = std::invoke_result_t<F, SqliteConnection&>;
        co_return co_await UnitAwaiter<R>(this, std::function<R(SqliteConnection&)>(std::move(fn)));
    }

    // Runs `fn(connection)` inside BEGIN IMMEDIATE ... COMMIT on the worker.
    template <typename F>
    auto transaction(F fn) -> QCoro::Task<std::invoke_result_t<F, SqliteConnection&>> {
        using R = std::invoke_result_t<F, SqliteConnection&>;
        std::function<R(SqliteConnection&)> unit =
            [fn = std::move(fn)](SqliteConnection& c) mutable {
                return c.transaction([&] { return fn(c); });
            };
        co_return co_await UnitAwaiter<R>(this, std::move(unit));
    }

    // A live query over `tables`. The query runs on the worker; its results reach the
    // listener on the listener's thread. Listeners whose queries have the same non-empty
    // `key` (and result type) share one run of the query after a commit. A listener that has
    // heard nothing when the connection closes, or that starts listening afterwards, is told
    // "Database is closed". The query may be released on the worker: it captures values,
    // not owners of objects of the listener's side. `rows` narrows what wakes the query: the
    // query must read no other rows of those tables (listeners sharing a key share them too).
    template <typename T>
    Stream<T> watch(QSet<QString> tables, std::function<T(SqliteConnection&)> query,
                    QString key = {}, QList<WatchedRows> rows = {}) {
        if (!key.isEmpty()) key = QString::fromLatin1(typeid(T).name()) + QLatin1Char('|') + key;
        return Stream<T>([this, tables, query, key, rows](typename Stream<T>::DataSink onData,
                                                          typename Stream<T>::ErrorSink onError) {
            auto watcher = std::make_shared<Watcher<T>>();
            watcher->key = key;
            watcher->tables = tables;
            watcher->rows = rows;
            watcher->context = currentThreadContext();
            watcher->query = query;
            watcher->sinks = std::make_shared<typename Watcher<T>::Sinks>(
                typename Watcher<T>::Sinks{std::move(onData), std::move(onError)});
            return addWatcher(watcher);
        });
    }

    // Closes the connection after the units already submitted; later units fail. May be
    // called any number of times, and need not be awaited: every call completes when the
    // worker has closed the file, and nothing of it touches this object after the call
    // returns, so the object may be destroyed meanwhile.
    QCoro::Task<void> close();

    // Number of live-query listeners (for tests and diagnostics).
    int watcherCount() const;

private:
    using Value = std::shared_ptr<const void>;

    struct WatcherBase {
        virtual ~WatcherBase() = default;
        // On the worker: runs the query (may throw).
        virtual Value compute(SqliteConnection& connection) = 0;
        // On the worker: hands a result (or the query's failure) to the listener's thread.
        // The posted function holds the listener only weakly: Qt may destroy it on the
        // posting thread.
        virtual void deliver(Value value, std::exception_ptr error) = 0;
        // On the listener's thread: drops the callbacks, telling a listener that has heard
        // nothing yet that the connection is closed.
        virtual void finishOnClose() = 0;
        // On the listener's thread: drops the callbacks.
        virtual void clearSinks() = 0;
        std::weak_ptr<WatcherBase> weakSelf;
        QString key;
        QSet<QString> tables;
        QList<WatchedRows> rows;
        // Worker only: whether the connection tells the written rows of `rows` apart (learnt by
        // the first run); until then, or without it, every write of a table counts.
        bool rowsFollowed = false;
        QObject* context = nullptr;
        std::atomic<bool> cancelled{false};
        bool heard = false;  // listener's thread
        bool dirty = false;  // guarded by the connection's mutex
        // Worker only: whether the first run has happened. Until then a commit needs no re-run,
        // since the first run comes after it and reads what it wrote.
        bool ran = false;
    };

    template <typename T>
    struct Watcher : WatcherBase {
        struct Sinks {
            typename Stream<T>::DataSink onData;
            typename Stream<T>::ErrorSink onError;
        };
        std::function<T(SqliteConnection&)> query;
        std::shared_ptr<Sinks> sinks;  // listener's thread

        Value compute(SqliteConnection& connection) override {
            return std::make_shared<const T>(query(connection));
        }
        void deliver(Value value, std::exception_ptr error) override {
            if (cancelled) return;
            postToContext(context, [weak = weakSelf, value, error] {
                auto self = std::static_pointer_cast<Watcher<T>>(weak.lock());
                if (self && !self->cancelled) self->hand(value, error);
            });
        }
        void finishOnClose() override {
            if (sinks && !heard) {
                hand(nullptr, std::make_exception_ptr(closedError()));
            }
            clearSinks();
        }
        void clearSinks() override { sinks.reset(); }
        // The local reference keeps the callbacks alive while they run, even when they
        // cancel their own listener.
        void hand(const Value& value, std::exception_ptr error) {
            const auto held = sinks;
            if (!held) return;
            heard = true;
            if (error) {
                if (held->onError) held->onError(error);
            } else if (held->onData) {
                held->onData(*std::static_pointer_cast<const T>(value));
            }
        }
    };

    template <typename R>
    class UnitAwaiter {
    public:
        UnitAwaiter(BackgroundConnection* owner, std::function<R(SqliteConnection&)> fn)
            : owner_(owner), fn_(std::move(fn)) {}
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) {
            QObject* context = currentThreadContext();
            owner_->post([this, handle, context](BackgroundConnection* owner) {
                try {
                    if (!owner) throw closedError();
                    if constexpr (std::is_void_v<R>) {
                        fn_(owner->connectionOnWorker());
                    } else {
                        result_.emplace(fn_(owner->connectionOnWorker()));
                    }
                } catch (...) {
                    error_ = std::current_exception();
                }
                postToContext(context, [handle] { handle.resume(); });
            });
        }
        R await_resume() {
            if (error_) std::rethrow_exception(error_);
            if constexpr (!std::is_void_v<R>) return std::move(*result_);
        }

    private:
        BackgroundConnection* owner_;
        std::function<R(SqliteConnection&)> fn_;
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result_{};
        std::exception_ptr error_;
    };

    static StateError closedError();

    // A job gets the connection's owner on the worker, or null when the connection was
    // closed before the job could be queued (the job then runs on the caller's thread).
    using Job = std::function<void(BackgroundConnection*)>;
    void post(Job job);
    void workerLoop();
    // On the worker: the open connection, opening it first when needed. Throws the opening
    // failure.
    SqliteConnection& connectionOnWorker();
    void afterUnit();
    void notifyCommitted(const QSet<QString>& tables, const QSet<QString>& rows);
    // Whether a commit that wrote `tables` (and of the followed columns, `rows`) changes what
    // the listener reads.
    static bool wakes(const WatcherBase& watcher, const QSet<QString>& tables,
                      const QSet<QString>& rows);
    // Runs the given listeners' queries, once per key, and delivers the results.
    void runWatchers(std::vector<std::shared_ptr<WatcherBase>> watchers);
    Subscription addWatcher(std::shared_ptr<WatcherBase> watcher);
    // Marks the connection closed (once), ends its listeners and lets the worker finish the
    // queued units and close the file. Gives the completion of the close.
    AsyncEvent requestClose();
    // On the caller's thread: ends listeners taken from the connection.
    static void finishWatchers(const std::vector<std::shared_ptr<WatcherBase>>& watchers);

    const QString path_;
    const QStringList pragmas_;
    const OpenHook onOpen_;
    const TimeSource now_;

    std::unique_ptr<SqliteConnection> connection_;  // worker-only

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool closeRequested_ = false;
    QObject* closeContext_ = nullptr;  // the thread that asked first to close
    // Completed (on the close context's thread) once the worker has closed the file.
    AsyncEvent closed_;
    std::vector<std::shared_ptr<WatcherBase>> watchers_;
    // Listeners whose tables changed since their last run. They run when no unit has been
    // submitted for a short while (so a burst of writes gives one re-run), and at the latest
    // a fixed delay after the first change, even between the units of a long burst.
    std::vector<std::shared_ptr<WatcherBase>> dirty_;
    std::chrono::steady_clock::time_point dirtySince_;
    std::chrono::steady_clock::time_point lastUnitEnded_;
    std::thread thread_;
};

}  // namespace vellumby
