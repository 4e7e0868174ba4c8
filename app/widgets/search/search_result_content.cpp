/*
 * Shows a search result's page or notes as an inert preview, moved up when it is too long so that
 * the first hit is in view. `setContent` builds or updates the body and queues a `fit`, as do
 * later layout changes inside the body; a resize fits at once. `fit` lays the body out at the
 * current width, looks for the hit, shifts the body and reports a new height with
 * `previewHeightChanged`.
 */
#include "widgets/search/search_result_content.h"

#include <QChildEvent>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/pages/page_image_views.h"
#include "widgets/page_document_editor.h"
#include "widgets/page_search_highlight.h"
#include "widgets/search/search_note_preview.h"

namespace vellumby {

namespace {

constexpr int kNotesGap = 6;

}  // namespace

SearchResultContent::SearchResultContent(std::shared_ptr<AttachmentUiAdapter> attachmentUi,
                                         QWidget* parent)
    : QWidget(parent), attachmentUi_(std::move(attachmentUi)) {
    setObjectName(QStringLiteral("search-result-content"));
    // Covers the child widgets as well, so clicks and wheel turns go to what lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // The content moves under this widget's bounds; it is laid out by hand, not by a layout.
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("search-result-content-body"));
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kNotesGap);
    // Needed for the body's layout requests, which tell that its height may have changed.
    content_->installEventFilter(this);
    makeInert(content_);
}

// May run again over the same widgets: installing a filter that is already there does not make it
// run twice.
void SearchResultContent::makeInert(QWidget* widget) {
    // Every part of the preview, also those made later (embed views, attachment images), lets
    // the focus pass by.
    const auto inert = [this](QWidget* part) {
        part->setFocusPolicy(Qt::NoFocus);
        part->installEventFilter(this);
    };
    inert(widget);
    for (QWidget* part : widget->findChildren<QWidget*>()) inert(part);
}

// Deletes at once, and the layout drops deleted widgets by itself. Resetting the pointers matters,
// as `showPage` and `showNotes` decide by them whether there is something to reuse.
void SearchResultContent::clear() {
    delete page_;
    page_ = nullptr;
    pageId_.clear();
    qDeleteAll(notes_);
    notes_.clear();
}

void SearchResultContent::setContent(const SearchPreview& preview, const QStringList& keywords) {
    // The page id counts only for pages: two pages could share a revision number and still need a
    // redraw. For the other kinds the revision and the keywords decide.
    const bool samePage = preview.kind != SearchPreview::Kind::page || preview.pageId == pageId_;
    if (preview.kind == kind_ && preview.revision == revision_ && keywords == keywords_ &&
        samePage) {
        return;
    }
    kind_ = preview.kind;
    revision_ = preview.revision;
    keywords_ = keywords;
    switch (preview.kind) {
        case SearchPreview::Kind::page:
            showPage(preview, keywords);
            break;
        case SearchPreview::Kind::notes:
            showNotes(preview, keywords);
            break;
        case SearchPreview::Kind::fallback:
            clear();
            break;
    }
    // Widgets made by the switch above may accept focus until this pass. The fit is queued rather
    // than run here, so that pending layout work can come first.
    makeInert(content_);
    scheduleFit();
}

void SearchResultContent::showPage(const SearchPreview& preview, const QStringList& keywords) {
    // The same page keeps its editor and gets only the new text and search words; another page, or
    // one shown after notes, starts from an empty body.
    if (page_ && pageId_ == preview.pageId) {
        page_->setText(preview.pageContent);
        page_->setHighlightKeywords(keywords);
        return;
    }
    clear();
    pageId_ = preview.pageId;
    PageDocumentEditorOptions options;
    options.readOnly = true;
    options.compact = true;
    options.editorKey = QStringLiteral("search-preview-page-content");
    options.highlightKeywords = keywords;
    // Captures the page id and the adapter by value, so the builder does not depend on this
    // widget's members when the editor calls it.
    options.imageBuilder = [pageId = pageId_, attachments = attachmentUi_](
                               const QUrl& source, std::optional<QString>, std::optional<QString>,
                               bool) {
        return makePageEmbedImage(source, pageId, attachments, false);
    };
    page_ = new PageDocumentEditor(preview.pageContent, options, content_);
    // The card below shows through.
    page_->textEdit()->viewport()->setAutoFillBackground(false);
    content_->layout()->addWidget(page_);
}

void SearchResultContent::showNotes(const SearchPreview& preview, const QStringList& keywords) {
    // The body holds either a page or notes, never both.
    if (page_) clear();
    // Previews are reused only when the same ids come in the same order: a, b followed by b, a
    // differs at index 0 and is rebuilt.
    bool sameNotes = notes_.size() == preview.notes.size();
    for (qsizetype index = 0; sameNotes && index < notes_.size(); ++index) {
        sameNotes = notes_[index]->note().id == preview.notes[index].id;
    }
    if (!sameNotes) {
        clear();
        for (const JournalNoteRecord& note : preview.notes) {
            auto* view = new SearchNotePreview(note, keywords, attachmentUi_, content_);
            content_->layout()->addWidget(view);
            notes_ << view;
        }
        return;
    }
    for (qsizetype index = 0; index < notes_.size(); ++index) {
        notes_[index]->setNote(preview.notes[index], keywords);
    }
}

// The height the whole body wants at the present width, before any limit.
int SearchResultContent::contentHeight() const {
    // The compact page editor is as high as its text at its width.
    if (page_ && page_->hasDocument()) return page_->textEdit()->sizeHint().height();
    // At least 1, so that the layout is not asked for a height at width 0.
    const int width = std::max(1, this->width());
    return content_->hasHeightForWidth() ? content_->heightForWidth(width)
                                         : content_->sizeHint().height();
}

// Joins a burst of layout requests into one fit on the next turn of the event loop.
void SearchResultContent::scheduleFit() {
    if (fitPending_) return;
    fitPending_ = true;
    QPointer<SearchResultContent> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->fit();
    });
}

void SearchResultContent::resizeEvent(QResizeEvent*) { fit(); }

bool SearchResultContent::eventFilter(QObject* watched, QEvent* event) {
    // ChildPolished comes once the child is fully constructed, so a focus policy set in its
    // constructor is overridden. As every part carries this filter, children added deep inside are
    // caught too.
    if (event->type() == QEvent::ChildPolished) {
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
            makeInert(child);
    } else if (watched == content_ && event->type() == QEvent::LayoutRequest) {
        scheduleFit();
    }
    // The events are only observed; the parts still receive them.
    return QWidget::eventFilter(watched, event);
}

// The result is in the body's coordinates, so the current `offset_` does not affect it.
std::optional<QRect> SearchResultContent::firstHit() const {
    if (page_) {
        // The first of the boxes the editor paints over the hits.
        const QList<QRectF> boxes = page_->highlight()->boxes();
        if (boxes.isEmpty()) return std::nullopt;
        const QRect box = boxes.first().toAlignedRect();
        return QRect(page_->highlight()->mapTo(content_, box.topLeft()), box.size());
    }
    // The notes are asked from the top down, and the first with a hit answers.
    for (SearchNotePreview* note : notes_) {
        if (const auto hit = note->firstHitRect())
            return QRect(note->mapTo(content_, hit->topLeft()), hit->size());
    }
    return std::nullopt;
}

void SearchResultContent::fit() {
    // Cleared first, so that a layout request that comes during the fit can queue another.
    fitPending_ = false;
    const int width = this->width();
    // Without a width nothing can be laid out; the resize that brings one calls this again.
    if (width <= 0) return;
    const int height = contentHeight();
    // Laid out at this width first, so that the first hit is found where it will stand.
    content_->setGeometry(0, -offset_, width, height);
    int offset = 0;
    // Content that fits, or has no hit, shows from its top. Were `kMaxHeight` 300 and the content
    // 1000 high, a hit at 500 would give the offset 400, one at 50 would give 0, and one at 950
    // would stop at 700, where the content ends. This condition also keeps the clamp's upper bound
    // above 0.
    if (height > kMaxHeight) {
        if (const auto hit = firstHit()) {
            // The hit stands in the upper third of what shows.
            offset = std::clamp(hit->top() - kMaxHeight / 3, 0, height - kMaxHeight);
        }
    }
    offset_ = offset;
    content_->move(0, -offset_);
    const int wanted = previewHeight();
    // Reports only a real change. A listener that resizes this widget in answer leads back here
    // through `resizeEvent`; the values are stored before the signal, so that inner call finds
    // them equal and the loop ends.
    if (wanted != reported_ || width != reportedWidth_) {
        reported_ = wanted;
        reportedWidth_ = width;
        emit previewHeightChanged();
    }
}

}  // namespace vellumby
