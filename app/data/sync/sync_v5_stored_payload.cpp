/*
 * Rebuilds push payloads from stored rows. Notes and documents go to their own builders; for other
 * types each payload key is read from the column of the same name and passed through `value`,
 * which replaces a few stored values and hands on the rest by storage type.
 */
#include "data/sync/sync_v5_stored_payload.h"

#include "data/repositories/note_rows.h"
#include "domain/entities/repository_enums.h"
#include "sync/contracts/sync_v5_value_forms.h"

namespace vellumby::sync_v5_stored_payload {

namespace {

using Json = nlohmann::ordered_json;

// NULL becomes JSON null and numbers stay numbers; whatever is left is read as text.
Json asStored(const SqlValue& value) {
    if (value.isNull()) return nullptr;
    if (value.isInteger()) return value.toInt64();
    if (value.isReal()) return value.toDouble();
    return value.toText().toStdString();
}

}  // namespace

Json value(SyncV5EntityType type, std::string_view key, const SqlValue& stored) {
    if (type == SyncV5EntityType::person) {
        if ((key == "how_we_met" || key == "important_now") && stored.isNull())
            return std::string();
        // Goes through the enum and back to its name, so what is sent is a name the enum knows and
        // not the raw column text.
        if (key == "circle") {
            return repositoryPersonCircleName(
                       repositoryPersonCircleFromStored(stored.toOptionalText()))
                .toStdString();
        }
    }
    if (type == SyncV5EntityType::attachment && key == "mime_type") {
        // NULL is first turned into the empty text, so one blank test covers NULL, "" and text of
        // blanks alike.
        const std::string text = stored.isNull() ? std::string() : stored.toText().toStdString();
        if (!SyncV5ValueForms::isNonBlankText(text)) return "application/octet-stream";
        return text;
    }
    return asStored(stored);
}

Json payload(SyncV5EntityType type, const SqlRow& row) {
    if (type == SyncV5EntityType::note) return NoteRows::notePayloadFromRow(row);
    if (type == SyncV5EntityType::document) {
        return NoteRows::documentPayload(
            row.text(QStringLiteral("document_type")), row.optText(QStringLiteral("title")),
            row.text(QStringLiteral("content")), row.optText(QStringLiteral("journal_date")));
    }
    Json payload = Json::object();
    // The type's key list decides what is sent and in which order, as the ordered object keeps
    // insertion order. A column outside the list is not sent.
    for (const auto key : syncV5EntityTypeInfo(type).payloadKeys) {
        const QString column = QString::fromLatin1(key.data(), qsizetype(key.size()));
        payload[std::string(key)] = value(type, key, row[column]);
    }
    return payload;
}

}  // namespace vellumby::sync_v5_stored_payload
