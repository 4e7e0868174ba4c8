/*
 * Gives each delete kind its two texts and builds the errors for a refused and a still undecided
 * delete. Both error messages use the kind's name, while the stored text departs from it for two
 * kinds. The errors also keep their parts as fields, so that a caller can read them without
 * parsing the message.
 */
#include "domain/repositories/linked_delete_repository.h"

namespace vellumby {

QString linkedDeleteKindName(LinkedDeleteKind kind) {
    switch (kind) {
        case LinkedDeleteKind::task:
            return QStringLiteral("task");
        case LinkedDeleteKind::note:
            return QStringLiteral("note");
        case LinkedDeleteKind::page:
            return QStringLiteral("page");
        case LinkedDeleteKind::person:
            return QStringLiteral("person");
        case LinkedDeleteKind::event:
            return QStringLiteral("event");
        case LinkedDeleteKind::category:
            return QStringLiteral("category");
        case LinkedDeleteKind::attachment:
            return QStringLiteral("attachment");
        case LinkedDeleteKind::attachmentLink:
            return QStringLiteral("attachmentLink");
        case LinkedDeleteKind::importantDate:
            return QStringLiteral("importantDate");
        case LinkedDeleteKind::reminder:
            return QStringLiteral("reminder");
    }
    // Reached only by a value outside the enumerators, which gives a null string.
    return {};
}

// Kinds not listed here take their name as stored text, so changing such a name also changes what
// is stored.
QString linkedDeleteKindText(LinkedDeleteKind kind) {
    switch (kind) {
        case LinkedDeleteKind::attachmentLink:
            return QStringLiteral("attachment_link");
        case LinkedDeleteKind::importantDate:
            return QStringLiteral("important_date");
        default:
            return linkedDeleteKindName(kind);
    }
}

// The base class is initialized first, so the message is built from entityId and code before they
// are moved into the members.
LinkedDeleteRejected::LinkedDeleteRejected(LinkedDeleteKind kind, QString entityId, QString code,
                                           nlohmann::ordered_json details)
    : Error(QStringLiteral("LinkedDeleteRejected(%1, %2, %3)")
                .arg(linkedDeleteKindName(kind), entityId, code)),
      kind_(kind),
      entityId_(std::move(entityId)),
      code_(std::move(code)),
      details_(std::move(details)) {}

// The same order matters here: the message copies entityId before the member takes it.
LinkedDeletePending::LinkedDeletePending(LinkedDeleteKind kind, QString entityId)
    : Error(
          QStringLiteral("LinkedDeletePending(%1, %2)").arg(linkedDeleteKindName(kind), entityId)),
      kind_(kind),
      entityId_(std::move(entityId)) {}

}  // namespace vellumby
