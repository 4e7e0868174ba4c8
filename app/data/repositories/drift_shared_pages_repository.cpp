/*
 * Puts the server's shared pages behind a local cache table: fetches and changes go to the
 * transport first, their results are written to "shared_page_cache" through the store's local
 * writes, and the live queries deliver them from there. A listener thus learns of a change from
 * the commit of a cache row, not from the call that caused it. Coroutines and streams share one
 * State, which carries the store, the transport and the roles that the table cannot hold. Calls
 * about history, members, invites, leases and images bypass the cache.
 */
#include "data/repositories/drift_shared_pages_repository.h"

#include <QHash>
#include <QLoggingCategory>
#include <QTimer>

#include "domain/shared_pages/shared_pages_exception.h"

Q_LOGGING_CATEGORY(lcSharedPages, "vellumby.shared_pages")

namespace vellumby {

// Coroutines and stream callbacks hold this by shared pointer, so a fetch or subscription still
// running keeps the store and transport alive without the repository object. heldRoles has no
// lock: coroutines and the map steps of the streams touch it, while the query and write lambdas,
// which run on the database worker, must stay away from it.
struct DriftSharedPagesRepository::State {
    std::shared_ptr<DriftRepositoryStore> store;
    std::shared_ptr<SharedPagesTransport> transport;
    std::chrono::milliseconds pageRefreshInterval;
    // The real role of each cached page whose role the cache cannot hold.
    QHash<QString, QString> heldRoles;
};

namespace {

using State = DriftSharedPagesRepository::State;

const QString kCacheTable = QStringLiteral("shared_page_cache");
// Ends inside an open WHERE clause on purpose: watchPages appends an ORDER BY and watchPage an AND
// condition. The column names must stay in step with those recordOfRow reads.
const QString kSelectCached = QStringLiteral(
    "SELECT shared_page_id, owner_id, title, content, current_version, access_role, updated_at "
    "FROM shared_page_cache WHERE subscribed = 1");

const QString kOwnerRole = QStringLiteral("owner");
const QString kParticipantRole = QStringLiteral("participant");

// The role that the cache holds for a page of `role`.
QString cachedRole(const QString& role) {
    // For example, "viewer" is stored as "participant"; cachePage keeps the lost value in
    // heldRoles and withHeldRole puts it back on reading.
    return role == kOwnerRole ? kOwnerRole : kParticipantRole;
}

// Called on the worker by the live queries, so it takes the scope's uuid as a plain string and not
// the State. The update time is stored in milliseconds since the epoch, as cachePage writes it:
// 1000 reads back as one second past midnight UTC on 1 January 1970.
SharedPageRecord recordOfRow(const SqlRow& row, const QString& scopeUuid) {
    return SharedPageRecord::fromCache(
        row.text(QStringLiteral("shared_page_id")), row.text(QStringLiteral("owner_id")), scopeUuid,
        row.text(QStringLiteral("title")), row.text(QStringLiteral("content")),
        row.integer(QStringLiteral("current_version")), row.text(QStringLiteral("access_role")),
        QDateTime::fromMSecsSinceEpoch(row.integer(QStringLiteral("updated_at")), Qt::UTC));
}

// A cached record with the real role of its page, when the cache could not hold it.
SharedPageRecord withHeldRole(const State& state, SharedPageRecord record) {
    const auto held = state.heldRoles.constFind(record.id);
    if (held == state.heldRoles.constEnd()) return record;
    return SharedPageRecord::fromCache(record.id, record.ownerId, record.ownerId, record.title,
                                       record.content, record.version, *held, record.updatedAt);
}

void logCacheFailure(const char* what, const QString& pageId, const Error& error) {
    qCWarning(lcSharedPages).noquote() << "The shared page cache was not updated after" << what
                                       << pageId << ":" << error.toString();
}

// Stores the page as the server gave it, in the user's list. Never fails: a failure is logged.
QCoro::Task<void> cachePage(std::shared_ptr<State> state, SharedPageRecord page, const char* what) {
    // The held role is settled before the row is written, because the commit wakes the live
    // queries and their map step looks it up. Done afterwards, a viewer's page could be delivered
    // as a participant's first.
    const QString role = cachedRole(page.role);
    if (role == page.role) {
        // A page that went from viewer to participant must lose its old entry, or withHeldRole
        // would go on replacing the new role with the old one.
        state->heldRoles.remove(page.id);
    } else {
        state->heldRoles.insert(page.id, page.role);
    }
    // Seven values for the seven placeholders, in column order; subscribed is no parameter but the
    // literal 1 before the update time. The lambda takes its own copy because it runs on the
    // worker.
    SqlArgs args{page.id,
                 page.ownerId,
                 page.title,
                 page.content,
                 page.version,
                 role,
                 page.updatedAt.toMSecsSinceEpoch()};
    auto write = [args](SqliteConnection& c) {
        // A page that was left or deleted still has its row, so a plain insert would fail on the
        // existing id. The conflict branch overwrites that row and sets subscribed back to 1.
        c.execute(QStringLiteral(
                      "INSERT INTO shared_page_cache (shared_page_id, owner_id, title, content, "
                      "current_version, access_role, subscribed, updated_at) "
                      "VALUES (?, ?, ?, ?, ?, ?, 1, ?) "
                      "ON CONFLICT (shared_page_id) DO UPDATE SET owner_id = excluded.owner_id, "
                      "title = excluded.title, content = excluded.content, "
                      "current_version = excluded.current_version, "
                      "access_role = excluded.access_role, subscribed = 1, "
                      "updated_at = excluded.updated_at"),
                  args);
    };
    try {
        co_await state->store->localWrite(write);
    } catch (const Error& error) {
        // `what` crosses the suspension as a bare pointer, so callers must pass string literals.
        logCacheFailure(what, page.id, error);
    }
}

// Takes the page out of the user's list (its row stays). Never fails: a failure is logged.
QCoro::Task<void> unsubscribePage(std::shared_ptr<State> state, QString pageId, const char* what) {
    auto write = [pageId](SqliteConnection& c) {
        // Matches by id alone, so a page that was never cached changes no row and is no error.
        c.execute(
            QStringLiteral("UPDATE shared_page_cache SET subscribed = 0 WHERE shared_page_id = ?"),
            {pageId});
    };
    try {
        co_await state->store->localWrite(write);
    } catch (const Error& error) {
        logCacheFailure(what, pageId, error);
    }
}

// Shared by getPage and the periodic fetch of watchPage. The page is returned to the caller and,
// through the cache write, also reaches the listeners of both live queries.
QCoro::Task<std::optional<SharedPageRecord>> fetchPage(std::shared_ptr<State> state,
                                                       QString pageId) {
    std::optional<SharedPageRecord> page;
    try {
        page = co_await state->transport->get(pageId);
    } catch (const SharedPagesException& failure) {
        // Only 404 means "no such page" and leaves `page` empty; a 403 or 500, say, is rethrown
        // unchanged for the caller to handle.
        if (failure.httpStatus() != 404) throw;
    }
    if (page) co_await cachePage(state, *page, "fetching");
    co_return page;
}

// The periodic fetch of a watched page: its failures are dropped.
QCoro::Task<void> fetchQuietly(std::shared_ptr<State> state, QString pageId) {
    // The timer callback drops the task it gets, so no one could receive an exception from here;
    // it has to end in this function.
    try {
        co_await fetchPage(state, pageId);
    } catch (const std::exception& error) {
        qCDebug(lcSharedPages).noquote()
            << "The periodic fetch of" << pageId << "failed:" << error.what();
    }
}

}  // namespace

DriftSharedPagesRepository::DriftSharedPagesRepository(
    std::shared_ptr<DriftRepositoryStore> store, std::shared_ptr<SharedPagesTransport> transport,
    std::chrono::milliseconds pageRefreshInterval)
    : state_(std::make_shared<State>()) {
    if (!store) throw ArgumentError(QStringLiteral("store"), QStringLiteral("must not be null"));
    if (!transport)
        throw ArgumentError(QStringLiteral("transport"), QStringLiteral("must not be null"));
    // A QTimer with interval 0 fires on every pass of the event loop, which would turn the
    // periodic fetch of watchPage into a constant stream of requests.
    if (pageRefreshInterval.count() <= 0) {
        throw ArgumentError(QStringLiteral("pageRefreshInterval"),
                            QStringLiteral("must be positive"));
    }
    state_->store = std::move(store);
    state_->transport = std::move(transport);
    state_->pageRefreshInterval = pageRefreshInterval;
}

RepositoryScope DriftSharedPagesRepository::scope() const { return state_->store->scope(); }

Stream<QList<SharedPageRecord>> DriftSharedPagesRepository::watchPages() {
    auto state = state_;
    const QString scopeUuid = state->store->scope().uuid();
    // The page id breaks ties, so pages with the same update time keep a fixed order from one run
    // of the query to the next.
    const QString sql = kSelectCached + QStringLiteral(" ORDER BY updated_at DESC, shared_page_id");
    std::function<QList<SharedPageRecord>(SqliteConnection&)> query =
        [sql, scopeUuid](SqliteConnection& c) {
            QList<SharedPageRecord> pages;
            for (const SqlRow& row : c.select(sql)) pages.push_back(recordOfRow(row, scopeUuid));
            return pages;
        };
    // Two steps on purpose: the query builds the records on the worker, then map adds the held
    // roles where heldRoles may be read.
    return state->store->watchQuery<QList<SharedPageRecord>>(sql, {kCacheTable}, query)
        .map([state](const QList<SharedPageRecord>& pages) {
            QList<SharedPageRecord> result;
            result.reserve(pages.size());
            for (const auto& page : pages) result.push_back(withHeldRole(*state, page));
            return result;
        });
}

Stream<std::optional<SharedPageRecord>> DriftSharedPagesRepository::watchPage(QString pageId) {
    auto state = state_;
    const QString scopeUuid = state->store->scope().uuid();
    const QString sql = kSelectCached + QStringLiteral(" AND shared_page_id = ?");
    std::function<std::optional<SharedPageRecord>(SqliteConnection&)> query =
        [sql, pageId, scopeUuid](SqliteConnection& c) -> std::optional<SharedPageRecord> {
        // A row with subscribed = 0 is filtered out by the SQL, so leaving or deleting the page
        // makes the listener receive an empty value although the row still exists.
        const auto row = c.selectOne(sql, {pageId});
        if (!row) return std::nullopt;
        return recordOfRow(*row, scopeUuid);
    };
    const auto cached =
        state->store->watchQuery<std::optional<SharedPageRecord>>(sql, {kCacheTable}, query)
            .map([state](const std::optional<SharedPageRecord>& page) {
                return page ? std::optional<SharedPageRecord>(withHeldRole(*state, *page))
                            : std::nullopt;
            });
    using Page = std::optional<SharedPageRecord>;
    // Each listener gets its own cache subscription and its own timer, so two listeners to one
    // page fetch it twice per interval. With the default of 30 seconds, a page listened to for 95
    // seconds is fetched at about 30, 60 and 90.
    return Stream<Page>(
        [state, cached, pageId](Stream<Page>::DataSink onData, Stream<Page>::ErrorSink onError) {
            auto live = std::make_shared<Subscription>(cached.listen(onData, onError));
            // The subscription may be cancelled from a slot that the timer itself is running, so
            // the deleter stops the timer and leaves its destruction to the event loop.
            std::shared_ptr<QTimer> timer(new QTimer(), [](QTimer* t) {
                t->stop();
                t->deleteLater();
            });
            timer->setInterval(state->pageRefreshInterval);
            // Fetched data does not go to onData from here: fetchPage writes the cache and the
            // `cached` stream delivers it. Task and callback hold copies of state and id, so a
            // fetch under way when listening ends still completes and updates the cache.
            QObject::connect(timer.get(), &QTimer::timeout, timer.get(),
                             [state, pageId] { fetchQuietly(state, pageId); });
            timer->start();
            return Subscription([live, timer]() mutable {
                // The timer goes first so that no new fetch starts once the cache subscription is
                // cancelled.
                timer.reset();
                live->cancel();
            });
        });
}

QCoro::Task<std::optional<SharedPageRecord>> DriftSharedPagesRepository::getPage(QString pageId) {
    co_return co_await fetchPage(state_, std::move(pageId));
}

QCoro::Task<QList<SharedPageRecord>> DriftSharedPagesRepository::refresh() {
    auto state = state_;
    // Awaited before any cache write, so an exception from the server leaves the current list as
    // it was.
    const QList<SharedPageRecord> pages = co_await state->transport->list();
    auto leaveList = [](SqliteConnection& c) {
        // Must run before the listed pages are cached, or it would take them out again. With A and
        // B cached and the server listing B and C, A ends with subscribed 0, B returns to 1 and C
        // is inserted with 1.
        c.execute(
            QStringLiteral("UPDATE shared_page_cache SET subscribed = 0 WHERE subscribed = 1"));
    };
    try {
        co_await state->store->localWrite(leaveList);
    } catch (const Error& error) {
        logCacheFailure("listing", QStringLiteral("(all)"), error);
    }
    // Each page is its own local write with its own error handling, so one page that the table
    // refuses does not keep the others out.
    for (const SharedPageRecord& page : pages) co_await cachePage(state, page, "listing");
    co_return pages;
}

QCoro::Task<SharedPageRecord> DriftSharedPagesRepository::createPage(QString title) {
    auto state = state_;
    SharedPageRecord page = co_await state->transport->create(std::move(title));
    co_await cachePage(state, page, "creating");
    co_return page;
}

QCoro::Task<SharedPageSaveResult> DriftSharedPagesRepository::savePage(
    QString pageId, QString title, QString content, qint64 expectedVersion,
    std::optional<QString> leaseToken) {
    auto state = state_;
    // Title and content are passed on without a move because the cache update below needs them
    // again.
    const SharedPageSaveResult result =
        co_await state->transport->save(pageId, title, content, expectedVersion, leaseToken);
    // Past this line the save was accepted, which is what allows newVersion to be dereferenced
    // below.
    if (result.isConflict()) co_return result;
    // The update time comes from the store's clock, in the same milliseconds as the cached server
    // times, so the saved page sorts among them in watchPages.
    SqlArgs args{title, content, *result.newVersion(), state->store->now(), pageId};
    auto write = [args](SqliteConnection& c) {
        // An update and not an upsert: owner and role are not known here, so a page without a row
        // stays uncached until a fetch or refresh brings the full record.
        c.execute(QStringLiteral("UPDATE shared_page_cache SET title = ?, content = ?, "
                                 "current_version = ?, updated_at = ?, subscribed = 1 "
                                 "WHERE shared_page_id = ?"),
                  args);
    };
    try {
        co_await state->store->localWrite(write);
    } catch (const Error& error) {
        logCacheFailure("saving", pageId, error);
    }
    co_return result;
}

QCoro::Task<void> DriftSharedPagesRepository::deletePage(QString pageId) {
    auto state = state_;
    // If the server refuses, the exception leaves from here and the page stays in the list; leave
    // follows the same order.
    co_await state->transport->deletePage(pageId);
    co_await unsubscribePage(state, pageId, "deleting");
}

QCoro::Task<void> DriftSharedPagesRepository::leave(QString pageId) {
    auto state = state_;
    co_await state->transport->leave(pageId);
    co_await unsubscribePage(state, pageId, "leaving");
}

QCoro::Task<SharedPageRecord> DriftSharedPagesRepository::join(QString inviteCode) {
    auto state = state_;
    // The invite code does not tell which page it opens; the id to cache under comes with the
    // server's answer, as it does for createPage.
    SharedPageRecord page = co_await state->transport->join(std::move(inviteCode));
    co_await cachePage(state, page, "joining");
    co_return page;
}

QCoro::Task<SharedPageRecord> DriftSharedPagesRepository::restore(QString pageId, qint64 version) {
    auto state = state_;
    SharedPageRecord page = co_await state->transport->restore(std::move(pageId), version);
    // Caches the record the server returned, not the `version` asked for, so the cached version
    // number is the server's current one.
    co_await cachePage(state, page, "restoring");
    co_return page;
}

QCoro::Task<QList<SharedPageVersion>> DriftSharedPagesRepository::history(QString pageId) {
    // Hands the transport's own task to the caller, as do the methods below: results and
    // exceptions arrive unchanged and no live query is woken.
    return state_->transport->history(std::move(pageId));
}

QCoro::Task<QList<SharedPageMember>> DriftSharedPagesRepository::members(QString pageId) {
    return state_->transport->members(std::move(pageId));
}

QCoro::Task<void> DriftSharedPagesRepository::addMember(QString pageId, QString accountId) {
    return state_->transport->addMember(std::move(pageId), std::move(accountId));
}

QCoro::Task<void> DriftSharedPagesRepository::removeMember(QString pageId, QString accountId) {
    return state_->transport->removeMember(std::move(pageId), std::move(accountId));
}

QCoro::Task<SharedPageInvite> DriftSharedPagesRepository::generateInvite(QString pageId) {
    return state_->transport->generateInvite(std::move(pageId));
}

QCoro::Task<void> DriftSharedPagesRepository::revokeInvite(QString pageId) {
    return state_->transport->revokeInvite(std::move(pageId));
}

QCoro::Task<SharedPageLease> DriftSharedPagesRepository::acquireLease(QString pageId) {
    // No lease token is remembered here; the caller keeps it and passes it to savePage,
    // uploadImage, renewLease and releaseLease.
    return state_->transport->acquireLease(std::move(pageId));
}

QCoro::Task<SharedPageLease> DriftSharedPagesRepository::renewLease(QString pageId,
                                                                    QString leaseToken) {
    return state_->transport->renewLease(std::move(pageId), std::move(leaseToken));
}

QCoro::Task<void> DriftSharedPagesRepository::releaseLease(QString pageId, QString leaseToken) {
    return state_->transport->releaseLease(std::move(pageId), std::move(leaseToken));
}

QCoro::Task<QString> DriftSharedPagesRepository::uploadImage(QString pageId, QByteArray bytes,
                                                             QString mimeType,
                                                             std::optional<QString> leaseToken) {
    return state_->transport->uploadImage(std::move(pageId), std::move(bytes), std::move(mimeType),
                                          std::move(leaseToken));
}

QCoro::Task<QByteArray> DriftSharedPagesRepository::loadImage(QString pageId, QString imageId) {
    return state_->transport->loadImage(std::move(pageId), std::move(imageId));
}

}  // namespace vellumby
