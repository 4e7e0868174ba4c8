#pragma once

#include <nlohmann/json.hpp>

namespace vellumby {

class SqliteConnection;

// From schema 20 the content of a private page and of a cached shared page is page content
// JSON instead of plain text. Runs inside the upgrade step to schema 20, on the upgrade's
// connection (no write gate, no new outbox mutation, no change of updated_at,
// local_revision or server_version): every page content becomes `PageContent::fromText` of
// its old text; in an account database the page snapshots inside the queued and recorded
// sync JSON are converted too, and the bootstrap staging is cleared.
void migratePageDelta(SqliteConnection& connection, bool account);

// The page snapshots inside one decoded JSON value converted, at every depth: the "content"
// of an object whose "document_type" is "page" becomes page content of its text (null
// counts as the empty text; any other kind fails with TypeError).
nlohmann::ordered_json migratePageSnapshot(const nlohmann::ordered_json& value);

}  // namespace vellumby
