#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "domain/entities/private_page_record.h"
#include "utils/stream.h"

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace vellumby {

class AttachmentInput;
class AttachmentUiAdapter;
class Breakpoint;
class EmptyState;
class PagesViewModel;
class PrivatePageDocument;

// The pages mode of the knowledge base tab: the list of private pages and the open page. It
// follows the live list and the view model's selection, and carries out what belongs to the
// tab: choosing, creating, renaming and deleting a page, following a page link out of a page
// and refreshing an online account. Narrow below 720 pixels (a page selector bar above the
// page), wide from 720 (a side list beside the page).
class PagesRepositoryView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinWideWidth = 720;
    static constexpr int kSidebarWidth = 270;
    static constexpr int kMaxContentWidth = 960;

    // The online refresh of an account; none for a local profile.
    using RefreshHook = std::function<QCoro::Task<void>()>;

    PagesRepositoryView(PagesViewModel* model, std::shared_ptr<AttachmentUiAdapter> attachments,
                        std::shared_ptr<AttachmentInput> input, RefreshHook refresh = {},
                        QWidget* parent = nullptr);
    ~PagesRepositoryView() override;

    // Another view model from the knowledge base host: listened to instead, the list anew.
    void setViewModel(PagesViewModel* model);

    bool isWide() const;
    // The page on show, or none.
    std::optional<PrivatePageRecord> shownPage() const;
    PrivatePageDocument* editor() const { return editor_; }
    const QList<PrivatePageRecord>& pageList() const { return pages_; }

    // Saves the open page, then selects `pageId` (stays when the save failed).
    QCoro::Task<void> selectPage(QString pageId);
    // Asks for a title and creates the page (which the view model selects).
    QCoro::Task<void> addPage();
    QCoro::Task<void> renamePage(PrivatePageRecord page);
    QCoro::Task<void> deletePage(PrivatePageRecord page);
    // A page link followed inside the open page.
    QCoro::Task<void> followWikiLink(QString title);
    // The page `pageId` takes the keyboard, now or once the list brings it; an empty one (a page
    // just made) opens for writing.
    void focusPageWhenShown(QString pageId);
    // The page `pageId`, opened from a search hit, shows the first of its highlighted words, now
    // or once the list brings it.
    void revealHitWhenShown(QString pageId);
    // Makes the live list anew, then runs the online refresh.
    QCoro::Task<void> refresh();
    // The narrow layout's page selector sheet.
    QCoro::Task<void> showPageSelector();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class LoadState { loading, failed, ready };

    void listen();
    void render();
    void renderSidebar(const std::optional<PrivatePageRecord>& shown);
    void renderPage(const std::optional<PrivatePageRecord>& shown);
    void retranslate();
    QWidget* makeHeader(const PrivatePageRecord& page);
    QCoro::Task<void> pageOptions();
    // Gives the keyboard to the editor of the page awaiting it once that page is shown.
    void focusAwaitedPage();
    // The editor of the page opened from a search hit shows the hit, once it is that page's.
    void revealAwaitedHit();
    // Once the list no longer holds the page deleted: the keyboard goes to the list's row that
    // took its place (the wide layout), the page selector (the narrow one) or the button that
    // makes a first page.
    void focusAfterDelete();

    QPointer<PagesViewModel> model_;
    std::shared_ptr<AttachmentUiAdapter> attachments_;
    std::shared_ptr<AttachmentInput> input_;
    RefreshHook refresh_;
    QMetaObject::Connection modelConnection_;
    QMetaObject::Connection keptConnection_;
    Subscription subscription_;
    bool started_ = false;
    LoadState state_ = LoadState::loading;
    QList<PrivatePageRecord> pages_;
    // The widths of page titles measured in the font of this key, kept across fills of the
    // page lists (a list of thousands of pages filled again measures none of them again).
    QString titleWidthsFont_;
    QHash<QString, int> titleWidths_;

    Breakpoint* breakpoint_;
    QStackedWidget* stack_;
    QWidget* loading_;
    QWidget* failed_;
    QWidget* ready_;
    QWidget* sidebar_;
    QLabel* sidebarHeading_;
    QListWidget* sidebarList_;
    QWidget* divider_;
    QPushButton* selector_;
    QLabel* selectorTitle_;
    QWidget* pageArea_;
    EmptyState* empty_ = nullptr;
    std::optional<bool> emptyHasPages_;
    QPointer<PrivatePageDocument> editor_;
    QLabel* editorTitle_ = nullptr;
    // A page just created or reached by a link, whose editor takes the keyboard when it shows.
    std::optional<QString> awaitedPageId_;
    // A page opened from a search hit, whose editor shows the first marked word when it shows.
    std::optional<QString> awaitedHitPageId_;
    // The page just deleted and its row in the list.
    std::optional<std::pair<QString, int>> deletedPage_;
};

}  // namespace vellumby
