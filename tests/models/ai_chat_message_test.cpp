#include "models/ai_chat_message.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"
#include "utils/clock.h"
#include "utils/errors.h"
#include "utils/type_error.h"

using namespace vellumby;
using Json = nlohmann::ordered_json;

namespace {
const QTimeZone kBerlin("Europe/Berlin");
const FixedClock kClock(QDateTime(QDate(2025, 6, 1), QTime(8, 0), Qt::UTC), kBerlin);
}  // namespace

TEST(AiChatMessage, JsonFormWritesOptionalCountsOnlyWhenSet) {
    const AiChatMessage full("assistant", "Done",
                             QDateTime(QDate(2025, 6, 1), QTime(8, 0, 1, 5), Qt::UTC),
                             {"created_task", "updated_note"}, 120, 880);
    EXPECT_EQ(
        full.toJson().dump(),
        R"({"role":"assistant","content":"Done","timestamp":"2025-06-01T08:00:01.005Z",)"
        R"("actions_performed":["created_task","updated_note"],"tokens_used":120,"tokens_remaining":880})");
    const AiChatMessage local("user", "Hi", QDateTime(QDate(2025, 6, 1), QTime(10, 0), kBerlin));
    EXPECT_EQ(
        local.toJson().dump(),
        R"({"role":"user","content":"Hi","timestamp":"2025-06-01T10:00:00.000","actions_performed":[]})");
}

TEST(AiChatMessage, RoundTripsUtcAndLocalTimes) {
    const AiChatMessage messages[] = {
        AiChatMessage("assistant", "Done", QDateTime(QDate(2025, 6, 1), QTime(8, 0, 1, 5), Qt::UTC),
                      {"a"}, 1, 2),
        AiChatMessage("user", QString::fromUtf8("Привет"),
                      QDateTime(QDate(2025, 1, 1), QTime(0, 30), kBerlin)),
    };
    for (const auto& message : messages) {
        const AiChatMessage back = AiChatMessage::fromJson(message.toJson(), kClock);
        EXPECT_EQ(back, message);
        EXPECT_EQ(back.toJson(), message.toJson());
        EXPECT_EQ(back.timestamp().timeSpec() == Qt::UTC,
                  message.timestamp().timeSpec() == Qt::UTC);
    }
}

TEST(AiChatMessage, MissingMembersTakeDefaults) {
    const AiChatMessage empty = AiChatMessage::fromJson(Json::object(), kClock);
    EXPECT_EQ(empty.role(), "user");
    EXPECT_EQ(empty.content(), "");
    EXPECT_EQ(empty.timestamp(), kClock.now());
    EXPECT_NE(empty.timestamp().timeSpec(), Qt::UTC);  // the current local time
    EXPECT_TRUE(empty.actionsPerformed().isEmpty());
    EXPECT_FALSE(empty.tokensUsed().has_value());
    EXPECT_FALSE(empty.tokensRemaining().has_value());

    const Json nulls = {{"role", nullptr},        {"content", nullptr},
                        {"timestamp", nullptr},   {"actions_performed", nullptr},
                        {"tokens_used", nullptr}, {"tokens_remaining", nullptr}};
    const AiChatMessage fromNulls = AiChatMessage::fromJson(nulls, kClock);
    EXPECT_EQ(fromNulls, empty);
    EXPECT_FALSE(fromNulls.tokensUsed().has_value());

    const AiChatMessage unparsable =
        AiChatMessage::fromJson({{"timestamp", "last tuesday"}}, kClock);
    EXPECT_EQ(unparsable.timestamp(), kClock.now());
}

TEST(AiChatMessage, TruncatesTokenCountsAndStringifiesActions) {
    const Json json = {{"tokens_used", 12.7},
                       {"tokens_remaining", -3.9},
                       {"actions_performed", {"a", 3, 1.5, 2.0, true, nullptr, {{"k", 1}}}}};
    const AiChatMessage message = AiChatMessage::fromJson(json, kClock);
    EXPECT_EQ(message.tokensUsed(), 12);
    EXPECT_EQ(message.tokensRemaining(), -3);
    EXPECT_EQ(message.actionsPerformed(),
              (QStringList{"a", "3", "1.5", "2.0", "true", "null", R"({"k":1})"}));
}

TEST(AiChatMessage, RefusesMembersOfTheWrongKind) {
    const std::pair<const char*, Json> cases[] = {
        {"role", 5},
        {"content", Json::array()},
        {"timestamp", 1717228800000},
        {"actions_performed", "created_task"},
        {"tokens_used", "12"},
        {"tokens_remaining", true},
    };
    for (const auto& [key, value] : cases) {
        Json json = {{"role", "user"}, {"content", "x"}};
        json[key] = value;
        try {
            AiChatMessage::fromJson(json, kClock);
            ADD_FAILURE() << "accepted " << json.dump();
        } catch (const TypeError& error) {
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("\"%1\" must be ").arg(key)))
                << error.message().toStdString();
        }
    }
    EXPECT_THROW(AiChatMessage::fromJson(Json::array(), kClock), TypeError);
    // A number of the right kind beyond what the count can hold.
    try {
        AiChatMessage::fromJson({{"tokens_used", 1e300}}, kClock);
        ADD_FAILURE() << "accepted 1e300";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.name(), "tokens_used");
    }
}

TEST(AiChatMessage, TimesOutsideTheFourDigitYearsAreRefusedWhereTheyEnter) {
    // The saved history writes four-digit years; a time it could not read back is refused.
    const QDateTime last(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    const AiChatMessage kept(QStringLiteral("user"), QStringLiteral("x"), last);
    EXPECT_EQ(AiChatMessage::fromJson(kept.toJson(), kClock).timestamp().toUTC(), last);
    for (const QDateTime& time : {last.addMSecs(1), QDateTime()}) {
        EXPECT_THROW(AiChatMessage(QStringLiteral("user"), QStringLiteral("x"), time),
                     ArgumentError);
    }
}

TEST(AiChatMessage, EqualityIgnoresActionsAndCounts) {
    const QDateTime when(QDate(2025, 6, 1), QTime(8, 0), Qt::UTC);
    const AiChatMessage a("user", "Hi", when, {"x"}, 1, 2);
    EXPECT_EQ(a, AiChatMessage("user", "Hi", when));
    EXPECT_NE(a, AiChatMessage("assistant", "Hi", when));
    EXPECT_NE(a, AiChatMessage("user", "Hi!", when));
    EXPECT_NE(a, AiChatMessage("user", "Hi", when.addMSecs(1)));
    // The same instant as local time is another timestamp.
    EXPECT_NE(a, AiChatMessage("user", "Hi", when.toTimeZone(kBerlin)));
}
