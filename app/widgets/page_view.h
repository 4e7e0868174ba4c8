#pragma once

#include <QWidget>
#include <vector>

class QVariantAnimation;

namespace vellumby {

// Pages side by side, one filling the view at a time, that the user swipes (drags with the
// mouse or a finger) or steps through with the arrow keys and `animateToPage`. The current
// index is the page that fills most of the view, so it changes during a swipe.
class PageView : public QWidget {
    Q_OBJECT
public:
    explicit PageView(QWidget* parent = nullptr);

    // Adds a page at the end and takes ownership of it.
    void addPage(QWidget* page);
    int count() const { return int(pages_.size()); }
    QWidget* page(int index) const { return pages_.at(size_t(index)); }
    int currentIndex() const { return currentIndex_; }

    // Slides to `index` (clamped to the pages) with an ease-in-out curve.
    void animateToPage(int index, int durationMs = 300);
    // Shows `index` at once.
    void jumpToPage(int index);

signals:
    void currentIndexChanged(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setPosition(qreal position);
    void layoutPages();

    std::vector<QWidget*> pages_;
    // The scroll position in pages: 1.5 shows half of page 1 and half of page 2.
    qreal position_ = 0;
    int currentIndex_ = 0;
    int targetIndex_ = 0;
    QVariantAnimation* animation_;
    bool dragging_ = false;
    qreal dragStartX_ = 0;
    qreal dragStartPosition_ = 0;
};

// A row of dots, one per page: the current page's dot is wider and in the accent colour; the
// change animates.
class PageIndicator : public QWidget {
    Q_OBJECT
public:
    explicit PageIndicator(int count, QWidget* parent = nullptr);

    void setCurrentIndex(int index);
    int currentIndex() const { return currentIndex_; }
    // The dot's width as drawn now.
    qreal dotWidth(int index) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int count_;
    int currentIndex_ = 0;
    int previousIndex_ = 0;
    // 0 at the start of a change, 1 when it is complete.
    qreal progress_ = 1;
    QVariantAnimation* animation_;
};

}  // namespace vellumby
