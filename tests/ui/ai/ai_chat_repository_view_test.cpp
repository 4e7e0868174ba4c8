/*
 * Drives the AI chat screen in a real window against a fake server and checks what the user would
 * see there. A test prepares its server answers and any saved history first, then calls make(),
 * because the screen begins loading the history and checking the linked providers by itself. Those
 * loads and the chat requests finish later in the event loop, so the tests wait with
 * processEventsUntil before they look at widgets, which they find by object name. A service
 * object, a preferences file and a window are shared within a test, and the window owns the
 * screen.
 */
#include "ui/ai/ai_chat_repository_view.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/no_network_online_app_services.h"
#include "support/clipped_texts.h"
#include "support/online_fixture.h"
#include "support/preferences_fixture.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "widgets/ai/ai_chat_message_widget.h"
#include "widgets/dialog.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// Looks the text up in the language set at the moment of the call, so an expectation written after
// setLocale compares with the new language.
QString viewTr(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

// The chat screen of kAccount over the fake server in a shown window.
class AiChatViewTest : public AppServicesTest {
protected:
    // The base class makes services_, so it runs first. The move leaves services_ empty, and from
    // then on tests reach the services through shared_. The window is shown before a view exists
    // because isVisible() is true only when the parents are shown too.
    void SetUp() override {
        AppServicesTest::SetUp();
        theme::apply(*qApp);
        translations().setLocale(QStringLiteral("en"));
        shared_ = std::shared_ptr<OnlineAppServices>(std::move(services_));
        window_ = std::make_unique<QWidget>();
        window_->resize(400, 700);
        new QVBoxLayout(window_.get());
        window_->show();
    }
    // The window goes first and takes the view and its controller with it, while the services they
    // use still exist. The base class cleans up last.
    void TearDown() override {
        window_.reset();
        shared_.reset();
        AppServicesTest::TearDown();
    }

    // Makes the chat screen and leaves it in view_, owned by the window. Null services mean
    // shared_. A second call does not remove the earlier view, so the tests that loop over looks
    // delete view_ themselves before they call this again.
    AiChatRepositoryView* make(std::shared_ptr<OnlineAppServices> services = nullptr,
                               AiChatController::LinkTelegram link = {}) {
        view_ = new AiChatRepositoryView(scope_, services ? services : shared_, preferences_,
                                         std::move(link), nullptr, window_.get());
        window_->layout()->addWidget(view_);
        view_->show();
        return view_;
    }
    // Gives null when the view has no child of that name and type. Callers that use the result
    // directly count on the widget being there.
    template <typename T = QWidget>
    T* find(const char* key) const {
        return view_->findChild<T*>(QString::fromLatin1(key));
    }
    // False both for a hidden widget and for one that was not made, so the tests do not depend on
    // which of the two the view chooses.
    bool shown(const char* key) const {
        QWidget* widget = find(key);
        return widget && widget->isVisible();
    }
    QPlainTextEdit* input() const { return find<QPlainTextEdit>("ai-chat-input"); }
    // Counts the message widgets anywhere below the view, the user's and the assistant's alike. A
    // question with its answer makes 2, and the typing dots add nothing.
    int messageCount() const { return int(view_->findChildren<AiChatMessageWidget*>().size()); }
    // Waits until the providers request has settled one way or the other. It does not report a
    // timeout, so callers assert on what should follow.
    void waitForTelegramCheck() {
        processEventsUntil([&] {
            return view_->controller()->telegramLinked() !=
                   AiChatController::TelegramLinked::unknown;
        });
    }

    std::shared_ptr<OnlineAppServices> shared_;
    // Outlives a single view, so a history written here before make() is what the next view loads.
    std::shared_ptr<FileDevicePreferences> preferences_ = std::make_shared<FileDevicePreferences>();
    std::unique_ptr<QWidget> window_;
    AiChatRepositoryView* view_ = nullptr;
};

TEST_F(AiChatViewTest, WithoutTheAssistantOnlyTheOfflineCardShows) {
    make(std::make_shared<NoNetworkOnlineAppServices>(scope_));
    EXPECT_TRUE(shown("ai-unavailable"));
    EXPECT_FALSE(shown("ai-chat-online"));
    EXPECT_FALSE(shown("ai-chat-input"));
    EXPECT_EQ(find<QLabel>("ai-unavailable-title")->text(), viewTr("ai_chat.offline.title"));
}

TEST_F(AiChatViewTest, TextsFollowTheInterfacesLanguage) {
    // The history has to be in the preferences before make(), as the view reads it when it starts.
    // The stored form is a JSON array with one object per message.
    runTask(preferences_->write(
        AiChatController::storageKey(scope_),
        QStringLiteral(
            R"([{"role":"assistant","content":"ok","actions_performed":["get_tasks"]}])")));
    make();
    ASSERT_TRUE(processEventsUntil([&] { return messageCount() == 1; }));
    // The view already exists here, so its labels, button and hint have to change in place,
    // including the action label of a message that was loaded in English.
    translations().setLocale(QStringLiteral("ru"));
    EXPECT_EQ(find<QPushButton>("ai-chat-clear")->text(), viewTr("ai_chat.clear_history.button"));
    EXPECT_EQ(input()->placeholderText(), viewTr("ai_chat.input_hint"));
    EXPECT_EQ(view_->findChild<QLabel*>(QStringLiteral("ai-chat-action-label"))->text(),
              viewTr("ai_chat.action.get_tasks"));
    // Makes sure the Russian hint really differs from the English one. Without this the
    // comparisons above could pass on a view that had not changed its texts.
    EXPECT_NE(viewTr("ai_chat.input_hint"), QStringLiteral("Message the assistant…"));
    translations().setLocale(QStringLiteral("en"));
    EXPECT_EQ(input()->placeholderText(), QStringLiteral("Message the assistant…"));
}

TEST_F(AiChatViewTest, TheWelcomeOffersTelegramOnlyAfterACheckWithoutIt) {
    // The account has an email provider and no Telegram, so the check ends in a definite "not
    // linked", which is the state that brings the offer.
    answer(FakeServerRoute::providers, 200,
           R"({"providers":[{"provider":"email","subject":"a"}]})");
    bool linkAsked = false;
    // Stands in for the linking flow. It answers true, and that success is what makes the hint go
    // away after the click.
    make(nullptr, [&linkAsked]() -> QCoro::Task<bool> {
        linkAsked = true;
        co_return true;
    });
    EXPECT_TRUE(shown("ai-chat-online"));
    EXPECT_TRUE(shown("ai-chat-welcome"));
    EXPECT_FALSE(shown("ai-telegram-link-hint"));  // not known yet
    EXPECT_FALSE(shown("ai-chat-clear"));
    waitForTelegramCheck();
    EXPECT_TRUE(shown("ai-telegram-link-hint"));
    find<QPushButton>("ai-link-telegram")->click();
    ASSERT_TRUE(processEventsUntil([&] { return !shown("ai-telegram-link-hint"); }));
    EXPECT_TRUE(linkAsked);
}

TEST_F(AiChatViewTest, AFailedTelegramCheckShowsNoHint) {
    answer(FakeServerRoute::providers, 500, R"({"error":"boom"})");
    make();
    // The log tells only that the request arrived. The pause after it gives the failed answer time
    // to reach the view, since the absence of a hint cannot be waited for.
    ASSERT_TRUE(processEventsUntil([&] { return server_.requestLog().size() == 1; }));
    settle(100);
    EXPECT_FALSE(shown("ai-telegram-link-hint"));
}

TEST_F(AiChatViewTest, EnterSendsShiftEnterBreaksTheLineAndABusyChatSwallowsEnter) {
    make();
    // The providers request has to be finished before anything is sent. The request count of 2
    // further down, with the chat request last, relies on this order.
    waitForTelegramCheck();
    input()->setFocus();
    QTest::keyClicks(input(), QStringLiteral("first line"));
    QTest::keyClick(input(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(input(), QStringLiteral("second"));
    EXPECT_EQ(input()->toPlainText(), QStringLiteral("first line\nsecond"));
    QTest::keyClick(input(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(messageCount(), 0);  // Control+Enter does not send

    input()->setPlainText(QStringLiteral("plan my day"));
    // The Enter key of the number pad is Key_Enter, another key code than the Key_Return of the
    // main block. Both have to send.
    QTest::keyClick(input(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(input()->toPlainText(), QString());
    EXPECT_FALSE(find<QToolButton>("ai-chat-send")->isEnabled());
    EXPECT_TRUE(shown("ai-chat-typing"));
    // The user's own message appears at once, before the server has answered. The second one
    // counted below is the answer.
    EXPECT_EQ(messageCount(), 1);

    // While the request runs and during the pause, Enter neither sends nor breaks the line.
    QTest::keyClicks(input(), QStringLiteral("again"));
    QTest::keyClick(input(), Qt::Key_Return);
    EXPECT_EQ(input()->toPlainText(), QStringLiteral("again"));
    ASSERT_TRUE(processEventsUntil([&] { return messageCount() == 2; }));
    EXPECT_FALSE(shown("ai-chat-typing"));
    // The answer is there and the dots are gone, yet sending is still closed for a short pause.
    // That is why Enter is tried a second time here.
    EXPECT_FALSE(find<QToolButton>("ai-chat-send")->isEnabled());
    QTest::keyClick(input(), Qt::Key_Return);
    EXPECT_EQ(input()->toPlainText(), QStringLiteral("again"));
    EXPECT_EQ(server_.requestLog().size(), 2u);  // the providers and one chat request
    EXPECT_EQ(server_.requestLog().back().route, FakeServerRoute::aiChat);

    // When the pause ends, the text "again" is still in the input and the button sends it. The
    // question and its answer bring the count from 2 to 4.
    ASSERT_TRUE(processEventsUntil([&] { return find<QToolButton>("ai-chat-send")->isEnabled(); }));
    find<QToolButton>("ai-chat-send")->click();
    ASSERT_TRUE(processEventsUntil([&] { return messageCount() == 4; }));
    EXPECT_TRUE(shown("ai-chat-clear"));
}

TEST_F(AiChatViewTest, ABlankInputSendsNothingAndStaysAsItIs) {
    make();
    input()->setPlainText(QStringLiteral("   \n  "));
    // Both ways of sending are tried on spaces and a line break. The text must stay, and the
    // button stays enabled because no request has started.
    find<QToolButton>("ai-chat-send")->click();
    QTest::keyClick(input(), Qt::Key_Return);
    EXPECT_EQ(input()->toPlainText(), QStringLiteral("   \n  "));
    EXPECT_EQ(messageCount(), 0);
    EXPECT_TRUE(find<QToolButton>("ai-chat-send")->isEnabled());
}

TEST_F(AiChatViewTest, TheErrorStripShowsTheFailureUntilClosed) {
    answer(FakeServerRoute::aiChat, 429, R"({"error":"rate"})");
    make();
    EXPECT_FALSE(shown("ai-chat-error"));
    input()->setPlainText(QStringLiteral("hello"));
    find<QToolButton>("ai-chat-send")->click();
    // The 429 answer is turned into the rate limit text. The message that failed stays in the
    // conversation, so the count is 1 and not 0.
    ASSERT_TRUE(processEventsUntil([&] { return shown("ai-chat-error"); }));
    EXPECT_EQ(find<QLabel>("ai-chat-error-text")->text(), viewTr("ai_chat.error.rate_limit"));
    EXPECT_EQ(messageCount(), 1);
    find<QToolButton>("ai-chat-error-close")->click();
    EXPECT_FALSE(shown("ai-chat-error"));
}

// Online, but nothing listens where the server should be: a message sent ends in words that say
// the assistant could not be reached (no typing dots left running), with a Retry beside them;
// Retry, once the server is back, sends the unanswered message again in its place and shows the
// answer.
TEST_F(AiChatViewTest, AMessageTheServerCouldNotTakeGoesAgainWithRetryOnceItIsBack) {
    // Shared with the services through the captured pointer, so that changing it later in the test
    // changes the address they are given next.
    auto reachable = std::make_shared<bool>(false);
    // The services ask this function for the server's address. Both addresses are fixed when it is
    // made, and the flag picks one on each call: the closed port for the first message, the real
    // fake server for Retry.
    std::shared_ptr<OnlineAppServices> services =
        makeServices({}, nullptr,
                     [reachable, closed = closedLoopbackPort(), server = server_.baseUrl()]()
                         -> QCoro::Task<QUrl> { co_return *reachable ? server : closed; });
    make(services);
    // Keyboard focus takes effect only in an active window, so the typing has to wait for that.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    input()->setFocus();
    QTest::keyClicks(input(), QStringLiteral("plan my day"));
    QTest::keyClick(input(), Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil([&] { return shown("ai-chat-error"); }));
    EXPECT_EQ(find<QLabel>("ai-chat-error-text")->text(), viewTr("ai_chat.error.network"));
    EXPECT_FALSE(shown("ai-chat-typing"));
    EXPECT_EQ(messageCount(), 1);
    auto* retry = find<QPushButton>("ai-chat-error-retry");
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isVisible());
    EXPECT_EQ(retry->text(), viewTr("common.retry"));
    EXPECT_EQ(settledClippedTexts(window_.get()), QStringList());

    *reachable = true;
    // Retry can be disabled for a while after the failure, and a click on a disabled button does
    // nothing.
    ASSERT_TRUE(processEventsUntil([&] { return retry->isEnabled(); }));
    QTest::mouseClick(retry, Qt::LeftButton);
    // Two messages are the original question and its answer. Had Retry added the question again,
    // there would be 3.
    ASSERT_TRUE(processEventsUntil([&] { return messageCount() == 2; }));
    EXPECT_FALSE(shown("ai-chat-error"));
    const QList<AiChatMessage>& messages = view_->controller()->messages();
    EXPECT_EQ(messages.first().role(), QStringLiteral("user"));
    EXPECT_EQ(messages.first().content(), QStringLiteral("plan my day"));
    EXPECT_EQ(messages.last().role(), QStringLiteral("assistant"));
    EXPECT_EQ(server_.requestLog().back().route, FakeServerRoute::aiChat);
}

// An answer is bounded in bytes, not in the actions it reports: a reply that names the same
// action a few hundred thousand times would build a row of the chat for each (a millisecond or
// so apiece) and hold the window. The chat shows the first actions of a reply, up to its limit.
TEST_F(AiChatViewTest, AReplyShowsAtMostItsLimitOfActions) {
    const int limit = int(OnlineAiChatResponse::kMaxActions);
    // One name here, limit + 49 from the loop and the get_tasks at the end make limit + 51
    // actions, which is 51 more than may be shown.
    QByteArray actions = "[\"create_task\"";
    for (int i = 1; i < limit + 50; ++i) actions += ",\"create_task\"";
    actions += ",\"get_tasks\"]";
    answer(FakeServerRoute::aiChat, 200,
           R"({"reply":"Done.","actions_performed":)" + actions + "}");
    make();
    input()->setPlainText(QStringLiteral("plan the week"));
    find<QToolButton>("ai-chat-send")->click();
    ASSERT_TRUE(processEventsUntil([&] { return messageCount() == 2; }));
    settle(100);
    int rows = 0;
    for (QLabel* label : view_->findChildren<QLabel*>(QStringLiteral("ai-chat-action-label")))
        if (label->isVisible()) ++rows;
    EXPECT_EQ(rows, limit);
}

// The conversation, its actions and the error strip are read whole in every look, down to the
// narrowest window (400 px at fonts half as large again leave 267 px), and the window keeps its
// width.
TEST_F(AiChatViewTest, TheChatIsShownWholeInEveryLook) {
    // Adds the narrowest width in both languages, and once more in Russian with a larger last
    // value (20 in place of 14).
    std::vector<ScreenLook> looks = screenLooksDownTo320();
    looks.push_back({"en", 267, 14});
    looks.push_back({"ru", 267, 14});
    looks.push_back({"ru", 267, 20});
    for (const ScreenLook& c : looks) {
        const ScopedScreenLook look(c);
        // Written again in each round, so that every view starts from the same two messages
        // whatever the round before left in the preferences.
        runTask(preferences_->write(
            AiChatController::storageKey(scope_),
            QStringLiteral(
                R"([{"role":"user","content":"What is on my list for the renovation tomorrow?"},)"
                R"({"role":"assistant","content":"Three tasks: call the electrician, buy paint )"
                R"(and https://example.com/a-very-long-address-without-any-breaks-at-all",)"
                R"("actions_performed":["get_tasks","create_task"]}])")));
        answer(FakeServerRoute::aiChat, 429, R"({"error":"rate"})");
        window_->resize(c.width, 700);
        make();
        ASSERT_TRUE(processEventsUntil([&] { return messageCount() == 2; }));
        // The empty input shows its whole hint.
        EXPECT_EQ(settledClippedTexts(view_), QStringList());
        input()->setPlainText(QStringLiteral("hello"));
        QTest::mouseClick(find<QToolButton>("ai-chat-send"), Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return shown("ai-chat-error"); }));
        settle(100);
        // Content with a minimum width above the look's width would push the window wider, and
        // then nothing would be clipped. The width is therefore checked along with the texts.
        EXPECT_EQ(window_->width(), c.width);
        EXPECT_EQ(settledClippedTexts(view_), QStringList());
        // Takes the view out of the window before the next round makes another, which would
        // otherwise share the layout with it. settle() then lets pending events run.
        delete view_;
        view_ = nullptr;
        settle();
    }
    translations().setLocale(QStringLiteral("en"));
}

// The welcome with its offer to connect Telegram shows every text and button whole, down to
// a 320 pixel window at the large font.
TEST_F(AiChatViewTest, TheTelegramOfferIsShownWholeInEveryLook) {
    const std::vector<ScreenLook> looks = screenLooksDownTo320();
    for (const ScreenLook& c : looks) {
        const ScopedScreenLook look(c);
        answer(FakeServerRoute::providers, 200,
               R"({"providers":[{"provider":"email","subject":"a"}]})");
        window_->resize(c.width, 700);
        make();
        ASSERT_TRUE(processEventsUntil([&] { return shown("ai-telegram-link-hint"); }));
        settle(100);
        EXPECT_EQ(window_->width(), c.width);
        EXPECT_EQ(settledClippedTexts(view_), QStringList());
        QWidget* button = find("ai-link-telegram");
        // Maps the button's right edge into the view: a button at x 16 that is 288 wide ends at
        // 304, which fits a view of 320.
        EXPECT_LE(button->mapTo(view_, QPoint(button->width(), 0)).x(), view_->width());
        delete view_;
        view_ = nullptr;
        settle();
    }
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(AiChatViewTest, ClearingAsksFirst) {
    runTask(preferences_->write(
        AiChatController::storageKey(scope_),
        QStringLiteral(R"([{"role":"user","content":"a"},{"role":"assistant","content":"b"}])")));
    make();
    ASSERT_TRUE(processEventsUntil([&] { return messageCount() == 2; }));
    // Cancel comes first because it must leave both messages for the second round, which confirms
    // and clears them.
    for (const bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed);
        find<QPushButton>("ai-chat-clear")->click();
        Dialog* dialog = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            dialog = window_->findChild<Dialog*>(QStringLiteral("ai-chat-clear-dialog"));
            return dialog && dialog->isVisible();
        }));
        const QString answerText = confirmed ? viewTr("common.clear") : viewTr("common.cancel");
        for (auto* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == answerText) button->click();
        }
        settle(50);
        EXPECT_EQ(messageCount(), confirmed ? 0 : 2);
        // Clearing removes the stored entry itself. An empty list left under the key would still
        // have a value and fail here.
        EXPECT_EQ(preferences_->storedText(AiChatController::storageKey(scope_)).has_value(),
                  !confirmed);
    }
    EXPECT_TRUE(shown("ai-chat-welcome"));
}

}  // namespace
