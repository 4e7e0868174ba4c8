/*
 * Turns database rows into JSON objects and JSON values back into statement arguments, and holds
 * the outbox queries the data migrations share. A row read with rowObject can be edited as JSON
 * and bound again through sqlValue. No state is kept between calls; the helpers that touch the
 * database work on the connection passed in.
 */
#include "data/database/data_migration_support.h"

#include <QUuid>

#include "data/database/sqlite_connection.h"
#include "utils/json_text.h"
#include "utils/utf8_text.h"

namespace vellumby::data_migration {

Json rowObject(const SqlRow& row) {
    Json object = Json::object();
    const QStringList& columns = row.columns();
    for (int i = 0; i < row.size(); ++i) {
        const SqlValue& value = row.at(i);
        const std::string key = columns.at(i).toStdString();
        if (value.isInteger()) {
            object[key] = value.toInt64();
        } else if (value.isReal()) {
            object[key] = value.toDouble();
        } else if (value.isText()) {
            object[key] = value.toText().toStdString();
        } else {
            // Whatever is not an integer, real or text lands here, so a SQL NULL becomes a JSON
            // null.
            object[key] = nullptr;
        }
    }
    return object;
}

SqlValue sqlValue(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_integer()) return qint64(value.get<std::int64_t>());
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return textFromUtf8(value.get<std::string>());
    return compact(value);
}

Json parseStored(const QString& text) { return json_text::parse(text); }

QString compact(const Json& value) { return QString::fromStdString(value.dump()); }

QString randomMutationId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

bool keepsOutboxIdentity(SqliteConnection& c, const QString& mutationId, const QString& state,
                         const SqlValue& nextAttemptAt) {
    // A failed mutation that still has a next attempt time is not settled by this test and goes on
    // to the conflict query.
    if (state == QLatin1String("failed") && nextAttemptAt.isNull()) return true;
    return c
        .selectOne(QStringLiteral("SELECT 1 FROM sync_conflicts WHERE mutation_id=?"), {mutationId})
        .has_value();
}

void moveIntents(SqliteConnection& c, const QString& oldId, const QString& newId) {
    c.execute(
        QStringLiteral("UPDATE linked_delete_intents SET mutation_id = ? WHERE mutation_id = ?"),
        {newId, oldId});
}

}  // namespace vellumby::data_migration
