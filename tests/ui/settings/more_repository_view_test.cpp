// The settings screen and its account settings editor over real scope databases; an online
// account's cards over the fake account server.

#include "ui/settings/more_repository_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>

#include "data/analytics/amplitude_service.h"
#include "data/preferences/preference_store.h"
#include "data/repositories/drift_account_settings_repository.h"
#include "data/repositories/drift_categories_repository.h"
#include "services/markdown_export.h"
#include "support/clipped_texts.h"
#include "support/dialog_reach.h"
#include "support/failing_repositories.h"
#include "support/log_capture.h"
#include "support/online_fixture.h"
#include "support/run_task.h"
#include "support/store_fixture.h"
#include "support/ui_fixture.h"
#include "ui/app/translation_service.h"
#include "ui/settings/settings_editor.h"
#include "ui/settings/settings_tile.h"
#include "widgets/navigator.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// Expected texts are named by translation key and looked up at the moment of the call, so a change
// of wording does not break a test, but the locale has to be set before the call.
QString moreTr(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

// Searches all descendants by object name and type, hidden ones included, and gives null when
// nothing matches both. The tests lean on that null in two ways: to show that a card was not
// built, and to wait for a control that is built later. Ask for the concrete type only where its
// own methods are needed.
template <typename T = QWidget>
T* child(QWidget* parent, const char* name) {
    return parent->findChild<T*>(QString::fromLatin1(name));
}

// Hidden labels are passed over, so a bar that is no longer shown does not count. With none
// visible the result is empty, which lets a caller wait until the text is not empty.
QString moreSnackText(QWidget* window) {
    for (auto* label : window->findChildren<QLabel*>(QStringLiteral("snack-bar-text"))) {
        if (label->isVisible()) return label->text();
    }
    return {};
}

// ---- The editor's rules, without a window ----

TEST(SettingsEditorRules, ParseTimeTakesHoursAndMinutesOrFallsBackToNine) {
    // An hour of 24, a minute of 60, a negative hour, letters, and one or three parts instead of
    // two all give 09:00. Single digits, blanks around a part and a leading plus are still read as
    // numbers, so " 23 : 59 " gives 23:59 and "+8:15" gives 08:15.
    const std::pair<const char*, QTime> cases[] = {
        {"24:00", QTime(9, 0)},    {"12:60", QTime(9, 0)},
        {"-1:30", QTime(9, 0)},    {"7", QTime(9, 0)},
        {"07:00:00", QTime(9, 0)}, {"ab:cd", QTime(9, 0)},
        {"7:5", QTime(7, 5)},      {" 23 : 59 ", QTime(23, 59)},
        {"+8:15", QTime(8, 15)},   {"00:00", QTime(0, 0)},
        {"", QTime(9, 0)},
    };
    for (const auto& [text, time] : cases) {
        EXPECT_EQ(SettingsEditorModel::parseTime(QString::fromLatin1(text)), time) << text;
    }
    // Writing pads both parts to two digits, so a time read from "7:5" goes back as "07:05".
    EXPECT_EQ(SettingsEditorModel::formatTime(QTime(7, 5)), QStringLiteral("07:05"));
}

TEST(SettingsEditorRules, ARecordIsTakenWithSupportedOffsetAndDefaultTimes) {
    struct Case {
        QString offset;
        QStringList times;
        QString wantOffset;
        QTime morning;
        QTime evening;
    };
    // Each part of a record falls back on its own. An unsupported +05:45 becomes +00:00 while its
    // two times are still taken; a single time of 08:15 fills the morning and leaves the evening
    // at 21:00; an empty list gives 09:00 and 21:00.
    const Case cases[] = {
        {"+05:45", {"10:00", "20:00"}, "+00:00", QTime(10, 0), QTime(20, 0)},
        {"+03:00", {"08:15"}, "+03:00", QTime(8, 15), QTime(21, 0)},
        {"+05:30", {}, "+05:30", QTime(9, 0), QTime(21, 0)},
    };
    for (const Case& c : cases) {
        SettingsEditorModel model({.utcOffset = c.offset, .reminderTimes = c.times}, {});
        EXPECT_EQ(model.offset(), c.wantOffset) << c.offset.toStdString();
        EXPECT_EQ(model.morning(), c.morning) << c.offset.toStdString();
        EXPECT_EQ(model.evening(), c.evening) << c.offset.toStdString();
    }
}

TEST(SettingsEditorRules, AnUnsupportedDeviceOffsetIsSaidAndChangesNothing) {
    std::optional<QString> device = QStringLiteral("+05:45");
    // The lambda holds the variable by reference and the model asks it on each call of
    // useSystemTimezone(), so assigning to device below changes what the second call sees without
    // a new model.
    SettingsEditorModel model(AccountSettingsRecord::defaults(), {}, [&] { return device; });
    model.useSystemTimezone();
    EXPECT_EQ(model.offset(), QStringLiteral("+00:00"));
    EXPECT_EQ(model.error(), moreTr("settings.repository.unsupported_system_timezone"));
    device = QStringLiteral("+05:30");
    // A supported offset is taken and also clears the error left by the first call; without that
    // the old message would stay beside a valid choice.
    model.useSystemTimezone();
    EXPECT_EQ(model.offset(), QStringLiteral("+05:30"));
    EXPECT_FALSE(model.error().has_value());
}

// A profile's settings and categories in a real database.
class SettingsScreenTest : public UiTest {
protected:
    // Runs before each test on a new fixture object. Both repositories stand on the same store, so
    // what a test writes through them reaches the screen made from inputs(). The locale is set
    // before a view exists, so its texts match those from moreTr().
    void SetUp() override {
        UiTest::SetUp();
        translations().setLocale(QStringLiteral("en"));
        settings = std::make_shared<DriftAccountSettingsRepository>(f.store);
        categories = std::make_shared<DriftCategoriesRepository>(f.store);
        preferences = PreferenceStore::open(prefsDir.filePath(QStringLiteral("prefs.json")));
        // The lambda gives the service the fixture's current preference store when asked. The
        // endpoint is on the loopback interface, so events caused by a test do not leave the
        // machine.
        analytics = std::make_shared<AmplitudeService>(
            [this] { return preferences; },
            AmplitudeSettings{.apiKey = QStringLiteral("0123456789abcdef0123456789abcdef"),
                              .endpoint = QUrl(QStringLiteral("http://127.0.0.1:9/2/httpapi"))});
    }
    // The window belongs to the base class, whose members are destroyed after this class's own.
    // Dropping it here ends the view while its store, repositories and analytics still exist. The
    // condition below is never true, so the event loop runs for its whole time limit and leftover
    // work can finish.
    void TearDown() override {
        window_.reset();
        processEventsUntil([] { return false; }, 50);
    }

    // The least a local profile's screen is given. Tests add the optional parts they need, such as
    // the usage reader, the export, the device offset or the categories page, before calling
    // show(). The lambdas hold the fixture, so a view made from these inputs must not outlive it.
    MoreRepositoryInputs inputs() {
        MoreRepositoryInputs in;
        in.categories = categories;
        in.accountSettings = settings;
        in.analytics = analytics;
        // A QCoro task starts running when it is called, up to its first suspension. This one has
        // none, so the counter has already gone up when the call returns and a test can check it
        // right after the click.
        in.confirmSwitchMode = [this]() -> QCoro::Task<void> {
            ++switches;
            co_return;
        };
        in.logout = [this]() -> QCoro::Task<void> {
            ++logouts;
            co_return;
        };
        // Reports success without opening anything, so no browser starts during a test.
        in.launchUrl = [](const QString&) { return true; };
        return in;
    }

    // Puts the view at the root of a navigator in a new window. Pages opened from the screen then
    // show up in navigator->depth(), which is 1 for the screen alone. The window owns the returned
    // view, so the pointer must not be used after window_.reset(); navigator refers to the window
    // of the latest call.
    MoreRepositoryView* show(RepositoryScope scope, MoreRepositoryInputs in, int width = 420,
                             int height = 800) {
        QWidget* window = makeWindow(width, height);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(window);
        layout->addWidget(navigator);
        auto* view = new MoreRepositoryView(std::move(scope), std::move(in));
        navigator->setRoot(view);
        return view;
    }

    // Reads the first record from the repository's stream rather than from the editor, so a test
    // sees what was really stored and not what the controls show.
    AccountSettingsRecord stored() { return runTask(firstOf(settings->watchSettings())); }

    // Declared before the repositories and so destroyed after them, since they work over its
    // store.
    StoreFixture f{false};
    // Declared before the preference store that keeps its file there, so the directory is removed
    // only after the fixture has let go of the store.
    QTemporaryDir prefsDir;
    std::shared_ptr<PreferenceStore> preferences;
    std::shared_ptr<AmplitudeService> analytics;
    std::shared_ptr<DriftAccountSettingsRepository> settings;
    std::shared_ptr<DriftCategoriesRepository> categories;
    Navigator* navigator = nullptr;
    int switches = 0;
    int logouts = 0;
};

const RepositoryScope kProfile = RepositoryScope::localProfile(kProfileUuid);

TEST_F(SettingsScreenTest, ALocalProfileShowsItsOwnEntriesOnly) {
    MoreRepositoryInputs in = inputs();
    in.readLocalDatabaseUsage = []() -> QCoro::Task<LocalDatabaseUsage> {
        co_return LocalDatabaseUsage{.noteCount = 3, .allocatedBytes = 8192};
    };
    MoreRepositoryView* view = show(kProfile, in);
    EXPECT_NE(child(view, "local-database-usage"), nullptr);
    // Null means the card was not built at all: child() would find a hidden one too.
    EXPECT_EQ(child(view, "storage-card"), nullptr);
    EXPECT_EQ(child(view, "linked-accounts-card"), nullptr);
    EXPECT_EQ(child(view, "logout-online-account"), nullptr);
    EXPECT_EQ(child<QPushButton>(view, "switch-app-mode")->text(),
              moreTr("repository_ui.switch_online"));
    // Without an export the unavailable entry says so, and there is no export card.
    EXPECT_EQ(child(view, "settings-export-markdown"), nullptr);
    EXPECT_NE(child(view, "settings-export-unavailable"), nullptr);
    EXPECT_NE(child(view, "community-links-card"), nullptr);
    QTest::mouseClick(child<QPushButton>(view, "switch-app-mode"), Qt::LeftButton);
    EXPECT_EQ(switches, 1);
}

// Every card of the settings screen shows its texts whole, with no control over another or out
// of reach, in every window the user may have.
TEST_F(SettingsScreenTest, TheCardsFitEveryWindow) {
    for (const auto& [look, height] : screenWindows()) {
        // Made before the view and destroyed at the end of the round, after the window is gone, so
        // the look is in force for the whole life of the widgets measured under it.
        const ScopedScreenLook shown(look);
        SCOPED_TRACE(height);
        MoreRepositoryInputs in = inputs();
        in.readLocalDatabaseUsage = []() -> QCoro::Task<LocalDatabaseUsage> {
            co_return LocalDatabaseUsage{.noteCount = 1250, .allocatedBytes = 438272};
        };
        // No export is started in this test. The object only has to be there for the export card
        // to take its place on the screen and be measured with the others.
        in.markdownExport = std::make_shared<MarkdownExport>(
            nullptr, [](AttachmentRecord) -> QCoro::Task<QString> { co_return QString(); });
        MoreRepositoryView* view = show(kProfile, in, look.width, height);
        // The usage comes from a coroutine, and the label may not exist or show yet. Measuring
        // earlier would check the card without its figures.
        ASSERT_TRUE(processEventsUntil([&] {
            auto* bytes = child<QLabel>(view, "local-usage-bytes");
            return bytes && bytes->isVisible();
        }));
        // Comparing with an empty list, not a count, makes a failure print which texts are cut
        // off.
        EXPECT_EQ(settledClippedTexts(window_.get()), QStringList());
        EXPECT_EQ(settledMisplacedControls(window_.get()), QStringList());
        // The old window goes, and its remaining events are handled, before the next round changes
        // the look and builds another.
        window_.reset();
        settle();
    }
    // Each look carries its own locale, so English is set again once the loop is over.
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(SettingsScreenTest, TheScreenFitsTheWindowInEveryLook) {
    for (const ScreenLook& c : kScreenLooks) {
        const ScopedScreenLook look(c);
        MoreRepositoryInputs in = inputs();
        in.readLocalDatabaseUsage = []() -> QCoro::Task<LocalDatabaseUsage> {
            co_return LocalDatabaseUsage{.noteCount = 1250, .allocatedBytes = 438272};
        };
        in.markdownExport = std::make_shared<MarkdownExport>(
            nullptr, [](AttachmentRecord) -> QCoro::Task<QString> { co_return QString(); });
        MoreRepositoryView* view = show(kProfile, in, c.width);
        ASSERT_TRUE(processEventsUntil([&] {
            auto* bytes = child<QLabel>(view, "local-usage-bytes");
            return bytes && bytes->isVisible();
        }));
        settle(100);
        // A layout that needs more room than it was given pushes a top-level window wider. The
        // width being the one asked for shows that no card forced it open, and the hidden scroll
        // bar shows that the content was not simply left to run over.
        EXPECT_EQ(window_->width(), c.width);
        EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
        EXPECT_EQ(settledClippedTexts(view->widget()), QStringList());
        window_.reset();
        settle();
    }
    translations().setLocale(QStringLiteral("en"));
}

// The shell's narrowest window (272 wide with 1.5 times the text) takes the whole screen
// without a sideways scroll: long labels wrap and rows stack.
TEST_F(SettingsScreenTest, TheNarrowestWindowNeedsNoSidewaysScroll) {
    for (const char* locale : {"en", "ru"}) {
        const ScopedScreenLook look({locale, 272, 21});
        MoreRepositoryInputs in = inputs();
        in.readLocalDatabaseUsage = []() -> QCoro::Task<LocalDatabaseUsage> {
            co_return LocalDatabaseUsage{.noteCount = 1250, .allocatedBytes = 438272};
        };
        in.markdownExport = std::make_shared<MarkdownExport>(
            nullptr, [](AttachmentRecord) -> QCoro::Task<QString> { co_return QString(); });
        // The window's size comes from show(), so the width is passed again here and has to agree
        // with the one in the look.
        MoreRepositoryView* view = show(kProfile, in, 272);
        ASSERT_TRUE(processEventsUntil([&] {
            auto* save = child<QPushButton>(view, "save-repository-settings");
            return save && save->isVisible();
        }));
        settle(100);
        EXPECT_EQ(window_->width(), 272);
        // The range is checked rather than the bar's visibility: a bar can be hidden while the
        // content still runs past the edge, but a maximum of 0 leaves nothing to scroll to.
        EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
        EXPECT_LE(view->widget()->width(), view->viewport()->width());
        EXPECT_EQ(settledClippedTexts(view->widget()), QStringList());
        window_.reset();
        settle();
    }
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(SettingsScreenTest, TheCategoriesEntryCountsAndOpensTheGivenPage) {
    // Three rows with their own ids and positions give the 3 in the "3 / 4" awaited below.
    for (int i = 0; i < 3; ++i) {
        runTask(categories->saveCategory(
            {.id = QStringLiteral("cc000000-0000-4000-8000-00000000000%1").arg(i),
             .name = QStringLiteral("C%1").arg(i),
             .position = i}));
    }
    MoreRepositoryInputs in = inputs();
    // Follows the page without owning it and turns null if the page is deleted, so the comparison
    // at the end cannot be made against a dead pointer.
    QPointer<QWidget> opened;
    in.makeCategorySettingsPage = [&] {
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("category-settings-page"));
        opened = page;
        return page;
    };
    MoreRepositoryView* view = show(kProfile, in);
    auto* entry = child<SettingsTile>(view, "open-category-settings");
    // The tile is there from the start, but its count arrives through the repository's stream, so
    // the text has to be waited for.
    ASSERT_TRUE(processEventsUntil([&] { return entry->subtitle() == "3 / 4"; }));
    QTest::mouseClick(entry, Qt::LeftButton);
    // Depth 2 is the screen plus one page. The check after it compares pointers, so it must be the
    // very page the factory made.
    ASSERT_TRUE(processEventsUntil([&] { return navigator->depth() == 2; }));
    EXPECT_EQ(navigator->currentPage(), opened.data());
}

TEST_F(SettingsScreenTest, SavingStoresTheChosenOffsetAndTimesAndAFailureIsShown) {
    MoreRepositoryInputs in = inputs();
    // A fixed device offset keeps the result independent of the time zone of the machine the test
    // runs on.
    in.systemUtcOffset = [] { return std::optional<QString>(QStringLiteral("+03:00")); };
    MoreRepositoryView* view = show(kProfile, in);
    // editorModel() is null until the first stored record arrives, and the editor's controls are
    // made with it. Looking them up sooner would give null.
    ASSERT_TRUE(processEventsUntil([&] { return view->editorModel() != nullptr; }));
    QTest::mouseClick(child<QPushButton>(view, "use-system-timezone"), Qt::LeftButton);
    EXPECT_EQ(child<QComboBox>(view, "settings-utc-offset")->currentData().toString(), "+03:00");

    // The morning time through the time picker.
    QTest::mouseClick(child<QPushButton>(view, "settings-morning-time"), Qt::LeftButton);
    QTimeEdit* field = nullptr;
    // The picker is searched for from the window, not from the view, because it opens on top of
    // the screen and not among its cards.
    ASSERT_TRUE(processEventsUntil([&] {
        field = window_->window()->findChild<QTimeEdit*>(QStringLiteral("time-picker-field"));
        return field && field->isVisible();
    }));
    field->setTime(QTime(7, 40));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil(
        [&] { return child<SettingsTile>(view, "settings-morning-time")->subtitle() == "07:40"; }));

    // Writes paused: the save fails, the error shows and the choice stays.
    auto& gate = f.database->repositoryWriteGate();
    // Holds back writes only. Reads still work, which is why stored() can be called further down
    // while the gate is paused and shows the +00:00 from before the failed save.
    runTask(gate.pauseAndDrain());
    auto* save = child<QPushButton>(view, "save-repository-settings");
    QTest::mouseClick(save, Qt::LeftButton);
    auto* error = child<QLabel>(view, "settings-editor-error");
    ASSERT_TRUE(processEventsUntil([&] { return !error->isHidden(); }));
    EXPECT_EQ(error->text(), moreTr("user_errors.operation_failed"));
    // After a failure the button has to be usable again and the model has to keep +03:00;
    // otherwise the second click could not save the same choice.
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(view->editorModel()->offset(), "+03:00");
    EXPECT_EQ(stored().utcOffset, "+00:00");

    gate.resume();
    QTest::mouseClick(save, Qt::LeftButton);
    // The model counts as saving from the moment save() is called, so this wait ends when the
    // second save is over and not before it has begun.
    ASSERT_TRUE(processEventsUntil([&] { return !view->editorModel()->isSaving(); }));
    EXPECT_TRUE(error->isHidden());
    // Only the morning was changed, so the evening is stored with its default of 21:00. Saving
    // from the editor does not mark the first run's time zone step as handled.
    const AccountSettingsRecord record = stored();
    EXPECT_EQ(record.utcOffset, "+03:00");
    EXPECT_EQ(record.reminderTimes, (QStringList{"07:40", "21:00"}));
    EXPECT_FALSE(record.timezoneFirstRunHandled);
}

// The editor comes with the stored settings, after the rest of the screen is made; Tab still
// reaches its controls where they are shown, between the categories and the analytics switch.
// The offsets' list, a window of its own, stays out of the screen's order (Qt refuses it with a
// warning).
TEST_F(SettingsScreenTest, TabGoesThroughTheScreenInTheOrderItIsShown) {
    // Made before the view, because the tab order is set while the screen and its editor are being
    // built, and a warning given then would otherwise be missed.
    const LogCapture qtMessages(QStringLiteral("default"));
    MoreRepositoryView* view = show(kProfile, inputs());
    ASSERT_TRUE(processEventsUntil([&] {
        auto* save = child<QPushButton>(view, "save-repository-settings");
        return save && save->isVisible();
    }));
    EXPECT_EQ(qtMessages.lines().filter(QStringLiteral("setTabOrder")), QStringList());
    QWidget* categoriesEntry = child(view, "open-category-settings");
    categoriesEntry->setFocus();
    QStringList names;
    // The name is noted before Tab is pressed, so eight steps give eight names joined by seven
    // moves. Where the last Tab lands is not checked.
    for (int step = 0; step < 8; ++step) {
        // Asked again on each step, since the key must go to whichever control has the keyboard
        // now. It is null if the window is not active or the focus was lost.
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        names << focused->objectName();
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    EXPECT_EQ(names,
              QStringList({"open-category-settings", "settings-utc-offset", "use-system-timezone",
                           "settings-morning-time", "settings-evening-time",
                           "save-repository-settings", "analytics-enabled", "switch-app-mode"}));
}

// In a window too low for the screen, Tab from a control outside it goes through the screen from
// control to control (never to the screen's scrolling area, which shows no mark of the
// keyboard), each scrolled whole into view, also when the screen was scrolled elsewhere before;
// Shift+Tab goes back the same way.
TEST_F(SettingsScreenTest, TabGoesOnlyToControlsEachShownWhereTheScreenScrolls) {
    MoreRepositoryView* view = show(kProfile, inputs());
    // The cast holds because show() gives its window a QVBoxLayout; the button is added below the
    // navigator.
    auto* layout = static_cast<QVBoxLayout*>(window_->layout());
    // A control outside the screen, after it in the window's Tab order: Tab from there goes round
    // to the screen's first control, Shift+Tab to its last.
    auto* outside = new QPushButton(QStringLiteral("outside"), window_.get());
    layout->addWidget(outside);
    // At a height of 360 the cards no longer fit. The assertion on the bar's maximum below makes
    // sure of it, as a screen that does not scroll would prove nothing about scrolling to a
    // control.
    window_->resize(420, 360);
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    ASSERT_TRUE(processEventsUntil([&] {
        auto* save = child<QPushButton>(view, "save-repository-settings");
        return save && save->isVisible();
    }));
    for (const bool scrolledFirst : {false, true}) {
        SCOPED_TRACE(scrolledFirst);
        QScrollBar* bar = view->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        // With scrolledFirst the bar is put at the end away from where each walk enters: at the
        // bottom before going down, at the top before going up. Without it, each walk enters where
        // the screen already stands.
        bar->setValue(scrolledFirst ? bar->maximum() : 0);
        // Beginning and ending at the same button takes the walk once round the window. The button
        // itself is not in the list, so the first name is the screen's first control.
        const QStringList down = tabWalk(window_.get(), outside, outside, true);
        EXPECT_EQ(down.mid(0, 2), QStringList({"open-category-settings", "settings-utc-offset"}));
        EXPECT_GE(down.size(), 8) << down.join(QStringLiteral(", ")).toStdString();
        bar->setValue(scrolledFirst ? 0 : bar->maximum());
        QStringList up = tabWalk(window_.get(), outside, outside, false);
        // Going back meets the same controls from last to first, so the list is turned round
        // before the two are compared.
        std::reverse(up.begin(), up.end());
        EXPECT_EQ(up, down);
    }
}

// A button reached with Tab answers Enter and Return as it answers Space, though the screen is
// no dialog: the one before the offsets opens the categories, the one after takes the device's
// offset.
TEST_F(SettingsScreenTest, EnterPressesTheButtonTabReached) {
    // Both key codes are covered, one on each side of the offsets: Return is the key of the main
    // block, Enter the one on the number pad. Handling only one of them would fail one of the
    // rounds.
    const struct {
        Qt::Key tab;
        Qt::Key enter;
        const char* button;
    } cases[] = {{Qt::Key_Backtab, Qt::Key_Return, "open-category-settings"},
                 {Qt::Key_Tab, Qt::Key_Enter, "use-system-timezone"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        MoreRepositoryInputs in = inputs();
        in.systemUtcOffset = [] { return std::optional<QString>(QStringLiteral("+03:00")); };
        QPointer<QWidget> opened;
        in.makeCategorySettingsPage = [&] {
            opened = new QWidget;
            return opened.data();
        };
        MoreRepositoryView* view = show(kProfile, in);
        window_->activateWindow();
        ASSERT_TRUE(processEventsUntil([&] { return view->editorModel() != nullptr; }));
        auto* offsets = child<QComboBox>(view, "settings-utc-offset");
        offsets->setFocus();
        // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, and below it reports the
        // number pad's Enter with the keypad modifier. The events sent here carry the same
        // modifiers as real ones.
        QTest::keyClick(offsets, c.tab,
                        c.tab == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        ASSERT_EQ(focused->objectName(), QString::fromLatin1(c.button));
        QTest::keyClick(focused, c.enter,
                        c.enter == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        settle();
        // Both outcomes are checked against the depth: the categories button adds a page, while
        // the time zone button must leave the screen on top and only change the list's choice.
        if (c.tab == Qt::Key_Backtab) {
            EXPECT_EQ(navigator->depth(), 2);
            EXPECT_TRUE(opened && navigator->currentPage() == opened.data());
        } else {
            EXPECT_EQ(navigator->depth(), 1);
            EXPECT_EQ(offsets->currentData().toString(), "+03:00");
        }
        window_.reset();
        settle();
    }
}

// Scrolling the screen with the mouse wheel while the pointer passes over the offsets' list
// leaves the chosen offset as it was and the turn to the screen, which scrolls on; clicked
// first, the list takes the wheel.
TEST_F(SettingsScreenTest, TheWheelOverTheOffsetsLeavesTheChoiceAndScrollsTheScreen) {
    MoreRepositoryView* view = show(kProfile, inputs(), 420);
    window_->resize(420, 360);
    ASSERT_TRUE(processEventsUntil([&] { return view->editorModel() != nullptr; }));
    settle();
    auto* offsets = child<QComboBox>(view, "settings-utc-offset");
    view->ensureWidgetVisible(offsets);
    settle();
    ASSERT_TRUE(offsets->isVisible());
    // WheelFocus is StrongFocus plus the bit for focus by wheel, so the mask keeps all focus bits:
    // 15 for a list that takes focus by wheel, 11 for one that takes it by Tab and click only. The
    // stock policy of 15 would let the first turn give the list the keyboard and the next one
    // change the offset.
    EXPECT_EQ(offsets->focusPolicy() & Qt::WheelFocus, Qt::StrongFocus);
    const QString before = offsets->currentData().toString();
    // Sends one notch towards the user to the middle of the list and reports whether it was
    // accepted. A turn left unaccepted is what Qt hands on to the scrolling area around the list.
    auto turnWheel = [&] {
        const QPointF at(offsets->rect().center());
        QWheelEvent wheel(at, offsets->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(offsets, &wheel);
        return wheel.isAccepted();
    };
    EXPECT_FALSE(turnWheel());
    // A second turn shows that the first did not give the list the focus which makes it take the
    // wheel.
    EXPECT_FALSE(turnWheel());
    EXPECT_EQ(offsets->currentData().toString(), before);
    EXPECT_EQ(view->editorModel()->offset(), before);

    // Stands for a click on the list without opening its popup. One notch down then moves to the
    // next entry, which exists because the default offset is not the last one, and the model has
    // to follow the list.
    offsets->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(turnWheel());
    EXPECT_NE(offsets->currentData().toString(), before);
    EXPECT_EQ(view->editorModel()->offset(), offsets->currentData().toString());
}

// A keyboard user sees where the keyboard is: every control Tab reaches on the screen looks
// different while it has the keyboard (no mouse over it) from when the keyboard has moved on.
TEST_F(SettingsScreenTest, EveryControlTabReachesShowsThatItHasTheKeyboard) {
    MoreRepositoryView* view = show(kProfile, inputs());
    ASSERT_TRUE(processEventsUntil([&] {
        auto* save = child<QPushButton>(view, "save-repository-settings");
        return save && save->isVisible();
    }));
    settle();
    QWidget* first = child(view, "open-category-settings");
    // The reason is the one Tab would give, so a control that marks itself only for keyboard focus
    // does so on the first step as well.
    first->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == first; }));
    QStringList reached;
    QStringList unmarked;
    // Thirty is only a ceiling. The loop normally ends when Tab comes back to the first control,
    // which is tested from the second step on because the walk begins there.
    for (int step = 0; step < 30; ++step) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        if (step > 0 && focused == first) break;
        // Controls without an object name are listed by class, so a failure still says something
        // about them.
        const QString name = focused->objectName().isEmpty()
                                 ? QString::fromLatin1(focused->metaObject()->className())
                                 : focused->objectName();
        reached << name;
        settle();
        // The same widget is drawn with the keyboard and again after Tab has taken the keyboard
        // away; equal pictures mean that nothing marked it. Settling before each picture lets
        // repaints finish, so the difference is not a half-drawn state.
        const QImage withKeyboard = focused->grab().toImage();
        QTest::keyClick(focused, Qt::Key_Tab);
        settle();
        if (focused->grab().toImage() == withKeyboard) unmarked << name;
    }
    // Guards against a walk that goes round too early: with few controls reached, an empty list of
    // unmarked ones would mean little.
    EXPECT_GE(reached.size(), 8) << reached.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(unmarked.isEmpty())
        << "no mark of the keyboard on: " << unmarked.join(QStringLiteral(", ")).toStdString();
}

// A button that steps aside while the work it started runs (the local usage's refresh, the
// settings' save) keeps the keyboard: afterwards it is on the button again, so Space presses the
// same button, and the page has not scrolled to the control after it meanwhile.
TEST_F(SettingsScreenTest, AButtonPressedKeepsTheKeyboardAndThePageStaysWhereItWas) {
    for (const char* name : {"refresh-local-usage", "save-repository-settings"}) {
        SCOPED_TRACE(name);
        MoreRepositoryInputs in = inputs();
        int reads = 0;
        // The count of reads is returned as the count of notes, so the screen shows 1 after
        // opening and 2 after a refresh. The short sleep makes the read really suspend, which
        // gives the button time to step aside as it would with a slow database.
        in.readLocalDatabaseUsage = [&reads]() -> QCoro::Task<LocalDatabaseUsage> {
            ++reads;
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            co_return LocalDatabaseUsage{.noteCount = reads, .allocatedBytes = 8192};
        };
        MoreRepositoryView* view = show(kProfile, in, 420);
        window_->resize(420, 500);
        QPushButton* button = nullptr;
        // The usage figures and the editor arrive separately and both change the height of the
        // page. Waiting for both keeps the scroll position worked out below from being moved by a
        // late card.
        ASSERT_TRUE(processEventsUntil([&] {
            button = child<QPushButton>(view, name);
            return button && button->isVisible() && button->isEnabled() &&
                   child<QPushButton>(view, "save-repository-settings") &&
                   child<QLabel>(view, "local-usage-notes")->isVisible();
        }));
        settle(100);
        // The button at the bottom of the view, the control after it just below.
        view->verticalScrollBar()->setValue(button->mapTo(view->widget(), QPoint()).y() +
                                            button->height() - view->viewport()->height() + 4);
        settle();
        // Read back after settling, because the bar limits what it is given to its range.
        const int scrolled = view->verticalScrollBar()->value();
        QTest::mouseClick(button, Qt::LeftButton);
        // Done: the new read shown, or the save's label back.
        const QString done = QLatin1String(name) == QLatin1String("refresh-local-usage")
                                 ? i18n::tr(QStringLiteral("settings.local_usage.notes"),
                                            {{QStringLiteral("count"), QStringLiteral("2")}})
                                 : moreTr("common.save");
        QLabel* notes = child<QLabel>(view, "local-usage-notes");
        // Being enabled is not enough, as the button is also enabled before the work begins. The
        // text with 2 can only come from the read started by the press, and the save button shows
        // another label while it saves.
        ASSERT_TRUE(processEventsUntil([&] {
            return button->isEnabled() &&
                   (QLatin1String(name) == QLatin1String("refresh-local-usage")
                        ? notes->text() == done
                        : button->text() == done);
        }));
        settle(100);
        // Qt moves the keyboard on when the control that has it is disabled, and a scroll area
        // then brings the next control into view. The button having the keyboard and the unchanged
        // scroll value rule out both effects.
        EXPECT_EQ(QApplication::focusWidget(), button)
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : "none")
                   .toStdString();
        EXPECT_EQ(view->verticalScrollBar()->value(), scrolled);
        window_.reset();
        settle();
    }
}

TEST_F(SettingsScreenTest, ARecordArrivingDuringASaveIsNotTakenButOneAfterIs) {
    MoreRepositoryView* view = show(kProfile, inputs());
    ASSERT_TRUE(processEventsUntil([&] { return view->editorModel() != nullptr; }));
    SettingsEditorModel* model = view->editorModel();
    model->setOffset(QStringLiteral("+01:00"));
    // The save begins at once and stops at its first wait. The task is kept without being awaited,
    // so the model stays in the saving state until runTask() below lets it finish.
    auto saving = model->save();
    ASSERT_TRUE(model->isSaving());
    // While saving, the controls are disabled and the button says so.
    auto* save = child<QPushButton>(view, "save-repository-settings");
    EXPECT_EQ(save->text(), moreTr("settings.repository.saving"));
    for (const char* name :
         {"save-repository-settings", "settings-utc-offset", "use-system-timezone",
          "settings-morning-time", "settings-evening-time"}) {
        EXPECT_FALSE(child(view, name)->isEnabled()) << name;
    }
    // Hands the model a record directly, as the stream would, at a moment when the user's own
    // +01:00 is still being written. Taking it would replace that choice under the user's hands.
    model->takeRecord({.utcOffset = QStringLiteral("+09:00"),
                       .reminderTimes = {QStringLiteral("06:00"), QStringLiteral("22:00")}});
    EXPECT_EQ(model->offset(), "+01:00");
    runTask(std::move(saving));
    // Another device's change arrives after the save.
    runTask(settings->saveSettings(
        {.utcOffset = QStringLiteral("+09:00"),
         .reminderTimes = {QStringLiteral("06:00"), QStringLiteral("22:00")}}));
    // This record travels the real way, from the repository through the screen's stream to the
    // model, so it has to be waited for. With no save running it is taken, and the list shows it
    // too.
    ASSERT_TRUE(processEventsUntil([&] { return model->offset() == "+09:00"; }));
    EXPECT_EQ(model->morning(), QTime(6, 0));
    EXPECT_EQ(child<QComboBox>(view, "settings-utc-offset")->currentData().toString(), "+09:00");
}

TEST_F(SettingsScreenTest, SwitchingAnalyticsOffSaysSoAndStaysOff) {
    MoreRepositoryView* view = show(kProfile, inputs());
    auto* box = child<QCheckBox>(view, "analytics-enabled");
    EXPECT_TRUE(box->isChecked());
    box->click();
    EXPECT_FALSE(box->isChecked());
    // The service is off as soon as the box is clicked; only the message on the snack bar comes
    // later and needs a wait.
    EXPECT_FALSE(analytics->isEnabled());
    ASSERT_TRUE(processEventsUntil([&] { return !moreSnackText(window_.get()).isEmpty(); }));
    EXPECT_EQ(moreSnackText(window_.get()), moreTr("settings.snackbar.analytics_disabled"));
}

TEST_F(SettingsScreenTest, AFailedCategoriesQueryShowsItsErrorAndRetryRecovers) {
    MoreRepositoryInputs in = inputs();
    // Its first watch fails and later ones work. It replaces only the categories, so the settings
    // still come from the healthy repository and the editor must appear despite the error.
    auto failing = std::make_shared<FailingOnceCategories>(f.store);
    in.categories = failing;
    MoreRepositoryView* view = show(kProfile, in);
    QWidget* error = child(view, "categories-stream-error");
    ASSERT_TRUE(processEventsUntil([&] { return error->isVisible(); }));
    EXPECT_FALSE(child(view, "open-category-settings")->isVisible());
    // The editor is unaffected.
    ASSERT_TRUE(processEventsUntil([&] { return view->editorModel() != nullptr; }));
    QTest::mouseClick(child<QToolButton>(view, "retry-settings-categories"), Qt::LeftButton);
    ASSERT_TRUE(
        processEventsUntil([&] { return child(view, "open-category-settings")->isVisible(); }));
    EXPECT_FALSE(error->isVisible());
    // One watch failed and one was started by the retry. A third would mean that the screen had
    // subscribed again by itself.
    EXPECT_EQ(failing->watches, 2);
}

TEST_F(SettingsScreenTest, AClosedDatabaseShowsTheSettingsErrorCard) {
    // Closed before the view is made, so the settings stream fails from its first use and the
    // error has to take the place of the loading card.
    runTask(f.database->close());
    MoreRepositoryView* view = show(kProfile, inputs());
    ASSERT_TRUE(processEventsUntil(
        [&] { return child(view, "account-settings-stream-error")->isVisible(); }));
    EXPECT_FALSE(child(view, "account-settings-loading")->isVisible());
    EXPECT_NE(child(view, "retry-account-settings"), nullptr);
}

// ---- An online account ----

class AccountSettingsScreenTest : public AppServicesTest {
protected:
    void SetUp() override {
        AppServicesTest::SetUp();
        // This fixture does not come from UiTest, so it applies the theme itself before a window
        // is made.
        theme::apply(*qApp);
        translations().setLocale(QStringLiteral("en"));
        // The base fixture owns the services. The deleter does nothing, so the view gets the
        // shared pointer it expects and the object is not deleted twice.
        shared = std::shared_ptr<OnlineAppServices>(services_.get(), [](OnlineAppServices*) {});
    }
    // The order matters: the window and its view go first, settling lets their pending work end
    // while the services still exist, then the shared pointer is dropped, and only then does the
    // base class take its services down.
    void TearDown() override {
        window.reset();
        settle();
        shared.reset();
        AppServicesTest::TearDown();
    }

    StoreFixture f{true};
    std::shared_ptr<OnlineAppServices> shared;
    std::unique_ptr<QWidget> window;
};

TEST_F(AccountSettingsScreenTest, AnAccountShowsUsageLinkedMethodsAndLogout) {
    int logouts = 0;
    MoreRepositoryInputs in;
    in.categories = std::make_shared<DriftCategoriesRepository>(f.store);
    in.accountSettings = std::make_shared<DriftAccountSettingsRepository>(f.store);
    in.services = shared;
    in.logout = [&]() -> QCoro::Task<void> {
        ++logouts;
        co_return;
    };
    window = std::make_unique<QWidget>();
    window->resize(420, 800);
    auto* layout = new QVBoxLayout(window.get());
    // The view sits directly in a plain window without a navigator, as the tests of this fixture
    // open no further page.
    auto* view = new MoreRepositoryView(scope_, in, window.get());
    layout->addWidget(view);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(child(view, "local-database-usage"), nullptr);
    EXPECT_NE(child(view, "storage-card"), nullptr);
    EXPECT_NE(child(view, "linked-accounts-card"), nullptr);
    EXPECT_EQ(child<QPushButton>(view, "switch-app-mode")->text(),
              moreTr("repository_ui.switch_local"));
    QTest::mouseClick(child<QPushButton>(view, "logout-online-account"), Qt::LeftButton);
    EXPECT_EQ(logouts, 1);
    // The storage card is there at once, but its tariff is built only from the server's answer.
    ASSERT_TRUE(processEventsUntil([&] { return child(view, "storage-tariff") != nullptr; }));
}

// The linked methods come with the server's answer, after the rest of the screen is made;
// Tab still reaches the card's button under its title, before the mode switch.
TEST_F(AccountSettingsScreenTest, TabReachesTheLinkedMethodsWhereTheyAreShown) {
    MoreRepositoryInputs in;
    in.categories = std::make_shared<DriftCategoriesRepository>(f.store);
    in.accountSettings = std::make_shared<DriftAccountSettingsRepository>(f.store);
    in.services = shared;
    in.logout = []() -> QCoro::Task<void> { co_return; };
    window = std::make_unique<QWidget>();
    window->resize(420, 800);
    auto* layout = new QVBoxLayout(window.get());
    auto* view = new MoreRepositoryView(scope_, in, window.get());
    layout->addWidget(view);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The link button appears with the server's answer. Walking before it exists would go straight
    // from the refresh button to the mode switch.
    ASSERT_TRUE(processEventsUntil([&] {
        auto* link = child<QPushButton>(view, "link-telegram-account");
        return link && link->isVisible();
    }));
    child(view, "refresh-linked-accounts")->setFocus();
    QStringList names;
    for (int step = 0; step < 3; ++step) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        names << focused->objectName();
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    EXPECT_EQ(names,
              QStringList({"refresh-linked-accounts", "link-telegram-account", "switch-app-mode"}));
}

// The storage card's warning comes with the server's answer; Tab reaches its actions at the
// top of the screen, where they are shown, before the categories.
TEST_F(AccountSettingsScreenTest, TabReachesTheStorageWarningsActionsWhereTheyAreShown) {
    // 800 of 1024 MiB is about 78 percent, enough for the card to warn and show its two actions.
    // It is set before the view is made, so the first answer already carries it.
    server_.online().setStorage(kAccount, 800LL * 1048576, 1024LL * 1048576);
    MoreRepositoryInputs in;
    in.categories = std::make_shared<DriftCategoriesRepository>(f.store);
    in.accountSettings = std::make_shared<DriftAccountSettingsRepository>(f.store);
    in.services = shared;
    window = std::make_unique<QWidget>();
    window->resize(420, 800);
    auto* layout = new QVBoxLayout(window.get());
    // Made before the view, so it comes ahead of the screen in the window's Tab order and the walk
    // enters at the screen's first control.
    auto* above = new QPushButton(QStringLiteral("above"), window.get());
    layout->addWidget(above);
    auto* view = new MoreRepositoryView(scope_, in, window.get());
    layout->addWidget(view);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Two answers add controls after the screen is made, one for storage and one for the linked
    // accounts. Waiting for both means the order is checked after the last of them has been put in
    // place.
    ASSERT_TRUE(processEventsUntil([&] {
        auto* upgrade = child<QPushButton>(view, "storage-upgrade-plan");
        auto* link = child<QPushButton>(view, "link-telegram-account");
        return upgrade && upgrade->isVisible() && link && link->isVisible();
    }));
    // The walk ends at the offsets, and neither end is in the list, so the names are exactly the
    // controls between the button above and the editor.
    const QStringList names =
        tabWalk(window.get(), above, child(view, "settings-utc-offset"), true);
    EXPECT_EQ(names, QStringList({"storage-manage-attachments", "storage-upgrade-plan",
                                  "open-category-settings"}));
}

TEST_F(AccountSettingsScreenTest, TheScreenFitsTheWindowInEveryLook) {
    // Storage four-fifths full: the card warns and offers its two actions.
    server_.online().setStorage(kAccount, 800LL * 1048576, 1024LL * 1048576);
    // An address of one long word: it cannot wrap.
    const QString address =
        QStringLiteral("konstantin.konstantinopolsky.workshop-accounts@example-holdings.com");
    // Every look, and the narrowest window: a 400 px screen at one and a half times the size.
    std::vector<ScreenLook> looks(std::begin(kScreenLooks), std::end(kScreenLooks));
    // A width of 400 divided by 1.5 is 266.7, taken as 267. Both languages are added because their
    // labels differ in length.
    looks.push_back({"en", 267, 20});
    looks.push_back({"ru", 267, 20});
    for (const ScreenLook& c : looks) {
        const ScopedScreenLook look(c);
        // Queued in each round before the view is made, so that this round's request for the
        // linked methods gets the long address.
        server_.queueFault(
            FakeServerRoute::providers,
            FakeServerFault::jsonStatus(
                200, {{"providers", FakeJson::array({{{"provider", "email"},
                                                      {"subject", address.toStdString()}}})}}));
        MoreRepositoryInputs in;
        in.categories = std::make_shared<DriftCategoriesRepository>(f.store);
        in.accountSettings = std::make_shared<DriftAccountSettingsRepository>(f.store);
        in.services = shared;
        window = std::make_unique<QWidget>();
        window->resize(c.width, 800);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new MoreRepositoryView(scope_, in, window.get());
        layout->addWidget(view);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(processEventsUntil([&] {
            auto* upgrade = child<QPushButton>(view, "storage-upgrade-plan");
            auto* subject = child<QLabel>(view, "linked-provider-subject");
            return upgrade && upgrade->isVisible() && subject && subject->isVisible();
        }));
        // However much of the address fits on the label, the tooltip has to hold all of it.
        EXPECT_EQ(child<QLabel>(view, "linked-provider-subject")->toolTip(), address);
        settle(100);
        EXPECT_EQ(window->width(), c.width);
        EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
        QWidget* card = child(view, "storage-card");
        // Maps the card's right edge into the viewport's coordinates. A card starting at 12 with a
        // width of 243 ends at 255, inside a viewport of 267; a larger result would mean that its
        // right side is out of sight even though no scroll bar shows.
        EXPECT_LE(card->mapTo(view->viewport(), QPoint(card->width(), 0)).x(),
                  view->viewport()->width());
        EXPECT_EQ(settledClippedTexts(view->widget()), QStringList());
        // Only the window is renewed between rounds; the store, the services and the fake server
        // with its storage figures stay the same.
        window.reset();
        settle();
    }
    translations().setLocale(QStringLiteral("en"));
}

}  // namespace
