/*
 * Streams the live categories and saves, edits, reorders and deletes them, with the synchronized
 * content in one table and the display order in another that is never recorded as a change. Plain
 * saves and screen edits both end in writeCategory, which guards the uniqueness of names, upserts
 * the row, records the change and places a new category at the end of the order. An edit first
 * passes through screenEdit together with the present row. Deletion is a series of steps that
 * detaches the notes before it marks the category, so it can be spread over several writes.
 */
#include "data/repositories/drift_categories_repository.h"

#include <QSet>

#include "data/repositories/note_rows.h"
#include "data/repositories/screen_edit.h"
#include "domain/repositories/entry_deleted.h"
#include "sync/contracts/sync_v5_title_key.h"
#include "utils/errors.h"

namespace vellumby {

namespace {

// A category without a row in the order table still appears, with kUnorderedPosition. In the ORDER
// BY, position is the result column, so this fallback takes part in the sorting instead of the
// NULL of the join; name_key and id then settle ties.
const QString kCategoriesQuery =
    QStringLiteral(
        "SELECT c.id, c.name, c.color, c.server_version, COALESCE(o.position, %1) AS position "
        "FROM "
        "categories c LEFT JOIN category_local_order o ON o.category_id = c.id WHERE "
        "c.deleted_at IS NULL ORDER BY position, c.name_key, c.id")
        .arg(CategoriesRepository::kUnorderedPosition);

const QString kCategoryLocalOrder = QStringLiteral("category_local_order");

// Columns are read by name and all five must be in the query, which is why updateCategory selects
// a constant 0 as position.
CategoryRecord recordFromRow(const SqlRow& row) {
    return CategoryRecord{row.text(QStringLiteral("id")), row.text(QStringLiteral("name")),
                          row.optText(QStringLiteral("color")),
                          row.integer(QStringLiteral("position")),
                          row.integer(QStringLiteral("server_version"))};
}

// Creates or updates a category, on the row's present server version.
void writeCategory(DriftWriteContext& context, const CategoryRecord& record) {
    // Deleted rows are found here too. Saving the id of a deleted category therefore brings it
    // back, based on its stored version and with its old creation time.
    const auto existing = context.selectOne(
        QStringLiteral("SELECT server_version, created_at FROM categories WHERE id = ?"),
        {record.id});
    context.captureRollback(SyncV5EntityType::category, record.id);
    const QString name = record.name.trimmed();
    const QString nameKey = normalizeSyncV5TitleKey(record.name);
    // Checked in the write, so that a category synchronized meanwhile counts too.
    if (context.selectOne(QStringLiteral("SELECT 1 FROM categories WHERE name_key = ? AND "
                                         "deleted_at IS NULL AND id != ? LIMIT 1"),
                          {nameKey, record.id})) {
        throw CategoryNameTaken(name);
    }
    const qint64 createdAt =
        existing ? existing->integer(QStringLiteral("created_at")) : context.nowEpochMs();
    context.execute(
        QStringLiteral(
            "INSERT INTO categories (id, name, name_key, color, created_at, updated_at, "
            "deleted_at, server_version) VALUES (?, ?, ?, ?, ?, ?, NULL, 1) ON CONFLICT(id) "
            "DO UPDATE SET name = excluded.name, name_key = excluded.name_key, color = "
            "excluded.color, updated_at = excluded.updated_at, deleted_at = NULL"),
        {record.id, name, nameKey, record.color, createdAt, context.nowEpochMs()},
        {QStringLiteral("categories")});
    nlohmann::ordered_json payload;
    payload["name"] = name.toStdString();
    payload["color"] = record.color ? nlohmann::ordered_json(record.color->toStdString())
                                    : nlohmann::ordered_json(nullptr);
    // A category found at version 7 is sent with base 7, one created by this call with base 0.
    context.upsertChange(SyncV5EntityType::category, record.id,
                         existing ? existing->integer(QStringLiteral("server_version")) : 0,
                         payload);
    // Only a new category is appended; an existing one keeps its place. With stored positions 0, 1
    // and 4 the new one gets 5, and in an empty table MAX is NULL and COALESCE gives 0. Deleting a
    // category leaves its order row behind, so gaps among the visible positions are normal.
    if (existing) return;
    context.execute(
        QStringLiteral("INSERT INTO category_local_order (category_id, position) VALUES (?, "
                       "(SELECT COALESCE(MAX(position) + 1, 0) FROM category_local_order)) "
                       "ON CONFLICT(category_id) DO NOTHING"),
        {record.id}, {kCategoryLocalOrder});
}

}  // namespace

DriftCategoriesRepository::DriftCategoriesRepository(std::shared_ptr<DriftRepositoryStore> store)
    : store_(std::move(store)) {}

Stream<QList<CategoryRecord>> DriftCategoriesRepository::watchCategories() {
    return store_->watch(kCategoriesQuery, {QStringLiteral("categories"), kCategoryLocalOrder})
        .map([](const SqlRows& rows) {
            QList<CategoryRecord> categories;
            categories.reserve(qsizetype(rows.size()));
            for (const auto& row : rows) categories << recordFromRow(row);
            return categories;
        });
}

QCoro::Task<void> DriftCategoriesRepository::saveCategory(CategoryRecord record) {
    auto action = [record](DriftWriteContext& context) { writeCategory(context, record); };
    co_await store_->write(action);
}

// Gives back the contested flag of screenEdit. What gets saved is the record that screenEdit
// returns, not `edited` itself, and only name and color are handed over for comparison, so a
// position changed in `edited` has no effect.
QCoro::Task<bool> DriftCategoriesRepository::updateCategory(CategoryRecord shown,
                                                            CategoryRecord edited) {
    auto action = [shown, edited](DriftWriteContext& context) {
        const auto row = context.selectOne(
            QStringLiteral("SELECT id, name, color, server_version, 0 AS position FROM "
                           "categories WHERE id = ? AND deleted_at IS NULL"),
            {shown.id});
        // Without this stop writeCategory would upsert the row and clear deleted_at, and an edit
        // from a screen still open would bring a deleted category back.
        if (!row) throw EntryDeleted(QStringLiteral("category"), shown.id);
        const auto edit = screenEdit(context, SyncV5EntityType::category, recordFromRow(*row),
                                     shown, edited, &CategoryRecord::name, &CategoryRecord::color);
        writeCategory(context, edit.written);
        return edit.contested;
    };
    co_return co_await store_->write(action);
}

QCoro::Task<void> DriftCategoriesRepository::reorderCategories(QStringList categoryIds) {
    auto action = [categoryIds](DriftWriteContext& context) {
        QSet<QString> live;
        for (const auto& row :
             context.select(QStringLiteral("SELECT id FROM categories WHERE deleted_at IS NULL"))) {
            live.insert(row.text(QStringLiteral("id")));
        }
        const QSet<QString> given(categoryIds.begin(), categoryIds.end());
        // The three tests catch different lists. With a, b and c live, [a, b] fails on the size,
        // [a, a, b] on the size of the set, and [a, b, x] on the comparison of the sets. The live
        // ids are read inside the write, so a list from an outdated screen is refused before a
        // position changes.
        if (categoryIds.size() != live.size() || given.size() != categoryIds.size() ||
            given != live) {
            throw ArgumentError(
                QStringLiteral("categoryIds"),
                QStringLiteral("must contain every active category exactly once"),
                QLatin1Char('[') + categoryIds.join(QStringLiteral(", ")) + QLatin1Char(']'));
        }
        // The list index becomes the position, so [b, a] stores 0 for b and 1 for a. Order rows of
        // deleted categories keep their old numbers, which does no harm because the list query
        // skips those categories.
        for (qsizetype i = 0; i < categoryIds.size(); ++i) {
            context.execute(
                QStringLiteral("INSERT INTO category_local_order (category_id, position) VALUES "
                               "(?, ?) ON CONFLICT(category_id) DO UPDATE SET position = "
                               "excluded.position"),
                {categoryIds[i], qint64(i)}, {kCategoryLocalOrder});
        }
    };
    co_await store_->write(action);
}

// A category with the notes n1 and n2 gives three pieces: n1, n2, then the category. The pieces
// are built from the present rows at every call of the step, and a note already detached no longer
// matches the query, so a further call goes on with what is left.
QCoro::Task<void> DriftCategoriesRepository::deleteCategory(QString id) {
    // The tasks first, the category last: in an account a category of many tasks is deleted
    // by a series of mutations.
    auto step = [id](DriftWriteContext& context) {
        const auto category = context.selectOne(
            QStringLiteral(
                "SELECT server_version FROM categories WHERE id = ? AND deleted_at IS NULL"),
            {id});
        // True also covers an unknown id and a category deleted before: there is nothing to do,
        // and no change is recorded.
        if (!category) return true;
        std::vector<SeriesStep> pieces;
        for (const auto& note :
             context.select(QStringLiteral("SELECT id, server_version FROM notes WHERE "
                                           "category_id = ? AND deleted_at IS NULL ORDER BY id"),
                            {id})) {
            // The row is captured by value, because the piece runs after the loop variable is
            // gone.
            pieces.push_back({[note](DriftWriteContext& c) {
                const QString noteId = note.text(QStringLiteral("id"));
                c.captureRollback(SyncV5EntityType::note, noteId);
                c.execute(QStringLiteral("UPDATE notes SET category_id = NULL, updated_at = ?, "
                                         "local_revision = local_revision + 1 WHERE id = ?"),
                          {c.nowEpochMs(), noteId}, {QStringLiteral("notes")});
                // Read again after the update, so that the payload carries the whole note with its
                // category already cleared. The base version can come from the earlier row, since
                // the update does not touch server_version.
                const auto row =
                    c.selectOne(QStringLiteral("SELECT * FROM notes WHERE id = ?"), {noteId});
                c.upsertChange(SyncV5EntityType::note, noteId,
                               note.integer(QStringLiteral("server_version")),
                               NoteRows::notePayloadFromRow(*row));
            }});
        }
        const qint64 version = category->integer(QStringLiteral("server_version"));
        // Must stay the last piece. If the category were marked first, the next call would find no
        // live category, return true at once and leave the remaining notes pointing to a deleted
        // one.
        pieces.push_back({[id, version](DriftWriteContext& c) {
            c.captureRollback(SyncV5EntityType::category, id);
            c.execute(
                QStringLiteral("UPDATE categories SET deleted_at = ?, updated_at = ? WHERE id = ?"),
                {c.nowEpochMs(), c.nowEpochMs(), id}, {QStringLiteral("categories")});
            c.deleteChange(SyncV5EntityType::category, id, version);
        }});
        return runSeriesSteps(context, pieces);
    };
    co_await store_->writeSeries(step);
}

}  // namespace vellumby
