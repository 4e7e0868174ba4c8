#pragma once

#include <QColor>
#include <QWidget>

namespace vellumby {

// A small circle in a category's colour: filled, or only outlined (for "no category").
class ColorDot : public QWidget {
    Q_OBJECT
public:
    ColorDot(QColor colour, int diameter, bool filled = true, QWidget* parent = nullptr);

    const QColor& colour() const { return colour_; }
    bool isFilled() const { return filled_; }

    QSize sizeHint() const override { return QSize(diameter_, diameter_); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
    int diameter_;
    bool filled_;
};

}  // namespace vellumby
