#include "widgets/flow_layout.h"

#include <QWidget>

namespace vellumby {

FlowLayout::FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), horizontalSpacing_(horizontalSpacing), verticalSpacing_(verticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    return items_.takeAt(index);
}

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const {
    // One row of everything, or of as many items as a row may hold.
    int width = 0;
    int height = 0;
    int inRow = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        height = qMax(height, hint.height());
        if (maxPerRow_ > 0 && inRow == maxPerRow_) continue;
        width += (width > 0 ? horizontalSpacing_ : 0) + hint.width();
        ++inRow;
    }
    const QMargins margins = contentsMargins();
    return QSize(width + margins.left() + margins.right(),
                 height + margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    // A row at the right or in the middle moves its items by the room left at its end, or half
    // of it.
    QList<QPair<QLayoutItem*, QRect>> row;
    const auto placeRow = [&](int end) {
        const int room = area.x() + area.width() - end;
        const int shift = rowAlignment_ & Qt::AlignRight     ? room
                          : rowAlignment_ & Qt::AlignHCenter ? room / 2
                                                             : 0;
        for (const auto& [item, place] : row) item->setGeometry(place.translated(shift, 0));
        row.clear();
    };
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    int inRow = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        // An item wider than the row takes the row; an item whose height follows its width
        // takes the height it needs at the width it gets.
        QSize hint = item->sizeHint().boundedTo(QSize(area.width(), QWIDGETSIZE_MAX));
        if (item->hasHeightForWidth()) hint.setHeight(item->heightForWidth(hint.width()));
        const bool full = maxPerRow_ > 0 && inRow == maxPerRow_;
        if (x > area.x() && (full || x + hint.width() > area.x() + area.width())) {
            if (apply) placeRow(x - horizontalSpacing_);
            x = area.x();
            y += rowHeight + verticalSpacing_;
            rowHeight = 0;
            inRow = 0;
        }
        if (apply) row.append({item, QRect(QPoint(x, y), hint)});
        x += hint.width() + horizontalSpacing_;
        rowHeight = qMax(rowHeight, hint.height());
        ++inRow;
    }
    if (apply) placeRow(x - horizontalSpacing_);
    const QMargins margins = contentsMargins();
    return y + rowHeight - rect.y() + margins.bottom();
}

}  // namespace vellumby
