// The assistant services of HttpOnlineAppServices: chat, search and task interpretation.

#include <QRegularExpression>
#include <QTimeZone>
#include <limits>

#include "data/network/http_online_app_services_state.h"
#include "utils/date_time_utils.h"
#include "utils/task_schedule.h"

namespace vellumby {

namespace {

using State = HttpOnlineAppServices::State;
using namespace online_reading;

// One assistant call: where it goes, how long it waits, how it names its failures.
struct AssistantCall {
    const char* path;
    // A pointer to a member, not a duration: the constant tables name which timeout applies, and
    // the value comes from the State that makes the call.
    std::chrono::milliseconds OnlineTimeouts::*timeout;
    // A function, so the header is made for each request and not while the tables are initialized.
    OnlineHeader (*contentType)();
    const char* connectionPrefix;
    // User messages by HTTP status. A status without an entry gets a general message that contains
    // its number.
    std::map<int, const char*> statusMessages;
};

// These pointers are constant-initialized, so they are ready when the tables below, whose maps are
// built at run time, copy them.
const char* const kReSignIn = "Требуется повторный вход.";
const char* const kQuotaUsed = "Лимит AI-запросов исчерпан.";
const char* const kTooMany = "Слишком много запросов. Подождите несколько секунд.";
const char* const kUnavailable = "AI временно недоступен.";
const char* const kCannotConnect = "Не удалось подключиться к AI: ";

// There is no entry for 400, so a refused chat message shows the general text with that number,
// while the other two calls name the input to check.
const AssistantCall kChat = {
    "/api/ai/chat",
    &OnlineTimeouts::assistant,
    &online_headers::json,
    kCannotConnect,
    {{401, kReSignIn}, {403, kQuotaUsed}, {429, kTooMany}, {503, kUnavailable}}};

const AssistantCall kSearch = {"/api/ai/search",
                               &OnlineTimeouts::assistant,
                               &online_headers::json,
                               kCannotConnect,
                               {{400, "Проверьте поисковый запрос."},
                                {401, kReSignIn},
                                {403, kQuotaUsed},
                                {429, kTooMany},
                                {503, kUnavailable}}};

// The only table that lists 502; for chat and search that status falls to the general message.
const AssistantCall kInterpretation = {"/api/ai/parse-task",
                                       &OnlineTimeouts::interpretation,
                                       &online_headers::jsonUtf8,
                                       "Не удалось распознать параметры задачи: ",
                                       {{400, "Проверьте текст задачи."},
                                        {401, kReSignIn},
                                        {403, kQuotaUsed},
                                        {429, kTooMany},
                                        {502, kUnavailable},
                                        {503, kUnavailable}}};

// For bad input and unusable answers. It carries no HTTP status, unlike the exception
// postToAssistant throws for a status other than 200.
OnlineAiChatException assistantFailure(const char* message) {
    return OnlineAiChatException(QString::fromUtf8(message));
}

// The common steps after the input check: the token gate, the request, the status table.
// Gives the 200 answer.
QCoro::Task<OnlineHttpResponse> postToAssistant(std::shared_ptr<State> state,
                                                const AssistantCall& call, RepositoryScope scope,
                                                Json body) {
    // The gate stands outside the try below, so its exceptions reach the caller unchanged and are
    // not reported as a connection failure. `call` is a reference held across an await, so it must
    // outlive the coroutine, as the file-level tables do.
    const QString token = requireAccountToken(*state->session, scope);
    OnlineHttpRequest request;
    request.method = "POST";
    request.path = QString::fromLatin1(call.path);
    request.headers = {online_headers::bearer(token), call.contentType(),
                       online_headers::clientVersion()};
    request.body = QByteArray::fromStdString(body.dump());
    // Member access binds tighter than `.*`, so call.timeout is read first and then selects the
    // field of state->timeouts.
    request.timeout = state->timeouts.*call.timeout;
    std::optional<OnlineHttpResponse> response;
    std::optional<QString> connectionFailure;
    try {
        response = co_await state->client.send(std::move(request));
    } catch (const OnlineHttpClientError& failure) {
        connectionFailure = failure.message();
    } catch (const StateError& failure) {  // a closed client or an unusable server address
        connectionFailure = failure.message();
    }
    // Past this point `response` is set: either send() returned an answer, or a handler filled
    // connectionFailure, or another exception has already left the function.
    if (connectionFailure)
        throw OnlineAiChatException::unreachable(QString::fromUtf8(call.connectionPrefix) +
                                                 *connectionFailure);
    if (response->status != 200) {
        const auto known = call.statusMessages.find(response->status);
        throw OnlineAiChatException(known != call.statusMessages.end()
                                        ? QString::fromUtf8(known->second)
                                        : QStringLiteral("AI вернул ошибку ") +
                                              QString::number(response->status) +
                                              QStringLiteral("."),
                                    response->status);
    }
    co_return std::move(*response);
}

// The text forms of the list's elements, the first `most` of them.
QStringList textForms(const Json& value, qsizetype most = std::numeric_limits<qsizetype>::max()) {
    QStringList result;
    // Anything but an array, including null for an absent member, gives an empty list and no
    // error, since callers use this for optional extras.
    if (!value.is_array()) return result;
    for (const Json& item : value) {
        // Tested before the append, so the list never grows past `most`, and a limit of 0 gives an
        // empty list.
        if (result.size() == most) break;
        result.push_back(textForm(item));
    }
    return result;
}

// A member read as text: empty when absent or null, the text form of any other value.
QString textOrEmpty(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    return textForm(*it);
}

// Callers test this before they index a const Json with [], where a key that does not exist is
// undefined behaviour.
bool absentOrNull(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null();
}

OnlineAiSearchResult searchHit(const Json& item) {
    // A throw here ends the whole search, since searchNotesWithAi converts its hits in one loop.
    // Only the file path is required; the other members have defaults.
    if (!item.is_object()) throw assistantFailure("AI вернул некорректный ответ.");
    const auto path = item.find("file_path");
    if (path == item.end() || !path->is_string() || path->get_ref<const std::string&>().empty())
        throw assistantFailure("AI вернул некорректный ответ.");
    OnlineAiSearchResult hit;
    const auto score = item.find("score");
    // A fractional score is rounded, so 87.6 becomes 88. A score that is neither null nor a number
    // makes `rounded` throw.
    hit.score = score == item.end() || score->is_null() ? 0 : rounded(*score);
    hit.date = textOrEmpty(item, "date");
    hit.filePath = jsonText(*path);
    hit.textPreview = textOrEmpty(item, "text_preview");
    hit.highlights = textForms(item.value("hl", Json()));
    hit.isImage = item.value("type", Json()) == "image";
    return hit;
}

// "YYYY-MM-DD" and "HH:MM" as a wall-clock time in `zone`; none unless both exist.
std::optional<QDateTime> parseLocalSchedule(const QString& date, const QString& time,
                                            const QTimeZone& zone) {
    // Joining date and time lets one pattern check both. It ends in \z because $ would also match
    // before a final line break.
    static const QRegularExpression form(
        QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2})\\z"));
    const auto match = form.match(date + QLatin1Char(' ') + time);
    if (!match.hasMatch()) return std::nullopt;
    const int hour = match.captured(4).toInt();
    const int minute = match.captured(5).toInt();
    // The pattern lets two digits run to 99, so a time like 24:00 is refused here.
    if (hour > 23 || minute > 59) return std::nullopt;
    const QDate day(match.captured(1).toInt(), match.captured(2).toInt(),
                    match.captured(3).toInt());
    // Catches dates that have the right shape but do not exist, such as 2023-02-30.
    if (!day.isValid()) return std::nullopt;
    const QDateTime local = wallClockDateTime(day, QTime(hour, minute), zone);
    // If the zone's rules move the result onto another date, as when a zone skips a whole day, the
    // requested day does not exist there. Only the date is compared, so a shift within the same
    // day passes.
    if (local.date() != day) return std::nullopt;
    return local;
}

OnlineTaskInterpretation readInterpretation(const Json& body, const QString& text,
                                            const QList<OnlineTaskCategoryCandidate>& categories,
                                            const QTimeZone& zone) {
    const auto title = body.find("title");
    const auto confidence = body.find("confidence");
    // The tests for absent members come first and short-circuit, so the later ones never
    // dereference end(). Confidence may be exactly 0 or 1; 1.2 is refused.
    if (title == body.end() || !title->is_string() || jsonText(*title).trimmed().isEmpty() ||
        confidence == body.end() || !confidence->is_number() ||
        !(confidence->get<double>() >= 0 && confidence->get<double>() <= 1)) {
        throw assistantFailure("AI вернул некорректный ответ.");
    }
    OnlineTaskInterpretation result;
    result.text = text;
    result.title = jsonText(*title).trimmed();
    result.confidence = confidence->get<double>();

    const bool noDate = absentOrNull(body, "scheduled_date");
    const bool noTime = absentOrNull(body, "scheduled_time");
    // Date and time come together or not at all. With both absent or null the task has no
    // schedule; a date without a time is an error, not a task for the whole day.
    if (!(noDate && noTime)) {
        const Json date = body.value("scheduled_date", Json());
        const Json time = body.value("scheduled_time", Json());
        if (!date.is_string() || !time.is_string())
            throw assistantFailure("AI вернул некорректное расписание.");
        result.scheduledAt = parseLocalSchedule(jsonText(date), jsonText(time), zone);
        if (!result.scheduledAt) throw assistantFailure("AI вернул некорректное расписание.");
    }

    if (!absentOrNull(body, "recurrence")) {
        static const QStringList known = {QStringLiteral("daily"), QStringLiteral("weekly"),
                                          QStringLiteral("monthly"), QStringLiteral("yearly")};
        const Json& recurrence = body["recurrence"];
        // The comparison is case-sensitive, so "Daily" is refused.
        if (!recurrence.is_string() || !known.contains(jsonText(recurrence)))
            throw assistantFailure("AI вернул некорректное повторение.");
        result.recurrence = jsonText(recurrence);
    }

    if (!absentOrNull(body, "category_id")) {
        const Json& category = body["category_id"];
        // The id must be one of those sent with the request, so the result cannot point to a
        // category the caller did not offer. With an empty list any id that is not null fails.
        const bool offered =
            category.is_string() && std::any_of(categories.begin(), categories.end(),
                                                [&](const OnlineTaskCategoryCandidate& c) {
                                                    return c.id == jsonText(category);
                                                });
        if (!offered) throw assistantFailure("AI вернул неизвестную категорию.");
        result.categoryId = jsonText(category);
    }

    if (!absentOrNull(body, "utc_offset")) {
        static const QRegularExpression offsetForm(QStringLiteral("^[+-][0-9]{2}:[0-9]{2}\\z"));
        const Json& offset = body["utc_offset"];
        // Only the shape is checked: "+03:00" passes, "Z" and "+3" do not. The offset is just
        // stored; scheduledAt was already computed from `zone`.
        if (!offset.is_string() || !offsetForm.match(jsonText(offset)).hasMatch())
            throw assistantFailure("AI вернул некорректный часовой пояс.");
        result.utcOffset = jsonText(offset);
    }

    // Evidence of the wrong kind is silently left out, unlike the fields above, whose bad values
    // reject the answer.
    if (isTextMember(body, "evidence")) result.evidence = jsonText(body["evidence"]);
    return result;
}

}  // namespace

QCoro::Task<OnlineAiChatResponse> HttpOnlineAppServices::sendAiChatMessage(
    RepositoryScope scope, QList<OnlineAiChatHistoryEntry> history, QString message) {
    auto state = state_;
    // Made an array explicitly, so an empty history is sent as [] and not as null.
    Json conversation = Json::array();
    for (const OnlineAiChatHistoryEntry& entry : history) {
        conversation.push_back(
            {{"role", entry.role.toStdString()}, {"content", entry.content.toStdString()}});
    }
    // The JSON library makes an object of a brace list only when each element is a pair that
    // starts with text; an element of another shape would turn the whole body into an array.
    const Json body = {{"message", message.toStdString()},
                       {"conversation_history", std::move(conversation)},
                       {"client", "desktop"}};
    const OnlineHttpResponse response = co_await postToAssistant(state, kChat, scope, body);
    const Json answer = onlineJsonBody(response);
    if (!answer.is_object()) throw assistantFailure("AI вернул некорректный ответ.");
    // `answer` is read only when `reply` is absent or null. An empty `reply` does not fall back
    // and is refused below as an empty answer.
    const Json reply =
        absentOrNull(answer, "reply") ? answer.value("answer", Json()) : answer["reply"];
    if (!reply.is_string() || jsonText(reply).trimmed().isEmpty())
        throw assistantFailure("AI вернул пустой ответ.");
    OnlineAiChatResponse result;
    // Trimming served only the test for blankness; the reply keeps its own leading and trailing
    // space.
    result.text = jsonText(reply);
    result.actionsPerformed =
        textForms(answer.value("actions_performed", Json()), OnlineAiChatResponse::kMaxActions);
    result.tokensUsed = truncatedOrZero(answer, "tokens_used");
    result.tokensRemaining = truncatedOrZero(answer, "tokens_remaining");
    co_return result;
}

QCoro::Task<OnlineAiSearchResponse> HttpOnlineAppServices::searchNotesWithAi(RepositoryScope scope,
                                                                             QString query) {
    auto state = state_;
    const QString trimmed = query.trimmed();
    // Tested before the token gate, so a blank query gets this message even when no account token
    // is stored.
    if (trimmed.isEmpty()) throw assistantFailure("Введите поисковый запрос.");
    const Json body = {{"query", trimmed.toStdString()}, {"limit", 50}};
    const OnlineHttpResponse response = co_await postToAssistant(state, kSearch, scope, body);
    const Json answer = onlineJsonObject(response);
    const auto results = answer.find("results");
    if (results == answer.end() || !results->is_array())
        throw assistantFailure("AI вернул некорректный ответ.");
    OnlineAiSearchResponse result;
    for (const Json& item : *results) result.results.push_back(searchHit(item));
    const auto stats = answer.find("index_stats");
    // Statistics are optional: without an object here the field keeps its default, while counts
    // absent from a given object read as 0.
    if (stats != answer.end() && stats->is_object()) {
        result.indexStats = OnlineAiIndexStats{
            truncatedOrZero(*stats, "indexed_notes"), truncatedOrZero(*stats, "total_notes"),
            truncatedOrZero(*stats, "indexed_images"), truncatedOrZero(*stats, "total_images")};
    }
    result.tokensUsed = truncatedOrZero(answer, "tokens_used");
    result.tokensRemaining = truncatedOrZero(answer, "tokens_remaining");
    result.totalFilesScanned = truncatedOrZero(answer, "total_files_scanned");
    co_return result;
}

QCoro::Task<OnlineTaskInterpretation> HttpOnlineAppServices::interpretTask(
    RepositoryScope scope, QList<OnlineTaskCategoryCandidate> categories, QString locale,
    QDateTime now, QString text) {
    auto state = state_;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) throw assistantFailure("Введите текст задачи.");
    Json candidates = Json::array();
    for (const OnlineTaskCategoryCandidate& category : categories) {
        candidates.push_back(
            {{"id", category.id.toStdString()}, {"name", category.name.toStdString()}});
    }
    Json body = Json::object();
    body["text"] = trimmed.toStdString();
    body["now_utc"] = formatIsoInstant(now).toStdString();
    // offsetFromUtc() is in seconds, 10800 for +03:00, and is the offset in force at `now`, so it
    // follows daylight saving time.
    body["utc_offset"] = TaskSchedule::formatUtcOffset(now.offsetFromUtc()).toStdString();
    body["locale"] = locale.toStdString();
    body["categories"] = std::move(candidates);
    const OnlineHttpResponse response =
        co_await postToAssistant(state, kInterpretation, scope, body);
    // The answer's wall-clock time is read in the zone of `now`, the same value that supplied the
    // offset sent, and its category is checked against the list sent. The result's text is the
    // trimmed input.
    co_return readInterpretation(onlineJsonObject(response), trimmed, categories, now.timeZone());
}

}  // namespace vellumby
