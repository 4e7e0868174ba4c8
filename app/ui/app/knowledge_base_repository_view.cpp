#include "ui/app/knowledge_base_repository_view.h"

#include <QDate>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "application/use_cases/linked_delete_use_cases.h"
#include "application/use_cases/save_journal_note.h"
#include "data/attachments/attachment_input.h"
#include "data/attachments/attachment_ui_adapter.h"
#include "ui/app/pages_repository_view.h"
#include "ui/journal/journal_view_model.h"
#include "ui/pages/open_wiki_page.h"
#include "ui/pages/pages_view_model.h"
#include "ui/pages/private_page_document.h"
#include "utils/clock.h"
#include "widgets/attachments/attachment_manager_widget.h"
#include "widgets/journal/journal_feed.h"

namespace vellumby {

namespace {

QCoro::Task<bool> noPage() { co_return false; }

}  // namespace

KnowledgeBaseRepositoryView::KnowledgeBaseRepositoryView(KnowledgeHostInputs inputs, int mode,
                                                         std::function<void()> onShowPages,
                                                         QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), onShowPages_(std::move(onShowPages)) {
    setObjectName(QStringLiteral("knowledge-base"));
    auto clock = std::make_shared<SystemClock>();
    std::shared_ptr<LinkedDeleteUseCases> deletes = inputs_.deletes;
    journal_ = std::make_unique<JournalViewModel>(
        inputs_.categories, [deletes](QString id) { return deletes->deleteNote(id); },
        inputs_.journal, [] {}, std::make_shared<SaveJournalNote>(inputs_.journal, clock),
        clock->today(), inputs_.tasks, clock);
    pages_ = std::make_unique<PagesViewModel>(
        [deletes](QString id) { return deletes->deletePage(id); }, inputs_.pages, clock);

    stack_ = new QStackedWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);

    QPointer<KnowledgeBaseRepositoryView> self(this);
    JournalFeedParams params;
    params.viewModel = journal_.get();
    params.attachmentUi = inputs_.attachmentUi;
    params.attachmentInput = inputs_.attachmentInput;
    params.refreshOnline = inputs_.refreshOnline;
    params.onOpenWikiLink = [self](QString title) {
        if (self) self->openPage(title);
    };
    params.pageExists = [self](QString title) -> QCoro::Task<bool> {
        if (!self) return noPage();
        return self->pages_->pageExists(title);
    };
    params.clock = clock;
    auto* journalView = new JournalRepositoryView(params, stack_);
    auto* pagesView = new PagesRepositoryView(
        pages_.get(), inputs_.attachmentUi, inputs_.attachmentInput, inputs_.refreshOnline, stack_);
    stack_->addWidget(journalView);
    stack_->addWidget(pagesView);
    journal_->start();
    setMode(mode);
}

KnowledgeBaseRepositoryView::~KnowledgeBaseRepositoryView() {
    // The views go before the view models they listen to.
    delete stack_;
    stack_ = nullptr;
    if (journal_) journal_->dispose();
}

QWidget* KnowledgeBaseRepositoryView::currentView() const {
    return stack_ ? stack_->currentWidget() : nullptr;
}

void KnowledgeBaseRepositoryView::setMode(int mode) {
    mode_ = mode == 1 ? 1 : 0;
    if (stack_) stack_->setCurrentIndex(mode_);
}

QCoro::Task<void> KnowledgeBaseRepositoryView::openPage(QString title) {
    QPointer<KnowledgeBaseRepositoryView> self(this);
    PagesViewModel* pages = pages_.get();
    const bool opened = co_await openWikiPage(this, pages, title);
    if (!self || !opened) co_return;
    if (self->onShowPages_) self->onShowPages_();
    self->setMode(1);
}

}  // namespace vellumby
