#include "data/attachments/attachment_storage_opening.h"

namespace vellumby::attachment_storage {

QCoro::Task<int> open(LocalAttachmentStore& blobs, DriftAttachmentStateStore& state) {
    co_await blobs.initialize();
    const int recovered = co_await state.recoverInterruptedTransfers();
    co_await state.purgeUnreferencedFailedTransfers();
    co_await state.recordObservability();
    co_await blobs.cleanupCache(co_await state.retainedCacheAttachmentIds());
    co_return recovered;
}

}  // namespace vellumby::attachment_storage
