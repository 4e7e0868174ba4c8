/*
 * Shows one page in an editor that switches between preview and edit, and keeps the typed text
 * saved. Typed text goes from the editor to changed(), which files it in the model and restarts
 * the autosave timer; the timer, the retry button, the mode toggle, leaving and picking images all
 * go through save(). That method lets one write run at a time, marked by running_, and saveOnce()
 * hands the text to the model and takes over the result. renderMode() and renderStatus() bring the
 * widgets in line with the state, so they follow its changes. The widget can be destroyed during a
 * co_await, hence the QPointer tests.
 */
#include "ui/pages/private_page_document.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "data/attachments/attachment_ui_adapter.h"
#include "data/network/local_addresses.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/errors/user_facing_error.h"
#include "ui/pages/page_image_views.h"
#include "ui/pages/pages_view_model.h"
#include "widgets/attachments/attachment_inline_list.h"
#include "widgets/breakpoint.h"
#include "widgets/buttons.h"
#include "widgets/material_icon.h"
#include "widgets/navigator.h"
#include "widgets/page_document_editor.h"
#include "widgets/snack_bar.h"

namespace vellumby {

namespace {

// No error code is passed on, so the user sees one general message that offers a retry, whatever
// was thrown.
QString genericFailure() {
    return userFacingErrorForCode(std::nullopt, {.retryable = true}).message();
}

}  // namespace

// model_ is taken from the member services_, since the parameter has been moved from by then.
PrivatePageDocument::PrivatePageDocument(PrivatePageRecord page, QWidget* header, Services services,
                                         QWidget* parent)
    : QWidget(parent),
      page_(std::move(page)),
      services_(std::move(services)),
      model_(services_.model) {
    setObjectName(QStringLiteral("page-document-") + page_.id);
    lastSaved_ = page_.content;
    // Text left unsaved by an earlier editor of this page wins over the stored content. lastSaved_
    // keeps the stored one: with "ab" stored and "abc" waiting, the editor opens with "abc".
    text_ = model_ ? model_->unsavedText(page_.id).value_or(page_.content) : page_.content;
    if (!services_.pickFiles) {
        // The input is a local of the coroutine, so it lives until the pick has completed. The
        // lambda captures nothing, so the coroutine does not lean on the closure after a
        // suspension.
        services_.pickFiles = [](AttachmentPickOptions options,
                                 QWidget* parent) -> QCoro::Task<AttachmentPickResult> {
            AttachmentInput input(nullptr, {}, &translations());
            co_return co_await input.pick(options, parent);
        };
    }

    autosave_ = new QTimer(this);
    autosave_->setSingleShot(true);
    autosave_->setInterval(kAutosaveDelayMs);
    // The returned task is dropped: a QCoro task starts at once and runs on without its owner. The
    // outcome reaches the user through the status row.
    connect(autosave_, &QTimer::timeout, this, [this] { save(); });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = new QHBoxLayout();
    top->setContentsMargins(12, 4, 8, 4);
    if (header) top->addWidget(header, 1);
    toggle_ = makeButton(ButtonStyle::text, QString());
    toggle_->setObjectName(QStringLiteral("page-mode-toggle"));
    connect(toggle_, &QPushButton::clicked, this, [this] { toggleMode(); });
    top->addWidget(toggle_);
    toggleWidth_ = new Breakpoint(this, kIconOnlyToggleWidth);
    connect(toggleWidth_, &Breakpoint::changed, this, [this] { renderMode(); });
    column->addLayout(top);

    PageDocumentEditorOptions options;
    options.readOnly = true;
    options.pickImages = [this] { return pickImages(); };
    options.imageBuilder = [this](const QUrl& source, std::optional<QString>,
                                  std::optional<QString>,
                                  bool publicOnly) { return imageView(source, publicOnly); };
    options.onOpenWikiLink = services_.onOpenWikiLink;
    options.highlightKeywords = model_ ? model_->highlightKeywords() : QStringList();
    editor_ = new PageDocumentEditor(text_, options);
    connect(editor_, &PageDocumentEditor::changed, this, &PrivatePageDocument::changed);
    column->addWidget(editor_, 1);

    auto* statusRow = new QHBoxLayout();
    statusRow->setContentsMargins(16, 2, 8, 6);
    error_ = new QLabel();
    error_->setObjectName(QStringLiteral("page-document-error"));
    theme::setTextRole(error_, theme::TextRole::error);
    error_->setWordWrap(true);
    statusRow->addWidget(error_, 1);
    retry_ = makeButton(ButtonStyle::text, i18n::tr(QStringLiteral("common.retry")));
    retry_->setObjectName(QStringLiteral("page-document-retry"));
    connect(retry_, &QPushButton::clicked, this, [this] { save(); });
    statusRow->addWidget(retry_);
    status_ = new QLabel();
    status_->setObjectName(QStringLiteral("page-document-status"));
    theme::setTextRole(status_, theme::TextRole::secondary);
    statusRow->addWidget(status_, 1);
    column->addLayout(statusRow);

    connect(&translations(), &TranslationService::localeChanged, this, [this] {
        retry_->setText(i18n::tr(QStringLiteral("common.retry")));
        // The stored error is already translated text, so it has to be made again in the new
        // language.
        if (saveError_) saveError_ = genericFailure();
        renderMode();
        renderStatus();
    });
    // These two touch the editor, the toggle and the status row, so they come after all of those
    // are built.
    renderMode();
    renderStatus();
}

PrivatePageDocument::~PrivatePageDocument() {
    autosave_->stop();
    // Unsaved text is saved in the background; a failure keeps it in the model for later.
    if (hasUnsavedText() && !running_ && model_) {
        // The lambda captures nothing and takes its values as parameters, which the coroutine
        // copies into its own frame. Captures would die with the temporary closure, and members
        // with this widget, while the save still runs.
        [](QPointer<PagesViewModel> model, PrivatePageRecord page,
           QString text) -> QCoro::Task<void> {
            try {
                if (model) co_await model->saveContent(page, text);
            } catch (const std::exception&) {
            }
        }(model_, page_, text_);
    }
}

bool PrivatePageDocument::autosavePending() const { return autosave_->isActive(); }

void PrivatePageDocument::setAutosaveDelay(int ms) { autosave_->setInterval(ms); }

void PrivatePageDocument::setHighlightKeywords(QStringList keywords) {
    editor_->setHighlightKeywords(std::move(keywords));
}

void PrivatePageDocument::changed(const QString& text) {
    // Preview does not count as typing, so text set by the code in that mode is not filed as
    // unsaved.
    if (!editing_) return;
    text_ = text;
    if (model_) model_->setUnsavedText(page_.id, text);
    // Starting a running timer begins the delay again, so it counts from the last change: with a
    // delay of 1000 ms, changes at 0 and 300 ms lead to one save at 1300 ms.
    autosave_->start();
    renderStatus();
}

// True means that nothing is left to save or that the write succeeded. A call during a running
// save waits for it and then calls save() again for what was typed since: while "ab" is written
// and "abc" typed, the second call stores "abc". If the running save fails, the waiting call fails
// too and does not try again.
QCoro::Task<bool> PrivatePageDocument::save() {
    QPointer<PrivatePageDocument> self(this);
    autosave_->stop();
    if (running_) {
        const auto running = running_;
        co_await running->done;
        if (!running->ok) co_return false;
        if (!self) co_return true;
        co_return co_await save();
    }
    if (!hasUnsavedText()) co_return true;
    // Shared between this call and those waiting on it, so they can still read the result after
    // the widget has gone.
    const auto running = std::make_shared<RunningSave>();
    running_ = running;
    renderStatus();
    const bool ok = co_await saveOnce(text_);
    // The result is set before the event, because waiters read it as soon as they wake. Both come
    // before the test of `self`, so that waiters wake even when the widget is gone.
    running->ok = ok;
    running->done.set();
    if (self) {
        if (running_ == running) running_.reset();
        renderStatus();
    }
    co_return ok;
}

// A failed save does not throw here: its result is dropped, and the error shows in the status row.
QCoro::Task<void> PrivatePageDocument::saveUnsavedText() { co_await save(); }

bool PrivatePageDocument::holdsUnsavedText() const { return hasUnsavedText(); }

QCoro::Task<bool> PrivatePageDocument::saveOnce(QString text) {
    QPointer<PrivatePageDocument> self(this);
    bool ok = false;
    PageSaveResult result;
    try {
        // Without a model `ok` stays false, so the text is treated as not saved.
        if (model_) {
            result = co_await model_->saveContent(page_, text);
            ok = true;
        }
    } catch (const std::exception&) {
    }
    if (self) {
        if (ok) {
            // The text of a page deleted meanwhile became a new page: the editor goes on in
            // that one at once, so what is typed next is saved there too and never makes
            // another page of its own.
            if (result.newPage) {
                page_ = *result.newPage;
                setObjectName(QStringLiteral("page-document-") + page_.id);
            }
            // The next save goes on from what this one wrote.
            page_.content = text;
            // The text that was written, not text_, which may have moved on during the write and
            // then still has to be saved.
            lastSaved_ = text;
            saveError_.reset();
            savedInConflict_ = result.outcome == PageSaveOutcome::awaitsDecision;
        } else {
            saveError_ = genericFailure();
        }
    }
    co_return ok;
}

QCoro::Task<void> PrivatePageDocument::toggleMode() {
    QPointer<PrivatePageDocument> self(this);
    // The button is off during a save; this also stops a call that comes another way.
    if (running_) co_return;
    // The button is off while the text is saved, which sends the keyboard on to the next control.
    const bool hadKeyboard = toggle_->hasFocus();
    if (editing_) {
        const bool saved = co_await save();
        // A failed save leaves the editor in edit mode, with the text and the error in view.
        if (!saved || !self) co_return;
    }
    editing_ = !editing_;
    renderMode();
    // Edit puts the keyboard in the text, Preview back on the button, unless the user has put it
    // elsewhere meanwhile.
    QWidget* focused = QApplication::focusWidget();
    if (!hadKeyboard || (focused && focused != this && !isAncestorOf(focused))) co_return;
    if (editing_) {
        editor_->textEdit()->setFocus(Qt::OtherFocusReason);
    } else {
        toggle_->setFocus(Qt::OtherFocusReason);
    }
}

void PrivatePageDocument::startEditing() {
    if (editing_) return;
    editing_ = true;
    renderMode();
}

// Returns false when the save failed or the widget went meanwhile, true otherwise, even if there
// was no page to pop.
QCoro::Task<bool> PrivatePageDocument::leave() {
    QPointer<PrivatePageDocument> self(this);
    if (hasUnsavedText() || running_) {
        const bool saved = co_await save();
        if (!saved || !self) co_return false;
    }
    // The save may have taken a while, so the navigator is asked now: it pops just when its
    // current page is this widget or holds it. The equality test is needed because isAncestorOf()
    // is false for the widget itself.
    if (Navigator* navigator = Navigator::of(this);
        navigator && navigator->canPop() && navigator->currentPage() &&
        (navigator->currentPage() == this || navigator->currentPage()->isAncestorOf(this))) {
        navigator->pop();
    }
    co_return true;
}

void PrivatePageDocument::keyPressEvent(QKeyEvent* event) {
    // Back navigation waits for unsaved text to be saved.
    if (event->key() == Qt::Key_Escape && (hasUnsavedText() || running_)) {
        // Accepted at once, which keeps the event from the parent widgets; leave() pops the page
        // itself when the save has succeeded.
        event->accept();
        leave();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PrivatePageDocument::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::BackButton && (hasUnsavedText() || running_)) {
        event->accept();
        leave();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void PrivatePageDocument::setPage(PrivatePageRecord page) {
    if (page.id == page_.id) {
        // An update from outside must not replace text being typed. page_ also stays as the editor
        // read it, because the next save hands it over as its starting point.
        if (hasUnsavedText() || running_) return;
        const bool contentChanged = page.content != page_.content;
        page_ = page;
        // A change of the title alone renews the record and leaves the editor's text untouched.
        if (!contentChanged) return;
        lastSaved_ = page.content;
        if (text_ != page.content) {
            text_ = page.content;
            editor_->setText(text_);
        }
        renderStatus();
        return;
    }
    // Otherwise the old page's timer would fire for the new one. What was typed into the old page
    // remains in the model under its id.
    autosave_->stop();
    page_ = std::move(page);
    setObjectName(QStringLiteral("page-document-") + page_.id);
    // Switched off before setText() below, so changed() ignores whatever the editor reports and
    // does not file it under the new id.
    editing_ = false;
    lastSaved_ = page_.content;
    text_ = model_ ? model_->unsavedText(page_.id).value_or(page_.content) : page_.content;
    saveError_.reset();
    savedInConflict_ = false;
    editor_->setText(text_);
    renderMode();
    renderStatus();
}

QCoro::Task<QStringList> PrivatePageDocument::pickImages() {
    QPointer<PrivatePageDocument> self(this);
    const bool saved = co_await save();
    if (!saved || !self || !services_.attachments) co_return QStringList();
    // Read after the save, which may have moved the editor to a new page, and then kept, so the
    // images go to the page the picker was opened for.
    const QString pageId = page_.id;
    try {
        const auto items = co_await firstOf(services_.attachments->watch(pageId));
        AttachmentPickOptions options;
        options.imagesOnly = true;
        options.existingCount = int(items.size());
        // What the page already holds goes along with the options: two attachments of 100 and 250
        // bytes give a count of 2 and 350 bytes.
        for (const AttachmentUiItem& item : items) options.existingBytes += item.record.sizeBytes;
        const AttachmentPickResult picked = co_await services_.pickFiles(options, this);
        if (!self) co_return QStringList();
        // Rejected files bring a message but do not stop the accepted ones from being added.
        if (!picked.rejected.isEmpty()) {
            showSnackBar(this, {i18n::tr(QStringLiteral("document_editor.image_rejected"))});
        }
        const auto records = co_await services_.attachments->add(
            pageId, RepositoryAttachmentParentType::page, picked.accepted);
        QStringList sources;
        for (const AttachmentRecord& record : records) {
            // The picture source the editor receives: a record with the id "7" becomes
            // "attachment:7".
            sources.append(QStringLiteral("attachment:") + record.id);
        }
        co_return sources;
    } catch (const std::exception&) {
    }
    if (self) showSnackBar(this, {genericFailure()});
    co_return QStringList();
}

QWidget* PrivatePageDocument::imageView(const QUrl& source, bool publicOnly) {
    // The user's own pictures come from wherever they point; one pasted from a shared page
    // keeps the rule it had there.
    return makePageEmbedImage(
        source, page_.id, services_.attachments, true,
        publicOnly ? RefusedPictureAddress(local_addresses::isLocal) : RefusedPictureAddress());
}

// The label and icon name the mode a click leads to, not the current one. In a narrow widget the
// text moves to the tooltip: while editing, the button shows just its icon and the tooltip has the
// "preview" label. The accessible name is set either way, so the button has a name without its
// text.
void PrivatePageDocument::renderMode() {
    editor_->setReadOnly(!editing_);
    const QString mode = editing_ ? QStringLiteral("preview") : QStringLiteral("edit");
    const QString label = i18n::tr(QStringLiteral("document_editor.") + mode);
    const bool iconOnly = !toggleWidth_->isWide();
    toggle_->setText(iconOnly ? QString() : label);
    toggle_->setToolTip(iconOnly ? label : QString());
    toggle_->setAccessibleName(label);
    toggle_->setIcon(
        material_icons::icon(editing_ ? QStringLiteral("visibility") : QStringLiteral("edit"),
                             QColor::fromRgb(theme::kPrimary)));
}

// The first state that holds is shown: typing during a save still reads as saving, and new text
// after a contested save reads as waiting. An earlier error comes before both, so it stays in view
// during a retry until a save succeeds.
QString PrivatePageDocument::statusText() const {
    if (saveError_) return *saveError_;
    const QString state = running_           ? QStringLiteral("saving")
                          : hasUnsavedText() ? QStringLiteral("waiting_to_save")
                          : savedInConflict_ ? QStringLiteral("saved_conflict")
                                             : QStringLiteral("saved");
    return i18n::tr(QStringLiteral("shared.editor.") + state);
}

void PrivatePageDocument::renderStatus() {
    toggle_->setEnabled(!running_);
    error_->setVisible(saveError_.has_value());
    retry_->setVisible(saveError_.has_value());
    status_->setVisible(!saveError_);
    if (saveError_) {
        error_->setText(*saveError_);
    } else {
        status_->setText(statusText());
    }
}

}  // namespace vellumby
