#pragma once

#include <QWidget>

class QTimer;

namespace vellumby {

// A small indeterminate progress indicator: an arc in the accent colour that turns while the
// spinner is visible and stands still while it is hidden.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int diameter = 32, QWidget* parent = nullptr);

    bool isSpinning() const;
    // The arc's current angle in degrees (0 to 359).
    int angle() const { return angle_; }

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int diameter_;
    int angle_ = 0;
    QTimer* timer_;
};

}  // namespace vellumby
