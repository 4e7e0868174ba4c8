#include "data/database/background_connection.h"

#include <QThread>
#include <algorithm>

#include "utils/errors.h"

namespace vellumby {

namespace {
// A re-run waits for this much quiet after the last unit ...
constexpr auto kQuietPeriod = std::chrono::milliseconds(4);
// ... but reaches its listeners at most this long after the first change it has to show,
// however many units keep arriving ...
constexpr auto kMaximumDelay = std::chrono::milliseconds(50);
// ... so it starts this much earlier, leaving room for the unit that is running when the time
// comes, the query and the hand-over to the listener's thread.
constexpr auto kHandOverAllowance = std::chrono::milliseconds(5);
}  // namespace

BackgroundConnection::BackgroundConnection(QString path, QStringList pragmas, OpenHook onOpen,
                                           TimeSource now)
    : path_(std::move(path)),
      pragmas_(std::move(pragmas)),
      onOpen_(std::move(onOpen)),
      now_(now ? std::move(now) : TimeSource([] { return std::chrono::steady_clock::now(); })) {
    thread_ = std::thread([this] { workerLoop(); });
}

BackgroundConnection::~BackgroundConnection() {
    requestClose();
    if (thread_.joinable()) thread_.join();
}

StateError BackgroundConnection::closedError() {
    return StateError(QStringLiteral("Database is closed"));
}

bool BackgroundConnection::isClosed() const {
    std::lock_guard lock(mutex_);
    return closeRequested_;
}

void BackgroundConnection::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (!closeRequested_) {
            queue_.push_back(std::move(job));
            wake_.notify_one();
            return;
        }
    }
    job(nullptr);
}

void BackgroundConnection::workerLoop() {
    for (;;) {
        Job job;
        std::vector<std::shared_ptr<WatcherBase>> due;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                if (!dirty_.empty()) {
                    // Due after the quiet period when nothing else waits, and once the
                    // maximum delay has passed even before the next queued unit.
                    const auto now = now_();
                    const auto quietAt = lastUnitEnded_ + kQuietPeriod;
                    const auto latestAt = dirtySince_ + kMaximumDelay - kHandOverAllowance;
                    if (now >= latestAt || (queue_.empty() && now >= quietAt)) {
                        due.swap(dirty_);
                        for (auto& watcher : due) watcher->dirty = false;
                        break;
                    }
                    if (queue_.empty() && !closeRequested_) {
                        wake_.wait_for(lock, std::min(quietAt, latestAt) - now);
                        continue;
                    }
                }
                if (!queue_.empty()) {
                    job = std::move(queue_.front());
                    queue_.pop_front();
                    break;
                }
                if (closeRequested_) break;
                wake_.wait(lock);
            }
            if (!job && due.empty()) break;  // closed, nothing left
        }
        if (job) {
            job(this);
            afterUnit();
            const auto ended = now_();
            std::lock_guard lock(mutex_);
            lastUnitEnded_ = ended;
        } else {
            runWatchers(std::move(due));
        }
    }
    connection_.reset();
    QObject* context = nullptr;
    AsyncEvent closed;
    {
        std::lock_guard lock(mutex_);
        context = closeContext_;
        closed = closed_;
    }
    // The posted function holds nothing but the completion's shared state, so it may be
    // destroyed on this thread.
    postToContext(context, [closed]() mutable { closed.set(); });
}

void BackgroundConnection::runWatchers(std::vector<std::shared_ptr<WatcherBase>> watchers) {
    // Listeners of one key share one run; keyless ones run alone.
    std::vector<std::pair<QString, std::pair<Value, std::exception_ptr>>> results;
    for (auto& watcher : watchers) {
        if (watcher->cancelled) continue;
        if (!watcher->ran && !watcher->rows.isEmpty()) {
            try {
                auto& connection = connectionOnWorker();
                watcher->rowsFollowed = std::all_of(
                    watcher->rows.begin(), watcher->rows.end(), [&](const WatchedRows& rows) {
                        return connection.followColumn(rows.table, rows.column);
                    });
            } catch (...) {
                // The query's own run below meets the same failure and reports it.
                watcher->rowsFollowed = false;
            }
        }
        watcher->ran = true;
        const std::pair<Value, std::exception_ptr>* shared = nullptr;
        if (!watcher->key.isEmpty()) {
            for (const auto& [key, result] : results)
                if (key == watcher->key) shared = &result;
        }
        if (shared) {
            watcher->deliver(shared->first, shared->second);
            continue;
        }
        Value value;
        std::exception_ptr error;
        try {
            value = watcher->compute(connectionOnWorker());
        } catch (...) {
            error = std::current_exception();
        }
        if (!watcher->key.isEmpty()) results.push_back({watcher->key, {value, error}});
        watcher->deliver(value, error);
    }
}

SqliteConnection& BackgroundConnection::connectionOnWorker() {
    if (connection_) return *connection_;
    auto connection = std::make_unique<SqliteConnection>(path_);
    for (const auto& pragma : pragmas_) connection->executeScript(pragma);
    if (onOpen_) onOpen_(*connection);
    connection->takeTouchedTables();
    connection->takeTouchedRows();
    connection_ = std::move(connection);
    return *connection_;
}

void BackgroundConnection::afterUnit() {
    if (!connection_) return;
    if (connection_->inTransaction()) connection_->rollbackQuietly();
    const QSet<QString> tables = connection_->takeTouchedTables();
    const QSet<QString> rows = connection_->takeTouchedRows();
    if (!tables.isEmpty()) notifyCommitted(tables, rows);
}

bool BackgroundConnection::wakes(const WatcherBase& watcher, const QSet<QString>& tables,
                                 const QSet<QString>& rows) {
    for (const auto& table : watcher.tables) {
        if (!tables.contains(table)) continue;
        if (!watcher.rowsFollowed) return true;
        bool narrowed = false;
        for (const auto& watched : watcher.rows) {
            if (watched.table != table) continue;
            narrowed = true;
            if (rows.contains(
                    SqliteConnection::touchedRowKey(watched.table, watched.column, watched.value)))
                return true;
        }
        if (!narrowed) return true;
    }
    return false;
}

void BackgroundConnection::notifyCommitted(const QSet<QString>& tables, const QSet<QString>& rows) {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    auto isCancelled = [](const std::shared_ptr<WatcherBase>& w) { return bool(w->cancelled); };
    watchers_.erase(std::remove_if(watchers_.begin(), watchers_.end(), isCancelled),
                    watchers_.end());
    for (auto& watcher : watchers_) {
        if (watcher->dirty || !watcher->ran || !wakes(*watcher, tables, rows)) continue;
        if (dirty_.empty()) dirtySince_ = now;
        watcher->dirty = true;
        dirty_.push_back(watcher);
    }
}

Subscription BackgroundConnection::addWatcher(std::shared_ptr<WatcherBase> watcher) {
    watcher->weakSelf = watcher;
    bool closed = false;
    {
        std::lock_guard lock(mutex_);
        closed = closeRequested_;
        if (!closed) {
            watchers_.push_back(watcher);
            // The first result comes in submission order, like any unit.
            queue_.push_back([watcher](BackgroundConnection* owner) {
                if (owner) owner->runWatchers({watcher});
            });
            wake_.notify_one();
        }
    }
    if (closed) {
        watcher->cancelled = true;
        finishWatchers({watcher});
    }
    // The subscription may outlive the connection: cancelling only marks the listener and
    // drops its callbacks; the connection drops cancelled listeners by itself.
    std::weak_ptr<WatcherBase> weak = watcher;
    return Subscription([weak] {
        if (auto watcher = weak.lock()) {
            watcher->cancelled = true;
            watcher->clearSinks();
        }
    });
}

int BackgroundConnection::watcherCount() const {
    std::lock_guard lock(mutex_);
    return int(std::count_if(watchers_.begin(), watchers_.end(),
                             [](const std::shared_ptr<WatcherBase>& w) { return !w->cancelled; }));
}

void BackgroundConnection::finishWatchers(
    const std::vector<std::shared_ptr<WatcherBase>>& watchers) {
    for (const auto& watcher : watchers) {
        // A listener that has heard something simply stops. One that has not is told from
        // its event loop, never inside close or listen; the posted function keeps the
        // listener, and is posted from this thread, never from the worker.
        if (watcher->context->thread() == QThread::currentThread() && watcher->heard) {
            watcher->clearSinks();
        } else {
            postToContext(watcher->context, [watcher] { watcher->finishOnClose(); });
        }
    }
}

AsyncEvent BackgroundConnection::requestClose() {
    std::vector<std::shared_ptr<WatcherBase>> taken;
    {
        std::lock_guard lock(mutex_);
        if (!closeRequested_) {
            closeRequested_ = true;
            closeContext_ = currentThreadContext();
            taken.swap(watchers_);
            for (auto& watcher : taken) {
                watcher->cancelled = true;
                watcher->dirty = false;
            }
            dirty_.clear();
            wake_.notify_all();
        }
    }
    finishWatchers(taken);
    return closed_;
}

QCoro::Task<void> BackgroundConnection::close() {
    // Nothing after the suspension touches this object.
    const AsyncEvent closed = requestClose();
    co_await closed;
}

}  // namespace vellumby
