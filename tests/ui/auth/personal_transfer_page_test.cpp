#include "ui/auth/personal_transfer_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/network/http_online_authenticator.h"
#include "data/preferences/memory_sync_v5_session.h"
#include "data/sync/personal_transfer_access.h"
#include "support/clipped_texts.h"
#include "support/online_fixture.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "utils/async_event.h"
#include "utils/errors.h"
#include "widgets/navigator.h"

using namespace vellumby;
using namespace vellumby::test;
using namespace std::chrono_literals;

namespace {

const QString kTransferEmail = QStringLiteral("ada@example.org");
const QString kAccountId = QString::fromStdString(kAccount);

// The transfer as the page sees it: records each run's account id; a run waits while `hold`
// is set and fails while `failuresLeft` is above 0.
struct RecordingTransfer {
    QStringList runs;
    int failuresLeft = 0;
    // Emplace it before confirming to keep the run waiting, then call set() on it to let that run
    // go on. Reset it only once no run waits on it.
    std::optional<AsyncEvent> hold;

    PersonalTransferPage::TransferAction action() {
        // The lambda keeps a pointer to this object, so the recorder has to outlive every run
        // started through the action.
        return [this](QString accountId) -> QCoro::Task<void> {
            // Recorded before the wait and the failure, so `runs` counts runs started, including
            // those still held or about to fail.
            runs << accountId;
            if (hold) co_await *hold;
            // Read after the wait, so a held run can still be told to fail. With failuresLeft at
            // 2, the first two runs throw and the third completes.
            if (failuresLeft > 0) {
                --failuresLeft;
                throw StateError(QStringLiteral("Replacement replica is not ready"));
            }
        };
    }
};

// The page in a window's navigator, over the real sign-in client on a memory session and the
// fake account server (the e-mail "ada@example.org" belongs to kAccount).
class PersonalTransferPageTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        server_.addAccount(kAccount, kToken);
        server_.online().setEmailAccount(kTransferEmail.toStdString(), kAccount);
        server_.start();
        session_ = std::make_shared<MemorySyncV5Session>();
        // Shares session_ with the fixture, which lets tests look at the stored account and token
        // from outside the client.
        authenticator_ =
            std::make_shared<HttpOnlineAuthenticator>(session_, fixedBaseUri(server_.baseUrl()));
    }
    void TearDown() override {
        // Destroys the page while the server and the recorder it works with still exist.
        window_.reset();
        server_.stop();
    }

    // Millisecond waits in place of the page's default timings, so polling and ticking don't slow
    // the tests down.
    static LoginTimings quickTimings() {
        LoginTimings timings;
        timings.pollInterval = 40ms;
        timings.tickInterval = 20ms;
        timings.attemptDelay = 20ms;
        return timings;
    }

    // Pushes the page; its result lands in `result_` (an invalid value: closed without one).
    void openPage(int width = 420) {
        QWidget* window = makeWindow(width, 800);
        navigator_ = new Navigator(window);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator_);
        // An empty screen under the page, so that there is something to go back to when the page
        // closes.
        navigator_->setRoot(new QWidget());
        page_ = new PersonalTransferPage(authenticator_, transfer_.action(), quickTimings());
        // The result outlives the fixture: the navigator's end answers after the test.
        [](Navigator* navigator, QWidget* page,
           std::shared_ptr<std::optional<QVariant>> result) -> QCoro::Task<void> {
            *result = co_await navigator->push(page);
        }(navigator_, page_, result_);
        QApplication::processEvents();
    }

    template <typename T = QWidget>
    T* widget(const char* name) const {
        // A missing widget is reported by name, but the test goes on and gets a null pointer. Use
        // shows() for a widget that may rightly be absent.
        T* found = window_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // False both for a widget that doesn't exist and for one that is hidden.
    bool shows(const char* name) const {
        auto* found = window_->findChild<QWidget*>(QString::fromLatin1(name));
        return found && found->isVisible();
    }
    // Checks visibility first because QTest would deliver the click to a hidden button as well. A
    // failed ASSERT leaves only this helper, not the calling test.
    void click(const char* name) {
        auto* button = widget<QAbstractButton>(name);
        ASSERT_TRUE(button->isVisible()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Needs a page still on its sign-in step and returns with the confirmation step visible. The
    // same submit button serves twice: first for the address, then for the code, which is read
    // from the fake server instead of a mailbox.
    void signIn() {
        ASSERT_NE(page_->loginPage(), nullptr);
        click("choose-email-login");
        widget<QLineEdit>("login-email")->setFocus();
        QTest::keyClicks(widget<QLineEdit>("login-email"), kTransferEmail);
        click("submit-email-login");
        ASSERT_TRUE(processEventsUntil([&] { return shows("login-otp"); }));
        const auto code = server_.online().mailedCode(kTransferEmail.toStdString());
        ASSERT_TRUE(code.has_value());
        QTest::keyClicks(widget<QLineEdit>("login-otp"), QString::fromStdString(*code));
        click("submit-email-login");
        ASSERT_TRUE(processEventsUntil([&] { return shows("confirm-personal-replacement"); }));
    }
    QPushButton* confirm() const { return widget<QPushButton>("confirm-personal-replacement"); }
    QCheckBox* accept() const { return widget<QCheckBox>("accept-personal-replacement"); }
    QToolButton* back() const {
        // Several screens can hold a button of this name, so only one inside the page and not
        // hidden within it counts. Null means the page offers no way back at the moment, as during
        // a run.
        for (auto* button : window_->findChildren<QToolButton*>(QStringLiteral("app-bar-back")))
            if (page_->isAncestorOf(button) && button->isVisibleTo(page_)) return button;
        return nullptr;
    }
    // The optional is filled once the push returns, so a page closed with an invalid QVariant
    // counts as closed too. In `**result_` the first star goes through the shared pointer and the
    // second through the optional.
    bool closed() const { return result_->has_value(); }

    FakeAccountServer server_;
    std::shared_ptr<MemorySyncV5Session> session_;
    std::shared_ptr<HttpOnlineAuthenticator> authenticator_;
    RecordingTransfer transfer_;
    Navigator* navigator_ = nullptr;
    // Becomes null by itself when the window deletes the page.
    QPointer<PersonalTransferPage> page_;
    std::shared_ptr<std::optional<QVariant>> result_ = std::make_shared<std::optional<QVariant>>();
};

}  // namespace

TEST_F(PersonalTransferPageTest, SignsInOnItsOwnPageThenConfirmsOnlyWhileTheWarningIsTicked) {
    openPage();
    // The sign-in step is the full sign-in page with its app bar and language button.
    EXPECT_TRUE(shows("login-app-bar"));
    EXPECT_TRUE(shows("login-language"));
    EXPECT_FALSE(page_->accountId());
    signIn();

    EXPECT_EQ(page_->accountId(), kAccountId);
    EXPECT_EQ(page_->loginPage(), nullptr);
    EXPECT_EQ(widget<QLabel>("transfer-account")->text(), kAccountId);
    EXPECT_FALSE(shows("transfer-error"));
    EXPECT_EQ(confirm()->text(), QStringLiteral("Replace the account's data"));
    EXPECT_FALSE(confirm()->isEnabled());
    // A disabled button ignores the click, so no run may be recorded.
    QTest::mouseClick(confirm(), Qt::LeftButton);
    EXPECT_TRUE(transfer_.runs.isEmpty());

    QTest::mouseClick(accept(), Qt::LeftButton);
    EXPECT_TRUE(page_->isAccepted());
    EXPECT_TRUE(confirm()->isEnabled());
    QTest::mouseClick(accept(), Qt::LeftButton);
    EXPECT_FALSE(page_->isAccepted());
    EXPECT_FALSE(confirm()->isEnabled());
    // Calls the transfer directly, past the disabled button: the page itself must refuse to run
    // without the tick.
    runTask(page_->transfer());
    EXPECT_TRUE(transfer_.runs.isEmpty());
    EXPECT_FALSE(closed());
    // The session of the sign-in is the page's own.
    EXPECT_EQ(session_->accountUuid(), kAccountId);
}

// With the keyboard only: from the app bar's back button, Tab reaches the warning's tick box
// (no stop in between that shows nothing), Space ticks it, Tab goes on to the confirm button.
TEST_F(PersonalTransferPageTest, TabGoesFromTheBackButtonToTheTickBoxAndOnToTheConfirmButton) {
    openPage();
    signIn();
    // Keyboard focus belongs to the active window, and activation may take some events to arrive,
    // hence the wait for hasFocus() below.
    window_->activateWindow();
    QToolButton* backButton = back();
    ASSERT_NE(backButton, nullptr);
    backButton->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return backButton->hasFocus(); }));
    QTest::keyClick(backButton, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), accept());
    // Keys go to whichever widget holds the focus, so a wrong Tab order can't be hidden by
    // addressing the tick box directly.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(page_->isAccepted());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), confirm());
}

// The confirmation, the move under way and its failure show their texts whole in every look down
// to the narrowest window: nothing wider than the page's view, which does not scroll sideways.
TEST_F(PersonalTransferPageTest, EveryStepIsShownWholeInEveryLook) {
    std::vector<ScreenLook> looks = screenLooksDownTo320();
    for (const char* locale : {"en", "ru"})
        for (const int font : {14, 20}) looks.push_back({locale, 267, font});
    for (const ScreenLook& c : looks) {
        const ScopedScreenLook look(c);
        openPage(c.width);
        signIn();
        auto* account = widget<QLabel>("transfer-account");
        EXPECT_EQ(account->text(), kAccountId);
        EXPECT_TRUE(account->isVisible());
        // Contents with a larger minimum width could stretch the window, and the check for clipped
        // texts would then pass at the wrong width.
        EXPECT_EQ(window_->width(), c.width);
        EXPECT_EQ(settledClippedTexts(page_), QStringList()) << "the confirmation";
        QTest::mouseClick(accept(), Qt::LeftButton);
        // The hold freezes the page in its running state long enough to measure it. The single
        // failure then leads the same run into the third state.
        transfer_.hold.emplace();
        transfer_.failuresLeft = 1;
        QTest::mouseClick(confirm(), Qt::LeftButton);
        ASSERT_TRUE(page_->isRunning());
        EXPECT_EQ(settledClippedTexts(page_), QStringList()) << "the move under way";
        transfer_.hold->set();
        ASSERT_TRUE(processEventsUntil([&] { return page_->isFailed() && !page_->isRunning(); }));
        EXPECT_EQ(settledClippedTexts(page_), QStringList()) << "the failure";
        transfer_.hold.reset();
        // Removes this look's page before the next one opens, so that lookups by name find only
        // the new widgets.
        window_.reset();
        settle();
    }
    // Other tests compare English labels such as "Retry", so the language must not stay on the
    // last look's.
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(PersonalTransferPageTest, WhileTheTransferRunsNothingClosesOrChangesThePage) {
    openPage();
    signIn();
    QTest::mouseClick(accept(), Qt::LeftButton);
    // Makes sure the back button is there before the run, so that its absence below is due to the
    // run.
    ASSERT_NE(back(), nullptr);
    transfer_.hold.emplace();
    QTest::mouseClick(confirm(), Qt::LeftButton);
    ASSERT_TRUE(page_->isRunning());
    EXPECT_EQ(transfer_.runs, QStringList{kAccountId});

    EXPECT_FALSE(accept()->isEnabled());
    EXPECT_FALSE(confirm()->isEnabled());
    EXPECT_FALSE(widget<QPushButton>("cancel-personal-replacement")->isEnabled());
    EXPECT_EQ(back(), nullptr);
    EXPECT_TRUE(shows("personal-transfer-confirmation"));
    // The back key, the navigator's back (the app bar's arrow and the mouse's back button) and
    // a second run do nothing.
    QTest::keyClick(page_, Qt::Key_Escape);
    navigator_->back();
    // Has to return at once: a second run would be recorded and then wait on the same hold.
    runTask(page_->transfer());
    QTest::mouseClick(accept(), Qt::LeftButton);
    // Gives any delayed reaction to these attempts time to show before the checks.
    settle();
    EXPECT_FALSE(closed());
    EXPECT_TRUE(page_->isAccepted());
    EXPECT_EQ(transfer_.runs.size(), 1);

    transfer_.hold->set();
    ASSERT_TRUE(processEventsUntil([&] { return closed(); }));
    EXPECT_EQ(**result_, QVariant(true));
    EXPECT_EQ(transfer_.runs.size(), 1);
}

TEST_F(PersonalTransferPageTest, AFailureKeepsTheAccountAndTheTickAndRetriesWithTheSameAccount) {
    openPage();
    signIn();
    QTest::mouseClick(accept(), Qt::LeftButton);
    transfer_.failuresLeft = 2;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        QTest::mouseClick(confirm(), Qt::LeftButton);
        // Waits for the end of the run as well as the failure, because the controls are disabled
        // while it runs.
        ASSERT_TRUE(processEventsUntil([&] { return page_->isFailed() && !page_->isRunning(); }));
        EXPECT_TRUE(shows("transfer-error"));
        // The user sees the translated message, not the text of the exception that the transfer
        // threw.
        EXPECT_EQ(widget<QLabel>("transfer-error")->text(),
                  i18n::tr(QStringLiteral("personal_transfer.failed")));
        EXPECT_EQ(confirm()->text(), QStringLiteral("Retry"));
        EXPECT_TRUE(confirm()->isEnabled());
        EXPECT_TRUE(accept()->isChecked());
        EXPECT_EQ(widget<QLabel>("transfer-account")->text(), kAccountId);
        EXPECT_NE(back(), nullptr);
        EXPECT_FALSE(closed());
    }
    QTest::mouseClick(confirm(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return closed(); }));
    EXPECT_EQ(**result_, QVariant(true));
    // Two failed attempts and the successful one make three runs, all with the account signed in
    // at the start.
    EXPECT_EQ(transfer_.runs, QStringList({kAccountId, kAccountId, kAccountId}));
}

// Run from the keyboard, the move keeps the keyboard on its page while the controls are off (not
// on the screens below it), and a failure gives it to Retry, so Space runs it again.
TEST_F(PersonalTransferPageTest,
       TheKeyboardStaysOnThePageDuringTheMoveAndGoesToRetryAfterAFailure) {
    openPage();
    signIn();
    window_->activateWindow();
    QTest::mouseClick(accept(), Qt::LeftButton);
    confirm()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return confirm()->hasFocus(); }));
    transfer_.hold.emplace();
    transfer_.failuresLeft = 1;
    QTest::keyClick(confirm(), Qt::Key_Space);
    ASSERT_TRUE(page_->isRunning());
    QWidget* whileRunning = QApplication::focusWidget();
    // isAncestorOf() is false for the widget itself, so focus on the page proper needs its own
    // comparison.
    EXPECT_TRUE(whileRunning && (whileRunning == page_ || page_->isAncestorOf(whileRunning)))
        << (whileRunning ? whileRunning->objectName().toStdString() : "no widget");

    transfer_.hold->set();
    ASSERT_TRUE(processEventsUntil([&] { return page_->isFailed() && !page_->isRunning(); }));
    EXPECT_EQ(QApplication::focusWidget(), confirm());
    // Without a hold, the retry runs through to the end.
    transfer_.hold.reset();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(processEventsUntil([&] { return closed(); }));
    EXPECT_EQ(transfer_.runs, QStringList({kAccountId, kAccountId}));
}

// How the page closes without a transfer, on either step.
struct LeaveCase {
    const char* name;
    bool signedIn;
    const char* button;  // none: the back key
    // Buttons that decline the transfer close with false, while the back key closes with an
    // invalid QVariant, so the caller can tell the two apart.
    QVariant result;
};

class PersonalTransferPageLeaving : public PersonalTransferPageTest,
                                    public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(PersonalTransferPageLeaving, ClosesWithoutMovingAnything) {
    const LeaveCase& leave = GetParam();
    openPage();
    if (leave.signedIn) {
        signIn();
        // Ticked beforehand, so that acceptance alone is shown to start nothing.
        QTest::mouseClick(accept(), Qt::LeftButton);
    }
    if (leave.button) {
        click(leave.button);
    } else {
        QTest::keyClick(page_, Qt::Key_Escape);
    }
    ASSERT_TRUE(processEventsUntil([&] { return closed(); }));
    EXPECT_EQ(**result_, leave.result);
    EXPECT_TRUE(transfer_.runs.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PersonalTransferPageLeaving,
    ::testing::Values(LeaveCase{"continue_locally", false, "choose-local-profile", QVariant(false)},
                      LeaveCase{"back_while_signing_in", false, nullptr, QVariant()},
                      LeaveCase{"cancel", true, "cancel-personal-replacement", QVariant(false)},
                      LeaveCase{"back_after_sign_in", true, nullptr, QVariant()}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole-window page of an access: whatever the outcome, the access is closed afterwards
// (its sign-in client then refuses every call and its session is forgotten).
struct AccessOutcome {
    const char* name;
    int failures;          // failed runs before the user's last step
    const char* lastStep;  // "confirm", "cancel" or "local"
    std::optional<bool> result;
};

class ShownPersonalTransfer : public PersonalTransferPageTest,
                              public ::testing::WithParamInterface<AccessOutcome> {};

TEST_P(ShownPersonalTransfer, ClosesTheAccessAfterEveryOutcome) {
    const AccessOutcome& outcome = GetParam();
    QWidget* window = makeWindow(420, 800);
    int closes = 0;
    PersonalTransferAccess access;
    access.authenticator = authenticator_;
    access.transfer = transfer_.action();
    access.close = [this, &closes]() -> QCoro::Task<void> {
        ++closes;
        authenticator_->close();
        co_await session_->clear();
    };
    transfer_.failuresLeft = outcome.failures;
    // The outer optional tells whether the call has returned, the inner one is its answer, which
    // may itself be empty.
    std::optional<std::optional<bool>> shown;
    [](QWidget* context, PersonalTransferAccess access,
       std::optional<std::optional<bool>>* shown) -> QCoro::Task<void> {
        *shown = co_await showPersonalTransfer(context, std::move(access), quickTimings());
    }(window, access, &shown);
    QApplication::processEvents();
    // openPage() isn't used here, so page_ is set by hand for signIn() and the other helpers.
    page_ = window->findChild<PersonalTransferPage*>();
    ASSERT_NE(page_, nullptr);
    // The page covers the whole window.
    QPointer<QWidget> route =
        window->findChild<QWidget*>(QStringLiteral("personal-transfer-route"));
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->geometry(), window->rect());

    if (QLatin1String(outcome.lastStep) == QLatin1String("local")) {
        click("choose-local-profile");
    } else {
        signIn();
        QTest::mouseClick(accept(), Qt::LeftButton);
        // For "completed_after_a_failure" this loop confirms once and fails, and the click after
        // it completes the transfer.
        for (int i = 0; i < outcome.failures; ++i) {
            QTest::mouseClick(confirm(), Qt::LeftButton);
            ASSERT_TRUE(processEventsUntil([&] { return page_->isFailed(); }));
        }
        // A failed run must leave the access open, or a retry would have no working client.
        EXPECT_EQ(closes, 0);
        click(QLatin1String(outcome.lastStep) == QLatin1String("confirm")
                  ? "confirm-personal-replacement"
                  : "cancel-personal-replacement");
    }
    ASSERT_TRUE(processEventsUntil([&] { return shown.has_value(); }));
    EXPECT_EQ(*shown, outcome.result);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(session_->token());
    // The route may be deleted only after the result has arrived. The QPointer turns null when
    // that happens.
    EXPECT_TRUE(processEventsUntil([&] { return !route; }));
    // The closed client sends nothing any more.
    const std::size_t requests = server_.requestCount();
    EXPECT_THROW(runTask(authenticator_->sendEmailCode(kTransferEmail)), StateError);
    EXPECT_EQ(server_.requestCount(), requests);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ShownPersonalTransfer,
    ::testing::Values(AccessOutcome{"completed", 0, "confirm", true},
                      AccessOutcome{"completed_after_a_failure", 1, "confirm", true},
                      AccessOutcome{"cancelled_after_a_failure", 1, "cancel", false},
                      AccessOutcome{"continued_locally", 0, "local", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PersonalTransferPageTest, AContextThatIsGoneShowsNothingButStillClosesTheAccess) {
    int closes = 0;
    PersonalTransferAccess access;
    access.authenticator = authenticator_;
    access.transfer = transfer_.action();
    access.close = [&closes]() -> QCoro::Task<void> {
        ++closes;
        co_return;
    };
    // With no window to show the page in, the answer is empty rather than false, which stands for
    // a user who declined.
    EXPECT_EQ(runTask(showPersonalTransfer(QPointer<QWidget>(), access)), std::nullopt);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(transfer_.runs.isEmpty());
}
