#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "domain/entities/private_page_record.h"
#include "utils/clock.h"
#include "utils/errors.h"
#include "utils/stream.h"

namespace vellumby {

class PagesRepository;

// Why a page title is refused, in the order the rules are checked (after `empty`).
enum class PageTitleProblem { empty, duplicate, invalidCharacters, invalidPath, tooLong };

// "empty", "duplicate", ...
QString pageTitleProblemName(PageTitleProblem problem);
// "PageTitleProblem." followed by the name.
QString toString(PageTitleProblem problem);

// A title that breaks one of the title rules. Its text is
// "PageTitleValidationException(<problem>)".
class PageTitleValidationException : public Error {
public:
    explicit PageTitleValidationException(PageTitleProblem problem);
    PageTitleProblem problem() const { return problem_; }

private:
    PageTitleProblem problem_;
};

// Waiting for the first value of a live query took too long.
class PageLookupTimeout : public StateError {
public:
    using StateError::StateError;
};

// How the editor's text of a page was stored (PagesViewModel::saveContent).
enum class PageSaveOutcome {
    // The text went onto the page.
    saved,
    // The content was changed elsewhere too since the editor read it: the save awaits the
    // user's decision on a conflict.
    awaitsDecision,
    // The page was deleted meanwhile: the text became a new page, and the delete stays.
    savedAsNewPage,
};

// What became of the editor's text of a page (PagesViewModel::saveContent).
struct PageSaveResult {
    PageSaveOutcome outcome = PageSaveOutcome::saved;
    // With savedAsNewPage: the new page, which holds the text.
    std::optional<PrivatePageRecord> newPage;
};

// The private pages of one scope as every screen uses them: the live list, the page the
// pages tab shows (with the search hit's note and words that opened it), the texts typed but
// not yet saved, and the writes (add, rename, delete, save). Lives as long as the scope's
// container; `changed` tells listeners that the selection changed.
class PagesViewModel : public QObject {
    Q_OBJECT
public:
    using DeletePage = std::function<QCoro::Task<void>(QString pageId)>;
    using IdSource = std::function<QString()>;

    // The longest title, in UTF-16 code units.
    static constexpr int kMaxTitleLength = 200;
    // How long a look-up waits for the first value of a live query.
    static constexpr int kLookupTimeoutMs = 5000;

    // `clock` gives the updated times (the system clock when not given); `newId` the ids of
    // new pages (random version 4 UUIDs in lower case when not given).
    PagesViewModel(DeletePage deletePage, std::shared_ptr<PagesRepository> repository,
                   std::shared_ptr<const Clock> clock = {}, IdSource newId = {},
                   QObject* parent = nullptr);
    ~PagesViewModel() override;

    const std::shared_ptr<PagesRepository>& repository() const { return repository_; }

    // Every live page, by title key.
    Stream<QList<PrivatePageRecord>> pages() const;

    const std::optional<QString>& selectedPageId() const { return selectedPageId_; }
    const std::optional<QString>& selectedNoteId() const { return selectedNoteId_; }
    const QStringList& highlightKeywords() const { return highlightKeywords_; }
    // Page id to the content typed but not confirmed as saved.
    const QHash<QString, QString>& unsavedTexts() const { return unsavedTexts_; }
    std::optional<QString> unsavedText(const QString& pageId) const;
    void setUnsavedText(const QString& pageId, const QString& text);

    // Replaces the selection and notifies, unless page, note and keywords (in order) are all
    // the current ones.
    void select(std::optional<QString> pageId, std::optional<QString> noteId = std::nullopt,
                QStringList highlightKeywords = {});

    // A new empty page with the validated title, then selected. Title problems fail with
    // PageTitleValidationException; a save that fails while the title now exists too.
    QCoro::Task<void> addPage(QString title);
    // Saves the page under the validated title (its own id excluded from the duplicate
    // rule); nothing when the title is unchanged. Only the title goes onto the page as it is
    // now (PagesRepository::updatePage); fails with EntryDeleted when the page was deleted
    // meanwhile. The selection stays.
    QCoro::Task<void> rename(PrivatePageRecord page, QString title);
    // Deletes through the linked deletes; clears the selection when it was this page.
    QCoro::Task<void> deletePage(PrivatePageRecord page);
    // Saves `text` as the content of `page` (the page as the editor read it), keeping it as
    // the unsaved text until the save has completed (and longer, when newer text was typed
    // meanwhile) (PagesRepository::updatePage). A page deleted meanwhile stays deleted: the
    // text becomes a new page of the title the editor read (a free numbered one when another
    // page holds it), which is selected when the deleted one was, and `keptAsNewPage` tells;
    // text typed into the deleted page since then is kept as the new page's unsaved text.
    QCoro::Task<PageSaveResult> saveContent(PrivatePageRecord page, QString text);

    // Selects the first live page whose trimmed, lower-cased title is the title's; false when
    // there is none. Fails with PageLookupTimeout after kLookupTimeoutMs.
    QCoro::Task<bool> openExistingPage(QString title);
    // Whether a live page has the trimmed title's key.
    QCoro::Task<bool> pageExists(QString title);
    // Whether a live page has this id. Fails with PageLookupTimeout after kLookupTimeoutMs.
    QCoro::Task<bool> containsSearchTarget(QString pageId);
    Stream<std::optional<PrivatePageRecord>> watchSearchPage(QString pageId) const;
    Stream<std::optional<PrivatePageRecord>> watchSearchPageByTitle(QString title) const;

    // The title to store, or PageTitleValidationException; see the title rules.
    QCoro::Task<QString> validatedTitle(QString title,
                                        std::optional<QString> excludingPageId = std::nullopt);
    // The rules that need no repository: none when the trimmed title passes them.
    static std::optional<PageTitleProblem> localTitleProblem(const QString& trimmedTitle);

    // For tests: how long look-ups wait.
    void setLookupTimeoutMs(int ms) { lookupTimeoutMs_ = ms; }

signals:
    void changed();
    // The text typed into a page deleted meanwhile was saved as the new page `page`.
    void keptAsNewPage(PrivatePageRecord page);

private:
    QDateTime now() const;

    DeletePage deletePage_;
    std::shared_ptr<PagesRepository> repository_;
    std::shared_ptr<const Clock> clock_;
    IdSource newId_;
    std::optional<QString> selectedPageId_;
    std::optional<QString> selectedNoteId_;
    QStringList highlightKeywords_;
    QHash<QString, QString> unsavedTexts_;
    int lookupTimeoutMs_ = kLookupTimeoutMs;
};

}  // namespace vellumby
