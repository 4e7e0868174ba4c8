#pragma once

#include <QHash>
#include <QListView>
#include <QPointer>
#include <QString>
#include <optional>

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

    void doItemsLayout() override;

protected:
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // What the user sees: the first row in view and where it stands, and whether the list is
    // scrolled to its end.
    struct Place {
        QString rowKey;
        int top = 0;
        bool atEnd = false;
    };
    std::optional<Place> shownPlace() const;
    // Makes, places and drops the preview views to match the rows in view.
    void placePreviews();
    void measured(const QString& rowKey, SearchResultContent* view);

    SearchResultsModel* model_;
    SearchResultPreviews* previews_;
    QHash<QString, QPointer<SearchResultContent>> views_;
    // A preview's height at a width, by row key: the live value's key and its revision.
    struct Height {
        QString live;
        int width = 0;
        int revision = -1;
        int height = 0;
    };
    // Heights the views measured, and those estimated from the text for rows not yet seen (or
    // not yet at this width).
    QHash<QString, Height> measured_;
    mutable QHash<QString, Height> estimates_;
    bool contentChangePending_ = false;
};

}  // namespace vellumby
