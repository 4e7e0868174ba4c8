/*
 * Shows the shared pages of one repository as a list with an editor, side by side or one at a time
 * depending on the width, and runs the user's actions on them. Data arrives through the
 * watchPages() subscription, which fills pages_ or queryError_ and calls render() to pick the
 * spinner, the error or the content. refresh() only asks the repository to update and records
 * whether that failed; it never writes the list itself. The actions are coroutines that may
 * outlive the view, so after a co_await they check a QPointer to it before touching its members.
 */
#include "ui/app/shared_pages_repository_view.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "domain/shared_pages/shared_pages_exception.h"
#include "domain/shared_pages/shared_pages_repository.h"
#include "ui/app/tab_host_common.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/shared_pages/shared_page_editor_page.h"
#include "ui/shared_pages/shared_page_join_prompt.h"
#include "ui/shared_pages/shared_page_share_dialog.h"
#include "ui/shared_pages/shared_page_texts.h"
#include "utils/clock.h"
#include "widgets/bottom_sheet.h"
#include "widgets/breakpoint.h"
#include "widgets/buttons.h"
#include "widgets/confirm_dialog.h"
#include "widgets/elided_line_label.h"
#include "widgets/material_icon.h"
#include "widgets/navigator.h"
#include "widgets/popup_menu.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"

namespace vellumby {

namespace {

QString translated(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

// Takes the item at index 0 until takeAt() returns null, so an empty layout is left as it is.
// takeAt() hands the item over to the caller, and a widget is not owned by its layout item, hence
// the two separate deletions.
void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Out of the tree at once (searches no longer find it), deleted once the event that
        // may have come from it has ended.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

// One page of the list: a click opens it.
class PageRow : public QFrame {
public:
    PageRow(std::function<void()> onClick, QWidget* parent = nullptr)
        : QFrame(parent), onClick_(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Qt sends the release to the widget that got the press, even when the pointer has left
        // it. The rect() test therefore lets the user cancel a click by dragging off the row
        // before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onClick_();
        // The callback may already have redrawn the list and taken this row out of it. The row
        // still exists here only because clear() deletes it later rather than at once.
        QFrame::mouseReleaseEvent(event);
    }

private:
    std::function<void()> onClick_;
};

// The join failures with texts of their own.
const QStringList kJoinErrorCodes = {
    QStringLiteral("invalid_code"), QStringLiteral("already_owner"),
    QStringLiteral("already_participant"), QStringLiteral("max_participants")};

// Refusals of a join that mean the code leads to no page (none has it, or its invite ran
// out): the user is told the code is not valid.
const QStringList kJoinInvalidCodeCodes = {QStringLiteral("invite_not_found"),
                                           QStringLiteral("invite_expired")};

// The text of a failed join.
QString joinFailureText(const std::exception& failure) {
    // A failure of another type carries no code or status, so it gets the general message straight
    // away.
    const auto* shared = dynamic_cast<const SharedPagesException*>(&failure);
    if (!shared) return userErrorMessage(failure);
    // Tested before the status, so a code with its own text keeps it whatever the status:
    // "max_participants" sent with 404 still gives shared.join.errors.max_participants.
    if (kJoinErrorCodes.contains(shared->code()))
        return i18n::tr(QStringLiteral("shared.join.errors.") + shared->code());
    // The status covers codes not listed above: an unlisted code with 404 or 410 reads as an
    // invalid code, while the same code with 500 falls through to the general message. An absent
    // status equals neither number.
    const std::optional<int> status = shared->httpStatus();
    if (kJoinInvalidCodeCodes.contains(shared->code()) || status == 404 || status == 410)
        return i18n::tr(QStringLiteral("shared.join.errors.invalid_code"));
    return userErrorMessage(failure);
}

}  // namespace

SharedPagesRepositoryView::SharedPagesRepositoryView(
    std::shared_ptr<SharedPagesRepository> repository, Options options, QWidget* parent)
    : QWidget(parent), repository_(std::move(repository)), options_(std::move(options)) {
    setObjectName(QStringLiteral("shared-pages-") + repository_->scope().toString());
    // A clock given in the options is kept. The same clock serves the row subtitles and is handed
    // to the editors, so they agree on the time.
    if (!options_.clock) options_.clock = std::make_shared<SystemClock>();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // With no repository to talk to, the notice is the whole view: nothing is subscribed and the
    // child pointers below stay null. render(), renderLayout() and refresh() test for those nulls,
    // and renderList() stops because pages_ is never filled.
    if (!repository_->isAvailable()) {
        auto* notice =
            new FeatureState(QStringLiteral("groups"), translated("shared.unavailable_title"),
                             translated("shared.online_required"));
        notice->setObjectName(QStringLiteral("shared-pages-unavailable"));
        column->addWidget(notice);
        return;
    }
    states_ = new QStackedWidget();
    auto* loading = new QWidget();
    (new QVBoxLayout(loading))->addWidget(new Spinner(), 0, Qt::AlignCenter);
    // Has to be added first: render() selects the spinner by index 0, while the other two states
    // are selected by pointer.
    states_->addWidget(loading);
    initialError_ = new QWidget();
    // Left empty here, since render() fills this layout with a new message at each failure and
    // needs the layout to exist.
    new QVBoxLayout(initialError_);
    states_->addWidget(initialError_);

    content_ = new QWidget();
    auto* split = new QHBoxLayout(content_);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);

    auto* listScroll = new QScrollArea();
    listScroll->setObjectName(QStringLiteral("shared-pages-cache"));
    listScroll->setWidgetResizable(true);
    listScroll->setFrameShape(QFrame::NoFrame);
    listScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listPane_ = listScroll;
    auto* list = new QWidget();
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(16, 12, 16, 12);
    listLayout->setSpacing(8);

    auto* titleRow = new QHBoxLayout();
    // Beside the two actions in the list's narrow column, the headline wraps.
    auto* title = new QLabel(translated("shared.title"));
    title->setWordWrap(true);
    theme::setTextRole(title, theme::TextRole::headline);
    titleRow->addWidget(title, 1);
    searchToggle_ = makeIconButton(QStringLiteral("search"), translated("shared.search"));
    searchToggle_->setObjectName(QStringLiteral("shared-pages-search-toggle"));
    connect(searchToggle_, &QToolButton::clicked, this, [this] { setSearchOpen(!searchOpen_); });
    titleRow->addWidget(searchToggle_);
    auto* more = makeIconButton(QStringLiteral("more_vert"), translated("shared.more"));
    more->setObjectName(QStringLiteral("shared-pages-more"));
    connect(more, &QToolButton::clicked, this, [this, more]() -> QCoro::Task<void> {
        // The guard is a local of the coroutine, so it can still be read if the view is destroyed
        // while the menu is open. The button is used only before the wait, to place the menu at
        // its lower left corner.
        QPointer<SharedPagesRepositoryView> self(this);
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("shared-pages-menu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        addChoice(menu, QStringLiteral("refresh"), translated("shared.refresh"));
        const QString chosen = co_await choose(menu, more->mapToGlobal(QPoint(0, more->height())));
        if (self && chosen == QLatin1String("refresh")) co_await refresh();
    });
    titleRow->addWidget(more);
    listLayout->addLayout(titleRow);

    offlineBanner_ = new QFrame();
    offlineBanner_->setObjectName(QStringLiteral("shared-pages-offline-cache-banner"));
    offlineBanner_->setStyleSheet(
        QStringLiteral(
            "#shared-pages-offline-cache-banner { background: %1; border-radius: 12px; }")
            .arg(QColor::fromRgb(theme::kTonal).name()));
    auto* bannerRow = new QHBoxLayout(offlineBanner_);
    auto* bannerText = new QLabel(translated("shared.online_required"));
    bannerText->setWordWrap(true);
    bannerRow->addWidget(bannerText, 1);
    offlineRetry_ = makeButton(ButtonStyle::text, translated("common.retry"));
    offlineRetry_->setObjectName(QStringLiteral("shared-pages-offline-retry"));
    connect(offlineRetry_, &QPushButton::clicked, this, [this] { refresh(); });
    bannerRow->addWidget(offlineRetry_);
    listLayout->addWidget(offlineBanner_);

    searchField_ = new QLineEdit();
    searchField_->setObjectName(QStringLiteral("shared-pages-search"));
    searchField_->setPlaceholderText(translated("shared.search_hint"));
    // textChanged also fires when code changes the text, so the clear() in setSearchOpen() comes
    // through here too.
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        search_ = text;
        renderList();
    });
    listLayout->addWidget(searchField_);

    quickCreate_ = new SharedPageQuickCreate(
        [this](QString title) { return createPage(std::move(title)); }, [this] { join(); },
        translated("shared.create_hint"), translated("shared.join.inline_action"));
    listLayout->addWidget(quickCreate_);
    auto* recent = new QLabel(translated("shared.recent"));
    theme::setTextRole(recent, theme::TextRole::secondary);
    listLayout->addWidget(recent);
    auto* rowsBox = new QWidget();
    rows_ = new QVBoxLayout(rowsBox);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    listLayout->addWidget(rowsBox);
    listLayout->addStretch(1);
    listScroll->setWidget(list);
    split->addWidget(listPane_);

    divider_ = new QFrame();
    divider_->setFixedWidth(1);
    divider_->setStyleSheet(
        QStringLiteral("background: %1;").arg(QColor::fromRgb(theme::kOutline).name()));
    split->addWidget(divider_);
    pagePane_ = new QStackedWidget();
    // The placeholder must stay at index 0, which renderLayout() selects when no editor is open.
    // Editors are added after it and come and go.
    pagePane_->addWidget(new EmptyState(QStringLiteral("description"),
                                        translated("home.knowledge_base_page.pages.select_page")));
    split->addWidget(pagePane_, 1);
    states_->addWidget(content_);
    column->addWidget(states_);

    breakpoint_ = new Breakpoint(this, kMinWideWidth);
    connect(breakpoint_, &Breakpoint::changed, this, [this] { renderLayout(); });
    // Runs after the widgets and the breakpoint exist, because the subscription's callbacks lead
    // to render(), which uses them. render() then shows the spinner if no list has come yet, and
    // refresh() is started without waiting for its end.
    listen();
    render();
    refresh();
}

// Counts as narrow while there is no breakpoint, which is the case early in the constructor and
// for good when the repository is unavailable.
bool SharedPagesRepositoryView::isWide() const { return breakpoint_ && breakpoint_->isWide(); }

// Starts over with a new subscription. Both results are reset first, so that render() goes back to
// the spinner; queryError_ in particular is cleared nowhere else, and render() tests it before
// pages_, so an old error would otherwise hide the new list.
void SharedPagesRepositoryView::listen() {
    QPointer<SharedPagesRepositoryView> self(this);
    pages_.reset();
    queryError_.reset();
    subscription_ = repository_->watchPages().listen(
        [self](const QList<SharedPageRecord>& pages) {
            if (!self) return;
            self->pages_ = pages;
            // The open page takes over its new record, for example after a change of title,
            // without a new editor being built. A page that is not in the new list keeps its last
            // record and stays selected.
            if (self->selected_) {
                for (const SharedPageRecord& page : pages)
                    if (page.id == self->selected_->id) self->selected_ = page;
            }
            self->render();
        },
        [self](const std::exception_ptr& error) {
            if (!self) return;
            // The error comes as an exception_ptr, whose content can only be reached by throwing
            // it again. The second handler gives a message for things thrown that are not a
            // std::exception.
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& failure) {
                self->queryError_ = userErrorMessage(failure);
            } catch (...) {
                self->queryError_ = userErrorMessage(std::runtime_error("unknown"));
            }
            self->render();
        });
}

void SharedPagesRepositoryView::render() {
    if (!states_) return;
    // An error wins over a list received earlier and stays on screen until the user presses Retry,
    // which subscribes again. The message is rebuilt each time because its text is set when it is
    // created.
    if (queryError_) {
        clear(initialError_->layout());
        auto* failed = new FeatureState(QStringLiteral("cloud_off"),
                                        translated("shared.unavailable_title"), *queryError_,
                                        translated("common.retry"), [this] { retryInitialLoad(); });
        failed->setObjectName(QStringLiteral("shared-pages-initial-error"));
        initialError_->layout()->addWidget(failed);
        states_->setCurrentWidget(initialError_);
        return;
    }
    if (!pages_) {
        states_->setCurrentIndex(0);
        return;
    }
    states_->setCurrentWidget(content_);
    renderList();
    renderLayout();
}

// Rebuilds all the rows from pages_ and search_ rather than changing them one by one. Before the
// first list it does nothing, so refresh() and setSearchOpen() may call it without checking for
// pages.
void SharedPagesRepositoryView::renderList() {
    if (!pages_) return;
    const QList<SharedPageRecord> shown = shared_page_texts::filtered(*pages_, search_);
    renderBanner();
    // Depends on the whole list, not on the filtered one: a search without matches must leave the
    // button there to close it.
    searchToggle_->setVisible(!pages_->isEmpty());
    searchToggle_->setIcon(
        material_icons::icon(searchOpen_ ? QStringLiteral("close") : QStringLiteral("search")));
    searchField_->setVisible(searchOpen_);
    clear(rows_);
    // Two cases look alike here: pages exist but none matches the search, or there are no pages at
    // all. Only the unfiltered list tells them apart.
    if (shown.isEmpty()) {
        QWidget* empty = nullptr;
        if (!pages_->isEmpty()) {
            empty = new EmptyState(QStringLiteral("search_off"), translated("shared.empty_search"));
        } else {
            empty = new EmptyState(QStringLiteral("folder_shared"),
                                   translated("shared.empty_title") + QLatin1Char('\n') +
                                       translated("shared.empty_message"));
        }
        empty->setObjectName(QStringLiteral("shared-pages-empty"));
        rows_->addWidget(empty);
        return;
    }
    for (int index = 0; index < shown.size(); ++index) {
        // A line goes before each row but the first, so three pages give three rows and two lines.
        // The wide layout has none, as it marks the selected row with a background instead.
        if (index > 0 && !isWide()) {
            auto* line = new QFrame();
            line->setFixedHeight(1);
            line->setStyleSheet(
                QStringLiteral("background: %1;").arg(QColor::fromRgb(theme::kOutline).name()));
            rows_->addWidget(line);
        }
        rows_->addWidget(pageRow(shown[index]));
    }
}

void SharedPagesRepositoryView::renderBanner() {
    offlineBanner_->setVisible(refreshFailed_);
    offlineRetry_->setEnabled(refreshing_ == 0);
}

QWidget* SharedPagesRepositoryView::pageRow(const SharedPageRecord& page) {
    // The record is captured by value, because pages_ can be replaced by a newer list while the
    // row is still on screen.
    auto* row = new PageRow([this, page] { open(page); });
    row->setObjectName(QStringLiteral("shared-page-row-") + page.id);
    // Marked only in the wide layout, where list and editor are seen together. The style rule
    // names the row's own id, so the background does not spread to the labels and the button
    // inside it.
    const bool selected = isWide() && selected_ && selected_->id == page.id;
    if (selected)
        row->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 12px; }")
                               .arg(row->objectName(), QColor::fromRgb(theme::kTonal).name()));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 8, 4, 8);
    const bool mine = page.ownerId == repository_->scope().uuid();
    auto* icon =
        new MaterialIcon(mine ? QStringLiteral("description") : QStringLiteral("folder"), 24);
    layout->addWidget(icon);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(0);
    // Both lines end in an ellipsis where the row is narrow; the whole text is the tool tip.
    auto* title = new ElidedLineLabel(page.title);
    title->setObjectName(QStringLiteral("shared-page-row-title"));
    texts->addWidget(title);
    auto* subtitle = new ElidedLineLabel(
        shared_page_texts::subtitle(page, options_.clock->now(), translations().locale()));
    subtitle->setObjectName(QStringLiteral("shared-page-row-subtitle"));
    theme::setTextRole(subtitle, theme::TextRole::secondary);
    texts->addWidget(subtitle);
    layout->addLayout(texts, 1);
    auto* menu =
        makeIconButton(QStringLiteral("more_vert"), translated("shared.actions.page_menu"));
    menu->setObjectName(QStringLiteral("shared-page-menu-") + page.id);
    connect(menu, &QToolButton::clicked, this, [this, page] { options(page); });
    layout->addWidget(menu);
    return row;
}

// Decides which panes are seen. Wide shows both; narrow shows the list while nothing is selected
// and the page pane otherwise. It can run repeatedly, as the breakpoint, render() and
// setSelected() all call it.
void SharedPagesRepositoryView::renderLayout() {
    if (!content_) return;
    const bool wide = isWide();
    if (wide) {
        listPane_->setVisible(true);
        listPane_->setFixedWidth(kListWidth);
        listPane_->setMaximumWidth(kListWidth);
        divider_->setVisible(true);
        pagePane_->setVisible(true);
    } else {
        // setFixedWidth() in the wide branch sets both minimum and maximum to 290. Both have to be
        // lifted here, or the list would keep that width after the window narrows.
        listPane_->setMinimumWidth(0);
        listPane_->setMaximumWidth(840);
        listPane_->setVisible(!selected_);
        divider_->setVisible(false);
        pagePane_->setVisible(bool(selected_));
    }
    // An open editor survives a change of width; only its back action changes. Narrow needs one to
    // return to the hidden list, wide has the list beside it.
    if (editor_) {
        pagePane_->setCurrentWidget(editor_);
        if (wide)
            editor_->setOnBack({});
        else
            editor_->setOnBack([this] { closeSelected(); });
    } else {
        pagePane_->setCurrentIndex(0);
    }
}

// Replaces the editor without asking about unsaved work, so callers that need the question await
// confirmExit() first. The old editor is deleted later, since the call may come from one of its
// own events, and editor_ is nulled at once so that renderLayout() does not select it again.
void SharedPagesRepositoryView::setSelected(std::optional<SharedPageRecord> page) {
    selected_ = std::move(page);
    if (editor_) editor_->deleteLater();
    editor_ = nullptr;
    if (selected_) {
        SharedPageEditorPage::Config config;
        config.embedded = true;
        config.controller = {selected_->id,  selected_->title,       repository_,
                             options_.clock, options_.autosaveDelay, options_.leaseRenewInterval};
        // The callback holds its own share of the repository instead of the view, so it does not
        // depend on the view's lifetime. Sharing does nothing until the editor's controller has a
        // page.
        const auto repository = repository_;
        config.onShare = [repository](SharedPageEditorPage* editor) {
            if (const auto& page = editor->controller()->page())
                showSharedPageShareDialog(editor, *page, repository);
        };
        editor_ = new SharedPageEditorPage(std::move(config));
        pagePane_->addWidget(editor_);
    }
    renderList();
    renderLayout();
}

QCoro::Task<void> SharedPagesRepositoryView::closeSelected() {
    QPointer<SharedPagesRepositoryView> self(this);
    if (editor_) {
        const bool leave = co_await editor_->confirmExit();
        // A refusal keeps the editor open. The view may also have gone while the question was on
        // screen.
        if (!leave || !self) co_return;
    }
    setSelected(std::nullopt);
}

void SharedPagesRepositoryView::setSearchOpen(bool open) {
    // Set before the field is cleared, since clearing a text redraws the list through textChanged,
    // and that redraw must already see the search as closed. Clearing also lifts the filter, which
    // would otherwise go on hiding pages behind an invisible field.
    searchOpen_ = open;
    if (!open) searchField_->clear();
    search_ = searchField_->text();
    renderList();
    if (open) searchField_->setFocus();
}

QCoro::Task<void> SharedPagesRepositoryView::refresh() {
    QPointer<SharedPagesRepositoryView> self(this);
    // A local share keeps the repository alive through the wait even if the view is destroyed
    // meanwhile.
    const auto repository = repository_;
    // A count rather than a flag, because refreshes can overlap: with two running it is 2, the
    // first to end leaves 1 and Retry stays disabled, the second leaves 0 and enables it.
    // refreshFailed_ holds the outcome of whichever ended last.
    ++refreshing_;
    if (offlineBanner_) renderBanner();
    bool failed = false;
    try {
        co_await repository->refresh();
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self) co_return;
    --refreshing_;
    refreshFailed_ = failed;
    if (offlineBanner_) renderBanner();
    renderList();
}

QCoro::Task<void> SharedPagesRepositoryView::retryInitialLoad() {
    // The banner's old failure is dropped, then the subscription restarts and render() shows the
    // spinner in place of the error before the refresh is awaited.
    refreshFailed_ = false;
    listen();
    render();
    co_await refresh();
}

QCoro::Task<void> SharedPagesRepositoryView::open(SharedPageRecord page) {
    QPointer<SharedPagesRepositoryView> self(this);
    // Wide opens the page in the pane beside the list. A click on the page already open does
    // nothing, so its editor is not rebuilt; another page first needs the current editor's consent
    // to close.
    if (isWide()) {
        if (selected_ && selected_->id == page.id) co_return;
        if (editor_) {
            const bool leave = co_await editor_->confirmExit();
            if (!leave || !self) co_return;
        }
        setSelected(page);
        co_return;
    }
    Navigator* navigator = Navigator::of(this);
    // Without a navigator there is nowhere to push a screen, so the page takes the list's place
    // inside this view and renderLayout() gives it a back action.
    if (!navigator) {
        setSelected(page);
        co_return;
    }
    SharedPageEditorPage::Config config;
    config.controller = {page.id,
                         page.title,
                         repository_,
                         options_.clock,
                         options_.autosaveDelay,
                         options_.leaseRenewInterval};
    const auto repository = repository_;
    config.onShare = [repository](SharedPageEditorPage* editor) {
        if (const auto& shown = editor->controller()->page())
            showSharedPageShareDialog(editor, *shown, repository);
    };
    // Resumes when the pushed screen is closed, so the refresh that follows can pick up what was
    // changed there.
    co_await navigator->push(new SharedPageEditorPage(std::move(config)));
    if (self) co_await refresh();
}

QCoro::Task<bool> SharedPagesRepositoryView::createPage(QString title) {
    QPointer<SharedPagesRepositoryView> self(this);
    const auto repository = repository_;
    try {
        const SharedPageRecord page = co_await repository->createPage(title);
        // Not awaited: on a narrow view open() ends only when the editor screen is closed, and the
        // caller would wait that long to learn that the page was created. The coroutine runs on by
        // itself with its own copy of the record.
        if (self) open(page);
        co_return true;
    } catch (const std::exception& failure) {
        if (self)
            showSnackBar(this, {i18n::tr(QStringLiteral("shared.messages.action_error"),
                                         {{QStringLiteral("error"), userErrorMessage(failure)}})});
        co_return false;
    }
}

QCoro::Task<void> SharedPagesRepositoryView::join() {
    QPointer<SharedPagesRepositoryView> self(this);
    // A join that fails asks again with the code the user typed and what failed, until it
    // succeeds or the user cancels: the code is never lost to a dropped connection.
    QString code;
    // Empty at the first prompt; after a failure it carries the reason into the next one.
    QString failed;
    for (;;) {
        const std::optional<QString> asked = co_await showSharedPageJoinPrompt(this, code, failed);
        if (!asked || !self) co_return;
        code = *asked;
        const auto repository = repository_;
        // The join link shows the wait for the server and takes no second press meanwhile.
        QPointer<SharedPageQuickCreate> quickCreate(quickCreate_);
        if (quickCreate) quickCreate->setJoining(true);
        std::optional<SharedPageRecord> joined;
        try {
            joined = co_await repository->join(code);
        } catch (const std::exception& failure) {
            failed = joinFailureText(failure);
        }
        if (quickCreate) quickCreate->setJoining(false);
        if (!self) co_return;
        if (joined) {
            // On a wide view this returns once the editor is in the pane and the refresh follows
            // at once. With a pushed screen the refresh waits until that screen is closed.
            co_await open(*joined);
            if (self) co_await refresh();
            co_return;
        }
    }
}

QCoro::Task<void> SharedPagesRepositoryView::options(SharedPageRecord page) {
    QPointer<SharedPagesRepositoryView> self(this);
    auto* sheet = new BottomSheet(this, page.title);
    sheet->setObjectName(QStringLiteral("shared-page-options"));
    // Owners can share or delete, others can only leave. The ids given to the buttons come back as
    // the answer, and an empty answer ends the method with nothing done.
    if (page.isOwner()) {
        QPushButton* shareButton =
            sheet->addButton(translated("shared.actions.share"), QStringLiteral("share"));
        shareButton->setObjectName(QStringLiteral("shared-page-option-share"));
        shareButton->setIcon(material_icons::icon(QStringLiteral("person_add")));
        QPushButton* deleteButton =
            sheet->addButton(translated("shared.actions.delete"), QStringLiteral("delete"));
        deleteButton->setObjectName(QStringLiteral("shared-page-option-delete"));
        deleteButton->setIcon(
            material_icons::icon(QStringLiteral("delete"), QColor::fromRgb(theme::kError)));
    } else {
        QPushButton* leaveButton =
            sheet->addButton(translated("shared.actions.leave"), QStringLiteral("leave"));
        leaveButton->setObjectName(QStringLiteral("shared-page-option-leave"));
        leaveButton->setIcon(material_icons::icon(QStringLiteral("logout")));
    }
    const QString answer = (co_await sheet->run()).toString();
    if (!self || answer.isEmpty()) co_return;
    // Only "share" and "delete" are compared; the one answer left, "leave", reaches
    // leaveOrDelete() with deleting false.
    if (answer == QLatin1String("share"))
        co_await share(page);
    else
        co_await leaveOrDelete(page, answer == QLatin1String("delete"));
    if (self) keyboardBackToMenu(page.id);
}

void SharedPagesRepositoryView::keyboardBackToMenu(const QString& pageId) {
    // Acts only when the focus is on the view itself. If the user has moved on to another control,
    // taking the focus away would interrupt them.
    if (QApplication::focusWidget() != this) return;
    // Looked up by name because a redraw may have replaced the button. Rows removed by clear()
    // have no parent any more, so the search finds only the current one, or nothing if the page
    // has left the list.
    if (auto* menu = findChild<QToolButton*>(QStringLiteral("shared-page-menu-") + pageId);
        menu && menu->isVisible())
        menu->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<void> SharedPagesRepositoryView::share(SharedPageRecord page) {
    QPointer<SharedPagesRepositoryView> self(this);
    const auto repository = repository_;
    try {
        // Reads the page again, so the dialog starts from its present state and not from the copy
        // the row was drawn with. If no page comes back, no dialog is shown.
        const std::optional<SharedPageRecord> fresh = co_await repository->getPage(page.id);
        if (!fresh || !self) co_return;
        co_await showSharedPageShareDialog(this, *fresh, repository);
    } catch (const std::exception& failure) {
        if (self) showSnackBar(this, {userErrorMessage(failure)});
    }
}

QCoro::Task<void> SharedPagesRepositoryView::leaveOrDelete(SharedPageRecord page, bool deleting) {
    QPointer<SharedPagesRepositoryView> self(this);
    // Also the variable part of the translation keys: "delete" gives
    // shared.confirm.delete_message, shared.confirm.delete_title and shared.actions.delete.
    // Changing the word means changing those keys.
    const QString kind = deleting ? QStringLiteral("delete") : QStringLiteral("leave");
    const QString message =
        i18n::tr(QStringLiteral("shared.confirm.") + kind + QStringLiteral("_message"),
                 {{QStringLiteral("title"), page.title}});
    const QString title =
        i18n::tr(QStringLiteral("shared.confirm.") + kind + QStringLiteral("_title"));
    const QString action = i18n::tr(QStringLiteral("shared.actions.") + kind);
    const bool confirmed = co_await confirm(this, message, title, action);
    if (!confirmed || !self) co_return;
    const auto repository = repository_;
    try {
        if (deleting)
            co_await repository->deletePage(page.id);
        else
            co_await repository->leave(page.id);
        if (!self) co_return;
        // The editor closes without confirmExit(), as the user has just confirmed giving up the
        // page. pages_ is not touched here: the row goes when the subscription delivers a list
        // without it.
        if (selected_ && selected_->id == page.id) setSelected(std::nullopt);
        const QString done = deleting ? QStringLiteral("shared.messages.page_deleted")
                                      : QStringLiteral("shared.messages.left_page");
        showSnackBar(this, {i18n::tr(done)});
    } catch (const std::exception& failure) {
        if (self) showSnackBar(this, {userErrorMessage(failure)});
    }
}

}  // namespace vellumby
