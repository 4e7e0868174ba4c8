/*
 * Shows one shared page for reading and editing: a bar with title, save status and actions over a
 * body that is a spinner, a retry button or the document editor. The rules live in the controller;
 * its change signal leads to render, which sets the widgets again from the controller's state,
 * while typed text goes straight from the editor to the controller. Leaving, restoring a version
 * and answering a conflict are coroutines that open a dialog, wait, and act on the answer. The
 * page can be destroyed during such a wait, so they hold a QPointer to it and check that before
 * touching members again.
 */
#include "ui/shared_pages/shared_page_editor_page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtMath>
#include <algorithm>

#include "domain/shared_pages/shared_pages_exception.h"
#include "domain/shared_pages/shared_pages_repository.h"
#include "domain/shared_pages/shared_pages_transport.h"
#include "ui/app/tab_host_common.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/pages/page_image_views.h"
#include "ui/shared_pages/shared_page_history_list.h"
#include "ui/shared_pages/shared_page_images.h"
#include "utils/async_event.h"
#include "widgets/bottom_sheet.h"
#include "widgets/buttons.h"
#include "widgets/confirm_dialog.h"
#include "widgets/dialog.h"
#include "widgets/elided_line_label.h"
#include "widgets/material_icon.h"
#include "widgets/navigator.h"
#include "widgets/page_document_editor.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"

namespace vellumby {

namespace {

// Looks the key up at the moment of the call, so a widget that keeps the result keeps that
// language until its text is set again.
QString editorPageText(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

// The values travel through the dialog as plain ints and come back in a QVariant; confirmExit
// casts them back.
enum class UnsavedAction { stay, discard, save };

// The save status under the page's title takes at most this many lines.
constexpr int kSaveStatusLines = 3;

}  // namespace

// The order matters: widgets are built first, then the controller's signals are connected, then
// the first render runs, and start comes last so that whatever it emits finds its receivers. The
// argument has been moved from, so the body reads config_ only.
SharedPageEditorPage::SharedPageEditorPage(Config config, QWidget* parent)
    : QWidget(parent), config_(std::move(config)) {
    setObjectName(QStringLiteral("shared-page-editor-") + config_.controller.pageId);
    controller_ = new SharedPageEditorController(config_.controller, this);
    // A repository that does not also handle images gives null here. The editor then gets no image
    // picker, and attachment pictures show the unavailable label.
    images_ = std::dynamic_pointer_cast<SharedPageImagesRepository>(config_.controller.repository);
    if (images_) {
        imageLoads_ = new SharedPageImageLoads(images_, config_.controller.pageId, this);
    }
    // A picker given by the caller is kept. The default one has no captures and takes its options
    // by value, so what it needs lives in the coroutine's own frame while the file dialog is open.
    if (!config_.pickFiles) {
        config_.pickFiles = [](AttachmentPickOptions options,
                               QWidget* parent) -> QCoro::Task<AttachmentPickResult> {
            AttachmentInput input(nullptr, {}, &translations());
            co_return co_await input.pick(options, parent);
        };
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget();
    bar_ = bar;
    bar->setMinimumHeight(68);
    // The fixed vertical policy keeps the bar at the height its rows ask for, so the body takes
    // all the remaining space.
    bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* rows = new QVBoxLayout(bar);
    rows->setContentsMargins(8, 4, 8, 4);
    rows->setSpacing(0);
    auto* top = new QHBoxLayout();
    top_ = top;
    top->setContentsMargins(0, 0, 0, 0);
    rows->addLayout(top, 1);
    // The page's actions move to a row of their own under the title where the bar is too
    // narrow to hold them beside it.
    actions_ = new QHBoxLayout();
    actions_->setContentsMargins(0, 0, 0, 0);
    // The stretch comes first, so buttons that fitBar appends to this row sit at its right end.
    actions_->addStretch(1);
    rows->addLayout(actions_);
    back_ = makeIconButton(QStringLiteral("arrow_back"), editorPageText("common.back"));
    back_->setObjectName(QStringLiteral("shared-page-back"));
    // The handler is read at each click, so one set later through setOnBack works without
    // connecting again. Without a handler, back asks about unsaved text itself.
    connect(back_, &QToolButton::clicked, this, [this] {
        if (config_.onBack)
            config_.onBack();
        else
            back();
    });
    top->addWidget(back_);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(0);
    title_ = new ElidedLineLabel();
    title_->setObjectName(QStringLiteral("shared-page-title"));
    theme::setTextRole(title_, theme::TextRole::title);
    titles->addWidget(title_);
    status_ = new ElidedLineLabel();
    status_->setObjectName(QStringLiteral("shared-page-save-status"));
    // A failed save says how to try again: on a narrow window that takes more than one line.
    status_->setMaxLines(kSaveStatusLines);
    theme::setTextRole(status_, theme::TextRole::secondary);
    // The label has no click signal of its own that is used here; eventFilter turns clicks and
    // keys on it into another save.
    status_->installEventFilter(this);
    titles->addWidget(status_);
    top->addLayout(titles, 1);
    top->setAlignment(back_, Qt::AlignVCenter);
    mode_ = makeButton(ButtonStyle::text, QString());
    mode_->setObjectName(QStringLiteral("page-mode-toggle"));
    connect(mode_, &QPushButton::clicked, this, [this] {
        // Set before the call because a QCoro task runs at once up to its first wait, and a render
        // during that stretch must already find the flag.
        placeKeyboardAfterSwitch_ = true;
        controller_->toggleMode();
    });
    top->addWidget(mode_);
    share_ = makeIconButton(QStringLiteral("person_add"), editorPageText("shared.actions.share"));
    share_->setObjectName(QStringLiteral("shared-page-share"));
    connect(share_, &QToolButton::clicked, this, [this] {
        if (config_.onShare) config_.onShare(this);
    });
    top->addWidget(share_);
    history_ = makeIconButton(QStringLiteral("history"), editorPageText("shared.editor.history"));
    history_->setObjectName(QStringLiteral("shared-page-history"));
    connect(history_, &QToolButton::clicked, this, [this] { showHistory(); });
    top->addWidget(history_);
    column->addWidget(bar);

    // The order of the pages added below is fixed: 0 is loading, 1 is the failed load, 2 is the
    // content. render selects them by these numbers and also tests for 2 before it gives the text
    // the keyboard.
    body_ = new QStackedWidget();
    auto* loading = new QWidget();
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(new Spinner(), 0, Qt::AlignCenter);
    body_->addWidget(loading);

    auto* failed = new QWidget();
    auto* failedLayout = new QVBoxLayout(failed);
    // Created without text: render writes the load error on it, so the button is both the message
    // and the way to load again.
    retry_ = makeButton(ButtonStyle::tonal, QString());
    retry_->setObjectName(QStringLiteral("shared-page-retry"));
    retry_->setIcon(
        material_icons::icon(QStringLiteral("refresh"), QColor::fromRgb(theme::kOnTonal)));
    connect(retry_, &QPushButton::clicked, this, [this] { controller_->load(); });
    failedLayout->addWidget(retry_, 0, Qt::AlignCenter);
    body_->addWidget(failed);

    auto* content = new QWidget();
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    problem_ = new QLabel();
    problem_->setObjectName(QStringLiteral("shared-page-problem"));
    problem_->setWordWrap(true);
    problem_->setContentsMargins(16, 4, 16, 4);
    theme::setTextRole(problem_, theme::TextRole::error);
    contentLayout->addWidget(problem_);
    banner_ = new QLabel();
    banner_->setObjectName(QStringLiteral("shared-page-editing-banner"));
    banner_->setWordWrap(true);
    banner_->setContentsMargins(16, 8, 16, 8);
    banner_->setStyleSheet(
        QStringLiteral("background: %1; color: %2;")
            .arg(QColor::fromRgb(theme::kTonal).name(), QColor::fromRgb(theme::kOnTonal).name()));
    contentLayout->addWidget(banner_);
    PageDocumentEditorOptions options;
    // Starts locked; render opens the editor once the controller says the page is writable.
    options.readOnly = true;
    options.editorKey = QStringLiteral("shared-page-content-field");
    if (images_) options.pickImages = [this] { return pickImages(); };
    options.imageBuilder = [this](const QUrl& source, std::optional<QString>,
                                  std::optional<QString>, bool) { return imageView(source); };
    // Another member's pictures, wherever they are pasted, are never fetched from this computer
    // or a private network.
    options.publicPicturesOnly = true;
    editor_ = new PageDocumentEditor(QString(), options);
    // Text flows both ways between editor and controller: typing arrives through edited, and a
    // text the controller sets itself, such as a loaded page, comes back through textReplaced
    // below.
    connect(editor_, &PageDocumentEditor::changed, controller_,
            &SharedPageEditorController::edited);
    contentLayout->addWidget(editor_, 1);
    body_->addWidget(content);
    column->addWidget(body_, 1);

    connect(controller_, &SharedPageEditorController::textReplaced, editor_,
            &PageDocumentEditor::setText);
    connect(controller_, &SharedPageEditorController::changed, this, &SharedPageEditorPage::render);
    connect(controller_, &SharedPageEditorController::remoteUpdate, this,
            [this](const QString& ownerId) {
                showSnackBar(this, {i18n::tr(QStringLiteral("shared.editor.remote_update"),
                                             {{QStringLiteral("name"), ownerId}}),
                                    {},
                                    {},
                                    8000});
            });
    connect(
        controller_, &SharedPageEditorController::conflict, this,
        [this](const SharedPageEditorController::Conflict& conflict) { showConflict(conflict); });
    // Rendering again looks up the tool tips and the mode button's name in the new language.
    connect(&translations(), &TranslationService::localeChanged, this,
            &SharedPageEditorPage::render);
    render();
    controller_->start();
}

void SharedPageEditorPage::setOnBack(std::function<void()> onBack) {
    config_.onBack = std::move(onBack);
    // The back button of an embedded page is shown only when there is a handler, so its visibility
    // has to be worked out again.
    render();
}

// Sets the widgets from the controller's present state, so it may run any number of times and in
// any state. The one thing it consumes is placeKeyboardAfterSwitch_.
void SharedPageEditorPage::render() {
    back_->setVisible(config_.onBack || !config_.embedded);
    const auto& page = controller_->page();
    title_->setFullText(controller_->title());
    status_->setFullText(controller_->statusText());
    // A failed save is tried again from its status: a click, or Enter or Space once Tab has
    // reached it.
    status_->setCursor(controller_->problem() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    status_->setFocusPolicy(controller_->problem() ? Qt::StrongFocus : Qt::NoFocus);
    const bool editing = controller_->isEditing();
    mode_->setVisible(controller_->canEdit());
    mode_->setIcon(
        material_icons::icon(editing ? QStringLiteral("visibility") : QStringLiteral("edit"),
                             QColor::fromRgb(theme::kPrimary)));
    const bool locked = controller_->lockedByOther();
    // The mode cannot be switched while a switch or a save is running, or while another account
    // holds the lease.
    mode_->setEnabled(!controller_->isSwitchingMode() && !controller_->isSaving() && !locked);
    share_->setVisible(page && page->isOwner() && config_.onShare);
    // Must follow the visibility and status changes above, since fitBar measures just the buttons
    // that are not hidden and the status text as it now stands.
    fitBar();
    share_->setToolTip(editorPageText("shared.actions.share"));
    history_->setToolTip(editorPageText("shared.editor.history"));
    // Loading wins over an earlier load error, so a retry shows the spinner rather than the old
    // message.
    if (controller_->isLoading()) {
        body_->setCurrentIndex(0);
    } else if (controller_->loadError()) {
        retry_->setText(*controller_->loadError());
        body_->setCurrentIndex(1);
    } else {
        body_->setCurrentIndex(2);
    }
    problem_->setVisible(!editing && controller_->problem());
    problem_->setText(controller_->problem().value_or(QString()));
    banner_->setVisible(locked);
    banner_->setText(controller_->editingBannerText());
    editor_->setReadOnly(!controller_->isWritable());
    // Renders during the switch leave the flag set; the first one after it clears it, so later
    // renders, for instance after a save, do not move the keyboard.
    if (placeKeyboardAfterSwitch_ && !controller_->isSwitchingMode()) {
        placeKeyboardAfterSwitch_ = false;
        // The mode button was disabled while the mode switched, which sent the keyboard on to the
        // next control (the share button): the text takes it for editing, the button again for
        // preview, unless the user has put it elsewhere meanwhile.
        QWidget* focused = QApplication::focusWidget();
        // Focus that is nowhere, on the page itself or on something inside it may be moved; focus
        // elsewhere in the application stays where the user put it.
        if (!focused || focused == this || isAncestorOf(focused)) {
            if (editing && controller_->isWritable() && body_->currentIndex() == 2) {
                editor_->textEdit()->setFocus(Qt::OtherFocusReason);
            } else if (mode_->isVisible() && mode_->isEnabled()) {
                mode_->setFocus(Qt::OtherFocusReason);
            }
        }
    }
}

// Chooses between three layouts. Take back, share and history 40 wide, the mode button 40 bare and
// 90 named, a spacing of 6 and a short status. At width 400, 240 is left for title and mode, so
// the name fits (150 for the title). At 360 the name would leave 110, so the icon stands alone. At
// 260 even the icon leaves 60, so the actions go below, where 92 + 90 fits in 244 and the name
// returns.
void SharedPageEditorPage::fitBar() {
    // The mode button names the mode it switches to where the bar keeps room for the title
    // beside it; on a narrower bar it shows its icon alone, the name as its tool tip; and where
    // even that leaves the title only a few letters, the actions go to a row under the title,
    // the name shown again when that row holds it.
    constexpr int kLeastTitleWidth = 120;
    const QString label =
        i18n::tr(QStringLiteral("document_editor.") +
                 (controller_->isEditing() ? QStringLiteral("preview") : QStringLiteral("edit")));
    mode_->setToolTip(label);
    const QMargins margins = bar_->layout()->contentsMargins();
    const int spacing = std::max(0, top_->spacing());
    const int room = width() - margins.left() - margins.right();
    int actions = 0;
    int shownActions = 0;
    for (QWidget* part : {static_cast<QWidget*>(share_), static_cast<QWidget*>(history_)}) {
        // isHidden tells whether the button itself was hidden. isVisible would be false for every
        // button until the window is shown, and the first fit happens in the constructor.
        if (part->isHidden()) continue;
        ++shownActions;
        actions += part->sizeHint().width();
    }
    const bool withMode = !mode_->isHidden();
    if (withMode) ++shownActions;
    // Three shown buttons have two gaps. The mode button's gap is counted here, but its width is
    // not, as it depends on whether the name is shown.
    actions += spacing * std::max(0, shownActions - 1);
    const int lead = back_->isHidden() ? 0 : back_->sizeHint().width() + spacing;
    // The button is measured once with its name and once without, by setting each text and asking
    // for the size hint. It is left without text, and the name is put back below only where there
    // is room.
    if (mode_->text() != label) mode_->setText(label);
    const int named = withMode ? mode_->sizeHint().width() : 0;
    mode_->setText(QString());
    const int bare = withMode ? mode_->sizeHint().width() : 0;
    // The name never widens the window: the bar is fitted to the width it gets, not the other
    // way round (a window first laid out with the name beside the title would keep the
    // extra width after the name went).
    mode_->setMinimumWidth(mode_->sizeHint().width());
    // The save status under the title is read whole in at most kSaveStatusLines lines: lines
    // broken at words that are each as wide as this take the whole text.
    const QFontMetricsF statusMetrics(status_->font());
    qreal longestWord = 0;
    for (const QString& word : status_->fullText().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        longestWord = std::max(longestWord, statusMetrics.horizontalAdvance(word));
    // A line broken at words wastes less than the longest word, so each line holds at least the
    // width minus that word. A status 600 wide whose longest word is 80 needs 600 / 3 + 80 = 280:
    // three lines of at least 200 hold it.
    const int leastTitleWidth =
        std::max(kLeastTitleWidth,
                 qCeil(statusMetrics.horizontalAdvance(status_->fullText()) / kSaveStatusLines +
                       longestWord));
    // The width left for the title and the mode button if all actions stay in the top row; it can
    // be negative on a very narrow window.
    const int beside = room - lead - (shownActions > 0 ? spacing : 0) - actions;
    const bool below = shownActions > 0 && beside - bare < leastTitleWidth;
    const bool roomy = below ? actions + named <= room : beside - named >= leastTitleWidth;
    if (roomy) mode_->setText(label);
    QHBoxLayout* row = below ? actions_ : top_;
    // The three buttons move together, so the mode button alone tells which row holds them. Adding
    // a widget to a layout takes it out of its earlier one, and doing so only on a change of row
    // leaves the layouts alone during ordinary resizing.
    if (row->indexOf(mode_) < 0) {
        for (QWidget* part : {static_cast<QWidget*>(mode_), static_cast<QWidget*>(share_),
                              static_cast<QWidget*>(history_)}) {
            row->addWidget(part);
        }
    }
}

void SharedPageEditorPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitBar();
}

// Gives true when the page may be left, with the lease release already awaited, and false when the
// user stays, the save did not succeed or the page is gone. Text without changes is not asked
// about.
QCoro::Task<bool> SharedPageEditorPage::confirmExit() {
    QPointer<SharedPageEditorPage> self(this);
    // The controller is a child of the page, so the checks of self below cover this plain pointer
    // too.
    SharedPageEditorController* controller = controller_;
    if (!controller->isDirty()) {
        co_await controller->release();
        co_return true;
    }
    // Otherwise the autosave could store the text while the user is still deciding whether to
    // discard it.
    controller->stopAutosave();
    auto* dialog = new Dialog(this, editorPageText("shared.editor.unsaved_title"));
    dialog->setObjectName(QStringLiteral("shared-page-unsaved"));
    auto* message = new QLabel(editorPageText("shared.editor.unsaved_message"));
    message->setWordWrap(true);
    dialog->body()->addWidget(message);
    dialog->addButton(editorPageText("shared.editor.stay"), int(UnsavedAction::stay))
        ->setObjectName(QStringLiteral("shared-page-stay"));
    dialog->addButton(editorPageText("shared.editor.discard"), int(UnsavedAction::discard))
        ->setObjectName(QStringLiteral("shared-page-discard"));
    dialog
        ->addButton(editorPageText("common.save"), int(UnsavedAction::save), ButtonStyle::filled,
                    true)
        ->setObjectName(QStringLiteral("shared-page-exit-save"));
    const QVariant answer = co_await dialog->run();
    if (!self) co_return false;
    // A dialog closed without a button gives an invalid answer, which counts as staying.
    const auto action = answer.isValid() ? UnsavedAction(answer.toInt()) : UnsavedAction::stay;
    if (action == UnsavedAction::save) {
        // A save already under way (the autosave) is waited for, and what was typed after it
        // began is saved next, rather than the answer failing while that save runs.
        co_await saveUnsavedText();
        if (!self) co_return false;
        // Text still unsaved after the save, because it failed or met a conflict, falls through to
        // the end: the autosave is armed again and the page stays.
        if (!controller->isDirty()) {
            co_await controller->release();
            co_return true;
        }
    } else if (action == UnsavedAction::discard) {
        co_await controller->release();
        co_return true;
    }
    controller->rearmAutosaveIfDirty();
    co_return false;
}

// Returns no result: callers look at isDirty afterwards to learn whether everything was saved.
QCoro::Task<void> SharedPageEditorPage::saveUnsavedText() {
    QPointer<SharedPageEditorController> controller(controller_);
    if (controller->isSaving()) {
        // That save took the text as it was when it began; what came later is saved below.
        AsyncEvent ended;
        // Context object for both connections: when it goes out of scope after the wait they are
        // cut, so later changes no longer reach the lambdas.
        QObject guard;
        connect(controller, &SharedPageEditorController::changed, &guard,
                [controller, ended]() mutable {
                    // The changed signal comes for many reasons; only one that finds the save over
                    // ends the wait.
                    if (!controller || !controller->isSaving()) ended.set();
                });
        // Without this, a controller destroyed during its save would leave the coroutine waiting
        // for good. Afterwards the QPointer is null and the save below is skipped.
        connect(controller, &QObject::destroyed, &guard, [ended]() mutable { ended.set(); });
        co_await ended;
    }
    if (controller && controller->isDirty()) co_await controller->save();
}

bool SharedPageEditorPage::holdsUnsavedText() const {
    return controller_ && controller_->isDirty();
}

// Only unsaved text goes through confirmExit. Otherwise the route is left at once, and a lease
// still held is given back when the controller is destroyed.
QCoro::Task<void> SharedPageEditorPage::back() {
    QPointer<SharedPageEditorPage> self(this);
    if (controller_->isDirty()) {
        const bool leave = co_await confirmExit();
        if (!leave || !self) co_return;
    }
    leaveRoute();
}

void SharedPageEditorPage::leaveRoute() {
    // The question may have been open for a while, so the route is popped only if this page is
    // still the current one; another page on top is left alone.
    if (Navigator* navigator = Navigator::of(this); navigator && navigator->currentPage() == this)
        navigator->pop();
}

void SharedPageEditorPage::keyPressEvent(QKeyEvent* event) {
    // Back navigation asks first while the text is unsaved.
    if (event->key() == Qt::Key_Escape && controller_->isDirty()) {
        event->accept();
        back();
        return;
    }
    // Escape without unsaved text takes the ordinary path, so a parent can handle it.
    QWidget::keyPressEvent(event);
}

// Turns the status label into a retry button while there is a problem; without one its events pass
// untouched.
bool SharedPageEditorPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == status_ && controller_->problem()) {
        const auto* key =
            event->type() == QEvent::KeyPress ? static_cast<QKeyEvent*>(event) : nullptr;
        // Enter on the number pad carries the keypad modifier, so that one is allowed. With Ctrl,
        // Shift or Alt held the key is not taken as a retry.
        const bool pressed = key && !(key->modifiers() & ~Qt::KeypadModifier) &&
                             (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                              key->key() == Qt::Key_Space);
        if (event->type() == QEvent::MouseButtonRelease || pressed) {
            // Not awaited: the outcome shows when the controller reports its change and render
            // runs.
            controller_->save();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<void> SharedPageEditorPage::showHistory() {
    QPointer<SharedPageEditorPage> self(this);
    // The repository and the page id are copied before the wait, so the request does not depend on
    // the page staying alive.
    const auto repository = controller_->repository();
    const QString pageId = controller_->pageId();
    QList<SharedPageVersion> versions;
    try {
        versions = co_await repository->history(pageId);
    } catch (const std::exception& failure) {
        if (self) showSnackBar(this, {userErrorMessage(failure)});
        co_return;
    }
    if (!self) co_return;
    // The versions scroll in a list of their own, under a title that stays in view.
    auto* sheet = new BottomSheet(this, editorPageText("shared.editor.history"),
                                  BottomSheet::kDefaultMaxWidth, ModalCard::Content::fitted);
    sheet->setObjectName(QStringLiteral("shared-page-history-sheet"));
    // Read after the history has arrived, so the list is given the version the page has now, not
    // the one it had when the button was clicked.
    const auto& page = controller_->page();
    if (versions.isEmpty()) {
        auto* empty = new QLabel(editorPageText("shared.editor.history_empty"));
        empty->setAlignment(Qt::AlignCenter);
        theme::setTextRole(empty, theme::TextRole::secondary);
        sheet->body()->addWidget(empty);
    } else {
        auto* list = new SharedPageHistoryList(std::move(versions),
                                               page ? std::optional(page->version) : std::nullopt,
                                               controller_->canEdit());
        // Ends the sheet with the chosen version number, which becomes the answer of run below.
        connect(list, &SharedPageHistoryList::restoreChosen, sheet,
                [sheet](qint64 number) { sheet->finish(number); });
        // Sized from the window that holds the page: at a height of 1000 the list gets at least
        // 720 - 120 = 600.
        list->setMinimumHeight(int(window()->height() * 0.72) - 120);
        sheet->body()->addWidget(list);
    }
    const QVariant chosen = co_await sheet->run();
    // A sheet closed without a choice gives an invalid answer and nothing is restored.
    if (!self || !chosen.isValid()) co_return;
    co_await restoreVersion(chosen.toLongLong());
}

QCoro::Task<void> SharedPageEditorPage::restoreVersion(qint64 version) {
    QPointer<SharedPageEditorPage> self(this);
    if (!controller_->canEdit()) co_return;
    const QString message = i18n::tr(QStringLiteral("shared.editor.restore_message"),
                                     {{QStringLiteral("version"), QString::number(version)}});
    const QString title = editorPageText("shared.editor.restore_title");
    const QString action = editorPageText("shared.editor.restore");
    const bool confirmed = co_await confirm(this, message, title, action);
    // The right to edit is checked again because it may have been withdrawn while the question was
    // open.
    if (!confirmed || !self || !controller_->canEdit()) co_return;
    // The question promises that the current text stays in the history: text typed and not
    // saved yet is saved first. Text that cannot be saved stays on screen and nothing is
    // restored, since the restored version would replace it.
    if (controller_->isSaving() || controller_->isDirty()) {
        co_await saveUnsavedText();
        if (!self) co_return;
        if (controller_->isDirty()) {
            showSnackBar(this, {editorPageText("shared.editor.restore_unsaved")});
            co_return;
        }
    }
    try {
        co_await controller_->restore(version);
        if (self) showSnackBar(this, {editorPageText("shared.editor.restored")});
    } catch (const std::exception& failure) {
        // Another member's lease: the message says who is editing, not that something failed.
        if (self)
            showSnackBar(
                this, {SharedPageEditorController::isLeaseRefusal(failure) && controller_->problem()
                           ? *controller_->problem()
                           : userErrorMessage(failure)});
    }
}

// Gives the editor the sources of the uploaded images. An empty list stands for a refused lease, a
// lost right to edit, a page that is gone or a failure, the last with a message.
QCoro::Task<QStringList> SharedPageEditorPage::pickImages() {
    QPointer<SharedPageEditorPage> self(this);
    SharedPageEditorController* controller = controller_;
    if (!images_ || !controller->canEdit() || controller->lockedByOther()) co_return QStringList();
    // This copy keeps the repository alive through the uploads even if the page is destroyed
    // meanwhile.
    const auto images = images_;
    const QString pageId = controller->pageId();
    try {
        // The lease is taken before the file dialog opens, so nobody picks files only to learn
        // that another account is editing.
        const bool acquired = co_await controller->acquire();
        if (!acquired || !self) co_return QStringList();
        AttachmentPickOptions options;
        options.imagesOnly = true;
        const AttachmentPickResult picked = co_await config_.pickFiles(options, this);
        // The dialog can stay open for long, so the right to edit and the lock are looked at again
        // before anything is uploaded.
        if (!self || !controller->canEdit() || controller->lockedByOther()) co_return QStringList();
        // Every size is checked before the first upload, so that a refused pick leaves no
        // image on the server.
        for (const PendingAttachment& file : picked.accepted) {
            if (file.bytes.size() > shared_page_images::kMaxUploadBytes)
                throw SharedPagesException(QStringLiteral("object_too_large"), std::nullopt, false);
        }
        QStringList sources;
        for (const PendingAttachment& file : picked.accepted) {
            std::optional<QString> token;
            // Read anew for each file, because the lease can be renewed or dropped while the
            // previous upload is awaited.
            if (const auto& lease = controller->lease()) token = lease->token;
            const QString imageId = co_await images->uploadImage(
                pageId, file.bytes, shared_page_images::mimeTypeOf(file.name), token);
            if (!self) co_return QStringList();
            // Hands over the bytes already in memory under the new id, the same id imageView will
            // ask imageLoads_ for.
            imageLoads_->putLoaded(imageId, file.bytes);
            // An id of abc becomes attachment:abc, which imageView takes apart again: the scheme
            // selects the attachment view and the path gives back abc.
            sources.append(QStringLiteral("attachment:") + imageId);
        }
        co_return sources;
    } catch (const std::exception& failure) {
        if (self) showSnackBar(this, {userErrorMessage(failure)});
    }
    co_return QStringList();
}

// Chooses the view by the address's scheme. Anything other than a web address or an attachment,
// and an attachment when the repository has no images, ends at the unavailable label.
QWidget* SharedPageEditorPage::imageView(const QUrl& source) {
    const QString scheme = source.scheme().toLower();
    if (scheme == QLatin1String("attachment") && imageLoads_) {
        return new SharedPageImageView(imageLoads_, source.path());
    }
    if (scheme == QLatin1String("https") || scheme == QLatin1String("http")) {
        return makeNetworkImageView(source, config_.refusedPictureAddress,
                                    config_.resolvePictureHost);
    }
    auto* unavailable = new QLabel(translated("document_editor.image_unavailable"));
    unavailable->setObjectName(QStringLiteral("page-image-unavailable"));
    theme::setTextRole(unavailable, theme::TextRole::secondary);
    // render does not reach labels inside the document, so this one follows the language itself.
    // The label is also the connection's context, so the connection ends with it.
    connect(&translations(), &TranslationService::localeChanged, unavailable, [unavailable] {
        unavailable->setText(translated("document_editor.image_unavailable"));
    });
    return unavailable;
}

// Takes the conflict by value because the coroutine goes on after the signal that passed it has
// returned.
QCoro::Task<void> SharedPageEditorPage::showConflict(
    SharedPageEditorController::Conflict conflict) {
    QPointer<SharedPageEditorPage> self(this);
    // One question at a time: a save that meets the same conflict again while it is asked (the
    // save of the unsaved text when the window closes) only brings the server's newest version
    // to the question on screen, whose answer takes it.
    latestConflict_ = conflict;
    // Example: version 7 opens the question and version 8 arrives while it is open. The second
    // call stores 8 and returns, and the answer to the first is then applied to 8.
    if (conflictDialog_) co_return;
    enum Answer { keepEditing, useLatest, saveMine };
    auto* dialog = new Dialog(this, editorPageText("shared.editor.conflict_title"));
    dialog->setObjectName(QStringLiteral("shared-page-conflict"));
    auto* message = new QLabel(editorPageText("shared.editor.conflict_message"));
    message->setWordWrap(true);
    dialog->body()->addWidget(message);
    dialog->addButton(editorPageText("shared.editor.keep_editing"), int(keepEditing))
        ->setObjectName(QStringLiteral("shared-page-keep-editing"));
    dialog->addButton(editorPageText("shared.editor.use_latest"), int(useLatest))
        ->setObjectName(QStringLiteral("shared-page-use-latest"));
    dialog
        ->addButton(editorPageText("shared.editor.save_mine"), int(saveMine), ButtonStyle::filled,
                    true)
        ->setObjectName(QStringLiteral("shared-page-save-mine"));
    conflictDialog_ = dialog;
    const QVariant answer = co_await dialog->run();
    if (!self) co_return;
    // Cleared before the answer is carried out: saving the user's text can meet yet another
    // conflict, which must be able to open a new question.
    conflictDialog_ = nullptr;
    const SharedPageEditorController::Conflict latest = latestConflict_.value_or(conflict);
    latestConflict_.reset();
    // Closing the question without a button does the same as keepEditing: neither branch below
    // runs and the user's text stays as it is.
    if (!answer.isValid()) co_return;
    if (answer.toInt() == useLatest) controller_->useLatest(latest);
    if (answer.toInt() == saveMine) co_await controller_->saveMine(latest);
}

}  // namespace vellumby
