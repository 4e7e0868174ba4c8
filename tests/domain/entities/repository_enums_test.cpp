/*
 * Checks the mapping between enumerators and their stored or named texts in both directions. The
 * readers differ in how they treat unknown text: task status and attachment kind throw, person
 * circle, parent type and search entity type fall back to a default, and search document type
 * returns an empty optional. Known values are converted to text and back, so a change to one
 * direction alone shows up here.
 */
#include "domain/entities/repository_enums.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"
#include "utils/errors.h"

using namespace vellumby;

TEST(RepositoryEnums, TaskStatusByName) {
    for (auto status : {RepositoryTaskStatus::active, RepositoryTaskStatus::completed}) {
        EXPECT_EQ(repositoryTaskStatusFromName(repositoryTaskStatusName(status)), status);
    }
    EXPECT_EQ(repositoryTaskStatusName(RepositoryTaskStatus::completed), "completed");
    // Matching is exact, including case, and empty text is refused as well.
    for (const char* text : {"cancelled", "Active", "", "done"}) {
        EXPECT_THROW(repositoryTaskStatusFromName(QString::fromLatin1(text)), ArgumentError)
            << text;
    }
}

TEST(RepositoryEnums, PersonCircleDefaultsToAcquaintances) {
    using C = RepositoryPersonCircle;
    // The stored value is optional, and a missing value is treated like unknown text: both give
    // acquaintances. "Work" differs from "work" only in case and still falls back.
    const std::pair<std::optional<QString>, C> cases[] = {
        {QStringLiteral("close"), C::close},
        {QStringLiteral("friends"), C::friends},
        {QStringLiteral("acquaintances"), C::acquaintances},
        {QStringLiteral("work"), C::work},
        {QStringLiteral(""), C::acquaintances},
        {QStringLiteral("Work"), C::acquaintances},
        {QStringLiteral("family"), C::acquaintances},
        {std::nullopt, C::acquaintances},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(repositoryPersonCircleFromStored(text), expected)
            << text.value_or("none").toStdString();
    }
    // A name lost or misspelt on the way back would silently turn into acquaintances, so the round
    // trip covers the other circles too.
    for (auto circle : {C::close, C::friends, C::acquaintances, C::work}) {
        EXPECT_EQ(repositoryPersonCircleFromStored(repositoryPersonCircleName(circle)), circle);
    }
}

TEST(RepositoryEnums, AttachmentKindByName) {
    using K = RepositoryAttachmentKind;
    for (auto kind : {K::image, K::document, K::video, K::other}) {
        EXPECT_EQ(repositoryAttachmentKindFromName(repositoryAttachmentKindName(kind)), kind);
    }
    EXPECT_EQ(repositoryAttachmentKindName(K::video), "video");
    EXPECT_THROW(repositoryAttachmentKindFromName("audio"), ArgumentError);
}

TEST(RepositoryEnums, ParentTypeTextsAndFallbackToNote) {
    using P = RepositoryAttachmentParentType;
    // The texts are written out as literals because they differ from the enumerator names:
    // personEvent is stored as "person_event" and sharedPage as "shared_page".
    const std::pair<P, const char*> texts[] = {{P::note, "note"},
                                               {P::page, "page"},
                                               {P::personEvent, "person_event"},
                                               {P::sharedPage, "shared_page"}};
    for (const auto& [type, text] : texts) {
        EXPECT_EQ(repositoryAttachmentParentTypeText(type), QString::fromLatin1(text));
        EXPECT_EQ(repositoryAttachmentParentTypeFromStored(QString::fromLatin1(text)), type);
    }
    // The enumerator spelling is not accepted as stored text, so "personEvent" becomes a note
    // instead of a person event.
    for (const char* text : {"personEvent", "sharedPage", "PAGE", "", "document"}) {
        EXPECT_EQ(repositoryAttachmentParentTypeFromStored(QString::fromLatin1(text)), P::note)
            << text;
    }
}

TEST(RepositoryEnums, SearchEntityTypeTextsAndFallbackToNote) {
    using E = PlaintextSearchEntityType;
    const std::pair<E, const char*> texts[] = {{E::document, "document"},
                                               {E::note, "note"},
                                               {E::person, "person"},
                                               {E::personEvent, "person_event"}};
    for (const auto& [type, text] : texts) {
        EXPECT_EQ(plaintextSearchEntityTypeText(type), QString::fromLatin1(text));
        EXPECT_EQ(plaintextSearchEntityTypeFromStored(QString::fromLatin1(text)), type);
    }
    // "page" is a valid parent type text but not a search entity text, so here it falls back to
    // note.
    for (const char* text : {"personEvent", "page", "", "Document"}) {
        EXPECT_EQ(plaintextSearchEntityTypeFromStored(QString::fromLatin1(text)), E::note) << text;
    }
}

TEST(RepositoryEnums, SearchDocumentTypeNames) {
    using D = SearchDocumentType;
    for (auto type : {D::journal, D::page, D::person}) {
        EXPECT_EQ(searchDocumentTypeFromName(searchDocumentTypeName(type)), type);
    }
    EXPECT_EQ(searchDocumentTypeName(D::journal), "journal");
    // Unknown names give no value, leaving the caller to decide, unlike the fallbacks and
    // exceptions above.
    EXPECT_FALSE(searchDocumentTypeFromName("pages").has_value());
}
