#include "data/feedback/firestore_feedback_submitter.h"

#include <gtest/gtest.h>

#include "support/fake_document_store.h"
#include "support/online_fixture.h"
#include "support/run_task.h"
#include "support/transport_fixture.h"

using namespace vellumby;
using namespace vellumby::test;
using namespace std::chrono_literals;

namespace {

const std::string kProject = "vellumby-test";
const std::string kKey = "AIzaSyTestKey-0123456789abcdefghijklmnop";  // 39 characters
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1709633730123, Qt::UTC);

class FeedbackTest : public ::testing::Test {
protected:
    FeedbackTest() : store_(kProject, kKey) {}

    FirestoreFeedbackSubmitter submitter(std::optional<QUrl> origin = std::nullopt,
                                         std::chrono::milliseconds timeout = 10s,
                                         std::string key = kKey) const {
        return FirestoreFeedbackSubmitter(
            FirestoreFeedbackSettings{QString::fromStdString(kProject), QString::fromStdString(key),
                                      origin.value_or(store_.baseUrl()), timeout},
            std::make_shared<FixedClock>(kNow, QTimeZone::utc()),
            [] { return QStringLiteral("1.2.3"); });
    }

    FakeDocumentStore store_;
};

// The text of the StateError a submission ends with (a test failure when it ends otherwise).
QString failureText(QCoro::Task<void> task) {
    return failureOf<StateError>(std::move(task), QStringLiteral("(none)")).message();
}

}  // namespace

// A build without a store of its own sends feedback nowhere.
TEST(FeedbackSettingsTest, EverySubmissionHasItsOwnTimeOutAndABuildWithoutKeysHasNoStore) {
    EXPECT_EQ(FirestoreFeedbackSettings{}.timeout, 10s);
    const FirestoreFeedbackSettings build = FirestoreFeedbackSettings::fromBuild();
    EXPECT_TRUE(build.apiKey.isEmpty());
    EXPECT_TRUE(build.projectId.isEmpty());
    EXPECT_TRUE(build.origin.isEmpty());
    EXPECT_EQ(build.timeout, 10s);
}

// Without a store, a project or a key the submission is refused at once and nothing is sent.
TEST_F(FeedbackTest, WithoutAStoreNothingIsSent) {
    const QString project = QString::fromStdString(kProject);
    const QString key = QString::fromStdString(kKey);
    for (const FirestoreFeedbackSettings& settings :
         {FirestoreFeedbackSettings::fromBuild(), FirestoreFeedbackSettings{project, key, QUrl()},
          FirestoreFeedbackSettings{QString(), key, store_.baseUrl()},
          FirestoreFeedbackSettings{project, QString(), store_.baseUrl()}}) {
        FirestoreFeedbackSubmitter sender(settings);
        EXPECT_EQ(failureText(
                      sender.submit(QString(), QStringLiteral("hi"), QStringLiteral("windows"), 5)),
                  QStringLiteral("Feedback request failed: not_configured"));
    }
    EXPECT_TRUE(store_.received().empty());
}

TEST_F(FeedbackTest, OneDocumentIsCreatedPerSubmission) {
    auto sender = submitter();
    runTask(sender.submit(QString(), QStringLiteral("Спасибо! \"great\""),
                          QStringLiteral("windows"), 0));

    const auto received = store_.received();
    ASSERT_EQ(received.size(), 1u);
    const FakeHttpRequest& request = received[0];
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.target,
              QByteArray::fromStdString("/v1/projects/" + kProject +
                                        "/databases/(default)/documents/feedback?key=" + kKey));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_EQ(
        request.body.toStdString(),
        R"({"fields":{"message":{"stringValue":"Спасибо! \"great\""},"contact":{"stringValue":""},)"
        R"("rating":{"integerValue":"0"},"platform":{"stringValue":"windows"},)"
        R"("app_version":{"stringValue":"1.2.3"},"created_at":{"timestampValue":"2024-03-05T10:15:30.123Z"}}})");
    EXPECT_EQ(store_.documents("feedback").size(), 1u);

    runTask(sender.submit(QStringLiteral("me@example.com"), QStringLiteral("More"),
                          QStringLiteral("windows"), 5));
    const auto documents = store_.documents("feedback");
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[1]["contact"]["stringValue"], "me@example.com");
    EXPECT_EQ(documents[1]["rating"]["integerValue"], "5");
}

// Every failure is a StateError that names the status or the kind of failure; the key in the
// query never appears in it.
TEST_F(FeedbackTest, FailuresNameTheStatusOrTheKindAndNeverTheKey) {
    const std::string redirect =
        "HTTP/1.1 302 Found\r\nLocation: " + store_.baseUrl().toString().toStdString() +
        "/v1/projects/x?key=" + kKey + "\r\nContent-Length: 0\r\n\r\n";
    ScriptedHttpPeer redirecting(QByteArray::fromStdString(redirect));
    const struct {
        std::string label;
        std::optional<FakeServerFault> fault;
        std::optional<QUrl> origin;
        std::chrono::milliseconds timeout;
        std::string key;
        QString text;
    } cases[] = {
        {"wrong key", std::nullopt, std::nullopt, 10s, "AIzaSyWrongKey-0123456789abcdefghijklmn",
         QStringLiteral("Feedback request failed: 403")},
        {"server error", FakeServerFault::rawStatus(500, "{}"), std::nullopt, 10s, kKey,
         QStringLiteral("Feedback request failed: 500")},
        {"created but not 200", FakeServerFault::rawStatus(201, "{}"), std::nullopt, 10s, kKey,
         QStringLiteral("Feedback request failed: 201")},
        {"hung", FakeServerFault::delay(3000), std::nullopt, 300ms, kKey,
         QStringLiteral("Feedback request failed: timeout")},
        {"dropped", FakeServerFault::closeBeforeAnswer().times(2), std::nullopt, 10s, kKey,
         QStringLiteral("Feedback request failed: connection_lost")},
        {"no server", std::nullopt, closedLoopbackPort(), 10s, kKey,
         QStringLiteral("Feedback request failed: offline")},
        {"redirect", std::nullopt, redirecting.url(), 10s, kKey,
         QStringLiteral("Feedback request failed: 302")},
    };
    for (const auto& c : cases) {
        if (c.fault) store_.queueFault(*c.fault);
        auto sender = submitter(c.origin, c.timeout, c.key);
        const QString text =
            failureText(sender.submit({}, QStringLiteral("m"), QStringLiteral("windows"), 3));
        EXPECT_EQ(text, c.text) << c.label;
        EXPECT_FALSE(text.contains(QString::fromStdString(c.key))) << c.label;
    }
    // The redirect was not followed: its target never saw a request.
    EXPECT_EQ(redirecting.connections(), 1);
    for (const FakeHttpRequest& request : store_.received())
        EXPECT_FALSE(request.target.startsWith("/v1/projects/x?")) << request.target.toStdString();
}

TEST_F(FeedbackTest, PlainHttpGoesOnlyToALoopbackHost) {
    auto sender = submitter(QUrl(QStringLiteral("http://feedback.example.com")));
    const QString text =
        failureText(sender.submit({}, QStringLiteral("m"), QStringLiteral("windows"), 3));
    EXPECT_TRUE(text.contains(QStringLiteral("https"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QString::fromStdString(kKey)));
}
