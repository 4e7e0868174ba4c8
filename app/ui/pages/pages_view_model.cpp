/*
 * Checks page titles, runs the writes and look-ups on the pages repository, and holds the
 * selection and the typed texts that wait for a save. Titles for addPage() and rename() pass
 * validatedTitle() before the write and are looked up again when the write fails. A change of the
 * selection goes through select(), which emits `changed`. A coroutine here can outlast the model,
 * so those that go back to its members after a co_await hold a QPointer and test it first.
 * saveContent() files the text as unsaved before it writes and takes it out once that text is
 * stored.
 */
#include "ui/pages/pages_view_model.h"

#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <utility>

#include "domain/repositories/entry_deleted.h"
#include "domain/repositories/pages_repository.h"

namespace vellumby {

namespace {

// The first value of `stream`, or PageLookupTimeout when none comes within `timeoutMs`.
template <typename T>
QCoro::Task<T> firstWithin(Stream<T> stream, int timeoutMs, QString what) {
    // The stream's callbacks and the timer share this state, and the first of value, error and
    // timeout wins; later ones change nothing. It is held by a shared pointer, so a callback that
    // still fires finds it alive.
    struct State {
        // For a watched page T is itself an optional: an empty outer one means no answer yet, an
        // empty inner one is the answer that there is no such page.
        std::optional<T> value;
        std::exception_ptr error;
        bool timedOut = false;
    };
    auto state = std::make_shared<State>();
    AsyncEvent done;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &timer, [state, done]() mutable {
        if (!state->value && !state->error) state->timedOut = true;
        done.set();
    });
    timer.start(timeoutMs);
    Subscription subscription = stream.listen(
        [state, done](const T& value) mutable {
            if (!state->value && !state->error && !state->timedOut) state->value = value;
            done.set();
        },
        [state, done](std::exception_ptr error) mutable {
            if (!state->value && !state->error && !state->timedOut) state->error = error;
            done.set();
        });
    co_await done;
    // A live query goes on delivering, so the subscription ends here, before either throw below
    // can leave the function.
    subscription.cancel();
    timer.stop();
    if (state->error) std::rethrow_exception(state->error);
    if (!state->value) throw PageLookupTimeout(QStringLiteral("No answer for ") + what);
    co_return std::move(*state->value);
}

// The key for matching titles in memory: " Ideas " and "ideas" both give "ideas".
QString comparable(const QString& title) { return title.trimmed().toLower(); }

}  // namespace

QString pageTitleProblemName(PageTitleProblem problem) {
    switch (problem) {
        case PageTitleProblem::empty:
            return QStringLiteral("empty");
        case PageTitleProblem::duplicate:
            return QStringLiteral("duplicate");
        case PageTitleProblem::invalidCharacters:
            return QStringLiteral("invalidCharacters");
        case PageTitleProblem::invalidPath:
            return QStringLiteral("invalidPath");
        case PageTitleProblem::tooLong:
            return QStringLiteral("tooLong");
    }
    // Reached just for a value outside the enum. The switch has no default, so a compiler can warn
    // when a new problem lacks its name.
    return {};
}

QString toString(PageTitleProblem problem) {
    return QStringLiteral("PageTitleProblem.") + pageTitleProblemName(problem);
}

PageTitleValidationException::PageTitleValidationException(PageTitleProblem problem)
    : Error(QStringLiteral("PageTitleValidationException(") + pageTitleProblemName(problem) +
            QLatin1Char(')')),
      problem_(problem) {}

PagesViewModel::PagesViewModel(DeletePage deletePage, std::shared_ptr<PagesRepository> repository,
                               std::shared_ptr<const Clock> clock, IdSource newId, QObject* parent)
    : QObject(parent),
      deletePage_(std::move(deletePage)),
      repository_(std::move(repository)),
      clock_(std::move(clock)),
      newId_(std::move(newId)) {
    if (!clock_) clock_ = std::make_shared<SystemClock>();
    if (!newId_) {
        newId_ = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); };
    }
}

PagesViewModel::~PagesViewModel() = default;

QDateTime PagesViewModel::now() const { return clock_->now().toUTC(); }

Stream<QList<PrivatePageRecord>> PagesViewModel::pages() const { return repository_->watchPages(); }

// An empty text is a real value: a page the user cleared gives an empty string, while nullopt
// means nothing waits to be saved.
std::optional<QString> PagesViewModel::unsavedText(const QString& pageId) const {
    const auto it = unsavedTexts_.constFind(pageId);
    if (it == unsavedTexts_.constEnd()) return std::nullopt;
    return *it;
}

void PagesViewModel::setUnsavedText(const QString& pageId, const QString& text) {
    unsavedTexts_.insert(pageId, text);
}

void PagesViewModel::select(std::optional<QString> pageId, std::optional<QString> noteId,
                            QStringList highlightKeywords) {
    if (pageId == selectedPageId_ && noteId == selectedNoteId_ &&
        highlightKeywords == highlightKeywords_) {
        return;
    }
    // The three fields are set before `changed` goes out, so a listener reads the new selection as
    // a whole. A caller that passes just a page id also clears the note and the keywords, by the
    // default arguments.
    selectedPageId_ = std::move(pageId);
    selectedNoteId_ = std::move(noteId);
    highlightKeywords_ = std::move(highlightKeywords);
    emit changed();
}

// The first broken rule decides: "a/.." is reported as invalidCharacters, though it breaks the
// path rule too. The argument must already be trimmed, as a lone space would otherwise pass as a
// title.
std::optional<PageTitleProblem> PagesViewModel::localTitleProblem(const QString& trimmed) {
    if (trimmed.isEmpty()) return PageTitleProblem::empty;
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    for (const QChar c : trimmed) {
        if (forbidden.contains(c)) return PageTitleProblem::invalidCharacters;
    }
    // Two dots in a row are refused anywhere, a single one at the start: "a..b" and ".a" fail,
    // "v1.2" passes.
    if (trimmed.contains(QStringLiteral("..")) || trimmed.startsWith(QLatin1Char('.'))) {
        return PageTitleProblem::invalidPath;
    }
    if (trimmed.size() > kMaxTitleLength) return PageTitleProblem::tooLong;
    return std::nullopt;
}

// The local rules run first, so the repository is asked just about titles that pass them. The
// excluded id lets a page keep its own title.
QCoro::Task<QString> PagesViewModel::validatedTitle(QString title,
                                                    std::optional<QString> excludingPageId) {
    const QString trimmed = title.trimmed();
    if (const auto problem = localTitleProblem(trimmed))
        throw PageTitleValidationException(*problem);
    const bool exists = co_await repository_->pageTitleExists(trimmed, excludingPageId);
    if (exists) throw PageTitleValidationException(PageTitleProblem::duplicate);
    co_return trimmed;
}

QCoro::Task<void> PagesViewModel::addPage(QString title) {
    QPointer<PagesViewModel> self(this);
    const QString validated = co_await validatedTitle(title);
    if (!self) co_return;
    PrivatePageRecord record{newId_(), validated, QString(), now()};
    std::exception_ptr failure;
    try {
        co_await repository_->savePage(record);
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the error is kept and the look-up
        // below runs after it.
        failure = std::current_exception();
    }
    if (failure) {
        // Another page can take the title between the check and the save. Looking again turns that
        // failure into the duplicate problem; if the title is still free, or the model is gone,
        // the caller gets the first error.
        bool exists = false;
        if (self) exists = co_await repository_->pageTitleExists(validated);
        if (exists) throw PageTitleValidationException(PageTitleProblem::duplicate);
        std::rethrow_exception(failure);
    }
    if (self) select(record.id);
}

QCoro::Task<void> PagesViewModel::rename(PrivatePageRecord page, QString title) {
    QPointer<PagesViewModel> self(this);
    const QString validated = co_await validatedTitle(title, page.id);
    // The trimmed title is compared: renaming "Plan" to " Plan " writes nothing and leaves the
    // updated time alone.
    if (!self || validated == page.title) co_return;
    PrivatePageRecord record = page;
    record.title = validated;
    record.updatedAt = now();
    std::exception_ptr failure;
    try {
        co_await repository_->updatePage(page, record);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        bool exists = false;
        if (self) exists = co_await repository_->pageTitleExists(validated, page.id);
        if (exists) throw PageTitleValidationException(PageTitleProblem::duplicate);
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> PagesViewModel::deletePage(PrivatePageRecord page) {
    QPointer<PagesViewModel> self(this);
    co_await deletePage_(page.id);
    // Tested after the delete, so a page the user selected meanwhile stays selected. With no
    // selection the comparison is false.
    if (self && selectedPageId_ == page.id) select(std::nullopt);
}

QCoro::Task<PageSaveResult> PagesViewModel::saveContent(PrivatePageRecord page, QString text) {
    QPointer<PagesViewModel> self(this);
    // What a page made of the text needs, should the model go meanwhile.
    const std::shared_ptr<PagesRepository> repository = repository_;
    const IdSource newId = newId_;
    // Recorded before the first await: if the write throws something other than EntryDeleted, that
    // error reaches the caller and the text is still here for another try.
    unsavedTexts_.insert(page.id, text);
    PrivatePageRecord record = page;
    record.content = text;
    record.updatedAt = now();
    bool deleted = false;
    PageSaveResult result;
    try {
        const bool contested = co_await repository->updatePage(page, record);
        if (contested) result.outcome = PageSaveOutcome::awaitsDecision;
    } catch (const EntryDeleted&) {
        deleted = true;
    }
    if (deleted) {
        // Bringing the page back would undo the delete, refusing the save would lose the typed
        // text: it becomes a page of its own.
        // The model's own id source while it lives (a copy of it may hold a state of its own).
        const QString keptId = self ? newId_() : newId();
        const PrivatePageRecord kept = co_await repository->addPageUnderFreeTitle(
            PrivatePageRecord{keptId, page.title, text, record.updatedAt});
        if (self) {
            // Typed into the deleted page since this save began: the new page's to save.
            const std::optional<QString> newer = unsavedText(page.id);
            // The entry moves to the new id before select() and the signal go out, so a listener
            // that opens the new page finds the newer text. If "ab" was saved and "abc" typed
            // meanwhile, "abc" is filed under the new id.
            unsavedTexts_.remove(page.id);
            if (newer && *newer != text) unsavedTexts_.insert(kept.id, *newer);
            if (!selectedPageId_ || *selectedPageId_ == page.id) select(kept.id);
            emit keptAsNewPage(kept);
        }
        result.outcome = PageSaveOutcome::savedAsNewPage;
        result.newPage = kept;
    }
    // Newer text stays: with "ab" saved and "abc" typed during the write, the entry remains for
    // the next save.
    if (self && unsavedTexts_.value(page.id) == text) unsavedTexts_.remove(page.id);
    co_return result;
}

QCoro::Task<bool> PagesViewModel::openExistingPage(QString title) {
    QPointer<PagesViewModel> self(this);
    const QString wanted = comparable(title);
    // `this->` is needed because the local `pages` hides the method within its own initializer.
    const auto pages =
        co_await firstWithin(this->pages(), lookupTimeoutMs_, QStringLiteral("the page list"));
    for (const PrivatePageRecord& page : pages) {
        if (!self) co_return false;
        if (comparable(page.title) != wanted) continue;
        // The list is a snapshot, so the page is looked up once more by id; if it has gone, the
        // search goes on to the next page of that title. Each look-up has its own time limit, so
        // the whole call can take longer than one.
        const bool exists = co_await containsSearchTarget(page.id);
        if (exists && self) {
            select(page.id);
            co_return true;
        }
    }
    co_return false;
}

QCoro::Task<bool> PagesViewModel::pageExists(QString title) {
    co_return co_await repository_->pageTitleExists(title.trimmed());
}

QCoro::Task<bool> PagesViewModel::containsSearchTarget(QString pageId) {
    const auto page = co_await firstWithin(repository_->watchPage(pageId), lookupTimeoutMs_,
                                           QStringLiteral("the page ") + pageId);
    co_return page.has_value();
}

Stream<std::optional<PrivatePageRecord>> PagesViewModel::watchSearchPage(QString pageId) const {
    return repository_->watchPage(pageId);
}

Stream<std::optional<PrivatePageRecord>> PagesViewModel::watchSearchPageByTitle(
    QString title) const {
    const QString wanted = comparable(title);
    // Captures the key and not the model, so the mapping does not depend on the model's lifetime.
    // Each new list is searched afresh, so a rename can switch the result to another page or to
    // none.
    return pages().map([wanted](const QList<PrivatePageRecord>& pages) {
        for (const PrivatePageRecord& page : pages) {
            if (comparable(page.title) == wanted) return std::optional<PrivatePageRecord>(page);
        }
        return std::optional<PrivatePageRecord>();
    });
}

}  // namespace vellumby
