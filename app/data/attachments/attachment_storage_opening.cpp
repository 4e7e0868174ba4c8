#include "data/attachments/attachment_storage_opening.h"

namespace vellumby::attachment_storage {

QCoro::Task<int> open(LocalAttachmentStore& blobs, DriftAttachmentStateStore& state) {
    co_return co_await open(blobs, state, blobs.initialize());
}

QCoro::Task<int> open(LocalAttachmentStore& blobs, DriftAttachmentStateStore& state,
                      QCoro::Task<LocalBlobFolderContents> preparing) {
    // The blob folders are prepared (and what the blobs folder holds is read) on the store's
    // threads while, or before, the transfer queue is put in order on the database's. Once both
    // are done the cache is cleaned, which takes another trip to the store's threads only when
    // there is something to delete. A failure of the folders is the one raised, as if they had
    // been prepared first.
    std::optional<LocalBlobFolderContents> found;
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
        found = co_await std::move(preparing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    co_await blobs.cleanupCache(std::move(retained), std::move(found));
    co_return recovered;
}

}  // namespace vellumby::attachment_storage
