#pragma once

#include <QString>
#include <array>
#include <cstddef>
#include <vector>

namespace vellumby {

class DriftWriteContext;
class SqliteConnection;

// The one writer of the full-text table "plaintext_fts". Its two key columns are UNINDEXED,
// so a row is found by its rowid instead: each entity (type and id) owns a range of
// `kSlotsPerRange` rowids, derived from a hash of the two, and its row sits in the first slot
// of the range that was free when the row was first written. Entities whose hashes meet share
// a range and take different slots; a replace or delete reads only the range, so it costs the
// same whatever the size of the index.
//
// A file whose rows were written before this keying (with rowids of their own) lacks the
// marker in its header; the first use of the table re-keys every row once and sets it. The
// opening of a database does so, and a new file gets the marker at creation.
namespace PlaintextFtsRows {

constexpr int kSlotBits = 15;
constexpr qint64 kSlotsPerRange = qint64(1) << kSlotBits;
// "PRAGMA application_id" of a file whose full-text rows are all keyed as above. Files keyed
// by the first form of `firstRowid` (FNV-1a alone, folded to 48 bits) carry 0x564c4654 and
// are re-keyed.
constexpr int kKeyedMarker = 0x564c4655;

// The first rowid of the entity's range: the high 48 bits of a 64-bit hash (FNV-1a, then the
// MurmurHash3 finalizer) of the UTF-8 text of the type, ":" and the id, shifted left by
// `kSlotBits`. Stored files depend on it: a change needs a new `kKeyedMarker`.
qint64 firstRowid(const QString& entityType, const QString& entityId);

// Removes the entity's row, if any, and writes the new one.
void replace(DriftWriteContext& context, const QString& entityType, const QString& entityId,
             const QString& title, const QString& body);
void replace(SqliteConnection& connection, const QString& entityType, const QString& entityId,
             const QString& title, const QString& body);
// Removes the entity's row, if any.
void remove(DriftWriteContext& context, const QString& entityType, const QString& entityId);
void remove(SqliteConnection& connection, const QString& entityType, const QString& entityId);

// Replacements made together, in rowid order. FTS5 writes out its pending terms whenever a
// rowid is lower than the one before, and the ranges of entities are spread over all rowids:
// many rows replaced one at a time each make a segment of their own. A batch keeps its
// replacements and makes them by first rowid once `limit` wait (or at `flush`); entities of
// one range keep the order in which they came, and so take the slots that one at a time would
// have given them. Anything else that reads or writes the table on the connection flushes the
// batch first, so that the table goes through the same states; a batch left unflushed (its
// transaction failed) writes nothing.
class Batch {
public:
    Batch(SqliteConnection& connection, std::size_t limit);

    void replace(const QString& entityType, const QString& entityId, const QString& title,
                 const QString& body);
    void flush();

private:
    struct Row {
        qint64 firstRowid;
        QString entityType;
        QString entityId;
        QString title;
        QString body;
    };

    SqliteConnection& connection_;
    std::size_t limit_;
    std::vector<Row> rows_;
};

bool isKeyed(SqliteConnection& connection);
// Sets the marker; for a new file, whose table is still empty.
void markKeyed(SqliteConnection& connection);
// Re-keys every row and sets the marker, unless the file has it. Runs in the caller's
// transaction, or in one of its own.
void ensureKeyed(SqliteConnection& connection);
// The table's tokenizer and its arguments, as its declaration names them ("tokenize =
// 'unicode61 remove_diacritics 2'"): what a word of the index is.
inline constexpr const char* kTokenizer = "unicode61";
inline constexpr std::array<const char*, 2> kTokenizerArguments = {"remove_diacritics", "2"};

// Makes two SQL functions known to the connection:
// - "plaintext_fts_first_rowid(entity_type, entity_id)" (`firstRowid`), so that queries can
//   reach an entity's row by its range;
// - "plaintext_fts_words(text)": the words of a text as the index reads them (its tokenizer
//   over the text, each word folded as the index stores it: lower case, without diacritics),
//   in order, as a JSON array of texts; NULL for NULL. A search takes its words from it, so
//   that the query and the index have one notion of a word.
void registerSqlFunctions(SqliteConnection& connection);

}  // namespace PlaintextFtsRows

}  // namespace vellumby
