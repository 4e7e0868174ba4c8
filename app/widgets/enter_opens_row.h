#pragma once

#include <functional>

class QAbstractItemView;
class QModelIndex;

namespace vellumby {

// Enter or Return in `view` runs `open` with the view's current row, as a click on that row
// does: the keyboard's way to open what a list shows. The lists open rows on a click only (not
// on the view's activation, which a double click also raises), so nothing opens twice.
void openRowsOnEnter(QAbstractItemView* view, std::function<void(const QModelIndex&)> open);

}  // namespace vellumby
