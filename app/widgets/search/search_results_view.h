#pragma once

#include <QAbstractListModel>
#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>
#include <memory>
#include <optional>

#include "application/online_assistant_values.h"
#include "domain/entities/plaintext_search_records.h"
#include "widgets/keyboard_return.h"

class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace vellumby {

class Clock;
class RepositoryNotesSearchController;
class SearchResultList;
class SearchResultPreviews;
class Spinner;
struct SearchPreview;

// One row of the search result list: a day heading above the hits of one day, or one hit.
struct SearchResultRow {
    enum class Kind { dayHeading, card, context };
    Kind kind = Kind::card;
    QDate date{};  // the day of a heading or of a context
    PlaintextSearchResult result{};
    QStringList keywords{};
    bool showTitle = true;
    std::optional<OnlineAiSearchResult> aiHit{};  // set for the assistant's hits
    // The key of the row's element ("search-result-<id>", "ai-search-result-<path>").
    QString key{};
};

// The rows of the local results or the assistant's hits, as the controller holds them now.
class SearchResultsModel : public QAbstractListModel {
    Q_OBJECT
public:
    // `resultsOnly`: the results presentation (day headings, journal area sorted by date).
    SearchResultsModel(const RepositoryNotesSearchController* controller, bool resultsOnly,
                       QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const SearchResultRow& row(int index) const { return rows_[index]; }
    const QList<SearchResultRow>& rows() const { return rows_; }

    // Rebuilds the rows from the controller.
    void refresh();
    // The hits' content changed (their heights may differ).
    void contentChanged();
    // Unfolds or folds the neighbouring days of the context row `index`.
    void toggleContext(int index);
    bool isExpanded(const QDate& date) const { return expanded_.contains(date); }
    // The days the unfolded contexts show (each one's day before, day and day after).
    QList<QDate> contextDays() const;

    // The rows of the local results.
    static QList<SearchResultRow> localRows(const QList<PlaintextSearchResult>& results,
                                            const QStringList& keywords, bool resultsOnly,
                                            bool journalArea);
    // The display result of an assistant hit (a person target, else a journal day or a page).
    static PlaintextSearchResult aiDisplayResult(const OnlineAiSearchResult& hit);

private:
    const RepositoryNotesSearchController* controller_;
    bool resultsOnly_;
    QList<SearchResultRow> rows_;
    QSet<QDate> expanded_;
};

// Draws the rows: headings with the day in the locale's long form, hits as cards with their
// badge, highlighted title and, below it, the room for the live preview that the list lays
// over the card (or the highlighted snippet when there is nothing live to show).
class SearchResultDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // `clock` decides which day is today; `list` measures the live previews (none: every card
    // shows its snippet).
    SearchResultDelegate(const SearchResultsModel* model, const SearchResultPreviews* previews,
                         std::shared_ptr<const Clock> clock, const SearchResultList* list,
                         QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where the live preview `preview` of a card goes within a row `width` wide.
    QRect previewRect(const SearchResultRow& row, const SearchPreview& preview, const QFont& font,
                      int width) const;

    // What a tap at `point` (relative to the row) of a context row hits: the fold button
    // (toggle), an entry of a neighbouring day (a note result), or nothing.
    struct ContextTarget {
        bool toggle = false;
        std::optional<PlaintextSearchResult> note{};
        std::optional<QDate> retryDay{};
    };
    ContextTarget contextTargetAt(const SearchResultRow& row, const QFont& font, int width,
                                  const QPoint& point) const;

private:
    void paintContext(QPainter* painter, const QStyleOptionViewItem& option,
                      const SearchResultRow& row) const;

    // The height of a card's live preview, or none when it shows its snippet.
    std::optional<int> previewHeight(const SearchResultRow& row, int width) const;

    const SearchResultsModel* model_;
    const SearchResultPreviews* previews_;
    std::shared_ptr<const Clock> clock_;
    const SearchResultList* list_;
    // The heights of cards laid out, by everything that decides them (at most this many kept).
    static constexpr qsizetype kKeptCardHeights = 2000;
    mutable QHash<QString, int> cardHeights_;
};

// The colour of an assistant score's badge: green from 75, light green from 50, else orange.
QColor searchScoreColour(qint64 score);
// "home.knowledge_base_page.search.areas." and journal, page, person or all.
QString searchAreaLabel(std::optional<SearchDocumentType> type);

// The assistant search's figures, shown by the panel while an answer exists: tokens used and
// left, hits listed, files scanned and, when the answer has them, the index's figures with a
// note when the index is incomplete.
class AiSearchDiagnostics : public QWidget {
    Q_OBJECT
public:
    explicit AiSearchDiagnostics(QWidget* parent = nullptr);
    // Shows the figures of `response` with `listed` hits after the area filter.
    void show(const OnlineAiSearchResponse& response, qsizetype listed);

private:
    QLabel* tokens_;
    QLabel* results_;
    QLabel* scanned_;
    QLabel* index_;
    QLabel* incomplete_;
};

// The results of the notes search in the panel (`resultsOnly` false: only a summary once a
// search has finished or the assistant listed hits) or in the results presentation (the list with
// live previews): the local results with their count, paging, failure and retry, or the assistant's
// hits with their scores. Tapping a hit opens it through the controller.
class SearchResultsView : public QWidget {
    Q_OBJECT
public:
    // `clock` decides which day is today (the system's when not given).
    SearchResultsView(RepositoryNotesSearchController* controller, SearchResultPreviews* previews,
                      bool resultsOnly, std::shared_ptr<const Clock> clock = nullptr,
                      QWidget* parent = nullptr);

    SearchResultsModel* model() const { return model_; }
    SearchResultList* list() const { return list_; }
    void render();
    // Unfolds or folds the neighbouring days of the context row `index`.
    void toggleContext(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void openRow(int index);
    void followContexts();
    // Shows the panel's summary of the hits.
    void showSummary(const QString& text);

    RepositoryNotesSearchController* controller_;
    SearchResultPreviews* previews_;
    bool resultsOnly_;
    SearchResultsModel* model_;
    QStackedWidget* pages_;
    QWidget* loadingPage_;
    QWidget* errorPage_;
    QLabel* errorText_;
    QPushButton* retry_;
    QWidget* summaryPage_;
    QLabel* summary_;
    QWidget* listPage_;
    QLabel* count_;
    QLabel* destination_;
    QStackedWidget* listOrEmpty_;
    SearchResultList* list_;
    QLabel* empty_;
    QProgressBar* progress_;
    QPushButton* loadMore_;
    // "Load more" steps aside while a page loads and gets the keyboard back after it.
    std::optional<KeyboardReturn> loadMoreKeyboard_;
    // The list steps aside while a hit opens: it has the keyboard back when the hit could not
    // be opened.
    std::optional<KeyboardReturn> listKeyboard_;
};

}  // namespace vellumby
