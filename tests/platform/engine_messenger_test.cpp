/*
 * Plays the host against an EngineMessenger to check when a method channel's call ends and with
 * what. A call runs from MethodChannel through the messenger into HostChannel::onMessage, which
 * only records it; it ends when the test calls answer(), or with MethodNotImplemented if no
 * handler is set or the messenger is detached. The messenger hands back the raw pointer registered
 * with the handler, so the HostChannel must outlive its registration's use.
 */
#include "platform/engine_messenger.h"

#include <gtest/gtest.h>

#include "support/run_task.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// The host's side of one channel: it keeps each message and its reply handle, and answers
// when the test says so.
struct HostChannel {
    std::vector<std::string> methods;
    std::vector<VellumbyReply*> replies;

    static void onMessage(const std::uint8_t* message, std::size_t size, VellumbyReply* reply,
                          void* self) {
        auto* host = static_cast<HostChannel*>(self);
        const auto call = method_codec::decodeMethodCall(message, size);
        // A message that does not decode is still recorded, as "?", so methods and replies keep
        // matching indexes.
        host->methods.push_back(call ? call->method : std::string("?"));
        host->replies.push_back(reply);
    }
    void answer(std::size_t index, const method_codec::Value& value) {
        const method_codec::Bytes bytes = method_codec::encodeSuccess(value);
        EngineMessenger::answer(replies.at(index), bytes.data(), bytes.size());
    }
};

const QString kChannel = QStringLiteral("tessmark/image_utils");

}  // namespace

TEST(EngineMessenger, ACallWaitsForTheHostsAnswerGivenLater) {
    auto messenger = std::make_shared<EngineMessenger>();
    HostChannel host;
    messenger->setHostHandler(kChannel, &HostChannel::onMessage, &host);
    MethodChannel channel(kChannel, messenger);

    std::optional<method_codec::Value> result;
    // The closure is kept in a named variable because the coroutine reaches its captures through
    // it; a temporary would be gone while the call still waits.
    auto call = [&]() -> QCoro::Task<void> {
        result = co_await channel.invokeMethod("pasteImage");
    };
    auto running = call();
    // The message has reached the host although nothing has awaited the call yet.
    ASSERT_EQ(host.methods, std::vector<std::string>{"pasteImage"});
    settle(20);
    EXPECT_FALSE(result.has_value());
    host.answer(0, method_codec::Value(std::string(".png")));
    runTask(std::move(running));
    ASSERT_TRUE(result.has_value());
    // The typed get gives a null pointer when the value holds another type, so this comes before
    // the dereference.
    ASSERT_NE(result->get<std::string>(), nullptr);
    EXPECT_EQ(*result->get<std::string>(), ".png");
}

TEST(EngineMessenger, AChannelWithoutAHostHandlerIsNotImplemented) {
    auto messenger = std::make_shared<EngineMessenger>();
    MethodChannel channel(kChannel, messenger);
    EXPECT_THROW(runTask(channel.invokeMethod("pasteImage")), MethodNotImplemented);
    HostChannel host;
    messenger->setHostHandler(kChannel, &HostChannel::onMessage, &host);
    // A null handler takes the earlier registration back.
    messenger->setHostHandler(kChannel, nullptr, nullptr);
    EXPECT_THROW(runTask(channel.invokeMethod("pasteImage")), MethodNotImplemented);
    EXPECT_TRUE(host.methods.empty());
}

// The host goes (the controller is destroyed) while a call waits: the call ends, and the
// host's late answer is dropped.
TEST(EngineMessenger, CallsStillWaitingWhenTheHostGoesEnd) {
    auto messenger = std::make_shared<EngineMessenger>();
    HostChannel host;
    messenger->setHostHandler(kChannel, &HostChannel::onMessage, &host);
    MethodChannel channel(kChannel, messenger);
    auto running = channel.invokeMethod("pasteImage");
    ASSERT_EQ(host.replies.size(), 1u);
    messenger->detach();
    EXPECT_THROW(runTask(std::move(running)), MethodNotImplemented);
    host.answer(0, method_codec::Value(true));
    EXPECT_THROW(runTask(channel.invokeMethod("pasteImage")), MethodNotImplemented);
    // The call made after detach() never reached the host, so only the first is recorded.
    EXPECT_EQ(host.methods.size(), 1u);
}
