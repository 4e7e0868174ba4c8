#include "data/attachments/attachment_storage_opening.h"

namespace vellumby::attachment_storage {

QCoro::Task<int> open(LocalAttachmentStore& blobs, DriftAttachmentStateStore& state) {
    // The blob folders are prepared on the store's threads while the transfer queue is put in
    // order on the database's; the cache is cleaned once both are done. A failure of the
    // folders is the one raised, as if they had been prepared first.
    QCoro::Task<void> preparing = blobs.initialize();
    std::exception_ptr failure;
    int recovered = 0;
    QSet<QString> retained;
    try {
        DriftAttachmentStateStore::Opening opening = co_await state.prepareOpening();
        recovered = opening.recovered;
        retained = std::move(opening.retained);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await std::move(preparing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    co_await blobs.cleanupCache(std::move(retained));
    co_return recovered;
}

}  // namespace vellumby::attachment_storage
