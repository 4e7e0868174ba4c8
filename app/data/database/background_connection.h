#pragma once

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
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
#include "utils/errors.h"
#include "utils/stream.h"
#include "utils/thread_context.h"

namespace vellumby {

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
// committed unit that wrote one of its tables. Rolled-back work emits nothing.
class BackgroundConnection {
public:
    using OpenHook = std::function<void(SqliteConnection&)>;

    BackgroundConnection(QString path, QStringList pragmas, OpenHook onOpen);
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
    // `key` (and result type) share one run of the query after a commit.
    template <typename T>
    Stream<T> watch(QSet<QString> tables, std::function<T(SqliteConnection&)> query,
                    QString key = {}) {
        if (!key.isEmpty()) key = QString::fromLatin1(typeid(T).name()) + QLatin1Char('|') + key;
        return Stream<T>([this, tables, query, key](typename Stream<T>::DataSink onData,
                                                    typename Stream<T>::ErrorSink onError) {
            auto watcher = std::make_shared<Watcher<T>>();
            watcher->key = key;
            watcher->tables = tables;
            watcher->context = currentThreadContext();
            watcher->query = query;
            watcher->onData = std::move(onData);
            watcher->onError = std::move(onError);
            return addWatcher(watcher);
        });
    }

    // Closes the connection after the units already submitted; later units fail.
    QCoro::Task<void> close();

    // Number of live-query listeners (for tests and diagnostics).
    int watcherCount() const;

private:
    using Value = std::shared_ptr<const void>;

    struct WatcherBase {
        virtual ~WatcherBase() = default;
        // On the worker: runs the query (may throw).
        virtual Value compute(SqliteConnection& connection) = 0;
        // Hands a result (or the query's failure) to the listener's thread.
        virtual void deliver(Value value, std::exception_ptr error) = 0;
        virtual void clearSinks() = 0;
        std::weak_ptr<WatcherBase> weakSelf;
        QString key;
        QSet<QString> tables;
        QObject* context = nullptr;
        std::atomic<bool> cancelled{false};
        bool dirty = false;  // guarded by the connection's mutex
    };

    template <typename T>
    struct Watcher : WatcherBase {
        std::function<T(SqliteConnection&)> query;
        typename Stream<T>::DataSink onData;
        typename Stream<T>::ErrorSink onError;

        Value compute(SqliteConnection& connection) override {
            return std::make_shared<const T>(query(connection));
        }
        void deliver(Value value, std::exception_ptr error) override {
            auto self = std::static_pointer_cast<Watcher<T>>(weakSelf.lock());
            if (!self || cancelled) return;
            auto typed = std::static_pointer_cast<const T>(value);
            postToContext(context, [self, typed, error] {
                if (self->cancelled) return;
                if (error) {
                    if (self->onError) self->onError(error);
                } else if (self->onData) {
                    self->onData(*typed);
                }
            });
        }
        void clearSinks() override {
            onData = {};
            onError = {};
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
                    if (!owner) throw StateError(QStringLiteral("Database is closed"));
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

    // A job gets the connection's owner on the worker, or null when the worker has gone.
    using Job = std::function<void(BackgroundConnection*)>;
    void post(Job job);
    void workerLoop();
    // On the worker: the open connection, opening it first when needed. Throws the opening
    // failure, or when the connection has been closed.
    SqliteConnection& connectionOnWorker();
    void afterUnit();
    void notifyCommitted(const QSet<QString>& tables);
    // Runs the given listeners' queries, once per key, and delivers the results.
    void runWatchers(std::vector<std::shared_ptr<WatcherBase>> watchers);
    Subscription addWatcher(std::shared_ptr<WatcherBase> watcher);
    void stopWorker();

    const QString path_;
    const QStringList pragmas_;
    const OpenHook onOpen_;

    std::unique_ptr<SqliteConnection> connection_;  // worker-only
    bool closed_ = false;                           // worker-only

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    bool closeRequested_ = false;
    std::vector<std::shared_ptr<WatcherBase>> watchers_;
    // Listeners whose tables changed since their last run. They run when no unit has been
    // submitted for a short while (so a burst of writes gives one re-run), and at the latest
    // after a longer delay.
    std::vector<std::shared_ptr<WatcherBase>> dirty_;
    std::chrono::steady_clock::time_point dirtySince_;
    std::chrono::steady_clock::time_point lastUnitEnded_;
    std::thread thread_;
};

}  // namespace vellumby
