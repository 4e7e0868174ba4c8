/*
 * Accepts document-creation requests and keeps what they stored, so that tests can read it back by
 * collection. A request is checked for path, method, key and body in that order, and the first
 * check to fail decides the status. The answering code runs with the base class's mutex already
 * held and so touches the list without locking; the reading side takes the mutex itself and must
 * not be called from an answer.
 */
#include "support/fake_document_store.h"

namespace vellumby::test {

std::vector<FakeJson> FakeDocumentStore::documents(const std::string& collection) const {
    std::lock_guard lock(mutex_);
    std::vector<FakeJson> result;
    for (const auto& [name, fields] : documents_) {
        if (name == collection) result.push_back(fields);
    }
    return result;
}

FakeHttpResponse FakeDocumentStore::answer(const FakeHttpRequest& request) {
    const QString prefix = QStringLiteral("/v1/projects/%1/databases/(default)/documents/")
                               .arg(QString::fromStdString(projectId_));
    const QString path = request.path();
    const QString collection = path.mid(prefix.size());
    // For a path shorter than the prefix mid() gives an empty string, so taking the collection
    // before this check does no harm.
    if (!path.startsWith(prefix) || collection.isEmpty() || collection.contains(QLatin1Char('/')))
        return jsonAnswer(404, FakeJson{{"error", {{"code", 404}, {"status", "NOT_FOUND"}}}});
    if (request.method != "POST")
        return jsonAnswer(405, FakeJson{{"error", {{"code", 405}, {"status", "UNIMPLEMENTED"}}}});
    // The key must occur exactly once: a repeated key gives 403 even when both values are right.
    const QStringList keys =
        request.query().allQueryItemValues(QStringLiteral("key"), QUrl::FullyDecoded);
    if (keys.size() != 1 || keys.first().toStdString() != apiKey_)
        return jsonAnswer(403,
                          FakeJson{{"error", {{"code", 403}, {"status", "PERMISSION_DENIED"}}}});
    const auto body = fakeParseJson(request.body);
    if (!body || !body->is_object() || !body->contains("fields") || !(*body)["fields"].is_object())
        return jsonAnswer(400,
                          FakeJson{{"error", {{"code", 400}, {"status", "INVALID_ARGUMENT"}}}});
    const std::string id = fakeRandomToken().substr(0, 20);
    // The id is not kept, so two equal posts leave two entries.
    documents_.emplace_back(collection.toStdString(), (*body)["fields"]);
    return jsonAnswer(200, FakeJson{{"name", path.toStdString() + "/" + id},
                                    {"fields", (*body)["fields"]},
                                    {"createTime", "2024-05-01T09:00:00.000000Z"},
                                    {"updateTime", "2024-05-01T09:00:00.000000Z"}});
}

}  // namespace vellumby::test
