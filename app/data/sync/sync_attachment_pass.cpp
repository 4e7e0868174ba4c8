/*
 * Forwards each attachment pass to the shared transfer worker and reads the last failure code from
 * that same worker, so no failure state is kept here.
 */
#include "data/sync/sync_attachment_pass.h"

#include "data/attachments/attachment_transfer_worker.h"

namespace vellumby {

TransferWorkerAttachmentPass::TransferWorkerAttachmentPass(
    std::shared_ptr<AttachmentTransferWorker> worker)
    : worker_(std::move(worker)) {}

QCoro::Task<int> TransferWorkerAttachmentPass::runOnce(bool retryNow) {
    co_return co_await worker_->runOnce({}, retryNow);
}

std::optional<QString> TransferWorkerAttachmentPass::lastFailureCode() const {
    return worker_->lastFailureCode();
}

}  // namespace vellumby
