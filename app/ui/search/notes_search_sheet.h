#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "domain/entities/plaintext_search_records.h"
#include "ui/search/search_content_source.h"
#include "widgets/keyboard_return.h"

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace vellumby {

class AiSearchDiagnostics;
class Clock;
class FlowLayout;
class RepositoryNotesSearchController;
class SearchFilterButton;
class SearchModeSelector;
class SearchResultPreviews;
class SearchResultsView;
class SearchTagChip;
class Spinner;

// The screen of the notes search, drawn from one `RepositoryNotesSearchController` (owned by
// the knowledge tab) and calling its operations; it keeps nothing of the search itself.
//
// As the panel (`resultsOnly` false, in the tab's bottom sheet): the header with the close
// button, the mode selector ("repository-search-modes": tags, text and, when the assistant is
// available, ai), the area chips ("search-area-<all|page|person|journal>"), the banner of a
// hit that could not be opened ("search-destination-error" with "retry-search-destination")
// and the inputs of the mode with only the number of results. As the results presentation
// (`resultsOnly` true, in the tab's body) it lists the results with live previews.
class RepositoryNotesSearchSheet : public QWidget {
    Q_OBJECT
public:
    // Below this panel height the card keeps kScrolledCardHeight and the panel scrolls.
    static constexpr int kMinCardHeight = 420;
    static constexpr int kScrolledCardHeight = 520;
    // The mode selector shows its labels from this window width on.
    static constexpr int kLabelledModesMinWidth = 720;
    // The journal filters stand beside the results from this width on.
    static constexpr int kFiltersBesideMinWidth = 520;
    static constexpr int kFiltersWidth = 220;
    static constexpr int kResultsMaxWidth = 820;

    // `clock` decides which day is today in the results (the system's when not given).
    RepositoryNotesSearchSheet(RepositoryNotesSearchController* controller, bool resultsOnly,
                               RepositorySearchContentSource contentSource,
                               std::shared_ptr<const Clock> clock = nullptr,
                               QWidget* parent = nullptr);
    ~RepositoryNotesSearchSheet() override;

    bool resultsOnly() const { return resultsOnly_; }
    RepositoryNotesSearchController* controller() const { return controller_; }
    // Gives the text field the keyboard focus (the panel opens with it in text mode).
    void focusInput();
    // Opens a hit through the controller; the panel closes when it was shown.
    QCoro::Task<bool> select(PlaintextSearchResult result, QStringList keywords = {});
    // Gives the result list the keyboard focus, on the row it was at (the results
    // presentation).
    void focusResults();

    // A panel that wants the height it is offered.
    QSize sizeHint() const override;

signals:
    // The panel asks its sheet to close (the close button, or a hit that was opened).
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildPanel();
    QWidget* buildTagsMode();
    QWidget* buildTextMode();
    QWidget* buildFilters();
    QWidget* buildAiMode();
    void render();
    void renderTags();
    void renderAi();
    void layoutJournalBody();
    void retranslate();
    QCoro::Task<void> runExample(QString item);

    RepositoryNotesSearchController* controller_;
    bool resultsOnly_;
    RepositorySearchContentSource contentSource_;
    std::shared_ptr<const Clock> clock_;
    std::unique_ptr<SearchResultPreviews> previews_;
    QPointer<QWidget> watchedWindow_;
    bool syncing_ = false;

    // Results presentation.
    SearchResultsView* resultsView_ = nullptr;

    // Panel.
    QScrollArea* panelScroll_ = nullptr;
    QWidget* card_ = nullptr;
    QLabel* title_ = nullptr;
    QToolButton* close_ = nullptr;
    SearchModeSelector* modes_ = nullptr;
    QWidget* areas_ = nullptr;
    QList<QPushButton*> areaChips_;
    QWidget* destinationBanner_ = nullptr;
    QLabel* destinationText_ = nullptr;
    QPushButton* retryDestination_ = nullptr;
    QStackedWidget* modeBodies_ = nullptr;

    // Text mode.
    QLineEdit* textField_ = nullptr;
    QToolButton* clearText_ = nullptr;
    QPushButton* clearAll_ = nullptr;
    QWidget* journalBody_ = nullptr;
    QBoxLayout* journalLayout_ = nullptr;
    QScrollArea* filtersScroll_ = nullptr;
    QWidget* filters_ = nullptr;
    QLabel* dateTitle_ = nullptr;
    QLabel* contentTitle_ = nullptr;
    QList<SearchFilterButton*> dateFilters_;
    QList<SearchFilterButton*> contentFilters_;
    SearchResultsView* textResults_ = nullptr;

    // Tag mode.
    QLineEdit* tagField_ = nullptr;
    QToolButton* clearTag_ = nullptr;
    QLabel* tagsTitle_ = nullptr;
    QWidget* chipBox_ = nullptr;
    FlowLayout* chips_ = nullptr;
    QList<SearchTagChip*> chipList_;
    QStringList chipKeys_;
    QWidget* noTags_ = nullptr;
    QLabel* noTagsText_ = nullptr;
    QLabel* noTagsHint_ = nullptr;
    QWidget* tagResultsGap_ = nullptr;
    SearchResultsView* tagResults_ = nullptr;

    // Assistant mode.
    QLabel* aiWarning_ = nullptr;
    QPlainTextEdit* aiField_ = nullptr;
    QToolButton* clearAi_ = nullptr;
    QPushButton* aiSearch_ = nullptr;
    // The field and the button step aside while an assistant's search runs; the one it was
    // started from gets the keyboard back after it.
    std::optional<KeyboardReturn> aiFieldKeyboard_;
    std::optional<KeyboardReturn> aiSearchKeyboard_;
    Spinner* aiSpinner_ = nullptr;
    AiSearchDiagnostics* aiDiagnostics_ = nullptr;
    QWidget* aiIntro_ = nullptr;
    QLabel* aiHint_ = nullptr;
    QLabel* examplesTitle_ = nullptr;
    QList<QPushButton*> examples_;
    QWidget* aiBodyBox_ = nullptr;
    SearchResultsView* aiPanelResults_ = nullptr;
};

}  // namespace vellumby
