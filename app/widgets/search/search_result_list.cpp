#include "widgets/search/search_result_list.h"

#include <QSet>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>

#include "domain/documents/page_content.h"
#include "utils/path_utils.h"
#include "widgets/search/search_result_content.h"

namespace vellumby {

namespace {

// Enough text to fill a preview at any width.
constexpr qsizetype kEstimatedChars = 4000;
// The page editor's margin around its text; the note view's above and below its text.
constexpr int kEstimatedPageMargin = 12;
constexpr int kEstimatedNoteMargin = 10;
constexpr int kEstimatedNotesGap = 6;

int estimatedTextHeight(const QString& text, const QFont& font, int width) {
    QTextDocument document;
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    document.setPlainText(text.left(kEstimatedChars));
    document.setTextWidth(std::max(40, width));
    return int(document.size().height());
}

// The height a preview will take, from its text alone (before its view has been on screen).
int estimatedHeight(const SearchPreview& preview, const QFont& font, int width) {
    int height = 0;
    if (preview.kind == SearchPreview::Kind::page) {
        // A page with images or rules is taken to fill the preview.
        if (preview.pageContent.contains(QLatin1String("\"_type\"")))
            return SearchResultContent::kMaxHeight;
        height = estimatedTextHeight(PageContent::plainText(preview.pageContent).trimmed(), font,
                                     width - 2 * kEstimatedPageMargin) +
                 2 * kEstimatedPageMargin;
    } else {
        for (const JournalNoteRecord& note : preview.notes) {
            if (height > 0) height += kEstimatedNotesGap;
            height += estimatedTextHeight(
                          PathUtils::removeManagedAttachmentLinks(note.rawContent).trimmed(), font,
                          width) +
                      2 * kEstimatedNoteMargin;
            if (height >= SearchResultContent::kMaxHeight) break;
        }
    }
    return std::min(SearchResultContent::kMaxHeight, height);
}

}  // namespace

SearchResultList::SearchResultList(SearchResultsModel* model, SearchResultPreviews* previews,
                                   QWidget* parent)
    : QListView(parent), model_(model), previews_(previews) {
    setModel(model_);
}

int SearchResultList::previewHeight(const SearchResultRow& row, const SearchPreview& preview,
                                    int width) const {
    const QString live = SearchResultPreviews::keyOf(row.result);
    auto it = heights_.find(row.key);
    if (it != heights_.end() && it->live == live && it->width == width &&
        it->revision == preview.revision) {
        return it->height;
    }
    // A height measured at this width for an earlier revision is closer than an estimate.
    if (it != heights_.end() && it->measured && it->live == live && it->width == width)
        return it->height;
    const int height = estimatedHeight(preview, font(), width);
    heights_.insert(row.key, {live, width, preview.revision, height, false});
    return height;
}

QList<SearchResultContent*> SearchResultList::previewViews() const {
    QList<SearchResultContent*> views;
    for (const auto& view : views_) {
        if (view) views << view;
    }
    std::sort(views.begin(), views.end(),
              [](SearchResultContent* a, SearchResultContent* b) { return a->y() < b->y(); });
    return views;
}

SearchResultContent* SearchResultList::previewView(const QString& rowKey) const {
    return views_.value(rowKey);
}

void SearchResultList::updateGeometries() {
    QListView::updateGeometries();
    placePreviews();
}

void SearchResultList::scrollContentsBy(int dx, int dy) {
    // (The views move with the viewport's contents.)
    QListView::scrollContentsBy(dx, dy);
    placePreviews();
}

void SearchResultList::placePreviews() {
    if (!previews_) return;
    auto* delegate = static_cast<SearchResultDelegate*>(itemDelegate());
    const QRect area = viewport()->rect();
    QSet<QString> shown;
    for (int index = 0; index < model_->rowCount(); ++index) {
        const SearchResultRow& row = model_->row(index);
        if (row.kind != SearchResultRow::Kind::card || shown.contains(row.key)) continue;
        const QRect rect = visualRect(model_->index(index));
        if (!rect.isValid() || !rect.intersects(area)) continue;
        const SearchPreview preview = previews_->preview(row.result);
        if (preview.kind == SearchPreview::Kind::fallback) continue;
        const QRect body = delegate->previewRect(row, preview, font(), rect.width());
        if (body.isNull()) continue;
        shown.insert(row.key);
        QPointer<SearchResultContent>& view = views_[row.key];
        if (!view) {
            view = new SearchResultContent(previews_->attachmentUi(), viewport());
            view->setObjectName(QStringLiteral("search-preview-") + row.key);
            const QString key = row.key;
            connect(view, &SearchResultContent::previewHeightChanged, this,
                    [this, key, view = view.data()] { measured(key, view); });
        }
        view->setContent(preview, row.keywords);
        view->setGeometry(body.translated(rect.topLeft()));
        view->show();
    }
    for (auto it = views_.begin(); it != views_.end();) {
        if (shown.contains(it.key()) && it.value()) {
            ++it;
            continue;
        }
        delete it.value();
        it = views_.erase(it);
    }
}

void SearchResultList::measured(const QString& rowKey, SearchResultContent* view) {
    const int row = [&] {
        for (int index = 0; index < model_->rowCount(); ++index) {
            if (model_->row(index).key == rowKey) return index;
        }
        return -1;
    }();
    if (row < 0) return;
    const Height height{SearchResultPreviews::keyOf(model_->row(row).result), view->width(),
                        view->revision(), view->previewHeight(), true};
    const Height known = heights_.value(rowKey);
    if (known.measured && known.live == height.live && known.width == height.width &&
        known.revision == height.revision && known.height == height.height) {
        return;
    }
    const bool moved = known.height != height.height || known.width != height.width;
    heights_.insert(rowKey, height);
    if (!moved || contentChangePending_) return;
    // The rows take their new heights once the views have settled.
    contentChangePending_ = true;
    QTimer::singleShot(0, this, [this] {
        contentChangePending_ = false;
        model_->contentChanged();
    });
}

}  // namespace vellumby
