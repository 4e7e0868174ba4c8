#pragma once

#include <QCoro/QCoroTask>
#include <QDate>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "domain/entities/plaintext_search_records.h"
#include "domain/repositories/repository_scope.h"
#include "ui/search/notes_search_sheet.h"

class QLabel;
class QPushButton;

namespace vellumby {

class AttachmentInput;
class AttachmentUiAdapter;
class CategoriesRepository;
class JournalRepository;
class JournalRepositoryView;
class LazyIndexedStack;
class LinkedDeleteUseCases;
class OnlineAppServices;
class PagesRepository;
class PlaintextSearchRepository;
class RepositoryNotesSearchController;
class TasksRepository;

class JournalViewModel;
class PagesViewModel;

// What the knowledge base tab shows: the journal feed or the private pages. The position is the
// index of the tab's child.
enum class KnowledgeBaseMode { journal, pages };

// The knowledge tab's mode as the shell's section chooser and the tab share it, and the one
// place where the shell asks the tab to open its search. Made by the shell once for its life.
class KnowledgeBaseRepositoryController : public QObject {
    Q_OBJECT
public:
    KnowledgeBaseMode value() const { return value_; }
    // Announces `valueChanged` when the mode differs.
    void setValue(KnowledgeBaseMode mode);

    // Runs the attached search handler; nothing without one.
    void openSearch();
    // The handler of `owner` replaces any other.
    void attachSearch(const QObject* owner, std::function<void()> handler);
    // Drops the handler only when `owner` attached it.
    void detachSearch(const QObject* owner);
    bool hasSearchHandler() const { return bool(handler_); }

signals:
    void valueChanged(KnowledgeBaseMode mode);

private:
    KnowledgeBaseMode value_ = KnowledgeBaseMode::journal;
    const QObject* handlerOwner_ = nullptr;
    std::function<void()> handler_;
};

// What the knowledge base tab needs of the open scope.
struct KnowledgeHostInputs {
    std::shared_ptr<JournalRepository> journal;
    std::shared_ptr<PagesRepository> pages;
    std::shared_ptr<TasksRepository> tasks;
    std::shared_ptr<CategoriesRepository> categories;
    std::shared_ptr<LinkedDeleteUseCases> deletes;
    std::shared_ptr<AttachmentUiAdapter> attachmentUi;
    std::shared_ptr<AttachmentInput> attachmentInput;
    // An account's synchronization; none in a local profile.
    std::function<QCoro::Task<void>()> refreshOnline;
    // The notes search: the scope's full-text index, the scope and its online services (the
    // assistant search of an account).
    std::shared_ptr<PlaintextSearchRepository> search{};
    std::optional<RepositoryScope> scope{};
    std::shared_ptr<OnlineAppServices> services{};
    // Opens a person hit of the search (the shell pushes the person's page); answers whether
    // it was shown.
    std::function<QCoro::Task<bool>(PlaintextSearchResult)> openPerson{};
    // Told once, when the journal feed has built the notes of its first days in the view
    // (the next frame shows them).
    std::function<void()> onFirstData{};
};

// The knowledge base tab ("knowledge-base"): the journal feed or the private pages, by the
// mode it shares with the shell's section chooser, with the notes search laid over both. It
// owns the two view models and the search controller. While a search is active a status bar
// ("knowledge-search-status") stands above the result list ("knowledge-search-results"); an
// opened hit shows its journal day or page under the status bar, and clearing the search
// returns to the mode, page, day and scroll position the search began from.
class KnowledgeBaseRepositoryView : public QWidget {
    Q_OBJECT
public:
    KnowledgeBaseRepositoryView(KnowledgeHostInputs inputs,
                                KnowledgeBaseRepositoryController* controller,
                                QWidget* parent = nullptr);
    ~KnowledgeBaseRepositoryView() override;

    KnowledgeBaseMode mode() const { return mode_; }
    // The view of the current mode.
    QWidget* currentView() const;
    JournalViewModel* journalViewModel() const { return journal_.get(); }
    PagesViewModel* pagesViewModel() const { return pages_.get(); }
    // The journal feed, once built.
    JournalRepositoryView* journalView() const;
    // The search controller (made on first use).
    RepositoryNotesSearchController* searchController();
    // The result list shown while the search is active, once made.
    RepositoryNotesSearchSheet* searchResults() const { return results_; }
    // The open search panel, while shown.
    RepositoryNotesSearchSheet* searchPanel() const { return panel_; }
    bool hitShown() const { return hitShown_; }

    // Opens the search panel (remembering where the search began unless one is active).
    QCoro::Task<void> openSearch();
    // Opens a hit at its place; answers whether it was shown.
    QCoro::Task<bool> openSearchResult(PlaintextSearchResult hit);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Leaves the hit shown for the result list, the keyboard on the list.
    void backToResults();
    // Once a hit is shown: the keyboard moves to the bar's back button unless it is on
    // something the screen shows.
    void keepFocusShown();
    void syncMode(KnowledgeBaseMode mode);
    void selectMode(KnowledgeBaseMode mode);
    void onSearchChanged();
    void restoreSearchOrigin();
    void clearSearch();
    void render();
    void retranslate();
    QCoro::Task<void> openWiki(QString title);
    // The result list under the modes, shown while a search is active.
    void buildSearchResults();
    QWidget* buildJournal(QWidget* parent);
    QWidget* buildPages(QWidget* parent);

    // Where a search began.
    struct SearchOrigin {
        std::optional<KnowledgeBaseMode> mode;
        std::optional<QString> pageId;
        std::optional<QDate> date;
        int scrollOffset = 0;
    };

    KnowledgeHostInputs inputs_;
    QPointer<KnowledgeBaseRepositoryController> controller_;
    std::unique_ptr<JournalViewModel> journal_;
    std::unique_ptr<PagesViewModel> pages_;
    std::unique_ptr<RepositoryNotesSearchController> search_;
    KnowledgeBaseMode mode_ = KnowledgeBaseMode::journal;
    bool hitShown_ = false;
    bool searchActive_ = false;
    SearchOrigin origin_;

    QWidget* status_;
    QLabel* statusTitle_;
    QLabel* statusDescription_;
    QPushButton* backToResults_;
    QPushButton* showAll_;
    LazyIndexedStack* stack_;
    RepositoryNotesSearchSheet* results_ = nullptr;
    QPointer<RepositoryNotesSearchSheet> panel_;
    QPointer<QWidget> panelSheet_;  // the bottom sheet that holds the panel
};

}  // namespace vellumby
