#include "data/database/background_connection.h"

#include <algorithm>

#include "utils/async_event.h"
#include "utils/errors.h"

namespace vellumby {

BackgroundConnection::BackgroundConnection(QString path, QStringList pragmas, OpenHook onOpen)
    : path_(std::move(path)), pragmas_(std::move(pragmas)), onOpen_(std::move(onOpen)) {
    thread_ = std::thread([this] { workerLoop(); });
}

BackgroundConnection::~BackgroundConnection() {
    {
        std::lock_guard lock(mutex_);
        for (auto& watcher : watchers_) watcher->cancelled = true;
        watchers_.clear();
        dirty_.clear();
    }
    stopWorker();
}

bool BackgroundConnection::isClosed() const {
    std::lock_guard lock(mutex_);
    return closeRequested_;
}

void BackgroundConnection::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            queue_.push_back(std::move(job));
            wake_.notify_one();
            return;
        }
    }
    // The worker has gone: the unit fails as on a closed database.
    job(nullptr);
}

namespace {
// A re-run waits for this much quiet after the last unit ...
constexpr auto kQuietPeriod = std::chrono::milliseconds(4);
// ... but never longer than this after the first change it has to show.
constexpr auto kMaximumDelay = std::chrono::milliseconds(50);
}  // namespace

void BackgroundConnection::workerLoop() {
    for (;;) {
        Job job;
        std::vector<std::shared_ptr<WatcherBase>> due;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                if (!queue_.empty()) {
                    job = std::move(queue_.front());
                    queue_.pop_front();
                    break;
                }
                if (stopping_) break;
                if (dirty_.empty()) {
                    wake_.wait(lock);
                    continue;
                }
                const auto now = std::chrono::steady_clock::now();
                const auto runAt =
                    std::min(lastUnitEnded_ + kQuietPeriod, dirtySince_ + kMaximumDelay);
                if (now >= runAt) {
                    due.swap(dirty_);
                    for (auto& watcher : due) watcher->dirty = false;
                    break;
                }
                wake_.wait_until(lock, runAt);
            }
            if (!job && due.empty()) break;  // stopping, nothing left
        }
        if (job) {
            job(this);
            afterUnit();
            std::lock_guard lock(mutex_);
            lastUnitEnded_ = std::chrono::steady_clock::now();
        } else {
            runWatchers(std::move(due));
        }
    }
    connection_.reset();
}

void BackgroundConnection::runWatchers(std::vector<std::shared_ptr<WatcherBase>> watchers) {
    // Listeners of one key share one run; keyless ones run alone.
    std::vector<std::pair<QString, std::pair<Value, std::exception_ptr>>> results;
    for (auto& watcher : watchers) {
        if (watcher->cancelled) continue;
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
    if (closed_) throw StateError(QStringLiteral("Database is closed"));
    auto connection = std::make_unique<SqliteConnection>(path_);
    for (const auto& pragma : pragmas_) connection->executeScript(pragma);
    if (onOpen_) onOpen_(*connection);
    connection->takeTouchedTables();
    connection_ = std::move(connection);
    return *connection_;
}

void BackgroundConnection::afterUnit() {
    if (!connection_) return;
    if (connection_->inTransaction()) connection_->rollbackQuietly();
    const QSet<QString> tables = connection_->takeTouchedTables();
    if (!tables.isEmpty()) notifyCommitted(tables);
}

void BackgroundConnection::notifyCommitted(const QSet<QString>& tables) {
    std::lock_guard lock(mutex_);
    auto isCancelled = [](const std::shared_ptr<WatcherBase>& w) { return bool(w->cancelled); };
    watchers_.erase(std::remove_if(watchers_.begin(), watchers_.end(), isCancelled),
                    watchers_.end());
    for (auto& watcher : watchers_) {
        if (watcher->cancelled || watcher->dirty || !watcher->tables.intersects(tables)) continue;
        if (dirty_.empty()) dirtySince_ = std::chrono::steady_clock::now();
        watcher->dirty = true;
        dirty_.push_back(watcher);
    }
}

Subscription BackgroundConnection::addWatcher(std::shared_ptr<WatcherBase> watcher) {
    watcher->weakSelf = watcher;
    {
        std::lock_guard lock(mutex_);
        watchers_.push_back(watcher);
    }
    // The first result comes in submission order, like any unit.
    post([watcher](BackgroundConnection* owner) {
        if (!owner) return;
        owner->runWatchers({watcher});
    });
    // The subscription may outlive the connection: cancelling only marks the listener, and the
    // connection drops cancelled listeners by itself.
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

QCoro::Task<void> BackgroundConnection::close() {
    {
        std::lock_guard lock(mutex_);
        if (closeRequested_) co_return;
        closeRequested_ = true;
        for (auto& watcher : watchers_) watcher->cancelled = true;
        watchers_.clear();
        dirty_.clear();
    }
    AsyncEvent closed;
    QObject* context = currentThreadContext();
    post([this, closed, context](BackgroundConnection*) mutable {
        connection_.reset();
        closed_ = true;
        postToContext(context, [closed]() mutable { closed.set(); });
    });
    co_await closed;
    stopWorker();
}

void BackgroundConnection::stopWorker() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !thread_.joinable()) return;
        stopping_ = true;
        wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

}  // namespace vellumby
