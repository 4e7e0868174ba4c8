#include "platform/engine_view_controller.h"

#include <QApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <string>

#include "diagnostics/sync_v5_startup_observability.h"
#include "main.h"
#include "platform/start_heap.h"
#include "platform/system_fonts.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "widgets/next_frame.h"

namespace vellumby {

namespace {

Q_LOGGING_CATEGORY(engineLog, "vellumby.engine")

// The start-up spans of one start, ended with the first frame.
struct StartSpans {
    Stage0PerformanceSpan total = stage0PerformanceTracer().startSpan(Stage0TracePhase::total);
    Stage0PerformanceSpan firstFrame =
        stage0PerformanceTracer().startSpan(Stage0TracePhase::firstFrame);
};

int logicalPixels(int physical, qreal ratio) { return qRound(physical / (ratio > 0 ? ratio : 1)); }

}  // namespace

// The process's Qt application while a controller lives: the host's own when it made one,
// else one made here and deleted with the last controller. The entry point takes no
// arguments: the host's words are not handed to Qt, which would read them as its own options
// (a window title, a mirrored layout, a folder to load the platform's plug-in from).
class EngineViewController::ApplicationLease {
public:
    static std::shared_ptr<ApplicationLease> acquire() {
        static std::weak_ptr<ApplicationLease> current;
        if (auto lease = current.lock()) return lease;
        auto lease = std::shared_ptr<ApplicationLease>(new ApplicationLease);
        if (QCoreApplication::instance()) {
            if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
                qCWarning(engineLog) << "the process's Qt application has no widgets";
                return nullptr;
            }
        } else {
            lease->words_.emplace_back("vellumby");
            for (std::string& word : lease->words_) lease->argv_.push_back(word.data());
            lease->argv_.push_back(nullptr);
            lease->argc_ = int(lease->words_.size());
            lease->made_ = new QApplication(lease->argc_, lease->argv_.data());
        }
        auto* application = qApp;
        QApplication::setApplicationName(QStringLiteral("Vellumby"));
        QApplication::setApplicationDisplayName(QStringLiteral("Vellumby"));
        // The host ends the loop; a closed window is no reason to.
        QApplication::setQuitOnLastWindowClosed(false);
        theme::apply(*application);
        translations();
        current = lease;
        return lease;
    }

    ~ApplicationLease() {
        if (!made_) return;
        // As the end of the application's loop would: objects whose deletion was deferred (a
        // finished keychain or network job) go before the application does.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete made_;
    }

private:
    ApplicationLease() = default;

    std::vector<std::string> words_;
    std::vector<char*> argv_;
    int argc_ = 0;
    QApplication* made_ = nullptr;
};

std::unique_ptr<EngineViewController> EngineViewController::create(
    const VellumbyEngineProject& project, void* parentWindow, int width, int height) {
    if (project.entry_point && *project.entry_point) {
        qCWarning(engineLog) << "unknown entry point" << project.entry_point;
        return nullptr;
    }
    // The start-up baseline: the entry point's start.
    syncV5StartupObservability();
    reserveStartHeap();
    // Read while the application and the window start.
    startReadingSystemFonts();
    startReadingTranslations();
    auto spans = std::make_shared<StartSpans>();
    auto application = ApplicationLease::acquire();
    if (!application) return nullptr;
    QWindow* parent = nullptr;
    if (parentWindow) {
        parent = QWindow::fromWinId(WId(reinterpret_cast<quintptr>(parentWindow)));
        if (!parent) {
            qCWarning(engineLog) << "the host's window cannot hold the view";
            return nullptr;
        }
    }
    std::unique_ptr<EngineViewController> controller(
        new EngineViewController(std::move(application), parent, width, height));
    controller->window_->setFirstFrameCallback([spans] {
        spans->firstFrame.finish();
        spans->total.finish();
        syncV5StartupObservability().recordFirstFrame();
    });
    return controller;
}

EngineViewController::EngineViewController(std::shared_ptr<ApplicationLease> application,
                                           QWindow* parent, int width, int height)
    : application_(std::move(application)),
      messenger_(std::make_shared<EngineMessenger>()),
      parent_(parent) {
    BootstrapOptions options;
    options.platform = messenger_;
    window_ = new AppWindow(std::move(options));
    QPointer<QObject> alive(&context_);
    window_->setCloseRequestHandler([this, alive] {
        if (alive && closeRequest_) closeRequest_();
    });
    if (parent_) {
        // A child of the host's window from the start: the toolkit gives it a child's styles
        // and position, and the host only sizes it.
        window_->winId();
        window_->windowHandle()->setParent(parent_);
        const qreal ratio = parent_->devicePixelRatio();
        window_->setGeometry(0, 0, logicalPixels(width, ratio), logicalPixels(height, ratio));
    } else if (width > 0 && height > 0) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const qreal ratio = screen ? screen->devicePixelRatio() : 1;
        window_->resize(logicalPixels(width, ratio), logicalPixels(height, ratio));
    }
    window_->show();
}

EngineViewController::~EngineViewController() {
    messenger_->detach();
    delete window_.data();
    // The screens gone with the window answer those who awaited them now: the host may end the
    // application (and its queue of events) right after.
    deliverAnswersOfGoneScreens();
    // A foreign window's wrapper: the host's window itself stays.
    delete parent_;
}

void* EngineViewController::viewWindow() const {
    return window_ ? reinterpret_cast<void*>(window_->winId()) : nullptr;
}

void EngineViewController::setNextFrameCallback(VellumbyCallback callback, void* userData) {
    nextFrame_ = Callback{callback, userData};
    armFrameWatch();
}

void EngineViewController::armFrameWatch() {
    if (frameWatched_ || !window_) return;
    frameWatched_ = true;
    QPointer<QObject> alive(&context_);
    afterNextFrame(window_, [this, alive] {
        if (!alive) return;
        frameWatched_ = false;
        const Callback callback = std::exchange(nextFrame_, Callback{});
        if (callback) callback();
    });
}

void EngineViewController::forceRedraw() {
    if (!window_) return;
    window_->update();
    // A view that is not on screen (inside a hidden parent window) may get no paint: a frame
    // is also drawn off screen, so that the host hears of one either way.
    QPointer<AppWindow> window(window_);
    QTimer::singleShot(0, &context_, [window] {
        if (window) window->grab();
    });
}

void EngineViewController::reloadSystemFonts() {
    rereadSystemFonts();
    QEvent change(QEvent::ApplicationFontChange);
    for (QWidget* widget : QApplication::allWidgets()) QCoreApplication::sendEvent(widget, &change);
}

void EngineViewController::requestClose(VellumbyCallback done, void* userData) {
    closeDone_.push_back(Callback{done, userData});
    if (closed_) {
        QPointer<QObject> alive(&context_);
        QTimer::singleShot(0, &context_, [this, alive] {
            if (!alive) return;
            for (const Callback& callback : std::exchange(closeDone_, {})) callback();
        });
        return;
    }
    if (closing_) return;
    closing_ = true;
    closeApp();
}

QCoro::Task<void> EngineViewController::closeApp() {
    QPointer<QObject> alive(&context_);
    if (AppWindow* window = window_.data()) co_await window->shutdown();
    if (!alive) co_return;
    closed_ = true;
    // From the event loop: `request_close` has returned by then.
    QTimer::singleShot(0, &context_, [this, alive] {
        if (!alive) return;
        for (const Callback& callback : std::exchange(closeDone_, {})) callback();
    });
}

void EngineViewController::setCloseRequestCallback(VellumbyCallback callback, void* userData) {
    closeRequest_ = Callback{callback, userData};
}

}  // namespace vellumby
