/*
 * Shows the private pages as one open editor, with a list beside it when wide and a selector
 * button above it when narrow. The first show subscribes to the model's pages; each new list is
 * stored and passed to `render`, which picks the page to show and updates sidebar, editor or empty
 * state from it. Choosing, adding and following links go through coroutines that change the model,
 * whose `changed` signal renders again. Since the view, editor or model can go away while a
 * coroutine waits, guarded pointers are checked after the waits. Focus and search hits meant for a
 * page not yet on show are kept as pending ids until its editor exists.
 */
#include "ui/app/pages_repository_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/attachments/attachment_input.h"
#include "data/attachments/attachment_ui_adapter.h"
#include "ui/app/tab_host_common.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/errors/user_facing_error.h"
#include "ui/pages/open_wiki_page.h"
#include "ui/pages/page_title_dialog.h"
#include "ui/pages/pages_view_model.h"
#include "ui/pages/private_page_document.h"
#include "widgets/bottom_sheet.h"
#include "widgets/breakpoint.h"
#include "widgets/buttons.h"
#include "widgets/confirm_dialog.h"
#include "widgets/elided_line_label.h"
#include "widgets/enter_opens_row.h"
#include "widgets/material_icon.h"
#include "widgets/page_document_editor.h"
#include "widgets/popup_menu.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"

namespace vellumby {

namespace {

// What the page menu's button tells the pointer and a screen reader.
QString pageOptionsName() {
    return i18n::tr(QStringLiteral("home.knowledge_base_page.note.tooltips.more"));
}

constexpr int kIdRole = Qt::UserRole + 1;
// The selector sheet's answer for its add button (page ids are UUIDs).
QString addChoice() { return QStringLiteral("add-page"); }

// Takes a view out of the layout and deletes it from the event loop (it may be in one of its
// own calls).
void retire(QWidget* view) {
    // Callers pass the editor or empty state without checking whether there is one.
    if (!view) return;
    view->hide();
    // Detaching also hides the old view from `findChild` at once, so a lookup of `page-options`
    // finds the button of the new header and not the one waiting for deletion.
    view->setParent(nullptr);
    view->deleteLater();
}

QListWidget* makePageList(const QString& objectName) {
    auto* list = new QListWidget();
    list->setObjectName(objectName);
    list->setWordWrap(true);
    list->setTextElideMode(Qt::ElideRight);
    list->setFrameShape(QFrame::NoFrame);
    list->setIconSize(QSize(20, 20));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setStyleSheet(
        QStringLiteral("QListWidget { background: transparent; }"
                       "QListWidget::item { border-radius: 8px; padding: 4px; }"
                       "QListWidget::item:selected { background: %1; color: %2; }")
            .arg(QColor::fromRgb(theme::kTonal).name(), QColor::fromRgb(theme::kOnTonal).name()));
    return list;
}

// The list's property: the viewport width its rows' heights were worked out for.
const char* const kFilledWidth = "filledWidth";

// The height of a row of the page list: at most two lines of title. `widths` keeps the titles'
// widths in the list's font.
QSize pageRowSize(const QListWidget* list, const QFontMetrics& metrics, const QString& title,
                  QHash<QString, int>& widths) {
    // Measuring text is the costly part, so each title is measured once and looked up afterwards.
    auto width = widths.constFind(title);
    if (width == widths.cend()) width = widths.insert(title, metrics.horizontalAdvance(title));
    // The 48 is taken off the viewport for what is not title text. At a viewport of 248 the text
    // has 200: a title 150 wide gives 1 line, one 450 wide gives 1 + 2 = 3, cut to 2. With a line
    // spacing of 16 the heights are 34 and 50. The inner `max` keeps a very narrow or not yet laid
    // out list from dividing by zero.
    return QSize(0, std::min(2, 1 + *width / std::max(1, list->viewport()->width() - 48)) *
                            metrics.lineSpacing() +
                        18);
}

// Works the rows' heights out anew for the list's width, unless they were for it already.
void refitPageRows(QListWidget* list) {
    const int width = list->viewport()->width();
    // A list never fitted has no such property, and an invalid variant differs from every width,
    // so its first call goes through.
    if (list->property(kFilledWidth) == QVariant(width)) return;
    list->setProperty(kFilledWidth, width);
    const QFontMetrics metrics(list->font());
    QHash<QString, int> widths;
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        item->setSizeHint(pageRowSize(list, metrics, item->text(), widths));
    }
}

// Keeps a page list's rows as high as their titles need at the width the list takes after
// it was filled (the selector's list is filled before its sheet lays it out).
class PageRowsRefit : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* list = qobject_cast<QListWidget*>(watched);
        if (list && event->type() == QEvent::Resize) {
            // Once the list has handed its viewport the new width.
            QPointer<QListWidget> resized(list);
            // The filter sees the resize before the list does, so measuring here would still use
            // the old viewport. The zero timer runs after the event has been handled.
            QTimer::singleShot(0, list, [resized] {
                if (resized) refitPageRows(resized);
            });
        }
        // The event is only watched; the list still has to handle its own resize.
        return false;
    }
};

// Scrolls the row of the page shown into view and makes it the current row, leaving the
// selection as it is.
void showPageRow(QListWidget* list, QListWidgetItem* item) {
    list->setCurrentItem(item, QItemSelectionModel::NoUpdate);
    list->scrollToItem(item);
}

// True when `list` shows `pages` as they are: their ids and titles in this order.
bool listShows(const QListWidget* list, const QList<PrivatePageRecord>& pages) {
    // Only ids, titles and their order count. A change in a page's content leaves the rows valid
    // and must not cause a rebuild.
    if (list->count() != pages.size()) return false;
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem* item = list->item(row);
        const PrivatePageRecord& page = pages[row];
        if (item->text() != page.title || item->data(kIdRole).toString() != page.id) return false;
    }
    return true;
}

// Brings a list in line with `pages` in one of two ways: rows that already match are adjusted in
// place, otherwise the list is emptied and filled again. `widthsFont` and `widths` belong to the
// caller and carry the measured titles from one call to the next.
void fillPageList(QListWidget* list, const QList<PrivatePageRecord>& pages,
                  const std::optional<QString>& selectedId, QString& widthsFont,
                  QHash<QString, int>& widths) {
    // Selecting and clearing rows from code must not be announced by the list as if the user had
    // done it.
    const QSignalBlocker blocker(list);
    const QFontMetrics metrics(list->font());
    // Widths hold for one font only, so another font empties the cache. The size limit drops
    // titles no longer in use, which pile up as pages are renamed: with 10 pages the cache is
    // emptied once it holds more than 120 entries.
    if (widthsFont != list->font().key() || widths.size() > 2 * pages.size() + 100) {
        widthsFont = list->font().key();
        widths.clear();
    }
    const int width = list->viewport()->width();
    // Compared before the property is overwritten on the next line; the other way round the width
    // would never seem changed.
    const bool widthChanged = list->property(kFilledWidth) != QVariant(width);
    list->setProperty(kFilledWidth, width);
    // A page saved with its title as it was (each pause in typing in it) leaves the list's rows,
    // its scroll place and its current row as they are; a page newly shown becomes the row in
    // view and the one the keyboard goes on from.
    if (listShows(list, pages)) {
        QListWidgetItem* newlyShown = nullptr;
        for (int row = 0; row < list->count(); ++row) {
            QListWidgetItem* item = list->item(row);
            if (widthChanged) item->setSizeHint(pageRowSize(list, metrics, item->text(), widths));
            // An empty `selectedId` equals no id, so every row is deselected then.
            const bool selected = selectedId == item->data(kIdRole).toString();
            // Only a row whose state differs is touched. A save of the page already selected
            // therefore leaves `newlyShown` empty and the list does not scroll.
            if (item->isSelected() != selected) {
                item->setSelected(selected);
                if (selected) newlyShown = item;
            }
        }
        if (newlyShown) showPageRow(list, newlyShown);
        return;
    }
    // Made only once a rebuild is certain, and shared by all the new rows.
    const QIcon icon =
        material_icons::icon(QStringLiteral("description"), QColor::fromRgb(theme::kSecondaryText));
    // Clearing loses the selection, the current row and the scroll place, which is why the
    // selected row is shown again at the end.
    list->clear();
    for (const PrivatePageRecord& page : pages) {
        auto* item = new QListWidgetItem(icon, page.title);
        item->setData(kIdRole, page.id);
        item->setToolTip(page.title);
        item->setSizeHint(pageRowSize(list, metrics, page.title, widths));
        list->addItem(item);
        // Has to follow `addItem`: an item that is in no list yet cannot be selected.
        if (selectedId == page.id) item->setSelected(true);
    }
    if (!list->selectedItems().isEmpty()) showPageRow(list, list->selectedItems().first());
}

}  // namespace

// Builds all three states of the screen but does not touch the model's data: the subscription
// waits for the first show.
PagesRepositoryView::PagesRepositoryView(PagesViewModel* model,
                                         std::shared_ptr<AttachmentUiAdapter> attachments,
                                         std::shared_ptr<AttachmentInput> input,
                                         RefreshHook refreshHook, QWidget* parent)
    : QWidget(parent),
      model_(model),
      attachments_(std::move(attachments)),
      input_(std::move(input)),
      refresh_(std::move(refreshHook)) {
    setObjectName(QStringLiteral("pages-repository-view"));
    breakpoint_ = new Breakpoint(this, kMinWideWidth);
    // Crossing the width limit needs a full render, not just other visibility, because a narrow
    // view falls back to the first page where a wide one shows none.
    connect(breakpoint_, &Breakpoint::changed, this, [this] { render(); });

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget();
    outer->addWidget(stack_);

    loading_ = new QWidget();
    auto* loadingLayout = new QVBoxLayout(loading_);
    loadingLayout->addWidget(new Spinner(32), 0, Qt::AlignCenter);
    stack_->addWidget(loading_);
    // An empty placeholder that holds the place in the stack until `render` puts the first error
    // view there.
    failed_ = new QWidget();
    stack_->addWidget(failed_);

    ready_ = new QWidget();
    auto* row = new QHBoxLayout(ready_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    sidebar_ = new QWidget();
    sidebar_->setFixedWidth(kSidebarWidth);
    auto* sideColumn = new QVBoxLayout(sidebar_);
    sideColumn->setContentsMargins(8, 8, 8, 8);
    auto* headingRow = new QHBoxLayout();
    sidebarHeading_ = new QLabel();
    theme::setTextRole(sidebarHeading_, theme::TextRole::title);
    headingRow->addWidget(sidebarHeading_, 1);
    QToolButton* refreshButton = makeIconButton(QStringLiteral("refresh"), QString());
    // `retranslate` finds this button and the add button by these names to give them their
    // tooltips, so the names must stay the same in both places.
    refreshButton->setObjectName(QStringLiteral("pages-refresh"));
    // The returned task is dropped on purpose in these handlers: a QCoro task starts at once and
    // runs to its end without being awaited.
    connect(refreshButton, &QToolButton::clicked, this, [this] { refresh(); });
    headingRow->addWidget(refreshButton);
    QToolButton* add = makeIconButton(QStringLiteral("add"), QString());
    add->setObjectName(QStringLiteral("pages-add"));
    connect(add, &QToolButton::clicked, this, [this] { addPage(); });
    headingRow->addWidget(add);
    sideColumn->addLayout(headingRow);
    sidebarList_ = makePageList(QStringLiteral("pages-sidebar"));
    connect(sidebarList_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { selectPage(item->data(kIdRole).toString()); });
    // Enter on a row takes the same path as a click, including the save of the open page.
    openRowsOnEnter(sidebarList_, [this](const QModelIndex& index) {
        selectPage(index.data(kIdRole).toString());
    });
    sideColumn->addWidget(sidebarList_, 1);
    row->addWidget(sidebar_);
    divider_ = new QFrame();
    divider_->setFixedWidth(1);
    divider_->setStyleSheet(
        QStringLiteral("background: %1;").arg(QColor::fromRgb(theme::kOutline).name()));
    row->addWidget(divider_);

    auto* main = new QWidget();
    auto* mainColumn = new QVBoxLayout(main);
    mainColumn->setContentsMargins(0, 0, 0, 0);
    mainColumn->setSpacing(0);
    selector_ = new QPushButton();
    selector_->setObjectName(QStringLiteral("pages-selector"));
    selector_->setFlat(true);
    selector_->setCursor(Qt::PointingHandCursor);
    auto* selectorRow = new QHBoxLayout(selector_);
    selectorRow->setContentsMargins(16, 8, 12, 8);
    auto* pageIcon = new MaterialIcon(QStringLiteral("description"), 22);
    pageIcon->setColour(QColor::fromRgb(theme::kPrimary));
    selectorRow->addWidget(pageIcon);
    selectorTitle_ = new ElidedLineLabel(QString());
    theme::setTextRole(selectorTitle_, theme::TextRole::title);
    selectorRow->addWidget(selectorTitle_, 1);
    selectorRow->addWidget(new MaterialIcon(QStringLiteral("expand_more"), 22));
    selector_->setMinimumHeight(48);
    connect(selector_, &QPushButton::clicked, this, [this] { showPageSelector(); });
    mainColumn->addWidget(selector_);
    pageArea_ = new QWidget();
    pageArea_->setMaximumWidth(kMaxContentWidth);
    auto* pageLayout = new QVBoxLayout(pageArea_);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto* centred = new QHBoxLayout();
    centred->addStretch(0);
    // The page area takes the width up to its maximum; beyond that the two empty stretches share
    // the rest and keep it centred.
    centred->addWidget(pageArea_, 1);
    centred->addStretch(0);
    mainColumn->addLayout(centred, 1);
    row->addWidget(main, 1);
    stack_->addWidget(ready_);

    connect(&translations(), &TranslationService::localeChanged, this, [this] { retranslate(); });
    // `started_` is still false here, so this sets texts without rendering.
    retranslate();
    stack_->setCurrentWidget(loading_);
    // The pages behind the spinner count in the screen's least width too: the sidebar shows
    // only in the wide layout from the start.
    sidebar_->setVisible(isWide());
    divider_->setVisible(isWide());
}

PagesRepositoryView::~PagesRepositoryView() = default;

void PagesRepositoryView::retranslate() {
    sidebarHeading_->setText(i18n::tr(QStringLiteral("home.knowledge_base_page.modes.pages")));
    if (auto* add = findChild<QToolButton*>(QStringLiteral("pages-add")))
        nameIconButton(add, i18n::tr(QStringLiteral("home.knowledge_base_page.pages.create")));
    if (auto* refresh = findChild<QToolButton*>(QStringLiteral("pages-refresh")))
        nameIconButton(refresh, i18n::tr(QStringLiteral("shared.refresh")));
    // This button lives in the editor's header and exists only while a page is open, hence the
    // check. The header is not rebuilt on a locale change, so the button is renamed in place.
    if (auto* options = findChild<QToolButton*>(QStringLiteral("page-options")))
        nameIconButton(options, pageOptionsName());
    // With no stored value the comparison in `renderPage` fails for both true and false, so an
    // empty state on show is rebuilt in the new language.
    emptyHasPages_.reset();
    if (started_) render();
}

void PagesRepositoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (started_) {
        // The sidebar is filled only while it is in view: a page selected meanwhile (a search
        // hit opened while the result list covered the tab) becomes its selected row now.
        if (state_ == LoadState::ready) renderSidebar(shownPage());
        return;
    }
    // Must be set before the next call, which otherwise only stores the model and returns.
    started_ = true;
    setViewModel(model_);
}

void PagesRepositoryView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5) {
        refresh();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Before the first show this only remembers the model. Afterwards it moves both connections and
// the page subscription over; the old connections are cut first so that the former model no longer
// causes renders here.
void PagesRepositoryView::setViewModel(PagesViewModel* model) {
    disconnect(modelConnection_);
    disconnect(keptConnection_);
    model_ = model;
    if (!started_) return;
    if (model_) {
        modelConnection_ = connect(model_, &PagesViewModel::changed, this, [this] { render(); });
        keptConnection_ =
            connect(model_, &PagesViewModel::keptAsNewPage, this, [this](PrivatePageRecord page) {
                showSnackBar(this, {i18n::tr(QStringLiteral("shared.editor.saved_as_new_page"),
                                             {{QStringLiteral("title"), page.title}})});
            });
    }
    listen();
}

// Starts the page subscription anew, for a new model as well as for a refresh. Without a model the
// old subscription ends and the screen stays as it was.
void PagesRepositoryView::listen() {
    subscription_.cancel();
    if (!model_) return;
    // The loading state is set and drawn before subscribing, so an answer given from within
    // `listen` would not be overwritten by it.
    state_ = LoadState::loading;
    render();
    QPointer<PagesRepositoryView> self(this);
    subscription_ = model_->pages().listen(
        [self](const QList<PrivatePageRecord>& pages) {
            if (!self) return;
            self->pages_ = pages;
            self->state_ = LoadState::ready;
            self->render();
        },
        [self](std::exception_ptr) {
            if (!self) return;
            // The last list stays in `pages_`, but `shownPage` gives nothing outside the ready
            // state, so it is not taken for current data.
            self->state_ = LoadState::failed;
            self->render();
        });
}

bool PagesRepositoryView::isWide() const { return breakpoint_->isWide(); }

// Gives the selected page if the list holds it. Otherwise a narrow view falls back to the first
// page and a wide one shows none. With pages A and B and a selected id that the list does not hold
// yet, narrow shows A and wide shows the empty state.
std::optional<PrivatePageRecord> PagesRepositoryView::shownPage() const {
    if (state_ != LoadState::ready) return std::nullopt;
    if (model_ && model_->selectedPageId()) {
        for (const PrivatePageRecord& page : pages_) {
            if (page.id == *model_->selectedPageId()) return page;
        }
    }
    if (!isWide() && !pages_.isEmpty()) return pages_.first();
    return std::nullopt;
}

// Draws the whole screen from the load state, the list, the model's selection and the width. It
// can be called at any time and repeatedly; the methods it calls keep what still fits.
void PagesRepositoryView::render() {
    if (state_ == LoadState::loading) {
        stack_->setCurrentWidget(loading_);
        return;
    }
    if (state_ == LoadState::failed) {
        // Built anew for each failure, so its texts follow the current language.
        auto* failed = new FeatureState(
            QStringLiteral("sync_problem"), i18n::tr(QStringLiteral("repository_ui.load_failed")),
            userFacingErrorForCode(std::nullopt, {.retryable = true}).message(),
            i18n::tr(QStringLiteral("common.retry")), [this] { refresh(); });
        failed->setObjectName(QStringLiteral("pages-stream-error"));
        // The new view takes the old one's position before the old one leaves the stack.
        // `removeWidget` does not delete, so that is done separately, and from the event loop
        // because a retry click on the old view may still be running.
        stack_->insertWidget(stack_->indexOf(failed_), failed);
        stack_->removeWidget(failed_);
        failed_->deleteLater();
        failed_ = failed;
        stack_->setCurrentWidget(failed_);
        return;
    }
    stack_->setCurrentWidget(ready_);
    const std::optional<PrivatePageRecord> shown = shownPage();
    const bool wide = isWide();
    sidebar_->setVisible(wide);
    divider_->setVisible(wide);
    // In a narrow view nothing is shown only when there are no pages, and then there is nothing to
    // choose from.
    selector_->setVisible(!wide && shown.has_value());
    if (shown) static_cast<ElidedLineLabel*>(selectorTitle_)->setFullText(shown->title);
    renderSidebar(shown);
    renderPage(shown);
    // Comes last because it may give the focus to a list row or to the empty state's button, which
    // the two calls before it create.
    focusAfterDelete();
}

void PagesRepositoryView::renderSidebar(const std::optional<PrivatePageRecord>& shown) {
    // Also false while the whole tab is hidden; `showEvent` then makes up for the skipped update.
    if (!sidebar_->isVisible()) return;
    fillPageList(sidebarList_, pages_, shown ? std::optional<QString>(shown->id) : std::nullopt,
                 titleWidthsFont_, titleWidths_);
}

// Leaves exactly one of editor and empty state in the page area. An editor is kept as long as the
// shown id stays the same and is replaced when the id changes.
void PagesRepositoryView::renderPage(const std::optional<PrivatePageRecord>& shown) {
    auto* layout = static_cast<QVBoxLayout*>(pageArea_->layout());
    if (!shown) {
        if (editor_) {
            retire(editor_);
            editor_ = nullptr;
            // The label belongs to the editor's header and goes with it, so both pointers are
            // cleared together.
            editorTitle_ = nullptr;
        }
        const bool hasPages = !pages_.isEmpty();
        // Renders are frequent, so the empty state is rebuilt only when the answer to whether
        // there are pages changes.
        if (!empty_ || emptyHasPages_ != hasPages) {
            retire(empty_);
            std::optional<QString> label;
            // The label for creating a first page is passed only when the list is empty; with
            // pages present the text just asks to select one.
            if (!hasPages)
                label = i18n::tr(QStringLiteral("home.knowledge_base_page.pages.create_first"));
            empty_ = new EmptyState(
                QStringLiteral("description"),
                i18n::tr(QStringLiteral("home.knowledge_base_page.pages.select_page")), label,
                [this] { addPage(); });
            empty_->setObjectName(QStringLiteral("pages-empty"));
            layout->addWidget(empty_);
            emptyHasPages_ = hasPages;
        }
        return;
    }
    if (empty_) {
        retire(empty_);
        empty_ = nullptr;
        emptyHasPages_.reset();
    }
    if (editor_ && editor_->page().id == shown->id) {
        editor_->setPage(*shown);
        // The title label was made here by `makeHeader`, so a rename has to be passed on to it
        // separately from the page record.
        if (editorTitle_) static_cast<ElidedLineLabel*>(editorTitle_)->setFullText(shown->title);
    } else {
        // Every page gets an editor of its own; the old one goes from the event loop, as this
        // may run inside one of its own calls.
        retire(editor_);
        PrivatePageDocument::Services services;
        services.model = model_;
        services.attachments = attachments_;
        if (input_) {
            // The lambda holds its own shared pointer, so the input outlives this view if the
            // retired editor still uses it.
            services.pickFiles = [input = input_](AttachmentPickOptions options, QWidget* parent) {
                return input->pick(options, parent);
            };
        }
        QPointer<PagesRepositoryView> self(this);
        services.onOpenWikiLink = [self](QString title) {
            if (self) self->followWikiLink(title);
        };
        // `makeHeader` also moves `editorTitle_` to the new label, away from the retired header.
        editor_ = new PrivatePageDocument(*shown, makeHeader(*shown), services);
        layout->addWidget(editor_);
    }
    // Must come before `revealAwaitedHit`, which goes to the first highlight and needs the
    // keywords in place.
    if (model_) editor_->setHighlightKeywords(model_->highlightKeywords());
    focusAwaitedPage();
    revealAwaitedHit();
}

// Called both by `render` and by `deletePage`, since either the new list or the end of the
// deletion can come first. While the list still holds the deleted id it returns and stays pending
// for the next render.
void PagesRepositoryView::focusAfterDelete() {
    if (!deletedPage_ || state_ != LoadState::ready) return;
    const auto& [id, row] = *deletedPage_;
    for (const PrivatePageRecord& page : pages_)
        if (page.id == id) return;
    deletedPage_.reset();
    if (sidebar_->isVisible() && sidebarList_->count() > 0) {
        sidebarList_->setCurrentRow(std::min(row, sidebarList_->count() - 1),
                                    QItemSelectionModel::NoUpdate);
        sidebarList_->setFocus(Qt::OtherFocusReason);
    } else if (selector_->isVisible()) {
        selector_->setFocus(Qt::OtherFocusReason);
    } else if (empty_) {
        if (auto* action = empty_->findChild<QPushButton*>(QStringLiteral("empty-state-action")))
            action->setFocus(Qt::OtherFocusReason);
    }
}

// Does nothing until the awaited page is in the editor. The id is cleared when it is served, so
// later renders do not pull the keyboard back.
void PagesRepositoryView::focusAwaitedPage() {
    if (!awaitedPageId_ || !editor_ || editor_->page().id != *awaitedPageId_) return;
    awaitedPageId_.reset();
    // A page just made has nothing to preview: it opens for writing.
    if (editor_->page().content.isEmpty()) editor_->startEditing();
    editor_->editor()->textEdit()->setFocus(Qt::OtherFocusReason);
}

// Besides building the header this sets `editorTitle_`, so it must be called only for the editor
// about to be shown.
QWidget* PagesRepositoryView::makeHeader(const PrivatePageRecord& page) {
    auto* header = new QWidget();
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* title = new ElidedLineLabel(page.title);
    title->setObjectName(QStringLiteral("page-title"));
    // A title wider than a narrow window's header goes on in a second line before it is cut.
    title->setMaxLines(2);
    theme::setTextRole(title, theme::TextRole::title);
    row->addWidget(title, 1);
    QToolButton* options = makeIconButton(QStringLiteral("more_vert"), pageOptionsName());
    options->setObjectName(QStringLiteral("page-options"));
    connect(options, &QToolButton::clicked, this, [this] { pageOptions(); });
    row->addWidget(options);
    editorTitle_ = title;
    return header;
}

// Asks for a choice, saves the open page and only then renames or deletes it. A failed save ends
// the action, for deleting too, and leaves the page open.
QCoro::Task<void> PagesRepositoryView::pageOptions() {
    QPointer<PagesRepositoryView> self(this);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("page-options-menu"));
    addChoice(menu, QStringLiteral("rename"),
              i18n::tr(QStringLiteral("repository_ui.page_rename")));
    addChoice(menu, QStringLiteral("delete"), i18n::tr(QStringLiteral("common.delete")));
    auto* button = findChild<QToolButton*>(QStringLiteral("page-options"));
    // Opens below the button's lower left corner, or at the pointer when the button cannot be
    // found.
    const QPoint at = button ? button->mapToGlobal(QPoint(0, button->height())) : QCursor::pos();
    const QString choice = co_await choose(menu, at);
    if (!self || choice.isEmpty() || !editor_) co_return;
    QPointer<PrivatePageDocument> editor(editor_);
    const bool saved = co_await editor->save();
    if (!saved || !self || !editor) co_return;
    // Read after the save, so that renaming and deleting work on the record the editor holds after
    // it and not on an older one.
    const PrivatePageRecord page = editor->page();
    if (choice == QLatin1String("rename")) {
        co_await renamePage(page);
    } else {
        co_await deletePage(page);
    }
}

// Saves the open page before the model moves on, because the render that follows replaces the
// editor. The id is taken by value: the list row it came from may be gone by the time the save
// ends.
QCoro::Task<void> PagesRepositoryView::selectPage(QString pageId) {
    QPointer<PagesRepositoryView> self(this);
    // A choice by the user replaces any focus still waiting for another page.
    awaitedPageId_.reset();
    if (editor_) {
        QPointer<PrivatePageDocument> editor(editor_);
        const bool saved = co_await editor->save();
        if (!self) co_return;
        if (!saved) {
            // The click has already moved the selection in the list. Rendering compares it with
            // the shown page and moves it back.
            render();  // the list marks the page still on show
            co_return;
        }
    }
    // The member is read again after the wait, since `setViewModel` may have changed it meanwhile.
    if (model_) model_->select(pageId);
}

QCoro::Task<void> PagesRepositoryView::addPage() {
    QPointer<PagesRepositoryView> self(this);
    QPointer<PagesViewModel> model(model_);
    if (!model) co_return;
    // Shared between this coroutine and the dialog's submit function, so it stays valid whichever
    // of them ends first. It stays empty when the dialog is closed without a page being made.
    auto created = std::make_shared<std::optional<QString>>();
    auto submit = [model, created](QString title) -> QCoro::Task<void> {
        if (!model) co_return;
        co_await model->addPage(title);
        // The id is taken from the model's selection, so this relies on `addPage` having selected
        // the new page.
        if (model) *created = model->selectedPageId();
    };
    co_await showPageTitleDialog(
        this, i18n::tr(QStringLiteral("home.knowledge_base_page.pages.new_page.title")),
        i18n::tr(QStringLiteral("home.knowledge_base_page.pages.new_page.create")), QString(),
        submit);
    if (!self || !*created) co_return;
    // The new page opens; the user goes on in it, now or once the page list brings it.
    focusPageWhenShown(**created);
}

QCoro::Task<void> PagesRepositoryView::renamePage(PrivatePageRecord page) {
    QPointer<PagesViewModel> model(model_);
    if (!model) co_return;
    // The page record is captured by value, so the rename refers to the page it was opened for
    // even if another is shown meanwhile. The new title reaches the screen through the page list,
    // not from here.
    auto submit = [model, page](QString title) -> QCoro::Task<void> {
        if (model) co_await model->rename(page, title);
    };
    co_await showPageTitleDialog(this, i18n::tr(QStringLiteral("repository_ui.page_rename")),
                                 i18n::tr(QStringLiteral("common.save")), page.title, submit);
}

QCoro::Task<void> PagesRepositoryView::deletePage(PrivatePageRecord page) {
    QPointer<PagesRepositoryView> self(this);
    const QString message = i18n::tr(QStringLiteral("repository_ui.page_delete_message"),
                                     {{QStringLiteral("title"), page.title}});
    const bool yes = co_await confirm(this, message,
                                      i18n::tr(QStringLiteral("repository_ui.page_delete_title")));
    if (!yes || !self || !model_) co_return;
    // Looked up before deleting, because the list may arrive without the page while the deletion
    // is running. For pages A, B and C, deleting B gives 1.
    int row = 0;
    while (row < pages_.size() && pages_[row].id != page.id) ++row;
    // The error text is kept and shown only after the check of `self`, as the view may have gone
    // during the wait.
    QString failure;
    try {
        co_await model_->deletePage(page);
    } catch (const std::exception& error) {
        failure = userErrorMessage(error);
    }
    if (!self) co_return;
    if (!failure.isEmpty()) {
        showSnackBar(this, {failure});
        co_return;
    }
    // The list may have brought the change already, or bring it later.
    deletedPage_ = std::make_pair(page.id, row);
    focusAfterDelete();
}

// Saves first, as opening the target replaces the editor the link was followed from. The title is
// a copy for the same reason. A failed save keeps the user on the page.
QCoro::Task<void> PagesRepositoryView::followWikiLink(QString title) {
    QPointer<PagesRepositoryView> self(this);
    if (editor_) {
        QPointer<PrivatePageDocument> editor(editor_);
        const bool saved = co_await editor->save();
        if (!saved || !self) co_return;
    }
    if (!model_) co_return;
    const bool opened = co_await openWikiPage(this, model_, title);
    if (!self || !opened || !model_ || !model_->selectedPageId()) co_return;
    // The editor that followed the link goes with its page: the keyboard goes on in the page the
    // link leads to instead of falling to the first button of the screen.
    focusPageWhenShown(*model_->selectedPageId());
}

// Tries at once and otherwise leaves the id for `renderPage` to serve. Only one id is held, so a
// newer request replaces an older one.
void PagesRepositoryView::focusPageWhenShown(QString pageId) {
    awaitedPageId_ = std::move(pageId);
    focusAwaitedPage();
}

// Works like `focusPageWhenShown` but with an id of its own, so a pending reveal and a pending
// focus do not displace each other.
void PagesRepositoryView::revealHitWhenShown(QString pageId) {
    awaitedHitPageId_ = std::move(pageId);
    revealAwaitedHit();
}

void PagesRepositoryView::revealAwaitedHit() {
    if (!awaitedHitPageId_ || !editor_ || editor_->page().id != *awaitedHitPageId_) return;
    // Cleared before revealing, so each request moves the text once and later renders leave the
    // user's scroll place alone.
    awaitedHitPageId_.reset();
    editor_->editor()->revealFirstHighlight();
}

QCoro::Task<void> PagesRepositoryView::refresh() {
    QPointer<PagesRepositoryView> self(this);
    // Subscribing again is what recovers from a failed list, so it happens first and does not
    // depend on the hook. Without a hook it is the whole refresh.
    listen();
    if (!refresh_) co_return;
    QString failure;
    try {
        co_await refresh_();
    } catch (const std::exception& error) {
        failure = userErrorMessage(error);
    }
    if (!self || failure.isEmpty()) co_return;
    // The message may outlast the view, so its retry goes through the guarded pointer.
    SnackBarMessage message{failure, i18n::tr(QStringLiteral("common.retry")), [self] {
                                if (self) self->refresh();
                            }};
    showSnackBar(this, message);
}

QCoro::Task<void> PagesRepositoryView::showPageSelector() {
    QPointer<PagesRepositoryView> self(this);
    // The list of pages scrolls by itself.
    auto* sheet =
        new BottomSheet(this, {}, BottomSheet::kDefaultMaxWidth, ModalCard::Content::fitted);
    sheet->setObjectName(QStringLiteral("pages-selector-sheet"));
    auto* headingRow = new QHBoxLayout();
    auto* heading = new QLabel(i18n::tr(QStringLiteral("home.knowledge_base_page.modes.pages")));
    theme::setTextRole(heading, theme::TextRole::title);
    headingRow->addWidget(heading, 1);
    QToolButton* add = makeIconButton(
        QStringLiteral("add"), i18n::tr(QStringLiteral("home.knowledge_base_page.pages.create")));
    add->setObjectName(QStringLiteral("pages-selector-add"));
    // The add button closes the sheet with a fixed answer instead of opening the dialog itself, so
    // the title dialog appears only after the sheet is done.
    connect(add, &QToolButton::clicked, sheet, [sheet] { sheet->finish(addChoice()); });
    headingRow->addWidget(add);
    sheet->body()->addLayout(headingRow);
    QListWidget* list = makePageList(QStringLiteral("pages-selector-list"));
    // The filter is a child of the list and is deleted with it.
    list->installEventFilter(new PageRowsRefit(list));
    // A window 800 high gives the list at least 800 / 2 - 120 = 280.
    list->setMinimumHeight(window()->height() / 2 - 120);
    // The sheet has not laid the list out yet, so these heights are provisional and the filter
    // corrects them. The title widths are shared with the sidebar.
    fillPageList(list, pages_, model_ ? model_->selectedPageId() : std::nullopt, titleWidthsFont_,
                 titleWidths_);
    connect(list, &QListWidget::itemClicked, sheet,
            [sheet](QListWidgetItem* item) { sheet->finish(item->data(kIdRole).toString()); });
    openRowsOnEnter(
        list, [sheet](const QModelIndex& index) { sheet->finish(index.data(kIdRole).toString()); });
    sheet->body()->addWidget(list);
    // Waits until the sheet closes. An invalid answer means that nothing was chosen, and the page
    // stays as it is.
    const QVariant answer = co_await sheet->run();
    if (!self || !answer.isValid()) co_return;
    if (answer.toString() == addChoice()) {
        co_await addPage();
    } else {
        co_await selectPage(answer.toString());
    }
}

}  // namespace vellumby
