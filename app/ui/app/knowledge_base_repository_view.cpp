/*
 * Hosts the journal and the pages as two screens of one stack and lays a search over both. Changes
 * of mode, search and language all end in render(), which chooses between screen and result list
 * from mode_, the search's activity and hitShown_. openSearch() notes where the user was,
 * openSearchResult() brings a hit's target on screen, and the end of the search leads through
 * onSearchChanged() back to the noted place. The views use view models and a search owned here, so
 * the destructor has to remove the views first. Work that waits holds the host by a guarded
 * pointer, because the host can go meanwhile.
 */
#include "ui/app/knowledge_base_repository_view.h"

#include <QApplication>
#include <QDate>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "application/online_app_services.h"
#include "application/use_cases/linked_delete_use_cases.h"
#include "application/use_cases/save_journal_note.h"
#include "data/attachments/attachment_input.h"
#include "data/attachments/attachment_ui_adapter.h"
#include "domain/repositories/plaintext_search_repository.h"
#include "ui/app/lazy_indexed_stack.h"
#include "ui/app/pages_repository_view.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/journal/journal_view_model.h"
#include "ui/pages/open_wiki_page.h"
#include "ui/pages/pages_view_model.h"
#include "ui/pages/private_page_document.h"
#include "ui/search/notes_search_controller.h"
#include "ui/search/notes_search_sheet.h"
#include "utils/clock.h"
#include "utils/errors.h"
#include "widgets/attachments/attachment_manager_widget.h"
#include "widgets/bottom_sheet.h"
#include "widgets/buttons.h"
#include "widgets/flow_layout.h"
#include "widgets/journal/journal_feed.h"
#include "widgets/material_icon.h"
#include "widgets/tab_order.h"

namespace vellumby {

namespace {

// A task already finished with false, for callbacks that are called after the host has gone. Those
// callbacks are plain lambdas that return a task, so their captures are not needed once they have
// returned.
QCoro::Task<bool> noPage() { co_return false; }

constexpr int kPanelMaxWidth = 680;
constexpr int kStatusMaxWidth = 820;
constexpr int kStatusRowHeight = 40;

QString text(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

}  // namespace

// --- controller ---

void KnowledgeBaseRepositoryController::setValue(KnowledgeBaseMode mode) {
    // Setting the current mode again emits nothing. This ends the round trip when a listener sets
    // the mode it was just told, and it means that syncMode() runs on real changes only.
    if (mode == value_) return;
    value_ = mode;
    emit valueChanged(mode);
}

void KnowledgeBaseRepositoryController::openSearch() {
    if (!handler_) return;
    // A copy: the handler may replace itself while it runs.
    const std::function<void()> handler = handler_;
    handler();
}

// There is one handler at a time: a later owner replaces an earlier one without being refused.
void KnowledgeBaseRepositoryController::attachSearch(const QObject* owner,
                                                     std::function<void()> handler) {
    handlerOwner_ = owner;
    handler_ = std::move(handler);
}

void KnowledgeBaseRepositoryController::detachSearch(const QObject* owner) {
    // Only the current owner may detach. If a new host attaches before the old one is destroyed,
    // the old one's late call must leave the new handler in place.
    if (owner != handlerOwner_) return;
    handlerOwner_ = nullptr;
    handler_ = nullptr;
}

// --- host ---

KnowledgeBaseRepositoryView::KnowledgeBaseRepositoryView(
    KnowledgeHostInputs inputs, KnowledgeBaseRepositoryController* controller, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), controller_(controller) {
    // Checked before anything is built, since searchController() reads the search's scope without
    // a test of its own.
    if (!inputs_.search)
        throw ArgumentError(QStringLiteral("inputs"), QStringLiteral("needs the search"));
    setObjectName(QStringLiteral("knowledge-base"));
    auto clock = std::make_shared<SystemClock>();
    // The delete callbacks capture this shared pointer and not the host, so they keep the use
    // cases alive for as long as the view models hold them.
    std::shared_ptr<LinkedDeleteUseCases> deletes = inputs_.deletes;
    journal_ = std::make_unique<JournalViewModel>(
        inputs_.categories, [deletes](QString id) { return deletes->deleteNote(id); },
        inputs_.journal, std::make_shared<SaveJournalNote>(inputs_.journal, clock), clock->today(),
        inputs_.tasks, clock);
    pages_ = std::make_unique<PagesViewModel>(
        [deletes](QString id) { return deletes->deletePage(id); }, inputs_.pages, clock);

    // The search status bar, centred at the top.
    status_ = new QFrame(this);
    status_->setObjectName(QStringLiteral("knowledge-search-status"));
    status_->setMaximumWidth(kStatusMaxWidth);
    status_->setStyleSheet(
        QStringLiteral("QFrame#knowledge-search-status { background: %1; border-radius: 16px; }")
            .arg(QColor::fromRgba(theme::kCard).name()));
    {
        auto* row = new FlowLayout(status_, 8, 4);
        row->setContentsMargins(16, 4, 8, 4);
        auto* icon = new MaterialIcon(QStringLiteral("filter_list"), 20, status_);
        icon->setColour(QColor::fromRgba(theme::kPrimary));
        // Everything in the row is as high as its buttons.
        icon->setFixedSize(20, kStatusRowHeight);
        row->addWidget(icon);
        statusTitle_ = new QLabel(status_);
        statusTitle_->setMinimumHeight(kStatusRowHeight);
        statusTitle_->setStyleSheet(QStringLiteral("font-weight: 600;"));
        row->addWidget(statusTitle_);
        statusDescription_ = new QLabel(status_);
        statusDescription_->setObjectName(QStringLiteral("knowledge-search-description"));
        theme::setTextRole(statusDescription_, theme::TextRole::secondary);
        statusDescription_->setMinimumHeight(kStatusRowHeight);
        row->addWidget(statusDescription_);
        backToResults_ = makeButton(ButtonStyle::text, QString(), status_);
        backToResults_->setObjectName(QStringLiteral("back-to-search-results"));
        backToResults_->setIcon(
            material_icons::icon(QStringLiteral("arrow_back"), QColor::fromRgba(theme::kPrimary)));
        connect(backToResults_, &QPushButton::clicked, this,
                &KnowledgeBaseRepositoryView::backToResults);
        row->addWidget(backToResults_);
        showAll_ = makeButton(ButtonStyle::text, QString(), status_);
        showAll_->setObjectName(QStringLiteral("clear-knowledge-search"));
        showAll_->setIcon(
            material_icons::icon(QStringLiteral("close"), QColor::fromRgba(theme::kPrimary)));
        connect(showAll_, &QPushButton::clicked, this, &KnowledgeBaseRepositoryView::clearSearch);
        row->addWidget(showAll_);
    }

    QPointer<KnowledgeBaseRepositoryView> self(this);
    // The order must match the numbers of KnowledgeBaseMode, because int(mode_) is used as the
    // stack index, and journalView() expects the journal at index 0.
    std::vector<LazyIndexedStack::Builder> builders = {
        [self](QWidget* parent) { return self ? self->buildJournal(parent) : nullptr; },
        [self](QWidget* parent) { return self ? self->buildPages(parent) : nullptr; },
    };
    // Taken over before the stack is made, so that it starts on the controller's mode and does not
    // first build the other screen.
    if (controller_) mode_ = controller_->value();
    stack_ = new LazyIndexedStack(std::move(builders), int(mode_), this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* statusRow = new QHBoxLayout();
    statusRow->setContentsMargins(12, 8, 12, 0);
    statusRow->addStretch(1);
    // The large stretch gives the bar nearly the whole row until its maximum width; only then do
    // the sides grow. In a row of 1000 px the bar takes 820 and each side about 90.
    statusRow->addWidget(status_, 1000);
    statusRow->addStretch(1);
    layout->addLayout(statusRow);
    layout->addWidget(stack_, 1);

    // The search is made with the tab's first layout, which asks whether it is active. Its
    // result list, below the modes, is made the first time a search shows it.
    searchController();

    if (controller_) {
        controller_->attachSearch(this, [self] {
            if (self) self->openSearch();
        });
        connect(controller_, &KnowledgeBaseRepositoryController::valueChanged, this,
                &KnowledgeBaseRepositoryView::syncMode);
    }
    connect(&translations(), &TranslationService::localeChanged, this,
            &KnowledgeBaseRepositoryView::retranslate);
    journal_->start();
    // The title and the buttons were made without text: this gives them their first one and does
    // the first full render(), for which both stack and search must exist.
    retranslate();
}

// The order matters. Members are destroyed before QWidget deletes the children, so without the
// explicit deletes the views would outlive the view models and the search they point to. Detaching
// comes first, so that the controller no longer calls into a host that is being taken apart.
KnowledgeBaseRepositoryView::~KnowledgeBaseRepositoryView() {
    if (controller_) controller_->detachSearch(this);
    // The views go before the view models and the search they listen to.
    if (panelSheet_) {
        QWidget* sheet = panelSheet_;
        panelSheet_ = nullptr;
        delete sheet;
    }
    delete results_;
    results_ = nullptr;
    delete stack_;
    // render(), currentView() and journalView() test this pointer, so a call that arrives during
    // the disposals below finds null and does nothing with the deleted stack.
    stack_ = nullptr;
    if (search_) search_->dispose();
    if (journal_) journal_->dispose();
}

// Called by render() the first time a search is active. The source captures plain pointers to the
// view models, which holds because the destructor deletes the list before them.
void KnowledgeBaseRepositoryView::buildSearchResults() {
    RepositorySearchContentSource source;
    JournalViewModel* journal = journal_.get();
    PagesViewModel* pages = pages_.get();
    source.watchDay = [journal](QDate date) { return journal->watchSearchDay(date); };
    source.watchPage = [pages](QString id) { return pages->watchSearchPage(id); };
    source.watchPageByTitle = [pages](QString title) {
        return pages->watchSearchPageByTitle(title);
    };
    source.attachmentUi = inputs_.attachmentUi;
    results_ = new RepositoryNotesSearchSheet(search_.get(), true, source,
                                              std::make_shared<SystemClock>(), this);
    results_->setObjectName(QStringLiteral("knowledge-search-results"));
    // The constructor installed a QVBoxLayout, which the cast relies on. List and stack have the
    // same stretch, but render() shows just one of them, and that one gets all the room.
    static_cast<QVBoxLayout*>(layout())->addWidget(results_, 1);
}

QWidget* KnowledgeBaseRepositoryView::buildJournal(QWidget* parent) {
    QPointer<KnowledgeBaseRepositoryView> self(this);
    JournalFeedParams params;
    params.viewModel = journal_.get();
    params.attachmentUi = inputs_.attachmentUi;
    params.attachmentInput = inputs_.attachmentInput;
    params.refreshOnline = inputs_.refreshOnline;
    params.onOpenWikiLink = [self](QString title) {
        if (self) self->openWiki(title);
    };
    // The answer is false once the host has gone. Otherwise the question goes to the pages view
    // model, so links in notes are checked against the same pages the other screen shows.
    params.pageExists = [self](QString title) -> QCoro::Task<bool> {
        if (!self) return noPage();
        return self->pages_->pageExists(title);
    };
    params.clock = std::make_shared<SystemClock>();
    params.onFirstDaysBuilt = inputs_.onFirstData;
    return new JournalRepositoryView(params, parent);
}

QWidget* KnowledgeBaseRepositoryView::buildPages(QWidget* parent) {
    return new PagesRepositoryView(pages_.get(), inputs_.attachmentUi, inputs_.attachmentInput,
                                   inputs_.refreshOnline, parent);
}

QWidget* KnowledgeBaseRepositoryView::currentView() const {
    return stack_ ? stack_->widgetAt(stack_->index()) : nullptr;
}

// May be null, so callers test the result before they use the feed.
JournalRepositoryView* KnowledgeBaseRepositoryView::journalView() const {
    return stack_ ? qobject_cast<JournalRepositoryView*>(stack_->widgetAt(0)) : nullptr;
}

// Makes the search on the first call and returns the same one afterwards. The result list and the
// search panel both work on it, so what is entered in the panel also drives the list behind it.
RepositoryNotesSearchController* KnowledgeBaseRepositoryView::searchController() {
    if (search_) return search_.get();
    QPointer<KnowledgeBaseRepositoryView> self(this);
    // Without a scope of its own the host searches in the scope of the repository it was given.
    const RepositoryScope scope = inputs_.scope.value_or(inputs_.search->scope());
    search_ = std::make_unique<RepositoryNotesSearchController>(
        [self](PlaintextSearchResult hit) -> QCoro::Task<bool> {
            if (!self) return noPage();
            return self->openSearchResult(std::move(hit));
        },
        inputs_.services, scope, inputs_.search);
    connect(search_.get(), &RepositoryNotesSearchController::changed, this,
            &KnowledgeBaseRepositoryView::onSearchChanged);
    return search_.get();
}

// Runs when the controller's mode changes, from outside or through selectMode(). It drops the
// shown hit, so during an active search a switch of mode brings the result list back.
void KnowledgeBaseRepositoryView::syncMode(KnowledgeBaseMode mode) {
    mode_ = mode;
    hitShown_ = false;
    render();
}

// With a controller, a real change runs syncMode() inside setValue(), which clears hitShown_.
// Callers that want to show a hit must therefore set hitShown_ after this call. The lines below do
// the work when there is no controller or the mode stays the same.
void KnowledgeBaseRepositoryView::selectMode(KnowledgeBaseMode mode) {
    if (controller_) controller_->setValue(mode);
    mode_ = mode;
    render();
}

void KnowledgeBaseRepositoryView::onSearchChanged() {
    const bool wasActive = searchActive_;
    // Stored before the restore, so that a further change signal raised by it does not count as a
    // second end of the search. Changes within an active search only render again.
    searchActive_ = search_->active();
    if (wasActive && !searchActive_) restoreSearchOrigin();
    render();
}

QCoro::Task<void> KnowledgeBaseRepositoryView::openSearch() {
    RepositoryNotesSearchController* search = searchController();
    // A search already under way keeps the place where it began.
    if (!search->active()) {
        origin_.mode = mode_;
        origin_.pageId = pages_->selectedPageId();
        origin_.date = journal_->selectedDate();
        origin_.scrollOffset = 0;
        if (mode_ == KnowledgeBaseMode::journal) {
            if (JournalRepositoryView* feed = journalView())
                origin_.scrollOffset = feed->scrollArea()->verticalScrollBar()->value();
        }
    }
    // Opening the search from a shown hit puts the result list back behind the panel, even when
    // the panel turns out to be open already.
    hitShown_ = false;
    render();
    if (panel_) co_return;  // already open
    // The tag browser offers the tags written since the search was made.
    search->loadTags();

    // The search panel scrolls its results in areas of its own.
    auto* sheet = new BottomSheet(this, QString(), kPanelMaxWidth, ModalCard::Content::fitted);
    sheet->setObjectName(QStringLiteral("knowledge-search-sheet"));
    sheet->panel()->layout()->setContentsMargins(16, 8, 16, 16);
    auto* handle = new QFrame(sheet->panel());
    handle->setObjectName(QStringLiteral("knowledge-search-handle"));
    handle->setFixedSize(32, 4);
    handle->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;")
                              .arg(QColor::fromRgba(theme::kOutline).name()));
    sheet->body()->addWidget(handle, 0, Qt::AlignHCenter);
    auto* panel = new RepositoryNotesSearchSheet(search, false, RepositorySearchContentSource{},
                                                 nullptr, sheet->panel());
    panel->setObjectName(QStringLiteral("knowledge-search-panel"));
    sheet->body()->addWidget(panel, 1);
    // The panel can only ask to be closed; finishing the sheet is what ends the wait below. The
    // value is not read, since the search's state lives in the shared controller.
    connect(panel, &RepositoryNotesSearchSheet::closeRequested, sheet,
            [sheet] { sheet->finish(QVariant()); });
    panel_ = panel;
    panelSheet_ = sheet;
    QPointer<KnowledgeBaseRepositoryView> self(this);
    // The sheet is started first, so that the input can take the focus, and awaited last: a wait
    // at this point would delay the focus until the sheet had closed.
    auto running = sheet->run();
    panel->focusInput();
    co_await std::move(running);
    // The sheet slides away and then goes; the search may be opened again meanwhile.
    if (self) self->panel_ = nullptr;
}

// Answers whether the hit was opened. The target is looked up and loaded before anything on screen
// changes, so a hit that is missing or given up leaves the result list as it was. The host may go
// during each wait, so the code after one asks cancelled() first and reaches members through self.
QCoro::Task<bool> KnowledgeBaseRepositoryView::openSearchResult(PlaintextSearchResult hit) {
    QPointer<KnowledgeBaseRepositoryView> self(this);
    QPointer<RepositoryNotesSearchController> started(search_.get());
    // Taken before the first wait: a search that has moved on since then has another number.
    // Without a search the pointer test in cancelled() decides, not the -1.
    const qint64 generation = started ? started->generation() : -1;
    // The open is given up when the tab went, its search was replaced, moved on or ended.
    std::function<bool()> cancelled = [self, started, generation] {
        return !self || !started || self->search_.get() != started.data() ||
               started->generation() != generation || !started->active();
    };
    // A copy, because the coroutine still needs the callback after waits in which the host and its
    // inputs may have gone.
    const std::function<QCoro::Task<void>()> refresh = inputs_.refreshOnline;

    if (hit.documentType == SearchDocumentType::person) {
        // Persons are shown by the caller's callback and not in this stack, so neither the mode
        // nor hitShown_ changes. Without a callback the hit cannot be opened.
        const auto openPerson = inputs_.openPerson;
        if (!openPerson) co_return false;
        auto opening = openPerson(hit);
        co_return co_await std::move(opening);
    }

    if (hit.documentType == SearchDocumentType::page) {
        if (!hit.documentId) co_return false;
        const QString pageId = *hit.documentId;
        PagesViewModel* pages = pages_.get();
        bool exists = co_await pages->containsSearchTarget(pageId);
        if (cancelled()) co_return false;
        // A page that is not there gets one refresh and a second look. Without a refresh callback
        // the first answer stands.
        if (!exists && refresh) {
            co_await refresh();
            if (cancelled()) co_return false;
            exists = co_await self->pages_->containsSearchTarget(pageId);
        }
        if (cancelled() || !exists) co_return false;
        // This also renders, so the stack is already on the pages when currentView() is asked
        // below.
        self->selectMode(KnowledgeBaseMode::pages);
        self->pages_->select(pageId, hit.noteId, hit.highlightKeywords);
        // The page shows where the words were found, however far down its text.
        if (auto* view = qobject_cast<PagesRepositoryView*>(self->currentView()))
            view->revealHitWhenShown(pageId);
        // Must follow selectMode(): going from journal to pages runs syncMode(), which clears the
        // flag, and the result list would then cover the page.
        self->hitShown_ = true;
        self->render();
        // After render(), because the back button can take the focus only once it is visible.
        self->keepFocusShown();
        co_return true;
    }

    // The journal is addressed by day, so a hit without a date has no place to go to.
    if (!hit.journalDate) co_return false;
    const QDate date = *hit.journalDate;
    JournalViewModel* journal = journal_.get();
    bool found = co_await journal->containsSearchTarget(date, hit.documentId, hit.noteId);
    if (cancelled()) co_return false;
    if (!found && refresh) {
        co_await refresh();
        if (cancelled()) co_return false;
        found = co_await self->journal_->containsSearchTarget(date, hit.documentId, hit.noteId);
    }
    if (cancelled() || !found) co_return false;
    // The feed has to reach back to the hit's day before that day can be revealed. The load gets
    // the same cancel test, so it can stop early when the user moves on, and the mode changes only
    // after it has succeeded.
    auto loading = self->journal_->loadHistoryThrough(date, cancelled);
    const bool loaded = co_await std::move(loading);
    if (!loaded || cancelled()) co_return false;
    self->selectMode(KnowledgeBaseMode::journal);
    self->journal_->revealSearchResult(date, hit.documentId.value_or(QString()),
                                       hit.highlightKeywords, hit.noteId);
    self->hitShown_ = true;
    self->render();
    self->keepFocusShown();
    co_return true;
}

// Does nothing unless a hit is shown. The list is focused after render(), because a hidden widget
// cannot take the keyboard.
void KnowledgeBaseRepositoryView::backToResults() {
    if (!hitShown_) return;
    hitShown_ = false;
    render();
    if (results_) results_->focusResults();
}

void KnowledgeBaseRepositoryView::keepFocusShown() {
    // The row that opened the hit went with the list: the keyboard would be left on a hidden
    // widget, on none or on the next one of the window, out of the screen shown.
    QWidget* focused = QApplication::focusWidget();
    // Focus that already lies on something visible in the shown screen is left alone, for instance
    // when the opened view took it itself.
    if (focused && focused->isVisible() && stack_->isAncestorOf(focused)) return;
    backToResults_->setFocus(Qt::OtherFocusReason);
}

void KnowledgeBaseRepositoryView::keyPressEvent(QKeyEvent* event) {
    // Escape that nothing inside took goes back from a hit to the result list.
    if (event->key() == Qt::Key_Escape && hitShown_) {
        backToResults();
        event->accept();
        return;
    }
    // Without a hit, Escape is treated like other unhandled keys and passes on to the parent
    // widget.
    QWidget::keyPressEvent(event);
}

void KnowledgeBaseRepositoryView::clearSearch() {
    if (!search_) return;
    // "Show all" goes with the bar it stands in: the keyboard goes on into the screen the
    // search began from, where Qt would send it to the window's next control (the shell's mode
    // chip).
    QWidget* focused = QApplication::focusWidget();
    // Must be read before clear(): ending the search hides the bar, and Qt then moves the focus
    // away from its buttons. When the focus was elsewhere, it is not touched.
    const bool fromBar = focused && status_->isAncestorOf(focused);
    search_->clear();
    if (!fromBar) return;
    if (QWidget* first = tab_order::firstShownStop(currentView()))
        first->setFocus(Qt::OtherFocusReason);
}

// Undoes what opening hits changed: mode first, then page and day, then the scroll position.
// Values that openSearch() did not note fall back to the present ones, so the mode stays and the
// selected date is kept.
void KnowledgeBaseRepositoryView::restoreSearchOrigin() {
    if (origin_.mode) selectMode(*origin_.mode);
    pages_->select(origin_.pageId);
    journal_->clearSearchResult(origin_.date.value_or(journal_->selectedDate()));
    if (mode_ == KnowledgeBaseMode::journal) {
        // Copied now, because a new search could overwrite origin_ before the timer fires.
        const int offset = origin_.scrollOffset;
        QPointer<KnowledgeBaseRepositoryView> self(this);
        // After the next frame, when the feed has laid out the restored day.
        QTimer::singleShot(0, this, [self, offset] {
            if (!self) return;
            JournalRepositoryView* feed = self->journalView();
            if (!feed) return;
            QScrollBar* bar = feed->scrollArea()->verticalScrollBar();
            // The feed may be shorter than it was: a noted offset of 900 with a maximum of 600
            // gives 600.
            bar->setValue(std::clamp(offset, 0, bar->maximum()));
        });
    }
    // Needed although syncMode() clears it too, since that does not run without a controller or
    // when the mode was already the right one.
    hitShown_ = false;
    render();
}

// Stays in the journal when no page was opened. The mode changes only after the wait, so the note
// remains in view until then.
QCoro::Task<void> KnowledgeBaseRepositoryView::openWiki(QString title) {
    QPointer<KnowledgeBaseRepositoryView> self(this);
    PagesViewModel* pages = pages_.get();
    const bool opened = co_await openWikiPage(this, pages, title);
    if (!self || !opened) co_return;
    self->selectMode(KnowledgeBaseMode::pages);
    // The keyboard follows the link from the note, which the journal took out of sight, into
    // the page.
    auto* view = qobject_cast<PagesRepositoryView*>(self->currentView());
    if (view && self->pages_ && self->pages_->selectedPageId())
        view->focusPageWhenShown(*self->pages_->selectedPageId());
}

void KnowledgeBaseRepositoryView::retranslate() {
    statusTitle_->setText(text("home.knowledge_base_page.search.results_title"));
    backToResults_->setText(text("home.knowledge_base_page.search.back_to_results"));
    showAll_->setText(text("home.knowledge_base_page.search.show_all"));
    // The description is not set above: render() asks the search for it anew.
    render();
}

// The one place that decides what is shown. Without a search it is the screen alone, with one the
// bar and the result list, and with an opened hit the bar, its back button and the screen. Stack
// and list have exactly opposite conditions, so they are not shown together. It can be called
// repeatedly, as it derives everything from the current state.
void KnowledgeBaseRepositoryView::render() {
    // Calls can come before the constructor has made both, or after the destructor has removed the
    // stack.
    if (!stack_ || !search_) return;
    const bool active = search_->active();
    if (active && !results_) buildSearchResults();
    status_->setVisible(active);
    const QString description = active ? search_->description() : QString();
    statusDescription_->setText(description);
    statusDescription_->setVisible(!description.isEmpty());
    backToResults_->setVisible(hitShown_);
    if (stack_->index() != int(mode_)) stack_->setIndex(int(mode_));
    // The mode's screen stays built (hidden) under the result list.
    stack_->setVisible(!active || hitShown_);
    if (results_) results_->setVisible(active && !hitShown_);
}

}  // namespace vellumby
