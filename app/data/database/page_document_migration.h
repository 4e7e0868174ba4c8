#pragma once

namespace vellumby {

class SqliteConnection;

// Up to schema 17 a private page's body was a sequence of notes of the page document; from
// 18 it is one text in the document's "content". Runs inside the upgrade step to schema 18,
// on the upgrade's connection (no write gate, no new outbox mutation; changed rows keep
// updated_at, local_revision and server_version): folds every page's live notes and their
// attachment lines into its content, moves the tasks found on pages to their journal day,
// re-parents the page notes' attachment links to the page, retires the page notes, refreshes
// the full-text rows, and, in an account database, backs up the outbox and rewrites every
// queued mutation in terms of page documents.
//
// A page note whose linked delete is still pending stays out of the folding: its text does
// not enter the page, and its queued delete (with its intent) is kept as it is, so that the
// server deletes it and the push completes the intent truthfully. Mutations that a recorded
// conflict names, or that failed for good, keep their id and state.
void migratePageDocuments(SqliteConnection& connection, bool account);

}  // namespace vellumby
