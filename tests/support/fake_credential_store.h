#pragma once

#include <QTimer>
#include <functional>
#include <map>

#include "data/preferences/secure_credential_store.h"
#include "utils/async_event.h"

namespace vellumby::test {

// The process dies here (thrown by the fake to stop the caller in its tracks).
struct SimulatedCrash {};

// An in-memory credential storage. `entries` is what survives a "restart" (share it with
// the next fake).
class FakeCredentialStore : public SecureCredentialStore {
public:
    using Entries = std::map<QString, QString>;

    explicit FakeCredentialStore(std::shared_ptr<Entries> entries = std::make_shared<Entries>())
        : entries_(std::move(entries)) {}

    QCoro::Task<std::optional<QString>> read(QString key) override {
        co_await pause();
        ++reads;
        if (unreachable) throw unreachableError();
        const auto it = entries_->find(key);
        if (it == entries_->end()) co_return std::nullopt;
        co_return it->second;
    }

    QCoro::Task<void> write(QString key, QString secret) override {
        co_await pause();
        if (beforeWrite) beforeWrite();
        if (unreachable) throw unreachableError();
        (*entries_)[key] = secret;
        ++writes;
        if (afterWrite) afterWrite();
    }

    QCoro::Task<void> remove(QString key) override {
        co_await pause();
        if (beforeRemove) beforeRemove();
        if (unreachable) throw unreachableError();
        entries_->erase(key);
        ++removals;
    }

    const std::shared_ptr<Entries>& entries() const { return entries_; }

    bool unreachable = false;
    int delayMs = 0;  // each call first waits this long on the event loop
    std::function<void()> beforeWrite;
    std::function<void()> afterWrite;
    std::function<void()> beforeRemove;
    int reads = 0;
    int writes = 0;
    int removals = 0;

private:
    static CredentialStorageError unreachableError() {
        return CredentialStorageError(CredentialStorageError::Reason::unavailable,
                                      QStringLiteral("Secure credential storage is unavailable"));
    }

    QCoro::Task<void> pause() {
        if (delayMs <= 0) co_return;
        AsyncEvent elapsed;
        QTimer::singleShot(delayMs, [elapsed]() mutable { elapsed.set(); });
        co_await elapsed;
    }

    std::shared_ptr<Entries> entries_;
};

}  // namespace vellumby::test
