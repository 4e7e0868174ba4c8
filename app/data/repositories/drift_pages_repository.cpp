/*
 * Reads, watches, saves and deletes the documents of type page, and writes each page's row, its
 * sync change and its full-text row together. Saving, editing and adding under a free title differ
 * only in how they settle the record; all three then go through writePage inside one store write.
 * The watches and the title check see live pages only, since a delete just stamps deleted_at.
 * Titles are compared by title_key, which writePage derives anew on each write.
 */
#include "data/repositories/drift_pages_repository.h"

#include "data/repositories/note_rows.h"
#include "data/repositories/screen_edit.h"
#include "data/sync/sync_v5_collision_rules.h"
#include "data/sync/sync_v5_store_unit.h"
#include "domain/documents/page_content.h"
#include "domain/entities/record_values.h"
#include "domain/repositories/entry_deleted.h"
#include "sync/contracts/sync_v5_title_key.h"
#include "utils/format_error.h"

namespace vellumby {

namespace {

const QString kPagesQuery = QStringLiteral(
    "SELECT * FROM documents WHERE document_type = 'page' AND deleted_at IS NULL ORDER BY "
    "title_key");
// Shared by watchPage and updatePage, so a deleted page, an unknown id and a document of another
// type look alike to both: no row.
const QString kPageQuery = QStringLiteral(
    "SELECT * FROM documents WHERE id = ? AND document_type = 'page' AND deleted_at IS NULL");
const QString kPageDocumentType = QStringLiteral("page");
// A page's full-text row and its attachment links name it by these types.
const QString kPageEntityType = QStringLiteral("document");
const QString kPageParentType = QStringLiteral("page");

// The title key, or none for a title that has no key.
std::optional<QString> titleKeyOrNone(const QString& title) {
    // writePage calls the normalizer directly, so there a title without a key throws and the save
    // fails; a mere lookup has to answer instead.
    try {
        return normalizeSyncV5TitleKey(title);
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

}  // namespace

DriftPagesRepository::DriftPagesRepository(std::shared_ptr<DriftRepositoryStore> store)
    : store_(std::move(store)) {}

// Needs a row with id, title, content, updated_at and server_version, as SELECT * gives;
// created_at is not carried over.
PrivatePageRecord DriftPagesRepository::recordFromRow(const SqlRow& row) {
    return PrivatePageRecord{row.text(QStringLiteral("id")), row.text(QStringLiteral("title")),
                             row.text(QStringLiteral("content")),
                             instantFromEpochMs(row.integer(QStringLiteral("updated_at"))),
                             row.integer(QStringLiteral("server_version"))};
}

Stream<QList<PrivatePageRecord>> DriftPagesRepository::watchPages() {
    // Only writes of documents that are pages, or were until then, change the list: a journal
    // day coming or going leaves it be.
    const QList<WatchedRows> pageRows{
        {QStringLiteral("documents"), QStringLiteral("document_type"), kPageDocumentType}};
    return store_->watch(kPagesQuery, {QStringLiteral("documents")}, {}, pageRows)
        .map([](const SqlRows& rows) {
            QList<PrivatePageRecord> pages;
            pages.reserve(qsizetype(rows.size()));
            for (const auto& row : rows) pages << recordFromRow(row);
            return pages;
        });
}

Stream<std::optional<PrivatePageRecord>> DriftPagesRepository::watchPage(QString id) {
    SqlArgs args;
    args.push_back(id);
    // The one document of that id: saves of other pages leave it be.
    const QList<WatchedRows> pageRow{{QStringLiteral("documents"), QStringLiteral("id"), id}};
    return store_->watch(kPageQuery, {QStringLiteral("documents")}, std::move(args), pageRow)
        .map([](const SqlRows& rows) -> std::optional<PrivatePageRecord> {
            if (rows.empty()) return std::nullopt;
            return recordFromRow(rows.front());
        });
}

namespace {

// Creates or replaces one page, on the row's present server version.
void writePage(DriftWriteContext& context, const PrivatePageRecord& record) {
    // Looks the id up without a deleted_at filter: saving over a deleted page takes that row's
    // version as the base, and the upsert below brings the page back. An id with no row gives base
    // 0.
    const auto existing = context.selectOne(
        QStringLiteral("SELECT server_version, created_at FROM documents WHERE id = ?"),
        {record.id});
    const qint64 baseServerVersion =
        existing ? existing->integer(QStringLiteral("server_version")) : 0;
    context.captureRollback(SyncV5EntityType::document, record.id);
    const QString title = record.title.trimmed();
    const QString titleKey = normalizeSyncV5TitleKey(record.title);
    // A record made without a time (default-constructed) is created now.
    const qint64 createdAt =
        record.updatedAt.isValid() ? record.updatedAt.toMSecsSinceEpoch() : context.nowEpochMs();
    // On a conflict created_at and server_version stay and local_revision goes up by one: a row at
    // server_version 7 and local_revision 3 ends at 7 and 4. createdAt therefore counts only for a
    // new row, which starts at 1 and 1.
    context.execute(
        QStringLiteral(
            "INSERT INTO documents (id, document_type, journal_date, title, title_key, "
            "content, created_at, updated_at, deleted_at, server_version, local_revision) "
            "VALUES (?, 'page', NULL, ?, ?, ?, ?, ?, NULL, 1, 1) ON CONFLICT(id) DO UPDATE SET "
            "title = excluded.title, title_key = excluded.title_key, content = "
            "excluded.content, updated_at = excluded.updated_at, deleted_at = NULL, "
            "local_revision = documents.local_revision + 1"),
        {record.id, title, titleKey, record.content, createdAt, context.nowEpochMs()},
        {QStringLiteral("documents")});
    // Sends the trimmed title, as the row stores it, on the version read before the upsert; for a
    // new page that is 0, not the 1 just inserted.
    context.upsertChange(
        SyncV5EntityType::document, record.id, baseServerVersion,
        NoteRows::documentPayload(kPageDocumentType, title, record.content, std::nullopt));
    NoteRows::replaceFts(context, kPageEntityType, record.id, record.title,
                         PageContent::plainText(record.content));
}

}  // namespace

QCoro::Task<void> DriftPagesRepository::savePage(PrivatePageRecord record) {
    auto action = [record](DriftWriteContext& context) { writePage(context, record); };
    co_await store_->write(action);
}

// Brings together what the screen read, what the user made of it and the row as it stands now,
// which is read inside the same write that saves the result.
QCoro::Task<bool> DriftPagesRepository::updatePage(PrivatePageRecord shown,
                                                   PrivatePageRecord edited) {
    auto action = [shown, edited](DriftWriteContext& context) {
        const auto row = context.selectOne(kPageQuery, {shown.id});
        // Without this check writePage would revive the deleted page, as its upsert clears
        // deleted_at.
        if (!row) throw EntryDeleted(QStringLiteral("page"), shown.id);
        const auto edit =
            screenEdit(context, SyncV5EntityType::document, recordFromRow(*row), shown, edited,
                       &PrivatePageRecord::title, &PrivatePageRecord::content);
        writePage(context, edit.written);
        return edit.contested;
    };
    co_return co_await store_->write(action);
}

QCoro::Task<PrivatePageRecord> DriftPagesRepository::addPageUnderFreeTitle(
    PrivatePageRecord record) {
    auto action = [record](DriftWriteContext& context) {
        PrivatePageRecord written = record;
        written.title = record.title.trimmed();
        if (context.selectOne(
                QStringLiteral("SELECT 1 FROM documents WHERE document_type = "
                               "'page' AND deleted_at IS NULL AND title_key = ? LIMIT 1"),
                {normalizeSyncV5TitleKey(written.title)})) {
            // Works on the write's own connection and time, so the search for a free title belongs
            // to the same write as the insert.
            SyncV5StoreUnit unit(context.connection(), context.nowEpochMs());
            written.title = SyncV5RestoredPositions::freePageTitle(unit, written.title);
        }
        writePage(context, written);
        // Carries the title actually stored, trimmed and perhaps changed to a free one; id,
        // content, updatedAt and serverVersion are as passed in, not read back from the row.
        return written;
    };
    co_return co_await store_->write(action);
}

QCoro::Task<bool> DriftPagesRepository::pageTitleExists(QString title,
                                                        std::optional<QString> excludingPageId) {
    // A title without a key names no page.
    const std::optional<QString> key = titleKeyOrNone(title);
    if (!key) co_return false;
    QString sql = QStringLiteral(
        "SELECT 1 FROM documents WHERE document_type = ? AND deleted_at IS NULL AND title_key = "
        "? ");
    SqlArgs args;
    args.push_back(kPageDocumentType);
    args.push_back(*key);
    // Lets a page keep its own title: without the id, a check made while renaming a page could
    // find that page itself. The arguments follow the placeholders' order: type, key, id.
    if (excludingPageId) {
        sql += QStringLiteral("AND id != ? ");
        args.push_back(*excludingPageId);
    }
    sql += QStringLiteral("LIMIT 1");
    const SqlRows rows = co_await store_->select(sql, std::move(args));
    co_return !rows.empty();
}

QCoro::Task<void> DriftPagesRepository::deletePage(QString id) {
    // The page's files and notes first, the page last: in an account a page with many notes
    // is deleted by a series of mutations.
    auto step = [id](DriftWriteContext& context) {
        const auto page = context.selectOne(
            QStringLiteral("SELECT server_version FROM documents WHERE id = ? AND document_type "
                           "= 'page' AND deleted_at IS NULL"),
            {id});
        // With no live page under this id the step reports itself complete, so deleting the same
        // page twice records nothing more.
        if (!page) return true;
        std::vector<SeriesStep> pieces = {
            NoteRows::attachmentsDeletePiece({{kPageParentType, id}})};
        // Each live note is a piece of its own: a page with 3 notes gives 5 pieces, namely the
        // attachments, the three notes and the page.
        for (const auto& note : context.select(
                 QStringLiteral(
                     "SELECT id FROM notes WHERE document_id = ? AND deleted_at IS NULL"),
                 {id})) {
            pieces.push_back(NoteRows::noteDeletePiece(note.text(QStringLiteral("id"))));
        }
        const qint64 version = page->integer(QStringLiteral("server_version"));
        // Keeps the row and marks it deleted, but drops its full-text row, which writePage writes
        // anew if the page is saved again. The delete change goes on the server version read at
        // the start of the step, which the UPDATE leaves as it is.
        pieces.push_back({[id, version](DriftWriteContext& c) {
            c.captureRollback(SyncV5EntityType::document, id);
            c.execute(QStringLiteral("UPDATE documents SET deleted_at = ?, updated_at = ?, "
                                     "local_revision = local_revision + 1 WHERE id = ?"),
                      {c.nowEpochMs(), c.nowEpochMs(), id}, {QStringLiteral("documents")});
            NoteRows::deleteFts(c, kPageEntityType, id);
            c.deleteChange(SyncV5EntityType::document, id, version);
        }});
        return runSeriesSteps(context, pieces);
    };
    co_await store_->writeSeries(step);
}

}  // namespace vellumby
