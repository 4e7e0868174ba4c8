#include "widgets/search/search_result_list.h"

#include <QScrollBar>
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
    // A height measured at this width, also for an earlier revision, is closer than an
    // estimate; an estimate made for another width never replaces it.
    const auto measured = measured_.constFind(row.key);
    if (measured != measured_.cend() && measured->live == live && measured->width == width)
        return measured->height;
    const auto estimate = estimates_.constFind(row.key);
    if (estimate != estimates_.cend() && estimate->live == live && estimate->width == width &&
        estimate->revision == preview.revision) {
        return estimate->height;
    }
    const int height = estimatedHeight(preview, font(), width);
    estimates_.insert(row.key, {live, width, preview.revision, height});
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

std::optional<SearchResultList::Place> SearchResultList::shownPlace() const {
    // Read from the last layout: the rows still stand where they are shown.
    const QScrollBar* bar = verticalScrollBar();
    if (bar->maximum() <= 0) return std::nullopt;
    const QModelIndex top = indexAt(QPoint(viewport()->width() / 2, 0));
    if (!top.isValid()) return std::nullopt;  // no layout yet (a new list)
    return Place{model_->row(top.row()).key, visualRect(top).top(), bar->value() == bar->maximum()};
}

void SearchResultList::doItemsLayout() {
    // Rows that take new heights (a preview measured, content arrived, a day unfolded) leave
    // in view what was in view: the end of the list, or the first row where it stood.
    const std::optional<Place> place = shownPlace();
    QListView::doItemsLayout();
    if (!place) return;
    QScrollBar* bar = verticalScrollBar();
    if (place->atEnd) {
        bar->setValue(bar->maximum());
        return;
    }
    for (int index = 0; index < model_->rowCount(); ++index) {
        if (model_->row(index).key != place->rowKey) continue;
        bar->setValue(bar->value() + visualRect(model_->index(index)).top() - place->top);
        return;
    }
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
    if (model_->rowCount() == 0) {
        // The list between two searches (a changed query empties it until its search has run):
        // the views wait for the rows that come back.
        for (const auto& view : std::as_const(views_))
            if (view) view->hide();
        return;
    }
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
    const SearchResultRow& shown = model_->row(row);
    const Height height{SearchResultPreviews::keyOf(shown.result), view->width(), view->revision(),
                        view->previewHeight()};
    const Height known = measured_.value(rowKey);
    if (known.live == height.live && known.width == height.width &&
        known.revision == height.revision && known.height == height.height) {
        return;
    }
    const bool moved = !(known.live == height.live && known.width == height.width &&
                         known.height == height.height);
    measured_.insert(rowKey, height);
    if (!moved || contentChangePending_) return;
    // The rows take their new heights once the views have settled.
    contentChangePending_ = true;
    QTimer::singleShot(0, this, [this] {
        contentChangePending_ = false;
        model_->contentChanged();
    });
}

}  // namespace vellumby
