#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>

#include "domain/entities/repository_enums.h"

namespace vellumby {

// One request to the full-text search.
struct PlaintextSearchQuery {
    QString text{};                // empty in tag mode
    std::optional<QString> tag{};  // with or without a leading "#"
    std::optional<SearchDocumentType> documentType{};
    std::optional<SearchDateFilter> dateFilter{};
    std::optional<SearchContentFilter> contentFilter{};
    qint64 limit = 1;  // at least 1

    // No text, no tag (blank counts as none) and neither a date nor a content filter.
    // The document type alone does not make a query.
    bool isEmpty() const;
};

// One hit of the full-text search.
struct PlaintextSearchResult {
    PlaintextSearchEntityType entityType = PlaintextSearchEntityType::note;
    QString entityId{};
    QString title{};
    QString snippet{};
    double rank = 0;  // lower is better; 0 when not ranked by the index
    std::optional<QString> documentId{};
    SearchDocumentType documentType = SearchDocumentType::journal;
    std::optional<QDate> journalDate{};
    std::optional<QString> noteId{};
    std::optional<QString> personId{};
    QStringList highlightKeywords{};  // empty as returned; filled by whoever opens the hit
};

// A tag with its number of uses. The id is the tag id, or "page-tag:" and the tag key for a
// tag found only in page content.
struct SearchTagRecord {
    QString id{};
    QString name{};
    qint64 usageCount = 0;
};

}  // namespace vellumby
