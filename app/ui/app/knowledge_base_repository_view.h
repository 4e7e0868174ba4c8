#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <memory>

class QStackedWidget;

namespace vellumby {

class AttachmentInput;
class AttachmentUiAdapter;
class CategoriesRepository;
class JournalRepository;
class LinkedDeleteUseCases;
class PagesRepository;
class TasksRepository;

class JournalViewModel;
class PagesViewModel;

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
};

// The knowledge base tab ("knowledge-base"): the journal feed or the private pages, by the
// shell's chosen mode. It owns the two view models; a page link in the journal opens the page
// in pages mode through `onShowPages`.
class KnowledgeBaseRepositoryView : public QWidget {
    Q_OBJECT
public:
    KnowledgeBaseRepositoryView(KnowledgeHostInputs inputs, int mode,
                                std::function<void()> onShowPages, QWidget* parent = nullptr);
    ~KnowledgeBaseRepositoryView() override;

    // 0: the journal, 1: the pages.
    void setMode(int mode);
    int mode() const { return mode_; }
    // The view of the current mode.
    QWidget* currentView() const;

private:
    QCoro::Task<void> openPage(QString title);

    KnowledgeHostInputs inputs_;
    std::unique_ptr<JournalViewModel> journal_;
    std::unique_ptr<PagesViewModel> pages_;
    std::function<void()> onShowPages_;
    QStackedWidget* stack_;
    int mode_ = 0;
};

}  // namespace vellumby
