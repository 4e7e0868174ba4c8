/*
 * Keeps shared pages with their members, versions, invites and leases in one State and answers the
 * repository's calls straight from it. Creating, saving and removing a page change State and then
 * publish the whole list, which feeds watchPages and, through it, watchPage; changes to members,
 * invites and leases publish nothing. The coroutines never await, so on the one thread each runs
 * to its end without another call coming in between.
 */
#include "data/in_memory/in_memory_shared_pages_repository.h"

#include <QUuid>
#include <algorithm>

#include "domain/shared_pages/shared_pages_exception.h"
#include "utils/thread_context.h"

namespace vellumby {

// Held by shared pointer because the streams from watchPages keep it too: a stream may outlive the
// repository, whose destructor closes the broadcast.
struct InMemorySharedPagesRepository::State {
    std::vector<SharedPageRecord> pages;  // insertion order
    QHash<QString, QList<SharedPageMember>> members;
    QHash<QString, QList<SharedPageVersion>> versions;  // newest first
    QHash<QString, QString> invites;                    // code to page id
    // Keyed by page id, so a page has at most one lease.
    QHash<QString, SharedPageLease> leases;
    Broadcast<QList<SharedPageRecord>> broadcast;

    QList<SharedPageRecord> list() const {
        return QList<SharedPageRecord>(pages.begin(), pages.end());
    }

    // Null when there is no such page. The pointer leads into the vector, so it must not be used
    // after a page has been added or removed.
    SharedPageRecord* find(const QString& pageId) {
        const auto it = std::find_if(pages.begin(), pages.end(), [&](const SharedPageRecord& page) {
            return page.id == pageId;
        });
        return it == pages.end() ? nullptr : &*it;
    }

    void publish() { broadcast.publish(list()); }
};

namespace {

SharedPagesException notFound() {
    return SharedPagesException(QStringLiteral("not_found"), 404, false);
}

QString randomUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

}  // namespace

InMemorySharedPagesRepository::InMemorySharedPagesRepository(RepositoryScope scope,
                                                             std::shared_ptr<const Clock> clock,
                                                             UuidSource newUuid)
    : scope_(std::move(scope)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      newUuid_(newUuid ? std::move(newUuid) : UuidSource(randomUuid)),
      state_(std::make_shared<State>()) {}

InMemorySharedPagesRepository::~InMemorySharedPagesRepository() { state_->broadcast.close(); }

// Gives UTC whatever time zone the clock's value carries.
QDateTime InMemorySharedPagesRepository::now() const {
    const qint64 ms = clock_->now().toMSecsSinceEpoch();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

Stream<QList<SharedPageRecord>> InMemorySharedPagesRepository::watchPages() {
    auto state = state_;
    using Pages = QList<SharedPageRecord>;
    return Stream<Pages>([state](Stream<Pages>::DataSink onData, Stream<Pages>::ErrorSink onError) {
        // The current list first (from the event loop, like every later one), then each
        // published list.
        auto alive = std::make_shared<bool>(true);
        // The list is copied when listening starts, and the broadcast is joined in the same run,
        // so no change can fall between the two.
        postToContext(currentThreadContext(), [alive, onData, current = state->list()] {
            if (*alive) onData(current);
        });
        auto later =
            std::make_shared<Subscription>(state->broadcast.stream().listen(onData, onError));
        return Subscription([alive, later] {
            *alive = false;
            later->cancel();
        });
    });
}

Stream<std::optional<SharedPageRecord>> InMemorySharedPagesRepository::watchPage(QString pageId) {
    // Every published list yields a value, even when another page changed; a missing or removed
    // page yields an empty optional.
    return watchPages().map([pageId](const QList<SharedPageRecord>& pages) {
        for (const auto& page : pages) {
            if (page.id == pageId) return std::optional<SharedPageRecord>(page);
        }
        return std::optional<SharedPageRecord>();
    });
}

QCoro::Task<std::optional<SharedPageRecord>> InMemorySharedPagesRepository::getPage(
    QString pageId) {
    // An unknown page is an empty result here, not a "not_found" failure.
    const SharedPageRecord* page = state_->find(pageId);
    co_return page ? std::optional<SharedPageRecord>(*page) : std::nullopt;
}

QCoro::Task<QList<SharedPageRecord>> InMemorySharedPagesRepository::refresh() {
    co_return state_->list();
}

QCoro::Task<SharedPageRecord> InMemorySharedPagesRepository::createPage(QString title) {
    // Read once, so that the page and its first version carry the same time.
    const QDateTime at = now();
    SharedPageRecord page{
        .id = newUuid_(),
        .ownerId = scope_.uuid(),
        .title = title.trimmed(),
        .version = 1,
        .canEdit = true,
        .content = QString(),
        .role = QStringLiteral("owner"),
        .updatedAt = at,
    };
    state_->pages.push_back(page);
    state_->members[page.id] = {SharedPageMember{scope_.uuid(), QStringLiteral("owner")}};
    // The history starts with the empty version 1, so a page can be restored to its blank
    // beginning.
    state_->versions[page.id] = {SharedPageVersion{1, QString(), scope_.uuid(), at}};
    state_->publish();
    co_return page;
}

// Shared by savePage and restore. The caller must name the version it started from: with the page
// at 3, expecting 2 changes nothing and returns a conflict with version 3 and the stored content,
// while expecting 3 stores version 4 and puts it at the front of the history.
SharedPageSaveResult InMemorySharedPagesRepository::save(const QString& pageId,
                                                         const QString& title,
                                                         const QString& content,
                                                         qint64 expectedVersion) {
    SharedPageRecord* page = state_->find(pageId);
    if (!page) throw notFound();
    if (expectedVersion != page->version)
        return SharedPageSaveResult::conflict(page->version, page->content);
    const QDateTime at = now();
    const qint64 version = page->version + 1;
    *page =
        page->copyWith({.title = title, .version = version, .content = content, .updatedAt = at});
    state_->versions[pageId].prepend(SharedPageVersion{version, content, scope_.uuid(), at});
    state_->publish();
    return SharedPageSaveResult::accepted(version);
}

QCoro::Task<SharedPageSaveResult> InMemorySharedPagesRepository::savePage(QString pageId,
                                                                          QString title,
                                                                          QString content,
                                                                          qint64 expectedVersion,
                                                                          std::optional<QString>) {
    // The version check alone decides; the lease token plays no part here.
    co_return save(pageId, title, content, expectedVersion);
}

// Takes out only the page itself: its versions and invites stay in their tables, which is why
// restore and join look the page up separately. An unknown id removes nothing but still publishes.
void InMemorySharedPagesRepository::removePage(const QString& pageId) {
    std::erase_if(state_->pages, [&](const SharedPageRecord& page) { return page.id == pageId; });
    state_->publish();
}

QCoro::Task<void> InMemorySharedPagesRepository::deletePage(QString pageId) {
    removePage(pageId);
    co_return;
}

QCoro::Task<void> InMemorySharedPagesRepository::leave(QString pageId) {
    // In this store leaving has the same effect as deleting: the page goes from the list.
    removePage(pageId);
    co_return;
}

QCoro::Task<QList<SharedPageVersion>> InMemorySharedPagesRepository::history(QString pageId) {
    // An unknown page gives an empty list.
    co_return state_->versions.value(pageId);
}

// Old content comes back as a new version, and nothing is cut from the history: with the page at
// 3, restoring 1 stores version 4 with the content of 1. Versions hold no title, so the current
// one stays.
QCoro::Task<SharedPageRecord> InMemorySharedPagesRepository::restore(QString pageId,
                                                                     qint64 version) {
    QList<SharedPageVersion> matching;
    for (const auto& entry : state_->versions.value(pageId)) {
        if (entry.version == version) matching.push_back(entry);
    }
    if (matching.size() != 1) throw notFound();
    const SharedPageRecord* page = state_->find(pageId);
    if (!page) throw notFound();
    // Passing the page's own version means the save cannot end in a conflict.
    save(pageId, page->title, matching.first().content, page->version);
    // A copy: QCoro moves from a non-const lvalue given to co_return.
    const SharedPageRecord restored = *state_->find(pageId);
    co_return restored;
}

QCoro::Task<QList<SharedPageMember>> InMemorySharedPagesRepository::members(QString pageId) {
    co_return state_->members.value(pageId);
}

QCoro::Task<void> InMemorySharedPagesRepository::addMember(QString pageId, QString accountId) {
    // The index operator starts an empty list for a page id that has none yet.
    state_->members[pageId].push_back(SharedPageMember{accountId, QStringLiteral("participant")});
    co_return;
}

QCoro::Task<void> InMemorySharedPagesRepository::removeMember(QString pageId, QString accountId) {
    // A lookup with find, unlike the index operator, adds no empty list for an unknown page.
    auto it = state_->members.find(pageId);
    if (it != state_->members.end()) {
        it->removeIf([&](const SharedPageMember& member) { return member.accountId == accountId; });
    }
    co_return;
}

QCoro::Task<SharedPageInvite> InMemorySharedPagesRepository::generateInvite(QString pageId) {
    // The code follows from the page id alone: an id starting 3f2a9c1e gives 3F2A9C1E, and asking
    // again gives the same code.
    const QString code = pageId.left(8).toUpper();
    state_->invites.insert(code, pageId);
    co_return SharedPageInvite{code, now().addSecs(kInviteLifetimeSeconds)};
}

QCoro::Task<void> InMemorySharedPagesRepository::revokeInvite(QString pageId) {
    // The table is keyed by code, so the page's entries are found by their value.
    state_->invites.removeIf([&](const auto& invite) { return invite.value() == pageId; });
    co_return;
}

QCoro::Task<SharedPageRecord> InMemorySharedPagesRepository::join(QString inviteCode) {
    // Blanks around the code are dropped; upper and lower case must match.
    const auto invite = state_->invites.constFind(inviteCode.trimmed());
    if (invite == state_->invites.constEnd()) throw notFound();
    const SharedPageRecord* page = state_->find(*invite);
    if (!page) throw notFound();
    co_return *page;
}

// A new lease replaces the page's earlier one, whose token can then neither renew nor release.
QCoro::Task<SharedPageLease> InMemorySharedPagesRepository::acquireLease(QString pageId) {
    SharedPageLease lease{newUuid_(), now().addSecs(kLeaseLifetimeSeconds)};
    state_->leases.insert(pageId, lease);
    co_return lease;
}

QCoro::Task<SharedPageLease> InMemorySharedPagesRepository::renewLease(QString pageId,
                                                                       QString leaseToken) {
    auto it = state_->leases.find(pageId);
    if (it == state_->leases.end() || it->token != leaseToken)
        throw SharedPagesException(QStringLiteral("lease_expired"), 409, false);
    // The token stays the same and the time counts from now: a renewal at 12:00:00 lasts until
    // 12:05:00.
    it->expiresAt = now().addSecs(kLeaseLifetimeSeconds);
    // A copy: QCoro moves from a non-const lvalue given to co_return.
    const SharedPageLease renewed = *it;
    co_return renewed;
}

QCoro::Task<void> InMemorySharedPagesRepository::releaseLease(QString pageId, QString leaseToken) {
    const auto it = state_->leases.constFind(pageId);
    // A token that is not the current one is ignored, so a late release by an earlier holder
    // leaves the newer lease in place.
    if (it != state_->leases.constEnd() && it->token == leaseToken) state_->leases.erase(it);
    co_return;
}

QCoro::Task<QByteArray> InMemorySharedPagesRepository::loadImage(QString, QString) {
    throw notFound();
    // Never reached, but it makes this function a coroutine: the exception then travels in the
    // task to whoever awaits it, instead of leaving the call itself.
    co_return QByteArray();
}

}  // namespace vellumby
