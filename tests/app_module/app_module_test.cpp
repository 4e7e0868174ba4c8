// The app module as its hosts run it: loaded with dlopen through the engine interface, never
// linked into this program. The Linux host's side (LinuxHost) starts it, answers its clipboard
// channel and closes it through the handshake; the screens are read and driven through Qt,
// which the module shares with its host.
#include "app_module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "linux_host.h"
#include "support/menu_clicks.h"
#include "support/run_task.h"

using vellumby::launcher::AppModule;
using vellumby::launcher::LinuxHost;
using vellumby::test::clickMenuEntry;
using vellumby::test::processEventsUntil;

namespace {

// Within this the app has drawn, opened its profile or closed; only a broken run waits longer.
constexpr int kDeadlineMs = 30000;

QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The texts of one column of the rows that `sql` selects from the database file.
std::vector<std::string> selectTexts(const QString& file, const char* sql) {
    std::vector<std::string> texts;
    sqlite3* database = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &database, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(database);
        ADD_FAILURE() << "cannot open " << file.toStdString();
        return texts;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database, sql, -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, 0);
            texts.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
    } else {
        ADD_FAILURE() << sqlite3_errmsg(database);
    }
    sqlite3_finalize(statement);
    sqlite3_close(database);
    return texts;
}

// A fresh installation (data and configuration folders) for the app of one test.
class AppModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.filePath(QStringLiteral("config"))));
        std::string error;
        module_ = AppModule::load(VELLUMBY_APP_MODULE, &error);
        ASSERT_TRUE(module_) << error;
        host_ = std::make_unique<LinuxHost>(module_->api());
    }
    void TearDown() override { host_.reset(); }

    const VellumbyEngineApi& api() const { return module_->api(); }

    // The app's window: the one top-level widget the module made.
    static QWidget* appWindow() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QStringLiteral("app-window")) return widget;
        return nullptr;
    }
    template <typename T = QWidget>
    static T* shown(const QString& name) {
        QWidget* window = appWindow();
        if (!window) return nullptr;
        for (T* widget : window->findChildren<T*>(name))
            if (widget->isVisible()) return widget;
        return nullptr;
    }
    static bool waitFor(const QString& name) {
        return processEventsUntil([&] { return shown(name) != nullptr; }, kDeadlineMs);
    }
    static void click(const QString& name) {
        auto* button = shown<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Through the introduction to the sign-in page's local profile, as on the first start.
    static void openLocalProfile() {
        ASSERT_TRUE(waitFor(QStringLiteral("onboarding-skip")));
        click(QStringLiteral("onboarding-skip"));
        ASSERT_TRUE(waitFor(QStringLiteral("choose-local-profile")));
        click(QStringLiteral("choose-local-profile"));
        ASSERT_TRUE(waitFor(QStringLiteral("journal-note-input")));
    }
    // The one scope database the app wrote.
    QString databaseFile() const {
        QDirIterator files(home_.filePath(QStringLiteral("data")), {"sync_v5.sqlite3"}, QDir::Files,
                           QDirIterator::Subdirectories);
        return files.hasNext() ? files.next() : QString();
    }

    QTemporaryDir home_;
    std::unique_ptr<AppModule> module_;
    std::unique_ptr<LinuxHost> host_;
};

}  // namespace

TEST_F(AppModuleTest, ServesOnlyItsOwnVersionAndEntryPoint) {
    const auto entry =
        reinterpret_cast<VellumbyGetEngineApi>(dlsym(RTLD_DEFAULT, VELLUMBY_ENGINE_ENTRY_NAME));
    // Not in this program's own symbols: the module was loaded, not linked.
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(api().version, VELLUMBY_ENGINE_API_VERSION);
    EXPECT_EQ(api().struct_size, sizeof(VellumbyEngineApi));
    EXPECT_GT(api().close_timeout_ms, 10000u);

    void* module = dlopen(VELLUMBY_APP_MODULE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    const auto get =
        reinterpret_cast<VellumbyGetEngineApi>(dlsym(module, VELLUMBY_ENGINE_ENTRY_NAME));
    dlclose(module);
    ASSERT_NE(get, nullptr);
    VellumbyEngineApi older{};
    older.struct_size = 7;
    EXPECT_EQ(get(1, &older), 0);
    EXPECT_EQ(older.struct_size, 7u);

    VellumbyEngineProject project{};
    project.assets_path = project.icu_data_path = project.app_module_path = "";
    project.entry_point = "tasksOnly";
    EXPECT_EQ(api().create_view_controller(&project, nullptr, 0, 0), nullptr);
    // Without a Qt application no monitor can be told.
    EXPECT_EQ(api().monitor_dpi(nullptr), 0u);
}

// A start opens the profile's journal without loading the libraries of the export archive, of
// the attachment files' hash, of the network and of the credential storage: the module loads
// them when first used (as a paste below does, an account's first request, or a sign-in).
TEST_F(AppModuleTest, StartsWithoutTheArchiveHashNetworkAndKeychainLibraries) {
    ASSERT_TRUE(host_->start({}));
    ASSERT_TRUE(processEventsUntil([&] { return host_->hasFirstFrame(); }, kDeadlineMs));
    openLocalProfile();
    for (const char* library :
         {VELLUMBY_LIBZIP_FILE, VELLUMBY_LIBCRYPTO_FILE, VELLUMBY_QT_NETWORK_FILE,
          VELLUMBY_NETWORK_MODULE, VELLUMBY_QT_KEYCHAIN_FILE, VELLUMBY_KEYCHAIN_MODULE}) {
        void* loaded = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(loaded, nullptr) << library;
        if (loaded) dlclose(loaded);
    }
    host_->requestClose();
    EXPECT_TRUE(processEventsUntil([&] { return host_->closeFinished(); }, kDeadlineMs));
}

// The whole road of the interface: start, first frame, a paste answered by the host, and a
// close while a note is being stored.
TEST_F(AppModuleTest, RunsTheAppPastesFromTheHostAndClosesWithAWriteInFlight) {
    ASSERT_TRUE(host_->start({}));
    // The view is a top-level window of its own, shown by the module.
    QWidget* window = appWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowHandle()->parent(), nullptr);
    EXPECT_EQ(api().view_window(host_->controller()), reinterpret_cast<void*>(window->winId()));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vellumby"));
    ASSERT_TRUE(processEventsUntil([&] { return host_->hasFirstFrame(); }, kDeadlineMs));
    EXPECT_EQ(api().monitor_dpi(nullptr), 96u);

    openLocalProfile();
    const QImage picture = [] {
        QImage image(6, 4, QImage::Format_RGB32);
        image.fill(qRgb(30, 160, 90));
        return image;
    }();
    const QByteArray png = pngOf(picture);
    auto* copied = new QMimeData;
    copied->setData(QStringLiteral("image/png"), png);
    QGuiApplication::clipboard()->setMimeData(copied);

    auto* input = shown<QPlainTextEdit>(QStringLiteral("journal-note-input"));
    ASSERT_NE(input, nullptr);
    input->setFocus();
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    // The host's answer came back through the interface: the picture is pending on the note.
    QLabel* chip = nullptr;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            for (QLabel* label : appWindow()->findChildren<QLabel*>())
                if (label->isVisible() && label->parentWidget()->objectName().startsWith(
                                              QStringLiteral("quick_note_attachment_clipboard-")))
                    chip = label;
            return chip != nullptr;
        },
        kDeadlineMs));
    // Its name and size (the chip's label may be cut short; its tool tip is the whole text),
    // the name isolated from the text around it.
    EXPECT_TRUE(chip->toolTip().contains(QRegularExpression(
        QStringLiteral("^\u2068clipboard-\\d+\\.png\u2069 · %1 B$").arg(png.size()))))
        << chip->toolTip().toStdString();
    const QString pasted =
        chip->parentWidget()->objectName().mid(QStringLiteral("quick_note_attachment_").size());

    QTest::keyClicks(input, QStringLiteral("Seedlings are up"));
    QTest::keyClick(input, Qt::Key_Return, Qt::ControlModifier);
    // The note is being stored (the button shows its progress) when the host asks to close.
    auto* submit = shown<QAbstractButton>(QStringLiteral("journal-add-note"));
    ASSERT_NE(submit, nullptr);
    const auto progress = submit->findChildren<QWidget*>();
    ASSERT_TRUE(std::any_of(progress.begin(), progress.end(),
                            [](QWidget* widget) { return widget->isVisible(); }));
    host_->requestClose();
    ASSERT_TRUE(processEventsUntil([&] { return host_->closeFinished(); }, kDeadlineMs));
    EXPECT_TRUE(host_->closeAnswered());
    const QString database = databaseFile();
    host_.reset();

    ASSERT_FALSE(database.isEmpty());
    EXPECT_EQ(selectTexts(database, "SELECT raw_content FROM notes WHERE deleted_at IS NULL"),
              std::vector<std::string>{"Seedlings are up"});
    EXPECT_EQ(selectTexts(database, "SELECT original_name FROM attachments"),
              std::vector<std::string>{pasted.toStdString()});
}

// The app's own exit (the overflow menu's entry, confirmed) asks the host, which closes the
// app through the handshake.
TEST_F(AppModuleTest, TheAppsExitAsksItsHostToClose) {
    ASSERT_TRUE(host_->start({}));
    openLocalProfile();
    click(QStringLiteral("shell-overflow"));
    ASSERT_TRUE(clickMenuEntry(QStringLiteral("shell-overflow-menu"), QStringLiteral("exit")));
    ASSERT_TRUE(waitFor(QStringLiteral("exit-confirm")));
    click(QStringLiteral("exit-confirm"));
    ASSERT_TRUE(processEventsUntil([&] { return host_->closeFinished(); }, kDeadlineMs));
    EXPECT_TRUE(host_->closeAnswered());
}

// The host hands on the words after the program's name; the app takes none of them. Given to
// the Qt application they would be Qt's own options, such as a mirrored layout, or a folder to
// load the platform's plug-in from.
TEST_F(AppModuleTest, TheWordsOfTheCommandLineHaveNoEffect) {
    ASSERT_TRUE(host_->start({"-reverse", "-qwindowtitle", "Another program"}));
    ASSERT_TRUE(waitFor(QStringLiteral("onboarding-skip")));
    QWidget* window = appWindow();
    EXPECT_EQ(window->layoutDirection(), Qt::LeftToRight);
    // The skip button stands on the right, where a left-to-right layout puts it.
    auto* skip = shown<QAbstractButton>(QStringLiteral("onboarding-skip"));
    ASSERT_NE(skip, nullptr);
    EXPECT_GT(skip->mapTo(window, QPoint(0, 0)).x(), window->width() / 2);
    EXPECT_EQ(window->windowHandle()->title(), QStringLiteral("Vellumby"));
    host_->requestClose();
    EXPECT_TRUE(processEventsUntil([&] { return host_->closeFinished(); }, kDeadlineMs));
}

// The host hears that the system's fonts changed: a font installed while the app runs (Qt's
// own documentation font, copied into the user's font folder) is found after the reload.
TEST_F(AppModuleTest, ReadsTheSystemFontsAgainWhenTheHostSaysTheyChanged) {
    ASSERT_TRUE(host_->start({}));
    const QString family = QStringLiteral("icomoon");
    const QString font = QLibraryInfo::path(QLibraryInfo::DocumentationPath) +
                         QStringLiteral("/global/template/style/icomoon.ttf");
    ASSERT_TRUE(QFile::exists(font)) << font.toStdString();
    ASSERT_FALSE(QFontDatabase::families().contains(family));
    const QString folder = home_.filePath(QStringLiteral("data/fonts"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(font, folder + QStringLiteral("/icomoon.ttf")));
    EXPECT_FALSE(QFontDatabase::families().contains(family));

    api().reload_system_fonts(host_->engine());
    EXPECT_TRUE(QFontDatabase::families().contains(family));
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Material Icons")));
    host_->requestClose();
    EXPECT_TRUE(processEventsUntil([&] { return host_->closeFinished(); }, kDeadlineMs));
}

// A host window of its own (an X window, as the Windows host has its HWND): the view is made
// inside it, and draws its first frame while the host window is still hidden.
TEST_F(AppModuleTest, MakesTheViewInsideTheHostsWindow) {
    if (qgetenv("QT_QPA_PLATFORM") != "xcb" || qgetenv("DISPLAY").isEmpty()) {
        if (qEnvironmentVariableIntValue("VELLUMBY_REQUIRE_DISPLAY") == 1) FAIL() << "no X display";
        GTEST_SKIP() << "needs an X display (QT_QPA_PLATFORM=xcb)";
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection), 0);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t hostWindow = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, hostWindow, screen->root, 10, 10, 900, 600,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_flush(connection);

    VellumbyEngineProject project{};
    project.assets_path = project.icu_data_path = project.app_module_path = project.entry_point =
        "";
    VellumbyViewController* controller = api().create_view_controller(
        &project, reinterpret_cast<void*>(std::uintptr_t(hostWindow)), 800, 500);
    ASSERT_NE(controller, nullptr);
    // As the host does: the first frame is asked for at once, the window shown with it.
    bool framed = false;
    api().set_next_frame_callback(
        api().controller_engine(controller), [](void* flag) { *static_cast<bool*>(flag) = true; },
        &framed);
    api().force_redraw(controller);
    // The frame comes while the host's window is still hidden.
    EXPECT_TRUE(processEventsUntil([&] { return framed; }, kDeadlineMs));

    // The view is a child of the host's window, with the asked size.
    const auto view = xcb_window_t(reinterpret_cast<std::uintptr_t>(api().view_window(controller)));
    ASSERT_NE(view, 0u);
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, view), nullptr);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->parent, hostWindow);
    std::free(tree);
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, view), nullptr);
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(std::vector<int>({geometry->x, geometry->y, geometry->width, geometry->height}),
              std::vector<int>({0, 0, 800, 500}));
    std::free(geometry);
    QWidget* window = appWindow();
    ASSERT_NE(window, nullptr);

    // Closing the app's window asks the host, which closes it through the handshake.
    bool askedToClose = false;
    api().set_close_request_callback(
        controller, [](void* flag) { *static_cast<bool*>(flag) = true; }, &askedToClose);
    window->close();
    EXPECT_TRUE(askedToClose);
    EXPECT_TRUE(window->isVisible());
    bool done = false;
    api().request_close(
        controller, [](void* flag) { *static_cast<bool*>(flag) = true; }, &done);
    EXPECT_FALSE(done);
    EXPECT_TRUE(processEventsUntil([&] { return done; }, kDeadlineMs));
    api().destroy_view_controller(controller);
    xcb_destroy_window(connection, hostWindow);
    xcb_disconnect(connection);
}

// The program `vellumby` itself: it loads the module beside it (it does not link it), runs
// until it has drawn, and SIGTERM closes it through the handshake with exit code 0.
TEST(AppModuleProgram, RunsTheModuleAndClosesOnSigterm) {
    const std::string program = VELLUMBY_PROGRAM;
    {
        FILE* needed = popen(("readelf -d '" + program + "'").c_str(), "r");
        ASSERT_NE(needed, nullptr);
        std::string dynamic;
        char chunk[4096];
        while (const size_t n = fread(chunk, 1, sizeof chunk, needed)) dynamic.append(chunk, n);
        pclose(needed);
        EXPECT_NE(dynamic.find("NEEDED"), std::string::npos);
        EXPECT_EQ(dynamic.find("libapp.so"), std::string::npos);
    }
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    posix_spawn_file_actions_addclose(&actions, errors[0]);
    const std::string dataHome = "XDG_DATA_HOME=" + home.filePath("data").toStdString();
    const std::string configHome = "XDG_CONFIG_HOME=" + home.filePath("config").toStdString();
    // The start-up figures are logged only where the logging rules ask for them.
    std::vector<std::string> environment = {dataHome, configHome, "QT_QPA_PLATFORM=offscreen",
                                            "QT_LOGGING_RULES=sync_v5.observability.info=true"};
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("XDG_DATA_HOME=", 0) != 0 && text.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
            text.rfind("QT_QPA_PLATFORM=", 0) != 0 && text.rfind("QT_LOGGING_RULES=", 0) != 0)
            environment.push_back(text);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(errors[1]);

    // The app reports its first frame on its log.
    std::string output;
    char chunk[4096];
    QDeadlineTimer deadline(kDeadlineMs);
    while (output.find("firstFrameDuration") == std::string::npos && !deadline.hasExpired()) {
        pollfd readable{errors[0], POLLIN, 0};
        if (poll(&readable, 1, int(std::max<qint64>(1, deadline.remainingTime()))) <= 0) break;
        const ssize_t count = read(errors[0], chunk, sizeof chunk);
        if (count <= 0) break;
        output.append(chunk, size_t(count));
    }
    EXPECT_NE(output.find("firstFrameDuration"), std::string::npos) << output;
    kill(child, SIGTERM);
    // Its output is read on while it closes, so that it never waits on a full pipe.
    int status = 0;
    deadline.setRemainingTime(kDeadlineMs);
    pid_t ended = 0;
    bool open = true;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && !deadline.hasExpired()) {
        pollfd readable{errors[0], POLLIN, 0};
        if (open && poll(&readable, 1, 20) > 0) {
            const ssize_t count = read(errors[0], chunk, sizeof chunk);
            if (count > 0) output.append(chunk, size_t(count));
            open = count > 0;
        } else if (!open) {
            usleep(20000);
        }
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        close(errors[0]);
        FAIL() << "the program did not end after SIGTERM\n" << output;
    }
    close(errors[0]);
    ASSERT_EQ(ended, child);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
}
