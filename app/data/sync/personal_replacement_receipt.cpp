/*
 * Turns the server's receipt for a replacement into a checked value holding only the operation id
 * and the new generation. The checks go from the object's shape to each member's type, then to
 * ranges and text forms, and the first failure ends the reading with a FormatError. The commit
 * time must be a real instant even though nothing of it is returned.
 */
#include "data/sync/personal_replacement_receipt.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <limits>

#include "domain/repositories/repository_scope.h"
#include "utils/format_error.h"

namespace vellumby {

namespace {

bool isInteger(const nlohmann::ordered_json& value) { return value.is_number_integer(); }

// A real UTC instant in exactly the form YYYY-MM-DDTHH:MM:SS.mmmZ.
bool isCanonicalInstant(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("\\A(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})\\.(\\d{3})Z\\z"));
    const auto match = form.match(text);
    if (!match.hasMatch()) return false;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(),
                     match.captured(6).toInt(), match.captured(7).toInt());
    // The pattern checks digits only: 2023-02-29 fits it but is no valid date, and a second of 60
    // gives no valid time.
    if (!date.isValid() || !time.isValid()) return false;
    const QDateTime instant(date, time, QTimeZone::utc());
    return instant.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z') == text;
}

}  // namespace

PersonalReplacementReceipt PersonalReplacementReceipt::fromJson(
    const nlohmann::ordered_json& json) {
    const FormatError invalid(QStringLiteral("Invalid personal replacement receipt"));
    // Four members together with the four names found below leave no room for an unknown one.
    if (!json.is_object() || json.size() != 4) throw invalid;
    for (const char* key :
         {"schema_version", "operation_id", "personal_data_generation", "committed_at"}) {
        if (!json.contains(key)) throw invalid;
    }
    const auto& schema = json["schema_version"];
    const auto& operation = json["operation_id"];
    const auto& generation = json["personal_data_generation"];
    const auto& committed = json["committed_at"];
    if (!isInteger(schema) || schema != 2) throw invalid;
    if (!operation.is_string() || !committed.is_string()) throw invalid;
    if (!isInteger(generation)) throw invalid;
    // A value above the signed maximum would wrap when converted: 9223372036854775808 would come
    // out negative.
    if (generation.is_number_unsigned() &&
        generation.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())) {
        throw invalid;
    }
    const qint64 newGeneration = generation.get<qint64>();
    if (newGeneration <= 0) throw invalid;
    if (!isCanonicalInstant(QString::fromStdString(committed.get<std::string>()))) {
        throw FormatError(QStringLiteral("Invalid replacement commit time"));
    }
    const QString operationId = QString::fromStdString(operation.get<std::string>());
    if (!RepositoryScope::isCanonicalUuid(operationId)) {
        throw FormatError(QStringLiteral("Invalid replacement operation ID"));
    }
    // Lower case gives the id one spelling, whatever letter case the check let through.
    return PersonalReplacementReceipt{operationId.toLower(), newGeneration};
}

}  // namespace vellumby
