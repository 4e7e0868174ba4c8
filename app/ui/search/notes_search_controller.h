#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "application/online_assistant_values.h"
#include "domain/entities/plaintext_search_records.h"
#include "domain/repositories/repository_scope.h"

namespace vellumby {

class OnlineAppServices;
class PlaintextSearchRepository;

// The three ways of searching, in the order of the mode switch.
enum class RepositoryNotesSearchMode { tags, text, ai };

// The failure that the search shows in place of its results: a text that is already
// translated (an empty or too long assistant query), an assistant failure with the HTTP
// status it came with, or any other failure.
struct NotesSearchError {
    enum class Kind { text, assistant, other };
    Kind kind = Kind::other;
    QString text{};                   // for Kind::text
    std::optional<int> httpStatus{};  // for Kind::assistant

    bool operator==(const NotesSearchError&) const = default;
};

// The text shown for a search failure: a text unchanged; an assistant failure by its status
// (401, 403 and 429 their own texts, 426 the update message, others the generic message,
// retryable without a status or from 500 on); anything else the generic retryable message.
QString notesSearchErrorMessage(const NotesSearchError& error);

// The state behind the notes search: mode, query, filters, the local results with their
// paging, the tag browser's data, the assistant's answer and the opening of a hit. It shows
// nothing and navigates nowhere: the knowledge-base tab listens to `changed`, and a chosen
// hit goes to the tab's open-result callback.
//
// Every answer that arrives is dropped unless the controller's generation is still the one
// taken before the request; the generation moves on with every change of the query, tag, area
// or mode, with every search started, with `clear` and with `dispose`.
class RepositoryNotesSearchController : public QObject {
    Q_OBJECT
public:
    // Opens a hit; answers whether its target was found and shown.
    using OpenResult = std::function<QCoro::Task<bool>(PlaintextSearchResult)>;

    static constexpr int kPageSize = 50;
    static constexpr int kDebounceMs = 350;
    static constexpr int kMaxAiQueryLength = 500;  // UTF-16 code units
    static constexpr int kCollapsedTagCount = 12;

    // Loads the popular tags once.
    RepositoryNotesSearchController(OpenResult onOpenResult,
                                    std::shared_ptr<OnlineAppServices> services,
                                    RepositoryScope scope,
                                    std::shared_ptr<PlaintextSearchRepository> searchRepository,
                                    QObject* parent = nullptr);
    ~RepositoryNotesSearchController() override;

    // --- state ---
    RepositoryNotesSearchMode mode() const { return mode_; }
    const std::optional<SearchDocumentType>& documentType() const { return documentType_; }
    // The one text field of the search: the text, the tag or the assistant query, by mode.
    const QString& queryText() const { return queryText_; }
    const QList<PlaintextSearchResult>& results() const { return results_; }
    // None until a local search has finished.
    const std::optional<QStringList>& highlightWords() const { return highlightWords_; }
    const QList<SearchTagRecord>& popularTags() const { return popularTags_; }
    // Reads the popular tags again (read first when the controller is made): the tags of
    // notes and pages written since then come in.
    QCoro::Task<void> loadTags();
    const QList<OnlineAiSearchResult>& aiResults() const { return aiResults_; }
    const std::optional<OnlineAiSearchResponse>& aiResponse() const { return aiResponse_; }
    const std::optional<SearchDateFilter>& dateFilter() const { return dateFilter_; }
    const std::optional<SearchContentFilter>& contentFilter() const { return contentFilter_; }
    const std::optional<QString>& tag() const { return tag_; }
    const std::optional<NotesSearchError>& error() const { return error_; }
    bool loading() const { return loading_; }
    bool opening() const { return opening_; }
    qint64 generation() const { return generation_; }
    int limit() const { return limit_; }
    bool hasMore() const { return hasMore_; }
    const std::optional<PlaintextSearchResult>& selectedResult() const { return selectedResult_; }
    const std::optional<QString>& destinationMessage() const { return destinationMessage_; }
    bool disposed() const { return disposed_; }
    bool debouncing() const { return debounce_.isActive(); }
    const RepositoryScope& scope() const { return scope_; }

    // Whether the search is in use (the tab then shows the status line and the results).
    bool active() const;
    // The one-line summary of the search: "#tag", the text, the date and content filters.
    QString description() const;
    // An online account whose services offer the assistant.
    bool aiAvailable() const;

    // The tags the tag browser shows: while typing (a non-blank field that has focus) every
    // popular tag containing the text, otherwise the first twelve.
    QList<SearchTagRecord> visibleTags(bool fieldHasFocus) const;
    // Whether the chip of `name` is the chosen tag.
    bool isTagSelected(const QString& name) const;

    // --- gestures ---
    // The text field changed in text mode: clears the results and searches after a pause.
    void queryChanged(const QString& text);
    // Empties the text field and searches at once.
    void clearText();
    // The text field changed in tag mode.
    void tagQueryChanged(const QString& text);
    // A tag chip was tapped: picks the tag, or drops it when it is the chosen one.
    void selectTag(const QString& name);
    // An area chip was chosen (none: every area); clears the date and content filters.
    void setDocumentType(std::optional<SearchDocumentType> type);
    // Date and content filters: a tap chooses the filter, or drops it when it is the current one.
    void toggleDateFilter(SearchDateFilter filter);
    void toggleContentFilter(SearchContentFilter filter);
    // Another mode; the assistant mode only when it is available.
    void setMode(RepositoryNotesSearchMode mode);
    // The text field changed in assistant mode; nothing is searched.
    void aiQueryChanged(const QString& text);
    // Resets the whole search but mode and area.
    void clear();
    // After this the controller changes nothing and notifies nobody.
    void dispose();

    // --- searches and opening ---
    QCoro::Task<void> runLocalSearch(bool resetLimit = true);
    // Shows 50 more local results (asks again from the start).
    QCoro::Task<void> loadMore();
    QCoro::Task<void> runAiSearch();
    bool matchesCurrentArea(const OnlineAiSearchResult& hit) const;
    // Opens a hit with `keywords` as its highlight keywords (when any); answers whether it was
    // shown.
    QCoro::Task<bool> select(PlaintextSearchResult result, QStringList keywords = {});
    QCoro::Task<bool> openAiResult(OnlineAiSearchResult hit);
    // The person or person-event result of an assistant hit under "people/", or none.
    static std::optional<PlaintextSearchResult> aiPersonTarget(const OnlineAiSearchResult& hit);
    // The journal day of an assistant hit "journals/yyyy_MM_dd.md" (either slash), or none.
    static std::optional<QDate> aiJournalDate(const QString& filePath);
    // The last path segment of an assistant hit without ".md" (the page title it names).
    static QString aiFileName(const QString& filePath);

signals:
    void changed();

private:
    QCoro::Task<bool> resolveAiResult(OnlineAiSearchResult hit, qint64 generation);
    // Applies `mutation` and notifies, unless disposed.
    template <typename F>
    void update(F mutation);
    bool isCurrent(qint64 generation) const { return !disposed_ && generation_ == generation; }
    void restartDebounce();

    OpenResult onOpenResult_;
    std::shared_ptr<OnlineAppServices> services_;
    RepositoryScope scope_;
    std::shared_ptr<PlaintextSearchRepository> searchRepository_;

    RepositoryNotesSearchMode mode_ = RepositoryNotesSearchMode::text;
    std::optional<SearchDocumentType> documentType_;
    QString queryText_;
    QList<PlaintextSearchResult> results_;
    std::optional<QStringList> highlightWords_;
    QList<SearchTagRecord> popularTags_;
    QList<OnlineAiSearchResult> aiResults_;
    std::optional<SearchDateFilter> dateFilter_;
    std::optional<SearchContentFilter> contentFilter_;
    std::optional<QString> tag_;
    std::optional<OnlineAiSearchResponse> aiResponse_;
    std::optional<NotesSearchError> error_;
    QTimer debounce_;
    bool loading_ = false;
    bool opening_ = false;
    qint64 generation_ = 0;
    int limit_ = kPageSize;
    bool hasMore_ = false;
    std::optional<PlaintextSearchResult> selectedResult_;
    std::optional<QString> destinationMessage_;
    bool disposed_ = false;
};

// The translation key suffixes of the filters ("today", "older_month", "with_images", ...).
QString searchDateFilterKey(SearchDateFilter filter);
QString searchContentFilterKey(SearchContentFilter filter);

}  // namespace vellumby
