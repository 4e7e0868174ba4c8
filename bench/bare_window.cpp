// The reference of app_start_bench: a bare Qt window in a program of its own, which loads
// nothing of the app's (its libraries, their static initialisers). Prints "frame" and ends at
// the window's first paint.
#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace {

class EndAtFirstPaint : public QObject {
public:
    explicit EndAtFirstPaint(QWidget* window) : window_(window) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched == window_) {
            std::fputs("frame\n", stdout);
            std::fflush(stdout);
            std::_Exit(0);
        }
        return false;
    }

private:
    QWidget* window_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    EndAtFirstPaint painted(&window);
    application.installEventFilter(&painted);
    window.resize(1100, 760);
    window.show();
    return application.exec();
}
