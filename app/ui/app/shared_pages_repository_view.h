#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>

#include "domain/entities/shared_page_records.h"
#include "ui/shared_pages/shared_page_editor_page.h"
#include "utils/stream.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vellumby {

class Breakpoint;
class Clock;
class SharedPageQuickCreate;
class SharedPagesRepository;

// The shell's shared pages tab: the pages the account owns or takes part in, filtered by
// title; creating, joining, opening (beside the list from 720 px, else as a screen of its
// own), sharing, leaving and deleting pages. A local profile sees a notice instead.
class SharedPagesRepositoryView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinWideWidth = 720;
    static constexpr int kListWidth = 290;

    struct Options {
        std::chrono::milliseconds autosaveDelay{1200};
        std::chrono::milliseconds leaseRenewInterval{std::chrono::seconds(45)};
        std::shared_ptr<Clock> clock{};
    };

    SharedPagesRepositoryView(std::shared_ptr<SharedPagesRepository> repository, Options options,
                              QWidget* parent = nullptr);
    explicit SharedPagesRepositoryView(std::shared_ptr<SharedPagesRepository> repository,
                                       QWidget* parent = nullptr)
        : SharedPagesRepositoryView(std::move(repository), Options{}, parent) {}

    QCoro::Task<void> refresh();
    QCoro::Task<void> retryInitialLoad();
    QCoro::Task<void> open(SharedPageRecord page);
    QCoro::Task<bool> createPage(QString title);
    QCoro::Task<void> join();
    QCoro::Task<void> options(SharedPageRecord page);
    void setSearchOpen(bool open);

    bool isWide() const;
    bool refreshFailed() const { return refreshFailed_; }
    const std::optional<SharedPageRecord>& selected() const { return selected_; }
    SharedPageEditorPage* editor() const { return editor_; }

private:
    void listen();
    void render();
    void renderList();
    void renderBanner();
    void renderLayout();
    void setSelected(std::optional<SharedPageRecord> page);
    QWidget* pageRow(const SharedPageRecord& page);
    QCoro::Task<void> closeSelected();
    QCoro::Task<void> share(SharedPageRecord page);
    QCoro::Task<void> leaveOrDelete(SharedPageRecord page, bool deleting);
    // The keyboard that fell back to the view as the options of `pageId` closed (the control
    // it came from was redrawn meanwhile) goes to the page's menu, while the page is listed.
    void keyboardBackToMenu(const QString& pageId);

    std::shared_ptr<SharedPagesRepository> repository_;
    Options options_;
    Subscription subscription_;
    std::optional<QList<SharedPageRecord>> pages_;
    std::optional<QString> queryError_;
    bool refreshFailed_ = false;
    // Refreshes under way; the banner's Retry waits while any runs.
    int refreshing_ = 0;
    bool searchOpen_ = false;
    QString search_;
    std::optional<SharedPageRecord> selected_;

    QStackedWidget* states_ = nullptr;
    QWidget* initialError_ = nullptr;
    QWidget* content_ = nullptr;
    Breakpoint* breakpoint_ = nullptr;
    QWidget* listPane_ = nullptr;
    QToolButton* searchToggle_ = nullptr;
    QWidget* offlineBanner_ = nullptr;
    QPushButton* offlineRetry_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    SharedPageQuickCreate* quickCreate_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QWidget* divider_ = nullptr;
    QStackedWidget* pagePane_ = nullptr;
    QPointer<SharedPageEditorPage> editor_;
};

}  // namespace vellumby
