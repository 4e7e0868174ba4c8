/*
 * Translates the repository enumerations to their texts and back. Writing uses one switch per
 * enumeration, and a value outside it gives an empty text. Reading an unknown text depends on the
 * enumeration: task statuses and attachment kinds throw ArgumentError, person circles, parent
 * types and search entity types fall back to a fixed value, and document types give nothing. Some
 * readers search with the writing function, others repeat the literals, which then have to agree
 * in both directions.
 */
#include "domain/entities/repository_enums.h"

#include "utils/errors.h"

namespace vellumby {

QString repositoryTaskStatusName(RepositoryTaskStatus status) {
    switch (status) {
        case RepositoryTaskStatus::active:
            return QStringLiteral("active");
        case RepositoryTaskStatus::completed:
            return QStringLiteral("completed");
    }
    // Reached only by a number cast to the enumeration that names no enumerator. Without a default
    // case, the compiler can warn when a new enumerator is not handled above.
    return {};
}

// The match is exact and case-sensitive: "Active" throws.
RepositoryTaskStatus repositoryTaskStatusFromName(const QString& name) {
    if (name == QLatin1String("active")) return RepositoryTaskStatus::active;
    if (name == QLatin1String("completed")) return RepositoryTaskStatus::completed;
    throw ArgumentError(QStringLiteral("name"), QStringLiteral("is not a task status"), name);
}

QString repositoryPersonCircleName(RepositoryPersonCircle circle) {
    switch (circle) {
        case RepositoryPersonCircle::close:
            return QStringLiteral("close");
        case RepositoryPersonCircle::friends:
            return QStringLiteral("friends");
        case RepositoryPersonCircle::acquaintances:
            return QStringLiteral("acquaintances");
        case RepositoryPersonCircle::work:
            return QStringLiteral("work");
    }
    return {};
}

RepositoryPersonCircle repositoryPersonCircleFromStored(const std::optional<QString>& text) {
    if (text) {
        // A new circle has to be added to this list too; otherwise its name could be written but
        // would read back as acquaintances.
        for (auto circle : {RepositoryPersonCircle::close, RepositoryPersonCircle::friends,
                            RepositoryPersonCircle::acquaintances, RepositoryPersonCircle::work}) {
            if (repositoryPersonCircleName(circle) == *text) return circle;
        }
    }
    // A missing text and an unknown one end here alike, so a row with either can still be read.
    // The unknown text is not kept: naming the result gives "acquaintances".
    return RepositoryPersonCircle::acquaintances;
}

QString repositoryAttachmentKindName(RepositoryAttachmentKind kind) {
    switch (kind) {
        case RepositoryAttachmentKind::image:
            return QStringLiteral("image");
        case RepositoryAttachmentKind::document:
            return QStringLiteral("document");
        case RepositoryAttachmentKind::video:
            return QStringLiteral("video");
        case RepositoryAttachmentKind::other:
            return QStringLiteral("other");
    }
    return {};
}

RepositoryAttachmentKind repositoryAttachmentKindFromName(const QString& name) {
    // Comparing against the writing function keeps both directions on one set of texts. A kind
    // left out of this list could be written but would throw when read.
    for (auto kind : {RepositoryAttachmentKind::image, RepositoryAttachmentKind::document,
                      RepositoryAttachmentKind::video, RepositoryAttachmentKind::other}) {
        if (repositoryAttachmentKindName(kind) == name) return kind;
    }
    throw ArgumentError(QStringLiteral("name"), QStringLiteral("is not an attachment kind"), name);
}

QString repositoryAttachmentParentTypeText(RepositoryAttachmentParentType type) {
    switch (type) {
        case RepositoryAttachmentParentType::note:
            return QStringLiteral("note");
        case RepositoryAttachmentParentType::page:
            return QStringLiteral("page");
        case RepositoryAttachmentParentType::personEvent:
            // The text has an underscore, unlike the enumerator's name, and must match the literal
            // in repositoryAttachmentParentTypeFromStored.
            return QStringLiteral("person_event");
        case RepositoryAttachmentParentType::sharedPage:
            return QStringLiteral("shared_page");
    }
    return {};
}

RepositoryAttachmentParentType repositoryAttachmentParentTypeFromStored(const QString& text) {
    if (text == QLatin1String("person_event")) return RepositoryAttachmentParentType::personEvent;
    if (text == QLatin1String("shared_page")) return RepositoryAttachmentParentType::sharedPage;
    if (text == QLatin1String("page")) return RepositoryAttachmentParentType::page;
    // "note" has no test of its own, so it shares this result with empty and unknown texts. A new
    // parent type without a test above would silently read back as a note.
    return RepositoryAttachmentParentType::note;
}

QString plaintextSearchEntityTypeText(PlaintextSearchEntityType type) {
    switch (type) {
        case PlaintextSearchEntityType::document:
            return QStringLiteral("document");
        case PlaintextSearchEntityType::note:
            return QStringLiteral("note");
        case PlaintextSearchEntityType::person:
            return QStringLiteral("person");
        case PlaintextSearchEntityType::personEvent:
            return QStringLiteral("person_event");
    }
    return {};
}

// Never fails: "note", an empty text and an unknown one such as "Person" all give note, so a
// caller cannot tell them apart.
PlaintextSearchEntityType plaintextSearchEntityTypeFromStored(const QString& text) {
    if (text == QLatin1String("document")) return PlaintextSearchEntityType::document;
    if (text == QLatin1String("person")) return PlaintextSearchEntityType::person;
    if (text == QLatin1String("person_event")) return PlaintextSearchEntityType::personEvent;
    return PlaintextSearchEntityType::note;
}

QString searchDocumentTypeName(SearchDocumentType type) {
    switch (type) {
        case SearchDocumentType::journal:
            return QStringLiteral("journal");
        case SearchDocumentType::page:
            return QStringLiteral("page");
        case SearchDocumentType::person:
            return QStringLiteral("person");
    }
    return {};
}

std::optional<SearchDocumentType> searchDocumentTypeFromName(const QString& name) {
    for (auto type :
         {SearchDocumentType::journal, SearchDocumentType::page, SearchDocumentType::person}) {
        if (searchDocumentTypeName(type) == name) return type;
    }
    // Unlike the stored-text readers above, an unknown name picks no substitute, so callers must
    // handle the empty result.
    return std::nullopt;
}

}  // namespace vellumby
