// The view controller that serves the engine interface, driven in this process as a host drives
// it: made, closed through the handshake and destroyed.
#include "platform/engine_view_controller.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "application/scope/app_mode_coordinator.h"
#include "application/scope/drift_app_bindings.h"
#include "main.h"
#include "support/menu_clicks.h"
#include "support/run_task.h"
#include "vellumby_engine.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

constexpr int kDeadlineMs = 30000;

template <typename T = QWidget>
T* shownIn(QWidget* window, const QString& name) {
    for (T* widget : window->findChildren<T*>(name))
        if (widget->isVisible()) return widget;
    return nullptr;
}

bool clickWhenShown(QWidget* window, const QString& name) {
    QAbstractButton* button = nullptr;
    if (!processEventsUntil([&] { return (button = shownIn<QAbstractButton>(window, name)); },
                            kDeadlineMs))
        return false;
    return clickShown(button);
}

void markDone(void* done) { *static_cast<bool*>(done) = true; }

}  // namespace

// The host closes the app while the settings show over the profile, then destroys the view:
// the screens' answers are delivered with it (the host may end the application right after),
// so that nothing they awaited keeps the profile's repositories alive past the view.
TEST(EngineViewController, DestroyedAfterACloseOverTheSettingsItLeavesNothingOfTheProfile) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    VellumbyEngineProject project{};
    project.assets_path = "";
    project.icu_data_path = "";
    project.app_module_path = "";
    project.entry_point = "";
    std::unique_ptr<EngineViewController> controller =
        EngineViewController::create(project, nullptr, 1100, 760);
    ASSERT_NE(controller, nullptr);
    AppWindow* window = controller->window();
    ASSERT_TRUE(clickWhenShown(window, QStringLiteral("onboarding-skip")));
    ASSERT_TRUE(clickWhenShown(window, QStringLiteral("choose-local-profile")));
    ASSERT_TRUE(clickWhenShown(window, QStringLiteral("shell-overflow")));
    ASSERT_TRUE(clickMenuEntry(QStringLiteral("shell-overflow-menu"), QStringLiteral("settings")));
    ASSERT_TRUE(processEventsUntil(
        [&] { return shownIn(window, QStringLiteral("save-repository-settings")) != nullptr; },
        kDeadlineMs));
    const std::weak_ptr<DriftCategoriesRepository> categories =
        window->bootstrap()->coordinator()->currentContainer()->bindings->categoriesRepository;

    bool closed = false;
    controller->requestClose(&markDone, &closed);
    ASSERT_TRUE(processEventsUntil([&] { return closed; }, kDeadlineMs));
    controller.reset();
    // No event loop ran since: a host that ends its application now loses what is still queued.
    EXPECT_TRUE(categories.expired());
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CONFIG_HOME");
}
