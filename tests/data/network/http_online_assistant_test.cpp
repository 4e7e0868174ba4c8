// The assistant calls of HttpOnlineAppServices: chat, search and task interpretation.

#include <gtest/gtest.h>

#include <QTimeZone>

#include "data/network/http_online_app_services.h"
#include "data/network/online_service_errors.h"
#include "support/online_fixture.h"
#include "utils/format_error.h"
#include "utils/type_error.h"

using namespace vellumby;
using namespace vellumby::test;
using namespace std::chrono_literals;

namespace {

// The order matters: callName uses the value as an index into its list of names.
enum class Call { chat, search, interpretation };

const char* callName(Call which) {
    static const char* const names[] = {"chat", "search", "interpretation"};
    return names[int(which)];
}

// There is no default case, so a compiler that warns about unhandled enumerators can point here
// when one is added. The return after the switch serves only values outside the enumeration.
FakeServerRoute assistantRoute(Call which) {
    switch (which) {
        case Call::chat:
            return FakeServerRoute::aiChat;
        case Call::search:
            return FakeServerRoute::aiSearch;
        case Call::interpretation:
            return FakeServerRoute::aiParseTask;
    }
    return FakeServerRoute::unknown;
}

// The id of the first category candidate, and the only id that the interpretation tests expect to
// be accepted.
const QString kCategory = QStringLiteral("c0000000-0000-4000-8000-000000000001");

// Lets the tests treat three calls with different arguments and result types alike. Answers are
// prepared on the fake server with answer(); a route without a prepared answer gives the server's
// standard one, which some tests read as well.
class AssistantTest : public AppServicesTest {
protected:
    // The call made with fixed arguments, as a task of nothing.
    QCoro::Task<void> call(Call which, HttpOnlineAppServices& services) {
        // Each branch awaits its call and drops the result, so that a loop over the calls can work
        // with one task type. The services are held by reference and must outlive the task.
        switch (which) {
            case Call::chat:
                co_await services.sendAiChatMessage(scope_, {}, QStringLiteral("hi"));
                break;
            case Call::search:
                co_await services.searchNotesWithAi(scope_, QStringLiteral("trip"));
                break;
            case Call::interpretation:
                co_await interpret(services, QStringLiteral("call mum"));
                break;
        }
    }
    QCoro::Task<OnlineTaskInterpretation> interpret(HttpOnlineAppServices& services, QString text,
                                                    QDateTime now = {}) {
        // Two candidates, so the request test can check their order; the second id shows that an
        // id need not be a UUID to be sent.
        const QList<OnlineTaskCategoryCandidate> categories = {
            {kCategory, QStringLiteral("Home")}, {QStringLiteral("c2"), QStringLiteral("Work")}};
        // An invalid time, which is what a default QDateTime is, stands for the fixture's now_;
        // only the offset test passes a time of its own.
        return services.interpretTask(scope_, categories, QStringLiteral("ru_RU"),
                                      now.isValid() ? now : now_, text);
    }
    static OnlineAiChatException chatFailure(QCoro::Task<void> task) {
        return failureOf<OnlineAiChatException>(std::move(task), QString());
    }
    // Prepares the body as a 200 answer and returns the exception that reading it must cause. The
    // small coroutine exists only to turn the typed task into a task of nothing; it takes the task
    // by value, so the task lives in the coroutine's frame.
    OnlineAiChatException interpretationFailure(const QByteArray& body) {
        answer(FakeServerRoute::aiParseTask, 200, body);
        auto task = [](QCoro::Task<OnlineTaskInterpretation> inner) -> QCoro::Task<void> {
            co_await std::move(inner);
        };
        return chatFailure(task(interpret(*services_, QStringLiteral("x"))));
    }
    // Prepares the body as a 200 answer and returns what was read from it. The task text has
    // spaces on both sides, so the result also shows that it is trimmed.
    OnlineTaskInterpretation interpretation(const QByteArray& body) {
        answer(FakeServerRoute::aiParseTask, 200, body);
        return runTask(interpret(*services_, QStringLiteral("  call mum  ")));
    }

    // 2024-05-01T14:45:00.123 in Kathmandu (+05:45) is 09:00:00.123 UTC.
    const QTimeZone kathmandu_ = QTimeZone(QByteArrayLiteral("Asia/Kathmandu"));
    // Built from kathmandu_, so it must stay declared below it. The quarter-hour offset would
    // expose code that handles whole or half hours only.
    const QDateTime now_ = QDateTime(QDate(2024, 5, 1), QTime(14, 45, 0, 123), kathmandu_);
};

}  // namespace

TEST_F(AssistantTest, AChatMessageIsSentWithItsHistoryAndTheReplyIsRead) {
    const QList<OnlineAiChatHistoryEntry> history = {
        {QStringLiteral("user"), QStringLiteral("Привет")},
        {QStringLiteral("assistant"), QStringLiteral("Hello \"you\"")}};
    // The spaces around the message are kept, in the request body as well as in the echoed reply;
    // search and interpretation trim their text.
    const auto response =
        runTask(services_->sendAiChatMessage(scope_, history, QStringLiteral("  plan my day ")));
    EXPECT_EQ(response.text, QStringLiteral("Echo:   plan my day "));
    EXPECT_TRUE(response.actionsPerformed.isEmpty());
    EXPECT_EQ(response.tokensUsed, 12);
    // The server's standard answer counts 12 tokens as used, which leaves 99988.
    EXPECT_EQ(response.tokensRemaining, 100000 - 12);

    const FakeRequestRecord sent = onlyRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/api/ai/chat");
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + QByteArray::fromStdString(kToken));
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("X-Client-Version"), "5");
    EXPECT_EQ(sent.body, QByteArray(R"({"message":"  plan my day ","conversation_history":[)"
                                    R"({"role":"user","content":"Привет"},)"
                                    R"({"role":"assistant","content":"Hello \"you\""}],)"
                                    R"("client":"desktop"})"));
}

TEST_F(AssistantTest, AChatAnswerIsReadByItsMembers) {
    const struct {
        QByteArray body;
        // The reply member is preferred and kept with its spaces. The answer member is used when
        // reply is absent or null.
        QString text;
        // Entries that are not strings become text: the number 2 gives "2" and an object gives its
        // compact JSON. A value that is not a list gives no actions at all.
        QStringList actions;
        // Fractions are cut towards zero, so 12.9 gives 12 and -3.7 gives -3, where rounding down
        // would give -4. Absent or null counts give 0.
        qint64 used;
        qint64 remaining;
    } cases[] = {
        {R"({"answer":"from answer"})", QStringLiteral("from answer"), {}, 0, 0},
        {R"({"reply":null,"answer":"fallback"})", QStringLiteral("fallback"), {}, 0, 0},
        {R"({"reply":"  spaced  ","answer":"no"})", QStringLiteral("  spaced  "), {}, 0, 0},
        {R"({"reply":"r","actions_performed":["a",2,{"k":1}],"tokens_used":12.9,)"
         R"("tokens_remaining":-3.7})",
         QStringLiteral("r"),
         {QStringLiteral("a"), QStringLiteral("2"), QStringLiteral("{\"k\":1}")},
         12,
         -3},
        {R"({"reply":"r","actions_performed":"a","tokens_used":null,"extra":1})",
         QStringLiteral("r"),
         {},
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        answer(FakeServerRoute::aiChat, 200, c.body);
        const auto response =
            runTask(services_->sendAiChatMessage(scope_, {}, QStringLiteral("m")));
        EXPECT_EQ(response.text, c.text);
        EXPECT_EQ(response.actionsPerformed, c.actions);
        EXPECT_EQ(response.tokensUsed, c.used);
        EXPECT_EQ(response.tokensRemaining, c.remaining);
    }
}

TEST_F(AssistantTest, AChatAnswerWithoutUsableReplyFails) {
    const struct {
        QByteArray body;
        // An object without a usable reply and a body that is not an object have different
        // messages. An empty reply does not fall back to answer, even when answer has text; only
        // an absent or null one does. A number as reply counts as empty.
        QString message;
    } cases[] = {
        {R"({"reply":"   "})", QStringLiteral("AI вернул пустой ответ.")},
        {R"({"reply":"","answer":"ignored"})", QStringLiteral("AI вернул пустой ответ.")},
        {R"({})", QStringLiteral("AI вернул пустой ответ.")},
        {R"({"reply":5})", QStringLiteral("AI вернул пустой ответ.")},
        {R"(["reply"])", QStringLiteral("AI вернул некорректный ответ.")},
        {R"("text")", QStringLiteral("AI вернул некорректный ответ.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        answer(FakeServerRoute::aiChat, 200, c.body);
        const auto failure = chatFailure(call(Call::chat, *services_));
        EXPECT_EQ(failure.message(), c.message);
        // The server answered 200, so the failure is about the content and carries no HTTP status.
        EXPECT_EQ(failure.statusCode(), std::nullopt);
    }
    // These three failures are not turned into chat exceptions. A string where a number belongs is
    // a TypeError; a number too large for a 64-bit integer is a FormatError, and so is a body that
    // is not JSON.
    answer(FakeServerRoute::aiChat, 200, R"({"reply":"r","tokens_used":"12"})");
    EXPECT_THROW(runTask(call(Call::chat, *services_)), TypeError);
    answer(FakeServerRoute::aiChat, 200, R"({"reply":"r","tokens_used":1e300})");
    EXPECT_THROW(runTask(call(Call::chat, *services_)), FormatError);
    answer(FakeServerRoute::aiChat, 200, "<html>");
    EXPECT_THROW(runTask(call(Call::chat, *services_)), FormatError);
}

TEST_F(AssistantTest, EachCallNamesAnErrorStatusByItsTable) {
    const QString reSignIn = QStringLiteral("Требуется повторный вход.");
    const QString quota = QStringLiteral("Лимит AI-запросов исчерпан.");
    const QString tooMany = QStringLiteral("Слишком много запросов. Подождите несколько секунд.");
    const QString down = QStringLiteral("AI временно недоступен.");
    // The message for a status without a text of its own; it contains the number, for example 500.
    const auto other = [](int status) {
        return QStringLiteral("AI вернул ошибку %1.").arg(status);
    };
    // One row per status, one column per call. The columns differ at 400, where search and
    // interpretation name their own input, and at 502, which only interpretation reports as
    // temporarily unavailable. A redirect such as 302 is treated as an error like the rest.
    const struct {
        int status;
        QString chat;
        QString search;
        QString interpretation;
    } cases[] = {
        {400, other(400), QStringLiteral("Проверьте поисковый запрос."),
         QStringLiteral("Проверьте текст задачи.")},
        {401, reSignIn, reSignIn, reSignIn},
        {403, quota, quota, quota},
        {429, tooMany, tooMany, tooMany},
        {502, other(502), other(502), down},
        {503, down, down, down},
        {500, other(500), other(500), other(500)},
        {404, other(404), other(404), other(404)},
        {302, other(302), other(302), other(302)},
    };
    for (const auto& c : cases) {
        for (const Call which : {Call::chat, Call::search, Call::interpretation}) {
            SCOPED_TRACE(std::string(callName(which)) + " " + std::to_string(c.status));
            // The error code in the body is the same in each round and does not show up in the
            // message: the status alone decides.
            answer(assistantRoute(which), c.status, R"({"error":{"code":"x"}})");
            const auto failure = chatFailure(call(which, *services_));
            EXPECT_EQ(failure.message(), which == Call::chat     ? c.chat
                                         : which == Call::search ? c.search
                                                                 : c.interpretation);
            // Unlike a malformed 200 answer, an error status is passed on with the exception.
            EXPECT_EQ(failure.statusCode(), c.status);
        }
    }
    // A 401 of the assistant leaves the session alone.
    expectSignedIn();
}

TEST_F(AssistantTest, AFailedRequestIsTheCallsConnectionPrefixAndTheErrorWithoutStatus) {
    // Two ways for a request to fail without an answer: a client with short timeouts against a
    // slow server, and a client whose base address is a local port on which nobody listens.
    auto quick = makeServices(quickTimeouts());
    auto offline = makeServices({}, nullptr, fixedBaseUri(closedLoopbackPort()));
    for (const Call which : {Call::chat, Call::search, Call::interpretation}) {
        SCOPED_TRACE(callName(which));
        const QString prefix = which == Call::interpretation
                                   ? QStringLiteral("Не удалось распознать параметры задачи: ")
                                   : QStringLiteral("Не удалось подключиться к AI: ");
        // The delay is queued for the route of this round only. The offline client does not reach
        // this server, so it cannot use up the fault.
        server_.queueFault(assistantRoute(which), FakeServerFault::delay(2000));
        const auto slow = chatFailure(call(which, *quick));
        EXPECT_TRUE(slow.message().startsWith(prefix)) << slow.message().toStdString();
        // The prefix must be followed by the text of the underlying error, whose wording is left
        // open because it depends on the network layer.
        EXPECT_GT(slow.message().size(), prefix.size());
        EXPECT_EQ(slow.statusCode(), std::nullopt);
        const auto unreachable = chatFailure(call(which, *offline));
        EXPECT_TRUE(unreachable.message().startsWith(prefix));
        EXPECT_EQ(unreachable.statusCode(), std::nullopt);
    }
    // Neither a timeout nor a refused connection may end the session.
    expectSignedIn();
}

TEST_F(AssistantTest, EveryCallPassesTheTokenGateFirst) {
    // The session now belongs to an account other than the one in scope_, so the calls must be
    // refused although somebody is signed in.
    signInAsOtherAccount();
    for (const Call which : {Call::chat, Call::search, Call::interpretation}) {
        SCOPED_TRACE(callName(which));
        const auto failure = chatFailure(call(which, *services_));
        EXPECT_EQ(failure.message(), QStringLiteral("Требуется повторный вход."));
        // The 401 is made on the client side: the request count below shows that the server was
        // not asked.
        EXPECT_EQ(failure.statusCode(), 401);
    }
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(AssistantTest, AnEmptyQueryOrTaskFailsBeforeTheGateAndSendsNothing) {
    // With the session cleared, the token gate would refuse these calls with its own message and a
    // 401. Getting the input message without a status proves that the text is checked first.
    runTask(session_->clear());
    // Tabs and line breaks count as blank too, not only spaces.
    auto search = services_->searchNotesWithAi(scope_, QStringLiteral(" \t\n "));
    // The parameter is generic because search and interpretation return tasks of different types,
    // while chatFailure takes a task of nothing.
    auto toTask = [](auto inner) -> QCoro::Task<void> { co_await std::move(inner); };
    const auto emptyQuery = chatFailure(toTask(std::move(search)));
    EXPECT_EQ(emptyQuery.message(), QStringLiteral("Введите поисковый запрос."));
    EXPECT_EQ(emptyQuery.statusCode(), std::nullopt);
    const auto emptyTask = chatFailure(toTask(interpret(*services_, QStringLiteral("   "))));
    EXPECT_EQ(emptyTask.message(), QStringLiteral("Введите текст задачи."));
    EXPECT_EQ(emptyTask.statusCode(), std::nullopt);
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(AssistantTest, ASearchSendsTheTrimmedQueryAndReadsTheHits) {
    const auto canned = runTask(services_->searchNotesWithAi(scope_, QStringLiteral("  trip ")));
    const FakeRequestRecord sent = onlyRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/api/ai/search");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("X-Client-Version"), "5");
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + QByteArray::fromStdString(kToken));
    // The query goes out trimmed, and a limit of 50 is added that the caller did not give.
    EXPECT_EQ(sent.body, QByteArray(R"({"query":"trip","limit":50})"));
    ASSERT_EQ(canned.results.size(), 1);
    EXPECT_EQ(canned.results[0].filePath, QStringLiteral("journal/2024-05-01.md"));
    EXPECT_EQ(canned.results[0].score, 1);  // 0.92

    // Three hits with mixed types: a complete one, one with a number as date and several members
    // left out, and one with nulls and wrong types. None of these makes the answer fail; each gets
    // a default or is turned into text.
    answer(FakeServerRoute::aiSearch, 200,
           R"({"results":[)"
           R"({"file_path":"a.md","score":2.5,"date":"2024-05-01","text_preview":"p",)"
           R"("hl":["x",3],"type":"note"},)"
           R"({"file_path":"b.png","score":-2.5,"date":20240501,"type":"image"},)"
           R"({"file_path":"c.md","score":null,"date":null,"text_preview":7,"hl":"x"}],)"
           R"("index_stats":{"indexed_notes":3.9,"total_notes":4,"total_images":null},)"
           R"("tokens_used":5,"tokens_remaining":10.5,"total_files_scanned":9})");
    const auto response = runTask(services_->searchNotesWithAi(scope_, QStringLiteral("q")));
    ASSERT_EQ(response.results.size(), 3);
    const auto& first = response.results[0];
    // Scores are rounded to the nearest integer with halves away from zero: 2.5 gives 3 and -2.5
    // gives -3.
    EXPECT_EQ(first.score, 3);
    EXPECT_EQ(first.date, QStringLiteral("2024-05-01"));
    EXPECT_EQ(first.textPreview, QStringLiteral("p"));
    EXPECT_EQ(first.highlights, (QStringList{QStringLiteral("x"), QStringLiteral("3")}));
    // The type member decides whether a hit is an image: it is "note" here and "image" in the
    // second hit.
    EXPECT_FALSE(first.isImage);
    const auto& second = response.results[1];
    EXPECT_EQ(second.score, -3);
    // A date that comes as a number is kept as its digits, not rejected.
    EXPECT_EQ(second.date, QStringLiteral("20240501"));
    EXPECT_EQ(second.textPreview, QString());
    EXPECT_TRUE(second.isImage);
    const auto& third = response.results[2];
    EXPECT_EQ(third.score, 0);
    EXPECT_EQ(third.date, QString());
    // The number 7 becomes text, while the null date of this hit becomes an empty string.
    EXPECT_EQ(third.textPreview, QStringLiteral("7"));
    // The highlights came as a plain string and not as a list, so they are dropped.
    EXPECT_TRUE(third.highlights.isEmpty());
    ASSERT_TRUE(response.indexStats.has_value());
    // Counts are cut and not rounded, unlike scores: 3.9 gives 3, and below 10.5 tokens give 10.
    EXPECT_EQ(response.indexStats->indexedNotes, 3);
    EXPECT_EQ(response.indexStats->totalNotes, 4);
    // The count of indexed images is absent and the total of images is null; both read as 0.
    EXPECT_EQ(response.indexStats->indexedImages, 0);
    EXPECT_EQ(response.indexStats->totalImages, 0);
    EXPECT_EQ(response.tokensUsed, 5);
    EXPECT_EQ(response.tokensRemaining, 10);
    EXPECT_EQ(response.totalFilesScanned, 9);

    // Statistics of the wrong shape are treated as absent, and the search still succeeds.
    answer(FakeServerRoute::aiSearch, 200, R"({"results":[],"index_stats":[1]})");
    EXPECT_FALSE(runTask(services_->searchNotesWithAi(scope_, QStringLiteral("q"))).indexStats);
}

TEST_F(AssistantTest, ASearchAnswerOfTheWrongShapeFailsAsAWhole) {
    // The results must be a list of objects, each with a non-empty string as file path. In the
    // third and fourth bodies the first hit is good and the second is not: the bad hit is not
    // skipped, the whole answer fails.
    const char* malformed[] = {
        R"({})",
        R"({"results":{}})",
        R"({"results":[{"file_path":"a.md"},{"file_path":""}]})",
        R"({"results":[{"file_path":"a.md"},{"score":1}]})",
        R"({"results":[{"file_path":5}]})",
        R"({"results":["a.md"]})",
    };
    for (const char* body : malformed) {
        SCOPED_TRACE(body);
        answer(FakeServerRoute::aiSearch, 200, body);
        const auto failure = chatFailure(call(Call::search, *services_));
        EXPECT_EQ(failure.message(), QStringLiteral("AI вернул некорректный ответ."));
        EXPECT_EQ(failure.statusCode(), std::nullopt);
    }
    // An array at the top level ends in an OnlineAuthenticationException, not in the chat
    // exception of the bodies above. The chat call differs here: it reports an array as a
    // malformed answer.
    answer(FakeServerRoute::aiSearch, 200, R"([{"results":[]}])");
    EXPECT_THROW(runTask(call(Call::search, *services_)), OnlineAuthenticationException);
    // A score given as a string is a TypeError, though a null score is read as 0.
    answer(FakeServerRoute::aiSearch, 200, R"({"results":[{"file_path":"a","score":"9"}]})");
    EXPECT_THROW(runTask(call(Call::search, *services_)), TypeError);
}

TEST_F(AssistantTest, AnInterpretationRequestCarriesTheTimeTheOffsetAndTheCandidates) {
    const auto result = runTask(interpret(*services_, QStringLiteral("  call mum ")));
    // Both the text and the title of the standard answer show the trimmed text.
    EXPECT_EQ(result.text, QStringLiteral("call mum"));
    EXPECT_EQ(result.title, QStringLiteral("call mum"));
    const FakeRequestRecord sent = onlyRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/api/ai/parse-task");
    // This call names the charset; chat and search send plain application/json.
    EXPECT_EQ(sent.header("Content-Type"), "application/json; charset=UTF-8");
    EXPECT_EQ(sent.header("X-Client-Version"), "5");
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + QByteArray::fromStdString(kToken));
    // 14:45 in Kathmandu less 5 hours 45 minutes is 09:00 UTC, and the milliseconds are kept. The
    // offset is sent on its own because the UTC time no longer shows it.
    EXPECT_EQ(sent.body,
              QByteArray(R"({"text":"call mum","now_utc":"2024-05-01T09:00:00.123Z",)"
                         R"("utc_offset":"+05:45","locale":"ru_RU","categories":[)"
                         R"({"id":"c0000000-0000-4000-8000-000000000001","name":"Home"},)"
                         R"({"id":"c2","name":"Work"}]})"));
}

TEST_F(AssistantTest, TheOffsetIsWholeMinutesWithSignHoursAndMinutes) {
    // Zones are given as seconds east of UTC: -(9 * 3600 + 1800) is -34200 and gives -09:30. The
    // -1800 row matters most: its hour part is zero, so the sign has to come from the whole offset
    // and not from the hours.
    const struct {
        QTimeZone zone;
        const char* offset;
    } cases[] = {
        {QTimeZone(3 * 3600), "+03:00"},        {QTimeZone(-(9 * 3600 + 1800)), "-09:30"},
        {QTimeZone(5 * 3600 + 2700), "+05:45"}, {QTimeZone(0), "+00:00"},
        {QTimeZone(-1800), "-00:30"},           {QTimeZone(QByteArrayLiteral("UTC")), "+00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        // onlyRequest expects a single logged request, so the log is emptied before each round.
        server_.clearRequestLog();
        runTask(interpret(*services_, QStringLiteral("x"),
                          QDateTime(QDate(2024, 5, 1), QTime(12, 0), c.zone)));
        const auto body = fakeParseJson(onlyRequest().body);
        ASSERT_TRUE(body.has_value());
        EXPECT_EQ((*body)["utc_offset"], c.offset);
    }
}

TEST_F(AssistantTest, AnInterpretationIsReadWithItsScheduleInTheDevicesZone) {
    // Every optional member is filled in here. The confidence of 1 and the 0 of the second answer
    // are the two ends of the accepted range, and February 29 is valid because 2024 is a leap
    // year.
    const auto result = interpretation(
        R"({"title":"  Call mum ","confidence":1,"scheduled_date":"2024-02-29",)"
        R"("scheduled_time":"23:59","recurrence":"weekly",)"
        R"("category_id":"c0000000-0000-4000-8000-000000000001","utc_offset":"+05:45",)"
        R"("evidence":"tomorrow"})");
    // The text is the caller's own, trimmed, while the title comes from the answer and is trimmed
    // as well.
    EXPECT_EQ(result.text, QStringLiteral("call mum"));
    EXPECT_EQ(result.title, QStringLiteral("Call mum"));
    EXPECT_EQ(result.confidence, 1.0);
    ASSERT_TRUE(result.scheduledAt.has_value());
    EXPECT_EQ(result.scheduledAt->date(), QDate(2024, 2, 29));
    EXPECT_EQ(result.scheduledAt->time(), QTime(23, 59));
    // The date and the time are taken as local to the zone of the time passed in, so 23:59 stays
    // 23:59 and is not shifted.
    EXPECT_EQ(result.scheduledAt->timeZone(), kathmandu_);
    EXPECT_EQ(result.recurrence, QStringLiteral("weekly"));
    EXPECT_EQ(result.categoryId, kCategory);
    EXPECT_EQ(result.utcOffset, QStringLiteral("+05:45"));
    EXPECT_EQ(result.evidence, QStringLiteral("tomorrow"));

    // Null and absent members both mean that there is no value. Evidence of the wrong type is
    // dropped too, where a wrong recurrence, category or offset makes the whole answer fail.
    const auto bare = interpretation(
        R"({"title":"t","confidence":0,"scheduled_date":null,"recurrence":null,"evidence":5})");
    EXPECT_EQ(bare.confidence, 0.0);
    EXPECT_FALSE(bare.scheduledAt);
    EXPECT_FALSE(bare.recurrence);
    EXPECT_FALSE(bare.categoryId);
    EXPECT_FALSE(bare.utcOffset);
    EXPECT_FALSE(bare.evidence);
}

// The tests run in a fixed order: title and confidence, schedule, recurrence, category, offset.
// Rows with two faults pin this order down; for example, the impossible date 2024-04-31 together
// with the recurrence "hourly" must be reported as a bad schedule.
TEST_F(AssistantTest, AnInterpretationFailsByTheFirstTestItDoesNotPass) {
    const QString answerMessage = QStringLiteral("AI вернул некорректный ответ.");
    const QString schedule = QStringLiteral("AI вернул некорректное расписание.");
    const QString recurrence = QStringLiteral("AI вернул некорректное повторение.");
    const QString category = QStringLiteral("AI вернул неизвестную категорию.");
    const QString offset = QStringLiteral("AI вернул некорректный часовой пояс.");
    // A schedule needs both a date and a time, each in its exact form: 2024-5-1, 10:00:00 and
    // full-width digits are refused, as are 2023-02-29 and 24:00. Recurrence is case-sensitive, a
    // category must be one of the candidates sent, and an offset needs a sign and two-digit hours
    // without spaces around it.
    const struct {
        const char* members;  // besides a valid title and confidence unless given
        QString message;
    } cases[] = {
        {R"("title":"t","confidence":1.01)", answerMessage},
        {R"("title":"t","confidence":-0.1)", answerMessage},
        {R"("title":"t","confidence":"0.5")", answerMessage},
        {R"("title":"t")", answerMessage},
        {R"("title":"   ","confidence":0.5)", answerMessage},
        {R"("title":7,"confidence":0.5)", answerMessage},
        {R"("title":"   ","confidence":0.5,"scheduled_date":"x")", answerMessage},
        {R"("title":"t","confidence":0.5,"scheduled_date":"2024-04-31","scheduled_time":"10:00")",
         schedule},
        {R"("title":"t","confidence":0.5,"scheduled_date":"2024-05-01")", schedule},
        {R"("title":"t","confidence":0.5,"scheduled_time":"10:00")", schedule},
        {R"("title":"t","confidence":0.5,"scheduled_date":"2023-02-29","scheduled_time":"10:00")",
         schedule},
        {R"("title":"t","confidence":0.5,"scheduled_date":"2024-13-01","scheduled_time":"10:00")",
         schedule},
        {R"("title":"t","confidence":0.5,"scheduled_date":"2024-05-00","scheduled_time":"10:00")",
         schedule},
        {R"("title":"t","confidence":0.5,"scheduled_date":"2024-05-01","scheduled_time":"24:00")",
         schedule},
        {R"("title":"t","confidence":0.5,"scheduled_date":"2024-05-01","scheduled_time":"10:60")",
         schedule},
        {R"("title":"t","confidence":0.5,"scheduled_date":"2024-5-1","scheduled_time":"10:00")",
         schedule},
        {R"("title":"t","confidence":0.5,"scheduled_date":"2024-05-01","scheduled_time":"10:00:00")",
         schedule},
        {R"("title":"t","confidence":0.5,"scheduled_date":"２０２４-05-01","scheduled_time":"10:00")",
         schedule},
        {R"("title":"t","confidence":0.5,"scheduled_date":5,"scheduled_time":"10:00")", schedule},
        {R"("title":"t","confidence":0.5,"scheduled_date":"2024-04-31","recurrence":"hourly")",
         schedule},
        {R"("title":"t","confidence":0.5,"recurrence":"hourly")", recurrence},
        {R"("title":"t","confidence":0.5,"recurrence":"Daily")", recurrence},
        {R"("title":"t","confidence":0.5,"recurrence":1,"category_id":"nope")", recurrence},
        {R"("title":"t","confidence":0.5,"category_id":"nope")", category},
        {R"("title":"t","confidence":0.5,"category_id":5,"utc_offset":"x")", category},
        {R"("title":"t","confidence":0.5,"utc_offset":"+3:00")", offset},
        {R"("title":"t","confidence":0.5,"utc_offset":"+03:00 ")", offset},
        {R"("title":"t","confidence":0.5,"utc_offset":"03:00")", offset},
        {R"("title":"t","confidence":0.5,"utc_offset":180)", offset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        // The rows hold only the members; the braces are added here to make a JSON object.
        const auto failure = interpretationFailure(QByteArray("{") + c.members + "}");
        EXPECT_EQ(failure.message(), c.message);
        EXPECT_EQ(failure.statusCode(), std::nullopt);
    }
    // As with search, an array in place of the object ends in an OnlineAuthenticationException and
    // not in one of the messages above.
    answer(FakeServerRoute::aiParseTask, 200, "[]");
    EXPECT_THROW(runTask(call(Call::interpretation, *services_)), OnlineAuthenticationException);
}
