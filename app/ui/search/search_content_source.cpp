/*
 * Keeps a live query for each day or page behind a list of search hits and turns the latest values
 * into previews. setResults compares the wanted keys with the map live_, opens what is new through
 * follow and followDay, and erases the rest. The stream callbacks store a value or a failure in
 * the map entry and call notify, which emits changed later. day and preview only read the map, so
 * a view calls them again after changed.
 */
#include "ui/search/search_content_source.h"

#include <QSet>
#include <QTimer>

#include "domain/repositories/journal_repository.h"
#include "domain/repositories/pages_repository.h"

namespace vellumby {

namespace {
QString dayKey(const QDate& date);
}  // namespace

// The lambdas capture the shared pointers by value, so the repositories live as long as any copy
// of the source does.
RepositorySearchContentSource RepositorySearchContentSource::fromRepositories(
    std::shared_ptr<JournalRepository> journal, std::shared_ptr<PagesRepository> pages,
    std::shared_ptr<AttachmentUiAdapter> attachmentUi) {
    RepositorySearchContentSource source;
    source.watchDay = [journal](QDate date) { return journal->watchJournal(date); };
    source.watchPage = [pages](QString id) { return pages->watchPage(id); };
    // Finding no page is an ordinary value, nullopt, and not a failure. Among pages with equal
    // titles the first in list order is taken.
    source.watchPageByTitle = [pages](QString title) {
        const QString wanted = title.trimmed();
        return pages->watchPages().map(
            [wanted](const QList<PrivatePageRecord>& all) -> std::optional<PrivatePageRecord> {
                for (const PrivatePageRecord& page : all) {
                    if (page.title.trimmed().compare(wanted, Qt::CaseInsensitive) == 0) return page;
                }
                return std::nullopt;
            });
    };
    source.attachmentUi = std::move(attachmentUi);
    return source;
}

// One live day or page: its latest value, or none yet.
struct SearchResultPreviews::Live {
    // The outer optional says whether a value has arrived, the inner one whether the document
    // exists. An arrived but empty day is therefore different from one still awaited.
    std::optional<std::optional<JournalDayRecord>> day;
    std::optional<std::optional<PrivatePageRecord>> page;
    bool failed = false;
    int revision = 0;
    // Belongs to the entry, so erasing the entry from live_ releases the subscription with it.
    Subscription subscription;
};

SearchResultPreviews::SearchResultPreviews(RepositorySearchContentSource source, QObject* parent)
    : QObject(parent), source_(std::move(source)) {}

SearchResultPreviews::~SearchResultPreviews() = default;

void SearchResultPreviews::notify() {
    // The values of many days and pages arrive one after another (a new page of hits follows
    // them all at once): the list lays its rows out again once for all that came together.
    if (notifyPending_) return;
    notifyPending_ = true;
    // The flag falls before the signal, so a slot that causes another notify gets a new round.
    // With `this` as context the timer does nothing once the object is destroyed.
    QTimer::singleShot(0, this, [this] {
        notifyPending_ = false;
        emit changed();
    });
}

// For example `work\2/Plan.md` becomes `work/2/Plan.md` and then "Plan". The suffix test minds
// case, so "Plan.MD" stays whole.
QString SearchResultPreviews::pageName(const QString& entityId) {
    QString name = QString(entityId)
                       .replace(QLatin1Char('\\'), QLatin1Char('/'))
                       .section(QLatin1Char('/'), -1);
    if (name.endsWith(QLatin1String(".md"))) name.chop(3);
    return name;
}

// A date decides first, whatever the document type. Without one, only pages get a key, by id when
// there is one and else by name. follow relies on this: a "day:" key means the date is set, a
// "page:" key that the id is.
QString SearchResultPreviews::keyOf(const PlaintextSearchResult& result) {
    if (result.journalDate)
        return QStringLiteral("day:") + result.journalDate->toString(Qt::ISODate);
    if (result.documentType != SearchDocumentType::page) return {};
    if (result.documentId) return QStringLiteral("page:") + *result.documentId;
    return QStringLiteral("title:") + pageName(result.entityId);
}

namespace {
// Must build the same text as the day branch of keyOf, or a context day and a hit on that day
// would not share one entry.
QString dayKey(const QDate& date) { return QStringLiteral("day:") + date.toString(Qt::ISODate); }
}  // namespace

// Several hits on one day or page share a key, so only the first opens a query. Entries that stay
// wanted keep their subscription, value and revision.
void SearchResultPreviews::setResults(const QList<PlaintextSearchResult>& results,
                                      const QList<QDate>& contextDays) {
    QSet<QString> wanted;
    for (const QDate& date : contextDays) {
        const QString key = dayKey(date);
        wanted.insert(key);
        if (!live_.contains(key)) followDay(key, date);
    }
    for (const PlaintextSearchResult& result : results) {
        const QString key = keyOf(result);
        if (key.isEmpty()) continue;
        wanted.insert(key);
        if (!live_.contains(key)) follow(key, result);
    }
    for (auto it = live_.begin(); it != live_.end();) {
        it = wanted.contains(it.key()) ? std::next(it) : live_.erase(it);
    }
}

void SearchResultPreviews::followDay(const QString& key, const QDate& date) {
    auto live = std::make_shared<Live>();
    live_.insert(key, live);
    if (!source_.watchDay) return;
    // A strong pointer in the callbacks could keep the entry alive through its own subscription.
    // With a weak one, a value that comes after the entry was dropped finds nothing to lock and is
    // ignored.
    std::weak_ptr<Live> weak = live;
    live->subscription = source_.watchDay(date).listen(
        [this, weak](const std::optional<JournalDayRecord>& day) {
            if (auto held = weak.lock()) {
                held->day = day;
                held->failed = false;
                ++held->revision;
                notify();
            }
        },
        [this, weak](std::exception_ptr) {
            // A failure leaves the last day value and the revision as they were.
            if (auto held = weak.lock()) {
                held->failed = true;
                notify();
            }
        });
}

void SearchResultPreviews::follow(const QString& key, const PlaintextSearchResult& result) {
    if (key.startsWith(QLatin1String("day:"))) {
        followDay(key, *result.journalDate);
        return;
    }
    auto live = std::make_shared<Live>();
    live_.insert(key, live);
    std::weak_ptr<Live> weak = live;
    const bool byId = key.startsWith(QLatin1String("page:"));
    const auto& watch = byId ? source_.watchPage : source_.watchPageByTitle;
    if (!watch) return;
    live->subscription = watch(byId ? *result.documentId : pageName(result.entityId))
                             .listen(
                                 [this, weak](const std::optional<PrivatePageRecord>& page) {
                                     if (auto held = weak.lock()) {
                                         held->page = page;
                                         ++held->revision;
                                         notify();
                                     }
                                 },
                                 [this, weak](std::exception_ptr) {
                                     if (auto held = weak.lock()) {
                                         held->failed = true;
                                         notify();
                                     }
                                 });
}

// A day that is not followed returns the default state, which is waiting. After a failure that
// follows a value, the state has failed set and still carries the older day.
SearchResultPreviews::DayState SearchResultPreviews::day(const QDate& date) const {
    DayState state;
    const auto live = live_.value(dayKey(date));
    if (!live) return state;
    state.failed = live->failed;
    state.waiting = !live->failed && !live->day;
    if (live->day) state.day = *live->day;
    return state;
}

// Removing the entry discards its old value and failure, so the day counts as waiting again. The
// notify lets the view show that before the new query answers.
void SearchResultPreviews::retryDay(const QDate& date) {
    const QString key = dayKey(date);
    live_.remove(key);
    followDay(key, date);
    notify();
}

// The kind stays fallback until a value arrives, and also when the document does not exist or the
// hit's note is no longer among the day's notes. The revision is set in these cases too, once
// there is an entry.
SearchPreview SearchResultPreviews::preview(const PlaintextSearchResult& result) const {
    SearchPreview preview;
    const auto live = live_.value(keyOf(result));
    if (!live) return preview;
    preview.revision = live->revision;
    if (live->day && *live->day) {
        for (const JournalNoteRecord& note : (*live->day)->notes) {
            if (!result.noteId || note.id == *result.noteId) preview.notes << note;
        }
        if (!preview.notes.isEmpty()) preview.kind = SearchPreview::Kind::notes;
        return preview;
    }
    if (live->page && *live->page) {
        preview.kind = SearchPreview::Kind::page;
        preview.pageId = (*live->page)->id;
        preview.pageTitle = (*live->page)->title;
        preview.pageContent = (*live->page)->content;
    }
    return preview;
}

}  // namespace vellumby
