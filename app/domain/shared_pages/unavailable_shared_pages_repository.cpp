/*
 * Refuses every shared-pages operation with the one error that unavailable() builds from the
 * stored scope. The two live queries hand it over inside a failing stream, while the other
 * operations throw it within a coroutine, so that it reaches the caller through the task.
 * Arguments are ignored and not checked: an empty page id gives the same error as a real one.
 */
#include "domain/shared_pages/unavailable_shared_pages_repository.h"

namespace vellumby {

// Not a coroutine: the error is wrapped in an exception pointer and travels in the stream, so a
// caller meets it as a listener and not as an exception from this call.
Stream<QList<SharedPageRecord>> UnavailableSharedPagesRepository::watchPages() {
    return Stream<QList<SharedPageRecord>>::failing(std::make_exception_ptr(unavailable()));
}

Stream<std::optional<SharedPageRecord>> UnavailableSharedPagesRepository::watchPage(QString) {
    return Stream<std::optional<SharedPageRecord>>::failing(std::make_exception_ptr(unavailable()));
}

// Each operation is a coroutine, so the failure arrives with the result, never at the call.
QCoro::Task<std::optional<SharedPageRecord>> UnavailableSharedPagesRepository::getPage(QString) {
    throw unavailable();
    // Never reached, yet needed: the co_return is what makes this function a coroutine. Without it
    // the throw would leave the call itself. The same holds for each operation below.
    co_return {};
}

QCoro::Task<QList<SharedPageRecord>> UnavailableSharedPagesRepository::refresh() {
    throw unavailable();
    co_return {};
}

QCoro::Task<SharedPageRecord> UnavailableSharedPagesRepository::createPage(QString) {
    throw unavailable();
    co_return {};
}

QCoro::Task<SharedPageSaveResult> UnavailableSharedPagesRepository::savePage(
    QString, QString, QString, qint64, std::optional<QString>) {
    throw unavailable();
    // The 0 is only there to form a value of the result type; no caller receives it as an accepted
    // version.
    co_return SharedPageSaveResult::accepted(0);
}

QCoro::Task<void> UnavailableSharedPagesRepository::deletePage(QString) {
    throw unavailable();
    co_return;
}

QCoro::Task<QList<SharedPageVersion>> UnavailableSharedPagesRepository::history(QString) {
    throw unavailable();
    co_return {};
}

QCoro::Task<SharedPageRecord> UnavailableSharedPagesRepository::restore(QString, qint64) {
    throw unavailable();
    co_return {};
}

QCoro::Task<QList<SharedPageMember>> UnavailableSharedPagesRepository::members(QString) {
    throw unavailable();
    co_return {};
}

QCoro::Task<void> UnavailableSharedPagesRepository::addMember(QString, QString) {
    throw unavailable();
    co_return;
}

QCoro::Task<void> UnavailableSharedPagesRepository::removeMember(QString, QString) {
    throw unavailable();
    co_return;
}

QCoro::Task<SharedPageInvite> UnavailableSharedPagesRepository::generateInvite(QString) {
    throw unavailable();
    co_return {};
}

QCoro::Task<void> UnavailableSharedPagesRepository::revokeInvite(QString) {
    throw unavailable();
    co_return;
}

QCoro::Task<SharedPageRecord> UnavailableSharedPagesRepository::join(QString) {
    throw unavailable();
    co_return {};
}

QCoro::Task<void> UnavailableSharedPagesRepository::leave(QString) {
    throw unavailable();
    co_return;
}

QCoro::Task<SharedPageLease> UnavailableSharedPagesRepository::acquireLease(QString) {
    throw unavailable();
    co_return {};
}

QCoro::Task<SharedPageLease> UnavailableSharedPagesRepository::renewLease(QString, QString) {
    throw unavailable();
    co_return {};
}

// Giving back a lease fails like the rest, so clean-up code that awaits this has to expect the
// exception.
QCoro::Task<void> UnavailableSharedPagesRepository::releaseLease(QString, QString) {
    throw unavailable();
    co_return;
}

QCoro::Task<QByteArray> UnavailableSharedPagesRepository::loadImage(QString, QString) {
    throw unavailable();
    co_return {};
}

}  // namespace vellumby
