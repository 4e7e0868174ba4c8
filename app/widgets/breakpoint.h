#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace vellumby {

// Tells whether a widget is wide (at least `minWideWidth` logical pixels) from the widget's own
// width, each time it is resized (narrow until the widget is first given a size); announces
// each switch between narrow and wide. A screen switches its layout on `changed` without
// rebuilding its content.
class Breakpoint : public QObject {
    Q_OBJECT
public:
    Breakpoint(QWidget* target, int minWideWidth);

    bool isWide() const { return wide_; }
    int minWideWidth() const { return minWideWidth_; }

signals:
    void changed(bool wide);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> target_;
    int minWideWidth_;
    bool wide_;
};

}  // namespace vellumby
