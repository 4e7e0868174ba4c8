/*
 * Drives the login page through its named widgets, with a real HTTP client behind it and a fake
 * account server that the test can make fail, stall or jump in time. The fixture builds the
 * session and the client on the started server, and openPage() puts a page over them whose
 * callbacks write into the fixture's members. A test then clicks and types as a user would, waits
 * with processEventsUntil() for the answer to come through the event loop, and checks the widgets,
 * the session, the recorded callbacks or the server's request log. Nothing waits for a fixed time
 * except where a test must show that something does not happen.
 */
#include "ui/auth/repository_login_page.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/network/http_online_authenticator.h"
#include "data/preferences/memory_sync_v5_session.h"
#include "support/clipped_texts.h"
#include "support/fake_server_fixture.h"
#include "support/online_fixture.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "utils/errors.h"
#include "widgets/snack_bar.h"

using namespace vellumby;
using namespace vellumby::test;
using namespace std::chrono_literals;

namespace {

// sendCode() types this address and mailedCode() looks the code up under it, so a test that signs
// in by mail has to use it.
const QString kEmail = QStringLiteral("ada@example.org");

// The page over the real sign-in client and the fake account server, with short timings
// (one "second" of a countdown is 20 ms).
class RepositoryLoginPageTest : public UiTest {
protected:
    // The session is shared with the authenticator, which lets a test read the token and account
    // that a sign-in leaves behind. The server is started before its base URL is read for the
    // client.
    void SetUp() override {
        UiTest::SetUp();
        server_.setTime(1714554000000);
        server_.start();
        session_ = std::make_shared<MemorySyncV5Session>();
        authenticator_ =
            std::make_shared<HttpOnlineAuthenticator>(session_, fixedBaseUri(server_.baseUrl()));
    }
    // The page is a child of the window and goes with it, so no page is left polling when the
    // server stops.
    void TearDown() override {
        window_.reset();
        server_.stop();
    }

    // Can be called several times in one test. The page is new each time, but the session, the
    // server and the recorded callbacks carry over, so counts and lists go on from the page
    // before.
    void openPage(LoginTimings timings = quickTimings(), int width = 420) {
        QWidget* window = makeWindow(width, 800);
        page_ = new RepositoryLoginPage(
            authenticator_,
            [this](QString accountId) -> QCoro::Task<void> {
                // Recorded before the throw, so a test with a failing owner can still see that the
                // callback was reached once.
                signedIn_.push_back(accountId);
                if (signInFails_) throw StateError(QStringLiteral("the owner failed"));
                // The co_return makes the lambda a coroutine, so the throw above is kept in the
                // task and reaches the page when it awaits it, not out of the call itself.
                co_return;
            },
            [this]() -> QCoro::Task<void> {
                ++continuedLocally_;
                co_return;
            },
            false, timings, [this](const QUrl& url) { launched_.push_back(url); }, window);
        // Without margins the page gets the full width of the window, which the tests of narrow
        // windows depend on.
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page_);
        // Lets the layout and the show events run, so that a test can ask for visibility and click
        // straight after opening.
        QApplication::processEvents();
    }

    // Fields not set here keep their defaults. With a 20 ms tick a countdown of 62 seconds is over
    // in 62 × 20 = 1240 ms, short enough to wait for.
    static LoginTimings quickTimings() {
        LoginTimings timings;
        timings.pollInterval = 40ms;
        timings.tickInterval = 20ms;
        timings.attemptDelay = 20ms;
        return timings;
    }

    // Looks the widget up by object name, so it works in whatever language the page shows. A
    // missing widget is reported with EXPECT because ASSERT cannot be used in a function that
    // returns a value; the caller then gets null.
    template <typename T = QPushButton>
    T* widget(const char* name) {
        T* found = page_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // A disabled button would swallow the click, and the test would fail later at some wait, so
    // the state is checked first. A failed ASSERT leaves this helper but not the test that called
    // it.
    void click(const char* name) {
        auto* button = widget<QAbstractButton>(name);
        ASSERT_TRUE(button->isVisible()) << name;
        ASSERT_TRUE(button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Selecting everything first makes the keys replace the old text, so a loop can type one value
    // after another. Real key events are used so that the field's length limit and its edit
    // signals take part.
    void type(const char* name, const QString& text) {
        auto* field = widget<QLineEdit>(name);
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    // A hidden label counts as no error even if it still holds an old text, so tests compare with
    // an empty string to say that the user sees none.
    QString errorShown() {
        auto* label = widget<QLabel>("login-error");
        return label->isVisible() ? label->text() : QString();
    }
    bool idle() { return !page_->isBusy(); }
    // Counts since the server of this test started, including requests answered with a queued
    // fault. A test interested in later requests takes the count first and compares.
    int requestsTo(FakeServerRoute route) const {
        int count = 0;
        for (const auto& record : server_.requestLog()) count += record.route == route ? 1 : 0;
        return count;
    }

    // Sends a code to kEmail and waits until the code field shows.
    void sendCode() {
        // Starts from the first choice of methods, since the button clicked here has to be
        // visible.
        click("choose-email-login");
        type("login-email", kEmail);
        click("submit-email-login");
        ASSERT_TRUE(
            processEventsUntil([&] { return widget<QLineEdit>("login-otp")->isVisible(); }));
    }
    // Gives an empty string when no code was mailed. A test that needs an earlier code must keep
    // it before another one is sent.
    QString mailedCode() const {
        const auto code = server_.online().mailedCode(kEmail.toStdString());
        return code ? QString::fromStdString(*code) : QString();
    }
    // The click just starts the request; the wait ends when the page holds a code, so a caller may
    // read telegramCode() at once.
    void chooseTelegram() {
        click("choose-telegram-login");
        ASSERT_TRUE(processEventsUntil([&] { return page_->telegramCode().has_value(); }));
    }

    FakeAccountServer server_;
    std::shared_ptr<MemorySyncV5Session> session_;
    std::shared_ptr<HttpOnlineAuthenticator> authenticator_;
    // Owned by its parent window. After a test deletes the page, the helpers may not be used until
    // a new page is opened.
    RepositoryLoginPage* page_ = nullptr;
    std::vector<QString> signedIn_;
    // Read when the sign-in callback runs, not when the page is opened.
    bool signInFails_ = false;
    int continuedLocally_ = 0;
    // Links are collected here through the page's launch callback, so no browser opens during a
    // test.
    std::vector<QUrl> launched_;
};

}  // namespace

TEST_F(RepositoryLoginPageTest, SignsInWithAMailedCode) {
    openPage();
    EXPECT_EQ(widget("choose-email-login")->text(), QStringLiteral("Sign in with e-mail"));
    EXPECT_FALSE(widget("login-back")->isVisible());
    click("choose-email-login");
    EXPECT_TRUE(widget("login-back")->isVisible());
    EXPECT_FALSE(widget<QLineEdit>("login-otp")->isVisible());
    EXPECT_EQ(widget("submit-email-login")->text(), QStringLiteral("Send code"));

    // The spaces around the address must be dropped before sending: the snack bar below shows it
    // without them, and the code is found under the plain address.
    type("login-email", QStringLiteral("  ") + kEmail + QStringLiteral(" "));
    click("submit-email-login");
    ASSERT_TRUE(processEventsUntil([&] { return widget<QLineEdit>("login-otp")->isVisible(); }));
    EXPECT_EQ(SnackBarHost::of(page_)->currentText(),
              QStringLiteral("We sent a code to ") + kEmail);
    EXPECT_EQ(widget("submit-email-login")->text(), QStringLiteral("Sign in"));
    // While the cooldown runs, verifying stays possible and the resend waits.
    EXPECT_TRUE(widget("submit-email-login")->isEnabled());
    EXPECT_TRUE(widget<QLabel>("email-resend-cooldown")->isVisible());
    EXPECT_FALSE(widget("resend-email-code")->isVisible());

    type("login-otp", mailedCode());
    click("submit-email-login");
    // The callback may run before the page has finished its work, so being idle gets a wait of its
    // own further down.
    ASSERT_TRUE(processEventsUntil([&] { return !signedIn_.empty(); }));
    ASSERT_EQ(signedIn_.size(), 1u);
    EXPECT_EQ(session_->accountUuid(), signedIn_[0]);
    EXPECT_TRUE(session_->token().has_value());
    EXPECT_TRUE(processEventsUntil([&] { return idle(); }));
    EXPECT_EQ(errorShown(), QString());
    // The cooldown ends with the resend button.
    EXPECT_TRUE(processEventsUntil([&] { return widget("resend-email-code")->isVisible(); }));
    EXPECT_FALSE(widget<QLabel>("email-resend-cooldown")->isVisible());
}

// With the keyboard only: the address and Enter send the code, and the code field that comes
// then has the keyboard, so the code typed next goes there (not onto the address), and Enter
// signs in.
TEST_F(RepositoryLoginPageTest, TheKeyboardGoesToTheCodeFieldOnceTheCodeIsSent) {
    openPage();
    // Qt gives keyboard focus to a widget in the active window, so without this hasFocus() could
    // stay false whatever the page does.
    window_->activateWindow();
    click("choose-email-login");
    auto* email = widget<QLineEdit>("login-email");
    ASSERT_TRUE(processEventsUntil([&] { return email->hasFocus(); }));
    QTest::keyClicks(email, kEmail);
    QTest::keyClick(email, Qt::Key_Return);
    auto* otp = widget<QLineEdit>("login-otp");
    ASSERT_TRUE(processEventsUntil([&] { return otp->isVisible() && idle(); }));
    EXPECT_TRUE(otp->hasFocus());
    // The keys go to whichever widget has the focus. Sent to the code field directly they would
    // arrive there without focus too, and the test would prove nothing.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClicks(focused, mailedCode());
    QTest::keyClick(focused, Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil([&] { return !signedIn_.empty(); }));
    EXPECT_EQ(email->text(), kEmail);
    EXPECT_EQ(errorShown(), QString());
}

// Back from either form gives the keyboard to the button that opened it, as closing a dialog
// does. Before, the keyboard fell to the language button in the far corner.
TEST_F(RepositoryLoginPageTest, BackGivesTheKeyboardToTheMethodThatWasChosen) {
    openPage();
    window_->activateWindow();
    // Both rounds use the same page: Back returns it to the first choice, which is where the
    // second round begins.
    for (const char* method : {"choose-email-login", "choose-telegram-login"}) {
        SCOPED_TRACE(method);
        auto* opener = widget(method);
        opener->setFocus(Qt::TabFocusReason);
        QTest::keyClick(opener, Qt::Key_Space);
        auto* back = widget("login-back");
        // Waiting for idle lets the Telegram code request finish before Back is pressed, so the
        // focus is not judged in the middle of it.
        ASSERT_TRUE(processEventsUntil([&] { return back->isVisible() && idle(); }));
        back->setFocus(Qt::TabFocusReason);
        QTest::keyClick(back, Qt::Key_Space);
        ASSERT_TRUE(processEventsUntil([&] { return opener->isVisible(); }));
        EXPECT_EQ(QApplication::focusWidget(), opener);
    }
}

TEST_F(RepositoryLoginPageTest, EMailFailuresShowTheirTexts) {
    const QString wrong = QStringLiteral("The code is wrong or has expired");
    const struct {
        const char* name;
        // Runs after the first code was mailed and before anything is typed; a case with an empty
        // function skips it.
        std::function<void()> arrange;
        // The code typed; empty: the first code mailed.
        std::function<QString()> code;
        QString text;
    } cases[] = {
        {"wrong code", {}, [] { return QStringLiteral("000000"); }, wrong},
        // A second code makes the first one invalid, as its expiry does.
        {"code replaced by a newer one", [this] { runTask(authenticator_->sendEmailCode(kEmail)); },
         [] { return QString(); }, wrong},
        {"expired code",
         [this] {
             // The typed code is the right one here, so the refusal comes from the queued answer
             // alone and the page has to read it as an invalid code.
             server_.queueFault(
                 FakeServerRoute::emailVerifyCode,
                 FakeServerFault::error(401, "invalid_code", "Invalid or expired code", false));
         },
         [this] { return mailedCode(); }, wrong},
        {"service down",
         [this] {
             // A failure of the service must not be shown as a wrong code, although it comes from
             // the same request.
             server_.queueFault(FakeServerRoute::emailVerifyCode,
                                FakeServerFault::error(500, "internal", "Down", true));
         },
         [this] { return mailedCode(); },
         QStringLiteral("The server sent an unexpected answer. Please try again.")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        openPage();
        sendCode();
        // Kept now because the second case mails another code. Its code() gives an empty string,
        // so this older code is typed while the server already expects the newer one.
        const QString firstCode = mailedCode();
        if (testCase.arrange) testCase.arrange();
        const QString code = testCase.code();
        type("login-otp", code.isEmpty() ? firstCode : code);
        click("submit-email-login");
        // Both conditions are needed: with the error alone, the button could be looked at while
        // the page is still busy.
        ASSERT_TRUE(processEventsUntil([&] { return idle() && !errorShown().isEmpty(); }));
        EXPECT_EQ(errorShown(), testCase.text);
        EXPECT_TRUE(signedIn_.empty());
        EXPECT_FALSE(session_->token().has_value());
        // The form stays, ready for another code.
        EXPECT_TRUE(widget("submit-email-login")->isEnabled());
    }
}

TEST_F(RepositoryLoginPageTest, AnAddressOutsideThePatternSendsNothing) {
    openPage();
    click("choose-email-login");
    // One address has no dot after the @, one has a space, and one has no @ at all.
    for (const QString& address :
         {QStringLiteral("ada@example"), QStringLiteral("a da@example.org"),
          QStringLiteral("ada.example.org")}) {
        SCOPED_TRACE(address.toStdString());
        type("login-email", address);
        click("submit-email-login");
        // Checked without running the event loop, so the page has to refuse the address during the
        // click itself.
        EXPECT_EQ(errorShown(), QStringLiteral("Enter a valid e-mail address"));
        EXPECT_FALSE(page_->isBusy());
    }
    // Gives a request sent by mistake the time to reach the server's log before the count is
    // taken.
    settle();
    EXPECT_EQ(requestsTo(FakeServerRoute::emailSendCode), 0);
}

TEST_F(RepositoryLoginPageTest, ARateLimitStartsTheCooldownItNames) {
    const struct {
        std::optional<std::string> retryAfter;
        // The cooldown is kept between 1 and 3600 seconds, while the text repeats the number the
        // server named: "0" gives a cooldown of 1 but says 0 s, and "7200" gives 3600 but says
        // 7200 s. With no number from the server both are 60.
        int cooldown;
        QString text;
    } cases[] = {
        {std::nullopt, 60, QStringLiteral("Too many attempts. Try again in 60 s")},
        {"0", 1, QStringLiteral("Too many attempts. Try again in 0 s")},
        {"7200", 3600, QStringLiteral("Too many attempts. Try again in 7200 s")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.cooldown);
        LoginTimings timings = quickTimings();
        timings.tickInterval = 10s;  // the cooldown stands still while the test looks
        openPage(timings);
        server_.online().rateLimitNextEmailCode(testCase.retryAfter);
        click("choose-email-login");
        type("login-email", kEmail);
        click("submit-email-login");
        ASSERT_TRUE(processEventsUntil([&] { return idle() && !errorShown().isEmpty(); }));
        EXPECT_EQ(errorShown(), testCase.text);
        EXPECT_EQ(page_->cooldownSeconds(), testCase.cooldown);
        // No code was sent: the cooldown holds the submit button and shows the countdown.
        EXPECT_FALSE(widget("submit-email-login")->isEnabled());
        EXPECT_EQ(widget<QLabel>("email-resend-cooldown")->text(),
                  QStringLiteral("You can ask for a new code in %1 s").arg(testCase.cooldown));
        // Back resets the cooldown: sending is possible again at once.
        click("login-back");
        click("choose-email-login");
        EXPECT_EQ(page_->cooldownSeconds(), 0);
        EXPECT_TRUE(widget("submit-email-login")->isEnabled());
    }
}

TEST_F(RepositoryLoginPageTest, ABlankCodeIsRequiredAndTypingClearsTheError) {
    openPage();
    sendCode();
    // Compared again at the end to show that a code made of spaces is stopped in the page and
    // never sent.
    const int verifies = requestsTo(FakeServerRoute::emailVerifyCode);
    type("login-otp", QStringLiteral("  "));
    click("submit-email-login");
    EXPECT_TRUE(widget<QLabel>("login-otp-error")->isVisible());
    EXPECT_EQ(widget<QLabel>("login-otp-error")->text(),
              QStringLiteral("Enter the code from the e-mail"));
    // A single character is enough to hide the error; the user does not have to submit again
    // first.
    QTest::keyClicks(widget<QLineEdit>("login-otp"), QStringLiteral("4"));
    EXPECT_FALSE(widget<QLabel>("login-otp-error")->isVisible());
    settle();
    EXPECT_EQ(requestsTo(FakeServerRoute::emailVerifyCode), verifies);
    EXPECT_EQ(widget<QLineEdit>("login-otp")->maxLength(), 6);
}

TEST_F(RepositoryLoginPageTest, SignsInOnceTheBotConfirmsTheTelegramCode) {
    openPage();
    chooseTelegram();
    const QString code = *page_->telegramCode();
    EXPECT_EQ(widget<QLabel>("telegram-code")->text(), code);
    EXPECT_TRUE(widget<QLabel>("telegram-code")->isVisible());
    // This line appears when less than a minute is left, so a fresh code is shown without it.
    EXPECT_FALSE(widget<QLabel>("telegram-code-valid-for")->isVisible());
    // Polling goes on while the code waits for the bot.
    ASSERT_TRUE(
        processEventsUntil([&] { return requestsTo(FakeServerRoute::telegramCheckCode) >= 2; }));
    EXPECT_TRUE(signedIn_.empty());

    QTest::mouseClick(widget<QToolButton>("copy-telegram-code"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), code);
    EXPECT_EQ(SnackBarHost::of(page_)->currentText(), QStringLiteral("Code copied"));

    // Stands in for the user sending the code to the bot; the page learns of it from its next
    // check.
    ASSERT_TRUE(server_.online().confirmTelegramCode(code.toStdString(), "tg-7"));
    ASSERT_TRUE(processEventsUntil([&] { return !signedIn_.empty(); }));
    EXPECT_EQ(session_->accountUuid(), signedIn_[0]);
    // The timers stopped: no more checks.
    const int checks = requestsTo(FakeServerRoute::telegramCheckCode);
    // 150 ms covers more than three poll intervals of 40 ms, so a timer still running would show
    // up in the count.
    settle(150);
    EXPECT_EQ(requestsTo(FakeServerRoute::telegramCheckCode), checks);
    EXPECT_EQ(signedIn_.size(), 1u);
}

TEST_F(RepositoryLoginPageTest, AnExpiredTelegramCodeIsReplacedWithoutAWord) {
    openPage();
    chooseTelegram();
    const QString first = *page_->telegramCode();
    // Moves the server's clock, not the page's countdown, so the page finds out about the expiry
    // from the answer to a check.
    server_.advanceTime(11 * 60 * 1000);  // beyond the server's code lifetime
    // The page may hold no code for a moment during the exchange, so the value is tested before it
    // is compared.
    ASSERT_TRUE(processEventsUntil(
        [&] { return page_->telegramCode() && *page_->telegramCode() != first; }));
    EXPECT_EQ(errorShown(), QString());
    // One request for the first code and one for its replacement: the page asks once, not at every
    // check that follows.
    EXPECT_EQ(requestsTo(FakeServerRoute::telegramGenerateCode), 2);
    // The new code signs in.
    ASSERT_TRUE(server_.online().confirmTelegramCode(page_->telegramCode()->toStdString(), "tg-8"));
    EXPECT_TRUE(processEventsUntil([&] { return !signedIn_.empty(); }));
}

TEST_F(RepositoryLoginPageTest, TheCountdownShowsItsLastMinuteAndRenewsTheCode) {
    LoginTimings timings = quickTimings();
    // Starts just above the last minute: two ticks lead to 60, where the line is still hidden, and
    // the third to 59, where it shows.
    timings.codeLifetimeSeconds = 62;
    // Longer than the 1240 ms the whole countdown takes, so the renewal comes from the countdown
    // and not from a check.
    timings.pollInterval = 10s;
    openPage(timings);
    chooseTelegram();
    const QString first = *page_->telegramCode();
    auto* validFor = widget<QLabel>("telegram-code-valid-for");
    ASSERT_TRUE(processEventsUntil([&] { return page_->codeSecondsLeft() <= 60; }));
    // At 60 seconds left the line is not shown; from 59 on it is.
    if (page_->codeSecondsLeft() == 60) {
        EXPECT_FALSE(validFor->isVisible());
    }
    ASSERT_TRUE(processEventsUntil([&] { return validFor->isVisible(); }));
    EXPECT_LT(page_->codeSecondsLeft(), 60);
    // No events run between reading the label and reading the seconds, so both belong to the same
    // tick.
    EXPECT_EQ(validFor->text(), QStringLiteral("The code is valid for ") +
                                    formattedCodeTime(page_->codeSecondsLeft()));
    ASSERT_TRUE(processEventsUntil(
        [&] { return page_->telegramCode() && *page_->telegramCode() != first; }));
    EXPECT_EQ(errorShown(), QString());
    // The new code starts at 62 seconds again, which takes the line away.
    EXPECT_FALSE(validFor->isVisible());
}

TEST_F(RepositoryLoginPageTest, ThreeFailedCodeRequestsEndWithTheErrorAndRetry) {
    openPage();
    // A queued fault answers one request. Three use up the page's attempts, and the fourth
    // request, made by the retry button, gets a real code.
    for (int attempt = 0; attempt < 3; ++attempt) {
        server_.queueFault(FakeServerRoute::telegramGenerateCode,
                           FakeServerFault::error(500, "internal", "Down", true));
    }
    click("choose-telegram-login");
    ASSERT_TRUE(processEventsUntil([&] { return idle(); }));
    EXPECT_EQ(requestsTo(FakeServerRoute::telegramGenerateCode), 3);
    EXPECT_EQ(errorShown(),
              QStringLiteral("The server sent an unexpected answer. Please try again."));
    EXPECT_FALSE(page_->telegramCode().has_value());
    auto* retry = widget("request-telegram-code");
    EXPECT_TRUE(retry->isVisible());
    EXPECT_EQ(retry->text(), QStringLiteral("Get a code"));

    click("request-telegram-code");
    ASSERT_TRUE(processEventsUntil([&] { return page_->telegramCode().has_value(); }));
    EXPECT_EQ(errorShown(), QString());
}

TEST_F(RepositoryLoginPageTest, ACheckLostToTheNetworkShowsTheFailureAndPollingGoesOn) {
    openPage();
    chooseTelegram();
    // The client sends a request again once when the connection drops before any answer.
    for (int drop = 0; drop < 2; ++drop)
        server_.queueFault(FakeServerRoute::telegramCheckCode,
                           FakeServerFault::closeBeforeAnswer());
    ASSERT_TRUE(processEventsUntil([&] { return !errorShown().isEmpty(); }));
    EXPECT_EQ(errorShown(), QStringLiteral("The operation failed."));
    // Read after the error: a failed check must leave the code in place, so that the user can
    // still confirm it.
    const QString code = *page_->telegramCode();
    ASSERT_TRUE(server_.online().confirmTelegramCode(code.toStdString(), "tg-9"));
    EXPECT_TRUE(processEventsUntil([&] { return !signedIn_.empty(); }));
}

// The server accepts the code, but the owner's callback throws. The page must end its busy state
// and show its general text, not the message of the exception.
TEST_F(RepositoryLoginPageTest, AFailingOwnerShowsTheGenericFailure) {
    signInFails_ = true;
    openPage();
    sendCode();
    type("login-otp", mailedCode());
    click("submit-email-login");
    ASSERT_TRUE(processEventsUntil([&] { return idle() && !errorShown().isEmpty(); }));
    EXPECT_EQ(errorShown(), QStringLiteral("The operation failed."));
    EXPECT_EQ(signedIn_.size(), 1u);
}

TEST_F(RepositoryLoginPageTest, ContinueLocallyLinksAndLanguage) {
    openPage();
    click("choose-local-profile");
    EXPECT_TRUE(processEventsUntil([&] { return continuedLocally_ == 1; }));
    click("login-guide");
    ASSERT_EQ(launched_.size(), 1u);
    // Path and scheme are compared and the host is left open.
    EXPECT_EQ(launched_[0].path(), QStringLiteral("/get-started"));
    EXPECT_EQ(launched_[0].scheme(), QStringLiteral("https"));

    QTest::mouseClick(widget<QToolButton>("login-language"), Qt::LeftButton);
    QPushButton* russian = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        // The list of languages is looked for in all top-level windows, not below the page. Hidden
        // windows are skipped so that a row nobody can see is not clicked.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible()) continue;
            if (auto* row = top->findChild<QPushButton*>(QStringLiteral("login-language-ru")))
                russian = row;
        }
        return russian != nullptr;
    }));
    QTest::mouseClick(russian, Qt::LeftButton);
    EXPECT_TRUE(
        processEventsUntil([&] { return translations().locale() == QStringLiteral("ru"); }));
    // The page that is already open has to change its texts; it is not built again.
    EXPECT_EQ(widget("choose-email-login")->text(), QStringLiteral("Войти по e-mail"));
    // The language is shared by the whole program, and other tests compare English texts, so it is
    // set back.
    translations().setLocale(QStringLiteral("en"));
}

// The first choice fits the window in every look, down to the narrowest (400 px at fonts half
// as large again leave 267 px) at the large font, where the link to the guide wraps: its label
// "Как начать работу" or "How to get started" once made the page scroll sideways, every choice
// cut at the window's side.
TEST_F(RepositoryLoginPageTest, TheChoiceFitsTheWindowInEveryLook) {
    std::vector<ScreenLook> looks = screenLooksDownTo320();
    // The width is 400 / 1.5 = 266.7, rounded up.
    looks.push_back({"en", 267, 20});
    looks.push_back({"ru", 267, 20});
    for (const ScreenLook& c : looks) {
        // Set before the page is built and kept for the whole round, so the page is laid out in
        // this look from the start.
        const ScopedScreenLook look(c);
        openPage(quickTimings(), c.width);
        settle(100);
        // A layout does not let its window get smaller than its contents need. A page that is too
        // wide could widen the window instead of scrolling, and the checks below would then
        // measure the wrong width.
        EXPECT_EQ(window_->width(), c.width);
        auto* scroll = page_->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
        for (const char* name :
             {"choose-email-login", "choose-telegram-login", "choose-local-profile"}) {
            QPushButton* button = widget(name);
            // Compares the button's right edge with the visible width: a button at x = 16 that is
            // 240 wide ends at 256 and fits into 267.
            EXPECT_LE(button->mapTo(scroll, QPoint(button->width(), 0)).x(),
                      scroll->viewport()->width())
                << name;
        }
        EXPECT_EQ(settledClippedTexts(page_), QStringList());
        // The window goes while the look still holds, so no page is left to react when the look is
        // undone at the end of the round.
        window_.reset();
        settle();
    }
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(RepositoryLoginPageTest, TheCodeStepIsShownWholeInEveryLook) {
    for (const ScreenLook& c : kScreenLooks) {
        const ScopedScreenLook look(c);
        LoginTimings timings = quickTimings();
        timings.tickInterval = 10s;  // the countdown stands still while the test looks
        openPage(timings, c.width);
        sendCode();
        ASSERT_TRUE(processEventsUntil(
            [&] { return widget<QLabel>("email-resend-cooldown")->isVisible(); }));
        settle(100);
        EXPECT_EQ(window_->width(), c.width);
        EXPECT_EQ(settledClippedTexts(page_), QStringList());
        window_.reset();
        settle();
    }
    translations().setLocale(QStringLiteral("en"));
}

// The Telegram step, with its code and last minute, and after failed code requests, shows
// every text and button whole, down to a 320 pixel window at the large font and the narrowest
// window (400 px at fonts half as large again leave 267 px), where the code's box was once
// wider than the window.
TEST_F(RepositoryLoginPageTest, TheTelegramStepIsShownWholeInEveryLook) {
    std::vector<ScreenLook> looks = screenLooksDownTo320();
    looks.push_back({"en", 267, 20});
    looks.push_back({"ru", 267, 20});
    for (const ScreenLook& c : looks) {
        const ScopedScreenLook look(c);
        LoginTimings timings = quickTimings();
        timings.codeLifetimeSeconds = 59;  // the last minute's line shows from the start
        timings.tickInterval = 10s;        // the countdown stands still while the test looks
        // Keeps checks from changing the page while it is measured.
        timings.pollInterval = 10s;
        openPage(timings, c.width);
        chooseTelegram();
        ASSERT_TRUE(processEventsUntil(
            [&] { return widget<QLabel>("telegram-code-valid-for")->isVisible(); }));
        EXPECT_EQ(window_->width(), c.width);
        EXPECT_EQ(settledClippedTexts(page_), QStringList()) << "code";
        auto* scroll = page_->findChild<QScrollArea*>();
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
        for (const char* name : {"telegram-code-box", "telegram-code", "copy-telegram-code",
                                 "open-telegram-bot", "login-back"}) {
            QWidget* control = widget<QWidget>(name);
            // Measured one by one, because a control can stick out at the side without any of its
            // text being clipped.
            EXPECT_LE(control->mapTo(scroll->viewport(), QPoint(control->width(), 0)).x(),
                      scroll->viewport()->width())
                << name;
        }
        // The code keeps its large size where the window has the room for it.
        if (c.width >= 320) EXPECT_EQ(widget<QLabel>("telegram-code")->font().pixelSize(), 28);

        // No code could be had: the error and the button that asks again.
        click("login-back");
        // Takes the number from the timings so that every attempt fails. With one fault fewer the
        // last attempt would bring a code, and the error would not appear.
        for (int attempt = 0; attempt < timings.codeAttempts; ++attempt) {
            server_.queueFault(FakeServerRoute::telegramGenerateCode,
                               FakeServerFault::error(500, "internal", "Down", true));
        }
        click("choose-telegram-login");
        ASSERT_TRUE(processEventsUntil([&] { return idle() && !errorShown().isEmpty(); }));
        EXPECT_EQ(settledClippedTexts(page_), QStringList()) << "no code";
        window_.reset();
        settle();
    }
    translations().setLocale(QStringLiteral("en"));
}

TEST(FormattedCodeTime, MinutesAndSecondsWithTwoDigits) {
    // The pairs cover the step from 59 to 60 seconds and minutes beyond two digits: 6000 / 60 =
    // 100, shown as minutes and not turned into hours.
    const std::pair<int, const char*> cases[] = {{0, "00:00"},  {9, "00:09"},   {59, "00:59"},
                                                 {60, "01:00"}, {600, "10:00"}, {6000, "100:00"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(formattedCodeTime(seconds), QString::fromLatin1(text)) << seconds;
}

TEST_F(RepositoryLoginPageTest, AnswersAfterThePageWentAwayChangeNothing) {
    // A check and a verification still on their way when the page goes. Every answer is held
    // back from before the server can give one that signs in, so none reaches the page before
    // the test lets it go however slowly the machine runs: a check the server answered before
    // the hold was queued says the code waits, and one it answers later waits with the rest.
    constexpr int kHeldMs = 1000;
    openPage();
    chooseTelegram();
    const QString code = *page_->telegramCode();
    // Persistent, because the page keeps polling: a hold for one answer would let the next check
    // report the confirmation at once.
    server_.queueFault(FakeServerRoute::telegramCheckCode,
                       FakeServerFault::delay(kHeldMs).persistent());
    // Counted after the hold is queued, so the rise awaited below stands for a check that is still
    // without its answer.
    const int checks = requestsTo(FakeServerRoute::telegramCheckCode);
    ASSERT_TRUE(server_.online().confirmTelegramCode(code.toStdString(), "tg-10"));
    ASSERT_TRUE(processEventsUntil(
        [&] { return requestsTo(FakeServerRoute::telegramCheckCode) > checks; }));
    // Deleting a child takes it out of its parent, so the window does not delete it a second time.
    delete page_;
    // Waits 400 ms beyond the hold, so the answer arrives while the page is gone; a client still
    // calling into the page would show here.
    settle(kHeldMs + 400);
    EXPECT_TRUE(signedIn_.empty());

    openPage();
    sendCode();
    // One held answer is enough, since a click sends one verification and nothing repeats it on a
    // timer.
    server_.queueFault(FakeServerRoute::emailVerifyCode, FakeServerFault::delay(kHeldMs));
    type("login-otp", mailedCode());
    click("submit-email-login");
    ASSERT_TRUE(
        processEventsUntil([&] { return requestsTo(FakeServerRoute::emailVerifyCode) == 1; }));
    delete page_;
    settle(kHeldMs + 400);
    EXPECT_TRUE(signedIn_.empty());
}

TEST_F(RepositoryLoginPageTest, TheEmbeddedPageHasNoAppBar) {
    QWidget* window = makeWindow(420, 800);
    // Built by hand because openPage() passes false for the embedded flag. The callbacks are empty
    // as the test clicks nothing.
    page_ = new RepositoryLoginPage(
        authenticator_, [](QString) -> QCoro::Task<void> { co_return; },
        []() -> QCoro::Task<void> { co_return; }, true, quickTimings(), {}, window);
    // Uses findChild() directly, since widget() would report the missing name as a failure.
    EXPECT_EQ(page_->findChild<QWidget*>(QStringLiteral("login-language")), nullptr);
    EXPECT_EQ(page_->findChild<QWidget*>(QStringLiteral("login-app-bar")), nullptr);
    // Shows that the page did build its contents, without which the two checks for null would pass
    // on an empty page.
    EXPECT_NE(page_->findChild<QWidget*>(QStringLiteral("choose-email-login")), nullptr);
}
