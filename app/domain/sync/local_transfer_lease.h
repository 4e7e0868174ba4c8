#pragma once

#include <memory>

namespace vellumby {

// The mark of a running transfer workflow, handed down explicitly to the steps it runs (Qt
// has no asynchronous context that follows a coroutine): a step that carries the lease of the
// running workflow is a nested step of it and runs at once; an empty lease is a caller outside
// any workflow. The key is whatever the lock's holder uses to tell its workflow apart.
class LocalTransferLease {
public:
    LocalTransferLease() = default;
    explicit LocalTransferLease(std::shared_ptr<const void> key) : key_(std::move(key)) {}
    bool isEmpty() const { return !key_; }
    const std::shared_ptr<const void>& key() const { return key_; }
    bool operator==(const LocalTransferLease& other) const { return key_ == other.key_; }

private:
    std::shared_ptr<const void> key_;
};

}  // namespace vellumby
