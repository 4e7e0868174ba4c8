/*
 * Converts the conflict enums to and from their wire texts and builds the two forms of a conflict
 * side. Each reverse lookup runs the forward function over a table of values and compares the
 * results, so a text is spelled in one place only. A new enum value therefore needs both its text
 * and a table entry.
 */
#include "domain/sync/sync_conflict_records.h"

#include "utils/errors.h"

namespace vellumby {

namespace {
// A value left out of its table still converts to text, but that text no longer converts back.
constexpr SyncConflictKind kKinds[] = {SyncConflictKind::editEdit, SyncConflictKind::editDelete,
                                       SyncConflictKind::createCreateJournal};
constexpr SyncConflictResolution kResolutions[] = {SyncConflictResolution::keepServer,
                                                   SyncConflictResolution::useLocal,
                                                   SyncConflictResolution::mergePlaintextNotes};
constexpr SyncConflictOperation kOperations[] = {SyncConflictOperation::upsert,
                                                 SyncConflictOperation::delete_};
}  // namespace

QString syncConflictKindText(SyncConflictKind kind) {
    switch (kind) {
        case SyncConflictKind::editEdit:
            return QStringLiteral("edit_edit");
        case SyncConflictKind::editDelete:
            return QStringLiteral("edit_delete");
        case SyncConflictKind::createCreateJournal:
            return QStringLiteral("create_create_journal");
    }
    // Reached only by a number outside the enum. With no default case above, compilers can warn
    // when a new value has no text.
    return {};
}

// The match is exact and case-sensitive. For "edit_delete" the first entry yields "edit_edit" and
// is passed over, and the second matches; "Edit_Delete" or an empty text gives none.
std::optional<SyncConflictKind> syncConflictKindFromText(const QString& text) {
    for (SyncConflictKind kind : kKinds) {
        if (syncConflictKindText(kind) == text) return kind;
    }
    return std::nullopt;
}

QString syncConflictResolutionText(SyncConflictResolution resolution) {
    switch (resolution) {
        case SyncConflictResolution::keepServer:
            return QStringLiteral("keep_server");
        case SyncConflictResolution::useLocal:
            return QStringLiteral("use_local");
        case SyncConflictResolution::mergePlaintextNotes:
            return QStringLiteral("merge_plaintext_notes");
    }
    return {};
}

std::optional<SyncConflictResolution> syncConflictResolutionFromText(const QString& text) {
    for (SyncConflictResolution resolution : kResolutions) {
        if (syncConflictResolutionText(resolution) == text) return resolution;
    }
    return std::nullopt;
}

QString syncConflictOperationText(SyncConflictOperation operation) {
    // Whatever is not an upsert reads as "delete", so a third operation would need its own branch
    // here.
    return operation == SyncConflictOperation::upsert ? QStringLiteral("upsert")
                                                      : QStringLiteral("delete");
}

std::optional<SyncConflictOperation> syncConflictOperationFromText(const QString& text) {
    for (SyncConflictOperation operation : kOperations) {
        if (syncConflictOperationText(operation) == text) return operation;
    }
    return std::nullopt;
}

SyncConflictVersion SyncConflictVersion::upsert(nlohmann::ordered_json payload) {
    // An empty object passes; null, arrays and plain values are refused, and the error quotes them
    // as JSON text, for example "[1,2]".
    if (!payload.is_object()) {
        throw ArgumentError(QStringLiteral("payload"), QStringLiteral("must be a JSON object"),
                            QString::fromStdString(payload.dump()));
    }
    return SyncConflictVersion(SyncConflictOperation::upsert, std::move(payload));
}

// The constructor is private, so these two factories keep the rule that an upsert is created with
// a payload and a delete without one.
SyncConflictVersion SyncConflictVersion::deleted() {
    return SyncConflictVersion(SyncConflictOperation::delete_, std::nullopt);
}

}  // namespace vellumby
