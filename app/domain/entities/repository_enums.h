#pragma once

#include <QString>
#include <optional>

namespace vellumby {

// The enumerations of the repository records and their stored texts.

enum class RepositoryTaskStatus { active, completed };
enum class RepositoryPersonCircle { close, friends, acquaintances, work };
enum class RepositoryAttachmentKind { image, document, video, other };
enum class RepositoryAttachmentParentType { note, page, personEvent, sharedPage };
enum class PlaintextSearchEntityType { document, note, person, personEvent };
enum class SearchDocumentType { journal, page, person };
enum class SearchDateFilter { today, week, month, olderMonth, olderYear };
enum class SearchContentFilter { withImages, textOnly };

// Task status: stored as its name ("active", "completed"); an unknown text is refused
// with an argument error.
QString repositoryTaskStatusName(RepositoryTaskStatus status);
RepositoryTaskStatus repositoryTaskStatusFromName(const QString& name);

// Person circle: stored as its name; a missing or unrecognised text reads as acquaintances.
QString repositoryPersonCircleName(RepositoryPersonCircle circle);
RepositoryPersonCircle repositoryPersonCircleFromStored(const std::optional<QString>& text);

// Attachment kind: stored as its name; an unknown text is refused with an argument error.
QString repositoryAttachmentKindName(RepositoryAttachmentKind kind);
RepositoryAttachmentKind repositoryAttachmentKindFromName(const QString& name);

// Attachment parent type: stored as "note", "page", "person_event", "shared_page";
// every unexpected text reads as note.
QString repositoryAttachmentParentTypeText(RepositoryAttachmentParentType type);
RepositoryAttachmentParentType repositoryAttachmentParentTypeFromStored(const QString& text);

// Search index entity type: stored as "document", "note", "person", "person_event";
// every unexpected text reads as note.
QString plaintextSearchEntityTypeText(PlaintextSearchEntityType type);
PlaintextSearchEntityType plaintextSearchEntityTypeFromStored(const QString& text);

// "journal", "page" or "person".
QString searchDocumentTypeName(SearchDocumentType type);
std::optional<SearchDocumentType> searchDocumentTypeFromName(const QString& name);

}  // namespace vellumby
