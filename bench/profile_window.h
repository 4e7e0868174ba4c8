#pragma once

// The app's main window over a local profile saved for a benchmark (journal_fill.h).
#include <QString>
#include <QTest>
#include <memory>

#include "main.h"
#include "support/fake_credential_store.h"
#include "support/online_fixture.h"
#include "support/run_task.h"
#include "ui_stalls.h"

namespace vellumby::bench {

// Opens the window over the profile saved in `folder`, 1200 x 900, and gives it two seconds
// once the journal is up, so that what a benchmark measures starts from a settled window.
inline std::unique_ptr<AppWindow> openProfileWindow(const QString& folder) {
    BootstrapOptions options;
    options.preferencesFile = folder + QStringLiteral("/preferences.json");
    options.databasePaths = SyncV5DatabasePaths(folder);
    options.documentsDirectory = folder + QStringLiteral("/documents");
    options.credentials = std::make_shared<test::FakeCredentialStore>();
    options.analytics = std::make_shared<test::RecordingAnalytics>();
    auto window = std::make_unique<AppWindow>(options);
    window->resize(1200, 900);
    window->show();
    test::processEventsUntil(
        [&] { return shown(*window, QStringLiteral("knowledge-base-dropdown")) != nullptr; });
    QTest::qWait(2000);
    return window;
}

}  // namespace vellumby::bench
