/*
 * Keeps the state of a notes search by text, tag or assistant, and turns gestures into repository
 * or service requests. State changes go through `update`, which emits `changed` once after a whole
 * group of fields has been set. Typing restarts a debounce timer, while taps call `runLocalSearch`
 * directly. Requests are coroutines that remember `generation_` before they wait and compare it
 * afterwards, so an answer to an outdated query is dropped. Assistant hits are first translated
 * into local search results and then opened through `select`, the same way as local ones.
 */
#include "ui/search/notes_search_controller.h"

#include <QPointer>
#include <QRegularExpression>

#include "application/online_app_services.h"
#include "data/network/online_service_errors.h"
#include "domain/repositories/plaintext_search_repository.h"
#include "ui/app/translation_service.h"
#include "ui/errors/user_facing_error.h"

namespace vellumby {

namespace {

const QString kDestinationMissing =
    QStringLiteral("home.knowledge_base_page.search.panel.destination_missing");

// Shared by failed searches and failed openings, so both show the same wording.
QString genericRetryableMessage() {
    return userFacingErrorForCode(std::nullopt, {.retryable = true}).message();
}

// The type behind an `exception_ptr` can only be told by throwing it again. The pointer must not
// be null, so callers pass one only after a catch.
NotesSearchError errorOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const OnlineAiChatException& assistant) {
        return {NotesSearchError::Kind::assistant, {}, assistant.statusCode()};
    } catch (...) {
        return {NotesSearchError::Kind::other, {}, {}};
    }
}

NotesSearchError textError(QString text) { return {NotesSearchError::Kind::text, text, {}}; }

// Takes the path by value, so the caller's string stays as it is. The prefix checks and patterns
// below are written with forward slashes and rely on this step: "journals\2024_01_05.md" becomes
// "journals/2024_01_05.md".
QString withSlashes(QString path) { return path.replace(QLatin1Char('\\'), QLatin1Char('/')); }

}  // namespace

QString notesSearchErrorMessage(const NotesSearchError& error) {
    switch (error.kind) {
        case NotesSearchError::Kind::text:
            return error.text;
        case NotesSearchError::Kind::assistant: {
            // The status may be absent. An empty optional equals none of the numbers below, so
            // such a failure falls through to the general message and counts as retryable. With a
            // status, 503 is retryable and 404 is not.
            const auto status = error.httpStatus;
            if (status == 401)
                return i18n::tr(
                    QStringLiteral("home.knowledge_base_page.search.panel.ai.auth_required"));
            if (status == 403)
                return i18n::tr(
                    QStringLiteral("home.knowledge_base_page.search.panel.ai.token_limit"));
            if (status == 429)
                return i18n::tr(
                    QStringLiteral("home.knowledge_base_page.search.panel.ai.rate_limit"));
            const std::optional<QString> code =
                status == 426 ? std::optional<QString>(QStringLiteral("minimum_client_version"))
                              : std::nullopt;
            return userFacingErrorForCode(
                       code, {.httpStatus = status, .retryable = !status || *status >= 500})
                .message();
        }
        case NotesSearchError::Kind::other:
            break;
    }
    return genericRetryableMessage();
}

// The returned words are the ends of translation keys that `description` builds, so changing one
// means changing the translations too.
QString searchDateFilterKey(SearchDateFilter filter) {
    switch (filter) {
        case SearchDateFilter::today:
            return QStringLiteral("today");
        case SearchDateFilter::week:
            return QStringLiteral("week");
        case SearchDateFilter::month:
            return QStringLiteral("month");
        case SearchDateFilter::olderMonth:
            return QStringLiteral("older_month");
        case SearchDateFilter::olderYear:
            return QStringLiteral("older_year");
    }
    return {};
}

QString searchContentFilterKey(SearchContentFilter filter) {
    return filter == SearchContentFilter::withImages ? QStringLiteral("with_images")
                                                     : QStringLiteral("text_only");
}

// Typing restarts the single-shot timer, so a local search starts 350 ms after the last change.
// The tags are requested last, once the members that `loadTags` uses are in place.
RepositoryNotesSearchController::RepositoryNotesSearchController(
    OpenResult onOpenResult, std::shared_ptr<OnlineAppServices> services, RepositoryScope scope,
    std::shared_ptr<PlaintextSearchRepository> searchRepository, QObject* parent)
    : QObject(parent),
      onOpenResult_(std::move(onOpenResult)),
      services_(std::move(services)),
      scope_(std::move(scope)),
      searchRepository_(std::move(searchRepository)) {
    debounce_.setSingleShot(true);
    debounce_.setInterval(kDebounceMs);
    connect(&debounce_, &QTimer::timeout, this, [this] { runLocalSearch(true); });
    loadTags();
}

RepositoryNotesSearchController::~RepositoryNotesSearchController() { dispose(); }

template <typename F>
void RepositoryNotesSearchController::update(F mutation) {
    // This check is what keeps a disposed controller unchanged and silent. Listeners run inside
    // `emit`, after the whole mutation, so they never see half of it, but they may call back into
    // the controller before `update` returns.
    if (disposed_) return;
    mutation();
    emit changed();
}

QCoro::Task<void> RepositoryNotesSearchController::loadTags() {
    // The controller can be destroyed during the wait, so `self` is tested before any member is
    // touched. The generation is not compared, because the popular tags do not depend on the
    // query. The list is replaced only on success, so a failed reload keeps the earlier tags.
    QPointer<RepositoryNotesSearchController> self(this);
    auto repository = searchRepository_;
    try {
        QList<SearchTagRecord> tags = co_await repository->popularTags();
        if (!self) co_return;
        update([&] { popularTags_ = std::move(tags); });
    } catch (const std::exception&) {
        // Without the tags the browser shows none; nothing to tell the user.
    }
}

bool RepositoryNotesSearchController::aiAvailable() const {
    return scope_.isOnlineAccount() && services_ && services_->isAvailable();
}

bool RepositoryNotesSearchController::active() const {
    // Assistant mode looks only at its own answer, progress and error. In the other modes
    // `highlightWords_` counts as well: it is set, perhaps to an empty list, once a local search
    // has succeeded. A chosen area does not count by itself.
    if (mode_ == RepositoryNotesSearchMode::ai) return aiResponse_ || loading_ || error_;
    return (mode_ == RepositoryNotesSearchMode::text && !queryText_.trimmed().isEmpty()) || tag_ ||
           dateFilter_ || contentFilter_ || highlightWords_;
}

QString RepositoryNotesSearchController::description() const {
    QStringList parts;
    if (tag_) parts << QStringLiteral("#") + *tag_;
    const QString text = queryText_.trimmed();
    // In tag mode the field holds the same words as `tag_`, so adding the text would show the tag
    // twice.
    if (mode_ != RepositoryNotesSearchMode::tags && !text.isEmpty()) parts << text;
    if (dateFilter_) {
        parts << i18n::tr(QStringLiteral("home.knowledge_base_page.filters.date.") +
                          searchDateFilterKey(*dateFilter_));
    }
    if (contentFilter_) {
        parts << i18n::tr(QStringLiteral("home.knowledge_base_page.filters.content.") +
                          searchContentFilterKey(*contentFilter_));
    }
    return parts.join(QStringLiteral(" · "));
}

QList<SearchTagRecord> RepositoryNotesSearchController::visibleTags(bool fieldHasFocus) const {
    // Matching ignores case and surrounding blanks: " Wor" finds a tag named "homework". A blank
    // field or one without focus falls through to the collapsed list, which is simply shorter when
    // fewer than twelve tags are loaded.
    const QString typed = queryText_.trimmed().toLower();
    if (!typed.isEmpty() && fieldHasFocus) {
        QList<SearchTagRecord> matching;
        for (const SearchTagRecord& tag : popularTags_) {
            if (tag.name.toLower().contains(typed)) matching << tag;
        }
        return matching;
    }
    return popularTags_.mid(0, kCollapsedTagCount);
}

bool RepositoryNotesSearchController::isTagSelected(const QString& name) const {
    return tag_ && tag_->compare(name, Qt::CaseInsensitive) == 0;
}

void RepositoryNotesSearchController::restartDebounce() {
    debounce_.stop();
    debounce_.start();
}

void RepositoryNotesSearchController::queryChanged(const QString& text) {
    if (disposed_) return;
    // Moving the generation on first makes a running search outdated, which is why `loading_` can
    // be cleared below without waiting for it.
    ++generation_;
    update([&] {
        queryText_ = text;
        hasMore_ = false;
        destinationMessage_.reset();
        highlightWords_.reset();
        results_.clear();
        loading_ = false;
        error_.reset();
    });
    if (mode_ == RepositoryNotesSearchMode::text) restartDebounce();
}

void RepositoryNotesSearchController::clearText() {
    // `queryChanged` may start the debounce timer; the direct search that follows stops it again,
    // so the search does not run twice.
    queryChanged(QString());
    runLocalSearch(true);
}

void RepositoryNotesSearchController::tagQueryChanged(const QString& text) {
    if (disposed_) return;
    ++generation_;
    debounce_.stop();
    update([&] {
        queryText_ = text;
        const QString trimmed = text.trimmed();
        // What is typed is itself the tag, without surrounding blanks. A blank field means no tag,
        // not an empty one.
        tag_ = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
        results_.clear();
        highlightWords_.reset();
        hasMore_ = false;
        loading_ = false;
        error_.reset();
        destinationMessage_.reset();
    });
    restartDebounce();
}

void RepositoryNotesSearchController::selectTag(const QString& name) {
    // The tapped name goes through the typing path, so the field and `tag_` stay in step; an empty
    // text drops the chosen tag. The direct search then cancels the debounce started there.
    tagQueryChanged(isTagSelected(name) ? QString() : name);
    runLocalSearch(true);
}

void RepositoryNotesSearchController::setDocumentType(std::optional<SearchDocumentType> type) {
    if (disposed_) return;
    ++generation_;
    debounce_.stop();
    update([&] {
        documentType_ = type;
        // The date and content filters are sent only with journal queries, so they are not carried
        // over to another area. `loading_` is left to `runLocalSearch`, which sets it on both of
        // its paths.
        dateFilter_.reset();
        contentFilter_.reset();
        results_.clear();
        hasMore_ = false;
    });
    runLocalSearch(true);
}

// An unset filter never equals the tapped one, so the first tap sets it and a second tap on the
// same filter clears it. The generation moves on in `runLocalSearch`.
void RepositoryNotesSearchController::toggleDateFilter(SearchDateFilter filter) {
    update([&] {
        dateFilter_ =
            dateFilter_ == filter ? std::nullopt : std::optional<SearchDateFilter>(filter);
    });
    runLocalSearch(true);
}

void RepositoryNotesSearchController::toggleContentFilter(SearchContentFilter filter) {
    update([&] {
        contentFilter_ =
            contentFilter_ == filter ? std::nullopt : std::optional<SearchContentFilter>(filter);
    });
    runLocalSearch(true);
}

void RepositoryNotesSearchController::setMode(RepositoryNotesSearchMode mode) {
    if (disposed_) return;
    // Refused before anything is reset, so an unavailable assistant leaves the current search
    // untouched.
    if (mode == RepositoryNotesSearchMode::ai && !aiAvailable()) return;
    debounce_.stop();
    ++generation_;
    update([&] {
        hasMore_ = false;
        highlightWords_.reset();
        aiResponse_.reset();
        destinationMessage_.reset();
        selectedResult_.reset();
        mode_ = mode;
        // The person area does not carry over into assistant mode; the other areas survive the
        // change of mode.
        if (mode == RepositoryNotesSearchMode::ai && documentType_ == SearchDocumentType::person)
            documentType_.reset();
        queryText_.clear();
        results_.clear();
        aiResults_.clear();
        tag_.reset();
        dateFilter_.reset();
        contentFilter_.reset();
        error_.reset();
        loading_ = false;
    });
}

void RepositoryNotesSearchController::aiQueryChanged(const QString& text) {
    if (disposed_) return;
    ++generation_;
    update([&] {
        queryText_ = text;
        loading_ = false;
        aiResponse_.reset();
        aiResults_.clear();
        error_.reset();
        destinationMessage_.reset();
    });
}

// `limit_` is left as it is, because the next search with `resetLimit` returns it to one page. The
// popular tags stay too, as they do not belong to a query.
void RepositoryNotesSearchController::clear() {
    if (disposed_) return;
    debounce_.stop();
    ++generation_;
    update([&] {
        queryText_.clear();
        hasMore_ = false;
        highlightWords_.reset();
        loading_ = false;
        dateFilter_.reset();
        contentFilter_.reset();
        tag_.reset();
        results_.clear();
        aiResults_.clear();
        aiResponse_.reset();
        error_.reset();
        destinationMessage_.reset();
        selectedResult_.reset();
    });
}

// May be called repeatedly; the destructor calls it again. Setting `disposed_` makes `isCurrent`
// false for every request still waiting, so their answers are dropped.
void RepositoryNotesSearchController::dispose() {
    if (disposed_) return;
    disposed_ = true;
    ++generation_;
    debounce_.stop();
}

// Builds the query from the current mode, tag, area and filters, asks the repository and replaces
// the whole result list. Callers may discard the task: failures of the request end up in `error_`
// rather than being thrown.
QCoro::Task<void> RepositoryNotesSearchController::runLocalSearch(bool resetLimit) {
    if (disposed_) co_return;
    if (resetLimit) limit_ = kPageSize;
    // A direct search replaces the one the timer was waiting to start. Taking a new generation
    // here also outdates any search still running, so the latest one wins.
    debounce_.stop();
    const qint64 generation = ++generation_;

    PlaintextSearchQuery query;
    query.text = mode_ == RepositoryNotesSearchMode::tags ? QString() : queryText_;
    query.tag = tag_;
    query.documentType = documentType_;
    if (documentType_ == SearchDocumentType::journal) {
        query.dateFilter = dateFilter_;
        query.contentFilter = contentFilter_;
    }
    // One result more than is shown is requested, to learn whether further ones exist without a
    // separate count: with a limit of 50 the query asks for 51.
    query.limit = limit_ + 1;

    // With nothing to search for, the repository is not asked. Resetting `highlightWords_` to
    // none, rather than to an empty list, marks that no search has finished.
    if (query.isEmpty()) {
        update([&] {
            hasMore_ = false;
            highlightWords_.reset();
            results_.clear();
            error_.reset();
            loading_ = false;
        });
        co_return;
    }

    update([&] {
        loading_ = true;
        destinationMessage_.reset();
        error_.reset();
    });
    QPointer<RepositoryNotesSearchController> self(this);
    // The local copy keeps the repository alive during the wait even if the controller is
    // destroyed.
    auto repository = searchRepository_;
    std::optional<QList<PlaintextSearchResult>> answer;
    std::exception_ptr failure;
    try {
        answer = co_await repository->searchWithFilters(query);
    } catch (...) {
        failure = std::current_exception();
    }
    // `self` must be tested first, since `isCurrent` reads members. An outdated failure is dropped
    // here just like an outdated answer, so it cannot put an error over a newer search.
    if (!self || !self->isCurrent(generation)) co_return;
    if (failure) {
        update([&] {
            error_ = errorOf(failure);
            loading_ = false;
        });
        co_return;
    }
    update([&] {
        // The extra result is only counted, never shown: 51 answers give 50 results and `hasMore_`
        // true, 50 answers give the same 50 and false.
        hasMore_ = answer->size() > limit_;
        results_ = answer->mid(0, limit_);
        const QString text = query.text.trimmed();
        // Trimming first avoids empty words at the ends, and a run of blanks separates once: "red
        // fox" gives "red" and "fox". The Unicode option lets `\s` match blanks outside ASCII too.
        if (!text.isEmpty()) {
            static const QRegularExpression kSpaces(QStringLiteral("\\s+"),
                                                    QRegularExpression::UseUnicodePropertiesOption);
            highlightWords_ = text.split(kSpaces);
        } else if (tag_) {
            highlightWords_ = QStringList{QStringLiteral("#") + *tag_};
        } else {
            // An empty list, not none: a search by area or filters alone has finished but has no
            // words to highlight.
            highlightWords_ = QStringList();
        }
        loading_ = false;
    });
}

QCoro::Task<void> RepositoryNotesSearchController::loadMore() {
    // The `loading_` check keeps repeated calls from raising the limit several times for one
    // request. The first call raises it from 50 to 100, and the search then asks for 101 from the
    // start.
    if (disposed_ || loading_ || !hasMore_) co_return;
    limit_ += kPageSize;
    co_await runLocalSearch(false);
}

// Checks the query locally before any request is made, and keeps only the hits of the chosen area.
// It needs `services_` to be set; `setMode` enters assistant mode only after `aiAvailable` has
// found it.
QCoro::Task<void> RepositoryNotesSearchController::runAiSearch() {
    if (disposed_) co_return;
    const QString query = queryText_.trimmed();
    if (query.isEmpty()) {
        update([&] {
            error_ = textError(i18n::tr(
                QStringLiteral("home.knowledge_base_page.search.panel.snackbar.empty_query")));
        });
        co_return;
    }
    // Measured after trimming: exactly 500 code units pass, 501 are refused.
    if (query.size() > kMaxAiQueryLength) {
        update([&] {
            error_ =
                textError(i18n::tr(QStringLiteral("home.knowledge_base_page.search.panel.snackbar."
                                                  "query_too_long"),
                                   {{QStringLiteral("max"), QString::number(kMaxAiQueryLength)}}));
        });
        co_return;
    }
    const qint64 generation = ++generation_;
    update([&] {
        loading_ = true;
        destinationMessage_.reset();
        error_.reset();
        aiResults_.clear();
    });
    QPointer<RepositoryNotesSearchController> self(this);
    auto services = services_;
    // Scope, services and query are held as locals, so the request does not depend on the
    // controller outliving it.
    const RepositoryScope scope = scope_;
    std::optional<OnlineAiSearchResponse> answer;
    std::exception_ptr failure;
    try {
        answer = co_await services->searchNotesWithAi(scope, query);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->isCurrent(generation)) co_return;
    update([&] {
        loading_ = false;
        if (failure) {
            error_ = errorOf(failure);
            return;
        }
        // `aiResults_` gets copies of the hits in the current area, while `aiResponse_` takes the
        // whole answer. The answer is moved last because the loop still reads it. It is stored
        // even when no hit matches, so `active` stays true and the search can show that it found
        // nothing.
        QList<OnlineAiSearchResult> listed;
        for (const OnlineAiSearchResult& hit : answer->results) {
            if (matchesCurrentArea(hit)) listed << hit;
        }
        aiResults_ = std::move(listed);
        aiResponse_ = std::move(answer);
    });
}

// The area is judged by the first folder of the path, compared with case. Without a chosen area
// every hit passes, whatever its folder.
bool RepositoryNotesSearchController::matchesCurrentArea(const OnlineAiSearchResult& hit) const {
    if (!documentType_) return true;
    const QString path = withSlashes(hit.filePath);
    switch (*documentType_) {
        case SearchDocumentType::journal:
            return path.startsWith(QLatin1String("journals/"));
        case SearchDocumentType::page:
            return path.startsWith(QLatin1String("pages/"));
        case SearchDocumentType::person:
            return path.startsWith(QLatin1String("people/"));
    }
    return false;
}

QCoro::Task<bool> RepositoryNotesSearchController::select(PlaintextSearchResult result,
                                                          QStringList keywords) {
    // Only one opening runs at a time; a second tap meanwhile is answered with false. The
    // generation is read but not advanced, so opening a hit does not outdate a running search.
    if (disposed_ || opening_) co_return false;
    const qint64 generation = generation_;
    if (!keywords.isEmpty()) result.highlightKeywords = keywords;
    update([&] {
        opening_ = true;
        destinationMessage_.reset();
        selectedResult_ = result;
    });
    QPointer<RepositoryNotesSearchController> self(this);
    // The copy keeps the callback alive while its coroutine runs, even if the controller is
    // destroyed meanwhile.
    OpenResult open = onOpenResult_;
    bool shown = false;
    try {
        shown = co_await open(result);
        if (self && self->isCurrent(generation) && !shown) {
            self->update([&] { self->destinationMessage_ = i18n::tr(kDestinationMissing); });
        }
    } catch (const std::exception&) {
        shown = false;
        if (self && self->isCurrent(generation)) {
            self->update([&] { self->destinationMessage_ = genericRetryableMessage(); });
        }
    }
    if (!self) co_return false;
    // Read before `update`, because a listener of `changed` may move the generation on. `opening_`
    // is cleared even when the query has changed since; otherwise every later `select` would be
    // refused. An outdated opening still answers false, even if its target was shown.
    const bool current = self->isCurrent(generation);
    self->update([&] { self->opening_ = false; });
    co_return current&& shown;
}

QCoro::Task<bool> RepositoryNotesSearchController::openAiResult(OnlineAiSearchResult hit) {
    // Taken at the tap, so a change of query during the page lookup abandons the opening. `select`
    // handles exceptions from the callback itself; the handler here covers a failing lookup.
    const qint64 generation = generation_;
    QPointer<RepositoryNotesSearchController> self(this);
    try {
        co_return co_await resolveAiResult(hit, generation);
    } catch (const std::exception&) {
        if (self && self->isCurrent(generation)) {
            self->update([&] { self->destinationMessage_ = genericRetryableMessage(); });
        }
    }
    co_return false;
}

std::optional<PlaintextSearchResult> RepositoryNotesSearchController::aiPersonTarget(
    const OnlineAiSearchResult& hit) {
    // "people/42.md" gives person 42; "people/42/events/7.md" gives event 7 with `personId` 42.
    // Deeper or other paths do not match. `\z` demands the very end of the string, where `$` would
    // also allow a trailing line break.
    static const QRegularExpression kPerson(
        QStringLiteral("^people/([^/]+)(?:/events/([^/]+))?\\.md\\z"));
    const auto match = kPerson.match(withSlashes(hit.filePath));
    if (!match.hasMatch()) return std::nullopt;
    const bool event = match.hasCaptured(2);
    PlaintextSearchResult result;
    result.entityType =
        event ? PlaintextSearchEntityType::personEvent : PlaintextSearchEntityType::person;
    result.entityId = event ? match.captured(2) : match.captured(1);
    result.personId = match.captured(1);
    result.documentType = SearchDocumentType::person;
    result.title = hit.date;
    result.snippet = hit.textPreview;
    // Negated, so a higher score becomes a lower rank: 0.8 turns into -0.8.
    result.rank = -double(hit.score);
    return result;
}

// "journals/2024_02_29.md" gives 29 February 2024. Only the last segment is read as the day, so
// folders in between do not matter.
std::optional<QDate> RepositoryNotesSearchController::aiJournalDate(const QString& filePath) {
    const QString path = withSlashes(filePath);
    if (!path.startsWith(QLatin1String("journals/"))) return std::nullopt;
    static const QRegularExpression kDay(QStringLiteral("^(\\d{4})_(\\d{2})_(\\d{2})\\z"));
    const auto match = kDay.match(aiFileName(path));
    if (!match.hasMatch()) return std::nullopt;
    // A name that is no calendar day (2024_02_30) names no journal day.
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

QString RepositoryNotesSearchController::aiFileName(const QString& filePath) {
    QString name = withSlashes(filePath).section(QLatin1Char('/'), -1);
    // Removes a single lower-case ending: "pages/work/Plan.md" gives "Plan", and "a.md.md" gives
    // "a.md". A name without the ending is returned whole.
    if (name.endsWith(QLatin1String(".md"))) name.chop(3);
    return name;
}

// Tries the kinds in order: person, journal day, then page. The first two are derived from the
// path alone; a page has to be looked up by its title. An exception from that lookup passes to
// `openAiResult`.
QCoro::Task<bool> RepositoryNotesSearchController::resolveAiResult(OnlineAiSearchResult hit,
                                                                   qint64 generation) {
    if (disposed_) co_return false;
    const QString path = withSlashes(hit.filePath);
    std::optional<PlaintextSearchResult> target = aiPersonTarget(hit);
    if (!target && path.startsWith(QLatin1String("journals/"))) {
        const std::optional<QDate> day = aiJournalDate(path);
        // A journal path that names no day ends here without a message and is not looked up as a
        // page.
        if (!day) co_return false;
        PlaintextSearchResult result;
        result.entityType = PlaintextSearchEntityType::document;
        result.entityId = path;
        result.title = hit.date;
        result.snippet = hit.textPreview;
        result.rank = -double(hit.score);
        result.documentType = SearchDocumentType::journal;
        result.journalDate = day;
        target = result;
    }
    // Whatever is still unresolved is treated as a page, including paths under "people/" that do
    // not fit the person pattern.
    if (!target) {
        const QString name = aiFileName(path);
        PlaintextSearchQuery query;
        query.text = name;
        query.documentType = SearchDocumentType::page;
        query.limit = kPageSize;
        QPointer<RepositoryNotesSearchController> self(this);
        auto repository = searchRepository_;
        const QList<PlaintextSearchResult> pages = co_await repository->searchWithFilters(query);
        if (!self || !self->isCurrent(generation)) co_return false;
        const QString wanted = name.trimmed().toLower();
        for (const PlaintextSearchResult& page : pages) {
            // The text search may return pages that merely contain the name, so the title must
            // equal it, ignoring case and outer blanks: "plan" accepts "Plan" but not "Plan B".
            // With several equal titles the first one returned wins.
            if (page.title.trimmed().toLower() == wanted) {
                target = page;
                break;
            }
        }
        if (!target) {
            update([&] { destinationMessage_ = i18n::tr(kDestinationMissing); });
            co_return false;
        }
    }
    co_return co_await select(*target, hit.highlights);
}

}  // namespace vellumby
