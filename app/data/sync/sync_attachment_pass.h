#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace vellumby {

class AttachmentTransferWorker;

// The attachment transfers that a sync cycle runs before pushing and after pulling.
class SyncAttachmentPass {
public:
    virtual ~SyncAttachmentPass() = default;
    // One pass over the due transfers; gives how many finished. With `retryNow` (a
    // synchronization asked for), the transfers waiting for the retry time of a retryable
    // failure are due too.
    virtual QCoro::Task<int> runOnce(bool retryNow) = 0;
    // The failure code of the last pass that failed, until a pass succeeds again.
    virtual std::optional<QString> lastFailureCode() const = 0;
};

// The pass of an account: one run of its attachment transfer worker.
class TransferWorkerAttachmentPass final : public SyncAttachmentPass {
public:
    explicit TransferWorkerAttachmentPass(std::shared_ptr<AttachmentTransferWorker> worker);
    QCoro::Task<int> runOnce(bool retryNow) override;
    std::optional<QString> lastFailureCode() const override;

private:
    std::shared_ptr<AttachmentTransferWorker> worker_;
};

// The pass of a replica without attachment transfers: nothing to move, never a failure.
class NoAttachmentPass final : public SyncAttachmentPass {
public:
    QCoro::Task<int> runOnce(bool) override { co_return 0; }
    std::optional<QString> lastFailureCode() const override { return std::nullopt; }
};

}  // namespace vellumby
