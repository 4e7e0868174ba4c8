#include "data/repositories/drift_plaintext_search_repository.h"

#include <QHash>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "data/repositories/note_rows.h"
#include "data/repositories/plaintext_fts_rows.h"
#include "domain/documents/page_content.h"
#include "domain/entities/record_values.h"
#include "sync/contracts/sync_v5_title_key.h"
#include "utils/errors.h"
#include "utils/format_error.h"
#include "utils/json_text.h"

namespace vellumby {

namespace {

// The characters that QChar::isSpace counts as white space, as arguments of SQLite's char().
const QString kWhiteSpaceChars = QStringLiteral(
    "char(9, 10, 11, 12, 13, 32, 133, 160, 5760, 8192, 8193, 8194, 8195, 8196, 8197, 8198, "
    "8199, 8200, 8201, 8202, 8232, 8233, 8239, 8287, 12288)");

// Live pages whose content may hold a hashtag: a "#" in the plain text of a page is a "#" or a
// "\u0023" escape in the stored JSON.
const QString kLivePagesWithHashSign = QStringLiteral(
    "SELECT id, content FROM documents WHERE document_type = 'page' AND deleted_at IS NULL AND "
    "(content LIKE '%#%' OR content LIKE '%\\u0023%')");

const QString kTagUses = QStringLiteral(
    "SELECT t.id, t.name, t.name_key, COUNT(*) AS usage_count FROM tags t JOIN note_tags nt ON "
    "nt.tag_id = t.id JOIN notes n ON n.id = nt.note_id JOIN documents d ON d.id = n.document_id "
    "WHERE t.deleted_at IS NULL AND nt.deleted_at IS NULL AND n.deleted_at IS NULL AND "
    "d.deleted_at IS NULL GROUP BY t.id ORDER BY usage_count DESC, t.name_key, t.id");

const QString kOrder = QStringLiteral("rank, sort_time DESC, entity_type, entity_id");

// A statement under construction, with numbered parameters so that one value can be used
// in several places.
struct Statement {
    QString sql;
    SqlArgs args;

    QString bind(SqlValue value) {
        args.push_back(std::move(value));
        return QStringLiteral("?%1").arg(args.size());
    }
};

// The rows a part of the search reads: full-text hits of any entity type (alias h, with
// the note n, document d, event e and person p they name), or all live notes (n and d), or
// all live pages with their index row (d and f).
enum class Source { hits, notes, pages };

// The conditions of one search, with their values already bound to the statement.
struct Filters {
    std::optional<QString> documentType;  // parameter of the type's name
    std::optional<QString> tagKey;        // parameter of the tag's title key
    QString taggedPages;                  // parameter of the JSON array of tagged page ids
    std::optional<QString> journalDates;  // a condition on the journal date column "%1"
    std::optional<SearchContentFilter> content;
};

QString qualified(Source source, const QString& condition) {
    if (source != Source::hits) return condition;
    return QStringLiteral("(h.entity_type IN ('note', 'document') AND ") + condition +
           QLatin1Char(')');
}

// The index row (alias `alias`) of the entity of type `entityType` (an SQL text) whose id
// is the expression `id`, found by its rowid range.
QString indexRow(const QString& alias, const QString& entityType, const QString& id) {
    const QString first = QStringLiteral("plaintext_fts_first_rowid(%1, %2)").arg(entityType, id);
    return QStringLiteral(
               "%1.rowid BETWEEN %2 AND %2 + %3 AND %1.entity_type = %4 AND %1.entity_id = %5")
        .arg(alias, first, QString::number(PlaintextFtsRows::kSlotsPerRange - 1), entityType, id);
}

QString pageIndexRow(const QString& alias, const QString& pageId) {
    return indexRow(alias, QStringLiteral("'document'"), pageId);
}

// The rowid ranges (rowid >> kSlotBits) of the entities of type `entityType` (an SQL text)
// that the named table `list` holds in its column "id".
QString hitListed(const QString& entityType, const QString& list) {
    return QStringLiteral("SELECT plaintext_fts_first_rowid(%1, id) >> %3 FROM %2")
        .arg(entityType, list, QString::number(PlaintextFtsRows::kSlotBits));
}

// Whether a hit is one of the listed entities: first by the range of its rowid alone, then,
// for the few hits in a listed range, by `exact` on its type and id. Reading the type and id
// of every hit would cost more than ranking them.
QString hitAmong(const QStringList& ranges, const QString& exact) {
    return QStringLiteral("(CASE WHEN (h.rowid >> %1) IN (%2) THEN %3 ELSE 0 END)")
        .arg(QString::number(PlaintextFtsRows::kSlotBits),
             ranges.join(QStringLiteral(" UNION ALL ")), exact);
}

// The unary "+" keeps the planner from reading all live rows through the deleted_at indexes
// when a filter names the few rows to read.
QString liveCondition(Source source) {
    switch (source) {
        case Source::hits:
            return QStringLiteral(
                "((h.entity_type IN ('note', 'document') AND d.id IS NOT NULL AND d.deleted_at "
                "IS NULL AND (h.entity_type = 'document' OR (n.id IS NOT NULL AND n.deleted_at "
                "IS NULL))) OR (h.entity_type IN ('person', 'person_event') AND p.id IS NOT NULL "
                "AND p.deleted_at IS NULL AND (h.entity_type = 'person' OR (e.id IS NOT NULL AND "
                "e.deleted_at IS NULL))))");
        case Source::notes:
            return QStringLiteral("+n.deleted_at IS NULL AND +d.deleted_at IS NULL");
        case Source::pages:
            return QStringLiteral("d.document_type = 'page' AND +d.deleted_at IS NULL");
    }
    return {};
}

// The notes that carry a live link to a live tag of the key, and the notes of tagged pages.
QString taggedNotes(const QString& key, const QString& pages) {
    return QStringLiteral(
               "SELECT nt.note_id AS id FROM tags t JOIN note_tags nt ON nt.tag_id = t.id WHERE "
               "t.name_key = %1 AND t.deleted_at IS NULL AND nt.deleted_at IS NULL UNION ALL "
               "SELECT x.id FROM notes x WHERE x.document_id IN (SELECT value FROM json_each(%2))")
        .arg(key, pages);
}

// The tag condition: the note (or, for a page row, one of the page's live notes) links to a
// live tag of the key, or the document is one of the tagged pages. For hits the tables
// "tag_notes" and "tag_pages" hold the ids (`hitsTables`).
QString tagCondition(Source source, const QString& key, const QString& pages) {
    switch (source) {
        case Source::hits:
            return hitAmong({hitListed(QStringLiteral("'note'"), QStringLiteral("tag_notes")),
                             hitListed(QStringLiteral("'document'"), QStringLiteral("tag_pages"))},
                            QStringLiteral("((h.entity_type = 'note' AND h.entity_id IN (SELECT "
                                           "id FROM tag_notes)) OR (h.entity_type = 'document' "
                                           "AND h.entity_id IN (SELECT id FROM tag_pages)))"));
        case Source::notes:
            return QStringLiteral("n.id IN (%1)").arg(taggedNotes(key, pages));
        case Source::pages:
            return QStringLiteral(
                       "(d.id IN (SELECT value FROM json_each(%2)) OR EXISTS (SELECT 1 FROM notes "
                       "x CROSS JOIN note_tags nt ON nt.note_id = x.id CROSS JOIN tags t ON t.id "
                       "= nt.tag_id WHERE x.document_id = d.id AND x.deleted_at IS NULL AND "
                       "nt.deleted_at IS NULL AND t.deleted_at IS NULL AND t.name_key = %1))")
                .arg(key, pages);
    }
    return {};
}

// The date condition: the document is a journal day of the dates. Only notes belong to
// journal days. For hits the table "date_notes" holds the notes of those days.
QString dateCondition(Source source, const QString& journalDates) {
    if (source == Source::hits) {
        return hitAmong({hitListed(QStringLiteral("'note'"), QStringLiteral("date_notes"))},
                        QStringLiteral("(h.entity_type = 'note' AND h.entity_id IN (SELECT id "
                                       "FROM date_notes))"));
    }
    return QStringLiteral("d.document_type = 'journal' AND ") +
           journalDates.arg(QStringLiteral("d.journal_date"));
}

// The tables that the hits' tag and date conditions read, made once per search.
QString hitsTables(const Filters& filters) {
    QStringList tables;
    if (filters.tagKey) {
        tables << QStringLiteral("tag_notes AS MATERIALIZED (%1)")
                      .arg(taggedNotes(*filters.tagKey, filters.taggedPages));
        tables << QStringLiteral(
                      "tag_pages AS MATERIALIZED (SELECT value AS id FROM json_each(%2) UNION "
                      "SELECT y.id FROM documents y WHERE y.document_type = 'page' AND "
                      "y.deleted_at IS NULL AND EXISTS (SELECT 1 FROM notes x CROSS JOIN "
                      "note_tags nt ON nt.note_id = x.id CROSS JOIN tags t ON t.id = nt.tag_id "
                      "WHERE x.document_id = y.id AND x.deleted_at IS NULL AND nt.deleted_at IS "
                      "NULL AND t.deleted_at IS NULL AND t.name_key = %1))")
                      .arg(*filters.tagKey, filters.taggedPages);
    }
    if (filters.journalDates) {
        tables << QStringLiteral(
                      "date_notes AS MATERIALIZED (SELECT x.id AS id FROM documents y JOIN notes "
                      "x ON x.document_id = y.id WHERE y.document_type = 'journal' AND %1 AND "
                      "y.deleted_at IS NULL AND x.deleted_at IS NULL)")
                      .arg(filters.journalDates->arg(QStringLiteral("y.journal_date")));
    }
    return tables.isEmpty()
               ? QString()
               : QStringLiteral("WITH ") + tables.join(QStringLiteral(", ")) + QLatin1Char(' ');
}

QString contentCondition(SearchContentFilter filter) {
    if (filter == SearchContentFilter::withImages) {
        return QStringLiteral(
            "(EXISTS (SELECT 1 FROM attachment_links l CROSS JOIN attachments a ON a.id = "
            "l.attachment_id WHERE l.parent_type = 'page' AND l.parent_id = d.id AND "
            "l.deleted_at IS NULL AND a.deleted_at IS NULL AND a.kind = 'image') OR EXISTS "
            "(SELECT 1 FROM notes x CROSS JOIN attachment_links l ON l.parent_type = 'note' AND "
            "l.parent_id = x.id CROSS JOIN attachments a ON a.id = l.attachment_id WHERE "
            "x.document_id = d.id AND x.deleted_at IS NULL AND l.deleted_at IS NULL AND "
            "a.deleted_at IS NULL AND a.kind = 'image'))");
    }
    return QStringLiteral(
               "(NOT EXISTS (SELECT 1 FROM attachment_links l WHERE l.parent_type = 'page' AND "
               "l.parent_id = d.id AND l.deleted_at IS NULL) AND NOT EXISTS (SELECT 1 FROM notes "
               "x CROSS JOIN attachment_links l ON l.parent_type = 'note' AND l.parent_id = x.id "
               "WHERE x.document_id = d.id AND x.deleted_at IS NULL AND l.deleted_at IS NULL) AND "
               "(CASE WHEN d.document_type = 'page' THEN EXISTS (SELECT 1 FROM plaintext_fts pf "
               "WHERE %1 AND trim(pf.body, %2) <> '') ELSE EXISTS (SELECT 1 FROM notes x WHERE "
               "x.document_id = d.id AND x.deleted_at IS NULL AND trim(x.raw_content, %2) <> '') "
               "END))")
        .arg(pageIndexRow(QStringLiteral("pf"), QStringLiteral("d.id")), kWhiteSpaceChars);
}

QString whereConditions(Source source, const Filters& filters) {
    QStringList conditions = {liveCondition(source)};
    if (filters.documentType) {
        conditions << (source == Source::hits
                           ? QStringLiteral("(CASE WHEN h.entity_type IN ('person', "
                                            "'person_event') THEN 'person' ELSE d.document_type "
                                            "END) = ") +
                                 *filters.documentType
                           : QStringLiteral("d.document_type = ") + *filters.documentType);
    }
    if (filters.tagKey) conditions << tagCondition(source, *filters.tagKey, filters.taggedPages);
    if (filters.journalDates) conditions << dateCondition(source, *filters.journalDates);
    if (filters.content) conditions << qualified(source, contentCondition(*filters.content));
    return conditions.join(QStringLiteral(" AND "));
}

QString whereClause(Source source, const Filters& filters) {
    return QStringLiteral(" WHERE ") + whereConditions(source, filters);
}

// With words: the hits in rank order, joined with what they name and filtered, at most
// `count` of them; the caller orders equal ranks. Unfiltered, FTS5 sorts the hits by rank and
// joins and snippets are made only for the rows read, so a search costs little more than the
// ranking. A tag or date filter names few notes and pages, and FTS5's sort would rank every
// hit to find them: the rank is then computed only for the hits that the filter lets pass
// (read by their rowid alone), and SQLite keeps the best of those.
void buildHitsQuery(Statement& statement, const Filters& filters, const QString& match,
                    const QString& count) {
    const bool filtered = filters.tagKey || filters.journalDates;
    statement.sql =
        hitsTables(filters) +
        QStringLiteral(
            "SELECT h.rowid AS fts_rowid, h.entity_type, h.entity_id, h.title AS source_title, "
            "%4 AS rank, d.id AS document_id, d.document_type, d.journal_date, d.title AS "
            "document_title, n.id AS note_id, n.raw_content, p.id AS person_id, p.display_name, "
            "e.title AS event_title, COALESCE(d.updated_at, e.updated_at, p.updated_at) AS "
            "sort_time, CASE WHEN h.entity_type = 'note' AND d.document_type = 'journal' THEN "
            "NULL ELSE snippet(h.plaintext_fts, 3, '', '', ' … ', 24) END AS source_snippet "
            "FROM plaintext_fts h LEFT JOIN notes n ON h.entity_type = 'note' AND n.id = "
            "h.entity_id LEFT JOIN documents d ON d.id = (CASE h.entity_type WHEN 'note' THEN "
            "n.document_id WHEN 'document' THEN h.entity_id END) LEFT JOIN person_events e ON "
            "h.entity_type = 'person_event' AND e.id = h.entity_id LEFT JOIN people p ON p.id = "
            "(CASE h.entity_type WHEN 'person' THEN h.entity_id WHEN 'person_event' THEN "
            "e.person_id END) WHERE h.plaintext_fts MATCH %1 AND %5 AND %2 ORDER BY %4 LIMIT "
            "%3")
            .arg(match, whereConditions(Source::hits, filters), count,
                 filtered ? QStringLiteral("bm25(h.plaintext_fts, 0.0, 0.0, 4.0, 1.0)")
                          : QStringLiteral("h.rank"),
                 filtered ? QStringLiteral("1")
                          : QStringLiteral("h.rank MATCH 'bm25(0.0, 0.0, 4.0, 1.0)'"));
}

// Without words: every live note and every live page with its index row, all ranked 0. Only
// a tag, date or content filter leads here, and none of them lets a person or event pass.
// The rows are chosen and ordered by their keys alone (a note's or page's rowid, its sort
// time and id); the texts are read for the rows kept only. Sorting every matching row with
// its texts would cost several times the reading of the rows.
void buildFilterQuery(Statement& statement, const Filters& filters, bool notes, bool pages,
                      const QString& limit) {
    QStringList parts;
    if (notes) {
        parts << QStringLiteral(
                     "SELECT NULL AS fts_rowid, 'note' AS entity_type, n.id AS entity_id, 0.0 AS "
                     "rank, d.updated_at AS sort_time, n.rowid AS note_row, d.rowid AS "
                     "document_row FROM notes n JOIN documents d ON d.id = n.document_id") +
                     whereClause(Source::notes, filters);
    }
    if (pages) {
        parts << QStringLiteral(
                     "SELECT f.rowid AS fts_rowid, 'document' AS entity_type, d.id AS entity_id, "
                     "0.0 AS rank, d.updated_at AS sort_time, NULL AS note_row, d.rowid AS "
                     "document_row FROM documents d CROSS JOIN plaintext_fts f ON ") +
                     pageIndexRow(QStringLiteral("f"), QStringLiteral("d.id")) +
                     whereClause(Source::pages, filters);
    }
    // A note's row has no index row (k.fts_rowid is null), a page's no note; without pages
    // the index is not read at all.
    const QString sourceTitle =
        pages ? QStringLiteral("CASE WHEN k.note_row IS NULL THEN f.title ELSE '' END")
              : QStringLiteral("''");
    const QString sourceSnippet =
        pages ? QStringLiteral("CASE WHEN k.note_row IS NULL THEN f.body ELSE n.raw_content END")
              : QStringLiteral("n.raw_content");
    const QString indexJoin =
        pages ? QStringLiteral(" LEFT JOIN plaintext_fts f ON f.rowid = k.fts_rowid") : QString();
    statement.sql =
        QStringLiteral(
            "SELECT k.fts_rowid AS fts_rowid, k.entity_type AS entity_type, k.entity_id AS "
            "entity_id, %1 AS source_title, k.rank AS rank, d.id AS document_id, "
            "d.document_type, d.journal_date, d.title AS document_title, n.id AS note_id, "
            "n.raw_content, NULL AS person_id, NULL AS display_name, NULL AS event_title, "
            "k.sort_time AS sort_time, %2 AS source_snippet FROM (")
            .arg(sourceTitle, sourceSnippet) +
        parts.join(QStringLiteral(" UNION ALL ")) + QStringLiteral(" ORDER BY ") + kOrder +
        QStringLiteral(" LIMIT ") + limit +
        QStringLiteral(
            ") k CROSS JOIN documents d ON d.rowid = k.document_row LEFT JOIN notes n ON n.rowid "
            "= k.note_row") +
        indexJoin + QStringLiteral(" ORDER BY ") + kOrder;
}

// The date `months` months before `date`, a day beyond the end of that month carried into
// the next one (31 March less one month is 3 March, or 2 March in a leap year).
QDate monthsBefore(const QDate& date, int months) {
    return QDate(date.year(), date.month(), 1).addMonths(-months).addDays(date.day() - 1);
}

// The dates of a date filter as a condition on the journal date column "%1".
QString journalDates(Statement& statement, SearchDateFilter filter, const QDate& today) {
    auto date = [&](const QDate& day) { return statement.bind(calendarDateText(day)); };
    switch (filter) {
        case SearchDateFilter::today:
            return QStringLiteral("%1 = ") + date(today);
        case SearchDateFilter::week:
            return QStringLiteral("%1 >= ") + date(today.addDays(1 - today.dayOfWeek()));
        case SearchDateFilter::month:
            return QStringLiteral("%1 >= ") + date(QDate(today.year(), today.month(), 1));
        case SearchDateFilter::olderMonth:
            return QStringLiteral("%1 < ") + date(monthsBefore(today, 1)) +
                   QStringLiteral(" AND %1 > ") + date(monthsBefore(today, 12));
        case SearchDateFilter::olderYear:
            return QStringLiteral("%1 < ") + date(monthsBefore(today, 12));
    }
    return {};
}

// The FTS5 expression of the words: each one quoted and taken as a word prefix.
QString matchExpression(const QStringList& tokens) {
    QStringList terms;
    for (const auto& token : tokens) {
        QString quoted = token;
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        terms << QLatin1Char('"') + quoted + QStringLiteral("\"*");
    }
    return terms.join(QLatin1Char(' '));
}

// The page tags of a page's plain text: each title key once, in order of first occurrence,
// with the last spelling of the key. Hashtags without a key name no tag and are skipped.
std::vector<std::pair<QString, QString>> pageTags(const QString& plainText) {
    std::vector<std::pair<QString, QString>> tags;
    auto it = NoteRows::hashtagPattern().globalMatch(plainText);
    while (it.hasNext()) {
        const QString spelling = it.next().captured(1);
        QString key;
        try {
            key = normalizeSyncV5TitleKey(spelling);
        } catch (const FormatError&) {
            continue;
        }
        const auto same = std::find_if(tags.begin(), tags.end(),
                                       [&](const auto& tag) { return tag.first == key; });
        if (same != tags.end()) {
            same->second = spelling;
        } else {
            tags.emplace_back(key, spelling);
        }
    }
    return tags;
}

// The page tags of a stored page; none when its content cannot be read.
std::vector<std::pair<QString, QString>> pageTagsOfContent(const QString& content) {
    try {
        return pageTags(PageContent::plainText(content));
    } catch (const FormatError&) {
        return {};
    }
}

// The result of a hit; nothing for a journal day's hit dated where the app cannot show it.
std::optional<PlaintextSearchResult> resultFromRow(const SqlRow& row) {
    PlaintextSearchResult result;
    result.entityType =
        plaintextSearchEntityTypeFromStored(row.text(QStringLiteral("entity_type")));
    result.entityId = row.text(QStringLiteral("entity_id"));
    result.rank = row[QStringLiteral("rank")].toDouble();
    const bool personRow = result.entityType == PlaintextSearchEntityType::person ||
                           result.entityType == PlaintextSearchEntityType::personEvent;
    const QString sourceTitle = row.text(QStringLiteral("source_title"));
    const QString documentTitle = row.text(QStringLiteral("document_title"));
    const QString journalDate = row.text(QStringLiteral("journal_date"));
    if (result.entityType == PlaintextSearchEntityType::personEvent) {
        result.title = row.text(QStringLiteral("display_name")) + QStringLiteral(" — ") +
                       row.text(QStringLiteral("event_title"));
    } else if (!sourceTitle.isEmpty()) {
        result.title = sourceTitle;
    } else if (!documentTitle.isEmpty()) {
        result.title = documentTitle;
    } else {
        result.title = journalDate;
    }
    if (personRow) {
        result.documentType = SearchDocumentType::person;
        result.personId = row.optText(QStringLiteral("person_id"));
        result.snippet = row.text(QStringLiteral("source_snippet"));
        return result;
    }
    const QString typeName = row.text(QStringLiteral("document_type"));
    const auto documentType = searchDocumentTypeFromName(typeName);
    if (!documentType) {
        throw ArgumentError(QStringLiteral("documentType"),
                            QStringLiteral("is not a known document type"), typeName);
    }
    result.documentType = *documentType;
    result.documentId = row.optText(QStringLiteral("document_id"));
    if (!journalDate.isEmpty()) {
        result.journalDate = listedCalendarDate(journalDate);
        if (!result.journalDate) return std::nullopt;
    }
    const bool note = result.entityType == PlaintextSearchEntityType::note;
    if (note) result.noteId = row.optText(QStringLiteral("note_id"));
    result.snippet = note && result.documentType == SearchDocumentType::journal
                         ? row.text(QStringLiteral("raw_content"))
                         : row.text(QStringLiteral("source_snippet"));
    return result;
}

}  // namespace

DriftPlaintextSearchRepository::DriftPlaintextSearchRepository(
    std::shared_ptr<DriftRepositoryStore> store, std::shared_ptr<const Clock> clock)
    : store_(std::move(store)), clock_(std::move(clock)) {}

QCoro::Task<QStringList> DriftPlaintextSearchRepository::queryWords(QString text) {
    if (text.size() > kMaxQueryLength) {
        qsizetype cut = kMaxQueryLength;
        if (text.at(cut - 1).isHighSurrogate()) --cut;  // never half a character
        text.truncate(cut);
    }
    SqlArgs args;
    args.push_back(text);
    const auto row = co_await store_->selectOne(
        QStringLiteral("SELECT plaintext_fts_words(?) AS words"), std::move(args));
    QStringList words;
    for (const auto& word : json_text::parse(row->text(QStringLiteral("words")))) {
        const QString spelling = QString::fromStdString(word.get<std::string>());
        if (words.contains(spelling)) continue;
        words << spelling;
        if (words.size() == kMaxQueryWords) break;
    }
    co_return words;
}

QCoro::Task<QStringList> DriftPlaintextSearchRepository::pagesTagged(QString tagKey) {
    QStringList ids;
    for (const auto& page : co_await store_->select(kLivePagesWithHashSign)) {
        const auto tags = pageTagsOfContent(page.text(QStringLiteral("content")));
        if (std::any_of(tags.begin(), tags.end(),
                        [&](const auto& tag) { return tag.first == tagKey; })) {
            ids << page.text(QStringLiteral("id"));
        }
    }
    co_return ids;
}

QCoro::Task<QList<PlaintextSearchResult>> DriftPlaintextSearchRepository::searchWithFilters(
    PlaintextSearchQuery query) {
    if (query.limit < 1) {
        throw ArgumentError(QStringLiteral("limit"), QStringLiteral("must be at least 1"),
                            QString::number(query.limit));
    }
    if (query.isEmpty()) co_return {};

    std::optional<QString> tagKey;
    if (query.tag) {
        QString tag = query.tag->trimmed();
        while (tag.startsWith(QLatin1Char('#'))) tag.remove(0, 1);
        if (!tag.isEmpty()) {
            try {
                tagKey = normalizeSyncV5TitleKey(tag);
            } catch (const FormatError&) {
                // A tag without a key (only characters that the key drops) names no tag.
                co_return {};
            }
        }
    }
    QStringList tokens;
    if (!query.text.trimmed().isEmpty()) tokens = co_await queryWords(query.text);
    // Text without a single word and no other filter asks for nothing.
    if (tokens.isEmpty() && !tagKey && !query.dateFilter && !query.contentFilter) co_return {};

    QString taggedPages;
    if (tagKey) {
        QString key = *tagKey;
        const QStringList pages = co_await pagesTagged(key);
        nlohmann::json ids = nlohmann::json::array();
        for (const auto& id : pages) ids.push_back(id.toStdString());
        taggedPages = QString::fromStdString(ids.dump());
    }
    const QDate today = clock_->today();
    // The statement; with words, over at most `count` hits.
    auto statementFor = [tokens, query, tagKey, taggedPages, today](qint64 count) {
        Statement statement;
        Filters filters;
        const QString match =
            tokens.isEmpty() ? QString() : statement.bind(matchExpression(tokens));
        if (query.documentType) {
            filters.documentType = statement.bind(searchDocumentTypeName(*query.documentType));
        }
        if (tagKey) {
            filters.tagKey = statement.bind(*tagKey);
            filters.taggedPages = statement.bind(taggedPages);
        }
        if (query.dateFilter) {
            filters.journalDates = journalDates(statement, *query.dateFilter, today);
        }
        filters.content = query.contentFilter;
        if (!tokens.isEmpty()) {
            buildHitsQuery(statement, filters, match, statement.bind(count));
        } else {
            const auto type = query.documentType;
            const bool notes = !type || *type != SearchDocumentType::person;
            // A page is never a journal day.
            const bool pages = (!type || *type == SearchDocumentType::page) && !query.dateFilter;
            if (notes || pages) {
                buildFilterQuery(statement, filters, notes, pages, statement.bind(count));
            }
        }
        return statement;
    };

    const Statement first = statementFor(query.limit);
    if (first.sql.isEmpty()) co_return {};
    // The rows are read, made into results and ordered on the database worker: a search whose
    // hits rank alike may read all of them, and the caller's thread gets only the kept ones.
    const bool words = !tokens.isEmpty();
    const qint64 limit = query.limit;
    std::function<QList<PlaintextSearchResult>(SqliteConnection&)> unit = [statementFor, first,
                                                                           words, limit](
                                                                              SqliteConnection& c) {
        QList<PlaintextSearchResult> results;
        if (!words) {
            for (const auto& row : c.select(first.sql, first.args)) {
                if (auto result = resultFromRow(row)) results << std::move(*result);
            }
            return results;
        }
        // The hits come in rank order; equal ranks are ordered here, so every hit that
        // ranks with the last one kept must have been read. Usually the first read holds
        // them all.
        qint64 count = 2 * limit + 64;
        for (;;) {
            const Statement statement = statementFor(count);
            const SqlRows rows = c.select(statement.sql, statement.args);
            const qint64 read = qint64(rows.size());
            auto rankOf = [&](qint64 index) {
                return rows[std::size_t(index)][QStringLiteral("rank")].toDouble();
            };
            if (read < count || rankOf(limit - 1) < rankOf(count - 1)) {
                std::vector<std::pair<PlaintextSearchResult, std::pair<qint64, QString>>> ranked;
                ranked.reserve(rows.size());
                for (const auto& row : rows) {
                    auto result = resultFromRow(row);
                    if (!result) continue;
                    ranked.emplace_back(std::move(*result),
                                        std::make_pair(row.integer(QStringLiteral("sort_time")),
                                                       row.text(QStringLiteral("entity_type"))));
                }
                std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
                    if (a.first.rank != b.first.rank) return a.first.rank < b.first.rank;
                    if (a.second.first != b.second.first) return a.second.first > b.second.first;
                    if (a.second.second != b.second.second)
                        return a.second.second < b.second.second;
                    return a.first.entityId < b.first.entityId;
                });
                for (const auto& entry : ranked) {
                    if (results.size() == limit) break;
                    results << entry.first;
                }
                return results;
            }
            count = std::min<qint64>(count * 4, qint64(1) << 40);
        }
    };
    co_return co_await store_->read(first.sql, unit);
}

QCoro::Task<QList<SearchTagRecord>> DriftPlaintextSearchRepository::popularTags() {
    QList<SearchTagRecord> records;
    QHash<QString, qsizetype> recordOfKey;
    for (const auto& row : co_await store_->select(kTagUses)) {
        SearchTagRecord record{row.text(QStringLiteral("id")), row.text(QStringLiteral("name")),
                               row.integer(QStringLiteral("usage_count"))};
        QString key;
        try {
            key = normalizeSyncV5TitleKey(record.name);
        } catch (const FormatError&) {
            // A tag whose name has no key (from elsewhere) keeps a record of its own.
            records << record;
            continue;
        }
        // A later row of the same key replaces the earlier one.
        if (const auto found = recordOfKey.constFind(key); found != recordOfKey.constEnd()) {
            records[*found] = record;
        } else {
            recordOfKey.insert(key, records.size());
            records << record;
        }
    }
    for (const auto& page : co_await store_->select(kLivePagesWithHashSign)) {
        for (const auto& [key, spelling] :
             pageTagsOfContent(page.text(QStringLiteral("content")))) {
            if (const auto found = recordOfKey.constFind(key); found != recordOfKey.constEnd()) {
                ++records[*found].usageCount;
            } else {
                recordOfKey.insert(key, records.size());
                records << SearchTagRecord{QStringLiteral("page-tag:") + key, spelling, 1};
            }
        }
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const SearchTagRecord& a, const SearchTagRecord& b) {
                         if (a.usageCount != b.usageCount) return a.usageCount > b.usageCount;
                         return a.name < b.name;
                     });
    co_return records;
}

}  // namespace vellumby
