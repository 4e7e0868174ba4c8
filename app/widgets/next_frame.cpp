#include "widgets/next_frame.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace vellumby {

namespace {

// Watches every event for the window's next paint, then goes.
class FrameWatcher : public QObject {
public:
    FrameWatcher(QWidget* window, std::function<void()> action)
        : QObject(window), window_(window), action_(std::move(action)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (painted_ || event->type() != QEvent::Paint || !watched->isWidgetType() ||
            static_cast<QWidget*>(watched)->window() != window_)
            return false;
        painted_ = true;
        qApp->removeEventFilter(this);
        // After the paint has been delivered: the frame is then drawn.
        QTimer::singleShot(0, this, [this] {
            const std::function<void()> action = std::move(action_);
            deleteLater();
            action();
        });
        return false;
    }

private:
    QWidget* window_;
    std::function<void()> action_;
    bool painted_ = false;
};

}  // namespace

void afterNextFrame(QWidget* window, std::function<void()> action) {
    new FrameWatcher(window, std::move(action));
}

}  // namespace vellumby
