#pragma once

#include <QHash>
#include <QListView>
#include <QPointer>
#include <QString>

#include "widgets/search/search_results_view.h"

namespace vellumby {

class SearchResultContent;
struct SearchPreview;

// The list of search results: every row is painted by SearchResultDelegate, and the live
// previews of the hits are real views laid over the rows that are in view. A view is made when
// its row comes into view and dropped when it leaves, so a list of any length holds only as
// many preview views as rows fit on the screen. A row keeps the height its preview had when it
// was last in view; one never seen takes an estimate from its text.
class SearchResultList : public QListView {
    Q_OBJECT
public:
    SearchResultList(SearchResultsModel* model, SearchResultPreviews* previews,
                     QWidget* parent = nullptr);

    // The height the live preview of `row` takes at `width`.
    int previewHeight(const SearchResultRow& row, const SearchPreview& preview, int width) const;
    // The preview views that exist now, top to bottom.
    QList<SearchResultContent*> previewViews() const;
    // The preview view over the row with this key, or none.
    SearchResultContent* previewView(const QString& rowKey) const;

protected:
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // Makes, places and drops the preview views to match the rows in view.
    void placePreviews();
    void measured(const QString& rowKey, SearchResultContent* view);

    SearchResultsModel* model_;
    SearchResultPreviews* previews_;
    QHash<QString, QPointer<SearchResultContent>> views_;
    struct Height {
        QString live;  // the key of the live value measured
        int width = 0;
        int revision = -1;
        int height = 0;
        bool measured = false;
    };
    mutable QHash<QString, Height> heights_;
    bool contentChangePending_ = false;
};

}  // namespace vellumby
