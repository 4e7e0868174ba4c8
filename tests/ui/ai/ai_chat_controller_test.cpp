/*
 * Drives the assistant chat controller through whole conversations and checks what goes to the
 * server, what stays on screen and what ends up in the preferences. A typical test puts a stored
 * conversation in place, builds a controller that loads it, runs sendMessage to its end and then
 * compares three views: the controller's messages, the logged chat requests and the stored JSON.
 * The fixture keeps one preference store for the whole test, so a second controller built in the
 * same test acts as a later start of the app. Server answers and write failures have to be set up
 * before the step they are meant to hit.
 */
#include "ui/ai/ai_chat_controller.h"

#include <gtest/gtest.h>

#include "application/no_network_online_app_services.h"
#include "support/online_fixture.h"
#include "support/preferences_fixture.h"
#include "ui/app/translation_service.h"
#include "utils/clock.h"
#include "utils/json_text.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// Expected texts are looked up by key at run time, so they follow the locale the fixture sets and
// a reworded translation does not break the tests.
QString tr(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

// `count` stored messages, alternately the user's and the assistant's, "m0", "m1", ...
QString storedConversation(int count) {
    Json list = Json::array();
    for (int n = 0; n < count; ++n) {
        // Even numbers are the user's and odd ones the assistant's, so 14 messages run from the
        // user's "m0" to the assistant's "m13". The number doubles as the minute, which wraps
        // after 59; up to 60 messages the times therefore rise strictly.
        list.push_back(AiChatMessage(n % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                                     QStringLiteral("m%1").arg(n),
                                     QDateTime(QDate(2024, 5, 1), QTime(8, n % 60)))
                           .toJson());
    }
    return QString::fromStdString(list.dump());
}

QStringList contents(const QList<AiChatMessage>& messages) {
    QStringList list;
    for (const auto& message : messages) list << message.content();
    return list;
}

// The assistant chat of kAccount over the fake server, with its history in a real
// preference file and a clock that stands at 1 May 2024 09:05 in Berlin.
class AiChatControllerTest : public AppServicesTest {
protected:
    // The services are moved out of the base fixture into a shared pointer, because controllers
    // take shared ownership; from here on the tests must use shared_, as services_ has been
    // emptied. The base set-up has to come first.
    void SetUp() override {
        AppServicesTest::SetUp();
        translations().setLocale(QStringLiteral("en"));
        shared_ = std::shared_ptr<OnlineAppServices>(std::move(services_));
    }
    // Goes from the user to the used: the controller first, then the fixture's hold on the
    // services, and the base fixture last.
    void TearDown() override {
        controller_.reset();
        shared_.reset();
        AppServicesTest::TearDown();
    }

    // Without an argument the controller gets the fixture's online services. The new controller is
    // built before the assignment destroys the previous one, so a reference returned by an earlier
    // call dangles after the next call.
    AiChatController& make(std::shared_ptr<OnlineAppServices> services = nullptr) {
        controller_ = std::make_unique<AiChatController>(scope_, services ? services : shared_,
                                                         preferences_, clock_);
        return *controller_;
    }
    // A controller that has loaded what is stored (and the Telegram state).
    AiChatController& started(std::shared_ptr<OnlineAppServices> services = nullptr) {
        // Both loads run to their end here, so a test starts from a settled state. The order
        // matters to callers too: stored text and prepared server answers must be in place before
        // this call.
        AiChatController& controller = make(std::move(services));
        runTask(controller.loadMessages());
        runTask(controller.loadTelegramState());
        return controller;
    }

    // Writes under the controller's own key but past the controller, which is how a test can plant
    // text that the controller itself would not write. A controller already running is not told.
    void store(const QString& text) {
        runTask(preferences_->write(AiChatController::storageKey(scope_), text));
    }
    // An empty optional means there is no value under the key, which the tests tell apart from a
    // stored empty list.
    std::optional<QString> stored() const {
        return preferences_->storedText(AiChatController::storageKey(scope_));
    }
    QStringList storedContents() const {
        QStringList list;
        // A missing value is read as "[]", so nothing stored gives an empty list instead of a
        // parse error.
        for (const Json& element : json_text::parse(stored().value_or(QStringLiteral("[]")))) {
            list << QString::fromStdString(element["content"].get<std::string>());
        }
        return list;
    }
    std::vector<FakeRequestRecord> chatRequests() const {
        std::vector<FakeRequestRecord> chats;
        for (const auto& request : server_.requestLog()) {
            // The log also holds requests for other routes, such as the providers check, so
            // counting chats needs this filter.
            if (request.route == FakeServerRoute::aiChat) chats.push_back(request);
        }
        return chats;
    }
    // The "conversation_history" of the last chat request.
    Json sentHistory() const {
        const auto chats = chatRequests();
        // A fatal assertion cannot be used in a function that returns a value, so the check only
        // records the failure and the next line has to guard back() against an empty list itself.
        EXPECT_FALSE(chats.empty());
        return chats.empty() ? Json() : json_text::parse(chats.back().body)["conversation_history"];
    }

    std::shared_ptr<OnlineAppServices> shared_;
    std::shared_ptr<FileDevicePreferences> preferences_ = std::make_shared<FileDevicePreferences>();
    // The instant is 07:05 UTC; Berlin is on summer time in May, two hours ahead, so messages made
    // by the controller carry 09:05.
    std::shared_ptr<FixedClock> clock_ =
        std::make_shared<FixedClock>(QDateTime(QDate(2024, 5, 1), QTime(7, 5), QTimeZone::utc()),
                                     QTimeZone(QByteArrayLiteral("Europe/Berlin")));
    std::unique_ptr<AiChatController> controller_;
};

TEST_F(AiChatControllerTest, AMessageGoesOutWithTheEarlierTenAndTheReplyIsStored) {
    auto& first = started();
    // The blanks and the line break around the text are there to show that the message is trimmed
    // before it is sent, shown and stored.
    runTask(first.sendMessage(QStringLiteral("  plan my day \n")));
    // The history holds only what came before: for the first message it is empty, and the message
    // itself travels in its own field.
    EXPECT_EQ(sentHistory(), Json::array());
    EXPECT_EQ(json_text::parse(chatRequests().back().body)["message"], "plan my day");
    ASSERT_EQ(first.messages().size(), 2);
    EXPECT_EQ(first.messages()[0].role(), QStringLiteral("user"));
    EXPECT_EQ(first.messages()[0].timestamp().time(), QTime(9, 5));
    EXPECT_EQ(first.messages()[1].role(), QStringLiteral("assistant"));
    EXPECT_EQ(first.messages()[1].content(), QStringLiteral("Echo: plan my day"));
    EXPECT_EQ(first.messages()[1].tokensUsed(), 12);
    EXPECT_FALSE(first.sending());
    EXPECT_FALSE(first.errorText().has_value());
    EXPECT_EQ(storedContents(),
              (QStringList{QStringLiteral("plan my day"), QStringLiteral("Echo: plan my day")}));

    // Fourteen messages in the conversation: the last ten of them go out, not the new one.
    store(storedConversation(14));
    // A fresh controller reads the 14 planted messages and replaces the first one, whose reference
    // must not be used any more.
    auto& second = started();
    ASSERT_EQ(second.messages().size(), 14);
    runTask(second.sendMessage(QStringLiteral("next")));
    const Json history = sentHistory();
    ASSERT_EQ(history.size(), 10u);
    // 14 - 10 = 4, so the history starts at "m4", an even number and thus the user's, and ends at
    // "m13".
    EXPECT_EQ(history.front(), (Json{{"role", "user"}, {"content", "m4"}}));
    EXPECT_EQ(history.back(), (Json{{"role", "assistant"}, {"content", "m13"}}));
}

TEST_F(AiChatControllerTest, OnlyTheLastFiftyMessagesAreStored) {
    store(storedConversation(60));
    auto& controller = started();
    ASSERT_EQ(controller.messages().size(), 60);
    runTask(controller.saveMessages());
    const QStringList kept = storedContents();
    ASSERT_EQ(kept.size(), 50);
    // 60 - 50 = 10, so "m0" to "m9" are left out of the stored copy. The list on screen is not
    // shortened by saving.
    EXPECT_EQ(kept.front(), QStringLiteral("m10"));
    EXPECT_EQ(controller.messages().size(), 60);
}

TEST_F(AiChatControllerTest, ABlankInputOrABusyChatSendsNothing) {
    auto& controller = started();
    runTask(controller.sendMessage(QStringLiteral("  \n \t")));
    EXPECT_TRUE(controller.messages().isEmpty());
    // A blank input must not start the pause, or the user would have to wait after sending
    // nothing.
    EXPECT_FALSE(controller.coolingDown());

    runTask(controller.sendMessage(QStringLiteral("one")));
    EXPECT_TRUE(controller.coolingDown());
    EXPECT_FALSE(controller.canSend(QStringLiteral("two")));
    // The first exchange is complete by now, so it is the pause and not a running request that
    // stops this message. It is dropped, not queued: the list keeps just "one" and its reply.
    runTask(controller.sendMessage(QStringLiteral("two")));
    EXPECT_EQ(chatRequests().size(), 1u);
    EXPECT_EQ(controller.messages().size(), 2);

    // The pause ends by itself.
    ASSERT_TRUE(processEventsUntil([&] { return !controller.coolingDown(); }));
    EXPECT_TRUE(controller.canSend(QStringLiteral("two")));
}

TEST_F(AiChatControllerTest, FailuresKeepTheUsersMessageAndShowTheirText) {
    const struct {
        const char* name;
        int status;
        QByteArray body;
        QString expected;
    } cases[] = {
        {"signed out", 401, R"({"error":"unauthorized"})", tr("ai_chat.error.auth_required")},
        {"quota", 403, R"({"error":"quota"})", tr("ai_chat.error.token_limit")},
        {"rate", 429, R"({"error":"rate"})", tr("ai_chat.error.rate_limit")},
        {"unavailable", 503, R"({"error":"down"})", tr("user_errors.operation_failed")},
        {"no reply text", 200, R"({"reply":"  "})", tr("user_errors.operation_failed")},
        {"not JSON", 200, "<html>", tr("ai_chat.error.network")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The message of the previous case is still stored; without this the next controller would
        // load it and show "hello" twice.
        runTask(preferences_->remove(AiChatController::storageKey(scope_)));
        answer(FakeServerRoute::aiChat, c.status, c.body);
        auto& controller = started();
        runTask(controller.sendMessage(QStringLiteral("hello")));
        EXPECT_EQ(controller.errorText(), c.expected);
        EXPECT_FALSE(controller.sending());
        EXPECT_TRUE(controller.coolingDown());
        EXPECT_EQ(contents(controller.messages()), QStringList{QStringLiteral("hello")});
        // The user's message is stored before the request goes out, so a failed answer leaves it
        // both on screen and in the preferences, with no assistant message after it.
        EXPECT_EQ(storedContents(), QStringList{QStringLiteral("hello")});
    }

    // A scope without online services.
    runTask(preferences_->remove(AiChatController::storageKey(scope_)));
    auto& offline = started(std::make_shared<NoNetworkOnlineAppServices>(scope_));
    runTask(offline.sendMessage(QStringLiteral("hello")));
    EXPECT_EQ(offline.errorText(), tr("ai_chat.error.network"));
}

TEST_F(AiChatControllerTest, AMessageThatCannotBeStoredIsNotSent) {
    auto& controller = started();
    // Set after the start, so that the first write to fail is the one for the user's message. That
    // failure ends the sending before any request, yet the pause still starts and the network text
    // is shown.
    preferences_->failWrites = true;
    runTask(controller.sendMessage(QStringLiteral("hello")));
    EXPECT_TRUE(chatRequests().empty());
    EXPECT_EQ(controller.errorText(), tr("ai_chat.error.network"));
    EXPECT_FALSE(controller.sending());
    EXPECT_TRUE(controller.coolingDown());
}

TEST_F(AiChatControllerTest, AReplyThatCannotBeStoredStaysOnScreenWithAMessage) {
    auto& controller = started();
    // The user's message is stored (one write), the reply's write fails.
    server_.queueFault(FakeServerRoute::aiChat, FakeServerFault::delay(200));
    auto sending = controller.sendMessage(QStringLiteral("hello"));
    // The delayed answer opens a gap between the two writes. Once the counter is 1 the user's
    // message is in, and switching failures on now hits only the write of the reply.
    ASSERT_TRUE(processEventsUntil([&] { return preferences_->writes == 1; }));
    preferences_->failWrites = true;
    runTask(std::move(sending));
    EXPECT_EQ(controller.messages().size(), 2);
    EXPECT_EQ(controller.errorText(), tr("ai_chat.error.network"));
    EXPECT_EQ(storedContents(), QStringList{QStringLiteral("hello")});
}

TEST_F(AiChatControllerTest, AReplyAfterTheChatIsGoneIsNeitherShownNorStored) {
    server_.queueFault(FakeServerRoute::aiChat, FakeServerFault::delay(300));
    auto& controller = started();
    auto sending = controller.sendMessage(QStringLiteral("hello"));
    ASSERT_TRUE(processEventsUntil([&] { return preferences_->writes == 1; }));
    // Destroys the controller while its sendMessage is still waiting for the answer. The task must
    // nevertheless run to its end without touching the destroyed object.
    controller_.reset();
    runTask(std::move(sending));
    // Leaves time for a late write to show up before the stored copy is checked.
    settle(100);
    EXPECT_EQ(storedContents(), QStringList{QStringLiteral("hello")});
}

// Each reply is bounded on its own, the conversation is not: a conversation of long replies is
// stored as its newest messages that a later start can read back, not as a value too long to
// read, which that start would drop with the whole conversation.
TEST_F(AiChatControllerTest, LongRepliesLeaveTheNewestMessagesThatALaterStartReads) {
    // Each long reply has 3,145,728 ASCII characters, which is as many bytes in UTF-8. Two are
    // stored at the start and the server sends a third.
    const int megabytes = 3 * 1024 * 1024;
    const QString replyA(megabytes, QLatin1Char('a'));
    const QString replyB(megabytes, QLatin1Char('b'));
    const std::string replyC(std::size_t(megabytes), 'c');
    Json earlier = Json::array();
    const QDateTime at(QDate(2024, 5, 1), QTime(8, 0));
    for (const auto& [role, content] :
         {std::pair{"user", QStringLiteral("first")}, std::pair{"assistant", replyA},
          std::pair{"user", QStringLiteral("second")}, std::pair{"assistant", replyB}}) {
        earlier.push_back(AiChatMessage(QString::fromLatin1(role), content, at).toJson());
    }
    store(QString::fromStdString(earlier.dump()));
    auto& controller = started();
    ASSERT_EQ(controller.messages().size(), 4);
    server_.queueFault(
        FakeServerRoute::aiChat,
        FakeServerFault::jsonStatus(200, FakeJson{{"reply", replyC},
                                                  {"actions_performed", FakeJson::array()},
                                                  {"tokens_used", 12},
                                                  {"tokens_remaining", 100}}));
    runTask(controller.sendMessage(QStringLiteral("third")));
    // The size bound applies to the stored copy alone: all six messages stay on screen, and
    // leaving out the older ones is not reported as an error.
    ASSERT_EQ(controller.messages().size(), 6);
    EXPECT_FALSE(controller.errorText().has_value());

    // The limit is in bytes, so the text is measured as UTF-8 and not by QString's length, which
    // counts UTF-16 units.
    EXPECT_LE(std::size_t(stored().value_or(QString()).toUtf8().size()),
              AiChatController::kMaxStoredBytes);
    auto& later = started();
    QStringList shown;
    // Each message is reduced to its first six characters and its length, for example "third/5",
    // so a mismatch does not print megabytes.
    for (const AiChatMessage& message : later.messages())
        shown << message.content().left(6) + QLatin1Char('/') +
                     QString::number(message.content().size());
    EXPECT_EQ(shown,
              (QStringList{QStringLiteral("second/6"), QStringLiteral("bbbbbb/%1").arg(megabytes),
                           QStringLiteral("third/5"), QStringLiteral("cccccc/%1").arg(megabytes)}));
}

TEST_F(AiChatControllerTest, StoredValuesThatAreNoConversation) {
    const struct {
        const char* name;
        QString text;
        // Whether the stored value is still there after loading. Unreadable text and a list with a
        // refused element are removed as a whole, so the valid "a" beside the numeric role is lost
        // too; valid JSON of another shape is left alone and shows nothing.
        bool kept;
        QStringList shown;
    } cases[] = {
        {"not JSON", QStringLiteral("{oops"), false, {}},
        {"not a list", QStringLiteral(R"({"role":"user"})"), true, {}},
        {"a refused element", QStringLiteral(R"([{"content":"a"},{"role":7}])"), false, {}},
        {"elements that are not maps",
         QStringLiteral(R"([1,"x",{"content":"a"},null,{"role":"assistant","content":"b"}])"),
         true,
         {QStringLiteral("a"), QStringLiteral("b")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.text);
        auto& controller = started();
        EXPECT_EQ(contents(controller.messages()), c.shown);
        EXPECT_EQ(stored().has_value(), c.kept);
    }
}

TEST_F(AiChatControllerTest, TelegramIsKnownOnlyAfterASuccessfulCheck) {
    const struct {
        const char* name;
        int status;
        QByteArray body;
        AiChatController::TelegramLinked expected;
    } cases[] = {
        {"linked", 200, R"({"providers":[{"provider":"email","subject":"a"},
                                         {"provider":"TeleGram","subject":"7"}]})",
         AiChatController::TelegramLinked::yes},
        {"not linked", 200, R"({"providers":[{"provider":"email","subject":"a"}]})",
         AiChatController::TelegramLinked::no},
        {"failed", 500, R"({"error":"boom"})", AiChatController::TelegramLinked::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(FakeServerRoute::providers, c.status, c.body);
        EXPECT_EQ(started().telegramLinked(), c.expected);
    }
    // Without the assistant nobody asks.
    const size_t asked = server_.requestLog().size();
    auto& offline = started(std::make_shared<NoNetworkOnlineAppServices>(scope_));
    EXPECT_EQ(offline.telegramLinked(), AiChatController::TelegramLinked::unknown);
    EXPECT_EQ(server_.requestLog().size(), asked);

    auto& linking = started();
    // The callback supplies the outcome of the linking step; with true the controller ends up
    // linked.
    runTask(linking.linkTelegram([]() -> QCoro::Task<bool> { co_return true; }));
    EXPECT_EQ(linking.telegramLinked(), AiChatController::TelegramLinked::yes);
}

TEST_F(AiChatControllerTest, AnotherScopeHasItsOwnConversation) {
    store(storedConversation(3));
    const RepositoryScope other =
        RepositoryScope::onlineAccount(QString::fromStdString(kOtherAccount));
    runTask(preferences_->write(AiChatController::storageKey(other), storedConversation(1)));
    auto& controller = started();
    ASSERT_EQ(controller.messages().size(), 3);

    // Setting the scope it already has must not clear or reload the conversation, so the three
    // messages are there at once.
    controller.setScope(scope_);
    EXPECT_EQ(controller.messages().size(), 3);

    controller.setScope(other);
    // The other conversation is loaded asynchronously, hence the wait. The two scopes hold three
    // and one messages, so the count alone tells which one is shown.
    ASSERT_TRUE(processEventsUntil([&] { return controller.messages().size() == 1; }));
    EXPECT_EQ(contents(controller.messages()), QStringList{QStringLiteral("m0")});
    EXPECT_EQ(AiChatController::storageKey(other),
              QStringLiteral("ai_chat_messages_") + QString::fromStdString(kOtherAccount));
}

TEST_F(AiChatControllerTest, ClearingForgetsTheConversationAndItsStoredCopy) {
    store(storedConversation(4));
    auto& controller = started();
    runTask(controller.clearHistory());
    EXPECT_TRUE(controller.messages().isEmpty());
    // The value is removed, not overwritten with an empty list.
    EXPECT_FALSE(stored().has_value());
}

}  // namespace
