#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <optional>

#include "ui/search/search_content_source.h"

namespace vellumby {

class AttachmentUiAdapter;
class PageDocumentEditor;
class SearchNotePreview;

// The live preview of one search hit: the entries of a journal day as read-only note views,
// or a private page in the compact read-only page editor with the search words boxed in amber
// and its attachment images. Content taller than kMaxHeight is cut to that height and scrolled
// so that its first hit is in view. It takes neither pointer input nor focus: a click goes to
// the result list below it.
class SearchResultContent : public QWidget {
    Q_OBJECT
public:
    // The most a preview shows.
    static constexpr int kMaxHeight = 300;

    explicit SearchResultContent(std::shared_ptr<AttachmentUiAdapter> attachmentUi,
                                 QWidget* parent = nullptr);

    // Shows `preview` (notes or a page) with `keywords` highlighted; the same preview again (the
    // same live value, revision and words) changes nothing.
    void setContent(const SearchPreview& preview, const QStringList& keywords);

    // The height of the whole content at the current width.
    int contentHeight() const;
    // The height this preview takes: its content's, at most kMaxHeight.
    int previewHeight() const { return std::min(kMaxHeight, contentHeight()); }
    // How far the content is scrolled up to bring its first hit into view.
    int scrollOffset() const { return offset_; }
    // The live value shown and its revision.
    int revision() const { return revision_; }

    PageDocumentEditor* pageEditor() const { return page_; }
    const QList<SearchNotePreview*>& notePreviews() const { return notes_; }

signals:
    // The height the preview takes changed (content arrived, images loaded, another width).
    void previewHeightChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void clear();
    void showPage(const SearchPreview& preview, const QStringList& keywords);
    void showNotes(const SearchPreview& preview, const QStringList& keywords);
    void scheduleFit();
    // Sizes the content to the width, scrolls it to its first hit and tells a new height.
    void fit();
    // Where the first hit stands in the content's coordinates.
    std::optional<QRect> firstHit() const;
    void makeInert(QWidget* widget);

    std::shared_ptr<AttachmentUiAdapter> attachmentUi_;
    QWidget* content_;
    PageDocumentEditor* page_ = nullptr;
    QString pageId_;
    QList<SearchNotePreview*> notes_;
    SearchPreview::Kind kind_ = SearchPreview::Kind::fallback;
    int revision_ = -1;
    QStringList keywords_;
    int offset_ = 0;
    int reported_ = -1;
    int reportedWidth_ = -1;
    bool fitPending_ = false;
};

}  // namespace vellumby
