#pragma once

#include <QLayout>
#include <QList>

namespace vellumby {

// Lays its items out in rows, left to right, starting a new row when the next item would not
// fit the width (chips, tags), or once it holds the most items a row may hold. Its height
// follows its width. Rows start at the left edge, or
// stand at the right edge or in the middle as their alignment says (a row of actions).
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int horizontalSpacing = 8,
                        int verticalSpacing = 8);
    ~FlowLayout() override;

    int horizontalSpacing() const { return horizontalSpacing_; }
    int verticalSpacing() const { return verticalSpacing_; }
    // Qt::AlignLeft (the default), Qt::AlignRight or Qt::AlignHCenter.
    void setRowAlignment(Qt::Alignment alignment) { rowAlignment_ = alignment; }
    // At most `count` items a row where the width has room for more (a grid of swatches that
    // keeps its columns in a wide card and wraps in a narrow one); 0, the default, for no limit.
    void setMaxPerRow(int count) {
        maxPerRow_ = count;
        invalidate();
    }

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items within `rect` (only measures when `apply` is false); gives the height
    // used.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    int horizontalSpacing_;
    int verticalSpacing_;
    Qt::Alignment rowAlignment_ = Qt::AlignLeft;
    int maxPerRow_ = 0;
};

}  // namespace vellumby
