/*
 * Drives a fake account server over real HTTP and builds the JSON that the tests send to it. The
 * builders nest: a payload goes into a change, changes into a mutation, mutations into a push
 * body, which the fixture posts through its client. Each request blocks the test until its result
 * has been copied out of the network reply, so results stay valid after the reply and the client
 * are gone. The fixture starts the server before it makes the client and takes them down in the
 * reverse order.
 */
#pragma once

// Helpers for the tests of the fake account server: an HTTP client on QNetworkAccessManager
// and builders of protocol messages.

#include <gtest/gtest.h>

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_account_server/fake_account_server.h"
#include "support/run_task.h"
#include "support/test_constants.h"

namespace vellumby::test::fake_server {

// A lower-case UUID that differs by its last digits.
inline std::string uuid(int n, char prefix = 'e') {
    // 36 characters of UUID and the terminating zero.
    char text[37];
    // uuid(7) gives "e0000000-0000-4000-8000-000000000007". The prefix must be a lower-case hex
    // digit and `n` not negative, or the text is no longer a UUID of the promised form.
    std::snprintf(text, sizeof text, "%c0000000-0000-4000-8000-%012d", prefix, n);
    return text;
}

// What is left of an answer once its reply is deleted. `status` stays 0 when no HTTP status
// arrived, as after a timeout before the answer. Qt also sets `error` for 4xx and 5xx answers, so
// an error alone does not mean that the connection failed; look at `status` too.
struct HttpResult {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    QByteArray header(const QByteArray& name) const {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
        }
        // A missing header and an empty one look the same here; hasHeader tells them apart.
        return {};
    }
    bool hasHeader(const QByteArray& name) const {
        for (const auto& pair : headers) {
            if (pair.first.compare(name, Qt::CaseInsensitive) == 0) return true;
        }
        return false;
    }
    // A body that does not parse gives a default FakeJson instead of an error, so a test that
    // cares must check the type of what it gets.
    FakeJson json() const {
        auto parsed = fakeParseJson(body);
        return parsed ? *parsed : FakeJson();
    }
    // Empty when the body is not an object, has no "error" member or its error carries no "code".
    std::string errorCode() const {
        const FakeJson parsed = json();
        if (!parsed.is_object() || !parsed.contains("error")) return {};
        return parsed["error"].value("code", std::string());
    }
};

using RawHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

// Talks to the fake server over real HTTP, as the app's transport does: bearer token, client
// version 5, redirects never followed.
class TestHttpClient {
public:
    TestHttpClient(QUrl base, std::string token)
        : base_(std::move(base)), token_(std::move(token)) {}

    // Headers given in `headers` replace the standard ones of the same name; an empty value drops
    // one.
    HttpResult send(const QByteArray& method, const QString& path, const QByteArray& body = {},
                    const RawHeaders& headers = {}, int timeoutMs = 10000) {
        // The outer limit is 10 seconds longer than the request's own, so a slow request is first
        // aborted by its timer and comes back as an ordinary result with an error: with the
        // default, 10 s against 20 s.
        return runTask(sendAsync(method, path, body, headers, timeoutMs), timeoutMs + 10000);
    }
    HttpResult get(const QString& path, const RawHeaders& headers = {}) {
        return send("GET", path, {}, headers);
    }
    HttpResult post(const QString& path, const FakeJson& body, const RawHeaders& headers = {}) {
        return send("POST", path, fakeJsonBytes(body), headers);
    }

    QNetworkAccessManager& manager() { return manager_; }

private:
    // The parameters are taken by value because they must live in the coroutine's frame: a
    // reference could dangle once the coroutine is suspended.
    QCoro::Task<HttpResult> sendAsync(QByteArray method, QString path, QByteArray body,
                                      RawHeaders headers, int timeoutMs) {
        // A path that starts with "/" replaces the whole path of the base URL, and its query comes
        // along.
        QNetworkRequest request(base_.resolved(QUrl(path)));
        // A 3xx answer thus reaches the test as it was sent, with its own status and headers.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        RawHeaders all = {
            {"Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(token_)},
            {"X-Client-Version", "5"}};
        // This default depends on the body alone, whatever the method; a header from the caller
        // can still replace it below.
        if (!body.isEmpty()) all.emplace_back("Content-Type", "application/json");
        for (const auto& [name, value] : headers) {
            // Every entry of that name goes first, whatever its case, so {"authorization", ""}
            // sends the request without a token. A name given twice in `headers` keeps its last
            // value, because the second round removes what the first one added.
            std::erase_if(all, [&name = name](const auto& pair) {
                return pair.first.compare(name, Qt::CaseInsensitive) == 0;
            });
            if (!value.isEmpty()) all.emplace_back(name, value);
        }
        for (const auto& [name, value] : all) request.setRawHeader(name, value);
        QNetworkReply* reply = manager_.sendCustomRequest(request, method, body);
        // The timer lives in the coroutine's frame, so it cannot fire after the coroutine has
        // ended. When it does fire, abort() finishes the reply, and the wait below ends the same
        // way as for an answered request.
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, reply, &QNetworkReply::abort);
        limit.start(timeoutMs);
        co_await qCoro(reply).waitForFinished();
        HttpResult result;
        // Without a status line the attribute is an invalid variant, which toInt() turns into 0.
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.error = reply->error();
        // An aborted reply is already closed, and reading a closed device would only log a
        // warning.
        if (reply->isOpen()) result.body = reply->readAll();
        result.headers = reply->rawHeaderPairs();
        // Deferred because the coroutine may have been resumed from within one of the reply's own
        // signals, where deleting it at once would pull the object from under its caller.
        reply->deleteLater();
        co_return result;
    }

    QUrl base_;
    std::string token_;
    QNetworkAccessManager manager_;
};

// Message builders.

inline FakeJson change(const std::string& type, const std::string& id, const std::string& operation,
                       std::int64_t base, FakeJson payload, const std::string& at = kAt) {
    FakeJson result = FakeJson::object();
    result["entity_type"] = type;
    result["entity_id"] = id;
    result["operation"] = operation;
    result["base_server_version"] = base;
    result["client_modified_at"] = at;
    // A delete carries null whatever payload was passed in; any other operation string passes the
    // payload through, known or not, so tests can send wrong ones.
    result["payload"] = operation == "delete" ? FakeJson(nullptr) : std::move(payload);
    return result;
}

inline FakeJson upsert(const std::string& type, const std::string& id, FakeJson payload,
                       std::int64_t base = 0, const std::string& at = kAt) {
    return change(type, id, "upsert", base, std::move(payload), at);
}

inline FakeJson remove(const std::string& type, const std::string& id, std::int64_t base,
                       const std::string& at = kAt) {
    return change(type, id, "delete", base, nullptr, at);
}

inline FakeJson mutation(const std::string& mutationId, std::vector<FakeJson> changes,
                         std::int64_t generation = 1) {
    FakeJson result = FakeJson::object();
    result["mutation_id"] = mutationId;
    result["device_id"] = kDeviceId;
    result["schema_version"] = 2;
    result["personal_data_generation"] = generation;
    // Set to an array before the loop, so that an empty list of changes is sent as [] and not left
    // out.
    result["changes"] = FakeJson::array();
    for (auto& item : changes) result["changes"].push_back(std::move(item));
    return result;
}

inline FakeJson pushBody(std::vector<FakeJson> mutations) {
    FakeJson result = FakeJson::object();
    result["schema_version"] = 2;
    result["mutations"] = FakeJson::array();
    for (auto& item : mutations) result["mutations"].push_back(std::move(item));
    return result;
}

// Members are added in the order given, and a key given twice keeps its last value. An initializer
// list's elements are const, so the values are copied.
inline FakeJson object(std::initializer_list<std::pair<const char*, FakeJson>> members) {
    FakeJson result = FakeJson::object();
    for (const auto& [key, value] : members) result[key] = value;
    return result;
}

inline FakeJson tagPayload(const std::string& name) { return object({{"name", name}}); }
inline FakeJson categoryPayload(const std::string& name) {
    return object({{"name", name}, {"color", nullptr}});
}
inline FakeJson pagePayload(const std::string& title) {
    return object({{"content", "{}"},
                   {"document_type", "page"},
                   {"journal_date", nullptr},
                   {"title", title}});
}
// The reverse of a page: the date is set and the title null, where a page has a title and no date.
inline FakeJson journalPayload(const std::string& date) {
    return object({{"content", ""},
                   {"document_type", "journal"},
                   {"journal_date", date},
                   {"title", nullptr}});
}
// A plain note: kind "note", with the task, schedule and link members present but null. A test
// that needs a task or a linked note overwrites the members of the returned object.
inline FakeJson notePayload(const std::string& documentId, std::int64_t position,
                            const std::string& text = "note") {
    return object({{"document_id", documentId},
                   {"raw_content", text},
                   {"kind", "note"},
                   {"task_status", nullptr},
                   {"scheduled_at", nullptr},
                   {"scheduled_on", nullptr},
                   {"scheduled_local_date", nullptr},
                   {"scheduled_local_time", nullptr},
                   {"utc_offset", nullptr},
                   {"has_explicit_time", false},
                   {"recurrence_rule", nullptr},
                   {"category_id", nullptr},
                   {"person_id", nullptr},
                   {"reminder_id", nullptr},
                   {"important_date_id", nullptr},
                   {"position", position}});
}
inline FakeJson personPayload(const std::string& name, const std::string& howWeMet = "") {
    return object({{"display_name", name},
                   {"how_we_met", howWeMet},
                   {"important_now", ""},
                   {"circle", "friends"}});
}
inline FakeJson aliasPayload(const std::string& personId, const std::string& alias,
                             std::int64_t position) {
    return object({{"person_id", personId}, {"alias", alias}, {"position", position}});
}
inline FakeJson factPayload(const std::string& personId, const std::string& value,
                            std::int64_t position) {
    return object({{"person_id", personId}, {"value", value}, {"position", position}});
}
// February 29 without a year, a day that most years do not have.
inline FakeJson importantDatePayload(const std::string& personId, std::int64_t position) {
    return object({{"person_id", personId},
                   {"label", "tessmark:birthday"},
                   {"day", 29},
                   {"month", 2},
                   {"year", nullptr},
                   {"position", position}});
}
inline FakeJson eventPayload(const std::string& personId, std::int64_t position) {
    return object({{"person_id", personId},
                   {"occurred_on", "2024-04-01"},
                   {"title", "Met"},
                   {"details", ""},
                   {"position", position}});
}
inline FakeJson noteTagPayload(const std::string& noteId, const std::string& tagId) {
    return object({{"note_id", noteId}, {"tag_id", tagId}});
}
inline FakeJson attachmentPayload(const std::string& storageKey, const std::string& hash,
                                  std::int64_t size) {
    return object({{"content_hash", hash},
                   {"storage_key", storageKey},
                   {"original_name", "photo.jpg"},
                   {"mime_type", "image/jpeg"},
                   {"kind", "image"},
                   {"size_bytes", size}});
}
// `parentId` has to be the id of an entity of the kind named by `parentType`; with the default
// that is a note's id.
inline FakeJson linkPayload(const std::string& attachmentId, const std::string& parentId,
                            std::int64_t position, const std::string& parentType = "note") {
    return object({{"attachment_id", attachmentId},
                   {"parent_type", parentType},
                   {"parent_id", parentId},
                   {"display_name", nullptr},
                   {"display_mime_type", nullptr},
                   {"position", position}});
}
inline FakeJson settingPayload(const std::string& offset = "+01:00") {
    return object({{"utc_offset", offset},
                   {"morning_reminder_time", "09:00"},
                   {"evening_reminder_time", "21:00"},
                   {"locale", nullptr}});
}

// A payload in the form the server hands out (with created_at and updated_at).
inline FakeJson replica(FakeJson payload, const std::string& at = kAt) {
    // Both times get the same value, and any already in the payload are overwritten.
    payload["created_at"] = at;
    payload["updated_at"] = at;
    return payload;
}

inline FakeJson replacementEntity(const std::string& type, const std::string& id,
                                  FakeJson payload) {
    return object(
        {{"entity_type", type}, {"entity_id", id}, {"payload", replica(std::move(payload))}});
}

// The error object of an answer body has exactly the four members, a non-empty message and
// the retryable flag of the protocol's table.
inline void expectErrorBody(const HttpResult& result, int status, const std::string& code,
                            bool retryable) {
    EXPECT_EQ(result.status, status) << result.body.toStdString();
    const FakeJson body = result.json();
    // The ASSERT checks guard the member accesses after them. They leave only this helper, so the
    // calling test goes on after a failure.
    ASSERT_TRUE(body.is_object()) << result.body.toStdString();
    ASSERT_EQ(body.size(), 1u);
    ASSERT_TRUE(body.contains("error"));
    const FakeJson& error = body["error"];
    ASSERT_EQ(error.size(), 4u) << error.dump();
    const std::vector<std::string> keys = {"code", "message", "retryable", "details"};
    std::size_t index = 0;
    // Compares the names in iteration order, so this also checks the order in which the members
    // come. The size check above keeps `index` within the four names.
    for (auto it = error.begin(); it != error.end(); ++it, ++index)
        EXPECT_EQ(it.key(), keys[index]);
    EXPECT_EQ(error["code"], code);
    // The type is tested first because get<std::string>() throws on a value that is not a string.
    EXPECT_TRUE(error["message"].is_string() && !error["message"].get<std::string>().empty());
    EXPECT_EQ(error["retryable"], retryable);
    EXPECT_TRUE(error["details"].is_object());
}

// A server with one account, started; a client on its token.
class FakeServerTest : public ::testing::Test {
protected:
    // The account and the clock are set before the server starts, so no request can meet it
    // without them. The client comes last because it takes the address of the running server.
    void SetUp() override {
        server.addAccount(kAccount, kToken);
        server.setTime(1714554000000);  // 2024-05-01T09:00:00.000Z
        server.start();
        client = std::make_unique<TestHttpClient>(server.baseUrl(), kToken);
    }
    void TearDown() override {
        // The client goes first, and its open connections with it, before the server stops.
        client.reset();
        server.stop();
    }

    HttpResult push(std::vector<FakeJson> mutations) {
        return client->post(QStringLiteral("/api/v5/sync/push"), pushBody(std::move(mutations)));
    }
    // The single result of a one-mutation push.
    FakeJson pushOne(FakeJson item) {
        const HttpResult result = push({std::move(item)});
        EXPECT_EQ(result.status, 200) << result.body.toStdString();
        const FakeJson body = result.json();
        // Anything but exactly one result gives a default FakeJson, so the test's own checks fail
        // on it instead of reading a wrong element.
        if (!body.is_object() || !body.contains("results") || body["results"].size() != 1)
            return FakeJson();
        return body["results"][0];
    }
    // pull(5) asks for "after_sequence=5&personal_data_generation=1&limit=100".
    HttpResult pull(std::int64_t after, std::int64_t generation = 1, int limit = 100) {
        return client->get(
            QStringLiteral(
                "/api/v5/sync/pull?after_sequence=%1&personal_data_generation=%2&limit=%3")
                .arg(after)
                .arg(generation)
                .arg(limit));
    }
    HttpResult bootstrap(int limit, std::int64_t generation = 1, const std::string& cursor = {}) {
        QString path = QStringLiteral("/api/v5/sync/bootstrap?limit=%1&personal_data_generation=%2")
                           .arg(limit)
                           .arg(generation);
        // Without a cursor the parameter is left out altogether, not sent empty. The cursor is
        // percent-encoded because a raw "&" in it would end the value: "a&b=" goes out as
        // "a%26b%3D". It is appended after the arg() calls, since arg() would take the "%2" of
        // such an escape for a place marker.
        if (!cursor.empty())
            path += QStringLiteral("&page_cursor=") +
                    QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(cursor)));
        return client->get(path);
    }

    // Declared before the client, so it is also destroyed after it.
    FakeAccountServer server;
    std::unique_ptr<TestHttpClient> client;
};

}  // namespace vellumby::test::fake_server
