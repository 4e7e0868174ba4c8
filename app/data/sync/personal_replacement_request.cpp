#include "data/sync/personal_replacement_request.h"

#include <QThreadPool>

#include "domain/repositories/repository_scope.h"
#include "sync/contracts/sync_v5_contract.h"
#include "utils/errors.h"
#include "utils/format_error.h"
#include "utils/json_text.h"

namespace vellumby {

QThreadPool& personalReplacementWorkPool() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;  // kept for the process's life
        made->setMaxThreadCount(1);
        return made;
    }();
    return *pool;
}

namespace {

QString canonicalId(const QString& id) { return RepositoryScope::onlineAccount(id).uuid(); }

}  // namespace

PersonalReplacementRequest::PersonalReplacementRequest(const QString& confirmedAccountId,
                                                       Json entities,
                                                       std::int64_t expectedGeneration,
                                                       const QString& operationId)
    : confirmedAccountId_(canonicalId(confirmedAccountId)),
      operationId_(canonicalId(operationId)),
      expectedGeneration_(expectedGeneration) {
    if (expectedGeneration < 0 || expectedGeneration > kMaxExpectedGeneration) {
        throw ArgumentError(QStringLiteral("expectedGeneration"),
                            QStringLiteral("must be between 0 and %1").arg(kMaxExpectedGeneration),
                            QString::number(expectedGeneration));
    }
    Json body = Json::object();
    body["schema_version"] = SyncV5Contract::schemaVersion;
    body["confirmed_account_id"] = confirmedAccountId_.toStdString();
    body["operation_id"] = operationId_.toStdString();
    body["expected_generation"] = expectedGeneration_;
    body["entities"] = std::move(entities);
    std::string text;
    try {
        text = body.dump();
    } catch (const nlohmann::json::exception&) {
        throw ArgumentError(QStringLiteral("entities"),
                            QStringLiteral("must hold only texts of valid UTF-8"));
    }
    if (text.size() > kMaxBodyBytes) {
        throw ArgumentError(QStringLiteral("entities"),
                            QStringLiteral("Personal replacement exceeds the HTTP body limit"),
                            QString::number(text.size()));
    }
    body_ = std::make_shared<const std::string>(std::move(text));
}

PersonalReplacementRequest PersonalReplacementRequest::fromEncodedBody(const std::string& body) {
    if (body.size() > kMaxBodyBytes)
        throw FormatError(QStringLiteral("Replacement body is too large"));
    Json decoded = json_text::parse(std::string_view(body), kMaxBodyBytes);
    const FormatError invalid(QStringLiteral("Invalid saved replacement request"));
    if (!decoded.is_object() || decoded.size() != 5) throw invalid;
    for (const char* key : {"schema_version", "confirmed_account_id", "operation_id",
                            "expected_generation", "entities"}) {
        if (!decoded.contains(key)) throw invalid;
    }
    const Json& schema = decoded["schema_version"];
    if (!schema.is_number_integer() || schema.get<std::int64_t>() != 2 ||
        !decoded["confirmed_account_id"].is_string() || !decoded["operation_id"].is_string() ||
        !decoded["expected_generation"].is_number_integer() || !decoded["entities"].is_array()) {
        throw invalid;
    }
    if (decoded["expected_generation"].is_number_unsigned() &&
        decoded["expected_generation"].get<std::uint64_t>() >
            std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        throw invalid;
    }
    for (const Json& entity : decoded["entities"]) {
        if (!entity.is_object())
            throw FormatError(QStringLiteral("Invalid saved replacement entity"));
        SyncV5Contract::validate(QStringLiteral("personal_replacement_entity"), entity);
    }
    PersonalReplacementRequest request(
        QString::fromStdString(decoded["confirmed_account_id"].get<std::string>()),
        std::move(decoded["entities"]), decoded["expected_generation"].get<std::int64_t>(),
        QString::fromStdString(decoded["operation_id"].get<std::string>()));
    if (request.encodedBody() != body)
        throw FormatError(QStringLiteral("Saved replacement encoding changed"));
    return request;
}

PersonalReplacementRequest::Json PersonalReplacementRequest::toJson() const {
    return json_text::parse(std::string_view(*body_), kMaxBodyBytes);
}

}  // namespace vellumby
