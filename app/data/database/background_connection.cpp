#include "data/database/background_connection.h"

#include <algorithm>

#include "utils/async_event.h"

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

void BackgroundConnection::workerLoop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) break;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job(this);
        afterUnit();
    }
    connection_.reset();
}

SqliteConnection& BackgroundConnection::connectionOnWorker() {
    if (connection_) return *connection_;
    if (closed_) throw std::runtime_error("Database is closed");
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
    std::vector<std::shared_ptr<WatcherBase>> due;
    {
        std::lock_guard lock(mutex_);
        for (auto& watcher : watchers_) {
            if (watcher->cancelled || !watcher->tables.intersects(tables)) continue;
            if (watcher->queued.exchange(true)) continue;
            due.push_back(watcher);
        }
        for (auto& watcher : due) {
            queue_.push_back([watcher](BackgroundConnection* owner) {
                if (owner) watcher->runOnWorker(*owner);
            });
        }
    }
}

Subscription BackgroundConnection::addWatcher(std::shared_ptr<WatcherBase> watcher) {
    watcher->weakSelf = watcher;
    watcher->queued = true;
    {
        std::lock_guard lock(mutex_);
        watchers_.push_back(watcher);
    }
    post([watcher](BackgroundConnection* owner) {
        if (owner) watcher->runOnWorker(*owner);
    });
    std::weak_ptr<WatcherBase> weak = watcher;
    return Subscription([this, weak] {
        auto watcher = weak.lock();
        if (!watcher) return;
        watcher->cancelled = true;
        watcher->clearSinks();
        std::lock_guard lock(mutex_);
        watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), watcher), watchers_.end());
    });
}

int BackgroundConnection::watcherCount() const {
    std::lock_guard lock(mutex_);
    return int(watchers_.size());
}

QCoro::Task<void> BackgroundConnection::close() {
    {
        std::lock_guard lock(mutex_);
        if (closeRequested_) co_return;
        closeRequested_ = true;
        for (auto& watcher : watchers_) watcher->cancelled = true;
        watchers_.clear();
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
